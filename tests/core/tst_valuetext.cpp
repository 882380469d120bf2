// Property values to text and back, as every front end shows and reads them.

#include "propertyinfo.h"
#include "valuetext.h"

#include <QTest>

#include <cmath>
#include <limits>

// Registers PropertyInfo::Type with the meta-type system so QTest data columns can hold it and
// QFETCH can read it back.
Q_DECLARE_METATYPE(PropertyInfo::Type)

class TestValueText : public QObject
{
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void shortestFloats_data();
    void shortestFloats();
    void otherSpellings_data();
    void otherSpellings();
    void refusals_data();
    void refusals();
    void formatOnly_data();
    void formatOnly();
};

namespace {

// Widens a float to the double the QVariant holds, so expected values carry float rounding:
// f(0.85f) is not the double 0.85, and parse must return exactly this widened value.
double f(float value)
{
    return double(value);
}

} // namespace

// format() then parse() gives the value back, of the same QVariant type.
void TestValueText::roundTrip_data()
{
    QTest::addColumn<PropertyInfo::Type>("type");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("float") << PropertyInfo::Float << QVariant(f(12.5f)) << "12.5";
    QTest::newRow("float 0.85") << PropertyInfo::Float << QVariant(f(0.85f)) << "0.85";
    QTest::newRow("negative float") << PropertyInfo::Float << QVariant(f(-0.03f)) << "-0.03";
    // Very small and very large magnitudes switch to exponent form with at least two exponent
    // digits, as in 1e-07 and 3e+38.
    QTest::newRow("small float") << PropertyInfo::Float << QVariant(f(1e-7f)) << "1e-07";
    QTest::newRow("large float") << PropertyInfo::Float << QVariant(f(3.0e38f)) << "3e+38";
    // The largest float needs eight significant digits; the refusal row just beyond float differs
    // only in the last digit, so parsing must stop right at the range edge.
    QTest::newRow("largest float") << PropertyInfo::Float << QVariant(f(std::numeric_limits<float>::max()))
                                   << "3.4028235e+38";
    // The smallest subnormal prints as 1e-45, the shortest text that still reads back as that
    // float.
    QTest::newRow("smallest subnormal") << PropertyInfo::Float
                                        << QVariant(f(std::numeric_limits<float>::denorm_min())) << "1e-45";
    QTest::newRow("zero") << PropertyInfo::Float << QVariant(0.0) << "0";
    // Byte, Status and Enum values are all uint variants, and roundTrip checks typeId, so parse
    // must not give a narrower or signed type.
    QTest::newRow("uint") << PropertyInfo::UInt << QVariant(1000u) << "1000";
    QTest::newRow("uint max") << PropertyInfo::UInt << QVariant(4294967295u) << "4294967295";
    QTest::newRow("byte") << PropertyInfo::Byte << QVariant(255u) << "255";
    QTest::newRow("status") << PropertyInfo::Status << QVariant(3u) << "3";
    QTest::newRow("enum") << PropertyInfo::Enum << QVariant(1u) << "1";
    QTest::newRow("true") << PropertyInfo::Bool << QVariant(true) << "true";
    QTest::newRow("false") << PropertyInfo::Bool << QVariant(false) << "false";
    // Text keeps its surrounding spaces both ways; only the numeric and bool parsers trim.
    QTest::newRow("text") << PropertyInfo::Text << QVariant(QStringLiteral(" SSPD / M0 ")) << " SSPD / M0 ";
    QTest::newRow("empty text") << PropertyInfo::Text << QVariant(QString()) << "";
    QTest::newRow("udid") << PropertyInfo::Udid << QVariant(QStringLiteral("5a4b3553494d010000000001"))
                          << "5a4b3553494d010000000001";
    QTest::newRow("pair") << PropertyInfo::FloatPair << QVariant(QVariantList{f(0.98f), f(0.01f)})
                          << "0.98 / 0.01";
    QTest::newRow("list") << PropertyInfo::FloatList
                          << QVariant(QVariantList{f(4.21f), f(4.35f), f(77.3f), f(295.1f)})
                          << "4.21 / 4.35 / 77.3 / 295.1";
    // List values join elements with " / "; an invalid relay element prints as "-" and parses back
    // to an invalid QVariant.
    QTest::newRow("relays") << PropertyInfo::Relays << QVariant(QVariantList{true, false}) << "true / false";
    QTest::newRow("relay left alone") << PropertyInfo::Relays << QVariant(QVariantList{QVariant(), true})
                                      << "- / true";
    // Bytes print as lowercase hex without separators.
    QTest::newRow("bytes") << PropertyInfo::Bytes << QVariant(QByteArray::fromHex("00a0ff10")) << "00a0ff10";
}

