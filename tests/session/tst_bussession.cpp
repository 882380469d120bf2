// The bus session against zk-sim over TCP: scan, calls by name, refusals,
// cancellation, callbacks on the session's thread, outages and restarts of
// the unit, rescans, statistics and the processes.

#include "buscall.h"
#include "bussession.h"
#include "simprocess.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>


namespace {

const QString SettableFloat = QStringLiteral("paramValue2"); // SSPD M0 at address 1
const QString LiveFloat = QStringLiteral("dataValue0");

QString specFor(quint16 port)
{
    return QStringLiteral("tcp://127.0.0.1:%1").arg(port);
}

/*!
 * What QSignalSpy records, for signals that the session's thread emits.
 * QSignalSpy appends on the emitting thread while the test reads on its own;
 * this log is a receiver of the test's thread, so the signals reach it queued.
 */
class SignalLog : public QObject
{
public:
    template<typename Sender, typename... Args>
    SignalLog(Sender *sender, void (Sender::*signal)(Args...))
    {
        connect(sender, signal, this, [this](Args... arguments) {
            m_calls.append(QVariantList{QVariant::fromValue(std::decay_t<Args>(arguments))...});
        });
    }
    qsizetype count() const { return m_calls.size(); }
    bool isEmpty() const { return m_calls.isEmpty(); }
    const QVariantList &at(qsizetype i) const { return m_calls.at(i); }
    const QVariantList &last() const { return m_calls.last(); }
    const QList<QVariantList> &calls() const { return m_calls; }

private:
    QList<QVariantList> m_calls;
};

quint16 freePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

} // namespace

class TestBusSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void scanFindsKinds();
    void readAndWrite();
    void refusals_data();
    void refusals();
    void notOpenAndBadSpec();
    void asyncCallsAndSignals();
    void blockingCallInsideCallbackFails();
    void cancelStopsRetries();
    void shutdownEndsEverything();
    void subscriptionsOutliveReopen();
    void outageAndRestart();
    void lateStartedUnit();
    void missedModuleFoundLater();
    void statistics();
    void processesOnTheirOwnConnection();

private:
    //! zk-sim on a port of its own choosing, or on \a port.
    void startSim(const QStringList &arguments = {}, quint16 port = 0);
    //! Stops zk-sim and starts it again on the same port with \a arguments.
    void restartSim(const QStringList &arguments = {});
    //! A session open on the running zk-sim, its first scan done.
    void openSession();
    //! An open session whose module 1 went silent (the unit came back
    //! without it, the session keeps its driver): 100 ms a try, \a attempts tries.
    void openWithModule1Silent(int attempts);

    std::unique_ptr<SimProcess> m_sim;
    std::unique_ptr<BusSession> m_session;
    quint16 m_port = 0;

    // One unit and session for the tests that leave the bus as they found
    // it: a scan of the whole bus each would make the test slow.
    SimProcess m_sharedSim;
    std::unique_ptr<BusSession> m_shared;
};

void TestBusSession::initTestCase()
{
    QVERIFY2(m_sharedSim.start({}), qPrintable(m_sharedSim.startOutput()));
    m_shared = std::make_unique<BusSession>();
    QString error;
    QVERIFY2(m_shared->open(specFor(m_sharedSim.port()), &error), qPrintable(error));
    QCOMPARE(m_shared->scan(&error).size(), 8);
}

void TestBusSession::cleanupTestCase()
{
    m_shared.reset();
    m_sharedSim.stop();
}

void TestBusSession::init()
{
    m_sim = std::make_unique<SimProcess>();
    m_session = std::make_unique<BusSession>();
}

void TestBusSession::cleanup()
{
    m_session.reset();
    m_sim.reset();
}

void TestBusSession::startSim(const QStringList &arguments, quint16 port)
{
    QStringList all = arguments;
    if (port != 0)
        all << QStringLiteral("--port") << QString::number(port);
    QVERIFY2(m_sim->start(all), qPrintable(m_sim->startOutput()));
    m_port = m_sim->port();
}

