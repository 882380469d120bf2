// The unit description: the file as the lab writes it, every class of bad
// file refused whole with file, line and key, quality at the edges of its
// bounds, the range a write must keep, display formats, and the skeleton of
// zk-sim's modules loading back.

#include "busscanner.h"
#include "modulecatalogue.h"
#include "simprocess.h"
#include "unitdescription.h"
#include "zktcpsocketiointerface.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

const QByteArray Example = R"(unit: Cryostat 1                 # optional name
modules:
  3:                             # bus address
    kind: TEMP-M0
    label: Sample stage
    values:
      dataValue0: {label: Stage 1, unit: K, format: "%.3f", warning: [null, 4.3], alarm: [null, 4.5]}
      dataValue2: {label: Heater setpoint, unit: K, range: [0, 10]}
  4:
    kind: temp-m1
    values:
      "channelValue0[0]": {label: 4K plate, unit: K}
      channelValue0: {unit: K, alarm: [0, 300]}
      "channelValue0[2]": {label: 77K shield, alarm: [60, null]}
  7:
    values:
      anything: {label: Written before the module is known}
)";

// Data columns hold plain doubles, so NaN marks an open bound; bound() turns it back into an empty
// optional.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// A bound of a table row: NaN for an open side.
std::optional<double> bound(double value)
{
    return std::isnan(value) ? std::nullopt : std::optional<double>(value);
}

} // namespace

class TestUnitDescription : public QObject
{
    Q_OBJECT
private slots:
    void goodFile();
    void elementsInheritTheirList();
    void badFiles_data();
    void badFiles();
    void loadFromDisk();

    void quality_data();
    void quality();
    void accepts_data();
    void accepts();
    void formats_data();
    void formats();

    void kindMismatches();
    void skeletonOfSimulatedModulesLoadsBack();
};

void TestUnitDescription::goodFile()
{
    UnitDescription description;
    // Pre-filled so the check below proves a successful parse clears the error.
    QString error = QStringLiteral("stale");
    QVERIFY2(UnitDescription::parse(Example, QStringLiteral("unit.yaml"), &description, &error), qPrintable(error));
    QVERIFY(error.isEmpty());
    QVERIFY(!description.isEmpty());
    QVERIFY(description.path().isEmpty()); // parsed, not loaded
    QCOMPARE(description.unitName(), QStringLiteral("Cryostat 1"));
    QCOMPARE(description.addresses(), (QList<int>{3, 4, 7}));
    QCOMPARE(description.moduleKind(3), QStringLiteral("TEMP-M0"));
    QCOMPARE(description.moduleKind(4), QStringLiteral("TEMP-M1")); // as the catalogue names it
    QCOMPARE(description.moduleKind(7), QString());
    QCOMPARE(description.moduleLabel(3), QStringLiteral("Sample stage"));
    QCOMPARE(description.describedValues(3), (QStringList{"dataValue0", "dataValue2"}));
    QCOMPARE(description.describedValues(4), (QStringList{"channelValue0[0]", "channelValue0", "channelValue0[2]"}));
    // Address 5 is not in the file, so nothing is described there.
    QVERIFY(description.describedValues(5).isEmpty());

    // The caller supplies the module kind. When the file gives no format, as for dataValue2 below,
    // the description carries the catalogue's "%.6g".
    const ValueDescription stage = description.value(3, QStringLiteral("dataValue0"), ModuleKind::TempM0);
    QCOMPARE(stage.name, QStringLiteral("dataValue0"));
    QCOMPARE(stage.label, QStringLiteral("Stage 1"));
    QCOMPARE(stage.unit, QStringLiteral("K"));
    QCOMPARE(stage.format, QStringLiteral("%.3f"));
    QVERIFY(!stage.hasRange());
    QVERIFY(!stage.warningLow);
    QCOMPARE(stage.warningHigh, std::optional<double>(4.3));
    QCOMPARE(stage.alarmHigh, std::optional<double>(4.5));

    // No format in the file: the catalogue's.
    const ValueDescription heater = description.value(3, QStringLiteral("dataValue2"), ModuleKind::TempM0);
    QCOMPARE(heater.rangeLow, std::optional<double>(0.0));
    QCOMPARE(heater.rangeHigh, std::optional<double>(10.0));
    QVERIFY(!heater.hasWarning() && !heater.hasAlarm());
    QCOMPARE(heater.format, QStringLiteral("%.6g"));

    // Undescribed: the name and the catalogue's format, nothing else.
    const ValueDescription flag = description.value(3, QStringLiteral("dataValue1"), ModuleKind::TempM0);
    QCOMPARE(flag.name, QStringLiteral("dataValue1"));
    QVERIFY(flag.label.isEmpty() && flag.unit.isEmpty());
    QCOMPARE(flag.format, heater.format);
    QCOMPARE(flag.displayName(), QStringLiteral("dataValue1"));
    QCOMPARE(stage.displayName(), QStringLiteral("Stage 1"));
    // An address missing from the file gives an empty description, whatever kind is asked for.
    const ValueDescription nowhere = description.value(20, QStringLiteral("dataValue0"), ModuleKind::SspdM0);
    QVERIFY(nowhere.label.isEmpty() && !nowhere.hasAlarm());

    // Without a file: nothing described, everything valid and accepted.
    const UnitDescription none;
    QVERIFY(none.isEmpty());
    QCOMPARE(none.quality(3, QStringLiteral("dataValue0"), ModuleKind::TempM0, 1e9, true), ValueQuality::Valid);
    QVERIFY(none.accepts(3, QStringLiteral("dataValue2"), ModuleKind::TempM0, -1e9, nullptr));
}

