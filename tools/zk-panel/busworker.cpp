/*
 * Runs all bus traffic for the panel as a queue of operations executed one after another on the
 * worker's thread. Requests such as connecting, scanning, writing and the process commands only
 * append closures. runQueue() runs these closures in order and refuses to start while its own loop
 * or a tracked request is still in progress. One main link, TCP or RS485, carries scans, polls,
 * writes and constant reads through one ModuleAdapter per found address. Temperature recycles and
 * relay off-periods use a second set of adapters, with a 200 ms timer reporting their progress.
 * Closing the link tears down the processes first, then the adapters, then the link.
 */
#include "busworker.h"

#include "advancedrelaycontrol.h"
#include "availablecontrolunits.h"
#include "busscanner.h"
#include "commondriver.h"
#include "moduleadapter.h"
#include "temperaturerecycleinterface.h"
#include "tempdriverm1.h"
#include "trackedlink.h"
#include "zkrs485iointerface.h"
#include "zktcpsocketiointerface.h"

#include <QHostInfo>
#include <QSerialPort>
#include <QTimer>

namespace {

constexpr int ProcessReportMs = 200;
// Delay before runQueue() tries again while a request is in flight.
constexpr int BusyRetryMs = 5;

QHostAddress resolve(const QString &host)
{
    // A literal address is used as it stands. Otherwise a blocking host lookup runs, which prefers
    // its first IPv4 result, then its first result; a failed lookup yields a null address.
    const QHostAddress address(host.trimmed());
    if (!address.isNull())
        return address;
    const QHostInfo info = QHostInfo::fromName(host.trimmed());
    for (const QHostAddress &candidate : info.addresses()) {
        if (candidate.protocol() == QAbstractSocket::IPv4Protocol)
            return candidate;
    }
    return info.addresses().value(0);
}

QString writeResultText(ModuleAdapter::WriteResult result)
{
    switch (result) {
    case ModuleAdapter::WriteResult::Acknowledged:
        return QStringLiteral("acknowledged");
    case ModuleAdapter::WriteResult::NoAnswer:
        return QStringLiteral("no answer");
    case ModuleAdapter::WriteResult::BadValue:
        return QStringLiteral("not a valid value");
    case ModuleAdapter::WriteResult::UnknownField:
        // UnknownField, and any value the switch does not name, end as "not writable".
        break;
    }
    return QStringLiteral("not writable");
}

// Values that every poll reads anyway; others are read back after a write.
bool isPolled(const QString &name)
{
    // A plain prefix test: any name beginning with "data.", "ch" or "relays." counts as polled.
    return name.startsWith(QLatin1String("data.")) || name.startsWith(QLatin1String("ch"))
            || name.startsWith(QLatin1String("relays."));
}

} // namespace

BusWorker::BusWorker(QObject *parent)
    : QObject(parent)
    , m_pollTimer(new QTimer(this))
    , m_processTimer(new QTimer(this))
{
    m_pollTimer->setInterval(DefaultPollPeriodMs);
    connect(m_pollTimer, &QTimer::timeout, this, [this] {
        // Polls do not pile up behind a slow bus: one waits in the queue at most.
        if (m_pollQueued)
            return;
        // Cleared again only when pollNow() starts, so a timeout during a slow poll is dropped.
        m_pollQueued = true;
        enqueue([this] { pollNow(); });
    });
    m_processTimer->setInterval(ProcessReportMs);
    connect(m_processTimer, &QTimer::timeout, this, &BusWorker::reportProcesses);
}

BusWorker::~BusWorker()
{
    // Pending operations capture this, so they are dropped before anything they would use is
    // destroyed.
    m_queue.clear();
    closeLink();
}

void BusWorker::enqueue(Operation operation)
{
    // Operations run in the order they were appended.
    m_queue.append(std::move(operation));
    scheduleQueue();
}

