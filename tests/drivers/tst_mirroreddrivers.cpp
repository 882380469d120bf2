// The heater, SIS bias source and SIS control line drivers, model 0: each
// keeps a whole-record property and one property per record field equal.
// The layouts and codes below are the modules' wire tables, written out here
// independently of the record structs so that a wrong member, offset or code
// in a driver shows up as a mismatch.

#include "heaterdriverm0.h"
#include "relayfixture.h"
#include "sisbiassourcedriverm0.h"
#include "siscontrollinedriverm0.h"
#include "zktcpsocketiointerface.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <type_traits>
#include <memory>

namespace {

// Checks three record-keeping drivers against hand-written wire tables by talking to them through
// a local relay fixture over a TCP link. start builds a Harness for one module, points its driver
// at the relay and reads the type once; deliver pushes raw reply frames followed by a uniquely
// labelled type reply and waits until that label is stored, so every earlier frame has been
// handled. ModuleSpec gives each module's record sizes, getter and setter codes and field offsets,
// and the byte-image helpers turn it into expected record images. Harness reaches every property
// by name through closures, so each data-driven test can loop over modules and fields and compare
// masked images of the emitted, stored and per-field values.
constexpr int TestTimeoutMs = 200;
// Module address used in every frame the tests build, in setAddress and in the relay's canned
// answers.
constexpr quint8 Address = 3;
// Code of the type property: start reads it once to open the link, and deliver uses replies with
// this code as markers.
constexpr quint8 TypeCode = 6;
// A frame with this code must still raise eepromWrited once after all module codes have been sent,
// as the acknowledgement test checks.
constexpr quint8 WriteEepromCode = 12;

// Data and Eeprom name the two records. None marks stand-alone values that must stay out of both.
// Tests pass a record through an int data column and cast it back, so Data is 0 and Eeprom is 1.
enum class Rec { Data, Eeprom, None };
// Chooses the sample bytes for a field. Bool fields are one byte where any non-zero byte reads as
// 1, Pair is two 4-byte floats, and Opaque is raw bytes passed through unchanged.
enum class Kind { Float, Char, Bool, Pair, Opaque };

// One row of a wire table: the codes that read and write the value, and for record fields the byte
// range it occupies in its record image. For None fields the offset is never used, because
// fieldsOf filters them out.
struct FieldSpec
{
    QString name;
    quint8 getter;
    quint8 setter;
    Rec record;
    int offset;
    int width;
    Kind kind;
};

struct CommandSpec
{
    QString name;
    quint8 code;
};

struct ModuleSpec
{
    int dataSize = 0;
    quint8 eepromGetter = 0;
    quint8 eepromSetter = 0;
    int eepromSize = 0;
    QList<FieldSpec> fields; // record fields first, then the stand-alone values
    QList<CommandSpec> commands;

