// The bus scanner against zk-sim's default bus and against a scripted relay.

#include "busscanner.h"
#include "neighbourwait.h"
#include "relayfixture.h"
#include "simprocess.h"
#include "zktcpsocketiointerface.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

// Identity answers of a module at \a address; \a without names codes it leaves unanswered.
void addModule(RelayFixture &relay, quint8 address, const QByteArray &type, QList<quint8> without = {})
{
    // Each entry pairs a question code with the module's reply: 6 gives the type, 7 the
    // modification, 8 the hardware version, 9 the firmware version, 10 the description and 5 the
    // UDID. The UDID is a fixed 11-byte prefix plus the address byte, so every module's UDID
    // differs. For example, address 9 answers firmware "3.1.9" and description "module 9".
    const QList<QPair<quint8, QByteArray>> answers = {
        {6, type}, {7, type + "-MOD"}, {8, "1.0"}, {9, "3.1." + QByteArray::number(address)},
        {10, "module " + QByteArray::number(address)},
        {5, QByteArray::fromHex("0102030405060708090a0b") + char(address)}};
    // Codes listed in without get no answer set on the relay, so the scanner's questions for them
    // go unanswered; incompleteModule and lateTypeReplyIsNoticed rely on this.
    for (const auto &answer : answers) {
        if (!without.contains(answer.first))
            relay.setAnswer(address, answer.first, answer.second);
    }
}

// Lists the addresses the scanner asked, in order, with consecutive requests to one address
// collapsed into one entry. For example, requests to 29, then six to 30, then 31 give {29, 30,
// 31}. An address asked again later, after another address, would appear twice.
QList<quint8> requestedAddresses(const RelayFixture &relay)
{
    QList<quint8> addresses;
    for (const RelayFrame &frame : relay.requests()) {
        if (addresses.isEmpty() || addresses.last() != frame.address)
            addresses << frame.address;
    }
    return addresses;
}

} // namespace

// init and cleanup give every test function its own relay and a link aimed at it, so requests
// recorded by one test never leak into the next.
class TestBusScanner : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void defaultSimBus();
    void oneShortTryPerEmptyAddress();
    void incompleteModule();
    void strayReplyIsNotTheAnswer();
    void rangeAndRefusals();
    void probeTries_data();
    void probeTries();
    void lateTypeReplyIsNoticed();
    void linkDoesNotOpen();

    void cancelFromReceiver();
    void cancelFromTimerDuringWait();
    void deleteDuringScan_data();
    void deleteDuringScan();
    void scanAgainFromReceiver();
    void workerThread();

    void startDoesNotWait();
    void reentrancyAfterStart_data();
    void reentrancyAfterStart();

private:
    // A scripted peer that records each request it receives and replies with the answers set on
    // it.
    std::unique_ptr<RelayFixture> m_relay;
    // The link under test; some tests reset it in the middle of a scan to see how the scanner
    // reacts to losing its link.
    std::unique_ptr<zkTcpSocketIOInterface> m_link;
};

void TestBusScanner::init()
{
    m_relay = std::make_unique<RelayFixture>();
    // If the relay cannot listen, the test fails here before any scanner is built.
    QVERIFY(m_relay->listen());
    m_link = std::make_unique<zkTcpSocketIOInterface>();
    m_link->setHost(m_relay->address());
    quint16 port = m_relay->port();
    m_link->setPort(port);
}

void TestBusScanner::cleanup()
{
    // The link goes first, before the relay it connects to. A test that already reset m_link makes
    // this a no-op.
    m_link.reset();
    m_relay.reset();
}

