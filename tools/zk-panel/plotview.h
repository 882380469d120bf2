#ifndef PLOTVIEW_H
#define PLOTVIEW_H

#include "fieldvalue.h"

#include <QChartView>
#include <QHash>

class QLineSeries;
class QValueAxis;

/*!
 * A live chart of a module's plotted values against the seconds since the
 * connection: one curve per value, the last windowSeconds() visible, the
 * value axis following what is visible.
 */
class PlotView : public QChartView
{
    Q_OBJECT
public:
    static constexpr double DefaultWindowSeconds = 60.0;

    explicit PlotView(const QString &title, QWidget *parent = nullptr);

    void addValues(double seconds, const FieldValues &values);
    void clear();

    QStringList curveNames() const;
    //! Points of the curve \a name now in the chart (only the visible window is kept).
    int pointCount(const QString &name) const;
    double windowSeconds() const { return m_window; }
    void setWindowSeconds(double seconds) { m_window = seconds; }

private:
    QLineSeries *curve(const QString &name);
    void rescale(double seconds);

    QValueAxis *m_timeAxis;
    QValueAxis *m_valueAxis;
    QHash<QString, QLineSeries *> m_curves;
    double m_window = DefaultWindowSeconds;
};

#endif // PLOTVIEW_H
