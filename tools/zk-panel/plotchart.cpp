/*
 * Draws named curves over a time window with Qt Charts, together with dashed warning and alarm
 * lines. Mouse gestures ask the owner to pan, zoom or follow live through signals; the owner then
 * sets the window with setTimeRange and the points with setCurveData. Each curve holds a list of
 * segments, each drawn as its own QLineSeries, so no line joins one segment to the next. Curves
 * live in m_curves and are found by name. Unless a Shift-drag has fixed it, the value axis refits
 * to the visible points, and it switches between linear and logarithmic depending on whether every
 * value is positive.
 */
#include "plotchart.h"

#include <QCategoryAxis>
#include <QDateTime>
#include <QLegend>
#include <QLineSeries>
#include <QLogValueAxis>
#include <QMouseEvent>
#include <QRubberBand>
#include <QToolTip>
#include <QValueAxis>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The factor sent per notch; two notches away from the user give 1.25^-2 = 0.64, a shorter time
// window.
constexpr double WheelZoomStep = 1.25; // per notch of the wheel
// A Shift-drag smaller than this in either direction counts as a click and zooms nothing.
constexpr int MinRectanglePixels = 8;
constexpr double LineWidth = 2.0;
// The hovered curve is drawn at this width, while the other curves fade to FadedOpacity.
constexpr double HighlightWidth = 4.0;
constexpr double FadedOpacity = 0.3;

// A curve lying on another still shows when their styles differ.
const Qt::PenStyle lineStyles[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine, Qt::DashDotDotLine};

} // namespace

// Pen colours of the alarm and warning bound lines, also usable by the legend and tables.
const QColor PlotChart::WarningColour(0xe0, 0xb0, 0x50);
const QColor PlotChart::AlarmColour(0xf0, 0x60, 0x60);

PlotChart::PlotChart(QWidget *parent)
    // Given at construction: setChart() would leave the view's own default chart behind.
    : QChartView(new QChart, parent)
    , m_timeAxis(new QCategoryAxis)
    , m_valueAxis(new QValueAxis)
    , m_logAxis(new QLogValueAxis)
{
    // Both value axes are created up front, but only one is in the chart at a time; the log axis
    // waits outside it until attachValueAxis swaps it in.
    QChart *chart = this->chart();
    chart->setTheme(QChart::ChartThemeDark);
    // The window's own grey, so the chart sits in the dark palette.
    chart->setBackgroundBrush(QColor(0x42, 0x43, 0x44));
    chart->setPlotAreaBackgroundBrush(QColor(0x50, 0x50, 0x50));
    chart->setPlotAreaBackgroundVisible(true);
    // Qt's legend cuts the names it has no room for: a ChartLegend lists them.
    chart->legend()->hide();
    chart->setMargins(QMargins(2, 2, 2, 2));
    // Labels at round clock times, set by setTimeRange().
    m_timeAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    // A range for the time axis until the first setTimeRange.
    m_timeAxis->setRange(0, 60);
    m_valueAxis->setTickType(QValueAxis::TicksDynamic);
    QFont labels = m_valueAxis->labelsFont();
    // Axis labels 15 % smaller than the default, the same on all three axes.
    labels.setPointSizeF(labels.pointSizeF() * 0.85);
    m_valueAxis->setLabelsFont(labels);
    m_timeAxis->setLabelsFont(labels);
    m_logAxis->setLabelsFont(labels);
    m_logAxis->setBase(10.0);
    m_logAxis->setLabelFormat(QStringLiteral("%g"));
    // A negative count asks Qt to choose the minor ticks between decades itself.
    m_logAxis->setMinorTickCount(-1);
    // Only the linear value axis joins the chart here; a new series attaches to whichever axis is
    // in use.
    chart->addAxis(m_timeAxis, Qt::AlignBottom);
    chart->addAxis(m_valueAxis, Qt::AlignLeft);
    setRenderHint(QPainter::Antialiasing);
    setMinimumHeight(MinimumHeight);
    setMouseTracking(true);
    setToolTip(tr("Wheel: zoom in time · drag: pan · Shift+drag: zoom to a rectangle · "
                  "double-click: follow live · click a legend entry: hide or show it"));
    // Gives the linear axis its first round ticks, 0 to 1 in steps of 0.2.
    setValueRange(0.0, 1.0);
}

