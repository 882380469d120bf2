/*
 * Keeps one value's history in two time-ordered lists: m_fine holds the newest points as they
 * came, and m_coarse holds older ones reduced to per-bucket extremes. append validates each point,
 * puts a NaN break before it when markGap was called, and calls reduce once enough old points have
 * built up. reduce moves whole buckets from fine to coarse as low/high pairs through extremes,
 * never across a break, and then trims coarse to keptSeconds. Readers walk coarse and then fine as
 * one sequence.
 */
#include "sampleseries.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// Reducing waits until this many buckets are due, so that it runs every few
// minutes rather than with every point.
constexpr double ReduceBatchBuckets = 10.0;

// A NaN value is only ever stored as a break, since append rejects NaN values.
bool isBreak(const SampleSeries::Point &point)
{
    return std::isnan(point.value);
}

// These overloads let extremes work on both stored Points and chart QPointFs.
double timeOf(const SampleSeries::Point &point)
{
    return point.seconds;
}

double valueOf(const SampleSeries::Point &point)
{
    return point.value;
}

double timeOf(const QPointF &point)
{
    return point.x();
}

double valueOf(const QPointF &point)
{
    return point.y();
}

// The least and the greatest value of the points from \a first to \a last (no
// breaks among them), in their time order: one point when they are one.
template<typename Iterator, typename Out>
void extremes(Iterator first, Iterator last, Out out)
{
    // An empty range emits nothing, for example between two adjacent breaks.
    if (first == last)
        return;
    // The comparisons are strict, so on ties the earliest point wins. Values 3, 1, 5, 1 give low
    // at the second point and high at the third, emitted as 1 and then 5.
    auto low = first;
    auto high = first;
    for (auto it = first; it != last; ++it) {
        if (valueOf(*it) < valueOf(*low))
            low = it;
        if (valueOf(*it) > valueOf(*high))
            high = it;
    }
    // When all values are equal, low and high stay on the first point and only that point is
    // emitted.
    if (low == high) {
        out(*low);
    } else if (timeOf(*low) <= timeOf(*high)) {
        out(*low);
        out(*high);
    } else {
        out(*high);
        out(*low);
    }
}

} // namespace

SampleSeries::SampleSeries(double fineSeconds, double coarseSeconds, double keptSeconds)
    : m_fineSeconds(fineSeconds)
    , m_coarseSeconds(coarseSeconds > 0 ? coarseSeconds : DefaultCoarseSeconds)
    , m_keptSeconds(keptSeconds)
{
}

void SampleSeries::clear()
{
    m_coarse.clear();
    m_fine.clear();
    m_breakNext = false;
}

double SampleSeries::firstSeconds() const
{
    if (!m_coarse.isEmpty())
        return m_coarse.first().seconds;
    return m_fine.isEmpty() ? 0.0 : m_fine.first().seconds;
}

double SampleSeries::lastSeconds() const
{
    if (!m_fine.isEmpty())
        return m_fine.last().seconds;
    return m_coarse.isEmpty() ? 0.0 : m_coarse.last().seconds;
}

void SampleSeries::append(double seconds, double value)
{
    if (!std::isfinite(seconds) || !std::isfinite(value))
        return;
    // A point with the same time as the last one is accepted; only older points are dropped.
    if (!isEmpty() && seconds < lastSeconds())
        return;
    // A break is never the first point, and two breaks never follow each other. It carries the new
    // point's time.
    if (m_breakNext && !isEmpty()) {
        const Point &last = m_fine.isEmpty() ? m_coarse.last() : m_fine.last();
        if (!isBreak(last))
            m_fine.append({seconds, std::numeric_limits<double>::quiet_NaN()});
    }
    m_breakNext = false;
    m_fine.append({seconds, value});
    // With the defaults, reduce runs once the oldest fine point is more than 3600 + 10 × 60 = 4200
    // s older than the new one, so about every 600 s.
    if (m_fine.first().seconds < seconds - m_fineSeconds - ReduceBatchBuckets * m_coarseSeconds)
        reduce();
}

void SampleSeries::reduce()
{
    // Whole buckets only: the boundary is on a bucket's edge.
    const double limit = std::floor((lastSeconds() - m_fineSeconds) / m_coarseSeconds) * m_coarseSeconds;
    // Binary search relies on m_fine being in time order, which append guarantees by dropping
    // older times.
    const auto end = std::lower_bound(m_fine.cbegin(), m_fine.cend(), limit,
                                      [](const Point &point, double seconds) { return point.seconds < seconds; });
    auto out = [this](const Point &point) { m_coarse.append(point); };
    auto from = m_fine.cbegin();
    // from and bucket mark the start of the group being collected, and the bucket index that group
    // belongs to.
    double bucket = from != end ? std::floor(from->seconds / m_coarseSeconds) : 0.0;
    for (auto it = m_fine.cbegin(); it != end; ++it) {
        // A break flushes the group before it, is copied into coarse so segments stay apart, and a
        // new group starts after it.
        if (isBreak(*it)) {
            extremes(from, it, out);
            m_coarse.append(*it);
            from = it + 1;
            if (from != end)
                bucket = std::floor(from->seconds / m_coarseSeconds);
            continue;
        }
        const double own = std::floor(it->seconds / m_coarseSeconds);
        // A new bucket index flushes the previous bucket. With 60 s buckets, times 59.9 and 60.1
        // fall in buckets 0 and 1.
        if (own != bucket) {
            extremes(from, it, out);
            from = it;
            bucket = own;
        }
    }
    extremes(from, end, out);
    // The moved prefix is removed from fine, so each point lives in exactly one list.
    m_fine.remove(0, end - m_fine.cbegin());

    // What is older than the history keeps goes, with the breaks before it.
    const double oldest = lastSeconds() - m_keptSeconds;
    qsizetype drop = 0;
    // Breaks at the front go too, so coarse never starts with a break.
    while (drop < m_coarse.size() && (m_coarse.at(drop).seconds < oldest || isBreak(m_coarse.at(drop))))
        ++drop;
    if (drop > 0)
        m_coarse.remove(0, drop);
    // Spare room is released only when capacity exceeds twice the size plus 1024 points.
    if (m_coarse.capacity() > 2 * m_coarse.size() + 1024)
        m_coarse.squeeze();
}

