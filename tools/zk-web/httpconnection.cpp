#include "httpconnection.h"

#include <QLoggingCategory>
#include <QTcpSocket>

Q_LOGGING_CATEGORY(lcHttp, "zk.web.http", QtWarningMsg)

namespace {
// Event streams send a comment now and then, so that proxies and the
// browser see a live connection and a dead client is noticed by a write.
constexpr int PingMs = 15000;
constexpr int CloseWaitMs = 5000;
}

HttpConnection::HttpConnection(QTcpSocket *socket, const HttpLimits &limits, const HttpTimeouts &timeouts,
                               Handler handler, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_parser(limits)
    , m_timeouts(timeouts)
    , m_handler(std::move(handler))
{
    m_socket->setParent(this);
    // Bytes the socket holds unread are bounded too: while a request is
    // being answered the next one waits in the kernel, not in our memory.
    m_socket->setReadBufferSize(limits.maxRequestLine + limits.maxHeaderBytes + limits.maxBody);
    m_requestTimer.setSingleShot(true);
    m_requestTimer.setInterval(m_timeouts.requestMs);
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(m_timeouts.keepAliveMs);
    m_pingTimer.setInterval(PingMs);
    connect(&m_requestTimer, &QTimer::timeout, this, [this] {
        if (!m_busy)
            fail(408, QStringLiteral("request not finished in time"));
    });
    connect(&m_idleTimer, &QTimer::timeout, this, &HttpConnection::close);
    connect(&m_pingTimer, &QTimer::timeout, this, [this] { writeOut(":\n\n"); });
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::readSocket);
    connect(m_socket, &QTcpSocket::disconnected, this, &HttpConnection::finish);
    m_idleTimer.start();
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &HttpConnection::readSocket, Qt::QueuedConnection);
}

HttpConnection::~HttpConnection() = default;

void HttpConnection::readSocket()
{
    if (m_closing)
        return;
    if (m_streaming) {
        // Nothing more is expected from an event stream's client.
        if (m_socket->bytesAvailable() > 4096)
            close();
        else
            m_socket->readAll();
        return;
    }
    if (m_busy)
        return; // the socket keeps it until the answer went out
    processBuffer();
}

void HttpConnection::processBuffer()
{
    if (m_processing)
        return;
    m_processing = true;
    const HttpLimits &limits = m_parser.limits();
    const qint64 maxBuffered = qint64(limits.maxRequestLine) + limits.maxHeaderBytes + limits.maxBody;
    while (!m_busy && !m_closing && !m_streaming) {
        // No more than one request can need: the rest waits in the socket.
        if (m_buffer.size() < maxBuffered)
            m_buffer += m_socket->read(maxBuffered - m_buffer.size());
        const HttpRequestParser::Status status = m_parser.parse(&m_buffer);
        if (status == HttpRequestParser::Failed) {
            fail(m_parser.errorStatus(), m_parser.errorText());
            break;
        }
        if (status == HttpRequestParser::NeedMore) {
            if (m_parser.isInRequest()) {
                m_idleTimer.stop();
                if (!m_requestTimer.isActive())
                    m_requestTimer.start();
            }
            if (m_parser.awaitsContinue() && !m_continueSent) {
                m_continueSent = true;
                writeOut("HTTP/1.1 100 Continue\r\n\r\n");
            }
            break;
        }
        m_requestTimer.stop();
        m_idleTimer.stop();
        m_continueSent = false;
        const HttpRequest request = m_parser.takeRequest();
        m_busy = true;
        m_keepAlive = request.keepAlive();
        m_headOnly = request.method == "HEAD";
        m_handler(this, request);
    }
    m_processing = false;
}

void HttpConnection::respond(const HttpResponse &response)
{
    if (!m_busy || m_closing)
        return;
    m_busy = false;
    writeOut(response.serialize(m_keepAlive, m_headOnly));
    if (!m_keepAlive) {
        close();
        return;
    }
    m_idleTimer.start();
    if (!m_processing)
        QMetaObject::invokeMethod(this, &HttpConnection::processBuffer, Qt::QueuedConnection);
}

void HttpConnection::startEventStream()
{
    if (!m_busy || m_closing)
        return;
    m_busy = false;
    m_streaming = true;
    m_idleTimer.stop();
    m_requestTimer.stop();
    writeOut(HttpResponse::eventStreamHead());
    // Tells EventSource how long to wait before it reconnects.
    writeOut("retry: 2000\n\n");
    m_pingTimer.start();
}

void HttpConnection::sendEvent(const QByteArray &event, const QByteArray &data)
{
    if (!m_streaming || m_closing)
        return;
    writeOut("event: " + event + "\ndata: " + data + "\n\n");
}

void HttpConnection::writeOut(const QByteArray &bytes)
{
    if (m_closing)
        return;
    m_socket->write(bytes);
    // A client that stopped reading is dropped rather than buffered for.
    if (m_socket->bytesToWrite() > m_timeouts.maxPendingOutput) {
        qCDebug(lcHttp) << "dropping a client that does not read";
        m_closing = true;
        m_socket->abort();
    }
}

void HttpConnection::fail(int status, const QString &text)
{
    qCDebug(lcHttp) << "refused:" << status << text;
    m_keepAlive = false;
    m_busy = false;
    m_headOnly = false;
    writeOut(HttpResponse::error(status, text).serialize(false));
    close();
}

void HttpConnection::close()
{
    if (m_closing)
        return;
    m_closing = true;
    m_requestTimer.stop();
    m_idleTimer.stop();
    m_pingTimer.stop();
    // Sends what was written, then closes; disconnected() ends us. A
    // client that reads nothing more does not keep us for ever.
    QTimer::singleShot(CloseWaitMs, m_socket, &QTcpSocket::abort);
    m_socket->disconnectFromHost();
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        finish();
}

void HttpConnection::finish()
{
    m_closing = true;
    if (m_finished)
        return;
    m_finished = true;
    emit closed();
    deleteLater();
}
