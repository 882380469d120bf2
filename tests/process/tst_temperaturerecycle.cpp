/*
 * Tests TemperatureRecycleInterface, which runs a recycle through a fixed sequence of announced
 * states. It moves relays 0 and 1 of one temperature module and status bit 1 of the SSPD modules
 * it is given. The file also checks DriftEstimator with a worked example. init() builds a bench
 * with a temperature module at rest (byte 0x02) and three SSPD modules, one of which ignores
 * reads. addDriver() creates drivers on the shared link, and cleanup() deletes them. makeRecycle()
 * records every stateChanged with the bench time and clears the logs, so states(), announcedAt()
 * and sspdRequests() see only the run. The tests compare announcement sequences and exact frame
 * lists, bound the timings from below, and check that an ended, aborted, failed or deleted run
 * sends nothing more.
 */
#include "driftestimator.h"
#include "modulebench.h"
#include "relayfixture.h"
#include "sspddriverm0.h"
#include "sspddriverm1.h"
#include "tempdriverm1.h"
#include "temperaturerecycleinterface.h"
#include "zktcpsocketiointerface.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

constexpr quint8 TempAddress = 5;
constexpr quint8 SspdM0Address = 7;
constexpr quint8 SspdM1Address = 8;
// Added with answersReads false: its reads get no reply, but its bit 1 writes are acknowledged.
constexpr quint8 SilentSspdAddress = 9;
// Per-try timeout. Five tries of an unanswered exchange take about 500 ms.
constexpr int TestTimeoutMs = 100;

using State = TemperatureRecycleState;

// One stateChanged emission with the bench time at which it was received.
struct Announcement
{
    // The state carried by the signal.
    State state;
    // Time on the bench clock, so it can be subtracted from frame times in the event log.
    qint64 ms;
};

// Code 43 with the relay byte: high nibble the relays to change, low nibble their states.
RelayFrame relayWrite(quint8 byte)
{
    // Example: 0x11 sets relay 0 and 0x20 clears relay 1.
    return { TempAddress, 43, QByteArray(1, char(byte)) };
}

// Appends count copies to frames. The returned frame is one more copy that is not appended, and
// the callers here ignore it.
RelayFrame relayWrites(quint8 byte, int count, QList<RelayFrame> *frames)
{
    for (int i = 0; i < count; ++i)
        frames->append(relayWrite(byte));
    return relayWrite(byte);
}

// Status bit 1 of an SSPD module (code 23).
RelayFrame bit1Write(quint8 address, bool set)
{
    // Payload 1 sets and 0 clears status bit 1 in the bench.
    return { address, 23, QByteArray(1, char(set ? 1 : 0)) };
}

RelayFrame read(quint8 address, quint8 command)
{
    // A read request has an empty payload.
    return { address, command, {} };
}

} // namespace

// Registers RelayFrame with the meta-type system so that deletedInsideAWait_data can use it as a
// data column.
Q_DECLARE_METATYPE(RelayFrame)

namespace {

// The four announcements that startRecycle() makes before it returns, as fullRun checks right
// after the call.
const QList<State> RunStart { State::StartingRecycle, State::SavingParams, State::SetupSSPD,
                              State::Heating };

} // namespace

class TemperatureRecycleTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void fullRun();
    void unansweredSaveKeepsBitOneSet();
    void driverWithoutSavedEntryIsRestoredOff();
    void abortDuringHeating();
    void zeroHeatingTimeRepeatsThePreviousOne();
    void secondStartDuringARun();
    void secondStartDuringCooling();
    void destructionRestsTheRelays();
    void relayQueries();
    void reportProgressWhenIdle();
    void stateNames_data();
    void stateNames();

    // A run ends once, and nothing of an ended run follows.
    void abortWhileSavingParams();
    void abortWhileThermalizationEndWaits();
    void restartDuringSlowSave();
    void silentRelayModuleFailsTheRun_data();
    void silentRelayModuleFailsTheRun();
    void relayDriverGoneFailsTheRun();
    void relayDriverDeletedBeforeTheRecycle();
    void deletedInsideAWait_data();
    void deletedInsideAWait();

    void driftWorkedExample();
    void driftEdgeCases();

private:
    void setTimeouts(int ms);
    //! Runs \a action from the event loop once the relay has seen \a frame,
    //! that is inside the wait of the exchange that sent it.
    void onceRequested(const RelayFrame &frame, std::function<void()> action);

    template<typename Driver>
    Driver *addDriver(quint8 address);
    std::unique_ptr<TemperatureRecycleInterface> makeRecycle(QList<QObject *> *list);
    QList<State> states() const;
    qint64 announcedAt(State state) const;
    //! The SSPD requests as (address, command, payload), in order.
    QList<RelayFrame> sspdRequests() const;

    RelayFixture *m_relay = nullptr;
    ModuleBench *m_bench = nullptr;
    zkTcpSocketIOInterface *m_link = nullptr;
    QList<CommonDriver *> m_drivers;
    TempDriverM1 *m_temp = nullptr;
    QList<Announcement> m_announcements;
};

