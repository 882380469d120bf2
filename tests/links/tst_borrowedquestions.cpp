// Questions asked on a borrowed thread (zkRequestQueue::askBorrowed()): the
// caller writes the question and reads the answer itself. Whatever else the
// link receives meanwhile (strays, a reply cut in pieces, a late reply, the
// end of the connection) must come out exactly as on the link's own thread,
// and a question handed back to the link's thread must still end.
//
// The relay runs on a thread of its own, as a control unit would: the
// borrowed wait does not process this thread's events.

#include "relayfixture.h"
#include "zkrequestqueue.h"
#include "zktcpsocketiointerface.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

constexpr int TimeoutMs = 300;
constexpr quint8 Firmware = 9;
constexpr quint8 Silent = 5;  // never answers
constexpr quint8 Late = 6;    // answers after the timeout
constexpr quint8 Closing = 7; // its question ends the connection

zkRequest question(quint8 address)
{
    zkRequest request;
    request.address = address;
    request.command = Firmware;
    request.timeoutMs = TimeoutMs;
    request.quietWindowMs = 2 * TimeoutMs;
    return request;
}

} // namespace

class tst_BorrowedQuestions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void endsAsOnTheLinksThread_data();
    void endsAsOnTheLinksThread();
    void lateReplyAnswersNothing();
    void handedOverQuestionStillEnds_data();
    void handedOverQuestionStillEnds();
    void notAskedWhileTheBusIsBusy();

private:
    struct Outcome
    {
        int calls = 0;
        zkReply::Error error = zkReply::NoError;
        QString text;
        bool onThisThread = false;
    };
    zkRequestQueue::Borrowed ask(quint8 address, Outcome *outcome, bool giveUp = false);
    void relay(std::function<void(RelayFixture *)> step);

    QThread m_relayThread;
    RelayFixture *m_relay = nullptr; // lives on m_relayThread
    std::unique_ptr<zkTcpSocketIOInterface> m_link;
};

void tst_BorrowedQuestions::initTestCase()
{
    m_relayThread.start();
    m_relay = new RelayFixture;
    m_relay->moveToThread(&m_relayThread);
    // Every module answers its address, except these.
    m_relay->setResponder([relay = m_relay](const RelayFrame &request) -> QByteArray {
        const QByteArray answer = RelayFrame::bytes(request.address, request.command, QByteArray(1, char(request.address)));
        switch (request.address) {
        case Silent:
            return {};
        case Late:
            QTimer::singleShot(TimeoutMs + 100, relay, [relay, answer] { relay->push(answer); });
            return {};
        case Closing:
            relay->disconnectClients();
            return {};
        case 3:
            // Strays before the answer: another address, another command.
            return RelayFrame::bytes(4, Firmware, "x") + RelayFrame::bytes(3, Firmware + 1, "y") + answer;
        default:
            return answer;
        }
    });
    bool listening = false;
    relay([&listening](RelayFixture *relay) { listening = relay->listen(); });
    QVERIFY(listening);
}

void tst_BorrowedQuestions::cleanupTestCase()
{
    relay([](RelayFixture *relay) { delete relay; });
    m_relayThread.quit();
    m_relayThread.wait();
}

void tst_BorrowedQuestions::relay(std::function<void(RelayFixture *)> step)
{
    QMetaObject::invokeMethod(m_relay, [this, step] { step(m_relay); }, Qt::BlockingQueuedConnection);
}

void tst_BorrowedQuestions::init()
{
    relay([](RelayFixture *relay) { relay->setSplitAt({}); });
    m_link = std::make_unique<zkTcpSocketIOInterface>();
    m_link->setHost(QHostAddress(QHostAddress::LocalHost));
    m_link->setPort(m_relay->port());
    QVERIFY(m_link->open());
    QVERIFY(QTest::qWaitFor([this] { return m_link->linkState() == zkIOInterface::Up; }, 5000));
}

void tst_BorrowedQuestions::cleanup()
{
    m_link.reset();
}

zkRequestQueue::Borrowed tst_BorrowedQuestions::ask(quint8 address, Outcome *outcome, bool giveUp)
{
    QThread *asking = QThread::currentThread();
    return m_link->queue()->askBorrowed(
            question(address), [giveUp] { return giveUp; },
            [outcome, asking](zkReply::Error error, const QString &text) {
                ++outcome->calls;
                outcome->error = error;
                outcome->text = text;
                outcome->onThisThread = QThread::currentThread() == asking;
            });
}

void tst_BorrowedQuestions::endsAsOnTheLinksThread_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<QList<int>>("split");
    QTest::addColumn<int>("error");
    QTest::addColumn<quint64>("strays");
    QTest::addColumn<bool>("linkEnds");

    QTest::newRow("answered") << 1 << QList<int>() << int(zkReply::NoError) << quint64(0) << false;
    QTest::newRow("answer in three pieces") << 2 << QList<int>{ 1, 3 } << int(zkReply::NoError) << quint64(0) << false;
    QTest::newRow("strays first") << 3 << QList<int>() << int(zkReply::NoError) << quint64(2) << false;
    QTest::newRow("silent") << int(Silent) << QList<int>() << int(zkReply::NoAnswer) << quint64(0) << false;
    QTest::newRow("connection ends") << int(Closing) << QList<int>() << int(zkReply::LinkDown) << quint64(0) << true;
}

