/*
 * Tests the request engine of CommonDriver over a TCP link to a local RelayFixture, which records
 * each request frame and, as a test sets it, answers, delays, stays silent, pushes unrequested
 * frames or drops the connection. init creates the relay, a link to the relay's port and a
 * ProbeDriver at address 3 with a 200 ms timeout; cleanup deletes them in the reverse order. Tests
 * that delete the driver or the link themselves set the member to null so that cleanup's delete
 * does nothing. Frames are address, command, a one-byte length and the payload, as the hex strings
 * show. The cases cover attempts and timeouts, callbacks, the stray and late reply counters, the
 * quiet window after an unanswered question, deletion during a wait and loss of the link.
 */
#include "callbacktable.h"
#include "commondriver.h"
#include "driverproperty.h"
#include "driverpropertywriteonly.h"
#include "relayfixture.h"
#include "zktcpsocketiointerface.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// Both the driver's timeout and, unless a test sets it, its quiet window:
// lateReplyCannotAnswerTheNextCall reads the default window back as this value.
constexpr int TestTimeoutMs = 200;

// A payload that cannot travel in one frame.
struct Oversized
{
    // 300 is more than the 255 a one-byte length field, as in the frames below, can state.
    char bytes[300];
};

// A module driver of the simplest kind, with a property of each family member.
class ProbeDriver : public CommonDriver
{
public:
    // Each property takes the driver, a request code and a set code: the hex checks show 40 and 41
    // as 0x28 and 0x29, 42 and 43 as 0x2A and 0x2B, and the switch, with no request code, setting
    // with 46 (0x2E).
    explicit ProbeDriver(QObject *parent = nullptr)
        : CommonDriver(parent)
        , text(new DriverProperty<QString>(this, 40, 41))
        , number(new DriverProperty<float>(this, 42, 43))
        , oversized(new DriverProperty<Oversized>(this, 44, 45))
        , sw(new DriverPropertyWriteOnly<bool>(this, NO_COMMAND, 46))
    {
    }
    ~ProbeDriver() override
    {
        delete text;
        delete number;
        delete oversized;
        delete sw;
    }
    // Give the tests the raw bytes behind a typed property, to check that nothing was encoded or
    // stored.
    template<typename P>
    static QByteArray sentBytes(P *property)
    {
        return base(property)->sentData();
    }
    template<typename P>
    static QByteArray currentBytes(P *property)
    {
        return base(property)->currentData();
    }

    DriverProperty<QString> *text;
    DriverProperty<float> *number;
    DriverProperty<Oversized> *oversized;
    DriverPropertyWriteOnly<bool> *sw;
};

} // namespace

class DriverEngineTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void answeredReadStoresReplyAndRunsCallbacksInOrder();
    void acknowledgementRunsOnlyAcknowledgedCallbacks();
    void silentModuleCostsOneTimeoutPerAttempt();
    void zeroAttemptsSendNothing();
    void localValuesSendNothing();
    void requestValueForgetsTheLastSentValue();
    void commandFfIsTakenByTypeSetterSide();
    void laterPropertyTakesACodeOver();
    void eepromWritedOncePerAcknowledgement();
    void frameForAnotherAddressDoesNotEndTheWait();
    void lateReplyIsStoredButTheWaitFails();
    void oversizedPayloadIsRefused();
    void withoutLinkRequestsTimeOut();
    void readDeviceInfoStopsAtFirstFailure();
    void receiverSendingDuringDispatchLeavesOthersIntact();
    void writeOnlySwitchSendsOneByte();

    void replyWithAnotherCommandAnswersNothing_data();
    void replyWithAnotherCommandAnswersNothing();
    void lateReplyCannotAnswerTheNextCall_data();
    void lateReplyCannotAnswerTheNextCall();
    void quietWindowEndsWithoutTheLateReply();
    void quietWindowHoldsOnlyItsAddress();
    void timerDuringTheQuietWindowAsksAfterIt();
    void driverDeletedInsideAWait_data();
    void driverDeletedInsideAWait();
    void deletedLinkLeavesTheDeviceWithoutOne();
    void negativeTimesAreRefused();
    void timeoutNeverEndsEarly();
    void roundTripIsMeasuredForAnswers();
    void waitEndsWhenTheLinkGoesDown_data();
    void waitEndsWhenTheLinkGoesDown();
    void replyAfterTheWindowCannotAnswerTheNextCall();

