#ifndef PYTHONSUBSCRIPTION_H
#define PYTHONSUBSCRIPTION_H

#include "bussession.h"

#include "pybindheaders.h"

#include <QHash>
#include <QList>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

class PythonUnit;

/*!
 * zkplugins.Subscription: the changes of polled values. The session's poll
 * callback runs on the session's thread, where no Python code may run (it
 * would need the GIL that a waiting Python thread may hold while it asks the
 * same session): it only keeps the values that changed and queues them. Python
 * takes them from the queue by iterating, or a Python thread of the
 * subscription hands each to the callback, outside the session's thread, so
 * a callback may call the unit.
 */
class PythonSubscription
{
public:
    struct Change
    {
        int address = 0;
        QString name;
        pybind11::object value; //!< None when unanswered
        bool answered = false;
        double time = 0.0;      //!< seconds since the epoch
    };

    PythonSubscription(std::shared_ptr<PythonUnit> unit, int address, const QStringList &names,
                       int periodMs, pybind11::object callback);
    ~PythonSubscription();

    //! The next change; waits up to \a timeoutMs (-1: until closed). None when none came.
    pybind11::object next(int timeoutMs);
    //! For iteration: the next change, StopIteration once closed.
    Change nextOrStop();
    void close();
    bool isClosed() const;

private:
    struct Queue
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<BusSession::ValueUpdate> updates;
        QHash<QString, BusSession::ValueUpdate> last; // session thread only
        bool closed = false;
        void take(const QList<BusSession::ValueUpdate> &values);
    };

    //! Waits without the GIL; false when closed (or \a timeoutMs passed) with nothing queued.
    bool pop(BusSession::ValueUpdate *update, int timeoutMs);
    //! Waits in slices that let Ctrl-C through, up to \a timeoutMs (-1: until
    //! closed); false when none came.
    bool waitForUpdate(BusSession::ValueUpdate *update, int timeoutMs);
    static Change toChange(const BusSession::ValueUpdate &update);
    void deliver(pybind11::object callback);

    std::shared_ptr<PythonUnit> m_unit;
    std::shared_ptr<Queue> m_queue;
    int m_id = -1;
    pybind11::object m_thread;
};

#endif // PYTHONSUBSCRIPTION_H
