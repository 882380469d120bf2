#include "callbackdispatcher.h"

#include "changequeue.h"
#include "pythonchange.h"

namespace py = pybind11;

CallbackDispatcher &CallbackDispatcher::instance()
{
    static CallbackDispatcher *dispatcher = new CallbackDispatcher;
    return *dispatcher;
}

void CallbackDispatcher::add(const std::shared_ptr<ChangeQueue> &queue, py::object callback)
{
    m_callbacks[queue] = std::move(callback);
    if (m_thread)
        return;
    // A daemon thread, stopped at exit: a script that ends without closing
    // its subscriptions is not held up.
    py::object body = py::cpp_function([this] { run(); });
    m_thread = py::module_::import("threading")
                       .attr("Thread")(py::arg("target") = body, py::arg("name") = "zkplugins-callbacks",
                                       py::arg("daemon") = true);
    m_thread.attr("start")();
    py::module_::import("atexit").attr("register")(py::cpp_function([this] { stop(); }));
}

void CallbackDispatcher::remove(const std::shared_ptr<ChangeQueue> &queue)
{
    m_callbacks.erase(queue);
}

void CallbackDispatcher::schedule(const std::shared_ptr<ChangeQueue> &queue)
{
    if (!queue->markScheduled())
        return; // already waiting for its turn
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_pending.push_back(queue);
    m_wake.notify_one();
}

void CallbackDispatcher::run()
{
    for (;;) {
        std::shared_ptr<ChangeQueue> queue;
        {
            py::gil_scoped_release unlocked;
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_pending.empty(); });
            if (m_stopping)
                break;
            queue = std::move(m_pending.front());
            m_pending.pop_front();
        }
        // One change per turn; the queue goes to the back while it has more.
        queue->clearScheduled();
        BusSession::ValueUpdate update;
        const bool got = queue->pop(&update, 0);
        if (queue->hasChanges())
            schedule(queue);
        const auto entry = m_callbacks.find(queue);
        if (!got || entry == m_callbacks.end())
            continue;
        const py::object callback = entry->second; // stays alive if the subscription closes meanwhile
        try {
            callback(py::cast(PythonChange::from(update)));
        } catch (py::error_already_set &error) {
            // Reported like an exception in a __del__: the polling goes on.
            error.discard_as_unraisable(callback);
        }
    }
}

void CallbackDispatcher::stop()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_wake.notify_all();
    }
    // A callback still running gets the time of a read with the default
    // tries; one that never returns is left behind, as any daemon thread
    // (Python ends such a thread when it next takes the GIL).
    if (m_thread)
        m_thread.attr("join")(2.0);
}
