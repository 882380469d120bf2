// zk-web's HTTP/1.1 layer: the request parser on its own (well-formed
// requests, every way a request is refused, requests cut anywhere or sent
// back to back), and the server on loopback (answers in order, the time a
// client may take, bad requests closing only their own connection, the
// connection limit, event streams).

#include "httpconnection.h"
#include "httprequestparser.h"
#include "httpserver.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

namespace {

// The server runs on this thread: the client waits in the event loop, never
// in a blocking socket call.

// Reads what the server sends until it closes or \a ms pass.
QByteArray readUntilClosed(QTcpSocket *socket, int ms)
{
    // Waits in 10 ms event-loop steps so the server, on this same thread, gets to run. Data is
    // read after each wait even when that wait ended the connection, and one more readAll after
    // the loop takes whatever was still buffered once the socket left the connected state or the
    // time ran out.
    QByteArray all;
    QElapsedTimer timer;
    timer.start();
    while (socket->state() == QAbstractSocket::ConnectedState && timer.elapsed() < ms) {
        QTest::qWait(10);
        all += socket->readAll();
    }
    all += socket->readAll();
    return all;
}

// Reads until \a count responses with bodies are in.
QList<QByteArray> readResponses(QTcpSocket *socket, int count, int ms = 5000)
{
    // Splits the byte stream into whole responses using the blank line after the head and the
    // Content-Length value. A head without Content-Length counts as having an empty body, so only
    // fixed-length answers can be read this way and an event stream cannot.
    QByteArray all;
    QList<QByteArray> responses;
    QElapsedTimer timer;
    timer.start();
    while (responses.size() < count && timer.elapsed() < ms) {
        // Waits only when nothing is buffered, so responses that are already here are split
        // without a 10 ms pause for each one.
        if (socket->bytesAvailable() == 0)
            QTest::qWait(10);
        all += socket->readAll();
        while (true) {
            // Several responses can come in one read, so the inner loop takes as many whole ones
            // as `all` holds and keeps any partial rest for the next pass.
            const qsizetype headEnd = all.indexOf("\r\n\r\n");
            if (headEnd < 0)
                break;
            const QByteArray head = all.left(headEnd);
            // Lower-casing keeps every byte where it was, so the position found in the lowered
            // copy also indexes the original head. The 16 is the length of "content-length: "; for
            // "Content-Length: 7\r\n" the value taken is mid(at + 16, 1) = "7".
            const qsizetype at = head.toLower().indexOf("content-length: ");
            const int length = at < 0 ? 0 : head.mid(at + 16, head.indexOf('\r', at) - at - 16).toInt();
            // The body is not all here yet, so the bytes stay in `all` and the outer loop reads
            // more.
            if (all.size() < headEnd + 4 + length)
                break;
            responses.append(all.left(headEnd + 4 + length));
            all.remove(0, headEnd + 4 + length);
        }
    }
    return responses;
}

int statusOf(const QByteArray &response)
{
    return response.mid(9, 3).toInt();
}

} // namespace

// The first four slots drive HttpRequestParser directly on byte buffers. The rest start an
// HttpServer on loopback with startServer and talk to it through connectTo.
class TestWebHttp : public QObject
{
    Q_OBJECT

private slots:
    void wellFormed_data();
    void wellFormed();
    void refused_data();
    void refused();
    void cutAnywhere();
    void backToBack();

    void answersInOrder();
    void slowClientTimesOut();
    void idleConnectionCloses();
    void badRequestClosesOnlyItsConnection();
    void connectionLimit();
    void eventStream();

private:
    // Lives on the heap behind a unique_ptr, so its address stays fixed for the handler that
    // captures it. `streams` holds QPointers so a test can see an event-stream connection being
    // destroyed after its client leaves.
    struct Server
    {
        HttpServer http;
        QList<QPointer<HttpConnection>> streams;
    };
    // The handler is installed before listen and serves three routes: "/slow" answers after 150
    // ms, "/events" opens an event stream, and every other path echoes "path:body".
    std::unique_ptr<Server> startServer(const HttpTimeouts &timeouts, int maxConnections = 64);
    // Waits up to 3 s for the connection and returns the socket even if it never connected, so the
    // calling test fails on its own checks rather than here.
    std::unique_ptr<QTcpSocket> connectTo(const Server &server);
};

