// The request queue of a link against an in-process relay on loopback: one
// question on the bus at a time, a quiet window per address, the health of
// each address, and a link renewed only on evidence about the link.

#include "relayfixture.h"
#include "zkrequestqueue.h"
#include "zktcpsocketiointerface.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

constexpr int TimeoutMs = 200;
constexpr quint8 Type = 6;
constexpr quint8 Firmware = 9;

zkRequest question(quint8 address, quint8 command = Firmware, bool failFast = false)
{
    zkRequest request;
    request.address = address;
    request.command = command;
    request.timeoutMs = TimeoutMs;
    request.failFast = failFast;
    return request;
}

} // namespace

class tst_RequestQueue : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void answersMatchAddressAndCommand();
    void silentAddressDoesNotHoldOthers();
    void retryWaitsForItsOwnQuietWindow();
    void lateReplyNeverAnswersTheNextQuestion();
    void healthAfterFailuresInRow();
    void probeBringsModuleBack();
    void backgroundWaitsForCallers();
    void renewsOnlyOnEvidenceAboutTheLink_data();
    void renewsOnlyOnEvidenceAboutTheLink();
    void linkDownFailsWhatWaits();
    void receiverMayDeleteLinkOrSendAgain();
    void deletedReplyLeavesTheQueue();

private:
    zkReply *send(const zkRequest &request) { return m_link->queue()->send(request, this); }
    bool finished(zkReply *reply, int ms = 5000) { return QTest::qWaitFor([reply] { return reply->isFinished(); }, ms); }

    std::unique_ptr<RelayFixture> m_relay;
    std::unique_ptr<zkTcpSocketIOInterface> m_link;
    QSet<int> m_silent;                 // addresses the relay leaves unanswered
    QHash<int, int> m_delayMs;          // addresses answered this late
};

void tst_RequestQueue::init()
{
    m_silent.clear();
    m_delayMs.clear();
    m_relay = std::make_unique<RelayFixture>();
    QVERIFY(m_relay->listen());
    RelayFixture *relay = m_relay.get();
    // Every module answers its address as the payload, after its delay.
    m_relay->setResponder([this, relay](const RelayFrame &request) -> QByteArray {
        if (m_silent.contains(request.address))
            return {};
        const QByteArray reply = RelayFrame::bytes(request.address, request.command, QByteArray(1, char(request.address)));
        const int delay = m_delayMs.value(request.address);
        if (delay > 0) {
            QTimer::singleShot(delay, relay, [relay, reply] { relay->push(reply); });
            return {};
        }
        return reply;
    });
    m_link = std::make_unique<zkTcpSocketIOInterface>();
    m_link->setHost(m_relay->address());
    m_link->setPort(m_relay->port());
}

void tst_RequestQueue::cleanup()
{
    m_link.reset();
    m_relay.reset();
}

void tst_RequestQueue::answersMatchAddressAndCommand()
{
    // A frame of the right address but another command answers nothing.
    m_relay->setResponder([](const RelayFrame &request) {
        return RelayFrame::bytes(request.address, quint8(request.command + 1)) + RelayFrame::bytes(4, request.command)
                + RelayFrame::bytes(request.address, request.command, "ok");
    });
    zkReply *reply = send(question(3));
    QVERIFY(finished(reply));
    QCOMPARE(reply->error(), zkReply::NoError);
    QCOMPARE(reply->payload(), QByteArray("ok"));
    QVERIFY(reply->roundTripNs() > 0);
    QCOMPARE(m_link->queue()->statistics().strayFrames, quint64(2));
}

