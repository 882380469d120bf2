#ifndef PLOTVIEW_H
#define PLOTVIEW_H

#include "plotchart.h"
#include "sampleseries.h"

#include <QHash>
#include <QList>
#include <QPointF>
#include <QWidget>

class ChartLegend;
class ElidedLabel;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QPushButton;
class QScrollArea;

/*!
 * A module's plotted values against clock time.
 *
 * Values of one unit share a chart whose value axis is titled with the unit;
 * values nobody described join the chart of curves whose first value has the
 * same order of magnitude. Each chart fits its value axis to what it shows
 * and draws the warning and alarm bounds of its values. Every curve of the
 * module has a colour of its own. A pause longer than a few poll periods, an
 * unanswered poll and a link that went down break the curve (markGap()): the
 * gap stays empty.
 *
 * Charts have a minimum height; when more are needed than fit, they scroll.
 *
 * The view follows the newest values (the last windowSeconds(), chosen from a
 * minute to a week) until the user zooms or pans in any chart; all charts
 * then show the same span, and "Follow live" (or a double-click) returns to
 * the newest values. Each curve keeps days of history in bounded memory (see
 * SampleSeries).
 *
 * Redrawing a chart is the most expensive thing the window does, so a view
 * that is not on screen only keeps its points and draws them when shown, and
 * no more points are drawn than the chart is wide.
 */
class PlotView : public QWidget
{
    Q_OBJECT
public:
    static constexpr double DefaultWindowSeconds = 60.0;

    //! What the unit description says about a curve.
    struct CurveInfo {
        QString label;  //!< "Cold plate"; empty: the curve's name
        QString unit;   //!< "K"; curves of one unit share a chart
        QString detail; //!< a line for the tooltip
        QList<PlotChart::Bound> bounds;
    };

    explicit PlotView(const QString &title, QWidget *parent = nullptr);

    //! One value of curve \a name at \a seconds since the epoch; refresh() draws what was added.
    void addPoint(const QString &name, double seconds, double value);
    //! Draws the points added, when the view is on screen.
    void refresh();
    //! The next point of every curve starts a new segment.
    void markGap();
    //! Two points further apart than a few of these seconds have a gap between them.
    void setExpectedInterval(double seconds);
    void clear();
    //! Labels, unit and bounds of curve \a name, also of one not plotted yet.
    void setCurveInfo(const QString &name, const CurveInfo &info);
    CurveInfo curveInfo(const QString &name) const { return m_infos.value(name); }

    QStringList curveNames() const;
    //! Points of the curve \a name kept (in view or not).
    int pointCount(const QString &name) const;
    //! Unbroken stretches of the curve \a name kept.
    int segmentCount(const QString &name) const;
    QList<QList<QPointF>> segments(const QString &name) const;
    //! The curve's history; null for an unknown name.
    const SampleSeries *history(const QString &name) const;
    QList<PlotChart *> charts() const { return m_charts; }
    PlotChart *chartOf(const QString &name) const;
    ChartLegend *legendOf(const PlotChart *chart) const;
    QScrollArea *scrollArea() const { return m_scroll; }

    double windowSeconds() const { return m_window; }
    void setWindowSeconds(double seconds);
    bool followsLive() const { return m_follow; }
    void setFollowLive(bool on);
    void setLogarithmic(bool on);
    //! The span every chart shows now.
    double viewStart() const { return m_start; }
    double viewEnd() const { return m_end; }
    //! Shows \a start to \a end in every chart and stops following live.
    void setTimeRange(double start, double end);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Curve {
        SampleSeries data;
        PlotChart *chart = nullptr;
        QString key; // the chart's: its unit, or its first value's order of magnitude
        double firstValue = 0.0;
        //! The interval its next pause is measured against, when the poll
        //! period changed since its last point (0: the current one): the
        //! first poll of a new period may come an old period late.
        double slackInterval = 0.0;
        double slackUntil = 0.0; //!< seconds: a later point is late by any period
    };

    Curve &curve(const QString &name, double firstValue);
    QString keyOf(const QString &name, double firstValue) const;
    PlotChart *chartFor(const QString &key);
    void placeCurve(const QString &name, Curve &curve);
    void dropEmptyCharts();
    void layoutCharts();
    int columns() const;
    void describeChart(PlotChart *chart);
    void zoom(double centre, double factor);
    void pan(double seconds);
    void draw();
    void liveRange();

    ElidedLabel *m_title;
    QComboBox *m_span;
    QPushButton *m_followButton;
    QCheckBox *m_logBox;
    QScrollArea *m_scroll;
    QWidget *m_chartArea;
    QGridLayout *m_grid;
    QList<PlotChart *> m_charts;
    QHash<PlotChart *, QString> m_keys;
    QHash<const PlotChart *, ChartLegend *> m_legends;
    QHash<PlotChart *, QWidget *> m_cells;
    QHash<QString, Curve> m_curves;
    QHash<QString, CurveInfo> m_infos;
    QStringList m_order;
    int m_columns = 1;
    double m_window = DefaultWindowSeconds;
    double m_interval = 1.0;
    double m_first = 0.0;
    double m_last = 0.0;
    double m_start = 0.0;
    double m_end = DefaultWindowSeconds;
    bool m_follow = true;
    bool m_logarithmic = false;
};

#endif // PLOTVIEW_H
