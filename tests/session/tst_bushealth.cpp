// Health per bus address, seen through BusSession against zk-sim behind the
// fault relay: a unit whose modules all answer keeps every caller's rate on
// one connection, and one module that falls silent costs the others nothing:
// it is isolated (its calls fail at once, saying since when), the link is
// not renewed for it, and it is taken back once it answers again.
//
// The load is that of a control program: a thread per module reading its
// firmware version at 10 Hz, and a default subscription per module at 2 Hz.

#include "busload.h"
#include "bussession.h"
#include "faultrelayprocess.h"
#include "modulecatalogue.h"
#include "simprocess.h"

#include <QElapsedTimer>
#include <QMetaEnum>
#include <QTest>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace {

// The acceptance figures are for 20 s; half of it shows the same for a
// healthy unit and keeps the suite short.
constexpr int LoadMs = 10000;
// Until a silent module is known silent, each of its three unanswered tries
// holds the bus for its whole timeout (one question on the bus at a time):
// 1.5 s that every module loses once. Over 10 s that alone is the 15 % the
// acceptance allows, and a loaded machine tips it over; over the
// acceptance's own 20 s it is half of it.
constexpr int SilentLoadMs = 20000;
constexpr int ReadPeriodMs = 100; // 10 Hz
constexpr int PollPeriodMs = 500; // 2 Hz
constexpr int SilentAddress = 5;
// How long a module that answers again may stay isolated: its probes are a
// backoff apart, up to 30 s.
constexpr int BackWithinMs = 35000;
const QString ReadName = QStringLiteral("firmwareVersion");
// Written in one question each: module 1's (an SSPD) and the silent heater's.
const QString WriteName = QStringLiteral("paramNumber");
const QString SilentWriteName = QStringLiteral("dataValue");
// zk-sim's default bus: a module of every kind at 1 to 7 (0 answers its identity only).
const QList<int> Modules = {1, 2, 3, 4, 5, 6, 7};

void loadEveryModule(BusLoad *load)
{
    for (int address : Modules) {
        load->addReader(address, ReadName, ReadPeriodMs);
        load->addSubscription(address, {}, PollPeriodMs);
    }
}

QString describe(const char *what, int address, const BusLoad::Figures &figures)
{
    return QStringLiteral("module %1 %2: %3 of %4 (%5 %), %6 failed%7, slowest %8 ms")
            .arg(address)
            .arg(QLatin1String(what))
            .arg(figures.done)
            .arg(figures.expected)
            .arg(100.0 * figures.share(), 0, 'f', 1)
            .arg(figures.failed)
            .arg(figures.firstError.isEmpty() ? QString() : QStringLiteral(" (first: %1)").arg(figures.firstError))
            .arg(figures.slowestMs);
}

//! Adds to \a problems when the figures miss \a share of the rate or saw a failure.
void expectRate(QStringList *problems, const char *what, int address, const BusLoad::Figures &figures, double share)
{
    const QString line = describe(what, address, figures);
    qInfo().noquote() << line;
    if (figures.done < int(share * figures.expected) || figures.failed > 0)
        problems->append(line);
}

} // namespace

class TestBusHealth : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void cleanupTestCase();

    void healthyUnitKeepsItsRate();
    void silentModuleIsIsolated();
    void silentModuleState();
    void defaultSubscriptionAnswers_data();
    void defaultSubscriptionAnswers();
    void callerOnItsOwnThreadLeavesTheSessionRunning_data();
    void callerOnItsOwnThreadLeavesTheSessionRunning();
    void callerWaitingOnSilenceGivesTheSessionBack_data();
    void callerWaitingOnSilenceGivesTheSessionBack();

private:
    //! zk-sim, the fault relay in front of it and a session through the relay, scanned.
    void openThroughRelay();
    //! One session straight on zk-sim, opened and scanned once for the tests that only read.
    void openShared();

    std::unique_ptr<SimProcess> m_sim;
    std::unique_ptr<FaultRelayProcess> m_relay;
    std::unique_ptr<BusSession> m_session;

    std::unique_ptr<SimProcess> m_sharedSim;
    std::unique_ptr<BusSession> m_shared;
};

void TestBusHealth::init()
{
    m_sim = std::make_unique<SimProcess>();
    m_relay = std::make_unique<FaultRelayProcess>();
    m_session = std::make_unique<BusSession>();
}

void TestBusHealth::cleanup()
{
    m_session.reset();
    m_relay.reset();
    m_sim.reset();
}