void TestUnitDescription::elementsInheritTheirList()
{
    UnitDescription description;
    QString error;
    QVERIFY2(UnitDescription::parse(Example, QStringLiteral("unit.yaml"), &description, &error), qPrintable(error));
    // The list entry channelValue0 gives unit K and alarm [0, 300] to every element. "[0]" adds a
    // label, element 1 has no entry and takes only the list's fields, and "[2]" overrides the low
    // alarm side while its null high side keeps the list's 300.
    const auto element = [&](int i) {
        return description.value(4, QStringLiteral("channelValue0[%1]").arg(i), ModuleKind::TempM1);
    };
    QCOMPARE(element(0).label, QStringLiteral("4K plate"));
    QCOMPARE(element(0).unit, QStringLiteral("K"));
    QCOMPARE(element(0).alarmHigh, std::optional<double>(300.0));
    QCOMPARE(element(1).label, QString());
    QCOMPARE(element(1).unit, QStringLiteral("K")); // the list's
    QCOMPARE(element(1).name, QStringLiteral("channelValue0[1]"));
    QCOMPARE(element(2).alarmLow, std::optional<double>(60.0)); // its own low side
    QCOMPARE(element(2).alarmHigh, std::optional<double>(300.0)); // the list's high side

    // A list's quality is its worst element's, each by its own bounds.
    const auto quality = [&](const QVariantList &channels) {
        return description.quality(4, QStringLiteral("channelValue0"), ModuleKind::TempM1, channels, true);
    };
    QCOMPARE(quality({4.2, 4.3, 77.0, 295.0}), ValueQuality::Valid);
    QCOMPARE(quality({4.2, 4.3, 59.0, 295.0}), ValueQuality::Alarm);  // below element 2's own bound
    QCOMPARE(quality({4.2, 59.0, 77.0, 295.0}), ValueQuality::Valid); // element 1 has no low bound
    QCOMPARE(quality({4.2, 4.3, 77.0, 301.0}), ValueQuality::Alarm);
    // A NaN element makes the whole list Invalid.
    QCOMPARE(quality({4.2, NaN, 77.0, 295.0}), ValueQuality::Invalid);
}