void BusWorker::scheduleQueue(int delayMs)
{
    // At most one single-shot timer is pending; later calls, even with a different delay, ride on
    // it.
    if (m_queueScheduled)
        return;
    m_queueScheduled = true;
    QTimer::singleShot(delayMs, this, [this] {
        m_queueScheduled = false;
        runQueue();
    });
}

bool BusWorker::linkBusy() const
{
    return m_tracker && m_tracker->requestInFlight();
}

void BusWorker::runQueue()
{
    // Inside one of our own operations: it takes the rest of the queue.
    if (m_running)
        return;
    // Inside a driver's wait started by a process timer: come back after it.
    if (linkBusy()) {
        scheduleQueue(BusyRetryMs);
        return;
    }
    m_running = true;
    // Operations queued while the loop runs are taken in the same loop, so they keep their order
    // too.
    while (!m_queue.isEmpty()) {
        const Operation operation = m_queue.takeFirst();
        operation();
    }
    m_running = false;
}

void BusWorker::connectTcp(const QString &host, quint16 port)
{
    // Cancelled at once, not through the queue, because a running scan holds the queue until it
    // returns.
    cancelScan();
    enqueue([this, host, port] {
        closeLink();
        auto link = std::make_unique<TrackedLink<zkTcpSocketIOInterface>>();
        const QHostAddress address = resolve(host);
        // Host and port are kept for processModule(), which opens its own connection to the same
        // place.
        m_tcpHost = address;
        m_tcpPort = port;
        link->setHost(address);
        quint16 linkPort = port;
        link->setPort(linkPort);
        auto *raw = link.get();
        const QString name = QStringLiteral("%1:%2").arg(address.isNull() ? host : address.toString()).arg(port);
        // The raw pointer stays valid because only the unique_ptr moves, not the link object; both
        // the tracker and the connected test rely on it.
        openLink(std::move(link), &raw->tracker(), name, [raw] { return raw->isConnected(); });
    });
}

void BusWorker::connectSerial(const QString &portName)
{
    cancelScan();
    enqueue([this, portName] {
        closeLink();
        auto link = std::make_unique<TrackedLink<zkRs485IOInterface>>();
        link->setPortName(portName);
        // A null host tells processModule() to share this link instead of opening a second one.
        m_tcpHost = QHostAddress();
        m_tcpPort = 0;
        auto *raw = link.get();
        // An open port is not enough: without its transceiver's GPIO the
        // link is Down and says why.
        openLink(std::move(link), &raw->tracker(), portName, [raw] {
            return raw->serialPort() && raw->serialPort()->isOpen() && raw->linkState() != zkIOInterface::Down;
        });
    });
}

void BusWorker::openLink(std::unique_ptr<zkIOInterfaceImpl> link, LinkTracker *tracker, const QString &name,
                         std::function<bool()> connected)
{
    // The result of open() is not checked here; reportLink() reports the state through the
    // connected test.
    m_link = std::move(link);
    m_tracker = tracker;
    m_linkName = name;
    m_linkConnected = std::move(connected);
    m_link->open();
    m_connectionClock.start();
    reportLink();
    // The poll timer starts only if polling was switched on earlier.
    if (m_polling)
        m_pollTimer->start();
}

void BusWorker::disconnectLink()
{
    cancelScan();
    enqueue([this] {
        closeLink();
        reportLink();
    });
}

void BusWorker::closeLink()
{
    // Order matters: the processes go first while their drivers still exist, and the tracker
    // pointer is cleared before the link that owns it is destroyed.
    m_pollTimer->stop();
    closeProcesses();
    m_modules.clear();
    m_infos.clear();
    m_tracker = nullptr;
    m_link.reset();
    // The connected test captures the raw link, so it must not outlive it.
    m_linkConnected = nullptr;
}

