/*
 * Keeps one question at a time on a link's bus and decides what each received frame means for it.
 * Requests wait in m_pending, and pump() moves the chosen one into m_inFlight through dispatch(),
 * which arms m_requestTimer. The link reports each frame through frameArriving() and
 * frameDelivered(), which end the question and send the next. On a timeout, timedOut() opens a
 * quiet window for the address, keeps the per-address health and probe backoff, and requeues or
 * fails the request. Three single-shot timers drive it, all restarted by scheduleTimers() from the
 * earliest deadline in m_addresses: the in-flight timeout, the quiet windows and the probes.
 */
#include "zkrequestqueue.h"

#include <QLoggingCategory>
#include <QThread>
#include <QTime>
#include <QTimer>

#include <limits>

#include <poll.h>

// With QtWarningMsg as the default threshold, the debug lines below stay off until this category
// is enabled.
Q_LOGGING_CATEGORY(lcQueue, "zk.links.queue", QtWarningMsg)

namespace {
constexpr int MaxPayload = 255; // the length travels in one byte
// Means "no deadline" in scheduleTimers(), where the earliest window and probe times are taken
// with qMin.
constexpr qint64 Never = std::numeric_limits<qint64>::max();
// A borrowed wait looks this often whether the lending thread wants its
// objects back: an answer comes within a millisecond, so only a silent
// module's wait is cut into slices.
constexpr int BorrowedSliceMs = 5;
} // namespace

zkRequestQueue::zkRequestQueue(zkIOInterface *link)
    : QObject(link)
    , m_link(link)
    , m_requestTimer(new QTimer(this))
    , m_windowTimer(new QTimer(this))
    , m_probeTimer(new QTimer(this))
{
    // Every millisecond time kept in m_addresses and m_lastFrameMs is counted from this start
    // through nowMs().
    m_clock.start();
    // A coarse timer may fire up to 5 % early: a reply at 480 ms would then
    // count as lost although the timeout promises 500 ms.
    for (QTimer *timer : { m_requestTimer, m_windowTimer, m_probeTimer }) {
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
    }
    connect(m_requestTimer, &QTimer::timeout, this, &zkRequestQueue::timedOut);
    connect(m_windowTimer, &QTimer::timeout, this, &zkRequestQueue::windowsExpired);
    connect(m_probeTimer, &QTimer::timeout, this, &zkRequestQueue::probeDue);
    // Kept so that linkStateChanged() can tell a connection being replaced (Connecting while it
    // was Up) from one still being made.
    m_linkUp = link->linkState() == zkIOInterface::Up;
}

zkRequestQueue::~zkRequestQueue()
{
    // Waiters see the flag at once; receivers hear of it from the event loop,
    // when the link is no longer half destroyed.
    const QString text = QStringLiteral("the link was closed");
    // With later set, fail() queues the reply's finished() and the done callback so they run after
    // the queue is gone.
    if (m_inFlight.active)
        fail(m_inFlight.pending, zkReply::Aborted, text, true);
    for (Pending &pending : m_pending) {
        if (pending.reply)
            pending.reply->finish(zkReply::Aborted, text, QByteArray(), true);
    }
}

zkReply *zkRequestQueue::send(const zkRequest &request, QObject *parent)
{
    auto *reply = new zkReply(request, this, parent);
    // The checks run in this order: size, known silence, then tries. Each finishes with later set,
    // so finished() is queued and a caller still gets to connect after send() returns.
    if (request.payload.size() > MaxPayload) {
        reply->finish(zkReply::BadRequest,
                      QStringLiteral("a payload of %1 bytes does not fit in a frame").arg(request.payload.size()),
                      QByteArray(), true);
        return reply;
    }
    if (request.failFast && m_addresses[request.address].health == NotAnswering) {
        reply->finish(zkReply::NotAnswering, notAnsweringText(request.address), QByteArray(), true);
        return reply;
    }
    Pending pending;
    pending.request = request;
    pending.reply = reply;
    pending.triesLeft = request.attempts;
    // With attempts 0 or below the request never goes out; it fails as NoAnswer.
    if (pending.triesLeft <= 0) {
        reply->finish(zkReply::NoAnswer, QStringLiteral("no try allowed"), QByteArray(), true);
        return reply;
    }
    m_pending.push_back(std::move(pending));
    pump();
    return reply;
}