void TestUnitDescription::badFiles_data()
{
    QTest::addColumn<QByteArray>("yaml");
    QTest::addColumn<int>("line");
    QTest::addColumn<QStringList>("says"); // the key and what is wrong with it

    const QByteArray head = "unit: Cryostat 1\nmodules:\n  3:\n    kind: TEMP-M0\n    values:\n";
    QTest::newRow("unknown key in a value")
            << head + "      dataValue0: {label: Stage 1, colour: red}\n" << 6
            << QStringList{"unknown key \"colour\"", "dataValue0"};
    QTest::newRow("unknown key in a module") << head.left(head.indexOf("    values")) + "    place: left\n" << 5
                                              << QStringList{"unknown key \"place\"", "module 3"};
    QTest::newRow("unknown key at the top") << QByteArray("unit: A\nunits: B\n") << 2
                                            << QStringList{"unknown key \"units\""};
    QTest::newRow("key twice") << head + "      dataValue0: {unit: K, unit: mK}\n" << 6
                               << QStringList{"\"unit\" given twice", "dataValue0"};
    QTest::newRow("value twice") << head + "      dataValue0: {unit: K}\n      dataValue0: {unit: mK}\n" << 7
                                 << QStringList{"\"dataValue0\" given twice"};
    QTest::newRow("unknown property") << head + "      dataValue0: {unit: K}\n      dataValue9: {unit: K}\n" << 7
                                      << QStringList{"has no value \"dataValue9\"", "TEMP-M0", "module 3"};
    QTest::newRow("a property of another kind") << head + "      channelValue0: {unit: K}\n" << 6
                                                << QStringList{"channelValue0", "TEMP-M0"};
    // dataValue0 is no list property, so an element index on it is refused.
    QTest::newRow("an element of no list") << head + "      \"dataValue0[1]\": {unit: K}\n" << 6
                                           << QStringList{"dataValue0", "no list"};
    // channelValue0 has elements 0 to 3, so index 4 is refused with the valid span named.
    QTest::newRow("an element past the end")
            << QByteArray("modules:\n  4:\n    kind: TEMP-M1\n    values:\n      \"channelValue0[4]\": {unit: K}\n")
            << 5 << QStringList{"channelValue0", "0 to 3", "not 4"};
    QTest::newRow("a record") << head + "      data: {label: All}\n" << 6 << QStringList{"\"data\"", "record"};
    QTest::newRow("no value name") << QByteArray("modules:\n  1:\n    values:\n      \"data value\": {}\n") << 4
                                   << QStringList{"\"data value\"", "no value name"};
    // dataValue0 is read-only, so no write range may be given; the range on dataValue2 elsewhere
    // shows that value is writable.
    QTest::newRow("range of a read-only value") << head + "      dataValue0: {range: [0, 10]}\n" << 6
                                                << QStringList{"range of dataValue0", "read-only"};
    QTest::newRow("bounds of a text") << head + "      firmwareVersion: {alarm: [1, 2]}\n" << 6
                                      << QStringList{"alarm of firmwareVersion", "no number"};
    QTest::newRow("low above high, range") << head + "      dataValue2: {range: [10, 0]}\n" << 6
                                           << QStringList{"range of dataValue2", "low 10 above high 0"};
    QTest::newRow("low above high, alarm") << head + "      dataValue0:\n        alarm: [4.5, 4.25]\n" << 7
                                           << QStringList{"alarm of dataValue0", "low 4.5 above high 4.25"};
    QTest::newRow("a bound that is no number") << head + "      dataValue0: {warning: [cold, 4.3]}\n" << 6
                                               << QStringList{"warning of dataValue0", "\"cold\" is no number"};
    // .inf is a YAML number but is refused like text, with "no number".
    QTest::newRow("an infinite bound") << head + "      dataValue0: {warning: [.inf, 4.3]}\n" << 6
                                       << QStringList{"warning of dataValue0", "no number"};
    QTest::newRow("three bounds") << head + "      dataValue0: {alarm: [1, 2, 3]}\n" << 6
                                  << QStringList{"alarm of dataValue0", "[low, high]"};
    QTest::newRow("a format for text") << head + "      dataValue0: {format: \"%s\"}\n" << 6
                                       << QStringList{"format of dataValue0", "%s"};
    QTest::newRow("two conversions") << head + "      dataValue0: {format: \"%f %f\"}\n" << 6
                                     << QStringList{"format of dataValue0", "more than one conversion"};
    QTest::newRow("a label that is a list") << head + "      dataValue0: {label: [a, b]}\n" << 6
                                            << QStringList{"label of dataValue0", "no text"};
    QTest::newRow("unknown kind") << QByteArray("modules:\n  3:\n    kind: TEMP-M9\n") << 3
                                  << QStringList{"unknown kind \"TEMP-M9\"", "TEMP-M1"};
    QTest::newRow("not YAML, unclosed") << QByteArray("unit: A\nmodules: {3: [\n") << 3 << QStringList{"not YAML"};
    QTest::newRow("not YAML, bad indentation")
            << QByteArray("modules:\n  3:\n    label: A\n   kind: TEMP-M0\n") << 4 << QStringList{"not YAML"};
    QTest::newRow("no map") << QByteArray("# a comment\n- 3\n- 4\n") << 2 << QStringList{"no map"};
    QTest::newRow("two documents") << QByteArray("unit: A\n---\nunit: B\n") << 3 << QStringList{"second document"};
    // Addresses run from 0 to 31. Text, 32, negative numbers and "3.0" are all refused, even
    // though "3.0" is numerically 3.
    QTest::newRow("bad address, text") << QByteArray("modules:\n  3: {}\n  x3: {}\n") << 3
                                       << QStringList{"bad address \"x3\"", "0 to 31"};
    QTest::newRow("bad address, 32") << QByteArray("modules:\n  32:\n    label: A\n") << 2
                                     << QStringList{"bad address \"32\""};
    QTest::newRow("bad address, negative") << QByteArray("modules:\n  -1: {}\n") << 2
                                           << QStringList{"bad address \"-1\""};
    QTest::newRow("bad address, fraction") << QByteArray("modules:\n  3.0: {}\n") << 2
                                           << QStringList{"bad address \"3.0\""};
    QTest::newRow("address twice") << QByteArray("modules:\n  3: {}\n  3: {label: B}\n") << 3
                                   << QStringList{"address 3 given twice"};
}

