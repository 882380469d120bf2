#include "plotview.h"

#include "plotchart.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Told apart on the dark plot background, and by people with the common
// red-green weakness for the first few.
const QRgb curveColours[] = {0x4FC3F7, 0xFFB74D, 0x81C784, 0xE57373, 0xBA68C8, 0xFFF176,
                             0x4DB6AC, 0xF06292, 0xA1887F, 0x90A4AE, 0xDCE775, 0x7986CB};

// A pause this many poll periods long counts as a gap.
constexpr double GapPeriods = 3.0;
constexpr int ZeroMagnitude = std::numeric_limits<int>::min();

int magnitudeOf(double value)
{
    const double size = std::fabs(value);
    return size < 1e-12 ? ZeroMagnitude : int(std::floor(std::log10(size)));
}

} // namespace

PlotView::PlotView(const QString &title, QWidget *parent)
    : QWidget(parent)
    , m_title(new QLabel(title, this))
    , m_followButton(new QPushButton(tr("Follow live"), this))
    , m_logBox(new QCheckBox(tr("Log axis"), this))
    , m_grid(new QGridLayout)
{
    m_title->setObjectName(QStringLiteral("plotTitle"));
    m_title->setText(tr("%1 · time in s since connected").arg(title));
    m_followButton->setObjectName(QStringLiteral("followLive"));
    m_followButton->setCheckable(true);
    m_followButton->setChecked(true);
    m_followButton->setToolTip(tr("Show the newest values as they come (after a zoom or a pan)"));
    m_logBox->setObjectName(QStringLiteral("logAxis"));
    m_logBox->setToolTip(tr("Logarithmic value axes (charts with values at or below zero stay linear)"));
    auto *bar = new QHBoxLayout;
    bar->addWidget(m_title, 1);
    bar->addWidget(m_logBox);
    bar->addWidget(m_followButton);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(bar);
    layout->addLayout(m_grid, 1);
    m_grid->setSpacing(2);
    connect(m_followButton, &QPushButton::clicked, this, &PlotView::setFollowLive);
    connect(m_logBox, &QCheckBox::toggled, this, &PlotView::setLogarithmic);
    setMinimumHeight(220);
}

PlotChart *PlotView::chartFor(int magnitude)
{
    for (auto it = m_magnitudes.cbegin(); it != m_magnitudes.cend(); ++it) {
        if (it.value() == magnitude)
            return it.key();
    }
    auto *chart = new PlotChart(this);
    chart->setObjectName(QStringLiteral("chart%1").arg(m_charts.size()));
    chart->setLogarithmic(m_logarithmic);
    chart->setTimeRange(m_start, m_end);
    connect(chart, &PlotChart::zoomRequested, this, &PlotView::zoom);
    connect(chart, &PlotChart::panRequested, this, &PlotView::pan);
    connect(chart, &PlotChart::rectangleChosen, this, &PlotView::setTimeRange);
    connect(chart, &PlotChart::followLiveRequested, this, [this] { setFollowLive(true); });
    m_charts.append(chart);
    m_magnitudes.insert(chart, magnitude);
    // Two columns once there are three charts or more.
    const int count = int(m_charts.size());
    const int columns = count >= 3 ? 2 : 1;
    for (int i = 0; i < count; ++i) {
        m_grid->removeWidget(m_charts.at(i));
        m_grid->addWidget(m_charts.at(i), i / columns, i % columns);
    }
    return chart;
}

PlotView::Curve &PlotView::curve(const QString &name, double firstValue)
{
    auto it = m_curves.find(name);
    if (it != m_curves.end())
        return *it;
    Curve curve;
    curve.chart = chartFor(magnitudeOf(firstValue));
    const QColor colour(curveColours[m_order.size() % std::size(curveColours)]);
    curve.chart->addCurve(name, colour);
    m_order.append(name);
    return *m_curves.insert(name, curve);
}

void PlotView::refresh()
{
    if (isVisible())
        draw();
}

