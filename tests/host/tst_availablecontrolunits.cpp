/*
 * Tests control-unit discovery, both availableControlUnits() and ControlUnitDiscovery, against a
 * fake unit that lives in a second network namespace joined to this one by veth pairs. main enters
 * the private namespace before anything else runs. initTestCase then builds the links and
 * addresses with ip, starts the fake unit and opens a tap that records outgoing datagrams. Before
 * each test, init clears the tap and the unit's answers; the test sets what the unit will answer
 * and runs discovery through discover(), which stops the process unless the network is the test's
 * own. Tests compare the units found, the captured log, the tapped datagrams and the time taken.
 */
#include "availablecontrolunits.h"
#include "controlunitdiscovery.h"

#include "datagramtap.h"
#include "fakeunit.h"
#include "privatenetwork.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QNetworkInterface>
#include <QProcess>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

// Lets FakeUnit::Answer live in a QVariant, which QTest needs before QList<FakeUnit::Answer> can
// be a data column in answers_data.
Q_DECLARE_METATYPE(FakeUnit::Answer)

namespace {

// The test network, all of it inside namespaces this process made:
//
//   host namespace                                unit namespace
//   v0  198.51.100.1/26, 198.51.100.65/26  <--->  v1  198.51.100.10/26, 198.51.100.11/26
//   v2  198.51.100.129/26, up, no carrier  <--->  v3  down
//   lo  127.0.0.1/8, ::1, cannot broadcast
const QStringList HostInterfaces = { "lo", "v0", "v2", "v3" };

// The payload every broadcast must carry; broadcastsOnlyWhereItCan compares both the tapped
// datagrams and what the fake unit received against it.
const QByteArray Query = "de-vavarevi";

// Builds an answer of kind FromUnit, sent from source with payload; the third field stays empty,
// whereas fromHost fills it with the same address as the second.
FakeUnit::Answer fromUnit(const QByteArray &source, const QByteArray &payload)
{
    return { FakeUnit::Answer::FromUnit, source, QByteArray(), payload };
}

// The host answering itself through one of its own addresses.
FakeUnit::Answer fromHost(const QByteArray &address, const QByteArray &payload)
{
    return { FakeUnit::Answer::FromHost, address, address, payload };
}

// State shared by messagesOf and recordMessage: the list being filled, whether only debug messages
// are captured, and the handler to pass the rest to and to restore afterwards. It holds one
// capture at a time, so captures must not nest.
QStringList *s_messages = nullptr;
bool s_debugOnly = true;
QtMessageHandler s_previousHandler = nullptr;

// Only valid while messagesOf has pointed s_messages at a list. Debug messages are always
// captured. Other types are captured only when s_debugOnly is false; otherwise they go to the
// earlier handler, so warnings still reach the test log.
void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg || !s_debugOnly)
        s_messages->append(message);
    else
        s_previousHandler(type, context, message);
}

// Installs recordMessage for the length of call(), then puts back the previous handler and clears
// s_messages, so messages after the call are no longer captured.
template<typename Call>
QStringList messagesOf(Call call, bool debugOnly)
{
    QStringList messages;
    s_messages = &messages;
    s_debugOnly = debugOnly;
    s_previousHandler = qInstallMessageHandler(recordMessage);
    call();
    qInstallMessageHandler(s_previousHandler);
    s_messages = nullptr;
    return messages;
}

// The steps, with the discovery's category switched on as a user would.
template<typename Call>
QStringList debugMessagesOf(Call call)
{
    // These rules replace any others while call() runs, and the empty string drops them again.
    // Later tests therefore see the library's default categories, which silentByDefault relies on.
    QLoggingCategory::setFilterRules(QStringLiteral("zk.host.discovery.debug=true"));
    const QStringList messages = messagesOf(call, true);
    QLoggingCategory::setFilterRules(QString());
    return messages;
}

// Renders the list the way QDebug prints it, so debugLogTellsTheSteps matches the library's final
// message whatever QDebug's quoting; trimmed() removes the trailing space QDebug adds after an
// item.
QString debugForm(const QStringList &list)
{
    QString text;
    QDebug(&text) << list;
    return text.trimmed();
}