// Refused whole: the error names the file and line, the description handed
// in stays as it was.
void TestUnitDescription::badFiles()
{
    QFETCH(QByteArray, yaml);
    QFETCH(int, line);
    QFETCH(QStringList, says);

    UnitDescription description;
    QString error;
    QVERIFY(UnitDescription::parse("unit: Before\nmodules:\n  9: {label: Kept}\n", QStringLiteral("before.yaml"),
                                   &description, &error));
    QVERIFY(!UnitDescription::parse(yaml, QStringLiteral("unit.yaml"), &description, &error));
    const QString where = QStringLiteral("unit.yaml:%1: ").arg(line);
    QVERIFY2(error.startsWith(where), qPrintable(error));
    for (const QString &part : says)
        QVERIFY2(error.contains(part), qPrintable(QStringLiteral("\"%1\" not in: %2").arg(part, error)));
    QCOMPARE(description.unitName(), QStringLiteral("Before"));
    QCOMPARE(description.addresses(), QList<int>{9});
    QCOMPARE(description.moduleLabel(9), QStringLiteral("Kept"));
    QVERIFY(!UnitDescription::parse(yaml, QStringLiteral("unit.yaml"), nullptr, nullptr)); // null outputs
}

void TestUnitDescription::loadFromDisk()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("cryostat.yaml"));
    UnitDescription description;
    QString error;
    // The file does not exist yet. Even this error starts with the path and a colon.
    QVERIFY(!UnitDescription::load(path, &description, &error));
    QVERIFY2(error.startsWith(path + QLatin1Char(':')), qPrintable(error));

    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(Example);
    file.close();
    QVERIFY2(UnitDescription::load(path, &description, &error), qPrintable(error));
    QCOMPARE(description.path(), path);
    QCOMPARE(description.unitName(), QStringLiteral("Cryostat 1"));

    QVERIFY(file.open(QIODevice::Append));
    file.write("  5: {colour: red}\n");
    file.close();
    QVERIFY(!UnitDescription::load(path, &description, &error));
    QVERIFY2(error.startsWith(path + QStringLiteral(":18: ")) && error.contains(QLatin1String("\"colour\"")),
             qPrintable(error));
    QCOMPARE(description.addresses(), (QList<int>{3, 4, 7})); // the good file still
}

