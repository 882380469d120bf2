// The bus session with a unit description, against zk-sim over TCP: a write
// outside the described range is refused before anything is sent, polled
// values carry their quality, and the default subscription polls the live
// values of each kind (and says so when a kind has none).

#include "buscall.h"
#include "bussession.h"
#include "simclient.h"
#include "simprocess.h"

#include <QElapsedTimer>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>

namespace {

QString specFor(quint16 port)
{
    return QStringLiteral("tcp://127.0.0.1:%1").arg(port);
}

// Every caller passes fixed YAML that must parse, so a parse error aborts the whole run through
// qFatal instead of failing one test.
UnitDescription describe(const QByteArray &yaml)
{
    UnitDescription description;
    QString error;
    if (!UnitDescription::parse(yaml, QStringLiteral("unit.yaml"), &description, &error))
        qFatal("%s", qPrintable(error));
    return description;
}

// The session's warnings, which its own thread writes.
std::mutex warningsMutex;
// Filled only by keepSessionWarnings, and read and cleared by subscriptionOfNothingSaysSo; both
// hold warningsMutex.
QStringList warnings;
// The handler in place before initTestCase. Every message that is not kept goes to it, and
// cleanupTestCase puts it back.
QtMessageHandler previousHandler = nullptr;

// Runs on whichever thread logs, which is why it takes the lock. Only warnings are swallowed.
// Debug output and other categories still reach the previous handler, so QTest's own output is
// unchanged.
void keepSessionWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The category is compared by its text, not by its pointer.
    if (type == QtWarningMsg && context.category && QByteArray(context.category) == "zk.session") {
        const std::lock_guard<std::mutex> lock(warningsMutex);
        warnings.append(message);
        return;
    }
    previousHandler(type, context, message);
}

//! The updates of one subscription, handed over from the session's thread.
class Updates
{
public:
    BusSession::Subscriber subscriber()
    {
        // The callback captures this, so an Updates must outlive its subscription; each test
        // unsubscribes before its Updates goes out of scope. Each call appends the whole list as
        // one entry, so polls stay separate.
        return [this](const QList<BusSession::ValueUpdate> &updates) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_polls.append(updates);
        };
    }
    //! The first poll after the ones seen so far that \a accept takes, within \a ms.
    QList<BusSession::ValueUpdate> next(int ms, const std::function<bool(const QList<BusSession::ValueUpdate> &)> &accept)
    {
        // Queued polls are taken in order, and a poll that accept rejects is dropped for good, so
        // a later next only sees newer polls. An empty result means nothing was accepted before
        // the time ran out.
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                while (!m_polls.isEmpty()) {
                    const QList<BusSession::ValueUpdate> poll = m_polls.takeFirst();
                    if (accept(poll))
                        return poll;
                }
            }
            // The lock is released before waiting, so the session's thread can append in the
            // meantime.
            QTest::qWait(10);
        }
        return {};
    }
    int count()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Counts polls that next has not taken yet, empty polls included.
        return int(m_polls.size());
    }
    bool allEmpty()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Also true when no poll is queued, because all_of over an empty range is true.
        return std::all_of(m_polls.cbegin(), m_polls.cend(), [](const auto &poll) { return poll.isEmpty(); });
    }

private:
    std::mutex m_mutex;
    QList<QList<BusSession::ValueUpdate>> m_polls;
};

// If a name appears twice, the last update with it wins. A name that is absent later reads as a
// default ValueUpdate through QMap::value.
QMap<QString, BusSession::ValueUpdate> byName(const QList<BusSession::ValueUpdate> &updates)
{
    QMap<QString, BusSession::ValueUpdate> map;
    for (const BusSession::ValueUpdate &update : updates)
        map.insert(update.name, update);
    return map;
}

} // namespace

// QTest runs the private slots in the order they are declared, with init and cleanup around each
// test function, all against the one session made in initTestCase.
class TestSessionDescription : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void setAndMismatch();
    void rangeRefusalSendsNothing_data();
    void rangeRefusalSendsNothing();
    void qualityOfPolledValues();
    void defaultSubscriptionPollsLiveValues_data();
    void defaultSubscriptionPollsLiveValues();
    void subscriptionOfNothingSaysSo();
    void invalidWhileTheLinkIsDown(); // last: stops the unit

