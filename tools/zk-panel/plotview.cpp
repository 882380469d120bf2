#include "plotview.h"

#include <QLineSeries>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <limits>

PlotView::PlotView(const QString &title, QWidget *parent)
    : QChartView(parent)
    , m_timeAxis(new QValueAxis)
    , m_valueAxis(new QValueAxis)
{
    auto *chart = new QChart;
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
    chart->addAxis(m_timeAxis, Qt::AlignBottom);
    chart->addAxis(m_valueAxis, Qt::AlignLeft);
    setChart(chart);
    setRenderHint(QPainter::Antialiasing);
    setMinimumHeight(220);
}

QLineSeries *PlotView::curve(const QString &name)
{
    QLineSeries *series = m_curves.value(name);
    if (series)
        return series;
    series = new QLineSeries;
    series->setName(name);
    chart()->addSeries(series);
    series->attachAxis(m_timeAxis);
    series->attachAxis(m_valueAxis);
    QPen pen = series->pen();
    pen.setWidthF(2.0);
    series->setPen(pen);
    m_curves.insert(name, series);
    return series;
}

void PlotView::addValues(double seconds, const FieldValues &values)
{
    for (const FieldValue &value : values) {
        if (!value.plotted || !value.value.canConvert<double>())
            continue;
        const double number = value.value.toDouble();
        if (!std::isfinite(number))
            continue;
        QLineSeries *series = curve(value.name);
        series->append(seconds, number);
        // Only the visible window stays in the chart; the history keeps the rest.
        int old = 0;
        while (old < series->count() && series->at(old).x() < seconds - m_window)
            ++old;
        if (old > 0)
            series->removePoints(0, old);
    }
    rescale(seconds);
}

void PlotView::rescale(double seconds)
{
    const double end = std::max(seconds, 10.0);
    m_timeAxis->setRange(std::max(0.0, end - m_window), end);

    double low = std::numeric_limits<double>::max();
    double high = std::numeric_limits<double>::lowest();
    for (const QLineSeries *series : std::as_const(m_curves)) {
        for (const QPointF &point : series->points()) {
            low = std::min(low, point.y());
            high = std::max(high, point.y());
        }
    }
    if (low > high)
        return;
    const double margin = std::max((high - low) * 0.08, std::max(std::fabs(high) * 0.02, 0.01));
    m_valueAxis->setRange(low - margin, high + margin);
}

void PlotView::clear()
{
    for (QLineSeries *series : std::as_const(m_curves))
        series->clear();
    rescale(0);
}

QStringList PlotView::curveNames() const
{
    QStringList names = m_curves.keys();
    names.sort();
    return names;
}

int PlotView::pointCount(const QString &name) const
{
    const QLineSeries *series = m_curves.value(name);
    return series ? int(series->count()) : 0;
}
