/*
 * Reads a YAML unit description into a UnitDescription: a unit name plus modules keyed by bus
 * address, each with a kind, a label and per-value label, unit, format, range, warning and alarm.
 * load() caps the file size and hands the bytes to parse(). parse() refuses a second document,
 * then lets UnitDescriptionParser walk the tree level by level, stopping at the first misfit with
 * a "file:line: message" text. value() merges a list's description with what a "name[i]" entry
 * says over it and falls back on the catalogue's format. quality() and accepts() split lists into
 * such elements, and accepts() also splits maps into their fields. skeleton() writes a commented
 * template for the modules found on the bus.
 */
#include "unitdescription.h"

#include "commondriver.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

// readModules takes one or two digits up to this, so keys "0" to "31".
constexpr int MaxBusAddress = 31;
// A description is a few kilobytes; more is a wrong file, not a unit.
constexpr qint64 MaxFileSize = 4 * 1024 * 1024;

// The keys of each level, for the messages that name the right ones.
const QStringList TopKeys = {QStringLiteral("unit"), QStringLiteral("modules")};
// keyOf refuses any key missing from these lists. The level of value names passes an empty list
// instead, so its keys are free names that checkName judges.
const QStringList ModuleKeys = {QStringLiteral("kind"), QStringLiteral("label"), QStringLiteral("values")};
const QStringList ValueKeys = {QStringLiteral("label"),  QStringLiteral("unit"),    QStringLiteral("format"),
                               QStringLiteral("range"), QStringLiteral("warning"), QStringLiteral("alarm")};

// "channelValue0[2]": the list and the element; "dataValue0": no element.
struct ValueName
{
    // The text before any "[", e.g. "channelValue0".
    QString base;
    // -1 when the name has no "[i]" part.
    int element = -1;
};