private:
    RelayFixture *m_relay = nullptr;
    zkTcpSocketIOInterface *m_link = nullptr;
    ProbeDriver *m_driver = nullptr;
};

// Host and port are only set here; no connection exists until the first request, which
// localValuesSendNothing relies on.
void DriverEngineTest::init()
{
    m_relay = new RelayFixture;
    QVERIFY(m_relay->listen());
    m_link = new zkTcpSocketIOInterface;
    m_link->setHost(QHostAddress::LocalHost);
    m_link->setPort(m_relay->port());
    m_driver = new ProbeDriver;
    m_driver->setIOInterface(m_link);
    m_driver->setAddress(3);
    m_driver->setTimeout(TestTimeoutMs);
}

void DriverEngineTest::cleanup()
{
    // The driver goes before its link, and the link before the relay it connects to; deleting null
    // does nothing.
    delete m_driver;
    delete m_link;
    delete m_relay;
}

// Firmware version is asked with code 9, and the relay answers it with "1.4.2".
void DriverEngineTest::answeredReadStoresReplyAndRunsCallbacksInOrder()
{
    m_relay->setAnswer(3, 9, "1.4.2");
    QStringList order;
    QString seenInCallback;
    auto *table = m_driver->firmwareVersion()->receivedCallbacks();
    // add returns ids counting up from 1; the callbacks run in the order added, and currentValue
    // already holds the reply when they run.
    QCOMPARE(table->add([&] {
        order << "first";
        seenInCallback = m_driver->firmwareVersion()->currentValue();
    }), 1);
    QCOMPARE(table->add([&] { order << "second"; }), 2);

    bool ok = false;
    QCOMPARE(m_driver->firmwareVersion()->getValueSync(&ok, 1), QStringLiteral("1.4.2"));
    QVERIFY(ok);
    QCOMPARE(order, QStringList({ "first", "second" }));
    QCOMPARE(seenInCallback, QStringLiteral("1.4.2"));
    // 03 09 00: address 3 asks for the firmware version without payload
    QCOMPARE(m_relay->receivedBytes(), QByteArray::fromHex("030900"));
}

void DriverEngineTest::acknowledgementRunsOnlyAcknowledgedCallbacks()
{
    // The relay acknowledges any command it has no answer for, which is the reply a set receives
    // here.
    m_relay->setAcknowledgeUnknown(true);
    m_driver->number->setCurrentValue(5.0f);
    int received = 0, acknowledged = 0;
    m_driver->number->receivedCallbacks()->add([&] { ++received; });
    m_driver->number->acknowledgedCallbacks()->add([&] { ++acknowledged; });

    bool ok = false;
    m_driver->number->setValueSync(2.5f, &ok, 1);
    QVERIFY(ok);
    QCOMPARE(acknowledged, 1);
    // An acknowledgement runs only the acknowledged callbacks and leaves currentValue at 5.0,
    // while lastSentValue takes 2.5.
    QCOMPARE(received, 0);
    QCOMPARE(m_driver->number->currentValue(), 5.0f);
    QCOMPARE(m_driver->number->lastSentValue(), 2.5f);
    // 03 2B 04 <2.5f>
    QCOMPARE(m_relay->receivedBytes(), QByteArray::fromHex("032b0400002040"));
}

void DriverEngineTest::silentModuleCostsOneTimeoutPerAttempt()
{
    m_relay->setAnswer(3, 42, QByteArray::fromHex("0000803f"));
    // Retries until the answer 1.0 has arrived, so the failing calls below have a known current
    // value to return.
    QVERIFY(QTest::qWaitFor([&] { return m_driver->number->getValueSync(nullptr, 1) == 1.0f; }));
    m_relay->setSilent(true);
    m_relay->clearRequests();

    bool ok = true;
    QElapsedTimer clock;
    clock.start();
    // Three attempts against a silent relay: three identical frames go out, about 3 * 200 = 600 ms
    // pass, and the call returns the unchanged 1.0.
    QCOMPARE(m_driver->number->getValueSync(&ok, 3), 1.0f);
    const qint64 elapsed = clock.elapsed();
    QVERIFY(!ok);
    QCOMPARE(m_relay->requests().size(), 3);
    for (const RelayFrame &request : m_relay->requests())
        QCOMPARE(request, (RelayFrame { 3, 42, {} }));
    QVERIFY2(elapsed >= 3 * TestTimeoutMs - 50, qPrintable(QString::number(elapsed)));
}

