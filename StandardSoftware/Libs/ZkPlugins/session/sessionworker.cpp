/*
 * Runs one bus session on the session's thread. It opens the link and moves the session between
 * Connecting, Up and Down, retrying after a back-off that grows from 100 to 2000 ms. It scans and
 * probes addresses 0 to 31 for modules and keeps one driver per module. Queued calls (reads,
 * writes, scans, recycles, relay off-periods) are answered through those drivers, with retries.
 * What it learns is copied into SessionCore under its mutex, so other threads read state, modules,
 * health, recycle status and statistics as snapshots. Work that must run at top level goes through
 * post() or enqueueWork(), and each subscription polls on its own timer.
 */
#include "sessionworker.h"

#include "advancedrelaycontrol.h"
#include "busscanner.h"
#include "commondriver.h"
#include "modulecatalogue.h"
#include "sessioncall.h"
#include "sessioncore.h"
#include "tempdriverm1.h"
#include "temperaturerecycleinterface.h"
#include "zkrs485iointerface.h"
#include "zkrequestqueue.h"
#include "zktcpsocketiointerface.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QSerialPort>
#include <QTimer>

#include <utility>

// Debug output (up, down, scans, module health) appears only when the category is enabled;
// warnings appear by default.
Q_LOGGING_CATEGORY(lcSession, "zk.session", QtWarningMsg)

namespace {

// Reconnection delays: scheduleReconnect() doubles the delay after each use and caps it, giving
// 100, 200, 400, 800, 1600, 2000, 2000 ms and so on; goUp() and open() bring it back to 100.
constexpr int FirstBackoffMs = 100;
constexpr int LastBackoffMs = 2000;
// While Up, the link's own state is checked this often, without a question on the bus.
constexpr int WatchPeriodMs = 100;
constexpr int TickMs = 200; // statistics and process reports
// Addresses 0 to 31: scans cover all 32, and probing wraps around modulo 32.
constexpr int MaxAddress = 31;

// Maps a driver's property error to the session's error; a value outside the listed cases ends up
// as Failed.
BusSession::Error errorOf(PropertyError error)
{
    switch (error) {
    case PropertyError::None:
        return BusSession::NoError;
    case PropertyError::UnknownName:
        return BusSession::UnknownProperty;
    case PropertyError::NotReadable:
        return BusSession::NotReadable;
    case PropertyError::NotWritable:
        return BusSession::NotWritable;
    case PropertyError::BadValue:
        return BusSession::BadValue;
    case PropertyError::NoAnswer:
        return BusSession::NoAnswer;
    }
    return BusSession::Failed;
}

// A call whose driver or link was deleted before its answer came.
QString moduleGoneText()
{
    return QStringLiteral("the call's module or link went away before it was answered");
}

QString noModuleText(int address)
{
    return QStringLiteral("no module at address %1").arg(address);
}

} // namespace

// One per subscription id, owned by m_subscriptions; destroying it also destroys its timer, so no
// poll of it fires afterwards.
struct SessionWorker::Subscription
{
    int address = 0;
    QStringList names;
    BusSession::Subscriber callback;
    QTimer timer;
    bool queued = false; // polls do not pile up behind a slow bus: one waits at most
    bool ended = false;  // unsubscribed from inside its own callback
    bool saidEmpty = false; // warned once that it polls nothing
};

// All timers are children of the worker. Only the tick timer starts here, and it runs whether or
// not the session is open. The others are started by connectLink() and goUp() and stopped by
// goDown() and close().
SessionWorker::SessionWorker(BusSession *session, std::shared_ptr<SessionCore> core)
    : q(session)
    , m_core(std::move(core))
    , m_reconnectTimer(new QTimer(this))
    , m_connectTimer(new QTimer(this))
    , m_watchTimer(new QTimer(this))
    , m_rescanTimer(new QTimer(this))
    , m_tickTimer(new QTimer(this))
    , m_backoffMs(FirstBackoffMs)
{
    // Started only by scheduleReconnect(), so at most one reconnection is ever pending.
    m_reconnectTimer->setSingleShot(true);
    connect(m_reconnectTimer, &QTimer::timeout, this, [this] {
        // May fire inside a process's wait: the attempt itself is queued.
        if (m_reconnectQueued || !m_open)
            return;
        // Set until the queued attempt runs, so a timer that fires again meanwhile adds no second
        // attempt.
        m_reconnectQueued = true;
        enqueueWork([this] {
            m_reconnectQueued = false;
            // Checked again when the work runs, because the session may have closed or come up
            // between the firing and the turn.
            if (m_open && m_state != BusSession::Up)
                connectLink();
        });
    });
    // Guards against a link that stays Connecting. It also catches a Down with no reconnection
    // pending, and goDown() then schedules one.
    m_connectTimer->setSingleShot(true);
    connect(m_connectTimer, &QTimer::timeout, this, [this] {
        if (m_state == BusSession::Connecting || (m_state == BusSession::Down && !m_reconnectTimer->isActive()))
            goDown(downReason());
    });
    m_watchTimer->setInterval(WatchPeriodMs);
    connect(m_watchTimer, &QTimer::timeout, this, [this] {
        if (m_state == BusSession::Up && !linkAlive())
            goDown(downReason());
    });
    // One free address is probed per firing, and only after the first full scan has completed and
    // the last probe has been answered.
    connect(m_rescanTimer, &QTimer::timeout, this, [this] {
        if (!m_probing && m_state == BusSession::Up && m_scanned)
            probeNext();
    });
    m_tickTimer->setInterval(TickMs);
    // Every 200 ms the statistics are recomputed with their per-address shares, then health and
    // process status are refreshed.
    connect(m_tickTimer, &QTimer::timeout, this, [this] {
        publishStatistics(true);
        publishHealth();
        reportProcesses();
    });
    m_tickTimer->start();
}

SessionWorker::~SessionWorker()
{
    // Subscriptions go too, since their callbacks may refer to the session.
    close(true);
}

// Wraps plain work in a SessionCall so that it takes its place in the queue; the call ends with an
// empty QVariant once the work has run.
void SessionWorker::enqueueWork(std::function<void()> work)
{
    m_core->enqueue(std::make_shared<SessionCall>(
            m_core, [work = std::move(work)](SessionCall &call) {
                work();
                call.finish(QVariant());
            },
            false));
}

// --- link -------------------------------------------------------------------