void tst_RequestQueue::silentAddressDoesNotHoldOthers()
{
    m_silent = {5};
    zkReply *silent = send(question(5));
    QTest::qWait(20); // on the bus now
    QElapsedTimer clock;
    clock.start();
    // Asked after the silent question: answered once its timeout has passed,
    // not after its quiet window too.
    zkReply *healthy = send(question(3));
    QVERIFY(finished(healthy));
    QCOMPARE(healthy->error(), zkReply::NoError);
    QVERIFY2(clock.elapsed() < TimeoutMs + TimeoutMs / 2, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(finished(silent));
    QCOMPARE(silent->error(), zkReply::NoAnswer);
    QVERIFY(m_link->queue()->isQuiet(5));
    // During 5's window the others go on.
    zkReply *again = send(question(4));
    QVERIFY(finished(again, TimeoutMs / 2));
    QCOMPARE(again->error(), zkReply::NoError);
}

void tst_RequestQueue::retryWaitsForItsOwnQuietWindow()
{
    m_silent = {5};
    zkRequest request = question(5);
    request.attempts = 2;
    zkReply *reply = send(request);
    QSignalSpy asked(m_relay.get(), &RelayFixture::requestReceived);
    QVERIFY(asked.isValid());
    QVERIFY(finished(reply));
    QCOMPARE(reply->tries(), 2);
    QCOMPARE(reply->error(), zkReply::NoAnswer);
    QCOMPARE(asked.size(), 2);
    // Meanwhile another address was free to be asked.
    QCOMPARE(m_link->queue()->statistics().unanswered, quint64(2));
}

void tst_RequestQueue::lateReplyNeverAnswersTheNextQuestion()
{
    // Address 5 answers after 1.5 timeouts: inside the quiet window.
    m_delayMs.insert(5, TimeoutMs * 3 / 2);
    zkReply *first = send(question(5));
    QVERIFY(finished(first));
    QCOMPARE(first->error(), zkReply::NoAnswer);
    // Sent at once, it waits behind the window; the late reply of the
    // first does not answer it, its own answer (late too) does not either.
    zkRequest second = question(5);
    second.timeoutMs = TimeoutMs * 2;
    zkReply *next = send(second);
    QVERIFY(finished(next));
    QCOMPARE(next->error(), zkReply::NoError);
    QVERIFY(QTest::qWaitFor([this] { return m_link->queue()->statistics().lateReplies == 1; }, 2000));
    QCOMPARE(m_relay->requests().size(), 2);
}

void tst_RequestQueue::healthAfterFailuresInRow()
{
    m_silent = {5};
    zkRequestQueue *queue = m_link->queue();
    QSignalSpy health(queue, &zkRequestQueue::healthChanged);
    QVERIFY(health.isValid());
    for (int i = 0; i < zkRequestQueue::NotAnsweringAfter; ++i) {
        zkReply *reply = send(question(5, Firmware, true));
        QVERIFY(finished(reply));
        QVERIFY2(reply->error() == zkReply::NoAnswer, qPrintable(QStringLiteral("%1 %2").arg(i).arg(reply->errorString())));
    }
    QCOMPARE(queue->health(5), zkRequestQueue::NotAnswering);
    QCOMPARE(health.last().at(1).value<zkRequestQueue::Health>(), zkRequestQueue::NotAnswering);

    // Fail fast: nothing sent, and the text says since when.
    const int asked = int(m_relay->requests().size());
    QElapsedTimer clock;
    clock.start();
    zkReply *fast = send(question(5, Firmware, true));
    QVERIFY(finished(fast));
    QVERIFY(clock.elapsed() < 100);
    QCOMPARE(fast->error(), zkReply::NotAnswering);
    QVERIFY2(QRegularExpression(QStringLiteral("^module 5 not answering since \\d\\d:\\d\\d:\\d\\d$"))
                     .match(fast->errorString())
                     .hasMatch(),
             qPrintable(fast->errorString()));
    QCOMPARE(int(m_relay->requests().size()), asked);

    // Without fail fast the question still goes out (zk-test's way), and
    // any frame from the module makes it answering again.
    m_silent.clear();
    zkReply *plain = send(question(5));
    QVERIFY(finished(plain));
    QCOMPARE(plain->error(), zkReply::NoError);
    QCOMPARE(queue->health(5), zkRequestQueue::Answering);
}

void tst_RequestQueue::probeBringsModuleBack()
{
    m_silent = {5};
    zkRequestQueue *queue = m_link->queue();
    queue->setProbing(true);
    for (int i = 0; i < zkRequestQueue::NotAnsweringAfter; ++i)
        QVERIFY(finished(send(question(5, Firmware, true))));
    QCOMPARE(queue->health(5), zkRequestQueue::NotAnswering);
    m_relay->clearRequests();
    m_silent.clear();
    // The first probe comes a second after the module went silent.
    QVERIFY(QTest::qWaitFor([queue] { return queue->health(5) == zkRequestQueue::Answering; },
                            zkRequestQueue::FirstProbeMs + 2000));
    const QList<RelayFrame> asked = m_relay->requests();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first().command, zkRequestQueue::ProbeCommand);
}