void TemperatureRecycleTest::init()
{
    m_relay = new RelayFixture;
    QVERIFY(m_relay->listen());
    m_bench = new ModuleBench(m_relay);
    // At rest relay 0 is clear and relay 1 set.
    m_bench->addTemperatureModule(TempAddress, 0x02);
    // M0 starts with bit 1 set and M1 with it clear. These saved values decide what the restore
    // writes back.
    m_bench->addSspdModule(SspdM0Address, 1.5f, 0x02);
    m_bench->addSspdModule(SspdM1Address, 2.5f, 0x00);
    // Never answers reads, so saving its parameters fails and uses defaults.
    m_bench->addSspdModule(SilentSspdAddress, 3.5f, 0x00, false);
    m_link = new zkTcpSocketIOInterface;
    m_link->setHost(QHostAddress::LocalHost);
    m_link->setPort(m_relay->port());
    // The temperature driver is kept in m_drivers so that cleanup() deletes it. Tests that delete
    // it earlier remove it first.
    m_temp = addDriver<TempDriverM1>(TempAddress);
    m_announcements.clear();
}

void TemperatureRecycleTest::cleanup()
{
    // The drivers go before the link they use.
    qDeleteAll(m_drivers);
    m_drivers.clear();
    delete m_link;
    delete m_bench;
    delete m_relay;
}

template<typename Driver>
Driver *TemperatureRecycleTest::addDriver(quint8 address)
{
    // The link, address and timeout are set the same way for every driver type.
    auto *driver = new Driver;
    driver->setIOInterface(m_link);
    driver->setAddress(address);
    driver->setTimeout(TestTimeoutMs);
    m_drivers.append(driver);
    return driver;
}

std::unique_ptr<TemperatureRecycleInterface>
TemperatureRecycleTest::makeRecycle(QList<QObject *> *list)
{
    // The list pointer may be null, meaning there are no SSPD modules.
    auto recycle = std::make_unique<TemperatureRecycleInterface>(m_temp, list);
    // Timestamps use the bench clock, the same clock as ModuleBench::Event::ms, so announcement
    // and frame times compare directly.
    connect(recycle.get(), &TemperatureRecycleInterface::stateChanged, this,
            [this](State state) { m_announcements.append({ state, m_bench->now() }); });
    // Clears any traffic from construction so the logs start with the run.
    m_bench->clearEvents();
    m_relay->clearRequests();
    return recycle;
}

void TemperatureRecycleTest::setTimeouts(int ms)
{
    // std::as_const keeps the loop from detaching the shared list.
    for (CommonDriver *driver : std::as_const(m_drivers))
        driver->setTimeout(ms);
}

void TemperatureRecycleTest::onceRequested(const RelayFrame &frame, std::function<void()> action)
{
    // The connection is held in a shared pointer so that the lambda can disconnect itself after
    // the first matching frame.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(m_relay, &RelayFixture::requestReceived, this,
                          [this, frame, action, connection](const RelayFrame &request) {
                              if (!(request == frame))
                                  return;
                              // Disconnecting before scheduling means a repeated frame, such as a
                              // retry, cannot schedule the action twice.
                              disconnect(*connection);
                              // The zero timer runs the action from the event loop while the
                              // driver is still waiting for that exchange's reply, not inside the
                              // fixture's signal emission.
                              QTimer::singleShot(0, this, action);
                          });
}

QList<State> TemperatureRecycleTest::states() const
{
    QList<State> result;
    for (const Announcement &announcement : m_announcements)
        result.append(announcement.state);
    return result;
}

// Returns the time of the first announcement of state, or -1 when it was never announced.
qint64 TemperatureRecycleTest::announcedAt(State state) const
{
    for (const Announcement &announcement : m_announcements) {
        if (announcement.state == state)
            return announcement.ms;
    }
    return -1;
}

QList<RelayFrame> TemperatureRecycleTest::sspdRequests() const
{
    QList<RelayFrame> requests;
    for (const ModuleBench::Event &event : m_bench->events()) {
        // Every request not sent to the temperature module counts, including the silent module's
        // unanswered tries.
        if (event.request.address != TempAddress)
            requests.append(event.request);
    }
    return requests;
}

