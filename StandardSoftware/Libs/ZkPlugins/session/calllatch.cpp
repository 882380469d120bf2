#include "calllatch.h"

#include <chrono>
#include <climits>
#include <ctime>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free,
              "the kernel waits on the flag's own word");

namespace {

int *word(std::atomic<int> &state)
{
    return reinterpret_cast<int *>(&state);
}

} // namespace

void CallLatch::set()
{
    // Sequentially consistent on both sides: either this sees a sleeper, or
    // the sleeper sees the flag before it sleeps (and the kernel checks the
    // word again as it puts it to sleep).
    m_state.store(1);
    if (m_sleepers.load() > 0)
        syscall(SYS_futex, word(m_state), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

bool CallLatch::wait(int ms)
{
    if (isSet())
        return true;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    m_sleepers.fetch_add(1);
    while (m_state.load() == 0) {
        timespec timeout{};
        timespec *limit = nullptr;
        if (ms >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                break;
            timeout.tv_sec = time_t(left / 1000000000);
            timeout.tv_nsec = long(left % 1000000000);
            limit = &timeout;
        }
        // Returns at once when the flag is already set, on a wake-up, a
        // signal or the timeout: the loop looks again in every case.
        syscall(SYS_futex, word(m_state), FUTEX_WAIT_PRIVATE, 0, limit, nullptr, 0);
    }
    m_sleepers.fetch_sub(1);
    return isSet();
}