void tst_RequestQueue::backgroundWaitsForCallers()
{
    m_silent = {5};
    zkReply *busy = send(question(5));
    zkRequest rescan = question(20, Type);
    rescan.priority = zkRequest::Background;
    zkReply *background = send(rescan);
    zkReply *caller = send(question(3));
    QVERIFY(finished(background));
    QVERIFY(caller->isFinished()); // the caller went first
    QVERIFY(busy->isFinished());
    const QList<RelayFrame> asked = m_relay->requests();
    QCOMPARE(asked.size(), 3);
    QCOMPARE(asked.at(1).address, quint8(3));
    QCOMPARE(asked.at(2).address, quint8(20));
    // An answered background question counts; a silent one is no error.
    QCOMPARE(m_link->queue()->statistics().unanswered, quint64(1));
}

void tst_RequestQueue::renewsOnlyOnEvidenceAboutTheLink_data()
{
    QTest::addColumn<bool>("othersAnswer");
    QTest::addColumn<bool>("background");
    QTest::addColumn<int>("connections");
    // One module silent while others answer: the link is fine.
    QTest::newRow("one silent, others answer") << true << false << 1;
    // Nothing at all comes back: the connection is replaced, so that the
    // late replies owed on it cannot pass for later answers.
    QTest::newRow("everything silent") << false << false << 2;
    // The silence of an empty address asked in the background tells nothing.
    QTest::newRow("empty address in the background") << false << true << 1;
}

void tst_RequestQueue::renewsOnlyOnEvidenceAboutTheLink()
{
    QFETCH(bool, othersAnswer);
    QFETCH(bool, background);
    QFETCH(int, connections);
    m_silent = {5};
    zkRequest request = question(5);
    request.priority = background ? zkRequest::Background : zkRequest::Normal;
    zkReply *silent = send(request);
    QVERIFY(finished(silent));
    if (othersAnswer)
        QVERIFY(finished(send(question(3))));
    // Past the quiet window.
    QTest::qWait(TimeoutMs * 3 / 2);
    QVERIFY(QTest::qWaitFor([this] { return m_link->linkState() == zkIOInterface::Up; }, 3000));
    QVERIFY(finished(send(question(4))));
    QCOMPARE(m_relay->connectionCount(), connections);
    QCOMPARE(m_link->queue()->statistics().renewals, quint64(connections - 1));
}

void tst_RequestQueue::linkDownFailsWhatWaits()
{
    m_silent = {5};
    zkReply *inFlight = send(question(5));
    zkReply *waiting = send(question(3));
    QTest::qWait(20);
    m_relay->resetClients();
    // The question on the lost connection ends at once; the one behind it
    // goes out on a new connection.
    QVERIFY(finished(inFlight, TimeoutMs / 2));
    QCOMPARE(inFlight->error(), zkReply::LinkDown);
    QVERIFY(!inFlight->errorString().isEmpty());
    QVERIFY(finished(waiting));
    QCOMPARE(waiting->error(), zkReply::NoError);
    QCOMPARE(m_relay->connectionCount(), 2);
}

void tst_RequestQueue::receiverMayDeleteLinkOrSendAgain()
{
    // Inside finished(): a synchronous wait for another answer, nested in
    // the delivery of the first, then the link deleted from a receiver.
    zkReply *first = send(question(3));
    QByteArray nested;
    connect(first, &zkReply::finished, this, [this, &nested] {
        zkReply *inner = send(question(4));
        if (inner->waitForFinished())
            nested = inner->payload();
    });
    QVERIFY(finished(first));
    QVERIFY(QTest::qWaitFor([&nested] { return !nested.isEmpty(); }, 2000));
    QCOMPARE(nested, QByteArray(1, char(4)));

    zkReply *last = send(question(3));
    connect(m_link.get(), &zkIOInterface::msgReceived, this, [this] { m_link.reset(); });
    QPointer<zkReply> watched(last);
    QVERIFY(QTest::qWaitFor([this] { return !m_link; }, 2000));
    // The reply was the test's: it finished (aborted) with the queue.
    QVERIFY(watched);
    QVERIFY(QTest::qWaitFor([&watched] { return watched->isFinished(); }, 1000));
}

void tst_RequestQueue::deletedReplyLeavesTheQueue()
{
    m_silent = {5};
    zkReply *busy = send(question(5));
    zkReply *dropped = send(question(3));
    zkReply *aborted = send(question(4));
    delete dropped;
    aborted->abort();
    QCOMPARE(aborted->error(), zkReply::Aborted);
    zkReply *kept = send(question(6));
    QVERIFY(finished(kept));
    QVERIFY(busy->isFinished());
    const QList<RelayFrame> asked = m_relay->requests();
    QCOMPARE(asked.size(), 2);
    QCOMPARE(asked.at(1).address, quint8(6));
}

QTEST_MAIN(tst_RequestQueue)
#include "tst_requestqueue.moc"
