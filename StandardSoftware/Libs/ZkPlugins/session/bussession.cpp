#include "bussession.h"

#include "linkspec.h"
#include "sessioncall.h"
#include "sessioncore.h"
#include "sessionthread.h"
#include "sessionworker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

constexpr int TurnBudget = 64; // queued items per round before timers get their turn
// A caller that waits for one answer usually asks the next question soon:
// looking for it a little while is cheaper than sleeping in the event
// dispatcher and being woken (a write and a read of the dispatcher's wake-up
// descriptor and a poll, each a system call that costs microseconds in a
// virtual machine). How long to look follows how soon the last call came
// after the queue ran dry: twice that for a loop in a program, hardly at all
// for a Tango or Python client's calls a network turn-around apart or for
// polls a period apart. Kept short: every microsecond spent looking is
// processor time.
constexpr auto MinIdleSpin = std::chrono::microseconds(10);
constexpr auto MaxIdleSpin = std::chrono::microseconds(500);
constexpr int OpenWaitMs = 5000; // the first connection attempt, a name lookup included

const QString OwnThreadText = QStringLiteral(
        "a blocking call on the session's own thread (from a callback) would never return: use the Async calls there");

bool report(const std::shared_ptr<SessionCall> &call, QString *error, BusSession::Error *code)
{
    if (error)
        *error = call->errorString();
    if (code)
        *code = call->error();
    return call->error() == BusSession::NoError;
}

bool fail(BusSession::Error error, const QString &text, QString *errorText, BusSession::Error *code)
{
    if (errorText)
        *errorText = text;
    if (code)
        *code = error;
    return false;
}

} // namespace

class BusSession::Private
{
public:
    using Work = std::function<void(SessionWorker *, SessionCall &)>;

    //! A call queued to the worker.
    std::shared_ptr<SessionCall> queue(Work work, bool needsLink)
    {
        auto call = std::make_shared<SessionCall>(
                core, [this, work = std::move(work)](SessionCall &call) { work(worker, call); }, needsLink);
        core->enqueue(call);
        return call;
    }

    //! What a call that needs the link meets before it is queued: a closed
    //! session or a link that is down ends it at once.
    std::shared_ptr<SessionCall> refusal() const
    {
        if (!core->open.load())
            return SessionCall::failed(NotOpen, QStringLiteral("the session is not open"));
        if (core->state() != Up) {
            const QString reason = core->stateReason();
            return SessionCall::failed(LinkDown, reason.isEmpty() ? QStringLiteral("the link is not up") : reason);
        }
        return nullptr;
    }

    //! A refusal for a property call that the snapshot can already give.
    std::shared_ptr<SessionCall> propertyRefusal(int address, const QString &name, bool writing) const
    {
        if (auto refused = refusal())
            return refused;
        const std::lock_guard<std::mutex> lock(core->mutex);
        const auto it = core->known.constFind(address);
        if (it == core->known.constEnd())
            return SessionCall::failed(NoModule, QStringLiteral("no module at address %1").arg(address));
        for (const PropertyInfo &info : it->properties) {
            if (info.name != name)
                continue;
            if (writing && !info.isWritable())
                return SessionCall::failed(NotWritable, QStringLiteral("%1 is read-only").arg(name));
            if (!writing && !info.isReadable())
                return SessionCall::failed(NotReadable, QStringLiteral("%1 is write-only").arg(name));
            return nullptr;
        }
        return SessionCall::failed(UnknownProperty, QStringLiteral("module %1 (%2) has no property \"%3\"")
                                                            .arg(address)
                                                            .arg(ModuleCatalogue::kindName(it->module.kind), name));
    }

    //! A call made on this thread with the session thread's objects, while
    //! it sleeps: null when it cannot be made so now.
    using Borrowing = std::function<std::shared_ptr<SessionCall>(SessionWorker *, const std::function<bool()> &)>;
    std::shared_ptr<SessionCall> borrowed(const Borrowing &ask)
    {
        if (!core->open.load() || core->state() != Up || core->hasWork())
            return nullptr;
        ThreadLender *lender = thread->lender();
        const ThreadLender::Loan loan(lender);
        if (!loan || !worker)
            return nullptr;
        return ask(worker, [lender] { return lender->wanted(); });
    }

    void turn()
    {
        core->wokeUp();
        for (int done = 0; done < TurnBudget; ++done) {
            std::shared_ptr<SessionCall> call;
            std::function<void()> function;
            if (!core->takeNext(&call, &function))
                break;
            learnIdleSpin();
            if (call) {
                call->run();
            } else {
                function();
            }
            call.reset(); // the work's captures go here, on this thread
            worker->publishStatistics();
        }
        // More waiting: the next round comes at once, after the events.
        if (!core->goToSleep())
            thread->wake();
    }