void DriverEngineTest::zeroAttemptsSendNothing()
{
    m_driver->number->setCurrentValue(7.0f);
    // Zero and negative counts both make the call fail at once, returning the current value.
    for (int attempts : { 0, -2 }) {
        bool ok = true;
        QCOMPARE(m_driver->number->getValueSync(&ok, attempts), 7.0f);
        QVERIFY(!ok);
        ok = true;
        m_driver->command0()->executeSync(&ok, attempts);
        QVERIFY(!ok);
    }
    // Gives any frame that might still be sent time to reach the relay before checking.
    QTest::qWait(50);
    QVERIFY(m_relay->receivedBytes().isEmpty());
}

void DriverEngineTest::localValuesSendNothing()
{
    m_driver->text->setCurrentValue(QStringLiteral("Grüße"));
    QCOMPARE(m_driver->text->currentValue(), QStringLiteral("Grüße"));
    m_driver->number->setCurrentValue(-3.25f);
    QCOMPARE(m_driver->number->currentValue(), -3.25f);
    QTest::qWait(50);
    // Setting a value locally does not even open a connection.
    QCOMPARE(m_relay->connectionCount(), 0);
}

// setValue records lastSentValue, and requestValue resets it to a default-built value: an empty
// string, 0.0f.
void DriverEngineTest::requestValueForgetsTheLastSentValue()
{
    m_driver->text->setValue(QStringLiteral("abc"));
    QCOMPARE(m_driver->text->lastSentValue(), QStringLiteral("abc"));
    m_driver->text->requestValue();
    QCOMPARE(m_driver->text->lastSentValue(), QString());
    m_driver->number->setValue(1.0f);
    m_driver->number->requestValue();
    QCOMPARE(m_driver->number->lastSentValue(), 0.0f);
    // 03 29 03 "abc", 03 28 00, 03 2B 04 <1.0f>, 03 2A 00
    QVERIFY(m_relay->waitForRequests(4));
    QCOMPARE(m_relay->receivedBytes(),
             QByteArray::fromHex("032903616263" "032800" "032b040000803f" "032a00"));
}

void DriverEngineTest::commandFfIsTakenByTypeSetterSide()
{
    m_driver->type()->setCurrentValue(QStringLiteral("before"));
    int runs = 0;
    m_driver->type()->receivedCallbacks()->add([&] { ++runs; });
    // Open the connection with a request the relay leaves unanswered, then
    // send 03 FF 07 "payload" unrequested.
    m_driver->setQuietWindow(0);
    // One attempt at udid with no answer set, so the call fails once the timeout has passed.
    bool ok = true;
    m_driver->udid()->getValueSync(&ok, 1);
    QVERIFY(!ok);
    m_relay->push(RelayFrame::bytes(3, 0xff, "payload"));
    // The pushed frame counts as stray; type keeps "before", its callback does not run, and udid
    // stores nothing.
    QTRY_COMPARE(m_driver->strayFrames(), quint64(1));
    QCOMPARE(m_driver->type()->currentValue(), QStringLiteral("before"));
    QCOMPARE(runs, 0);
    QCOMPARE(ProbeDriver::currentBytes(m_driver->udid()), QByteArray());
}

void DriverEngineTest::laterPropertyTakesACodeOver()
{
    // Properties live as long as their driver, so this one outlives it here.
    std::unique_ptr<DriverPropertyReadOnly<QString>> newcomer(
            new DriverPropertyReadOnly<QString>(m_driver, 6, NO_COMMAND));
    m_relay->setAnswer(3, 6, "SSPD");
    bool ok = false;
    // The newcomer shares code 6 with type's getter, and the reply to code 6 now goes to the
    // newcomer.
    QCOMPARE(newcomer->getValueSync(&ok, 1), QStringLiteral("SSPD"));
    QVERIFY(ok);
    QCOMPARE(m_driver->type()->currentValue(), QString());
    // type's own request is answered with ok, yet its value stays empty because the newcomer takes
    // the reply.
    m_driver->type()->getValueSync(&ok, 1);
    QVERIFY(ok);
    QCOMPARE(m_driver->type()->currentValue(), QString());
    // Deleting the driver before the newcomer gives the order the comment above requires; null
    // keeps cleanup from deleting it twice.
    delete m_driver;
    m_driver = nullptr;
}

