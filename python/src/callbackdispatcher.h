#ifndef CALLBACKDISPATCHER_H
#define CALLBACKDISPATCHER_H

#include "pybindheaders.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

class ChangeQueue;

/*!
 * The one thread of the process that calls the callbacks of subscriptions,
 * of every unit: a Python thread ("zkplugins-callbacks"), started with the
 * first callback. The sessions only queue changes on their own threads
 * (Python code may not run there: a Python thread that waits for the same
 * session may hold what the code needs); here each queue with changes takes
 * its turn, one change at a time, so a busy subscription does not starve
 * the others and the changes of one subscription keep their order.
 *
 * One thread rather than a pool: callbacks that ask the bus wait for the
 * session, which runs one call at a time anyway, and Python runs one thread
 * at a time; more threads would only make the order of the calls harder to
 * follow. A callback that blocks holds up the others, as an event handler
 * does in any event loop.
 */
class CallbackDispatcher
{
public:
    //! The process's dispatcher; never destroyed (it holds Python objects,
    //! which must not be released after the interpreter ended).
    static CallbackDispatcher &instance();

    //! GIL held. Calls \a callback with each Change of \a queue from now on.
    void add(const std::shared_ptr<ChangeQueue> &queue, pybind11::object callback);
    //! GIL held. No call for \a queue starts after this returns; a call
    //! running on the dispatcher's thread may finish.
    void remove(const std::shared_ptr<ChangeQueue> &queue);
    //! Any thread, no GIL needed: \a queue has changes.
    void schedule(const std::shared_ptr<ChangeQueue> &queue);

private:
    CallbackDispatcher() = default;

    //! The thread's body, with the GIL held.
    void run();
    //! At interpreter exit: ends the thread before Python's own end.
    void stop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<ChangeQueue>> m_pending; // under m_mutex
    bool m_stopping = false;                            // under m_mutex

    // Under the GIL.
    std::map<std::shared_ptr<ChangeQueue>, pybind11::object> m_callbacks;
    pybind11::object m_thread;
};

#endif // CALLBACKDISPATCHER_H