void TestBusScanner::defaultSimBus()
{
    SimProcess sim;
    // On failure, the simulator's start output becomes the failure message.
    QVERIFY2(sim.start({}), qPrintable(sim.startOutput()));
    zkTcpSocketIOInterface link;
    link.setHost(sim.host());
    quint16 port = sim.port();
    link.setPort(port);

    BusScanner scanner(&link);
    // Without setRange the scanner covers addresses 0 to 31.
    QCOMPARE(int(scanner.firstAddress()), 0);
    QCOMPARE(int(scanner.lastAddress()), 31);
    // Timeouts are generous throughout: a loaded CI machine must not lose a module.
    scanner.setScanTimeout(500);
    scanner.setRange(0, 9);
    QSignalSpy found(&scanner, &BusScanner::moduleFound);
    QSignalSpy finished(&scanner, &BusScanner::finished);
    QVERIFY(found.isValid() && finished.isValid());
    // scan() returns only after the whole range is done and gives the count found. Range 0 to 9
    // includes two addresses, 8 and 9, where the simulator has no module.
    QCOMPARE(scanner.scan(), 8);

    const QStringList types = {"ZK5-MODULE", "SSPD-M0", "SSPD-M1", "TEMP-M0", "TEMP-M1",
                               "HEATER-M0", "SIS-BIAS-M0", "SIS-CL-M0"};
    const QList<ModuleKind> kinds = {ModuleKind::Common, ModuleKind::SspdM0, ModuleKind::SspdM1,
                                     ModuleKind::TempM0, ModuleKind::TempM1, ModuleKind::HeaterM0,
                                     ModuleKind::SisBiasM0, ModuleKind::SisControlLineM0};
    QCOMPARE(found.count(), 8);
    for (int i = 0; i < 8; ++i) {
        const auto module = found.at(i).at(0).value<BusModule>();
        QCOMPARE(int(module.address), i);
        QCOMPARE(module.type, types.at(i));
        QCOMPARE(module.kind, kinds.at(i));
        QCOMPARE(module.firmwareVersion, QStringLiteral("2.4.1"));
        QCOMPARE(module.hardwareVersion, QStringLiteral("1.2"));
        QVERIFY(!module.modification.isEmpty());
        QVERIFY(module.description.endsWith(QLatin1String("(simulated)")));
        // cUDID() is what a module keeps when it never answered the UDID question (see
        // incompleteModule), so a differing value means a real UDID arrived.
        QVERIFY(module.udid != cUDID());
        QVERIFY(module.complete);
    }
    QCOMPARE(finished.count(), 1);
    // finished carries the count found and the Result, and it is emitted exactly once per scan.
    QCOMPARE(finished.at(0).at(0).toInt(), 8);
    QCOMPARE(finished.at(0).at(1).value<BusScanner::Result>(), BusScanner::Completed);
    QCOMPARE(scanner.modules().size(), 8);
    QCOMPARE(sim.stop(), 0);
}

void TestBusScanner::oneShortTryPerEmptyAddress()
{
    // With addresses 0 to 11, ten are empty. With the default single probe try, each empty address
    // costs one type question, and each module costs its type question plus five identity
    // questions: 12 + 2 * 5 = 22 requests.
    addModule(*m_relay, 2, "A");
    addModule(*m_relay, 9, "B");
    BusScanner scanner(m_link.get());
    scanner.setScanTimeout(200);
    scanner.setRange(0, 11);
    QSignalSpy progress(&scanner, &BusScanner::progress);
    QSignalSpy found(&scanner, &BusScanner::moduleFound);
    QVERIFY(progress.isValid() && found.isValid());
    QCOMPARE(scanner.scan(), 2);

    // 12 type questions, and the five others only where a module answered
    int typeQuestions = 0;
    for (const RelayFrame &frame : m_relay->requests()) {
        if (frame.command == 6)
            ++typeQuestions;
        else
            QVERIFY2(frame.address == 2 || frame.address == 9, qPrintable(QString::number(frame.address)));
    }
    QCOMPARE(typeQuestions, 12);
    QCOMPARE(m_relay->requests().size(), 12 + 2 * 5);

    // progress fires once per address with the number done and the total, so the last emission is
    // (12, 12).
    QCOMPARE(progress.count(), 12);
    QCOMPARE(progress.last().at(0).toInt(), 12);
    QCOMPARE(progress.last().at(1).toInt(), 12);
    QCOMPARE(found.count(), 2);
    const auto b = found.at(1).at(0).value<BusModule>();
    QCOMPARE(int(b.address), 9);
    QCOMPARE(b.type, QStringLiteral("B"));
    QCOMPARE(b.modification, QStringLiteral("B-MOD"));
    QCOMPARE(b.firmwareVersion, QStringLiteral("3.1.9"));
    QCOMPARE(b.description, QStringLiteral("module 9"));
    QCOMPARE(b.udid.toByteArray(), QByteArray::fromHex("0102030405060708090a0b09"));
}

