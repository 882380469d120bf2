#ifndef PLOTCHART_H
#define PLOTCHART_H

#include "nicescale.h"

#include <QChartView>
#include <QColor>
#include <QList>
#include <QPointF>
#include <QString>

class QLineSeries;
class QLogValueAxis;
class QRubberBand;
class QValueAxis;

/*!
 * One chart of a PlotView: curves of similar size against time, on a value
 * axis that fits what is shown with ticks at round numbers, linear or
 * logarithmic.
 *
 * A curve is drawn as one line series per unbroken segment, all in the
 * curve's colour, so that a gap (an unanswered poll, a link that was down)
 * stays empty instead of being bridged by a straight line; only the first
 * segment shows in the legend. Clicking a curve's legend entry hides or shows
 * it.
 *
 * The chart itself does not move its time axis: the wheel, a drag and a drawn
 * rectangle (Shift and drag) are reported to the PlotView, which moves every
 * chart of the module alike. A drawn rectangle also fixes the value axis of
 * this chart until the view follows live again.
 */
class PlotChart : public QChartView
{
    Q_OBJECT
public:
    using Segments = QList<QList<QPointF>>;

    explicit PlotChart(QWidget *parent = nullptr);
    ~PlotChart() override;

    void addCurve(const QString &name, const QColor &colour);
    bool hasCurve(const QString &name) const;
    QStringList curveNames() const;
    QColor curveColour(const QString &name) const;
    //! The curve's points in view, one list per unbroken segment.
    void setCurveData(const QString &name, const Segments &segments);
    //! Line series drawn for the curve: one per segment in view.
    int seriesCount(const QString &name) const;
    QList<QLineSeries *> series(const QString &name) const;
    bool isCurveHidden(const QString &name) const;
    void setCurveHidden(const QString &name, bool hidden);

    void setTimeRange(double start, double end);
    //! Fits the value axis to the visible curves, unless a drawn rectangle fixed it.
    void fitValues();
    void releaseValueRange();
    bool isValueRangeFixed() const { return m_valueFixed; }

    //! A logarithmic value axis; curves with values <= 0 keep the chart linear.
    void setLogarithmic(bool on);
    bool isLogarithmic() const { return m_logarithmic; }
    //! The value axis in use now, linear or logarithmic.
    QAbstractAxis *valueAxis() const;
    QValueAxis *timeAxis() const { return m_timeAxis; }
    const NiceScale &valueScale() const { return m_scale; }

    //! The seconds and value at a point of the widget.
    QPointF valueAt(const QPoint &position) const;

signals:
    void zoomRequested(double centreSeconds, double factor);
    void panRequested(double seconds);
    void rectangleChosen(double fromSeconds, double toSeconds);
    void followLiveRequested();

protected:
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Curve {
        QString name;
        QColor colour;
        QList<QLineSeries *> series;
        Segments segments;
        bool hidden = false;
    };

    Curve *curve(const QString &name);
    const Curve *curve(const QString &name) const;
    QLineSeries *newSeries(Curve &curve);
    void showLegendOf(Curve &curve);
    void attachValueAxis();
    bool valuesPositive() const;
    void setValueRange(double low, double high);
    int valueTicks() const;

    QList<Curve> m_curves;
    QValueAxis *m_timeAxis;
    // Both value axes exist; the chart owns the one it shows, this view the other.
    QValueAxis *m_valueAxis;
    QLogValueAxis *m_logAxis;
    NiceScale m_scale;
    bool m_logarithmic = false;
    bool m_logInUse = false;
    bool m_valueFixed = false;
    double m_start = 0.0;
    double m_end = 60.0;

    enum class Drag { None, Pan, Rectangle };
    Drag m_drag = Drag::None;
    QPoint m_dragFrom;
    QPoint m_lastPos;
    QRubberBand *m_band = nullptr;
};

#endif // PLOTCHART_H