void zkRequestQueue::send(const zkRequest &request, QObject *context, std::function<void(const zkReply &)> done)
{
    // The reply is a child of context, so it dies with it; its QPointer in the queue then reads
    // null and pump() drops the entry.
    zkReply *reply = send(request, context);
    connect(reply, &zkReply::finished, context, [reply, done = std::move(done)] {
        done(*reply);
        reply->deleteLater();
    });
}

bool zkRequestQueue::isQuiet(quint8 address) const
{
    return m_addresses[address].owed;
}

bool zkRequestQueue::isBusy() const
{
    if (m_inFlight.active)
        return true;
    for (const Pending &pending : m_pending) {
        // Background requests and finished or deleted replies do not count as busy.
        if (pending.request.priority == zkRequest::Normal && pending.reply && !pending.reply->isFinished())
            return true;
    }
    return false;
}

zkRequestQueue::AddressStatus zkRequestQueue::status(quint8 address) const
{
    const Address &a = m_addresses[address];
    AddressStatus status;
    status.health = a.health;
    status.since = a.since;
    status.failuresInRow = a.failuresInRow;
    status.questions = a.questions;
    status.answers = a.answers;
    status.lateReplies = a.lateReplies;
    status.strayFrames = a.strayFrames;
    // Sums the ring of one-second slots that count() fills. With slotSecond 100 and now 105,
    // seconds 101..105 are skipped because their slots still hold seconds 41..45, and seconds
    // 46..100 are summed.
    const qint64 second = nowMs() / 1000;
    for (qint64 back = 0; back < qint64(a.asked.size()); ++back) {
        const qint64 s = second - back;
        if (s < 0 || s > a.slotSecond || s <= a.slotSecond - qint64(a.asked.size()))
            continue;
        const size_t i = size_t(s % qint64(a.asked.size()));
        status.recentQuestions += a.asked[i];
        status.recentAnswers += a.answered[i];
    }
    return status;
}

QString zkRequestQueue::notAnsweringText(quint8 address) const
{
    const Address &a = m_addresses[address];
    return QStringLiteral("module %1 not answering since %2")
            .arg(address)
            .arg(a.since.isValid() ? a.since.time().toString(QStringLiteral("HH:mm:ss")) : QStringLiteral("?"));
}

void zkRequestQueue::setProbing(bool on)
{
    m_probing = on;
    // Starts a backoff period for an address already not answering that has no probe time.
    if (on) {
        for (Address &a : m_addresses) {
            if (a.health == NotAnswering && a.probeAtMs < 0)
                a.probeAtMs = nowMs() + a.backoffMs;
        }
    }
    scheduleTimers();
}

bool zkRequestQueue::onOwnThread() const
{
    return QThread::currentThread() == thread();
}

