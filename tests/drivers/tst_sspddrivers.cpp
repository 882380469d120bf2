// The SSPD drivers, models 0 and 1: the record and field properties kept
// equal, the status switches and the acknowledgements that do and do not
// reach the records. The wire tables below are written out independently of
// the record structs, so a wrong member, offset or code in a driver shows up
// as a mismatch.

#include "driverbench.h"
#include "sspddriverm0.h"
#include "sspddriverm1.h"

#include <QSignalSpy>
#include <QTest>

#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>

using namespace DriverBench;

namespace {

// The first three values also index RecordProperties and Bench::spies through int(r), so their
// order must match those arrays; None marks a field outside any record.
enum class Rec { Data, Params, Eeprom, None };
// The three records to iterate over, without None.
const QList<Rec> Records = { Rec::Data, Rec::Params, Rec::Eeprom };

// One field property as the wire table defines it: its getter and setter codes, the record it
// lives in, and where it sits in that record's bytes.
struct Field
{
    QString name;
    quint8 getter;
    quint8 setter;
    Rec record;
    // Byte offset of the field inside its record image.
    int offset;
    int width;
};

// The expected layout and codes of one driver model, written independently of the driver's
// structs.
struct Model
{
    int dataSize = 0;
    int eepromSize = 0;
    QList<Field> fields; // record fields, then the stand-alone flag
    // Setter codes for statusBit1 through statusBit6, in that order.
    QList<quint8> switchCodes; // status bits 1 to 6

