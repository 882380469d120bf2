// The history's file: values kept across a restart, unanswered polls and
// outages as gaps, minutes folded into minimum, mean and maximum, rows past
// their retention dropped, and a file that stops growing once they are.

#include "historystore.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

constexpr qint64 Second = 1000;
constexpr qint64 Minute = 60 * Second;
constexpr qint64 Hour = 60 * Minute;

// A value that changes every poll, as a real reading does (a constant one
// would compress better than any real value on disk).
double reading(qint64 t)
{
    return 4.2 + 0.01 * std::sin(double(t) / 7000.0) + double(t % 997) * 1e-7;
}

} // namespace

class TestHistoryStore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void keptAcrossRestart();
    void gapsForOutages_data();
    void gapsForOutages();
    void foldsMinutes();
    void diskUseBounded();

private:
    QString file() const { return m_dir->filePath(QStringLiteral("zk-web.sqlite")); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestHistoryStore::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestHistoryStore::keptAcrossRestart()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 start = now - 10 * Minute;
    {
        HistoryStore store;
        QString error;
        QVERIFY2(store.open(file(), &error), qPrintable(error));
        for (qint64 t = start; t < start + 60 * Second; t += Second) {
            const bool answered = t != start + 30 * Second;
            store.append(QStringLiteral("cryo"), 3, QStringLiteral("dataValue0"), t,
                         answered ? std::optional<double>(reading(t)) : std::nullopt, answered ? 0 : 3);
            store.append(QStringLiteral("cryo"), 4, QStringLiteral("channelValue0[2]"), t, 1.5, 1);
        }
        // Not flushed by hand: closing writes what is queued.
    }
    HistoryStore store;
    QString error;
    QVERIFY2(store.open(file(), &error), qPrintable(error));
    const HistoryStore::Series series = store.query(QStringLiteral("cryo"), 3, QStringLiteral("dataValue0"), start,
                                                    start + 59 * Second, Second);
    QVERIFY(!series.aggregated);
    QCOMPARE(series.points.size(), 60);
    for (const HistoryStore::Point &point : series.points) {
        if (point.t == start + 30 * Second) {
            // Unanswered: no value, and not the one before it repeated.
            QVERIFY(!point.value);
            QCOMPARE(point.quality, 3);
        } else {
            QVERIFY(point.value);
            QCOMPARE(*point.value, reading(point.t));
        }
    }
    const HistoryStore::Series element = store.query(QStringLiteral("cryo"), 4, QStringLiteral("channelValue0[2]"),
                                                     start, start + 59 * Second, Second);
    QCOMPARE(element.points.size(), 60);
    QCOMPARE(element.points.constFirst().quality, 1);
    // Another unit's value of the same name is another history.
    QVERIFY(store.query(QStringLiteral("other"), 3, QStringLiteral("dataValue0"), start, now, Second).points.isEmpty());
}

void TestHistoryStore::gapsForOutages_data()
{
    QTest::addColumn<qint64>("range");
    QTest::addColumn<bool>("aggregated");

    QTest::newRow("raw") << 2 * Hour << false;
    QTest::newRow("minutes") << 12 * Hour << true;
}

void TestHistoryStore::gapsForOutages()
{
    QFETCH(qint64, range);
    QFETCH(bool, aggregated);

    HistoryStore store;
    QString error;
    QVERIFY2(store.open(file(), &error), qPrintable(error));
    const qint64 now = QDateTime::currentMSecsSinceEpoch() / Minute * Minute;
    const qint64 start = now - 2 * Hour;
    // Recorded for 40 minutes, nothing for 40 (the service was down), then again.
    const qint64 outageFrom = start + 40 * Minute;
    const qint64 outageTo = start + 80 * Minute;
    for (qint64 t = start; t < now; t += 5 * Second) {
        if (t < outageFrom || t >= outageTo)
            store.append(QStringLiteral("u"), 1, QStringLiteral("v"), t, reading(t), 0);
    }
    store.maintain(now + 10 * Second);
    const HistoryStore::Series series = store.query(QStringLiteral("u"), 1, QStringLiteral("v"), now - range, now,
                                                    5 * Second);
    QCOMPARE(series.aggregated, aggregated);
    int holes = 0;
    for (qsizetype i = 0; i < series.points.size(); ++i) {
        const HistoryStore::Point &point = series.points[i];
        if (point.value)
            continue;
        ++holes;
        QVERIFY(point.t >= outageFrom - series.stepMs && point.t < outageTo);
    }
    QCOMPARE(holes, 1); // one gap, where the outage was, and nothing drawn across it
}