zkRequestQueue::Borrowed zkRequestQueue::askBorrowed(const zkRequest &request, const std::function<bool()> &giveUp,
                                                     Done done)
{
    const quint8 address = request.address;
    Address &a = m_addresses[address];
    // Borrowing requires a bus with nothing in flight or waiting, no delivery in progress, and a
    // Normal request that fits a frame to an address with no open window that is known to answer.
    if (!isIdle() || m_link->isDelivering() || a.owed || a.health == NotAnswering
        || request.priority != zkRequest::Normal || request.payload.size() > MaxPayload)
        return Borrowed::NotAsked;
    const int descriptor = m_link->borrowableDescriptor();
    if (descriptor < 0)
        return Borrowed::NotAsked;

    Pending pending;
    pending.request = request;
    pending.triesLeft = 1;
    pending.done = std::move(done);
    m_inFlight.pending = std::move(pending);
    m_inFlight.active = true;
    m_inFlight.sentAt.start();
    // The serial lets the loop below, and takeOver(), notice that this question ended and the
    // in-flight slot now holds another.
    const quint64 serial = ++m_inFlight.serial;
    QString failure;
    // No m_requestTimer is armed here: the loop below measures the timeout itself until the
    // question is handed over.
    switch (m_link->sendBorrowed(address, request.command, request.payload, &failure)) {
    case zkIOInterface::BorrowedSend::NotSent:
        m_inFlight.active = false;
        // The slot is reset so nothing of the borrowed question is left to end.
        m_inFlight.pending = Pending();
        return Borrowed::NotAsked;
    case zkIOInterface::BorrowedSend::Failed: {
        m_inFlight.active = false;
        Pending failed = std::move(m_inFlight.pending);
        fail(failed, zkReply::LinkDown, failure);
        return Borrowed::Ended;
    }
    case zkIOInterface::BorrowedSend::Sent:
        break;
    }
    // Counted only once Sent; a borrowed question is always Normal.
    ++m_statistics.questions;
    ++a.questions;
    count(address, true, false);

    for (;;) {
        // Answered (or failed) by what the last read delivered.
        if (!m_inFlight.active || m_inFlight.serial != serial)
            return Borrowed::Ended;
        // For example, with timeoutMs 500 and 120 ms elapsed, 380 ms are left and the poll waits
        // at most 5 of them.
        const qint64 left = request.timeoutMs - m_inFlight.sentAt.elapsed();
        if (left <= 0) {
            timedOut();
            return Borrowed::Ended;
        }
        if (giveUp && giveUp()) {
            // takeOver() runs later on the queue's thread and arms the timer with the time then
            // left.
            QMetaObject::invokeMethod(this, [this, serial] { takeOver(serial); }, Qt::QueuedConnection);
            return Borrowed::HandedOver;
        }
        pollfd readable { descriptor, POLLIN, 0 };
        // receiveBorrowed() delivers what it reads through frameArriving() and frameDelivered(),
        // which may end the question; the next pass sees that through the serial. A read failure
        // only fails the question if it is still this one.
        if (::poll(&readable, 1, int(qMin<qint64>(left, BorrowedSliceMs))) > 0
            && !m_link->receiveBorrowed(&failure) && m_inFlight.active && m_inFlight.serial == serial) {
            m_inFlight.active = false;
            Pending failed = std::move(m_inFlight.pending);
            fail(failed, zkReply::LinkDown, failure);
            return Borrowed::Ended;
        }
    }
}

void zkRequestQueue::takeOver(quint64 serial)
{
    if (!m_inFlight.active || m_inFlight.serial != serial)
        return;
    const qint64 left = m_inFlight.pending.request.timeoutMs - m_inFlight.sentAt.elapsed();
    // Late by the time the queued call took; with no time left the timer fires at once.
    m_requestTimer->start(int(qMax<qint64>(0, left)));
}