private:
    // Expects exactly 8 modules on zk-sim's bus. A failed QVERIFY here returns only from this
    // helper, and QTest records the failure.
    void openOn(SimProcess *sim, BusSession *session, const QStringList &arguments = {});

    // Declared before m_session, but cleanupTestCase resets both explicitly in the order it needs.
    std::unique_ptr<SimProcess> m_sim;
    std::unique_ptr<BusSession> m_session;
};

// One unit and session for all: a scan of the whole bus each would make the
// test slow. No test changes what another reads; the last one stops the unit.
void TestSessionDescription::initTestCase()
{
    // Installed before the session exists, so warnings from opening and scanning are kept too.
    previousHandler = qInstallMessageHandler(keepSessionWarnings);
    m_sim = std::make_unique<SimProcess>();
    m_session = std::make_unique<BusSession>();
    // With --verbose, zk-sim logs every frame on its error output; rangeRefusalSendsNothing reads
    // that log.
    openOn(m_sim.get(), m_session.get(), {QStringLiteral("--verbose")});
}

void TestSessionDescription::cleanupTestCase()
{
    // The session goes before the zk-sim it is connected to, and both go before the old handler
    // returns. That way the session's thread no longer logs through keepSessionWarnings once the
    // handler is swapped.
    m_session.reset();
    m_sim.reset();
    qInstallMessageHandler(previousHandler);
}

void TestSessionDescription::init()
{
    // Each test starts with no description, so ranges and qualities from the previous test don't
    // carry over.
    m_session->setDescription(UnitDescription());
}

void TestSessionDescription::cleanup()
{
}

void TestSessionDescription::openOn(SimProcess *sim, BusSession *session, const QStringList &arguments)
{
    QVERIFY2(sim->start(arguments), qPrintable(sim->startOutput()));
    QString error;
    QVERIFY2(session->open(specFor(sim->port()), &error), qPrintable(error));
    QCOMPARE(session->scan(&error).size(), 8);
}

void TestSessionDescription::setAndMismatch()
{
    QVERIFY(m_session->description().isEmpty());
    // The kinds match what zk-sim has at modules 3 and 4, so setDescription returns true.
    const UnitDescription right = describe("unit: Cryostat 1\nmodules:\n  3: {kind: TEMP-M0}\n  4: {kind: TEMP-M1}\n");
    QVERIFY(m_session->setDescription(right));
    QCOMPARE(m_session->description().unitName(), QStringLiteral("Cryostat 1"));

    // Applied all the same; the caller hears of the mismatch.
    const UnitDescription wrong = describe("unit: Cryostat 2\nmodules:\n  3: {kind: TEMP-M1}\n");
    // Module 3 is described as TEMP-M1, so setDescription returns false, yet the unit name shows
    // the new description has replaced the old.
    QVERIFY(!m_session->setDescription(wrong));
    QCOMPARE(m_session->description().unitName(), QStringLiteral("Cryostat 2"));
    // Compares the description with the scanned modules; only module 3 disagrees, so there is one
    // entry and it names that module.
    const QStringList mismatches = m_session->description().kindMismatches(m_session->modules());
    QCOMPARE(mismatches.size(), 1);
    QVERIFY2(mismatches.first().contains(QLatin1String("module 3")), qPrintable(mismatches.first()));

    // An empty description counts as matching.
    QVERIFY(m_session->setDescription(UnitDescription()));
    QVERIFY(m_session->description().isEmpty());
}