void SessionWorker::open(const LinkSpec &spec, const std::shared_ptr<SessionCall> &call)
{
    // Keeps the subscriptions, which poll anew on the new link, and cancels an earlier open call
    // that is still waiting.
    close(false);
    m_spec = spec;
    m_open = true;
    m_core->open.store(true);
    {
        const std::lock_guard<std::mutex> lock(m_core->mutex);
        m_core->spec = spec.toString();
    }
    // A new open waits only 100 ms before its first reconnection.
    m_backoffMs = FirstBackoffMs;
    // Answered by goUp() or goDown(), with true in both cases, or cancelled by close(). open()
    // therefore ends after the first attempt, whether or not the unit answered.
    m_openCall = call;
    m_state = BusSession::Connecting;
    m_core->setState(BusSession::Connecting, QString());
    emit q->stateChanged(BusSession::Connecting, QString());
    // May call goUp() or goDown() before returning, or leave the outcome to the link's
    // linkStateChanged signal.
    connectLink();
}

// Returns null with *error filled when the spec gives no link; connectLink() then goes down and
// retries later.
std::unique_ptr<zkIOInterfaceImpl> SessionWorker::makeLink(QString *error)
{
    // A name is looked up again on every attempt until it resolves: it may
    // resolve only once the network is up.
    std::unique_ptr<zkIOInterfaceImpl> link = m_spec.createLink(error);
    if (!link)
        return nullptr;
    zkRequestQueue *queue = link->queue();
    queue->setProbing(true);
    queue->setProbeTimeout(m_core->scanTimeoutMs.load());
    // The queue's per-address health reaches healthChanged(), which acts only for addresses with a
    // known module.
    connect(queue, &zkRequestQueue::healthChanged, this,
            [this](quint8 address, zkRequestQueue::Health health, const QDateTime &since) {
                healthChanged(address, int(health), since);
            });
    return link;
}

// Reuses the current link on a reconnection. A new link is made only when there is none, after
// close() or after a failed creation, so each attempt without a link calls createLink() again.
void SessionWorker::connectLink()
{
    if (!m_link) {
        QString error;
        m_link = makeLink(&error);
        if (!m_link) {
            goDown(error);
            return;
        }
        // Connected once per link object, so repeated reconnections add no duplicate connections.
        connect(m_link.get(), &zkIOInterface::linkStateChanged, this,
                [this](zkIOInterface::LinkState state, const QString &reason) { linkStateChanged(state, reason); });
    }
    qCDebug(lcSession) << "connecting to" << m_spec.toString();
    // The return value matters only for a link that reports Closed, handled after the switch.
    const bool opened = m_link->open();
    switch (m_link->linkState()) {
    case zkIOInterface::Up:
        goUp();
        return;
    case zkIOInterface::Connecting:
        // The link connects in the background and reports the outcome; this
        // timer only guards against a link that never does.
        m_connectTimer->start(2 * zkTcpSocketIOInterface::ConnectTimeoutMs);
        return;
    case zkIOInterface::Down:
        goDown(downReason());
        return;
    // Falls through to the check below.
    case zkIOInterface::Closed:
        break;
    }
    // A link that does not tell its state: what open() says.
    if (opened && linkAlive())
        goUp();
    else
        goDown(downReason());
}

// Trusts the link's own Up or Down. For Connecting or Closed, it asks the transport instead: a TCP
// socket must be connected, and a serial port open. The casts assume that createLink() made a TCP
// link for a Tcp spec and an RS-485 link otherwise.
bool SessionWorker::linkAlive() const
{
    if (!m_link)
        return false;
    switch (m_link->linkState()) {
    case zkIOInterface::Up:
        return true;
    case zkIOInterface::Down:
        return false;
    case zkIOInterface::Connecting:
    case zkIOInterface::Closed:
        break;
    }
    if (m_spec.kind == LinkSpec::Tcp)
        return static_cast<zkTcpSocketIOInterface *>(m_link.get())->isConnected();
    const QSerialPort *port = static_cast<zkRs485IOInterface *>(m_link.get())->serialPort();
    return port && port->isOpen();
}

// The link's own reason comes first; the texts built from the spec are used only when the link
// gives none.
QString SessionWorker::downReason() const
{
    if (m_link && !m_link->linkStateReason().isEmpty())
        return m_link->linkStateReason();
    if (m_spec.kind == LinkSpec::Rs485)
        return QStringLiteral("cannot open %1").arg(m_spec.serialPort);
    return QStringLiteral("no connection to %1").arg(m_spec.toString());
}

void SessionWorker::linkStateChanged(int state, const QString &reason)
{
    // Emitted inside any wait: only state changes and queued work here.
    if (!m_open)
        return;
    // An Up is acted on only if the link still reports Up when this runs.
    if (state == zkIOInterface::Up && m_link && m_link->linkState() == zkIOInterface::Up)
        goUp();
    else if (state == zkIOInterface::Down)
        goDown(reason.isEmpty() ? downReason() : reason); // also a failed reconnection: the next one is scheduled
}

// Does nothing if already Up. Otherwise it stops the connection guard and any pending reconnection
// and resets the back-off.
void SessionWorker::goUp()
{
    if (m_state == BusSession::Up)
        return;
    m_connectTimer->stop();
    m_reconnectTimer->stop();
    m_backoffMs = FirstBackoffMs;
    // Coming from Down means drivers may hold values from before the outage. Coming from
    // Connecting after open(), close() has already cleared the drivers.
    const bool wasDown = m_state == BusSession::Down;
    m_state = BusSession::Up;
    qCDebug(lcSession) << "up:" << m_spec.toString();
    // Values read before an outage go with the drivers that hold them, before
    // any call of the new connection runs.
    if (wasDown)
        m_core->post([this] { freshen(); });
    // The core's state is set before the signal, so a slot that asks the session sees Up.
    m_core->setState(BusSession::Up, QString());
    emit q->stateChanged(BusSession::Up, QString());
    m_watchTimer->start();
    // qMax keeps the timer running at 1 ms even for a zero or negative interval.
    m_rescanTimer->start(qMax(1, m_core->rescanIntervalMs.load()));
    // Opened before the unit answered: it is scanned now that it does.
    if (!m_scanned)
        postFirstScan();
    // The open() call waiting since open() is answered true.
    if (m_openCall) {
        m_openCall->finish(true);
        m_openCall.reset();
    }
}

// Runs on every failed attempt. The state signal is emitted only when the state or reason changes,
// but waiting calls are failed and a reconnection is scheduled every time.
void SessionWorker::goDown(const QString &reason)
{
    // Compared with the core's reason, so repeated failures with the same text emit nothing new.
    const bool changed = m_state != BusSession::Down || m_core->stateReason() != reason;
    m_state = BusSession::Down;
    m_watchTimer->stop();
    m_rescanTimer->stop();
    m_connectTimer->stop();
    // A scan under way stops here rather than going on questioning a link that is down.
    if (m_scanner)
        m_scanner->cancel();
    if (changed) {
        qCDebug(lcSession) << "down:" << reason;
        m_core->setState(BusSession::Down, reason);
        emit q->stateChanged(BusSession::Down, reason);
    }
    // Only queued calls that need the link end with LinkDown; the others stay queued.
    m_core->failQueued(BusSession::LinkDown, reason, true);
    // Answered true even while down: open() reports the session opened, and reconnection goes on
    // in the background.
    if (m_openCall) {
        m_openCall->finish(true);
        m_openCall.reset();
    }
    scheduleReconnect();
}

