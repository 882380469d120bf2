/*
 * Keeps the changes of one subscription: take, on the session thread, keeps only values that
 * differ from the last one seen for the same address and name, queues them under the mutex and
 * then calls the listener. pop removes the oldest change, waiting on the condition variable if
 * asked. close empties the queue and wakes waiters, after which take queues nothing and pop
 * returns false at once.
 */
#include "changequeue.h"

#include <chrono>

void ChangeQueue::take(const QList<BusSession::ValueUpdate> &values)
{
    QList<BusSession::ValueUpdate> changes;
    for (const BusSession::ValueUpdate &update : values) {
        // Example key: address 3 and name "temp" give "3/temp".
        const QString key = QString::number(update.address) + QLatin1Char('/') + update.name;
        const auto previous = m_last.constFind(key);
        // Answered flag, value and quality all equal: not a change, so nothing is queued.
        if (previous != m_last.cend() && previous->answered == update.answered && previous->value == update.value
            && previous->quality == update.quality)
            continue;
        m_last.insert(key, update);
        changes.append(update);
    }
    if (changes.isEmpty())
        return;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Once closed, values still update m_last but are never queued.
        if (m_closed)
            return;
        for (const BusSession::ValueUpdate &update : std::as_const(changes))
            m_updates.push_back(update);
        m_changed.notify_all();
    }
    // The listener runs outside the lock, so a listener that touches the queue cannot deadlock on
    // it.
    if (m_listener)
        m_listener();
}

bool ChangeQueue::pop(BusSession::ValueUpdate *update, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto ready = [this] { return !m_updates.empty() || m_closed; };
    // A timeout of 0 skips waiting and only looks at what is queued.
    if (timeoutMs < 0)
        m_changed.wait(lock, ready);
    else if (timeoutMs > 0)
        m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    // Empty after the wait means a timeout or a close; close clears the deque, so a closed queue
    // returns false.
    if (m_updates.empty())
        return false;
    *update = m_updates.front();
    m_updates.pop_front();
    return true;
}

bool ChangeQueue::hasChanges() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return !m_updates.empty();
}

bool ChangeQueue::close()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed)
        return false;
    m_closed = true;
    m_updates.clear();
    m_changed.notify_all();
    return true;
}

bool ChangeQueue::isClosed() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_closed;
}