    // Any record other than Data, None included, maps to the eeprom size; callers pass only Data
    // or Eeprom.
    int size(Rec r) const { return r == Rec::Data ? dataSize : eepromSize; }
    // The data record of all three modules is read with code 16, while the eeprom getter differs
    // per module.
    quint8 getter(Rec r) const { return r == Rec::Data ? 16 : eepromGetter; }
    QString property(Rec r) const { return r == Rec::Data ? "data" : "eepromConst"; }
    // Keeps table order, which recordPattern uses to hand out seeds; the biasSource eeprom fields
    // are listed out of offset order, so seeds follow the list, not the byte position.
    QList<FieldSpec> fieldsOf(Rec r) const
    {
        QList<FieldSpec> result;
        for (const FieldSpec &f : fields)
            if (f.record == r)
                result << f;
        return result;
    }
    // Linear search by name; an unknown name aborts the whole run through qFatal instead of
    // yielding an empty spec.
    FieldSpec field(const QString &name) const
    {
        for (const FieldSpec &f : fields)
            if (f.name == name)
                return f;
        qFatal("no field %s", qPrintable(name));
    }
};

const QStringList Modules = { "heater", "biasSource", "controlLine" };

// Tables per module. Heater data, for example, is 8 bytes: setting0 at byte 0, setting1 at byte 1,
// a two-byte gap, then a float at bytes 4 to 7. Gaps are bytes no field covers and are never
// compared.
ModuleSpec moduleSpec(const QString &module)
{
    const auto D = Rec::Data, E = Rec::Eeprom, N = Rec::None;
    const auto F = Kind::Float, C = Kind::Char, B = Kind::Bool, P = Kind::Pair;
    ModuleSpec s;
    if (module == "heater") {
        s.dataSize = 8;
        s.eepromGetter = 23;
        s.eepromSetter = 24;
        s.eepromSize = 32;
        s.fields = {
            { "dataValue", 17, 18, D, 4, 4, F },
            { "dataSetting0", 19, 20, D, 0, 1, C },
            { "dataSetting1", 21, 22, D, 1, 1, C },
            { "eepromPair0", 33, 34, E, 0, 8, P },
            { "eepromPair1", 35, 36, E, 8, 8, P },
            { "eepromValue0", 25, 26, E, 16, 4, F },
            { "eepromValue1", 27, 28, E, 20, 4, F },
            { "eepromValue2", 29, 30, E, 24, 4, F },
            { "eepromValue3", 31, 32, E, 28, 4, F },
        };
        // The control line table lists no commands, so commandsSendTheirCode gets no rows for it.
        s.commands = { { "command13", 13 }, { "command14", 14 } };
    } else if (module == "biasSource") {
        s.dataSize = 12;
        s.eepromGetter = 27;
        s.eepromSetter = 28;
        s.eepromSize = 60;
        s.fields = {
            { "dataValue0", 17, 18, D, 0, 4, F },
            { "dataValue1", 19, 20, D, 4, 4, F },
            { "dataFlag", 21, 22, D, 8, 1, B },
            { "dataSetting", 23, 24, D, 9, 1, C },
            { "eepromPair0", 29, 30, E, 0, 8, P },
            { "eepromPair2", 33, 34, E, 16, 8, P },
            { "eepromPair4", 37, 38, E, 32, 8, P },
            { "eepromValue0", 39, 40, E, 48, 4, F },
            { "eepromPair1", 31, 32, E, 8, 8, P },
            { "eepromPair3", 35, 36, E, 24, 8, P },
            { "eepromPair5", 41, 42, E, 40, 8, P },
            { "eepromValue1", 43, 44, E, 52, 4, F },
            { "eepromValue2", 45, 46, E, 56, 4, F },
            { "auxFlag", 25, 26, N, 0, 1, B },
            { "sweepParams", 47, 48, N, 0, 20, Kind::Opaque },
        };
        s.commands = { { "command49", 49 }, { "command50", 50 } };
    } else if (module == "controlLine") {
        s.dataSize = 8;
        s.eepromGetter = 23;
        s.eepromSetter = 24;
        s.eepromSize = 28;
        s.fields = {
            { "dataValue", 17, 18, D, 0, 4, F },
            { "dataFlag", 19, 20, D, 4, 1, B },
            { "eepromPair0", 25, 26, E, 0, 8, P },
            { "eepromPair1", 27, 28, E, 8, 8, P },
            { "eepromPair2", 29, 30, E, 16, 8, P },
            { "eepromValue0", 31, 32, E, 24, 4, F },
            { "auxFlag", 21, 22, N, 0, 1, B },
        };
    } else {
        qFatal("unknown module %s", qPrintable(module));
    }
    return s;
}

// --- byte images -----------------------------------------------------------

QByteArray floatBytes(float value)
{
    // Uses the same codec the harness uses to encode property values, so expected and actual float
    // bytes share one byte order.
    return ZkValueCodec<float>::encode(value);
}

//! A value of the field's kind that differs with the seed.
QByteArray sample(const FieldSpec &f, int seed)
{
    switch (f.kind) {
    case Kind::Float:
        return floatBytes(seed * 1.5f + 0.25f);
    case Kind::Pair:
        return floatBytes(seed * 1.5f + 0.25f) + floatBytes(-seed * 2.0f - 0.5f);
    case Kind::Char:
        return QByteArray(1, char(0x80 + seed)); // high bit set on purpose
    case Kind::Bool:
        return QByteArray::fromHex("01");
    case Kind::Opaque: {
        QByteArray bytes;
        for (int i = 0; i < f.width; ++i)
            bytes.append(char(seed + 11 * i));
        return bytes;
    }
    }
    return {};
}

//! The payload cut or zero-padded to \a size bytes, as decoding sees it.
QByteArray fitted(const QByteArray &payload, int size)
{
    // For example, a 3-byte payload fitted to 8 gives those 3 bytes plus 5 zeros, an 11-byte
    // payload keeps its first 8, and an empty payload gives all zeros.
    return payload.left(size).leftJustified(size, '\0');
}

// The bytes of one field; if the image is shorter than offset plus width, fewer bytes come back.
QByteArray slice(const QByteArray &image, const FieldSpec &f)
{
    return image.mid(f.offset, f.width);
}

// Replaces width bytes with the value, so the value must be exactly width bytes long or the image
// changes size; callers pass sample or fitted results for that reason.
void place(QByteArray &image, const FieldSpec &f, const QByteArray &value)
{
    image.replace(f.offset, f.width, value);
}

//! A whole record with a distinct value in every field and zero gaps.
QByteArray recordPattern(const ModuleSpec &s, Rec r, int seed)
{
    QByteArray image(s.size(r), '\0');
    int i = 0;
    for (const FieldSpec &f : s.fieldsOf(r))
        place(image, f, sample(f, seed + 3 * i++));
    return image;
}

//! Only the bytes that belong to fields: gaps carry nothing and are not compared.
QByteArray masked(const ModuleSpec &s, Rec r, const QByteArray &image)
{
    // Each field slice is fitted to its width, so an image cut short compares as if zero-padded;
    // gap bytes are zero in every result.
    QByteArray result(s.size(r), '\0');
    for (const FieldSpec &f : s.fieldsOf(r))
        place(result, f, fitted(slice(image, f), f.width));
    return result;
}

//! Any non-zero byte of a bool field reads as true.
QByteArray boolsNormalized(const ModuleSpec &s, Rec r, QByteArray image)
{
    for (const FieldSpec &f : s.fieldsOf(r))
        if (f.kind == Kind::Bool && image.at(f.offset) != 0)
            image[f.offset] = 1;
    return image;
}

// First marks every byte some field covers, then overwrites the rest with the filler. Heater data
// gets filler in bytes 2 and 3, and biasSource data in bytes 10 and 11.
QByteArray gapsFilled(const ModuleSpec &s, Rec r, QByteArray image, char filler)
{
    QByteArray covered(s.size(r), '\0');
    for (const FieldSpec &f : s.fieldsOf(r))
        place(covered, f, QByteArray(f.width, '\1'));
    for (int i = 0; i < image.size(); ++i)
        if (covered.at(i) == 0)
            image[i] = filler;
    return image;
}

// --- typed access through names ----------------------------------------------

// Reaches the raw side of a property, as drivers do; never instantiated.
class RawAccess : public AbstractDriver
{
public:
    // Returns the stored bytes of a property without decoding; raw closures and snapshot compare
    // these.
    template<typename P>
    static QByteArray currentData(P *property)
    {
        return base(property)->currentData();
    }
};

// One set of closures per property name, so tests can request, read, write and compare any
// property without knowing its value type. writeSync is set only for names registered through
// writable; the whole-record data property has none.
struct Access
{
    std::function<QByteArray()> value; // the image of currentValue()
    std::function<QByteArray()> raw; // currentData as stored
    std::function<void()> request;
    std::function<bool()> readSync;
    std::function<bool(const QByteArray &)> writeSync; // setValueSync of the decoded bytes
};

struct Harness
{
    std::unique_ptr<CommonDriver> driver;
    QHash<QString, Access> props;
    QHash<QString, DriverCommand *> commands;
    // Harness is not a template, so harnessFor stores how to turn a record signal's QVariant
    // argument into bytes using the driver's own record type.
    std::function<QByteArray(const QVariant &)> dataImage;
    std::function<QByteArray(const QVariant &)> eepromImage;
    // Declared after the driver, so destroyed before it.
    std::unique_ptr<QSignalSpy> dataSpy;
    std::unique_ptr<QSignalSpy> eepromSpy;
    std::unique_ptr<QSignalSpy> eepromWritedSpy;