// Does nothing while closed or while a reconnection is already pending, so the back-off doubles
// once per scheduled attempt.
void SessionWorker::scheduleReconnect()
{
    if (!m_open || m_reconnectTimer->isActive())
        return;
    m_reconnectTimer->start(m_backoffMs);
    m_backoffMs = qMin(m_backoffMs * 2, LastBackoffMs);
}

// Posted by goUp(), so it runs before any queued call. Each driver entry was created by
// addModule(), so m_modules has an entry for every address in m_drivers.
void SessionWorker::freshen()
{
    // New drivers for the modules known: nothing read before the outage
    // stays in them to be taken for a fresh value.
    for (auto &entry : m_drivers)
        entry.second = makeDriver(m_modules[entry.first], m_link.get());
}

// Ends the call itself when the session is closed or not Up and returns false, so the caller only
// returns.
bool SessionWorker::checkUp(SessionCall &call)
{
    if (!m_open) {
        call.finish(QVariant(), BusSession::NotOpen, QStringLiteral("the session is not open"));
        return false;
    }
    if (m_state != BusSession::Up) {
        call.finish(QVariant(), BusSession::LinkDown, m_core->stateReason());
        return false;
    }
    return true;
}

// Order matters here. Scans end first; the processes go before the drivers and the link they use;
// the link's counters are retired before it is destroyed; the snapshots are emptied last, so
// callers stop seeing modules of a closed session.
void SessionWorker::close(bool dropSubscriptions)
{
    // Gone with the link: no scan of it can end any more.
    m_scan.reset();
    m_identify.reset();
    m_scanner = nullptr;
    // The list is taken out before the calls are finished, so it is already empty when they end.
    for (const std::shared_ptr<SessionCall> &call : std::exchange(m_scanCalls, {}))
        call->finish(QVariant(), BusSession::Cancelled, QStringLiteral("the session was closed"));
    if (dropSubscriptions) {
        m_subscriptions.clear();
    } else {
        // A round on its way goes with the drivers and the link below, and
        // its answers never come: the kept subscriptions poll anew.
        for (auto &entry : m_subscriptions)
            entry.second->queued = false;
    }
    m_reconnectTimer->stop();
    m_connectTimer->stop();
    m_watchTimer->stop();
    m_rescanTimer->stop();
    // Before the drivers and the link: on RS-485 the process drivers use the session's own link.
    closeProcesses();
    m_drivers.clear();
    m_modules.clear();
    retireLink(m_link.get());
    m_link.reset();
    // The next Up then posts a first scan again.
    m_scanned = false;
    m_lastScan.clear();
    m_core->scanPending.store(false);
    m_probing = false;
    if (m_openCall) {
        m_openCall->finish(QVariant(), BusSession::Cancelled, QStringLiteral("the session was closed"));
        m_openCall.reset();
    }
    const bool wasOpen = m_open;
    m_open = false;
    m_core->open.store(false);
    {
        const std::lock_guard<std::mutex> lock(m_core->mutex);
        m_core->modules.clear();
        m_core->known.clear();
        m_core->health.clear();
        m_core->recycles.clear();
    }
    // Closing a session that is not open emits nothing, as when open() or the destructor calls
    // this on a closed session.
    if (wasOpen) {
        m_state = BusSession::Down;
        m_core->setState(BusSession::Down, QStringLiteral("closed"));
        emit q->stateChanged(BusSession::Down, QStringLiteral("closed"));
    }
    // Announced with the retired counters added, so the totals never drop on close.
    publishStatistics(true);
}

// --- modules ----------------------------------------------------------------

void SessionWorker::scan(const std::shared_ptr<SessionCall> &call, quint64 joinAfter)
{
    // The call was queued while the session was up or pending; the state is checked again now that
    // it runs.
    if (!checkUp(*call))
        return;
    // The caller saw a scan pending (the first one after open()), and it has
    // run since: its answer is as new as the caller asked for.
    if (joinAfter > 0 && m_scansCompleted >= joinAfter) {
        call->finish(QVariant::fromValue(m_lastScan));
        return;
    }
    scanNow(call);
}

// The probe timeout is per address; the identity questions use the session's timeout. Every module
// found is added and announced as it turns up.
std::unique_ptr<BusScanner> SessionWorker::makeScanner(quint8 first, quint8 last, int probeTimeoutMs)
{
    auto scanner = std::make_unique<BusScanner>(m_link.get());
    scanner->setRange(first, last);
    scanner->setScanTimeout(probeTimeoutMs);
    scanner->setIdentityTimeout(m_core->timeoutMs.load());
    connect(scanner.get(), &BusScanner::moduleFound, this, [this](const BusModule &module) { addModule(module, true); });
    return scanner;
}

// call may be null for the first scan posted by postFirstScan(). A real call is deferred and
// answered by scanEnded().
void SessionWorker::scanNow(const std::shared_ptr<SessionCall> &call)
{
    if (m_state != BusSession::Up) {
        m_core->scanPending.store(false);
        if (call)
            call->finish(QVariant(), BusSession::LinkDown, m_core->stateReason());
        return;
    }
    if (call) {
        call->defer();
        m_scanCalls.push_back(call);
    }
    if (m_scan)
        return; // the scan under way answers this call too
    m_scan = makeScanner(0, MaxAddress, m_core->scanTimeoutMs.load());
    // Direct: the session's signals are emitted on its thread, whatever thread q lives in.
    connect(m_scan.get(), &BusScanner::progress, q, &BusSession::scanProgress, Qt::DirectConnection);
    connect(m_scan.get(), &BusScanner::finished, this,
            [this](int found, BusScanner::Result result) { scanEnded(found, result); });
    m_scanner = m_scan.get();
    // A scanner that cannot start ends at once. found -1 is reported as 0 by scanEnded() through
    // qMax.
    if (!m_scan->start())
        scanEnded(-1, BusScanner::LinkFailed);
}