// The query column holds the fully decoded value of the "x" parameter, or "" where the target has
// no such parameter.
void TestWebHttp::wellFormed_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("query"); // the value of "x"
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("keepAlive");

    // Each row gives the raw bytes, then the method, the decoded path, the x value, the body and
    // whether the connection stays open. A plain HTTP/1.1 request stays open.
    QTest::newRow("get") << QByteArray("GET /api/units HTTP/1.1\r\nHost: a\r\n\r\n") << QByteArray("GET")
                         << "/api/units" << "" << QByteArray() << true;
    QTest::newRow("query decoded") << QByteArray("GET /api/history?x=a%20b%2Fc HTTP/1.1\r\nHost: a\r\n\r\n")
                                   << QByteArray("GET") << "/api/history" << "a b/c" << QByteArray() << true;
    QTest::newRow("path decoded") << QByteArray("GET /api/units/cryo%2D1 HTTP/1.1\r\nHost: a\r\n\r\n")
                                  << QByteArray("GET") << "/api/units/cryo-1" << "" << QByteArray() << true;
    QTest::newRow("body by length") << QByteArray("POST /api/write HTTP/1.1\r\nHost: a\r\nContent-Length: 7\r\n\r\n{\"a\":1}")
                                    << QByteArray("POST") << "/api/write" << "" << QByteArray("{\"a\":1}") << true;
    // Bare LF line ends are taken like CRLF, and an empty line before the request line is skipped
    // rather than refused.
    QTest::newRow("bare line feeds") << QByteArray("GET / HTTP/1.1\nHost: a\n\n") << QByteArray("GET") << "/" << ""
                                     << QByteArray() << true;
    QTest::newRow("leading empty line") << QByteArray("\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n") << QByteArray("GET")
                                        << "/" << "" << QByteArray() << true;
    // HTTP/1.0 is accepted without a Host header, unlike 1.1 in refused_data, and does not keep
    // the connection open. A 1.1 request closes only when it sends "Connection: close".
    QTest::newRow("1.0 without host closes") << QByteArray("GET / HTTP/1.0\r\n\r\n") << QByteArray("GET") << "/" << ""
                                             << QByteArray() << false;
    QTest::newRow("close asked") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
                                 << QByteArray("GET") << "/" << "" << QByteArray() << false;
    // A repeated Content-Length is accepted when both values agree. "lengths differ" in
    // refused_data shows that unequal values are refused.
    QTest::newRow("same length twice") << QByteArray("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab")
                                       << QByteArray("POST") << "/" << "" << QByteArray("ab") << true;
}

void TestWebHttp::wellFormed()
{
    QFETCH(QByteArray, raw);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QString, query);
    QFETCH(QByteArray, body);
    QFETCH(bool, keepAlive);

    HttpRequestParser parser;
    QByteArray buffer = raw;
    // parse takes the buffer by pointer and removes what it consumed. An empty buffer afterwards
    // shows that exactly one request, body included, was taken.
    QCOMPARE(parser.parse(&buffer), HttpRequestParser::Complete);
    QVERIFY(buffer.isEmpty());
    const HttpRequest request = parser.takeRequest();
    QCOMPARE(request.method, method);
    QCOMPARE(request.path, path);
    // queryItemValue returns an empty string for a missing key, which matches the "" rows.
    QCOMPARE(request.query.queryItemValue(QStringLiteral("x"), QUrl::FullyDecoded), query);
    QCOMPARE(request.body, body);
    QCOMPARE(request.keepAlive(), keepAlive);
}