// Each row supplies four bounds (NaN for an open side), a value, whether the module answered, and
// the quality expected.
void TestUnitDescription::quality_data()
{
    QTest::addColumn<double>("warningLow");
    QTest::addColumn<double>("warningHigh");
    QTest::addColumn<double>("alarmLow");
    QTest::addColumn<double>("alarmHigh");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<ValueQuality>("expected");

    // A stage at 4 K: warned above 4.3, alarmed above 4.5; a shield warned
    // below 1 and alarmed below 0.5. A value on a bound is inside it.
    const double open = NaN;
    // high rows open both low sides and set warning at 4.3 and alarm at 4.5.
    const auto high = [&](const char *name, double value, ValueQuality quality) {
        QTest::newRow(name) << open << 4.3 << open << 4.5 << QVariant(value) << true << quality;
    };
    // Modules report floats: the float nearest a bound is on it, the next
    // float past it.
    const auto nextFloat = [](double value, double towards) {
        // Rounds value to float and steps one float towards towards, giving the first float
        // strictly past a bound. An example is the float just above 4.3f.
        return double(std::nextafter(float(value), float(towards)));
    };
    high("well inside", 4.2, ValueQuality::Valid);
    high("on the warning bound", 4.3, ValueQuality::Valid);
    // 4.3 as a float is 4.30000019, above the double 4.3, yet it is Valid: bounds are compared at
    // float precision. The next float above it is a Warning.
    high("the float of the warning bound", double(4.3f), ValueQuality::Valid); // 4.30000019
    high("the next float past the warning bound", nextFloat(4.3, 5.0), ValueQuality::Warning);
    // A value on the alarm bound is still past the warning bound, so it is a Warning, not an
    // Alarm.
    high("on the alarm bound", 4.5, ValueQuality::Warning);
    high("just past the alarm bound", nextFloat(4.5, 5.0), ValueQuality::Alarm);
    high("far below, open side", -1e30, ValueQuality::Valid);
    const auto low = [&](const char *name, const QVariant &value, ValueQuality quality) {
        QTest::newRow(name) << 1.0 << open << 0.5 << open << value << true << quality;
    };
    low("low: on the warning bound", 1.0, ValueQuality::Valid);
    low("low: just below the warning bound", nextFloat(1.0, 0.0), ValueQuality::Warning);
    low("low: on the alarm bound", 0.5, ValueQuality::Warning);
    low("low: just below the alarm bound", nextFloat(0.5, 0.0), ValueQuality::Alarm);
    low("low: the float of a bound", double(0.9f), ValueQuality::Warning); // 0.899999976, below 1
    // double(0.9f) is 0.899999976, below the double 0.9, yet with 0.9 as warning-low it stays
    // Valid for the same float comparison.
    QTest::newRow("the float of a low bound") << 0.9 << open << open << open << QVariant(double(0.9f)) << true
                                              << ValueQuality::Valid;
    // Unsigned integers and floats count as numbers. Flags and text have no number to test and
    // stay Valid.
    low("low: an integer", QVariant(0u), ValueQuality::Alarm);
    low("low: a float", QVariant(0.75f), ValueQuality::Warning);
    // 0.25 is below the alarm bound 0.5, so the list is an Alarm although 2.0 and 1.5 are fine.
    low("low: a list, worst counts", QVariant(QVariantList{2.0, 0.75, 0.25, 1.5}), ValueQuality::Alarm);
    low("low: a flag is no number", QVariant(false), ValueQuality::Valid);
    low("low: text is no number", QVariant(QStringLiteral("0")), ValueQuality::Valid);
    low("low: not a number", QVariant(NaN), ValueQuality::Invalid);
    // An unanswered module or an empty QVariant is Invalid whatever the bounds, as is NaN.
    QTest::newRow("unanswered") << open << 4.3 << open << 4.5 << QVariant(4.2) << false << ValueQuality::Invalid;
    QTest::newRow("no value") << open << 4.3 << open << 4.5 << QVariant() << true << ValueQuality::Invalid;
    QTest::newRow("no bounds") << open << open << open << open << QVariant(1e30) << true << ValueQuality::Valid;
    // An alarm bound works without a warning bound: 1.5 above 1.0 is an Alarm directly.
    QTest::newRow("alarm without warning") << open << open << 0.0 << 1.0 << QVariant(1.5) << true
                                           << ValueQuality::Alarm;
}

