#include "lendingdispatcher.h"

#include "threadlender.h"

#include <private/qobject_p.h>
#include <private/qthread_p.h>
#include <private/qtimerinfo_unix_p.h>

#include <cerrno>
#include <poll.h>

namespace {
// After a loan the next is likely to follow soon: a borrower then reads the
// lent descriptor and this thread sees its events at its next timer.
constexpr std::chrono::seconds LeaveOutAfterLoan(1);
} // namespace

LendingDispatcher::LendingDispatcher(ThreadLender *lender, QObject *parent)
    : QEventDispatcherUNIX(parent)
    , m_lender(lender)
{
}

LendingDispatcher::~LendingDispatcher() = default;

bool LendingDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    if ((flags & QEventLoop::WaitForMoreEvents) && sleepLending(flags)) {
        // Woken: the base class takes up what woke the thread without
        // sleeping again.
        flags &= ~QEventLoop::WaitForMoreEvents;
    }
    return QEventDispatcherUNIX::processEvents(flags);
}

bool LendingDispatcher::sleepLending(QEventLoop::ProcessEventsFlags flags)
{
    const int lent = m_lender->lendable();
    if (lent < 0)
        return false;
    auto *d = static_cast<QEventDispatcherUNIXPrivate *>(QObjectPrivate::get(this));
    // What the base class checks before it sleeps: events posted to this
    // thread, and an interrupt().
    if (!d->threadData.loadRelaxed()->canWaitLocked() || d->interrupt.loadRelaxed())
        return false;
    emit aboutToBlock();

    timespec wait = { 0, 0 };
    const timespec *timeout = nullptr;
    if (!(flags & QEventLoop::X11ExcludeTimers) && d->timerList.timerWait(wait))
        timeout = &wait;
    // Left out only while callers borrow: an idle link's end (a relay that
    // closed the connection) is otherwise seen at once, as on any thread.
    const int leftOut = m_lender->lentWithin(LeaveOutAfterLoan) ? lent : -1;
    m_polled.clear();
    if (!(flags & QEventLoop::ExcludeSocketNotifiers)) {
        for (auto it = d->socketNotifiers.cbegin(); it != d->socketNotifiers.cend(); ++it) {
            if (it.key() != leftOut)
                m_polled.push_back({ it.key(), it.value().events(), 0 });
        }
    }
    // The descriptor that wakeUp() writes to.
    m_polled.push_back({ d->threadPipe.fds[0], POLLIN, 0 });

    m_lender->release();
    int ready;
    do {
        ready = ::ppoll(m_polled.data(), nfds_t(m_polled.size()), timeout, nullptr);
    } while (ready < 0 && errno == EINTR && timeout == nullptr);
    m_lender->hold();
    return true;
}
