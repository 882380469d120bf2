#ifndef THREADLENDER_H
#define THREADLENDER_H

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <mutex>

/*!
 * A thread's objects, lent to other threads while the thread sleeps.
 *
 * The thread holds its objects whenever it runs (hold()), and lets go of
 * them (release()) only while it sleeps with nothing of theirs to wait for,
 * or while it looks for work at its top level. Another thread that borrows
 * them meanwhile (a Loan) may use them as the thread would: a caller of a
 * session asks its question and reads the answer on its own thread, with no
 * hand-over and no wake-up of the session's thread.
 *
 * A thread that wakes while its objects are lent waits until they are given
 * back. wanted() tells the borrower to give them back soon, and no loan is
 * made from then on until the thread lets go again, so that borrowers who
 * call back to back cannot starve it.
 */
class ThreadLender
{
public:
    //! What the thread may lend as it goes to sleep.
    struct Lending
    {
        //! Nothing of the thread waits for an event that is on its way (an
        //! answer): it may look for work before it sleeps.
        bool idle = false;
        //! The descriptor whose events the thread may leave to a borrower
        //! while it sleeps, or -1: nothing may be lent (it then sleeps holding its objects).
        int descriptor = -1;
    };
    using Lendable = std::function<Lending()>;

    class Loan
    {
    public:
        explicit Loan(ThreadLender *lender)
            : m_lender(lender && lender->tryBorrow() ? lender : nullptr)
        {
        }
        ~Loan()
        {
            if (m_lender)
                m_lender->giveBack();
        }
        Loan(const Loan &) = delete;
        Loan &operator=(const Loan &) = delete;
        explicit operator bool() const { return m_lender != nullptr; }

    private:
        ThreadLender *m_lender;
    };

    //! Looks for work a while, without the objects, before the thread sleeps
    //! lending them; true when work came (the thread then does not sleep).
    using Look = std::function<bool()>;

    //! The thread's own: set before it first sleeps.
    void setLendable(Lendable lendable) { m_lendable = std::move(lendable); }
    Lending lendable() const { return m_lendable ? m_lendable() : Lending(); }
    void setLook(Look look) { m_look = std::move(look); }
    bool look() const { return m_look && m_look(); }

    //! The thread's own: takes its objects back (waiting for a borrower), and lets go of them.
    void hold()
    {
        // Announced first: a borrower that sees it borrows no more and gives
        // back what it has as soon as it can.
        m_wanted.store(true, std::memory_order_relaxed);
        m_objects.lock();
        m_wanted.store(false, std::memory_order_relaxed);
    }
    void release() { m_objects.unlock(); }

    //! The thread waits for its objects.
    bool wanted() const { return m_wanted.load(std::memory_order_relaxed); }
    //! A loan was made within \a span: another is likely soon.
    bool lentWithin(std::chrono::steady_clock::duration span) const
    {
        return std::chrono::steady_clock::now().time_since_epoch().count() - m_lastLoan.load(std::memory_order_relaxed)
                < span.count();
    }

private:
    bool tryBorrow()
    {
        if (wanted() || !m_objects.try_lock())
            return false;
        m_lastLoan.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        return true;
    }
    void giveBack() { m_objects.unlock(); }

    Lendable m_lendable;
    Look m_look;
    std::mutex m_objects; // held by the thread while it runs, or by a borrower
    std::atomic<bool> m_wanted{false};
    std::atomic<std::chrono::steady_clock::rep> m_lastLoan{std::numeric_limits<std::chrono::steady_clock::rep>::min() / 2};
};

#endif // THREADLENDER_H