// Packets the interface sent or dropped on the way out, from the namespace's
// own counters: a datagram for an interface without carrier is dropped before
// any packet socket could see it.
quint64 packetsOut(const QString &interface)
{
    // /proc/thread-self/net shows the calling thread's network namespace, which after
    // PrivateNetwork::enter is the test's own, so these are the counters of v0, v2 and the others.
    QFile counters(QStringLiteral("/proc/thread-self/net/dev"));
    if (!counters.open(QIODevice::ReadOnly))
        qFatal("cannot read the interface counters");
    for (const QByteArray &line : counters.readAll().split('\n')) {
        // A line can join the name to its first number, as in "v2:123 4 ...". Adding a space after
        // the colon and collapsing spaces again always yields "v2:" as field 0, receive counters
        // in 1 to 8, and sent bytes, packets, errors and dropped in 9 to 12. Packets plus dropped
        // is therefore fields 10 and 12.
        const QList<QByteArray> fields = line.simplified().replace(":", ": ").simplified().split(' ');
        // name: 8 receive counters, then bytes, packets, errors, dropped sent
        if (fields.size() > 12 && fields.first() == interface.toLatin1() + ':')
            return fields.at(10).toULongLong() + fields.at(12).toULongLong();
    }
    // qFatal ends the process, so no value needs to be returned when the interface has no line in
    // the table.
    qFatal("no counters for %s", qPrintable(interface));
}

// Each datagram becomes "interface destination hex bytes", and the list is sorted so comparisons
// do not depend on the order in which discovery sent them.
QStringList describe(const QList<DatagramTap::Datagram> &datagrams)
{
    QStringList descriptions;
    for (const DatagramTap::Datagram &datagram : datagrams) {
        descriptions.append(datagram.interface + u' ' + datagram.destination.toString() + u' '
                            + QString::fromLatin1(datagram.payload.toHex(' ')));
    }
    descriptions.sort();
    return descriptions;
}

} // namespace

// One fake unit and one tap serve the whole run; init resets both before every test function.
class tst_AvailableControlUnits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void broadcastsOnlyWhereItCan();
    void answers_data();
    void answers();
    void debugLogTellsTheSteps();
    void silentByDefault();
    void runTellsWhyItFailed();
    void longerWindow();
    void takenPortMeansNoBroadcast_data();
    void takenPortMeansNoBroadcast();
    void nestedCallFindsThePortTaken();
    void toolPrintsTheUnits();

private:
    void requireTestNetwork() const;
    QStringList discover() const;
    bool buildNetwork(QString *error);

    FakeUnit m_unit;
    // Built with 9877 but opened only in initTestCase, after buildNetwork has created the
    // interfaces.
    DatagramTap m_tap { 9877 };
};

// Discovery broadcasts: it must never reach the machine's real interfaces.
void tst_AvailableControlUnits::requireTestNetwork() const
{
    // Checks the exact interface list as well as isolation. A failed enter(), or a namespace that
    // gained or lost an interface, therefore ends the process instead of letting any later test
    // broadcast.
    if (!PrivateNetwork::isolated() || PrivateNetwork::interfaceNames() != HostInterfaces)
        qFatal("refusing to broadcast outside the test's own network namespace");
}

// Each test that broadcasts goes through here, or calls requireTestNetwork itself before it builds
// a ControlUnitDiscovery or starts the tool.
QStringList tst_AvailableControlUnits::discover() const
{
    requireTestNetwork();
    return availableControlUnits();
}

bool tst_AvailableControlUnits::buildNetwork(QString *error)
{
    const QString unit = m_unit.namespacePath();
    const struct
    {
        QString in;
        QString command;
    } steps[] = {
        { {}, "link set lo up" },
        { {}, "link add v0 type veth peer name v1 netns " + unit },
        { {}, "addr add 198.51.100.1/26 brd + dev v0" },
        { {}, "addr add 198.51.100.65/26 brd + dev v0" },
        { {}, "link set v0 up" },
        { unit, "addr add 198.51.100.10/26 brd + dev v1" },
        { unit, "addr add 198.51.100.11/26 brd + dev v1" },
        { unit, "link set v1 up" },
        { {}, "link add v2 type veth peer name v3" },
        { {}, "addr add 198.51.100.129/26 brd + dev v2" },
        { {}, "link set v2 up" },
    };
    for (const auto &step : steps) {
        // Commands are split on single spaces; none has a quoted part. The first failing step
        // stops the build with error set.
        if (!PrivateNetwork::ip(step.command.split(u' '), step.in, error))
            return false;
    }
    return true;
}

