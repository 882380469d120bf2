/*
 * Checks the value codec that turns module payload bytes into typed values and back, along with
 * the compile-time access rules of the driver property classes. Detection templates use SFINAE to
 * probe whether a property type offers setValue, currentValue or send, and static_asserts fix
 * which of these exist and which pointer conversions are refused. The test slots pass hex payloads
 * through ZkValueCodec<T>::decode and encode and compare the results with known values. They show
 * that a short payload is zero-filled, surplus bytes are cut, and encode gives the exact
 * little-endian memory image, gap bytes included.
 */
#include "cudid.h"
#include "driverproperty.h"
#include "drivercommand.h"
#include "driverpropertyreadonly.h"
#include "driverpropertywriteonly.h"
#include "pair_t.h"
#include "zkvaluecodec.h"

#include <QTest>

#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

// The access rules of the property family are compile-time facts.
namespace {

template<typename P, typename = void>
struct CanWrite : std::false_type
{
};
// Chosen only when setValue accepts a const ValueType reference on a non-const P; any ill-formed
// expression falls back to the false primary template.
template<typename P>
struct CanWrite<P, std::void_t<decltype(std::declval<P &>().setValue(
                           std::declval<const typename P::ValueType &>()))>> : std::true_type
{
};

template<typename P, typename = void>
struct CanRead : std::false_type
{
};
template<typename P>
struct CanRead<P, std::void_t<decltype(std::declval<P &>().currentValue())>> : std::true_type
{
};

template<typename P, typename = void>
struct CanSend : std::false_type
{
};
// Access checking is part of substitution, so a send that exists but is not public also reads as
// absent here, which the assertion on raw sending relies on.
template<typename P>
struct CanSend<P, std::void_t<decltype(std::declval<P &>().send(quint8(0), QByteArray()))>>
    : std::true_type
{
};

static_assert(CanWrite<DriverProperty<float>>::value && CanRead<DriverProperty<float>>::value);
static_assert(!CanWrite<DriverPropertyReadOnly<float>>::value,
              "a read-only property cannot be written");
static_assert(CanRead<DriverPropertyReadOnly<float>>::value);
static_assert(!CanRead<DriverPropertyWriteOnly<bool>>::value,
              "a write-only property cannot be read");
static_assert(CanWrite<DriverPropertyWriteOnly<bool>>::value);
static_assert(!CanSend<DriverProperty<float>>::value && !CanSend<DriverCommand>::value,
              "raw sending is for drivers only");
// Refused pointer conversions mean the restricted types are not public subclasses of the writable
// one, so they cannot be passed where a DriverProperty<float> * is wanted.
static_assert(!std::is_convertible_v<DriverPropertyReadOnly<float> *, DriverProperty<float> *>,
              "a read-only property does not pass for a writable one");
static_assert(!std::is_convertible_v<DriverPropertyWriteOnly<bool> *, DriverProperty<bool> *>);
static_assert(!std::is_convertible_v<DriverProperty<float> *, DriverProperty_p *>);

enum class OneByteMode : quint8 { Off = 0, On = 7 };

// Laid out like a module record: a gap after the byte field, zeroed on construction.
struct Record
{
    // Zeroing the whole object, gap included, gives a default Record a fixed image; without it the
    // three padding bytes after flag would be indeterminate and the twelve-zero encode check could
    // fail.
    Record() { std::memset(static_cast<void *>(this), 0, sizeof(*this)); }
    float value0;
    quint8 flag;
    quint32 number;
};
// Pins float at bytes 0-3, flag at 4, the gap at 5-7 and number at 8-11, the offsets the record
// payload in decodesPairsAndRecords is written against.
static_assert(sizeof(Record) == 12);

template<typename T>
QByteArray roundTrip(const QByteArray &payload)
{
    return ZkValueCodec<T>::encode(ZkValueCodec<T>::decode(payload));
}

} // namespace

class ValueCodecTest : public QObject
{
    Q_OBJECT
private slots:
    void decodesScalars_data();
    void decodesScalars();
    void decodesPairsAndRecords();
    void textAndIdentifier();
    void encodesExactImages();
};

void ValueCodecTest::decodesScalars_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<double>("expected");

    // Short payloads are zero-filled, so 0000 yields an all-zero float, 0.0, and bytes past the
    // fourth are cut.
    QTest::newRow("float 1.0") << "float" << QByteArray::fromHex("0000803f") << 1.0;
    QTest::newRow("float short payload") << "float" << QByteArray::fromHex("0000") << 0.0;
    QTest::newRow("float surplus cut") << "float" << QByteArray::fromHex("0000803f1122") << 1.0;
    QTest::newRow("float empty") << "float" << QByteArray() << 0.0;
    // Little-endian and padded to four bytes: 0100 is 1, 0001 is 256.
    QTest::newRow("uint 01 00") << "uint" << QByteArray::fromHex("0100") << 1.0;
    QTest::newRow("uint 00 01") << "uint" << QByteArray::fromHex("0001") << 256.0;
    QTest::newRow("uint full") << "uint" << QByteArray::fromHex("ffffffff") << 4294967295.0;
    QTest::newRow("char ff") << "char" << QByteArray::fromHex("ff") << 255.0;
    // Any nonzero byte reads as true, not only 01.
    QTest::newRow("bool 02 is true") << "bool" << QByteArray::fromHex("02") << 1.0;
    QTest::newRow("bool 00") << "bool" << QByteArray::fromHex("00") << 0.0;
    QTest::newRow("bool empty") << "bool" << QByteArray() << 0.0;
    // The enum's underlying type is one byte, so only 07 is read and 99 is cut.
    QTest::newRow("enum one byte") << "enum" << QByteArray::fromHex("0799") << 7.0;
}