void zkRequestQueue::pump(bool force)
{
    if (m_pending.empty())
        return;
    // QTimer and the link belong to the queue's thread, so the next question leaves from there.
    if (!onOwnThread()) {
        // A borrowing thread delivered a frame: the next question leaves
        // from the queue's own thread, with its timer.
        QMetaObject::invokeMethod(this, [this] { pump(); }, Qt::QueuedConnection);
        return;
    }
    if (!force && m_link->isDelivering()) {
        // The link pumps when the delivery of what it read has ended.
        return;
    }
    // fail() and dispatch() call out to replies and the link, which may delete the queue.
    const QPointer<zkRequestQueue> self(this);
    while (self && !m_inFlight.active && !m_sending) {
        // Requests deleted or aborted meanwhile go; so do those of a module
        // known not to answer that asked to fail at once.
        std::deque<Pending> failed;
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            // Probes carry no reply, so only entries from send() can be dropped this way.
            if (!it->probe && (!it->reply || it->reply->isFinished())) {
                it = m_pending.erase(it);
            } else if (!it->probe && it->request.failFast
                       && m_addresses[it->request.address].health == NotAnswering) {
                failed.push_back(std::move(*it));
                it = m_pending.erase(it);
            } else {
                ++it;
            }
        }
        // Failed after the sweep so that m_pending is no longer being iterated when the replies
        // are finished.
        for (Pending &pending : failed)
            fail(pending, zkReply::NotAnswering, notAnsweringText(pending.request.address), true);
        // A caller's request first, in order, skipping addresses that wait
        // for a late reply; the background only while no caller waits.
        qsizetype chosen = -1;
        bool callerWaits = false;
        // Queue [Background to 3, Normal to 5 in a window, Normal to 7] sends the one to 7. Queue
        // [Background to 3, Normal to 5 in a window] sends nothing: a caller waits, so the
        // background waits for 5's window to end.
        for (qsizetype i = 0; i < qsizetype(m_pending.size()); ++i) {
            const Pending &pending = m_pending[size_t(i)];
            const bool normal = pending.request.priority == zkRequest::Normal;
            callerWaits = callerWaits || normal;
            if (m_addresses[pending.request.address].owed)
                continue;
            if (normal) {
                chosen = i;
                break;
            }
            if (chosen < 0)
                chosen = i;
        }
        if (chosen < 0)
            return;
        if (m_pending[size_t(chosen)].request.priority == zkRequest::Background && callerWaits)
            return;
        Pending pending = std::move(m_pending[size_t(chosen)]);
        m_pending.erase(m_pending.begin() + chosen);
        dispatch(std::move(pending));
    }
}

void zkRequestQueue::dispatch(Pending pending)
{
    m_inFlight.pending = std::move(pending);
    m_inFlight.active = true;
    m_inFlight.sentAt.start();
    // Counts every try, retries included, since a requeued request comes back through here.
    if (m_inFlight.pending.reply)
        ++m_inFlight.pending.reply->m_tries;
    // Armed before the bytes leave: connecting the link counts against the timeout.
    m_requestTimer->start(m_inFlight.pending.request.timeoutMs);
    const QPointer<zkRequestQueue> self(this);
    // The link may go down and up again inside the send (a connection found
    // dead is replaced); what counts is whether it took the frame.
    m_sending = true;
    const zkRequest &sent = m_inFlight.pending.request;
    const bool accepted = m_link->sendMsg(sent.address, sent.command, quint8(sent.payload.size()),
                                          reinterpret_cast<quint8 *>(const_cast<char *>(sent.payload.constData())));
    if (!self)
        return;
    m_sending = false;
    if (!m_inFlight.active)
        return; // answered or failed inside the send
    if (!accepted) {
        m_requestTimer->stop();
        m_inFlight.active = false;
        Pending failed = std::move(m_inFlight.pending);
        const QString reason = m_link->linkStateReason();
        fail(failed, zkReply::LinkDown,
             reason.isEmpty() ? QStringLiteral("the link could not send") : reason, true);
        return;
    }
    const quint8 address = m_inFlight.pending.request.address;
    // Background tries are counted only once answered, in frameArriving().
    if (m_inFlight.pending.request.priority == zkRequest::Normal) {
        ++m_statistics.questions;
        ++m_addresses[address].questions;
        count(address, true, false);
    }
}