void tst_AvailableControlUnits::initTestCase()
{
    // Missing prerequisites skip the test: no private namespace, a fake unit that cannot start, or
    // no ip tool ("-V" only prints its version). Once they are present, the network and the tap
    // must come up.
    if (!PrivateNetwork::isolated())
        QSKIP(qPrintable("no network namespace of our own: " + PrivateNetwork::failure()));

    QString error;
    if (!m_unit.start(&error))
        QSKIP(qPrintable(error));
    if (!PrivateNetwork::ip({ "-V" }, QString(), &error))
        QSKIP(qPrintable(error));
    QVERIFY2(buildNetwork(&error), qPrintable(error));
    QVERIFY2(m_tap.open(&error), qPrintable(error));

    QCOMPARE(PrivateNetwork::interfaceNames(), HostInterfaces);
    // v0 can take a moment to report running once both ends are up, so the check retries for up to
    // 10 s. v2 must be up and able to broadcast but not running, the case broadcastsOnlyWhereItCan
    // needs.
    QTRY_VERIFY_WITH_TIMEOUT(QNetworkInterface::interfaceFromName("v0").flags()
                                     & QNetworkInterface::IsRunning,
                             10000);
    const auto v2 = QNetworkInterface::interfaceFromName("v2").flags();
    QVERIFY(v2 & QNetworkInterface::IsUp);
    QVERIFY(v2 & QNetworkInterface::CanBroadcast);
    QVERIFY(!(v2 & QNetworkInterface::IsRunning));
}

void tst_AvailableControlUnits::init()
{
    // Discards datagrams left by earlier tests and clears the unit's answers, so each test sees
    // only its own traffic.
    m_tap.take();
    m_unit.expect({});
}

void tst_AvailableControlUnits::broadcastsOnlyWhereItCan()
{
    // The counter is read before and after discovery. A datagram for v2 would be counted as sent
    // or dropped even though no tap can see it.
    const quint64 sentByV2 = packetsOut("v2");
    QElapsedTimer clock;
    clock.start();
    const QStringList units = discover();
    const qint64 elapsed = clock.elapsed();

    QCOMPARE(units, QStringList());
    // With nobody answering, discovery must still wait out its window (200 ms by default, as
    // longerWindow shows) but not much longer.
    QVERIFY2(elapsed >= 200, qPrintable(QString::number(elapsed) + " ms"));
    QVERIFY2(elapsed < 5000, qPrintable(QString::number(elapsed) + " ms"));

    // One datagram per IPv4 entry of v0, the only interface that is up,
    // running and able to broadcast; nothing for v0's IPv6 entry, for v2
    // without carrier or for lo, although lo's entry has a broadcast address.
    const QString hex = QString::fromLatin1(Query.toHex(' '));
    QCOMPARE(describe(m_tap.take()),
             QStringList({ "v0 198.51.100.127 " + hex, "v0 198.51.100.63 " + hex }));
    QCOMPARE(packetsOut("v2"), sentByV2);

    const QList<FakeUnit::Datagram> received = m_unit.datagrams();
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.first().payload, Query);
    QCOMPARE(received.first().sender, QByteArray("198.51.100.1"));
}