void PlotView::addPoint(const QString &name, double seconds, double value)
{
    if (!std::isfinite(value))
        return;
    m_last = std::max(m_last, seconds);
    Curve &points = curve(name, value);
    const bool late = !points.segments.isEmpty() && !points.segments.last().isEmpty()
            && seconds - points.segments.last().last().x() > GapPeriods * m_interval;
    if (points.segments.isEmpty() || points.breakNext || late)
        points.segments.append(QList<QPointF>());
    points.breakNext = false;
    points.segments.last().append(QPointF(seconds, value));
    points.dirty = true;
    // The oldest points go first once a curve is long.
    qsizetype count = 0;
    for (const QList<QPointF> &segment : std::as_const(points.segments))
        count += segment.size();
    while (count > MaxPoints && !points.segments.isEmpty()) {
        QList<QPointF> &oldest = points.segments.first();
        const qsizetype drop = std::min(count - MaxPoints, oldest.size());
        oldest.remove(0, drop);
        count -= drop;
        if (oldest.isEmpty())
            points.segments.removeFirst();
    }
}

void PlotView::markGap()
{
    for (Curve &curve : m_curves)
        curve.breakNext = true;
}

void PlotView::clear()
{
    for (auto it = m_curves.begin(); it != m_curves.end(); ++it) {
        it->segments.clear();
        it->breakNext = false;
        it->dirty = true;
    }
    m_last = 0.0;
    draw();
}

void PlotView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    draw();
}

void PlotView::liveRange()
{
    // The time axis moves in steps of a sixth of the window, not with every point.
    const double step = m_window / 6.0;
    m_end = std::max(std::ceil(m_last / step) * step, step);
    m_start = std::max(0.0, m_end - m_window);
}

void PlotView::draw()
{
    if (m_follow)
        liveRange();
    // Only what is in view (and a margin) goes into the series.
    const double margin = (m_end - m_start) * 0.05;
    for (PlotChart *chart : std::as_const(m_charts))
        chart->setTimeRange(m_start, m_end);
    for (auto it = m_curves.begin(); it != m_curves.end(); ++it) {
        QList<QList<QPointF>> shown;
        for (const QList<QPointF> &segment : std::as_const(it->segments)) {
            if (segment.isEmpty() || segment.last().x() < m_start - margin || segment.first().x() > m_end + margin)
                continue;
            const auto from = std::lower_bound(segment.cbegin(), segment.cend(), m_start - margin,
                                               [](const QPointF &p, double x) { return p.x() < x; });
            const auto to = std::upper_bound(segment.cbegin(), segment.cend(), m_end + margin,
                                             [](double x, const QPointF &p) { return x < p.x(); });
            // One point before and after, so the line runs to the edges.
            const auto first = from == segment.cbegin() ? from : from - 1;
            const auto last = to == segment.cend() ? to : to + 1;
            shown.append(QList<QPointF>(first, last));
        }
        it->chart->setCurveData(it.key(), shown);
        it->dirty = false;
    }
    for (PlotChart *chart : std::as_const(m_charts))
        chart->fitValues();
}

void PlotView::setFollowLive(bool on)
{
    m_follow = on;
    m_followButton->setChecked(on);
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
    const double span = std::clamp((m_end - m_start) * factor, 0.5, std::max(m_window, m_last) * 4.0);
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
    QStringList names = m_curves.keys();
    names.sort();
    return names;
}

int PlotView::pointCount(const QString &name) const
{
    const auto it = m_curves.constFind(name);
    if (it == m_curves.constEnd())
        return 0;
    int count = 0;
    for (const QList<QPointF> &segment : it->segments)
        count += int(segment.size());
    return count;
}

int PlotView::segmentCount(const QString &name) const
{
    const auto it = m_curves.constFind(name);
    return it == m_curves.constEnd() ? 0 : int(it->segments.size());
}

QList<QList<QPointF>> PlotView::segments(const QString &name) const
{
    return m_curves.value(name).segments;
}

PlotChart *PlotView::chartOf(const QString &name) const
{
    const auto it = m_curves.constFind(name);
    return it == m_curves.constEnd() ? nullptr : it->chart;
}
