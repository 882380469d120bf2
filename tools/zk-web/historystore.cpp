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
constexpr int MaintainMs = 60 * 1000;
// A minute is folded once its last rows are surely written (a flush a second).
constexpr qint64 FoldLagMs = 5000;
// A batch this large is written at once rather than waiting for the timer.
constexpr int FlushRows = 5000;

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
    // Rows are kept by (series, time) without a separate row id: one b-tree
    // per table, which is both the order a history is read in and the
    // smallest file. The write-ahead log lets a reader in while we write;
    // NORMAL syncs at checkpoints, so a power cut loses the last second at
    // most, never the file.
    const char *const statements[] = {
        "PRAGMA journal_mode=WAL",
        "PRAGMA synchronous=NORMAL",
        "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value INTEGER)",
        "CREATE TABLE IF NOT EXISTS series(id INTEGER PRIMARY KEY, unit TEXT NOT NULL, "
        "address INTEGER NOT NULL, name TEXT NOT NULL, UNIQUE(unit, address, name))",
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
    insert.prepare(QStringLiteral("INSERT OR REPLACE INTO raw(series, t, v, q) VALUES(?, ?, ?, ?)"));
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

qint64 HistoryStore::meta(const QString &key) const
{
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("SELECT value FROM meta WHERE key = ?"));
    query.addBindValue(key);
    if (query.exec() && query.next())
        return query.value(0).toLongLong();
    return 0;
}

void HistoryStore::setMeta(const QString &key, qint64 value)
{
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO meta(key, value) VALUES(?, ?)"));
    query.addBindValue(key);
    query.addBindValue(value);
    query.exec();
}

void HistoryStore::maintain(qint64 now)
{
    if (!m_db.isOpen())
        return;
    flush();
    const qint64 until = (now - FoldLagMs) / MinuteMs * MinuteMs;
    qint64 from = meta(QStringLiteral("foldedUntil"));
    if (from == 0)
        from = (until - m_retention.rawMs) / MinuteMs * MinuteMs;
    const qint64 rawCut = now - m_retention.rawMs;
    const qint64 minuteCut = now - m_retention.minuteMs;

    m_db.transaction();
    // Series by series: each statement then walks one range of the primary key.
    QSqlQuery fold(m_db);
    fold.prepare(QStringLiteral(
            "INSERT OR REPLACE INTO minute(series, t, lo, mean, hi, n, bad, q) "
            "SELECT series, (t / 60000) * 60000, min(v), avg(v), max(v), count(v), count(*) - count(v), max(q) "
            "FROM raw WHERE series = ? AND t >= ? AND t < ? GROUP BY t / 60000"));
    QSqlQuery dropRaw(m_db);
    dropRaw.prepare(QStringLiteral("DELETE FROM raw WHERE series = ? AND t < ?"));
    QSqlQuery dropMinutes(m_db);
    dropMinutes.prepare(QStringLiteral("DELETE FROM minute WHERE series = ? AND t < ?"));
    for (const int series : std::as_const(m_series)) {
        if (until > from) {
            fold.bindValue(0, series);
            fold.bindValue(1, from);
            fold.bindValue(2, until);
            if (!fold.exec())
                qCWarning(lcHistory) << "cannot fold minutes:" << fold.lastError().text();
        }
        dropRaw.bindValue(0, series);
        dropRaw.bindValue(1, rawCut);
        dropRaw.exec();
        dropMinutes.bindValue(0, series);
        dropMinutes.bindValue(1, minuteCut);
        dropMinutes.exec();
    }
    if (until > from)
        setMeta(QStringLiteral("foldedUntil"), until);
    if (!m_db.commit())
        qCWarning(lcHistory) << "cannot commit the maintenance:" << m_db.lastError().text();
    // The log back into the file and cut to nothing: it holds a minute of
    // rows at most, and the disk use is the file's.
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
    if (to - from <= m_rawRangeLimitMs && rawKept) {
        QSqlQuery rows(m_db);
        rows.prepare(QStringLiteral("SELECT t, v, q FROM raw WHERE series = ? AND t >= ? AND t <= ? ORDER BY t"));
        rows.addBindValue(series);
        rows.addBindValue(from);
        rows.addBindValue(to);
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
    // What is not folded yet comes from the raw rows.
    const qint64 folded = meta(QStringLiteral("foldedUntil"));
    QSqlQuery recent(m_db);
    recent.prepare(QStringLiteral(
            "SELECT (t / %1) * %1, min(v), avg(v), max(v), count(v), count(*) - count(v), max(q) "
            "FROM raw WHERE series = ? AND t >= ? AND t <= ? GROUP BY 1 ORDER BY 1").arg(bucket));
    recent.addBindValue(series);
    recent.addBindValue(qMax(from, folded));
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
    return query.exec(QStringLiteral("SELECT count(*) FROM raw")) && query.next() ? query.value(0).toLongLong() : 0;
}

qint64 HistoryStore::minuteRows() const
{
    QSqlQuery query(m_db);
    return query.exec(QStringLiteral("SELECT count(*) FROM minute")) && query.next() ? query.value(0).toLongLong() : 0;
}
