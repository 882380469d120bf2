#ifndef SIMPROCESS_H
#define SIMPROCESS_H

#include <QHostAddress>
#include <QProcess>
#include <QStringList>

/*!
 * zk-sim run as a child process for one test. start() adds --port 0 unless
 * the arguments name a port, and waits for the "zk-sim: listening on" line
 * to learn where it listens (and the "pty:" line before it, if any).
 */
class SimProcess
{
public:
    SimProcess() = default;
    ~SimProcess();

    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    bool start(const QStringList &arguments);
    //! SIGTERM and wait; the exit code, or -1 when it crashed or hung.
    int stop();
    bool isRunning() const { return m_process.state() == QProcess::Running; }

    QHostAddress host() const { return m_host; }
    quint16 port() const { return m_port; }
    QString ptyPath() const { return m_ptyPath; }
    //! Standard output before the listening line, or the reason start() failed.
    QString startOutput() const { return m_startOutput; }
    QByteArray readErrorOutput() { return m_process.readAllStandardError(); }

    static QString program();

private:
    QProcess m_process;
    QHostAddress m_host;
    quint16 m_port = 0;
    QString m_ptyPath;
    QString m_startOutput;
};

#endif // SIMPROCESS_H