// The chart deletes the axes added to it; only the value axis in use is there, so the other one is
// deleted here.
PlotChart::~PlotChart()
{
    // The value axis not in the chart has no owner.
    if (m_logInUse)
        delete m_valueAxis;
    else
        delete m_logAxis;
}

PlotChart::Curve *PlotChart::curve(const QString &name)
{
    for (Curve &curve : m_curves) {
        if (curve.name == name)
            return &curve;
    }
    return nullptr;
}

const PlotChart::Curve *PlotChart::curve(const QString &name) const
{
    // The const lookup reuses the non-const one and changes nothing.
    return const_cast<PlotChart *>(this)->curve(name);
}

// Names are unique: adding an existing name keeps the old colour and data and emits nothing.
void PlotChart::addCurve(const QString &name, const QColor &colour)
{
    if (hasCurve(name))
        return;
    Curve curve;
    curve.name = name;
    curve.colour = colour;
    m_curves.append(curve);
    // The series goes to m_curves.last(), not to the local copy, so it is listed in the curve the
    // chart keeps.
    newSeries(m_curves.last());
    restyle();
    emit curvesChanged();
}

void PlotChart::removeCurve(const QString &name)
{
    for (qsizetype i = 0; i < m_curves.size(); ++i) {
        if (m_curves.at(i).name != name)
            continue;
        // Every segment series of the curve leaves the chart and is deleted with it.
        for (QLineSeries *series : std::as_const(m_curves[i].series)) {
            chart()->removeSeries(series);
            delete series;
        }
        m_curves.removeAt(i);
        if (m_highlighted == name)
            m_highlighted.clear();
        // Removal shifts the later curves' positions and so their line styles; the value range
        // refits without the removed points.
        restyle();
        fitValues();
        emit curvesChanged();
        return;
    }
}

bool PlotChart::hasCurve(const QString &name) const
{
    return curve(name) != nullptr;
}

QStringList PlotChart::curveNames() const
{
    QStringList names;
    for (const Curve &curve : m_curves)
        names.append(curve.name);
    return names;
}

QColor PlotChart::curveColour(const QString &name) const
{
    const Curve *found = curve(name);
    return found ? found->colour : QColor();
}

QPen PlotChart::curvePen(const QString &name) const
{
    const Curve *found = curve(name);
    if (!found)
        return QPen();
    QPen pen(found->colour);
    pen.setWidthF(m_highlighted == name ? HighlightWidth : LineWidth);
    pen.setStyle(found->style);
    return pen;
}

void PlotChart::setCurveLabel(const QString &name, const QString &label, const QString &detail)
{
    Curve *found = curve(name);
    if (!found || (found->label == label && found->detail == detail))
        return;
    found->label = label;
    found->detail = detail;
    emit curvesChanged();
}

QString PlotChart::curveLabel(const QString &name) const
{
    const Curve *found = curve(name);
    return found && !found->label.isEmpty() ? found->label : name;
}

QString PlotChart::curveDetail(const QString &name) const
{
    const Curve *found = curve(name);
    if (!found)
        return QString();
    QStringList lines{found->label.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(found->label, name)};
    if (!found->detail.isEmpty())
        lines.append(found->detail);
    // Walks the segments from the newest back and adds the last point of the first non-empty one,
    // e.g. "21.5 at 14:03:22". x is in seconds since the epoch, hence the factor of 1000. A curve
    // without points shows no value line.
    for (auto segment = found->segments.crbegin(); segment != found->segments.crend(); ++segment) {
        if (segment->isEmpty())
            continue;
        const QPointF &last = segment->last();
        lines.append(tr("%1 at %2").arg(QString::number(last.y(), 'g', 6),
                                        QDateTime::fromMSecsSinceEpoch(qint64(last.x() * 1000.0))
                                                .toString(QStringLiteral("HH:mm:ss"))));
        break;
    }
    lines.append(found->hidden ? tr("Hidden: click to show") : tr("Click to hide"));
    return lines.join(QLatin1Char('\n'));
}