void TestSessionDescription::rangeRefusalSendsNothing_data()
{
    // Columns: outside is a value past the described range, says holds text the refusal must
    // contain, inside is an allowed value, and setter is the command byte that an accepted write
    // shows in zk-sim's log.
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("values");
    QTest::addColumn<QVariant>("outside");
    QTest::addColumn<QStringList>("says");
    QTest::addColumn<QVariant>("inside");
    QTest::addColumn<quint8>("setter"); // the command a write sends

    // The whole value is checked: 11 is above 10. The error must quote the value, the range with
    // its unit, the name and the label.
    QTest::newRow("setpoint") << 3 << "dataValue2"
                              << QByteArray("dataValue2: {label: Heater setpoint, unit: K, range: [0, 10]}")
                              << QVariant(11.0) << QStringList{"11", "0 to 10 K", "dataValue2", "Heater setpoint"}
                              << QVariant(5.0) << quint8(20);
    // Only element 1 of the list is described, and its lower bound is null, so the error quotes
    // the range as "up to 300 K". Element 1 is 400 and breaks it; the inside row puts 4.3 there.
    QTest::newRow("one channel of a list") << 4 << "channelValue2"
                                           << QByteArray("\"channelValue2[1]\": {unit: K, range: [null, 300]}")
                                           << QVariant(QVariantList{4.2, 400.0, 77.0, 295.0})
                                           << QStringList{"400", "up to 300 K", "channelValue2[1]"}
                                           << QVariant(QVariantList{4.2, 4.3, 77.0, 295.0}) << quint8(20);
    // The record is written as a whole map. paramValue2 at 1.5 is outside [0, 1], while
    // paramValue3, also 1.5, is undescribed and passes. The inside row lowers paramValue2 to 0.5.
    QTest::newRow("a field of a record") << 2 << "params"
                                         << QByteArray("paramValue2: {unit: V, range: [0, 1]}")
                                         << QVariant(QVariantMap{{"paramValue0", 12.0}, {"paramValue1", 30.0},
                                                                 {"paramValue2", 1.5}, {"paramValue3", 1.5},
                                                                 {"paramNumber", 2000u}})
                                         << QStringList{"1.5", "0 to 1 V", "paramValue2"}
                                         << QVariant(QVariantMap{{"paramValue0", 12.0}, {"paramValue1", 30.0},
                                                                 {"paramValue2", 0.5}, {"paramValue3", 1.5},
                                                                 {"paramNumber", 2000u}})
                                         << quint8(30);
}

// Refused on the caller's thread with BadValue: the module never sees the
// write. zk-sim logs every frame (--verbose); a read after the refusal marks
// where the refused write would have come.
void TestSessionDescription::rangeRefusalSendsNothing()
{
    QFETCH(int, address);
    QFETCH(QString, name);
    QFETCH(QByteArray, values);
    QFETCH(QVariant, outside);
    QFETCH(QStringList, says);
    QFETCH(QVariant, inside);
    QFETCH(quint8, setter);

    // For address 3 this gives "modules:\n  3:\n    values:\n      " followed by the row's line,
    // so the range applies to that one module.
    QVERIFY(m_session->setDescription(describe("modules:\n  " + QByteArray::number(address) + ":\n    values:\n      "
                                               + values + "\n")));
    // A second TCP connection, apart from the session's, reads the value straight from zk-sim.
    SimClient raw;
    QVERIFY(raw.connectTo(m_sim->host(), m_sim->port()));
    // Always asks module 3, whatever the row's address. It gives -1 when there is no reply or the
    // payload is not 4 bytes, so the check on before also shows that the raw read works.
    const auto dataValue2 = [&raw] {
        const auto reply = raw.request(3, 19); // TEMP-M0's getter of dataValue2
        // The payload is a 4-byte little-endian float.
        return reply && reply->payload.size() == 4 ? double(qFromLittleEndian<float>(reply->payload.constData()))
                                                   : -1.0;
    };
    const double before = dataValue2();
    QVERIFY(before >= 0.0);
    // zk-sim logs a request it received as "rx AA CC LL ...".
    const QByteArray frame = QStringLiteral("rx %1 %2").arg(address, 2, 16, QLatin1Char('0'))
                                     .arg(setter, 2, 16, QLatin1Char('0')).toLatin1();
    // Drops what was logged so far, so only lines after this point are searched.
    m_sim->readErrorOutput(); // the log so far

    QString error;
    BusSession::Error code = BusSession::NoError;
    QVERIFY(!m_session->write(address, name, outside, &error, &code));
    QCOMPARE(code, BusSession::BadValue);
    for (const QString &part : says)
        QVERIFY2(error.contains(part), qPrintable(QStringLiteral("\"%1\" not in: %2").arg(part, error)));
    // Already finished when writeAsync returns, with BadValue, so the range check runs before the
    // call is queued.
    const std::shared_ptr<BusCall> call = m_session->writeAsync(address, name, outside);
    QVERIFY(call->isFinished()); // before anything was queued
    QCOMPARE(call->error(), BusSession::BadValue);

    // The marker: a read of the module's firmware version (command 9).
    QVERIFY2(m_session->read(address, QStringLiteral("firmwareVersion"), &error).isValid(), qPrintable(error));
    // For address 3 this is "rx 03 09".
    const QByteArray marker = QStringLiteral("rx %1 09").arg(address, 2, 16, QLatin1Char('0')).toLatin1();
    QByteArray log;
    QElapsedTimer timer;
    timer.start();
    // Keeps everything read since the drain, so the search for the refused frame below covers the
    // whole span up to the marker.
    while (!log.contains(marker) && timer.elapsed() < 5000) {
        QTest::qWait(10);
        log += m_sim->readErrorOutput();
    }
    QVERIFY2(log.contains(marker), log.constData());
    // The marker arrived but the setter frame never did, so the refused write never reached the
    // bus.
    QVERIFY2(!log.contains(frame), log.constData());
    QCOMPARE(dataValue2(), before); // zk-sim's value unchanged

    // Inside the range the write goes out.
    QVERIFY2(m_session->write(address, name, inside, &error, &code), qPrintable(error));
    timer.restart();
    // Adds to the same log, so a frame that came in during the earlier wait is found at once.
    while (!log.contains(frame) && timer.elapsed() < 5000) {
        QTest::qWait(10);
        log += m_sim->readErrorOutput();
    }
    QVERIFY2(log.contains(frame), log.constData());
}

