#include "historystore.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <utility>

Q_LOGGING_CATEGORY(lcHistory, "zk.web.history", QtWarningMsg)

namespace {

constexpr qint64 MinuteMs = 60 * 1000;
constexpr int FlushMs = 1000;
// Rows move from "recent" to "raw" every few minutes: each move rewrites
// the last page of every value's range, so seldom is cheap.
constexpr int MaintainMs = 5 * 60 * 1000;
// Retention deletes touch the first page of every value's range: hourly,
// or more often for a short retention, which would otherwise grow by half.
constexpr qint64 RetentionEveryMs = 3600 * 1000;
constexpr int RetentionRounds = 24;
// A minute is folded once its last rows are surely written (a flush a second).
constexpr qint64 FoldLagMs = 5000;
// A batch this large is written at once rather than waiting for the timer.
constexpr int FlushRows = 5000;
// Raw rows are served for a range only as long as it holds no more than
// this many polls; a longer one comes from the minutes.
constexpr qint64 MaxRawPoints = 50000;

QVariant nullableDouble(const std::optional<double> &value)
{
    return value ? QVariant(*value) : QVariant(QMetaType(QMetaType::Double));
}

std::optional<double> optionalDouble(const QVariant &value)
{
    if (value.isNull())
        return std::nullopt;
    return value.toDouble();
}

} // namespace

HistoryStore::HistoryStore(QObject *parent)
    : QObject(parent)
    , m_connection(QStringLiteral("zk-web-history-%1").arg(quintptr(this), 0, 16))
{
    m_flushTimer.setInterval(FlushMs);
    connect(&m_flushTimer, &QTimer::timeout, this, [this] { flush(); });
    m_maintainTimer.setInterval(MaintainMs);
    connect(&m_maintainTimer, &QTimer::timeout, this, [this] { maintain(QDateTime::currentMSecsSinceEpoch()); });
}

HistoryStore::~HistoryStore()
{
    close();
}

bool HistoryStore::exec(const QString &statement, QString *error)
{
    QSqlQuery query(m_db);
    if (query.exec(statement))
        return true;
    if (error)
        *error = query.lastError().text();
    qCWarning(lcHistory) << statement << query.lastError().text();
    return false;
}

bool HistoryStore::open(const QString &path, QString *error)
{
    close();
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        *error = QStringLiteral("Qt's SQLite driver is missing (libqt6sql6-sqlite)");
        return false;
    }
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    m_db.setDatabaseName(path);
    if (!m_db.open()) {
        *error = QStringLiteral("%1: %2").arg(path, m_db.lastError().text());
        close();
        return false;
    }
    // New rows go to "recent" in the order they come, which writes one or
    // two pages a second whatever the number of values. Folding moves them
    // to "raw", kept by (series, time) without a separate row id: one b-tree,
    // in the order a history is read, and the smallest file. Written there
    // directly, every second would rewrite the last page of every value (400
    // KB a second for a hundred values, a card's life in a year). The
    // write-ahead log lets a reader in while we write; NORMAL syncs at
    // checkpoints, so a power cut loses the last second at most, never the
    // file.
    const char *const statements[] = {
        "PRAGMA journal_mode=WAL",
        "PRAGMA synchronous=NORMAL",
        "CREATE TABLE IF NOT EXISTS series(id INTEGER PRIMARY KEY, unit TEXT NOT NULL, "
        "address INTEGER NOT NULL, name TEXT NOT NULL, UNIQUE(unit, address, name))",
        "CREATE TABLE IF NOT EXISTS recent(series INTEGER NOT NULL, t INTEGER NOT NULL, v REAL, q INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS raw(series INTEGER NOT NULL, t INTEGER NOT NULL, v REAL, "
        "q INTEGER NOT NULL, PRIMARY KEY(series, t)) WITHOUT ROWID",
        "CREATE TABLE IF NOT EXISTS minute(series INTEGER NOT NULL, t INTEGER NOT NULL, lo REAL, "
        "mean REAL, hi REAL, n INTEGER NOT NULL, bad INTEGER NOT NULL, q INTEGER NOT NULL, "
        "PRIMARY KEY(series, t)) WITHOUT ROWID",
    };
    for (const char *statement : statements) {
        QString why;
        if (!exec(QString::fromLatin1(statement), &why)) {
            *error = QStringLiteral("%1: %2").arg(path, why);
            close();
            return false;
        }
    }
    QSqlQuery series(m_db);
    series.exec(QStringLiteral("SELECT id, unit, address, name FROM series"));
    while (series.next()) {
        const QString key = series.value(1).toString() + QLatin1Char('\n') + series.value(2).toString()
                + QLatin1Char('\n') + series.value(3).toString();
        m_series.insert(key, series.value(0).toInt());
    }
    m_path = path;
    m_flushTimer.start();
    m_maintainTimer.start();
    return true;
}