    // Anything but Data gives the eeprom spy; callers pass only Data or Eeprom.
    QSignalSpy *spy(Rec r) const { return r == Rec::Data ? dataSpy.get() : eepromSpy.get(); }
    // Encodes the first argument of the index-th emission of the record's update signal.
    QByteArray signalImage(Rec r, int index) const
    {
        const QVariant v = spy(r)->at(index).at(0);
        return r == Rec::Data ? dataImage(v) : eepromImage(v);
    }
    // Raw bytes of every registered property by name, empty ones included, so comparing two
    // snapshots shows any stored value that changed or was set for the first time.
    QHash<QString, QByteArray> snapshot() const
    {
        QHash<QString, QByteArray> result;
        for (auto it = props.cbegin(); it != props.cend(); ++it)
            result.insert(it.key(), it->raw());
        return result;
    }

    // The closures keep the raw property pointer, which belongs to the driver, so they are only
    // usable while the harness still owns that driver. readSync reports just the ok flag and drops
    // the value read.
    template<typename P>
    void readable(const QString &name, P *p)
    {
        using T = typename P::ValueType;
        Access &a = props[name];
        a.value = [p] { return ZkValueCodec<T>::encode(p->currentValue()); };
        a.raw = [p] { return RawAccess::currentData(p); };
        a.request = [p] { p->requestValue(); };
        a.readSync = [p] {
            bool ok = false;
            p->getValueSync(&ok, 1);
            return ok;
        };
    }
    // Adds a write that decodes the given bytes into the property's value type and reports the ok
    // flag of setValueSync.
    template<typename T>
    void writable(const QString &name, DriverProperty<T> *p)
    {
        readable(name, p);
        props[name].writeSync = [p](const QByteArray &bytes) {
            bool ok = false;
            p->setValueSync(ZkValueCodec<T>::decode(bytes), &ok, 1);
            return ok;
        };
    }
};

// Takes ownership of the driver and derives both record types from what data() and eepromConst()
// return. The spies are attached to this driver only, so each test counts only its own signals.
template<typename Driver>
std::unique_ptr<Harness> harnessFor(Driver *d)
{
    using DataRec = typename std::remove_pointer_t<decltype(d->data())>::ValueType;
    using EepromRec = typename std::remove_pointer_t<decltype(d->eepromConst())>::ValueType;
    auto h = std::make_unique<Harness>();
    h->driver.reset(d);
    h->dataSpy = std::make_unique<QSignalSpy>(d, &Driver::dataUpdated);
    h->eepromSpy = std::make_unique<QSignalSpy>(d, &Driver::eepromConstUpdated);
    h->eepromWritedSpy = std::make_unique<QSignalSpy>(d, &CommonDriver::eepromWrited);
    h->dataImage = [](const QVariant &v) { return ZkValueCodec<DataRec>::encode(v.value<DataRec>()); };
    h->eepromImage = [](const QVariant &v) {
        return ZkValueCodec<EepromRec>::encode(v.value<EepromRec>());
    };
    h->readable("data", d->data());
    h->writable("eepromConst", d->eepromConst());
    return h;
}

// Field names registered here must match the ModuleSpec names, since tests look them up by name.
// Any module other than heater and biasSource builds the control line driver; start calls
// moduleSpec first, which rejects unknown names.
std::unique_ptr<Harness> makeHarness(const QString &module)
{
    if (module == "heater") {
        auto *d = new HeaterDriverM0;
        auto h = harnessFor(d);
        h->writable("dataValue", d->dataValue());
        h->writable("dataSetting0", d->dataSetting0());
        h->writable("dataSetting1", d->dataSetting1());
        h->writable("eepromPair0", d->eepromPair0());
        h->writable("eepromPair1", d->eepromPair1());
        h->writable("eepromValue0", d->eepromValue0());
        h->writable("eepromValue1", d->eepromValue1());
        h->writable("eepromValue2", d->eepromValue2());
        h->writable("eepromValue3", d->eepromValue3());
        h->commands = { { "command13", d->command13() }, { "command14", d->command14() } };
        return h;
    }
    if (module == "biasSource") {
        auto *d = new SisBiasSourceDriverM0;
        auto h = harnessFor(d);
        h->writable("dataValue0", d->dataValue0());
        h->writable("dataValue1", d->dataValue1());
        h->writable("dataFlag", d->dataFlag());
        h->writable("dataSetting", d->dataSetting());
        h->writable("eepromPair0", d->eepromPair0());
        h->writable("eepromPair1", d->eepromPair1());
        h->writable("eepromPair2", d->eepromPair2());
        h->writable("eepromPair3", d->eepromPair3());
        h->writable("eepromPair4", d->eepromPair4());
        h->writable("eepromPair5", d->eepromPair5());
        h->writable("eepromValue0", d->eepromValue0());
        h->writable("eepromValue1", d->eepromValue1());
        h->writable("eepromValue2", d->eepromValue2());
        h->writable("auxFlag", d->auxFlag());
        h->writable("sweepParams", d->sweepParams());
        h->commands = { { "command49", d->command49() }, { "command50", d->command50() } };
        return h;
    }
    auto *d = new SisControlLineDriverM0;
    auto h = harnessFor(d);
    h->writable("dataValue", d->dataValue());
    h->writable("dataFlag", d->dataFlag());
    h->writable("eepromPair0", d->eepromPair0());
    h->writable("eepromPair1", d->eepromPair1());
    h->writable("eepromPair2", d->eepromPair2());
    h->writable("eepromValue0", d->eepromValue0());
    h->writable("auxFlag", d->auxFlag());
    return h;
}

// With the default empty payload this is a bare frame, used both as an acknowledgement and as the
// expected form of a request.
QByteArray frame(quint8 command, const QByteArray &payload = {})
{
    return RelayFrame::bytes(Address, command, payload);
}

} // namespace

