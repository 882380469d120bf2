// The TCP link against what a control unit does in a long run: a relay that
// resets connections, partitions, a unit rebooted while unreachable, a relay
// that does not answer a connect, a relay that vanishes while nothing is
// asked. zk-test runs as a user runs it. Everything but the resetting relay
// (on loopback) runs on a veth pair in network namespaces the test makes:
//
//   test namespace                     unit namespace (held by a sleeping child)
//   v0  198.51.100.1/30  <----------->  v1  198.51.100.2/30, zk-sim on port 9876
//
// A partition is v1 going down on the unit's side: from the test's side
// packets vanish without an error, as when a cable is pulled further on.

#include "commondriver.h"
#include "privatenetwork.h"
#include "testaddress.h"
#include "zktcpsocketiointerface.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <csignal>

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr quint16 RelayPort = 9876; // zk-test's, fixed
const QString UnitAddress = QStringLiteral("198.51.100.2");

// Answers every question with "ZK5" and resets the connection (RST) after
// every \a answers answers, either right after the last answer or when the
// next question comes.
class ResettingRelay : public QObject
{
public:
    ResettingRelay(int answers, bool resetOnNextQuestion)
        : m_answers(answers)
        , m_onNextQuestion(resetOnNextQuestion)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection()) {
                ++connections;
                auto *answered = new int(0);
                connect(client, &QObject::destroyed, [answered] { delete answered; });
                connect(client, &QTcpSocket::readyRead, this, [this, client, answered] {
                    serve(client, answered);
                });
                connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            }
        });
    }
    bool listen(const QHostAddress &address) { return m_server.listen(address, RelayPort); }

    int connections = 0;
    int resets = 0;

private:
    void serve(QTcpSocket *client, int *answered)
    {
        m_buffers[client] += client->readAll();
        QByteArray &buffer = m_buffers[client];
        while (buffer.size() >= 3 && buffer.size() >= 3 + quint8(buffer.at(2))) {
            const QByteArray request = buffer.left(3 + quint8(buffer.at(2)));
            buffer.remove(0, request.size());
            if (*answered == m_answers) {
                reset(client);
                return;
            }
            client->write(request.left(2) + char(3) + "ZK5");
            client->flush();
            if (++*answered == m_answers && !m_onNextQuestion) {
                reset(client);
                return;
            }
        }
    }
    void reset(QTcpSocket *client)
    {
        ++resets;
        m_buffers.remove(client);
        const linger now { 1, 0 };
        ::setsockopt(int(client->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof now);
        client->disconnect(this);
        client->abort();
        client->deleteLater();
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    int m_answers;
    bool m_onNextQuestion;
};

struct Progress
{
    int asked = -1;
    int errors = 0;
};

// The last progress line zk-test has printed so far.
Progress lastProgress(const QByteArray &out)
{
    static const QRegularExpression line(QStringLiteral("Progress: (\\d+)/\\d+: errors: (\\d+)\\r"));
    Progress progress;
    auto matches = line.globalMatch(QString::fromLatin1(out));
    while (matches.hasNext()) {
        const auto match = matches.next();
        progress.asked = match.captured(1).toInt();
        progress.errors = match.captured(2).toInt();
    }
    return progress;
}

struct Stats
{
    bool valid = false;
    double errorPercent = -1;
    double minMs = -1;
    int late = -1;
    int stray = -1;
};

Stats statsOf(const QByteArray &out)
{
    static const QRegularExpression final(QStringLiteral("Progress: \\d+/\\d+: errors: (\\S+)%\\r\\n"));
    static const QRegularExpression stats(QStringLiteral(
            "Round trip: min (\\S+) ms, .*; late replies: (\\d+); stray frames: (\\d+)\\r\\n"));
    Stats result;
    const auto f = final.match(QString::fromLatin1(out));
    const auto s = stats.match(QString::fromLatin1(out));
    result.valid = f.hasMatch();
    result.errorPercent = f.captured(1).toDouble();
    if (s.hasMatch()) {
        result.minMs = s.captured(1) == QLatin1String("-") ? -1 : s.captured(1).toDouble();
        result.late = s.captured(2).toInt();
        result.stray = s.captured(3).toInt();
    }
    return result;
}

} // namespace

class tst_TcpLinkFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void relayResetsAreReconnected_data();
    void relayResetsAreReconnected();
    void unitRebootedDuringPartition();
    void partitionLeavesNoStaleAnswer();
    void unreachableRelayKeepsEventsRunning();
    void idleLinkNoticesAVanishedRelay();

