// The panel's value classes alone: the sliding share of failures, the
// bounded history of a plotted value, clock-time ticks and the CSV lines.

#include "clockscale.h"
#include "csvformat.h"
#include "sampleseries.h"
#include "slidingshare.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <cmath>

namespace {

// An event list as "+" (succeeded) and "-" (failed), one a second from \a startMs.
void feed(SlidingShare &share, qint64 startMs, const QString &events)
{
    // Event i lands at startMs + i * 1000 as one event, failed for '-' and not otherwise. For
    // example, "--++" from 0 gives events at 0, 1000, 2000 and 3000 ms, of which the first two
    // failed.
    for (qsizetype i = 0; i < events.size(); ++i)
        share.add(startMs + i * 1000, 1, events.at(i) == QLatin1Char('-') ? 1 : 0);
}

// The date and time are read as local time, so the result depends on the zone the test runs in.
// The clock-tick rows build their ranges with it, so that their expected labels are local clock
// times.
double localSeconds(int year, int month, int day, int hour, int minute, int second = 0)
{
    return double(QDateTime(QDate(year, month, day), QTime(hour, minute, second)).toSecsSinceEpoch());
}

} // namespace

class TestPanelParts : public QObject
{
    Q_OBJECT

private slots:
    void slidingShare_data();
    void slidingShare();
    void historyKeepsDaysInBoundedMemory_data();
    void historyKeepsDaysInBoundedMemory();
    void historyKeepsBreaksAndSpikes();
    void historyDrawsNoMorePointsThanAsked();
    void clockTicks_data();
    void clockTicks();
    void csvLines_data();
    void csvLines();
};

void TestPanelParts::slidingShare_data()
{
    QTest::addColumn<QString>("events"); // one a second
    QTest::addColumn<qint64>("askedAfterMs"); // after the first event
    // This is the expected failed share, compared within 0.02 below.
    QTest::addColumn<double>("failed");
    QTest::addColumn<quint64>("count");

    // Read together, the rows expect an event to count while it is less than 60 s old at the time
    // asked.
    const QString clean(50, QLatin1Char('+'));
    QTest::newRow("all answered") << clean << qint64(49000) << 0.0 << quint64(50);
    // Sixty events over 0..59 s, asked at 59 s, are all still in, and every third one failed.
    QTest::newRow("a third lost") << QString(QStringLiteral("++-")).repeated(20) << qint64(59000) << 1.0 / 3
                                  << quint64(60);
    // An hour of good answers said nothing about the lossy minute after it.
    QTest::newRow("lossy after a clean hour") << QString(3600, QLatin1Char('+')) + QStringLiteral("+-").repeated(30)
                                              << qint64(3659000) << 0.5 << quint64(60);
    // And the failures of a bad minute pass with it.
    QTest::newRow("clean after a lossy minute") << QString(60, QLatin1Char('-')) + clean << qint64(119000) << 0.0
                                                << quint64(50);
    // Asked at 89 s, the events at 30..89 s are in, which makes 60 events. Of these, the failures
    // at 30..59 s make 30, a share of 0.5.
    QTest::newRow("half of a lossy minute still in") << QString(60, QLatin1Char('-')) + QString(30, QLatin1Char('+'))
                                                     << qint64(89000) << 0.5 << quint64(60);
    // The last event is 61 s old when asked, so nothing is counted.
    QTest::newRow("quiet for a minute") << QStringLiteral("--++") << qint64(3000 + 61000) << 0.0 << quint64(0);
}

void TestPanelParts::slidingShare()
{
    QFETCH(QString, events);
    QFETCH(qint64, askedAfterMs);
    QFETCH(double, failed);
    QFETCH(quint64, count);
    const qint64 start = 1765958400000; // any time; the window follows the clock given
    SlidingShare share;
    feed(share, start, events);
    QCOMPARE(share.count(start + askedAfterMs), count);
    QVERIFY2(std::fabs(share.failedShare(start + askedAfterMs) - failed) < 0.02,
             qPrintable(QString::number(share.failedShare(start + askedAfterMs))));
    // A negative succeeded share is expected exactly when nothing is counted.
    QCOMPARE(share.succeededShare(start + askedAfterMs) < 0, count == 0);
}

void TestPanelParts::historyKeepsDaysInBoundedMemory_data()
{
    QTest::addColumn<int>("periodMs");
    QTest::addColumn<double>("days");

    QTest::newRow("a day at 1 s") << 1000 << 1.0;
    QTest::newRow("three days at 1 s") << 1000 << 3.0;
    QTest::newRow("ten days at 5 s") << 5000 << 10.0;
}

