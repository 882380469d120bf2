// The flag a session call's waiters sleep on: a set() must never be lost,
// whatever the order in which setter and waiter get there, and a wait with
// a limit must end at it.
#include "calllatch.h"

#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

class TestCallLatch : public QObject
{
    Q_OBJECT
private slots:
    void setBeforeWait();
    void waitEndsAtItsLimit_data();
    void waitEndsAtItsLimit();
    void everyWaiterWakes();
    void noWakeUpLost();
};

void TestCallLatch::setBeforeWait()
{
    CallLatch latch;
    QVERIFY(!latch.isSet());
    latch.set();
    QVERIFY(latch.isSet());
    QVERIFY(latch.wait(-1));
    QVERIFY(latch.wait(0));
    latch.set(); // a second set changes nothing
    QVERIFY(latch.wait(10));
}

void TestCallLatch::waitEndsAtItsLimit_data()
{
    QTest::addColumn<int>("ms");
    QTest::newRow("none") << 0;
    QTest::newRow("50 ms") << 50;
    QTest::newRow("300 ms") << 300;
}

void TestCallLatch::waitEndsAtItsLimit()
{
    QFETCH(int, ms);
    CallLatch latch;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!latch.wait(ms));
    // Not before its limit (a wake-up by a signal or at random sleeps again),
    // and not much after it.
    QVERIFY2(timer.elapsed() >= ms, qPrintable(QString::number(timer.elapsed())));
    QVERIFY2(timer.elapsed() < ms + 3000, qPrintable(QString::number(timer.elapsed())));
}

void TestCallLatch::everyWaiterWakes()
{
    CallLatch latch;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (latch.wait(-1))
                ++woken;
        });
    QTest::qSleep(50); // most of them asleep by now
    latch.set();
    for (std::thread &waiter : waiters)
        waiter.join();
    QCOMPARE(woken.load(), 4);
}

void TestCallLatch::noWakeUpLost()
{
    // A setter and a waiter racing, many times over: a set() that slipped
    // between the waiter's look at the flag and its sleep would leave it
    // asleep until its limit.
    constexpr int Rounds = 20000;
    for (int round = 0; round < Rounds; ++round) {
        auto latch = std::make_shared<CallLatch>();
        std::thread setter([latch] { latch->set(); });
        QElapsedTimer timer;
        timer.start();
        const bool set = latch->wait(2000);
        setter.join();
        QVERIFY(set);
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QStringLiteral("round %1 slept %2 ms").arg(round).arg(timer.elapsed())));
    }
}

QTEST_APPLESS_MAIN(TestCallLatch)
#include "tst_calllatch.moc"
