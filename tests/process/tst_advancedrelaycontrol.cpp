/*
 * Tests AdvancedRelayControl against a ModuleBench temperature module reached over a real local
 * TCP link. init() builds the fixture, the bench, the link and a TempDriverM1 with a short
 * timeout. Each test builds its control through makeControl(), which clears both logs after
 * construction so only the control's later traffic is checked. The tests pin the byte written for
 * each mask and level, the state adopted at construction, the mismatch allowance of checkState(),
 * and the timing of off-periods and cycles. They also cover writes that go unanswered or are
 * superseded, and a driver that is gone. Times are checked as lower bounds on the bench clock,
 * about 50 ms below nominal, to allow for timer slack.
 */
#include "advancedrelaycontrol.h"
#include "modulebench.h"
#include "relayfixture.h"
#include "tempdriverm1.h"
#include "zktcpsocketiointerface.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// One module address shared by the bench and the driver.
constexpr quint8 Address = 5;
// Per-try driver timeout. It is kept short because an unanswered exchange makes five tries, up to
// about 500 ms, and several tests go through that.
constexpr int TestTimeoutMs = 100;

} // namespace

class AdvancedRelayControlTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void relayBytes_data();
    void relayBytes();
    void writeChangesOnlyItsOwnRelay();
    void constructionAdoptsTheRelayState_data();
    void constructionAdoptsTheRelayState();
    void readsThePhysicalBit();
    void mismatchAllowance();
    void allowanceAfterStopIsTwo();
    void temporaryOffTogglesBack();
    void toggleBackTimeIsRemembered();
    void stopDuringOffPeriodEmitsNothing();
    void repeatingCycle();
    void singleShotCycle();
    void secondStartCycleReplacesTheFirst();
    void destructionLeavesTheRelayEnabled();

    // Off-periods and writes that a newer one or stop() replaces end at once.
    void newOffPeriodStopsTheToggleBackFirst();
    void stopInsideTheToggleBackWrite();
    void unansweredWritesAreReported();
    void supersededWriteStopsItsTries();
    void goneDriverWritesNothing();

private:
    std::unique_ptr<AdvancedRelayControl> makeControl(int mask, uint8_t level);

    // These four are created in init() and deleted in cleanup() for every test function.
    RelayFixture *m_relay = nullptr;
    ModuleBench *m_bench = nullptr;
    zkTcpSocketIOInterface *m_link = nullptr;
    TempDriverM1 *m_driver = nullptr;
};

void AdvancedRelayControlTest::init()
{
    // The fixture must listen before the link is configured, because the link takes the fixture's
    // port.
    m_relay = new RelayFixture;
    QVERIFY(m_relay->listen());
    m_bench = new ModuleBench(m_relay);
    // The module starts with relay byte 0, so every relay starts clear.
    m_bench->addTemperatureModule(Address);
    m_link = new zkTcpSocketIOInterface;
    m_link->setHost(QHostAddress::LocalHost);
    m_link->setPort(m_relay->port());
    m_driver = new TempDriverM1;
    m_driver->setIOInterface(m_link);
    m_driver->setAddress(Address);
    // The driver waits 100 ms per try, so a silent module costs five tries before the driver gives
    // up.
    m_driver->setTimeout(TestTimeoutMs);
}

void AdvancedRelayControlTest::cleanup()
{
    // Deleted in reverse order of creation. m_driver is null after goneDriverWritesNothing, and
    // deleting a null pointer does nothing.
    delete m_driver;
    delete m_link;
    delete m_bench;
    delete m_relay;
}

// Construction reads the relay byte once (see constructionAdoptsTheRelayState). Clearing
// afterwards leaves only the requests that follow in both logs.
std::unique_ptr<AdvancedRelayControl> AdvancedRelayControlTest::makeControl(int mask, uint8_t level)
{
    auto control = std::make_unique<AdvancedRelayControl>(m_driver, mask, level);
    // Both logs are cleared: the bench events feed events() and relayWrites(), and the fixture
    // requests are counted directly.
    m_bench->clearEvents();
    m_relay->clearRequests();
    return control;
}