void TestBusSession::restartSim(const QStringList &arguments)
{
    QCOMPARE(m_sim->stop(), 0);
    m_sim = std::make_unique<SimProcess>();
    startSim(arguments, m_port);
}

void TestBusSession::openSession()
{
    QString error;
    QVERIFY2(m_session->open(specFor(m_port), &error), qPrintable(error));
    QCOMPARE(m_session->state(), BusSession::Up);
    QVERIFY2(!m_session->scan(&error).isEmpty(), qPrintable(error));
}

void TestBusSession::openWithModule1Silent(int attempts)
{
    startSim();
    openSession();
    restartSim({QStringLiteral("--module"), QStringLiteral("3:temp-m0")});
    QVERIFY(m_session->waitForState(BusSession::Up, 5000));
    m_session->setTimeout(100);
    m_session->setAttempts(attempts);
}

void TestBusSession::scanFindsKinds()
{
    startSim();
    SignalLog found(m_session.get(), &BusSession::moduleFound);
    SignalLog finished(m_session.get(), &BusSession::scanFinished);
    SignalLog progress(m_session.get(), &BusSession::scanProgress);

    QString error;
    QVERIFY2(m_session->open(specFor(m_port), &error), qPrintable(error));
    QCOMPARE(m_session->spec(), specFor(m_port));
    const QList<BusModule> modules = m_session->scan(&error);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    // zk-sim's default bus.
    const QList<ModuleKind> kinds = {ModuleKind::Common,    ModuleKind::SspdM0,   ModuleKind::SspdM1,
                                     ModuleKind::TempM0,    ModuleKind::TempM1,   ModuleKind::HeaterM0,
                                     ModuleKind::SisBiasM0, ModuleKind::SisControlLineM0};
    QCOMPARE(modules.size(), kinds.size());
    for (int address = 0; address < kinds.size(); ++address) {
        QCOMPARE(int(modules.at(address).address), address);
        QCOMPARE(modules.at(address).kind, kinds.at(address));
        QCOMPARE(m_session->kind(address), kinds.at(address));
        QVERIFY(m_session->hasModule(address));
        QVERIFY(!m_session->properties(address).isEmpty());
    }
    QVERIFY(!m_session->hasModule(8));
    QVERIFY(m_session->properties(8).isEmpty());
    QCOMPARE(m_session->modules().size(), kinds.size());

    // open() scanned by itself; the scan() right after joined that scan
    // instead of asking the whole bus a second time.
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), kinds.size());
    QCOMPARE(found.count(), kinds.size());
    QCOMPARE(progress.count(), 32);
    QCOMPARE(progress.last(), (QVariantList{32, 32}));

    // A later scan asks again.
    QCOMPARE(m_session->scan(&error).size(), kinds.size());
    QTRY_COMPARE(finished.count(), 2);
}

void TestBusSession::readAndWrite()
{
    BusSession *session = m_shared.get();
    QString error;
    BusSession::Error code = BusSession::Failed;
    QCOMPARE(session->read(3, QStringLiteral("firmwareVersion"), &error, &code), QVariant(QStringLiteral("2.4.1")));
    QCOMPARE(code, BusSession::NoError);
    QVERIFY(error.isEmpty());

    QVERIFY2(session->write(1, SettableFloat, 1.5, &error, &code), qPrintable(error));
    QCOMPARE(code, BusSession::NoError);
    QCOMPARE(session->read(1, SettableFloat, &error).toDouble(), 1.5);
    QVERIFY2(session->write(1, SettableFloat, -2, &error), qPrintable(error)); // an int fits a float
    QCOMPARE(session->read(1, SettableFloat).toDouble(), -2.0);
}