void TestBusScanner::incompleteModule()
{
    // Range 3 to 5 puts the module between two silent addresses; these two are what
    // statistics().silentAddresses counts.
    addModule(*m_relay, 4, "C", {5, 8}); // no UDID, no hardware version
    BusScanner scanner(m_link.get());
    scanner.setScanTimeout(200);
    scanner.setIdentityTimeout(300);
    scanner.setRange(3, 5);
    QSignalSpy found(&scanner, &BusScanner::moduleFound);
    QVERIFY(found.isValid());
    QCOMPARE(scanner.scan(), 1);
    const auto module = found.at(0).at(0).value<BusModule>();
    QVERIFY(!module.complete);
    QCOMPARE(module.type, QStringLiteral("C"));
    QCOMPARE(module.firmwareVersion, QStringLiteral("3.1.4"));
    QVERIFY(module.hardwareVersion.isEmpty());
    QCOMPARE(module.udid, cUDID());
    QCOMPARE(module.answered, quint8(BusModule::Type | BusModule::Modification
                                     | BusModule::FirmwareVersion | BusModule::Description));
    QVERIFY(!module.hasAnswered(BusModule::Udid));
    // -1 marks a module whose type answer came within the scan timeout.
    QCOMPARE(module.lateAnswerMs, -1);
    // type, modification, firmware, description once; hardware and UDID twice each, unanswered
    const BusScanner::Statistics statistics = scanner.statistics();
    // The statistics count only questions to addresses where a module was found: the probes of
    // silent addresses 3 and 5 are not included. With the default two identity tries, hardware and
    // UDID are asked twice each: 4 + 2 * 2 = 8 questions, of which 4 went unanswered.
    QCOMPARE(statistics.questions, 8);
    QCOMPARE(statistics.unanswered, 4);
    QCOMPARE(statistics.silentAddresses, 2);
}

// A frame from the module's address ends any wait; a duplicate of the
// previous reply must not pass for the hardware version the module never sent.
void TestBusScanner::strayReplyIsNotTheAnswer()
{
    addModule(*m_relay, 4, "C", {8});
    RelayFixture *relay = m_relay.get();
    // The handler runs on every request. Only the hardware question at address 4 triggers the
    // stray frame, so each of its two tries gets a copy of the modification reply 10 ms later
    // instead of an answer.
    connect(relay, &RelayFixture::requestReceived, relay, [relay](const RelayFrame &request) {
        if (request.address == 4 && request.command == 8)
            QTimer::singleShot(10, relay, [relay] { relay->push(RelayFrame::bytes(4, 7, "C-MOD")); });
    });
    BusScanner scanner(m_link.get());
    scanner.setScanTimeout(500);
    scanner.setIdentityTimeout(300);
    scanner.setRange(4, 4);
    QCOMPARE(scanner.scan(), 1);
    // QList::value returns a default BusModule if the list is empty, so the checks below fail
    // instead of crashing.
    const BusModule module = scanner.modules().value(0);
    QVERIFY(!module.complete);
    QVERIFY(module.hardwareVersion.isEmpty());
    QCOMPARE(module.modification, QStringLiteral("C-MOD"));
    QCOMPARE(module.firmwareVersion, QStringLiteral("3.1.4"));
}

void TestBusScanner::probeTries_data()
{
    QTest::addColumn<int>("tries");
    QTest::addColumn<int>("found");
    // With one try the lost probe leaves address 0 looking empty. With two tries the retry finds
    // the module.
    QTest::newRow("one try") << 1 << 0;
    QTest::newRow("two tries") << 2 << 1;
}

