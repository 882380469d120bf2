#ifndef CALLLATCH_H
#define CALLLATCH_H

#include <atomic>

#include <semaphore.h>

/*!
 * A flag that is set once, and that other threads wait for: the end of a
 * session call, as its callers see it.
 *
 * Looking at the flag costs no lock; a set() that nobody waits for costs no
 * system call, and a wait that sleeps costs one to sleep and one for the
 * setter's wake-up. (A condition variable costs one more: glibc marks its
 * mutex contended on every wake-up, so the waiter's unlock is a system call.)
 * Whoever calls set() must keep the latch alive until set() returns (a
 * session call is shared by its caller and the session).
 */
class CallLatch
{
public:
    CallLatch();
    ~CallLatch();
    CallLatch(const CallLatch &) = delete;
    CallLatch &operator=(const CallLatch &) = delete;

    bool isSet() const { return m_state.load(std::memory_order_acquire); }
    //! Sets the flag and wakes every waiter. Any thread.
    void set();
    //! Until the flag is set, at most \a ms milliseconds (-1: for ever). True when set.
    bool wait(int ms);

private:
    std::atomic<bool> m_state{false};
    // Its count is the waiters' way to sleep: set() gives one token, and
    // every waiter that takes it gives it back for the next.
    sem_t m_tokens;
};

#endif // CALLLATCH_H
