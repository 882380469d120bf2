// zk-discover as a user runs it: its command line, its exit codes, its
// silence, and zk-sim --discovery answering it. Everything runs inside a
// network namespace of the test's own, on a veth pair it builds there:
//
//   test namespace                             zk-sim's namespace (one row)
//   d0  198.51.100.1/26   <--->  d1 (no address)
//   v0  198.51.100.65/26  <------------------>  v1  198.51.100.66/26

#include "datagramtap.h"
#include "privatenetwork.h"

#include <QCoreApplication>
#include <QNetworkInterface>
#include <QProcess>
#include <QTcpServer>
#include <QTest>

#include <algorithm>
#include <csignal>

#include <sched.h>
#include <unistd.h>

namespace {

// Runs the zk-discover binary as a child process and checks its exit code, stdout, stderr and the
// datagrams m_tap catches, sometimes against a zk-sim child started with --discovery. main enters
// the private namespace before Qt starts, then initTestCase builds d0/d1 and opens the tap once
// for all tests. init drains the tap so each test counts only its own datagrams, and cleanup stops
// any zk-sim that test started. Every discover() call first re-checks that only the test's
// interfaces exist. HostInterfaces lists exactly the interfaces initTestCase leaves, in the order
// interfaceNames() is compared against.
const QStringList HostInterfaces = { "d0", "d1", "lo" };

// Result of one zk-discover run; exitCode stays -1 and both buffers stay empty when the tool timed
// out or did not exit normally, so any expected exit code then fails.
struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

} // namespace

class tst_ZkDiscover : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void optionsDoNotBroadcast_data();
    void optionsDoNotBroadcast();
    void nobodyAnsweredIsOne();
    void takenPortIsOne();
    void debugOnRequest_data();
    void debugOnRequest();
    void meetsZkSim_data();
    void meetsZkSim();

private:
    void requireTestNetwork() const;
    Run discover(const QStringList &arguments, const QProcessEnvironment &environment = {});
    bool startSim(bool ownNamespace, QString *error);
    void stopSim();

    // Opened once in initTestCase and shared by every test; 9877 is the port the tests expect
    // zk-discover's broadcasts on.
    DatagramTap m_tap { 9877 };
    // Reused across tests and data rows, so startSim resets its child modifier each time and
    // cleanup stops it.
    QProcess m_sim;
};

// zk-discover broadcasts: it must never see the machine's real interfaces.
void tst_ZkDiscover::requireTestNetwork() const
{
    const QStringList names = PrivateNetwork::interfaceNames();
    // v0 is allowed as well, because meetsZkSim's own-namespace row adds it next to d0, d1 and lo.
    const QStringList allowed = HostInterfaces + QStringList { "v0" };
    const bool onlyOurs = std::all_of(names.cbegin(), names.cend(),
                                      [&](const QString &name) { return allowed.contains(name); });
    // qFatal ends the whole run rather than failing one test, so no later test can broadcast
    // either.
    if (!PrivateNetwork::isolated() || !onlyOurs)
        qFatal("refusing to broadcast outside the test's own network namespace");
}

Run tst_ZkDiscover::discover(const QStringList &arguments, const QProcessEnvironment &environment)
{
    requireTestNetwork();
    // The tool's defaults are under test, not the caller's logging rules.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    // Caller entries are applied after the removal, which is how debugOnRequest puts
    // QT_LOGGING_RULES back on purpose.
    for (const QString &key : environment.keys())
        env.insert(key, environment.value(key));

    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(ZK_DISCOVER_PATH), arguments);
    Run run;
    // 30 s limit; a hang or a crash returns the default Run, which every test then rejects on exit
    // code.
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = tool.exitCode();
    run.out = tool.readAllStandardOutput();
    run.err = tool.readAllStandardError();
    return run;
}