void ValueCodecTest::decodesScalars()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, payload);
    QFETCH(double, expected);

    // -1 matches no expected value, so a row whose type no branch handles fails; char goes through
    // quint8 so ff compares as 255 whether char is signed or not.
    double got = -1;
    if (type == "float")
        got = ZkValueCodec<float>::decode(payload);
    else if (type == "uint")
        got = ZkValueCodec<unsigned int>::decode(payload);
    else if (type == "char")
        got = quint8(ZkValueCodec<char>::decode(payload));
    else if (type == "bool")
        got = ZkValueCodec<bool>::decode(payload) ? 1 : 0;
    else if (type == "enum")
        got = double(quint8(ZkValueCodec<OneByteMode>::decode(payload)));
    QCOMPARE(got, expected);
}

void ValueCodecTest::decodesPairsAndRecords()
{
    // first = 1.0 (bytes 0-3), second = 2.0 (bytes 4-7)
    const auto pair = ZkValueCodec<pair_t<float>>::decode(QByteArray::fromHex("0000803f00000040"));
    QCOMPARE(pair.first, 1.0f);
    QCOMPARE(pair.second, 2.0f);

    // value0 = 1.0, flag = 5, three gap bytes, number = 0x04030201; the last byte missing
    const auto record = ZkValueCodec<Record>::decode(QByteArray::fromHex("0000803f05aabbcc010203"));
    QCOMPARE(record.value0, 1.0f);
    QCOMPARE(record.flag, quint8(5));
    // Eleven bytes: 010203 fill number's three low bytes and the missing fourth stays zero, giving
    // 0x030201.
    QCOMPARE(record.number, 0x030201u);

    const auto nan = ZkValueCodec<float>::decode(QByteArray::fromHex("0000c07f"));
    QVERIFY(std::isnan(nan));
    // The round trip compares bytes, not floats, so it checks that the NaN bit pattern survives
    // unchanged.
    QCOMPARE(roundTrip<float>(QByteArray::fromHex("0000c07f")), QByteArray::fromHex("0000c07f"));
}

void ValueCodecTest::textAndIdentifier()
{
    // Text decoding keeps every byte, trailing NULs included: four bytes give four characters, the
    // last QChar(0).
    QCOMPARE(ZkValueCodec<QString>::decode(QByteArray("AB\0\0", 4)).size(), 4);
    QCOMPARE(ZkValueCodec<QString>::decode(QByteArray("AB\0\0", 4)).at(3), QChar(0));
    QCOMPARE(ZkValueCodec<QString>::decode({}), QString());
    // Encoding is UTF-8: the six characters become seven bytes, ä taking c3 a4.
    QCOMPARE(ZkValueCodec<QString>::encode(QStringLiteral("Zähler")), QByteArray("Z\xc3\xa4hler"));

    const QByteArray twelve = QByteArray::fromHex("0102030405060708090a0b0c");
    // Twelve bytes round-trip exactly; bytes past the twelfth are ignored, and a one-byte payload
    // is zero-padded to twelve.
    QCOMPARE(ZkValueCodec<cUDID>::encode(ZkValueCodec<cUDID>::decode(twelve)), twelve);
    QCOMPARE(ZkValueCodec<cUDID>::decode(twelve + "xyz"), ZkValueCodec<cUDID>::decode(twelve));
    QCOMPARE(ZkValueCodec<cUDID>::encode(ZkValueCodec<cUDID>::decode("\x01")),
             QByteArray::fromHex("010000000000000000000000"));
}

void ValueCodecTest::encodesExactImages()
{
    QCOMPARE(ZkValueCodec<bool>::encode(true), QByteArray::fromHex("01"));
    QCOMPARE(ZkValueCodec<bool>::encode(false), QByteArray::fromHex("00"));
    QCOMPARE(ZkValueCodec<float>::encode(1.0f), QByteArray::fromHex("0000803f"));
    QCOMPARE(ZkValueCodec<unsigned int>::encode(256u), QByteArray::fromHex("00010000"));
    // The enum encodes as its one-byte underlying type, not four bytes.
    QCOMPARE(ZkValueCodec<OneByteMode>::encode(OneByteMode::On), QByteArray::fromHex("07"));
    QCOMPARE(ZkValueCodec<pair_t<float>>::encode({ 1.0f, 2.0f }),
             QByteArray::fromHex("0000803f00000040"));
    // Record {} runs the memset constructor, so the twelve zero bytes show that encode emits the
    // whole image, gap included.
    QCOMPARE(ZkValueCodec<Record>::encode(Record {}), QByteArray(12, '\0'));
}

QTEST_GUILESS_MAIN(ValueCodecTest)
#include "tst_valuecodec.moc"