void AdvancedRelayControlTest::relayBytes_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("enable");
    QTest::addColumn<QByteArray>("expected");

    // High nibble: the relay to change; low nibble: its new state.
    QTest::newRow("relay 1, level 1, enable") << 2 << 1 << true << QByteArray::fromHex("22");
    // Worked example: mask 2 and level 1 enabled set relay 1, giving 0x22; disabled clear it,
    // giving 0x20. At level 0, enabling mask 1 clears relay 0 (0x10) and disabling sets it (0x11).
    QTest::newRow("relay 1, level 1, disable") << 2 << 1 << false << QByteArray::fromHex("20");
    QTest::newRow("relay 0, level 0, enable") << 1 << 0 << true << QByteArray::fromHex("10");
    QTest::newRow("relay 0, level 0, disable") << 1 << 0 << false << QByteArray::fromHex("11");
    QTest::newRow("relay 0, level 1, enable") << 1 << 1 << true << QByteArray::fromHex("11");
    QTest::newRow("relay 1, level 0, enable") << 2 << 0 << true << QByteArray::fromHex("20");
}

void AdvancedRelayControlTest::relayBytes()
{
    QFETCH(int, mask);
    QFETCH(int, level);
    QFETCH(bool, enable);
    QFETCH(QByteArray, expected);

    auto control = makeControl(mask, uint8_t(level));
    // setRelay() writes at once, so the write is already in the log when it returns.
    control->setRelay(enable);
    QCOMPARE(control->requestedState(), enable);
    const QList<ModuleBench::Event> writes = m_bench->events(43);
    QCOMPARE(writes.size(), 1);
    // Exactly one write, and the whole frame is compared: address, command 43 and the single
    // payload byte.
    QCOMPARE(writes.first().request, (RelayFrame { Address, 43, expected }));
}

void AdvancedRelayControlTest::writeChangesOnlyItsOwnRelay()
{
    // Relay 0 starts set. Each control below must change only its own bit of this byte.
    m_bench->setRelayByte(Address, 0x01);
    // makeControl clears the logs but not the bench's relay byte. 0x22 turns 0x01 into 0x03.
    auto relay1 = makeControl(2, 1);
    relay1->setRelay(true);
    QCOMPARE(m_bench->relayByte(Address), quint8(0x03));
    auto relay0 = makeControl(1, 0);
    relay0->setRelay(true); // enabled at level 0: relay 0 cleared
    QCOMPARE(m_bench->relayByte(Address), quint8(0x02));
    // 0x20 clears relay 1, so with relay 0 already cleared the byte becomes 0x00.
    relay1->setRelay(false);
    QCOMPARE(m_bench->relayByte(Address), quint8(0x00));
}

void AdvancedRelayControlTest::constructionAdoptsTheRelayState_data()
{
    QTest::addColumn<int>("relayByte"); // -1: the module does not answer
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("requested");

    // Requested is true exactly when the relay bit equals the level: bit set at level 1, or clear
    // at level 0.
    QTest::newRow("relay 1 set, level 1") << 0x02 << 2 << 1 << true;
    QTest::newRow("relay 1 clear, level 1") << 0x01 << 2 << 1 << false;
    QTest::newRow("relay 0 set, level 0") << 0x01 << 1 << 0 << false;
    QTest::newRow("relay 0 clear, level 0") << 0x02 << 1 << 0 << true;
    // An unanswered read counts as bit 0, so silence reads as off at level 1 and as on at level 0.
    QTest::newRow("silent, level 1") << -1 << 2 << 1 << false;
    QTest::newRow("silent, level 0") << -1 << 1 << 0 << true;
}

void AdvancedRelayControlTest::constructionAdoptsTheRelayState()
{
    QFETCH(int, relayByte);
    QFETCH(int, mask);
    QFETCH(int, level);
    QFETCH(bool, requested);

    // Silence is set on the fixture here, not on a bench module, and the fixture's request log is
    // what gets counted.
    if (relayByte < 0)
        m_relay->setSilent(true);
    else
        m_bench->setRelayByte(Address, quint8(relayByte));
    // Built directly rather than through makeControl(), so the construction read stays in the
    // fixture log.
    AdvancedRelayControl control(m_driver, mask, uint8_t(level));
    QCOMPARE(control.requestedState(), requested);
    // A new control has no off-period or cycle running: phase 0 and no remaining time.
    QCOMPARE(control.phase(), 0);
    QCOMPARE(control.remainingTime(), 0);
    // One read (five tries when silent), no write.
    QCOMPARE(m_relay->requests().size(), relayByte < 0 ? 5 : 1);
    for (const RelayFrame &request : m_relay->requests())
        QCOMPARE(request, (RelayFrame { Address, 42, {} }));
    // Silence is lifted before leaving so that it does not reach later rows.
    m_relay->setSilent(false);
}