// The first question to the bus is lost: a second try finds the module.
void TestBusScanner::probeTries()
{
    QFETCH(int, tries);
    QFETCH(int, found);
    addModule(*m_relay, 0, "A");
    // The relay drops the next request, which is the first type question to address 0.
    m_relay->skipNext(1);
    BusScanner scanner(m_link.get());
    // The defaults: one probe try per address, two tries per identity question.
    QCOMPARE(scanner.probeTries(), 1);
    QCOMPARE(scanner.identityTries(), 2);
    scanner.setProbeTries(tries);
    scanner.setScanTimeout(200);
    scanner.setRange(0, 1);
    QCOMPARE(scanner.scan(), found);

    int typeQuestions = 0;
    for (const RelayFrame &frame : m_relay->requests())
        typeQuestions += frame.command == 6 ? 1 : 0;
    // With 1 try, addresses 0 and 1 get one question each, 2 in all. With 2 tries, address 0 needs
    // both and address 1 gets both, 4 in all.
    QCOMPARE(typeQuestions, 2 * tries); // the empty address as often as the lost one
    const BusScanner::Statistics statistics = scanner.statistics();
    QCOMPARE(statistics.silentAddresses, 2 - found);
    // When found, address 0 saw two type questions (one lost) plus five identity questions: 7
    // questions, 1 of them unanswered. When not found, no module address exists to count questions
    // for.
    QCOMPARE(statistics.questions, found ? 7 : 0);
    QCOMPARE(statistics.unanswered, found ? 1 : 0);
    if (found)
        QVERIFY(scanner.modules().value(0).complete);
}

// A module slower than the scan timeout: its reply arrives in the quiet
// window that follows the probe, and is taken as its answer there.
void TestBusScanner::lateTypeReplyIsNoticed()
{
    // Code 6 is left unset, so the only type reply is the one pushed by hand below.
    addModule(*m_relay, 2, "SLOW", {6});
    RelayFixture *relay = m_relay.get();
    int typeQuestions = 0;
    connect(relay, &RelayFixture::requestReceived, relay, [relay, &typeQuestions](const RelayFrame &request) {
        if (request.address == 2 && request.command == 6 && ++typeQuestions == 1)
            QTimer::singleShot(400, relay, [relay] { relay->push(RelayFrame::bytes(2, 6, "SLOW")); });
    });
    BusScanner scanner(m_link.get());
    scanner.setScanTimeout(300); // the window ends 600 ms after the probe
    scanner.setRange(1, 3);
    QCOMPARE(scanner.scan(), 1);
    QCOMPARE(typeQuestions, 1);
    const BusModule module = scanner.modules().value(0);
    QCOMPARE(int(module.address), 2);
    QCOMPARE(module.type, QStringLiteral("SLOW"));
    QCOMPARE(module.firmwareVersion, QStringLiteral("3.1.2")); // identified as any other
    QVERIFY(module.complete);
    // The scanner records how late the type answer came, here at least the scan timeout.
    QVERIFY2(module.lateAnswerMs >= 300, qPrintable(QString::number(module.lateAnswerMs)));
    QCOMPARE(scanner.statistics().unanswered, 0);
    // Addresses 1 and 3 are the silent ones. The late type reply is not counted as unanswered.
    QCOMPARE(scanner.statistics().silentAddresses, 2);
}

void TestBusScanner::rangeAndRefusals()
{
    addModule(*m_relay, 30, "Z");
    BusScanner scanner;
    // With no link set, scan() refuses at once with -1.
    QCOMPARE(scanner.scan(), -1); // no link
    scanner.setLink(m_link.get());
    // A reversed range is refused with -1 as well, and nothing is sent to the relay.
    scanner.setRange(31, 30);
    QCOMPARE(scanner.scan(), -1);
    QVERIFY(m_relay->requests().isEmpty());

    scanner.setRange(29, 31);
    scanner.setScanTimeout(200);
    QSignalSpy progress(&scanner, &BusScanner::progress);
    QVERIFY(progress.isValid());
    QCOMPARE(scanner.scan(), 1);
    // The scan visits 29, 30 and 31 in ascending order, and the module at 30 does not change that
    // order.
    QCOMPARE(requestedAddresses(*m_relay), (QList<quint8>{29, 30, 31}));
    QCOMPARE(progress.count(), 3);
    QCOMPARE(progress.last().at(1).toInt(), 3);
}

void TestBusScanner::linkDoesNotOpen()
{
    // Listening and then closing leaves a port number that no one listens on, so the link's
    // connection attempt fails.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    quint16 closedPort = probe.serverPort();
    probe.close();

    zkTcpSocketIOInterface link;
    link.setHost(QHostAddress::LocalHost);
    link.setPort(closedPort);
    BusScanner scanner(&link);
    QSignalSpy finished(&scanner, &BusScanner::finished);
    QSignalSpy progress(&scanner, &BusScanner::progress);
    QVERIFY(finished.isValid() && progress.isValid());
    // A link that fails to open is not a refusal: scan() returns 0 and reports LinkFailed through
    // finished, without any progress.
    QCOMPARE(scanner.scan(), 0);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(1).value<BusScanner::Result>(), BusScanner::LinkFailed);
    QCOMPARE(progress.count(), 0);
}