    //! Work came: sets the next idle spin from how long the queue was empty.
    void learnIdleSpin()
    {
        if (!idle)
            return;
        idle = false;
        const auto gap = std::chrono::steady_clock::now() - idleSince;
        idleSpin = gap * 2 <= MaxIdleSpin
                ? std::max<std::chrono::steady_clock::duration>(MinIdleSpin, gap * 2)
                : std::chrono::steady_clock::duration(MinIdleSpin);
    }

    //! Before the thread sleeps lending its objects (a call whose answer is
    //! on its way is answered from the event loop, and no look holds it up).
    bool lookForWork()
    {
        const auto now = std::chrono::steady_clock::now();
        if (!idle) {
            idle = true;
            idleSince = now;
        }
        const auto until = now + idleSpin;
        // Work queued meanwhile needs no wake-up: the thread sees it.
        core->wokeUp();
        bool found = core->hasWork();
        while (!found && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
            found = core->hasWork();
        }
        // Came just now: no sleep.
        return found || !core->goToSleep();
    }

    //! A write outside the described range, refused before anything is queued.
    std::shared_ptr<SessionCall> rangeRefusal(int address, const QString &name, const QVariant &value) const
    {
        const UnitDescription described = description();
        if (described.isEmpty())
            return nullptr;
        ModuleKind kind = ModuleKind::Common;
        {
            const std::lock_guard<std::mutex> lock(core->mutex);
            kind = core->known.value(address).module.kind;
        }
        QString why;
        if (!described.accepts(address, name, kind, value, &why))
            return SessionCall::failed(BadValue, why);
        return nullptr;
    }

    //! A write refused before anything is queued: an unknown or read-only
    //! name, or a value outside the described range.
    std::shared_ptr<SessionCall> writeRefusal(int address, const QString &name, const QVariant &value) const
    {
        if (auto refused = propertyRefusal(address, name, true))
            return refused;
        return rangeRefusal(address, name, value);
    }

    UnitDescription description() const
    {
        const std::lock_guard<std::mutex> lock(descriptionMutex);
        return unitDescription;
    }

    std::shared_ptr<SessionCore> core = std::make_shared<SessionCore>();
    std::unique_ptr<SessionThread> thread;
    SessionWorker *worker = nullptr; // lives on the thread, from its start to its end
    std::atomic<int> nextSubscription{1};
    // The session thread's own: the queue ran dry at idleSince (idle), and
    // how long it looks for the next call before it sleeps.
    bool idle = false;
    std::chrono::steady_clock::time_point idleSince;
    std::chrono::steady_clock::duration idleSpin = MinIdleSpin;
    // Any thread's: copied out whole, so a poll or a write sees one file.
    mutable std::mutex descriptionMutex;
    UnitDescription unitDescription;
};

BusSession::BusSession(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    SessionThread::Hooks hooks;
    hooks.started = [this] {
        d->core->threadId.store(std::this_thread::get_id());
        d->worker = new SessionWorker(this, d->core);
        d->thread->lender()->setLendable(
                [this] { return d->worker ? d->worker->lending() : ThreadLender::Lending(); });
        d->thread->lender()->setLook([this] { return d->lookForWork(); });
    };
    hooks.turn = [this] { d->turn(); };
    hooks.finished = [this] {
        delete d->worker;
        d->worker = nullptr;
    };
    d->thread = std::make_unique<SessionThread>(std::move(hooks));
    d->thread->setObjectName(QStringLiteral("BusSession"));
    {
        const std::lock_guard<std::mutex> lock(d->core->mutex);
        d->core->thread = d->thread.get();
    }
    d->thread->start();
}

BusSession::~BusSession()
{
    shutdown();
}

void BusSession::shutdown()
{
    if (d->core->onSessionThread())
        return;
    if (d->thread->isFinished())
        return;
    close();
    {
        // From here on a new call is refused at once: nobody would run it.
        const std::lock_guard<std::mutex> lock(d->core->mutex);
        d->core->thread = nullptr;
    }
    d->thread->stop();
    d->thread->wait();
    d->core->failQueued(Cancelled, QStringLiteral("the session was shut down"), false);
}

