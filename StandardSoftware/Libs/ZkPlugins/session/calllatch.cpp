#include "calllatch.h"

#include <cerrno>
#include <ctime>

CallLatch::CallLatch()
{
    sem_init(&m_tokens, 0, 0);
}

CallLatch::~CallLatch()
{
    sem_destroy(&m_tokens);
}

void CallLatch::set()
{
    if (m_state.exchange(true, std::memory_order_acq_rel))
        return;
    // After the flag: a waiter that finds no token yet has either not
    // looked at the flag (and will see it set) or sleeps on the count (and
    // this wakes it).
    sem_post(&m_tokens);
}

bool CallLatch::wait(int ms)
{
    if (isSet())
        return true;
    timespec deadline{};
    if (ms >= 0) {
        // The monotonic clock: a change of the wall clock neither ends the
        // wait early nor makes it longer.
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += ms / 1000;
        deadline.tv_nsec += long(ms % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            ++deadline.tv_sec;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    for (;;) {
        const int taken = ms < 0 ? sem_wait(&m_tokens) : sem_clockwait(&m_tokens, CLOCK_MONOTONIC, &deadline);
        if (taken == 0)
            break;
        if (errno != EINTR)
            return isSet(); // the limit passed
    }
    // The token goes on to the next waiter; with none, it stays for later ones.
    sem_post(&m_tokens);
    return isSet();
}
