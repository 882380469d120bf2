#ifndef CALLLATCH_H
#define CALLLATCH_H

#include <atomic>

/*!
 * A flag that is set once, and that other threads wait for.
 *
 * A waiter sleeps in the kernel on the flag's own word, so sleeping and
 * waking cost one system call each, and a set() that nobody waits for costs
 * none. A mutex and condition variable would add a third (glibc marks a
 * mutex re-taken after a condition wait as contended, so its unlock always
 * enters the kernel), and in a virtual machine each costs microseconds on
 * every call through the session.
 */
class CallLatch
{
public:
    bool isSet() const { return m_state.load(std::memory_order_acquire) != 0; }
    //! Sets the flag and wakes every waiter. Any thread.
    void set();
    //! Until the flag is set, at most \a ms milliseconds (-1: for ever). True when set.
    bool wait(int ms);

private:
    std::atomic<int> m_state{0};
    std::atomic<int> m_sleepers{0};
};

#endif // CALLLATCH_H