void TestPanelParts::historyKeepsDaysInBoundedMemory()
{
    QFETCH(int, periodMs);
    QFETCH(double, days);
    SampleSeries series;
    const double start = 1765958400.0;
    const double end = start + days * 86400.0;
    const double step = periodMs / 1000.0;
    // There is no gap, so everything stays in one segment, as checked below.
    for (double t = start; t < end; t += step)
        series.append(t, std::sin(t / 900.0));
    // The last hour as it came, two points a minute before it, nothing older than the history keeps.
    const double kept = std::min(days * 86400.0, series.keptSeconds());
    const double fine = series.fineSeconds() / step;
    // Two points per coarse interval across the part of the kept span that is older than the fine
    // span.
    const double reduced = 2.0 * (kept - series.fineSeconds()) / series.coarseSeconds();
    // Reducing runs in batches of ten minutes: up to that much more stays fine.
    const double batch = 600.0 / step;
    // The upper bound is the fine points, the reduced ones, one batch still fine with its own two
    // points per coarse interval, and 4 to spare. For "ten days at 5 s", the batch alone is 600 /
    // 5 = 120 points.
    QVERIFY2(series.pointCount() <= fine + reduced + batch + 2 * 600 / series.coarseSeconds() + 4,
             qPrintable(QString::number(series.pointCount())));
    // The reduced count is allowed to fall short by 10 %.
    QVERIFY2(series.pointCount() >= fine + reduced * 0.9, qPrintable(QString::number(series.pointCount())));
    // The oldest point may be up to one batch, one coarse interval and one step older than the
    // kept span.
    QVERIFY(series.firstSeconds() >= end - series.keptSeconds() - 600 - series.coarseSeconds() - step);
    QVERIFY(series.lastSeconds() > end - 2 * step);
    QCOMPARE(series.segmentCount(), 1);
    // Memory follows the points kept, not the points added.
    QVERIFY(series.memoryBytes() <= qsizetype(2 * (fine + reduced + batch + 1024) * sizeof(SampleSeries::Point)));
}

void TestPanelParts::historyKeepsBreaksAndSpikes()
{
    SampleSeries series(600.0, 60.0, 86400.0);
    const double start = 1765958400.0;
    // This is three hours at one sample a second. Samples 1800..1899 are skipped after markGap, so
    // the data breaks for 100 s.
    for (int i = 0; i < 3 * 3600; ++i) {
        if (i == 1800)
            series.markGap(); // an outage half an hour in
        if (i >= 1800 && i < 1900)
            continue;
        // One poll a second; one spike a minute in.
        series.append(start + i, i == 60 ? 100.0 : 1.0 + (i % 7) * 0.01);
    }
    // Long reduced, the spike and the outage are still there.
    const QList<SampleSeries::Point> old = series.points(start, start + 120);
    QVERIFY(old.size() <= 6);
    QVERIFY(std::any_of(old.cbegin(), old.cend(), [](const SampleSeries::Point &p) { return p.value == 100.0; }));
    QCOMPARE(series.segmentCount(), 2);
    const QList<QList<QPointF>> segments = series.segments(start, start + 4 * 3600);
    QCOMPARE(segments.size(), 2);
    QVERIFY(segments.at(0).last().x() < start + 1800);
    QVERIFY(segments.at(1).first().x() >= start + 1900);
    // Times only go forward.
    series.append(start + 10, 5.0);
    QVERIFY(series.lastSeconds() > start + 3 * 3600 - 2);
}

void TestPanelParts::historyDrawsNoMorePointsThanAsked()
{
    SampleSeries series;
    const double start = 1765958400.0;
    // 3000 samples 0.1 s apart cover 0..299.9 s, with a single -50 at sample 1234.
    for (int i = 0; i < 3000; ++i)
        series.append(start + i * 0.1, i == 1234 ? -50.0 : std::sin(i / 50.0));
    const QList<QList<QPointF>> all = series.segments(start, start + 300);
    QCOMPARE(all.size(), 1);
    QCOMPARE(all.first().size(), 3000);
    // The third argument caps the points drawn; up to four more than 400 are accepted.
    const QList<QList<QPointF>> drawn = series.segments(start, start + 300, 400);
    QVERIFY(drawn.first().size() <= 404);
    // The extremes survive the cut.
    QVERIFY(std::any_of(drawn.first().cbegin(), drawn.first().cend(), [](const QPointF &p) { return p.y() == -50.0; }));
    // A span in the middle: one point beyond each end, so lines reach the edges.
    const QList<QList<QPointF>> middle = series.segments(start + 100, start + 110);
    // start + 99.9 is the sample just before the span, and start + 110.1 the one just after it.
    // The last is compared with a tolerance because start + i * 0.1 need not land exactly on it.
    QCOMPARE(middle.first().first().x(), start + 99.9);
    QVERIFY(std::fabs(middle.first().last().x() - (start + 110.1)) < 1e-6);
}