void TemperatureRecycleTest::fullRun()
{
    auto *m0 = addDriver<SspdDriverM0>(SspdM0Address);
    auto *m1 = addDriver<SspdDriverM1>(SspdM1Address);
    QObject unrelated;
    // The list is walked in order, and the object that is not an SSPD driver is skipped.
    QList<QObject *> list { m0, &unrelated, m1 };
    auto recycle = makeRecycle(&list);
    QSignalSpy stateSpy(recycle.get(), &TemperatureRecycleInterface::stateChanged);
    QVERIFY(stateSpy.isValid());
    QSignalSpy progressSpy(recycle.get(), &TemperatureRecycleInterface::progress);
    QVERIFY(progressSpy.isValid());
    // The recorded state is current for every receiver.
    QList<State> recordedAtAnnouncement;
    // Reads state() inside each emission. The test expects it to match the announced state.
    connect(recycle.get(), &TemperatureRecycleInterface::stateChanged, this,
            [&](State) { recordedAtAnnouncement << recycle->state(); });

    const qint64 start = m_bench->now();
    // The arguments are the heating, thermalization and cooling times in ms.
    recycle->startRecycle(300, 400, 500);
    QCOMPARE(states(), QList<State>({ State::StartingRecycle, State::SavingParams, State::SetupSSPD,
                                      State::Heating }));
    QCOMPARE(recycle->state(), State::Heating);
    // Heating sets relay 0 (0x11) and clears relay 1 (0x20).
    QCOMPARE(m_bench->relayWrites(), QByteArray::fromHex("1120"));

    // The remaining four announcements come from timers.
    QTRY_COMPARE_WITH_TIMEOUT(states().size(), 8, 15000);
    const QList<State> expected { State::StartingRecycle, State::SavingParams, State::SetupSSPD,
                                  State::Heating,         State::Thermalization, State::CoolingDown,
                                  State::FinishRecycling, State::Idle };
    QCOMPARE(states(), expected);
    QCOMPARE(recordedAtAnnouncement, expected);
    QCOMPARE(stateSpy.count(), 8);
    QCOMPARE(stateSpy.at(5).at(0).value<State>(), State::CoolingDown);
    QCOMPARE(recycle->state(), State::Idle);

    // Heating ends after h, thermalization after h + t, the run after h + t + c.
    const qint64 thermalization = announcedAt(State::Thermalization) - start;
    // Nominal times are 300, then 300 + 400 = 700, then 500 ms after cooling starts, each with 50
    // ms slack.
    const qint64 cooling = announcedAt(State::CoolingDown) - start;
    const qint64 finish = announcedAt(State::FinishRecycling) - start;
    QVERIFY2(thermalization >= 250, qPrintable(QString::number(thermalization)));
    QVERIFY2(cooling >= 650, qPrintable(QString::number(cooling)));
    QVERIFY2(finish - cooling >= 450, qPrintable(QString::number(finish - cooling)));

    // Relay 0 set and relay 1 cleared at once, relay 0 back, then relay 1 back.
    QCOMPARE(m_bench->relayWrites(), QByteArray::fromHex("11201022"));
    // 0x10 ends heating and 0x22 ends cooling, leaving the rest byte 0x02 that init() set.
    QCOMPARE(m_bench->relayByte(TempAddress), quint8(0x02));

    // List order, the unrelated object skipped: read value 0 and status,
    // set bit 1, and finally write back each module's own bit 1.
    const QList<RelayFrame> sspd {
        { SspdM0Address, 17, {} },
        { SspdM0Address, 21, {} },
        { SspdM1Address, 17, {} },
        { SspdM1Address, 21, {} },
        { SspdM0Address, 23, QByteArray::fromHex("01") },
        { SspdM1Address, 23, QByteArray::fromHex("01") },
        { SspdM0Address, 23, QByteArray::fromHex("01") },
        { SspdM1Address, 23, QByteArray::fromHex("00") },
    };
    // M0 saved bit 1 set, so its restore writes 01; M1 saved it clear, so its restore writes 00.
    QCOMPARE(sspdRequests(), sspd);
    // Each module's status ends where it started.
    QCOMPARE(m_bench->sspdStatus(SspdM0Address), quint8(0x02));
    QCOMPARE(m_bench->sspdStatus(SspdM1Address), quint8(0x00));
    // The reads went through the drivers' own properties.
    QCOMPARE(m0->dataValue0()->currentValue(), 1.5f);
    QCOMPARE(m1->dataValue0()->currentValue(), 2.5f);

    // Progress: ticks during the run, growing, within the scale, ending with 0.
    QVERIFY(progressSpy.count() >= 2);
    // A final progress of 0 marks the end of the run.
    QCOMPARE(progressSpy.last().at(0).toUInt(), 0u);
    uint previous = 0;
    bool moved = false;
    for (int i = 0; i < progressSpy.count() - 1; ++i) {
        const uint value = progressSpy.at(i).at(0).toUInt();
        QVERIFY2(value >= previous, qPrintable(QString("%1 after %2").arg(value).arg(previous)));
        // Progress values lie on a 0 to 10000 scale.
        QVERIFY(value <= 10000);
        moved = moved || value > 0;
        previous = value;
    }
    QVERIFY(moved);
    QCOMPARE(recycle->progressValue(), 0u);

    // Nothing follows the end of the run.
    const int progressCount = progressSpy.count();
    // Waiting after the end shows that no timer of the run is still emitting.
    QTest::qWait(500);
    QCOMPARE(progressSpy.count(), progressCount);
    QCOMPARE(stateSpy.count(), 8);
}

void TemperatureRecycleTest::unansweredSaveKeepsBitOneSet()
{
    auto *silent = addDriver<SspdDriverM1>(SilentSspdAddress);
    QList<QObject *> list { silent };
    auto recycle = makeRecycle(&list);
    // Short times keep the run well under the 15 s wait, even with the silent module's tries.
    recycle->startRecycle(100, 100, 100);
    QTRY_COMPARE_WITH_TIMEOUT(recycle->state(), State::Idle, 15000);
    // Five tries of each read, then bit 1 set and, restored from the
    // defaults, left set.
    QCOMPARE(m_relay->requests().size() - m_bench->events().size(), 0);
    // The silent module's reads show up in the bench log.
    const QList<RelayFrame> requests = sspdRequests();
    // Five tries each of the value read and the status read, then the setup write and the restore
    // write.
    QCOMPARE(requests.size(), 5 + 5 + 2);
    QCOMPARE(requests.at(10), (RelayFrame { SilentSspdAddress, 23, QByteArray::fromHex("01") }));
    // With nothing saved, the restore uses defaults that keep bit 1 set.
    QCOMPARE(requests.at(11), (RelayFrame { SilentSspdAddress, 23, QByteArray::fromHex("01") }));
    QCOMPARE(m_bench->sspdStatus(SilentSspdAddress), quint8(0x02));
}

void TemperatureRecycleTest::driverWithoutSavedEntryIsRestoredOff()
{
    auto *m0 = addDriver<SspdDriverM0>(SspdM0Address);
    QList<QObject *> list { m0 };
    // Built with no list; the list is supplied afterwards through setSspdDrivers().
    auto recycle = makeRecycle(nullptr);
    recycle->setSspdDrivers(&list);
    // Without a run nothing was saved for M0, so restoring writes bit 1 clear and announces
    // FinishRecycling and then Idle.
    recycle->restoreSSPDParams();
    QCOMPARE(sspdRequests(), QList<RelayFrame>({ { SspdM0Address, 23, QByteArray::fromHex("00") } }));
    QCOMPARE(states(), QList<State>({ State::FinishRecycling, State::Idle }));

    // A caller that announced ProcessAborted suppresses FinishRecycling.
    m_announcements.clear();
    // The signal is emitted from outside the object. The test expects the next restore to skip
    // FinishRecycling after it.
    emit recycle->stateChanged(State::ProcessAborted);
    recycle->restoreSSPDParams();
    QCOMPARE(states(), QList<State>({ State::ProcessAborted, State::Idle }));
}

