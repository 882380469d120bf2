/*
 * Reads a unit's YAML description and answers questions about it. load reads the file and passes
 * its bytes to parse, which fills a local UnitMeaning through parseModules and parseValue and
 * copies it into *out only on success, so a failed load leaves *out as it was. A broken rule
 * throws a ParseError carrying a 1-based line; parse catches it and, like yaml-cpp's own errors,
 * turns it into "file:line: message". Afterwards moduleLabel and value look things up by module
 * address and value name, while Value::quality and Value::accepts judge live values and writes
 * against the described bounds.
 */
#include "unitmeaning.h"

#include <QFile>
#include <QRegularExpression>

#include <yaml-cpp/yaml.h>

#include <cmath>

namespace {

// Thrown only while parsing and caught in parse. mark.line counts from 0, so 1 is added for the
// messages.
class ParseError
{
public:
    ParseError(const YAML::Mark &mark, const QString &text)
        : line(mark.line + 1)
        , message(text)
    {
    }
    int line;
    QString message;
};

QString text(const YAML::Node &node)
{
    return QString::fromStdString(node.Scalar());
}

// Used for every text field, so that a list or map where text is expected, such as label: [a, b],
// is reported with its line.
QString scalar(const YAML::Node &node, const QString &what)
{
    if (!node.IsScalar())
        throw ParseError(node.Mark(), QStringLiteral("%1 must be text").arg(what));
    return text(node);
}

// "[low, high]" with null for an open side.
void bounds(const YAML::Node &node, const QString &what, std::optional<double> *low, std::optional<double> *high)
{
    // Exactly two items are required. A null side leaves its optional untouched, so it must be
    // empty on entry; e.g. [0, null] sets only low, to 0. A side that is not a finite number is
    // rejected.
    if (!node.IsSequence() || node.size() != 2)
        throw ParseError(node.Mark(), QStringLiteral("%1 must be [low, high]").arg(what));
    std::optional<double> *sides[2] = {low, high};
    for (std::size_t i = 0; i < 2; ++i) {
        const YAML::Node side = node[i];
        if (side.IsNull())
            continue;
        bool ok = false;
        const double value = side.IsScalar() ? text(side).toDouble(&ok) : 0.0;
        if (!ok || !std::isfinite(value))
            throw ParseError(side.Mark(), QStringLiteral("%1 bounds must be numbers or null").arg(what));
        *sides[i] = value;
    }
    // [5, 1] fails here; equal bounds such as [3, 3] pass.
    if (*low && *high && **low > **high)
        throw ParseError(node.Mark(), QStringLiteral("%1: low above high").arg(what));
}

// printf conversions for one number, and nothing that reads beyond it.
bool isNumberFormat(const QString &format)
{
    // Allows exactly one conversion: flags, a width of up to two digits, an optional precision of
    // one or two digits and one of f, e, E, g, G, d, i, u, x, X. Any other % in the text fails the
    // match, e.g. "%.1f °C" passes while "%s" and "%5.2f %%" fail.
    static const QRegularExpression form(QStringLiteral("^[^%]*%[-+ 0#]*[0-9]{0,2}(\\.[0-9]{1,2})?[feEgGdiuxX][^%]*$"));
    return form.match(format).hasMatch();
}

} // namespace

UnitMeaning::Quality UnitMeaning::Value::quality(const QVariant &value, bool answered) const
{
    // A value that was not answered, or is an invalid variant, is Invalid.
    if (!answered || !value.isValid())
        return Quality::Invalid;
    bool ok = false;
    const double number = value.toDouble(&ok);
    // A value that does not convert to a number, and text even when it would convert, counts as
    // Valid without any bounds check.
    if (!ok || value.typeId() == QMetaType::QString)
        return Quality::Valid;
    const auto outside = [number](const std::optional<double> &low, const std::optional<double> &high) {
        return (low && number < *low) || (high && number > *high);
    };
    // Alarm bounds are tried before warning bounds, so with warning [10, 80] and alarm [0, 90] the
    // value 85 is Warning, 95 is Alarm and 50 is Valid. A value equal to a bound counts as inside.
    if (outside(alarmLow, alarmHigh))
        return Quality::Alarm;
    if (outside(warningLow, warningHigh))
        return Quality::Warning;
    return Quality::Valid;
}

bool UnitMeaning::Value::accepts(const QVariant &value, const QString &name, QString *why) const
{
    // Without a range, or for a value that does not convert to a number, the write is accepted;
    // why is written only on rejection.
    if (!hasRange())
        return true;
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok)
        return true;
    // E.g. range [0, 100], unit "%", value 120 and name setpoint give "120 is outside the range 0
    // to 100 % of setpoint"; an open side prints as -inf or inf.
    if ((rangeLow && number < *rangeLow) || (rangeHigh && number > *rangeHigh)) {
        const QString low = rangeLow ? QString::number(*rangeLow) : QStringLiteral("-inf");
        const QString high = rangeHigh ? QString::number(*rangeHigh) : QStringLiteral("inf");
        *why = QStringLiteral("%1 is outside the range %2 to %3%4 of %5")
                       .arg(QString::number(number), low, high, unit.isEmpty() ? QString() : QLatin1Char(' ') + unit, name);
        return false;
    }
    return true;
}

bool UnitMeaning::load(const QString &path, UnitMeaning *out, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    if (!parse(file.readAll(), path, out, error))
        return false;
    out->m_path = path;
    return true;
}

