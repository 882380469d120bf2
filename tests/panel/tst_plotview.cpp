// The panel's plots on the offscreen platform: axis scales, colours, charts
// per order of magnitude and per unit, gaps, legends that fit, highlights,
// bounds, the clock-time axis, zoom, pan and follow-live.

#include "chartlegend.h"
#include "nicescale.h"
#include "plotchart.h"
#include "plotview.h"

#include <QCategoryAxis>
#include <QLineSeries>
#include <QScrollArea>
#include <QLogValueAxis>
#include <QPushButton>
#include <QCheckBox>
#include <QSet>
#include <QTest>
#include <QValueAxis>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>

namespace {

using Named = QList<QPair<QString, double>>;

Named values(const Named &named)
{
    return named;
}

// Clock time: the plots show local time of day, so points get real times.
const double T0 = 1765958400.0; // 2025-12-17 08:00 UTC

void add(PlotView &view, double seconds, const Named &named)
{
    for (const auto &entry : named)
        view.addPoint(entry.first, T0 + seconds, entry.second);
    view.refresh();
}

void hover(QWidget *widget, const QPoint &position)
{
    QMouseEvent move(QEvent::MouseMove, position, widget->mapToGlobal(position), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

bool isNiceStep(double step)
{
    const double power = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    const double mantissa = step / power;
    for (double nice : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        if (std::fabs(mantissa - nice) < 1e-9)
            return true;
    }
    return false;
}

} // namespace

class TestPlotView : public QObject
{
    Q_OBJECT

private slots:
    void niceScale_data();
    void niceScale();
    void tickLabels();
    void colourAndChartPerSize();
    void axisFitsShownData();
    void gapsBreakCurves();
    void legendClickHidesCurve();
    void legendKeepsWholeLabels_data();
    void legendKeepsWholeLabels();
    void overlappingCurvesToldApart();
    void chartsHaveRoom();
    void unitsShareChartsWithBounds();
    void timeAxisShowsClockTime();
    void zoomPanAndFollowLive();
    void logarithmicAxis();
};

void TestPlotView::niceScale_data()
{
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");

    QTest::newRow("0 to 30") << 0.0 << 30.0;
    QTest::newRow("two close channels") << 4.21 << 4.35;
    QTest::newRow("kelvin") << 77.3 << 295.1;
    QTest::newRow("small") << 0.0113 << 0.0127;
    QTest::newRow("around zero") << -3.25 << 2.05;
    QTest::newRow("flat") << 12.5 << 12.5;
    QTest::newRow("flat zero") << 0.0 << 0.0;
    QTest::newRow("large") << 1.5e6 << 9.2e6;
}

void TestPlotView::niceScale()
{
    QFETCH(double, low);
    QFETCH(double, high);
    const NiceScale scale = NiceScale::fit(low, high, 7);
    // Covers the data, ends on ticks, at most 7 ticks at a round step.
    QVERIFY(scale.min <= low && scale.max >= high);
    QVERIFY(scale.max > scale.min);
    QVERIFY2(isNiceStep(scale.step), qPrintable(QString::number(scale.step)));
    QVERIFY(scale.tickCount() <= 7 && scale.tickCount() >= 2);
    const double ticks = (scale.max - scale.min) / scale.step;
    QVERIFY(std::fabs(ticks - std::round(ticks)) < 1e-6);
    // Fits: the data fill more than a third of a span that is not flat.
    if (high > low)
        QVERIFY((high - low) / (scale.max - scale.min) > 0.3);
    // Every tick's label differs from its neighbours' and reads back as the tick.
    QSet<QString> labels;
    for (int i = 0; i < scale.tickCount(); ++i) {
        const double tick = scale.min + i * scale.step;
        const QString label = scale.label(tick);
        QVERIFY2(!labels.contains(label), qPrintable(label));
        labels.insert(label);
        QVERIFY2(std::fabs(label.toDouble() - tick) <= std::fabs(tick) * 1e-3 + scale.step * 1e-6, qPrintable(label));
    }
}

void TestPlotView::tickLabels()
{
    // Five ticks over 0..30: 7.5 apart, shown as such.
    const NiceScale five = NiceScale::fit(0.0, 30.0, 5);
    QStringList labels;
    for (int i = 0; i < five.tickCount(); ++i)
        labels << five.label(five.min + i * five.step);
    QCOMPARE(labels, (QStringList{"0", "10", "20", "30"}));
    const NiceScale quarter = NiceScale::fit(0.0, 1.0, 5);
    labels.clear();
    for (int i = 0; i < quarter.tickCount(); ++i)
        labels << quarter.label(quarter.min + i * quarter.step);
    QCOMPARE(labels, (QStringList{"0.00", "0.25", "0.50", "0.75", "1.00"}));
    QCOMPARE(NiceScale::fit(0.0, 7.5, 4).label(7.5), QStringLiteral("7.5"));
}

void TestPlotView::colourAndChartPerSize()
{
    // The temperature module M0's six quantities.
    PlotView view(QStringLiteral("module 3"));
    view.resize(900, 600);
    view.show();
    const auto sample = values({{"v0", 4.21}, {"v1", 1.534}, {"v2", 4.2}, {"v3", 77.35}, {"v4", 0.012}, {"v5", 295.4}});
    for (int i = 0; i < 5; ++i)
        add(view, i, sample);
    QSet<QRgb> colours;
    for (const QString &name : view.curveNames()) {
        PlotChart *chart = view.chartOf(name);
        QVERIFY(chart);
        const QList<QLineSeries *> series = chart->series(name);
        QVERIFY(!series.isEmpty());
        colours.insert(series.first()->pen().color().rgb());
    }
    QCOMPARE(colours.size(), 6);
    // Values of one size share a chart; a hundredfold larger one has its own.
    QCOMPARE(view.chartOf("v0"), view.chartOf("v1"));
    QCOMPARE(view.chartOf("v0"), view.chartOf("v2"));
    QVERIFY(view.chartOf("v0") != view.chartOf("v5"));
    QVERIFY(view.chartOf("v4") != view.chartOf("v0"));
    QVERIFY(view.chartOf("v3") != view.chartOf("v5"));
    QCOMPARE(view.charts().size(), 4);
}

void TestPlotView::axisFitsShownData()
{
    PlotView view(QStringLiteral("module 4"));
    view.resize(900, 600);
    view.show();
    for (int i = 0; i < 10; ++i)
        add(view, i, values({{"ch0", 4.21 + 0.001 * i}, {"ch1", 4.35}, {"ch3", 295.1}}));
    PlotChart *chart = view.chartOf("ch0");
    QCOMPARE(chart, view.chartOf("ch1"));
    auto *axis = qobject_cast<QValueAxis *>(chart->valueAxis());
    QVERIFY(axis);
    // The two channels apart on an axis that fits them, not on one that reaches 295.
    QVERIFY(axis->min() <= 4.21 && axis->max() >= 4.35);
    QVERIFY2(axis->max() - axis->min() < 0.5, qPrintable(QStringLiteral("%1..%2").arg(axis->min()).arg(axis->max())));
    QCOMPARE(axis->tickType(), QValueAxis::TicksDynamic);
    QVERIFY(isNiceStep(axis->tickInterval()));
    QCOMPARE(axis->tickAnchor(), axis->min());
}

void TestPlotView::gapsBreakCurves()
{
    PlotView view(QStringLiteral("gaps"));
    view.resize(600, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setExpectedInterval(0.1);
    for (int i = 0; i < 5; ++i)
        add(view, i * 0.1, values({{"a", 1.0 + i}}));
    QCOMPARE(view.segmentCount("a"), 1);
    // An unanswered poll or a link gone down.
    view.markGap();
    for (int i = 5; i < 10; ++i)
        add(view, i * 0.1, values({{"a", 1.0 + i}}));
    QCOMPARE(view.segmentCount("a"), 2);
    // A pause of many poll periods with nothing heard.
    for (int i = 30; i < 33; ++i)
        add(view, i * 0.1, values({{"a", 1.0 + i}}));
    QCOMPARE(view.segmentCount("a"), 3);
    QCOMPARE(view.pointCount("a"), 13);
    // Drawn as separate lines: none runs across a gap.
    const QList<QLineSeries *> series = view.chartOf("a")->series("a");
    QCOMPARE(series.size(), 3);
    QCOMPARE(series.at(0)->count(), 5);
    QCOMPARE(series.at(1)->at(0).x(), T0 + 0.5);
    QCOMPARE(series.at(2)->at(0).x(), T0 + 3.0);
    // One legend entry for the curve, however many pieces it is drawn in.
    ChartLegend *legend = view.legendOf(view.chartOf("a"));
    QVERIFY(legend);
    QCOMPARE(legend->entries(), QStringList{"a"});
}

void TestPlotView::legendClickHidesCurve()
{
    PlotView view(QStringLiteral("legend"));
    view.resize(600, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (int i = 0; i < 5; ++i)
        add(view, i, values({{"low", 1.0}, {"high", 2.0 + i}}));
    PlotChart *chart = view.chartOf("low");
    QCOMPARE(chart, view.chartOf("high"));
    ChartLegend *legend = view.legendOf(chart);
    QTRY_VERIFY(legend->isVisible() && !legend->entryRect("high").isEmpty());
    QTest::mouseClick(legend, Qt::LeftButton, Qt::NoModifier, legend->entryRect("high").center());
    QVERIFY(chart->isCurveHidden("high"));
    QCOMPARE(chart->series("high").first()->opacity(), 0.0);
    // Still listed, to be clicked back on.
    QCOMPARE(legend->entries(), (QStringList{"low", "high"}));
    // The axis fits what is left.
    auto *axis = qobject_cast<QValueAxis *>(chart->valueAxis());
    QVERIFY(axis->max() < 2.0);
    QTest::mouseClick(legend, Qt::LeftButton, Qt::NoModifier, legend->entryRect("high").center());
    QVERIFY(!chart->isCurveHidden("high"));
    QVERIFY(axis->max() >= 6.0);
}

void TestPlotView::legendKeepsWholeLabels_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QStringList>("names");

    const QStringList channels{"channelValue0[0]", "channelValue0[1]", "channelValue0[2]", "channelValue0[3]"};
    QTest::newRow("four channels, narrow chart") << 330 << channels;
    QTest::newRow("four channels, wide chart") << 900 << channels;
    QTest::newRow("six values") << 420
                                << QStringList{"dataValue0", "dataValue1", "dataValue2", "dataValue3", "dataValue4",
                                               "dataValue5"};
}

void TestPlotView::legendKeepsWholeLabels()
{
    QFETCH(int, width);
    QFETCH(QStringList, names);
    PlotView view(QStringLiteral("legend"));
    view.resize(width, 500);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (int i = 0; i < 3; ++i) {
        Named sample;
        for (int n = 0; n < names.size(); ++n)
            sample.append({names.at(n), 4.2 + 0.01 * n});
        add(view, i, sample);
    }
    QCOMPARE(view.charts().size(), 1);
    ChartLegend *legend = view.legendOf(view.charts().first());
    QTRY_VERIFY(legend->isVisible());
    QCOMPARE(legend->entries(), names);
    // Whole, inside the legend, apart from each other: rows wrap rather than cut.
    QRegion taken;
    for (const QString &name : names) {
        QCOMPARE(legend->shownLabel(name), name);
        const QRect rect = legend->entryRect(name);
        QVERIFY2(legend->rect().contains(rect), qPrintable(name));
        QVERIFY(!taken.intersects(rect));
        taken += rect;
    }
}

void TestPlotView::overlappingCurvesToldApart()
{
    // A temperature module M0's dataValue0 (4.21) and dataValue2 (4.2) lie on one another.
    PlotView view(QStringLiteral("overlap"));
    view.resize(700, 450);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (int i = 0; i < 10; ++i)
        add(view, i, values({{"dataValue0", 4.21}, {"dataValue2", 4.2}}));
    PlotChart *chart = view.chartOf("dataValue0");
    QCOMPARE(chart, view.chartOf("dataValue2"));
    // Not only the colour differs: a dashed line over a solid one shows both.
    QVERIFY(chart->curvePen("dataValue0").style() != chart->curvePen("dataValue2").style());
    QCOMPARE(chart->series("dataValue2").first()->pen().style(), chart->curvePen("dataValue2").style());

    // The pointer on a legend entry brings its curve forward, the other fades.
    ChartLegend *legend = view.legendOf(chart);
    QTRY_VERIFY(!legend->entryRect("dataValue0").isEmpty());
    const double width = chart->curvePen("dataValue0").widthF();
    hover(legend, legend->entryRect("dataValue0").center());
    QCOMPARE(chart->highlighted(), QStringLiteral("dataValue0"));
    QVERIFY(chart->series("dataValue0").first()->pen().widthF() > width);
    QVERIFY(chart->series("dataValue2").first()->opacity() < 1.0);
    QCOMPARE(chart->series("dataValue0").first()->opacity(), 1.0);
    hover(legend, legend->entryRect("dataValue2").center());
    QCOMPARE(chart->highlighted(), QStringLiteral("dataValue2"));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(legend, &leave);
    QVERIFY(chart->highlighted().isEmpty());
    QCOMPARE(chart->series("dataValue0").first()->opacity(), 1.0);
}

void TestPlotView::chartsHaveRoom()
{
    // Six values of six sizes: six charts in a short view.
    PlotView view(QStringLiteral("room"));
    view.resize(700, 420);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (int i = 0; i < 3; ++i)
        add(view, i, values({{"a", 0.01}, {"b", 0.5}, {"c", 4.2}, {"d", 77.0}, {"e", 295.0}, {"f", 1e5}}));
    QCOMPARE(view.charts().size(), 6);
    QTest::qWait(50);
    // Each chart keeps a height to read, and the charts scroll instead of shrinking.
    for (PlotChart *chart : view.charts())
        QVERIFY2(chart->height() >= PlotChart::MinimumHeight, qPrintable(QString::number(chart->height())));
    QScrollArea *scroll = view.scrollArea();
    QVERIFY(scroll->widget()->height() > scroll->viewport()->height());
    QVERIFY(scroll->verticalScrollBar()->isVisible());
    // Roomy enough, they fill the height instead.
    view.resize(900, 1400);
    QTRY_VERIFY(!scroll->verticalScrollBar()->isVisible());
}

void TestPlotView::unitsShareChartsWithBounds()
{
    PlotView view(QStringLiteral("units"));
    view.resize(800, 600);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (int i = 0; i < 5; ++i)
        add(view, i, values({{"cold", 4.21}, {"warm", 295.1}, {"heater", 1.5 + 0.1 * i}}));
    // Undescribed, 4.21 and 295.1 are apart (their sizes differ).
    QVERIFY(view.chartOf("cold") != view.chartOf("warm"));

    // Described: kelvin on one chart, titled with the unit, whatever the size.
    PlotChart::Bound warning{5.0, false, QStringLiteral("warning above 5 K")};
    PlotChart::Bound alarm{6.0, true, QStringLiteral("alarm above 6 K")};
    view.setCurveInfo("cold", {QStringLiteral("Cold plate"), QStringLiteral("K"), QString(), {warning, alarm}});
    view.setCurveInfo("warm", {QStringLiteral("Radiation shield"), QStringLiteral("K"), QString(), {}});
    view.setCurveInfo("heater", {QStringLiteral("Heater"), QStringLiteral("V"), QString(), {}});
    PlotChart *kelvin = view.chartOf("cold");
    QCOMPARE(view.chartOf("warm"), kelvin);
    QVERIFY(view.chartOf("heater") != kelvin);
    QCOMPARE(view.charts().size(), 2);
    QCOMPARE(kelvin->valueTitle(), QStringLiteral("K"));
    QCOMPARE(view.chartOf("heater")->valueTitle(), QStringLiteral("V"));
    // The legend says what the value is.
    QCOMPARE(kelvin->curveLabel("cold"), QStringLiteral("Cold plate"));
    QCOMPARE(view.legendOf(kelvin)->entries(), (QStringList{"cold", "warm"}));
    // The bounds are drawn across the chart, in their own colours.
    QCOMPARE(kelvin->bounds().size(), 2);
    int boundLines = 0;
    for (QAbstractSeries *series : kelvin->chart()->series()) {
        auto *line = qobject_cast<QLineSeries *>(series);
        if (line && line->count() == 2 && (line->at(0).y() == 5.0 || line->at(0).y() == 6.0)) {
            ++boundLines;
            QCOMPARE(line->pen().color(), line->at(0).y() == 6.0 ? PlotChart::AlarmColour : PlotChart::WarningColour);
        }
    }
    QCOMPARE(boundLines, 2);
    QVERIFY(view.chartOf("heater")->bounds().isEmpty());
}

void TestPlotView::timeAxisShowsClockTime()
{
    PlotView view(QStringLiteral("clock"));
    view.resize(800, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (int i = 0; i <= 100; ++i)
        add(view, i, values({{"a", 1.0}}));
    PlotChart *chart = view.chartOf("a");
    // A minute on a wide chart: ticks seconds apart, labelled with the seconds.
    QTRY_VERIFY(chart->width() >= 600);
    QTRY_VERIFY(chart->timeScale().step > 0 && chart->timeScale().step < 60);
    // The axis' labels are the ticks' local clock times.
    const QStringList labels = chart->timeAxis()->categoriesLabels();
    QVERIFY(labels.size() >= 4);
    QCOMPARE(labels, chart->timeScale().labels);
    for (qsizetype i = 0; i < labels.size(); ++i) {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(qint64(chart->timeScale().ticks.at(i) * 1000));
        QCOMPARE(labels.at(i), at.toString(QStringLiteral("HH:mm:ss")));
        QCOMPARE(chart->timeAxis()->endValue(labels.at(i)), chart->timeScale().ticks.at(i));
    }
    QVERIFY(chart->timeScale().ticks.first() >= view.viewStart());
    QVERIFY(chart->timeScale().ticks.last() <= view.viewEnd());
}

void TestPlotView::zoomPanAndFollowLive()
{
    PlotView view(QStringLiteral("zoom"));
    view.resize(800, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (int i = 0; i <= 100; ++i)
        add(view, i, values({{"a", std::sin(i / 10.0)}}));
    QVERIFY(view.followsLive());
    QCOMPARE(view.viewEnd(), T0 + 100.0);
    QCOMPARE(view.viewStart(), T0 + 40.0);

    // The wheel zooms in around the pointer and stops following.
    PlotChart *chart = view.chartOf("a");
    QTRY_VERIFY(chart->isVisible());
    const QPoint centre = chart->rect().center();
    QWheelEvent wheel(centre, chart->mapToGlobal(centre), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(chart->viewport(), &wheel);
    QVERIFY(!view.followsLive());
    QVERIFY(view.viewEnd() - view.viewStart() < 60.0);
    const double span = view.viewEnd() - view.viewStart();

    // New values do not move a zoomed view.
    const double start = view.viewStart();
    add(view, 101, values({{"a", 0.5}}));
    QCOMPARE(view.viewStart(), start);

    // A drag to the right shows earlier times, at the same span.
    QTest::mousePress(chart->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    QTest::mouseMove(chart->viewport(), centre + QPoint(100, 0));
    QTest::mouseRelease(chart->viewport(), Qt::LeftButton, Qt::NoModifier, centre + QPoint(100, 0));
    QVERIFY(view.viewStart() < start);
    QVERIFY(std::fabs((view.viewEnd() - view.viewStart()) - span) < 1e-6);

    // A rectangle drawn with Shift zooms into it.
    QTest::mousePress(chart->viewport(), Qt::LeftButton, Qt::ShiftModifier, centre - QPoint(60, 40));
    QTest::mouseMove(chart->viewport(), centre + QPoint(60, 40));
    QTest::mouseRelease(chart->viewport(), Qt::LeftButton, Qt::ShiftModifier, centre + QPoint(60, 40));
    QVERIFY(view.viewEnd() - view.viewStart() < span);
    QVERIFY(chart->isValueRangeFixed());

    // And back to the newest values.
    auto *follow = view.findChild<QPushButton *>(QStringLiteral("followLive"));
    QVERIFY(follow && !follow->isChecked());
    QTest::mouseClick(follow, Qt::LeftButton);
    QVERIFY(view.followsLive());
    QVERIFY(!chart->isValueRangeFixed());
    QCOMPARE(view.viewEnd(), T0 + 110.0);
    add(view, 130, values({{"a", 0.5}}));
    QCOMPARE(view.viewEnd(), T0 + 130.0);
}

void TestPlotView::logarithmicAxis()
{
    PlotView view(QStringLiteral("log"));
    view.resize(800, 400);
    view.show();
    for (int i = 0; i < 5; ++i)
        add(view, i, values({{"pressure", std::pow(10.0, -i)}, {"signed", i * 100.0 - 200.0}}));
    view.findChild<QCheckBox *>(QStringLiteral("logAxis"))->setChecked(true);
    auto *log = qobject_cast<QLogValueAxis *>(view.chartOf("pressure")->valueAxis());
    QVERIFY(log);
    QVERIFY(log->min() <= 1e-4 && log->max() >= 1.0);
    QVERIFY(view.chartOf("pressure")->series("pressure").first()->attachedAxes().contains(log));
    // Values at or below zero cannot be drawn on it: that chart stays linear.
    QVERIFY(view.chartOf("signed") != view.chartOf("pressure"));
    QVERIFY(qobject_cast<QValueAxis *>(view.chartOf("signed")->valueAxis()));
    view.findChild<QCheckBox *>(QStringLiteral("logAxis"))->setChecked(false);
    QVERIFY(qobject_cast<QValueAxis *>(view.chartOf("pressure")->valueAxis()));
}

QTEST_MAIN(TestPlotView)
#include "tst_plotview.moc"
