#ifndef LENDINGDISPATCHER_H
#define LENDINGDISPATCHER_H

#include <private/qeventdispatcher_unix_p.h>

#include <vector>

class ThreadLender;

/*!
 * Qt's own event dispatcher, but one that lets go of the thread's objects
 * (a ThreadLender) while the thread sleeps with something to lend. While
 * callers borrow, the lent descriptor is left out of that sleep: the answer
 * a borrower reads must not wake this thread too. Its events are then taken
 * up at the thread's next waking (at the latest with its next timer).
 */
class LendingDispatcher : public QEventDispatcherUNIX
{
    // No Q_OBJECT: nothing of its own for the meta-object system, and the
    // moc's file could not see Qt's private headers.
public:
    explicit LendingDispatcher(ThreadLender *lender, QObject *parent = nullptr);
    ~LendingDispatcher() override;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;

private:
    //! Looks for work and sleeps without the objects when the thread is
    //! idle; false when the base class is to sleep (holding them).
    bool sleepLending(QEventLoop::ProcessEventsFlags flags);

    ThreadLender *m_lender;
    std::vector<pollfd> m_polled;
};

#endif // LENDINGDISPATCHER_H