// QtTest runs every row of each _data slot through the matching test, calling init before and
// cleanup after each row, so each row gets a fresh relay, link and driver.
class MirroredDriversTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void recordReplySpreadsIntoEveryField_data();
    void recordReplySpreadsIntoEveryField();
    void fieldReplyMergesIntoTheRecord_data();
    void fieldReplyMergesIntoTheRecord();
    void acknowledgementsChangeNothing_data();
    void acknowledgementsChangeNothing();
    void standaloneValuesStayOutsideTheRecords_data();
    void standaloneValuesStayOutsideTheRecords();
    void requestsCarryTheGetterCode_data();
    void requestsCarryTheGetterCode();
    void writesCarryTheSetterCodeAndChangeNothing_data();
    void writesCarryTheSetterCodeAndChangeNothing();
    void commandsSendTheirCode_data();
    void commandsSendTheirCode();
    void syncReadPublishesBeforeItReturns_data();
    void syncReadPublishesBeforeItReturns();
    void unansweredReadChangesNothing_data();
    void unansweredReadChangesNothing();

    void heaterDataReply();
    void biasSourceDataReply();
    void controlLineDataReply();
    void biasSourceSweepParamsTravelWhole();

private:
    bool start(const QString &module);
    bool deliver(const QByteArray &frames);
    bool prime(Rec r, int seed);

    // Relay and link are created in init and deleted in cleanup; the harness owns the driver.
    RelayFixture *m_relay = nullptr;
    zkTcpSocketIOInterface *m_link = nullptr;
    std::unique_ptr<Harness> m_h;
    ModuleSpec m_spec;
    // Counter that makes each marker text unique. A repeated text would already equal the stored
    // type value, so the wait in deliver would succeed before the new frames were handled.
    int m_barrier = 0;
};

void MirroredDriversTest::init()
{
    m_relay = new RelayFixture;
    // A failed listen ends init with a failure, and the row is not run.
    QVERIFY(m_relay->listen());
    m_link = new zkTcpSocketIOInterface;
    m_link->setHost(QHostAddress::LocalHost);
    m_link->setPort(m_relay->port());
}

void MirroredDriversTest::cleanup()
{
    // The driver was given this link in start, so the harness goes first, then the link, then the
    // relay it connects to.
    m_h.reset();
    delete m_link;
    delete m_relay;
}

// Builds the driver and opens the link with an identity read, so that
// unrequested replies can be pushed afterwards.
bool MirroredDriversTest::start(const QString &module)
{
    m_spec = moduleSpec(module);
    m_h = makeHarness(module);
    // A spy is invalid when it could not connect to its signal; the test then fails at its
    // QVERIFY(start(...)).
    if (!m_h->dataSpy->isValid() || !m_h->eepromSpy->isValid() || !m_h->eepromWritedSpy->isValid())
        return false;
    m_h->driver->setIOInterface(m_link);
    m_h->driver->setAddress(Address);
    m_h->driver->setTimeout(TestTimeoutMs);
    m_relay->setAnswer(Address, TypeCode, "module");
    bool ok = false;
    // ok reports whether the type read got its answer; that result is what start returns.
    m_h->driver->type()->getValueSync(&ok, 3);
    // Drops the type request so later checks on requests() see only what the test itself caused.
    m_relay->clearRequests();
    return ok;
}

// Pushes the frames, then a type reply as a marker: once the marker is
// stored, every frame before it on the stream has been dispatched.
bool MirroredDriversTest::deliver(const QByteArray &frames)
{
    const QString marker = QStringLiteral("marker %1").arg(++m_barrier);
    m_relay->push(frames + frame(TypeCode, marker.toUtf8()));
    // The 5000 ms wait is separate from the driver timeout; it only bounds how long the stream
    // takes to be read.
    return QTest::qWaitFor([&] { return m_h->driver->type()->currentValue() == marker; }, 5000);
}

// Loads a full record pattern through an unrequested reply, checks that exactly one update signal
// came for that record, then clears both spies so the test's own counts start at zero.
bool MirroredDriversTest::prime(Rec r, int seed)
{
    if (!deliver(frame(m_spec.getter(r), recordPattern(m_spec, r, seed))))
        return false;
    const bool published = m_h->spy(r)->count() == 1;
    m_h->dataSpy->clear();
    m_h->eepromSpy->clear();
    return published;
}

// Rows per module, record and payload variant. For heater data, half keeps 4 bytes, so only the
// settings; cut in last field keeps 5, so one byte of the float; long adds 3 bytes that must be
// dropped.
void MirroredDriversTest::recordReplySpreadsIntoEveryField_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<int>("record");
    QTest::addColumn<QByteArray>("payload");

    for (const QString &module : Modules) {
        const ModuleSpec s = moduleSpec(module);
        for (Rec r : { Rec::Data, Rec::Eeprom }) {
            const char *rec = r == Rec::Data ? "data" : "eeprom";
            const QByteArray pattern = recordPattern(s, r, 1);
            const int size = s.size(r);
            auto row = [&](const char *variant, const QByteArray &payload) {
                QTest::addRow("%s/%s/%s", qPrintable(module), rec, variant)
                        << module << int(r) << payload;
            };
            row("exact", pattern);
            row("half", pattern.left(size / 2));
            row("cut in last field", pattern.left(size - 3));
            row("empty", QByteArray());
            row("long", pattern + QByteArray::fromHex("a5a5a5"));
            // Bool fields appear only in data records, so only those get the row with 0xee gaps
            // and an 0xff bool byte.
            if (r == Rec::Data) {
                // gaps and the bool byte (if any) hold bytes other than 0 and 1
                QByteArray odd = gapsFilled(s, r, pattern, '\xee');
                for (const FieldSpec &f : s.fieldsOf(r))
                    if (f.kind == Kind::Bool)
                        odd[f.offset] = '\xff';
                row("gaps and bool byte set", odd);
            }
        }
    }
}