// The hover lambda captures the name, not the Curve, because appending to m_curves can move curves
// in memory; the series joins whichever value axis is in use now.
QLineSeries *PlotChart::newSeries(Curve &curve)
{
    auto *series = new QLineSeries;
    series->setName(curve.name);
    styleSeries(curve, series);
    chart()->addSeries(series);
    series->attachAxis(m_timeAxis);
    series->attachAxis(m_logInUse ? static_cast<QAbstractAxis *>(m_logAxis) : m_valueAxis);
    const QString name = curve.name;
    connect(series, &QLineSeries::hovered, this,
            [this, name](const QPointF &point, bool on) { showValueAt(name, point, on); });
    curve.series.append(series);
    return series;
}

// A hidden curve is fully transparent; while another curve is highlighted, this one fades to
// FadedOpacity.
void PlotChart::styleSeries(const Curve &curve, QLineSeries *series) const
{
    series->setPen(curvePen(curve.name));
    double opacity = 1.0;
    if (curve.hidden)
        opacity = 0.0;
    else if (!m_highlighted.isEmpty() && m_highlighted != curve.name)
        opacity = FadedOpacity;
    series->setOpacity(opacity);
}

void PlotChart::restyle()
{
    for (qsizetype i = 0; i < m_curves.size(); ++i) {
        Curve &curve = m_curves[i];
        // Styles follow the position and wrap round: with five styles, the sixth curve is solid
        // again like the first.
        curve.style = lineStyles[size_t(i) % std::size(lineStyles)];
        for (QLineSeries *series : std::as_const(curve.series))
            styleSeries(curve, series);
    }
}

void PlotChart::setHighlighted(const QString &name)
{
    // An unknown name clears the highlight; an unchanged one returns before any restyling.
    const QString wanted = hasCurve(name) ? name : QString();
    if (wanted == m_highlighted)
        return;
    m_highlighted = wanted;
    restyle();
    emit curvesChanged();
}

void PlotChart::showValueAt(const QString &name, const QPointF &point, bool on)
{
    // No highlight or tooltip while a pan or rectangle drag is under way.
    if (m_drag != Drag::None)
        return;
    setHighlighted(on ? name : QString());
    if (!on) {
        QToolTip::hideText();
        return;
    }
    // point.x() is in seconds since the epoch; QDateTime wants milliseconds.
    const QString time = QDateTime::fromMSecsSinceEpoch(qint64(point.x() * 1000.0)).toString(QStringLiteral("HH:mm:ss"));
    QToolTip::showText(QCursor::pos(), tr("%1: %2 at %3").arg(curveLabel(name), QString::number(point.y(), 'g', 6), time),
                       this);
}

void PlotChart::leaveEvent(QEvent *event)
{
    QChartView::leaveEvent(event);
    // Clears the highlight on leaving, so no curve stays emphasised once the pointer has left the
    // plot.
    setHighlighted(QString());
}

void PlotChart::setCurveData(const QString &name, const Segments &segments)
{
    Curve *found = curve(name);
    if (!found)
        return;
    found->segments = segments;
    // At least one series stays, so that a curve out of view keeps its axes.
    const qsizetype wanted = std::max<qsizetype>(1, segments.size());
    // Series are reused: only the difference in count is created or deleted, and each remaining
    // series then gets its segment's points. Three segments after five leave three series; no
    // segments leave one empty series.
    while (found->series.size() < wanted)
        newSeries(*found);
    while (found->series.size() > wanted) {
        QLineSeries *series = found->series.takeLast();
        chart()->removeSeries(series);
        delete series;
    }
    for (qsizetype i = 0; i < found->series.size(); ++i)
        found->series.at(i)->replace(i < segments.size() ? segments.at(i) : QList<QPointF>());
}

