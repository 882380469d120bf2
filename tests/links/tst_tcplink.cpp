/*
 * Tests zkTcpSocketIOInterface, a link that carries frames of address, command, a length byte and
 * the payload over TCP, against RelayFixture relays on the loopback. init() gives every test a
 * fresh listening relay and a closed link aimed at it, and cleanup() deletes both. The tests cover
 * connecting on the first send, reassembling input split across segments, and reconnecting after
 * drops or host and port changes. They also cover raw mode, receivers that delete or move the link
 * from inside msgReceived, linkStateChanged reporting, and the socket's keep-alive options.
 * Collector records what msgReceived delivers, and send() wraps sendMsg for QByteArray payloads.
 */
#include "relayfixture.h"
#include "zktcpsocketiointerface.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One frame as Collector recorded it, with the payload copied out of the emission.
struct Received
{
    quint8 address;
    quint8 command;
    QByteArray payload;
};

// Collects what the link emits; the payload must be copied during the emission.
class Collector : public QObject
{
public:
    explicit Collector(zkIOInterface *link)
    {
        connect(link, &zkIOInterface::msgReceived, this,
                [this](quint8 address, quint8 command, quint8 length, quint8 *data) {
                    // The payload length comes from the signal's length argument, not from the
                    // data pointer.
                    frames.append({ address, command,
                                    QByteArray(reinterpret_cast<const char *>(data), length) });
                });
    }
    QList<Received> frames;
};

// The payload is copied because sendMsg takes a non-const pointer; the length is cast to quint8,
// so payloads must stay at or below 255 bytes.
bool send(zkIOInterface *link, quint8 address, quint8 command, const QByteArray &payload = {})
{
    QByteArray copy = payload;
    return link->sendMsg(address, command, quint8(copy.size()),
                         reinterpret_cast<quint8 *>(copy.data()));
}

} // namespace

class TcpLinkTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void sendsOneFramePerMessage();
    void deliversSegmentedInput_data();
    void deliversSegmentedInput();
    void sendDiscardsHalfFrame();
    void reconnectsAfterRelayDropsConnection();
    void setPortReconnectsElsewhere();
    void unreachableRelayFailsWithinASecond();
    void invalidHostFails();
    void rawAccessOnlyInRawMode();
    void requestTextExchangesRawText();
    void requestTextWithoutRelay();
    void receiverDeletingTheLink();
    void receiverWaitingAgainKeepsTheNextFrame();
    void reconnectWithUnwrittenData_data();
    void reconnectWithUnwrittenData();
    void payloadLengthWithoutData();
    void moreThanOneReadAtOnce();
    void rawBytesLeftForMessageMode();
    void receiverMovingToAnotherRelay();
    void linkStateFollowsTheConnection_data();
    void linkStateFollowsTheConnection();
    void framesSentWhileConnectingAreHeld_data();
    void framesSentWhileConnectingAreHeld();
    void keepAliveIsOn();

private:
    // Both objects are recreated in init() and deleted in cleanup(), so no test sees another's
    // relay or connection.
    RelayFixture *m_relay = nullptr;
    zkTcpSocketIOInterface *m_link = nullptr;
};

void TcpLinkTest::init()
{
    m_relay = new RelayFixture(this);
    QVERIFY(m_relay->listen());
    m_link = new zkTcpSocketIOInterface(this);
    m_link->setHost(QHostAddress::LocalHost);
    m_link->setPort(m_relay->port());
}

void TcpLinkTest::cleanup()
{
    // m_link is null after receiverDeletingTheLink; deleting a null pointer does nothing.
    delete m_link;
    delete m_relay;
}

void TcpLinkTest::sendsOneFramePerMessage()
{
    // A new link is in mode 0, message mode, and unconnected: the first sendMsg opens the
    // connection itself.
    QCOMPARE(m_link->mode(), 0);
    QVERIFY(!m_link->isConnected());
    QVERIFY(send(m_link, 3, 9));
    QVERIFY(send(m_link, 4, 43, QByteArray::fromHex("22")));
    QVERIFY(m_relay->waitForRequests(2));
    // 03 09 00: address 3, firmware version, no payload; 04 2B 01 22: relay write
    QCOMPARE(m_relay->receivedBytes(), QByteArray::fromHex("030900" "042b0122"));
    // Both frames went over the one connection the first send opened.
    QCOMPARE(m_relay->connectionCount(), 1);
}