void TestPanelParts::clockTicks_data()
{
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("end");
    QTest::addColumn<QString>("pattern"); // every label
    QTest::addColumn<QString>("first");

    // The first tick is the first round time at or after the start: 09:41:07 gives 09:41:10, and
    // 09:03 gives 09:10.
    QTest::newRow("a minute: seconds") << localSeconds(2026, 12, 17, 9, 41, 7) << localSeconds(2026, 12, 17, 9, 42, 7)
                                       << "^\\d\\d:\\d\\d:\\d\\d$" << "09:41:10";
    QTest::newRow("an hour: minutes") << localSeconds(2026, 12, 17, 9, 3) << localSeconds(2026, 12, 17, 10, 3)
                                      << "^\\d\\d:\\d\\d$" << "09:10";
    // Across midnight the first tick and the first of the new day carry their dates.
    QTest::newRow("across midnight") << localSeconds(2026, 12, 17, 22, 10) << localSeconds(2026, 12, 18, 4, 10)
                                     << "^(\\d+ \\w+ )?\\d\\d:\\d\\d$" << "17 Dec 23:00";
    QTest::newRow("a week: days") << localSeconds(2026, 12, 11, 13, 0) << localSeconds(2026, 12, 18, 13, 0)
                                  << "^\\d+ \\w+$" << "12 Dec";
    QTest::newRow("three days: dates") << localSeconds(2026, 12, 15, 12, 0) << localSeconds(2026, 12, 18, 12, 0)
                                       << "^\\d+ \\w+( \\d\\d:\\d\\d)?$" << "15 Dec 12:00";
}

void TestPanelParts::clockTicks()
{
    QFETCH(double, start);
    QFETCH(double, end);
    QFETCH(QString, pattern);
    QFETCH(QString, first);
    // At most 7 ticks are asked for, and the test wants 2 to 7 back.
    const ClockScale scale = ClockScale::fit(start, end, 7);
    QVERIFY(scale.ticks.size() >= 2 && scale.ticks.size() <= 7);
    QCOMPARE(scale.labels.size(), scale.ticks.size());
    QCOMPARE(scale.labels.first(), first);
    const QRegularExpression format(pattern);
    QSet<QString> seen;
    for (qsizetype i = 0; i < scale.ticks.size(); ++i) {
        const double tick = scale.ticks.at(i);
        QVERIFY(tick >= start && tick <= end);
        QVERIFY2(format.match(scale.labels.at(i)).hasMatch(), qPrintable(scale.labels.at(i)));
        // Round clock times, evenly apart, every label its own.
        QVERIFY(!seen.contains(scale.labels.at(i)));
        seen.insert(scale.labels.at(i));
        // The spacing check is limited to steps under a day; local days are not always 86400 s
        // long across a clock change.
        if (i > 0 && scale.step < 86400)
            QCOMPARE(tick - scale.ticks.at(i - 1), scale.step);
        const QTime time = QDateTime::fromSecsSinceEpoch(qint64(tick)).time();
        // The seconds of each tick are a multiple of the step, capped at 60. A 10 s step needs
        // :00, :10 and so on, and a step of a minute or more needs :00.
        QCOMPARE(time.second() % int(std::min(scale.step, 60.0)), 0);
    }
    // A label with a space carries a date. Across midnight, exactly the first tick and the first
    // tick of the new day should have one.
    const qsizetype dated = std::count_if(scale.labels.cbegin(), scale.labels.cend(),
                                          [](const QString &label) { return label.contains(QLatin1Char(' ')); });
    if (QTest::currentDataTag() == QLatin1String("across midnight"))
        QCOMPARE(dated, 2);
}

void TestPanelParts::csvLines_data()
{
    QTest::addColumn<qint64>("msecs");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QByteArray>("expected");

    // 2026-12-17 07:40:11.123 UTC, whatever the local zone.
    const qint64 at = QDateTime(QDate(2026, 12, 17), QTime(7, 40, 11, 123), Qt::UTC).toMSecsSinceEpoch();
    QTest::newRow("undescribed") << at << QString() << QString()
                                 << QByteArray("2026-12-17T07:40:11.123Z,4,Temperature M1,channelValue0[0],,,4.21\n");
    QTest::newRow("label and unit") << at << "Cold plate" << "K"
                                    << QByteArray("2026-12-17T07:40:11.123Z,4,Temperature M1,channelValue0[0],"
                                                  "Cold plate,K,4.21\n");
    QTest::newRow("a comma in a label") << at + 1000 << "Stage 1, inner" << "mbar"
                                        << QByteArray("2026-12-17T07:40:12.123Z,4,Temperature M1,channelValue0[0],"
                                                      "\"Stage 1, inner\",mbar,4.21\n");
}

void TestPanelParts::csvLines()
{
    QFETCH(qint64, msecs);
    QFETCH(QString, label);
    QFETCH(QString, unit);
    QFETCH(QByteArray, expected);
    // The fields follow the header's order: time, address, module, field, label, unit, value.
    const CsvFormat::Row row{msecs, 4, QStringLiteral("Temperature M1"), QStringLiteral("channelValue0[0]"), label, unit,
                             QStringLiteral("4.21")};
    QCOMPARE(CsvFormat::line(row), expected);
    QCOMPARE(CsvFormat::header(), QByteArray("time,address,module,field,label,unit,value\n"));
    // The first 24 bytes of the expected line are its timestamp, for example
    // "2026-12-17T07:40:11.123Z". The comment line puts that timestamp after its text.
    QCOMPARE(CsvFormat::comment(QStringLiteral("log started"), msecs, QStringLiteral("tcp://127.0.0.1:9876")),
             "# zk-panel log started " + expected.left(24) + ": tcp://127.0.0.1:9876\n");
}

QTEST_GUILESS_MAIN(TestPanelParts)
#include "tst_panelparts.moc"
