/*
 * Lays out a bar (title, span choice, log axis box, follow button) above a vertically scrolling
 * grid of cells, each a PlotChart above its ChartLegend. addPoint() appends values to each curve's
 * SampleSeries and marks gaps from the expected poll interval; on its first point a curve is
 * placed on the chart for its unit, or for its first value's order of magnitude, and charts are
 * created on demand and deleted when they empty. draw() picks the time span, from the newest point
 * when following live or as zoomed or panned, hands each chart its curves' segments in view, then
 * fits every value axis. Zoom, pan and rectangle signals from any chart come back here and move
 * all charts alike.
 */
#include "plotview.h"

#include "chartlegend.h"
#include "elidedlabel.h"
#include "plotchart.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>
#include <limits>

namespace {

// Told apart on the dark plot background, and by people with the common
// red-green weakness for the first few.
const QRgb curveColours[] = {0x4FC3F7, 0xFFB74D, 0x81C784, 0xE57373, 0xBA68C8, 0xFFF176,
                             0x4DB6AC, 0xF06292, 0xA1887F, 0x90A4AE, 0xDCE775, 0x7986CB};

// A pause this many poll periods long counts as a gap.
constexpr double GapPeriods = 3.0;
// Two columns of charts need this much width per chart.
constexpr int MinimumColumnWidth = 380;

// text is the untranslated source string; QT_TRANSLATE_NOOP only marks it, and the constructor's
// tr() translates it in the "PlotView" context.
struct Span {
    const char *text;
    double seconds;
};
// Each span's seconds become the combo item's data, which setWindowSeconds() later finds again
// with findData().
const Span spans[] = {{QT_TRANSLATE_NOOP("PlotView", "1 min"), 60.0},     {QT_TRANSLATE_NOOP("PlotView", "10 min"), 600.0},
                      {QT_TRANSLATE_NOOP("PlotView", "1 h"), 3600.0},     {QT_TRANSLATE_NOOP("PlotView", "6 h"), 6 * 3600.0},
                      {QT_TRANSLATE_NOOP("PlotView", "1 day"), 86400.0}, {QT_TRANSLATE_NOOP("PlotView", "7 days"), 7 * 86400.0}};

// Example: 0.0042 gives log10 -2.38, floor -3, "magnitude -3"; 250 gives "magnitude 2". Sign is
// ignored, so -5 and 5 share a key; sizes under 1e-12 get "zero" because log10 of 0 is minus
// infinity.
QString magnitudeKey(double value)
{
    const double size = std::fabs(value);
    if (size < 1e-12)
        return QStringLiteral("zero");
    return QStringLiteral("magnitude %1").arg(int(std::floor(std::log10(size))));
}

} // namespace

PlotView::PlotView(const QString &title, QWidget *parent)
    : QWidget(parent)
    , m_title(new ElidedLabel(title, this))
    , m_span(new QComboBox(this))
    , m_followButton(new QPushButton(tr("Follow live"), this))
    , m_logBox(new QCheckBox(tr("Log axis"), this))
    , m_scroll(new QScrollArea(this))
    , m_chartArea(new QWidget(m_scroll))
    , m_grid(new QGridLayout(m_chartArea))
{
    m_title->setObjectName(QStringLiteral("plotTitle"));
    m_title->setDetail(tr("Times are the local clock's"));
    m_span->setObjectName(QStringLiteral("plotSpan"));
    m_span->setToolTip(tr("How much of the newest history the charts show while they follow live"));
    // tr() runs here, at run time, on the strings marked above.
    for (const Span &span : spans)
        m_span->addItem(tr(span.text), span.seconds);
    m_followButton->setObjectName(QStringLiteral("followLive"));
    // Checkable and checked from the start, matching m_follow's initial true.
    m_followButton->setCheckable(true);
    m_followButton->setChecked(true);
    m_followButton->setToolTip(tr("Show the newest values as they come (after a zoom or a pan)"));
    m_logBox->setObjectName(QStringLiteral("logAxis"));
    m_logBox->setToolTip(tr("Logarithmic value axes (charts with values at or below zero stay linear)"));
    auto *bar = new QHBoxLayout;
    bar->addWidget(m_title, 1);
    bar->addWidget(m_span);
    bar->addWidget(m_logBox);
    bar->addWidget(m_followButton);

    m_scroll->setObjectName(QStringLiteral("plotScroll"));
    // The chart area takes the scroll area's width, and with the horizontal bar off the charts
    // only ever scroll vertically.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(2);
    m_scroll->setWidget(m_chartArea);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(bar);
    layout->addWidget(m_scroll, 1);
    // clicked, not toggled: the setChecked() calls in setFollowLive() and setTimeRange() emit no
    // clicked, so they cannot call back into setFollowLive().
    connect(m_followButton, &QPushButton::clicked, this, &PlotView::setFollowLive);
    // toggled also fires on setChecked(); setLogarithmic() only calls it when the state differs,
    // so the round trip stops after one pass.
    connect(m_logBox, &QCheckBox::toggled, this, &PlotView::setLogarithmic);
    // setWindowSeconds() blocks this combo's signals when it sets the index itself, so this lambda
    // is not re-entered.
    connect(m_span, &QComboBox::currentIndexChanged, this,
            [this](int index) { setWindowSeconds(m_span->itemData(index).toDouble()); });
    // One whole chart and its legend always show.
    setMinimumHeight(m_followButton->sizeHint().height() + PlotChart::MinimumHeight + 3 * fontMetrics().height());
}