// By hand, not with a static QRegularExpression: a session's thread rates
// polled values with it, and may still do so while a program's statics are
// destroyed at its exit (a Python script that ends with subscriptions open).
bool splitName(const QString &name, ValueName *out)
{
    // ASCII letters and "_" only; other letters end the name part.
    const auto letter = [](QChar c) { return (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || c == QLatin1Char('_'); };
    const auto digit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
    qsizetype end = 0;
    // The first character must be a letter or "_", and digits may follow. For "channelValue0[2]",
    // end stops at 13, on the "[".
    while (end < name.size() && (letter(name.at(end)) || (end > 0 && digit(name.at(end)))))
        ++end;
    // Empty names and names starting with a digit or any other sign.
    if (end == 0)
        return false;
    int element = -1;
    if (end < name.size()) {
        // "[" one to three digits "]" and nothing after it.
        const qsizetype close = name.size() - 1;
        // For "a[12]": size 5, end 1, close 4, so two digits.
        const qsizetype digits = close - end - 1;
        // "a]" fails here too: end and close are both 1, and that character is not "[".
        if (name.at(end) != QLatin1Char('[') || name.at(close) != QLatin1Char(']') || digits < 1 || digits > 3)
            return false;
        element = 0;
        for (qsizetype i = end + 1; i < close; ++i) {
            if (!digit(name.at(i)))
                return false;
            // At most three digits, so the element is at most 999 and cannot overflow. Leading
            // zeros count for nothing: "a[02]" gives 2.
            element = element * 10 + name.at(i).digitValue();
        }
    }
    out->base = name.left(end);
    out->element = element;
    return true;
}

// How many elements a value of the type has when it is a list: the float
// lists are the four channels of a temperature module M1.
int elementCount(PropertyInfo::Type type)
{
    // Zero means the type is no list: checkName refuses "name[i]" for it, and skeleton writes a
    // single line.
    switch (type) {
    case PropertyInfo::FloatList:
        return 4;
    case PropertyInfo::FloatPair:
    case PropertyInfo::Relays:
        return 2;
    default:
        return 0;
    }
}

// The types for which format, range, warning and alarm are accepted by readValue, and for which
// skeleton offers a range.
bool isNumber(PropertyInfo::Type type)
{
    switch (type) {
    case PropertyInfo::Float:
    case PropertyInfo::UInt:
    case PropertyInfo::Byte:
    case PropertyInfo::Enum:
    case PropertyInfo::Status:
    case PropertyInfo::FloatPair:
    case PropertyInfo::FloatList:
        return true;
    default:
        return false;
    }
}

// The pointer points into infos and is only good while that list lives and is not reassigned. For
// the parser, that list is m_infos for the current module.
const PropertyInfo *findInfo(const QList<PropertyInfo> &infos, const QString &name)
{
    for (const PropertyInfo &info : infos) {
        if (info.name == name)
            return &info;
    }
    return nullptr;
}

QString text(const YAML::Node &node)
{
    return QString::fromStdString(node.Scalar());
}

// YAML in double quotes: the same text back, whatever it holds.
QString quoted(const QString &value)
{
    // E.g. a"b becomes "a\"b", and a line feed becomes \x0a, an escape YAML reads back in double
    // quotes.
    QString out = QStringLiteral("\"");
    for (const QChar c : value) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\') + c;
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out + QLatin1Char('"');
}

// Text from a module for a comment: one line, nothing YAML reads.
QString commentText(const QString &value)
{
    // Control characters become spaces, then simplified() trims and collapses the runs: "v1\n  2"
    // gives "v1 2".
    QString out;
    for (const QChar c : value)
        out += (c.unicode() < 0x20 || c.unicode() == 0x7f) ? QLatin1Char(' ') : c;
    return out.simplified();
}

// Where a document starts, and nothing else of it.
class DocumentStart : public YAML::EventHandler
{
public:
    // Only the position is kept; every other event is ignored.
    void OnDocumentStart(const YAML::Mark &at) override { mark = at; }
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark &, YAML::anchor_t) override {}
    void OnAlias(const YAML::Mark &, YAML::anchor_t) override {}
    void OnScalar(const YAML::Mark &, const std::string &, YAML::anchor_t, const std::string &) override {}
    void OnSequenceStart(const YAML::Mark &, const std::string &, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark &, const std::string &, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnMapEnd() override {}

    // Stays the null mark when no document was handled with this object.
    YAML::Mark mark = YAML::Mark::null_mark();
};

} // namespace

// Reads the tree yaml-cpp made into a description, refusing the first thing
// that does not fit. Every message carries the line of the key it names.
class UnitDescriptionParser
{
public:
    // The file name prefixes every message that fail() builds.
    explicit UnitDescriptionParser(const QString &fileName)
        : m_fileName(fileName)
    {
    }

    bool read(const YAML::Node &root, UnitDescription *out)
    {
        // A root node that is neither missing nor null is read below.
        if (!root.IsDefined() || root.IsNull())
            return true; // an empty file describes nothing
        if (!root.IsMap())
            return fail(root, QStringLiteral("the file is no map of \"unit\" and \"modules\""));
        // Catches "unit" or "modules" written twice at the top.
        QSet<QString> seen;
        for (auto it = root.begin(); it != root.end(); ++it) {
            QString key;
            if (!keyOf(it->first, TopKeys, QStringLiteral("at the top"), &seen, &key))
                return false;
            if (key == QLatin1String("unit")) {
                // "unit:" with nothing after it gives an empty name rather than an error.
                if (!textOf(it->second, QStringLiteral("unit"), &out->m_unitName))
                    return false;
            } else if (!readModules(it->second, out)) {
                return false;
            }
        }
        return true;
    }

    QString error() const { return m_error; }

    // Always returns false, so callers can write "return fail(...)", and parse() can write "ok =
    // parser.fail(...)".
    bool fail(const YAML::Node &where, const QString &message)
    {
        return fail(where.Mark(), message);
    }