void TestBusHealth::cleanupTestCase()
{
    m_shared.reset();
    m_sharedSim.reset();
}

void TestBusHealth::openThroughRelay()
{
    QVERIFY2(m_sim->start({}), qPrintable(m_sim->startOutput()));
    QVERIFY2(m_relay->start(m_sim->port()), qPrintable(m_relay->errorString()));
    QString error;
    QVERIFY2(m_session->open(m_relay->spec(), &error), qPrintable(error));
    QVERIFY(m_session->waitForState(BusSession::Up, 5000));
    QCOMPARE(m_session->scan(&error).size(), Modules.size() + 1);
}

void TestBusHealth::openShared()
{
    if (m_shared)
        return;
    m_sharedSim = std::make_unique<SimProcess>();
    QVERIFY2(m_sharedSim->start({}), qPrintable(m_sharedSim->startOutput()));
    auto session = std::make_unique<BusSession>();
    QString error;
    QVERIFY2(session->open(QStringLiteral("tcp://127.0.0.1:%1").arg(m_sharedSim->port()), &error), qPrintable(error));
    QCOMPARE(session->scan(&error).size(), Modules.size() + 1);
    m_shared = std::move(session);
}

void TestBusHealth::healthyUnitKeepsItsRate()
{
    openThroughRelay();
    if (QTest::currentTestFailed())
        return;
    qInfo() << "connections to the relay after the scan:" << m_relay->connections();
    BusLoad load(m_session.get());
    loadEveryModule(&load);
    load.start(LoadMs);
    load.waitForReaders();
    load.stop();

    QStringList problems;
    for (int address : Modules) {
        expectRate(&problems, "reads", address, load.reads(address), 0.95);
        expectRate(&problems, "polls", address, load.polls(address), 0.95);
    }
    // Nothing gave the link up: the scan and the rescans of the empty
    // addresses, whose silence says nothing about the link, and every call
    // went over the first connection.
    const int connections = m_relay->connections();
    qInfo() << "connections to the relay:" << connections;
    if (connections != 1)
        problems.append(QStringLiteral("%1 connections to the relay instead of 1").arg(connections));
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1String("; "))));
}

void TestBusHealth::silentModuleIsIsolated()
{
    openThroughRelay();
    if (QTest::currentTestFailed())
        return;
    const int connectionsBefore = m_relay->connections();
    QVERIFY2(connectionsBefore > 0, qPrintable(m_relay->errorString()));
    QVERIFY(m_relay->silence(SilentAddress));

    BusLoad load(m_session.get());
    loadEveryModule(&load);
    load.start(SilentLoadMs);
    load.waitForReaders();

    // Known silent by now: its calls fail at once, saying since when.
    QStringList problems;
    QString error;
    BusSession::Error code = BusSession::NoError;
    QElapsedTimer clock;
    clock.start();
    const QVariant value = m_session->read(SilentAddress, ReadName, &error, &code);
    const qint64 callMs = clock.elapsed();
    qInfo().noquote() << QStringLiteral("a read of the silent module: %1 ms, \"%2\"").arg(callMs).arg(error);
    if (value.isValid() || code != BusSession::NoAnswer || !error.contains(QLatin1String("not answering since"))
        || callMs >= 200) {
        problems.append(QStringLiteral("a read of the silent module took %1 ms (under 200) and failed with %2 \"%3\""
                                       " (NoAnswer, \"not answering since\")")
                                .arg(callMs)
                                .arg(QString::fromLatin1(QMetaEnum::fromType<BusSession::Error>().valueToKey(code)),
                                     error));
    }
    // Its subscription ends without waiting for a poll of it.
    const qint64 unsubscribeMs = load.unsubscribe(SilentAddress);
    qInfo() << "unsubscribing the silent module took" << unsubscribeMs << "ms";
    if (unsubscribeMs >= 500)
        problems.append(QStringLiteral("unsubscribing the silent module took %1 ms (under 500)").arg(unsubscribeMs));
    load.stop();

    for (int address : Modules) {
        if (address == SilentAddress) {
            qInfo().noquote() << describe("reads", address, load.reads(address));
            continue;
        }
        expectRate(&problems, "reads", address, load.reads(address), 0.85);
        expectRate(&problems, "polls", address, load.polls(address), 0.85);
    }
    // A module that does not answer says nothing about the link.
    const int newConnections = m_relay->connections() - connectionsBefore;
    qInfo() << "new connections to the relay:" << newConnections;
    if (newConnections > 2)
        problems.append(QStringLiteral("%1 new connections to the relay (at most 2)").arg(newConnections));

    // It answers again: taken back within the longest backoff.
    QVERIFY(m_relay->speak(SilentAddress));
    clock.restart();
    bool back = false;
    while (!back && clock.elapsed() < BackWithinMs) {
        back = m_session->read(SilentAddress, ReadName).isValid();
        if (!back)
            QTest::qWait(200);
    }
    qInfo() << "back after" << clock.elapsed() << "ms";
    if (!back)
        problems.append(QStringLiteral("module %1 not back %2 ms after it answered again").arg(SilentAddress).arg(BackWithinMs));
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1String("; "))));
}