int PlotChart::seriesCount(const QString &name) const
{
    const Curve *found = curve(name);
    if (!found)
        return 0;
    int count = 0;
    // Counts only series with points, so an empty curve gives 0 even though it keeps one series.
    for (const QLineSeries *series : found->series)
        count += series->count() > 0 ? 1 : 0;
    return count;
}

QList<QLineSeries *> PlotChart::series(const QString &name) const
{
    const Curve *found = curve(name);
    return found ? found->series : QList<QLineSeries *>();
}

bool PlotChart::isCurveHidden(const QString &name) const
{
    const Curve *found = curve(name);
    return found && found->hidden;
}

void PlotChart::setCurveHidden(const QString &name, bool hidden)
{
    Curve *found = curve(name);
    if (!found || found->hidden == hidden)
        return;
    found->hidden = hidden;
    // Transparent rather than removed: the segments stay in place for when it is shown again.
    for (QLineSeries *series : std::as_const(found->series))
        styleSeries(*found, series);
    // Refits so a hidden curve no longer widens the value range, and a shown one does again.
    fitValues();
    emit curvesChanged();
}

// The new bounds are drawn, and any lying near the data can widen the fitted range.
void PlotChart::setBounds(const QList<Bound> &bounds)
{
    m_bounds = bounds;
    drawBounds();
    fitValues();
}

void PlotChart::drawBounds()
{
    // Bound lines are rebuilt from scratch, on whichever value axis is in use.
    for (QLineSeries *series : std::as_const(m_boundSeries)) {
        chart()->removeSeries(series);
        delete series;
    }
    m_boundSeries.clear();
    for (const Bound &bound : std::as_const(m_bounds)) {
        // A logarithmic axis has no place for zero or less.
        if (m_logInUse && bound.value <= 0.0)
            continue;
        auto *series = new QLineSeries;
        series->setName(bound.text);
        QPen pen(bound.alarm ? AlarmColour : WarningColour);
        pen.setWidthF(1.2);
        pen.setStyle(Qt::DashLine);
        series->setPen(pen);
        // Spans the current time window; setTimeRange stretches the ends as the window moves.
        series->append({QPointF(m_start, bound.value), QPointF(m_end, bound.value)});
        chart()->addSeries(series);
        series->attachAxis(m_timeAxis);
        series->attachAxis(valueAxis());
        m_boundSeries.append(series);
    }
}

void PlotChart::setValueTitle(const QString &title)
{
    m_valueAxis->setTitleText(title);
    // Both axes get the title, so it survives a switch between linear and log.
    m_logAxis->setTitleText(title);
}

QString PlotChart::valueTitle() const
{
    return m_valueAxis->titleText();
}

void PlotChart::setTimeRange(double start, double end)
{
    m_start = start;
    m_end = end;
    // Ticks at round clock times, as many as the width has room for.
    const int labelWidth = fontMetrics().averageCharWidth() * ClockScale::labelLength(end - start) + 40;
    // For example, an average character of 7 px and a 5-character label make 75 px; a 600 px wide
    // plot then asks for 600 / 75 = 8 ticks, the top of the 2 to 8 clamp.
    const ClockScale ticks = ClockScale::fit(start, end, std::clamp(width() / std::max(labelWidth, 1), 2, 8));
    // Categories are rebuilt only when the ticks or labels change, not on every small step of the
    // window.
    if (ticks.ticks != m_timeScale.ticks || ticks.labels != m_timeScale.labels) {
        m_timeScale = ticks;
        // The old categories are removed by label before the new ones are appended.
        for (const QString &label : m_timeAxis->categoriesLabels())
            m_timeAxis->remove(label);
        // The first category starts just before the first tick, whose label it carries.
        m_timeAxis->setStartValue(std::min(start, ticks.ticks.value(0, start)) - 1e-3);
        for (qsizetype i = 0; i < ticks.ticks.size(); ++i)
            m_timeAxis->append(ticks.labels.at(i), ticks.ticks.at(i));
    }
    // The range is set only when it differs, sparing the axis a needless update.
    if (m_timeAxis->min() != start || m_timeAxis->max() != end)
        m_timeAxis->setRange(start, end);
    for (QLineSeries *series : std::as_const(m_boundSeries)) {
        // Each bound line keeps its value and is stretched to the new window.
        const double value = series->at(0).y();
        series->replace({QPointF(start, value), QPointF(end, value)});
    }
}