    // The mark's line counts from zero. Index 4 is reported as "name.yaml:5: ...".
    bool fail(const YAML::Mark &mark, const QString &message)
    {
        // A node made by the parser knows its line; a missing one does not.
        const int line = mark.is_null() ? 0 : mark.line + 1;
        m_error = line > 0 ? QStringLiteral("%1:%2: %3").arg(m_fileName, QString::number(line), message)
                           : QStringLiteral("%1: %2").arg(m_fileName, message);
        return false;
    }

private:
    // A map key: a scalar, one of \a allowed (unless empty), not seen before.
    bool keyOf(const YAML::Node &node, const QStringList &allowed, const QString &where, QSet<QString> *seen,
               QString *key)
    {
        // YAML allows sequences and maps as keys; they are refused here.
        if (!node.IsScalar())
            return fail(node, QStringLiteral("a key %1 is no plain name").arg(where));
        *key = text(node);
        // An empty allowed list lets any scalar through, so only duplicates are caught.
        if (!allowed.isEmpty() && !allowed.contains(*key))
            return fail(node, QStringLiteral("unknown key \"%1\" %2 (known: %3)")
                                      .arg(*key, where, allowed.join(QStringLiteral(", "))));
        if (seen->contains(*key))
            return fail(node, QStringLiteral("key \"%1\" given twice %2").arg(*key, where));
        // The caller owns seen, one set per map, so the same key in two different maps is fine.
        seen->insert(*key);
        return true;
    }

    bool textOf(const YAML::Node &node, const QString &what, QString *out)
    {
        // Null (e.g. "label:" or "~") reads as empty text.
        if (node.IsNull()) {
            out->clear();
            return true;
        }
        // Sequences and maps are refused. A number such as 12 is a scalar and becomes the text
        // "12".
        if (!node.IsScalar())
            return fail(node, QStringLiteral("%1 is no text").arg(what));
        *out = text(node);
        return true;
    }

    bool readModules(const YAML::Node &modules, UnitDescription *out)
    {
        // "modules:" with nothing after it describes no module.
        if (modules.IsNull())
            return true;
        if (!modules.IsMap())
            return fail(modules, QStringLiteral("\"modules\" is no map from bus address to module"));
        for (auto it = modules.begin(); it != modules.end(); ++it) {
            const YAML::Node key = it->first; // a copy: the iterator hands out a temporary
            static const QRegularExpression digits(QStringLiteral("^\\d{1,2}$"));
            // A non-scalar key becomes empty text, which the pattern refuses, and the message then
            // shows "...".
            const QString address = key.IsScalar() ? text(key) : QString();
            // "07" passes and toInt() gives 7; "32" and "100" are refused.
            if (!digits.match(address).hasMatch() || address.toInt() > MaxBusAddress)
                return fail(key, QStringLiteral("bad address \"%1\" in \"modules\" (a bus address, 0 to %2)")
                                         .arg(key.IsScalar() ? address : QStringLiteral("..."))
                                         .arg(MaxBusAddress));
            // "7" and "07" are both address 7, so the second of them is refused here.
            if (out->m_modules.contains(address.toInt()))
                return fail(key, QStringLiteral("address %1 given twice in \"modules\"").arg(address.toInt()));
            UnitDescription::Module module;
            if (!readModule(address.toInt(), it->second, &module))
                return false;
            // Stored only once the whole module has been read.
            out->m_modules.insert(address.toInt(), module);
        }
        return true;
    }

