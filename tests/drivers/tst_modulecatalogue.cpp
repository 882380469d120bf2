// The drivers' catalogues against zk-sim: every module kind of the default
// bus, every property by name. zk-sim's own tables (printed by --list-kinds)
// stay independent of the library, so a name, a code or a value that drifts
// on either side shows here.

#include "commondriver.h"
#include "modulecatalogue.h"
#include "propertyinfo.h"
#include "relayfixture.h"
#include "simclient.h"
#include "simprocess.h"
#include "unitdescription.h"
#include "valuetext.h"
#include "zktcpsocketiointerface.h"

#include <QProcess>
#include <QRegularExpression>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace {

// One entry of zk-sim's table for a kind.
struct SimEntry
{
    // The getter code from zk-sim's "get" column: -1 where the column shows "-", else the decimal
    // number. code() maps the catalogue's 0xFF to -1, so both sides can be compared directly.
    int getter = -1; // -1: none
    int setter = -1;
    // Holds only one of the words the entryLine pattern accepts. A line with any other operation
    // word never becomes an entry.
    QString op; // "field", "command", "status bit", "table", "relays", "channel read", ...
    // Derived from the first "[first..last]" span on the line as last - first + 1, so "[4..7]"
    // gives 4. A line containing "(text)" is set to 0 afterwards, whatever span it shows.
    int length = -1; // bytes of its block it covers; 0 for a text, -1 when not shown
};

// One kind as parsed from zk-sim's listing. entries are keyed by property or command name.
// defaults are keyed by property name and keep the raw text after '=', parsed later per catalogue
// type by fromSimText.
struct SimKind
{
    QMap<QString, SimEntry> entries;
    QMap<QString, QString> defaults;
};

// zk-sim --list-kinds: a kind name alone on a line, its entries indented,
// then "defaults: key=value,...".
QMap<QString, SimKind> listKinds(QString *error)
{
    // Runs zk-sim once; initTestCase calls this a single time and the result serves every row of
    // everyPropertyOfTheDefaultBus.
    QProcess process;
    process.start(SimProcess::program(), {QStringLiteral("--list-kinds")});
    // Waits up to ten seconds. A timeout or a nonzero exit fills error with zk-sim's stderr and
    // returns an empty map, which initTestCase's size check then reports with that text.
    if (!process.waitForFinished(10000) || process.exitCode() != 0) {
        *error = QStringLiteral("zk-sim --list-kinds failed: ") + process.readAllStandardError();
        return {};
    }
    // Captures the name, the getter, the setter and the operation word. The leading \s+ means only
    // indented lines can match. Anything after the operation word is scanned separately for a span
    // or "(text)". Static, so the pattern is compiled once.
    static const QRegularExpression entryLine(
            QStringLiteral("^\\s+(\\w+)\\s+get\\s+(-|\\d+)\\s+set\\s+(-|\\d+)\\s+(command|status bit|channel read|channel write|relays|table|field)\\b"));
    QMap<QString, SimKind> kinds;
    // The last unindented line seen. Every following indented line, entries and defaults alike, is
    // filed under it until the next header.
    QString current;
    const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        // Skips blank lines, including the empty piece that split leaves after the output's final
        // newline.
        if (line.trimmed().isEmpty())
            continue;
        // Only a leading space counts as indentation; any other unindented, non-blank line is
        // taken as a new kind's name.
        if (!line.startsWith(QLatin1Char(' '))) {
            current = line.trimmed();
            continue;
        }
        const QString trimmed = line.trimmed();
        // "defaults: " is ten characters, hence mid(10) for the comma-separated key=value list.
        if (trimmed.startsWith(QLatin1String("defaults: "))) {
            // Each pair is split at its first '='. section(…, 1) runs to the end, so a value keeps
            // any later '=' characters.
            const QStringList pairs = trimmed.mid(10).split(QLatin1Char(','));
            for (const QString &pair : pairs)
                kinds[current].defaults.insert(pair.section(QLatin1Char('='), 0, 0),
                                               pair.section(QLatin1Char('='), 1));
            continue;
        }
        // Matched against the untrimmed line because the pattern needs the leading whitespace.
        // Lines that do not match, such as other operation words, are skipped without error.
        const QRegularExpressionMatch match = entryLine.match(line);
        if (!match.hasMatch())
            continue;
        SimEntry entry;
        entry.getter = match.captured(2) == QLatin1String("-") ? -1 : match.captured(2).toInt();
        entry.setter = match.captured(3) == QLatin1String("-") ? -1 : match.captured(3).toInt();
        entry.op = match.captured(4);
        // Searches the whole line, so the first bracketed span anywhere after the name sets the
        // length.
        static const QRegularExpression span(QStringLiteral("\\[(\\d+)\\.\\.(\\d+)\\]"));
        if (const QRegularExpressionMatch m = span.match(line); m.hasMatch())
            entry.length = m.captured(2).toInt() - m.captured(1).toInt() + 1;
        // Checked after the span, so a text entry ends up with length 0 even when a span was also
        // printed.
        if (line.contains(QLatin1String("(text)")))
            entry.length = 0;
        // Inserting under an existing name replaces the earlier entry of that kind.
        kinds[current].entries.insert(match.captured(1), entry);
    }
    return kinds;
}

// The bytes a value of the type covers in a module's memory; -1: any.
int sizeOf(PropertyInfo::Type type)
{
    // Used only for entries zk-sim lists under the property's own name that are not status bits.
    // Types answering -1 (Record, Bytes) skip the length check entirely. Example: a Float against
    // "[4..7]" gives 4 == 4.
    switch (type) {
    case PropertyInfo::Float:
    case PropertyInfo::UInt:
        return 4;
    case PropertyInfo::Byte:
    case PropertyInfo::Bool:
    case PropertyInfo::Status:
    case PropertyInfo::Enum:
    case PropertyInfo::Relays:
        return 1;
    // Two 4-byte floats.
    case PropertyInfo::FloatPair:
        return 8;
    case PropertyInfo::Udid:
        return 12;
    // Matches the 0 that listKinds gives an entry marked "(text)".
    case PropertyInfo::Text:
        return 0;
    case PropertyInfo::FloatList:
        return 16; // four channels
    default:
        return -1;
    }
}

// The catalogue marks "no code" with 0xFF. Mapping it to -1 matches SimEntry's "-". For example,
// 0x21 gives 33 and 0xFF gives -1.
int code(quint8 value)
{
    return value == 0xFF ? -1 : int(value);
}

// Parses as float, then widens. "1.534" thus becomes double(1.534f), the same double the driver
// produces from a float in module memory, so the values compare equal exactly.
double asFloat(const QString &text)
{
    return double(text.trimmed().toFloat());
}

// Splits at '/' and trims each part. "0.98 / 0.01" gives the two values rounded to float
// precision, as doubles.
QVariantList floatList(const QString &text)
{
    QVariantList list;
    for (const QString &part : text.split(QLatin1Char('/')))
        list.append(asFloat(part));
    return list;
}

