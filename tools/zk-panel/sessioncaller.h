#ifndef SESSIONCALLER_H
#define SESSIONCALLER_H

#include <QObject>
#include <QThread>

#include <functional>

/*!
 * A thread of the window's own for the session's blocking calls (open,
 * scan, close, the processes): they wait for the bus, and the window's
 * thread must never wait. Jobs run one after the other, in the order given;
 * what they learn they hand back with a queued call to the window.
 *
 * The destructor lets the job running now end (the session's close() makes
 * its calls fail at once) and drops the jobs not yet started.
 */
class SessionCaller
{
public:
    SessionCaller();
    ~SessionCaller();

    SessionCaller(const SessionCaller &) = delete;
    SessionCaller &operator=(const SessionCaller &) = delete;

    void post(std::function<void()> job);

private:
    QThread m_thread;
    QObject *m_context; // lives on m_thread; the jobs' receiver
};

#endif // SESSIONCALLER_H