    int size(Rec r) const
    {
        // Params are 20 bytes in both models; any record other than Data or Params gets
        // eepromSize.
        return r == Rec::Data ? dataSize : r == Rec::Params ? 20 : eepromSize;
    }
    // Keeps table order, which is also ascending offset in both models.
    QList<Field> fieldsOf(Rec r) const
    {
        QList<Field> result;
        for (const Field &f : fields)
            if (f.record == r)
                result << f;
        return result;
    }
    // qFatal aborts the whole test process, so a misspelt field name in a data row stops every
    // later test instead of failing one row.
    Field field(const QString &name) const
    {
        for (const Field &f : fields)
            if (f.name == name)
                return f;
        qFatal("no field %s", qPrintable(name));
    }
};

// The record properties, the same in both models.
struct RecordProperty
{
    QString name;
    quint8 getter;
    quint8 setter;
};
// Indexed by int(Rec); the data record is read-only, hence NO_COMMAND as its setter.
const RecordProperty RecordProperties[] = {
    { "data", 16, NO_COMMAND },
    { "params", 29, 30 },
    { "eepromConst", 41, 42 },
};
const RecordProperty &recordProperty(Rec r)
{
    return RecordProperties[int(r)];
}

Model model(const QString &name)
{
    const auto D = Rec::Data, P = Rec::Params, E = Rec::Eeprom, N = Rec::None;
    const quint8 X = NO_COMMAND;
    // Five 4-byte fields at offsets 0 to 16 that fill the 20-byte params record with no gap.
    const QList<Field> params = {
        { "paramValue0", 31, 32, P, 0, 4 },  { "paramValue1", 33, 34, P, 4, 4 },
        { "paramValue2", 35, 36, P, 8, 4 },  { "paramValue3", 37, 38, P, 12, 4 },
        { "paramNumber", 39, 40, P, 16, 4 },
    };
    Model m;
    // Model 0: the data record holds three floats at 0, 4 and 8, then the status byte at 12,
    // leaving bytes 13 to 15 as a gap; four 8-byte pairs fill the 32-byte eeprom record.
    if (name == "m0") {
        m.dataSize = 16;
        m.eepromSize = 32;
        m.fields = QList<Field>{
            { "dataValue0", 17, 18, D, 0, 4 },  { "dataValue1", 19, X, D, 4, 4 },
            { "dataValue2", 20, X, D, 8, 4 },   { "status", 21, 22, D, 12, 1 },
        } + params + QList<Field>{
            { "eepromPair0", 43, 44, E, 0, 8 }, { "eepromPair1", 45, 46, E, 8, 8 },
            { "eepromPair2", 47, 48, E, 16, 8 }, { "eepromPair3", 49, 50, E, 24, 8 },
            { "auxFlag", 51, 52, N, 0, 1 },
        };
        // Codes 23 to 28 are in the same order as b.switches.
        m.switchCodes = { 23, 24, 25, 26, 27, 28 };
    } else if (name == "m1") {
        // Model 1 inserts dataValue3 at offset 4, which moves dataValue1, dataValue2 and status up
        // by 4 bytes (status to 16, gap 17 to 19); its eeprom record puts pair4 at 24, a 4-byte
        // value at 32 and pair3 at 36 to 43, for 44 bytes.
        m.dataSize = 20;
        m.eepromSize = 44;
        m.fields = QList<Field>{
            { "dataValue0", 17, 18, D, 0, 4 },  { "dataValue3", 53, X, D, 4, 4 },
            { "dataValue1", 19, X, D, 8, 4 },   { "dataValue2", 20, X, D, 12, 4 },
            { "status", 21, 22, D, 16, 1 },
        } + params + QList<Field>{
            { "eepromPair0", 43, 44, E, 0, 8 },  { "eepromPair1", 45, 46, E, 8, 8 },
            { "eepromPair2", 47, 48, E, 16, 8 }, { "eepromPair4", 54, 55, E, 24, 8 },
            { "eepromValue0", 58, 57, E, 32, 4 }, { "eepromPair3", 49, 50, E, 36, 8 },
            { "auxFlag", 51, 52, N, 0, 1 },
        };
        // Same as model 0 except that bit 3 uses code 56 instead of 25.
        m.switchCodes = { 23, 24, 56, 26, 27, 28 };
    } else {
        qFatal("unknown model %s", qPrintable(name));
    }
    return m;
}

// --- byte images -----------------------------------------------------------

//! A value of the field's width that differs with the seed.
QByteArray sample(const Field &f, int seed)
{
    // One-byte fields get 0x40 plus the seed modulo 0x40; for example seed 13 gives 0x4D.
    if (f.width == 1)
        return QByteArray(1, char(0x40 + seed % 0x40));
    // Four-byte fields get seed + 0.25, and pairs add a second float, -seed - 0.5; for example
    // seed 10 gives 10.25 and -10.5.
    QByteArray value = floatBytes(seed + 0.25f);
    if (f.width == 8)
        value += floatBytes(-seed - 0.5f);
    return value;
}

void place(QByteArray &image, const Field &f, const QByteArray &value)
{
    // QByteArray::replace changes the array's length if value is not exactly f.width bytes long,
    // so callers pass values already brought to the field's width.
    image.replace(f.offset, f.width, value);
}

//! A whole record with a distinct value in every field and zero gaps.
QByteArray pattern(const Model &m, Rec r, int seed)
{
    // The seed goes up by one per field; for model 0 data with seed 10 this gives 10.25, 11.25,
    // 12.25 and status byte 0x4A, with zeros in the gap.
    QByteArray image(m.size(r), '\0');
    for (const Field &f : m.fieldsOf(r))
        place(image, f, sample(f, seed++));
    return image;
}

//! Only the bytes that belong to fields: gaps carry nothing and are not compared.
QByteArray masked(const Model &m, Rec r, const QByteArray &image)
{
    // Copies only field bytes into a zeroed record, so gap bytes such as the module's A5 filler or
    // struct padding never affect a comparison, and fitted gives even a short image a full-size
    // result.
    QByteArray result(m.size(r), '\0');
    for (const Field &f : m.fieldsOf(r))
        place(result, f, fitted(image.mid(f.offset, f.width), f.width));
    return result;
}

// --- one driver on the bench ---------------------------------------------------

struct Bench
{
    // Filled by open() before attach, so tests can read the expected layout from the bench.
    Model model;
    std::unique_ptr<Rig> rig;
    // Raw pointers into properties owned by the driver inside rig; they are valid only as long as
    // rig is.
    QHash<QString, DriverProperty_p *> props; // record and field properties by name
    QList<DriverPropertyWriteOnly<bool> *> switches; // status bits 1 to 6
    // Sets the status property's value without a request to the relay, since
    // statusWriteAcknowledgementMirrors sees exactly one request after using it; this value is the
    // base that the switches build on.
    std::function<void(quint8)> setStatusBase;
    std::function<quint8()> statusValue;
    // The trailing 1 is the attempt count, the same argument that readDataSync passes through,
    // where 2 attempts produce 2 requests.
    std::function<bool(quint8)> writeStatusSync;
    std::function<bool(float)> writeValue0Sync;
    std::function<bool(int)> readDataSync;
    // After the rig, so that they go first.
    std::unique_ptr<QSignalSpy> spies[3];
    // Receiver and context of the queued lambda; it is declared after rig, so it is destroyed
    // before the driver, which removes the connection and with it the lambda that captures this
    // Bench.
    QObject queuedContext;
    // Raw bytes of each Data struct that reached the queued lambda, so padding bytes are included.
    QList<QByteArray> queuedData; // dataUpdated images through a queued connection