void AdvancedRelayControlTest::readsThePhysicalBit()
{
    auto control = makeControl(2, 0); // level 0: the logical state is the inverse
    m_bench->setRelayByte(Address, 0x02);
    // getRelayState() reports the raw bit under the mask, whatever the level: byte 0x02 gives true
    // and 0x01 gives false.
    QVERIFY(control->getRelayState());
    m_bench->setRelayByte(Address, 0x01);
    QVERIFY(!control->getRelayState());
    m_bench->setRelayByte(Address, 0x02);
    m_relay->setSilent(true);
    // The bench still holds 0x02, but the unanswered read counts as bit 0.
    QVERIFY(!control->getRelayState());
    // Two answered reads plus the five tries of the silent read.
    QCOMPARE(m_relay->requests().size(), 2 + 5);
}

void AdvancedRelayControlTest::mismatchAllowance()
{
    auto control = makeControl(2, 1);
    // With stuck relays the write is acknowledged but the byte stays 0x00, so every check below
    // sees a mismatch.
    m_bench->setRelaysStuck(true);
    control->setRelay(true);
    QCOMPARE(m_bench->relayByte(Address), quint8(0x00));

    // Five mismatching checks still pass; the sixth and the ones after it fail.
    for (int i = 0; i < 5; ++i)
        QVERIFY2(control->checkState(), qPrintable(QString::number(i)));
    QVERIFY(!control->checkState());
    QVERIFY(!control->checkState());
    // lastReadState() keeps the bit from the latest check, here the unmoved relay.
    QVERIFY(!control->lastReadState());

    // A match restores the full allowance.
    m_bench->setRelayByte(Address, 0x02);
    // One matching read resets the count, so another five mismatches pass before a failure.
    QVERIFY(control->checkState());
    QVERIFY(control->lastReadState());
    m_bench->setRelayByte(Address, 0x00);
    for (int i = 0; i < 5; ++i)
        QVERIFY(control->checkState());
    QVERIFY(!control->checkState());

    // An unanswered read counts as the bit 0.
    m_relay->setSilent(true);
    // The allowance is already used up, so the silent read (bit 0 against a requested on) fails at
    // once.
    QVERIFY(!control->checkState());
    m_bench->setRelayByte(Address, 0x02);
    m_relay->setSilent(false);
    // A match restores the allowance even straight after a failure.
    QVERIFY(control->checkState());
}

void AdvancedRelayControlTest::allowanceAfterStopIsTwo()
{
    auto control = makeControl(1, 0);
    m_bench->setRelaysStuck(true);
    // Level 0 enabled means relay 0 clear, so the stuck byte 0x01 mismatches after stop().
    m_bench->setRelayByte(Address, 0x01); // relay 0 set: disabled at level 0
    control->stop();
    // stop() writes the enabling 0x10 even though the relay does not move.
    QCOMPARE(m_bench->relayWrites(), QByteArray::fromHex("10"));
    QVERIFY(control->checkState());
    QVERIFY(control->checkState());
    // After stop() only two mismatches pass instead of five.
    QVERIFY(!control->checkState());
}