void BusWorker::reportLink()
{
    if (!m_link) {
        emit linkStateChanged(false, QStringLiteral("not connected"));
        return;
    }
    // Three cases: connected, down with the link's own reason, or simply not reachable.
    const bool connected = m_linkConnected && m_linkConnected();
    const QString reason = m_link->linkState() == zkIOInterface::Down ? m_link->linkStateReason() : QString();
    emit linkStateChanged(connected, connected          ? QStringLiteral("connected to %1").arg(m_linkName)
                                     : reason.isEmpty() ? QStringLiteral("%1 not reachable").arg(m_linkName)
                                                        : QStringLiteral("%1: %2").arg(m_linkName, reason));
    const qint64 processQuestions = m_processTracker ? m_processTracker->questions() : 0;
    const qint64 processFailures = m_processTracker ? m_processTracker->failures() : 0;
    // Questions and failures of both trackers are summed; m_tracker is set whenever a link exists.
    emit statistics(m_tracker->questions() + processQuestions, m_tracker->failures() + processFailures);
}

void BusWorker::scan(int first, int last, int timeoutMs)
{
    cancelScan();
    enqueue([this, first, last, timeoutMs] { scanNow(first, last, timeoutMs); });
}

void BusWorker::scanNow(int first, int last, int timeoutMs)
{
    emit scanStarted();
    if (!m_link) {
        emit message(QStringLiteral("Not connected"));
        emit scanFinished(0);
        return;
    }
    // Processes, adapters and infos of an earlier scan are dropped before the new scan.
    closeProcesses();
    m_modules.clear();
    m_infos.clear();

    BusScanner scanner(m_link.get());
    // Both ends are clamped to 0..31 before narrowing, e.g. 40 becomes 31.
    scanner.setRange(quint8(qBound(0, first, 31)), quint8(qBound(0, last, 31)));
    scanner.setScanTimeout(timeoutMs);
    connect(&scanner, &BusScanner::progress, this, &BusWorker::scanProgress);
    connect(&scanner, &BusScanner::moduleFound, this, [this](const BusModule &module) {
        ModuleInfo info;
        info.address = module.address;
        info.type = module.type;
        info.modification = module.modification;
        info.hardwareVersion = module.hardwareVersion;
        info.firmwareVersion = module.firmwareVersion;
        info.description = module.description;
        // A UDID equal to cUDID() is left out of the info.
        if (module.udid != cUDID())
            info.udid = module.udid.toByteArray();
        info.kind = moduleKindFromIdentity(info.type, info.modification);
        m_modules[info.address] = ModuleAdapter::create(info, m_link.get());
        m_infos[info.address] = info;
        emit moduleFound(info);
    });
    // Points at the stack object only while scan() runs, so that cancelScan() can reach it from
    // inside the scan's waits.
    m_scanner = &scanner;
    // Empty addresses are expected to stay silent: they are not errors.
    m_tracker->setQuiet(true);
    const int found = scanner.scan();
    m_tracker->setQuiet(false);
    m_scanner = nullptr;
    // A negative result from scan() is reported as zero modules.
    emit scanFinished(qMax(0, found));

    // Each found module reads its constants and gets one poll before the link statistics go out.
    for (auto &entry : m_modules) {
        entry.second->readConstants();
        emitValues(entry.first, entry.second->poll());
    }
    reportLink();
}

void BusWorker::cancelScan()
{
    // Called inside the scan's own waits, on this thread.
    if (m_scanner)
        m_scanner->cancel();
}

void BusWorker::setPollPeriod(int ms)
{
    // Floors the period at 10 ms, so 0 becomes 10.
    m_pollTimer->setInterval(qMax(10, ms));
}

void BusWorker::setPolling(bool on)
{
    m_polling = on;
    // Without a link the timer stays stopped; openLink() starts it later.
    if (on && m_link)
        m_pollTimer->start();
    else
        m_pollTimer->stop();
}