    QSignalSpy *spy(Rec r) const { return spies[int(r)].get(); }
    // Returns an empty array for a record the driver has never set, which
    // dataValue0Acknowledgement relies on.
    QByteArray record(Rec r) const { return props.value(recordProperty(r).name)->currentData(); }
    // The current bytes of every record and field property by name, compared before and after a
    // frame to show what moved.
    QHash<QString, QByteArray> snapshot() const
    {
        QHash<QString, QByteArray> result;
        for (auto it = props.cbegin(); it != props.cend(); ++it)
            result.insert(it.key(), it.value()->currentData());
        return result;
    }
    // Needs all three spies to exist, which attach guarantees.
    void clearSpies()
    {
        for (auto &spy : spies)
            spy->clear();
    }
};

// Creates the driver and wires it into the bench; the Data and Status types are taken from the
// properties' ValueType, so one template serves both models.
template<typename Driver>
void attach(Bench &b)
{
    using Data = typename std::decay_t<decltype(*std::declval<Driver>().data())>::ValueType;
    using Status = typename std::decay_t<decltype(*std::declval<Driver>().status())>::ValueType;

    auto *d = new Driver;
    // The Rig takes ownership of the driver; every lambda below captures d and depends on the rig
    // keeping it alive.
    b.rig = std::make_unique<Rig>(d);
    // RawAccess::base turns each typed property into the common DriverProperty_p, so records,
    // fields and the flag share one map.
    const auto raw = [](auto *property) { return RawAccess::base(property); };
    // 17 entries shared by both models: three records and 14 fields; model 1 adds three more,
    // giving 20, and codesFollowTheWireTable checks these counts against the table.
    b.props = {
        { "data", raw(d->data()) },
        { "dataValue0", raw(d->dataValue0()) },
        { "dataValue1", raw(d->dataValue1()) },
        { "dataValue2", raw(d->dataValue2()) },
        { "status", raw(d->status()) },
        { "params", raw(d->params()) },
        { "paramValue0", raw(d->paramValue0()) },
        { "paramValue1", raw(d->paramValue1()) },
        { "paramValue2", raw(d->paramValue2()) },
        { "paramValue3", raw(d->paramValue3()) },
        { "paramNumber", raw(d->paramNumber()) },
        { "eepromConst", raw(d->eepromConst()) },
        { "eepromPair0", raw(d->eepromPair0()) },
        { "eepromPair1", raw(d->eepromPair1()) },
        { "eepromPair2", raw(d->eepromPair2()) },
        { "eepromPair3", raw(d->eepromPair3()) },
        { "auxFlag", raw(d->auxFlag()) },
    };
    // These accessors exist only on the model 1 driver, so the branch must be discarded at compile
    // time for model 0.
    if constexpr (std::is_same_v<Driver, SspdDriverM1>) {
        b.props.insert("dataValue3", raw(d->dataValue3()));
        b.props.insert("eepromPair4", raw(d->eepromPair4()));
        b.props.insert("eepromValue0", raw(d->eepromValue0()));
    }
    b.switches = { d->statusBit1(), d->statusBit2(), d->statusBit3(),
                   d->statusBit4(), d->statusBit5(), d->statusBit6() };
    b.setStatusBase = [d](quint8 byte) { d->status()->setCurrentValue(Status::fromByte(byte)); };
    b.statusValue = [d] { return d->status()->currentValue().toByte(); };
    b.writeStatusSync = [d](quint8 byte) {
        bool ok = false;
        d->status()->setValueSync(Status::fromByte(byte), &ok, 1);
        return ok;
    };
    b.writeValue0Sync = [d](float value) {
        bool ok = false;
        d->dataValue0()->setValueSync(value, &ok, 1);
        return ok;
    };
    b.readDataSync = [d](int attempts) {
        bool ok = false;
        d->data()->getValueSync(&ok, attempts);
        return ok;
    };
    // Index each spy by int(Rec), in the same order that Bench::spy uses.
    b.spies[int(Rec::Data)] = std::make_unique<QSignalSpy>(d, &Driver::dataUpdated);
    b.spies[int(Rec::Params)] = std::make_unique<QSignalSpy>(d, &Driver::paramsUpdated);
    b.spies[int(Rec::Eeprom)] = std::make_unique<QSignalSpy>(d, &Driver::eepromConstUpdated);
    // Each emission is copied into the event queue and reaches the lambda only when the loop runs,
    // which recordsCrossQueuedConnections waits for.
    QObject::connect(
            d, &Driver::dataUpdated, &b.queuedContext,
            [&b](const Data &data) {
                b.queuedData << QByteArray(reinterpret_cast<const char *>(&data), sizeof(data));
            },
            Qt::QueuedConnection);
}

QByteArray hex(const char *digits)
{
    // QByteArray::fromHex skips characters that are not hex digits, so the spaces in the tables
    // only group bytes.
    return QByteArray::fromHex(digits);
}

} // namespace

// Needed so that Rec can be a QTest data column.
Q_DECLARE_METATYPE(Rec)

class SspdDriversTest : public QObject
{
    Q_OBJECT
private slots:
    // Runs after every row and destroys the bench, so open() in the next row starts from a new
    // driver and an empty relay.
    void cleanup();

    void codesFollowTheWireTable_data();
    void codesFollowTheWireTable();
    void recordReplySpreadsIntoFields_data();
    void recordReplySpreadsIntoFields();
    void fieldReplyMergesIntoRecord_data();
    void fieldReplyMergesIntoRecord();
    void acknowledgementsLeaveRecordsAlone_data();
    void acknowledgementsLeaveRecordsAlone();
    void statusWriteAcknowledgementMirrors_data();
    void statusWriteAcknowledgementMirrors();
    void switchesStartFromTheStatusProperty_data();
    void switchesStartFromTheStatusProperty();
    void dataValue0Acknowledgement_data();
    void dataValue0Acknowledgement();
    void unansweredReadChangesNothing_data();
    void unansweredReadChangesNothing();
    void recordsCrossQueuedConnections_data();
    void recordsCrossQueuedConnections();
    void statusByteConversions();

private:
    // Returns false if any spy failed to attach to its signal or if the rig did not start.
    bool open(const QString &modelName);
    //! Fills the three records with distinct values, returns their images by
    //! record and clears the spies.
    QMap<Rec, QByteArray> seedRecords();

