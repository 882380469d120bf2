// The fault relay: its filter of reply frames, and the program itself in
// front of an in-process relay: frames both ways, silenced addresses and the
// commands that change them, many clients at once, an upstream relay that
// goes away and comes back.

#include "faultrelayprocess.h"
#include "relayfixture.h"
#include "replyfilter.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <vector>

namespace {

//! A client of the fault relay, run by the test's event loop.
struct Client
{
    QTcpSocket socket;
    QByteArray received;

    Client() { QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received.append(socket.readAll()); }); }
    bool connectTo(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        return QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000);
    }
    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.flush();
    }
    bool waitFor(int bytes, int ms = 5000)
    {
        return QTest::qWaitFor([this, bytes] { return received.size() >= bytes; }, ms);
    }
    bool waitForClose(int ms = 5000)
    {
        return QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::UnconnectedState; }, ms);
    }
};

} // namespace

class TestFaultRelay : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void replyFilter_data();
    void replyFilter();
    void passesFramesBothWays();
    void silencesChosenAddresses();
    void manyClients();
    void upstreamGoneAndBack();

private:
    std::unique_ptr<RelayFixture> m_upstream;
    std::unique_ptr<FaultRelayProcess> m_relay;
};

void TestFaultRelay::init()
{
    m_upstream = std::make_unique<RelayFixture>();
    QVERIFY(m_upstream->listen());
    m_relay = std::make_unique<FaultRelayProcess>();
}

void TestFaultRelay::cleanup()
{
    if (m_relay && m_relay->isRunning())
        QCOMPARE(m_relay->stop(), 0);
    m_relay.reset();
    m_upstream.reset();
}

void TestFaultRelay::replyFilter_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces"); // as read from the upstream relay, hex
    QTest::addColumn<QList<int>>("silent");
    QTest::addColumn<QList<QByteArray>>("passed"); // what each piece lets through, hex
    QTest::addColumn<int>("dropped");

    // 03 09 01 aa: module 3, firmware version (9), one byte of payload.
    QTest::newRow("a frame passes") << QList<QByteArray>{"030901aa"} << QList<int>{} << QList<QByteArray>{"030901aa"} << 0;
    QTest::newRow("a silenced frame is dropped")
            << QList<QByteArray>{"050901aa"} << QList<int>{5} << QList<QByteArray>{""} << 1;
    QTest::newRow("its neighbours pass") << QList<QByteArray>{"030901aa 050902bbcc 040900"} << QList<int>{5}
                                         << QList<QByteArray>{"030901aa 040900"} << 1;
    QTest::newRow("cut in the header") << QList<QByteArray>{"03", "09", "01aa"} << QList<int>{}
                                       << QList<QByteArray>{"03", "09", "01aa"} << 0;
    QTest::newRow("cut in the payload, passed as it comes")
            << QList<QByteArray>{"030903aa", "bb", "cc040900"} << QList<int>{5}
            << QList<QByteArray>{"030903aa", "bb", "cc040900"} << 0;
    QTest::newRow("silenced, cut in header and payload")
            << QList<QByteArray>{"05", "0902bb", "cc030900"} << QList<int>{5} << QList<QByteArray>{"", "", "030900"} << 1;
    // The payload 05 09 01 is no frame of module 5.
    QTest::newRow("payload bytes like a silenced header")
            << QList<QByteArray>{"030203050901"} << QList<int>{5} << QList<QByteArray>{"030203050901"} << 0;
    // The payload 03 09 00 is no frame of module 3.
    QTest::newRow("silenced payload like a passing frame")
            << QList<QByteArray>{"050103030900 030900"} << QList<int>{5} << QList<QByteArray>{"030900"} << 1;
    QTest::newRow("empty payloads") << QList<QByteArray>{"050b00030b00050b00"} << QList<int>{5}
                                    << QList<QByteArray>{"030b00"} << 2;
    const QByteArray longest = "0709ff" + QByteArray(255, 'e').toHex().left(510);
    QTest::newRow("the longest payload, in pieces, silenced")
            << QList<QByteArray>{longest.left(100), longest.mid(100) + "030900"} << QList<int>{6, 7}
            << QList<QByteArray>{"", "030900"} << 1;
    QTest::newRow("the longest payload, in pieces, passing")
            << QList<QByteArray>{longest.left(100), longest.mid(100)} << QList<int>{6}
            << QList<QByteArray>{longest.left(100), longest.mid(100)} << 0;
}