void TestHistoryStore::foldsMinutes()
{
    HistoryStore store;
    HistoryStore::Retention retention;
    retention.rawMs = Hour;
    retention.minuteMs = 24 * Hour;
    store.setRetention(retention);
    QString error;
    QVERIFY2(store.open(file(), &error), qPrintable(error));

    const qint64 now = QDateTime::currentMSecsSinceEpoch() / Minute * Minute;
    const qint64 start = now - 3 * Hour;
    // One minute with known values: 1 to 60, the 10th unanswered.
    const qint64 known = start + 30 * Minute;
    for (qint64 t = start; t < now; t += Second) {
        const bool inKnown = t >= known && t < known + Minute;
        const int index = int((t - known) / Second) + 1;
        if (inKnown && index == 10)
            store.append(QStringLiteral("u"), 1, QStringLiteral("v"), t, std::nullopt, 3);
        else
            store.append(QStringLiteral("u"), 1, QStringLiteral("v"), t, inKnown ? double(index) : reading(t), 0);
        // Folded as the service does, every five (simulated) minutes.
        if (t % (5 * Minute) == 0)
            store.maintain(t);
    }
    store.maintain(now + 10 * Second);

    // Raw rows of the last hour only (and of the last few minutes before,
    // which the next hourly round drops); a minute row for every minute.
    QVERIFY2(store.rawRows() <= Hour / Second * 11 / 10, qPrintable(QString::number(store.rawRows())));
    QCOMPARE(store.minuteRows(), 3 * 60);

    const HistoryStore::Series series = store.query(QStringLiteral("u"), 1, QStringLiteral("v"), start, now, Second, 400);
    QVERIFY(series.aggregated);
    QCOMPARE(series.stepMs, Minute);
    const auto minute = std::find_if(series.points.cbegin(), series.points.cend(),
                                     [known](const HistoryStore::Point &point) { return point.t == known; });
    QVERIFY(minute != series.points.cend());
    QCOMPARE(*minute->min, 1.0);
    QCOMPARE(*minute->max, 60.0);
    QCOMPARE(*minute->value, (60.0 * 61.0 / 2.0 - 10.0) / 59.0);
    QCOMPARE(minute->samples, 59);
    QCOMPARE(minute->unanswered, 1);
    QCOMPARE(minute->quality, 3);

    // A long range gets wider buckets, with the mean of the minutes in them.
    const HistoryStore::Series wide = store.query(QStringLiteral("u"), 1, QStringLiteral("v"), start, now, Second, 30);
    QCOMPARE(wide.stepMs, 6 * Minute);
    QVERIFY(wide.points.size() <= 31);
    for (const HistoryStore::Point &point : wide.points)
        QVERIFY(*point.min <= *point.value && *point.value <= *point.max);
}

void TestHistoryStore::diskUseBounded()
{
    // Four values at 1 Hz with an hour of raw rows kept: once the raw rows
    // of the first hour are dropped, their pages are used again, and the
    // file grows by the minute rows only. The bytes per row are what the
    // README's figures are made of.
    HistoryStore store;
    HistoryStore::Retention retention;
    retention.rawMs = Hour;
    store.setRetention(retention);
    QString error;
    QVERIFY2(store.open(file(), &error), qPrintable(error));
    const QStringList names{QStringLiteral("dataValue0"), QStringLiteral("dataValue1"), QStringLiteral("dataValue2"),
                            QStringLiteral("channelValue0[0]")};
    const qint64 now = QDateTime::currentMSecsSinceEpoch() / Minute * Minute;
    const qint64 start = now - 3 * Hour;
    qint64 afterOneHour = 0;
    qint64 afterTwoHours = 0;
    for (qint64 t = start; t < now; t += Second) {
        for (qsizetype i = 0; i < names.size(); ++i)
            store.append(QStringLiteral("cryostat-1"), 3, names[i], t, reading(t + i), 0);
        if (t % (5 * Minute) == 0)
            store.maintain(t);
        if (t == start + Hour)
            afterOneHour = store.diskBytes();
        if (t == start + 2 * Hour)
            afterTwoHours = store.diskBytes();
    }
    store.maintain(now);
    store.flush();
    const qint64 end = store.diskBytes();
    const qint64 rawRowsPerHour = names.size() * Hour / Second;
    // At most 40 bytes a raw row (README: 29 bytes per value and poll,
    // 2.5 MB per value and day at 1 Hz) ...
    QVERIFY2(afterOneHour < 40 * rawRowsPerHour + 256 * 1024,
             qPrintable(QStringLiteral("%1 bytes for %2 rows").arg(afterOneHour).arg(rawRowsPerHour)));
    // ... and past the raw retention the file stops growing with them.
    QVERIFY2(end < afterTwoHours + afterTwoHours / 10,
             qPrintable(QStringLiteral("%1 bytes after 2 h, %2 after 3 h").arg(afterTwoHours).arg(end)));
    qInfo("history: %.1f bytes per raw row, %.1f per minute row; %lld bytes after 1 h, %lld after 2 h, %lld after 3 h",
          double(afterOneHour) / double(rawRowsPerHour), double(end - afterTwoHours) / double(names.size() * 60),
          afterOneHour, afterTwoHours, end);
}

QTEST_GUILESS_MAIN(TestHistoryStore)
#include "tst_historystore.moc"