// Runs from the scanner's finished signal, or directly after a failed start. Only a completed scan
// replaces m_lastScan and counts toward scansCompleted; a cancelled or failed one leaves the last
// list as it was.
void SessionWorker::scanEnded(int found, int result)
{
    // Copied before the scanner is let go.
    const QList<BusModule> modules = m_scan ? m_scan->modules() : QList<BusModule>();
    // Not deleted from inside its own signal.
    if (m_scan)
        m_scan.release()->deleteLater();
    const bool completed = result == BusScanner::Completed;
    qCDebug(lcSession) << "scan:" << found << "module(s)," << result;
    if (completed) {
        m_scanned = true;
        m_lastScan = modules;
        // Published so that callers on other threads can tell whether a scan they waited for has
        // run.
        m_core->scansCompleted.store(++m_scansCompleted);
    }
    // Cleared only now: a caller that saw it pending until here joins this scan.
    m_core->scanPending.store(false);
    publishStatistics();
    emit q->scanFinished(qMax(0, found));
    for (const std::shared_ptr<SessionCall> &call : std::exchange(m_scanCalls, {})) {
        // Each waiting call gets the new list, Cancelled if the link is still up, or LinkDown with
        // the state reason.
        if (completed)
            call->finish(QVariant::fromValue(m_lastScan));
        else if (m_state == BusSession::Up)
            call->finish(QVariant(), BusSession::Cancelled, QStringLiteral("the scan was cancelled"));
        else
            call->finish(QVariant(), BusSession::LinkDown, m_core->stateReason());
    }
    // While up and never fully scanned, the first scan is tried again.
    if (!m_scanned && m_state == BusSession::Up)
        postFirstScan();
}

// exchange() lets only one first scan wait at a time. The posted work checks m_scanned again,
// since a scan call may have completed meanwhile.
void SessionWorker::postFirstScan()
{
    if (m_core->scanPending.exchange(true))
        return;
    m_core->post([this] {
        if (!m_scanned)
            scanNow(nullptr);
        else
            m_core->scanPending.store(false);
    });
}

// Looks for the next free address starting at m_nextProbe. With modules at 0, 1 and 2 and
// m_nextProbe 0, it probes 3 and moves on to 4; after 31 it wraps to 0. When all 32 are taken,
// nothing is sent.
void SessionWorker::probeNext()
{
    if (m_state != BusSession::Up || !m_link)
        return;
    // The next address without a module, round and round.
    int address = -1;
    for (int i = 0; i <= MaxAddress; ++i) {
        const int candidate = (m_nextProbe + i) % (MaxAddress + 1);
        if (m_modules.find(candidate) == m_modules.end()) {
            address = candidate;
            break;
        }
    }
    if (address < 0)
        return;
    m_nextProbe = (address + 1) % (MaxAddress + 1);
    // In the background: asked only while no caller waits, and its silence
    // is neither an error nor a reason to doubt the link.
    zkRequest probe;
    // A one-address probe with the scan timeout. The quiet window and Background priority leave
    // the bus to callers.
    probe.address = quint8(address);
    probe.command = zkRequestQueue::ProbeCommand;
    probe.timeoutMs = m_core->scanTimeoutMs.load();
    probe.quietWindowMs = m_core->timeoutMs.load();
    probe.priority = zkRequest::Background;
    // Cleared when the answer or silence comes, so the rescan timer sends at most one probe at a
    // time.
    m_probing = true;
    m_link->queue()->send(probe, this, [this, address](const zkReply &reply) {
        m_probing = false;
        // An answer at a free address is followed up by identify(), posted to run at top level.
        if (reply.error() == zkReply::NoError && m_state == BusSession::Up && !m_modules.count(address))
            m_core->post([this, address] { identify(quint8(address)); });
    });
}

// Skipped when the address is already known or another identification is running. The
// single-address scanner adds the module through addModule(), which announces it.
void SessionWorker::identify(quint8 address)
{
    if (m_state != BusSession::Up || !m_link || m_modules.count(address) || m_identify)
        return;
    // A handful of identity questions to a module that has just answered.
    m_identify = makeScanner(address, address, m_core->timeoutMs.load());
    connect(m_identify.get(), &BusScanner::finished, this, [this] {
        if (m_identify)
            m_identify.release()->deleteLater();
    });
    // A scanner that cannot start is dropped at once, so the next probe may try again.
    if (!m_identify->start())
        m_identify.reset();
}

// Health of addresses without a module is ignored. The snapshot is refreshed before the signal, so
// a slot reading it sees the new state.
void SessionWorker::healthChanged(quint8 address, int health, const QDateTime &since)
{
    if (!m_modules.count(address))
        return;
    const BusSession::ModuleState state =
            health == zkRequestQueue::NotAnswering ? BusSession::NotAnswering : BusSession::Answering;
    qCDebug(lcSession) << "module" << address << state;
    publishHealth();
    emit q->moduleStateChanged(address, state, since);
}

// Rebuilt whole from the queue's status of each known module: every health other than NotAnswering
// counts as Answering. Without a link, the snapshot becomes empty.
void SessionWorker::publishHealth()
{
    QHash<int, BusSession::ModuleHealth> health;
    if (m_link) {
        const zkRequestQueue *queue = m_link->queue();
        for (const auto &entry : m_modules) {
            const zkRequestQueue::AddressStatus status = queue->status(quint8(entry.first));
            BusSession::ModuleHealth module;
            module.state = status.health == zkRequestQueue::NotAnswering ? BusSession::NotAnswering
                                                                          : BusSession::Answering;
            module.since = status.since;
            module.recentQuestions = status.recentQuestions;
            module.recentAnswers = status.recentAnswers;
            health.insert(entry.first, module);
        }
    }
    const std::lock_guard<std::mutex> lock(m_core->mutex);
    m_core->health = health;
}

// A module that reports only Common is resolved to a kind from its type and modification.
void SessionWorker::addModule(BusModule module, bool announce)
{
    if (module.kind == ModuleKind::Common)
        module.kind = ModuleCatalogue::kindFromIdentity(module.type, module.modification);
    const auto known = m_modules.find(module.address);
    const bool sameKind = known != m_modules.end() && known->second.kind == module.kind;
    m_modules[module.address] = module;
    // A driver is kept when the kind is unchanged; otherwise it is replaced. A module identified
    // anew as another kind thus gets a matching driver, and the old one goes with its pending
    // callbacks.
    if (!sameKind || !m_drivers[module.address]) {
        m_drivers[module.address] = makeDriver(module, m_link.get());
    }
    publishModules();
    if (announce)
        emit q->moduleFound(module);
}

// Every driver takes the session timeout current at its creation; setTimeout() updates the
// existing ones.
std::unique_ptr<CommonDriver> SessionWorker::makeDriver(const BusModule &module, zkIOInterfaceImpl *link)
{
    std::unique_ptr<CommonDriver> driver = ModuleCatalogue::createDriver(module.kind);
    driver->setIOInterface(link);
    driver->setAddress(module.address);
    driver->setTimeout(m_core->timeoutMs.load());
    // A module known not to answer fails calls at once instead of holding the bus.
    driver->setFailFast(true);
    return driver;
}

// Null when no module is known at the address.
CommonDriver *SessionWorker::driver(int address) const
{
    const auto it = m_drivers.find(address);
    return it == m_drivers.end() ? nullptr : it->second.get();
}

