/*
 * Turns zk-web's YAML configuration and its text forms (listen address, durations, unit names)
 * into a WebSettings. parse walks the top-level keys and hands each to its own check. Any problem
 * throws a ParseError that carries a line number. The catch blocks turn that into a "file:line:
 * message" error. All work is done on a copy of the caller's settings, so a failing file changes
 * nothing, while keys the file leaves out keep their earlier values; check is meant to run once
 * the file and the command line have both been applied.
 */
#include "websettings.h"

#include "linkspec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <yaml-cpp/yaml.h>

namespace {

// Exception thrown during parsing; it keeps the offending node's line, moved from yaml-cpp's
// zero-based mark to the one-based line a user sees.
class ParseError
{
public:
    ParseError(const YAML::Node &node, const QString &text)
        : line(node.Mark().line + 1)
        , message(text)
    {
    }
    int line;
    QString message;
};

// Maps, lists and an empty value ("key:" with nothing after it) are not scalars, so each of them
// fails here with "must be text".
QString scalar(const YAML::Node &node, const QString &key)
{
    if (!node.IsScalar())
        throw ParseError(node, QStringLiteral("\"%1\" must be text").arg(key));
    return QString::fromStdString(node.Scalar());
}

// A relative path is resolved against the configuration file's directory and cleaned, so
// "description: cryostat-1.yaml" in /etc/zk-web/zk.yaml becomes /etc/zk-web/cryostat-1.yaml; an
// empty value stays empty.
QString pathValue(const YAML::Node &node, const QString &key, const QDir &base)
{
    const QString text = scalar(node, key);
    return text.isEmpty() ? text : QDir::cleanPath(base.absoluteFilePath(text));
}

// Units from the file replace any units set earlier rather than adding to them, and an empty list
// is an error.
void parseUnits(const YAML::Node &node, const QDir &base, WebSettings *out)
{
    if (!node.IsSequence() || node.size() == 0)
        throw ParseError(node, QStringLiteral("\"units\" must be a list of units"));
    out->units.clear();
    QSet<QString> names;
    for (const YAML::Node &entry : node) {
        if (!entry.IsMap())
            throw ParseError(entry, QStringLiteral("a unit must be a map with name, link and description"));
        UnitMonitor::Settings unit;
        for (const auto &item : entry) {
            const QString key = QString::fromStdString(item.first.Scalar());
            if (key == QLatin1String("name"))
                unit.id = scalar(item.second, key);
            else if (key == QLatin1String("link"))
                unit.link = scalar(item.second, key);
            else if (key == QLatin1String("description"))
                unit.descriptionPath = pathValue(item.second, key, base);
            else
                throw ParseError(item.first, QStringLiteral("unknown key \"%1\" in a unit").arg(key));
        }
        // The link is parsed only to reject a bad one early; the parsed LinkSpec is discarded and
        // the text is kept.
        if (unit.link.isEmpty())
            throw ParseError(entry, QStringLiteral("a unit needs a link"));
        QString why;
        LinkSpec spec;
        if (!LinkSpec::parse(unit.link, &spec, &why))
            throw ParseError(entry, QStringLiteral("link \"%1\": %2").arg(unit.link, why));
        // An unnamed unit is named by its position, so a third unit without a name becomes
        // "unit3"; such a name can collide with an explicit one, which the duplicate check below
        // reports.
        if (unit.id.isEmpty())
            unit.id = QStringLiteral("unit%1").arg(out->units.size() + 1);
        if (!WebSettings::isUnitName(unit.id))
            throw ParseError(entry, QStringLiteral("unit name \"%1\": letters, digits, '.', '_' and '-' only").arg(unit.id));
        if (names.contains(unit.id))
            throw ParseError(entry, QStringLiteral("unit name \"%1\" given twice").arg(unit.id));
        names.insert(unit.id);
        out->units.append(unit);
    }
}

} // namespace

bool WebSettings::parseListen(const QString &text, QHostAddress *address, quint16 *port, QString *error)
{
    // Group 1 is a bracketed IPv6 address and group 2 is a host without colons or brackets, which
    // may be empty. Group 3 is the port, up to five digits, so "99999" matches and is rejected
    // only by the range test. Port 0 passes.
    static const QRegularExpression form(QStringLiteral("^(?:\\[([0-9A-Fa-f:.]+)\\]|([^:\\[\\]]*)):([0-9]{1,5})$"));
    const QRegularExpressionMatch match = form.match(text);
    const int number = match.hasMatch() ? match.captured(3).toInt() : -1;
    if (!match.hasMatch() || number > 65535) {
        *error = QStringLiteral("bad listen address \"%1\" (HOST:PORT, [IPv6]:PORT)").arg(text);
        return false;
    }
    const QString host = match.hasCaptured(1) ? match.captured(1) : match.captured(2);
    QHostAddress parsed;
    if (host.isEmpty() || host == QLatin1String("localhost"))
        parsed = QHostAddress(QHostAddress::LocalHost);
    else if (!parsed.setAddress(host) || (match.hasCaptured(1) && parsed.protocol() != QAbstractSocket::IPv6Protocol)) {
        *error = QStringLiteral("bad listen address \"%1\": the host must be an IP address or localhost").arg(text);
        return false;
    }
    *address = parsed;
    *port = quint16(number);
    return true;
}