void AdvancedRelayControlTest::temporaryOffTogglesBack()
{
    auto control = makeControl(2, 1);
    QSignalSpy finished(control.get(), &AdvancedRelayControl::processFinished);
    QVERIFY(finished.isValid());

    const qint64 start = m_bench->now();
    // Relay 1 is cleared at once (0x20) and the control enters phase 2 until the toggle-back.
    control->temporarySetRelayOff(400);
    QCOMPARE(control->phase(), 2);
    QCOMPARE(m_bench->relayWrites(), QByteArray::fromHex("20"));
    QCOMPARE(m_bench->relayByte(Address), quint8(0x00));
    QVERIFY(control->remainingTime() > 0);
    QVERIFY(control->remainingTime() <= 400);

    // The toggle-back writes 0x22, emits processFinished and returns to phase 0. The 5 s timeout
    // only bounds the wait.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
    QCOMPARE(control->phase(), 0);
    QCOMPARE(control->remainingTime(), 0);
    QCOMPARE(m_bench->relayWrites(), QByteArray::fromHex("2022"));
    QCOMPARE(m_bench->relayByte(Address), quint8(0x02));
    const qint64 backAt = m_bench->events(43).last().ms - start;
    // 400 ms nominal, with a 50 ms margin for timer slack.
    QVERIFY2(backAt >= 350, qPrintable(QString::number(backAt)));

    // Waiting past another off-period shows that the single emission does not repeat.
    QTest::qWait(300);
    QCOMPARE(finished.count(), 1);
}

void AdvancedRelayControlTest::toggleBackTimeIsRemembered()
{
    auto control = makeControl(2, 1);
    QSignalSpy finished(control.get(), &AdvancedRelayControl::processFinished);
    QVERIFY(finished.isValid());

    // Without a time of its own the first off-period lasts 10 s.
    control->temporarySetRelayOff();
    // Without an argument and with no earlier time, the interval is 10000 ms, so well over 5000 ms
    // remain right after the start.
    QCOMPARE(control->toggleBackInterval(), 10000);
    QVERIFY2(control->remainingTime() > 5000, qPrintable(QString::number(control->remainingTime())));
    // stop() writes 0x22 at once, which supplies the first pair of the expected bytes.
    control->stop();

    control->temporarySetRelayOff(300);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
    const qint64 start = m_bench->now();
    // With no argument the 300 ms of the previous call is reused, so no more than 300 ms remain.
    control->temporarySetRelayOff();
    QVERIFY(control->remainingTime() <= 300);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 5000);
    const qint64 backAt = m_bench->events(43).last().ms - start;
    // 300 ms nominal, with 50 ms slack.
    QVERIFY2(backAt >= 250, qPrintable(QString::number(backAt)));
    // 20 22 (stop), 20 22, 20 22
    QCOMPARE(m_bench->relayWrites(), QByteArray::fromHex("202220222022"));
}

void AdvancedRelayControlTest::stopDuringOffPeriodEmitsNothing()
{
    auto control = makeControl(2, 1);
    QSignalSpy finished(control.get(), &AdvancedRelayControl::processFinished);
    QVERIFY(finished.isValid());
    // stop() at about 50 ms into a 300 ms off-period writes 0x22 at once and emits nothing.
    control->temporarySetRelayOff(300);
    QTest::qWait(50);
    control->stop();
    QCOMPARE(m_bench->relayWrites(), QByteArray::fromHex("2022"));
    QCOMPARE(m_bench->relayByte(Address), quint8(0x02));
    QCOMPARE(control->phase(), 0);
    // The wait runs well past the original 300 ms, showing that the cancelled toggle-back neither
    // writes nor emits.
    QTest::qWait(500);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(m_bench->relayWrites(), QByteArray::fromHex("2022"));
}

