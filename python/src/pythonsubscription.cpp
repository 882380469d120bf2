#include "pythonsubscription.h"

#include "pythonunit.h"
#include "pythonvalues.h"
#include "pythonwait.h"

#include <chrono>

namespace py = pybind11;

void PythonSubscription::Queue::take(const QList<BusSession::ValueUpdate> &values)
{
    QList<BusSession::ValueUpdate> changes;
    for (const BusSession::ValueUpdate &update : values) {
        const QString key = QString::number(update.address) + QLatin1Char('/') + update.name;
        auto previous = last.find(key);
        if (previous != last.end() && previous->answered == update.answered && previous->value == update.value)
            continue;
        last.insert(key, update);
        changes.append(update);
    }
    if (changes.isEmpty())
        return;
    std::lock_guard<std::mutex> lock(mutex);
    if (closed)
        return;
    for (const BusSession::ValueUpdate &update : changes)
        updates.push_back(update);
    changed.notify_all();
}

PythonSubscription::PythonSubscription(std::shared_ptr<PythonUnit> unit, int address,
                                       const QStringList &names, int periodMs, py::object callback)
    : m_unit(std::move(unit)), m_queue(std::make_shared<Queue>())
{
    if (periodMs <= 0)
        throw py::value_error("period_ms must be positive");
    std::shared_ptr<BusSession> session = m_unit->session();
    std::shared_ptr<Queue> queue = m_queue;
    {
        py::gil_scoped_release unlocked;
        m_id = session->subscribe(address, names, periodMs,
                                  [queue](const QList<BusSession::ValueUpdate> &values) { queue->take(values); });
    }
    if (!callback.is_none()) {
        // A daemon thread: a script that ends without closing is not held up.
        py::object deliver = py::cpp_function([this, callback] { this->deliver(callback); });
        m_thread = py::module_::import("threading").attr("Thread")(
                py::arg("target") = deliver, py::arg("name") = "zkplugins-subscription",
                py::arg("daemon") = true);
        m_thread.attr("start")();
    }
}

PythonSubscription::~PythonSubscription()
{
    try {
        close();
    } catch (...) {
        // Destruction of an unused subscription of a closed unit: nothing to stop.
    }
}

void PythonSubscription::deliver(py::object callback)
{
    BusSession::ValueUpdate update;
    for (;;) {
        bool got;
        {
            py::gil_scoped_release unlocked;
            got = pop(&update, -1);
        }
        if (!got)
            return;
        try {
            callback(py::cast(toChange(update)));
        } catch (py::error_already_set &error) {
            // Reported like an exception in a __del__: the polling goes on.
            error.discard_as_unraisable(callback);
        }
    }
}

bool PythonSubscription::pop(BusSession::ValueUpdate *update, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_queue->mutex);
    auto ready = [this] { return !m_queue->updates.empty() || m_queue->closed; };
    if (timeoutMs < 0)
        m_queue->changed.wait(lock, ready);
    else
        m_queue->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    if (m_queue->updates.empty())
        return false;
    *update = m_queue->updates.front();
    m_queue->updates.pop_front();
    return true;
}

PythonSubscription::Change PythonSubscription::toChange(const BusSession::ValueUpdate &update)
{
    Change change;
    change.address = update.address;
    change.name = update.name;
    change.answered = update.answered;
    change.value = update.answered ? PythonValues::toPython(update.value) : py::none();
    change.time = double(update.msecsSinceEpoch) / 1000.0;
    return change;
}

bool PythonSubscription::waitForUpdate(BusSession::ValueUpdate *update, int timeoutMs)
{
    bool got = false;
    PythonWait::inSlices(
            [&](int ms) {
                got = pop(update, ms);
                return got || isClosed();
            },
            timeoutMs);
    return got;
}

py::object PythonSubscription::next(int timeoutMs)
{
    BusSession::ValueUpdate update;
    if (!waitForUpdate(&update, timeoutMs))
        return py::none();
    return py::cast(toChange(update));
}

PythonSubscription::Change PythonSubscription::nextOrStop()
{
    BusSession::ValueUpdate update;
    if (!waitForUpdate(&update, -1))
        throw py::stop_iteration();
    return toChange(update);
}

void PythonSubscription::close()
{
    {
        std::lock_guard<std::mutex> lock(m_queue->mutex);
        if (m_queue->closed)
            return;
        m_queue->closed = true;
        m_queue->updates.clear();
        m_queue->changed.notify_all();
    }
    if (!m_unit->isClosed()) {
        std::shared_ptr<BusSession> session = m_unit->session();
        py::gil_scoped_release unlocked;
        session->unsubscribe(m_id);
    }
    if (m_thread && !m_thread.is_none()) {
        // Not from the callback itself: a thread cannot join itself.
        py::object current = py::module_::import("threading").attr("current_thread")();
        if (!current.is(m_thread))
            m_thread.attr("join")();
        m_thread = py::none();
    }
}

bool PythonSubscription::isClosed() const
{
    std::lock_guard<std::mutex> lock(m_queue->mutex);
    return m_queue->closed;
}
