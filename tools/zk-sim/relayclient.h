#ifndef RELAYCLIENT_H
#define RELAYCLIENT_H

#include "relayframing.h"

#include <QByteArray>
#include <QHash>
#include <QObject>

class QTcpSocket;
class ReplyQueue;
class SimBus;

/*!
 * One connection to the relay server. Cuts the incoming bytes into frames
 * (address, command, length, payload), passes each to the bus and writes the
 * answer back on this connection. A client that lets more than the buffer
 * limit pile up (replies it does not read) is dropped; a half frame simply
 * waits, and goes when the client goes.
 */
class RelayClient : public QObject
{
    Q_OBJECT
public:
    RelayClient(QTcpSocket *socket, SimBus *bus, int number, qint64 bufferLimit, QObject *parent = nullptr);

signals:
    //! The connection is over; the server deletes the client.
    void finished();

private:
    void readFrames();
    void handleFrame(quint8 address, quint8 command, const QByteArray &payload);
    void drop(const QString &reason);
    void closeAfterReplies(const QString &reason);

    QTcpSocket *m_socket;
    SimBus *m_bus;
    ReplyQueue *m_queue;
    RelayFraming m_framing;
    QString m_name;
    qint64 m_bufferLimit;
    int m_requests = 0;
    QHash<quint8, int> m_moduleRequests;
    bool m_closing = false;
};

#endif // RELAYCLIENT_H
