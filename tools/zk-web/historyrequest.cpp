/*
 * Turns a history query string into checked fields, then renders a HistoryStore::Series as JSON or
 * CSV. parse refuses any parameter outside its known set before reading the rest. It fills a
 * missing "to" with now and a missing "from" with an hour before "to", then bounds the span and
 * the point count; parseTime reads both times. json writes the point array by hand and splices it
 * into a compact header object, while csvText picks its columns by whether the series is
 * aggregated.
 */
#include "historyrequest.h"

#include "valuequality.h"
#include "websettings.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QUrlQuery>

namespace {

// UTC with milliseconds, so CSV times read the same whatever the machine's time zone.
QString isoTime(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

// An empty field for a gap; otherwise the shortest text that reads back as the same double.
QByteArray number(const std::optional<double> &value)
{
    return value ? QByteArray::number(*value, 'g', QLocale::FloatingPointShortest) : QByteArray();
}

} // namespace

bool HistoryRequest::parseTime(const QString &text, qint64 *ms)
{
    // A bare run of up to 15 digits is taken as ms since the epoch, so a digits-only text never
    // reaches the ISO parser.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,15}$"));
    if (digits.match(text).hasMatch()) {
        *ms = text.toLongLong();
        return true;
    }
    // Long texts are refused before they reach the ISO parser.
    if (text.size() > 40)
        return false;
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        return false;
    // A time with no zone is read as UTC, so it gives the same ms as the same text ending in "Z".
    if (time.timeSpec() == Qt::LocalTime)
        time.setTimeSpec(Qt::UTC);
    *ms = time.toMSecsSinceEpoch();
    return true;
}

bool HistoryRequest::parse(const QUrlQuery &query, qint64 now, HistoryRequest *out, QString *error)
{
    static const QSet<QString> known{QStringLiteral("unit"), QStringLiteral("address"), QStringLiteral("name"),
                                     QStringLiteral("from"), QStringLiteral("to"), QStringLiteral("points"),
                                     QStringLiteral("format")};
    HistoryRequest request;
    // Every name is checked before any value is read; the echoed name is cut to 32 characters.
    for (const auto &item : query.queryItems(QUrl::FullyDecoded)) {
        if (!known.contains(item.first)) {
            *error = QStringLiteral("unknown parameter \"%1\"").arg(item.first.left(32));
            return false;
        }
    }
    // A missing key yields an empty string, which fails the address and name checks below.
    const auto value = [&query](const char *key) { return query.queryItemValue(QLatin1String(key), QUrl::FullyDecoded); };
    request.unit = value("unit");
    if (!WebSettings::isUnitName(request.unit)) {
        *error = QStringLiteral("\"unit\" must be a unit's name");
        return false;
    }
    bool ok = false;
    request.address = value("address").toInt(&ok);
    if (!ok || request.address < 0 || request.address > 31) {
        *error = QStringLiteral("\"address\" must be 0 to 31");
        return false;
    }
    // A letter, then up to 63 letters, digits or underscores, and optionally an element index of
    // up to three digits, as in "relays[1]".
    static const QRegularExpression nameForm(QStringLiteral("^[A-Za-z][A-Za-z0-9_]{0,63}(\\[[0-9]{1,3}\\])?$"));
    request.name = value("name");
    if (!nameForm.match(request.name).hasMatch()) {
        *error = QStringLiteral("\"name\" must be a value's name");
        return false;
    }
    // "to" is settled first because the default "from" derives from it: to = now and from = now -
    // 3600000, the last hour.
    request.to = now;
    if (query.hasQueryItem(QStringLiteral("to")) && !parseTime(value("to"), &request.to)) {
        *error = QStringLiteral("\"to\" must be an ISO 8601 time or ms since the epoch");
        return false;
    }
    request.from = request.to - 3600 * 1000;
    if (query.hasQueryItem(QStringLiteral("from")) && !parseTime(value("from"), &request.from)) {
        *error = QStringLiteral("\"from\" must be an ISO 8601 time or ms since the epoch");
        return false;
    }
    // Equal ends pass. MaxRangeMs is 34560000000, so a one-hour default span is far inside it.
    if (request.from > request.to || request.to - request.from > MaxRangeMs) {
        *error = QStringLiteral("the range must run forward and span at most 400 days");
        return false;
    }
    // Without "points" the default of 4000 from the header stays.
    if (query.hasQueryItem(QStringLiteral("points"))) {
        request.points = value("points").toInt(&ok);
        if (!ok || request.points < 10 || request.points > MaxPoints) {
            *error = QStringLiteral("\"points\" must be 10 to %1").arg(MaxPoints);
            return false;
        }
    }
    const QString format = value("format");
    if (!format.isEmpty() && format != QLatin1String("csv") && format != QLatin1String("json")) {
        *error = QStringLiteral("\"format\" must be json or csv");
        return false;
    }
    // An empty or absent format means JSON.
    request.csv = format == QLatin1String("csv");
    *out = request;
    return true;
}

QByteArray HistoryRequest::json(const HistoryStore::Series &series) const
{
    // Written by hand: a week of points through QJsonArray costs several
    // times the memory and time.
    QByteArray points;
    // Roughly 48 bytes per serialized point.
    points.reserve(series.points.size() * 48);
    for (const HistoryStore::Point &point : series.points) {
        if (!points.isEmpty())
            points += ',';
        // JSON null marks a gap or a missing minimum or maximum.
        const auto field = [](const std::optional<double> &value) {
            return value ? QByteArray::number(*value, 'g', QLocale::FloatingPointShortest) : QByteArray("null");
        };
        points += '[' + QByteArray::number(point.t) + ',' + field(point.value) + ',' + field(point.min) + ','
                + field(point.max) + ']';
    }
    const QJsonObject head{{QStringLiteral("unit"), unit},
                           {QStringLiteral("address"), address},
                           {QStringLiteral("name"), name},
                           {QStringLiteral("from"), double(from)},
                           {QStringLiteral("to"), double(to)},
                           {QStringLiteral("aggregated"), series.aggregated},
                           {QStringLiteral("step"), double(series.stepMs)}};
    QByteArray out = QJsonDocument(head).toJson(QJsonDocument::Compact);
    // Compact output ends with the object's "}", so removing it lets the points array be appended
    // as one more member before closing again.
    out.chop(1); // the closing brace
    return out + ",\"points\":[" + points + "]}";
}

QByteArray HistoryRequest::csvText(const HistoryStore::Series &series) const
{
    // In aggregated rows the mean column is point.value.
    QByteArray out = series.aggregated ? "time,min,mean,max,samples,unanswered\n" : "time,value,quality\n";
    for (const HistoryStore::Point &point : series.points) {
        out += isoTime(point.t).toLatin1() + ',';
        if (series.aggregated) {
            out += number(point.min) + ',' + number(point.value) + ',' + number(point.max) + ','
                    + QByteArray::number(point.samples) + ',' + QByteArray::number(point.unanswered) + '\n';
        } else {
            // The stored quality is clamped to 0..3 before it is named, so an out-of-range number
            // maps to the nearest end.
            out += number(point.value) + ','
                    + qualityName(ValueQuality(qBound(0, point.quality, 3))).toLatin1() + '\n';
        }
    }
    return out;
}