void TestBusScanner::cancelFromReceiver()
{
    addModule(*m_relay, 2, "A");
    addModule(*m_relay, 9, "B");
    BusScanner scanner(m_link.get());
    scanner.setScanTimeout(200);
    // cancel is called from inside the moduleFound emission for address 2. The scan stops there,
    // so address 9 is never reached.
    connect(&scanner, &BusScanner::moduleFound, &scanner, &BusScanner::cancel);
    QSignalSpy finished(&scanner, &BusScanner::finished);
    QVERIFY(finished.isValid());
    QCOMPARE(scanner.scan(), 1);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(1).value<BusScanner::Result>(), BusScanner::Cancelled);
    // The default range starts at 0, so addresses 0 and 1 were asked before the module at 2
    // answered.
    QCOMPARE(requestedAddresses(*m_relay), (QList<quint8>{0, 1, 2}));
    QVERIFY(!scanner.isRunning());
}

void TestBusScanner::cancelFromTimerDuringWait()
{
    // The relay answers nothing, so the first probe times out at 500 ms and the cancel at 750 ms
    // arrives while the scanner is still waiting on address 0.
    m_relay->setSilent(true);
    BusScanner scanner(m_link.get());
    scanner.setScanTimeout(500);
    QTimer::singleShot(750, &scanner, &BusScanner::cancel);
    QSignalSpy finished(&scanner, &BusScanner::finished);
    QVERIFY(finished.isValid());
    QCOMPARE(scanner.scan(), 0);
    QCOMPARE(finished.at(0).at(1).value<BusScanner::Result>(), BusScanner::Cancelled);
    // Cancelled while the link waited out a late reply to the first probe:
    // nothing more went out.
    QCOMPARE(m_relay->requests().size(), 1);
}

void TestBusScanner::deleteDuringScan_data()
{
    QTest::addColumn<bool>("deleteLink");
    // Each row pairs what is deleted (link or scanner) with when it is deleted.
    QTest::addColumn<bool>("fromTimer"); // inside a wait, else from moduleFound
    QTest::newRow("scanner from receiver") << false << false;
    QTest::newRow("scanner from timer") << false << true;
    QTest::newRow("link from receiver") << true << false;
    QTest::newRow("link from timer") << true << true;
}

void TestBusScanner::deleteDuringScan()
{
    QFETCH(bool, deleteLink);
    QFETCH(bool, fromTimer);
    addModule(*m_relay, 1, "A");
    addModule(*m_relay, 3, "B");
    // The QPointer becomes null if the scanner is deleted, which lets the test tell whether scan()
    // outlived its own object.
    QPointer<BusScanner> scanner = new BusScanner(m_link.get());
    scanner->setScanTimeout(300);
    QList<int> finishedWith;
    connect(scanner, &BusScanner::finished, this, [&finishedWith](int, BusScanner::Result result) {
        finishedWith << int(result);
    });
    // Resetting m_link destroys the link under the scanner; cleanup then finds it already empty.
    const auto victim = [&] {
        if (deleteLink)
            m_link.reset();
        else
            delete scanner.data();
    };
    if (fromTimer)
        QTimer::singleShot(450, this, victim); // during the wait on address 2
    else
        connect(scanner, &BusScanner::moduleFound, this, victim);

    const int result = scanner->scan();
    // Losing the link leaves the scanner alive: it reports LinkFailed exactly once and stops
    // running. The test deletes it itself, because it has no parent.
    if (deleteLink) {
        QVERIFY(scanner);
        QCOMPARE(finishedWith, QList<int>{BusScanner::LinkFailed});
        QVERIFY(!scanner->isRunning());
        delete scanner.data();
    } else {
        // A scanner deleted during its own scan() returns -1 and emits no finished.
        QCOMPARE(result, -1);
        QVERIFY(!scanner);
        QVERIFY(finishedWith.isEmpty());
    }
    // no request after the deletion reached past address 2
    for (const RelayFrame &frame : m_relay->requests())
        QVERIFY2(frame.address <= 2, qPrintable(QString::number(frame.address)));
}