void MirroredDriversTest::recordReplySpreadsIntoEveryField()
{
    QFETCH(QString, module);
    QFETCH(int, record);
    QFETCH(QByteArray, payload);
    const Rec r = Rec(record);
    const Rec other = r == Rec::Data ? Rec::Eeprom : Rec::Data;
    QVERIFY(start(module));
    // What the driver should hold: the payload fitted to the record size with bools set to 01. An
    // empty payload therefore expects an all-zero record that is still published once.
    const QByteArray expected = boolsNormalized(m_spec, r, fitted(payload, m_spec.size(r)));

    QVERIFY(deliver(frame(m_spec.getter(r), payload)));

    QCOMPARE(m_h->spy(r)->count(), 1);
    QCOMPARE(m_h->spy(other)->count(), 0);
    QCOMPARE(masked(m_spec, r, m_h->signalImage(r, 0)), masked(m_spec, r, expected));
    const QByteArray stored = m_h->props[m_spec.property(r)].raw();
    // The stored record is always full size, even for short or empty payloads.
    QCOMPARE(stored.size(), m_spec.size(r));
    QCOMPARE(masked(m_spec, r, stored), masked(m_spec, r, expected));
    for (const FieldSpec &f : m_spec.fieldsOf(r))
        QVERIFY2(m_h->props[f.name].value() == slice(expected, f), qPrintable(f.name));
    // raw() being empty means never set. The other record, its fields and, through the loop below,
    // the stand-alone values must all stay untouched.
    QVERIFY(m_h->props[m_spec.property(other)].raw().isEmpty());
    for (const FieldSpec &f : m_spec.fields)
        if (f.record != r)
            QVERIFY2(m_h->props[f.name].raw().isEmpty(), qPrintable(f.name));
}

// One set of rows for each record field; stand-alone values are tested elsewhere. Bool rows: 01
// unprimed against a zero base, 00 primed against the primed 01, and 02 unprimed, which must read
// back as 01.
void MirroredDriversTest::fieldReplyMergesIntoTheRecord_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("primed");
    QTest::addColumn<QByteArray>("payload");

    for (const QString &module : Modules) {
        const ModuleSpec s = moduleSpec(module);
        for (const FieldSpec &f : s.fields) {
            if (f.record == Rec::None)
                continue;
            auto row = [&](const char *variant, bool primed, const QByteArray &payload) {
                QTest::addRow("%s/%s/%s", qPrintable(module), qPrintable(f.name), variant)
                        << module << f.name << primed << payload;
            };
            // The primed record holds 01 in bool fields, so a change is visible.
            const QByteArray fresh = sample(f, 40);
            if (f.kind == Kind::Bool) {
                row("before any record", false, QByteArray::fromHex("01"));
                row("after a record", true, QByteArray::fromHex("00"));
                row("byte 02 before any record", false, QByteArray::fromHex("02"));
                row("long", true, QByteArray::fromHex("00a5a5"));
            } else {
                row("before any record", false, fresh);
                row("after a record", true, fresh);
                row("long", true, fresh + QByteArray::fromHex("a5a5a5"));
            }
            // For a one-byte field this is an empty payload, so the field is expected to read as
            // zero.
            row("short", true, fresh.left(f.width - 1));
        }
    }
}

void MirroredDriversTest::fieldReplyMergesIntoTheRecord()
{
    QFETCH(QString, module);
    QFETCH(QString, field);
    QFETCH(bool, primed);
    QFETCH(QByteArray, payload);
    QVERIFY(start(module));
    const FieldSpec f = m_spec.field(field);
    const Rec r = f.record;
    const Rec other = r == Rec::Data ? Rec::Eeprom : Rec::Data;
    // Without priming, the record starts as zeros, so a field reply alone yields a full record of
    // zeros with only that field filled in.
    const QByteArray base = primed ? recordPattern(m_spec, r, 1) : QByteArray(m_spec.size(r), '\0');
    if (primed)
        QVERIFY(prime(r, 1));
    QByteArray expected = base;
    place(expected, f, fitted(payload, f.width));
    expected = boolsNormalized(m_spec, r, expected);

    QVERIFY(deliver(frame(f.getter, payload)));

    QCOMPARE(m_h->spy(r)->count(), 1);
    QCOMPARE(m_h->spy(other)->count(), 0);
    QCOMPARE(masked(m_spec, r, m_h->signalImage(r, 0)), masked(m_spec, r, expected));
    const QByteArray stored = m_h->props[m_spec.property(r)].raw();
    QCOMPARE(stored.size(), m_spec.size(r));
    QCOMPARE(masked(m_spec, r, stored), masked(m_spec, r, expected));
    QCOMPARE(m_h->props[f.name].value(), slice(expected, f));
    // The merge writes into the record only; the other fields keep their values.
    for (const FieldSpec &g : m_spec.fieldsOf(r)) {
        if (g.name == f.name)
            continue;
        if (primed)
            QVERIFY2(m_h->props[g.name].value() == slice(base, g), qPrintable(g.name));
        else
            QVERIFY2(m_h->props[g.name].raw().isEmpty(), qPrintable(g.name));
    }
    QVERIFY(m_h->props[m_spec.property(other)].raw().isEmpty());
}