// Adds a link's counters to m_retired before the link goes, so the totals publishStatistics() adds
// up never fall.
void SessionWorker::retireLink(zkIOInterfaceImpl *link)
{
    if (!link)
        return;
    // Kept, so that the statistics never go back.
    const zkRequestQueue::Statistics statistics = link->queue()->statistics();
    m_retired.questions += statistics.questions;
    m_retired.errors += statistics.unanswered;
    m_retired.lateReplies += statistics.lateReplies;
    m_retired.strayFrames += statistics.strayFrames;
}

// Replaces both snapshots whole under one lock, so a reader never sees the module list and the
// property lists out of step. Health follows, as it covers the same addresses.
void SessionWorker::publishModules()
{
    QList<BusModule> modules;
    QHash<int, SessionCore::Module> known;
    for (const auto &entry : m_modules) {
        modules.append(entry.second);
        SessionCore::Module module;
        module.module = entry.second;
        if (CommonDriver *d = driver(entry.first))
            module.properties = d->properties();
        known.insert(entry.first, module);
    }
    {
        const std::lock_guard<std::mutex> lock(m_core->mutex);
        m_core->modules = modules;
        m_core->known = known;
    }
    publishHealth();
}

// A Try is one attempt: tryCall() calls it again for each retry with a fresh completion.
SessionWorker::Try SessionWorker::readTry(const QString &name)
{
    return [name](CommonDriver *module, AbstractDriver::PropertyDone done) {
        module->readPropertyAsync(name, 1, std::move(done));
    };
}

// shared_from_this() keeps the call alive while its answer is on the way.
void SessionWorker::read(SessionCall &call, int address, const QString &name)
{
    tryCall(call.shared_from_this(), address, readTry(name));
}

// Null when nothing was asked: the driver is unavailable, the driver cannot build the request, or
// the queue declined it.
std::shared_ptr<SessionCall> SessionWorker::readBorrowed(int address, const QString &name,
                                                         const std::function<bool()> &giveUp)
{
    CommonDriver *module = borrowableDriver(address);
    zkRequest request;
    if (!module || !module->fetchRequest(name, &request))
        return nullptr;
    return askBorrowed(module, address, request, name, false, readTry(name), giveUp);
}

std::shared_ptr<SessionCall> SessionWorker::writeBorrowed(int address, const QString &name, const QVariant &value,
                                                          const std::function<bool()> &giveUp)
{
    CommonDriver *module = borrowableDriver(address);
    zkRequest request;
    if (!module || !module->storeRequest(name, value, &request))
        return nullptr;
    return askBorrowed(module, address, request, name, true, writeTry(name, value), giveUp);
}

// No driver while a scan or an identification runs, so a borrowed question never interleaves with
// their own.
CommonDriver *SessionWorker::borrowableDriver(int address) const
{
    if (!m_open || m_state != BusSession::Up || !m_link || m_scanner || m_identify)
        return nullptr;
    return driver(address);
}

// Only the first try goes out here. The call is queued, or retried at once on the session's
// thread, only when settleBorrowed() asks for a further try, which then starts from tried 1.
std::shared_ptr<SessionCall> SessionWorker::askBorrowed(CommonDriver *module, int address, const zkRequest &request,
                                                        const QString &name, bool writing, const Try &again,
                                                        const std::function<bool()> &giveUp)
{
    // Queued only for a further try: the first went out on the caller's thread.
    auto call = std::make_shared<SessionCall>(m_core, [this, address, again](SessionCall &call) {
        tryCall(call.shared_from_this(), address, again, 1);
    }, true);
    // A QPointer, because freshen() or close() may delete the driver before the answer;
    // settleBorrowed() then sees null and cancels the call.
    const QPointer<CommonDriver> asked(module);
    const auto done = [this, call, asked, address, name, writing, again](zkReply::Error error, const QString &text) {
        if (!settleBorrowed(call, asked, address, name, writing, error, text))
            return;
        if (m_core->onSessionThread())
            tryCall(call, address, again, 1);
        else
            m_core->enqueue(call);
    };
    if (m_link->queue()->askBorrowed(request, giveUp, done) == zkRequestQueue::Borrowed::NotAsked)
        return nullptr;
    return call;
}

// Returns true only when a further try is due. It returns false when the call had already ended or
// has been finished here.
bool SessionWorker::settleBorrowed(const std::shared_ptr<SessionCall> &call, CommonDriver *module, int address,
                                   const QString &name, bool writing, zkReply::Error error, const QString &text)
{
    if (call->hasEnded())
        return false;
    if (!module || error == zkReply::Aborted) {
        call->finish(QVariant(), BusSession::Cancelled,
                     moduleGoneText());
        return false;
    }
    if (error == zkReply::NoError) {
        // A read takes the value the driver stored from the answer; a write answers true.
        finishCall(call, writing ? QVariant(true) : module->propertyValue(name), PropertyError::None, QString());
        return false;
    }
    // tried 0 here: with attempts 2, 0 + 1 < 2 allows one more try, and that try at tried 1 stops,
    // since 2 < 2 fails.
    if (tryAgain(*call, address, PropertyError::NoAnswer, 0))
        return true;
    // The texts of a call made on this thread.
    finishCall(call, QVariant(), PropertyError::NoAnswer,
               error == zkReply::NotAnswering ? text
               : writing                      ? AbstractDriver::unacknowledgedWriteText(quint8(address), name)
                                              : AbstractDriver::unansweredReadText(quint8(address), name));
    return false;
}

// Idle when there is no link or its queue has nothing outstanding. A descriptor is offered only
// when idle, open and Up, so a borrower never meets a question of the thread's own.
ThreadLender::Lending SessionWorker::lending() const
{
    ThreadLender::Lending lending;
    lending.idle = !m_link || m_link->queue()->isIdle();
    if (lending.idle && m_open && m_state == BusSession::Up && m_link)
        lending.descriptor = m_link->borrowableDescriptor();
    return lending;
}

SessionWorker::Try SessionWorker::writeTry(const QString &name, const QVariant &value)
{
    return [name, value](CommonDriver *module, AbstractDriver::PropertyDone done) {
        module->writePropertyAsync(name, value, 1, std::move(done));
    };
}

void SessionWorker::write(SessionCall &call, int address, const QString &name, const QVariant &value)
{
    tryCall(call.shared_from_this(), address, writeTry(name, value));
}