// Reads four little-endian bytes starting at offset; the caller must supply at least offset + 4
// bytes.
double floatAt(const QByteArray &bytes, int offset)
{
    return double(qFromLittleEndian<float>(bytes.constData() + offset));
}

// A value from zk-sim's own text for it, in the QVariant form the catalogue
// promises for the type.
QVariant fromSimText(PropertyInfo::Type type, const QString &text)
{
    // Converts zk-sim's default text into the same QVariant form the driver's read returns, so the
    // test can compare them with !=.
    switch (type) {
    case PropertyInfo::Float:
        return asFloat(text);
    case PropertyInfo::UInt:
    case PropertyInfo::Byte:
    case PropertyInfo::Status:
    case PropertyInfo::Enum:
        // Base 0 accepts decimal and "0x" hex alike, so "5" and "0x05" both give 5. Text that
        // fails to parse gives 0.
        return text.toUInt(nullptr, 0);
    case PropertyInfo::Bool:
        // Only "1", "on" and "true" count as true; every other text gives false.
        return text == QLatin1String("1") || text == QLatin1String("on") || text == QLatin1String("true");
    case PropertyInfo::Text:
        return text;
    case PropertyInfo::FloatPair:
    case PropertyInfo::FloatList:
        return floatList(text);
    // Bit 0 is relay 0 and bit 1 is relay 1. "2" gives {false, true} and "3" gives {true, true};
    // higher bits are ignored.
    case PropertyInfo::Relays: {
        const uint byte = text.toUInt(nullptr, 0);
        return QVariantList{bool(byte & 1), bool(byte & 2)};
    }
    case PropertyInfo::Bytes: {
        // zk-sim writes opaque records as floats, packed in order.
        QByteArray bytes;
        // Each float is appended in this machine's memory byte order, four bytes per number. Three
        // numbers give a 12-byte array.
        for (const QVariant &number : floatList(text)) {
            const float value = number.toFloat();
            bytes.append(reinterpret_cast<const char *>(&value), sizeof value);
        }
        return bytes;
    }
    // Udid, Record and unlisted types give an invalid value. simValue handles records itself, and
    // an invalid result stops the read check at expected.isValid().
    default:
        return QVariant();
    }
}

// A value from the bytes zk-sim answers its own getter with.
QVariant fromSimBytes(PropertyInfo::Type type, const QByteArray &bytes)
{
    // Decodes the raw payload of zk-sim's own getter for properties that have no default text.
    switch (type) {
    case PropertyInfo::Udid:
        // The whole payload as lowercase hex, two characters per byte; 12 bytes give 24
        // characters.
        return QString::fromLatin1(bytes.toHex());
    case PropertyInfo::Float:
        return floatAt(bytes, 0);
    case PropertyInfo::Bool:
        // Needs a non-empty payload; any nonzero first byte is true.
        return bytes.at(0) != 0;
    case PropertyInfo::Text:
        return QString::fromUtf8(bytes);
    case PropertyInfo::Byte:
    case PropertyInfo::Status:
    case PropertyInfo::Enum:
        // The quint8 cast keeps 0xFF as 255 instead of a negative char widened to uint.
        return uint(quint8(bytes.at(0)));
    // UInt, lists, relays and records are not decoded from raw bytes here. Such properties must
    // have a default text or match one of simValue's channel patterns.
    default:
        return QVariant();
    }
}

// The value to write in place of \a current: different in every part.
QVariant changed(const QVariant &current, const PropertyInfo &info, const CommonDriver &driver)
{
    // Every branch must yield a value unequal to current, because the write loop checks after !=
    // before before writing.
    switch (info.type) {
    case PropertyInfo::Float:
        // Adds 1.25 and rounds through float, so the written value is one a 4-byte float holds
        // exactly and the read-back compares equal. For example, 20.0 becomes 21.25.
        return double(float(current.toDouble() + 1.25));
    case PropertyInfo::UInt:
        return current.toUInt() + 7;
    case PropertyInfo::Byte:
        // Wraps within a byte, so 255 becomes 0.
        return (current.toUInt() + 1) % 256;
    case PropertyInfo::Status:
        // Flips bits 0 and 7, so 0x05 becomes 0x84.
        return current.toUInt() ^ 0x81u;
    case PropertyInfo::Enum:
        // Cycles within 0..3, so 3 becomes 0 and 1 becomes 2.
        return (current.toUInt() + 1) % 4;
    case PropertyInfo::Bool:
        return !current.toBool();
    case PropertyInfo::FloatPair:
    // Keeps the list's length and adds 0.5 to each element, rounded through float for an exact
    // read-back.
    case PropertyInfo::FloatList: {
        QVariantList list;
        for (const QVariant &number : current.toList())
            list.append(double(float(number.toDouble() + 0.5)));
        return list;
    }
    case PropertyInfo::Relays:
        // Inverts both relay states; current must be a list of at least two entries.
        return QVariantList{!current.toList().at(0).toBool(), !current.toList().at(1).toBool()};
    case PropertyInfo::Bytes: {
        // Adds 3 to every byte, wrapping through char, so 0xFE becomes 0x01.
        QByteArray bytes = current.toByteArray();
        for (char &byte : bytes)
            byte = char(byte + 3);
        return bytes;
    }
    // Changes each field by its own catalogue type, looked up by name through the driver. Unlisted
    // field names resolve to whatever propertyInfo returns for them.
    case PropertyInfo::Record: {
        QVariantMap fields = current.toMap();
        for (auto it = fields.begin(); it != fields.end(); ++it)
            it.value() = changed(it.value(), driver.propertyInfo(it.key()), driver);
        return fields;
    }
    // Types without a branch (Text, Udid) come back unchanged, so a writable property of such a
    // type stops at the after != before check.
    default:
        return current;
    }
}

// The QVariant type each catalogue type travels as (Record and Text apart).
int formOf(PropertyInfo::Type type)
{
    // Gives the QVariant type id that a read of the catalogue type must carry. Types missing from
    // the switch fall through to UnknownType, which no read can match.
    switch (type) {
    case PropertyInfo::Float:
        return QMetaType::Double;
    case PropertyInfo::UInt:
    case PropertyInfo::Byte:
    case PropertyInfo::Status:
    case PropertyInfo::Enum:
        return QMetaType::UInt;
    case PropertyInfo::Bool:
        return QMetaType::Bool;
    case PropertyInfo::Text:
    case PropertyInfo::Udid:
        return QMetaType::QString;
    case PropertyInfo::FloatPair:
    case PropertyInfo::FloatList:
    case PropertyInfo::Relays:
        return QMetaType::QVariantList;
    case PropertyInfo::Record:
        return QMetaType::QVariantMap;
    case PropertyInfo::Bytes:
        return QMetaType::QByteArray;
    }
    return QMetaType::UnknownType;
}

} // namespace