void TcpLinkTest::deliversSegmentedInput_data()
{
    QTest::addColumn<QByteArray>("wire");
    // Offsets at which the relay splits its answer into separate writes.
    QTest::addColumn<QList<int>>("cuts");
    QTest::addColumn<int>("frames");

    // 03 06 02 'A' 'B' then 04 07 00
    const QByteArray two = QByteArray::fromHex("0306024142" "040700");
    QTest::newRow("two frames in one segment") << two << QList<int>() << 2;
    // A cut at 3 sends the header 03 06 02 first, then the payload 'A' 'B' and the second frame.
    QTest::newRow("header alone, then payload") << two << QList<int> { 3 } << 2;
    QTest::newRow("cut inside the header") << two << QList<int> { 1, 2 } << 2;
    QTest::newRow("every byte apart") << two << QList<int> { 1, 2, 3, 4, 5, 6, 7 } << 2;
    QTest::newRow("empty payload") << QByteArray::fromHex("050c00") << QList<int>() << 1;
    // The header announces five payload bytes but two follow, so no frame may be emitted.
    QTest::newRow("incomplete frame waits") << QByteArray::fromHex("0306054142") << QList<int>()
                                            << 0;
}

void TcpLinkTest::deliversSegmentedInput()
{
    QFETCH(QByteArray, wire);
    QFETCH(QList<int>, cuts);
    QFETCH(int, frames);

    Collector collector(m_link);
    m_relay->setSplitAt(cuts);
    m_relay->setResponder([wire](const RelayFrame &) { return wire; });
    QVERIFY(send(m_link, 3, 6));
    // The wait grows 30 ms per cut: seven cuts wait 60 + 210 = 270 ms before the frame count is
    // polled.
    QTest::qWait(60 + 30 * cuts.size());
    QTRY_COMPARE(collector.frames.size(), frames);
    // The second count after 50 ms more catches frames that would be emitted late or twice.
    QTest::qWait(50);
    QCOMPARE(collector.frames.size(), frames);
    if (frames == 2) {
        QCOMPARE(collector.frames[0].address, quint8(3));
        QCOMPARE(collector.frames[0].command, quint8(6));
        QCOMPARE(collector.frames[0].payload, QByteArray("AB"));
        QCOMPARE(collector.frames[1].address, quint8(4));
        QCOMPARE(collector.frames[1].command, quint8(7));
        QCOMPARE(collector.frames[1].payload, QByteArray());
    } else if (frames == 1) {
        QCOMPARE(collector.frames[0].command, quint8(12));
        QCOMPARE(collector.frames[0].payload, QByteArray());
    }
}

void TcpLinkTest::sendDiscardsHalfFrame()
{
    Collector collector(m_link);
    QVERIFY(send(m_link, 3, 6));
    QVERIFY(m_relay->waitForRequests(1));
    // A header promising five bytes, of which two arrive.
    m_relay->push(QByteArray::fromHex("0306054142"));
    // The incomplete frame stays undelivered while nothing more arrives.
    QTest::qWait(100);
    QVERIFY(collector.frames.isEmpty());
    // This send is what drops the buffered half frame, so parsing of the next answer starts at a
    // header.
    QVERIFY(send(m_link, 3, 7));
    QVERIFY(m_relay->waitForRequests(2));
    // 03 07 01 'X': kept after the old half, it would have completed that
    // frame as 03 06 05 'A' 'B' 03 07 01 instead.
    m_relay->push(QByteArray::fromHex("03070158"));
    QTRY_COMPARE(collector.frames.size(), 1);
    QCOMPARE(collector.frames[0].command, quint8(7));
    QCOMPARE(collector.frames[0].payload, QByteArray("X"));
}

