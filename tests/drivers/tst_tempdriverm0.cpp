// The temperature driver, model 0: record and field properties kept equal,
// acknowledgements that change nothing, and the point table moved in chunks.
// The wire table below is written out independently of the record structs.

#include "driverbench.h"
#include "tempdriverm0.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

using namespace DriverBench;

namespace {

// Each value indexes RecordProperties through int(r), so Data (0) and Eeprom (1) must keep this
// order; seedRecords also derives its seeds from it, giving 10 for Data and 20 for Eeprom.
enum class Rec { Data, Eeprom };
const QList<Rec> Records = { Rec::Data, Rec::Eeprom };

// One named property inside a record: its wire getter and setter codes, plus where its bytes sit
// in the record image and how many there are.
struct Field
{
    QString name;
    quint8 getter;
    quint8 setter;
    Rec record;
    int offset;
    int width;
    bool isBool;
};

// Data fields lie back to back from 0 to 24, six 4-byte values and a 1-byte flag, which leaves
// bytes 25 to 27 of the 28-byte record as a gap; the six 8-byte eeprom pairs fill all 48 bytes.
// NO_COMMAND marks a field with no setter.
const QList<Field> Fields = {
    { "dataValue0", 17, NO_COMMAND, Rec::Data, 0, 4, false },
    { "dataValue1", 18, NO_COMMAND, Rec::Data, 4, 4, false },
    { "dataValue2", 19, 20, Rec::Data, 8, 4, false },
    { "dataValue3", 21, NO_COMMAND, Rec::Data, 12, 4, false },
    { "dataValue4", 22, NO_COMMAND, Rec::Data, 16, 4, false },
    { "dataValue5", 23, NO_COMMAND, Rec::Data, 20, 4, false },
    { "dataFlag", 24, 25, Rec::Data, 24, 1, true },
    { "eepromPair0", 28, 29, Rec::Eeprom, 0, 8, false },
    { "eepromPair1", 30, 31, Rec::Eeprom, 8, 8, false },
    { "eepromPair2", 32, 33, Rec::Eeprom, 16, 8, false },
    { "eepromPair3", 34, 35, Rec::Eeprom, 24, 8, false },
    { "eepromPair4", 36, 37, Rec::Eeprom, 32, 8, false },
    { "eepromPair5", 38, 39, Rec::Eeprom, 40, 8, false },
};

struct RecordProperty
{
    QString name;
    quint8 getter;
    quint8 setter;
    int size;
};
// Indexed by int(Rec). The data size is 28 (six 4-byte values, the flag and three gap bytes), and
// the eeprom size is 48 (six 8-byte pairs).
const RecordProperty RecordProperties[] = {
    { "data", 16, NO_COMMAND, 28 },
    { "eepromConst", 26, 27, 48 },
};
// r must be one of the two Rec values, because the index is not checked.
const RecordProperty &recordProperty(Rec r)
{
    return RecordProperties[int(r)];
}

// Chunk codes for the point table; a TableWrite reply also appears among the acknowledgements that
// must change nothing.
constexpr quint8 TableRead = 40;
constexpr quint8 TableWrite = 41;

// qFatal does not return, so a misspelt field name in a data row stops the whole run instead of
// comparing against a default Field.
Field field(const QString &name)
{
    for (const Field &f : Fields)
        if (f.name == name)
            return f;
    qFatal("no field %s", qPrintable(name));
}

// Keeps the order of Fields, so pattern gives consecutive seeds to fields in offset order.
QList<Field> fieldsOf(Rec r)
{
    QList<Field> result;
    for (const Field &f : Fields)
        if (f.record == r)
            result << f;
    return result;
}

void place(QByteArray &image, const Field &f, const QByteArray &value)
{
    // replace swaps exactly f.width bytes for value, so a value of any other length would shift
    // every later field and change the image size; callers pass decoded or pattern values for that
    // reason.
    image.replace(f.offset, f.width, value);
}

//! The field's bytes as decoding leaves them: cut or padded, a bool 0 or 1.
QByteArray decoded(const Field &f, const QByteArray &bytes)
{
    const QByteArray value = fitted(bytes, f.width);
    // Any non-zero first byte becomes 0x01; for example, a flag byte of 0x02 or 0x05 decodes to
    // 0x01, and 0x00 stays 0x00.
    return f.isBool ? QByteArray(1, value.at(0) ? '\x01' : '\x00') : value;
}

//! Only the bytes that belong to fields, as decoded; gaps are not compared.
QByteArray masked(Rec r, const QByteArray &image)
{
    // Starting from zeros makes gap bytes equal in every masked image, so the A5 gap filler in the
    // "data" row and any gap content in stored records never affect a comparison. A short image
    // yields short mid() slices, which decoded then fits to width.
    QByteArray result(recordProperty(r).size, '\0');
    for (const Field &f : fieldsOf(r))
        place(result, f, decoded(f, image.mid(f.offset, f.width)));
    return result;
}

//! A whole record with a distinct value in every field and zero gaps.
QByteArray pattern(Rec r, int seed)
{
    // The seed grows by one per field, the flag included. For Data with seed 3, value0 to value5
    // are 3.25 to 8.25 and the flag is 0x01. For Eeprom with seed 20, pair0 is (20.25, -20.5),
    // pair1 is (21.25, -21.5), and so on.
    QByteArray image(recordProperty(r).size, '\0');
    for (const Field &f : fieldsOf(r)) {
        QByteArray value = f.isBool ? QByteArray(1, '\x01') : floatBytes(seed + 0.25f);
        // An 8-byte pair gets a second, negated float after the first, so both halves of every
        // pair differ.
        if (f.width == 8)
            value += floatBytes(-seed - 0.5f);
        place(image, f, value);
        ++seed;
    }
    return image;
}

QByteArray hex(const char *digits)
{
    // fromHex skips characters that are not hex digits, so the spaces in the literals only group
    // bytes.
    return QByteArray::fromHex(digits);
}

// What the module holds in its table, and what the host table starts with.
pair_t<float> modulePoint(int index)
{
    // Point i is (100 + i, -0.5 * i); for example, point 30 is (130, -15). Every module point
    // therefore differs from Untouched, which is how the tests tell filled points from unfilled
    // ones.
    return { 100.0f + index, -0.5f * index };
}
const pair_t<float> Untouched = { -1.0f, -2.0f };

QByteArray pointBytes(const pair_t<float> &point)
{
    return floatBytes(point.first) + floatBytes(point.second);
}

//! A module that answers a chunk read with \a points points from \a start on.
QByteArray chunkReply(int start, int points)
{
    // The payload holds only the points, 8 bytes each, with no start or count bytes, and it is
    // framed under TableRead.
    QByteArray payload;
    for (int i = 0; i < points; ++i)
        payload += pointBytes(modulePoint(start + i));
    return frame(TableRead, payload);
}

} // namespace