void TemperatureRecycleTest::abortDuringHeating()
{
    auto *m1 = addDriver<SspdDriverM1>(SspdM1Address);
    QList<QObject *> list { m1 };
    auto recycle = makeRecycle(&list);
    QSignalSpy progressSpy(recycle.get(), &TemperatureRecycleInterface::progress);
    QVERIFY(progressSpy.isValid());

    recycle->startRecycle(700, 700, 700);
    // During heating the remaining time is that of the 700 ms heating period.
    const int remaining = recycle->remainingTime();
    QVERIFY2(remaining > 0 && remaining <= 700, qPrintable(QString::number(remaining)));
    QTest::qWait(100);
    // Setup has set M1's bit 1 by now.
    QCOMPARE(m_bench->sspdStatus(SspdM1Address), quint8(0x02)); // protected
    // Abort rests relay 1 before relay 0, then restores the modules, all before returning.
    recycle->abort();

    QCOMPARE(states(), QList<State>({ State::StartingRecycle, State::SavingParams, State::SetupSSPD,
                                      State::Heating, State::FinishRecycling, State::Idle }));
    // Relay 1 back, then relay 0 back.
    QCOMPARE(m_bench->relayWrites(), QByteArray::fromHex("11202210"));
    // Relay 1 ends set again and relay 0 clear, the rest byte 0x02.
    QCOMPARE(m_bench->relayByte(TempAddress), quint8(0x02));
    QCOMPARE(sspdRequests().last(), (RelayFrame { SspdM1Address, 23, QByteArray::fromHex("00") }));
    // M1's saved bit was clear, so the restore clears it.
    QCOMPARE(m_bench->sspdStatus(SspdM1Address), quint8(0x00));
    QCOMPARE(progressSpy.last().at(0).toUInt(), 0u);
    // With no run, the remaining time is -1.
    QCOMPARE(recycle->remainingTime(), -1);

    const int progressCount = progressSpy.count();
    const int requestCount = m_bench->events().size();
    // Runs past the end of the aborted heating and thermalization (700 + 700 ms) to show that none
    // of their timers fires.
    QTest::qWait(1800);
    QCOMPARE(states().size(), 6);
    QCOMPARE(progressSpy.count(), progressCount);
    QCOMPARE(m_bench->events().size(), requestCount);
}

void TemperatureRecycleTest::zeroHeatingTimeRepeatsThePreviousOne()
{
    // With no list, no SSPD module is read or written.
    auto recycle = makeRecycle(nullptr); // no list: no SSPD module to protect
    recycle->startRecycle(500, 100, 100);
    QTRY_COMPARE_WITH_TIMEOUT(recycle->state(), State::Idle, 15000);
    m_announcements.clear();
    m_bench->clearEvents();

    const qint64 start = m_bench->now();
    // A heating time of 0 reuses the previous run's 500 ms.
    recycle->startRecycle(0, 800, 100);
    QTRY_COMPARE_WITH_TIMEOUT(recycle->state(), State::Idle, 15000);
    QCOMPARE(states(), QList<State>({ State::StartingRecycle, State::SavingParams, State::SetupSSPD,
                                      State::Heating, State::Thermalization, State::CoolingDown,
                                      State::FinishRecycling, State::Idle }));
    const qint64 heatingEnd = announcedAt(State::Thermalization) - start;
    // Thermalization starts no earlier than 500 ms less slack.
    QVERIFY2(heatingEnd >= 450, qPrintable(QString::number(heatingEnd)));
    QCOMPARE(m_bench->relayWrites(), QByteArray::fromHex("11201022"));
    // Without a list, a whole run sends no SSPD request.
    QVERIFY(sspdRequests().isEmpty());
}

void TemperatureRecycleTest::secondStartDuringARun()
{
    auto *m1 = addDriver<SspdDriverM1>(SspdM1Address);
    QList<QObject *> list { m1 };
    auto recycle = makeRecycle(&list);
    recycle->startRecycle(300, 300, 300);
    QTest::qWait(100);
    // Restarting during heating announces the four start states again, while the first run's
    // timers do not advance the second run.
    recycle->startRecycle(300, 300, 300);
    QTRY_COMPARE_WITH_TIMEOUT(recycle->state(), State::Idle, 15000);
    QTest::qWait(400);

    const QList<State> run { State::StartingRecycle, State::SavingParams, State::SetupSSPD,
                             State::Heating };
    const QList<State> end { State::Thermalization, State::CoolingDown, State::FinishRecycling,
                             State::Idle };
    // Two starts but a single end.
    QCOMPARE(states(), run + run + end);
    // The second save saw bit 1 already set, so the restore leaves it set.
    QCOMPARE(sspdRequests().last(), (RelayFrame { SspdM1Address, 23, QByteArray::fromHex("01") }));
    // The second save read M1 with bit 1 already set by the first setup, so the restore sets it.
    QCOMPARE(m_bench->sspdStatus(SspdM1Address), quint8(0x02));
}