    bool readModule(int address, const YAML::Node &node, UnitDescription::Module *module)
    {
        // A null module keeps an empty kind and label and no values.
        if (node.IsNull())
            return true;
        const QString where = QStringLiteral("in module %1").arg(address);
        if (!node.IsMap())
            return fail(node, QStringLiteral("module %1 is no map of kind, label and values").arg(address));
        // The kind first, wherever it is written: the values are checked against it.
        QSet<QString> seen;
        // Kept until the loop ends, so that m_kind and m_infos are set whatever the key order.
        YAML::Node values;
        for (auto it = node.begin(); it != node.end(); ++it) {
            QString key;
            if (!keyOf(it->first, ModuleKeys, where, &seen, &key))
                return false;
            if (key == QLatin1String("kind")) {
                QString name;
                if (!textOf(it->second, QStringLiteral("kind of module %1").arg(address), &name))
                    return false;
                // Only a placeholder: kindFromName sets it on success.
                ModuleKind kind = ModuleKind::Common;
                if (!ModuleCatalogue::kindFromName(name, &kind)) {
                    QStringList known;
                    for (ModuleKind each : ModuleCatalogue::kinds())
                        known.append(ModuleCatalogue::kindName(each));
                    return fail(it->second, QStringLiteral("unknown kind \"%1\" of module %2 (known: %3)")
                                                    .arg(name, QString::number(address),
                                                         known.join(QStringLiteral(", "))));
                }
                // Stored as the catalogue's name for the kind, not as the text written.
                module->kind = ModuleCatalogue::kindName(kind);
                // Read by the value checks through m_infos, below.
                m_kind = kind;
            } else if (key == QLatin1String("label")) {
                if (!textOf(it->second, QStringLiteral("label of module %1").arg(address), &module->label))
                    return false;
            } else {
                // keyOf admits only the three module keys, so this is "values".
                values = it->second;
            }
        }
        // A module without values, or with "values:" empty, is complete here.
        if (!values.IsDefined() || values.IsNull())
            return true;
        if (!values.IsMap())
            return fail(values, QStringLiteral("\"values\" of module %1 is no map from value name to its description")
                                        .arg(address));
        // Set anew for each module, so a previous module's entries never apply. Without a kind the
        // list is empty and checkName skips its lookups.
        m_infos = module->kind.isEmpty() ? QList<PropertyInfo>() : ModuleCatalogue::properties(m_kind);
        QSet<QString> names;
        for (auto it = values.begin(); it != values.end(); ++it) {
            QString name;
            // Any well-formed scalar is a candidate name here; names refuses it written twice.
            if (!keyOf(it->first, {}, QStringLiteral("in the values of module %1").arg(address), &names, &name))
                return false;
            // Stays null when the module has no kind; readValue then skips every type check.
            const PropertyInfo *info = nullptr;
            if (!checkName(address, module->kind, it->first, name, &info))
                return false;
            ValueDescription description;
            description.name = name;
            if (!readValue(it->second, info, &description))
                return false;
            // The map alone would not keep the written order; describedValues() returns this list.
            module->order.append(name);
            module->values.insert(name, description);
        }
        return true;
    }

    // A name of the module's kind, when the kind is given; any well-formed
    // name otherwise (it is checked against the module found, not here).
    bool checkName(int address, const QString &kind, const YAML::Node &key, const QString &name,
                   const PropertyInfo **info)
    {
        // Every name must have the form "name" or "name[i]", kind or not.
        ValueName parts;
        if (!splitName(name, &parts))
            return fail(key, QStringLiteral("\"%1\" in the values of module %2 is no value name (\"name\" or \"name[i]\")")
                                     .arg(name, QString::number(address)));
        if (kind.isEmpty())
            return true;
        *info = findInfo(m_infos, parts.base);
        if (!*info)
            return fail(key, QStringLiteral("module %1 (%2) has no value \"%3\"").arg(QString::number(address), kind, parts.base));
        // A record is described by its fields, each a value of its own.
        if ((*info)->type == PropertyInfo::Record)
            return fail(key, QStringLiteral("\"%1\" of module %2 is a record: describe its fields")
                                     .arg(name, QString::number(address)));
        // E.g. "channelValue0[4]" of a FloatList, whose count is 4, is refused with "elements 0 to
        // 3".
        if (parts.element >= 0) {
            const int count = elementCount((*info)->type);
            if (count == 0)
                return fail(key, QStringLiteral("\"%1\" of module %2 is no list: no element %3")
                                         .arg(parts.base, QString::number(address), QString::number(parts.element)));
            if (parts.element >= count)
                return fail(key, QStringLiteral("\"%1\" of module %2 has elements 0 to %3, not %4")
                                         .arg(parts.base, QString::number(address), QString::number(count - 1),
                                              QString::number(parts.element)));
        }
        return true;
    }