// E.g. a plot 250 px tall gives (250 - 70) / 28 = 6 ticks; up to 181 px it stays at 3, and from
// 266 px it stays at 7.
int PlotChart::valueTicks() const
{
    // As many as the height has room for, labels apart.
    return std::clamp((height() - 70) / 28, 3, 7);
}

void PlotChart::resizeEvent(QResizeEvent *event)
{
    QChartView::resizeEvent(event);
    setTimeRange(m_start, m_end);
    // A range fixed by a Shift-drag rectangle is kept through a resize.
    if (!m_valueFixed) {
        // Forgetting the last scale makes setValueRange apply the new fit in full instead of
        // skipping it as unchanged.
        m_scale = NiceScale();
        fitValues();
    }
}

// Checks every point of every curve, including hidden curves and points outside the time window;
// one value of zero or less rules out the log axis.
bool PlotChart::valuesPositive() const
{
    for (const Curve &curve : m_curves) {
        for (const QList<QPointF> &segment : curve.segments) {
            for (const QPointF &point : segment) {
                if (point.y() <= 0.0)
                    return false;
            }
        }
    }
    return true;
}

void PlotChart::setLogarithmic(bool on)
{
    m_logarithmic = on;
    attachValueAxis();
    fitValues();
}

void PlotChart::attachValueAxis()
{
    // The log axis is used only when asked for and every value is positive; otherwise the linear
    // axis stays until the data allows the switch.
    const bool log = m_logarithmic && valuesPositive();
    if (log == m_logInUse)
        return;
    // The new axis joins the chart before the series move, and the old one leaves only afterwards,
    // so no series is ever without a value axis. removeAxis hands the old axis back to this class,
    // which the destructor relies on.
    QAbstractAxis *from = m_logInUse ? static_cast<QAbstractAxis *>(m_logAxis) : m_valueAxis;
    QAbstractAxis *to = log ? static_cast<QAbstractAxis *>(m_logAxis) : m_valueAxis;
    chart()->addAxis(to, Qt::AlignLeft);
    for (Curve &curve : m_curves) {
        for (QLineSeries *series : std::as_const(curve.series)) {
            series->detachAxis(from);
            series->attachAxis(to);
        }
    }
    chart()->removeAxis(from);
    m_logInUse = log;
    // Bound lines are redrawn on the new axis, dropping those at zero or below that a log axis
    // cannot show.
    drawBounds();
}

QAbstractAxis *PlotChart::valueAxis() const
{
    return m_logInUse ? static_cast<QAbstractAxis *>(m_logAxis) : m_valueAxis;
}

void PlotChart::releaseValueRange()
{
    // Undoes the range fixed by a Shift-drag and refits to the data.
    m_valueFixed = false;
    fitValues();
}