void TemperatureRecycleTest::secondStartDuringCooling()
{
    auto recycle = makeRecycle(nullptr);
    recycle->startRecycle(100, 100, 500);
    // The first run's cooling lasts 500 ms.
    QTRY_COMPARE_WITH_TIMEOUT(recycle->state(), State::CoolingDown, 15000);
    // The second run needs 1200 ms before its cooling, so a finish from the first run's cooling
    // timer would show up as an early end.
    recycle->startRecycle(600, 600, 200);
    // The first run's cooling end must not finish the second run early.
    QTRY_COMPARE_WITH_TIMEOUT(recycle->state(), State::Idle, 15000);
    // The extra wait would catch any late announcement.
    QTest::qWait(300);
    const QList<State> run { State::StartingRecycle, State::SavingParams, State::SetupSSPD,
                             State::Heating,         State::Thermalization, State::CoolingDown };
    const QList<State> end { State::FinishRecycling, State::Idle };
    QCOMPARE(states(), run + run + end);
}

void TemperatureRecycleTest::destructionRestsTheRelays()
{
    auto *m1 = addDriver<SspdDriverM1>(SspdM1Address);
    QList<QObject *> list { m1 };
    auto recycle = makeRecycle(&list);
    // Times of 2000 ms keep the run in heating when it is destroyed.
    recycle->startRecycle(2000, 2000, 2000);
    const int sspdBefore = sspdRequests().size();
    m_bench->clearEvents();
    // Destruction rests relay 1 (0x22) and then relay 0 (0x10), and does not restore the SSPD
    // modules.
    recycle.reset();
    QCOMPARE(m_bench->relayWrites(), QByteArray::fromHex("2210"));
    QCOMPARE(sspdRequests().size(), 0);
    QVERIFY(sspdBefore > 0);
    // Destruction announces nothing.
    QCOMPARE(states().last(), State::Heating);
    QTest::qWait(300);
    // Still only the two writes from destruction, so no timer of the run survived.
    QCOMPARE(m_bench->events().size(), 2);
}

void TemperatureRecycleTest::relayQueries()
{
    auto recycle = makeRecycle(nullptr);
    // These queries send no request: the fixture log stays empty even after the wait.
    QVERIFY(!recycle->relayState(3));
    QVERIFY(!recycle->relayState(0));
    QVERIFY(!recycle->lastRelayState(3));
    QTest::qWait(30);
    QCOMPARE(m_relay->requests().size(), 0);

    // Relay 0 set. relayState(1) and relayState(2) each send one read.
    m_bench->setRelayByte(TempAddress, 0x01);
    QVERIFY(recycle->relayState(1));
    QVERIFY(!recycle->relayState(2));
    QCOMPARE(m_relay->requests().size(), 2);

    // At rest: both match the states adopted at construction.
    m_bench->setRelayByte(TempAddress, 0x02);
    // Rest byte 0x02: relay 1 set and relay 0 clear both match what construction adopted.
    QVERIFY(recycle->checkRelays());
    QVERIFY(recycle->lastRelayState(2));
    QVERIFY(!recycle->lastRelayState(1));

    // Relay 1 drops out; relay 0 still fine. Both are read on every check.
    m_bench->setRelayByte(TempAddress, 0x00);
    // With byte 0x00, relay 1 mismatches and relay 0 still matches.
    m_relay->clearRequests();
    // Five mismatches are allowed, and the sixth check fails.
    for (int i = 0; i < 5; ++i)
        QVERIFY(recycle->checkRelays());
    QVERIFY(!recycle->checkRelays());
    // Six checks times two reads each, since both relays are read every time.
    QCOMPARE(m_relay->requests().size(), 12);
    QVERIFY(!recycle->lastRelayState(2));
}

void TemperatureRecycleTest::reportProgressWhenIdle()
{
    auto recycle = makeRecycle(nullptr);
    QSignalSpy progressSpy(recycle.get(), &TemperatureRecycleInterface::progress);
    QVERIFY(progressSpy.isValid());
    // When idle it returns 0 and still emits the value once.
    QCOMPARE(recycle->reportProgress(), uint8_t(0));
    QCOMPARE(progressSpy.count(), 1);
    QCOMPARE(progressSpy.first().at(0).toUInt(), 0u);
}

void TemperatureRecycleTest::stateNames_data()
{
    QTest::addColumn<quint32>("state");
    QTest::addColumn<QString>("name");
    // States outside 1 to 8, including 0 and the largest value, have an empty name.
    QTest::newRow("0") << 0u << QString();
    QTest::newRow("1") << 1u << "Saving Params";
    QTest::newRow("2") << 2u << "Setup SSPD";
    QTest::newRow("3") << 3u << "Starting Recycle";
    QTest::newRow("4") << 4u << "Heating";
    QTest::newRow("5") << 5u << "Thermalization";
    QTest::newRow("6") << 6u << "Cooling Down";
    QTest::newRow("7") << 7u << "Finish Recycling";
    QTest::newRow("8") << 8u << "Process Aborted";
    QTest::newRow("9") << 9u << QString();
    QTest::newRow("max") << 0xffffffffu << QString();
}

void TemperatureRecycleTest::stateNames()
{
    QFETCH(quint32, state);
    QFETCH(QString, name);
    QCOMPARE(TemperatureRecycleInterface::stateName(State(state)), name);
}