void TestSessionDescription::qualityOfPolledValues()
{
    // zk-sim's temperature module M0: dataValue0 4.21, dataValue1 1.534,
    // dataValue3 77.35, dataValue5 295.4.
    QVERIFY(m_session->setDescription(describe(R"(modules:
  3:
    kind: TEMP-M0
    values:
      dataValue0: {warning: [null, 4.3], alarm: [null, 4.5]}
      dataValue1: {warning: [null, 1.5], alarm: [null, 2]}
      dataValue3: {warning: [null, 70], alarm: [null, 77]}
      dataValue5: {alarm: [295.4, null]}
)")));
    Updates updates;
    const int id = m_session->subscribe(3, {}, 20, updates.subscriber());
    // Skips polls that come before the module first answers.
    const auto poll = byName(updates.next(5000, [](const QList<BusSession::ValueUpdate> &poll) {
        return !poll.isEmpty() && poll.first().answered;
    }));
    m_session->unsubscribe(id);
    // Bounds are inclusive and a value outside the alarm band wins over warning: 4.21 is within
    // 4.3, so valid; 1.534 is above 1.5 but within 2, so warning; 77.35 is past both 70 and 77, so
    // alarm; 295.4 sits on its lower alarm bound, so it stays valid.
    QCOMPARE(qualityName(poll.value("dataValue0").quality), QStringLiteral("valid"));
    QCOMPARE(qualityName(poll.value("dataValue1").quality), QStringLiteral("warning"));
    QCOMPARE(qualityName(poll.value("dataValue3").quality), QStringLiteral("alarm"));
    QCOMPARE(qualityName(poll.value("dataValue5").quality), QStringLiteral("valid")); // on the bound
    QCOMPARE(qualityName(poll.value("dataValue4").quality), QStringLiteral("valid")); // undescribed
    QCOMPARE(qualityName(poll.value("dataFlag").quality), QStringLiteral("valid"));   // no number

    // A new description applies from the next poll on.
    QVERIFY(m_session->setDescription(describe("modules:\n  3:\n    values:\n      dataValue0: {alarm: [5, null]}\n")));
    Updates after;
    // A new subscription with its own Updates, so no poll taken under the old description can be
    // mistaken for one under the new.
    const int again = m_session->subscribe(3, {QStringLiteral("dataValue0"), QStringLiteral("dataValue3")}, 20,
                                           after.subscriber());
    const auto next = byName(after.next(5000, [](const QList<BusSession::ValueUpdate> &poll) {
        return !poll.isEmpty() && poll.first().answered;
    }));
    m_session->unsubscribe(again);
    QCOMPARE(qualityName(next.value("dataValue0").quality), QStringLiteral("alarm"));
    QCOMPARE(qualityName(next.value("dataValue3").quality), QStringLiteral("valid"));
}

void TestSessionDescription::defaultSubscriptionPollsLiveValues_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<ModuleKind>("kind");
    QTest::newRow("temp-m0, its data record") << 3 << ModuleKind::TempM0;
    QTest::newRow("temp-m1, its channels") << 4 << ModuleKind::TempM1;
    QTest::newRow("sspd-m1") << 2 << ModuleKind::SspdM1;
}

void TestSessionDescription::defaultSubscriptionPollsLiveValues()
{
    QFETCH(int, address);
    QFETCH(ModuleKind, kind);
    // The kind found by the scan in initTestCase must match the row.
    QCOMPARE(m_session->kind(address), kind);
    Updates updates;
    const int id = m_session->subscribe(address, {}, 20, updates.subscriber());
    const QList<BusSession::ValueUpdate> poll = updates.next(5000, [](const QList<BusSession::ValueUpdate> &poll) {
        return !poll.isEmpty() && poll.first().answered;
    });
    m_session->unsubscribe(id);
    QStringList names;
    for (const BusSession::ValueUpdate &update : poll) {
        // init left the description empty, so every answered value must come with Valid quality.
        QVERIFY2(update.answered && update.value.isValid(), qPrintable(update.name));
        QCOMPARE(update.quality, ValueQuality::Valid);
        names.append(update.name);
    }
    // Both lists are sorted, so the comparison ignores order but still needs exactly the
    // catalogue's live values, no more and no fewer.
    QStringList live = ModuleCatalogue::liveValues(kind);
    names.sort();
    live.sort();
    QCOMPARE(names, live);
}

void TestSessionDescription::subscriptionOfNothingSaysSo()
{
    {
        const std::lock_guard<std::mutex> lock(warningsMutex);
        // Drops any session warnings from earlier tests, which would otherwise count below.
        warnings.clear();
    }
    Updates updates;
    const int id = m_session->subscribe(0, {}, 20, updates.subscriber()); // a module of no known kind
    // Waits for at least three polls, so a warning repeated on every poll would show up in the
    // count.
    QTRY_VERIFY_WITH_TIMEOUT(updates.count() >= 3, 5000);
    m_session->unsubscribe(id);
    // Each poll of such a module carries no updates at all.
    QVERIFY(updates.allEmpty());
    const std::lock_guard<std::mutex> lock(warningsMutex);
    QCOMPARE(warnings.size(), 1); // once, not every poll
    // The single warning must name module 0 and say that it polls nothing.
    QVERIFY2(warnings.first().contains(QLatin1String("module 0")) && warnings.first().contains("polls nothing"),
             qPrintable(warnings.first()));
}

void TestSessionDescription::invalidWhileTheLinkIsDown()
{
    // With an alarm bound of 1e9, a normal reading is Valid, so only the loss of the link can
    // change the quality here.
    QVERIFY(m_session->setDescription(describe("modules:\n  1:\n    values:\n      dataValue0: {alarm: [null, 1e9]}\n")));
    Updates updates;
    const int id = m_session->subscribe(1, {QStringLiteral("dataValue0")}, 20, updates.subscriber());
    // First waits for one Valid answer, proving the module replies before zk-sim stops.
    QVERIFY(!updates.next(5000, [](const QList<BusSession::ValueUpdate> &poll) {
                        return poll.size() == 1 && poll.first().quality == ValueQuality::Valid;
                    }).isEmpty());
    // zk-sim must exit with status 0.
    QCOMPARE(m_sim->stop(), 0);
    // next drops the answered polls still queued and waits for one whose single update went
    // unanswered.
    const QList<BusSession::ValueUpdate> down = updates.next(5000, [](const QList<BusSession::ValueUpdate> &poll) {
        return poll.size() == 1 && !poll.first().answered;
    });
    m_session->unsubscribe(id);
    QCOMPARE(down.size(), 1);
    QVERIFY(!down.first().value.isValid());
    // Unanswered means invalid, not alarm or warning, even though a description is set.
    QCOMPARE(qualityName(down.first().quality), QStringLiteral("invalid"));
}

// Creates a QCoreApplication without GUI and runs the slots.
QTEST_GUILESS_MAIN(TestSessionDescription)

#include "tst_sessiondescription.moc"
