#ifndef SESSIONCORE_H
#define SESSIONCORE_H

#include "bussession.h"

#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class SessionCall;
class SessionThread;

/*!
 * What the threads calling a session share with the session's thread: the
 * queue, the state, and snapshots of what the session knows (modules,
 * catalogues, process status, statistics), so that the questions that need
 * no bus are answered on the caller's thread without a round trip.
 *
 * Everything here is guarded by one mutex, except the atomics.
 */
class SessionCore
{
public:
    struct Module
    {
        BusModule module;
        QList<PropertyInfo> properties;
    };

    //! Queues \a call and wakes the session's thread.
    void enqueue(std::shared_ptr<SessionCall> call);
    //! Runs \a function on the session's thread, before the queued calls.
    void post(std::function<void()> function);
    //! The session's thread: the next thing to do, or false when there is nothing.
    bool takeNext(std::shared_ptr<SessionCall> *call, std::function<void()> *function);
    //! Whether anything waits in the queue. Any thread, without the lock.
    bool hasWork() const { return m_waiting.load(std::memory_order_acquire) > 0; }
    //! The session's thread, at the end of a round: true when nothing waits,
    //! and from then on every enqueue() wakes the thread; false when work came
    //! in meanwhile (the round goes on).
    bool goToSleep();
    //! The session's thread, at the start of a round: no wake-ups needed.
    void wokeUp();
    //! Ends every queued call that needs the link (or every one) with \a error.
    void failQueued(BusSession::Error error, const QString &text, bool onlyNeedingLink);

    bool onSessionThread() const { return std::this_thread::get_id() == threadId.load(); }

    void setState(BusSession::State state, const QString &reason);
    BusSession::State state() const { return BusSession::State(m_state.load()); }
    QString stateReason() const;
    //! Until the state is \a state, at most \a ms (-1: for ever).
    bool waitForState(BusSession::State state, int ms);

    mutable std::mutex mutex;
    SessionThread *thread = nullptr; // guarded by the mutex
    std::atomic<std::thread::id> threadId{};
    std::atomic<bool> open{false};
    std::atomic<int> timeoutMs{500};
    std::atomic<int> attempts{2};
    std::atomic<int> rescanIntervalMs{2000};
    std::atomic<int> scanTimeoutMs{50};
    std::atomic<bool> scanPending{false};      // the first scan is queued or running
    std::atomic<quint64> scansCompleted{0};

    // Guarded by the mutex.
    QString spec;
    QList<BusModule> modules;
    QHash<int, Module> known;
    QHash<int, BusSession::ModuleHealth> health;
    QHash<int, BusSession::RecycleStatus> recycles;
    BusSession::Statistics statistics;

private:
    std::deque<std::shared_ptr<SessionCall>> m_calls;
    std::deque<std::function<void()>> m_posted;
    std::atomic<int> m_waiting{0}; // m_calls and m_posted together
    bool m_sleeping = false;       // the thread waits for events: a new item must wake it
    std::atomic<int> m_state{BusSession::Down};
    QString m_reason;
    std::condition_variable m_stateChanged;
};

#endif // SESSIONCORE_H