bool WebSettings::parseDuration(const QString &text, qint64 *ms)
{
    // Up to nine digits, optional spaces, then an optional unit letter; no letter means seconds.
    // "7d" gives 7 × 86400 × 1000 = 604800000 ms. The largest value, 999999999w, is about 6e17 ms
    // and still fits in qint64.
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,9})\\s*([smhdw]?)$"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch())
        return false;
    static const QHash<QString, qint64> seconds{{QString(), 1}, {QStringLiteral("s"), 1}, {QStringLiteral("m"), 60},
                                                {QStringLiteral("h"), 3600}, {QStringLiteral("d"), 86400},
                                                {QStringLiteral("w"), 7 * 86400}};
    *ms = match.captured(1).toLongLong() * seconds.value(match.captured(2)) * 1000;
    return true;
}

bool WebSettings::isUnitName(const QString &text)
{
    // Between 1 and 64 characters.
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
    return form.match(text).hasMatch();
}

bool WebSettings::loadFile(const QString &path, WebSettings *out, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    // Only the first 1 MiB of the file is read and parsed.
    return parse(file.read(1024 * 1024), path, out, error);
}

bool WebSettings::parse(const QByteArray &yaml, const QString &fileName, WebSettings *out, QString *error)
{
    // Working copy; the caller's settings are overwritten only after the whole file has parsed.
    WebSettings settings = *out;
    const QDir base = QFileInfo(fileName).absoluteDir();
    try {
        const YAML::Node root = YAML::Load(yaml.toStdString());
        if (!root.IsMap())
            throw ParseError(root, QStringLiteral("not a zk-web configuration (a map with units)"));
        for (const auto &entry : root) {
            const QString key = QString::fromStdString(entry.first.Scalar());
            const YAML::Node &value = entry.second;
            if (key == QLatin1String("listen")) {
                QString why;
                if (!parseListen(scalar(value, key), &settings.listenAddress, &settings.port, &why))
                    throw ParseError(value, why);
            } else if (key == QLatin1String("data")) {
                settings.dataDir = pathValue(value, key, base);
            } else if (key == QLatin1String("token-file")) {
                settings.tokenFile = pathValue(value, key, base);
            } else if (key == QLatin1String("cert")) {
                settings.certFile = pathValue(value, key, base);
            } else if (key == QLatin1String("key")) {
                settings.keyFile = pathValue(value, key, base);
            } else if (key == QLatin1String("poll")) {
                bool ok = false;
                // toInt fails on anything that is not an integer; the range is MinPollMs to
                // MaxPollMs, that is, 100 ms to one hour.
                settings.pollMs = scalar(value, key).toInt(&ok);
                if (!ok || settings.pollMs < MinPollMs || settings.pollMs > MaxPollMs)
                    throw ParseError(value, QStringLiteral("\"poll\" must be %1 to %2 ms").arg(MinPollMs).arg(MaxPollMs));
            } else if (key == QLatin1String("retention")) {
                if (!value.IsMap())
                    throw ParseError(value, QStringLiteral("\"retention\" must be a map with raw and minute"));
                for (const auto &item : value) {
                    const QString which = QString::fromStdString(item.first.Scalar());
                    // The retention map may give raw, minute or both; any value it leaves out
                    // keeps what it had before.
                    qint64 *target = which == QLatin1String("raw") ? &settings.retention.rawMs
                            : which == QLatin1String("minute")     ? &settings.retention.minuteMs
                                                                   : nullptr;
                    if (!target)
                        throw ParseError(item.first, QStringLiteral("unknown key \"%1\" in retention").arg(which));
                    if (!parseDuration(scalar(item.second, which), target))
                        throw ParseError(item.second, QStringLiteral("bad duration (90s, 30m, 12h, 7d, 52w)"));
                }
            } else if (key == QLatin1String("allow-hosts")) {
                if (!value.IsSequence())
                    throw ParseError(value, QStringLiteral("\"allow-hosts\" must be a list of host names"));
                // Host names are lower-cased and appended to any already present, so names given
                // earlier are kept and duplicates are not removed.
                for (const YAML::Node &host : value)
                    settings.allowedHosts.append(scalar(host, key).toLower());
            } else if (key == QLatin1String("units")) {
                parseUnits(value, base, &settings);
            } else {
                throw ParseError(entry.first, QStringLiteral("unknown key \"%1\"").arg(key));
            }
        }
    } catch (const ParseError &failure) {
        *error = QStringLiteral("%1:%2: %3").arg(fileName).arg(failure.line).arg(failure.message);
        return false;
    } catch (const YAML::Exception &failure) {
        *error = QStringLiteral("%1:%2: %3").arg(fileName).arg(failure.mark.line + 1).arg(QString::fromStdString(failure.msg));
        return false;
    }
    *out = settings;
    return true;
}

bool WebSettings::check(QString *error) const
{
    if (units.isEmpty()) {
        *error = QStringLiteral("no unit to watch: give a LINK or --config");
        return false;
    }
    // TLS needs the certificate and the key together: either both or neither.
    if (certFile.isEmpty() != keyFile.isEmpty()) {
        *error = QStringLiteral("TLS needs both --cert and --key");
        return false;
    }
    // Minute rows are built from raw rows, so raw rows must be kept at least 10 minutes, and
    // minute rows at least as long as raw rows. Raw 7d with minute 365d passes; raw 5m fails.
    constexpr qint64 MinRawMs = 10 * 60 * 1000; // minutes are folded from raw rows
    if (retention.rawMs < MinRawMs || retention.minuteMs < retention.rawMs) {
        *error = QStringLiteral("retention: raw rows must be kept 10 minutes at least, minutes at least as long");
        return false;
    }
    return true;
}