private:
    void requireUnitNetwork();
    bool startSim(QProcess *sim, const QStringList &arguments, QString *error);
    void stopSim(QProcess *sim);
    bool partition(bool on, QString *error = nullptr);
    //! Runs zk-test to its end, calling \a during with its output so far.
    QByteArray runZkTest(const QStringList &arguments, QByteArray *errors,
                         const std::function<void(const QByteArray &)> &during = {});

    QString m_skip; // why the unit's namespace is not there
    QProcess m_holder; // keeps the unit's namespace alive
    QString m_unitNamespace;
    QProcess m_sim;
    QProcess m_rebootedSim;
};

void tst_TcpLinkFaults::initTestCase()
{
    if (!PrivateNetwork::isolated()) {
        m_skip = "no network namespace of our own: " + PrivateNetwork::failure();
        return;
    }
    QString error;
    if (!PrivateNetwork::ip({ "-V" }, QString(), &error)) {
        m_skip = error;
        return;
    }
    m_holder.setChildProcessModifier([] {
        if (::unshare(CLONE_NEWNET) != 0)
            ::_exit(126);
    });
    m_holder.start(QStringLiteral("sleep"), { QStringLiteral("3600") });
    QVERIFY(m_holder.waitForStarted(5000));
    m_unitNamespace = QStringLiteral("/proc/%1/ns/net").arg(m_holder.processId());
    const struct
    {
        QString in;
        QString command;
    } steps[] = {
        { {}, "link set lo up" },
        { {}, "link add v0 type veth peer name v1 netns " + QString::number(m_holder.processId()) },
        { {}, "addr add 198.51.100.1/30 dev v0" },
        { {}, "link set v0 up" },
        { m_unitNamespace, "link set lo up" },
        { m_unitNamespace, "addr add 198.51.100.2/30 dev v1" },
        { m_unitNamespace, "link set v1 up" },
    };
    for (const auto &step : steps) {
        if (!PrivateNetwork::ip(step.command.split(u' '), step.in, &error)) {
            m_skip = error;
            return;
        }
    }
}

void tst_TcpLinkFaults::cleanupTestCase()
{
    if (m_holder.state() != QProcess::NotRunning) {
        m_holder.kill();
        m_holder.waitForFinished(5000);
    }
}

void tst_TcpLinkFaults::cleanup()
{
    stopSim(&m_sim);
    stopSim(&m_rebootedSim);
    if (m_skip.isEmpty() && !m_unitNamespace.isEmpty())
        partition(false);
}

void tst_TcpLinkFaults::requireUnitNetwork()
{
    if (!m_skip.isEmpty())
        QSKIP(qPrintable(m_skip));
}

bool tst_TcpLinkFaults::startSim(QProcess *sim, const QStringList &arguments, QString *error)
{
    const int unit = ::open(QFile::encodeName(m_unitNamespace).constData(), O_RDONLY | O_CLOEXEC);
    if (unit < 0) {
        *error = QStringLiteral("cannot open the unit's namespace");
        return false;
    }
    sim->setChildProcessModifier([unit] {
        if (::setns(unit, CLONE_NEWNET) != 0)
            ::_exit(126);
    });
    sim->start(QStringLiteral(ZK_SIM_PATH),
               QStringList { "--host", UnitAddress, "--port", QString::number(RelayPort) } + arguments);
    const bool started = sim->waitForStarted(5000);
    ::close(unit);
    if (!started) {
        *error = sim->errorString();
        return false;
    }
    QByteArray out;
    while (!out.contains("zk-sim: listening on")) {
        if (!sim->waitForReadyRead(10000)) {
            *error = "zk-sim did not start: " + QString::fromLocal8Bit(out + sim->readAllStandardError());
            return false;
        }
        out += sim->readAllStandardOutput();
    }
    return true;
}

void tst_TcpLinkFaults::stopSim(QProcess *sim)
{
    if (sim->state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(sim->processId()), SIGTERM);
    if (!sim->waitForFinished(5000)) {
        sim->kill();
        sim->waitForFinished(2000);
    }
}

bool tst_TcpLinkFaults::partition(bool on, QString *error)
{
    return PrivateNetwork::ip({ "link", "set", "v1", on ? "down" : "up" }, m_unitNamespace, error);
}