    std::unique_ptr<Bench> m_bench;
};

bool SspdDriversTest::open(const QString &modelName)
{
    m_bench = std::make_unique<Bench>();
    m_bench->model = model(modelName);
    if (modelName == "m0")
        attach<SspdDriverM0>(*m_bench);
    else
        attach<SspdDriverM1>(*m_bench);
    for (const auto &spy : m_bench->spies)
        if (!spy->isValid())
            return false;
    return m_bench->rig->start();
}

void SspdDriversTest::cleanup()
{
    m_bench.reset();
}

// Seeds 10, 20 and 30 give the data, params and eeprom records distinct values; all three frames
// go out in a single deliver call.
QMap<Rec, QByteArray> SspdDriversTest::seedRecords()
{
    QMap<Rec, QByteArray> seeds;
    QByteArray frames;
    for (Rec r : Records) {
        seeds.insert(r, pattern(m_bench->model, r, 10 * (int(r) + 1)));
        frames += frame(recordProperty(r).getter, seeds.value(r));
    }
    // Only a warning: if the seeding failed, the comparisons that follow fail in its place.
    if (!m_bench->rig->deliver(frames))
        qWarning("seed records were not dispatched");
    // Clears the spies so that tests count only the emissions caused by their own frame.
    m_bench->clearSpies();
    return seeds;
}

void SspdDriversTest::codesFollowTheWireTable_data()
{
    QTest::addColumn<QString>("model");
    QTest::newRow("m0") << "m0";
    QTest::newRow("m1") << "m1";
}

// Checks every getter and setter code the driver reports against the independent table, both ways,
// so a missing or extra property also fails.
void SspdDriversTest::codesFollowTheWireTable()
{
    QFETCH(QString, model);
    QVERIFY(open(model));
    const Bench &b = *m_bench;

    for (Rec r : Records) {
        const RecordProperty &p = recordProperty(r);
        QVERIFY2(b.props.value(p.name)->getterCode() == p.getter, qPrintable(p.name));
        QVERIFY2(b.props.value(p.name)->setterCode() == p.setter, qPrintable(p.name));
    }
    for (const Field &f : b.model.fields) {
        QVERIFY2(b.props.contains(f.name), qPrintable(f.name));
        QVERIFY2(b.props.value(f.name)->getterCode() == f.getter, qPrintable(f.name));
        QVERIFY2(b.props.value(f.name)->setterCode() == f.setter, qPrintable(f.name));
    }
    // 3 + 14 = 17 for model 0 and 3 + 17 = 20 for model 1.
    QCOMPARE(b.props.size(), 3 + b.model.fields.size());
    // Switches are write-only: no getter, and the setter comes from switchCodes.
    for (int n = 1; n <= 6; ++n) {
        DriverProperty_p *sw = RawAccess::base(b.switches.at(n - 1));
        QCOMPARE(sw->getterCode(), NO_COMMAND);
        QCOMPARE(sw->setterCode(), b.model.switchCodes.at(n - 1));
    }
}

void SspdDriversTest::recordReplySpreadsIntoFields_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<Rec>("record");
    QTest::addColumn<QByteArray>("reply");

    // 1.0, 2.0, 3.0, status 0x81, a gap the module filled with A5
    QTest::newRow("m0: data") << "m0" << Rec::Data << hex("0000803f 00000040 00004040 81 a5a5a5");
    // 1.0, 2.0, 3.0; status and gap missing
    QTest::newRow("m0: data short") << "m0" << Rec::Data << hex("0000803f 00000040 00004040");
    // 1.0, 2.0, 3.0, status 0x7e, gap, then four surplus bytes
    QTest::newRow("m0: data long")
            << "m0" << Rec::Data << hex("0000803f 00000040 00004040 7e 000000 deadbeef");
    // 1.0, 2.0, 3.0, 4.0, number 42
    QTest::newRow("m0: params")
            << "m0" << Rec::Params << hex("0000803f 00000040 00004040 00008040 2a000000");
    // 1.0 and the low three bytes of value1
    QTest::newRow("m0: params short") << "m0" << Rec::Params << hex("0000803f 000020");
    // pairs (1, 2) (3, 4) (5, 6) (7, 8)
    QTest::newRow("m0: eeprom") << "m0" << Rec::Eeprom
                                << hex("0000803f 00000040 00004040 00008040"
                                       "0000a040 0000c040 0000e040 00000041");
    // the same and one surplus float
    QTest::newRow("m0: eeprom long") << "m0" << Rec::Eeprom
                                     << hex("0000803f 00000040 00004040 00008040"
                                            "0000a040 0000c040 0000e040 00000041 00002041");

    // value0 1.0, value3 2.0, value1 3.0, value2 4.0, status 0x81, gap A5
    QTest::newRow("m1: data")
            << "m1" << Rec::Data << hex("0000803f 00000040 00004040 00008040 81 a5a5a5");
    // value0 1.0 and half of value3
    QTest::newRow("m1: data short") << "m1" << Rec::Data << hex("0000803f 0000");
    // 1.0, 2.0, 3.0, 4.0, number 0x01020304
    QTest::newRow("m1: params")
            << "m1" << Rec::Params << hex("0000803f 00000040 00004040 00008040 04030201");
    // pair0 (1, 2), pair1 (3, 4), pair2 (5, 6), pair4 (7, 8), value0 0.5, pair3 (10, -1)
    QTest::newRow("m1: eeprom") << "m1" << Rec::Eeprom
                                << hex("0000803f 00000040 00004040 00008040 0000a040 0000c040"
                                       "0000e040 00000041 0000003f 00002041 000080bf");
    // the same, cut before the second half of pair3
    QTest::newRow("m1: eeprom short") << "m1" << Rec::Eeprom
                                      << hex("0000803f 00000040 00004040 00008040 0000a040"
                                             "0000c040 0000e040 00000041 0000003f 00002041");
}