    bool readValue(const YAML::Node &node, const PropertyInfo *info, ValueDescription *description)
    {
        // A reference into the description, used in every message.
        const QString &name = description->name;
        // A value written with no body keeps only its name.
        if (node.IsNull())
            return true;
        if (!node.IsMap())
            return fail(node, QStringLiteral("value %1 is no map of %2").arg(name, ValueKeys.join(QStringLiteral(", "))));
        QSet<QString> seen;
        for (auto it = node.begin(); it != node.end(); ++it) {
            QString key;
            if (!keyOf(it->first, ValueKeys, QStringLiteral("in value %1").arg(name), &seen, &key))
                return false;
            const YAML::Node body = it->second;
            // E.g. "unit of channelValue0[1]", the subject of the messages below.
            const QString what = QStringLiteral("%1 of %2").arg(key, name);
            if (key == QLatin1String("label")) {
                if (!textOf(body, what, &description->label))
                    return false;
                // Label and unit apply to values of every type.
                continue;
            }
            if (key == QLatin1String("unit")) {
                if (!textOf(body, what, &description->unit))
                    return false;
                continue;
            }
            // Everything else is about numbers.
            if (info && !isNumber(info->type))
                return fail(it->first, QStringLiteral("%1: %2 is no number (%3)")
                                               .arg(what, name, PropertyInfo::typeName(info->type)));
            // Reached only for numbers, or when the type is unknown because the module has no
            // kind.
            if (key == QLatin1String("format")) {
                QString format;
                QString why;
                if (!textOf(body, what, &format))
                    return false;
                // An empty format is kept as empty, so value() falls back on the catalogue's
                // format.
                if (!format.isEmpty() && !ValueDescription::checkFormat(format, &why))
                    return fail(body, QStringLiteral("%1: \"%2\": %3").arg(what, format, why));
                description->format = format;
                continue;
            }
            // Only when the catalogue entry is known; without a kind a range is taken as written.
            if (key == QLatin1String("range") && info && !info->isWritable())
                return fail(it->first, QStringLiteral("%1: %2 is read-only, a range bounds writes").arg(what, name));
            std::optional<double> low;
            std::optional<double> high;
            // Range, warning and alarm share one syntax.
            if (!boundsOf(body, what, &low, &high))
                return false;
            if (key == QLatin1String("range")) {
                description->rangeLow = low;
                description->rangeHigh = high;
            } else if (key == QLatin1String("warning")) {
                description->warningLow = low;
                description->warningHigh = high;
            } else {
                description->alarmLow = low;
                description->alarmHigh = high;
            }
        }
        return true;
    }

    // [low, high], either null for an open side.
    bool boundsOf(const YAML::Node &node, const QString &what, std::optional<double> *low,
                  std::optional<double> *high)
    {
        // Exactly two items: "[1]", "[1, 2, 3]" or a plain number are refused.
        if (!node.IsSequence() || node.size() != 2)
            return fail(node, QStringLiteral("%1 is no [low, high] (null for an open side)").arg(what));
        std::optional<double> bounds[2];
        for (std::size_t i = 0; i < 2; ++i) {
            const YAML::Node bound = node[i];
            // Null leaves this side open (std::nullopt).
            if (bound.IsNull())
                continue;
            bool ok = false;
            const double number = bound.IsScalar() ? text(bound).toDouble(&ok) : 0.0;
            if (!ok || !std::isfinite(number))
                return fail(bound, QStringLiteral("%1: \"%2\" is no number (null for an open side)")
                                           .arg(what, bound.IsScalar() ? text(bound) : QStringLiteral("...")));
            bounds[i] = number;
        }
        // Equal sides are allowed: [5, 5] passes, while [6, 5] fails.
        if (bounds[0] && bounds[1] && *bounds[0] > *bounds[1])
            return fail(node, QStringLiteral("%1: low %2 above high %3")
                                      .arg(what, QString::number(*bounds[0], 'g', QLocale::FloatingPointShortest),
                                           QString::number(*bounds[1], 'g', QLocale::FloatingPointShortest)));
        *low = bounds[0];
        *high = bounds[1];
        // The outputs are written only after every check has passed.
        return true;
    }

