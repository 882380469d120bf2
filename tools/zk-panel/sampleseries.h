#ifndef SAMPLESERIES_H
#define SAMPLESERIES_H

#include <QList>
#include <QPointF>

/*!
 * The history of one plotted value, for days, in bounded memory.
 *
 * Points are (seconds since the epoch, value) in time order. The newest
 * fineSeconds() are kept as they came; older ones are reduced to the least
 * and the greatest value of each coarseSeconds() bucket (in their time
 * order, so the curve keeps its envelope and its spikes), and what is older
 * than keptSeconds() is dropped. A day at one poll a second is 86400 points
 * as they came and 2880 once reduced.
 *
 * A break (an unanswered poll, a link that went down, a pause) ends a
 * segment: no line is drawn across it, and reducing never merges points
 * across it.
 */
class SampleSeries
{
public:
    static constexpr double DefaultFineSeconds = 3600.0;
    static constexpr double DefaultCoarseSeconds = 60.0;
    static constexpr double DefaultKeptSeconds = 8 * 86400.0;

    struct Point {
        double seconds;
        double value; //!< NaN: the break before the next point
    };

    SampleSeries(double fineSeconds = DefaultFineSeconds, double coarseSeconds = DefaultCoarseSeconds,
                 double keptSeconds = DefaultKeptSeconds);

    //! Adds a point; one older than the last is dropped (times only go forward).
    void append(double seconds, double value);
    //! The next point starts a new segment.
    void markGap() { m_breakNext = true; }
    void clear();

    bool isEmpty() const { return m_coarse.isEmpty() && m_fine.isEmpty(); }
    double firstSeconds() const;
    double lastSeconds() const;
    //! Points kept (breaks not counted), and the unbroken stretches they make.
    int pointCount() const;
    int segmentCount() const;
    //! Bytes the points take, for the bench.
    qsizetype memoryBytes() const;

    double fineSeconds() const { return m_fineSeconds; }
    double coarseSeconds() const { return m_coarseSeconds; }
    double keptSeconds() const { return m_keptSeconds; }

    /*!
     * The segments between \a from and \a to, with one point beyond each end
     * so that a line runs to the edges. With \a maxPoints > 0, a segment with
     * more points than that is cut down to the least and greatest value per
     * slice of time, which looks the same at the width of a chart.
     */
    QList<QList<QPointF>> segments(double from, double to, int maxPoints = 0) const;
    //! Every point from \a from to \a to inclusive, without breaks.
    QList<Point> points(double from, double to) const;

private:
    void reduce();
    template<typename Visit>
    void visit(double from, double to, Visit visitor) const;

    QList<Point> m_coarse; // reduced, older than the fine ones
    QList<Point> m_fine;   // as they came
    double m_fineSeconds;
    double m_coarseSeconds;
    double m_keptSeconds;
    bool m_breakNext = false;
};

#endif // SAMPLESERIES_H