// Needed so that QTest::addColumn<Rec> and QFETCH can carry Rec values in data rows.
Q_DECLARE_METATYPE(Rec)

class TempDriverM0Test : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void codesFollowTheWireTable();
    void recordReplySpreadsIntoFields_data();
    void recordReplySpreadsIntoFields();
    void fieldReplyMergesIntoRecord_data();
    void fieldReplyMergesIntoRecord();
    void acknowledgementsLeaveRecordsAlone_data();
    void acknowledgementsLeaveRecordsAlone();
    void writesAreNotMirrored();
    void recordsCrossQueuedConnections();

    void writeTableSendsTenChunks();
    void writeTableStopsAtTheFirstSilentChunk();
    void readTable_data();
    void readTable();
    void tableReplyOutsideAReadLeavesTheTable();

private:
    // The raw bytes the record property currently holds, looked up by the record's name in
    // m_props.
    QByteArray stored(Rec r) const { return m_props.value(recordProperty(r).name)->currentData(); }
    QSignalSpy *spy(Rec r) const { return r == Rec::Data ? m_dataSpy.get() : m_eepromSpy.get(); }
    QHash<QString, QByteArray> snapshot() const;
    // Sends both seed records and clears the spies, so a test counts only the emissions caused by
    // its own step.
    QMap<Rec, QByteArray> seedRecords();
    void fillTable(const pair_t<float> &point);

    std::unique_ptr<Rig> m_rig;
    TempDriverM0 *m_driver = nullptr; // owned by the rig
    // Keys are the names used in Fields and RecordProperties, which lets table-driven checks reach
    // each property by name.
    QHash<QString, DriverProperty_p *> m_props;
    std::unique_ptr<QSignalSpy> m_dataSpy;
    std::unique_ptr<QSignalSpy> m_eepromSpy;
};

