/*
 * Counts events and failures in a ring of per-second buckets, where a second's slot is its value
 * modulo the ring size. add resets a slot when a newer second claims it. The sums add only buckets
 * within WindowSeconds ending at the queried second, and the shares are derived from them.
 */
#include "slidingshare.h"

#include <algorithm>

namespace {

// -1 ms gives second -1, -1000 gives -1 and -1001 gives -2.
qint64 secondOf(qint64 msecs)
{
    // Whole seconds, also before 1970 (floor, not truncation).
    return msecs >= 0 ? msecs / 1000 : -((-msecs + 999) / 1000);
}

qsizetype slotOf(qint64 second, qsizetype slots)
{
    const qint64 slot = second % slots;
    // The % operator keeps the sign of a negative second, so the slot is shifted back into
    // 0..slots-1.
    return slot < 0 ? slot + slots : slot;
}

} // namespace

void SlidingShare::add(qint64 msecs, quint64 count, quint64 failed)
{
    if (count == 0)
        return;
    const qint64 second = secondOf(msecs);
    Bucket &bucket = m_buckets[size_t(slotOf(second, qsizetype(m_buckets.size())))];
    if (bucket.second != second) {
        // An event older than the window counts no more.
        if (bucket.second > second)
            return;
        bucket = Bucket{second, 0, 0};
    }
    bucket.count += count;
    // Failures are capped at the event count, so the failed share never exceeds 1.
    bucket.failed += std::min(failed, count);
}

template<typename Field>
quint64 SlidingShare::sum(qint64 msecs, Field field) const
{
    const qint64 last = secondOf(msecs);
    quint64 total = 0;
    for (const Bucket &bucket : m_buckets) {
        if (bucket.second > last - WindowSeconds && bucket.second <= last)
            total += field(bucket);
    }
    return total;
}

quint64 SlidingShare::count(qint64 msecs) const
{
    return sum(msecs, [](const Bucket &bucket) { return bucket.count; });
}

quint64 SlidingShare::failed(qint64 msecs) const
{
    return sum(msecs, [](const Bucket &bucket) { return bucket.failed; });
}

double SlidingShare::failedShare(qint64 msecs) const
{
    const quint64 all = count(msecs);
    return all ? double(failed(msecs)) / double(all) : 0.0;
}

double SlidingShare::succeededShare(qint64 msecs) const
{
    // -1 signals that there were no events in the window, which keeps it apart from a share of 0.
    return count(msecs) ? 1.0 - failedShare(msecs) : -1.0;
}

void SlidingShare::clear()
{
    m_buckets.fill(Bucket());
}