QByteArray tst_TcpLinkFaults::runZkTest(const QStringList &arguments, QByteArray *errors,
                                        const std::function<void(const QByteArray &)> &during)
{
    // zk-test's defaults are under test, not the caller's logging rules.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    QProcess zkTest;
    zkTest.setProcessEnvironment(environment);
    zkTest.start(QStringLiteral(ZK_TEST_PATH), arguments);
    if (!zkTest.waitForStarted(5000))
        return "not started";
    QByteArray out;
    // The relay of the reset test lives in this process: keep events flowing.
    // A run that does not end is reported just below.
    (void)QTest::qWaitFor([&] {
        out += zkTest.readAllStandardOutput();
        if (during)
            during(out);
        return zkTest.state() == QProcess::NotRunning;
    }, 120000);
    if (zkTest.state() != QProcess::NotRunning)
        zkTest.kill();
    zkTest.waitForFinished(5000);
    out += zkTest.readAllStandardOutput();
    if (errors)
        *errors = zkTest.readAllStandardError();
    return zkTest.exitCode() == 0 ? out : QByteArray("exit code ") + QByteArray::number(zkTest.exitCode());
}

void tst_TcpLinkFaults::relayResetsAreReconnected_data()
{
    QTest::addColumn<bool>("onNextQuestion");
    QTest::newRow("reset right after the 20th answer") << false;
    QTest::newRow("reset when the 21st question comes") << true;
}

// zk-test -n 100 against a relay that resets the connection after every 20
// answers: a new connection after each reset, at most one question lost to
// each, and nothing on standard error.
void tst_TcpLinkFaults::relayResetsAreReconnected()
{
    QFETCH(bool, onNextQuestion);
    const QHostAddress host = PrivateNetwork::isolated() ? QHostAddress(QHostAddress::LocalHost)
                                                         : privateLoopbackAddress();
    ResettingRelay relay(20, onNextQuestion);
    QVERIFY(relay.listen(host));
    QByteArray errors;
    const QByteArray out = runZkTest({ "-t", host.toString(), "-n", "100" }, &errors);
    const Stats stats = statsOf(out);
    QVERIFY2(stats.valid, out.constData());
    qInfo("errors %.2f %%, %d connections, %d resets, %lld bytes on stderr", stats.errorPercent,
          relay.connections, relay.resets, qint64(errors.size()));
    QVERIFY2(errors.isEmpty(), errors.constData());
    QVERIFY2(relay.resets >= 4, qPrintable(QString::number(relay.resets)));
    // A new connection after every reset.
    QVERIFY2(relay.connections >= relay.resets, qPrintable(QString::number(relay.connections)));
    // Each reset costs at most the one question it cut off.
    QVERIFY2(stats.errorPercent <= relay.resets, out.constData());
}

// The unit reboots while the network is down: its new relay knows nothing
// of the old connection. Once the network is back, the new relay gets the
// questions and answers them.
void tst_TcpLinkFaults::unitRebootedDuringPartition()
{
    requireUnitNetwork();
    QString error;
    QVERIFY2(startSim(&m_sim, { "--delay", "30" }, &error), qPrintable(error));

    bool partitioned = false;
    bool restored = false;
    QElapsedTimer sincePartition;
    QByteArray errors;
    const QByteArray out = runZkTest({ "-t", UnitAddress, "-n", "80", "--stats" }, &errors,
                                     [&](const QByteArray &sofar) {
        if (!partitioned && lastProgress(sofar).asked >= 10) {
            partitioned = true;
            QVERIFY(partition(true, &error));
            stopSim(&m_sim); // its goodbye never arrives
            QVERIFY2(startSim(&m_rebootedSim, { "--delay", "30", "--verbose" }, &error), qPrintable(error));
            sincePartition.start();
        }
        if (partitioned && !restored && sincePartition.elapsed() > 1000) {
            restored = true;
            QVERIFY(partition(false, &error));
        }
    });
    QVERIFY(restored);
    const Stats stats = statsOf(out);
    QVERIFY2(stats.valid, out.constData());
    stopSim(&m_rebootedSim);
    const QByteArray log = m_rebootedSim.readAllStandardError();
    const int asked = int(log.count("rx 00 06 00"));
    qInfo("errors %.2f %%, the rebooted relay was asked %d questions", stats.errorPercent, asked);
    QVERIFY2(errors.isEmpty(), errors.constData());
    // 10 before the partition, a few lost to it, the rest to the new relay.
    QVERIFY2(asked >= 40, log.constData());
    QVERIFY2(stats.errorPercent <= 20.0, out.constData());
}