// Each retry passes the same dropped guard, so the call is cancelled only when the last try's
// callback is destroyed without having finished it.
void SessionWorker::tryCall(const std::shared_ptr<SessionCall> &call, int address, const Try &attempt, int tried,
                            std::shared_ptr<void> dropped)
{
    if (call->hasEnded())
        return;
    if (!checkUp(*call))
        return;
    CommonDriver *module = driver(address);
    if (!module) {
        call->finish(QVariant(), BusSession::NoModule, noModuleText(address));
        return;
    }
    // Keeps the call open after this method returns; the completion below finishes it.
    call->defer();
    if (!dropped) {
        // A driver that goes with its question unanswered (the session
        // closed, the module identified anew) drops the callback without
        // calling it; the call must end all the same, or its caller waits
        // for ever. The deleter runs when the last try's callback goes: a
        // call that was answered has ended by then, and finish() changes
        // nothing.
        // (It points at the call, which it neither owns nor deletes.)
        dropped = std::shared_ptr<void>(call.get(), [call](void *) {
            call->finish(QVariant(), BusSession::Cancelled,
                         moduleGoneText());
        });
    }
    // One try at a time, so that a cancelled call makes no further try.
    attempt(module, [this, call, address, attempt, tried, dropped](const QVariant &value, PropertyError code,
                                                                   const QString &error) {
        // Passes tried + 1, so the count of tries grows until tryAgain() refuses.
        if (tryAgain(*call, address, code, tried)) {
            tryCall(call, address, attempt, tried + 1, dropped);
            return;
        }
        finishCall(call, value, code, error);
    });
}

// Retries only a NoAnswer, only while Up, only for a module the queue does not mark NotAnswering,
// and only below the attempts limit. With attempts 3, tries at tried 0 and 1 retry and tried 2
// stops. A limit of 0 or less counts as 1, so no retry happens.
bool SessionWorker::tryAgain(const SessionCall &call, int address, PropertyError code, int tried) const
{
    const bool isolated = m_link && m_link->queue()->health(quint8(address)) == zkRequestQueue::NotAnswering;
    return code == PropertyError::NoAnswer && !isolated && m_state == BusSession::Up && !call.hasEnded()
            && tried + 1 < qMax(1, m_core->attempts.load());
}

// The order of the checks decides the error. A valid value with no error succeeds. NoAnswer while
// not Up becomes LinkDown with the state's reason. An answer that brought no value becomes
// NoAnswer. Everything else maps through errorOf().
void SessionWorker::finishCall(const std::shared_ptr<SessionCall> &call, const QVariant &value, PropertyError code,
                               const QString &error)
{
    // Counted before the caller hears of it, so that its next look at the
    // statistics includes this call.
    publishStatistics();
    if (code == PropertyError::None && value.isValid()) {
        call->finish(value);
        return;
    }
    if (code == PropertyError::NoAnswer && m_state != BusSession::Up) {
        call->finish(QVariant(), BusSession::LinkDown, m_core->stateReason());
        return;
    }
    if (code == PropertyError::None)
        code = PropertyError::NoAnswer; // answered, but nothing came of it
    call->finish(QVariant(), errorOf(code), error);
}

// goUp() starts the timer again from SessionCore::rescanIntervalMs, not from the interval set
// here.
void SessionWorker::setRescanInterval(int ms)
{
    m_rescanTimer->setInterval(ms);
}

// Only existing drivers change here; drivers made later read timeoutMs from the core in
// makeDriver().
void SessionWorker::setTimeout(int ms)
{
    for (auto &entry : m_drivers)
        entry.second->setTimeout(ms);
    for (auto &entry : m_processDrivers)
        entry.second->setTimeout(ms);
}

// --- polling ----------------------------------------------------------------

void SessionWorker::subscribe(int id, int address, const QStringList &names, int periodMs,
                              BusSession::Subscriber callback)
{
    // The period is at least 1 ms. An id already subscribed is replaced, and destroying the old
    // entry stops its timer. The first poll comes one period after this.
    auto subscription = std::make_unique<Subscription>();
    subscription->address = address;
    subscription->names = names;
    subscription->callback = std::move(callback);
    subscription->timer.setInterval(qMax(1, periodMs));
    connect(&subscription->timer, &QTimer::timeout, this, [this, id] { poll(id); });
    subscription->timer.start();
    m_subscriptions[id] = std::move(subscription);
}

// m_pollingId is set only while a callback runs, so any other id is erased at once.
void SessionWorker::unsubscribe(int id)
{
    const auto it = m_subscriptions.find(id);
    if (it == m_subscriptions.end())
        return;
    if (id != m_pollingId) {
        m_subscriptions.erase(it);
        return;
    }
    // From inside its own callback, which must not be destroyed while it runs.
    it->second->timer.stop();
    it->second->ended = true;
    // The erase runs once the callback has returned. Until then, ended keeps poll() and deliver()
    // away from it.
    m_core->post([this, id] { m_subscriptions.erase(id); });
}