void TestBusSession::refusals_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("value"); // invalid: a read
    QTest::addColumn<BusSession::Error>("expected");

    QTest::newRow("no module") << 9 << "firmwareVersion" << QVariant() << BusSession::NoModule;
    QTest::newRow("no module, write") << 9 << SettableFloat << QVariant(1.0) << BusSession::NoModule;
    QTest::newRow("unknown property") << 1 << "noSuchValue" << QVariant() << BusSession::UnknownProperty;
    QTest::newRow("unknown property, write") << 1 << "noSuchValue" << QVariant(1) << BusSession::UnknownProperty;
    QTest::newRow("read-only") << 3 << "firmwareVersion" << QVariant(QStringLiteral("9.9")) << BusSession::NotWritable;
    QTest::newRow("not a number") << 1 << SettableFloat << QVariant(QStringLiteral("warm")) << BusSession::BadValue;
}

void TestBusSession::refusals()
{
    QFETCH(int, address);
    QFETCH(QString, name);
    QFETCH(QVariant, value);
    QFETCH(BusSession::Error, expected);

    BusSession *session = m_shared.get();
    const quint64 questions = session->statistics().questions;
    QString error;
    BusSession::Error code = BusSession::NoError;
    if (value.isValid()) {
        QVERIFY(!session->write(address, name, value, &error, &code));
    } else {
        QVERIFY(!session->read(address, name, &error, &code).isValid());
    }
    QCOMPARE(code, expected);
    QVERIFY(!error.isEmpty());
    // The error names what was wrong.
    QVERIFY2(error.contains(name) || error.contains(QString::number(address)), qPrintable(error));
    // Refused from what the session knows, without asking the bus.
    QTest::qWait(50);
    QCOMPARE(session->statistics().questions, questions);
}

void TestBusSession::notOpenAndBadSpec()
{
    QString error;
    BusSession::Error code = BusSession::NoError;
    QVERIFY(!m_session->read(1, LiveFloat, &error, &code).isValid());
    QCOMPARE(code, BusSession::NotOpen);
    QVERIFY(m_session->scan(&error, &code).isEmpty());
    QCOMPARE(code, BusSession::NotOpen);

    QVERIFY(!m_session->open(QStringLiteral("udp://127.0.0.1"), &error, &code));
    QCOMPARE(code, BusSession::BadSpec);
    QVERIFY2(error.contains(QLatin1String("tcp://HOST")), qPrintable(error));
    QVERIFY(!m_session->isOpen());

    // Closing drops the modules; calls after it are refused again.
    startSim();
    openSession();
    QVERIFY(m_session->isOpen());
    m_session->close();
    QVERIFY(!m_session->isOpen());
    QVERIFY(m_session->modules().isEmpty());
    QVERIFY(!m_session->read(1, LiveFloat, &error, &code).isValid());
    QCOMPARE(code, BusSession::NotOpen);
}

void TestBusSession::asyncCallsAndSignals()
{
    BusSession *session = m_shared.get();
    SignalLog polled(session, &BusSession::valuesPolled);

    std::shared_ptr<BusCall> read = session->readAsync(3, QStringLiteral("firmwareVersion"));
    std::shared_ptr<BusCall> write = session->writeAsync(1, SettableFloat, 3.5);
    std::atomic<int> callbacks{0};
    read->onFinished([&callbacks] { ++callbacks; });
    QVERIFY(read->wait(5000));
    QVERIFY(write->wait(5000));
    QCOMPARE(read->result(), QVariant(QStringLiteral("2.4.1")));
    QCOMPARE(write->error(), BusSession::NoError);
    QTRY_COMPARE(callbacks.load(), 1);
    // Registered after the end: runs at once.
    read->onFinished([&callbacks] { ++callbacks; });
    QCOMPARE(callbacks.load(), 2);

    // An empty list polls the data values; results reach this thread queued.
    const int id = session->subscribe(1, {}, 20);
    QTRY_VERIFY(polled.count() >= 2);
    session->unsubscribe(id);
    const auto updates = polled.at(0).at(0).value<QList<BusSession::ValueUpdate>>();
    QVERIFY(!updates.isEmpty());
    bool sawLive = false;
    for (const BusSession::ValueUpdate &update : updates) {
        QCOMPARE(update.address, 1);
        QVERIFY(update.answered);
        QVERIFY(update.value.isValid());
        QVERIFY(update.msecsSinceEpoch > 0);
        sawLive = sawLive || update.name == LiveFloat;
    }
    QVERIFY(sawLive);
    QTest::qWait(100);
    const int after = polled.count();
    QTest::qWait(100);
    QCOMPARE(polled.count(), after); // unsubscribed: no more polls
}