void DriverEngineTest::eepromWritedOncePerAcknowledgement()
{
    QSignalSpy spy(m_driver, &CommonDriver::eepromWrited);
    QVERIFY(spy.isValid());
    m_relay->setAcknowledgeUnknown(true);
    bool ok = false;
    // The acknowledged command 12 raises eepromWrited once.
    m_driver->writeEeprom()->executeSync(&ok, 1);
    QVERIFY(ok);
    QCOMPARE(spy.count(), 1);
    // Unrequested acknowledgements count as well.
    m_relay->push(RelayFrame::bytes(3, 12) + RelayFrame::bytes(3, 12) + RelayFrame::bytes(4, 12));
    QTRY_COMPARE(spy.count(), 3);
    // The wait shows no further signal follows.
    QTest::qWait(50);
    QCOMPARE(spy.count(), 3);
}

void DriverEngineTest::frameForAnotherAddressDoesNotEndTheWait()
{
    // The driver now has address 4, and the relay answers it 20 ms later, but addressed to 3.
    m_driver->setAddress(4);
    m_relay->setAnswer(4, 6, "mine");
    m_relay->setReplyAddress(3);
    m_relay->setDelay(20);
    bool ok = true;
    QElapsedTimer clock;
    clock.start();
    m_driver->type()->getValueSync(&ok, 1);
    QVERIFY(!ok);
    // The wrong-address reply does not end the wait, so the whole timeout passes, less a 20 ms
    // margin.
    QVERIFY(clock.elapsed() >= TestTimeoutMs - 20);
    QCOMPARE(m_driver->type()->currentValue(), QString());
}

void DriverEngineTest::lateReplyIsStoredButTheWaitFails()
{
    m_relay->setAnswer(3, 7, "late");
    // The answer comes at 350 ms, 150 ms after the 200 ms timeout.
    m_relay->setDelay(TestTimeoutMs + 150);
    bool ok = true;
    m_driver->modification()->getValueSync(&ok, 1);
    QVERIFY(!ok);
    // The call has already failed, yet the reply is stored once it arrives.
    QTRY_COMPARE(m_driver->modification()->currentValue(), QStringLiteral("late"));
}

void DriverEngineTest::oversizedPayloadIsRefused()
{
    m_relay->setAcknowledgeUnknown(true);
    Oversized value {};
    bool ok = true;
    QElapsedTimer clock;
    clock.start();
    m_driver->oversized->setValueSync(value, &ok, 3);
    QVERIFY(!ok);
    // All three attempts fail without waiting out even one timeout.
    QVERIFY(clock.elapsed() < TestTimeoutMs);
    m_driver->oversized->setValue(value);
    // The asynchronous set records no sent bytes either, and no connection is opened.
    QCOMPARE(ProbeDriver::sentBytes(m_driver->oversized), QByteArray());
    QTest::qWait(50);
    QCOMPARE(m_relay->connectionCount(), 0);
}

void DriverEngineTest::withoutLinkRequestsTimeOut()
{
    // A driver with no link: the request can only fail.
    CommonDriver lonely;
    lonely.setTimeout(TestTimeoutMs);
    lonely.setIOInterface(nullptr);
    QCOMPARE(lonely.ioInterface(), nullptr);
    bool ok = true;
    lonely.type()->getValueSync(&ok, 1);
    QVERIFY(!ok);
}

void DriverEngineTest::readDeviceInfoStopsAtFirstFailure()
{
    m_relay->setAnswer(3, 6, "T");
    m_relay->setAnswer(3, 7, "M");
    // Codes 6, 7 and 8 are asked in that order, and nothing after 8, which has no answer.
    QVERIFY(!m_driver->readDeviceInfoSync());
    QList<quint8> asked;
    for (const RelayFrame &request : m_relay->requests())
        asked << request.command;
    QCOMPARE(asked, QList<quint8>({ 6, 7, 8 }));

    m_relay->clearRequests();
    m_relay->setAnswer(3, 8, "H");
    m_relay->setAnswer(3, 9, "F");
    m_relay->setAnswer(3, 10, "D");
    // A 12-byte udid for code 5, the last question of the full read.
    m_relay->setAnswer(3, 5, QByteArray::fromHex("0102030405060708090a0b0c"));
    QVERIFY(m_driver->readDeviceInfoSync());
    // With every answer present all six questions go out, ending with the udid.
    QCOMPARE(m_relay->requests().size(), 6);
    QCOMPARE(m_driver->udid()->currentValue().toByteArray(),
             QByteArray::fromHex("0102030405060708090a0b0c"));
}

