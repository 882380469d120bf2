#ifndef CHANGEQUEUE_H
#define CHANGEQUEUE_H

#include "bussession.h"

#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

/*!
 * The changes of one subscription, between the session's thread, which adds
 * the values of each poll, and the Python side, which takes them (a script
 * that iterates, or the process's callback thread). It holds no Python
 * object: the session may drop its last reference on its own thread, where
 * the GIL is not held.
 */
class ChangeQueue
{
public:
    //! Session thread: queues the values that differ from their last poll.
    void take(const QList<BusSession::ValueUpdate> &values);
    //! Waits up to \a timeoutMs (0: not at all, -1: for ever) for a change;
    //! false when none came or the queue is closed. Call without the GIL.
    bool pop(BusSession::ValueUpdate *update, int timeoutMs);
    //! Whether changes are waiting.
    bool hasChanges() const;
    //! Drops what is queued and wakes the waiters; false when already closed.
    bool close();
    bool isClosed() const;

    //! Called on the session's thread, outside the queue's lock, after
    //! changes were queued. Set once, before the subscription starts.
    void setListener(std::function<void()> listener) { m_listener = std::move(listener); }

    //! For the callback thread: marks the queue as waiting for its turn;
    //! false when it was marked already.
    bool markScheduled() { return !m_scheduled.exchange(true); }
    void clearScheduled() { m_scheduled.store(false); }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<BusSession::ValueUpdate> m_updates;
    bool m_closed = false;
    QHash<QString, BusSession::ValueUpdate> m_last; // session thread only
    std::function<void()> m_listener;
    std::atomic<bool> m_scheduled { false };
};

#endif // CHANGEQUEUE_H