void TestFaultRelay::replyFilter()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QList<int>, silent);
    QFETCH(QList<QByteArray>, passed);
    QFETCH(int, dropped);
    ReplyFilter filter([&silent](quint8 address) { return silent.contains(int(address)); });
    QCOMPARE(pieces.size(), passed.size());
    for (qsizetype i = 0; i < pieces.size(); ++i)
        QCOMPARE(filter.feed(QByteArray::fromHex(pieces.at(i))).toHex(), QByteArray::fromHex(passed.at(i)).toHex());
    QCOMPARE(filter.droppedFrames(), quint64(dropped));
}

void TestFaultRelay::passesFramesBothWays()
{
    m_upstream->setAnswer(3, 9, "2.4.1");
    m_upstream->setSplitAt({1, 4}); // the reply comes in three pieces
    QVERIFY2(m_relay->start(m_upstream->port()), qPrintable(m_relay->errorString()));

    Client client;
    QVERIFY(client.connectTo(m_relay->port()));
    // A request in two pieces, a pause apart.
    client.send(QByteArray::fromHex("03"));
    QTest::qWait(30);
    client.send(QByteArray::fromHex("0900"));
    QVERIFY(m_upstream->waitForRequests(1));
    QCOMPARE(m_upstream->requests().first(), (RelayFrame{3, 9, {}}));
    QVERIFY(client.waitFor(8));
    QCOMPARE(client.received, RelayFrame::bytes(3, 9, "2.4.1"));

    // What the relay sends unasked reaches the client as well.
    client.received.clear();
    m_upstream->push(RelayFrame::bytes(6, 17, "abc"));
    QVERIFY(client.waitFor(6));
    QCOMPARE(client.received, RelayFrame::bytes(6, 17, "abc"));
    QCOMPARE(m_relay->connections(), 1);
    QCOMPARE(m_upstream->connectionCount(), 1);
}

void TestFaultRelay::silencesChosenAddresses()
{
    for (quint8 address : {3, 5, 6})
        m_upstream->setAnswer(address, 9, QByteArray(1, char('0' + address)));
    QVERIFY2(m_relay->start(m_upstream->port(), {QStringLiteral("--silence"), QStringLiteral("5")}),
             qPrintable(m_relay->errorString()));
    Client client;
    QVERIFY(client.connectTo(m_relay->port()));

    // Each step: commands with their answers, then a question to each module
    // and the modules that answered it.
    struct Step
    {
        QList<QPair<QString, QString>> commands;
        QList<int> answering;
    };
    const QList<Step> steps = {
        {{}, {3, 6}},
        {{{QStringLiteral("silence 3,6"), QStringLiteral("silent 3,5,6")}}, {}},
        {{{QStringLiteral("speak 3,5"), QStringLiteral("silent 6")}}, {3, 5}},
        {{{QStringLiteral("speak 6"), QStringLiteral("silent none")},
          {QStringLiteral("silence 300"), QStringLiteral("error: bad address list \"300\" (0 to 255, comma separated)")},
          {QStringLiteral("bogus"), QStringLiteral("error: unknown command \"bogus\" (silence A, speak A, connections, "
                                                  "dropped, quit)")},
          {QStringLiteral("connections"), QStringLiteral("connections 1")},
          {QStringLiteral("dropped"), QStringLiteral("dropped 5")}},
         {3, 5, 6}},
    };
    int asked = 0;
    for (const Step &step : steps) {
        for (const auto &command : step.commands)
            QCOMPARE(m_relay->command(command.first), command.second);
        client.received.clear();
        for (quint8 address : {3, 5, 6})
            client.send(RelayFrame::bytes(address, 9));
        asked += 3;
        // Every question reached the modules; only the answering ones' replies came back.
        QVERIFY(m_upstream->waitForRequests(asked));
        QByteArray expected;
        for (int address : step.answering)
            expected += RelayFrame::bytes(quint8(address), 9, QByteArray(1, char('0' + address)));
        if (expected.isEmpty())
            QTest::qWait(200);
        else
            QVERIFY(client.waitFor(int(expected.size())));
        QTest::qWait(100); // nothing more comes
        QCOMPARE(client.received.toHex(), expected.toHex());
    }
}