void tst_AvailableControlUnits::answers_data()
{
    QTest::addColumn<QList<FakeUnit::Answer>>("answers");
    QTest::addColumn<QStringList>("expected");

    // Rows play their answers in order. The expected list keeps first-answer order, lists each
    // unit once, leaves out connections that send no bytes, and lists the host's own v0 addresses
    // as 127.0.0.1.
    QTest::newRow("nobody") << QList<FakeUnit::Answer>() << QStringList();
    QTest::newRow("one unit answering twice")
            << QList { fromUnit("198.51.100.10", "a"), fromUnit("198.51.100.10", "b") }
            << QStringList { "198.51.100.10" };
    QTest::newRow("any byte will do") << QList { fromUnit("198.51.100.10", QByteArray(1, '\0')) }
                                      << QStringList { "198.51.100.10" };
    QTest::newRow("long answer") << QList { fromUnit("198.51.100.10", QByteArray(20000, 'x')) }
                                 << QStringList { "198.51.100.10" };
    QTest::newRow("silent connection") << QList { fromUnit("198.51.100.11", QByteArray()) }
                                       << QStringList();
    QTest::newRow("silent connection, then a unit")
            << QList { fromUnit("198.51.100.11", QByteArray()), fromUnit("198.51.100.10", "a") }
            << QStringList { "198.51.100.10" };
    QTest::newRow("order of answers kept")
            << QList { fromUnit("198.51.100.11", "a"), fromUnit("198.51.100.10", "b"),
                       fromUnit("198.51.100.11", "c") }
            << QStringList { "198.51.100.11", "198.51.100.10" };
    QTest::newRow("host through its own address")
            << QList { fromHost("198.51.100.1", "a") } << QStringList { "127.0.0.1" };
    // 198.51.100.1 is the start of 198.51.100.10 and 198.51.100.11: whole
    // entries name the host, not prefixes.
    QTest::newRow("host among units keeps its place")
            << QList { fromUnit("198.51.100.10", "a"), fromHost("198.51.100.65", "b"),
                       fromUnit("198.51.100.11", "c"), fromHost("198.51.100.1", "d") }
            << QStringList { "198.51.100.10", "127.0.0.1", "198.51.100.11" };
    // An answer arriving over loopback itself is not listed at all, unlike one through a v0
    // address.
    QTest::newRow("host through loopback") << QList { fromHost("127.0.0.1", "a") } << QStringList();
    QTest::newRow("host through loopback, then a unit")
            << QList { fromHost("127.0.0.1", "a"), fromUnit("198.51.100.10", "b") }
            << QStringList { "198.51.100.10" };
    // No IPv4 form, so no address a caller could reach the unit at.
    QTest::newRow("answer over IPv6") << QList { fromHost("::1", "a") } << QStringList();
}

void tst_AvailableControlUnits::answers()
{
    QFETCH(QList<FakeUnit::Answer>, answers);
    QFETCH(QStringList, expected);

    m_unit.expect(answers);
    const QStringList units = discover();

    // The unit must have seen the broadcast; otherwise an empty result would let rows such as
    // "nobody" pass without testing anything.
    QVERIFY(!m_unit.datagrams().isEmpty());
    // A refused connection here means the answer came after the window closed.
    QCOMPARE(m_unit.errors(), QStringList());
    QCOMPARE(units, expected);
}

void tst_AvailableControlUnits::debugLogTellsTheSteps()
{
    m_unit.expect({ fromUnit("198.51.100.10", "a"), fromHost("198.51.100.1", "b") });
    QStringList units;
    const QStringList log = debugMessagesOf([&] { units = discover(); });

    const QStringList expected { "198.51.100.10", "127.0.0.1" };
    QCOMPARE(units, expected);
    // Only these four debug messages appear, in this order; the last is the result as QDebug
    // renders it.
    QCOMPARE(log, QStringList({ "availableControlUnits", "before udpSocket create",
                                "waiting for answers", debugForm(expected) }));
}

// A library writes nothing unless asked: no message of any kind by default.
void tst_AvailableControlUnits::silentByDefault()
{
    m_unit.expect({ fromUnit("198.51.100.10", "a") });
    QStringList units;
    // false captures every message type, so a warning or any other output from discovery also
    // fails this test.
    const QStringList log = messagesOf([&] { units = discover(); }, false);

    QCOMPARE(units, QStringList { "198.51.100.10" });
    QCOMPARE(log, QStringList());
}

// The class behind availableControlUnits() tells a port it could not take
// from a run nobody answered.
void tst_AvailableControlUnits::runTellsWhyItFailed()
{
    // While another server holds TCP port 9878, run() fails, names the port, reports no units and
    // sends nothing. Once the server goes out of scope the same object succeeds and clears its
    // error. A third run with no answers shows that units() does not keep the previous run's list.
    requireTestNetwork();
    m_unit.expect({ fromUnit("198.51.100.10", "a") });
    ControlUnitDiscovery discovery;
    {
        QTcpServer other;
        QVERIFY2(other.listen(QHostAddress::Any, 9878), qPrintable(other.errorString()));
        QVERIFY(!discovery.run());
        QVERIFY2(discovery.errorString().contains("9878"), qPrintable(discovery.errorString()));
        QCOMPARE(discovery.units(), QStringList());
        QCOMPARE(describe(m_tap.take()), QStringList());
    }

    QVERIFY(discovery.run());
    QCOMPARE(discovery.errorString(), QString());
    QCOMPARE(discovery.units(), QStringList { "198.51.100.10" });

    m_unit.expect({});
    QVERIFY(discovery.run());
    QCOMPARE(discovery.units(), QStringList());
}