void TestUnitDescription::quality()
{
    QFETCH(double, warningLow);
    QFETCH(double, warningHigh);
    QFETCH(double, alarmLow);
    QFETCH(double, alarmHigh);
    QFETCH(QVariant, value);
    QFETCH(bool, answered);
    QFETCH(ValueQuality, expected);

    ValueDescription description;
    description.warningLow = bound(warningLow);
    description.warningHigh = bound(warningHigh);
    description.alarmLow = bound(alarmLow);
    description.alarmHigh = bound(alarmHigh);
    // Comparing quality names rather than enum values makes a failure show readable names.
    QCOMPARE(qualityName(description.quality(value, answered)), qualityName(expected));

    // The same through a file.
    const auto side = [](double value) { return std::isnan(value) ? QStringLiteral("null") : QString::number(value, 'g', 17); };
    const QString yaml = QStringLiteral("modules:\n  1:\n    values:\n      dataValue0: {warning: [%1, %2], alarm: [%3, %4]}\n")
                                 .arg(side(warningLow), side(warningHigh), side(alarmLow), side(alarmHigh));
    UnitDescription unit;
    QString error;
    QVERIFY2(UnitDescription::parse(yaml.toUtf8(), QStringLiteral("unit.yaml"), &unit, &error), qPrintable(error));
    // Module 1 in this text names no kind, so dataValue0 is accepted and looked up with SspdM0.
    QCOMPARE(qualityName(unit.value(1, QStringLiteral("dataValue0"), ModuleKind::SspdM0).quality(value, answered)),
             qualityName(expected));
}

void TestUnitDescription::accepts_data()
{
    QTest::addColumn<QByteArray>("values");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("value");
    // refusal is a part that must appear in the reason; accepts() checks why.contains, and an
    // empty part is always contained.
    QTest::addColumn<QString>("refusal"); // empty: accepted

    const QByteArray setpoint = "dataValue2: {label: Heater setpoint, unit: K, range: [0, 10]}";
    QTest::newRow("low edge") << setpoint << "dataValue2" << QVariant(0.0) << QString();
    QTest::newRow("high edge") << setpoint << "dataValue2" << QVariant(10) << QString();
    // A refusal gives the value, the bounds with the unit, the name and the label in parentheses.
    QTest::newRow("above") << setpoint << "dataValue2" << QVariant(11.0)
                           << "11 is outside the range 0 to 10 K of dataValue2 (Heater setpoint)";
    // Even 1e-6 past the bound is refused: as a float 10.000001 is still above 10.
    QTest::newRow("just above") << setpoint << "dataValue2" << QVariant(10.000001)
                                << "10.000001 is outside the range 0 to 10 K";
    QTest::newRow("below") << setpoint << "dataValue2" << QVariant(-0.5) << "-0.5 is outside the range 0 to 10 K";
    // What is sent is a float: a value that is the bound as a float is in.
    QTest::newRow("the bound as a float") << QByteArray("dataValue2: {range: [0, 4.3]}") << "dataValue2"
                                          << QVariant(double(4.3f)) << QString();
    QTest::newRow("not a number") << setpoint << "dataValue2" << QVariant(NaN) << "outside the range";
    // Only numbers are checked against the range; text passes here.
    QTest::newRow("text is the driver's to refuse") << setpoint << "dataValue2" << QVariant("11") << QString();
    QTest::newRow("undescribed value") << setpoint << "dataValue0" << QVariant(1e9) << QString();
    QTest::newRow("open low side") << QByteArray("dataValue2: {range: [null, 10]}") << "dataValue2"
                                   << QVariant(-1e9) << QString();
    // Open sides read "up to 10" and "from 1.5 K" instead of a span.
    QTest::newRow("open low side, above") << QByteArray("dataValue2: {range: [null, 10]}") << "dataValue2"
                                          << QVariant(12) << "12 is outside the range up to 10 of dataValue2";
    QTest::newRow("open high side, below") << QByteArray("dataValue2: {unit: K, range: [1.5, null]}") << "dataValue2"
                                           << QVariant(1) << "1 is outside the range from 1.5 K of dataValue2";
    // Warning and alarm bounds only grade readings; only range limits what may be written.
    QTest::newRow("bounds of quality do not bound writes")
            << QByteArray("dataValue2: {alarm: [0, 1]}") << "dataValue2" << QVariant(5.0) << QString();
}

void TestUnitDescription::accepts()
{
    QFETCH(QByteArray, values);
    QFETCH(QString, name);
    QFETCH(QVariant, value);
    QFETCH(QString, refusal);

    UnitDescription unit;
    QString error;
    QVERIFY2(UnitDescription::parse("modules:\n  3:\n    kind: TEMP-M0\n    values:\n      " + values + "\n",
                                    QStringLiteral("unit.yaml"), &unit, &error),
             qPrintable(error));
    QString why;
    QCOMPARE(unit.accepts(3, name, ModuleKind::TempM0, value, &why), refusal.isEmpty());
    QVERIFY2(why.contains(refusal), qPrintable(why));
    // Module 4 is not in this text, so nothing is checked there and a null reason pointer is fine.
    QVERIFY(unit.accepts(4, name, ModuleKind::TempM0, value, nullptr)); // another module
}