// Runs before every test function and data row, so each gets a fresh driver and rig and no stored
// record carries over.
void TempDriverM0Test::init()
{
    m_driver = new TempDriverM0;
    m_rig = std::make_unique<Rig>(m_driver);
    TempDriverM0 *d = m_driver;
    const auto raw = [](auto *property) { return RawAccess::base(property); };
    m_props = {
        { "data", raw(d->data()) },
        { "dataValue0", raw(d->dataValue0()) },
        { "dataValue1", raw(d->dataValue1()) },
        { "dataValue2", raw(d->dataValue2()) },
        { "dataValue3", raw(d->dataValue3()) },
        { "dataValue4", raw(d->dataValue4()) },
        { "dataValue5", raw(d->dataValue5()) },
        { "dataFlag", raw(d->dataFlag()) },
        { "eepromConst", raw(d->eepromConst()) },
        { "eepromPair0", raw(d->eepromPair0()) },
        { "eepromPair1", raw(d->eepromPair1()) },
        { "eepromPair2", raw(d->eepromPair2()) },
        { "eepromPair3", raw(d->eepromPair3()) },
        { "eepromPair4", raw(d->eepromPair4()) },
        { "eepromPair5", raw(d->eepromPair5()) },
    };
    // Both spies watch the driver for the whole test; the QVERIFY calls make a bad signal or a
    // failed rig start abort the test before its body runs.
    m_dataSpy = std::make_unique<QSignalSpy>(d, &TempDriverM0::dataUpdated);
    m_eepromSpy = std::make_unique<QSignalSpy>(d, &TempDriverM0::eepromConstUpdated);
    QVERIFY(m_dataSpy->isValid());
    QVERIFY(m_eepromSpy->isValid());
    QVERIFY(m_rig->start());
}

void TempDriverM0Test::cleanup()
{
    // The spies and raw property pointers refer to the driver, so they are dropped before the rig
    // destroys it.
    m_dataSpy.reset();
    m_eepromSpy.reset();
    m_props.clear();
    m_rig.reset();
    m_driver = nullptr;
}

// Copies every property's current bytes by name; comparing two snapshots shows that a step left
// all properties unchanged.
QHash<QString, QByteArray> TempDriverM0Test::snapshot() const
{
    QHash<QString, QByteArray> result;
    for (auto it = m_props.cbegin(); it != m_props.cend(); ++it)
        result.insert(it.key(), it.value()->currentData());
    return result;
}

QMap<Rec, QByteArray> TempDriverM0Test::seedRecords()
{
    QMap<Rec, QByteArray> seeds;
    QByteArray frames;
    for (Rec r : Records) {
        // Data is seeded with 10 and Eeprom with 20, and both frames go out in one delivery.
        seeds.insert(r, pattern(r, 10 * (int(r) + 1)));
        frames += frame(recordProperty(r).getter, seeds.value(r));
    }
    if (!m_rig->deliver(frames))
        qWarning("seed records were not dispatched");
    m_dataSpy->clear();
    m_eepromSpy->clear();
    return seeds;
}

void TempDriverM0Test::fillTable(const pair_t<float> &point)
{
    // Sets all TablePoints entries, so any entry a read fails to overwrite still equals the given
    // point.
    for (int i = 0; i < TempDriverM0::TablePoints; ++i)
        m_driver->table()[i] = point;
}

// Every record and field property must report exactly the getter and setter codes listed in the
// tables, including NO_COMMAND for read-only ones.
void TempDriverM0Test::codesFollowTheWireTable()
{
    for (Rec r : Records) {
        const RecordProperty &p = recordProperty(r);
        QVERIFY2(m_props.value(p.name)->getterCode() == p.getter, qPrintable(p.name));
        QVERIFY2(m_props.value(p.name)->setterCode() == p.setter, qPrintable(p.name));
    }
    for (const Field &f : Fields) {
        QVERIFY2(m_props.value(f.name)->getterCode() == f.getter, qPrintable(f.name));
        QVERIFY2(m_props.value(f.name)->setterCode() == f.setter, qPrintable(f.name));
    }
}

