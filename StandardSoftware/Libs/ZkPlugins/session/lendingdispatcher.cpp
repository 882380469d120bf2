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
    auto *d = static_cast<QEventDispatcherUNIXPrivate *>(QObjectPrivate::get(this));
    // What the base class checks before it sleeps: events posted to this
    // thread, and an interrupt().
    if (!d->threadData.loadRelaxed()->canWaitLocked() || d->interrupt.loadRelaxed())
        return false;
    const ThreadLender::Lending lending = m_lender->lendable();
    if (!lending.idle)
        return false;
    m_lender->release();
    // Work that comes soon is taken without a sleep; a caller may borrow
    // meanwhile, and this thread, which takes its objects back only when
    // work came, never stands in the borrower's way.
    const bool found = m_lender->look();
    if (found || lending.descriptor < 0) {
        // Nothing to lend: the base class sleeps, holding the objects.
        m_lender->hold();
        return found;
    }
    emit aboutToBlock();

    timespec wait = { 0, 0 };
    const timespec *timeout = nullptr;
    if (!(flags & QEventLoop::X11ExcludeTimers) && d->timerList.timerWait(wait))
        timeout = &wait;
    // Left out only while callers borrow: an idle link's end (a relay that
    // closed the connection) is otherwise seen at once, as on any thread.
    const int leftOut = m_lender->lentWithin(LeaveOutAfterLoan) ? lending.descriptor : -1;
    m_polled.clear();
    if (!(flags & QEventLoop::ExcludeSocketNotifiers)) {
        for (auto it = d->socketNotifiers.cbegin(); it != d->socketNotifiers.cend(); ++it) {
            if (it.key() != leftOut)
                m_polled.push_back({ it.key(), it.value().events(), 0 });
        }
    }
    // The descriptor that wakeUp() writes to. (The thread's own lists: no
    // borrower changes them.)
    m_polled.push_back({ d->threadPipe.fds[0], POLLIN, 0 });

    int ready;
    do {
        ready = ::ppoll(m_polled.data(), nfds_t(m_polled.size()), timeout, nullptr);
    } while (ready < 0 && errno == EINTR && timeout == nullptr);
    m_lender->hold();
    return true;
}
