/*
 * Accepts client TCP connections and wraps each one in a FaultRelayConnection aimed at the
 * configured upstream, keeping the live ones in a set. Every connection asks the relay's 256-bit
 * silence set through a callback as replies pass, so silencing an address also reaches connections
 * that are already open. The dropped-frame total adds the counts of live connections to those
 * already folded in from finished ones. setUpstream must come before clients connect, because each
 * connection is handed the host and port when it is made.
 */
#include "faultrelay.h"

#include "faultrelayconnection.h"

#include <QTcpServer>
#include <QTcpSocket>

FaultRelay::FaultRelay(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &FaultRelay::onNewConnection);
}

FaultRelay::~FaultRelay()
{
    // The connections are children; they close their sockets as they go.
    m_server->close();
}

void FaultRelay::setUpstream(const QHostAddress &host, quint16 port)
{
    m_upstreamHost = host;
    m_upstreamPort = port;
}

bool FaultRelay::listen(const QHostAddress &address, quint16 port)
{
    return m_server->listen(address, port);
}

QHostAddress FaultRelay::address() const
{
    return m_server->serverAddress();
}

quint16 FaultRelay::port() const
{
    return m_server->serverPort();
}

QString FaultRelay::errorString() const
{
    return m_server->errorString();
}

QList<int> FaultRelay::silentAddresses() const
{
    QList<int> addresses;
    // Walks all 256 positions of the bitset in order, so the list comes out ascending.
    for (int address = 0; address < int(m_silent.size()); ++address) {
        if (m_silent.test(size_t(address)))
            addresses.append(address);
    }
    return addresses;
}

quint64 FaultRelay::droppedFrames() const
{
    // Finished connections have already added their counts here, and the live ones are summed on
    // top.
    quint64 dropped = m_droppedByClosed;
    for (const FaultRelayConnection *connection : m_open)
        dropped += connection->droppedFrames();
    return dropped;
}

void FaultRelay::onNewConnection()
{
    while (QTcpSocket *client = m_server->nextPendingConnection()) {
        ++m_accepted;
        auto *connection = new FaultRelayConnection(client, m_upstreamHost, m_upstreamPort,
                                                    [this](quint8 address) { return isSilent(address); }, this);
        m_open.insert(connection);
        connect(connection, &FaultRelayConnection::finished, this, [this, connection] {
            // remove succeeds only once, so a second finished signal neither counts the frames
            // twice nor deletes the connection twice.
            if (m_open.remove(connection)) {
                m_droppedByClosed += connection->droppedFrames();
                connection->deleteLater();
            }
        });
    }
}
