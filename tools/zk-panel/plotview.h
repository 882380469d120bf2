#ifndef PLOTVIEW_H
#define PLOTVIEW_H

#include <QHash>
#include <QList>
#include <QPointF>
#include <QWidget>

class PlotChart;
class QCheckBox;
class QGridLayout;
class QLabel;
class QPushButton;

/*!
 * A module's plotted values against the seconds since the connection.
 *
 * Quantities of different size are not forced onto one axis: a curve joins
 * the chart of curves whose first value has the same order of magnitude, and
 * each chart fits its value axis to what it shows. Every curve of the module
 * has a colour of its own. A pause longer than a few poll periods, an
 * unanswered poll and a link that went down break the curve (markGap()): the
 * gap stays empty.
 *
 * The view follows the newest values (the last windowSeconds()) until the
 * user zooms or pans in any chart; all charts then show the same span, and
 * "Follow live" (or a double-click) returns to the newest values.
 *
 * Redrawing a chart is the most expensive thing the window does, so a view
 * that is not on screen only keeps its points and draws them when shown.
 */
class PlotView : public QWidget
{
    Q_OBJECT
public:
    static constexpr double DefaultWindowSeconds = 60.0;
    //! Points kept per curve, for panning back: ten hours at one poll a second.
    static constexpr int MaxPoints = 36000;

    explicit PlotView(const QString &title, QWidget *parent = nullptr);

    //! One value of curve \a name; refresh() draws what was added.
    void addPoint(const QString &name, double seconds, double value);
    //! Draws the points added, when the view is on screen.
    void refresh();
    //! The next point of every curve starts a new segment.
    void markGap();
    //! Two points further apart than a few of these seconds have a gap between them.
    void setExpectedInterval(double seconds) { m_interval = seconds; }
    void clear();

    QStringList curveNames() const;
    //! Points of the curve \a name kept (in view or not).
    int pointCount(const QString &name) const;
    //! Unbroken stretches of the curve \a name kept.
    int segmentCount(const QString &name) const;
    QList<QList<QPointF>> segments(const QString &name) const;
    QList<PlotChart *> charts() const { return m_charts; }
    PlotChart *chartOf(const QString &name) const;

    double windowSeconds() const { return m_window; }
    void setWindowSeconds(double seconds) { m_window = seconds; }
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

private:
    struct Curve {
        QList<QList<QPointF>> segments;
        PlotChart *chart = nullptr;
        bool breakNext = false;
        bool dirty = false;
    };

    Curve &curve(const QString &name, double firstValue);
    PlotChart *chartFor(int magnitude);
    void zoom(double centre, double factor);
    void pan(double seconds);
    void draw();
    void liveRange();

    QLabel *m_title;
    QPushButton *m_followButton;
    QCheckBox *m_logBox;
    QGridLayout *m_grid;
    QList<PlotChart *> m_charts;
    QHash<PlotChart *, int> m_magnitudes;
    QHash<QString, Curve> m_curves;
    QStringList m_order;
    double m_window = DefaultWindowSeconds;
    double m_interval = 1.0;
    double m_last = 0.0;
    double m_start = 0.0;
    double m_end = DefaultWindowSeconds;
    bool m_follow = true;
    bool m_logarithmic = false;
};

#endif // PLOTVIEW_H