// Each row is a raw request and the status the parser must refuse it with: 400 for malformed
// input, 505 for another HTTP version, 411 for chunked bodies, 413 for an oversize body, 417 for
// an unknown Expect, 414 for a long request line and 431 for oversize or too many headers.
void TestWebHttp::refused_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<int>("status");

    // Appended to most rows so that each request is wrong only in the way its row name says.
    const QByteArray host = "Host: a\r\n";
    QTest::newRow("no host in 1.1") << QByteArray("GET / HTTP/1.1\r\n\r\n") << 400;
    QTest::newRow("two hosts") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n") << 400;
    QTest::newRow("absolute target") << QByteArray("GET http://a/ HTTP/1.1\r\n" + host + "\r\n") << 400;
    // Dot segments are refused whether written plainly or percent-escaped, and so are a single
    // dot, an escaped backslash and an escaped NUL.
    QTest::newRow("dot dot") << QByteArray("GET /javascript/dygraphs/../../../etc/passwd HTTP/1.1\r\n" + host + "\r\n") << 400;
    QTest::newRow("escaped dot dot") << QByteArray("GET /a/%2e%2E/b HTTP/1.1\r\n" + host + "\r\n") << 400;
    QTest::newRow("escaped slash and dots") << QByteArray("GET /a/..%2fetc HTTP/1.1\r\n" + host + "\r\n") << 400;
    QTest::newRow("single dot") << QByteArray("GET /./ HTTP/1.1\r\n" + host + "\r\n") << 400;
    QTest::newRow("backslash") << QByteArray("GET /a%5c..%5cb HTTP/1.1\r\n" + host + "\r\n") << 400;
    QTest::newRow("escaped nul") << QByteArray("GET /a%00 HTTP/1.1\r\n" + host + "\r\n") << 400;
    // Broken escapes, escapes that decode to bytes that are not UTF-8, a fragment and raw high
    // bytes in the target all give 400.
    QTest::newRow("bad escape") << QByteArray("GET /a%zz HTTP/1.1\r\n" + host + "\r\n") << 400;
    QTest::newRow("cut escape") << QByteArray("GET /a% HTTP/1.1\r\n" + host + "\r\n") << 400;
    QTest::newRow("not utf-8") << QByteArray("GET /%ff HTTP/1.1\r\n" + host + "\r\n") << 400;
    QTest::newRow("fragment") << QByteArray("GET /a#b HTTP/1.1\r\n" + host + "\r\n") << 400;
    QTest::newRow("high byte in target") << QByteArray("GET /\xc3\xa9 HTTP/1.1\r\n" + host + "\r\n") << 400;
    QTest::newRow("two spaces") << QByteArray("GET  / HTTP/1.1\r\n" + host + "\r\n") << 400;
    QTest::newRow("no version") << QByteArray("GET /\r\n" + host + "\r\n") << 400;
    QTest::newRow("bad method") << QByteArray("G(T / HTTP/1.1\r\n" + host + "\r\n") << 400;
    QTest::newRow("other version") << QByteArray("GET / HTTP/2.0\r\n" + host + "\r\n") << 505;
    QTest::newRow("not http") << QByteArray("GET / SPDY/1.1\r\n" + host + "\r\n") << 400;
    QTest::newRow("folded header") << QByteArray("GET / HTTP/1.1\r\n" + host + "X: a\r\n b\r\n\r\n") << 400;
    QTest::newRow("space in header name") << QByteArray("GET / HTTP/1.1\r\n" + host + "X Y: a\r\n\r\n") << 400;
    QTest::newRow("no colon") << QByteArray("GET / HTTP/1.1\r\n" + host + "XY\r\n\r\n") << 400;
    QTest::newRow("control in value") << QByteArray("GET / HTTP/1.1\r\n" + host + "X: a\x01z\r\n\r\n") << 400;
    QTest::newRow("chunked") << QByteArray("POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n") << 411;
    QTest::newRow("lengths differ") << QByteArray("POST / HTTP/1.1\r\n" + host + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n") << 400;
    QTest::newRow("negative length") << QByteArray("POST / HTTP/1.1\r\n" + host + "Content-Length: -1\r\n\r\n") << 400;
    // A length that does not parse as a plain non-negative number is 400. A well-formed but too
    // large length is 413 instead.
    QTest::newRow("length with sign") << QByteArray("POST / HTTP/1.1\r\n" + host + "Content-Length: +1\r\n\r\n") << 400;
    QTest::newRow("huge length") << QByteArray("POST / HTTP/1.1\r\n" + host + "Content-Length: 99999999999999999999\r\n\r\n") << 400;
    QTest::newRow("body too large") << QByteArray("POST / HTTP/1.1\r\n" + host + "Content-Length: 65537\r\n\r\n") << 413;
    QTest::newRow("other expectation") << QByteArray("POST / HTTP/1.1\r\n" + host + "Expect: magic\r\n\r\n") << 417;
    QTest::newRow("request line too long") << QByteArray("GET /" + QByteArray(9000, 'a') + " HTTP/1.1\r\n" + host + "\r\n") << 414;
    // No line end arrives at all, yet the parser refuses on size alone and does not answer
    // NeedMore forever.
    QTest::newRow("endless request line") << QByteArray("GET /" + QByteArray(9000, 'a')) << 414;
    QTest::newRow("headers too large") << QByteArray("GET / HTTP/1.1\r\n" + host + "X: " + QByteArray(17000, 'a') + "\r\n\r\n") << 431;
    // Seventy short headers stay well under the size limit, so this row is refused for their
    // number alone.
    QByteArray many = "GET / HTTP/1.1\r\n" + host;
    for (int i = 0; i < 70; ++i)
        many += "X" + QByteArray::number(i) + ": a\r\n";
    QTest::newRow("too many headers") << many + "\r\n" << 431;
    // The same as "endless request line" for the header block: 17000 bytes with no end still give
    // 431.
    QTest::newRow("endless headers") << QByteArray("GET / HTTP/1.1\r\n" + host + QByteArray(17000, 'a')) << 431;
}