void DriverEngineTest::receiverSendingDuringDispatchLeavesOthersIntact()
{
    // Two drivers for one module on one link: the first asks again from its
    // callback, which clears the link's receive buffer mid-emission.
    CommonDriver second;
    second.setIOInterface(m_link);
    second.setAddress(3);
    m_driver->type()->receivedCallbacks()->add([this] { m_driver->firmwareVersion()->requestValue(); });

    // A 203-byte reply, larger than the others in these tests, so it is still being dispatched
    // when the callback asks again.
    const QByteArray text = QByteArray(200, 'x') + "END";
    m_relay->setAnswer(3, 6, text);
    m_relay->setAnswer(3, 9, "F");
    bool ok = false;
    m_driver->type()->getValueSync(&ok, 1);
    QVERIFY(ok);
    // The second driver at the same address gets the whole text even though the first one's
    // callback sent a request in the middle of dispatch.
    QCOMPARE(second.type()->currentValue(), QString::fromLatin1(text));
    QVERIFY(m_relay->waitForRequests(2));
    // The callback's request for the firmware version went out second.
    QCOMPARE(m_relay->requests().at(1), (RelayFrame { 3, 9, {} }));
}

void DriverEngineTest::writeOnlySwitchSendsOneByte()
{
    m_relay->setAcknowledgeUnknown(true);
    bool ok = false;
    // true goes out as one payload byte, 01.
    m_driver->sw->setValueSync(true, &ok, 1);
    QVERIFY(ok);
    QVERIFY(m_driver->sw->lastSentValue());
    // 03 2E 01 01
    QCOMPARE(m_relay->receivedBytes(), QByteArray::fromHex("032e0101"));
}

void DriverEngineTest::replyWithAnotherCommandAnswersNothing_data()
{
    QTest::addColumn<quint8>("replyCommand");
    QTest::addColumn<QString>("typeAfter");

    // Both are dispatched as before; neither answers the udid request (5).
    QTest::newRow("0xFF, taken by the setter side of type") << quint8(0xff) << QString();
    QTest::newRow("6, the type's getter: stored") << quint8(6) << QStringLiteral("wrong");
}

void DriverEngineTest::replyWithAnotherCommandAnswersNothing()
{
    QFETCH(quint8, replyCommand);
    QFETCH(QString, typeAfter);

    // Every reply carries the wrong command code for the udid request.
    m_relay->setResponder([replyCommand](const RelayFrame &) {
        return RelayFrame::bytes(3, replyCommand, "wrong");
    });
    bool ok = true;
    m_driver->udid()->getValueSync(&ok, 1);
    QVERIFY(!ok);
    QCOMPARE(m_driver->type()->currentValue(), typeAfter);
    QCOMPARE(ProbeDriver::currentBytes(m_driver->udid()), QByteArray());
    // Exactly one stray frame, no late reply, and -1 as the round trip because no answer was
    // measured.
    QCOMPARE(m_driver->strayFrames(), quint64(1));
    QCOMPARE(m_driver->lateReplies(), quint64(0));
    QCOMPARE(m_driver->lastRoundTripNs(), qint64(-1));
}

void DriverEngineTest::lateReplyCannotAnswerTheNextCall_data()
{
    // A window of -1 keeps the default, which equals the 200 ms timeout.
    QTest::addColumn<int>("window");
    QTest::addColumn<bool>("secondAnswered");
    QTest::addColumn<QString>("secondValue");

    // Every reply comes 100 ms after the timeout. With the window the first
    // reply is waited out and the second call fails, as it must; without it
    // the first call's reply is taken as the second call's answer.
    QTest::newRow("quiet window") << -1 << false << QStringLiteral("r1");
    QTest::newRow("window 0: the old behaviour") << 0 << true << QStringLiteral("r1");
}