void TemperatureRecycleTest::abortWhileSavingParams()
{
    auto *m1 = addDriver<SspdDriverM1>(SspdM1Address);
    QList<QObject *> list { m1 };
    // Replies come late, so that the abort lands inside the first read.
    setTimeouts(400);
    m_relay->setDelay(50);
    auto recycle = makeRecycle(&list);
    QSignalSpy progressSpy(recycle.get(), &TemperatureRecycleInterface::progress);
    QVERIFY(progressSpy.isValid());
    // Aborts inside the wait for the first value read.
    onceRequested(read(SspdM1Address, 17), [&] { recycle->abort(); });

    recycle->startRecycle(300, 300, 300);
    // The abort happens inside startRecycle(), which returns already at Idle, without SetupSSPD or
    // Heating.
    QCOMPARE(states(), QList<State>({ State::StartingRecycle, State::SavingParams,
                                      State::FinishRecycling, State::Idle }));
    QTest::qWait(600);
    QCOMPARE(states().size(), 4);
    QCOMPARE(recycle->state(), State::Idle);
    QCOMPARE(recycle->remainingTime(), -1);
    // An abort is not a failed run.
    QVERIFY(!recycle->lastRunFailed());
    // The read, then the abort: both relays to rest, the module restored
    // (nothing was saved, so bit 1 clear). No second read, no setup, no heating.
    const QList<RelayFrame> expected { read(SspdM1Address, 17), relayWrite(0x22), relayWrite(0x10),
                                       bit1Write(SspdM1Address, false) };
    // Only the read that was under way is sent; then come the relays' rest writes and the restore.
    QCOMPARE(m_bench->frames(), expected);
    // A single progress emission, 0, sent by the abort.
    QCOMPARE(progressSpy.count(), 1);
    QCOMPARE(progressSpy.last().at(0).toUInt(), 0u);
}

void TemperatureRecycleTest::abortWhileThermalizationEndWaits()
{
    auto *m1 = addDriver<SspdDriverM1>(SspdM1Address);
    QList<QObject *> list { m1 };
    // The 150 ms delay keeps the 0x22 at the end of thermalization waiting long enough for the
    // abort to land inside it.
    setTimeouts(400);
    m_relay->setDelay(150);
    auto recycle = makeRecycle(&list);
    // Relay 1 back (0x22) ends thermalization; abort while its reply is on its way.
    onceRequested(relayWrite(0x22), [&] { recycle->abort(); });

    recycle->startRecycle(200, 400, 200);
    QTRY_COMPARE_WITH_TIMEOUT(recycle->state(), State::Idle, 10000);
    QTest::qWait(600);
    // CoolingDown is never announced; the abort goes straight to FinishRecycling.
    QCOMPARE(states(), RunStart + QList<State>({ State::Thermalization, State::FinishRecycling,
                                                 State::Idle }));
    const QList<RelayFrame> expected {
        read(SspdM1Address, 17), read(SspdM1Address, 21), bit1Write(SspdM1Address, true),
        relayWrite(0x11),        relayWrite(0x20),        relayWrite(0x10),
        relayWrite(0x22),        // the end of thermalization, still waiting
        relayWrite(0x22),        relayWrite(0x10),        // abort
        bit1Write(SspdM1Address, false),                  // restored once
    };
    // The abort writes both rest bytes again and restores M1 exactly once.
    QCOMPARE(m_bench->frames(), expected);
    QCOMPARE(recycle->remainingTime(), -1);
}

void TemperatureRecycleTest::restartDuringSlowSave()
{
    auto *m0 = addDriver<SspdDriverM0>(SspdM0Address);
    auto *m1 = addDriver<SspdDriverM1>(SspdM1Address);
    QList<QObject *> list { m0, m1 };
    // With the 150 ms delay, each start takes long enough that the first run's timers expire while
    // the second run is saving.
    setTimeouts(400);
    m_relay->setDelay(150);
    auto recycle = makeRecycle(&list);

    // Each start takes about 7 x 150 ms to reach heating; the first run's
    // off-periods (300 ms and 400 ms) end while the second one saves.
    recycle->startRecycle(300, 100, 300);
    // The first call returns at Heating, like every start.
    QCOMPARE(states(), RunStart);
    // Restarts while the first run's off-periods are still running.
    recycle->startRecycle(300, 100, 300);
    QTRY_COMPARE_WITH_TIMEOUT(recycle->state(), State::Idle, 15000);
    QTest::qWait(800);

    const QList<State> end { State::Thermalization, State::CoolingDown, State::FinishRecycling,
                             State::Idle };
    // Each start announces the four start states, and only one end follows.
    QCOMPARE(states(), RunStart + RunStart + end);
    const QList<RelayFrame> start {
        read(SspdM0Address, 17),        read(SspdM0Address, 21),
        read(SspdM1Address, 17),        read(SspdM1Address, 21),
        bit1Write(SspdM0Address, true), bit1Write(SspdM1Address, true),
        relayWrite(0x11),               relayWrite(0x20),
    };
    // The second save saw bit 1 set by the first run's setup.
    const QList<RelayFrame> finish { relayWrite(0x10), relayWrite(0x22),
                                     bit1Write(SspdM0Address, true),
                                     bit1Write(SspdM1Address, true) };
    // The first run's expired off-periods add no frames between or after the two starts.
    QCOMPARE(m_bench->frames(), start + start + finish);
    // Heating of the second run lasted its own 300 ms at least.
    const qint64 heating = announcedAt(State::Thermalization) - m_announcements.at(7).ms;
    // At index 7 is the second run's Heating; thermalization follows its own 300 ms, less slack.
    QVERIFY2(heating >= 250, qPrintable(QString::number(heating)));
}