void PlotChart::fitValues()
{
    // A curve with a value <= 0 arriving on a log axis turns it back to linear.
    attachValueAxis();
    if (m_valueFixed)
        return;
    // Only points of visible curves inside the time window count; with none, low stays above high
    // and the axis keeps its range.
    double low = std::numeric_limits<double>::max();
    double high = std::numeric_limits<double>::lowest();
    for (const Curve &curve : std::as_const(m_curves)) {
        if (curve.hidden)
            continue;
        for (const QList<QPointF> &segment : curve.segments) {
            for (const QPointF &point : segment) {
                if (point.x() < m_start || point.x() > m_end)
                    continue;
                low = std::min(low, point.y());
                high = std::max(high, point.y());
            }
        }
    }
    if (low > high)
        return;
    // A bound near the values is in view, so that the way to it shows; one
    // far off would squeeze the curves flat.
    const double reach = std::max(high - low, std::max(std::fabs(high), std::fabs(low)) * 0.02) * 0.5;
    // With values from 20 to 30, reach is max(10, 0.6) * 0.5 = 5, so a bound at 33 widens the
    // range to 33, while one at 40 stays off screen.
    double boundLow = low, boundHigh = high;
    for (const Bound &bound : std::as_const(m_bounds)) {
        if (bound.value >= low - reach && bound.value <= high + reach && !(m_logInUse && bound.value <= 0.0)) {
            boundLow = std::min(boundLow, bound.value);
            boundHigh = std::max(boundHigh, bound.value);
        }
    }
    setValueRange(boundLow, boundHigh);
}

void PlotChart::setValueRange(double low, double high)
{
    // The log range snaps out to whole decades: 3 to 450 gives 1 to 1000, and 10 to 10 gives 10 to
    // 100 because top may not equal bottom.
    if (m_logInUse) {
        const double bottom = std::pow(10.0, std::floor(std::log10(low)));
        double top = std::pow(10.0, std::ceil(std::log10(high)));
        if (top <= bottom)
            top = bottom * 10.0;
        m_logAxis->setRange(bottom, top);
        return;
    }
    const NiceScale scale = NiceScale::fit(low, high, valueTicks());
    // Skips resetting an axis that already shows this exact scale, so repeated fits with the same
    // data cost nothing.
    if (scale.min == m_scale.min && scale.max == m_scale.max && scale.step == m_scale.step
        && m_valueAxis->min() == scale.min && m_valueAxis->max() == scale.max)
        return;
    m_scale = scale;
    m_valueAxis->setLabelFormat(scale.labelFormat());
    // Ticks are anchored at the scale's low end so they fall on the round numbers NiceScale chose.
    m_valueAxis->setTickAnchor(scale.min);
    m_valueAxis->setTickInterval(scale.step);
    m_valueAxis->setRange(scale.min, scale.max);
}

// Maps a widget pixel to (seconds, value) by its share across the plot area: linear in time, and
// on the log axis linear in the exponent. The middle height of a 1 to 1000 axis gives 10^1.5,
// about 31.6. A plot area of zero size maps to its left or bottom edge.
QPointF PlotChart::valueAt(const QPoint &position) const
{
    const QRectF area = chart()->plotArea();
    const QPointF scene = mapToScene(position);
    const QPointF inChart = chart()->mapFromScene(scene);
    const double fx = area.width() > 0 ? (inChart.x() - area.left()) / area.width() : 0.0;
    const double fy = area.height() > 0 ? (area.bottom() - inChart.y()) / area.height() : 0.0;
    const double seconds = m_start + fx * (m_end - m_start);
    double value = 0.0;
    if (m_logInUse) {
        const double low = std::log10(m_logAxis->min());
        const double high = std::log10(m_logAxis->max());
        value = std::pow(10.0, low + fy * (high - low));
    } else {
        value = m_valueAxis->min() + fy * (m_valueAxis->max() - m_valueAxis->min());
    }
    return QPointF(seconds, value);
}

void PlotChart::wheelEvent(QWheelEvent *event)
{
    // angleDelta counts 120 per usual wheel notch; finer deltas round to 0 notches and the event
    // is left for the parent.
    const int notches = event->angleDelta().y() / 120;
    if (notches == 0) {
        event->ignore();
        return;
    }
    const double factor = std::pow(WheelZoomStep, -notches); // away from the user: closer
    // The zoom centres on the time under the pointer; the owner applies the factor to its window.
    emit zoomRequested(valueAt(event->position().toPoint()).x(), factor);
    event->accept();
}

