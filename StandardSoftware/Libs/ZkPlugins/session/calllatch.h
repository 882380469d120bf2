#ifndef CALLLATCH_H
#define CALLLATCH_H

#include <atomic>
#include <condition_variable>
#include <mutex>

/*!
 * A flag that is set once, and that other threads wait for: the end of a
 * session call, as its callers see it.
 *
 * Looking at the flag costs no lock; a set() that nobody waits for costs no
 * system call. Whoever calls set() must keep the latch alive until set()
 * returns (a session call is shared by its caller and the session).
 */
class CallLatch
{
public:
    bool isSet() const { return m_state.load(std::memory_order_acquire); }
    //! Sets the flag and wakes every waiter. Any thread.
    void set();
    //! Until the flag is set, at most \a ms milliseconds (-1: for ever). True when set.
    bool wait(int ms);

private:
    std::atomic<bool> m_state{false};
    std::mutex m_mutex;
    std::condition_variable m_woken;
};

#endif // CALLLATCH_H
