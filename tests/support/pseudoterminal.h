#ifndef PSEUDOTERMINAL_H
#define PSEUDOTERMINAL_H

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

/*!
 * A pseudo-terminal pair standing in for a serial line.
 *
 * The code under test opens portName() (or slaveName()) as its serial port;
 * the test plays the far end through the master side. The slave starts in raw
 * mode, so bytes written before the port is opened are neither echoed nor
 * translated.
 */
class PseudoTerminal
{
public:
    PseudoTerminal();
    ~PseudoTerminal();

    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    bool isValid() const { return m_master >= 0 && !m_portName.isEmpty(); }
    //! The kernel's name of the slave side, /dev/pts/N.
    QString slaveName() const { return m_slaveName; }
    //! A name of this line alone, gone with it, as a pulled adapter's is.
    //! The kernel gives a closed pts number to the next terminal anyone
    //! opens, so code that reopens slaveName() after the line went away may
    //! find another test's line under it.
    QString portName() const { return m_portName; }
    int masterFd() const { return m_master; }

    //! Writes all of \a bytes to the line.
    bool write(const QByteArray &bytes);
    //! Waits up to \a timeoutMs for the first byte, then collects until the
    //! line has been quiet for \a quietMs.
    QByteArray read(int timeoutMs = 2000, int quietMs = 30);
    //! Reads exactly \a count bytes unless \a timeoutMs passes first.
    QByteArray readExactly(int count, int timeoutMs = 5000);
    //! Whatever is readable right now.
    QByteArray readAvailable();
    //! Drops everything the far end has written so far.
    void drain();

private:
    bool waitReadable(int timeoutMs);

    int m_master = -1;
    int m_slave = -1; // kept open so the line never hangs up between openings
    QString m_slaveName;
    QTemporaryDir m_names;
    QString m_portName;
};

#endif // PSEUDOTERMINAL_H