void TestBusSession::blockingCallInsideCallbackFails()
{
    BusSession *session = m_shared.get();
    std::mutex mutex;
    BusSession::Error inside = BusSession::NoError;
    QString insideText;
    std::shared_ptr<BusCall> asyncInside;
    std::atomic<bool> done{false};
    const int id = session->subscribe(3, {QStringLiteral("firmwareVersion")}, 20,
                                        [&, session](const QList<BusSession::ValueUpdate> &) {
                                            if (done.exchange(true))
                                                return;
                                            QString text;
                                            BusSession::Error code = BusSession::NoError;
                                            // Would wait for work queued behind this very callback.
                                            session->read(3, QStringLiteral("firmwareVersion"), &text, &code);
                                            auto call = session->readAsync(3, QStringLiteral("firmwareVersion"));
                                            // A wait on the session's thread cannot end: it returns at once.
                                            const bool waited = call->wait(1000);
                                            const std::lock_guard<std::mutex> lock(mutex);
                                            inside = waited ? BusSession::NoError : code;
                                            insideText = text;
                                            asyncInside = call;
                                        });
    QTRY_VERIFY(done.load());
    const auto asyncDone = [&] {
        const std::lock_guard<std::mutex> lock(mutex);
        return asyncInside && asyncInside->isFinished();
    };
    QTRY_VERIFY(asyncDone());
    // Once this returns the callback, which uses this function's locals, is not called again.
    session->unsubscribe(id);
    const std::lock_guard<std::mutex> lock(mutex);
    QCOMPARE(inside, BusSession::Failed);
    QVERIFY2(insideText.contains(QLatin1String("own thread")), qPrintable(insideText));
    // The asynchronous call made there ran once the callback had returned.
    QCOMPARE(asyncInside->result(), QVariant(QStringLiteral("2.4.1")));
}

void TestBusSession::cancelStopsRetries()
{
    openWithModule1Silent(20);
    if (QTest::currentTestFailed())
        return;

    const quint64 before = m_session->statistics().questions;
    std::shared_ptr<BusCall> call = m_session->readAsync(1, LiveFloat);
    QVERIFY(!call->wait(250)); // the third try is under way
    QElapsedTimer clock;
    clock.start();
    call->cancel();
    QVERIFY(call->isFinished());
    QVERIFY(call->wait(0));
    QVERIFY(clock.elapsed() < 200);
    QCOMPARE(call->error(), BusSession::Cancelled);
    QVERIFY(!call->result().isValid());

    // No further tries: the 20 tries (100 ms each, and as long again for
    // the late reply) would still be going.
    QTest::qWait(1500);
    const quint64 asked = m_session->statistics().questions - before;
    QVERIFY2(asked <= 3, qPrintable(QString::number(asked)));
    // And the queue is free for the next call.
    clock.restart();
    QCOMPARE(m_session->read(3, QStringLiteral("firmwareVersion")), QVariant(QStringLiteral("2.4.1")));
    QVERIFY(clock.elapsed() < 1000);
}