// The rows cover an exact reply, a short reply whose missing fields read as zero, a reply with
// surplus bytes that are dropped, a flag byte other than 1, and eeprom replies both whole and cut
// mid-pair.
void TempDriverM0Test::recordReplySpreadsIntoFields_data()
{
    QTest::addColumn<Rec>("record");
    QTest::addColumn<QByteArray>("reply");

    // 1.0 to 6.0, flag true, a gap the module filled with A5
    QTest::newRow("data") << Rec::Data
                          << hex("0000803f 00000040 00004040 00008040 0000a040 0000c040 01 a5a5a5");
    // 1.0, 2.0, 3.0: value3 to value5 and the flag read as zero
    QTest::newRow("data short") << Rec::Data << hex("0000803f 00000040 00004040");
    // 1.0 to 6.0, flag false, gap, four surplus bytes
    QTest::newRow("data long")
            << Rec::Data
            << hex("0000803f 00000040 00004040 00008040 0000a040 0000c040 00 000000 deadbeef");
    // a flag byte of 0x02 is true
    QTest::newRow("data flag 0x02")
            << Rec::Data << hex("0000803f 00000040 00004040 00008040 0000a040 0000c040 02 000000");
    // pairs (1, 2) to (11, 12)
    QTest::newRow("eeprom") << Rec::Eeprom
                            << hex("0000803f 00000040 00004040 00008040 0000a040 0000c040"
                                   "0000e040 00000041 00001041 00002041 00003041 00004041");
    // pairs (1, 2), (3, 4) and the first half of (5, 6)
    QTest::newRow("eeprom short")
            << Rec::Eeprom << hex("0000803f 00000040 00004040 00008040 0000a040");
}

void TempDriverM0Test::recordReplySpreadsIntoFields()
{
    QFETCH(Rec, record);
    QFETCH(QByteArray, reply);

    QVERIFY(m_rig->deliver(frame(recordProperty(record).getter, reply)));

    // Only the record the reply was addressed to emits, and it emits exactly once.
    for (Rec r : Records)
        QCOMPARE(spy(r)->count(), r == record ? 1 : 0);
    // The reply is fitted to the record size and then masked; for example, the 32-byte "data long"
    // reply loses deadbeef and its gap, and the 12-byte "data short" reply is padded so that
    // value3 to the flag are zero.
    const QByteArray expected = masked(record, fitted(reply, recordProperty(record).size));
    QCOMPARE(masked(record, image(spy(record)->at(0).at(0))), expected);
    // The stored record is always full size, even after a short reply.
    QCOMPARE(stored(record).size(), recordProperty(record).size);
    QCOMPARE(masked(record, stored(record)), expected);
    // Fields of the record that was read hold their decoded slices, while fields of the other
    // record were never filled and must stay empty.
    for (const Field &f : Fields) {
        const QByteArray current = m_props.value(f.name)->currentData();
        if (f.record == record)
            QVERIFY2(current == expected.mid(f.offset, f.width), qPrintable(f.name));
        else
            QVERIFY2(current.isEmpty(), qPrintable(f.name));
    }
    // The flag byte is checked as a bool through the field property, the stored record and the
    // emitted record.
    if (record == Rec::Data) {
        const bool flag = expected.at(24) != 0;
        QCOMPARE(m_driver->dataFlag()->currentValue(), flag);
        QCOMPARE(m_driver->data()->currentValue().flag, flag);
        QCOMPARE(spy(record)->at(0).at(0).value<ZK5TDM0V1_Data_t>().flag, flag);
    }
}

