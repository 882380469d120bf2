#ifndef HTTPCONNECTION_H
#define HTTPCONNECTION_H

#include "httprequestparser.h"
#include "httpresponse.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <functional>

class QTcpSocket;

//! How long a client may take; beyond it the connection is closed.
struct HttpTimeouts
{
    int requestMs = 10000;   //!< from a request's first byte to its last
    int keepAliveMs = 30000; //!< idle between requests
    qint64 maxPendingOutput = 4 * 1024 * 1024; //!< an event stream's unread bytes before the client is dropped
};

/*!
 * One client connection: reads requests one at a time (pipelined ones wait
 * until the previous one was answered), hands each to the handler, and
 * writes the answer the handler gives, at once or later. Malformed or too
 * large requests are answered with the parser's 4xx and the connection is
 * closed; so is a client too slow to finish a request or idle too long. A
 * request may instead turn the connection into an event stream, which then
 * carries server-sent events until either side closes it.
 *
 * The connection deletes itself when the socket closes: hold it in a QPointer.
 */
class HttpConnection : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(HttpConnection *, const HttpRequest &)>;

    HttpConnection(QTcpSocket *socket, const HttpLimits &limits, const HttpTimeouts &timeouts,
                   Handler handler, QObject *parent = nullptr);
    ~HttpConnection() override;

    //! The answer to the request handed to the handler last.
    void respond(const HttpResponse &response);
    //! Answers the request with an event stream instead: the connection
    //! carries only sendEvent()s from now on.
    void startEventStream();
    bool isEventStream() const { return m_streaming; }
    //! One server-sent event; \a data must hold no newline (JSON does not).
    void sendEvent(const QByteArray &event, const QByteArray &data);
    //! True while a request waits for its answer.
    bool isBusy() const { return m_busy; }
    void close();

signals:
    void closed();

private:
    void readSocket();
    void processBuffer();
    void fail(int status, const QString &text);
    void writeOut(const QByteArray &bytes);
    void finish();

    QTcpSocket *m_socket;
    HttpRequestParser m_parser;
    HttpTimeouts m_timeouts;
    Handler m_handler;
    QByteArray m_buffer;
    QTimer m_requestTimer;
    QTimer m_idleTimer;
    QTimer m_pingTimer;
    bool m_busy = false;
    bool m_keepAlive = true;
    bool m_headOnly = false;
    bool m_streaming = false;
    bool m_closing = false;
    bool m_processing = false;
    bool m_continueSent = false;
    bool m_finished = false;
};

#endif // HTTPCONNECTION_H