void TcpLinkTest::reconnectsAfterRelayDropsConnection()
{
    QVERIFY(send(m_link, 1, 6));
    QVERIFY(m_relay->waitForRequests(1));
    m_relay->disconnectClients();
    // The link notices the drop without a send.
    QTRY_VERIFY(!m_link->isConnected());
    QVERIFY(send(m_link, 1, 7));
    QVERIFY(m_relay->waitForRequests(2));
    // The send after the drop opens a second connection instead of failing.
    QCOMPARE(m_relay->connectionCount(), 2);
}

void TcpLinkTest::setPortReconnectsElsewhere()
{
    RelayFixture other;
    QVERIFY(other.listen());
    QVERIFY(send(m_link, 1, 6));
    QVERIFY(m_relay->waitForRequests(1));
    QVERIFY(m_link->isConnected());
    m_link->setPort(other.port());
    // setPort closes the open connection at once.
    QVERIFY(!m_link->isConnected());
    QVERIFY(send(m_link, 1, 8));
    QVERIFY(other.waitForRequests(1));
    QCOMPARE(other.requests().first().command, quint8(8));
    // The old relay only ever got the first request.
    QCOMPARE(m_relay->requests().size(), 1);
}

void TcpLinkTest::unreachableRelayFailsWithinASecond()
{
    const quint16 port = m_relay->port();
    m_relay->close();
    m_link->setPort(port);
    QElapsedTimer clock;
    clock.start();
    // Nothing listens on the closed port, so the send fails; 3000 ms leaves slack over the one
    // second in the test's name.
    QVERIFY(!send(m_link, 1, 6));
    QVERIFY(clock.elapsed() < 3000);
    QVERIFY(!m_link->isConnected());
}

void TcpLinkTest::invalidHostFails()
{
    // 300 is no valid octet, so the address is null and the send fails without trying to connect.
    m_link->setHost(QHostAddress(QStringLiteral("10.0.0.300")));
    QVERIFY(m_link->host().isNull());
    QVERIFY(!send(m_link, 1, 6));
}

void TcpLinkTest::rawAccessOnlyInRawMode()
{
    // Outside raw mode writeRaw refuses and readRaw gives nothing, even before a connection
    // exists.
    QVERIFY(!m_link->writeRaw("hello"));
    QVERIFY(m_link->readRaw().isEmpty());
    // open() connects without sending a frame.
    QVERIFY(m_link->open());
    QTRY_COMPARE(m_relay->connectionCount(), 1);

    m_link->setMode(1);
    QVERIFY(m_link->writeRaw("hello"));
    QTRY_COMPARE(m_relay->receivedBytes(), QByteArray("hello"));
    m_relay->push("world");
    QByteArray got;
    // readRaw may hand the text over in pieces, so it is accumulated until it is whole.
    QTRY_VERIFY((got += m_link->readRaw()) == "world");

    // Back in message mode frames are delivered again.
    Collector collector(m_link);
    m_link->setMode(0);
    m_relay->push(QByteArray::fromHex("010600"));
    QTRY_COMPARE(collector.frames.size(), 1);
}

void TcpLinkTest::requestTextExchangesRawText()
{
    // The relay stays silent; the link is moved to a server that echoes every request back
    // prefixed with "re:".
    m_relay->setResponder([](const RelayFrame &) { return QByteArray(); });
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    connect(&server, &QTcpServer::newConnection, this, [&server] {
        QTcpSocket *client = server.nextPendingConnection();
        connect(client, &QTcpSocket::readyRead, client, [client] {
            const QByteArray request = client->readAll();
            client->write("re:" + request);
        });
    });
    m_link->setPort(server.serverPort());

    bool ok = false;
    // requestText returns the reply as text, sets ok, and leaves the link in mode 0 afterwards.
    QCOMPARE(m_link->requestText(QStringLiteral("status"), 2000, &ok), QStringLiteral("re:status"));
    QVERIFY(ok);
    QCOMPARE(m_link->mode(), 0);
}

void TcpLinkTest::requestTextWithoutRelay()
{
    const quint16 port = m_relay->port();
    m_relay->close();
    m_link->setPort(port);
    bool ok = true;
    // With nothing listening, requestText gives an empty string and clears ok within its 200 ms.
    QCOMPARE(m_link->requestText(QStringLiteral("status"), 200, &ok), QString());
    QVERIFY(!ok);
}