void AdvancedRelayControlTest::repeatingCycle()
{
    auto control = makeControl(2, 1);
    QSignalSpy finished(control.get(), &AdvancedRelayControl::processFinished);
    QVERIFY(finished.isValid());
    QList<int> phasesAtFinish;
    connect(control.get(), &AdvancedRelayControl::processFinished, this,
            [&] { phasesAtFinish << control->phase(); });

    const qint64 start = m_bench->now();
    // startCycle() first calls stop(), which writes the 0x22 that relayWrites() shows before any
    // pulse.
    control->startCycle(200, 300, false); // the period is raised to 500 ms
    QCOMPARE(control->phase(), 1);
    QCOMPARE(m_bench->relayWrites(), QByteArray::fromHex("22")); // the stop() before the cycle
    // The first off-period starts after the raised 500 ms, not after 200 ms.
    QVERIFY(control->remainingTime() > 200); // 500 ms, not 200
    QTRY_COMPARE_WITH_TIMEOUT(control->phase(), 2, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
    QCOMPARE(control->phase(), 1);
    // More pulses may finish after this wait, so the count is taken only after stop().
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, 10000);
    control->stop();
    const int pulses = finished.count();

    const QList<ModuleBench::Event> writes = m_bench->events(43);
    // Layout of the writes: the first stop(), one off/on pair per pulse, then the final stop().
    // Three pulses give 8 writes.
    QCOMPARE(writes.size(), 1 + 2 * pulses + 1);
    for (int i = 1; i <= 2 * pulses; ++i)
        QCOMPARE(writes.at(i).request.payload, QByteArray::fromHex(i % 2 ? "20" : "22"));
    QCOMPARE(writes.last().request.payload, QByteArray::fromHex("22"));
    QCOMPARE(phasesAtFinish, QList<int>(pulses, 1));

    // First pulse after the raised period, each off for 300 ms, on for 500 ms between.
    const qint64 firstOff = writes.at(1).ms - start;
    // The first off write comes after the raised 500 ms period, with 50 ms slack.
    QVERIFY2(firstOff >= 450, qPrintable(QString::number(firstOff)));
    for (int pulse = 0; pulse < pulses; ++pulse) {
        const qint64 off = writes.at(1 + 2 * pulse).ms;
        const qint64 on = writes.at(2 + 2 * pulse).ms;
        // Each off-period lasts at least the 300 ms off time, less slack.
        QVERIFY2(on - off >= 250, qPrintable(QString::number(on - off)));
        if (pulse > 0) {
            const qint64 previousOn = writes.at(2 * pulse).ms;
            // Between pulses the relay stays on for the 500 ms period, less slack.
            QVERIFY2(off - previousOn >= 450, qPrintable(QString::number(off - previousOn)));
        }
    }
    QCOMPARE(control->phase(), 0);
    // Waiting longer than one full period shows that stop() ended the cycle: no further writes.
    QTest::qWait(600);
    QCOMPARE(m_bench->events(43).size(), writes.size());
}

void AdvancedRelayControlTest::singleShotCycle()
{
    // Mask 1 at level 0: the enabling state is relay 0 clear (0x10) and off is relay 0 set (0x11).
    auto control = makeControl(1, 0);
    QSignalSpy finished(control.get(), &AdvancedRelayControl::processFinished);
    QVERIFY(finished.isValid());
    control->startCycle(500, 200, true);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
    QCOMPARE(control->phase(), 0);
    QTest::qWait(1000);
    // A single-shot cycle emits once and does not restart within the next second.
    QCOMPARE(finished.count(), 1);
    // 10 (stop), 11 off, 10 on
    QCOMPARE(m_bench->relayWrites(), QByteArray::fromHex("101110"));
}

void AdvancedRelayControlTest::secondStartCycleReplacesTheFirst()
{
    auto control = makeControl(2, 1);
    QSignalSpy finished(control.get(), &AdvancedRelayControl::processFinished);
    QVERIFY(finished.isValid());
    control->startCycle(500, 1000, false);
    // The second call's stop() writes another 0x22 and replaces the first cycle's timing
    // completely.
    control->startCycle(500, 200, false);
    const qint64 start = m_bench->now();
    // Off-periods now last the second call's 200 ms, not 1000 ms.
    QTRY_COMPARE_WITH_TIMEOUT(control->phase(), 2, 5000);
    // The off-period uses the second call's 200 ms; with the first call's 1000 ms far more would
    // remain.
    QVERIFY2(control->remainingTime() <= 200, qPrintable(QString::number(control->remainingTime())));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 10000);
    control->stop();

    // Two enabling writes from the two stop()s, then strictly one write per edge.
    const QList<ModuleBench::Event> writes = m_bench->events(43);
    // Each start writes 0x22 from its stop(), then each pulse writes one off/on pair, and the
    // closing stop() adds one more 0x22.
    QCOMPARE(m_bench->relayWrites(), QByteArray::fromHex("2222" "2022" "2022" "22"));
    const qint64 firstOff = writes.at(2).ms - start;
    // The index 2 write is the first off write, measured from the second startCycle(), with a 500
    // ms period less slack.
    QVERIFY2(firstOff >= 450, qPrintable(QString::number(firstOff)));
    // No third emission follows the closing stop().
    QTest::qWait(300);
    QCOMPARE(finished.count(), 2);
}

