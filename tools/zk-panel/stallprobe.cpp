/*
 * Measures how long the owning thread's event loop goes without serving the timer, and how much
 * processor time the thread itself used meanwhile. start() resets every counter and takes fresh
 * wall-clock and thread-processor baselines before the timer runs. Each tick() then measures
 * against the previous tick's baselines, raising the longest gap and longest busy time and
 * appending the gap for stallsOver() to count.
 */
#include "stallprobe.h"

#include <QTimer>

#include <algorithm>

#include <time.h>

StallProbe::StallProbe(int intervalMs, QObject *parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
    , m_intervalMs(intervalMs)
{
    // A precise timer keeps the timer's own coarse scheduling from showing up as stalls.
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(intervalMs);
    connect(m_timer, &QTimer::timeout, this, &StallProbe::tick);
}

qint64 StallProbe::threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void StallProbe::start()
{
    m_longest = 0;
    m_longestBusy = 0;
    m_busyInLongest = 0;
    m_lastCpu = threadCpuNs();
    m_ticks = 0;
    m_gaps.clear();
    m_clock.start();
    m_last = m_clock.nsecsElapsed();
    m_timer->start();
}

void StallProbe::stop()
{
    m_timer->stop();
}

void StallProbe::tick()
{
    const qint64 now = m_clock.nsecsElapsed();
    const qint64 cpu = threadCpuNs();
    // Only lateness beyond the interval counts. With a 5 ms interval, ticks 12 ms apart give a 7
    // ms gap, and a tick that comes early is clamped to 0.
    const qint64 gap = std::max<qint64>(0, now - m_last - qint64(m_intervalMs) * 1000000);
    const qint64 busy = cpu - m_lastCpu;
    m_last = now;
    m_lastCpu = cpu;
    ++m_ticks;
    if (gap > m_longest) {
        m_longest = gap;
        m_busyInLongest = busy;
    }
    m_longestBusy = std::max(m_longestBusy, busy);
    m_gaps.append(gap);
}

qint64 StallProbe::stallsOver(double ms) const
{
    return std::count_if(m_gaps.begin(), m_gaps.end(), [ms](qint64 gap) { return gap > ms * 1e6; });
}