void TemperatureRecycleTest::silentRelayModuleFailsTheRun_data()
{
    // The thermalization time decides when relay 1's toggle-back falls relative to relay 0's
    // failing tries.
    QTest::addColumn<uint>("thermalization");
    QTest::addColumn<bool>("nested");

    // Relay 1's off-period ends long after relay 0's failing write...
    QTest::newRow("heating end unanswered") << 1000u << false;
    // ...or in the middle of its tries, so that relay 1's write fails first.
    QTest::newRow("thermalization end inside it") << 250u << true;
}

void TemperatureRecycleTest::silentRelayModuleFailsTheRun()
{
    QFETCH(uint, thermalization);
    QFETCH(bool, nested);

    auto *m1 = addDriver<SspdDriverM1>(SspdM1Address);
    QList<QObject *> list { m1 };
    auto recycle = makeRecycle(&list);
    QSignalSpy failed(recycle.get(), &TemperatureRecycleInterface::recycleFailed);
    QVERIFY(failed.isValid());
    QSignalSpy progressSpy(recycle.get(), &TemperatureRecycleInterface::progress);
    QVERIFY(progressSpy.isValid());
    // After the failure has been reported, nothing more: no state, no frame.
    int statesAtFailure = -1;
    // Captured inside the failure signal and compared with the final counts, showing the failure
    // is the last thing the run does.
    int framesAtFailure = -1;
    connect(recycle.get(), &TemperatureRecycleInterface::recycleFailed, this, [&] {
        statesAtFailure = int(states().size());
        framesAtFailure = int(m_bench->frames().size());
    });

    recycle->startRecycle(300, thermalization, 300);
    QCOMPARE(states(), RunStart);
    // The temperature module goes silent after heating has started, so each later relay write is
    // tried five times.
    m_bench->setSilent(TempAddress, true); // from now on, up to the end
    QTRY_COMPARE_WITH_TIMEOUT(recycle->state(), State::Idle, 15000);
    // Waits past the longest remaining timer to catch anything late.
    QTest::qWait(thermalization + 300);

    // Through Finish Recycling to Idle, once; the failure is reported.
    QCOMPARE(states(), RunStart + QList<State>({ State::FinishRecycling, State::Idle }));
    QCOMPARE(recycle->state(), State::Idle);
    QCOMPARE(recycle->remainingTime(), -1);
    QCOMPARE(progressSpy.last().at(0).toUInt(), 0u);
    // Reported once, however many writes went unanswered.
    QCOMPARE(failed.count(), 1);
    QVERIFY(recycle->lastRunFailed());
    QCOMPARE(statesAtFailure, int(states().size()));
    QCOMPARE(framesAtFailure, int(m_bench->frames().size()));

    QList<RelayFrame> expected { read(SspdM1Address, 17), read(SspdM1Address, 21),
                                 bit1Write(SspdM1Address, true), relayWrite(0x11),
                                 relayWrite(0x20) };
    const QList<RelayFrame> frames = m_bench->frames();
    if (!nested) {
        // Without nesting: heating's end write fails after five tries, and the run then rests
        // relay 1 and relay 0, restoring M1's clear bit.
        relayWrites(0x10, 5, &expected); // relay 0 back, five tries
        relayWrites(0x22, 5, &expected); // the run ends: relay 1 to rest...
        relayWrites(0x10, 5, &expected); // ...and relay 0, as far as the module answers
        expected.append(bit1Write(SspdM1Address, false));
        QCOMPARE(frames, expected);
        return;
    }
    // Relay 0's tries stop where relay 1's failing write cut in; after the
    // failure none of them is sent again.
    int heatingTries = 0;
    // How many of relay 0's tries went out before relay 1's write cut in depends on timing, so the
    // count is read from the log.
    while (frames.value(expected.size() + heatingTries) == relayWrite(0x10))
        ++heatingTries;
    // At least one try, and fewer than the full five.
    QVERIFY2(heatingTries >= 1 && heatingTries < 5, qPrintable(QString::number(heatingTries)));
    relayWrites(0x10, heatingTries, &expected);
    // Relay 1's toggle-back tries first, then the end-of-run writes to relay 1 and relay 0, five
    // tries each.
    relayWrites(0x22, 5, &expected);
    relayWrites(0x22, 5, &expected);
    relayWrites(0x10, 5, &expected);
    expected.append(bit1Write(SspdM1Address, false));
    QCOMPARE(frames, expected);
}

void TemperatureRecycleTest::relayDriverGoneFailsTheRun()
{
    auto *m1 = addDriver<SspdDriverM1>(SspdM1Address);
    QList<QObject *> list { m1 };
    auto recycle = makeRecycle(&list);
    QSignalSpy failed(recycle.get(), &TemperatureRecycleInterface::recycleFailed);
    QVERIFY(failed.isValid());
    recycle->startRecycle(300, 300, 300);
    // The driver is deleted during heating; it is removed from m_drivers so that cleanup() does
    // not delete it twice.
    m_drivers.removeOne(m_temp);
    delete m_temp;
    m_temp = nullptr;
    m_bench->clearEvents();

    QTRY_COMPARE_WITH_TIMEOUT(recycle->state(), State::Idle, 10000);
    QTest::qWait(500);
    QCOMPARE(states(), RunStart + QList<State>({ State::FinishRecycling, State::Idle }));
    QCOMPARE(failed.count(), 1);
    // Only the SSPD restore reaches the bench, since no relay write is possible without the
    // driver.
    QCOMPARE(m_bench->frames(), QList<RelayFrame>({ bit1Write(SspdM1Address, false) }));
    recycle.reset();
    // Destroying the recycle object afterwards sends nothing more.
    QCOMPARE(m_bench->frames().size(), 1);
}