void TestBusHealth::silentModuleState()
{
    openThroughRelay();
    if (QTest::currentTestFailed())
        return;
    QList<std::pair<int, BusSession::ModuleState>> changes;
    std::mutex changesMutex;
    connect(m_session.get(), &BusSession::moduleStateChanged, this,
            [&](int address, BusSession::ModuleState state, const QDateTime &) {
                const std::lock_guard<std::mutex> lock(changesMutex);
                changes.append({ address, state });
            }, Qt::DirectConnection);
    QVERIFY(m_relay->silence(SilentAddress));
    const QDateTime firstCall = QDateTime::currentDateTime().addSecs(-1); // the state's since has whole seconds
    // A few unanswered calls in a row (two tries each) make it NotAnswering.
    for (int call = 0; call < 2; ++call)
        QVERIFY(!m_session->read(SilentAddress, ReadName).isValid());
    const BusSession::ModuleHealth silent = m_session->moduleHealth(SilentAddress);
    QCOMPARE(silent.state, BusSession::NotAnswering);
    QVERIFY2(silent.since >= firstCall, qPrintable(silent.since.toString(Qt::ISODateWithMs)));
    QVERIFY(silent.recentQuestions - silent.recentAnswers >= 3);
    for (int address : Modules) {
        if (address != SilentAddress)
            QCOMPARE(m_session->moduleState(address), BusSession::Answering);
    }
    {
        const std::lock_guard<std::mutex> lock(changesMutex);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.first().first, SilentAddress);
        QCOMPARE(changes.first().second, BusSession::NotAnswering);
    }
    // The first probe, a second after, finds it answering again.
    QVERIFY(m_relay->speak(SilentAddress));
    QTRY_COMPARE_WITH_TIMEOUT(m_session->moduleState(SilentAddress), BusSession::Answering, 5000);
    QVERIFY(m_session->read(SilentAddress, ReadName).isValid());
    const std::lock_guard<std::mutex> lock(changesMutex);
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes.last().second, BusSession::Answering);
}

void TestBusHealth::defaultSubscriptionAnswers_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("kind");
    // Common (address 0) measures nothing: only the kinds with values.
    QTest::newRow("SSPD-M0") << 1 << QStringLiteral("SSPD-M0");
    QTest::newRow("SSPD-M1") << 2 << QStringLiteral("SSPD-M1");
    QTest::newRow("TEMP-M0") << 3 << QStringLiteral("TEMP-M0");
    QTest::newRow("TEMP-M1") << 4 << QStringLiteral("TEMP-M1");
    QTest::newRow("HEATER-M0") << 5 << QStringLiteral("HEATER-M0");
    QTest::newRow("SIS-BIAS-M0") << 6 << QStringLiteral("SIS-BIAS-M0");
    QTest::newRow("SIS-CL-M0") << 7 << QStringLiteral("SIS-CL-M0");
}

void TestBusHealth::defaultSubscriptionAnswers()
{
    QFETCH(int, address);
    QFETCH(QString, kind);
    openShared();
    if (QTest::currentTestFailed())
        return;
    BusSession *session = m_shared.get();
    QCOMPARE(ModuleCatalogue::kindName(session->kind(address)), kind);

    std::mutex mutex;
    QList<QList<BusSession::ValueUpdate>> polls;
    const int id = session->subscribe(address, {}, 50, [&](const QList<BusSession::ValueUpdate> &updates) {
        const std::lock_guard<std::mutex> lock(mutex);
        polls.append(updates);
    });
    const auto count = [&] {
        const std::lock_guard<std::mutex> lock(mutex);
        return polls.size();
    };
    QTRY_VERIFY_WITH_TIMEOUT(count() >= 2, 5000);
    session->unsubscribe(id);

    const std::lock_guard<std::mutex> lock(mutex);
    for (const QList<BusSession::ValueUpdate> &updates : std::as_const(polls)) {
        QVERIFY2(!updates.isEmpty(), "a default subscription polled nothing");
        for (const BusSession::ValueUpdate &update : updates) {
            QCOMPARE(update.address, address);
            QVERIFY2(update.answered && update.value.isValid(), qPrintable(update.name));
        }
    }
}