void TestValueText::roundTrip()
{
    QFETCH(PropertyInfo::Type, type);
    QFETCH(QVariant, value);
    QFETCH(QString, text);

    QCOMPARE(ValueText::format(value), text);
    QVariant back;
    QVERIFY(ValueText::parse(text, type, &back));
    // typeId is compared first because QVariant equality can match numbers across types, which
    // would let a double pass for a uint.
    QCOMPARE(back.typeId(), value.typeId());
    QCOMPARE(back, value);
}

// Every float prints in the fewest digits that read back to the same float,
// and nothing shorter would: the text is the float's, not the double's.
void TestValueText::shortestFloats_data()
{
    QTest::addColumn<float>("value");
    QTest::newRow("0.1") << 0.1f;
    QTest::newRow("0.85") << 0.85f;
    QTest::newRow("1/3") << 1.0f / 3.0f;
    QTest::newRow("pi") << 3.14159265f;
    QTest::newRow("295.4") << 295.4f;
    QTest::newRow("0.012") << 0.012f;
    QTest::newRow("next after 1") << std::nextafter(1.0f, 2.0f);
    QTest::newRow("2^24") << 16777216.0f;
    QTest::newRow("negative tiny") << -1.17549435e-38f;
}

void TestValueText::shortestFloats()
{
    QFETCH(float, value);
    // The float is widened before format, so format must see that the double is exactly a float
    // and print the float's digits, not the double's.
    const QString text = ValueText::format(double(value));
    QCOMPARE(text.toFloat(), value);
    // One significant digit fewer no longer names the same float.
    const QString mantissa = text.section(QLatin1Char('e'), 0, 0).remove(QLatin1Char('-')).remove(QLatin1Char('.'));
    QString digits = mantissa;
    while (digits.startsWith(QLatin1Char('0')))
        digits.remove(0, 1);
    const int significant = int(digits.size());
    // A single digit cannot be shortened, so only texts of two or more digits get the check.
    if (significant > 1) {
        // Rounds to one digit fewer: 0.012 gives 0.01 and 0.85 gives 0.9, each of which must read
        // as a different float.
        const QString shorter = QString::number(double(value), 'g', significant - 1);
        QVERIFY2(shorter.toFloat() != value, qPrintable(text + " vs " + shorter));
    }
}

// Other texts users type for the same value.
void TestValueText::otherSpellings_data()
{
    QTest::addColumn<PropertyInfo::Type>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariant>("value");

    // Surrounding spaces are trimmed and an upper-case exponent is accepted.
    QTest::newRow("spaces around a float") << PropertyInfo::Float << "  2.5 " << QVariant(2.5);
    QTest::newRow("exponent") << PropertyInfo::Float << "1.5E3" << QVariant(1500.0);
    // Parsing rounds through float: "0.1" gives the nearest float widened, not the double 0.1.
    QTest::newRow("float cut to float") << PropertyInfo::Float << "0.1" << QVariant(f(0.1f));
    // Hex needs a 0x prefix and accepts either case of digits.
    QTest::newRow("hex uint") << PropertyInfo::UInt << "0xFFFFFFFF" << QVariant(4294967295u);
    QTest::newRow("hex byte") << PropertyInfo::Byte << "0x1f" << QVariant(31u);
    // A leading zero does not mean octal: 010 is 10.
    QTest::newRow("leading zero is decimal") << PropertyInfo::Status << "010" << QVariant(10u);
    QTest::newRow("1 for true") << PropertyInfo::Bool << "1" << QVariant(true);
    // Bool words are trimmed and matched without regard to case.
    QTest::newRow("ON") << PropertyInfo::Bool << " ON " << QVariant(true);
    QTest::newRow("off") << PropertyInfo::Bool << "off" << QVariant(false);
    // Spaces around the separator are optional; 1.0 and -0.5 are exact floats, so plain doubles
    // match.
    QTest::newRow("pair without spaces") << PropertyInfo::FloatPair << "1/-0.5" << QVariant(QVariantList{1.0, -0.5});
    QTest::newRow("one-element list") << PropertyInfo::FloatList << "7" << QVariant(QVariantList{7.0});
    QTest::newRow("relays as digits") << PropertyInfo::Relays << "0/1" << QVariant(QVariantList{false, true});
    // Spaces are removed and the result is lower case, the same spelling format produces.
    QTest::newRow("udid with spaces, upper case") << PropertyInfo::Udid << "5A 4B 35 53 49 4D 01 00 00 00 00 01"
                                                  << QVariant(QStringLiteral("5a4b3553494d010000000001"));
}

void TestValueText::otherSpellings()
{
    QFETCH(PropertyInfo::Type, type);
    QFETCH(QString, text);
    QFETCH(QVariant, value);
    QVariant parsed;
    QVERIFY(ValueText::parse(text, type, &parsed));
    QCOMPARE(parsed.typeId(), value.typeId());
    QCOMPARE(parsed, value);
}