void tst_AvailableControlUnits::longerWindow()
{
    ControlUnitDiscovery discovery;
    // 199, -1 and 600001 are refused, and a refused value leaves the window at 200. The 400 ms
    // window then sets a lower limit on how long run() takes.
    QCOMPARE(discovery.window(), 200);
    QVERIFY(!discovery.setWindow(199));
    QVERIFY(!discovery.setWindow(-1));
    QVERIFY(!discovery.setWindow(600001));
    QCOMPARE(discovery.window(), 200);
    QVERIFY(discovery.setWindow(400));

    requireTestNetwork();
    m_unit.expect({ fromUnit("198.51.100.10", "a") });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(discovery.run());
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(elapsed >= 400, qPrintable(QString::number(elapsed) + " ms"));
    QCOMPARE(discovery.units(), QStringList { "198.51.100.10" });
}

void tst_AvailableControlUnits::takenPortMeansNoBroadcast_data()
{
    QTest::addColumn<QHostAddress>("taken");

    // The port is held on the dual-stack, IPv4-only and IPv6-only any-address in turn; discovery
    // must give up in each case.
    QTest::newRow("dual stack") << QHostAddress(QHostAddress::Any);
    QTest::newRow("IPv4") << QHostAddress(QHostAddress::AnyIPv4);
    QTest::newRow("IPv6") << QHostAddress(QHostAddress::AnyIPv6);
}

void tst_AvailableControlUnits::takenPortMeansNoBroadcast()
{
    QFETCH(QHostAddress, taken);

    QTcpServer other;
    QVERIFY2(other.listen(taken, 9878), qPrintable(other.errorString()));
    m_unit.expect({ fromUnit("198.51.100.10", "a") });

    // The sentinel proves discover() returned and replaced the list, rather than the list merely
    // starting empty.
    QStringList units { "untouched" };
    const QStringList log = debugMessagesOf([&] { units = discover(); });

    QCOMPARE(units, QStringList());
    // Only the first debug message appears, so discovery stops before "before udpSocket create"
    // and never sends the query.
    QCOMPARE(log, QStringList { "availableControlUnits" });
    QCOMPARE(describe(m_tap.take()), QStringList());
    QCOMPARE(m_unit.datagrams().size(), 0);
}

void tst_AvailableControlUnits::nestedCallFindsThePortTaken()
{
    m_unit.expect({ fromUnit("198.51.100.10", "a") });

    QStringList nested { "never called" };
    // nested can only change while the outer discover() is still waiting, because the comparisons
    // follow it directly; so the outer call runs timers. The nested call finds the port held by
    // the outer one and returns nothing, while the outer still finds the unit.
    QTimer::singleShot(0, this, [&] { nested = discover(); });
    const QStringList outer = discover();

    QCOMPARE(nested, QStringList());
    QCOMPARE(outer, QStringList { "198.51.100.10" });
}

void tst_AvailableControlUnits::toolPrintsTheUnits()
{
    m_unit.expect({ fromUnit("198.51.100.11", "a"), fromUnit("198.51.100.10", "b") });

    requireTestNetwork();
    QProcess tool;
    // ZK_DISCOVER_PATH comes from the build. As a child process the tool starts inside the test's
    // namespace and reaches the same fake unit.
    tool.start(QStringLiteral(ZK_DISCOVER_PATH), QStringList());
    QVERIFY2(tool.waitForFinished(30000), qPrintable(tool.errorString()));

    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), 0);
    QCOMPARE(m_unit.errors(), QStringList());
    // The tool prints one address per line, in the order the unit's answers came.
    QCOMPARE(tool.readAllStandardOutput(), QByteArray("198.51.100.11\n198.51.100.10\n"));
}

int main(int argc, char *argv[])
{
    // First of all: every thread and child process must start inside the
    // test's own network namespace.
    PrivateNetwork::enter();
    // The library's defaults are under test, not the caller's logging rules.
    qunsetenv("QT_LOGGING_RULES");

    // Runs after enter(), so no thread Qt starts can be left in the outer namespace.
    QCoreApplication app(argc, argv);
    tst_AvailableControlUnits test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_availablecontrolunits.moc"