void DriverEngineTest::lateReplyCannotAnswerTheNextCall()
{
    QFETCH(int, window);
    QFETCH(bool, secondAnswered);
    QFETCH(QString, secondValue);

    if (window >= 0)
        m_driver->setQuietWindow(window);
    // Check that the default window equals the timeout when no window is set.
    QCOMPARE(m_driver->quietWindow(), window >= 0 ? window : TestTimeoutMs);
    int replies = 0;
    m_relay->setResponder([&replies](const RelayFrame &request) {
        return RelayFrame::bytes(request.address, request.command,
                                 QByteArray("r") + QByteArray::number(++replies));
    });
    // Each reply is due 300 ms after its request.
    m_relay->setDelay(TestTimeoutMs + 100);

    bool ok = true;
    m_driver->modification()->getValueSync(&ok, 1);
    QVERIFY(!ok);
    // Trace with the window: the first call fails at 200 ms, r1 comes at 300 ms within the window,
    // the second request goes out at 400 ms and fails at 600 ms, returning the stored r1. Without
    // it: the second request goes out at 200 ms and r1, at 300 ms, answers it.
    QCOMPARE(m_driver->modification()->getValueSync(&ok, 1), secondValue);
    QCOMPARE(ok, secondAnswered);
    if (!secondAnswered) {
        // Both late replies still reach the property, and are counted.
        QTRY_COMPARE(m_driver->modification()->currentValue(), QStringLiteral("r2"));
        QCOMPARE(m_driver->lateReplies(), quint64(2));
        QCOMPARE(m_driver->strayFrames(), quint64(0));
    }
}

void DriverEngineTest::quietWindowEndsWithoutTheLateReply()
{
    m_relay->setSilent(true);
    QElapsedTimer clock;
    QList<qint64> arrivals;
    // Records when each request reaches the relay, measured from one clock.
    connect(m_relay, &RelayFixture::requestReceived, this, [&] { arrivals << clock.elapsed(); });
    clock.start();
    bool ok = true;
    m_driver->type()->getValueSync(&ok, 1);
    QVERIFY(!ok);
    m_driver->type()->getValueSync(&ok, 1);
    QVERIFY(!ok);
    QTRY_COMPARE(arrivals.size(), 2);
    // The second question waits out the timeout and the window, never less.
    QVERIFY2(arrivals.at(1) - arrivals.at(0) >= 2 * TestTimeoutMs - 5,
             qPrintable(QString::number(arrivals.at(1) - arrivals.at(0))));
}

void DriverEngineTest::quietWindowHoldsOnlyItsAddress()
{
    // Module 3 answers late, module 4 at once; both sit behind one link.
    CommonDriver other;
    other.setIOInterface(m_link);
    other.setAddress(4);
    other.setTimeout(TestTimeoutMs);
    QElapsedTimer clock;
    clock.start();
    qint64 latePushedAt = -1;
    qint64 otherAskedAt = -1;
    // Address 4 is answered at once; address 3 is answered only by a push 300 ms later.
    m_relay->setResponder([&](const RelayFrame &request) {
        if (request.address == 4) {
            otherAskedAt = clock.elapsed();
            return RelayFrame::bytes(4, request.command, "four");
        }
        QTimer::singleShot(TestTimeoutMs + 100, m_relay, [&, request] {
            latePushedAt = clock.elapsed();
            m_relay->push(RelayFrame::bytes(3, request.command, "three"));
        });
        return QByteArray();
    });

    bool ok = true;
    m_driver->type()->getValueSync(&ok, 1);
    QVERIFY(!ok);
    // The other module is asked at once: the window holds only address 3.
    QCOMPARE(other.type()->getValueSync(&ok, 1), QStringLiteral("four"));
    QVERIFY(ok);
    QVERIFY(otherAskedAt >= 0);
    // The late push has not happened yet, so module 4 was asked and answered before 300 ms had
    // passed.
    QVERIFY2(latePushedAt < 0, qPrintable(QString::number(latePushedAt)));
    // Module 3's next question waits for its late reply, which is known
    // for what it is.
    m_relay->setAnswer(3, 7, "M");
    m_relay->setResponder({});
    // Waits out module 3's window, so the push arrives first and is counted as late.
    QCOMPARE(m_driver->modification()->getValueSync(&ok, 1), QStringLiteral("M"));
    QVERIFY(ok);
    QVERIFY(latePushedAt >= 0);
    QCOMPARE(m_driver->lateReplies(), quint64(1));
    // The late reply is still stored in the property that asked for it.
    QCOMPARE(m_driver->type()->currentValue(), QStringLiteral("three"));
    QCOMPARE(other.strayFrames(), quint64(0));
}