// Text that does not fit is refused whole, never cut to something that does.
void TestValueText::refusals_data()
{
    QTest::addColumn<PropertyInfo::Type>("type");
    QTest::addColumn<QString>("text");

    QTest::newRow("word for a float") << PropertyInfo::Float << "abc";
    QTest::newRow("empty float") << PropertyInfo::Float << "";
    QTest::newRow("trailing junk") << PropertyInfo::Float << "1.5x";
    QTest::newRow("decimal comma") << PropertyInfo::Float << "1,5";
    // Values beyond float range are refused, not clamped or turned into infinity.
    QTest::newRow("beyond float") << PropertyInfo::Float << "1e39";
    QTest::newRow("just beyond float") << PropertyInfo::Float << "3.4028236e+38";
    QTest::newRow("infinity") << PropertyInfo::Float << "inf";
    QTest::newRow("nan") << PropertyInfo::Float << "nan";
    QTest::newRow("negative uint") << PropertyInfo::UInt << "-1";
    QTest::newRow("uint too large") << PropertyInfo::UInt << "4294967296";
    // A fraction is refused rather than truncated to 2.
    QTest::newRow("fraction for a uint") << PropertyInfo::UInt << "2.5";
    QTest::newRow("300 for a byte") << PropertyInfo::Byte << "300";
    // Byte and Status both stop at 255: 300 and 0x100 are both refused.
    QTest::newRow("0x100 for a status") << PropertyInfo::Status << "0x100";
    QTest::newRow("bare 0x") << PropertyInfo::Enum << "0x";
    // Without the 0x prefix, 1f is not read as hex.
    QTest::newRow("hex without 0x") << PropertyInfo::Byte << "1f";
    QTest::newRow("2 for a bool") << PropertyInfo::Bool << "2";
    QTest::newRow("yes for a bool") << PropertyInfo::Bool << "yes";
    QTest::newRow("one number for a pair") << PropertyInfo::FloatPair << "1.5";
    QTest::newRow("three for a pair") << PropertyInfo::FloatPair << "1 / 2 / 3";
    QTest::newRow("word in a pair") << PropertyInfo::FloatPair << "1 / x";
    // An empty element between separators is refused, not skipped.
    QTest::newRow("empty list element") << PropertyInfo::FloatList << "1 / / 3";
    // Relays take exactly two elements: the two-element rows above parse, three are refused.
    QTest::newRow("three relays") << PropertyInfo::Relays << "1 / 0 / 1";
    QTest::newRow("relay word") << PropertyInfo::Relays << "1 / maybe";
    // A udid must spell the full identifier; four hex digits are too few.
    QTest::newRow("short udid") << PropertyInfo::Udid << "5a4b";
    QTest::newRow("udid not hex") << PropertyInfo::Udid << "5a4b3553494d0100000000zz";
    // An odd count of hex digits cannot form whole bytes.
    QTest::newRow("odd hex") << PropertyInfo::Bytes << "abc";
    // Records are only ever formatted; no text parses into one.
    QTest::newRow("record") << PropertyInfo::Record << "paramValue0=1";
}

void TestValueText::refusals()
{
    QFETCH(PropertyInfo::Type, type);
    QFETCH(QString, text);
    // Preset to a string so the test proves a failed parse leaves the output as it was.
    QVariant value(QStringLiteral("untouched"));
    QVERIFY(!ValueText::parse(text, type, &value));
    QCOMPARE(value, QVariant(QStringLiteral("untouched")));
}

// Values that are shown but never typed back whole.
void TestValueText::formatOnly_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("invalid") << QVariant() << "";
    // A record prints as key=value pairs joined by ", " in key order, since QVariantMap keeps its
    // keys sorted; the nested pair uses the " / " form and 1.0 prints as 1.
    QTest::newRow("record") << QVariant(QVariantMap{{"paramValue0", f(0.5f)}, {"paramNumber", 1000u},
                                                    {"eepromPair0", QVariantList{1.0, 0.0}}})
                            << "eepromPair0=1 / 0, paramNumber=1000, paramValue0=0.5";
    QTest::newRow("float variant") << QVariant(0.85f) << "0.85";
    // A double that is no float keeps its own shortest digits.
    QTest::newRow("double 0.3") << QVariant(0.3) << "0.3";
    // The double 1/3 is no float and needs sixteen digits, while the float 1/3 widened needs only
    // eight.
    QTest::newRow("double 1/3") << QVariant(1.0 / 3.0) << "0.3333333333333333";
    QTest::newRow("float 1/3") << QVariant(double(1.0f / 3.0f)) << "0.33333334";
    // A QPointF prints as x / y, the widened f(0.1f) giving 0.1.
    QTest::newRow("point") << QVariant(QPointF(0.5, f(0.1f))) << "0.5 / 0.1";
}

void TestValueText::formatOnly()
{
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    QCOMPARE(ValueText::format(value), text);
}

QTEST_GUILESS_MAIN(TestValueText)

#include "tst_valuetext.moc"
