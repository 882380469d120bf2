#ifndef SESSIONTHREAD_H
#define SESSIONTHREAD_H

#include "threadlender.h"
#include "zkplugins_export.h"

#include <QThread>

#include <atomic>
#include <functional>
#include <mutex>

class QAbstractEventDispatcher;

/*!
 * The thread of a bus session: it delivers events whether or not the process
 * has an application object (a Python interpreter or a CORBA server has
 * none), and runs the session's queue only at its top level, between two
 * rounds of event processing, so that queued work never runs inside a wait.
 *
 * Every round: turn() (the queue), then deferred deletions, then the thread
 * sleeps in its event dispatcher until an event or wake().
 *
 * Public for front ends that run other library work (a firmware load) on a
 * thread of their own in a process without an application object.
 */
class ZKPLUGINS_EXPORT SessionThread : public QThread
{
public:
    struct Hooks
    {
        std::function<void()> started;  //!< first thing on the thread
        std::function<void()> turn;     //!< every round, at top level
        std::function<void()> finished; //!< last thing on the thread
    };

    explicit SessionThread(Hooks hooks, QObject *parent = nullptr);
    ~SessionThread() override;

    //! Ends the thread after its current round. Any thread.
    void stop();
    //! Makes the thread run a round soon. Any thread, also before start().
    void wake();
    //! The thread's objects: held while it runs its hooks, lent while it
    //! sleeps with something to lend (ThreadLender::setLendable()).
    ThreadLender *lender() { return &m_lender; }

protected:
    void run() override;

private:
    Hooks m_hooks;
    std::atomic<bool> m_stop{false};
    std::mutex m_dispatcherMutex; // the dispatcher goes with the thread's end
    QAbstractEventDispatcher *m_dispatcher = nullptr;
    ThreadLender m_lender;
};

#endif // SESSIONTHREAD_H
