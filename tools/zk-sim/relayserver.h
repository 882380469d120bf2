#ifndef RELAYSERVER_H
#define RELAYSERVER_H

#include <QHostAddress>
#include <QObject>

class QTcpServer;
class SimBus;

/*!
 * The TCP side of the simulator: accepts any number of clients and gives
 * each a RelayClient over the shared bus.
 */
class RelayServer : public QObject
{
    Q_OBJECT
public:
    explicit RelayServer(SimBus *bus, QObject *parent = nullptr);

    //! Per-client limit of unprocessed input plus unsent output.
    void setBufferLimit(qint64 bytes) { m_bufferLimit = bytes; }

    bool listen(const QHostAddress &address, quint16 port);
    QString errorString() const;
    QHostAddress address() const;
    quint16 port() const;

private:
    void acceptClients();

    SimBus *m_bus;
    QTcpServer *m_server;
    qint64 m_bufferLimit = 1024 * 1024;
    int m_clientCount = 0;
};

#endif // RELAYSERVER_H