void PlotChart::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QChartView::mousePressEvent(event);
        return;
    }
    // Keeps the first corner for a rectangle, and a last position from which a pan measures each
    // step.
    m_dragFrom = event->position().toPoint();
    m_lastPos = m_dragFrom;
    if (event->modifiers() & Qt::ShiftModifier) {
        m_drag = Drag::Rectangle;
        // The rubber band is created on first use and reused for later rectangles.
        if (!m_band)
            m_band = new QRubberBand(QRubberBand::Rectangle, viewport());
        m_band->setGeometry(QRect(m_dragFrom, QSize()));
        m_band->show();
    } else {
        m_drag = Drag::Pan;
        viewport()->setCursor(Qt::ClosedHandCursor);
    }
    // Legend clicks still reach the markers. Qt Charts 6.4 asks the item under
    // the pointer without checking that there is one: give it only events
    // over an item.
    if (itemAt(event->position().toPoint()))
        QChartView::mousePressEvent(event);
}

void PlotChart::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint position = event->position().toPoint();
    if (m_drag == Drag::Pan) {
        const QRectF area = chart()->plotArea();
        if (area.width() > 0) {
            // Dragging right by a quarter of the plot width over a 60 s window gives -15 s: the
            // window moves back in time, so the curves follow the pointer.
            const double seconds = -double(position.x() - m_lastPos.x()) / area.width() * (m_end - m_start);
            if (seconds != 0.0)
                emit panRequested(seconds);
        }
        m_lastPos = position;
    } else if (m_drag == Drag::Rectangle && m_band) {
        m_band->setGeometry(QRect(m_dragFrom, position).normalized());
    }
    if (itemAt(position))
        QChartView::mouseMoveEvent(event);
}

void PlotChart::mouseReleaseEvent(QMouseEvent *event)
{
    // A rectangle narrower or shorter than MinRectanglePixels only hides the band and ends the
    // drag.
    if (event->button() == Qt::LeftButton && m_drag == Drag::Rectangle) {
        if (m_band)
            m_band->hide();
        const QPoint to = event->position().toPoint();
        if (std::abs(to.x() - m_dragFrom.x()) >= MinRectanglePixels
            && std::abs(to.y() - m_dragFrom.y()) >= MinRectanglePixels) {
            const QPointF a = valueAt(m_dragFrom);
            const QPointF b = valueAt(to);
            // The value range stays fixed to the rectangle until releaseValueRange; the time span
            // goes to the owner through rectangleChosen.
            m_valueFixed = true;
            if (m_logInUse) {
                m_logAxis->setRange(std::min(a.y(), b.y()), std::max(a.y(), b.y()));
            } else {
                // The nice scale supplies only ticks and the label format; the axis range is set
                // to the rectangle itself, not to the rounded scale ends.
                m_scale = NiceScale::fit(std::min(a.y(), b.y()), std::max(a.y(), b.y()), valueTicks());
                m_valueAxis->setLabelFormat(m_scale.labelFormat());
                m_valueAxis->setTickAnchor(m_scale.min);
                m_valueAxis->setTickInterval(m_scale.step);
                m_valueAxis->setRange(std::min(a.y(), b.y()), std::max(a.y(), b.y()));
            }
            emit rectangleChosen(std::min(a.x(), b.x()), std::max(a.x(), b.x()));
        }
    }
    // Any left-button release ends the drag, whether a pan or a rectangle of any size.
    if (event->button() == Qt::LeftButton) {
        m_drag = Drag::None;
        viewport()->unsetCursor();
    }
    if (itemAt(event->position().toPoint()))
        QChartView::mouseReleaseEvent(event);
}

void PlotChart::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // A left double-click asks the owner to follow the live data again and is not passed on to
        // the chart.
        emit followLiveRequested();
        event->accept();
        return;
    }
    QChartView::mouseDoubleClickEvent(event);
}