void MirroredDriversTest::acknowledgementsChangeNothing_data()
{
    QTest::addColumn<QString>("module");
    for (const QString &module : Modules)
        QTest::newRow(qPrintable(module)) << module;
}

// Frames with setter and command codes, bare or with a payload, are replies the driver must
// ignore: no record signal and no change in any stored value.
void MirroredDriversTest::acknowledgementsChangeNothing()
{
    QFETCH(QString, module);
    QVERIFY(start(module));
    QVERIFY(prime(Rec::Data, 1));
    QVERIFY(prime(Rec::Eeprom, 20));
    const auto before = m_h->snapshot();

    // Every setter code, bare and with a payload the size of its value.
    QByteArray acks;
    for (const FieldSpec &f : m_spec.fields)
        acks += frame(f.setter) + frame(f.setter, QByteArray(f.width, '\x5a'));
    acks += frame(m_spec.eepromSetter) + frame(m_spec.eepromSetter, QByteArray(m_spec.eepromSize, '\x5a'));
    for (const CommandSpec &c : m_spec.commands)
        acks += frame(c.code) + frame(c.code, "xy");
    QVERIFY(deliver(acks));

    QCOMPARE(m_h->dataSpy->count(), 0);
    QCOMPARE(m_h->eepromSpy->count(), 0);
    QCOMPARE(m_h->snapshot(), before);

    // The common codes are still the common driver's.
    QCOMPARE(m_h->eepromWritedSpy->count(), 0);
    // Code 12 must not be claimed by any module table and still reaches the common driver's
    // eepromWrited signal.
    QVERIFY(deliver(frame(WriteEepromCode)));
    QCOMPARE(m_h->eepromWritedSpy->count(), 1);
}

void MirroredDriversTest::standaloneValuesStayOutsideTheRecords_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("expected");

    // A byte 80 reply must be stored as 01, as for record bools. The sweep rows expect a short
    // payload to be zero-padded to 20 bytes and a long one cut to 20.
    QTest::newRow("biasSource/auxFlag 01") << "biasSource" << "auxFlag" << QByteArray::fromHex("01")
                                           << QByteArray::fromHex("01");
    QTest::newRow("biasSource/auxFlag 80") << "biasSource" << "auxFlag" << QByteArray::fromHex("80")
                                           << QByteArray::fromHex("01");
    const QByteArray sweep = sample(moduleSpec("biasSource").field("sweepParams"), 7);
    QTest::newRow("biasSource/sweepParams") << "biasSource" << "sweepParams" << sweep << sweep;
    QTest::newRow("biasSource/sweepParams short")
            << "biasSource" << "sweepParams" << sweep.left(5) << fitted(sweep.left(5), 20);
    QTest::newRow("biasSource/sweepParams long")
            << "biasSource" << "sweepParams" << sweep + "tail" << sweep;
    QTest::newRow("controlLine/auxFlag 01") << "controlLine" << "auxFlag" << QByteArray::fromHex("01")
                                            << QByteArray::fromHex("01");
}

void MirroredDriversTest::standaloneValuesStayOutsideTheRecords()
{
    QFETCH(QString, module);
    QFETCH(QString, field);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, expected);
    QVERIFY(start(module));
    // Both records are primed first, so a stray merge would change bytes that are already set.
    QVERIFY(prime(Rec::Data, 1));
    QVERIFY(prime(Rec::Eeprom, 20));
    auto before = m_h->snapshot();

    QVERIFY(deliver(frame(m_spec.field(field).getter, payload)));

    QCOMPARE(m_h->props[field].value(), expected);
    QCOMPARE(m_h->dataSpy->count(), 0);
    QCOMPARE(m_h->eepromSpy->count(), 0);
    auto after = m_h->snapshot();
    // Only the addressed value may change, so it is left out of both snapshots before they are
    // compared.
    before.remove(field);
    after.remove(field);
    QCOMPARE(after, before);
}

// One row per record property and per field, stand-alone values included, each with the code a
// request must carry.
void MirroredDriversTest::requestsCarryTheGetterCode_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("property");
    QTest::addColumn<int>("getter");

    for (const QString &module : Modules) {
        const ModuleSpec s = moduleSpec(module);
        for (Rec r : { Rec::Data, Rec::Eeprom })
            QTest::addRow("%s/%s", qPrintable(module), qPrintable(s.property(r)))
                    << module << s.property(r) << int(s.getter(r));
        for (const FieldSpec &f : s.fields)
            QTest::addRow("%s/%s", qPrintable(module), qPrintable(f.name))
                    << module << f.name << int(f.getter);
    }
}

void MirroredDriversTest::requestsCarryTheGetterCode()
{
    QFETCH(QString, module);
    QFETCH(QString, property);
    QFETCH(int, getter);
    QVERIFY(start(module));
    QVERIFY(m_h->props.contains(property));

    // request does not wait, so the relay is polled until a frame arrives.
    m_h->props[property].request();

    QVERIFY(m_relay->waitForRequests(1));
    QCOMPARE(m_relay->requests().size(), 1);
    QCOMPARE(m_relay->requests().first(), (RelayFrame { Address, quint8(getter), {} }));
}

// Seed 60 differs from the priming seeds 1 and 20, so a write that were stored locally would show
// in the snapshot.
void MirroredDriversTest::writesCarryTheSetterCodeAndChangeNothing_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("property");
    QTest::addColumn<int>("setter");
    QTest::addColumn<QByteArray>("payload");

    for (const QString &module : Modules) {
        const ModuleSpec s = moduleSpec(module);
        QTest::addRow("%s/eepromConst", qPrintable(module))
                << module << "eepromConst" << int(s.eepromSetter) << recordPattern(s, Rec::Eeprom, 60);
        for (const FieldSpec &f : s.fields) {
            // 00 for bools: the primed records hold 01 there
            const QByteArray payload = f.kind == Kind::Bool ? QByteArray(1, '\0') : sample(f, 60);
            QTest::addRow("%s/%s", qPrintable(module), qPrintable(f.name))
                    << module << f.name << int(f.setter) << payload;
        }
    }
}

