/*
 * Keeps round-trip times as a sorted histogram of whole microseconds: add fills buckets, valueAt
 * finds the value at a sorted position, and summary derives min, max, median and p99 from it.
 */
#include "roundtripstats.h"

#include <cmath>

namespace {
QString milliseconds(double microseconds)
{
    return QString::number(microseconds / 1000.0, 'f', 3);
}
} // namespace

void RoundTripStats::add(qint64 nanoseconds)
{
    // Rounds to the nearest microsecond, negatives clamped to 0: 1499 ns lands in 1, 1500 ns in 2.
    ++m_counts[(qMax<qint64>(nanoseconds, 0) + 500) / 1000];
    ++m_count;
}

qint64 RoundTripStats::valueAt(quint64 index) const
{
    quint64 seen = 0;
    // E.g. with counts {10: 2, 20: 3}, index 2 passes the first bucket (seen 2) and returns 20.
    for (const auto &[microseconds, count] : m_counts) {
        seen += count;
        if (index < seen)
            return microseconds;
    }
    return m_counts.empty() ? 0 : m_counts.rbegin()->first;
}

QString RoundTripStats::summary() const
{
    if (m_count == 0)
        return QStringLiteral("min - ms, median - ms, p99 - ms, max - ms");
    const quint64 n = m_count;
    const double median = n % 2 ? double(valueAt(n / 2))
                                : (double(valueAt(n / 2 - 1)) + double(valueAt(n / 2))) / 2.0;
    // Nearest rank: the smallest value with at least 99 % of all at or below it.
    const quint64 rank = quint64(std::ceil(0.99 * double(n)));
    return QStringLiteral("min %1 ms, median %2 ms, p99 %3 ms, max %4 ms")
            .arg(milliseconds(double(m_counts.begin()->first)), milliseconds(median),
                 milliseconds(double(valueAt(qMax<quint64>(rank, 1) - 1))),
                 milliseconds(double(m_counts.rbegin()->first)));
}