// One record reply must emit only that record's signal, store the reply at the record's full size,
// and hand each field of that record its own slice.
void SspdDriversTest::recordReplySpreadsIntoFields()
{
    QFETCH(QString, model);
    QFETCH(Rec, record);
    QFETCH(QByteArray, reply);
    QVERIFY(open(model));
    Bench &b = *m_bench;
    const Model &m = b.model;

    // The payload goes out under the record's getter code, such as 16 for data.
    QVERIFY(b.rig->deliver(frame(recordProperty(record).getter, reply)));

    for (Rec r : Records)
        QCOMPARE(b.spy(r)->count(), r == record ? 1 : 0);
    // The reply is brought to the record's size first, so a short reply reads as zeros where bytes
    // are missing (model 0 "data short" gets status 0) and surplus bytes are dropped.
    const QByteArray expected = masked(m, record, fitted(reply, m.size(record)));
    QCOMPARE(masked(m, record, image(b.spy(record)->at(0).at(0))), expected);
    // stored whole, whatever the reply's length
    QCOMPARE(b.record(record).size(), m.size(record));
    QCOMPARE(masked(m, record, b.record(record)), expected);
    // Fields of other records and auxFlag were never set in this fresh bench, so they must still
    // be empty.
    for (const Field &f : m.fields) {
        const QByteArray current = b.props.value(f.name)->currentData();
        if (f.record == record)
            QVERIFY2(current == expected.mid(f.offset, f.width), qPrintable(f.name));
        else
            QVERIFY2(current.isEmpty(), qPrintable(f.name));
    }
}

void SspdDriversTest::fieldReplyMergesIntoRecord_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("seeded");
    QTest::addColumn<QByteArray>("payload");

    // Every field of both models, merged into records that hold other values.
    for (const QString &name : { QStringLiteral("m0"), QStringLiteral("m1") }) {
        // auxFlag is skipped because it belongs to no record and so has nothing to merge into.
        for (const Field &f : model(name).fields) {
            if (f.record == Rec::None)
                continue;
            // 6.25 (and -10.0 for pairs), or the byte 0x02 for the status
            const QByteArray payload = f.width == 1 ? hex("02")
                    : f.width == 4                  ? hex("0000c840")
                                                    : hex("0000c840 000020c1");
            QTest::addRow("%s: %s", qPrintable(name), qPrintable(f.name))
                    << name << f.name << true << payload;
        }
    }
    // 2.5 into a data record that was never read: every other byte zero
    QTest::newRow("m0: dataValue1 first") << "m0" << "dataValue1" << false << hex("00002040");
    // 42
    QTest::newRow("m0: paramNumber first") << "m0" << "paramNumber" << false << hex("2a000000");
    // 1.5 into records never read, and for status the byte 0x81.
    QTest::newRow("m1: dataValue3 first") << "m1" << "dataValue3" << false << hex("0000c03f");
    QTest::newRow("m1: eepromValue0 first") << "m1" << "eepromValue0" << false << hex("0000c03f");
    QTest::newRow("m1: status first") << "m1" << "status" << false << hex("81");
    // two bytes of a float: the upper half reads as zero
    QTest::newRow("m0: dataValue2 short") << "m0" << "dataValue2" << true << hex("c840");
    // a pair (1.0, 2.0) with two surplus bytes
    QTest::newRow("m1: eepromPair3 long")
            << "m1" << "eepromPair3" << true << hex("0000803f 00000040 ffff");
    // no payload at all: the field reads as zero
    QTest::newRow("m1: eepromPair4 empty") << "m1" << "eepromPair4" << true << QByteArray();
}