void AdvancedRelayControlTest::destructionLeavesTheRelayEnabled()
{
    auto control = makeControl(1, 0);
    // Relay 0 set (0x11) means off at level 0.
    control->temporarySetRelayOff(5000);
    QCOMPARE(m_bench->relayByte(Address), quint8(0x01));
    // Destroying the control during an off-period writes 0x10 at once, leaving the relay enabled.
    control.reset();
    QCOMPARE(m_bench->relayWrites(), QByteArray::fromHex("1110"));
    QCOMPARE(m_bench->relayByte(Address), quint8(0x00));
}

void AdvancedRelayControlTest::newOffPeriodStopsTheToggleBackFirst()
{
    auto control = makeControl(2, 1);
    QSignalSpy finished(control.get(), &AdvancedRelayControl::processFinished);
    QVERIFY(finished.isValid());
    // The 800 ms timeout is longer than the 300 ms reply delay, so the delayed replies still count
    // as answered.
    m_driver->setTimeout(800);
    m_relay->setDelay(300); // each write waits 300 ms for its reply

    // The first off-period ends 400 ms after its write was answered; the
    // second one starts 100 ms before that (both timers run from the same
    // moment), so its write is still waiting when the first one's
    // toggle-back is due.
    control->temporarySetRelayOff(400);
    // The second off-period starts from inside the event loop while the first one is still
    // running.
    QTimer::singleShot(300, Qt::PreciseTimer, control.get(),
                       [&] { control->temporarySetRelayOff(400); });
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
    // Waits long enough to catch any second toggle-back or emission.
    QTest::qWait(800);

    // Off, off, and on once, 400 ms after the second off: the relay stayed
    // off for the whole new off-period, and one end was announced.
    const QList<ModuleBench::Event> writes = m_bench->events(43);
    // Off, off, then a single on; the first off-period's toggle-back never writes.
    QCOMPARE(m_bench->relayWrites(), QByteArray::fromHex("202022"));
    const qint64 secondOff = writes.at(2).ms - writes.at(1).ms;
    // The second off write waits 300 ms for its reply and then 400 ms off, so 650 ms leaves margin
    // for timer slack.
    QVERIFY2(secondOff >= 650, qPrintable(QString::number(secondOff)));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(control->phase(), 0);
}

void AdvancedRelayControlTest::stopInsideTheToggleBackWrite()
{
    auto control = makeControl(2, 1);
    QSignalSpy finished(control.get(), &AdvancedRelayControl::processFinished);
    QVERIFY(finished.isValid());
    // The 600 ms timeout is above the 150 ms reply delay, so every write counts as answered.
    m_driver->setTimeout(600);
    m_relay->setDelay(150);
    bool stopped = false;
    // Fires on the first 0x22 only. stop() also writes 0x22, and the flag stops that write from
    // queuing another stop().
    connect(m_relay, &RelayFixture::requestReceived, this, [&](const RelayFrame &request) {
        if (request.payload == QByteArray::fromHex("22") && !stopped) {
            stopped = true;
            // A zero timer runs stop() from the event loop while the driver is still waiting for
            // the toggle-back's reply.
            QTimer::singleShot(0, control.get(), [&] { control->stop(); });
        }
    });

    control->temporarySetRelayOff(200);
    // The toggle-back and stop's own 0x22 are both logged, after the off write.
    QTRY_COMPARE_WITH_TIMEOUT(m_bench->relayWrites().size(), 3, 5000);
    QTest::qWait(800);
    // stop() ended the off-period: the toggle-back announces nothing.
    QCOMPARE(m_bench->relayWrites(), QByteArray::fromHex("202222"));
    // Because stop() ended the off-period, the toggle-back completing afterwards announces
    // nothing.
    QCOMPARE(finished.count(), 0);
    QCOMPARE(control->phase(), 0);
}