// Tests each driver's property catalogue against a running zk-sim and against the catalogue's own
// static data. QtTest runs initTestCase first and the other slots in declaration order. m_simKinds
// is filled once there and read by everyPropertyOfTheDefaultBus.
class TestModuleCatalogue : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void kindFromIdentity_data();
    void kindFromIdentity();
    void kindNames();

    void everyPropertyOfTheDefaultBus_data();
    void everyPropertyOfTheDefaultBus();

    // First of all that ask the catalogue: the threads build the lists.
    void catalogueFromManyThreads();
    void kindsAsData_data();
    void kindsAsData();
    void liveValuesAnswer_data();
    void liveValuesAnswer();
    void defaultFormats_data();
    void defaultFormats();

    void refusals_data();
    void refusals();
    void silentModule();
    void deletedInsideTheWait_data();
    void deletedInsideTheWait();

private:
    // zk-sim's tables keyed by the kind name as zk-sim prints it, matched against the simKind
    // column of the bus rows.
    QMap<QString, SimKind> m_simKinds;
};

void TestModuleCatalogue::initTestCase()
{
    QString error;
    m_simKinds = listKinds(&error);
    // Exactly eight kinds are expected. error explains a failed zk-sim run, and it is empty when
    // zk-sim ran but printed a different number of kinds.
    QVERIFY2(m_simKinds.size() == 8, qPrintable(error));
}

void TestModuleCatalogue::kindFromIdentity_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("modification");
    QTest::addColumn<ModuleKind>("kind");

    QTest::newRow("sspd m0") << "SSPD-M0" << "ZK5SDM0V1" << ModuleKind::SspdM0;
    QTest::newRow("sspd m1") << "SSPD-M1" << "ZK5SDM1" << ModuleKind::SspdM1;
    QTest::newRow("temp m0") << "TEMP-M0" << "ZK5TDM0V1" << ModuleKind::TempM0;
    QTest::newRow("temp m1") << "TEMP-M1" << "ZK5TDM1" << ModuleKind::TempM1;
    QTest::newRow("heater") << "HEATER-M0" << "ZK5HTM0V0" << ModuleKind::HeaterM0;
    QTest::newRow("sis bias") << "SIS-BIAS-M0" << "ZK5BSM0V0" << ModuleKind::SisBiasM0;
    QTest::newRow("sis control line") << "SIS-CL-M0" << "ZK5CLM0V0" << ModuleKind::SisControlLineM0;
    // The modification names the records, so it wins over the type text.
    QTest::newRow("modification first") << "SSPD-M0" << "ZK5SDM1V2" << ModuleKind::SspdM1;
    // An empty type and a lowercase modification: matching the modification ignores case.
    QTest::newRow("any case") << "" << "zk5tdm1" << ModuleKind::TempM1;
    // Surrounding spaces and lowercase in the type, with an unrecognised modification: the type is
    // trimmed and matched as a fallback.
    QTest::newRow("type as fallback") << " heater-m0 " << "ZK5XX" << ModuleKind::HeaterM0;
    // An empty modification leaves the type to decide.
    QTest::newRow("unanswered modification") << "SIS-CL-M0" << "" << ModuleKind::SisControlLineM0;
    // Neither text is recognised, so the result is the generic Common kind.
    QTest::newRow("unknown") << "ZK5-MODULE" << "ZK5" << ModuleKind::Common;
    QTest::newRow("nothing") << "" << "" << ModuleKind::Common;
}

void TestModuleCatalogue::kindFromIdentity()
{
    QFETCH(QString, type);
    QFETCH(QString, modification);
    QFETCH(ModuleKind, kind);
    QCOMPARE(ModuleCatalogue::kindFromIdentity(type, modification), kind);
}

// Checks that every kind's name maps back to the same kind, and that names and display names are
// each distinct across all eight kinds.
void TestModuleCatalogue::kindNames()
{
    const QList<ModuleKind> all = {ModuleKind::Common, ModuleKind::SspdM0, ModuleKind::SspdM1,
                                   ModuleKind::TempM0, ModuleKind::TempM1, ModuleKind::HeaterM0,
                                   ModuleKind::SisBiasM0, ModuleKind::SisControlLineM0};
    QSet<QString> names;
    QSet<QString> displayNames;
    for (ModuleKind kind : all) {
        const QString name = ModuleCatalogue::kindName(kind);
        // Seeded with a fixed kind, so for every other kind a lookup that returns true without
        // writing would fail the compare.
        ModuleKind back = ModuleKind::SspdM0;
        QVERIFY2(ModuleCatalogue::kindFromName(name, &back), qPrintable(name));
        QCOMPARE(back, kind);
        names.insert(name);
        displayNames.insert(ModuleCatalogue::kindDisplayName(kind));
    }
    QCOMPARE(names.size(), all.size());
    QCOMPARE(displayNames.size(), all.size());
    QCOMPARE(ModuleCatalogue::kindName(ModuleKind::SspdM0), QStringLiteral("SSPD-M0"));
    QCOMPARE(ModuleCatalogue::kindDisplayName(ModuleKind::TempM1), QStringLiteral("Temperature M1"));
    // A failed lookup must leave the out value exactly as it was before the call.
    ModuleKind untouched = ModuleKind::HeaterM0;
    QVERIFY(!ModuleCatalogue::kindFromName(QStringLiteral("SSPD-M9"), &untouched));
    QCOMPARE(untouched, ModuleKind::HeaterM0);
}

void TestModuleCatalogue::everyPropertyOfTheDefaultBus_data()
{
    // The bus address of the module, zk-sim's kind name, the kind expected from its identity, and
    // the driver's class name as moc records it.
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("simKind");
    QTest::addColumn<ModuleKind>("kind");
    QTest::addColumn<QString>("driverClass");

    QTest::newRow("0 common") << 0 << "common" << ModuleKind::Common << "CommonDriver";
    QTest::newRow("1 sspd-m0") << 1 << "sspd-m0" << ModuleKind::SspdM0 << "SspdDriverM0";
    QTest::newRow("2 sspd-m1") << 2 << "sspd-m1" << ModuleKind::SspdM1 << "SspdDriverM1";
    QTest::newRow("3 temp-m0") << 3 << "temp-m0" << ModuleKind::TempM0 << "TempDriverM0";
    QTest::newRow("4 temp-m1") << 4 << "temp-m1" << ModuleKind::TempM1 << "TempDriverM1";
    QTest::newRow("5 heater-m0") << 5 << "heater-m0" << ModuleKind::HeaterM0 << "HeaterDriverM0";
    QTest::newRow("6 sis-bias-m0") << 6 << "sis-bias-m0" << ModuleKind::SisBiasM0 << "SisBiasSourceDriverM0";
    QTest::newRow("7 sis-cl-m0") << 7 << "sis-cl-m0" << ModuleKind::SisControlLineM0
                                 << "SisControlLineDriverM0";
}