zkRequestQueue::Arrival zkRequestQueue::frameArriving(quint8 address, quint8 command)
{
    Arrival arrival;
    const qint64 now = nowMs();
    // Any frame from any address; windowsExpired() compares it with the send time of each expired
    // window.
    m_lastFrameMs = now;
    Address &a = m_addresses[address];
    // Frames carry no sequence number, so the address and the command alone decide what a frame
    // answers.
    if (m_inFlight.active && m_inFlight.pending.request.address == address
        && m_inFlight.pending.request.command == command) {
        m_requestTimer->stop();
        m_inFlight.active = false;
        arrival.kind = Answer;
        arrival.roundTripNs = m_inFlight.sentAt.nsecsElapsed();
        arrival.pending = std::move(m_inFlight.pending);
        if (arrival.pending.request.priority == zkRequest::Background) {
            // Silence is no error in the background: only an answer is counted.
            ++m_statistics.questions;
            ++a.questions;
            count(address, true, false);
        }
        ++a.answers;
        count(address, false, true);
        if (arrival.pending.probe) {
            a.probePending = false;
            a.probeAtMs = -1;
        }
    } else if (a.owed && a.owedCommand == command) {
        a.owed = false;
        arrival.kind = LateReply;
        ++a.lateReplies;
        ++m_statistics.lateReplies;
        scheduleTimers();
    } else {
        arrival.kind = Stray;
        ++a.strayFrames;
        ++m_statistics.strayFrames;
    }
    // Any frame from the address shows that it answers.
    a.failuresInRow = 0;
    // This also wipes the address's queued probes inside setHealth().
    if (a.health != Answering)
        setHealth(address, Answering);
    return arrival;
}

void zkRequestQueue::frameDelivered(Arrival &arrival)
{
    if (arrival.kind == Answer && arrival.pending.reply) {
        zkReply *reply = arrival.pending.reply;
        reply->m_roundTripNs = arrival.roundTripNs;
        // Not queued: by now the link has handed the frame to the devices.
        reply->finish(zkReply::NoError, QString(), arrival.payload);
    } else if (arrival.kind == Answer && arrival.pending.done) {
        arrival.pending.done(zkReply::NoError, QString());
    }
    // The link skips pumping while it delivers, so the next question leaves from here.
    pump();
}

void zkRequestQueue::timedOut()
{
    // The timer can fire after an answer or a link failure already ended the question.
    if (!m_inFlight.active)
        return;
    m_inFlight.active = false;
    Pending pending = std::move(m_inFlight.pending);
    const zkRequest &request = pending.request;
    const quint8 address = request.address;
    Address &a = m_addresses[address];
    const qint64 now = nowMs();
    const bool background = request.priority == zkRequest::Background;

    // With timeout 500 and quietWindowMs -1, a try sent at 1000 ms that times out at 1500 keeps
    // the address quiet until 2000, with owedSentMs 1000.
    if (request.quietWindow() > 0) {
        a.owed = true;
        a.owedCommand = request.command;
        a.owedUntilMs = now + request.quietWindow();
        a.owedSentMs = now - m_inFlight.sentAt.elapsed();
        // A background question's silence says nothing about the link.
        a.owedEvidence = !background;
    }
    if (!background) {
        ++m_statistics.unanswered;
        ++a.failuresInRow;
        // With NotAnsweringAfter 3, the third unanswered caller's try in a row marks the address.
        if (a.failuresInRow >= NotAnsweringAfter && a.health != NotAnswering)
            setHealth(address, NotAnswering);
    }
    if (pending.probe) {
        a.probePending = false;
        // 1000, 2000, 4000, 8000, 16000, then 30000 instead of 32000.
        a.backoffMs = qMin(a.backoffMs * 2, LastProbeMs);
        a.probeAtMs = now + a.backoffMs;
    }
    qCDebug(lcQueue) << "no answer from" << address << "to" << request.command << "- in a row:" << a.failuresInRow;

    --pending.triesLeft;
    const bool isolated = request.failFast && a.health == NotAnswering;
    if (!pending.probe) {
        // Pushed to the front to keep its turn; pump() skips it until the window closes.
        if (pending.triesLeft > 0 && pending.reply && !pending.reply->isFinished() && !isolated) {
            // The next try waits behind the quiet window; others go meanwhile.
            m_pending.push_front(std::move(pending));
        } else if (isolated && pending.triesLeft > 0) {
            // Its tries end here: the module is known not to answer.
            fail(pending, zkReply::NotAnswering, notAnsweringText(address));
        } else {
            // Also reached by a reply deleted or finished meanwhile, whose finish() has no effect,
            // and by a borrowed question, whose done runs here.
            fail(pending, zkReply::NoAnswer, QStringLiteral("module %1 did not answer").arg(address));
        }
    }
    if (a.health == NotAnswering)
        failFastQueued(address);
    scheduleTimers();
    pump();
}