int SampleSeries::pointCount() const
{
    int count = 0;
    // Counts by scanning every stored point, skipping breaks.
    for (const QList<Point> *part : {&m_coarse, &m_fine}) {
        for (const Point &point : *part)
            count += isBreak(point) ? 0 : 1;
    }
    return count;
}

int SampleSeries::segmentCount() const
{
    int count = 0;
    bool open = false;
    // open carries over from coarse to fine, so a stretch that spans both lists counts once.
    for (const QList<Point> *part : {&m_coarse, &m_fine}) {
        for (const Point &point : *part) {
            if (isBreak(point)) {
                open = false;
            } else if (!open) {
                open = true;
                ++count;
            }
        }
    }
    return count;
}

qsizetype SampleSeries::memoryBytes() const
{
    // Uses capacity, so reserved but unused room is included.
    return (m_coarse.capacity() + m_fine.capacity()) * qsizetype(sizeof(Point));
}

template<typename Visit>
void SampleSeries::visit(double from, double to, Visit visitor) const
{
    // Both parts as one sequence in time order.
    const qsizetype coarse = m_coarse.size();
    const qsizetype size = coarse + m_fine.size();
    // Treats coarse and fine as one index range: index coarse is the first fine point.
    const auto at = [&](qsizetype i) -> const Point & { return i < coarse ? m_coarse.at(i) : m_fine.at(i - coarse); };
    // Finds the first index from low where past() holds. This works because past flips from false
    // to true only once along the time order.
    const auto firstWhere = [&](qsizetype low, auto past) {
        qsizetype high = size;
        while (low < high) {
            const qsizetype middle = low + (high - low) / 2;
            if (past(at(middle)))
                high = middle;
            else
                low = middle + 1;
        }
        return low;
    };
    // One point before \a from and one after \a to, so that lines reach the edges.
    const qsizetype inside = firstWhere(0, [from](const Point &point) { return point.seconds >= from; });
    // One point before the range, when there is one; it may be a break, which segments then skips.
    const qsizetype first = inside > 0 ? inside - 1 : 0;
    // The end is at or after the start, so the search can begin at first.
    const qsizetype beyond = firstWhere(first, [to](const Point &point) { return point.seconds > to; });
    // One point past the range, capped at the sequence's end.
    const qsizetype last = std::min(size, beyond + 1);
    for (qsizetype i = first; i < last; ++i)
        visitor(at(i));
}

QList<QList<QPointF>> SampleSeries::segments(double from, double to, int maxPoints) const
{
    QList<QList<QPointF>> result;
    QList<QPointF> current;
    visit(from, to, [&](const Point &point) {
        if (isBreak(point)) {
            if (!current.isEmpty())
                result.append(std::exchange(current, QList<QPointF>()));
            return;
        }
        current.append(QPointF(point.seconds, point.value));
    });
    if (!current.isEmpty())
        result.append(current);
    if (maxPoints <= 0)
        return result;
    // Each slice emits at most a low and a high, so maxPoints / 2 slices keep a segment near
    // maxPoints. A maxPoints of 1 still gives one slice.
    const int slices = std::max(1, maxPoints / 2);
    const double width = (to - from) / slices;
    // Also catches to <= from and NaN bounds, when no slicing is possible.
    if (!(width > 0))
        return result;
    for (QList<QPointF> &segment : result) {
        if (segment.size() <= maxPoints)
            continue;
        QList<QPointF> reduced;
        reduced.reserve(maxPoints + 4);
        const auto out = [&reduced](const QPointF &point) { reduced.append(point); };
        auto first = segment.cbegin();
        // Slices are counted from `from`; the edge point before it falls in slice -1.
        double slice = std::floor((first->x() - from) / width);
        for (auto it = segment.cbegin(); it != segment.cend(); ++it) {
            const double own = std::floor((it->x() - from) / width);
            if (own == slice)
                continue;
            extremes(first, it, out);
            first = it;
            slice = own;
        }
        // The last slice is flushed after the loop, since no later point triggers it.
        extremes(first, segment.cend(), out);
        segment = reduced;
    }
    return result;
}

QList<SampleSeries::Point> SampleSeries::points(double from, double to) const
{
    // A linear scan over every point, with no edge points beyond the range, unlike segments.
    QList<Point> result;
    for (const QList<Point> *part : {&m_coarse, &m_fine}) {
        for (const Point &point : *part) {
            if (!isBreak(point) && point.seconds >= from && point.seconds <= to)
                result.append(point);
        }
    }
    return result;
}