void TestModuleCatalogue::everyPropertyOfTheDefaultBus()
{
    QFETCH(int, address);
    QFETCH(QString, simKind);
    QFETCH(ModuleKind, kind);
    QFETCH(QString, driverClass);
    // value() gives an empty SimKind for a name zk-sim did not list, which the isEmpty check then
    // reports.
    const SimKind sim = m_simKinds.value(simKind);
    QVERIFY(!sim.entries.isEmpty());

    // A fresh simulator per kind: the writes below change its state.
    SimProcess process;
    // With --verbose, zk-sim logs traffic on stderr; the command loop below looks there for "rx"
    // lines naming each command.
    QVERIFY2(process.start({QStringLiteral("--verbose")}), qPrintable(process.startOutput()));
    zkTcpSocketIOInterface link;
    link.setHost(process.host());
    link.setPort(process.port());
    // A second connection that asks zk-sim's getters directly. The expected values come from raw
    // payloads, not from the driver's own decoding.
    SimClient raw; // zk-sim's own answers, beside the driver's connection
    QVERIFY(raw.connectTo(process.host(), process.port()));

    // The kind from the module's own answers, the driver from the kind.
    CommonDriver identity;
    identity.setIOInterface(&link);
    identity.setAddress(quint8(address));
    QString error;
    const QVariant type = identity.readProperty(QStringLiteral("type"), 3, &error);
    QVERIFY2(type.isValid(), qPrintable(error));
    const QVariant modification = identity.readProperty(QStringLiteral("modification"), 3, &error);
    QVERIFY2(modification.isValid(), qPrintable(error));
    QCOMPARE(ModuleCatalogue::kindFromIdentity(type.toString(), modification.toString()), kind);
    // createDriver hands over ownership in a unique_ptr; the driver is then pointed at the same
    // link and address.
    const std::unique_ptr<CommonDriver> driver = ModuleCatalogue::createDriver(kind);
    QCOMPARE(QString::fromLatin1(driver->metaObject()->className()), driverClass);
    driver->setIOInterface(&link);
    driver->setAddress(quint8(address));

    // First pass: each name appears once, and a lookup by name returns the same type and group as
    // the list entry.
    const QList<PropertyInfo> properties = driver->properties();
    QSet<QString> names;
    for (const PropertyInfo &info : properties) {
        QVERIFY2(!names.contains(info.name), qPrintable(info.name + " listed twice"));
        names.insert(info.name);
        bool found = false;
        const PropertyInfo again = driver->propertyInfo(info.name, &found);
        QVERIFY(found);
        QCOMPARE(again.type, info.type);
        QCOMPARE(again.group, info.group);
    }

    // Names and codes against zk-sim's table, both ways. A property zk-sim
    // does not list is a field of a record it moves whole, with its codes.
    for (const PropertyInfo &info : properties) {
        const QString what = info.name + QLatin1Char(' ') + PropertyInfo::typeName(info.type) + QLatin1Char(' ')
                + PropertyInfo::accessName(info.access);
        // Looked up by the property's own name, else by its group, for a field of a record that
        // zk-sim moves whole. A name found in neither gives an empty SimEntry, which the next
        // check reports.
        const SimEntry entry = sim.entries.contains(info.name) ? sim.entries.value(info.name)
                                                               : sim.entries.value(info.group);
        // A property that is its own group must be listed under its own name; only a true field
        // may borrow its group's entry.
        QVERIFY2(sim.entries.contains(info.name) || (info.group != info.name && sim.entries.contains(info.group)),
                 qPrintable(what + " is unknown to zk-sim"));
        // Commands and point tables have calls of their own and must never surface as properties.
        QVERIFY2(entry.op != QLatin1String("command") && entry.op != QLatin1String("table"), qPrintable(what));
        QCOMPARE(code(info.getterCode), entry.getter);
        QCOMPARE(code(info.setterCode), entry.setter);
        // Readable exactly when zk-sim has a getter, and writable exactly when it has a setter.
        QCOMPARE(info.isReadable(), entry.getter >= 0);
        QCOMPARE(info.isWritable(), entry.setter >= 0);
        // Switch access matches zk-sim's "status bit" entries one for one.
        QCOMPARE(info.access == PropertyInfo::Switch, entry.op == QLatin1String("status bit"));
        // The type against the span zk-sim gives the value in its memory.
        if (sim.entries.contains(info.name) && entry.op != QLatin1String("status bit") && sizeOf(info.type) >= 0)
            QVERIFY2(entry.length == sizeOf(info.type), qPrintable(what + QStringLiteral(", zk-sim: %1 bytes").arg(entry.length)));
    }
    // The reverse direction: every zk-sim entry other than a command or table must be a catalogue
    // name. Command names are collected on the way.
    QStringList simCommands;
    for (auto it = sim.entries.cbegin(); it != sim.entries.cend(); ++it) {
        if (it->op == QLatin1String("command"))
            simCommands.append(it.key());
        if (it->op == QLatin1String("command") || it->op == QLatin1String("table"))
            continue; // commands and point tables have calls of their own
        QVERIFY2(names.contains(it.key()), qPrintable(it.key() + " of zk-sim missing in the catalogue"));
    }
    QStringList commands = driver->commands();
    // Both lists are sorted so the comparison ignores order but still counts duplicates.
    commands.sort();
    simCommands.sort();
    QCOMPARE(commands, simCommands);
    // Each command by name goes out with the code zk-sim knows by that name
    // (its traffic log names what it received).
    for (const QString &command : std::as_const(commands)) {
        // Drains earlier stderr, so an "rx" line left over from a previous command cannot satisfy
        // this one's match.
        process.readErrorOutput();
        QVERIFY2(driver->executeCommand(command, 3, &error), qPrintable(command + ": " + error));
        // The pattern is "rx", then anything, then the command name with two spaces on each side,
        // then "tcp". MultilineOption lets ^ match at the start of any log line.
        const QRegularExpression received(QStringLiteral("^rx .*  %1  tcp").arg(command),
                                          QRegularExpression::MultilineOption);
        QString log;
        // Each read drains stderr, so the text is accumulated in log. QTRY_VERIFY2 keeps retrying
        // until its default timeout before failing with everything read so far.
        QTRY_VERIFY2((log += QString::fromUtf8(process.readErrorOutput())).contains(received),
                     qPrintable(command + ": " + log));
    }
    // The identity every module answers.
    for (const char *name : {"type", "modification", "hardwareVersion", "firmwareVersion", "description", "udid"})
        QCOMPARE(driver->propertyInfo(QLatin1String(name)).group, QStringLiteral("identity"));

    // What zk-sim holds for a property: its default text where it has one,
    // else the bytes it answers its own getter with (a record: its fields).
    const auto rawRead = [&](int getter) {
        const std::optional<RelayFrame> reply = raw.request(quint8(address), quint8(getter));
        return reply ? reply->payload : QByteArray();
    };
    // Declared as std::function rather than auto so that the record branch can call simValue
    // recursively.
    std::function<QVariant(const PropertyInfo &)> simValue = [&](const PropertyInfo &info) -> QVariant {
        // A default text wins for every type except a record, which is always built from its
        // fields.
        if (sim.defaults.contains(info.name) && info.type != PropertyInfo::Record)
            return fromSimText(info.type, sim.defaults.value(info.name));
        if (info.type == PropertyInfo::Record) {
            // Collects the readable fields of the record's group, each valued by its own simValue.
            // The record itself is excluded by the name check.
            QVariantMap fields;
            for (const PropertyInfo &field : properties) {
                if (field.group == info.name && field.name != info.name && field.isReadable())
                    fields.insert(field.name, simValue(field));
            }
            return fields;
        }
        // The temperature module M1's settings: flag byte and float per channel.
        static const QRegularExpression setting(QStringLiteral("^channelSetting(Flag|Value)(\\d)$"));
        if (const auto match = setting.match(info.name); match.hasMatch()) {
            const QByteArray bytes = rawRead(sim.entries.value(info.group).getter);
            const int channel = match.captured(2).toInt();
            if (match.captured(1) == QLatin1String("Flag"))
                return bytes.at(channel * 5) != 0;
            return floatAt(bytes, channel * 5 + 1);
        }
        // ... and its constants, four floats per channel.
        static const QRegularExpression constants(QStringLiteral("^channelConstants(\\d)$"));
        if (const auto match = constants.match(info.name); match.hasMatch()) {
            const QByteArray bytes = rawRead(sim.entries.value(info.group).getter);
            const int channel = match.captured(1).toInt();
            QVariantList list;
            for (int i = 0; i < 4; ++i)
                list.append(floatAt(bytes, channel * 16 + i * 4));
            return list;
        }
        // Otherwise the value is decoded from the reply to the property's own getter.
        return fromSimBytes(info.type, rawRead(sim.entries.value(info.name).getter));
    };

    // Every readable property read by name equals what zk-sim holds.
    int reads = 0;
    for (const PropertyInfo &info : properties) {
        if (!info.isReadable())
            continue;
        // Seeded with NoAnswer, so a successful read must actively report None.
        PropertyError why = PropertyError::NoAnswer;
        const QVariant value = driver->readProperty(info.name, 3, &error, &why);
        QVERIFY2(value.isValid(), qPrintable(info.name + ": " + error));
        QCOMPARE(why, PropertyError::None);
        // The read's QVariant type must be the form formOf promises for the catalogue type.
        QCOMPARE(value.typeId(), formOf(info.type));
        const QVariant expected = simValue(info);
        QVERIFY2(expected.isValid(), qPrintable(info.name));
        // Compares with !=, and on a mismatch formats both values through ValueText so that lists
        // and maps read clearly in the failure message.
        if (value != expected)
            QFAIL(qPrintable(QStringLiteral("%1: read %2, zk-sim holds %3")
                                     .arg(info.name, ValueText::format(value), ValueText::format(expected))));
        // After a read, the driver holds the value and propertyValue returns it unchanged.
        QCOMPARE(driver->propertyValue(info.name), value);
        ++reads;
    }
    // Every bus row must have completed at least six successful reads by name.
    QVERIFY(reads >= 6);

    // Every settable property written by name and read back; a switch shows
    // in its status byte, value 2 of the temperature module M1 only in what
    // the driver holds (the module never reports it).
    for (const PropertyInfo &info : properties) {
        if (!info.isWritable())
            continue;
        if (info.access == PropertyInfo::Switch) {
            // The bit index is the name's last character, so "statusBit3" tests bit 3. Only
            // single-digit bits are covered.
            const int bit = info.name.right(1).toInt();
            // Sets the switch, then clears it, so the module is left with the bit off. For bit 3,
            // a status of 0x08 gives 0x08 >> 3 & 1 = 1.
            for (const bool on : {true, false}) {
                QVERIFY2(driver->writeProperty(info.name, on, 3, &error), qPrintable(info.name + ": " + error));
                const QVariant status = driver->readProperty(QStringLiteral("status"), 3, &error);
                QVERIFY2(status.isValid(), qPrintable(error));
                QCOMPARE(bool(status.toUInt() >> bit & 1), on);
            }
            continue;
        }
        // A write-only property has no value to read first, so it starts from a fixed four-number
        // list. changed then raises each element by 0.5.
        const QVariant before = info.isReadable() ? driver->readProperty(info.name, 3, &error)
                                                  : QVariant(QVariantList{1.5, 2.5, 3.5, 4.5});
        QVERIFY2(before.isValid(), qPrintable(info.name + ": " + error));
        const QVariant after = changed(before, info, *driver);
        QVERIFY2(after != before, qPrintable(info.name));
        // Writes with three attempts. A readable property is then read back from the module; a
        // write-only one can only be checked through the driver's held value.
        QVERIFY2(driver->writeProperty(info.name, after, 3, &error), qPrintable(info.name + ": " + error));
        if (info.isReadable()) {
            const QVariant back = driver->readProperty(info.name, 3, &error);
            if (back != after)
                QFAIL(qPrintable(QStringLiteral("%1: wrote %2, read back %3")
                                         .arg(info.name, ValueText::format(after), ValueText::format(back))));
        } else {
            QCOMPARE(driver->propertyValue(info.name), after);
        }
    }
    // stop() returns zk-sim's exit code, and a clean run must end with 0.
    QCOMPARE(process.stop(), 0);
}