void TestUnitDescription::formats_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QVariant>("value");
    // text is the expected output; empty means checkFormat must refuse the format.
    QTest::addColumn<QString>("text"); // empty: the format is refused

    QTest::newRow("fixed") << "%.3f" << QVariant(4.21) << "4.210";
    QTest::newRow("general") << "%.6g" << QVariant(1.2e-5) << "1.2e-05";
    QTest::newRow("width and text") << "%8.2f K" << QVariant(77.346) << "   77.35 K";
    // "%%" is a literal percent sign, not a second conversion.
    QTest::newRow("percent") << "%.0f %%" << QVariant(42.4) << "42 %";
    // %d of a float rounds to the nearest integer: 4.6 gives 5 and -4.4 gives -4.
    QTest::newRow("integer of a float, rounded") << "%d" << QVariant(4.6) << "5";
    QTest::newRow("negative integer") << "%+d" << QVariant(-4.4) << "-4";
    QTest::newRow("unsigned") << "%u" << QVariant(7u) << "7";
    QTest::newRow("hex status") << "0x%02X" << QVariant(3u) << "0x03";
    // Each element of a list is formatted alone and joined with " / ".
    QTest::newRow("a list") << "%.1f" << QVariant(QVariantList{1.0, 2.26}) << "1.0 / 2.3";
    // NaN has no integer, so it prints as "nan" even under %d.
    QTest::newRow("no integer for nan") << "%d" << QVariant(NaN) << "nan";
    QTest::newRow("a flag is no number") << "%.1f" << QVariant(true) << "true";
    // Refused: text, pointer and %n conversions, length modifiers, widths taken from an argument,
    // zero or two conversions, a lone percent, and width or precision of 100.
    QTest::newRow("text conversion") << "%s" << QVariant(1.0) << QString();
    QTest::newRow("pointer conversion") << "%p" << QVariant(1.0) << QString();
    QTest::newRow("writes memory") << "%n" << QVariant(1.0) << QString();
    QTest::newRow("length modifier") << "%ld" << QVariant(1.0) << QString();
    QTest::newRow("width from an argument") << "%*d" << QVariant(1.0) << QString();
    QTest::newRow("two conversions") << "%f/%f" << QVariant(1.0) << QString();
    QTest::newRow("no conversion") << "K" << QVariant(1.0) << QString();
    QTest::newRow("a lone percent") << "%" << QVariant(1.0) << QString();
    QTest::newRow("a huge width") << "%100f" << QVariant(1.0) << QString();
    QTest::newRow("a huge precision") << "%.100f" << QVariant(1.0) << QString();
}

void TestUnitDescription::formats()
{
    QFETCH(QString, format);
    QFETCH(QVariant, value);
    QFETCH(QString, text);

    QString why;
    // checkFormat succeeds exactly when the row has output, and it fills why only when it refuses.
    // Formatting is tried only for accepted formats.
    QCOMPARE(ValueDescription::checkFormat(format, &why), !text.isEmpty());
    QCOMPARE(why.isEmpty(), !text.isEmpty());
    if (text.isEmpty())
        return;
    ValueDescription description;
    description.format = format;
    QCOMPARE(description.formatValue(value), text);
}

void TestUnitDescription::kindMismatches()
{
    UnitDescription unit;
    QString error;
    QVERIFY2(UnitDescription::parse(Example, QStringLiteral("unit.yaml"), &unit, &error), qPrintable(error));
    BusModule temp;
    temp.address = 3;
    temp.kind = ModuleKind::TempM0;
    BusModule other;
    other.address = 4;
    other.kind = ModuleKind::TempM0; // the file says TEMP-M1
    BusModule undescribed;
    undescribed.address = 7; // the file names no kind
    undescribed.kind = ModuleKind::HeaterM0;
    // A mismatch needs a kind both in the file and on the module. Module 7 names none, and module
    // 3 agrees, so this pair gives nothing.
    QVERIFY(unit.kindMismatches({temp, undescribed}).isEmpty());
    const QStringList mismatches = unit.kindMismatches({temp, other, undescribed});
    QCOMPARE(mismatches.size(), 1);
    // The one report names the module and both kinds.
    QVERIFY2(mismatches.first().contains(QLatin1String("module 4")) && mismatches.first().contains("TEMP-M0")
                     && mismatches.first().contains("TEMP-M1"),
             qPrintable(mismatches.first()));
}