void TestWebHttp::refused()
{
    QFETCH(QByteArray, raw);
    QFETCH(int, status);

    HttpRequestParser parser;
    QByteArray buffer = raw;
    QCOMPARE(parser.parse(&buffer), HttpRequestParser::Failed);
    QCOMPARE(parser.errorStatus(), status);
    QVERIFY(!parser.errorText().isEmpty());
    // It stays refused: nothing after a bad request is taken for a request.
    QByteArray next = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
    // Even a well-formed request is refused once the parser has failed.
    QCOMPARE(parser.parse(&next), HttpRequestParser::Failed);
}

void TestWebHttp::cutAnywhere()
{
    // A request arriving in pieces of any size is the same request.
    const QByteArray raw = "POST /api/write?x=1 HTTP/1.1\r\nHost: a\r\nContent-Length: 11\r\nX-A: b\r\n\r\nhello world";
    // Piece sizes run 1 through 8 one at a time and then grow by 13 (8, 21, 34, ...) up to the
    // whole request. Each size gets a fresh parser.
    for (int piece = 1; piece <= raw.size(); piece += (piece < 8 ? 1 : 13)) {
        HttpRequestParser parser;
        QByteArray buffer;
        HttpRequestParser::Status status = HttpRequestParser::NeedMore;
        for (int at = 0; at < raw.size(); at += piece) {
            // Every parse before the last piece must want more. Complete or Failed here would mean
            // the parser acted on part of a request.
            QCOMPARE(status, HttpRequestParser::NeedMore);
            buffer += raw.mid(at, piece);
            status = parser.parse(&buffer);
        }
        QCOMPARE(status, HttpRequestParser::Complete);
        const HttpRequest request = parser.takeRequest();
        QCOMPARE(request.path, QStringLiteral("/api/write"));
        // Looked up by lower-case name while sent as "X-A", so header lookup ignores case.
        QCOMPARE(request.header("x-a"), QByteArray("b"));
        QCOMPARE(request.body, QByteArray("hello world"));
    }
}

void TestWebHttp::backToBack()
{
    // The body length of 3 ends exactly where "GET /b" starts, and the third request is only
    // begun.
    QByteArray buffer = "POST /a HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabcGET /b HTTP/1.1\r\nHost: a\r\n\r\nGET /c";
    HttpRequestParser parser;
    QCOMPARE(parser.parse(&buffer), HttpRequestParser::Complete);
    QCOMPARE(parser.takeRequest().body, QByteArray("abc"));
    QCOMPARE(parser.parse(&buffer), HttpRequestParser::Complete);
    QCOMPARE(parser.takeRequest().path, QStringLiteral("/b"));
    // An incomplete request is left in the buffer untouched, ready for more bytes to be appended.
    QCOMPARE(parser.parse(&buffer), HttpRequestParser::NeedMore);
    QCOMPARE(buffer, QByteArray("GET /c"));
}