bool BusSession::open(const QString &spec, QString *error, Error *code)
{
    LinkSpec parsed;
    QString why;
    if (!LinkSpec::parse(spec, &parsed, &why))
        return fail(BadSpec, why, error, code);
    if (d->core->onSessionThread())
        return fail(Failed, OwnThreadText, error, code);
    auto call = d->queue([parsed](SessionWorker *worker, SessionCall &call) {
        call.defer();
        worker->open(parsed, call.shared_from_this());
    }, false);
    // The first connection attempt decides the state open() leaves behind:
    // Up, or Down with the reason (the session goes on trying).
    call->wait(OpenWaitMs);
    if (call->isFinished() && call->error() == Cancelled)
        return report(call, error, code);
    if (error)
        error->clear();
    if (code)
        *code = NoError;
    return true;
}

void BusSession::close()
{
    d->core->failQueued(Cancelled, QStringLiteral("the session was closed"), false);
    auto call = d->queue([](SessionWorker *worker, SessionCall &call) {
        worker->close(true);
        call.finish(true);
    }, false);
    if (!d->core->onSessionThread())
        call->wait();
}

bool BusSession::isOpen() const
{
    return d->core->open.load();
}

QString BusSession::spec() const
{
    const std::lock_guard<std::mutex> lock(d->core->mutex);
    return d->core->spec;
}

BusSession::State BusSession::state() const
{
    return d->core->state();
}

QString BusSession::stateReason() const
{
    return d->core->stateReason();
}

bool BusSession::waitForState(State state, int ms) const
{
    if (d->core->onSessionThread())
        return d->core->state() == state;
    return d->core->waitForState(state, ms);
}

void BusSession::setTimeout(int ms)
{
    if (ms < 0)
        return;
    d->core->timeoutMs.store(ms);
    d->core->post([this, ms] { d->worker->setTimeout(ms); });
}

int BusSession::timeout() const
{
    return d->core->timeoutMs.load();
}

void BusSession::setAttempts(int attempts)
{
    d->core->attempts.store(qMax(1, attempts));
}

int BusSession::attempts() const
{
    return d->core->attempts.load();
}

void BusSession::setScanTimeout(int ms)
{
    d->core->scanTimeoutMs.store(qMax(1, ms));
}

int BusSession::scanTimeout() const
{
    return d->core->scanTimeoutMs.load();
}

void BusSession::setRescanInterval(int ms)
{
    d->core->rescanIntervalMs.store(qMax(1, ms));
    d->core->post([this] { d->worker->setRescanInterval(d->core->rescanIntervalMs.load()); });
}

int BusSession::rescanInterval() const
{
    return d->core->rescanIntervalMs.load();
}

QList<BusModule> BusSession::scan(QString *error, Error *code)
{
    if (d->core->onSessionThread()) {
        fail(Failed, OwnThreadText, error, code);
        return {};
    }
    if (auto refused = d->refusal()) {
        report(refused, error, code);
        return {};
    }
    // A scan that is pending when the caller asks (the first one after
    // open()) answers the caller too.
    // The count first: a pending scan seen after it is the next to complete.
    const quint64 completed = d->core->scansCompleted.load();
    const quint64 joinAfter = d->core->scanPending.load() ? completed + 1 : 0;
    auto call = d->queue([joinAfter](SessionWorker *worker, SessionCall &call) {
        worker->scan(call.shared_from_this(), joinAfter);
    }, true);
    call->wait();
    if (!report(call, error, code))
        return {};
    return call->result().value<QList<BusModule>>();
}

QList<BusModule> BusSession::modules() const
{
    const std::lock_guard<std::mutex> lock(d->core->mutex);
    return d->core->modules;
}

bool BusSession::hasModule(int address) const
{
    const std::lock_guard<std::mutex> lock(d->core->mutex);
    return d->core->known.contains(address);
}

ModuleKind BusSession::kind(int address) const
{
    const std::lock_guard<std::mutex> lock(d->core->mutex);
    return d->core->known.value(address).module.kind;
}

QList<PropertyInfo> BusSession::properties(int address) const
{
    const std::lock_guard<std::mutex> lock(d->core->mutex);
    return d->core->known.value(address).properties;
}

bool BusSession::setDescription(const UnitDescription &description)
{
    {
        const std::lock_guard<std::mutex> lock(d->descriptionMutex);
        d->unitDescription = description;
    }
    return description.kindMismatches(modules()).isEmpty();
}

UnitDescription BusSession::description() const
{
    return d->description();
}