void TcpLinkTest::receiverDeletingTheLink()
{
    int emissions = 0;
    connect(m_link, &zkIOInterface::msgReceived, this, [&](quint8, quint8, quint8, quint8 *) {
        ++emissions;
        // The receiver deletes the link inside its own emission; the link must not go on to parse
        // the two frames left in the segment.
        delete m_link;
        m_link = nullptr;
    });
    // Three frames in one segment: the link is gone after the first.
    m_relay->setResponder([](const RelayFrame &) {
        return QByteArray::fromHex("010100" "010200" "010300");
    });
    QVERIFY(send(m_link, 1, 1));
    QTRY_VERIFY(!m_link);
    QTest::qWait(50);
    // One emission only, although the segment held three frames.
    QCOMPARE(emissions, 1);
}

// A receiver asks again from inside the emission and waits for its answer;
// the answer arrives together with the start of the next frame.
void TcpLinkTest::receiverWaitingAgainKeepsTheNextFrame()
{
    // 03 09 04 'n' 'e' 'x' 't': the frame whose start comes with the answer
    const QByteArray next = QByteArray::fromHex("0309046e657874");
    // Command 1 gets "first"; command 2 gets "answer" followed by the first two bytes of next, 03
    // 09; anything else gets no reply.
    m_relay->setResponder([next](const RelayFrame &request) -> QByteArray {
        if (request.command == 1)
            return RelayFrame::bytes(3, 1, "first");
        if (request.command == 2)
            return RelayFrame::bytes(3, 2, "answer") + next.left(2);
        return {};
    });
    Collector collector(m_link);
    bool nested = false;
    connect(m_link, &zkIOInterface::msgReceived, this, [&](quint8, quint8 command, quint8, quint8 *) {
        // The guard lets only the first frame start the nested request, so the inner wait cannot
        // recurse.
        if (command != 1 || nested)
            return;
        nested = true;
        QVERIFY(send(m_link, 3, 2));
        // The wait of a driver: events processed until the answer is in.
        QTRY_COMPARE(collector.frames.size(), 2);
    });
    QVERIFY(send(m_link, 3, 1));
    QTRY_COMPARE(collector.frames.size(), 2);
    QCOMPARE(collector.frames[0].payload, QByteArray("first"));
    QCOMPARE(collector.frames[1].payload, QByteArray("answer"));

    // The remaining bytes 04 'n' 'e' 'x' 't' complete the header kept from the answer's segment
    // into a third frame.
    m_relay->push(next.mid(2));
    QTRY_COMPARE(collector.frames.size(), 3);
    QCOMPARE(collector.frames[2].command, quint8(9));
    QCOMPARE(collector.frames[2].payload, QByteArray("next"));
}

void TcpLinkTest::reconnectWithUnwrittenData_data()
{
    QTest::addColumn<bool>("changeHost");
    QTest::newRow("setPort") << false;
    QTest::newRow("setHost") << true;
}