void BusWorker::pollNow()
{
    // Cleared first so that the next timeout can queue another poll.
    m_pollQueued = false;
    if (!m_link)
        return;
    // A lost relay: one reconnect try per period, not one blocking try per module.
    if (m_linkConnected && !m_linkConnected() && !m_link->open()) {
        reportLink();
        return;
    }
    for (auto &entry : m_modules)
        emitValues(entry.first, entry.second->poll());
    reportLink();
}

void BusWorker::emitValues(quint8 address, bool answered)
{
    ModuleAdapter *module = adapter(address);
    if (!module)
        return;
    // Seconds since the link was opened, e.g. 2500 ms gives 2.5; the value is 0 when no link has
    // been opened yet.
    const double seconds = m_connectionClock.isValid() ? m_connectionClock.elapsed() / 1000.0 : 0.0;
    emit valuesUpdated(address, module->values(), seconds, answered);
}

ModuleAdapter *BusWorker::adapter(quint8 address) const
{
    const auto it = m_modules.find(address);
    return it == m_modules.end() ? nullptr : it->second.get();
}

void BusWorker::writeValue(quint8 address, const QString &name, const QString &text)
{
    enqueue([this, address, name, text] {
        ModuleAdapter *module = adapter(address);
        if (!module) {
            emit writeFinished(address, name, QStringLiteral("no such module"), false);
            return;
        }
        const auto result = module->write(name, text);
        const bool acknowledged = result == ModuleAdapter::WriteResult::Acknowledged;
        emit writeFinished(address, name, writeResultText(result), acknowledged);
        if (acknowledged) {
            // Values outside the poll are read again through readConstants(), so the update shows
            // the written state.
            if (!isPolled(name))
                module->readConstants();
            emitValues(address, module->poll());
        }
        reportLink();
    });
}

void BusWorker::readConstants(quint8 address)
{
    enqueue([this, address] {
        if (ModuleAdapter *module = adapter(address))
            emitValues(address, module->readConstants());
    });
}

TemperatureRecycleInterface *BusWorker::recycle(quint8 address)
{
    // Only one recycle exists at a time; a request for another address destroys the current one.
    if (m_recycle && m_recycleAddress == address)
        return m_recycle.get();
    ModuleAdapter *module = processModule(address);
    TempDriverM1 *driver = module ? module->temperatureM1() : nullptr;
    if (!driver)
        return nullptr;
    m_recycle.reset();
    // The recycle gets the full process driver list built in processModule().
    m_recycle = std::make_unique<TemperatureRecycleInterface>(driver, &m_processDrivers);
    m_recycleAddress = address;
    connect(m_recycle.get(), &TemperatureRecycleInterface::stateChanged, this,
            [this, address](TemperatureRecycleState state) {
                emit recycleStateChanged(address, int(state), TemperatureRecycleInterface::stateName(state));
                reportProcesses();
            });
    // Progress reports start with the first process and stop in closeProcesses().
    m_processTimer->start();
    return m_recycle.get();
}

void BusWorker::startRecycle(quint8 address, quint32 heatingMs, quint32 thermalizationMs, quint32 coolingMs)
{
    enqueue([this, address, heatingMs, thermalizationMs, coolingMs] {
        TemperatureRecycleInterface *process = recycle(address);
        if (!process) {
            emit message(QStringLiteral("Module %1 is not a temperature module M1").arg(address));
            return;
        }
        process->startRecycle(heatingMs, thermalizationMs, coolingMs);
    });
}

void BusWorker::abortRecycle()
{
    enqueue([this] {
        if (!m_recycle || m_recycle->state() == TemperatureRecycleState::Idle)
            return;
        // Announced first, so the run ends as aborted rather than finished.
        emit m_recycle->stateChanged(TemperatureRecycleState::ProcessAborted);
        m_recycle->abort();
    });
}