// Skipped while the subscription's last round is still out, so a slow bus never stacks up polls.
void SessionWorker::poll(int id)
{
    const auto it = m_subscriptions.find(id);
    if (it == m_subscriptions.end())
        return;
    Subscription &subscription = *it->second;
    if (subscription.ended || subscription.queued)
        return; // the last poll is still on its way: polls do not pile up
    CommonDriver *module = driver(subscription.address);
    const bool up = m_state == BusSession::Up && module;

    // An empty list means the module's live values: the whole record that
    // carries them when the driver has one (one question for all of them),
    // else each.
    QStringList names = subscription.names;
    QString record;
    const auto found = m_modules.find(subscription.address);
    // A module not known here counts as Common when grading quality.
    const ModuleKind kind = found != m_modules.end() ? found->second.kind : ModuleKind::Common;
    if (names.isEmpty() && module) {
        for (const PropertyInfo &info : module->properties()) {
            // Only live, readable values. If several of them are records, the last one listed is
            // polled.
            if (!info.live || !info.isReadable())
                continue;
            if (info.type == PropertyInfo::Record)
                record = info.name;
            else
                names.append(info.name);
        }
        // exchange() makes the warning appear once per subscription.
        if (names.isEmpty() && record.isEmpty() && !std::exchange(subscription.saidEmpty, true))
            qCWarning(lcSession, "subscription %d to module %d (%s) polls nothing: the kind measures nothing by "
                      "itself, name the values to poll", id, subscription.address,
                      qPrintable(ModuleCatalogue::kindName(kind)));
    }
    // Without an answer, a record's fields are reported one by one.
    QStringList fields = names;
    // The fields are the named values plus every readable member of the record's group, except the
    // record itself. They are reported when the link is down or when the record is not answered.
    if (!record.isEmpty() && module) {
        for (const PropertyInfo &info : module->properties()) {
            if (info.group == record && info.name != record && info.isReadable() && !fields.contains(info.name))
                fields.append(info.name);
        }
    }
    // Taken once per poll, so every update of the round is graded against the same description.
    const UnitDescription description = q->description();
    const int address = subscription.address;
    // An unanswered update carries no value. The timestamp is taken when the update is built, that
    // is, when its answer arrives.
    const auto update = [address, kind, description](const QString &name, const QVariant &value, bool answered) {
        BusSession::ValueUpdate update;
        update.address = address;
        update.name = name;
        update.value = answered ? value : QVariant();
        update.answered = answered;
        update.msecsSinceEpoch = QDateTime::currentMSecsSinceEpoch();
        update.quality = description.quality(address, name, kind, update.value, answered);
        return update;
    };
    // Each field is reported at once as unanswered; deliver() also clears queued.
    if (!up) {
        // While the link is down nothing is asked, and nothing old is passed on.
        QList<BusSession::ValueUpdate> updates;
        for (const QString &name : std::as_const(fields))
            updates.append(update(name, QVariant(), false));
        deliver(id, updates);
        return;
    }

    // The answers come back one by one; the poll is handed over once all are in.
    struct Round
    {
        QList<BusSession::ValueUpdate> updates;
        int waiting = 0;
    };
    // Shared by the answer callbacks. With three names, waiting starts at 3 and the third answer
    // brings it to 0 and delivers the round.
    const auto round = std::make_shared<Round>();
    // Set before asking; deliver() clears it once the round is handed over.
    subscription.queued = true;
    const auto readEach = [this, id, module, round, update](const QStringList &each) {
        round->waiting = int(each.size());
        // An empty list delivers an empty round at once, so the subscription does not stay queued
        // for ever.
        if (each.isEmpty()) {
            deliver(id, round->updates);
            return;
        }
        for (const QString &name : each) {
            module->readPropertyAsync(name, 1, [this, id, round, update, name](const QVariant &value, PropertyError code,
                                                                                const QString &) {
                round->updates.append(update(name, value, code == PropertyError::None && value.isValid()));
                if (--round->waiting == 0)
                    deliver(id, round->updates);
            });
        }
    };
    if (record.isEmpty()) {
        readEach(names);
        return;
    }
    // A refused or empty record falls back to reading each field. Before that, the subscription,
    // the state and the driver are checked again, since the answer may come after any of them has
    // changed.
    module->readPropertyAsync(record, 1, [this, id, round, update, fields, readEach](const QVariant &value,
                                                                                  PropertyError code, const QString &) {
        const QVariantMap received = value.toMap();
        if (code != PropertyError::None || received.isEmpty()) {
            // Field by field, in case only the record is refused.
            const auto it = m_subscriptions.find(id);
            if (it == m_subscriptions.end() || it->second->ended || m_state != BusSession::Up
                || !driver(it->second->address)) {
                for (const QString &name : fields)
                    round->updates.append(update(name, QVariant(), false));
                deliver(id, round->updates);
                return;
            }
            readEach(fields);
            return;
        }
        // Each key of the answered record becomes one answered update.
        for (auto field = received.cbegin(); field != received.cend(); ++field)
            round->updates.append(update(field.key(), field.value(), true));
        deliver(id, round->updates);
    });
}

// queued is cleared before the callback, so a poll started from inside it is not skipped.
// valuesPolled is emitted for every delivered round, including one whose callback has just
// unsubscribed.
void SessionWorker::deliver(int id, const QList<BusSession::ValueUpdate> &updates)
{
    // The subscription may have ended while its answers were on their way.
    const auto it = m_subscriptions.find(id);
    if (it == m_subscriptions.end() || it->second->ended)
        return;
    it->second->queued = false;
    if (it->second->callback) {
        m_pollingId = id;
        it->second->callback(updates);
        m_pollingId = 0;
    }
    emit q->valuesPolled(updates);
}

// --- processes --------------------------------------------------------------

CommonDriver *SessionWorker::processDriver(int address)
{
    // Process drivers are built once, for every known temperature M1 and SSPD module; the set is
    // rebuilt only after closeProcesses() empties it. On TCP they get a link of their own, else
    // share the session's link. Null when the address has no module or not one of these kinds.
    if (!m_link || m_modules.find(address) == m_modules.end())
        return nullptr;
    if (m_processDrivers.empty()) {
        zkIOInterfaceImpl *link = m_link.get();
        if (m_spec.kind == LinkSpec::Tcp) {
            QString error;
            if (std::unique_ptr<zkIOInterfaceImpl> own = m_spec.createLink(&error)) {
                own->open();
                m_processLink = std::move(own);
                link = m_processLink.get();
            }
        }
        // The temperature modules M1, and every SSPD module, which a recycle protects.
        for (const auto &entry : m_modules) {
            const ModuleKind kind = entry.second.kind;
            if (kind != ModuleKind::TempM1 && kind != ModuleKind::SspdM0 && kind != ModuleKind::SspdM1)
                continue;
            auto module = makeDriver(entry.second, link);
            // Only the SSPD drivers are listed for the recycle; TempM1 drivers are not.
            if (kind != ModuleKind::TempM1)
                m_sspdDrivers.append(module.get());
            m_processDrivers[entry.first] = std::move(module);
        }
    }
    const auto it = m_processDrivers.find(address);
    return it == m_processDrivers.end() ? nullptr : it->second.get();
}

// One recycle at a time: a request for another M1 address destroys the current one and builds a
// new one. qobject_cast returns null for any driver that is not a TempDriverM1.
TemperatureRecycleInterface *SessionWorker::recycle(int address, QString *error)
{
    if (m_recycle && m_recycleAddress == address)
        return m_recycle.get();
    auto *relays = qobject_cast<TempDriverM1 *>(processDriver(address));
    if (!relays) {
        *error = QStringLiteral("module %1 is not a temperature module M1").arg(address);
        return nullptr;
    }
    m_recycle.reset();
    m_recycle = std::make_unique<TemperatureRecycleInterface>(relays, &m_sspdDrivers);
    m_recycleAddress = address;
    connect(m_recycle.get(), &TemperatureRecycleInterface::stateChanged, this,
            [this](TemperatureRecycleState) { reportProcesses(); });
    return m_recycle.get();
}

// Answered true before the recycle starts, so the caller is not held through the run; its course
// is reported through recycleChanged.
void SessionWorker::startRecycle(SessionCall &call, int address, quint32 heatingMs, quint32 thermalizationMs,
                                 quint32 coolingMs)
{
    if (!checkUp(call))
        return;
    QString error;
    TemperatureRecycleInterface *process = recycle(address, &error);
    if (!process) {
        // Failed when a module sits at the address but is of another kind; NoModule when there is
        // none.
        call.finish(QVariant(), m_modules.count(address) ? BusSession::Failed : BusSession::NoModule, error);
        return;
    }
    call.finish(true);
    process->startRecycle(heatingMs, thermalizationMs, coolingMs);
}