void DriverEngineTest::timerDuringTheQuietWindowAsksAfterIt()
{
    // The first question stays unanswered; a timer that fires while the next
    // question waits out the window asks a question of its own from there,
    // which goes out after the one it waits inside.
    m_relay->setAnswer(3, 6, "T");
    m_relay->setAnswer(3, 9, "F");
    bool ok = true;
    m_driver->modification()->getValueSync(&ok, 1);
    QVERIFY(!ok);

    bool nestedOk = false;
    QString nested;
    // Fires 50 ms into the window that the type question is waiting out.
    QTimer::singleShot(TestTimeoutMs / 4, this,
                       [&] { nested = m_driver->firmwareVersion()->getValueSync(&nestedOk, 1); });
    QCOMPARE(m_driver->type()->getValueSync(&ok, 1), QStringLiteral("T"));
    QVERIFY(ok);
    QVERIFY(nestedOk);
    QCOMPARE(nested, QStringLiteral("F"));
    QList<quint8> asked;
    for (const RelayFrame &request : m_relay->requests())
        asked << request.command;
    // Order: the failed 7, then 6, which was waiting for the window, then the timer's 9.
    QCOMPARE(asked, QList<quint8>({ 7, 6, 9 }));
}

void DriverEngineTest::driverDeletedInsideAWait_data()
{
    QTest::addColumn<bool>("inQuietWindow");
    QTest::newRow("waiting for the answer") << false;
    QTest::newRow("waiting out the quiet window") << true;
}

void DriverEngineTest::driverDeletedInsideAWait()
{
    QFETCH(bool, inQuietWindow);
    // Silent relay: every question runs to its timeout, so deletion is sure to land inside a wait.
    m_relay->setSilent(true);
    bool ok = true;
    if (inQuietWindow) {
        m_driver->type()->getValueSync(&ok, 1);
        QVERIFY(!ok);
    }
    // The user closes the window that owns the driver while it waits.
    QPointer<ProbeDriver> watch(m_driver);
    QTimer::singleShot(TestTimeoutMs / 4, this, [this] {
        delete m_driver;
        m_driver = nullptr;
    });
    ok = true;
    // The call returns an empty string with ok false, although three attempts were allowed.
    QCOMPARE(watch->firmwareVersion()->getValueSync(&ok, 3), QString());
    QVERIFY(!ok);
    QVERIFY(watch.isNull());
    // Nothing more was sent once the driver was gone.
    QTest::qWait(TestTimeoutMs);
    // One request in both rows: the firmware question, or the type question when the firmware one
    // never left the window.
    QCOMPARE(m_relay->requests().size(), 1);
}

void DriverEngineTest::deletedLinkLeavesTheDeviceWithoutOne()
{
    m_relay->setAnswer(3, 6, "T");
    bool ok = false;
    m_driver->type()->getValueSync(&ok, 1);
    QVERIFY(ok);
    delete m_link;
    m_link = nullptr;
    // Deleting the link clears the driver's interface pointer.
    QCOMPARE(m_driver->ioInterface(), nullptr);
    m_driver->type()->getValueSync(&ok, 1);
    QVERIFY(!ok);
    // An asynchronous request without a link must return without effect.
    m_driver->type()->requestValue();
}

void DriverEngineTest::negativeTimesAreRefused()
{
    // A negative value is ignored and the previous one kept, here 200.
    m_driver->setTimeout(-1);
    QCOMPARE(m_driver->timeout(), TestTimeoutMs);
    m_driver->setQuietWindow(-1);
    QCOMPARE(m_driver->quietWindow(), TestTimeoutMs);
    m_driver->setQuietWindow(50);
    m_driver->setQuietWindow(-7);
    QCOMPARE(m_driver->quietWindow(), 50);
    // A silent module still ends the wait.
    m_relay->setSilent(true);
    bool ok = true;
    m_driver->type()->getValueSync(&ok, 1);
    QVERIFY(!ok);
}

void DriverEngineTest::timeoutNeverEndsEarly()
{
    // A coarse timer may fire 5 % early; the promised timeout is a minimum.
    m_relay->setSilent(true);
    // No window, so each run measures the timeout alone.
    m_driver->setQuietWindow(0);
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer clock;
        clock.start();
        bool ok = true;
        m_driver->type()->getValueSync(&ok, 1);
        const qint64 elapsed = clock.elapsed();
        QVERIFY(!ok);
        // Each of five runs must take at least the full 200 ms.
        QVERIFY2(elapsed >= TestTimeoutMs, qPrintable(QString::number(elapsed)));
    }
}

