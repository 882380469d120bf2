#ifndef PYTHONRECYCLE_H
#define PYTHONRECYCLE_H

#include "bussession.h"

#include "pybindheaders.h"

#include <QElapsedTimer>
#include <QString>

#include <atomic>
#include <memory>

class PythonUnit;

/*!
 * zkplugins.Recycle: the temperature recycle of one TEMP-M1 module, run by
 * the session. A script waits for its end, follows its stages by iterating
 * ((stage, progress) on every change), or aborts it. The status is asked of
 * the session every few milliseconds; nothing is sent to the module for it.
 *
 * The session may report a run it has just accepted as not running yet: a
 * Recycle made for a run it started waits for that run to show up (at most
 * StartGraceMs) before it takes "not running" for the end.
 */
class PythonRecycle
{
public:
    //! \a started: made for a run just started, which may not show yet.
    PythonRecycle(std::shared_ptr<PythonUnit> unit, int address, bool started = false);

    int address() const { return m_address; }
    pybind11::dict status() const;
    BusSession::RecycleStatus rawStatus() const;
    //! Until the run ends or \a timeoutMs pass (-1: no limit); true when it ended.
    bool wait(int timeoutMs) const;
    void abort() const;

    //! Starts following from the current state.
    void restartFollowing();
    //! The next (stage, progress) that differs from the last one; StopIteration after the end.
    pybind11::tuple nextChange();

    static pybind11::dict toDict(const BusSession::RecycleStatus &status);

private:
    static constexpr int PollMs = 20;
    static constexpr int StartGraceMs = 2000;

    //! Whether \a status is the end of the run (false while a started run has not shown yet).
    bool ended(const BusSession::RecycleStatus &status) const;

    std::shared_ptr<PythonUnit> m_unit;
    int m_address;
    bool m_started;
    QElapsedTimer m_sinceStart;
    mutable std::atomic<bool> m_seenRunning { false };
    bool m_followStarted = false;
    bool m_followEnded = false;
    QString m_lastStage;
    double m_lastProgress = -1.0;
};

#endif // PYTHONRECYCLE_H