void zkRequestQueue::windowsExpired()
{
    const qint64 now = nowMs();
    // If no frame ever came, m_lastFrameMs is -1, so any question with evidence counts as link
    // silence.
    bool linkSilent = false;
    for (Address &a : m_addresses) {
        if (!a.owed || a.owedUntilMs > now)
            continue;
        a.owed = false;
        // Nothing at all came over the link since that question left, from
        // any module: that tells about the link, not about one module.
        if (a.owedEvidence && m_lastFrameMs < a.owedSentMs)
            linkSilent = true;
    }
    scheduleTimers();
    // Renewed only while the link is up, and at most once per pass however many windows point at
    // the link.
    if (linkSilent && m_linkUp) {
        ++m_statistics.renewals;
        qCDebug(lcQueue) << "nothing received over the link within a quiet window: renewing it";
        // Replies later than this cannot be told from answers on this
        // connection; a new one cannot carry them.
        const QPointer<zkRequestQueue> self(this);
        // May delete the queue through the link.
        m_link->abandonPendingReplies();
        if (!self)
            return;
    }
    // Addresses whose window just closed can be asked again.
    pump();
}

void zkRequestQueue::probeDue()
{
    if (!m_probing)
        return;
    const qint64 now = nowMs();
    for (int address = 0; address < AddressCount; ++address) {
        Address &a = m_addresses[size_t(address)];
        // probePending keeps an address to one probe at a time, queued or in flight.
        if (a.health != NotAnswering || a.probePending || a.probeAtMs < 0 || a.probeAtMs > now)
            continue;
        Pending probe;
        probe.request.address = quint8(address);
        probe.request.command = ProbeCommand;
        // m_probeTimeoutMs is 100 by default, so the window is then 500 ms.
        probe.request.timeoutMs = m_probeTimeoutMs;
        // Its late answer within the usual window still counts.
        probe.request.quietWindowMs = qMax(m_probeTimeoutMs, 500);
        // Background, so a probe goes only while no caller waits, and its silence does not add to
        // failuresInRow.
        probe.request.priority = zkRequest::Background;
        probe.probe = true;
        a.probePending = true;
        m_pending.push_back(std::move(probe));
    }
    scheduleTimers();
    pump();
}

void zkRequestQueue::fail(Pending &pending, zkReply::Error error, const QString &text, bool later)
{
    if (pending.reply)
        pending.reply->finish(error, text, QByteArray(), later);
    // The done callback is moved out so that it runs only once.
    if (!pending.done)
        return;
    Done done = std::move(pending.done);
    if (later)
        QMetaObject::invokeMethod(this, [done = std::move(done), error, text] { done(error, text); },
                                  Qt::QueuedConnection);
    else
        done(error, text);
}

void zkRequestQueue::failFastQueued(quint8 address)
{
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        // Probes and requests without failFast keep waiting for the address.
        if (it->request.address == address && it->request.failFast && !it->probe) {
            Pending failed = std::move(*it);
            it = m_pending.erase(it);
            fail(failed, zkReply::NotAnswering, notAnsweringText(address), true);
        } else {
            ++it;
        }
    }
}

