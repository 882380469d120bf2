#ifndef ROUNDTRIPSTATS_H
#define ROUNDTRIPSTATS_H

#include <QString>
#include <QtGlobal>

#include <map>

/*!
 * Round-trip times of the answered questions, for zk-test --stats.
 *
 * Times are kept to the microsecond, the resolution printed, as a count per
 * distinct value: a long run costs memory per distinct time (answers come
 * within the timeout, so there are at most 500 001 of them, in practice a few
 * thousand), not per question.
 */
class RoundTripStats
{
public:
    void add(qint64 nanoseconds);
    quint64 count() const { return m_count; }

    //! "min A ms, median B ms, p99 C ms, max D ms" with three decimals, or
    //! "-" for each value when nothing was added. The median of an even count
    //! is the mean of the two middle values; p99 is the nearest rank.
    QString summary() const;

private:
    qint64 valueAt(quint64 index) const; // microseconds, index in sorted order

    std::map<qint64, quint64> m_counts; // microseconds -> how often
    quint64 m_count = 0;
};

#endif // ROUNDTRIPSTATS_H