    // Prefix of every message.
    QString m_fileName;
    // The last failure; empty until fail() runs.
    QString m_error;
    // The kind of the module being read, set in readModule.
    ModuleKind m_kind = ModuleKind::Common;
    // That kind's catalogue entries, which checkName searches.
    QList<PropertyInfo> m_infos;
};

bool UnitDescription::load(const QString &path, UnitDescription *out, QString *error)
{
    QFile file(path);
    // A null error pointer means the caller only wants the boolean.
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("%1: cannot read it: %2").arg(path, file.errorString());
        return false;
    }
    // Checked before reading, so an oversized file is never loaded.
    if (file.size() > MaxFileSize) {
        if (error)
            *error = QStringLiteral("%1: more than %2 MiB, no unit description").arg(path).arg(MaxFileSize >> 20);
        return false;
    }
    // Reads at most one byte over the limit, even if the file grew after the check.
    const QByteArray bytes = file.read(MaxFileSize + 1);
    UnitDescription read;
    if (!parse(bytes, path, &read, error))
        return false;
    // Only a loaded description has a path; kindMismatches names it in its texts.
    read.m_path = path;
    // out may be null to only check the file.
    if (out)
        *out = read;
    return true;
}

bool UnitDescription::parse(const QByteArray &yaml, const QString &fileName, UnitDescription *out, QString *error)
{
    UnitDescriptionParser parser(fileName);
    // The parser fills this local copy, so a failed parse never leaves a half-read description in
    // out.
    UnitDescription read;
    bool ok = false;
    try {
        const std::string text = yaml.toStdString();
        // One unit a file. The documents are counted with the parser, one
        // at a time: LoadAll() never ends on some broken text (a "," at the
        // top), which the parser hands out as one empty document after another.
        std::istringstream stream(text);
        // An empty text has no first document, so it goes to Load() as a null root and reads as an
        // empty description.
        YAML::Parser documents(stream);
        DocumentStart first;
        DocumentStart second;
        DocumentStart third;
        if (documents.HandleNextDocument(first) && documents.HandleNextDocument(second)) {
            // A third document starting where the second did means the parser makes no progress:
            // broken text, not a real second document.
            const bool stuck = documents.HandleNextDocument(third) && third.mark.pos == second.mark.pos;
            // fail() returns false, so ok is false on both branches.
            ok = parser.fail(second.mark, stuck ? QStringLiteral("not YAML: no document can be read here")
                                                : QStringLiteral("a second document: one unit a file"));
        } else
            ok = parser.read(YAML::Load(text), &read);
    } catch (const YAML::Exception &e) {
        // Not YAML (or nested deeper than the parser goes).
        ok = parser.fail(e.mark, QStringLiteral("not YAML: %1").arg(QString::fromStdString(e.msg)));
    } catch (const std::exception &e) {
        // Errors from outside yaml-cpp have no position, so the message carries no line.
        ok = parser.fail(YAML::Mark::null_mark(), QStringLiteral("not readable: %1").arg(QString::fromLocal8Bit(e.what())));
    }
    if (!ok) {
        if (error)
            *error = parser.error();
        return false;
    }
    // Success clears any earlier message in error.
    if (error)
        error->clear();
    if (out)
        *out = read;
    return true;
}

QString UnitDescription::moduleKind(int address) const
{
    // Empty for an address the file does not describe.
    return m_modules.value(address).kind;
}

QString UnitDescription::moduleLabel(int address) const
{
    return m_modules.value(address).label;
}