void MirroredDriversTest::writesCarryTheSetterCodeAndChangeNothing()
{
    QFETCH(QString, module);
    QFETCH(QString, property);
    QFETCH(int, setter);
    QFETCH(QByteArray, payload);
    QVERIFY(start(module));
    QVERIFY(prime(Rec::Data, 1));
    QVERIFY(prime(Rec::Eeprom, 20));
    const auto before = m_h->snapshot();
    // Set before the write, which must return ok for the test to go on.
    m_relay->setAcknowledgeUnknown(true);
    m_relay->clearRequests();

    QVERIFY(m_h->props[property].writeSync(payload));

    QCOMPARE(m_relay->requests().size(), 1);
    // The frame must carry the written bytes unchanged; for eepromConst that means the 60-byte
    // pattern survives decoding into the record and encoding again.
    QCOMPARE(m_relay->requests().first(), (RelayFrame { Address, quint8(setter), payload }));
    // Only a read-back shows a written value.
    QCOMPARE(m_h->dataSpy->count(), 0);
    QCOMPARE(m_h->eepromSpy->count(), 0);
    QCOMPARE(m_h->snapshot(), before);
}

void MirroredDriversTest::commandsSendTheirCode_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("code");
    for (const QString &module : Modules)
        for (const CommandSpec &c : moduleSpec(module).commands)
            QTest::addRow("%s/%s", qPrintable(module), qPrintable(c.name)) << module << c.name << int(c.code);
}

// A command must send exactly one bare frame with its code, report ok and publish neither record.
void MirroredDriversTest::commandsSendTheirCode()
{
    QFETCH(QString, module);
    QFETCH(QString, command);
    QFETCH(int, code);
    QVERIFY(start(module));
    QVERIFY(m_h->commands.contains(command));
    m_relay->setAcknowledgeUnknown(true);

    bool ok = false;
    m_h->commands[command]->executeSync(&ok, 1);

    QVERIFY(ok);
    QCOMPARE(m_relay->requests(), QList<RelayFrame>({ { Address, quint8(code), {} } }));
    QCOMPARE(m_h->dataSpy->count(), 0);
    QCOMPARE(m_h->eepromSpy->count(), 0);
}

void MirroredDriversTest::syncReadPublishesBeforeItReturns_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<int>("record");
    for (const QString &module : Modules) {
        QTest::addRow("%s/data", qPrintable(module)) << module << int(Rec::Data);
        QTest::addRow("%s/eeprom", qPrintable(module)) << module << int(Rec::Eeprom);
    }
}

void MirroredDriversTest::syncReadPublishesBeforeItReturns()
{
    QFETCH(QString, module);
    QFETCH(int, record);
    const Rec r = Rec(record);
    QVERIFY(start(module));
    const QByteArray pattern = recordPattern(m_spec, r, 5);
    // The relay answers the getter with a pattern whose gaps are zero and whose bools are 01, so
    // masking leaves it unchanged and it can be compared directly.
    m_relay->setAnswer(Address, m_spec.getter(r), pattern);

    QVERIFY(m_h->props[m_spec.property(r)].readSync());

    QCOMPARE(m_h->spy(r)->count(), 1); // no further event processing needed
    QCOMPARE(masked(m_spec, r, m_h->signalImage(r, 0)), pattern);
}

// Rows for both record properties and the first listed field of each module: dataValue for heater
// and controlLine, dataValue0 for biasSource.
void MirroredDriversTest::unansweredReadChangesNothing_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("property");
    for (const QString &module : Modules) {
        const ModuleSpec s = moduleSpec(module);
        QTest::addRow("%s/data", qPrintable(module)) << module << "data";
        QTest::addRow("%s/eepromConst", qPrintable(module)) << module << "eepromConst";
        QTest::addRow("%s/%s", qPrintable(module), qPrintable(s.fields.first().name))
                << module << s.fields.first().name;
    }
}

void MirroredDriversTest::unansweredReadChangesNothing()
{
    QFETCH(QString, module);
    QFETCH(QString, property);
    QVERIFY(start(module));
    // With the relay silent, readSync gets no answer, must report failure, and must leave every
    // stored value and both spies as they were.
    m_relay->setSilent(true);
    const auto before = m_h->snapshot();

    QVERIFY(!m_h->props[property].readSync());

    QCOMPARE(m_h->dataSpy->count(), 0);
    QCOMPARE(m_h->eepromSpy->count(), 0);
    QCOMPARE(m_h->snapshot(), before);
}

void MirroredDriversTest::heaterDataReply()
{
    QVERIFY(start("heater"));
    auto *d = static_cast<HeaterDriverM0 *>(m_h->driver.get());
    QObject receiver;
    QList<ZK5HTM0V0_Data_t> queued;
    // A queued connection to a receiver in this thread delivers only when the event loop runs;
    // QTRY_COMPARE spins it, which checks that the record value can travel through a queued
    // signal.
    connect(d, &HeaterDriverM0::dataUpdated, &receiver,
            [&](ZK5HTM0V0_Data_t r) { queued << r; }, Qt::QueuedConnection);

    // 03 10 08 | 02 05 0000 0000803f: setting0 2, setting1 5, padding, value 1.0
    QVERIFY(deliver(QByteArray::fromHex("031008" "0205" "0000" "0000803f")));

    QCOMPARE(int(d->dataSetting0()->currentValue()), 2);
    QCOMPARE(int(d->dataSetting1()->currentValue()), 5);
    QCOMPARE(d->dataValue()->currentValue(), 1.0f);
    QCOMPARE(m_h->dataSpy->count(), 1);
    QTRY_COMPARE(queued.size(), 1);
    QCOMPARE(int(queued.first().setting0), 2);
    QCOMPARE(int(queued.first().setting1), 5);
    QCOMPARE(queued.first().value, 1.0f);

    // 03 13 01 | 09: setting0 alone becomes 9
    QVERIFY(deliver(QByteArray::fromHex("031301" "09")));
    const ZK5HTM0V0_Data_t merged = d->data()->currentValue();
    QCOMPARE(int(merged.setting0), 9);
    QCOMPARE(int(merged.setting1), 5);
    QCOMPARE(merged.value, 1.0f);
    QTRY_COMPARE(queued.size(), 2);
    QCOMPARE(int(queued.last().setting0), 9);
}