// A described unit always wins; the "unit " and "magnitude " prefixes keep the two kinds of key
// apart, so "unit 2" never meets "magnitude 2".
QString PlotView::keyOf(const QString &name, double firstValue) const
{
    const QString unit = m_infos.value(name).unit;
    return unit.isEmpty() ? magnitudeKey(firstValue) : QStringLiteral("unit %1").arg(unit);
}

// Linear search over the existing charts' keys; a miss builds a new cell with the chart stretched
// above its legend.
PlotChart *PlotView::chartFor(const QString &key)
{
    for (auto it = m_keys.cbegin(); it != m_keys.cend(); ++it) {
        if (it.value() == key)
            return it.key();
    }
    auto *cell = new QWidget(m_chartArea);
    auto *chart = new PlotChart(cell);
    chart->setObjectName(QStringLiteral("chart%1").arg(m_charts.size()));
    // A new chart takes the view's current log setting and time span so it matches the others
    // before the next draw().
    chart->setLogarithmic(m_logarithmic);
    chart->setTimeRange(m_start, m_end);
    auto *legend = new ChartLegend(chart, cell);
    auto *column = new QVBoxLayout(cell);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(chart, 1);
    column->addWidget(legend);
    connect(chart, &PlotChart::zoomRequested, this, &PlotView::zoom);
    connect(chart, &PlotChart::panRequested, this, &PlotView::pan);
    connect(chart, &PlotChart::rectangleChosen, this, &PlotView::setTimeRange);
    connect(chart, &PlotChart::followLiveRequested, this, [this] { setFollowLive(true); });
    m_charts.append(chart);
    m_keys.insert(chart, key);
    m_legends.insert(chart, legend);
    m_cells.insert(chart, cell);
    layoutCharts();
    return chart;
}

// Two columns need at least two charts and a width of 2 × 380 = 760 pixels.
int PlotView::columns() const
{
    // Side by side when they fit: a second chart below the first would scroll out of sight.
    return m_charts.size() >= 2 && width() >= 2 * MinimumColumnWidth ? 2 : 1;
}

// Every cell is taken out and put back in list order. Example with three charts in two columns:
// (0,0), (0,1), (1,0); each used row gets stretch 1 so rows share the height.
void PlotView::layoutCharts()
{
    m_columns = columns();
    for (PlotChart *chart : std::as_const(m_charts))
        m_grid->removeWidget(m_cells.value(chart));
    for (int i = 0; i < m_charts.size(); ++i) {
        m_grid->addWidget(m_cells.value(m_charts.at(i)), i / m_columns, i % m_columns);
        m_grid->setRowStretch(i / m_columns, 1);
    }
}

// Walks backwards so removeAt() never shifts an index still to be visited. Deleting the cell also
// deletes the chart and legend inside it.
void PlotView::dropEmptyCharts()
{
    bool dropped = false;
    for (qsizetype i = m_charts.size() - 1; i >= 0; --i) {
        PlotChart *chart = m_charts.at(i);
        if (!chart->curveNames().isEmpty())
            continue;
        m_charts.removeAt(i);
        m_keys.remove(chart);
        m_legends.remove(chart);
        QWidget *cell = m_cells.take(chart);
        m_grid->removeWidget(cell);
        delete cell;
        dropped = true;
    }
    // The grid's rowCount() keeps rows no longer used, so all stretches are reset before
    // layoutCharts() sets them for the rows that remain.
    if (dropped) {
        for (int row = 0; row < m_grid->rowCount(); ++row)
            m_grid->setRowStretch(row, 0);
        layoutCharts();
    }
}