// Not gated on the link: an abort works while the session is down too. It concerns only the
// recycle of this address, and nothing more happens when that recycle is idle.
void SessionWorker::abortRecycle(SessionCall &call, int address)
{
    if (!m_recycle || m_recycleAddress != address) {
        call.finish(QVariant(), BusSession::Failed, QStringLiteral("no recycle of module %1 runs").arg(address));
        return;
    }
    call.finish(true);
    if (m_recycle->state() == TemperatureRecycleState::Idle)
        return;
    // Announced first, so the run ends as aborted rather than finished.
    emit m_recycle->stateChanged(TemperatureRecycleState::ProcessAborted);
    m_recycle->abort();
}

// One control per address and relay, kept for reuse. Relay 0 or 1 gives the mask 1 or 2; any other
// relay number is refused. When an off-period ends, relayOffChanged reports off false with 0 ms
// left.
AdvancedRelayControl *SessionWorker::relayControl(int address, int relay, QString *error)
{
    const auto key = std::make_pair(address, relay);
    const auto it = m_relayControls.find(key);
    if (it != m_relayControls.end())
        return it->second.get();
    auto *driver = qobject_cast<TempDriverM1 *>(processDriver(address));
    if (!driver || relay < 0 || relay > 1) {
        *error = QStringLiteral("module %1 has no relay %2").arg(address).arg(relay);
        return nullptr;
    }
    // Enabled is the relay's set state: an off-period clears it for a while.
    auto control = std::make_unique<AdvancedRelayControl>(driver, 1 << relay, uint8_t(1));
    connect(control.get(), &AdvancedRelayControl::processFinished, this,
            [this, address, relay] { emit q->relayOffChanged(address, relay, false, 0); });
    auto *raw = control.get();
    m_relayControls[key] = std::move(control);
    return raw;
}

// Answered before the off-period starts. reportProcesses() right after emits relayOffChanged with
// the remaining time at once, without waiting for the next tick.
void SessionWorker::relayOffFor(SessionCall &call, int address, int relay, quint32 ms)
{
    if (!checkUp(call))
        return;
    QString error;
    AdvancedRelayControl *control = relayControl(address, relay, &error);
    if (!control) {
        call.finish(QVariant(), m_modules.count(address) ? BusSession::Failed : BusSession::NoModule, error);
        return;
    }
    call.finish(true);
    control->temporarySetRelayOff(ms);
    reportProcesses();
}

// The relay controls and the SSPD list, which hold raw pointers into the process drivers, go
// before those drivers; the own link is retired before it is destroyed.
void SessionWorker::closeProcesses()
{
    // Processes first: their destructors put the relays back through the drivers.
    m_recycle.reset();
    m_recycleAddress = -1;
    m_relayControls.clear();
    m_sspdDrivers.clear();
    m_processDrivers.clear();
    retireLink(m_processLink.get());
    m_processLink.reset();
}

// The recycle's status is compared with the core's last copy, so recycleChanged fires on a change
// or on the first report. Progress is progressValue over ProgressConstant, so a progress value
// equal to ProgressConstant gives 1.0. A relay in an off-period is reported on every tick, with
// its remaining time.
void SessionWorker::reportProcesses()
{
    if (m_recycle) {
        BusSession::RecycleStatus status;
        const TemperatureRecycleState state = m_recycle->state();
        status.running = state != TemperatureRecycleState::Idle;
        status.failed = m_recycle->lastRunFailed();
        status.stage = TemperatureRecycleInterface::stateName(state);
        status.progress = double(m_recycle->progressValue()) / TemperatureRecycleInterface::ProgressConstant;
        status.stageRemainingMs = status.running ? m_recycle->remainingTime() : -1;
        bool changed = true;
        {
            const std::lock_guard<std::mutex> lock(m_core->mutex);
            const auto it = m_core->recycles.constFind(m_recycleAddress);
            if (it != m_core->recycles.constEnd()) {
                const BusSession::RecycleStatus &old = *it;
                changed = old.running != status.running || old.failed != status.failed || old.stage != status.stage
                        || old.progress != status.progress || old.stageRemainingMs != status.stageRemainingMs;
            }
            m_core->recycles.insert(m_recycleAddress, status);
        }
        if (changed)
            emit q->recycleChanged(m_recycleAddress, status);
    }
    for (const auto &entry : m_relayControls) {
        const bool off = entry.second->phase() == AdvancedRelayControl::TemporarilyOff;
        if (off)
            emit q->relayOffChanged(entry.first.first, entry.first.second, true, entry.second->remainingTime());
    }
}

// --- statistics -------------------------------------------------------------

void SessionWorker::publishStatistics(bool announce)
{
    // The totals add up the retired links, the session's link and the process link. The
    // per-address recent shares are recomputed only when announcing; other calls reuse the last
    // tick's sums.
    BusSession::Statistics statistics = m_retired;
    for (const zkIOInterfaceImpl *link : { m_link.get(), m_processLink.get() }) {
        if (!link)
            continue;
        const zkRequestQueue *queue = link->queue();
        const zkRequestQueue::Statistics counted = queue->statistics();
        statistics.questions += counted.questions;
        statistics.errors += counted.unanswered;
        statistics.lateReplies += counted.lateReplies;
        statistics.strayFrames += counted.strayFrames;
    }
    // The last minute's shares are summed over every address: once a tick
    // is enough for them, not after every call.
    if (announce) {
        m_recentQuestions = 0;
        m_recentErrors = 0;
        for (const zkIOInterfaceImpl *link : { m_link.get(), m_processLink.get() }) {
            if (!link)
                continue;
            for (int address = 0; address <= MaxAddress; ++address) {
                const zkRequestQueue::AddressStatus status = link->queue()->status(quint8(address));
                m_recentQuestions += status.recentQuestions;
                // Errors at one address are questions without answers, floored at 0: 10 questions
                // and 7 answers give 3, while 5 questions and 6 answers give 0.
                m_recentErrors += qMax(0, status.recentQuestions - status.recentAnswers);
            }
        }
    }
    statistics.recentQuestions = m_recentQuestions;
    statistics.recentErrors = m_recentErrors;
    {
        const std::lock_guard<std::mutex> lock(m_core->mutex);
        m_core->statistics = statistics;
    }
    // The signal fires only on a tick or a close and only when a figure changed; m_lastPublished
    // is updated only then, so changes made between ticks are announced together.
    if (announce && (statistics.questions != m_lastPublished.questions || statistics.errors != m_lastPublished.errors
        || statistics.lateReplies != m_lastPublished.lateReplies
        || statistics.strayFrames != m_lastPublished.strayFrames
        || statistics.recentQuestions != m_lastPublished.recentQuestions
        || statistics.recentErrors != m_lastPublished.recentErrors)) {
        m_lastPublished = statistics;
        emit q->statisticsChanged(statistics);
    }
}