void TestModuleCatalogue::kindsAsData_data()
{
    QTest::addColumn<ModuleKind>("kind");
    // One row per kind, named by its catalogue name, such as "SSPD-M0".
    for (ModuleKind kind : ModuleCatalogue::kinds())
        QTest::newRow(qPrintable(ModuleCatalogue::kindName(kind))) << kind;
}

// What the catalogue says of a kind without a driver is what a driver of
// the kind lists, to the last field.
void TestModuleCatalogue::kindsAsData()
{
    QFETCH(ModuleKind, kind);
    const QList<ModuleKind> kinds = ModuleCatalogue::kinds();
    // Repeated on every row: eight kinds, Common listed last, and this row's kind present exactly
    // once.
    QCOMPARE(kinds.size(), 8);
    QCOMPARE(kinds.last(), ModuleKind::Common);
    QCOMPARE(kinds.count(kind), 1);

    const QList<PropertyInfo> listed = ModuleCatalogue::properties(kind);
    // driven holds its own list, so the temporary driver can be destroyed at the end of this
    // statement.
    const QList<PropertyInfo> driven = ModuleCatalogue::createDriver(kind)->properties();
    QCOMPARE(listed.size(), driven.size());
    QVERIFY(!listed.isEmpty());
    // Both lists are walked in the same order, so their order must match as well as their content.
    for (qsizetype i = 0; i < listed.size(); ++i) {
        const PropertyInfo &a = listed.at(i);
        const PropertyInfo &b = driven.at(i);
        QCOMPARE(a.name, b.name);
        QCOMPARE(a.group, b.group);
        QCOMPARE(a.type, b.type);
        QCOMPARE(a.access, b.access);
        QCOMPARE(a.getterCode, b.getterCode);
        QCOMPARE(a.setterCode, b.setterCode);
        QCOMPARE(a.live, b.live);
        QCOMPARE(a.format, b.format);
        QCOMPARE(a.description, b.description);

        // One line for people, right for the access.
        QVERIFY2(!a.description.isEmpty() && !a.description.contains(QLatin1Char('\n')), qPrintable(a.name));
        // The description's wording must match the access: exactly one of "read-only",
        // "read-write" or "write-only" fits, and a Switch counts as write-only.
        QCOMPARE(a.description.contains(QLatin1String("read-only")), a.access == PropertyInfo::Read);
        QCOMPARE(a.description.contains(QLatin1String("read-write")), a.access == PropertyInfo::ReadWrite);
        QCOMPARE(a.description.contains(QLatin1String("write-only")),
                 a.access == PropertyInfo::Write || a.access == PropertyInfo::Switch);
        // A description begins with "measured" exactly when the property is live and is not a
        // switch.
        QCOMPARE(a.description.startsWith(QLatin1String("measured")), a.live && a.access != PropertyInfo::Switch);
    }

    // Live values: what a default subscription polls, readable values only;
    // a live record carries live fields only (its switches are no values).
    const QStringList live = ModuleCatalogue::liveValues(kind);
    for (const PropertyInfo &info : listed) {
        // Records are never listed as live values themselves, even when they are live; only their
        // fields are.
        QCOMPARE(live.contains(info.name), info.live && info.type != PropertyInfo::Record);
        if (info.live)
            QVERIFY2(info.isReadable(), qPrintable(info.name));
        // Every readable field of a live record must itself be live, so polling the record's
        // fields covers the whole record.
        if (info.live && info.type == PropertyInfo::Record) {
            for (const PropertyInfo &field : listed) {
                if (field.group == info.name && field.name != info.name && field.isReadable())
                    QVERIFY2(field.live, qPrintable(field.name));
            }
        }
    }
    // Only TempM1 has processes; every other kind lists none.
    QCOMPARE(ModuleCatalogue::processes(kind).isEmpty(), kind != ModuleKind::TempM1);
}

