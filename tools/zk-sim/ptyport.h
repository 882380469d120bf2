#ifndef PTYPORT_H
#define PTYPORT_H

#include "loaderdialogue.h"

#include <QObject>
#include <QString>

class QSocketNotifier;
class ReplyQueue;
class SimBus;

/*!
 * The bus as the RS485 line shows it, on a pseudo-terminal: packets coded by
 * the framing library, answered by the same modules as the TCP side. A
 * command 11 to address 255 turns the line over to the module loader's
 * dialogue until its "S".
 */
class PtyPort : public QObject
{
    Q_OBJECT
public:
    explicit PtyPort(SimBus *bus, const LoaderDialogue::Options &loader, QObject *parent = nullptr);
    ~PtyPort() override;

    //! Opens the pair, puts the slave in raw mode and starts listening.
    bool open(QString *error);
    //! The slave device a host opens, e.g. /dev/pts/3.
    QString path() const { return m_path; }

    //! Starts in the loader dialogue, for hosts that skip command 11.
    void enterLoader();

private:
    void readLine();
    void takeBytes(const QByteArray &bytes);
    void handlePacket(quint8 address, quint8 command, const QByteArray &payload);
    QByteArray codePacket(quint8 address, quint8 command, const QByteArray &payload) const;
    void writeLine(const QByteArray &bytes);
    void logLoader();

    SimBus *m_bus;
    LoaderDialogue m_loader;
    bool m_inLoader = false;
    int m_master = -1;
    int m_slave = -1;
    QString m_path;
    QSocketNotifier *m_notifier = nullptr;
    ReplyQueue *m_queue;
};

#endif // PTYPORT_H
