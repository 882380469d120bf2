#include "pythonrecycle.h"

#include "pythonerrors.h"
#include "pythonunit.h"
#include "pythonwait.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace py = pybind11;

PythonRecycle::PythonRecycle(std::shared_ptr<PythonUnit> unit, int address)
    : m_unit(std::move(unit)), m_address(address)
{
}

BusSession::RecycleStatus PythonRecycle::rawStatus() const
{
    return m_unit->session()->recycleStatus(m_address);
}

py::dict PythonRecycle::toDict(const BusSession::RecycleStatus &status)
{
    py::dict dict;
    dict["running"] = status.running;
    dict["failed"] = status.failed;
    dict["stage"] = status.stage.toStdString();
    dict["progress"] = status.progress;
    dict["stage_remaining_ms"] = status.stageRemainingMs;
    return dict;
}

py::dict PythonRecycle::status() const
{
    return toDict(rawStatus());
}

bool PythonRecycle::wait(int timeoutMs) const
{
    std::shared_ptr<BusSession> session = m_unit->session();
    const int address = m_address;
    return PythonWait::inSlices(
            [session, address](int ms) {
                if (!session->recycleStatus(address).running)
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(qMin(ms, PollMs)));
                return !session->recycleStatus(address).running;
            },
            timeoutMs);
}

void PythonRecycle::abort() const
{
    std::shared_ptr<BusSession> session = m_unit->session();
    QString error;
    BusSession::Error code = BusSession::NoError;
    bool aborted;
    {
        py::gil_scoped_release unlocked;
        aborted = session->abortRecycle(m_address, &error, &code);
    }
    if (!aborted)
        PythonErrors::raise(code, error);
}

void PythonRecycle::restartFollowing()
{
    m_followStarted = false;
    m_followEnded = false;
    m_lastStage.clear();
    m_lastProgress = -1.0;
}

py::tuple PythonRecycle::nextChange()
{
    if (m_followEnded)
        throw py::stop_iteration();
    std::shared_ptr<BusSession> session = m_unit->session();
    BusSession::RecycleStatus status;
    // Progress in steps of a thousandth: finer changes would only flood the loop.
    auto differs = [this](const BusSession::RecycleStatus &now) {
        return !m_followStarted || now.stage != m_lastStage
                || std::lround(now.progress * 1000) != std::lround(m_lastProgress * 1000) || !now.running;
    };
    PythonWait::inSlices(
            [&](int ms) {
                status = session->recycleStatus(m_address);
                if (differs(status))
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(qMin(ms, PollMs)));
                status = session->recycleStatus(m_address);
                return differs(status);
            },
            -1);
    m_followStarted = true;
    m_lastStage = status.stage;
    m_lastProgress = status.progress;
    if (!status.running)
        m_followEnded = true;
    return py::make_tuple(status.stage.toStdString(), status.progress);
}