void AdvancedRelayControlTest::unansweredWritesAreReported()
{
    auto control = makeControl(2, 1);
    QSignalSpy finished(control.get(), &AdvancedRelayControl::processFinished);
    QVERIFY(finished.isValid());
    QSignalSpy failed(control.get(), &AdvancedRelayControl::writeFailed);
    QVERIFY(failed.isValid());
    // The bench module stays silent while the fixture still logs every request. Each write is
    // therefore tried five times and then reported.
    m_bench->setSilent(Address, true);

    // A lost write does not stop the off-period; each one is reported.
    control->temporarySetRelayOff(200);
    // The off write's five tries finish inside temporarySetRelayOff(), so the failure has been
    // reported before it returns.
    QCOMPARE(failed.count(), 1);
    // The failed write does not cancel the off-period; the control stays in phase 2.
    QCOMPARE(control->phase(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
    QCOMPARE(failed.count(), 2);
    // Five tries of the off write, then five of the toggle-back.
    QCOMPARE(m_bench->relayWrites(), QByteArray::fromHex("2020202020" "2222222222"));
}

void AdvancedRelayControlTest::supersededWriteStopsItsTries()
{
    auto control = makeControl(1, 0);
    QSignalSpy failed(control.get(), &AdvancedRelayControl::writeFailed);
    QVERIFY(failed.isValid());
    m_bench->setSilent(Address, true);
    // stop() during the second try of the off write: that write tries no
    // more and reports nothing; stop()'s own write makes its five tries.
    connect(m_relay, &RelayFixture::requestReceived, this, [&] {
        // The second request is the second try of the off write. The zero timer runs stop() from
        // the event loop while that try waits.
        if (m_relay->requests().size() == 2)
            QTimer::singleShot(0, control.get(), [&] { control->stop(); });
    });
    control->temporarySetRelayOff(300);
    // Two tries of the superseded off write, then the five tries of stop()'s own write.
    QCOMPARE(m_bench->relayWrites(), QByteArray::fromHex("1111" "1010101010"));
    // Only stop()'s write is reported; the superseded one reports nothing.
    QCOMPARE(failed.count(), 1);
    QCOMPARE(control->phase(), 0);
    QCOMPARE(control->remainingTime(), 0);
    QTest::qWait(500);
    // After the wait the count is still 7: the cancelled off-period does not toggle back.
    QCOMPARE(m_bench->relayWrites().size(), 7);
}

void AdvancedRelayControlTest::goneDriverWritesNothing()
{
    auto control = makeControl(2, 1);
    QSignalSpy finished(control.get(), &AdvancedRelayControl::processFinished);
    QVERIFY(finished.isValid());
    QSignalSpy failed(control.get(), &AdvancedRelayControl::writeFailed);
    QVERIFY(failed.isValid());
    // The control keeps its pointer to the driver. The test expects it to notice the deletion and
    // send nothing.
    delete m_driver;
    m_driver = nullptr;
    // The driver might still have a try on its way, so the fixture log is cleared only after this
    // wait.
    QTest::qWait(100); // a late try of the construction's read may still be on its way
    m_relay->clearRequests();

    control->setRelay(false);
    // A write with no driver is reported as failed at once.
    QCOMPARE(failed.count(), 1);
    QVERIFY(!control->getRelayState());
    QVERIFY(control->checkState()); // a read that does not happen counts as the bit 0
    control->temporarySetRelayOff(100);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
    // Starting and stopping a cycle without a driver must not send anything either.
    control->startCycle(500, 100, true);
    control->stop();
    control.reset();
    // No request reached the fixture from any call made after the driver was deleted.
    QCOMPARE(m_relay->requests().size(), 0);

    // Ordinary Qt ownership: a parent deletes the driver (created first)
    // before the control, whose destructor would rest the relay.
    auto *parent = new QObject;
    // The driver is created under the parent first, so the parent's destructor deletes it before
    // the control.
    auto *driver = new TempDriverM1(parent);
    driver->setIOInterface(m_link);
    driver->setAddress(Address);
    driver->setTimeout(TestTimeoutMs);
    auto *owned = new AdvancedRelayControl(driver, 1, 0, parent);
    // A running off-period means the control's destructor would normally write the enabling byte.
    owned->temporarySetRelayOff(5000);
    m_relay->clearRequests();
    delete parent;
    // The wait covers any delayed write; none may reach the fixture.
    QTest::qWait(200);
    QCOMPARE(m_relay->requests().size(), 0);
}

// A QCoreApplication event loop without a GUI, which the timers, signal spies and socket need.
QTEST_GUILESS_MAIN(AdvancedRelayControlTest)
#include "tst_advancedrelaycontrol.moc"
