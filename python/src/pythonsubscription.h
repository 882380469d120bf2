#ifndef PYTHONSUBSCRIPTION_H
#define PYTHONSUBSCRIPTION_H

#include "pythonchange.h"

#include "pybindheaders.h"

#include <QStringList>

#include <memory>

class ChangeQueue;
class PythonUnit;

/*!
 * zkplugins.Subscription: the changes of polled values. The session polls on
 * its own thread, for every subscription of the unit, and its callback only
 * queues the values that changed (no Python code may run there: it would
 * need the GIL that a waiting Python thread may hold while it asks the same
 * session). Python takes them from the queue by iterating, or the process's
 * callback thread (CallbackDispatcher) hands each to the callback, so a
 * callback may call the unit. No thread is started per subscription.
 */
class PythonSubscription
{
public:
    PythonSubscription(std::shared_ptr<PythonUnit> unit, int address, const QStringList &names,
                       int periodMs, pybind11::object callback);
    ~PythonSubscription();

    PythonSubscription(const PythonSubscription &) = delete;
    PythonSubscription &operator=(const PythonSubscription &) = delete;

    //! The next change; waits up to \a timeoutMs (-1: until closed). None when none came.
    pybind11::object next(int timeoutMs);
    //! For iteration: the next change, StopIteration once closed.
    PythonChange nextOrStop();
    //! Stops the polling and ends the waits; returns at once, whatever the
    //! bus is doing. No callback starts after it returns.
    void close();
    bool isClosed() const;

private:
    //! Waits in slices that let Ctrl-C through, up to \a timeoutMs (-1: until
    //! closed); false when none came.
    bool waitForUpdate(BusSession::ValueUpdate *update, int timeoutMs);

    std::shared_ptr<PythonUnit> m_unit;
    std::shared_ptr<ChangeQueue> m_queue;
    int m_id = -1;
    bool m_hasCallback = false;
    bool m_ended = false; // under the GIL
};

#endif // PYTHONSUBSCRIPTION_H