void TestBusSession::shutdownEndsEverything()
{
    // Calls to the silent module are still trying when the session is shut
    // down: one from a plain thread, one asynchronous.
    openWithModule1Silent(50);
    if (QTest::currentTestFailed())
        return;
    std::shared_ptr<BusCall> pending = m_session->readAsync(1, LiveFloat);
    // A receiver that shuts the session down from the session's own thread
    // cannot end that thread: the call returns, and nothing hangs.
    std::atomic<bool> shutDownInside{false};
    pending->onFinished([this, &shutDownInside] {
        m_session->shutdown();
        shutDownInside = true;
    });
    std::atomic<bool> blockedReturned{false};
    BusSession::Error blockedCode = BusSession::NoError;
    std::thread blocked([&] {
        m_session->read(1, LiveFloat, nullptr, &blockedCode);
        blockedReturned = true;
    });
    QTest::qWait(300);
    QVERIFY2(!pending->isFinished(), qPrintable(pending->errorString()));

    QElapsedTimer clock;
    clock.start();
    m_session->shutdown();
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(pending->isFinished());
    QCOMPARE(pending->error(), BusSession::Cancelled);
    QVERIFY(QTest::qWaitFor([&] { return blockedReturned.load(); }, 2000));
    blocked.join();
    QVERIFY(blockedCode != BusSession::NoError);
    QVERIFY(shutDownInside.load());

    // Afterwards every call ends at once, an open() too: there is no thread
    // left to run it, and it must not report a session that never works.
    clock.restart();
    QString error;
    BusSession::Error code = BusSession::NoError;
    QVERIFY(!m_session->open(specFor(m_port), &error, &code));
    QCOMPARE(code, BusSession::Cancelled);
    QVERIFY(!m_session->read(3, QStringLiteral("firmwareVersion"), &error, &code).isValid());
    QVERIFY(code != BusSession::NoError);
    std::shared_ptr<BusCall> late = m_session->readAsync(3, QStringLiteral("firmwareVersion"));
    QVERIFY(late->wait(0));
    QVERIFY(late->error() != BusSession::NoError);
    m_session->close();
    m_session->shutdown(); // twice, and the destructor after it, are no-ops
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
}

void TestBusSession::subscriptionsOutliveReopen()
{
    // Every answer 40 ms late: a poll is on its way at almost any moment,
    // and a new open() drops the drivers and the link it waits on.
    startSim({QStringLiteral("--delay"), QStringLiteral("40")});
    openSession();
    std::atomic<int> rounds{0};
    m_session->subscribe(1, {LiveFloat}, 10, [&rounds](const QList<BusSession::ValueUpdate> &) { ++rounds; });
    QTRY_VERIFY_WITH_TIMEOUT(rounds.load() >= 2, 5000);
    QString error;
    for (int i = 0; i < 3; ++i) {
        QVERIFY2(m_session->open(specFor(m_port), &error), qPrintable(error));
        QVERIFY(m_session->waitForState(BusSession::Up, 5000));
    }
    // Kept subscriptions poll on over the new link: a round lost with the
    // old drivers must not hold them for ever.
    const int before = rounds.load();
    QTRY_VERIFY_WITH_TIMEOUT(rounds.load() >= before + 3, 10000);
}

