/*
 * Provides blocking waits that Python threads and Ctrl-C can get through. inSlices runs a step
 * callback without the GIL in slices of at most SliceMs, and between slices takes the GIL back to
 * check for pending signals; it ends when the step is done, when the timeout passes, or by
 * throwing error_already_set. forCall, sleep and offThread all build on it. offThread passes
 * completion and any exception from a detached worker thread through a shared Handoff.
 */
#include "pythonwait.h"

#include "buscall.h"

#include "pybindheaders.h"

#include <QElapsedTimer>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace py = pybind11;

bool PythonWait::inSlices(const std::function<bool(int ms)> &step, int timeoutMs,
                          const std::function<void()> &interrupted)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        int slice = SliceMs;
        if (timeoutMs >= 0)
            slice = int(qBound<qint64>(0, timeoutMs - clock.elapsed(), qint64(SliceMs)));
        bool done;
        {
            py::gil_scoped_release unlocked;
            done = step(slice);
        }
        if (done)
            return true;
        // Runs with the GIL held again. A nonzero return means a handler raised, and
        // error_already_set takes up that pending Python error.
        if (PyErr_CheckSignals() != 0) {
            if (interrupted) {
                py::gil_scoped_release unlocked;
                interrupted();
            }
            throw py::error_already_set();
        }
        if (timeoutMs >= 0 && clock.elapsed() >= timeoutMs)
            return false;
    }
}

void PythonWait::forCall(const std::shared_ptr<BusCall> &call)
{
    inSlices([&call](int ms) { return call->wait(ms); }, -1, [&call] { call->cancel(); });
}

void PythonWait::sleep(int ms)
{
    inSlices(
            [](int slice) {
                std::this_thread::sleep_for(std::chrono::milliseconds(slice));
                return false;
            },
            ms);
}

namespace {

struct Handoff
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::exception_ptr failure;
};

} // namespace

void PythonWait::offThread(std::function<void()> work)
{
    // Shared ownership keeps the Handoff alive for the detached thread even after an interrupt
    // makes this function throw and return.
    auto handoff = std::make_shared<Handoff>();
    std::thread([handoff, work = std::move(work)] {
        std::exception_ptr failure;
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(handoff->mutex);
        handoff->failure = failure;
        handoff->finished = true;
        handoff->done.notify_all();
    }).detach();
    inSlices(
            [&handoff](int ms) {
                std::unique_lock<std::mutex> lock(handoff->mutex);
                return handoff->done.wait_for(lock, std::chrono::milliseconds(ms),
                                              [&handoff] { return handoff->finished; });
            },
            -1);
    // The worker's exception crosses threads as an exception_ptr and is rethrown here, on the
    // caller's thread.
    if (handoff->failure)
        std::rethrow_exception(handoff->failure);
}