void TestBusScanner::scanAgainFromReceiver()
{
    addModule(*m_relay, 1, "A");
    BusScanner scanner(m_link.get());
    scanner.setScanTimeout(200);
    scanner.setRange(0, 3);
    QList<int> nested;
    // Every progress emission tries a nested scan, and each try is refused with -1. Range 0 to 3
    // gives four refusals and the rescan of 1 to 1 gives one more, five in all.
    connect(&scanner, &BusScanner::progress, &scanner, [&] { nested << scanner.scan(); });
    // a new scan may start from the finished receiver: the first one is over
    int restarted = -2;
    bool once = false;
    // By the time finished is emitted, the first scan no longer counts as running, so this scan()
    // is accepted. The once flag stops the rescan's own finished from starting a third scan.
    connect(&scanner, &BusScanner::finished, &scanner, [&] {
        if (once)
            return;
        once = true;
        scanner.setRange(1, 1);
        restarted = scanner.scan();
    });
    QCOMPARE(scanner.scan(), 1);
    QCOMPARE(nested, QList<int>(5, -1)); // four addresses, then one of the rescan
    QCOMPARE(restarted, 1);
    // The rescan found the same module, and modules() holds one entry, not one per scan.
    QCOMPARE(scanner.modules().size(), 1);
}

// How a graphical front end runs it: link and scanner on a worker thread,
// started by a queued call, results delivered by queued signals.
void TestBusScanner::workerThread()
{
    addModule(*m_relay, 5, "W");
    QThread worker;
    // Both objects are created here without parents and then moved to the worker, so that their
    // slots and timers run on the worker thread.
    auto *link = new zkTcpSocketIOInterface;
    link->setHost(m_relay->address());
    quint16 port = m_relay->port();
    link->setPort(port);
    auto *scanner = new BusScanner(link);
    scanner->setScanTimeout(300);
    scanner->setRange(3, 7);
    link->moveToThread(&worker);
    scanner->moveToThread(&worker);

    QList<BusModule> modules;
    QList<int> results;
    connect(scanner, &BusScanner::moduleFound, this, [&](const BusModule &module) {
        // The queued connection delivers the signal on the test's thread, not on the worker.
        QCOMPARE(QThread::currentThread(), thread());
        modules << module;
    });
    connect(scanner, &BusScanner::finished, this, [&](int found, BusScanner::Result) { results << found; });
    worker.start();
    // A queued call by name needs scan to be known to the meta-object system. It starts once the
    // worker's event loop runs.
    QVERIFY(QMetaObject::invokeMethod(scanner, "scan", Qt::QueuedConnection));
    // QTRY keeps processing events for up to 10 s, so the queued finished can arrive.
    QTRY_COMPARE_WITH_TIMEOUT(results, QList<int>{1}, 10000);
    // The thread is stopped before its objects are deleted from this thread. The scanner goes
    // before the link it uses.
    worker.quit();
    QVERIFY(worker.wait(5000));
    delete scanner;
    delete link;
    QCOMPARE(modules.size(), 1);
    QCOMPARE(modules.at(0).type, QStringLiteral("W"));
    QCOMPARE(int(modules.at(0).address), 5);
}

// start() returns at once, and the scan goes on from its own events: it
// finishes inside a wait that something else runs meanwhile.
void TestBusScanner::startDoesNotWait()
{
    addModule(*m_relay, 1, "A");
    addModule(*m_relay, 3, "B");
    BusScanner scanner(m_link.get());
    scanner.setScanTimeout(200);
    scanner.setRange(0, 3);
    QSignalSpy found(&scanner, &BusScanner::moduleFound);
    QSignalSpy progress(&scanner, &BusScanner::progress);
    QSignalSpy finished(&scanner, &BusScanner::finished);
    QVERIFY(found.isValid() && progress.isValid() && finished.isValid());

    // start() only begins the scan: nothing has been emitted yet when it returns.
    QVERIFY(scanner.start());
    QVERIFY(scanner.isRunning());
    QCOMPARE(progress.count() + found.count() + finished.count(), 0);
    // While a scan runs, both start() and scan() refuse a second one.
    QVERIFY(!scanner.start()); // one scan at a time
    QCOMPARE(scanner.scan(), -1);
    // Address 0 is empty: the scan waits for its probe when the other wait begins.
    QVERIFY(NeighbourWait::finishesDuring([&] { return finished.count() > 0; }));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), 2);
    QCOMPARE(finished.at(0).at(1).value<BusScanner::Result>(), BusScanner::Completed);
    // Range 0 to 3 gives four progress emissions and modules at 1 and 3.
    QCOMPARE(progress.count(), 4);
    QCOMPARE(found.count(), 2);
    QCOMPARE(found.at(1).at(0).value<BusModule>().type, QStringLiteral("B"));
    QVERIFY(found.at(1).at(0).value<BusModule>().complete);
    QVERIFY(!scanner.isRunning());
}