AdvancedRelayControl *BusWorker::relayControl(quint8 address, int relay)
{
    const auto key = std::make_pair(address, relay);
    const auto it = m_relayControls.find(key);
    if (it != m_relayControls.end())
        return it->second.get();
    ModuleAdapter *module = processModule(address);
    TempDriverM1 *driver = module ? module->temperatureM1() : nullptr;
    // Only relays 0 and 1 of a temperature module M1 are accepted; relay 1 gives the mask 2.
    if (!driver || relay < 0 || relay > 1)
        return nullptr;
    // Enabled is the relay's set state: an off-period clears it for a while.
    auto control = std::make_unique<AdvancedRelayControl>(driver, 1 << relay, uint8_t(1));
    connect(control.get(), &AdvancedRelayControl::processFinished, this,
            [this, address, relay] { emit relayOffStateChanged(address, relay, false, 0); });
    auto *raw = control.get();
    // Kept until closeProcesses(), so a second request for the same relay reuses it.
    m_relayControls[key] = std::move(control);
    m_processTimer->start();
    return raw;
}

void BusWorker::relayOffPeriod(quint8 address, int relay, quint32 ms)
{
    enqueue([this, address, relay, ms] {
        AdvancedRelayControl *control = relayControl(address, relay);
        if (!control) {
            emit message(QStringLiteral("Module %1 has no relay %2").arg(address).arg(relay));
            return;
        }
        control->temporarySetRelayOff(ms);
        reportProcesses();
    });
}

ModuleAdapter *BusWorker::processModule(quint8 address)
{
    if (!m_link || m_infos.find(address) == m_infos.end())
        return nullptr;
    // Built once, lazily, from all known modules; later calls only look up the address.
    if (m_processModules.empty()) {
        zkIOInterfaceImpl *link = m_link.get();
        if (!m_tcpHost.isNull()) {
            // On TCP the processes get a second connection with its own tracker, which
            // reportLink() adds to its statistics; on RS485 they share the main link.
            auto own = std::make_unique<TrackedLink<zkTcpSocketIOInterface>>();
            own->setHost(m_tcpHost);
            own->setPort(m_tcpPort);
            m_processTracker = &own->tracker();
            own->open();
            m_processLink = std::move(own);
            link = m_processLink.get();
        }
        // The temperature modules M1 and every SSPD module, which a recycle protects.
        for (const auto &entry : m_infos) {
            const ModuleKind kind = entry.second.kind;
            // Other kinds get no process adapter, so processModule() returns null for them.
            if (kind != ModuleKind::TempM1 && kind != ModuleKind::SspdM0 && kind != ModuleKind::SspdM1)
                continue;
            auto module = ModuleAdapter::create(entry.second, link);
            m_processDrivers.append(module->driver());
            m_processModules[entry.first] = std::move(module);
        }
    }
    const auto it = m_processModules.find(address);
    return it == m_processModules.end() ? nullptr : it->second.get();
}

void BusWorker::closeProcesses()
{
    m_processTimer->stop();
    // Processes first: their destructors put the relays back through the drivers.
    m_recycle.reset();
    m_relayControls.clear();
    // The driver list is emptied before the modules it was filled from are destroyed, and the
    // tracker pointer before its link.
    m_processDrivers.clear();
    m_processModules.clear();
    m_processTracker = nullptr;
    m_processLink.reset();
}

void BusWorker::reportProcesses()
{
    // Recycle progress goes out only while a run is active; every relay control reports each
    // period, with remaining time only while it is off.
    if (m_recycle && m_recycle->state() != TemperatureRecycleState::Idle)
        emit recycleProgress(m_recycleAddress, int(m_recycle->progressValue()), m_recycle->remainingTime());
    for (const auto &entry : m_relayControls) {
        const bool off = entry.second->phase() == AdvancedRelayControl::TemporarilyOff;
        emit relayOffStateChanged(entry.first.first, entry.first.second, off,
                                  off ? entry.second->remainingTime() : 0);
    }
}

void BusWorker::findUnits()
{
    // Queued like bus work, so it runs after the operations already waiting.
    enqueue([this] { emit unitsFound(availableControlUnits()); });
}