QStringList UnitDescription::describedValues(int address) const
{
    // In file order; empty for an address the file does not describe.
    return m_modules.value(address).order;
}

ValueDescription UnitDescription::value(int address, const QString &name, ModuleKind kind) const
{
    ValueDescription merged;
    ValueName parts;
    // A malformed name does not split, so the fallback lookup below uses the whole name.
    const bool named = splitName(name, &parts);
    const auto module = m_modules.constFind(address);
    if (module != m_modules.cend()) {
        const auto own = module->values.constFind(name);
        // For an element, the list's own entry is the base, empty when the list is not described.
        if (named && parts.element >= 0) {
            // The list's description, with what the element says over it.
            merged = module->values.value(parts.base);
            if (own != module->values.cend()) {
                const ValueDescription &element = *own;
                // Empty element text leaves the list's text as it is.
                const auto over = [](QString *to, const QString &from) {
                    if (!from.isEmpty())
                        *to = from;
                };
                over(&merged.label, element.label);
                over(&merged.unit, element.unit);
                over(&merged.format, element.format);
                const auto overBound = [](std::optional<double> *to, const std::optional<double> &from) {
                    if (from)
                        *to = from;
                };
                // A side the element leaves open stays the list's; both sides
                // given replace the list's bounds.
                overBound(&merged.rangeLow, element.rangeLow);
                overBound(&merged.rangeHigh, element.rangeHigh);
                overBound(&merged.warningLow, element.warningLow);
                overBound(&merged.warningHigh, element.warningHigh);
                overBound(&merged.alarmLow, element.alarmLow);
                overBound(&merged.alarmHigh, element.alarmHigh);
            }
        } else if (own != module->values.cend()) {
            merged = *own;
        }
    }
    // Always the asked name, even when the description came from the list's entry.
    merged.name = name;
    // The catalogue format is looked up for the kind passed in, not the kind written in the file.
    if (merged.format.isEmpty()) {
        const QList<PropertyInfo> infos = ModuleCatalogue::properties(kind);
        if (const PropertyInfo *info = findInfo(infos, named ? parts.base : name))
            merged.format = info->format;
    }
    return merged;
}

ValueQuality UnitDescription::quality(int address, const QString &name, ModuleKind kind, const QVariant &value,
                                      bool answered) const
{
    // A missing or invalid answer is Invalid whatever the description says.
    if (!answered || !value.isValid())
        return ValueQuality::Invalid;
    if (value.typeId() != QMetaType::QVariantList)
        return this->value(address, name, kind).quality(value, true);
    const QVariantList elements = value.toList();
    ValueQuality worst = ValueQuality::Valid;
    // Each element is rated by its "name[i]" description; the worst rating wins. An empty list
    // stays Valid.
    for (qsizetype i = 0; i < elements.size(); ++i) {
        const ValueDescription element = this->value(address, QStringLiteral("%1[%2]").arg(name).arg(i), kind);
        worst = ValueDescription::worse(worst, element.quality(elements.at(i), true));
    }
    return worst;
}

bool UnitDescription::accepts(int address, const QString &name, ModuleKind kind, const QVariant &value,
                              QString *why) const
{
    // Modules the file does not describe take any write.
    if (!m_modules.contains(address))
        return true;
    if (value.typeId() == QMetaType::QVariantList) {
        const QVariantList elements = value.toList();
        // The first element refused stops the loop, and its reason is left in why.
        for (qsizetype i = 0; i < elements.size(); ++i) {
            const ValueDescription element = this->value(address, QStringLiteral("%1[%2]").arg(name).arg(i), kind);
            if (!element.accepts(elements.at(i), why))
                return false;
        }
        return true;
    }
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap fields = value.toMap();
        // Each field is checked under its own name, recursively, so nested lists and maps are
        // split the same way.
        for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
            if (!accepts(address, it.key(), kind, it.value(), why))
                return false;
        }
        return true;
    }
    return this->value(address, name, kind).accepts(value, why);
}

