/*
 * Accepts client sockets from a QTcpServer, or from a QSslServer when TLS was set. Each socket is
 * wrapped in an HttpConnection with the handler, limits and timeouts current at that moment. The
 * server counts open connections up on accept and down on each closed() signal.
 */
#include "httpserver.h"

#include <QLoggingCategory>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>

// The category is defined in httpconnection.cpp and shared here.
Q_DECLARE_LOGGING_CATEGORY(lcHttp)

namespace {
constexpr int HandshakeTimeoutMs = 10000;
}

HttpServer::HttpServer(QObject *parent)
    : QObject(parent)
{
}

HttpServer::~HttpServer() = default;

void HttpServer::setTls(const QSslConfiguration &configuration)
{
    m_tlsConfiguration = configuration;
    m_tls = true;
}

// Each call creates a new server, and the TLS choice is read now; so setTls() must come first.
bool HttpServer::listen(const QHostAddress &address, quint16 port, QString *error)
{
    if (m_tls) {
        auto server = std::make_unique<QSslServer>();
        server->setSslConfiguration(m_tlsConfiguration);
        server->setHandshakeTimeout(HandshakeTimeoutMs);
        m_server = std::move(server);
    } else {
        m_server = std::make_unique<QTcpServer>();
    }
    // A QSslServer offers a connection once its handshake is done.
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, &HttpServer::takeConnections);
    if (!m_server->listen(address, port)) {
        *error = m_server->errorString();
        return false;
    }
    return true;
}

QHostAddress HttpServer::address() const
{
    return m_server ? m_server->serverAddress() : QHostAddress();
}

quint16 HttpServer::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

void HttpServer::takeConnections()
{
    // Drains every pending socket. With the maximum 64 and 64 open, the 65th is aborted at once.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        if (m_connections >= m_maxConnections) {
            qCDebug(lcHttp) << "too many connections: closing one from" << socket->peerAddress();
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_connections;
        // The connection is parented to the server and deletes itself when it closes.
        auto *connection = new HttpConnection(socket, m_limits, m_timeouts, m_handler, this);
        connect(connection, &HttpConnection::closed, this, [this] { --m_connections; });
    }
}
