#include "sessionthread.h"

#include "lendingdispatcher.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

// Qt delivers no event on a thread that "requires" an application object
// when there is none; its own daemon threads clear that flag. It lives in a
// private header: with the dispatcher below, the one place where the library
// reaches into Qt's internals, so that the session works in processes without
// a QCoreApplication.
#include <private/qthread_p.h>

SessionThread::SessionThread(Hooks hooks, QObject *parent)
    : QThread(parent)
    , m_hooks(std::move(hooks))
{
    QThreadData::get2(this)->requiresCoreApplication = false;
#ifdef Q_OS_UNIX
    // Qt's own dispatcher rather than the GLib one it picks by default: no
    // GLib source ever lives on this thread, and GLib's round (prepare,
    // query, poll, check, dispatch) is a good part of what a session call
    // costs above a direct one (9 to 15 % of its processor time). Ours
    // lends the thread's objects to a caller while it sleeps.
    setEventDispatcher(new LendingDispatcher(&m_lender));
#endif
}

SessionThread::~SessionThread()
{
    stop();
    wait();
}

void SessionThread::stop()
{
    m_stop.store(true);
    wake();
}

void SessionThread::wake()
{
    // Before the dispatcher exists there is nothing to wake: the first round
    // runs anyway.
    const std::lock_guard<std::mutex> lock(m_dispatcherMutex);
    if (m_dispatcher)
        m_dispatcher->wakeUp();
}

void SessionThread::run()
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    {
        const std::lock_guard<std::mutex> lock(m_dispatcherMutex);
        m_dispatcher = dispatcher;
    }
    m_lender.hold();
    if (m_hooks.started)
        m_hooks.started();
    while (!m_stop.load()) {
        if (m_hooks.turn)
            m_hooks.turn();
        // Objects deleted with deleteLater() at this level go now: no event
        // loop above this one would ever reach them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (m_stop.load())
            break;
        // wakeUp() is remembered by the dispatcher, so a wake between the
        // turn and this call does not get lost.
        dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    if (m_hooks.finished)
        m_hooks.finished();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_lender.release();
    const std::lock_guard<std::mutex> lock(m_dispatcherMutex);
    m_dispatcher = nullptr;
}