// A read, or a write that is one question: both are asked on the caller's thread.
static void addCallColumns()
{
    QTest::addColumn<bool>("writing");
    QTest::newRow("read") << false;
    QTest::newRow("write") << true;
}

void TestBusHealth::callerOnItsOwnThreadLeavesTheSessionRunning_data()
{
    addCallColumns();
}

void TestBusHealth::callerOnItsOwnThreadLeavesTheSessionRunning()
{
    QFETCH(bool, writing);
    // A caller that calls back to back asks on its own thread, with the
    // session thread's objects, while that thread sleeps. The session's own
    // work (polls, rescans, statistics) must still get its turn.
    openShared();
    if (QTest::currentTestFailed())
        return;
    constexpr int PeriodMs = 20;
    constexpr int RunMs = 2000;
    std::atomic<int> polls{0};
    const int id = m_shared->subscribe(2, {}, PeriodMs, [&polls](const QList<BusSession::ValueUpdate> &updates) {
        if (!updates.isEmpty() && updates.first().answered)
            ++polls;
    });
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::atomic<int> failed{0};
    std::thread caller([&] {
        for (uint n = 0; !stop.load(); ++n) {
            if (writing ? m_shared->write(1, WriteName, n) : m_shared->read(1, ReadName).isValid())
                ++calls;
            else
                ++failed;
        }
    });
    QTest::qWait(RunMs);
    stop = true;
    caller.join();
    m_shared->unsubscribe(id);
    qInfo() << calls.load() << (writing ? "writes," : "reads,") << polls.load() << "polls of" << RunMs / PeriodMs;
    QCOMPARE(failed.load(), 0);
    QVERIFY(calls.load() > 100);
    // Half the period's polls at least: the bus is shared with a caller that never pauses.
    QVERIFY2(polls.load() >= RunMs / PeriodMs / 2, qPrintable(QString::number(polls.load())));
}

void TestBusHealth::callerWaitingOnSilenceGivesTheSessionBack_data()
{
    addCallColumns();
}

void TestBusHealth::callerWaitingOnSilenceGivesTheSessionBack()
{
    QFETCH(bool, writing);
    // A module falls silent while a caller waits for it on its own thread:
    // the session's thread must not wait with it. Closing a subscription is
    // a user's action that has to return at once whatever the bus is doing.
    openThroughRelay();
    if (QTest::currentTestFailed())
        return;
    constexpr int TimeoutMs = 1500;
    m_session->setTimeout(TimeoutMs);
    m_session->setAttempts(1);
    const int id = m_session->subscribe(2, {}, 50);
    QVERIFY(m_session->read(SilentAddress, ReadName).isValid()); // answering until now
    QVERIFY(m_relay->silence(SilentAddress));

    std::atomic<bool> returned{false};
    qint64 callMs = 0;
    bool succeeded = true;
    QString error;
    BusSession::Error code = BusSession::NoError;
    std::thread caller([&] {
        QElapsedTimer clock;
        clock.start();
        succeeded = writing ? m_session->write(SilentAddress, SilentWriteName, 1.0, &error, &code)
                            : m_session->read(SilentAddress, ReadName, &error, &code).isValid();
        callMs = clock.elapsed();
        returned = true;
    });
    QTest::qWait(200);
    QElapsedTimer clock;
    clock.start();
    m_session->unsubscribe(id);
    const qint64 unsubscribeMs = clock.elapsed();
    QVERIFY(QTest::qWaitFor([&returned] { return returned.load(); }, 3 * TimeoutMs));
    caller.join();
    QVERIFY2(unsubscribeMs < 100, qPrintable(QString::number(unsubscribeMs)));
    // The question still had its whole time, and its silence is no answer.
    QVERIFY(!succeeded);
    QCOMPARE(code, BusSession::NoAnswer);
    QCOMPARE(error, writing ? QStringLiteral("module 5 did not acknowledge the write of \"%1\"").arg(SilentWriteName)
                            : QStringLiteral("module 5 did not answer the read of \"%1\"").arg(ReadName));
    QVERIFY2(callMs >= TimeoutMs - 20, qPrintable(QString::number(callMs)));
}

QTEST_GUILESS_MAIN(TestBusHealth)
#include "tst_bushealth.moc"
