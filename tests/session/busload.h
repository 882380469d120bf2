#ifndef BUSLOAD_H
#define BUSLOAD_H

#include "bussession.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

/*!
 * The load a control program puts on a bus session, with what it achieved:
 * reader threads that each read one property of one module at a fixed rate
 * (as seven Python threads or Tango clients do), and subscriptions. A reader
 * whose read takes longer than its period loses the ticks it missed rather
 * than catching up, so its count of reads shows the rate it kept.
 *
 * Used by the bus-health tests and by bench/bushealth.sh.
 */
class BusLoad
{
public:
    struct Figures
    {
        int expected = 0; //!< ticks of the run (reads) or periods subscribed (polls)
        int done = 0;     //!< reads answered, or polls with values all answered
        int failed = 0;   //!< reads that failed, or polls with nothing or something unanswered
        QString firstError;
        qint64 slowestMs = 0; //!< the longest read
        double share() const { return expected ? double(done) / double(expected) : 0.0; }
    };

    explicit BusLoad(BusSession *session);
    //! Stops whatever still runs.
    ~BusLoad();

    BusLoad(const BusLoad &) = delete;
    BusLoad &operator=(const BusLoad &) = delete;

    void addReader(int address, const QString &name, int periodMs);
    void addSubscription(int address, const QStringList &names, int periodMs);

    //! Subscribes, then starts the readers, which stop by themselves after \a durationMs.
    void start(int durationMs);
    //! Until the readers have stopped; the subscriptions go on.
    void waitForReaders();
    //! Ends the subscription of \a address and returns how long unsubscribe() took, in ms.
    qint64 unsubscribe(int address);
    //! Stops the readers and ends every subscription.
    void stop();

    Figures reads(int address) const;
    Figures polls(int address) const;

private:
    using Clock = std::chrono::steady_clock;
    struct Reader;
    struct Subscription;

    void read(Reader *reader, Clock::time_point end);

    BusSession *m_session;
    std::vector<std::unique_ptr<Reader>> m_readers;
    std::vector<std::unique_ptr<Subscription>> m_subscriptions;
    std::vector<std::thread> m_threads;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex; // the figures
};

#endif // BUSLOAD_H