void SspdDriversTest::fieldReplyMergesIntoRecord()
{
    QFETCH(QString, model);
    QFETCH(QString, field);
    QFETCH(bool, seeded);
    QFETCH(QByteArray, payload);
    QVERIFY(open(model));
    Bench &b = *m_bench;
    const Model &m = b.model;
    const Field f = m.field(field);

    // Unseeded rows start from an all-zero record, which is what a merge into a record never read
    // must produce around the field.
    const QByteArray base = seeded ? seedRecords().value(f.record) : QByteArray(m.size(f.record), '\0');
    // Taken after seeding, so the field properties already hold the slices that the seed replies
    // gave them.
    const auto before = b.snapshot();

    QVERIFY(b.rig->deliver(frame(f.getter, payload)));

    for (Rec r : Records)
        QCOMPARE(b.spy(r)->count(), r == f.record ? 1 : 0);
    // The old record with only this field replaced; for example, model 0 dataValue2 "c840" becomes
    // c8 40 00 00 at offset 8, with the other fields kept from the seed.
    QByteArray expected = masked(m, f.record, base);
    place(expected, f, fitted(payload, f.width));
    QCOMPARE(masked(m, f.record, image(b.spy(f.record)->at(0).at(0))), expected);
    QCOMPARE(b.record(f.record).size(), m.size(f.record));
    QCOMPARE(masked(m, f.record, b.record(f.record)), expected);
    // the field keeps the reply as received; no other property moves
    QCOMPARE(b.props.value(f.name)->currentData(), payload);
    // Everything except the field and its own record must equal the snapshot.
    const auto after = b.snapshot();
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (it.key() != f.name && it.key() != recordProperty(f.record).name)
            QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key()));
    }
}

void SspdDriversTest::acknowledgementsLeaveRecordsAlone_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<quint8>("command");
    QTest::addColumn<QByteArray>("payload");

    // Acknowledged writes of everything but the status reach no record.
    const QList<quint8> m0 = { 18, 30, 32, 34, 36, 38, 40, 42, 44, 46, 48, 50, 52 };
    // Empty acknowledgements of model 0 setter codes, from 18 up to auxFlag's 52, leaving out
    // status's 22.
    for (quint8 code : m0)
        QTest::addRow("m0: ack %d", code) << "m0" << code << QByteArray();
    // Model 1 leaves out 18, because dataValue0Acknowledgement shows that an acknowledged
    // dataValue0 write reaches model 1's data record, and adds its own setters 55 and 57.
    const QList<quint8> m1 = { 30, 32, 34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 55, 57 };
    for (quint8 code : m1)
        QTest::addRow("m1: ack %d", code) << "m1" << code << QByteArray();
    // model 1's bit-3 switch moved to 56: 25 belongs to nothing there
    QTest::newRow("m1: 25 unowned") << "m1" << quint8(25) << hex("01");
    // the stand-alone flag: its reply (true) is its own business
    QTest::newRow("m0: auxFlag reply") << "m0" << quint8(51) << hex("01");
    // Same reply for model 1.
    QTest::newRow("m1: auxFlag reply") << "m1" << quint8(51) << hex("01");
}

void SspdDriversTest::acknowledgementsLeaveRecordsAlone()
{
    QFETCH(QString, model);
    QFETCH(quint8, command);
    QFETCH(QByteArray, payload);
    QVERIFY(open(model));
    Bench &b = *m_bench;

    // Seeding first means the records hold values that any unwanted change would alter.
    seedRecords();
    const auto before = b.snapshot();

    QVERIFY(b.rig->deliver(frame(command, payload)));

    for (Rec r : Records)
        QCOMPARE(b.spy(r)->count(), 0);
    auto after = b.snapshot();
    // The auxFlag reply must change only auxFlag, so its before value is put back and the
    // remaining map must then equal the snapshot.
    if (command == 51) {
        QCOMPARE(after.take("auxFlag"), payload);
        QVERIFY(b.props.value("auxFlag")->currentData() == payload);
        after.insert("auxFlag", before.value("auxFlag"));
    }
    QCOMPARE(after, before);
}

void SspdDriversTest::statusWriteAcknowledgementMirrors_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("bit"); // 0: the whole byte through status
    // For bit 0 this is the whole byte written through status; for a switch it is 0 or 1.
    QTest::addColumn<quint8>("value"); // the byte, or 0/1 for a switch
    QTest::addColumn<quint8>("base"); // the status property's value
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<quint8>("mirrored");

    // 03 19 01 01: bit 3 on (command 25); 0x81 | 0x08
    QTest::newRow("m0: bit3 on 0x81") << "m0" << 3 << quint8(1) << quint8(0x81) << hex("031901 01")
                                      << quint8(0x89);
    // 03 38 01 01: model 1 switches bit 3 with command 56
    QTest::newRow("m1: bit3 on 0x81") << "m1" << 3 << quint8(1) << quint8(0x81) << hex("033801 01")
                                      << quint8(0x89);
    // 03 17 01 01: bit 1 on (command 23)
    QTest::newRow("m0: bit1 on 0x00") << "m0" << 1 << quint8(1) << quint8(0x00) << hex("031701 01")
                                      << quint8(0x02);
    // 03 18 01 00: bit 2 off (command 24) keeps the other seven bits
    QTest::newRow("m0: bit2 off 0xff") << "m0" << 2 << quint8(0) << quint8(0xff)
                                       << hex("031801 00") << quint8(0xfb);
    // 03 1a 01 01: bit 4 on when already on
    QTest::newRow("m0: bit4 on 0x10") << "m0" << 4 << quint8(1) << quint8(0x10) << hex("031a01 01")
                                      << quint8(0x10);
    // 03 1b 01 01: bit 5 on (command 27)
    QTest::newRow("m1: bit5 on 0x01") << "m1" << 5 << quint8(1) << quint8(0x01) << hex("031b01 01")
                                      << quint8(0x21);
    // 03 1c 01 00: bit 6 off (command 28)
    QTest::newRow("m1: bit6 off 0xc0") << "m1" << 6 << quint8(0) << quint8(0xc0)
                                       << hex("031c01 00") << quint8(0x80);
    // 03 17 01 00: bit 1 off on model 1
    QTest::newRow("m1: bit1 off 0x03") << "m1" << 1 << quint8(0) << quint8(0x03)
                                       << hex("031701 00") << quint8(0x01);
    // 03 16 01 81: the whole byte 0x81 (command 22) is mirrored as sent
    QTest::newRow("m0: status 0x81") << "m0" << 0 << quint8(0x81) << quint8(0x00)
                                     << hex("031601 81") << quint8(0x81);
    // 03 16 01 7e: the whole byte replaces the base 0x55, while the switch rows OR or AND their
    // bit into the base.
    QTest::newRow("m1: status 0x7e") << "m1" << 0 << quint8(0x7e) << quint8(0x55)
                                     << hex("031601 7e") << quint8(0x7e);
}