void DriverEngineTest::roundTripIsMeasuredForAnswers()
{
    m_relay->setAnswer(3, 6, "T");
    m_relay->setDelay(30);
    bool ok = false;
    QElapsedTimer clock;
    clock.start();
    m_driver->type()->getValueSync(&ok, 1);
    const qint64 outer = clock.nsecsElapsed();
    QVERIFY(ok);
    // The round trip includes the relay's 30 ms delay and cannot exceed the time measured around
    // the whole call.
    QVERIFY(m_driver->lastRoundTripNs() >= 30 * 1000000LL);
    QVERIFY(m_driver->lastRoundTripNs() <= outer);
    // Unrequested frames from the address count as stray, others not at all.
    m_relay->push(RelayFrame::bytes(3, 6, "again") + RelayFrame::bytes(4, 6, "other"));
    QTRY_COMPARE(m_driver->type()->currentValue(), QStringLiteral("again"));
    QCOMPARE(m_driver->strayFrames(), quint64(1));
}

void DriverEngineTest::waitEndsWhenTheLinkGoesDown_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("the relay closes the connection") << false;
    QTest::newRow("the relay resets the connection") << true;
}

// The relay drops the connection while a question waits: the answer can no
// longer come, so the question fails at once instead of after its timeout.
void DriverEngineTest::waitEndsWhenTheLinkGoesDown()
{
    QFETCH(bool, reset);
    constexpr int LongTimeoutMs = 3000;
    m_driver->setTimeout(LongTimeoutMs);
    m_relay->setAnswer(3, 6, "T");
    // 50 ms after the firmware request (9) arrives, the relay closes or resets every client.
    connect(m_relay, &RelayFixture::requestReceived, this, [this, reset](const RelayFrame &request) {
        if (request.command != 9)
            return;
        QTimer::singleShot(50, m_relay, [this, reset] {
            if (reset)
                m_relay->resetClients();
            else
                m_relay->disconnectClients();
        });
    });
    bool ok = false;
    m_driver->type()->getValueSync(&ok, 1);
    // The type question is answered before the drop, on the first connection.
    QVERIFY(ok);

    QElapsedTimer clock;
    clock.start();
    m_driver->firmwareVersion()->getValueSync(&ok, 1);
    QVERIFY(!ok);
    // The failure comes well before half of the 3000 ms timeout.
    QVERIFY2(clock.elapsed() < LongTimeoutMs / 2, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(m_link->linkState(), zkIOInterface::Down);
    // Nothing is held back for a late reply that cannot come; the next
    // question opens a new connection and is answered.
    clock.start();
    QCOMPARE(m_driver->type()->getValueSync(&ok, 1), QStringLiteral("T"));
    QVERIFY(ok);
    QVERIFY2(clock.elapsed() < LongTimeoutMs / 2, qPrintable(QString::number(clock.elapsed())));
    // The reconnect is the second connection, and no window delayed it.
    QCOMPARE(m_relay->connectionCount(), 2);
}

// A reply that comes after the quiet window has passed: it cannot arrive on
// the connection the next question goes out on, so it answers nothing.
void DriverEngineTest::replyAfterTheWindowCannotAnswerTheNextCall()
{
    int replies = 0;
    m_relay->setResponder([&replies](const RelayFrame &request) {
        return RelayFrame::bytes(request.address, request.command,
                                 QByteArray("r") + QByteArray::number(++replies));
    });
    // After the timeout and the window, while the next question waits.
    m_relay->setDelay(2 * TestTimeoutMs + TestTimeoutMs / 2);

    bool ok = true;
    m_driver->modification()->getValueSync(&ok, 1);
    QVERIFY(!ok);
    QCOMPARE(m_driver->modification()->getValueSync(&ok, 1), QString());
    QVERIFY(!ok);
    // The second question went out on a new connection.
    QCOMPARE(m_relay->connectionCount(), 2);
    // Gives both delayed replies time to come due before checking.
    QTest::qWait(3 * TestTimeoutMs);
    // The first reply went to the first connection, which was gone.
    QVERIFY(m_driver->modification()->currentValue() != QStringLiteral("r1"));
}

QTEST_GUILESS_MAIN(DriverEngineTest)
#include "tst_driverengine.moc"
