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
 *
 * Redrawing a chart is the most expensive thing the window does, so a chart
 * that is not on screen only keeps its points and draws them when shown, and
 * the axes move in steps rather than with every point.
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

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct Curve {
        QLineSeries *series = nullptr;
        QList<QPointF> points;
        qsizetype drawn = 0; // points of this curve already in the series
    };

    Curve &curve(const QString &name);
    void draw();
    void rescale();

    QValueAxis *m_timeAxis;
    QValueAxis *m_valueAxis;
    QHash<QString, Curve> m_curves;
    double m_window = DefaultWindowSeconds;
    double m_last = 0.0;
};

#endif // PLOTVIEW_H
