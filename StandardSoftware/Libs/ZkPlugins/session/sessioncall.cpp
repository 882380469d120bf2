/*
 * Runs one queued session call and ends it once. run() executes the work on the session's thread;
 * finish() may come from there or from cancel() on any thread. It stores the result under the
 * mutex, sets the latch that wait() blocks on, and hands over the onFinished() callbacks. Those
 * callbacks run on the session's thread: directly when the call ended there, otherwise posted
 * through the SessionCore. The core is held weakly, so a call can outlive its session; without a
 * core, callbacks run where the call ended.
 */
#include "sessioncall.h"

#include "sessioncore.h"

SessionCall::SessionCall(std::weak_ptr<SessionCore> core, Work work, bool needsLink)
    : m_core(std::move(core))
    , m_work(std::move(work))
    , m_needsLink(needsLink)
{
}

SessionCall::~SessionCall() = default;

std::shared_ptr<SessionCall> SessionCall::failed(BusSession::Error error, const QString &text)
{
    // No core and no work, so run() returns at once; the call is finished before any caller can
    // hold it.
    auto call = std::make_shared<SessionCall>(std::weak_ptr<SessionCore>(), Work(), false);
    call->finish(QVariant(), error, text);
    return call;
}

bool SessionCall::wait(int ms)
{
    if (m_finished.load(std::memory_order_acquire))
        return true;
    const std::shared_ptr<SessionCore> core = m_core.lock();
    // On the session's own thread a wait could only end in a deadlock: the
    // work it waits for runs on this very thread, after the caller returns.
    if (core && core->onSessionThread())
        return false;
    return m_done.wait(ms);
}

bool SessionCall::isFinished() const
{
    return m_finished.load(std::memory_order_acquire);
}

void SessionCall::cancel()
{
    finish(QVariant(), BusSession::Cancelled, QStringLiteral("cancelled"));
}

QVariant SessionCall::result() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_result;
}

BusSession::Error SessionCall::error() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_finished.load(std::memory_order_relaxed) ? m_error : BusSession::NoError;
}

QString SessionCall::errorString() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_errorString;
}

void SessionCall::onFinished(std::function<void()> callback)
{
    if (!callback)
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    // This is checked under the same mutex that finish() takes to swap the list out. A callback is
    // therefore either in that list or run here, never lost and never run twice.
    if (!m_finished.load(std::memory_order_relaxed)) {
        m_callbacks.push_back(std::move(callback));
        return;
    }
    lock.unlock();
    callback();
}

void SessionCall::run()
{
    if (isFinished() || !m_work)
        return;
    m_work(*this);
    // Work that returns without an answer has nothing to give.
    if (!isFinished() && !m_deferred)
        finish(QVariant(), BusSession::Failed, QStringLiteral("the call ended without a result"));
}

bool SessionCall::finish(const QVariant &result, BusSession::Error error, const QString &text)
{
    std::vector<std::function<void()>> callbacks;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_finished.load(std::memory_order_relaxed))
            return false;
        m_result = result;
        m_error = error;
        m_errorString = text;
        m_finished.store(true, std::memory_order_release);
        callbacks.swap(m_callbacks);
    }
    // The latch is set and the callbacks run after the mutex is released, so a callback may call
    // result() or other locking members without deadlocking.
    m_done.set();
    runCallbacks(std::move(callbacks));
    return true;
}

void SessionCall::runCallbacks(std::vector<std::function<void()>> callbacks)
{
    if (callbacks.empty())
        return;
    const std::shared_ptr<SessionCore> core = m_core.lock();
    if (core && !core->onSessionThread()) {
        // Ended from another thread (cancel()): the callbacks still run on the session's thread.
        core->post([callbacks = std::move(callbacks)] {
            for (const auto &callback : callbacks)
                callback();
        });
        return;
    }
    for (const auto &callback : callbacks)
        callback();
}