std::unique_ptr<TestWebHttp::Server> TestWebHttp::startServer(const HttpTimeouts &timeouts, int maxConnections)
{
    auto server = std::make_unique<Server>();
    Server *raw = server.get();
    server->http.setTimeouts(timeouts);
    server->http.setMaxConnections(maxConnections);
    // Captures the plain pointer rather than the unique_ptr, which is moved out to the caller.
    // Server stays at the same address because it is heap-allocated.
    server->http.setHandler([raw](HttpConnection *connection, const HttpRequest &request) {
        if (request.path == QLatin1String("/slow")) {
            // Answered later, as a bus write is.
            QPointer<HttpConnection> client(connection);
            // The 150 ms delay outlasts how long the server takes for the requests sent after it,
            // which answersInOrder relies on.
            QTimer::singleShot(150, [client] {
                if (client)
                    client->respond(HttpResponse::text("slow", "text/plain"));
            });
        } else if (request.path == QLatin1String("/events")) {
            connection->startEventStream();
            raw->streams.append(connection);
        } else {
            // Echoes the path and body joined by ':', so "POST /b" with body "xy" answers "/b:xy"
            // and a GET to /c answers "/c:".
            connection->respond(HttpResponse::text(request.path.toUtf8() + ':' + request.body, "text/plain"));
        }
    });
    QString error;
    // Port 0 lets the system pick a free port, which connectTo reads back through port(). A failed
    // listen only warns, and the test then fails when connecting.
    if (!server->http.listen(QHostAddress::LocalHost, 0, &error))
        qWarning() << error;
    return server;
}

std::unique_ptr<QTcpSocket> TestWebHttp::connectTo(const Server &server)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, server.http.port());
    QElapsedTimer timer;
    timer.start();
    while (socket->state() != QAbstractSocket::ConnectedState && timer.elapsed() < 3000)
        QTest::qWait(5);
    return socket;
}

void TestWebHttp::answersInOrder()
{
    auto server = startServer(HttpTimeouts());
    auto socket = connectTo(*server);
    // The first answer comes later than the second could: still first.
    socket->write("GET /slow HTTP/1.1\r\nHost: a\r\n\r\nPOST /b HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\nxyGET /c HTTP/1.1\r\nHost: a\r\n\r\n");
    const QList<QByteArray> responses = readResponses(socket.get(), 3);
    QCOMPARE(responses.size(), 3);
    QVERIFY(responses[0].endsWith("slow"));
    QVERIFY(responses[1].endsWith("/b:xy"));
    QVERIFY(responses[2].endsWith("/c:"));
    // Each answer carries nosniff and no CORS header, whichever route produced it.
    for (const QByteArray &response : responses) {
        QCOMPARE(statusOf(response), 200);
        QVERIFY(response.contains("X-Content-Type-Options: nosniff"));
        QVERIFY(!response.contains("Access-Control-Allow"));
    }
}