void zkRequestQueue::setHealth(quint8 address, Health health)
{
    Address &a = m_addresses[address];
    if (a.health == health)
        return;
    a.health = health;
    // Local time, shown by notAnsweringText().
    a.since = QDateTime::currentDateTime();
    a.backoffMs = FirstProbeMs;
    // The first probe comes FirstProbeMs after the address is marked; any other health has none.
    a.probeAtMs = health == NotAnswering ? nowMs() + a.backoffMs : -1;
    if (health != NotAnswering) {
        // A probe still queued has nothing left to find.
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            // An in-flight probe is left to its answer or timeout.
            if (it->probe && it->request.address == address)
                it = m_pending.erase(it);
            else
                ++it;
        }
        a.probePending = false;
    }
    qCDebug(lcQueue) << "address" << address << "is now" << health;
    scheduleTimers();
    emit healthChanged(address, health, a.since);
}

void zkRequestQueue::linkStateChanged(zkIOInterface::LinkState state)
{
    // Down or closed, or a new connection in place of the one the request
    // went out on (a request held for a connection being made still goes).
    const bool renewed = state == zkIOInterface::Connecting && m_linkUp;
    const bool gone = state == zkIOInterface::Down || state == zkIOInterface::Closed;
    m_linkUp = state == zkIOInterface::Up;
    // m_linkUp is updated first, so it is right even when the report comes during a send.
    if ((!gone && !renewed) || m_sending)
        return;
    // No late reply can come over a connection that is gone.
    for (Address &a : m_addresses)
        a.owed = false;
    const QString reason = m_link->linkStateReason().isEmpty() ? QStringLiteral("the link went down")
                                                                : m_link->linkStateReason();
    if (m_inFlight.active) {
        m_requestTimer->stop();
        m_inFlight.active = false;
        Pending failed = std::move(m_inFlight.pending);
        if (failed.probe)
            m_addresses[failed.request.address].probePending = false;
        fail(failed, zkReply::LinkDown, reason, true);
    }
    scheduleTimers();
    // What waits goes on the next connection, which its send opens; not from
    // inside the link's report of its state.
    QMetaObject::invokeMethod(this, [this] { pump(); }, Qt::QueuedConnection);
}

void zkRequestQueue::scheduleTimers()
{
    // A QTimer can only be started from its own thread.
    if (!onOwnThread()) {
        QMetaObject::invokeMethod(this, [this] { scheduleTimers(); }, Qt::QueuedConnection);
        return;
    }
    const qint64 now = nowMs();
    qint64 window = Never;
    qint64 probe = Never;
    for (const Address &a : m_addresses) {
        if (a.owed)
            window = qMin(window, a.owedUntilMs);
        // Probes count only while probing is on; an address with a probe already queued waits for
        // it.
        if (m_probing && a.health == NotAnswering && !a.probePending && a.probeAtMs >= 0)
            probe = qMin(probe, a.probeAtMs);
    }
    if (window == Never)
        m_windowTimer->stop();
    else
        m_windowTimer->start(int(qMax<qint64>(0, window - now)));
    if (probe == Never)
        m_probeTimer->stop();
    else
        m_probeTimer->start(int(qMax<qint64>(0, probe - now)));
}

void zkRequestQueue::count(quint8 address, bool asked, bool answered)
{
    Address &a = m_addresses[address];
    const qint64 second = nowMs() / 1000;
    const qint64 size = qint64(a.asked.size());
    if (second != a.slotSecond) {
        // Clear the seconds passed since the last count.
        for (qint64 s = qMax(a.slotSecond + 1, second - size + 1); s <= second; ++s) {
            a.asked[size_t(s % size)] = 0;
            a.answered[size_t(s % size)] = 0;
        }
        a.slotSecond = second;
    }
    const size_t i = size_t(second % size);
    // Saturates at 65535 rather than wrapping.
    if (asked && a.asked[i] < std::numeric_limits<quint16>::max())
        ++a.asked[i];
    if (answered && a.answered[i] < std::numeric_limits<quint16>::max())
        ++a.answered[i];
}