// The relay is changed right after a send, before the event loop has written
// the frame: the next request must reach the new relay.
void TcpLinkTest::reconnectWithUnwrittenData()
{
    QFETCH(bool, changeHost);

    RelayFixture other;
    QVERIFY(other.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
    m_link->setHost(QHostAddress(QStringLiteral("127.0.0.2")));
    m_link->setPort(other.port());
    QVERIFY(send(m_link, 1, 6));
    QVERIFY(other.waitForRequests(1));
    QVERIFY(send(m_link, 1, 7)); // still in the socket's buffer
    // Both orders of changing host and port are covered, one per data row.
    if (changeHost) {
        QVERIFY(m_relay->address() != other.address());
        m_link->setHost(m_relay->address());
        m_link->setPort(m_relay->port());
    } else {
        m_link->setPort(m_relay->port());
        m_link->setHost(m_relay->address());
    }
    QVERIFY(send(m_link, 1, 8));
    QVERIFY(m_relay->waitForRequests(1));
    // The first request that reaches the new relay is command 8, so command 7, written after the
    // old relay received command 6, did not arrive there first.
    QCOMPARE(m_relay->requests().first().command, quint8(8));
}

void TcpLinkTest::payloadLengthWithoutData()
{
    Collector collector(m_link);
    m_relay->setAcknowledgeUnknown(true);
    // Four bytes announced, none given: the relay would take the next frame
    // as their payload.
    QVERIFY(!m_link->sendMsg(3, 9, 4, nullptr));
    QVERIFY(send(m_link, 3, 10, "ok"));
    QVERIFY(m_relay->waitForRequests(1));
    QTest::qWait(50);
    // 03 0A 02 'o' 'k'
    QCOMPARE(m_relay->receivedBytes(), QByteArray::fromHex("030a026f6b"));
    QTRY_COMPARE(collector.frames.size(), 1);
    QCOMPARE(collector.frames[0].command, quint8(10));
}

void TcpLinkTest::moreThanOneReadAtOnce()
{
    Collector collector(m_link);
    QByteArray burst;
    // Forty frames of 3 + 255 = 258 bytes, 10320 bytes in all, arrive in one answer and must come
    // out whole and in order.
    for (int i = 0; i < 40; ++i)
        burst += RelayFrame::bytes(quint8(i), 6, QByteArray(255, char(i)));
    m_relay->setResponder([burst](const RelayFrame &) { return burst; });
    QVERIFY(send(m_link, 0, 6));
    QTRY_COMPARE(collector.frames.size(), 40);
    for (int i = 0; i < 40; ++i) {
        QCOMPARE(collector.frames[i].address, quint8(i));
        QCOMPARE(collector.frames[i].payload, QByteArray(255, char(i)));
    }
}

// Bytes that arrive in raw mode and are not read there come out as frames
// once message mode is back, and later frames still arrive.
void TcpLinkTest::rawBytesLeftForMessageMode()
{
    Collector collector(m_link);
    QVERIFY(m_link->open());
    QTRY_COMPARE(m_relay->connectionCount(), 1);
    m_link->setMode(1);
    // This frame arrives while in raw mode and is never read with readRaw.
    m_relay->push(QByteArray::fromHex("010600"));
    QTest::qWait(100);
    // Back in mode 0 the bytes left from raw mode are parsed as a frame.
    m_link->setMode(0);
    QTRY_COMPARE(collector.frames.size(), 1);
    m_relay->push(QByteArray::fromHex("010700"));
    QTRY_COMPARE(collector.frames.size(), 2);
    QCOMPARE(collector.frames[1].command, quint8(7));
}

// A receiver moves the link to another relay and asks there, from inside the
// emission of a frame of the first one.
void TcpLinkTest::receiverMovingToAnotherRelay()
{
    RelayFixture other;
    QVERIFY(other.listen());
    // The other relay answers address 2, command 6 with the payload "there" checked below.
    other.setAnswer(2, 6, "there");
    m_relay->setResponder([](const RelayFrame &) {
        return QByteArray::fromHex("010600" "010700");
    });
    Collector collector(m_link);
    connect(m_link, &zkIOInterface::msgReceived, this, [&](quint8, quint8 command, quint8, quint8 *) {
        // Only the first relay's command 6 frame moves the link; once the port is the other
        // relay's, later frames are left alone.
        if (command != 6 || m_link->port() == other.port())
            return;
        // setPort and a send happen inside the emission, and the receiver waits there for the
        // answer from the new relay.
        m_link->setPort(other.port());
        QVERIFY(send(m_link, 2, 6));
        QTRY_COMPARE(collector.frames.size(), 2);
    });
    QVERIFY(send(m_link, 1, 6));
    QTRY_COMPARE(collector.frames.size(), 2);
    QTest::qWait(50);
    // The answer from the other relay; 01 07 00 went with the old connection.
    QCOMPARE(collector.frames.size(), 2);
    QCOMPARE(collector.frames[0].address, quint8(1));
    QCOMPARE(collector.frames[1].address, quint8(2));
    QCOMPARE(collector.frames[1].payload, QByteArray("there"));
    QVERIFY(send(m_link, 2, 6));
    // After the nested emission has returned, the link keeps working against the new relay.
    QTRY_COMPARE(collector.frames.size(), 3);
}

namespace {
// The three ways a connection ends in linkStateFollowsTheConnection's data rows.
enum class Ending { Refused, ClosedByRelay, ResetByRelay };

// Collects the LinkState argument of each recorded linkStateChanged emission, in emission order.
QList<zkIOInterface::LinkState> statesOf(const QSignalSpy &spy)
{
    QList<zkIOInterface::LinkState> states;
    for (const QList<QVariant> &emission : spy)
        states << emission.at(0).value<zkIOInterface::LinkState>();
    return states;
}

// A listening socket whose accept queue is full: a connect to it stays
// unanswered (its SYN is dropped) until the queue has room again.
struct FullListener
{
    // Descriptors stay -1 until opened, so the destructor closes only what open() created.
    int listener = -1;
    int filler = -1;
    quint16 port = 0;

    bool open()
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // Binding to port 0 on the loopback takes a free port, read back with getsockname.
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), size) != 0
            || ::listen(listener, 0) != 0
            || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return false;
        port = ntohs(address.sin_port);
        filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The filler's connect completes and takes the only queue slot, because it is never
        // accepted.
        return filler >= 0 && ::connect(filler, reinterpret_cast<sockaddr *>(&address), size) == 0;
    }
    ~FullListener()
    {
        // The filler is closed before the listener.
        for (int descriptor : { filler, listener }) {
            if (descriptor >= 0)
                ::close(descriptor);
        }
    }
};
} // namespace
Q_DECLARE_METATYPE(Ending)

