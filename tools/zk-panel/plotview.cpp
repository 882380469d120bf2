#include "plotview.h"

#include <QLineSeries>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <limits>

PlotView::PlotView(const QString &title, QWidget *parent)
    // Given at construction: setChart() would leave the view's own default chart behind.
    : QChartView(new QChart, parent)
    , m_timeAxis(new QValueAxis)
    , m_valueAxis(new QValueAxis)
{
    QChart *chart = this->chart();
    chart->setTheme(QChart::ChartThemeDark);
    // The window's own grey, so the chart sits in the dark palette.
    chart->setBackgroundBrush(QColor(0x42, 0x43, 0x44));
    chart->setPlotAreaBackgroundBrush(QColor(0x50, 0x50, 0x50));
    chart->setPlotAreaBackgroundVisible(true);
    chart->setTitle(title);
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setMargins(QMargins(4, 4, 4, 4));
    m_timeAxis->setTitleText(QStringLiteral("s since connected"));
    m_timeAxis->setLabelFormat(QStringLiteral("%.0f"));
    m_timeAxis->setRange(0, 10);
    m_valueAxis->setLabelFormat(QStringLiteral("%.4g"));
    m_valueAxis->setTickCount(6);
    chart->addAxis(m_timeAxis, Qt::AlignBottom);
    chart->addAxis(m_valueAxis, Qt::AlignLeft);
    setRenderHint(QPainter::Antialiasing);
    setMinimumHeight(220);
}

PlotView::Curve &PlotView::curve(const QString &name)
{
    auto it = m_curves.find(name);
    if (it != m_curves.end())
        return *it;
    Curve curve;
    curve.series = new QLineSeries;
    curve.series->setName(name);
    chart()->addSeries(curve.series);
    curve.series->attachAxis(m_timeAxis);
    curve.series->attachAxis(m_valueAxis);
    QPen pen = curve.series->pen();
    pen.setWidthF(2.0);
    curve.series->setPen(pen);
    return *m_curves.insert(name, curve);
}

void PlotView::addValues(double seconds, const FieldValues &values)
{
    m_last = std::max(m_last, seconds);
    for (const FieldValue &value : values) {
        if (!value.plotted || !value.value.canConvert<double>())
            continue;
        const double number = value.value.toDouble();
        if (!std::isfinite(number))
            continue;
        Curve &points = curve(value.name);
        points.points.append(QPointF(seconds, number));
        // Only the visible window is kept; the window's history keeps the rest.
        qsizetype old = 0;
        while (old < points.points.size() && points.points.at(old).x() < m_last - m_window)
            ++old;
        if (old > 0) {
            points.points.remove(0, old);
            points.drawn = std::max<qsizetype>(0, points.drawn - old);
            points.series->removePoints(0, int(std::min<qsizetype>(old, points.series->count())));
        }
    }
    if (isVisible())
        draw();
}

void PlotView::showEvent(QShowEvent *event)
{
    QChartView::showEvent(event);
    draw();
}

void PlotView::draw()
{
    for (Curve &curve : m_curves) {
        if (curve.series->count() != curve.drawn) {
            curve.series->replace(curve.points);
        } else if (curve.drawn < curve.points.size()) {
            curve.series->append(curve.points.mid(curve.drawn));
        }
        curve.drawn = curve.points.size();
    }
    rescale();
}

void PlotView::rescale()
{
    // The time axis moves in steps of a sixth of the window.
    const double step = m_window / 6.0;
    const double end = std::max(std::ceil(m_last / step) * step, m_window / 6.0);
    const double start = std::max(0.0, end - m_window);
    if (m_timeAxis->min() != start || m_timeAxis->max() != end)
        m_timeAxis->setRange(start, end);

    double low = std::numeric_limits<double>::max();
    double high = std::numeric_limits<double>::lowest();
    for (const Curve &curve : std::as_const(m_curves)) {
        for (const QPointF &point : curve.points) {
            low = std::min(low, point.y());
            high = std::max(high, point.y());
        }
    }
    if (low > high)
        return;
    // Only a value outside the axis, or an axis far too wide, moves it.
    const double span = m_valueAxis->max() - m_valueAxis->min();
    const bool inside = low >= m_valueAxis->min() && high <= m_valueAxis->max();
    if (inside && (high - low) > span * 0.3)
        return;
    const double margin = std::max((high - low) * 0.08, std::max(std::fabs(high) * 0.02, 0.01));
    m_valueAxis->setRange(low - margin, high + margin);
    m_valueAxis->applyNiceNumbers();
}

void PlotView::clear()
{
    for (Curve &curve : m_curves) {
        curve.points.clear();
        curve.drawn = 0;
        curve.series->clear();
    }
    m_last = 0.0;
    rescale();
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
    return it == m_curves.constEnd() ? 0 : int(it->points.size());
}