void TestBusSession::outageAndRestart()
{
    startSim();
    SignalLog states(m_session.get(), &BusSession::stateChanged);
    openSession();
    QString error;
    const double fresh = m_session->read(1, SettableFloat, &error).toDouble();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const double written = fresh + 7.25;
    QVERIFY(m_session->write(1, SettableFloat, written));

    std::mutex mutex;
    QList<QPair<BusSession::State, BusSession::ValueUpdate>> seen;
    BusSession *session = m_session.get();
    const int id = m_session->subscribe(1, {SettableFloat}, 20, [&, session](const QList<BusSession::ValueUpdate> &updates) {
        const std::lock_guard<std::mutex> lock(mutex);
        for (const BusSession::ValueUpdate &update : updates)
            seen.append({session->state(), update});
    });

    QCOMPARE(m_sim->stop(), 0);
    QVERIFY(m_session->waitForState(BusSession::Down, 3000));
    QVERIFY(!m_session->stateReason().isEmpty());
    // Calls fail at once while down, not after a timeout per try.
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer clock;
        clock.start();
        BusSession::Error code = BusSession::NoError;
        QVERIFY(!m_session->read(1, SettableFloat, &error, &code).isValid());
        QCOMPARE(code, BusSession::LinkDown);
        QVERIFY(!m_session->write(1, SettableFloat, 1.0, &error, &code));
        QCOMPARE(code, BusSession::LinkDown);
        QVERIFY2(clock.elapsed() < 250, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(m_session->scan(&error, &code).isEmpty());
        QCOMPARE(code, BusSession::LinkDown);
    }
    QTest::qWait(300); // polls while down

    m_sim = std::make_unique<SimProcess>();
    startSim({}, m_port);
    QElapsedTimer sinceRestart;
    sinceRestart.start();
    QVERIFY(m_session->waitForState(BusSession::Up, 5000));
    QVERIFY2(sinceRestart.elapsed() < 3000, qPrintable(QString::number(sinceRestart.elapsed())));

    // The unit restarted with its own values: the next read shows them.
    QCOMPARE(m_session->read(1, SettableFloat, &error).toDouble(), fresh);
    QTest::qWait(100);
    m_session->unsubscribe(id);

    // Polls while down carried nothing old, and the first answered poll
    // after the outage carried the unit's new value.
    const std::lock_guard<std::mutex> lock(mutex);
    bool sawDown = false;
    bool afterOutage = false;
    bool sawFreshAfter = false;
    for (const auto &entry : std::as_const(seen)) {
        const BusSession::ValueUpdate &update = entry.second;
        if (!update.answered) {
            QVERIFY(!update.value.isValid());
            sawDown = sawDown || entry.first == BusSession::Down;
            afterOutage = afterOutage || sawDown;
            continue;
        }
        if (afterOutage && !sawFreshAfter) {
            QCOMPARE(update.value.toDouble(), fresh);
            sawFreshAfter = true;
        }
    }
    QVERIFY(sawDown);
    QVERIFY(sawFreshAfter);

    // Up, Down (with its reason), Up: the last two from the outage.
    QTRY_VERIFY(states.count() >= 3);
    QCOMPARE(states.last().at(0).value<BusSession::State>(), BusSession::Up);
    bool downReported = false;
    for (const QVariantList &state : states.calls())
        downReported = downReported || (state.at(0).value<BusSession::State>() == BusSession::Down
                                         && !state.at(1).toString().isEmpty());
    QVERIFY(downReported);
}

void TestBusSession::lateStartedUnit()
{
    m_port = freePort();
    QVERIFY(m_port != 0);
    SignalLog finished(m_session.get(), &BusSession::scanFinished);
    QString error;
    QVERIFY2(m_session->open(specFor(m_port), &error), qPrintable(error));
    QCOMPARE(m_session->state(), BusSession::Down);
    QVERIFY(!m_session->stateReason().isEmpty());
    QTest::qWait(500);
    QVERIFY(m_session->modules().isEmpty());

    startSim({}, m_port);
    QVERIFY(m_session->waitForState(BusSession::Up, 5000));
    // Scanned once it answered, without anyone asking.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(m_session->modules().size(), 8);
    QCOMPARE(m_session->read(3, QStringLiteral("firmwareVersion")), QVariant(QStringLiteral("2.4.1")));
}

void TestBusSession::missedModuleFoundLater()
{
    // Module 5 drops 30 % of what it is asked; with this seed the scan's one
    // short try at it goes unanswered.
    startSim({QStringLiteral("--module"), QStringLiteral("1:sspd-m0"), QStringLiteral("--module"),
              QStringLiteral("5:heater-m0:loss=0.3"), QStringLiteral("--seed"), QStringLiteral("7")});
    m_session->setRescanInterval(10);
    m_session->setTimeout(100);
    SignalLog found(m_session.get(), &BusSession::moduleFound);
    QString error;
    QVERIFY2(m_session->open(specFor(m_port), &error), qPrintable(error));
    const QList<BusModule> scanned = m_session->scan(&error);
    QCOMPARE(scanned.size(), 1);
    QCOMPARE(int(scanned.first().address), 1);

    // Silent addresses are asked again now and then.
    QTRY_VERIFY_WITH_TIMEOUT(m_session->hasModule(5), 20000);
    QCOMPARE(m_session->kind(5), ModuleKind::HeaterM0);
    const auto announced = [&found] {
        for (const QVariantList &signal : found.calls()) {
            if (signal.at(0).value<BusModule>().address == 5)
                return true;
        }
        return false;
    };
    QTRY_VERIFY(announced());
}