// Every kind zk-sim simulates has live values, and each of them answers.
void TestModuleCatalogue::liveValuesAnswer_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<ModuleKind>("kind");
    QTest::newRow("0 common, nothing live") << 0 << ModuleKind::Common;
    QTest::newRow("1 sspd-m0") << 1 << ModuleKind::SspdM0;
    QTest::newRow("2 sspd-m1") << 2 << ModuleKind::SspdM1;
    QTest::newRow("3 temp-m0") << 3 << ModuleKind::TempM0;
    QTest::newRow("4 temp-m1, no data record") << 4 << ModuleKind::TempM1;
    QTest::newRow("5 heater-m0") << 5 << ModuleKind::HeaterM0;
    QTest::newRow("6 sis-bias-m0") << 6 << ModuleKind::SisBiasM0;
    QTest::newRow("7 sis-cl-m0") << 7 << ModuleKind::SisControlLineM0;
}

void TestModuleCatalogue::liveValuesAnswer()
{
    QFETCH(int, address);
    QFETCH(ModuleKind, kind);
    const QStringList live = ModuleCatalogue::liveValues(kind);
    // Common is the only kind without live values. Every other kind must offer at least one for a
    // default subscription.
    QCOMPARE(live.isEmpty(), kind == ModuleKind::Common);

    SimProcess process;
    // Starts without --verbose, since this test reads no traffic log.
    QVERIFY2(process.start({}), qPrintable(process.startOutput()));
    zkTcpSocketIOInterface link;
    link.setHost(process.host());
    link.setPort(process.port());
    const std::unique_ptr<CommonDriver> driver = ModuleCatalogue::createDriver(kind);
    driver->setIOInterface(&link);
    driver->setAddress(quint8(address));
    // Each live name must answer a read by name from the matching module of the default bus.
    for (const QString &name : live) {
        QString error;
        const QVariant value = driver->readProperty(name, 3, &error);
        QVERIFY2(value.isValid(), qPrintable(name + ": " + error));
    }
    QCOMPARE(process.stop(), 0);
}

void TestModuleCatalogue::defaultFormats_data()
{
    QTest::addColumn<ModuleKind>("kind");
    // The property's name, the catalogue format expected for it, a sample value, and the text that
    // format must produce.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");

    // Floats keep their significant digits at any scale: a bias current in
    // amps is no "0.00".
    QTest::newRow("small float") << ModuleKind::SisBiasM0 << "dataValue1" << "%.6g" << QVariant(4.6e-5)
                                 << "4.6e-05";
    // "%.6g" keeps six significant digits: 295.4 prints as "295.4", and 4.6e-5 prints as "4.6e-05"
    // rather than as zeros.
    QTest::newRow("temperature") << ModuleKind::TempM0 << "dataValue5" << "%.6g" << QVariant(295.4) << "295.4";
    // Six digits hide the float rounding, so double(1.534f) still prints as "1.534".
    QTest::newRow("float of a float") << ModuleKind::TempM0 << "dataValue1" << "%.6g"
                                      << QVariant(double(1.534f)) << "1.534";
    // A list prints each element in the format, joined by " / ".
    QTest::newRow("channel list") << ModuleKind::TempM1 << "channelValue0" << "%.6g"
                                  << QVariant(QVariantList{4.21, 77.3}) << "4.21 / 77.3";
    QTest::newRow("pair") << ModuleKind::SspdM0 << "eepromPair1" << "%.6g" << QVariant(QVariantList{0.98, 0.01})
                          << "0.98 / 0.01";
    QTest::newRow("counter") << ModuleKind::SspdM1 << "paramNumber" << "%u" << QVariant(2000u) << "2000";
    QTest::newRow("byte") << ModuleKind::HeaterM0 << "dataSetting0" << "%u" << QVariant(5u) << "5";
    QTest::newRow("mode") << ModuleKind::TempM1 << "switcherMode" << "%u" << QVariant(1u) << "1";
    // "0x%02X" pads to two uppercase hex digits, so 5 prints as "0x05".
    QTest::newRow("status bits") << ModuleKind::SspdM0 << "status" << "0x%02X" << QVariant(5u) << "0x05";
    // An empty format means no number format; a bool prints as "true" or "false".
    QTest::newRow("flag: no number") << ModuleKind::SspdM0 << "auxFlag" << "" << QVariant(true) << "true";
    QTest::newRow("text: no number") << ModuleKind::Common << "firmwareVersion" << "" << QVariant("2.4.1")
                                     << "2.4.1";
    QTest::newRow("relays: no number") << ModuleKind::TempM1 << "relays" << "" << QVariant(QVariantList{true, false})
                                       << "true / false";
}

void TestModuleCatalogue::defaultFormats()
{
    QFETCH(ModuleKind, kind);
    QFETCH(QString, name);
    QFETCH(QString, format);
    QFETCH(QVariant, value);
    QFETCH(QString, text);

    bool found = false;
    for (const PropertyInfo &info : ModuleCatalogue::properties(kind)) {
        if (info.name != name)
            continue;
        found = true;
        QCOMPARE(info.format, format);
        // Every front end formats with the value's description, whose
        // format is the catalogue's until the lab's file gives one.
        const ValueDescription description = UnitDescription().value(1, name, kind);
        QCOMPARE(description.format, format);
        QCOMPARE(description.formatValue(value), text);
    }
    QVERIFY(found);
    // Every default format of every kind is one the unit file would take.
    for (ModuleKind each : ModuleCatalogue::kinds()) {
        for (const PropertyInfo &info : ModuleCatalogue::properties(each)) {
            QString why;
            QVERIFY2(info.format.isEmpty() || ValueDescription::checkFormat(info.format, &why),
                     qPrintable(info.name + ": " + why));
        }
    }
}