void HistoryStore::close()
{
    if (!m_db.isValid())
        return;
    if (m_db.isOpen())
        flush();
    m_flushTimer.stop();
    m_maintainTimer.stop();
    m_series.clear();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connection);
}

int HistoryStore::seriesId(const QString &unit, int address, const QString &name, bool create)
{
    const QString key = unit + QLatin1Char('\n') + QString::number(address) + QLatin1Char('\n') + name;
    const auto found = m_series.constFind(key);
    if (found != m_series.cend())
        return *found;
    if (!create)
        return -1;
    QSqlQuery insert(m_db);
    insert.prepare(QStringLiteral("INSERT INTO series(unit, address, name) VALUES(?, ?, ?)"));
    insert.addBindValue(unit);
    insert.addBindValue(address);
    insert.addBindValue(name);
    if (!insert.exec()) {
        qCWarning(lcHistory) << "cannot add a series:" << insert.lastError().text();
        return -1;
    }
    const int id = insert.lastInsertId().toInt();
    m_series.insert(key, id);
    return id;
}

void HistoryStore::append(const QString &unit, int address, const QString &name, qint64 msecsSinceEpoch,
                          std::optional<double> value, int quality)
{
    if (!m_db.isOpen())
        return;
    const int series = seriesId(unit, address, name, true);
    if (series < 0)
        return;
    m_pending.append({series, msecsSinceEpoch, value, quality});
    if (m_pending.size() >= FlushRows)
        flush();
}

bool HistoryStore::flush()
{
    if (m_pending.isEmpty() || !m_db.isOpen())
        return true;
    const QList<Pending> rows = std::exchange(m_pending, {});
    if (!m_db.transaction()) {
        qCWarning(lcHistory) << "cannot begin a transaction:" << m_db.lastError().text();
        return false;
    }
    QSqlQuery insert(m_db);
    insert.prepare(QStringLiteral("INSERT INTO recent(series, t, v, q) VALUES(?, ?, ?, ?)"));
    for (const Pending &row : rows) {
        insert.bindValue(0, row.series);
        insert.bindValue(1, row.t);
        insert.bindValue(2, nullableDouble(row.value));
        insert.bindValue(3, row.quality);
        if (!insert.exec()) {
            qCWarning(lcHistory) << "cannot write a value:" << insert.lastError().text();
            m_db.rollback();
            return false;
        }
    }
    return m_db.commit();
}