// zk-scan --describe's file for zk-sim's default bus: valid YAML that loads
// back, with every readable value of every module and every label empty.
void TestUnitDescription::skeletonOfSimulatedModulesLoadsBack()
{
    SimProcess sim;
    // zk-sim starts with its default bus; addresses 0 to 7 are scanned over TCP, and all eight
    // must hold a module.
    QVERIFY2(sim.start({}), qPrintable(sim.startOutput()));
    zkTcpSocketIOInterface link;
    link.setHost(sim.host());
    link.setPort(sim.port());
    BusScanner scanner(&link);
    scanner.setRange(0, 7);
    scanner.scan();
    const QList<BusModule> modules = scanner.modules();
    QCOMPARE(modules.size(), 8);

    // Quotes, a backslash, a colon and a hash in the name test that the skeleton quotes text so
    // YAML reads it back unchanged.
    const QString unitName = QStringLiteral("Cryostat \"2\" \\ test: #1");
    const QByteArray skeleton = UnitDescription::skeleton(modules, unitName);
    UnitDescription unit;
    QString error;
    QVERIFY2(UnitDescription::parse(skeleton, QStringLiteral("skeleton.yaml"), &unit, &error),
             qPrintable(error + QLatin1Char('\n') + QString::fromUtf8(skeleton)));
    QCOMPARE(unit.unitName(), unitName);
    QCOMPARE(unit.addresses().size(), modules.size());
    for (const BusModule &module : modules) {
        QCOMPARE(unit.moduleKind(module.address), ModuleCatalogue::kindName(module.kind));
        QCOMPARE(unit.moduleLabel(module.address), QString());
        QVERIFY(unit.kindMismatches({module}).isEmpty());
        const QStringList described = unit.describedValues(module.address);
        for (const QString &name : described) {
            const ValueDescription value = unit.value(module.address, name, module.kind);
            QVERIFY2(value.label.isEmpty() && value.unit.isEmpty() && !value.hasRange(), qPrintable(name));
        }
        // Every readable value, a list by its elements; the live ones first.
        for (const PropertyInfo &info : ModuleCatalogue::properties(module.kind)) {
            // Only readable values are expected. Records and the identity group are left out.
            if (!info.isReadable() || info.type == PropertyInfo::Record || info.group == QLatin1String("identity"))
                continue;
            // A list property must appear by its elements: a float list is checked through "[3]",
            // and a pair or relays through "[1]".
            const QString name = info.type == PropertyInfo::FloatList ? info.name + QStringLiteral("[3]")
                    : (info.type == PropertyInfo::FloatPair || info.type == PropertyInfo::Relays)
                    ? info.name + QStringLiteral("[1]")
                    : info.name;
            QVERIFY2(described.contains(name), qPrintable(QStringLiteral("%1 of module %2 not in the skeleton")
                                                                   .arg(name).arg(module.address)));
        }
        const QStringList live = ModuleCatalogue::liveValues(module.kind);
        QStringList bases;
        for (const QString &name : described)
            bases.append(name.section(QLatin1Char('['), 0, 0));
        // liveCount counts the described entries whose base name is live; all of the first
        // liveCount must be live. For example, with bases {a, b, c} and a and b live, liveCount is
        // 2 and a and b must come first.
        const auto liveCount = std::count_if(bases.cbegin(), bases.cend(),
                                             [&](const QString &base) { return live.contains(base); });
        for (qsizetype i = 0; i < liveCount; ++i)
            QVERIFY2(live.contains(bases.at(i)), qPrintable(bases.at(i) + QStringLiteral(" before a live value")));
    }
    // A skeleton for no modules still parses, with no addresses.
    QVERIFY(UnitDescription::parse(UnitDescription::skeleton({}), QStringLiteral("empty.yaml"), &unit, &error));
    QVERIFY(unit.addresses().isEmpty());
    // zk-sim must stop with exit code 0.
    QCOMPARE(sim.stop(), 0);
}

QTEST_GUILESS_MAIN(TestUnitDescription)

#include "tst_unitdescription.moc"
