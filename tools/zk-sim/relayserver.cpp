/*
 * Accepts TCP clients and gives each a RelayClient, numbered from 1, over the shared bus with the
 * current buffer limit; the other methods pass straight through to QTcpServer.
 */
#include "relayserver.h"

#include "relayclient.h"

#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>

RelayServer::RelayServer(SimBus *bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_server(new QTcpServer(this))
{
    // Listening ignores any application-wide proxy setting.
    m_server->setProxy(QNetworkProxy::NoProxy);
    connect(m_server, &QTcpServer::newConnection, this, &RelayServer::acceptClients);
}

bool RelayServer::listen(const QHostAddress &address, quint16 port)
{
    return m_server->listen(address, port);
}

QString RelayServer::errorString() const
{
    return m_server->errorString();
}

QHostAddress RelayServer::address() const
{
    return m_server->serverAddress();
}

quint16 RelayServer::port() const
{
    return m_server->serverPort();
}

void RelayServer::acceptClients()
{
    // One signal may stand for several connections, so all pending ones are taken. The limit is
    // read here, so setBufferLimit() only affects later clients.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        auto *client = new RelayClient(socket, m_bus, ++m_clientCount, m_bufferLimit, this);
        // Deferred deletion, because finished() is emitted from inside the client's own
        // disconnected handler.
        connect(client, &RelayClient::finished, client, &QObject::deleteLater);
    }
}
