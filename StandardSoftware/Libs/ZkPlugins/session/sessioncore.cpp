#include "sessioncore.h"

#include "sessioncall.h"
#include "sessionthread.h"

#include <chrono>

void SessionCore::enqueue(std::shared_ptr<SessionCall> call)
{
    // Woken under the lock: the thread is not deleted meanwhile.
    const std::lock_guard<std::mutex> lock(mutex);
    m_calls.push_back(std::move(call));
    if (thread)
        thread->wake();
}

void SessionCore::post(std::function<void()> function)
{
    // Woken under the lock: the thread is not deleted meanwhile.
    const std::lock_guard<std::mutex> lock(mutex);
    m_posted.push_back(std::move(function));
    if (thread)
        thread->wake();
}

bool SessionCore::takeNext(std::shared_ptr<SessionCall> *call, std::function<void()> *function)
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (!m_posted.empty()) {
        *function = std::move(m_posted.front());
        m_posted.pop_front();
        return true;
    }
    if (!m_calls.empty()) {
        *call = std::move(m_calls.front());
        m_calls.pop_front();
        return true;
    }
    return false;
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