void TestBusSession::statistics()
{
    startSim();
    openSession();
    SignalLog changed(m_session.get(), &BusSession::statisticsChanged);
    const BusSession::Statistics start = m_session->statistics();
    QVERIFY(start.questions > 0); // the answered questions of the scan, not its empty probes
    QCOMPARE(start.errors, quint64(0));

    // The unit comes back with a slow module 1 and a module 2 whose replies
    // come after a copy for address 3.
    restartSim({QStringLiteral("--module"), QStringLiteral("1:sspd-m0:delay=150"), QStringLiteral("--module"),
                QStringLiteral("2:sspd-m1:misaddress=1"), QStringLiteral("--module"), QStringLiteral("3:temp-m0")});
    QVERIFY(m_session->waitForState(BusSession::Up, 5000));
    m_session->setTimeout(100);
    m_session->setAttempts(1);
    BusSession::Error code = BusSession::NoError;
    QVERIFY(!m_session->read(1, LiveFloat, nullptr, &code).isValid());
    QCOMPARE(code, BusSession::NoAnswer);
    QVERIFY(m_session->read(2, LiveFloat).isValid());
    QVERIFY(m_session->read(3, LiveFloat).isValid()); // after module 1's late reply

    QTRY_VERIFY(m_session->statistics().lateReplies >= 1);
    const BusSession::Statistics now = m_session->statistics();
    QCOMPARE(now.questions - start.questions, quint64(3));
    QCOMPARE(now.errors, quint64(1));
    QCOMPARE(now.lateReplies, quint64(1));
    QVERIFY(now.strayFrames >= 1);
    QVERIFY(now.errorShare() > 0.0);
    // Announced as well, at the next report.
    QTRY_VERIFY(!changed.isEmpty() && changed.last().at(0).value<BusSession::Statistics>().questions == now.questions);
}

void TestBusSession::processesOnTheirOwnConnection()
{
    startSim({QStringLiteral("--verbose")});
    openSession();
    SignalLog relay(m_session.get(), &BusSession::relayOffChanged);
    SignalLog recycle(m_session.get(), &BusSession::recycleChanged);
    QString error;
    BusSession::Error code = BusSession::NoError;

    QVERIFY2(m_session->relayOffFor(4, 0, 300, &error), qPrintable(error));
    // Off now, back on by itself.
    QTRY_VERIFY(!relay.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!relay.isEmpty() && !relay.last().at(2).toBool(), 5000);
    QCOMPARE(relay.last().at(0).toInt(), 4);

    QVERIFY(!m_session->startRecycle(3, 100, 100, 100, &error, &code));
    QCOMPARE(code, BusSession::Failed);
    QVERIFY2(error.contains(QLatin1String("temperature module M1")), qPrintable(error));
    QVERIFY(!m_session->startRecycle(9, 100, 100, 100, &error, &code));
    QCOMPARE(code, BusSession::NoModule);

    QVERIFY2(m_session->startRecycle(4, 200, 200, 200, &error), qPrintable(error));
    QTRY_VERIFY(m_session->recycleStatus(4).running);
    QTRY_VERIFY_WITH_TIMEOUT(!m_session->recycleStatus(4).running, 10000);
    QVERIFY(!m_session->recycleStatus(4).failed);
    QVERIFY(!recycle.isEmpty());

    // The relay writes (code 43) went over a second connection.
    const QString traffic = QString::fromUtf8(m_sim->readErrorOutput());
    const QStringList lines = traffic.split(QLatin1Char('\n'));
    QString relayConnection;
    QString readConnection;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("rx 04 2b")))
            relayConnection = line.section(QLatin1Char(' '), -1);
        if (line.startsWith(QLatin1String("rx 03 09")))
            readConnection = line.section(QLatin1Char(' '), -1);
    }
    QVERIFY2(!relayConnection.isEmpty() && !readConnection.isEmpty(), qPrintable(traffic.right(2000)));
    QVERIFY(relayConnection != readConnection);
}

QTEST_GUILESS_MAIN(TestBusSession)
#include "tst_bussession.moc"