void TempDriverM0Test::fieldReplyMergesIntoRecord_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("seeded");
    QTest::addColumn<QByteArray>("payload");

    // Every field, merged into records that hold other values:
    // 6.25 (and -10.0 for pairs), or 0 for the flag, which the seed sets
    for (const Field &f : Fields) {
        // 6.25 differs from every seeded value (10.25 and up), and 0x00 differs from the seeded
        // flag 0x01, so each merge is visible in the record.
        const QByteArray payload = f.isBool ? hex("00")
                : f.width == 4              ? hex("0000c840")
                                            : hex("0000c840 000020c1");
        QTest::addRow("%s", qPrintable(f.name)) << f.name << true << payload;
    }
    // value3 into a data record that was never read: every other field zero
    QTest::newRow("dataValue3 first") << "dataValue3" << false << hex("0000c03f");
    // any non-zero flag byte is true
    QTest::newRow("dataFlag 0x05 first") << "dataFlag" << false << hex("05");
    QTest::newRow("eepromPair5 first") << "eepromPair5" << false << hex("0000803f 00000040");
    // half a float, and a pair with surplus bytes
    QTest::newRow("dataValue4 short") << "dataValue4" << true << hex("c840");
    QTest::newRow("eepromPair2 long") << "eepromPair2" << true << hex("0000803f 00000040 ffff");
}

void TempDriverM0Test::fieldReplyMergesIntoRecord()
{
    QFETCH(QString, field);
    QFETCH(bool, seeded);
    QFETCH(QByteArray, payload);
    const Field f = ::field(field);

    // Unseeded rows start from an all-zero record, matching a record that was never read.
    const QByteArray base = seeded ? seedRecords().value(f.record)
                                   : QByteArray(recordProperty(f.record).size, '\0');
    const auto before = snapshot();

    QVERIFY(m_rig->deliver(frame(f.getter, payload)));

    for (Rec r : Records)
        QCOMPARE(spy(r)->count(), r == f.record ? 1 : 0);
    // The expected image is the old record with only this field replaced by its decoded payload;
    // for example, "dataValue4 short" puts the fitted c840 at offset 16 and leaves value0 to
    // value3 at 10.25 to 13.25.
    QByteArray expected = masked(f.record, base);
    place(expected, f, decoded(f, payload));
    QCOMPARE(masked(f.record, image(spy(f.record)->at(0).at(0))), expected);
    QCOMPARE(stored(f.record).size(), recordProperty(f.record).size);
    QCOMPARE(masked(f.record, stored(f.record)), expected);
    // The field property keeps the payload exactly as received, so 05 stays 05 and a 2-byte or
    // 10-byte payload keeps its length; only the record sees it decoded.
    QCOMPARE(m_props.value(f.name)->currentData(), payload);
    const auto after = snapshot();
    // Every property except this field and its own record must be unchanged, including the other
    // fields of the same record.
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (it.key() != f.name && it.key() != recordProperty(f.record).name)
            QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key()));
    }
}

void TempDriverM0Test::acknowledgementsLeaveRecordsAlone_data()
{
    QTest::addColumn<quint8>("command");
    // The setter code of every writable field and of eepromConst, plus TableWrite. Each is
    // delivered as a frame with no payload.
    const QList<quint8> codes = { 20, 25, 27, 29, 31, 33, 35, 37, 39, TableWrite };
    for (quint8 code : codes)
        QTest::addRow("ack %d", code) << code;
}

void TempDriverM0Test::acknowledgementsLeaveRecordsAlone()
{
    QFETCH(quint8, command);
    seedRecords();
    const auto before = snapshot();

    QVERIFY(m_rig->deliver(frame(command)));

    QCOMPARE(m_dataSpy->count(), 0);
    QCOMPARE(m_eepromSpy->count(), 0);
    // A bare acknowledgement must neither emit a record nor change any property's bytes.
    QCOMPARE(snapshot(), before);
}

void TempDriverM0Test::writesAreNotMirrored()
{
    const QByteArray seed = seedRecords().value(Rec::Data);
    const auto before = snapshot();
    // Lets the relay answer the set commands that follow, so that setValueSync can report success.
    m_rig->relay->setAcknowledgeUnknown(true);

    bool ok = false;
    m_driver->dataValue2()->setValueSync(2.5f, &ok, 1);
    QVERIFY(ok);
    m_driver->dataFlag()->setValueSync(false, &ok, 1);
    QVERIFY(ok);

    const QList<RelayFrame> requests = m_rig->relay->requests();
    QCOMPARE(requests.size(), 2);
    // 03 14 04 <2.5f>: value2 with command 20
    QCOMPARE(requests.at(0).toBytes(), hex("031404 00002040"));
    // 03 19 01 00: the flag with command 25, one byte
    QCOMPARE(requests.at(1).toBytes(), hex("031901 00"));
    // Sending values must not write them into the stored records or the field properties; only
    // lastSentValue reflects the 2.5 that was sent.
    QCOMPARE(m_dataSpy->count(), 0);
    QCOMPARE(m_eepromSpy->count(), 0);
    QCOMPARE(snapshot(), before);
    QCOMPARE(m_driver->dataValue2()->lastSentValue(), 2.5f);
}