// Units are joined in first-seen order, e.g. "K, mbar". Bounds count as the same when value and
// alarm flag match, so two curves with an alarm at 10 draw one line labelled with the first one's
// text.
void PlotView::describeChart(PlotChart *chart)
{
    QStringList units;
    QList<PlotChart::Bound> bounds;
    for (const QString &name : chart->curveNames()) {
        const CurveInfo info = m_infos.value(name);
        if (!info.unit.isEmpty() && !units.contains(info.unit))
            units.append(info.unit);
        for (const PlotChart::Bound &bound : info.bounds) {
            const bool known = std::any_of(bounds.cbegin(), bounds.cend(), [&bound](const PlotChart::Bound &other) {
                return other.value == bound.value && other.alarm == bound.alarm;
            });
            if (!known)
                bounds.append(bound);
        }
    }
    chart->setValueTitle(units.join(QLatin1String(", ")));
    chart->setBounds(bounds);
}

void PlotView::placeCurve(const QString &name, Curve &curve)
{
    const QString key = keyOf(name, curve.firstValue);
    // Already on the chart for its key: nothing moves.
    if (curve.chart && curve.key == key)
        return;
    PlotChart *old = curve.chart;
    if (old)
        old->removeCurve(name);
    curve.key = key;
    curve.chart = chartFor(key);
    // The colour comes from the curve's place in m_order, not its chart, so a moved curve keeps
    // it; the 13th curve wraps to the first colour.
    const QColor colour(curveColours[m_order.indexOf(name) % std::size(curveColours)]);
    curve.chart->addCurve(name, colour);
    // The old chart is re-described before dropEmptyCharts(), which deletes it if this was its
    // last curve.
    if (old) {
        describeChart(old);
        dropEmptyCharts();
    }
}

// A curve is created on its first point; that value fixes its magnitude key for as long as it has
// no unit.
PlotView::Curve &PlotView::curve(const QString &name, double firstValue)
{
    auto it = m_curves.find(name);
    if (it != m_curves.end())
        return *it;
    m_order.append(name);
    Curve created;
    created.firstValue = firstValue;
    it = m_curves.insert(name, created);
    placeCurve(name, *it);
    const CurveInfo info = m_infos.value(name);
    it->chart->setCurveLabel(name, info.label, info.detail);
    describeChart(it->chart);
    return *it;
}

void PlotView::setCurveInfo(const QString &name, const CurveInfo &info)
{
    m_infos.insert(name, info);
    const auto it = m_curves.find(name);
    if (it == m_curves.end())
        return;
    // placeCurve() may move the curve when its unit changed; the old chart may have been deleted
    // by then, hence the m_charts check.
    PlotChart *before = it->chart;
    placeCurve(name, *it);
    it->chart->setCurveLabel(name, info.label, info.detail);
    describeChart(it->chart);
    if (before != it->chart && m_charts.contains(before))
        describeChart(before);
    if (isVisible())
        draw();
}

void PlotView::refresh()
{
    if (isVisible())
        draw();
}

void PlotView::addPoint(const QString &name, double seconds, double value)
{
    // Non-finite points are dropped before they can reach m_first, m_last or a series.
    if (!std::isfinite(value) || !std::isfinite(seconds))
        return;
    if (m_curves.isEmpty())
        m_first = seconds;
    m_first = std::min(m_first, seconds);
    m_last = std::max(m_last, seconds);
    Curve &points = curve(name, value);
    // Within slackUntil the old poll period counts once, then resets. Example: period 10 s becomes
    // 1 s, slack 10; the next point 10 s later is compared with 3 × 10 = 30 s and stays joined,
    // where 3 × 1 = 3 s would break it.
    const double slack = seconds <= points.slackUntil ? std::exchange(points.slackInterval, 0.0) : 0.0;
    points.slackInterval = 0.0;
    const double interval = std::max(m_interval, slack);
    if (!points.data.isEmpty() && seconds - points.data.lastSeconds() > GapPeriods * interval)
        points.data.markGap();
    points.data.append(seconds, value);
}

// Records the old period before m_interval changes, which is why the assignment comes last.
void PlotView::setExpectedInterval(double seconds)
{
    for (Curve &curve : m_curves) {
        curve.slackInterval = std::max(curve.slackInterval, m_interval);
        curve.slackUntil = m_last + GapPeriods * curve.slackInterval;
    }
    m_interval = seconds;
}

void PlotView::markGap()
{
    for (Curve &curve : m_curves)
        curve.data.markGap();
}

// Only the points go; curves, charts and colours stay.
void PlotView::clear()
{
    for (Curve &curve : m_curves)
        curve.data.clear();
    m_first = m_last = 0.0;
    draw();
}

// A hidden view skips drawing, so it catches up when it appears.
void PlotView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    draw();
}

void PlotView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The layout is rebuilt only when the column count changes, not on every resize.
    if (columns() != m_columns)
        layoutCharts();
}