void SspdDriversTest::statusWriteAcknowledgementMirrors()
{
    QFETCH(QString, model);
    QFETCH(int, bit);
    QFETCH(quint8, value);
    QFETCH(quint8, base);
    QFETCH(QByteArray, request);
    QFETCH(quint8, mirrored);
    QVERIFY(open(model));
    Bench &b = *m_bench;
    const Model &m = b.model;
    const Field status = m.field("status");

    // The seed's own status byte (for example 0x4A on model 0) is not the base: the mirrored byte
    // is built from the status property set on the next line.
    const QByteArray seed = seedRecords().value(Rec::Data);
    b.setStatusBase(base);
    b.rig->relay->setAcknowledgeUnknown(true);

    bool ok = false;
    // A bit of 0 selects the whole-byte write; bits 1 to 6 map to b.switches at bit - 1.
    if (bit == 0)
        ok = b.writeStatusSync(value);
    else
        b.switches.at(bit - 1)->setValueSync(value != 0, &ok, 1);
    QVERIFY(ok);

    // Exactly one request shows that neither the seeding nor setStatusBase sent one.
    QCOMPARE(b.rig->relay->requests().size(), 1);
    QCOMPARE(b.rig->relay->requests().first().toBytes(), request);
    QCOMPARE(b.spy(Rec::Data)->count(), 1);
    QCOMPARE(b.spy(Rec::Params)->count(), 0);
    QCOMPARE(b.spy(Rec::Eeprom)->count(), 0);
    // The seeded data record with only the status byte replaced by the mirrored value, for example
    // 0x81 | 0x08 = 0x89.
    QByteArray expected = masked(m, Rec::Data, seed);
    place(expected, status, QByteArray(1, char(mirrored)));
    QCOMPARE(masked(m, Rec::Data, image(b.spy(Rec::Data)->at(0).at(0))), expected);
    QCOMPARE(masked(m, Rec::Data, b.record(Rec::Data)), expected);
    // the module does not report the byte back: the status property stays put
    QCOMPARE(b.statusValue(), base);
}

void SspdDriversTest::switchesStartFromTheStatusProperty_data()
{
    QTest::addColumn<QString>("model");
    QTest::newRow("m0") << "m0";
    QTest::newRow("m1") << "m1";
}

// Two switch writes in a row, starting from status property 0; the second must not keep the first
// one's bit.
void SspdDriversTest::switchesStartFromTheStatusProperty()
{
    QFETCH(QString, model);
    QVERIFY(open(model));
    Bench &b = *m_bench;
    const Field status = b.model.field("status");
    b.rig->relay->setAcknowledgeUnknown(true);

    bool ok = false;
    b.switches.at(0)->setValueSync(true, &ok, 1);
    QVERIFY(ok);
    // Bit 1 is 1 << 1, that is 0x02, in the record's status byte.
    QCOMPARE(b.record(Rec::Data).at(status.offset), char(0x02));
    b.switches.at(1)->setValueSync(true, &ok, 1);
    QVERIFY(ok);

    // bit 1 from the first write is gone: each switch builds on status's own 0
    QCOMPARE(b.spy(Rec::Data)->count(), 2);
    // The second emission carries 0x04 alone, not 0x06.
    QCOMPARE(image(b.spy(Rec::Data)->at(1).at(0)).at(status.offset), char(0x04));
    QCOMPARE(b.record(Rec::Data).at(status.offset), char(0x04));
    QCOMPARE(b.statusValue(), quint8(0));
}

void SspdDriversTest::dataValue0Acknowledgement_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("mirrored");
    QTest::newRow("m0 waits for a read") << "m0" << false;
    QTest::newRow("m1 takes the written value") << "m1" << true;
}