void TempDriverM0Test::recordsCrossQueuedConnections()
{
    QObject context;
    QList<ZK5TDM0V1_Data_t> data;
    QList<ZK5TDM0V1_EEPROM_Const_t> eeprom;
    // Queued delivery copies each record through the event loop, so this checks that both record
    // types survive being queued; QTRY_COMPARE runs the loop until they arrive.
    connect(
            m_driver, &TempDriverM0::dataUpdated, &context,
            [&](const ZK5TDM0V1_Data_t &r) { data << r; }, Qt::QueuedConnection);
    connect(
            m_driver, &TempDriverM0::eepromConstUpdated, &context,
            [&](const ZK5TDM0V1_EEPROM_Const_t &r) { eeprom << r; }, Qt::QueuedConnection);

    // Codes 16 and 26 are the record getters, so this is one data reply and one eeprom reply in a
    // single delivery.
    QVERIFY(m_rig->deliver(frame(16, pattern(Rec::Data, 3)) + frame(26, pattern(Rec::Eeprom, 5))));

    QTRY_COMPARE(data.size(), 1);
    QTRY_COMPARE(eeprom.size(), 1);
    QCOMPARE(data.first(), m_driver->data()->currentValue());
    QCOMPARE(eeprom.first(), m_driver->eepromConst()->currentValue());
    QCOMPARE(data.first().value5, 8.25f); // seed 3, sixth field
    // pattern sets the flag byte to 0x01.
    QVERIFY(data.first().flag);
}

void TempDriverM0Test::writeTableSendsTenChunks()
{
    // Loads distinct module points so that each chunk's payload can be checked point by point.
    for (int i = 0; i < TempDriverM0::TablePoints; ++i)
        m_driver->table()[i] = modulePoint(i);
    m_rig->relay->setAcknowledgeUnknown(true);

    QVERIFY(m_driver->writeTableSync());

    const QList<RelayFrame> requests = m_rig->relay->requests();
    QCOMPARE(requests.size(), 10);
    for (int chunk = 0; chunk < 10; ++chunk) {
        const RelayFrame &r = requests.at(chunk);
        QCOMPARE(r.command, TableWrite);
        // start, count 10, then ten 8-byte points
        QCOMPARE(r.payload.size(), 82);
        QCOMPARE(quint8(r.payload.at(0)), quint8(10 * chunk));
        QCOMPARE(quint8(r.payload.at(1)), quint8(10));
        for (int i = 0; i < 10; ++i)
            QCOMPARE(r.payload.mid(2 + 8 * i, 8), pointBytes(modulePoint(10 * chunk + i)));
    }
    // 03 29 52 00 0a ...: the first chunk starts at 0
    QCOMPARE(requests.first().toBytes().left(5), hex("032952 000a"));
}

void TempDriverM0Test::writeTableStopsAtTheFirstSilentChunk()
{
    m_rig->relay->setAcknowledgeUnknown(true);
    // The relay answers only the first three chunks, so the fourth is never acknowledged.
    m_rig->relay->answerOnly(3);

    QVERIFY(!m_driver->writeTableSync());

    // three chunks, then five tries of the fourth and nothing after it
    const QList<RelayFrame> requests = m_rig->relay->requests();
    QCOMPARE(requests.size(), 3 + TempDriverM0::ChunkAttempts);
    for (int i = 0; i < requests.size(); ++i)
        QCOMPARE(quint8(requests.at(i).payload.at(0)), quint8(10 * qMin(i, 3)));
}

