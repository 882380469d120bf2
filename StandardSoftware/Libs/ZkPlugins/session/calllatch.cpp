#include "calllatch.h"

#include <chrono>

void CallLatch::set()
{
    {
        // Under the lock: a waiter that found the flag clear is either not
        // yet looking again (and will see it) or already asleep (and is woken).
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_state.store(true, std::memory_order_release);
    }
    m_woken.notify_all();
}

bool CallLatch::wait(int ms)
{
    if (isSet())
        return true;
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto set = [this] { return m_state.load(std::memory_order_relaxed); };
    if (ms < 0) {
        m_woken.wait(lock, set);
        return true;
    }
    return m_woken.wait_for(lock, std::chrono::milliseconds(ms), set);
}