void TestBusScanner::reentrancyAfterStart_data()
{
    QTest::addColumn<QString>("action"); // cancel, scanner (deleted), link (deleted)
    QTest::addColumn<QString>("when");   // moduleFound, progress, or a timer: "in flight", "in window"

    // Every action is tried at every moment: 3 times 4 rows.
    for (const char *action : {"cancel", "scanner", "link"}) {
        for (const char *when : {"moduleFound", "progress", "in flight", "in window"})
            QTest::addRow("%s from %s", action, when) << action << when;
    }
}

// What a receiver or a timer may do to a scan started with start(): it
// ends at once or after the question in flight, reports its end once (not
// after its own deletion), and sends nothing more.
void TestBusScanner::reentrancyAfterStart()
{
    QFETCH(QString, action);
    QFETCH(QString, when);
    addModule(*m_relay, 1, "A");
    addModule(*m_relay, 3, "B");
    QPointer<BusScanner> scanner = new BusScanner(m_link.get());
    scanner->setScanTimeout(100); // the probe of address 0 until 100 ms, its window until 200 ms
    scanner->setRange(0, 3);
    QList<int> results;
    connect(scanner, &BusScanner::finished, this, [&results](int, BusScanner::Result result) { results << int(result); });

    int sentBefore = -1;
    // The sentBefore guard makes the action run only once, even though progress and moduleFound
    // fire more than once. It also records how many requests had gone out when the action ran.
    const auto act = [&] {
        if (sentBefore >= 0)
            return;
        sentBefore = int(m_relay->requests().size());
        if (action == QLatin1String("cancel"))
            scanner->cancel();
        else if (action == QLatin1String("scanner"))
            delete scanner.data();
        else
            m_link.reset();
    };
    if (when == QLatin1String("moduleFound"))
        connect(scanner, &BusScanner::moduleFound, this, act);
    else if (when == QLatin1String("progress"))
        connect(scanner, &BusScanner::progress, this, act);
    else
        QTimer::singleShot(when == QLatin1String("in flight") ? 50 : 150, this, act);

    QVERIFY(scanner->start());
    // A deleted scanner is detected by the QPointer becoming null. Otherwise the test waits for
    // the single finished.
    if (action == QLatin1String("scanner"))
        QTRY_VERIFY(!scanner);
    else
        QTRY_COMPARE(results.size(), 1);
    QTest::qWait(250); // a probe and its window: long enough for a step that should not come
    QVERIFY(sentBefore >= 0);
    // After the action and a further 250 ms, the relay has received no more requests.
    QCOMPARE(int(m_relay->requests().size()), sentBefore);
    if (action == QLatin1String("scanner")) {
        QVERIFY(results.isEmpty());
        return;
    }
    // Cancel and link loss each end the scan with exactly one finished, carrying the matching
    // Result.
    QCOMPARE(results, QList<int>{action == QLatin1String("cancel") ? BusScanner::Cancelled : BusScanner::LinkFailed});
    QVERIFY(!scanner->isRunning());
    // Acting on the first moduleFound keeps the module at 1 that was already found.
    if (when == QLatin1String("moduleFound"))
        QCOMPARE(scanner->modules().size(), 1);
    // The scanner has no parent, so the test deletes it.
    delete scanner.data();
}

// Creates the application object and runs every private slot as a test. The moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestBusScanner)
#include "tst_busscanner.moc"