void TempDriverM0Test::readTable_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("modulePoints"); // points 0 to n - 1 end up the module's
    QTest::addColumn<QByteArray>("starts"); // the start byte of each request, in order

    // The start bytes 0, 10, 20 and so on up to 90, one per chunk of ten points.
    const QByteArray allTen = hex("00 0a 14 1e 28 32 3c 46 50 5a");
    QTest::newRow("all answered") << "all" << true << 100 << allTen;
    // chunks 0, 10, 20, then five tries at 30 and nothing after them
    QTest::newRow("silent from the fourth chunk")
            << "silent" << false << 30 << hex("00 0a 14 1e 1e 1e 1e 1e");
    // a reply of four points is taken for what it holds and fails the table
    QTest::newRow("fourth chunk short") << "short" << false << 34 << hex("00 0a 14 1e");
    // 4.5 points: the broken point is not taken
    QTest::newRow("fourth chunk with half a point") << "half" << false << 34 << hex("00 0a 14 1e");
    // twelve points for the last chunk: only the ten asked for
    QTest::newRow("last chunk long") << "long" << true << 100 << allTen;
    // the module answers the fourth chunk with an identity reply: no points in
    // it, and no answer to a chunk request, so all five tries go out
    QTest::newRow("fourth chunk answered otherwise") << "other" << false << 30
                                                     << hex("00 0a 14 1e 1e 1e 1e 1e");
}

// The responder answers only two-byte TableRead requests and gives no reply to anything else; each
// scenario swaps in a bad reply at start 30 or 90.
void TempDriverM0Test::readTable()
{
    QFETCH(QString, scenario);
    QFETCH(bool, result);
    QFETCH(int, modulePoints);
    QFETCH(QByteArray, starts);

    fillTable(Untouched);
    if (scenario == "silent")
        m_rig->relay->answerOnly(3);
    m_rig->relay->setResponder([scenario](const RelayFrame &request) -> QByteArray {
        if (request.command != TableRead || request.payload.size() != 2)
            return {};
        const int start = quint8(request.payload.at(0));
        const int count = quint8(request.payload.at(1));
        if (start == 30 && scenario == "short")
            return chunkReply(start, 4);
        if (start == 30 && scenario == "half")
            return frame(TableRead, chunkReply(start, 5).mid(3, 36));
        if (start == 30 && scenario == "other")
            return frame(TypeCode, "not a chunk");
        if (start == 90 && scenario == "long")
            return chunkReply(start, 12);
        return chunkReply(start, count);
    });

    QCOMPARE(m_driver->readTableSync(), result);

    const QList<RelayFrame> requests = m_rig->relay->requests();
    QCOMPARE(requests.size(), starts.size());
    for (int i = 0; i < requests.size(); ++i) {
        // 40 with start and count 10: 00 0a, 0a 0a, 14 0a ...
        QCOMPARE(requests.at(i).command, TableRead);
        // Each request is the expected start byte followed by a count of 10.
        QCOMPARE(requests.at(i).payload, starts.mid(i, 1) + char(10));
    }
    for (int i = 0; i < TempDriverM0::TablePoints; ++i) {
        // Points below modulePoints must hold the module's values, and all later points must still
        // equal Untouched.
        const pair_t<float> expected = i < modulePoints ? modulePoint(i) : Untouched;
        QVERIFY2(m_driver->table()[i] == expected, qPrintable(QString::number(i)));
    }
    // Table reads never touch the records, so neither record signal fires.
    QCOMPARE(m_dataSpy->count(), 0);
    QCOMPARE(m_eepromSpy->count(), 0);
}

void TempDriverM0Test::tableReplyOutsideAReadLeavesTheTable()
{
    fillTable(Untouched);
    const auto before = snapshot();

    // ten points from 0 on, unasked
    QVERIFY(m_rig->deliver(chunkReply(0, 10)));

    for (int i = 0; i < TempDriverM0::TablePoints; ++i)
        QVERIFY2(m_driver->table()[i] == Untouched, qPrintable(QString::number(i)));
    QCOMPARE(snapshot(), before);
    QCOMPARE(m_dataSpy->count(), 0);
    QCOMPARE(m_eepromSpy->count(), 0);
}

// The test needs an event loop for QTRY_COMPARE and queued connections, but no GUI.
QTEST_GUILESS_MAIN(TempDriverM0Test)
#include "tst_tempdriverm0.moc"