// The catalogue builds each kind's list once, from whichever thread asks
// first; many threads asking at once get the same lists.
void TestModuleCatalogue::catalogueFromManyThreads()
{
    // Has one slot per thread, sized before the threads start; each thread appends only to its own
    // slot.
    QList<QList<QStringList>> seen(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value, so each thread keeps its own index while the loop moves on.
        threads.emplace_back([t, &seen] {
            // Three rounds over every kind, recording each property's name joined to its
            // description.
            for (int round = 0; round < 3; ++round) {
                for (ModuleKind kind : ModuleCatalogue::kinds()) {
                    QStringList names;
                    for (const PropertyInfo &info : ModuleCatalogue::properties(kind))
                        names.append(info.name + info.description);
                    seen[t].append(names);
                }
            }
        });
    }
    // All threads are joined before any QCOMPARE, so test macros run only on the main thread.
    for (std::thread &thread : threads)
        thread.join();
    // Every thread must have seen exactly thread 0's sequence of lists.
    for (int t = 1; t < 4; ++t)
        QCOMPARE(seen.at(t), seen.at(0));
    QVERIFY(!seen.at(0).first().isEmpty());
}

void TestModuleCatalogue::refusals_data()
{
    QTest::addColumn<ModuleKind>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("write");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<PropertyError>("expected");
    // Each row gives the kind, the property, whether to write, the value written, the expected
    // error code, and a text the message must contain.
    QTest::addColumn<QString>("says"); // the message names what was wrong

    const auto bad = PropertyError::BadValue;
    QTest::newRow("unknown name read") << ModuleKind::SspdM0 << "dataValue9" << false << QVariant()
                                       << PropertyError::UnknownName << "dataValue9";
    QTest::newRow("unknown name write") << ModuleKind::Common << "dataValue0" << true << QVariant(1.0)
                                        << PropertyError::UnknownName << "dataValue0";
    // statusBit1 exists for other kinds, but a heater driver must treat it as unknown.
    QTest::newRow("accessor of another kind") << ModuleKind::HeaterM0 << "statusBit1" << true << QVariant(true)
                                              << PropertyError::UnknownName << "statusBit1";
    QTest::newRow("text for a float") << ModuleKind::SspdM0 << "dataValue0" << true << QVariant("abc") << bad
                                      << "\"abc\"";
    // A number given as text is refused; strings are never converted for a float.
    QTest::newRow("number text for a float") << ModuleKind::SspdM0 << "paramValue2" << true << QVariant("1.5")
                                             << bad << "\"1.5\"";
    // 1e300 is beyond the range of a 4-byte float.
    QTest::newRow("float out of range") << ModuleKind::SspdM0 << "paramValue2" << true << QVariant(1e300) << bad
                                        << "float range";
    QTest::newRow("300 for a byte") << ModuleKind::HeaterM0 << "dataSetting0" << true << QVariant(300) << bad
                                    << "300";
    QTest::newRow("negative for a byte") << ModuleKind::SisBiasM0 << "dataSetting" << true << QVariant(-1) << bad
                                         << "-1";
    QTest::newRow("fraction for an integer") << ModuleKind::SspdM1 << "paramNumber" << true << QVariant(2.5)
                                             << bad << "2.5";
    QTest::newRow("2 for a bool") << ModuleKind::SisControlLineM0 << "auxFlag" << true << QVariant(2) << bad << "2";
    QTest::newRow("3 numbers for a pair") << ModuleKind::TempM0 << "eepromPair0" << true
                                          << QVariant(QVariantList{1.0, 2.0, 3.0}) << bad << "list of 3";
    QTest::newRow("a text in a pair") << ModuleKind::SspdM1 << "eepromPair4" << true
                                      << QVariant(QVariantList{1.0, "x"}) << bad << "element 1";
    // A record missing one of its fields, here paramNumber; the message must name the missing
    // field.
    QTest::newRow("a record without a field") << ModuleKind::SspdM0 << "params" << true
                                              << QVariant(QVariantMap{{"paramValue0", 1.0}, {"paramValue1", 1.0},
                                                                      {"paramValue2", 1.0}, {"paramValue3", 1.0}})
                                              << bad << "paramNumber";
    // A record carrying a field outside its group; the message must name that extra field.
    QTest::newRow("a record with a stranger") << ModuleKind::SisControlLineM0 << "eepromConst" << true
                                              << QVariant(QVariantMap{{"eepromPair0", QVariantList{1.0, 2.0}},
                                                                      {"eepromPair1", QVariantList{1.0, 2.0}},
                                                                      {"eepromPair2", QVariantList{1.0, 2.0}},
                                                                      {"eepromValue0", 1.0},
                                                                      {"auxFlag", true}})
                                              << bad << "auxFlag";
    QTest::newRow("a relay state as text") << ModuleKind::TempM1 << "relays" << true
                                           << QVariant(QVariantList{true, "on"}) << bad << "relay 1";
    // A four-channel value needs exactly four numbers; three are refused.
    QTest::newRow("3 channels for 4") << ModuleKind::TempM1 << "channelValue2" << true
                                      << QVariant(QVariantList{1.0, 2.0, 3.0}) << bad << "4 numbers";
    QTest::newRow("read-only udid") << ModuleKind::Common << "udid" << true << QVariant("00ff") << PropertyError::NotWritable
                                << "read-only";
    QTest::newRow("read-only value") << ModuleKind::SspdM0 << "dataValue1" << true << QVariant(1.0)
                                     << PropertyError::NotWritable << "dataValue1";
    QTest::newRow("read-only record") << ModuleKind::HeaterM0 << "data" << true << QVariant(QVariantMap())
                                      << PropertyError::NotWritable << "\"data\"";
    QTest::newRow("read-only identity") << ModuleKind::TempM1 << "firmwareVersion" << true << QVariant("9.9")
                                        << PropertyError::NotWritable << "firmwareVersion";
    // A switch can be written but never read.
    QTest::newRow("write-only switch") << ModuleKind::SspdM1 << "statusBit3" << false << QVariant()
                                       << PropertyError::NotReadable << "statusBit3";
    // channelValue2 of TempM1 is write-only, so a read of it is refused.
    QTest::newRow("write-only channel value") << ModuleKind::TempM1 << "channelValue2" << false << QVariant()
                                              << PropertyError::NotReadable << "channelValue2";
}

