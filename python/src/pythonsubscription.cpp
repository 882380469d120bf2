/*
 * Registers a periodic poll of named values with the session and routes each batch of changed
 * values into a ChangeQueue. Python pulls changes from the queue with next() or by iterating, or
 * CallbackDispatcher delivers them to a callback. The queue is also adopted by the unit, so
 * closing the unit closes the queue and ends pending waits. close() runs once per subscription,
 * from a script or from the destructor.
 */
#include "pythonsubscription.h"

#include "callbackdispatcher.h"
#include "changequeue.h"
#include "pythonunit.h"
#include "pythonwait.h"

namespace py = pybind11;

PythonSubscription::PythonSubscription(std::shared_ptr<PythonUnit> unit, int address,
                                       const QStringList &names, int periodMs, py::object callback)
    : m_unit(std::move(unit)), m_queue(std::make_shared<ChangeQueue>())
{
    if (periodMs <= 0)
        throw py::value_error("period_ms must be positive");
    std::shared_ptr<BusSession> session = m_unit->session();
    if (!callback.is_none()) {
        m_hasCallback = true;
        std::weak_ptr<ChangeQueue> queue = m_queue;
        // The listener stored in the queue holds only a weak_ptr, since a shared_ptr to the queue
        // inside its own listener would keep the queue alive forever.
        m_queue->setListener([queue] {
            if (const std::shared_ptr<ChangeQueue> ready = queue.lock())
                CallbackDispatcher::instance().schedule(ready);
        });
        CallbackDispatcher::instance().add(m_queue, std::move(callback));
    }
    m_unit->adopt(m_queue);
    std::shared_ptr<ChangeQueue> queue = m_queue;
    // The session's callback keeps its own shared_ptr copy, so the queue stays valid for as long
    // as the session holds that callback.
    py::gil_scoped_release unlocked;
    m_id = session->subscribe(address, names, periodMs,
                              [queue](const QList<BusSession::ValueUpdate> &values) { queue->take(values); });
}

PythonSubscription::~PythonSubscription()
{
    close();
}

bool PythonSubscription::waitForUpdate(BusSession::ValueUpdate *update, int timeoutMs)
{
    bool got = false;
    PythonWait::inSlices(
            [&](int ms) {
                got = m_queue->pop(update, ms);
                // Stopping on a closed queue ends the wait at once, instead of running out the
                // timeout on a queue that will stay empty.
                return got || m_queue->isClosed();
            },
            timeoutMs);
    return got;
}

py::object PythonSubscription::next(int timeoutMs)
{
    BusSession::ValueUpdate update;
    if (!waitForUpdate(&update, timeoutMs))
        return py::none();
    return py::cast(PythonChange::from(update));
}

PythonChange PythonSubscription::nextOrStop()
{
    BusSession::ValueUpdate update;
    if (!waitForUpdate(&update, -1))
        throw py::stop_iteration();
    return PythonChange::from(update);
}

void PythonSubscription::close()
{
    m_queue->close();
    // The queue is closed on every call, but the dispatcher removal and the unsubscribe happen
    // only on the first call, whether that comes from close() or the destructor.
    if (std::exchange(m_ended, true))
        return;
    if (m_hasCallback)
        CallbackDispatcher::instance().remove(m_queue);
    // The session's thread never waits for the bus, so this is quick; also
    // after the unit was closed (the session is kept until the unit goes).
    const std::shared_ptr<BusSession> session = m_unit->sessionEvenIfClosed();
    py::gil_scoped_release unlocked;
    session->unsubscribe(m_id);
}

bool PythonSubscription::isClosed() const
{
    return m_queue->isClosed();
}