void TestFaultRelay::manyClients()
{
    constexpr int Clients = 24;
    m_upstream->setResponder([](const RelayFrame &request) {
        return RelayFrame::bytes(request.address, request.command, request.payload + "!");
    });
    QVERIFY2(m_relay->start(m_upstream->port()), qPrintable(m_relay->errorString()));
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < Clients; ++i) {
        clients.push_back(std::make_unique<Client>());
        clients.back()->socket.connectToHost(QHostAddress::LocalHost, m_relay->port());
    }
    QVERIFY(QTest::qWaitFor([&] {
        for (const auto &client : clients) {
            if (client->socket.state() != QAbstractSocket::ConnectedState)
                return false;
        }
        return true;
    }, 5000));
    // Each asks with a payload of its own and gets its own answer, on its own connection.
    for (int i = 0; i < Clients; ++i)
        clients.at(i)->send(RelayFrame::bytes(quint8(i % 8), 9, QByteArray::number(i)));
    for (int i = 0; i < Clients; ++i) {
        const QByteArray expected = RelayFrame::bytes(quint8(i % 8), 9, QByteArray::number(i) + "!");
        QVERIFY(clients.at(i)->waitFor(int(expected.size())));
        QCOMPARE(clients.at(i)->received, expected);
    }
    QCOMPARE(m_relay->connections(), Clients);
    QCOMPARE(m_upstream->connectionCount(), Clients);
}

void TestFaultRelay::upstreamGoneAndBack()
{
    m_upstream->setAnswer(3, 9, "2.4.1");
    const quint16 upstreamPort = m_upstream->port();
    QVERIFY2(m_relay->start(upstreamPort), qPrintable(m_relay->errorString()));
    const QByteArray answer = RelayFrame::bytes(3, 9, "2.4.1");

    Client first;
    QVERIFY(first.connectTo(m_relay->port()));
    first.send(RelayFrame::bytes(3, 9));
    QVERIFY(first.waitFor(int(answer.size())));

    // The upstream relay resets its connections: the client's goes too, at
    // once (not when the relay gives up a side that cannot close, after 5 s).
    QElapsedTimer clock;
    clock.start();
    m_upstream->resetClients();
    QVERIFY(first.waitForClose());
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));

    // Nobody upstream: a client is taken and let go at once.
    m_upstream->close();
    Client refused;
    refused.socket.connectToHost(QHostAddress::LocalHost, m_relay->port());
    clock.restart();
    QVERIFY(refused.waitForClose());
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(m_relay->connections(), 2);

    // Back on its port: the relay passes frames again.
    QVERIFY(m_upstream->listen(QHostAddress::LocalHost, upstreamPort));
    Client again;
    QVERIFY(again.connectTo(m_relay->port()));
    again.send(RelayFrame::bytes(3, 9));
    QVERIFY(again.waitFor(int(answer.size())));
    QCOMPARE(again.received, answer);
}

QTEST_GUILESS_MAIN(TestFaultRelay)
#include "tst_faultrelay.moc"