// Example: window 60 s, step 10 s, newest point at 73 s gives 20 to 80 s. The max() keeps the end
// at least one step, so with no points the span is -50 to 10 s.
void PlotView::liveRange()
{
    // The time axis moves in steps of a sixth of the window, not with every point.
    const double step = m_window / 6.0;
    m_end = std::max(std::ceil(m_last / step) * step, step);
    m_start = m_end - m_window;
}

// Time ranges are set first, then the data, then value axes fitted, since fitting depends on the
// data just given.
void PlotView::draw()
{
    if (m_follow)
        liveRange();
    // Only what is in view (and a margin) goes into the series, and no more
    // points than the chart has pixels for.
    const double margin = (m_end - m_start) * 0.05;
    for (PlotChart *chart : std::as_const(m_charts))
        chart->setTimeRange(m_start, m_end);
    for (auto it = m_curves.begin(); it != m_curves.end(); ++it) {
        // At least 400 so a chart not sized yet still gets enough points; at most two points per
        // pixel are asked for.
        const int pixels = std::max(it->chart->width(), 400);
        it->chart->setCurveData(it.key(), it->data.segments(m_start - margin, m_end + margin, 2 * pixels));
    }
    for (PlotChart *chart : std::as_const(m_charts))
        chart->fitValues();
}

void PlotView::setWindowSeconds(double seconds)
{
    // The negated test also rejects NaN.
    if (!(seconds > 0))
        return;
    m_window = seconds;
    // A span not in the list leaves the combo as it is.
    const int index = m_span->findData(seconds);
    if (index >= 0 && index != m_span->currentIndex()) {
        const QSignalBlocker blocker(m_span);
        m_span->setCurrentIndex(index);
    }
    setFollowLive(true);
}

void PlotView::setFollowLive(bool on)
{
    m_follow = on;
    m_followButton->setChecked(on);
    // Returning to live frees value axes fixed by a drawn rectangle.
    if (on) {
        for (PlotChart *chart : std::as_const(m_charts))
            chart->releaseValueRange();
    }
    draw();
}

void PlotView::setLogarithmic(bool on)
{
    m_logarithmic = on;
    if (m_logBox->isChecked() != on)
        m_logBox->setChecked(on);
    for (PlotChart *chart : std::as_const(m_charts))
        chart->setLogarithmic(on);
    draw();
}

void PlotView::setTimeRange(double start, double end)
{
    // Rejects empty, inverted and NaN spans.
    if (!(end > start))
        return;
    m_follow = false;
    m_followButton->setChecked(false);
    m_start = start;
    m_end = end;
    draw();
}

void PlotView::zoom(double centre, double factor)
{
    // Zoom stops at 0.5 s or at the larger of four windows and 1.5 times the recorded history.
    const double longest = std::max(m_window * 4.0, (m_last - m_first) * 1.5);
    const double span = std::clamp((m_end - m_start) * factor, 0.5, longest);
    // The point under the pointer keeps its share of the width. Example: 0 to 60 s, centre 45,
    // factor 0.5: span 30, share 0.75, new span 22.5 to 52.5 s.
    const double share = m_end > m_start ? (centre - m_start) / (m_end - m_start) : 0.5;
    const double start = centre - share * span;
    setTimeRange(start, start + span);
}

void PlotView::pan(double seconds)
{
    setTimeRange(m_start + seconds, m_end + seconds);
}

QStringList PlotView::curveNames() const
{
    // Sorted so callers do not depend on hash order.
    QStringList names = m_curves.keys();
    names.sort();
    return names;
}

int PlotView::pointCount(const QString &name) const
{
    const auto it = m_curves.constFind(name);
    return it == m_curves.constEnd() ? 0 : it->data.pointCount();
}

int PlotView::segmentCount(const QString &name) const
{
    const auto it = m_curves.constFind(name);
    return it == m_curves.constEnd() ? 0 : it->data.segmentCount();
}

QList<QList<QPointF>> PlotView::segments(const QString &name) const
{
    const auto it = m_curves.constFind(name);
    if (it == m_curves.constEnd())
        return {};
    // Bounds at the extremes of double take every segment kept.
    return it->data.segments(-std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
}

const SampleSeries *PlotView::history(const QString &name) const
{
    const auto it = m_curves.constFind(name);
    return it == m_curves.constEnd() ? nullptr : &it->data;
}

PlotChart *PlotView::chartOf(const QString &name) const
{
    const auto it = m_curves.constFind(name);
    return it == m_curves.constEnd() ? nullptr : it->chart;
}

ChartLegend *PlotView::legendOf(const PlotChart *chart) const
{
    return m_legends.value(chart);
}