void TestWebHttp::slowClientTimesOut()
{
    HttpTimeouts timeouts;
    // requestMs bounds how long a client may take to send one whole request. The head below never
    // ends, so only this timer can end the wait.
    timeouts.requestMs = 300;
    auto server = startServer(timeouts);
    auto socket = connectTo(*server);
    QElapsedTimer timer;
    timer.start();
    socket->write("GET / HTTP/1.1\r\nHost: a\r\n"); // and never the end
    const QByteArray answer = readUntilClosed(socket.get(), 5000);
    QCOMPARE(statusOf(answer), 408);
    // The lower bound allows for timer granularity below 300 ms. The upper bound, under the 5 s
    // read limit, shows that the server closed the connection and the read did not simply give up.
    QVERIFY2(timer.elapsed() >= 250 && timer.elapsed() < 4000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(socket->state(), QAbstractSocket::UnconnectedState);
}

void TestWebHttp::idleConnectionCloses()
{
    HttpTimeouts timeouts;
    // keepAliveMs bounds how long a connection may sit idle after its answer before the server
    // closes it.
    timeouts.keepAliveMs = 300;
    auto server = startServer(timeouts);
    auto socket = connectTo(*server);
    socket->write("GET /a HTTP/1.1\r\nHost: a\r\n\r\n");
    QCOMPARE(readResponses(socket.get(), 1).size(), 1);
    QElapsedTimer timer;
    timer.start();
    readUntilClosed(socket.get(), 5000);
    QCOMPARE(socket->state(), QAbstractSocket::UnconnectedState);
    QVERIFY(timer.elapsed() < 4000);
    // QTRY because the server's count drops only after it has handled the close in its own event
    // processing.
    QTRY_COMPARE(server->http.connectionCount(), 0);
}

void TestWebHttp::badRequestClosesOnlyItsConnection()
{
    auto server = startServer(HttpTimeouts());
    auto good = connectTo(*server);
    auto bad = connectTo(*server);
    // A refused request followed by a valid one in the same write. The count of "HTTP/1.1" shows
    // the second request is never answered on this connection.
    bad->write("GET /../etc/passwd HTTP/1.1\r\nHost: a\r\n\r\nGET /a HTTP/1.1\r\nHost: a\r\n\r\n");
    const QByteArray answer = readUntilClosed(bad.get(), 5000);
    QCOMPARE(statusOf(answer), 400);
    QVERIFY(answer.contains("Connection: close"));
    QCOMPARE(answer.count("HTTP/1.1"), 1); // nothing after the bad request was served
    // This connection was opened before the bad request and keeps working after the other one was
    // closed.
    good->write("GET /still HTTP/1.1\r\nHost: a\r\n\r\n");
    const QList<QByteArray> responses = readResponses(good.get(), 1);
    QCOMPARE(responses.size(), 1);
    QVERIFY(responses[0].endsWith("/still:"));
}

void TestWebHttp::connectionLimit()
{
    auto server = startServer(HttpTimeouts(), 2);
    auto first = connectTo(*server);
    auto second = connectTo(*server);
    // Waits until the server has accepted both connections, so the third is sure to arrive over
    // the limit of 2.
    QTRY_COMPARE(server->http.connectionCount(), 2);
    auto third = connectTo(*server);
    // Returns as soon as the server closes the third connection, or after 3 s, after which the
    // state check fails.
    readUntilClosed(third.get(), 3000);
    QCOMPARE(third->state(), QAbstractSocket::UnconnectedState);
    // The others are served as before, and a place freed is taken again.
    first->write("GET /a HTTP/1.1\r\nHost: a\r\n\r\n");
    QCOMPARE(readResponses(first.get(), 1).size(), 1);
    // Freeing one place drops the count to 1, so the fourth connection is accepted and answered.
    second->disconnectFromHost();
    QTRY_COMPARE(server->http.connectionCount(), 1);
    auto fourth = connectTo(*server);
    fourth->write("GET /b HTTP/1.1\r\nHost: a\r\n\r\n");
    QCOMPARE(readResponses(fourth.get(), 1).size(), 1);
}

void TestWebHttp::eventStream()
{
    auto server = startServer(HttpTimeouts());
    auto socket = connectTo(*server);
    socket->write("GET /events HTTP/1.1\r\nHost: a\r\n\r\n");
    // The handler appends the connection only once the request has reached it, hence the wait.
    QTRY_COMPARE(server->streams.size(), 1);
    server->streams.constFirst()->sendEvent("values", "{\"a\":1}");
    QByteArray all;
    // `all` grows each time QTRY_VERIFY evaluates the expression again, so the event's text may
    // arrive across several reads.
    QTRY_VERIFY((all += socket->readAll()).contains("event: values\ndata: {\"a\":1}\n\n"));
    QVERIFY(all.startsWith("HTTP/1.1 200 OK\r\n"));
    QVERIFY(all.contains("Content-Type: text/event-stream"));
    // The stream has no set end, so its head carries no Content-Length.
    QVERIFY(!all.contains("Content-Length"));
    // The client going away ends the stream on our side.
    socket->disconnectFromHost();
    // The connection object is deleted after its client disconnects, which turns the stored
    // QPointer null.
    QTRY_VERIFY(server->streams.constFirst().isNull());
}

// Runs the test with a QCoreApplication and no GUI, which is enough for sockets and timers.
QTEST_GUILESS_MAIN(TestWebHttp)
#include "tst_webhttp.moc"
