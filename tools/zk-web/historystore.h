#ifndef HISTORYSTORE_H
#define HISTORYSTORE_H

#include <QHash>
#include <QMap>
#include <QList>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QTimer>

#include <optional>

/*!
 * Every polled value with its UTC time and quality, in one SQLite file:
 * raw rows for a while (7 days by default), and for a longer time (a year)
 * one row per minute with the minimum, mean and maximum, so that the file
 * stays bounded. An unanswered poll is a row without a value (a gap), never
 * the last value repeated. Rows are written in batches, one transaction a
 * second, to a table of recent rows; maintain() folds their whole minutes
 * and moves them to the raw rows every five minutes, and drops what is past
 * its retention hourly.
 */
class HistoryStore : public QObject
{
    Q_OBJECT
public:
    struct Retention
    {
        qint64 rawMs = 7LL * 24 * 3600 * 1000;
        qint64 minuteMs = 365LL * 24 * 3600 * 1000;
    };

    //! One point of a history: a raw value (min and max equal to it), or a
    //! bucket's minimum, mean and maximum; no value for an outage.
    struct Point
    {
        qint64 t = 0;
        std::optional<double> value;
        std::optional<double> min, max;
        int quality = 0;    //!< the worst quality seen (ValueQuality)
        int samples = 0;    //!< answered polls in a bucket
        int unanswered = 0; //!< unanswered polls in a bucket
    };
    struct Series
    {
        bool aggregated = false;
        qint64 stepMs = 0; //!< the bucket width when aggregated
        QList<Point> points;
    };

    explicit HistoryStore(QObject *parent = nullptr);
    ~HistoryStore() override;

    //! Opens (creating) the file; false with the reason in \a error.
    bool open(const QString &path, QString *error);
    void close();
    QString path() const { return m_path; }
    void setRetention(const Retention &retention) { m_retention = retention; }
    Retention retention() const { return m_retention; }
    //! Raw rows serve ranges up to this long; longer ones come from minutes.
    void setRawRangeLimit(qint64 ms) { m_rawRangeLimitMs = ms; }

    //! Queues one value; \a value empty for an unanswered poll.
    void append(const QString &unit, int address, const QString &name, qint64 msecsSinceEpoch,
                std::optional<double> value, int quality);
    //! Writes what is queued, in one transaction.
    bool flush();
    //! Folds the finished minutes before \a now into minute rows, moves
    //! their rows to the raw rows, and (hourly) drops the rows past their
    //! retention.
    void maintain(qint64 now);

    //! The history of one value from \a from to \a to (ms since the epoch):
    //! raw rows for a short range (up to the raw range limit, and 50000
    //! polls of \a periodMs), else buckets of whole minutes, at most about
    //! \a maxPoints. A gap longer than three \a periodMs (raw) or
    //! buckets (aggregated) gets a point without a value, so that a plot
    //! shows the outage rather than a line across it.
    Series query(const QString &unit, int address, const QString &name, qint64 from, qint64 to,
                 qint64 periodMs, int maxPoints = 4000);

    //! Bytes of the file and its write-ahead log.
    qint64 diskBytes() const;
    //! Rows in the raw and minute tables (for tests and the bench).
    qint64 rawRows() const;
    qint64 minuteRows() const;

private:
    struct Pending
    {
        int series;
        qint64 t;
        std::optional<double> value;
        int quality;
    };
    int seriesId(const QString &unit, int address, const QString &name, bool create);
    bool exec(const QString &statement, QString *error = nullptr);
    Series aggregate(int series, qint64 from, qint64 to, qint64 bucketMs);

    QString m_connection;
    QString m_path;
    QSqlDatabase m_db;
    Retention m_retention;
    qint64 m_rawRangeLimitMs = 6LL * 3600 * 1000;
    qint64 m_lastRetention = 0;
    QHash<QString, int> m_series;
    QList<Pending> m_pending;
    QTimer m_flushTimer;
    QTimer m_maintainTimer;
};

#endif // HISTORYSTORE_H
