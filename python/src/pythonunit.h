#ifndef PYTHONUNIT_H
#define PYTHONUNIT_H

#include "bussession.h"

#include "pybindheaders.h"

#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class ChangeQueue;

/*!
 * zkplugins.Unit: one control unit, that is one BusSession. Shared by the
 * unit's Module, Subscription and Recycle objects, and usable from several
 * Python threads at once: the session runs one call at a time on its own
 * thread, and every wait here releases the GIL.
 *
 * After close() the session is closed but kept until the last Python object
 * that refers to it goes away; every use then raises zkplugins.Error, and
 * the unit's subscriptions end.
 */
class PythonUnit : public std::enable_shared_from_this<PythonUnit>
{
public:
    //! Opens \a spec with the unit description in the file \a description
    //! (none when empty). A spec that does not parse, or a description file
    //! that does not load, raises ValueError before anything is opened.
    PythonUnit(const QString &spec, const QString &description, int timeoutMs, int attempts, int connectWaitMs);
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
    //! The description file's path; None without one.
    pybind11::object descriptionPath() const;

    //! Ends \a queue's waits when the unit is closed.
    void adopt(const std::shared_ptr<ChangeQueue> &queue);

    void close();
    bool isClosed() const { return m_closed.load(); }
    //! Raises zkplugins.Error when closed; returns the session otherwise.
    std::shared_ptr<BusSession> session() const;
    //! The session, closed or not: for what may still be undone after close().
    std::shared_ptr<BusSession> sessionEvenIfClosed() const { return m_session; }

    static void checkAddress(int address);
    //! Ends the session of every unit still alive (at the interpreter's
    //! exit): no session thread may outlive the process's own exit, in
    //! which the library's static objects go.
    static void shutdownAll();

private:
    //! A Python warning for each module of \a modules whose kind is not the
    //! one the description says.
    void warnOfKinds(const QList<BusModule> &modules) const;

    QString m_spec;
    std::shared_ptr<BusSession> m_session;
    std::atomic<bool> m_closed { false };
    std::mutex m_queuesMutex;
    std::vector<std::weak_ptr<ChangeQueue>> m_queues;
};

#endif // PYTHONUNIT_H
