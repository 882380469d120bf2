#ifndef SLIDINGSHARE_H
#define SLIDINGSHARE_H

#include <QtGlobal>

#include <array>

/*!
 * How many of the last minute's events failed: questions left unanswered,
 * polls a module did not answer. A share counted since connecting hides a
 * bus that turned lossy an hour in behind the good hour before; counted over
 * a sliding window it shows what the bus does now.
 *
 * Events are counted in one-second buckets, so memory stays fixed however
 * many arrive; the window moves on with the clock even when nothing arrives.
 */
class SlidingShare
{
public:
    static constexpr int WindowSeconds = 60;

    //! \a count events at \a msecs (since the epoch), \a failed of them failed.
    void add(qint64 msecs, quint64 count, quint64 failed);
    //! Events and failed events of the window that ends at \a msecs.
    quint64 count(qint64 msecs) const;
    quint64 failed(qint64 msecs) const;
    //! failed / count over the window; 0 without events.
    double failedShare(qint64 msecs) const;
    //! 1 - failedShare(), or -1 without events.
    double succeededShare(qint64 msecs) const;
    void clear();

private:
    struct Bucket {
        qint64 second = -1;
        quint64 count = 0;
        quint64 failed = 0;
    };
    template<typename Field>
    quint64 sum(qint64 msecs, Field field) const;

    std::array<Bucket, WindowSeconds> m_buckets;
};

#endif // SLIDINGSHARE_H