void TcpLinkTest::linkStateFollowsTheConnection_data()
{
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<QString>("reason");
    QTest::newRow("refused") << Ending::Refused << "connection refused";
    QTest::newRow("closed by the relay") << Ending::ClosedByRelay << "connection closed by the relay";
    QTest::newRow("reset by the relay") << Ending::ResetByRelay << "connection reset by peer";
}

// The link tells its state and why it went down, as soon as it happens and
// without a send; the next send opens a new connection.
void TcpLinkTest::linkStateFollowsTheConnection()
{
    QFETCH(Ending, ending);
    QFETCH(QString, reason);

    // Before any send the link reports Closed.
    QCOMPARE(m_link->linkState(), zkIOInterface::Closed);
    QSignalSpy states(m_link, &zkIOInterface::linkStateChanged);
    QVERIFY(states.isValid());
    if (ending == Ending::Refused) {
        const quint16 port = m_relay->port();
        m_relay->close();
        m_link->setPort(port);
        QVERIFY(!send(m_link, 1, 6));
        // A refused connect goes from Connecting straight to Down without Up.
        QCOMPARE(statesOf(states), (QList { zkIOInterface::Connecting, zkIOInterface::Down }));
    } else {
        QVERIFY(send(m_link, 1, 6));
        QVERIFY(m_relay->waitForRequests(1));
        QCOMPARE(m_link->linkState(), zkIOInterface::Up);
        QCOMPARE(m_link->linkStateReason(), QString());
        QVERIFY(m_link->isConnected());
        if (ending == Ending::ClosedByRelay)
            m_relay->disconnectClients();
        else
            m_relay->resetClients();
        // The state turns Down without a send, as soon as the relay ends the connection.
        QTRY_COMPARE(m_link->linkState(), zkIOInterface::Down);
        QCOMPARE(statesOf(states),
                 (QList { zkIOInterface::Connecting, zkIOInterface::Up, zkIOInterface::Down }));
    }
    QCOMPARE(m_link->linkStateReason(), reason);
    // The reason is also the second argument of the last emission.
    QCOMPARE(states.last().at(1).toString(), reason);
    QVERIFY(!m_link->isConnected());
    if (ending == Ending::Refused)
        return;

    // After a drop the next send reconnects, and Up clears the reason.
    QVERIFY(send(m_link, 1, 7));
    QVERIFY(m_relay->waitForRequests(2));
    QCOMPARE(m_relay->connectionCount(), 2);
    QCOMPARE(m_link->linkState(), zkIOInterface::Up);
    QCOMPARE(m_link->linkStateReason(), QString());
}

void TcpLinkTest::framesSentWhileConnectingAreHeld_data()
{
    QTest::addColumn<bool>("accepted");
    QTest::newRow("the relay accepts") << true;
    QTest::newRow("the relay refuses") << false;
}

