#include "sessioncore.h"

#include "sessioncall.h"
#include "sessionthread.h"

#include <chrono>

void SessionCore::enqueue(std::shared_ptr<SessionCall> call)
{
    {
        // Woken under the lock: the thread is not deleted meanwhile. A thread
        // that is busy or looking for work needs no wake-up (a system call).
        const std::lock_guard<std::mutex> lock(mutex);
        if (thread) {
            m_calls.push_back(std::move(call));
            m_waiting.fetch_add(1, std::memory_order_release);
            if (m_sleeping)
                thread->wake();
            return;
        }
    }
    // The thread has ended (or is ending): the call would wait for ever.
    call->finish(QVariant(), BusSession::Cancelled, QStringLiteral("the session was shut down"));
}

void SessionCore::post(std::function<void()> function)
{
    // Woken under the lock: the thread is not deleted meanwhile. Without a
    // thread there is nobody to run it.
    const std::lock_guard<std::mutex> lock(mutex);
    if (!thread)
        return;
    m_posted.push_back(std::move(function));
    m_waiting.fetch_add(1, std::memory_order_release);
    if (m_sleeping)
        thread->wake();
}

bool SessionCore::takeNext(std::shared_ptr<SessionCall> *call, std::function<void()> *function)
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (!m_posted.empty()) {
        *function = std::move(m_posted.front());
        m_posted.pop_front();
        m_waiting.fetch_sub(1, std::memory_order_relaxed);
        return true;
    }
    if (!m_calls.empty()) {
        *call = std::move(m_calls.front());
        m_calls.pop_front();
        m_waiting.fetch_sub(1, std::memory_order_relaxed);
        return true;
    }
    return false;
}

bool SessionCore::goToSleep()
{
    const std::lock_guard<std::mutex> lock(mutex);
    m_sleeping = m_calls.empty() && m_posted.empty();
    return m_sleeping;
}

void SessionCore::wokeUp()
{
    const std::lock_guard<std::mutex> lock(mutex);
    m_sleeping = false;
}

void SessionCore::failQueued(BusSession::Error error, const QString &text, bool onlyNeedingLink)
{
    std::deque<std::shared_ptr<SessionCall>> failing;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        std::deque<std::shared_ptr<SessionCall>> kept;
        for (auto &call : m_calls)
            (onlyNeedingLink && !call->needsLink() ? kept : failing).push_back(std::move(call));
        m_calls.swap(kept);
        m_waiting.store(int(m_calls.size() + m_posted.size()), std::memory_order_relaxed);
    }
    // Outside the lock: a finished call runs its callbacks.
    for (const auto &call : failing)
        call->finish(QVariant(), error, text);
}

void SessionCore::setState(BusSession::State state, const QString &reason)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        m_state.store(state);
        m_reason = reason;
    }
    m_stateChanged.notify_all();
}

QString SessionCore::stateReason() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return m_reason;
}

bool SessionCore::waitForState(BusSession::State state, int ms)
{
    std::unique_lock<std::mutex> lock(mutex);
    const auto reached = [this, state] { return m_state.load() == state; };
    if (ms < 0) {
        m_stateChanged.wait(lock, reached);
        return true;
    }
    return m_stateChanged.wait_for(lock, std::chrono::milliseconds(ms), reached);
}