QVariant BusSession::read(int address, const QString &name, QString *error, Error *code)
{
    if (d->core->onSessionThread()) {
        fail(Failed, OwnThreadText, error, code);
        return QVariant();
    }
    // Asked on this thread when the session's sleeps: no hand-over between threads.
    std::shared_ptr<BusCall> call = d->borrowed([&](SessionWorker *worker, const std::function<bool()> &giveUp) {
        return worker->readBorrowed(address, name, giveUp);
    });
    if (!call)
        call = readAsync(address, name);
    call->wait();
    const auto *own = static_cast<SessionCall *>(call.get());
    if (error)
        *error = own->errorString();
    if (code)
        *code = own->error();
    return own->result();
}

bool BusSession::write(int address, const QString &name, const QVariant &value, QString *error, Error *code)
{
    if (d->core->onSessionThread())
        return fail(Failed, OwnThreadText, error, code);
    std::shared_ptr<BusCall> call = d->writeRefusal(address, name, value);
    if (!call) {
        call = d->borrowed([&](SessionWorker *worker, const std::function<bool()> &giveUp) {
            return worker->writeBorrowed(address, name, value, giveUp);
        });
    }
    if (!call)
        call = writeAsync(address, name, value);
    call->wait();
    if (error)
        *error = call->errorString();
    if (code)
        *code = call->error();
    return call->error() == NoError;
}

std::shared_ptr<BusCall> BusSession::readAsync(int address, const QString &name)
{
    if (auto refused = d->propertyRefusal(address, name, false))
        return refused;
    return d->queue([address, name](SessionWorker *worker, SessionCall &call) { worker->read(call, address, name); },
                    true);
}

std::shared_ptr<BusCall> BusSession::writeAsync(int address, const QString &name, const QVariant &value)
{
    if (auto refused = d->writeRefusal(address, name, value))
        return refused;
    return d->queue([address, name, value](SessionWorker *worker,
                                           SessionCall &call) { worker->write(call, address, name, value); },
                    true);
}

int BusSession::subscribe(int address, const QStringList &names, int periodMs, Subscriber callback)
{
    const int id = d->nextSubscription.fetch_add(1);
    d->core->post([this, id, address, names, periodMs, callback = std::move(callback)]() mutable {
        d->worker->subscribe(id, address, names, periodMs, std::move(callback));
    });
    return id;
}

void BusSession::unsubscribe(int id)
{
    // Inside a callback: the worker is this thread's, and ends the
    // subscription once the callback has returned.
    if (d->core->onSessionThread()) {
        d->worker->unsubscribe(id);
        return;
    }
    // Elsewhere it waits, so that the callback (and whatever it uses) is
    // never called again once this returns.
    auto call = d->queue([id](SessionWorker *worker, SessionCall &call) {
        worker->unsubscribe(id);
        call.finish(true);
    }, false);
    call->wait();
}

bool BusSession::startRecycle(int address, quint32 heatingMs, quint32 thermalizationMs, quint32 coolingMs,
                              QString *error, Error *code)
{
    if (d->core->onSessionThread())
        return fail(Failed, OwnThreadText, error, code);
    if (auto refused = d->refusal())
        return report(refused, error, code);
    auto call = d->queue([=](SessionWorker *worker, SessionCall &call) {
        worker->startRecycle(call, address, heatingMs, thermalizationMs, coolingMs);
    }, true);
    call->wait();
    return report(call, error, code);
}

bool BusSession::abortRecycle(int address, QString *error, Error *code)
{
    if (d->core->onSessionThread())
        return fail(Failed, OwnThreadText, error, code);
    // Not refused while the link is down: a run must be stoppable then too.
    auto call = d->queue([address](SessionWorker *worker, SessionCall &call) { worker->abortRecycle(call, address); },
                         false);
    call->wait();
    return report(call, error, code);
}

BusSession::RecycleStatus BusSession::recycleStatus(int address) const
{
    const std::lock_guard<std::mutex> lock(d->core->mutex);
    return d->core->recycles.value(address);
}

bool BusSession::relayOffFor(int address, int relay, quint32 ms, QString *error, Error *code)
{
    if (d->core->onSessionThread())
        return fail(Failed, OwnThreadText, error, code);
    if (auto refused = d->refusal())
        return report(refused, error, code);
    auto call = d->queue([=](SessionWorker *worker, SessionCall &call) {
        worker->relayOffFor(call, address, relay, ms);
    }, true);
    call->wait();
    return report(call, error, code);
}

BusSession::ModuleState BusSession::moduleState(int address) const
{
    return moduleHealth(address).state;
}

BusSession::ModuleHealth BusSession::moduleHealth(int address) const
{
    const std::lock_guard<std::mutex> lock(d->core->mutex);
    return d->core->health.value(address);
}

BusSession::Statistics BusSession::statistics() const
{
    const std::lock_guard<std::mutex> lock(d->core->mutex);
    return d->core->statistics;
}