// Refused before anything is sent: the module sees no request at all.
void TestModuleCatalogue::refusals()
{
    QFETCH(ModuleKind, kind);
    QFETCH(QString, name);
    QFETCH(bool, write);
    QFETCH(QVariant, value);
    QFETCH(PropertyError, expected);
    QFETCH(QString, says);

    RelayFixture relay;
    QVERIFY(relay.listen());
    // The relay would acknowledge any request, so an empty request list shows the driver sent
    // nothing, not that it sent something and got no answer.
    relay.setAcknowledgeUnknown(true);
    zkTcpSocketIOInterface link;
    link.setHost(relay.address());
    link.setPort(relay.port());
    const std::unique_ptr<CommonDriver> driver = ModuleCatalogue::createDriver(kind);
    driver->setIOInterface(&link);
    driver->setAddress(3);
    // A short timeout, so any refusal that did reach the wire would still end quickly.
    driver->setTimeout(200);

    QString error;
    // Seeded with None, so the refusal must set the expected code itself.
    PropertyError why = PropertyError::None;
    if (write) {
        QVERIFY(!driver->writeProperty(name, value, 3, &error, &why));
    } else {
        QVERIFY(!driver->readProperty(name, 3, &error, &why).isValid());
    }
    QCOMPARE(why, expected);
    QVERIFY2(error.contains(name), qPrintable(error));
    QVERIFY2(error.contains(says), qPrintable(error));
    // Gives any request that was sent time to reach the relay before the list is checked.
    QTest::qWait(20);
    QVERIFY(relay.requests().isEmpty());
    // Null outputs are allowed.
    if (write)
        QVERIFY(!driver->writeProperty(name, value));
    else
        QVERIFY(!driver->readProperty(name).isValid());
}

void TestModuleCatalogue::silentModule()
{
    QString unknown;
    PropertyError unknownCode = PropertyError::None;
    RelayFixture relay;
    QVERIFY(relay.listen());
    // The relay takes requests but never answers, so each attempt waits out the full timeout.
    relay.setSilent(true);
    zkTcpSocketIOInterface link;
    link.setHost(relay.address());
    link.setPort(relay.port());
    const std::unique_ptr<CommonDriver> driver = ModuleCatalogue::createDriver(ModuleKind::SspdM0);
    driver->setIOInterface(&link);
    driver->setAddress(4);
    driver->setTimeout(100);
    // A quiet window of 0 means no extra delay between attempts.
    driver->setQuietWindow(0);

    QString error;
    PropertyError why = PropertyError::None;
    // Two attempts must produce exactly two requests and then NoAnswer. The message names the
    // module address and the property.
    QVERIFY(!driver->readProperty(QStringLiteral("dataValue0"), 2, &error, &why).isValid());
    QCOMPARE(why, PropertyError::NoAnswer);
    QVERIFY2(error.contains(QLatin1String("module 4")) && error.contains(QLatin1String("dataValue0")),
             qPrintable(error));
    QVERIFY(relay.waitForRequests(2));
    QCOMPARE(relay.requests().size(), 2); // the attempts asked for, no more

    // A write with one attempt to a silent module fails the same way.
    QVERIFY(!driver->writeProperty(QStringLiteral("paramValue2"), 1.5, 1, &error, &why));
    QCOMPARE(why, PropertyError::NoAnswer);
    QVERIFY2(error.contains(QLatin1String("paramValue2")), qPrintable(error));
    // A write the module did not take leaves no value behind.
    QVERIFY(!driver->propertyValue(QStringLiteral("paramValue2")).isValid());

    QVERIFY(!driver->executeCommand(QStringLiteral("writeEeprom"), 1, &error, &why));
    QCOMPARE(why, PropertyError::NoAnswer);
    QVERIFY2(error.contains(QLatin1String("writeEeprom")), qPrintable(error));
    // Clears the requests so the following check sees only what the unknown command might send.
    relay.clearRequests();
    // Uses separate out variables, so the checks below cannot pass on values left over from the
    // earlier calls.
    QVERIFY(!driver->executeCommand(QStringLiteral("command13"), 1, &unknown, &unknownCode));
    QCOMPARE(unknownCode, PropertyError::UnknownName); // a heater's command, not an SSPD's
    QVERIFY2(unknown.contains(QLatin1String("command13")), qPrintable(unknown));
    QTest::qWait(20);
    QVERIFY(relay.requests().isEmpty());
}

void TestModuleCatalogue::deletedInsideTheWait_data()
{
    QTest::addColumn<ModuleKind>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("value"); // invalid: a read

    // Four numbers, matching the four-channel list the TempM1 channel writes take.
    const QVariant channels = QVariantList{1.0, 2.0, 3.0, 4.0};
    // The rows cover a field, a record, a switch, channel values, settings and constants, so each
    // of those paths is tested for deletion during the wait.
    QTest::newRow("field read") << ModuleKind::SspdM0 << "dataValue0" << QVariant();
    QTest::newRow("record read") << ModuleKind::SspdM1 << "data" << QVariant();
    QTest::newRow("field write") << ModuleKind::SspdM0 << "paramValue2" << QVariant(1.5);
    QTest::newRow("switch") << ModuleKind::SspdM1 << "statusBit3" << QVariant(true);
    QTest::newRow("channel values") << ModuleKind::TempM1 << "channelValue0" << QVariant();
    QTest::newRow("channel value 2") << ModuleKind::TempM1 << "channelValue2" << channels;
    QTest::newRow("settings") << ModuleKind::TempM1 << "channelSettings" << QVariant();
    QTest::newRow("setting field") << ModuleKind::TempM1 << "channelSettingFlag1" << QVariant(true);
    QTest::newRow("constants field") << ModuleKind::TempM1 << "channelConstants2" << channels;
}

// The waits process events: a timer that deletes the driver meanwhile ends
// the call with an error, and nothing of the driver is touched afterwards.
void TestModuleCatalogue::deletedInsideTheWait()
{
    QFETCH(ModuleKind, kind);
    QFETCH(QString, name);
    QFETCH(QVariant, value);

    RelayFixture relay;
    QVERIFY(relay.listen());
    relay.setSilent(true);
    zkTcpSocketIOInterface link;
    link.setHost(relay.address());
    link.setPort(relay.port());
    // release() passes ownership to the raw pointer; from here on, only the timer deletes the
    // driver.
    CommonDriver *driver = ModuleCatalogue::createDriver(kind).release();
    // The QPointer turns null when the driver is destroyed, which lets the test see the deletion
    // without touching the driver.
    const QPointer<CommonDriver> watch(driver);
    driver->setIOInterface(&link);
    driver->setAddress(2);
    // Three attempts of 100 ms each outlast the 30 ms timer, so the deletion lands inside the
    // call's wait.
    driver->setTimeout(100);
    driver->setQuietWindow(0);
    // The driver is the timer's context object, so the timer is dropped if the driver has already
    // gone. Its lambda runs from the events the driver's wait processes.
    QTimer::singleShot(30, driver, [driver] { delete driver; });

    QString error;
    PropertyError why = PropertyError::None;
    if (value.isValid())
        QVERIFY(!driver->writeProperty(name, value, 3, &error, &why));
    else
        QVERIFY(!driver->readProperty(name, 3, &error, &why).isValid());
    // The driver must be gone after the call returns; why and error are locals of the test, so
    // reading them afterwards does not touch the driver.
    QVERIFY(watch.isNull());
    QCOMPARE(why, PropertyError::NoAnswer);
    // The error must say the driver was deleted and name the property.
    QVERIFY2(error.contains(QLatin1String("deleted")) && error.contains(name), qPrintable(error));
}

// Builds a main function with a QCoreApplication and runs every private slot; the .moc include
// supplies the meta-object for the class declared in this file.
QTEST_GUILESS_MAIN(TestModuleCatalogue)

#include "tst_modulecatalogue.moc"