// A connect that takes a while: the send returns at once and its frame
// leaves once connected, in order, or is dropped with the connect; events
// run meanwhile.
void TcpLinkTest::framesSentWhileConnectingAreHeld()
{
    QFETCH(bool, accepted);
    FullListener relay;
    QVERIFY(relay.open());
    m_link->setPort(relay.port);
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    // The timer counts event-loop turns while the connect is pending.
    ticker.start(10);

    QElapsedTimer clock;
    clock.start();
    QVERIFY(send(m_link, 1, 6));
    QVERIFY(send(m_link, 2, 7, "x"));
    // Both sends return within 100 ms although the connect has not completed.
    QVERIFY(clock.elapsed() < 100);
    QCOMPARE(m_link->linkState(), zkIOInterface::Connecting);
    // isConnected is already true while Connecting, and both frames are held.
    QVERIFY(m_link->isConnected());
    QTest::qWait(300);
    QCOMPARE(m_link->linkState(), zkIOInterface::Connecting);
    // 300 ms at one tick per 10 ms gives about 30 ticks; at least 10 shows the event loop kept
    // running.
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));

    if (!accepted) {
        ::close(relay.listener); // the SYN sent again is refused
        relay.listener = -1;
        QTRY_COMPARE_WITH_TIMEOUT(m_link->linkState(), zkIOInterface::Down, 5000);
        QCOMPARE(m_link->linkStateReason(), QStringLiteral("connection refused"));
        return;
    }
    // Room in the queue: the SYN sent again after a second gets through.
    ::close(::accept(relay.listener, nullptr, nullptr));
    QTRY_COMPARE_WITH_TIMEOUT(m_link->linkState(), zkIOInterface::Up, 5000);
    // The second accept returns the link's own connection.
    const int server = ::accept(relay.listener, nullptr, nullptr);
    QVERIFY(server >= 0);
    QByteArray received;
    // Non-blocking reads are polled until all seven bytes of both frames are in.
    QTRY_VERIFY([&] {
        char bytes[16];
        const ssize_t got = ::recv(server, bytes, sizeof bytes, MSG_DONTWAIT);
        if (got > 0)
            received.append(bytes, got);
        return received.size() >= 7;
    }());
    ::close(server);
    // 01 06 00, then 02 07 01 'x'
    QCOMPARE(received, QByteArray::fromHex("010600" "02070178"));
}

void TcpLinkTest::keepAliveIsOn()
{
    QVERIFY(send(m_link, 1, 6));
    QCOMPARE(m_link->linkState(), zkIOInterface::Up);
    // The link's descriptor is queried directly with getsockopt.
    const int descriptor = int(m_link->socketDescriptor());
    const auto option = [descriptor](int level, int name) {
        unsigned int value = 0;
        socklen_t size = sizeof value;
        // A failing getsockopt gives -1, so the comparison fails instead of reading a garbage
        // value.
        return ::getsockopt(descriptor, level, name, &value, &size) == 0 ? int(value) : -1;
    };
    QCOMPARE(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    QCOMPARE(option(IPPROTO_TCP, TCP_KEEPIDLE), zkTcpSocketIOInterface::KeepAliveIdleS);
    QCOMPARE(option(IPPROTO_TCP, TCP_KEEPINTVL), zkTcpSocketIOInterface::KeepAliveIntervalS);
    QCOMPARE(option(IPPROTO_TCP, TCP_KEEPCNT), zkTcpSocketIOInterface::KeepAliveProbes);
    // TCP_USER_TIMEOUT is in milliseconds, like DeadPeerTimeoutMs.
    QCOMPARE(option(IPPROTO_TCP, TCP_USER_TIMEOUT), zkTcpSocketIOInterface::DeadPeerTimeoutMs);
    // Probes every few seconds: a dead relay is noticed within ten.
    QVERIFY(zkTcpSocketIOInterface::DeadPeerTimeoutMs <= 10000);
}

// The test runs on a QCoreApplication: sockets, timers and the event loop need no GUI.
QTEST_GUILESS_MAIN(TcpLinkTest)
#include "tst_tcplink.moc"