// A partition of seconds while a module that needs 20 ms is asked: the
// questions sent into it must not be answered, after it, by the replies to
// earlier ones; no answer comes faster than the module.
void tst_TcpLinkFaults::partitionLeavesNoStaleAnswer()
{
    requireUnitNetwork();
    constexpr int ModuleMs = 20;
    QString error;
    QVERIFY2(startSim(&m_sim, { "--delay", QString::number(ModuleMs), "--split" }, &error), qPrintable(error));

    bool partitioned = false;
    bool restored = false;
    QElapsedTimer sincePartition;
    QByteArray errors;
    const QByteArray out = runZkTest({ "-t", UnitAddress, "-n", "150", "--stats" }, &errors,
                                     [&](const QByteArray &sofar) {
        if (!partitioned && lastProgress(sofar).asked >= 20) {
            partitioned = true;
            QVERIFY(partition(true, &error));
            sincePartition.start();
        }
        if (partitioned && !restored && sincePartition.elapsed() > 3000) {
            restored = true;
            QVERIFY(partition(false, &error));
        }
    });
    QVERIFY(restored);
    const Stats stats = statsOf(out);
    QVERIFY2(stats.valid, out.constData());
    qInfo("errors %.2f %%, fastest answer %.3f ms, late replies %d, stray frames %d",
          stats.errorPercent, stats.minMs, stats.late, stats.stray);
    QVERIFY2(errors.isEmpty(), errors.constData());
    // The module's 20 ms, less a millisecond of timer grain, less 10 %.
    QVERIFY2(stats.minMs >= ModuleMs * 0.9 - 1, out.constData());
    // Asked again after the partition, and answered.
    QVERIFY2(stats.errorPercent <= 15.0, out.constData());
}

// A relay that does not answer the connect (partitioned away): the program
// keeps running meanwhile, and the link reports it down.
void tst_TcpLinkFaults::unreachableRelayKeepsEventsRunning()
{
    requireUnitNetwork();
    QVERIFY(partition(true));
    zkTcpSocketIOInterface link;
    link.setHost(QHostAddress(UnitAddress));
    link.setPort(RelayPort);
    CommonDriver driver;
    driver.setIOInterface(&link);
    driver.setTimeout(1000);

    int ticks = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    ticker.start(10);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 3; ++i) {
        bool ok = true;
        driver.type()->getValueSync(&ok, 1);
        QVERIFY(!ok);
    }
    const qint64 elapsed = clock.elapsed();
    qInfo("%d ticks of a 10 ms timer in %lld ms; link %s", ticks, elapsed,
          qPrintable(link.linkStateReason()));
    // Half its rate at least: a blocking connect leaves it a few ticks.
    QVERIFY2(ticks >= elapsed / 10 / 2, qPrintable(QStringLiteral("%1 ticks in %2 ms").arg(ticks).arg(elapsed)));
    QVERIFY(elapsed >= 2500);
    QTRY_COMPARE_WITH_TIMEOUT(link.linkState(), zkIOInterface::Down, 5000);
    QVERIFY2(link.linkStateReason() == "connection timed out" || link.linkStateReason() == "host unreachable",
             qPrintable(link.linkStateReason()));
}

// Nothing is asked while the relay vanishes: the keepalive probes notice it
// within about ten seconds.
void tst_TcpLinkFaults::idleLinkNoticesAVanishedRelay()
{
    requireUnitNetwork();
    QString error;
    QVERIFY2(startSim(&m_sim, {}, &error), qPrintable(error));
    zkTcpSocketIOInterface link;
    link.setHost(QHostAddress(UnitAddress));
    link.setPort(RelayPort);
    CommonDriver driver;
    driver.setIOInterface(&link);
    bool ok = false;
    driver.type()->getValueSync(&ok, 1);
    QVERIFY(ok);
    QCOMPARE(link.linkState(), zkIOInterface::Up);

    QVERIFY(partition(true, &error));
    QElapsedTimer clock;
    clock.start();
    QTRY_COMPARE_WITH_TIMEOUT(link.linkState(), zkIOInterface::Down, 20000);
    qInfo("a vanished relay noticed after %lld ms: %s", clock.elapsed(), qPrintable(link.linkStateReason()));
    QCOMPARE(link.linkStateReason(), QStringLiteral("connection timed out"));
    QVERIFY2(clock.elapsed() <= 15000, qPrintable(QString::number(clock.elapsed())));
}

int main(int argc, char *argv[])
{
    // First of all: every thread and child process must start inside the
    // test's own network namespace.
    PrivateNetwork::enter();

    QCoreApplication app(argc, argv);
    tst_TcpLinkFaults test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tcplinkfaults.moc"