QStringList UnitDescription::kindMismatches(const QList<BusModule> &found) const
{
    QStringList texts;
    for (const BusModule &module : found) {
        const QString written = moduleKind(module.address);
        // A module with no kind in the file, or with the kind found, gives no text. Modules
        // described in the file but not found give none either.
        if (written.isEmpty() || written == ModuleCatalogue::kindName(module.kind))
            continue;
        const QString file = m_path.isEmpty() ? QStringLiteral("the unit description") : m_path;
        texts.append(QStringLiteral("module %1 is %2, but %3 says %4")
                             .arg(QString::number(module.address), ModuleCatalogue::kindName(module.kind), file,
                                  written));
    }
    return texts;
}

QByteArray UnitDescription::skeleton(const QList<BusModule> &modules, const QString &unitName)
{
    QString out;
    out += QStringLiteral(
            "# What the values of this control unit mean: fill in labels and units,\n"
            "# delete what needs none. Keys of a value: label, unit, format (printf,\n"
            "# e.g. \"%.3f\"), range (what a write may send), warning and alarm\n"
            "# ([low, high], null for an open side).\n");
    // Quoted, so any unit name reads back as the same text.
    out += QStringLiteral("unit: %1\n").arg(quoted(unitName));
    // An empty bus gives an empty map instead of a "modules:" key with nothing under it.
    out += modules.isEmpty() ? QStringLiteral("modules: {}\n") : QStringLiteral("modules:\n");
    for (const BusModule &module : modules) {
        const QString kind = ModuleCatalogue::kindName(module.kind);
        out += QStringLiteral("  %1:\n").arg(module.address);
        // The comment text is made single-line, so firmware and description texts cannot break the
        // YAML.
        QString found = ModuleCatalogue::kindDisplayName(module.kind);
        if (!commentText(module.firmwareVersion).isEmpty())
            found += QStringLiteral(", firmware ") + commentText(module.firmwareVersion);
        if (!commentText(module.description).isEmpty())
            found += QStringLiteral(", \"") + commentText(module.description) + QLatin1Char('"');
        out += QStringLiteral("    kind: %1  # %2\n").arg(kind, found);
        out += QStringLiteral("    label: \"\"\n");

        // Measured values first: they are what a lab labels first.
        QStringList lines[2];
        for (const PropertyInfo &info : ModuleCatalogue::properties(module.kind)) {
            // Unreadable values, records and identity values get no line.
            if (!info.isReadable() || info.type == PropertyInfo::Record
                || info.group == QLatin1String(CommonDriver::IdentityGroup))
                continue;
            // A write-only value has no reading to describe; a writable one
            // gets its (open) range to fill in.
            const QString body = info.isWritable() && isNumber(info.type)
                    ? QStringLiteral("{label: \"\", unit: \"\", range: [null, null]}")
                    : QStringLiteral("{label: \"\", unit: \"\"}");
            // List types expand to one line per element, e.g. four for a FloatList, named
            // "name[0]" to "name[3]".
            const int count = elementCount(info.type);
            QStringList names;
            if (count == 0)
                names.append(info.name);
            for (int i = 0; i < count; ++i)
                names.append(QStringLiteral("%1[%2]").arg(info.name).arg(i));
            for (const QString &name : names)
                lines[info.live ? 0 : 1].append(QStringLiteral("      %1: %2  # %3\n")
                                                        .arg(quoted(name), body, info.description));
        }
        // Writes an empty map rather than leaving "values" null.
        if (lines[0].isEmpty() && lines[1].isEmpty()) {
            out += QStringLiteral("    values: {}\n");
            continue;
        }
        out += QStringLiteral("    values:\n");
        out += lines[0].join(QString());
        // The settings heading appears only when there are such values.
        if (!lines[1].isEmpty())
            out += QStringLiteral("      # settings and calibration\n") + lines[1].join(QString());
    }
    return out.toUtf8();
}