bool UnitMeaning::parse(const QByteArray &yaml, const QString &fileName, UnitMeaning *out, QString *error)
{
    // Built apart and copied into *out only at the end, so a half-parsed description never reaches
    // the caller.
    UnitMeaning meaning;
    try {
        const YAML::Node root = YAML::Load(yaml.toStdString());
        // An empty document gives a null root and so an empty description; anything else must be a
        // map, with the keys unit and modules only.
        if (!root.IsNull() && !root.IsMap())
            throw ParseError(root.Mark(), QStringLiteral("not a description (a map with unit and modules)"));
        for (const auto &entry : root) {
            const QString key = text(entry.first);
            if (key == QLatin1String("unit"))
                meaning.m_unitName = scalar(entry.second, key);
            else if (key == QLatin1String("modules"))
                meaning.parseModules(entry.second);
            else
                throw ParseError(entry.first.Mark(), QStringLiteral("unknown key \"%1\"").arg(key));
        }
    } catch (const ParseError &failure) {
        *error = QStringLiteral("%1:%2: %3").arg(fileName).arg(failure.line).arg(failure.message);
        return false;
    } catch (const YAML::Exception &failure) {
        *error = QStringLiteral("%1:%2: %3").arg(fileName).arg(failure.mark.line + 1).arg(QString::fromStdString(failure.msg));
        return false;
    }
    *out = meaning;
    return true;
}

void UnitMeaning::parseModules(const YAML::Node &modules)
{
    if (!modules.IsMap())
        throw ParseError(modules.Mark(), QStringLiteral("modules must be a map of addresses"));
    for (const auto &entry : modules) {
        bool ok = false;
        const int address = text(entry.first).toInt(&ok);
        // An address must be an integer from 0 to 31; "32" or "a" is rejected and quoted as
        // written.
        if (!ok || address < 0 || address > 31)
            throw ParseError(entry.first.Mark(), QStringLiteral("bad address \"%1\" (0 to 31)").arg(text(entry.first)));
        if (!entry.second.IsMap())
            throw ParseError(entry.second.Mark(), QStringLiteral("module %1 must be a map").arg(address));
        Module module;
        for (const auto &field : entry.second) {
            const QString key = text(field.first);
            if (key == QLatin1String("label")) {
                module.label = scalar(field.second, key);
            } else if (key == QLatin1String("kind")) {
                // kind must be text but is not stored here.
                scalar(field.second, key); // the library compares it with the module found
            } else if (key == QLatin1String("values")) {
                if (!field.second.IsMap())
                    throw ParseError(field.second.Mark(), QStringLiteral("values must be a map"));
                // Each value is keyed by its name; parseValue gets the name only for its messages.
                for (const auto &value : field.second)
                    module.values.insert(text(value.first), parseValue(value.second, text(value.first)));
            } else {
                throw ParseError(field.first.Mark(), QStringLiteral("unknown key \"%1\" in module %2").arg(key).arg(address));
            }
        }
        m_modules.insert(address, module);
    }
}

UnitMeaning::Value UnitMeaning::parseValue(const YAML::Node &node, const QString &name)
{
    if (!node.IsMap())
        throw ParseError(node.Mark(), QStringLiteral("value %1 must be a map").arg(name));
    Value value;
    // Marks this Value as coming from the file, unlike the default-constructed Value that value()
    // returns for anything not described.
    value.described = true;
    for (const auto &item : node) {
        const QString key = text(item.first);
        if (key == QLatin1String("label")) {
            value.label = scalar(item.second, key);
        } else if (key == QLatin1String("unit")) {
            value.unit = scalar(item.second, key);
        } else if (key == QLatin1String("format")) {
            value.format = scalar(item.second, key);
            if (!isNumberFormat(value.format))
                throw ParseError(item.second.Mark(),
                                 QStringLiteral("format \"%1\" is not a printf format for one number").arg(value.format));
        } else if (key == QLatin1String("range")) {
            bounds(item.second, key, &value.rangeLow, &value.rangeHigh);
        } else if (key == QLatin1String("warning")) {
            bounds(item.second, key, &value.warningLow, &value.warningHigh);
        } else if (key == QLatin1String("alarm")) {
            bounds(item.second, key, &value.alarmLow, &value.alarmHigh);
        } else {
            throw ParseError(item.first.Mark(), QStringLiteral("unknown key \"%1\" in value %2").arg(key, name));
        }
    }
    return value;
}

QString UnitMeaning::moduleLabel(int address) const
{
    // An address that is not described gives the label of a default-constructed Module.
    return m_modules.value(address).label;
}

// The kind argument is not used. The lookup goes by address and then by name, and a miss at either
// level gives a default-constructed Value.
UnitMeaning::Value UnitMeaning::value(int address, const QString &name, ModuleKind) const
{
    const auto module = m_modules.constFind(address);
    if (module == m_modules.cend())
        return {};
    return module->values.value(name);
}

void UnitMeaning::applyTo(BusSession *) const
{
    // The session takes no description yet; writes are checked against the
    // range here until it does.
}

QString UnitMeaning::qualityName(Quality quality)
{
    // Invalid, and any value not listed, gives "invalid".
    switch (quality) {
    case Quality::Valid: return QStringLiteral("valid");
    case Quality::Warning: return QStringLiteral("warning");
    case Quality::Alarm: return QStringLiteral("alarm");
    case Quality::Invalid: break;
    }
    return QStringLiteral("invalid");
}

QStringList UnitMeaning::processes(ModuleKind kind)
{
    // The processes of the library run on the temperature module M1 only.
    if (kind == ModuleKind::TempM1)
        return {QStringLiteral("recycle"), QStringLiteral("relayOff")};
    return {};
}