void TemperatureRecycleTest::relayDriverDeletedBeforeTheRecycle()
{
    auto *m1 = addDriver<SspdDriverM1>(SspdM1Address);
    QList<QObject *> list { m1 };
    // Qt ownership: the parent deletes the driver first, then the recycle
    // interface, whose relay controls would leave the relays at rest.
    auto *parent = new QObject;
    // Created under the parent before the recycle object, so it is deleted first.
    auto *temp = new TempDriverM1(parent);
    temp->setIOInterface(m_link);
    temp->setAddress(TempAddress);
    temp->setTimeout(TestTimeoutMs);
    auto *recycle = new TemperatureRecycleInterface(temp, &list, parent);
    recycle->startRecycle(2000, 2000, 2000);
    QCOMPARE(recycle->state(), State::Heating);
    m_bench->clearEvents();

    delete parent;
    QTest::qWait(300);
    // After the parent is deleted, nothing is sent at all, not even the SSPD restore.
    QCOMPARE(m_bench->frames(), QList<RelayFrame>());
}

void TemperatureRecycleTest::deletedInsideAWait_data()
{
    QTest::addColumn<RelayFrame>("frame");
    // Each row names the frame inside whose wait the object is deleted.
    QTest::newRow("first read") << read(SspdM1Address, 17);
    QTest::newRow("setup") << bit1Write(SspdM1Address, true);
    QTest::newRow("heating write") << relayWrite(0x11);
    QTest::newRow("end of heating") << relayWrite(0x10);
    QTest::newRow("restore") << bit1Write(SspdM1Address, false);
}

void TemperatureRecycleTest::deletedInsideAWait()
{
    QFETCH(RelayFrame, frame);
    auto *m1 = addDriver<SspdDriverM1>(SspdM1Address);
    QList<QObject *> list { m1 };
    setTimeouts(400);
    m_relay->setDelay(50);
    auto recycle = makeRecycle(&list);
    // The QPointer becomes null once the object is destroyed.
    QPointer<TemperatureRecycleInterface> watch(recycle.get());
    int framesAtDeletion = -1;
    onceRequested(frame, [&] {
        framesAtDeletion = int(m_bench->frames().size());
        // Destroys the object from inside the exchange that sent frame.
        recycle.reset();
    });

    recycle->startRecycle(200, 200, 200);
    QTRY_VERIFY_WITH_TIMEOUT(!watch, 10000);
    QTest::qWait(500);
    // The relay controls rest their relays as they go; nothing of the run follows.
    const QList<RelayFrame> frames = m_bench->frames();
    // After the deletion, exactly the two rest writes follow.
    QCOMPARE(frames.mid(framesAtDeletion), QList<RelayFrame>({ relayWrite(0x22), relayWrite(0x10) }));
    // The frame just before the deletion point is the triggering one.
    QCOMPARE(frames.at(framesAtDeletion - 1), frame);
}

void TemperatureRecycleTest::driftWorkedExample()
{
    // A window of four samples.
    DriftEstimator estimator(4);
    const QList<double> averages { 1, 1.5, 2, 2.5, 3.5 };
    const QList<double> drifts { 0, 0, 0, 0.5, 1.5 };
    for (int i = 0; i < 5; ++i) {
        // Each average is the mean of up to the last four samples. Sample 5 gives (2 + 3 + 4 + 5)
        // / 4 = 3.5.
        QCOMPARE(estimator.addSample(i + 1), averages.at(i));
        QCOMPARE(estimator.average(), averages.at(i));
        // The expected drifts are consistent with newest minus oldest over averages starting at
        // sample 3's value of 2: 2.5 - 2 = 0.5, then 3.5 - 2 = 1.5.
        QCOMPARE(estimator.drift(), drifts.at(i));
    }
    // The window of averages holds four: 2, 2.5, 3.5, 4.5 -> drift 2.5, then
    // 2.5, 3.5, 4.5, 5.5 -> drift 3.
    QCOMPARE(estimator.addSample(6), 4.5);
    // 4.5 - 2 = 2.5.
    QCOMPARE(estimator.drift(), 2.5);
    QCOMPARE(estimator.addSample(7), 5.5);
    QCOMPARE(estimator.drift(), 3.0);

    // clear() empties both the sample window and the window of averages.
    estimator.clear();
    QCOMPARE(estimator.drift(), 0.0);
    // After clear(), the first sample is its own average and there is no drift yet.
    QCOMPARE(estimator.addSample(10), 10.0);
    QCOMPARE(estimator.drift(), 0.0);
}

void TemperatureRecycleTest::driftEdgeCases()
{
    DriftEstimator empty(4);
    QCOMPARE(empty.average(), 0.0);
    // pushAverage() returns the drift. A single average gives 0, and then 5 - 3 = 2.
    QCOMPARE(empty.pushAverage(3.0), 0.0);
    QCOMPARE(empty.pushAverage(5.0), 2.0);

    // A window of 0 yields 0 for everything.
    DriftEstimator none(0);
    QCOMPARE(none.addSample(5.0), 0.0);
    QCOMPARE(none.drift(), 0.0);
    QCOMPARE(none.pushAverage(1.0), 0.0);

    // Window 1: every sample is its own average; averages recorded at once.
    DriftEstimator one(1);
    QCOMPARE(one.addSample(2.0), 2.0);
    QCOMPARE(one.addSample(-3.0), -3.0);
    // Two averages recorded, yet the drift is 0, as the expected values require.
    QCOMPARE(one.drift(), 0.0);
}

// Provides the event loop that the timers, queued actions and socket need.
QTEST_GUILESS_MAIN(TemperatureRecycleTest)
#include "tst_temperaturerecycle.moc"
