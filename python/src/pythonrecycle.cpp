/*
 * Wraps one module's recycle run for Python, reached through the unit's session by bus address. It
 * offers a status dict, a wait for the end with an optional limit, an abort, and step-by-step
 * following of stage and progress. Every status read asks the session, and the waits poll it at
 * most every PollMs inside PythonWait::inSlices. ended() is the single end test shared by wait()
 * and nextChange(). It records in m_seenRunning that a running status was seen, after which a
 * Recycle made for a just-started run takes "not running" as the end. restartFollowing() resets
 * the following state, and only nextChange() advances it.
 */
#include "pythonrecycle.h"

#include "pythonerrors.h"
#include "pythonunit.h"
#include "pythonwait.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace py = pybind11;

PythonRecycle::PythonRecycle(std::shared_ptr<PythonUnit> unit, int address, bool started)
    : m_unit(std::move(unit)), m_address(address), m_started(started)
{
    // The start grace counts from construction.
    m_sinceStart.start();
}

bool PythonRecycle::ended(const BusSession::RecycleStatus &status) const
{
    if (status.running) {
        m_seenRunning.store(true);
        return false;
    }
    // With started true and no running status seen yet, "not running" after 500 ms is not the end,
    // but after 2000 ms it is. A Recycle made without started ends on the first "not running".
    return !m_started || m_seenRunning.load() || m_sinceStart.elapsed() >= StartGraceMs;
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
    return PythonWait::inSlices(
            [this, session](int ms) {
                if (ended(session->recycleStatus(m_address)))
                    return true;
                // The sleep is clipped to the slice, so a 100 ms slice sleeps 20 ms and a 5 ms
                // slice sleeps 5 ms.
                std::this_thread::sleep_for(std::chrono::milliseconds(qMin(ms, PollMs)));
                return ended(session->recycleStatus(m_address));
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
        // The GIL is released while the session aborts, so other Python threads keep running
        // meanwhile.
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
        if (!now.running)
            return ended(now);
        m_seenRunning.store(true);
        // Progress 0.4001 and 0.4004 both round to 400, so no change is reported. 0.4006 rounds to
        // 401 and counts as a change.
        return !m_followStarted || now.stage != m_lastStage
                || std::lround(now.progress * 1000) != std::lround(m_lastProgress * 1000);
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
        m_followEnded = true; // differs() said it ended
    return py::make_tuple(status.stage.toStdString(), status.progress);
}