bool tst_ZkDiscover::startSim(bool ownNamespace, QString *error)
{
    if (ownNamespace) {
        // The modifier runs in the forked child before exec; exiting with 126 keeps zk-sim from
        // ever running in the test namespace when unshare fails.
        m_sim.setChildProcessModifier([] {
            // The simulated unit gets a network of its own, joined by v0/v1.
            if (::unshare(CLONE_NEWNET) != 0)
                ::_exit(126);
        });
    } else {
        // Cleared explicitly, or a previous own-namespace row would leave the modifier in place.
        m_sim.setChildProcessModifier({});
    }
    // Port 0 lets zk-sim pick its own TCP port, so only discovery tells zk-discover where it is.
    m_sim.start(QStringLiteral(ZK_SIM_PATH), { "--port", "0", "--discovery" });
    if (!m_sim.waitForStarted(5000)) {
        *error = m_sim.errorString();
        return false;
    }
    QByteArray out;
    // Reads stdout until the listening line shows up; each wait may take 10 s, and on timeout the
    // error carries everything read plus stderr.
    while (!out.contains("zk-sim: listening on")) {
        if (!m_sim.waitForReadyRead(10000)) {
            *error = "zk-sim did not start: " + QString::fromLocal8Bit(out + m_sim.readAllStandardError());
            return false;
        }
        out += m_sim.readAllStandardOutput();
    }
    if (!ownNamespace)
        return true;

    // zk-sim's own namespace, reached through its PID, used as the namespace to run the last three
    // ip commands in.
    const QString simNamespace = QStringLiteral("/proc/%1/ns/net").arg(m_sim.processId());
    const struct
    {
        QString in;
        QString command;
    } steps[] = {
        { {}, "link add v0 type veth peer name v1 netns " + QString::number(m_sim.processId()) },
        { {}, "addr add 198.51.100.65/26 brd + dev v0" },
        { {}, "link set v0 up" },
        { simNamespace, "link set lo up" },
        { simNamespace, "addr add 198.51.100.66/26 brd + dev v1" },
        { simNamespace, "link set v1 up" },
    };
    for (const auto &step : steps) {
        // Splitting on single spaces works because none of the commands need quoting.
        if (!PrivateNetwork::ip(step.command.split(u' '), step.in, error))
            return false;
    }
    // No broadcast leaves v0 before its peer is up.
    if (!QTest::qWaitFor([] { return QNetworkInterface::interfaceFromName("v0").flags()
                                         & QNetworkInterface::IsRunning; },
                         10000)) {
        *error = QStringLiteral("v0 never came up");
        return false;
    }
    return true;
}

void tst_ZkDiscover::stopSim()
{
    if (m_sim.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(m_sim.processId()), SIGTERM);
    if (!m_sim.waitForFinished(5000)) {
        m_sim.kill();
        m_sim.waitForFinished(2000);
    }
    // With zk-sim's namespace gone v1 is gone, and v0 with it; make sure.
    PrivateNetwork::ip({ "link", "del", "v0" });
}

void tst_ZkDiscover::initTestCase()
{
    // Skips every test, not just one, when the namespace could not be entered; failure() gives the
    // reason.
    if (!PrivateNetwork::isolated())
        QSKIP(qPrintable("no network namespace of our own: " + PrivateNetwork::failure()));
    QString error;
    // "ip -V" only checks that the ip tool can be run at all before any link is built.
    if (!PrivateNetwork::ip({ "-V" }, QString(), &error))
        QSKIP(qPrintable(error));

    // d1 is raised before d0 so d0 has a live peer; lo is raised so the tool can reach local
    // listeners.
    for (const QString command : { "link set lo up", "link add d0 type veth peer name d1",
                                   "addr add 198.51.100.1/26 brd + dev d0", "link set d1 up",
                                   "link set d0 up" }) {
        QVERIFY2(PrivateNetwork::ip(command.split(u' '), QString(), &error), qPrintable(error));
    }
    // Exact list and order: any extra interface here means the namespace is not the test's alone.
    QCOMPARE(PrivateNetwork::interfaceNames(), HostInterfaces);
    QVERIFY2(m_tap.open(&error), qPrintable(error));
}

void tst_ZkDiscover::init()
{
    m_tap.take();
}

void tst_ZkDiscover::cleanup()
{
    stopSim();
}

void tst_ZkDiscover::optionsDoNotBroadcast_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    // An empty expected out or err means that stream must be empty; otherwise it only has to
    // contain the given text.
    QTest::newRow("--help") << QStringList { "--help" } << 0 << QByteArray("Usage:") << QByteArray();
    QTest::newRow("-h") << QStringList { "-h" } << 0 << QByteArray("--window") << QByteArray();
    QTest::newRow("--version") << QStringList { "--version" } << 0
                               << QByteArray("zk-discover " ZK_PROJECT_VERSION "\n") << QByteArray();
    QTest::newRow("unknown option") << QStringList { "--frobnicate" } << 2 << QByteArray()
                                    << QByteArray("zk-discover: unknown option '--frobnicate'; see --help\n");
    QTest::newRow("stray argument") << QStringList { "eth0" } << 2 << QByteArray()
                                    << QByteArray("zk-discover: unexpected argument 'eth0'; see --help\n");
    QTest::newRow("window too short") << QStringList { "--window", "199" } << 2 << QByteArray()
                                      << QByteArray("--window wants 200 to 600000 ms");
    QTest::newRow("window not a number") << QStringList { "-w", "1s" } << 2 << QByteArray()
                                         << QByteArray("--window wants");
    QTest::newRow("window without value") << QStringList { "--window" } << 2 << QByteArray()
                                          << QByteArray("zk-discover: missing value after '--window'; see --help\n");
}

