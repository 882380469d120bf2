#ifndef PYTHONUNIT_H
#define PYTHONUNIT_H

#include "bussession.h"

#include "pybindheaders.h"

#include <QList>
#include <QString>

#include <atomic>
#include <memory>

/*!
 * zkplugins.Unit: one control unit, that is one BusSession. Shared by the
 * unit's Module, Subscription and Recycle objects, and usable from several
 * Python threads at once: the session runs one call at a time on its own
 * thread, and every wait here releases the GIL.
 *
 * After close() the session is closed but kept until the last Python object
 * that refers to it goes away; every use then raises zkplugins.Error.
 */
class PythonUnit : public std::enable_shared_from_this<PythonUnit>
{
public:
    //! Opens \a spec; a spec that does not parse raises ValueError.
    PythonUnit(const QString &spec, int timeoutMs, int attempts, int connectWaitMs);
    ~PythonUnit();

    PythonUnit(const PythonUnit &) = delete;
    PythonUnit &operator=(const PythonUnit &) = delete;

    QString spec() const { return m_spec; }
    //! "connecting", "up" or "down" ("closed" after close()).
    QString state() const;
    QString stateReason() const;
    int timeout() const;
    void setTimeout(int ms);
    int attempts() const;
    void setAttempts(int attempts);

    QList<BusModule> scan();
    QList<BusModule> modules() const;
    //! The module at \a address, scanning once when it is not known yet.
    BusModule module(int address);
    pybind11::dict stats() const;

    void close();
    bool isClosed() const { return m_closed.load(); }
    //! Raises zkplugins.Error when closed; returns the session otherwise.
    std::shared_ptr<BusSession> session() const;

    static void checkAddress(int address);

private:
    QString m_spec;
    std::shared_ptr<BusSession> m_session;
    std::atomic<bool> m_closed { false };
};

#endif // PYTHONUNIT_H