void tst_BorrowedQuestions::endsAsOnTheLinksThread()
{
    QFETCH(int, address);
    QFETCH(QList<int>, split);
    QFETCH(int, error);
    QFETCH(quint64, strays);
    QFETCH(bool, linkEnds);
    relay([split](RelayFixture *relay) { relay->setSplitAt(split); });

    // What the devices see: every frame once, the answer as an answer.
    QList<zkRequestQueue::FrameKind> kinds;
    connect(m_link.get(), &zkIOInterface::msgReceived, this,
            [this, &kinds] { kinds.append(m_link->queue()->currentFrameKind()); });
    QSignalSpy states(m_link.get(), &zkIOInterface::linkStateChanged);

    Outcome outcome;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(ask(quint8(address), &outcome), zkRequestQueue::Borrowed::Ended);
    const qint64 took = clock.elapsed();
    QCOMPARE(outcome.calls, 1);
    QVERIFY(outcome.onThisThread);
    QCOMPARE(int(outcome.error), error);
    const zkRequestQueue::Statistics statistics = m_link->queue()->statistics();
    QCOMPARE(statistics.questions, quint64(1));
    QCOMPARE(statistics.strayFrames, strays);
    if (error == zkReply::NoError) {
        QCOMPARE(kinds.count(zkRequestQueue::Answer), 1);
        QCOMPARE(qsizetype(kinds.size()), qsizetype(1 + strays));
        QCOMPARE(m_link->queue()->health(quint8(address)), zkRequestQueue::Answering);
        QVERIFY(took < TimeoutMs);
    }
    if (error == zkReply::NoAnswer) {
        // Not given up before its time, and its address waits for the late reply.
        QVERIFY2(took >= TimeoutMs - 5, qPrintable(QString::number(took)));
        QCOMPARE(statistics.unanswered, quint64(1));
        QVERIFY(m_link->queue()->isQuiet(quint8(address)));
    }
    // The end of the connection is the link's own thread's to publish.
    QCOMPARE(states.count(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(m_link->linkState(), linkEnds ? zkIOInterface::Down : zkIOInterface::Up);
    // Nothing else ends later.
    QTest::qWait(50);
    QCOMPARE(outcome.calls, 1);
}

void tst_BorrowedQuestions::lateReplyAnswersNothing()
{
    Outcome first;
    QCOMPARE(ask(Late, &first), zkRequestQueue::Borrowed::Ended);
    QCOMPARE(first.error, zkReply::NoAnswer);
    // The address is quiet until its late reply: no borrowed question for it.
    Outcome refused;
    QCOMPARE(ask(Late, &refused), zkRequestQueue::Borrowed::NotAsked);
    QCOMPARE(refused.calls, 0);
    // Another address is asked meanwhile; the late reply that comes during
    // its wait is known for what it is.
    QTest::qWait(50);
    Outcome other;
    relay([](RelayFixture *relay) { relay->setDelay(100); });
    QCOMPARE(ask(1, &other), zkRequestQueue::Borrowed::Ended);
    relay([](RelayFixture *relay) { relay->setDelay(0); });
    QCOMPARE(other.error, zkReply::NoError);
    QVERIFY(QTest::qWaitFor([this] { return m_link->queue()->statistics().lateReplies == 1; }, 2000));
    QVERIFY(!m_link->queue()->isQuiet(Late));
    QCOMPARE(m_link->queue()->statistics().strayFrames, quint64(0));
}

void tst_BorrowedQuestions::handedOverQuestionStillEnds_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("error");
    QTest::newRow("answered") << 1 << int(zkReply::NoError);
    QTest::newRow("silent") << int(Silent) << int(zkReply::NoAnswer);
}

void tst_BorrowedQuestions::handedOverQuestionStillEnds()
{
    QFETCH(int, address);
    QFETCH(int, error);
    // The lender wants its thread back at once: the question is on the bus,
    // and the queue's own thread takes it over with the time it has left.
    relay([](RelayFixture *relay) { relay->setDelay(20); });
    Outcome outcome;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(ask(quint8(address), &outcome, true), zkRequestQueue::Borrowed::HandedOver);
    QCOMPARE(outcome.calls, 0);
    QVERIFY(!m_link->queue()->isIdle());
    QVERIFY(QTest::qWaitFor([&outcome] { return outcome.calls > 0; }, 3 * TimeoutMs));
    relay([](RelayFixture *relay) { relay->setDelay(0); });
    QCOMPARE(int(outcome.error), error);
    if (error == zkReply::NoAnswer)
        QVERIFY2(clock.elapsed() >= TimeoutMs - 5, qPrintable(QString::number(clock.elapsed())));
    QTest::qWait(50);
    QCOMPARE(outcome.calls, 1);
    QVERIFY(m_link->queue()->isIdle());
}

void tst_BorrowedQuestions::notAskedWhileTheBusIsBusy()
{
    // A question of the link's own thread is on the bus.
    zkReply *busy = m_link->queue()->send(question(Silent), this);
    QVERIFY(QTest::qWaitFor([this] { return !m_link->queue()->isIdle(); }, 1000));
    Outcome outcome;
    QCOMPARE(ask(1, &outcome), zkRequestQueue::Borrowed::NotAsked);
    QVERIFY(QTest::qWaitFor([busy] { return busy->isFinished(); }, 3 * TimeoutMs));
    QTest::qWait(20);
    QCOMPARE(outcome.calls, 0);
    // Nothing of the refused question went out.
    QCOMPARE(m_link->queue()->statistics().questions, quint64(1));
}

QTEST_GUILESS_MAIN(tst_BorrowedQuestions)
#include "tst_borrowedquestions.moc"
