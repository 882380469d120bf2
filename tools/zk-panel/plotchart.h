#ifndef PLOTCHART_H
#define PLOTCHART_H

#include "clockscale.h"
#include "nicescale.h"

#include <QChartView>
#include <QColor>
#include <QList>
#include <QPen>
#include <QPointF>
#include <QString>

class QCategoryAxis;
class QLineSeries;
class QLogValueAxis;
class QRubberBand;
class QValueAxis;

/*!
 * One chart of a PlotView: curves of one unit (or, undescribed, of similar
 * size) against clock time, on a value axis that fits what is shown with
 * ticks at round numbers, linear or logarithmic, titled with the unit.
 *
 * A curve is drawn as one line series per unbroken segment, all in the
 * curve's colour and line style, so that a gap (an unanswered poll, a link
 * that was down) stays empty instead of being bridged by a straight line.
 * Curves of one chart differ in line style as well as colour, so one lying on
 * another still shows; a highlighted curve (the pointer on it or on its
 * legend entry) is drawn wider and the others faded. Warning and alarm
 * bounds are drawn as dashed lines across the chart.
 *
 * The chart has no legend of its own (Qt's cuts labels it has no room for):
 * a ChartLegend below it lists the curves.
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

    //! A horizontal line at a warning or alarm bound.
    struct Bound {
        double value = 0.0;
        bool alarm = false;
        QString text; //!< "warning above 10 K of Cold plate"
    };

    static constexpr int MinimumHeight = 170;
    static const QColor WarningColour;
    static const QColor AlarmColour;

    explicit PlotChart(QWidget *parent = nullptr);
    ~PlotChart() override;

    void addCurve(const QString &name, const QColor &colour);
    void removeCurve(const QString &name);
    bool hasCurve(const QString &name) const;
    QStringList curveNames() const;
    QColor curveColour(const QString &name) const;
    //! The pen of the curve's lines: its colour, its line style, wider when highlighted.
    QPen curvePen(const QString &name) const;
    //! What the legend says for the curve ("Cold plate"), its name when not set.
    void setCurveLabel(const QString &name, const QString &label, const QString &detail = QString());
    QString curveLabel(const QString &name) const;
    //! The curve's tooltip: its name, what the description says, its newest value.
    QString curveDetail(const QString &name) const;
    //! The curve's points in view, one list per unbroken segment.
    void setCurveData(const QString &name, const Segments &segments);
    //! Line series drawn for the curve: one per segment in view.
    int seriesCount(const QString &name) const;
    QList<QLineSeries *> series(const QString &name) const;
    bool isCurveHidden(const QString &name) const;
    void setCurveHidden(const QString &name, bool hidden);
    //! Draws \a name wider and fades the others; an empty name ends it.
    void setHighlighted(const QString &name);
    QString highlighted() const { return m_highlighted; }

    void setBounds(const QList<Bound> &bounds);
    QList<Bound> bounds() const { return m_bounds; }
    //! The value axis' title (the unit).
    void setValueTitle(const QString &title);
    QString valueTitle() const;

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
    QCategoryAxis *timeAxis() const { return m_timeAxis; }
    const NiceScale &valueScale() const { return m_scale; }
    const ClockScale &timeScale() const { return m_timeScale; }

    //! The seconds and value at a point of the widget.
    QPointF valueAt(const QPoint &position) const;

signals:
    void zoomRequested(double centreSeconds, double factor);
    void panRequested(double seconds);
    void rectangleChosen(double fromSeconds, double toSeconds);
    void followLiveRequested();
    //! Curves were added or removed, or changed label, visibility or highlight.
    void curvesChanged();

protected:
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    struct Curve {
        QString name;
        QString label;
        QString detail;
        QColor colour;
        Qt::PenStyle style = Qt::SolidLine;
        QList<QLineSeries *> series;
        Segments segments;
        bool hidden = false;
    };

    Curve *curve(const QString &name);
    const Curve *curve(const QString &name) const;
    QLineSeries *newSeries(Curve &curve);
    void styleSeries(const Curve &curve, QLineSeries *series) const;
    void restyle();
    void attachValueAxis();
    bool valuesPositive() const;
    void setValueRange(double low, double high);
    int valueTicks() const;
    void drawBounds();
    void showValueAt(const QString &name, const QPointF &point, bool on);

    QList<Curve> m_curves;
    QCategoryAxis *m_timeAxis;
    // Both value axes exist; the chart owns the one it shows, this view the other.
    QValueAxis *m_valueAxis;
    QLogValueAxis *m_logAxis;
    NiceScale m_scale;
    ClockScale m_timeScale;
    QList<Bound> m_bounds;
    QList<QLineSeries *> m_boundSeries;
    QString m_highlighted;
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