void HistoryStore::maintain(qint64 now)
{
    if (!m_db.isOpen())
        return;
    flush();
    const qint64 until = (now - FoldLagMs) / MinuteMs * MinuteMs;
    m_db.transaction();
    // Whole minutes: their minimum, mean and maximum, then the rows
    // themselves into "raw" in its order. Rows left by a run that ended
    // before it folded them are folded now.
    QSqlQuery fold(m_db);
    fold.prepare(QStringLiteral(
            "INSERT OR REPLACE INTO minute(series, t, lo, mean, hi, n, bad, q) "
            "SELECT series, (t / 60000) * 60000, min(v), avg(v), max(v), count(v), count(*) - count(v), max(q) "
            "FROM recent WHERE t < ? GROUP BY series, t / 60000"));
    fold.addBindValue(until);
    QSqlQuery move(m_db);
    move.prepare(QStringLiteral("INSERT OR REPLACE INTO raw(series, t, v, q) "
                                "SELECT series, t, v, q FROM recent WHERE t < ? ORDER BY series, t"));
    move.addBindValue(until);
    QSqlQuery forget(m_db);
    forget.prepare(QStringLiteral("DELETE FROM recent WHERE t < ?"));
    forget.addBindValue(until);
    for (QSqlQuery *query : {&fold, &move, &forget}) {
        if (!query->exec())
            qCWarning(lcHistory) << "cannot fold minutes:" << query->lastError().text();
    }
    const qint64 retentionEvery = qMin(RetentionEveryMs, m_retention.rawMs / RetentionRounds);
    if (now - m_lastRetention >= retentionEvery || now < m_lastRetention) {
        // Series by series: each statement then walks one range of the key.
        QSqlQuery dropRaw(m_db);
        dropRaw.prepare(QStringLiteral("DELETE FROM raw WHERE series = ? AND t < ?"));
        QSqlQuery dropMinutes(m_db);
        dropMinutes.prepare(QStringLiteral("DELETE FROM minute WHERE series = ? AND t < ?"));
        for (const int series : std::as_const(m_series)) {
            dropRaw.bindValue(0, series);
            dropRaw.bindValue(1, now - m_retention.rawMs);
            dropRaw.exec();
            dropMinutes.bindValue(0, series);
            dropMinutes.bindValue(1, now - m_retention.minuteMs);
            dropMinutes.exec();
        }
        m_lastRetention = now;
    }
    if (!m_db.commit())
        qCWarning(lcHistory) << "cannot commit the maintenance:" << m_db.lastError().text();
    // The log back into the file and cut to nothing: the disk use is the file's.
    exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
}

HistoryStore::Series HistoryStore::query(const QString &unit, int address, const QString &name, qint64 from,
                                         qint64 to, qint64 periodMs, int maxPoints)
{
    Series result;
    flush();
    const int series = seriesId(unit, address, name, false);
    if (series < 0 || to < from || !m_db.isOpen())
        return result;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const bool rawKept = from >= now - m_retention.rawMs;
    const qint64 rawRange = qMin(m_rawRangeLimitMs, qMax<qint64>(1, periodMs) * MaxRawPoints);
    if (to - from <= rawRange && rawKept) {
        QSqlQuery rows(m_db);
        rows.prepare(QStringLiteral("SELECT t, v, q FROM raw WHERE series = ? AND t >= ? AND t <= ? "
                                    "UNION ALL SELECT t, v, q FROM recent WHERE series = ? AND t >= ? AND t <= ? "
                                    "ORDER BY t"));
        for (int i = 0; i < 2; ++i) {
            rows.addBindValue(series);
            rows.addBindValue(from);
            rows.addBindValue(to);
        }
        rows.exec();
        while (rows.next()) {
            Point point;
            point.t = rows.value(0).toLongLong();
            point.value = optionalDouble(rows.value(1));
            point.min = point.max = point.value;
            point.quality = rows.value(2).toInt();
            point.samples = point.value ? 1 : 0;
            point.unanswered = point.value ? 0 : 1;
            result.points.append(point);
        }
        result.stepMs = qMax<qint64>(1, periodMs);
    } else {
        const qint64 span = qMax<qint64>(1, to - from);
        const qint64 perPoint = (span + qMax(1, maxPoints) - 1) / qMax(1, maxPoints);
        const qint64 bucket = qMax<qint64>(1, (perPoint + MinuteMs - 1) / MinuteMs) * MinuteMs;
        result = aggregate(series, from, to, bucket);
    }
    // Gaps: a point without a value where nothing was recorded for a while
    // (the service or the machine was down), up to now.
    const qint64 gap = 3 * result.stepMs;
    QList<Point> points;
    points.reserve(result.points.size() + 8);
    for (const Point &point : std::as_const(result.points)) {
        if (!points.isEmpty() && point.t - points.constLast().t > gap) {
            Point hole;
            hole.t = points.constLast().t + result.stepMs;
            hole.quality = 3;
            points.append(hole);
        }
        points.append(point);
    }
    if (!points.isEmpty() && qMin(to, now) - points.constLast().t > gap) {
        Point hole;
        hole.t = points.constLast().t + result.stepMs;
        hole.quality = 3;
        points.append(hole);
    }
    result.points = points;
    return result;
}

