#ifndef PROCESSRUN_H
#define PROCESSRUN_H

#include <memory>

/*!
 * The identity of the current run of a timed process (a recycle, an
 * off-period, a relay write with its tries).
 *
 * Every exchange with a module processes events while it waits, so a timer,
 * a signal receiver or a user action can end the run, start another one or
 * delete the controller before the exchange returns. A step that resumes
 * after such a wait keeps a Ticket of its run (a copy on its own stack, valid
 * even when the controller is gone) and goes on only while the ticket is
 * current; otherwise it stops without touching the controller, a module or a
 * signal. begin() ends the previous run at once, and so do end() and the
 * destructor.
 */
class ProcessRun
{
public:
    class Ticket
    {
    public:
        Ticket() = default;
        bool isCurrent() const { return m_live && *m_live; }
        explicit operator bool() const { return isCurrent(); }

    private:
        friend class ProcessRun;
        explicit Ticket(std::shared_ptr<const bool> live)
            : m_live(std::move(live))
        {
        }
        std::shared_ptr<const bool> m_live;
    };

    ProcessRun() = default;
    ProcessRun(const ProcessRun &) = delete;
    ProcessRun &operator=(const ProcessRun &) = delete;
    ~ProcessRun() { end(); }

    //! Ends the current run, if any, and starts a new one.
    Ticket begin()
    {
        end();
        m_live = std::make_shared<bool>(true);
        return Ticket(m_live);
    }
    void end()
    {
        if (m_live) {
            *m_live = false;
            m_live.reset();
        }
    }
    bool isActive() const { return bool(m_live); }
    //! A ticket of the current run; not current when no run is active.
    Ticket current() const { return Ticket(m_live); }

    /*!
     * Up to \a attempts calls of \a exchange(bool *ok), one request each,
     * stopping at the first answered one or as soon as \a ticket's run has
     * ended, so that no try of an ended run reaches the bus. True when a try
     * was answered.
     */
    template<typename Exchange>
    static bool retry(const Ticket &ticket, int attempts, Exchange &&exchange)
    {
        for (int attempt = 0; attempt < attempts && ticket; ++attempt) {
            bool ok = false;
            exchange(&ok);
            if (ok)
                return true;
        }
        return false;
    }

private:
    std::shared_ptr<bool> m_live;
};

#endif // PROCESSRUN_H