void tst_ZkDiscover::optionsDoNotBroadcast()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);

    const Run run = discover(arguments);
    QCOMPARE(run.exitCode, exitCode);
    // contains() of an empty array always passes, hence the separate exact comparison.
    if (out.isEmpty())
        QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.out.contains(out), run.out.constData());
    if (err.isEmpty())
        QCOMPARE(run.err, QByteArray());
    QVERIFY2(run.err.contains(err), run.err.constData());
    // Option errors, help and version all exit before anything is broadcast.
    QCOMPARE(m_tap.take().size(), 0);
}

void tst_ZkDiscover::nobodyAnsweredIsOne()
{
    const Run run = discover({});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QByteArray());
    // Debug lines only on request.
    QCOMPARE(run.err, QByteArray());

    const QList<DatagramTap::Datagram> sent = m_tap.take();
    // Exactly one datagram, and on d0: lo and d1 carry none, d1 having no address.
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().interface, QStringLiteral("d0"));
    QCOMPARE(sent.first().payload, QByteArray("de-vavarevi"));
}

// A run-time failure, not a bad command line: 1, and still nothing broadcast.
void tst_ZkDiscover::takenPortIsOne()
{
    QTcpServer other;
    // Holds TCP 9878 on every address so zk-discover cannot bind its answer port.
    QVERIFY2(other.listen(QHostAddress::Any, 9878), qPrintable(other.errorString()));

    const Run run = discover({});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.startsWith("zk-discover: cannot listen for answers on TCP port 9878"),
             run.err.constData());
    // The port failure comes before any broadcast, so the tap stays empty.
    QCOMPARE(m_tap.take().size(), 0);
}

void tst_ZkDiscover::debugOnRequest_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("rules");

    QTest::newRow("--debug") << QStringList { "--debug" } << QString();
    QTest::newRow("-d") << QStringList { "-d" } << QString();
    QTest::newRow("logging rules") << QStringList() << "zk.*.debug=true";
}

void tst_ZkDiscover::debugOnRequest()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, rules);

    QProcessEnvironment environment;
    if (!rules.isEmpty())
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), rules);
    const Run run = discover(arguments, environment);
    QCOMPARE(run.exitCode, 1);
    // trimmed() drops the final newline so split gives no empty last line; four debug lines are
    // expected.
    const QList<QByteArray> lines = run.err.trimmed().split('\n');
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines.at(0).endsWith("availableControlUnits"), lines.at(0).constData());
    QVERIFY2(lines.at(1).endsWith("before udpSocket create"), lines.at(1).constData());
    QVERIFY2(lines.at(2).endsWith("waiting for answers"), lines.at(2).constData());
    // The last debug line ends in an empty Qt list, since nobody answered.
    QVERIFY2(lines.at(3).endsWith("QList()"), lines.at(3).constData());
}

// zk-sim started as the README shows, with --discovery and nothing else
// about where to listen, answers zk-discover.
void tst_ZkDiscover::meetsZkSim_data()
{
    QTest::addColumn<bool>("ownNamespace");
    QTest::addColumn<QByteArray>("listed");

    // Its answer comes from one of the host's own addresses: the host.
    QTest::newRow("same namespace") << false << QByteArray("127.0.0.1\n");
    // In its own namespace zk-sim answers from v1's address across the veth pair.
    QTest::newRow("a unit of its own") << true << QByteArray("198.51.100.66\n");
}

void tst_ZkDiscover::meetsZkSim()
{
    QFETCH(bool, ownNamespace);
    QFETCH(QByteArray, listed);

    QString error;
    QVERIFY2(startSim(ownNamespace, &error), qPrintable(error));
    const Run run = discover({});
    // stderr is compared first so a failure shows the tool's own message.
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.out, listed);
    QCOMPARE(run.exitCode, 0);
}

int main(int argc, char *argv[])
{
    // First of all: every thread and child process must start inside the
    // test's own network namespace.
    PrivateNetwork::enter();

    // Built only after enter(), so Qt's threads start inside the private namespace too.
    QCoreApplication app(argc, argv);
    tst_ZkDiscover test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_zkdiscover.moc"