HistoryStore::Series HistoryStore::aggregate(int series, qint64 from, qint64 to, qint64 bucketMs)
{
    Series result;
    result.aggregated = true;
    result.stepMs = bucketMs;
    QMap<qint64, Point> buckets;
    const auto add = [&buckets](const Point &part) {
        auto found = buckets.find(part.t);
        if (found == buckets.end()) {
            buckets.insert(part.t, part);
            return;
        }
        Point &whole = *found;
        const int samples = whole.samples + part.samples;
        if (part.value && whole.value)
            whole.value = (*whole.value * whole.samples + *part.value * part.samples) / qMax(1, samples);
        else if (part.value)
            whole.value = part.value;
        if (part.min && (!whole.min || *part.min < *whole.min))
            whole.min = part.min;
        if (part.max && (!whole.max || *part.max > *whole.max))
            whole.max = part.max;
        whole.samples = samples;
        whole.unanswered += part.unanswered;
        whole.quality = qMax(whole.quality, part.quality);
    };
    const QString bucket = QString::number(bucketMs);
    QSqlQuery minutes(m_db);
    minutes.prepare(QStringLiteral(
            "SELECT (t / %1) * %1, min(lo), sum(mean * n) / sum(n), max(hi), sum(n), sum(bad), max(q) "
            "FROM minute WHERE series = ? AND t >= ? AND t <= ? GROUP BY 1 ORDER BY 1").arg(bucket));
    minutes.addBindValue(series);
    minutes.addBindValue(from / bucketMs * bucketMs);
    minutes.addBindValue(to);
    // What is not folded yet.
    QSqlQuery recent(m_db);
    recent.prepare(QStringLiteral(
            "SELECT (t / %1) * %1, min(v), avg(v), max(v), count(v), count(*) - count(v), max(q) "
            "FROM recent WHERE series = ? AND t >= ? AND t <= ? GROUP BY 1 ORDER BY 1").arg(bucket));
    recent.addBindValue(series);
    recent.addBindValue(from / bucketMs * bucketMs);
    recent.addBindValue(to);
    for (QSqlQuery *query : {&minutes, &recent}) {
        if (!query->exec()) {
            qCWarning(lcHistory) << "cannot read a history:" << query->lastError().text();
            continue;
        }
        while (query->next()) {
            Point point;
            point.t = query->value(0).toLongLong();
            point.min = optionalDouble(query->value(1));
            point.value = optionalDouble(query->value(2));
            point.max = optionalDouble(query->value(3));
            point.samples = query->value(4).toInt();
            point.unanswered = query->value(5).toInt();
            point.quality = query->value(6).toInt();
            add(point);
        }
    }
    result.points = buckets.values();
    return result;
}

qint64 HistoryStore::diskBytes() const
{
    if (m_path.isEmpty())
        return 0;
    return QFileInfo(m_path).size() + QFileInfo(m_path + QStringLiteral("-wal")).size();
}

qint64 HistoryStore::rawRows() const
{
    QSqlQuery query(m_db);
    return query.exec(QStringLiteral("SELECT (SELECT count(*) FROM raw) + (SELECT count(*) FROM recent)")) && query.next()
            ? query.value(0).toLongLong()
            : 0;
}

qint64 HistoryStore::minuteRows() const
{
    QSqlQuery query(m_db);
    return query.exec(QStringLiteral("SELECT count(*) FROM minute")) && query.next() ? query.value(0).toLongLong() : 0;
}
