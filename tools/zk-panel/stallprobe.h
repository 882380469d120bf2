#ifndef STALLPROBE_H
#define STALLPROBE_H

#include <QElapsedTimer>
#include <QObject>

class QTimer;

/*!
 * Measures how long the thread it lives on goes without processing events: a
 * precise timer ticks every intervalMs(), and each gap between two ticks
 * beyond the interval is a stall. Used by the bench, never by the panel itself.
 *
 * On a busy machine a stall also holds the time the thread waited for a
 * processor, so the probe also keeps the thread's own processor time between
 * two ticks: the longest of those is the longest the thread itself was busy.
 */
class StallProbe : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultIntervalMs = 5;

    explicit StallProbe(int intervalMs = DefaultIntervalMs, QObject *parent = nullptr);

    void start();
    void stop();
    //! Longest gap beyond the interval since start(), in milliseconds.
    double longestStallMs() const { return m_longest / 1e6; }
    //! Longest processor time the thread spent between two ticks, in milliseconds.
    double longestBusyMs() const { return m_longestBusy / 1e6; }
    //! Processor time of the thread during the longest stall, in milliseconds.
    double busyInLongestStallMs() const { return m_busyInLongest / 1e6; }
    qint64 ticks() const { return m_ticks; }
    //! Gaps longer than \a ms beyond the interval.
    qint64 stallsOver(double ms) const;

private:
    void tick();

    QTimer *m_timer;
    int m_intervalMs;
    QElapsedTimer m_clock;
    static qint64 threadCpuNs();

    qint64 m_last = 0;
    qint64 m_lastCpu = 0;
    qint64 m_longest = 0;
    qint64 m_longestBusy = 0;
    qint64 m_busyInLongest = 0;
    qint64 m_ticks = 0;
    QList<qint64> m_gaps;
};

#endif // STALLPROBE_H