// After a dataValue0 write is acknowledged, model 0 leaves the data record untouched and model 1
// places the written value into it.
void SspdDriversTest::dataValue0Acknowledgement()
{
    QFETCH(QString, model);
    QFETCH(bool, mirrored);
    QVERIFY(open(model));
    Bench &b = *m_bench;
    const Model &m = b.model;
    b.rig->relay->setAcknowledgeUnknown(true);

    QVERIFY(b.writeValue0Sync(1.5f));

    // 03 12 04 <1.5f>: command 18 with the four bytes of the value
    QCOMPARE(b.rig->relay->requests().first().toBytes(), hex("031204 0000c03f"));
    QCOMPARE(b.spy(Rec::Params)->count(), 0);
    QCOMPARE(b.spy(Rec::Eeprom)->count(), 0);
    // In both models the field property itself stays empty: only a read reply fills it.
    QCOMPARE(b.props.value("dataValue0")->currentData(), QByteArray());
    if (!mirrored) {
        QCOMPARE(b.spy(Rec::Data)->count(), 0);
        QCOMPARE(b.record(Rec::Data), QByteArray());
        return;
    }
    QCOMPARE(b.spy(Rec::Data)->count(), 1);
    // 1.5 at offset 0 and zeros for the remaining 16 bytes of model 1's 20-byte record, because
    // the record was never read before.
    const QByteArray expected = fitted(hex("0000c03f"), m.dataSize); // 1.5, the rest zero
    QCOMPARE(masked(m, Rec::Data, image(b.spy(Rec::Data)->at(0).at(0))), expected);
    QCOMPARE(masked(m, Rec::Data, b.record(Rec::Data)), expected);
}

void SspdDriversTest::unansweredReadChangesNothing_data()
{
    QTest::addColumn<QString>("model");
    QTest::newRow("m0") << "m0";
    QTest::newRow("m1") << "m1";
}

void SspdDriversTest::unansweredReadChangesNothing()
{
    QFETCH(QString, model);
    QVERIFY(open(model));
    Bench &b = *m_bench;
    seedRecords();
    const auto before = b.snapshot();
    // With the relay silent, a read gets no answer, so each of the two attempts sends one request
    // and then gives up.
    b.rig->relay->setSilent(true);

    QVERIFY(!b.readDataSync(2));
    QCOMPARE(b.rig->relay->requests().size(), 2);
    for (Rec r : Records)
        QCOMPARE(b.spy(r)->count(), 0);
    // A failed read leaves every record and field exactly as seeded.
    QCOMPARE(b.snapshot(), before);
}

void SspdDriversTest::recordsCrossQueuedConnections_data()
{
    QTest::addColumn<QString>("model");
    QTest::newRow("m0") << "m0";
    QTest::newRow("m1") << "m1";
}

void SspdDriversTest::recordsCrossQueuedConnections()
{
    QFETCH(QString, model);
    QVERIFY(open(model));
    Bench &b = *m_bench;
    // Seed 7 gives a distinct value in each field, for example 7.25 for dataValue0.
    const QByteArray record = pattern(b.model, Rec::Data, 7);

    QVERIFY(b.rig->deliver(frame(16, record)));

    QTRY_COMPARE(b.queuedData.size(), 1);
    // queuedData holds raw struct bytes, so masking leaves the padding bytes out of the
    // comparison.
    QCOMPARE(masked(b.model, Rec::Data, b.queuedData.first()), masked(b.model, Rec::Data, record));
}

namespace {
// Checks all 256 byte values, so fromByte, toByte, bit and withBit agree for every combination of
// bits.
template<typename Status>
void checkStatusByte()
{
    for (int byte = 0; byte < 256; ++byte) {
        const Status status = Status::fromByte(quint8(byte));
        QCOMPARE(int(status.toByte()), byte);
        // the memory image is the wire byte
        unsigned char image = 0;
        // The struct's first byte in memory must be the wire byte itself, since whole records are
        // compared as byte images.
        std::memcpy(&image, &status, 1);
        QCOMPARE(int(image), byte);
        for (int n = 0; n < 8; ++n) {
            QCOMPARE(status.bit(n), bool(byte >> n & 1));
            // withBit returns a changed copy and leaves status as it is; for example, 0x81 with
            // bit 3 set gives 0x89, and with bit 3 cleared stays 0x81.
            QCOMPARE(int(status.withBit(n, true).toByte()), byte | 1 << n);
            QCOMPARE(int(status.withBit(n, false).toByte()), byte & ~(1 << n));
        }
    }
    const Status status = Status::fromByte(0x81);
    QVERIFY(status.bit0 && status.bit7);
    QVERIFY(!status.bit1 && !status.bit3 && !status.bit6);
    // A default-constructed status is all zero, which is what switchesStartFromTheStatusProperty
    // builds on.
    QCOMPARE(int(Status().toByte()), 0);
}
} // namespace

void SspdDriversTest::statusByteConversions()
{
    checkStatusByte<ZK5SDM0_Status_t>();
    // A failing QCOMPARE only returns from the helper, so the check stops here and keeps model 0's
    // failure from being followed by model 1's results.
    if (QTest::currentTestFailed())
        return;
    checkStatusByte<ZK5SDM1_Status_t>();
}

QTEST_GUILESS_MAIN(SspdDriversTest)
#include "tst_sspddrivers.moc"