void MirroredDriversTest::biasSourceDataReply()
{
    QVERIFY(start("biasSource"));
    auto *d = static_cast<SisBiasSourceDriverM0 *>(m_h->driver.get());
    QObject receiver;
    QList<ZK5BSM0_Data_t> queued;
    connect(d, &SisBiasSourceDriverM0::dataUpdated, &receiver,
            [&](ZK5BSM0_Data_t r) { queued << r; }, Qt::QueuedConnection);

    // 03 10 0c | 0000803f 00000040 01 07 0000: value0 1.0, value1 2.0, flag, setting 7
    QVERIFY(deliver(QByteArray::fromHex("03100c" "0000803f" "00000040" "01" "07" "0000")));

    QCOMPARE(d->dataValue0()->currentValue(), 1.0f);
    QCOMPARE(d->dataValue1()->currentValue(), 2.0f);
    QCOMPARE(d->dataFlag()->currentValue(), true);
    QCOMPARE(int(d->dataSetting()->currentValue()), 7);
    QCOMPARE(m_h->dataSpy->count(), 1);
    QTRY_COMPARE(queued.size(), 1);
    QCOMPARE(queued.first().value0, 1.0f);
    QCOMPARE(queued.first().value1, 2.0f);
    QCOMPARE(queued.first().flag, true);
    QCOMPARE(int(queued.first().setting), 7);

    // 03 15 01 | 00: the flag alone clears
    QVERIFY(deliver(QByteArray::fromHex("031501" "00")));
    const ZK5BSM0_Data_t merged = d->data()->currentValue();
    QCOMPARE(merged.flag, false);
    QCOMPARE(merged.value0, 1.0f);
    QCOMPARE(int(merged.setting), 7);
}

void MirroredDriversTest::controlLineDataReply()
{
    QVERIFY(start("controlLine"));
    auto *d = static_cast<SisControlLineDriverM0 *>(m_h->driver.get());
    QObject receiver;
    QList<ZK5CLM0V0_Data_t> queued;
    connect(d, &SisControlLineDriverM0::dataUpdated, &receiver,
            [&](ZK5CLM0V0_Data_t r) { queued << r; }, Qt::QueuedConnection);

    // 03 10 08 | 00002041 01 000000: value 10.0, flag set
    QVERIFY(deliver(QByteArray::fromHex("031008" "00002041" "01" "000000")));

    QCOMPARE(d->dataValue()->currentValue(), 10.0f);
    QCOMPARE(d->dataFlag()->currentValue(), true);
    QCOMPARE(m_h->dataSpy->count(), 1);
    QTRY_COMPARE(queued.size(), 1);
    QCOMPARE(queued.first().value, 10.0f);
    QCOMPARE(queued.first().flag, true);

    // 03 1b 08 | 0000c03f 0000e0bf: eepromPair1 (1.5, -1.75) into bytes 8 to 15
    QVERIFY(deliver(QByteArray::fromHex("031b08" "0000c03f" "0000e0bf")));
    const ZK5CLM0V0_EEPROM_Const_t eeprom = d->eepromConst()->currentValue();
    QCOMPARE(eeprom.pair1.first, 1.5f);
    QCOMPARE(eeprom.pair1.second, -1.75f);
    QCOMPARE(eeprom.pair0.first, 0.0f);
    QCOMPARE(eeprom.value0, 0.0f);
    QCOMPARE(m_h->eepromSpy->count(), 1);
}

// The sweep parameters must go out as one 20-byte frame with the setter code and come back whole
// from the getter, while never touching either record.
void MirroredDriversTest::biasSourceSweepParamsTravelWhole()
{
    QVERIFY(start("biasSource"));
    auto *d = static_cast<SisBiasSourceDriverM0 *>(m_h->driver.get());
    m_relay->setAcknowledgeUnknown(true);
    const QByteArray bytes = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f10111213");

    // setValue does not wait; the frame is awaited on the relay side.
    d->sweepParams()->setValue(ZK5BSM0_SWEEP_PARAMS_t::fromByteArray(bytes));

    QVERIFY(m_relay->waitForRequests(1));
    // 03 30 14 | 00 .. 13: code 48, exactly 20 bytes
    QCOMPARE(m_relay->receivedBytes().right(3 + 20), QByteArray::fromHex("033014") + bytes);
    QCOMPARE(d->sweepParams()->lastSentValue().toByteArray(), bytes);
    // Sending alone does not store the value; currentValue stays at its default until a read.
    QCOMPARE(d->sweepParams()->currentValue(), ZK5BSM0_SWEEP_PARAMS_t());

    QVERIFY(deliver({})); // the acknowledgement is in, so it cannot answer the read below
    // 47 is the sweepParams getter; the relay now answers it with the same 20 bytes.
    m_relay->setAnswer(Address, 47, bytes);
    bool ok = false;
    QCOMPARE(d->sweepParams()->getValueSync(&ok, 1).toByteArray(), bytes);
    QVERIFY(ok);
    QCOMPARE(m_h->dataSpy->count(), 0);
    QCOMPARE(m_h->eepromSpy->count(), 0);
}

QTEST_GUILESS_MAIN(MirroredDriversTest)
#include "tst_mirroreddrivers.moc"
