#ifndef HTTPSERVER_H
#define HTTPSERVER_H

#include "httpconnection.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>

#include <memory>

class QTcpServer;

/*!
 * A small HTTP/1.1 server of our own on QTcpServer, or QSslServer for TLS:
 * Qt's QHttpServer of Debian 12 (6.4) sets no bound on a request's size,
 * its headers or the time a client may take, and a service that is reached
 * from the office and home needs all three. Requests go to one handler;
 * connections beyond maxConnections are closed at once.
 */
class HttpServer : public QObject
{
    Q_OBJECT
public:
    explicit HttpServer(QObject *parent = nullptr);
    ~HttpServer() override;

    void setHandler(HttpConnection::Handler handler) { m_handler = std::move(handler); }
    void setLimits(const HttpLimits &limits) { m_limits = limits; }
    void setTimeouts(const HttpTimeouts &timeouts) { m_timeouts = timeouts; }
    void setMaxConnections(int count) { m_maxConnections = count; }
    //! TLS for every connection; set before listen().
    void setTls(const QSslConfiguration &configuration);

    //! False with the system's reason in \a error.
    bool listen(const QHostAddress &address, quint16 port, QString *error);
    QHostAddress address() const;
    quint16 port() const;
    bool isTls() const { return m_tls; }
    int connectionCount() const { return m_connections; }

private:
    void takeConnections();

    std::unique_ptr<QTcpServer> m_server;
    HttpConnection::Handler m_handler;
    HttpLimits m_limits;
    HttpTimeouts m_timeouts;
    QSslConfiguration m_tlsConfiguration;
    bool m_tls = false;
    int m_maxConnections = 64;
    int m_connections = 0;
};

#endif // HTTPSERVER_H
