#include "temperaturerecycleinterface.h"

#include "advancedrelaycontrol.h"
#include "sspddriverm0.h"
#include "sspddriverm1.h"
#include "tempdriverm1.h"
#include "zkmetatyperegistry.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <limits>

Q_LOGGING_CATEGORY(lcRecycle, "zk.process.recycle", QtWarningMsg)

namespace {

// Relay 0 heats while set (enabled at level 0); relay 1 is cleared while
// heating and thermalizing (enabled at level 1).
constexpr int HeatingRelayMask = 1;
constexpr uint8_t HeatingRelayEnabledLevel = 0;
constexpr int ThermalRelayMask = 2;
constexpr uint8_t ThermalRelayEnabledLevel = 1;

// Both reads of one module, each try only while the run is current.
template<typename Driver>
SavedSspdParams readSspdParams(const ProcessRun::Ticket &run, const QPointer<Driver> &driver,
                               int attempts)
{
    SavedSspdParams saved;
    float value = 0.0f;
    if (ProcessRun::retry(run, attempts, [&](bool *ok) {
            if (driver)
                value = driver->dataValue0()->getValueSync(ok, 1);
        }))
        saved.value = double(value);
    bool bit1 = saved.flag;
    if (ProcessRun::retry(run, attempts, [&](bool *ok) {
            if (driver)
                bit1 = driver->status()->getValueSync(ok, 1).bit1;
        }))
        saved.flag = bit1;
    return saved;
}

template<typename Driver>
void writeStatusBit1(const ProcessRun::Ticket &run, const QPointer<Driver> &driver, bool flag,
                     int attempts)
{
    ProcessRun::retry(run, attempts, [&](bool *ok) {
        if (driver)
            driver->statusBit1()->setValueSync(flag, ok, 1);
    });
}

} // namespace

TemperatureRecycleInterface::TemperatureRecycleInterface(TempDriverM1 *relayDriver,
                                                         QList<QObject *> *sspdDrivers,
                                                         QObject *parent)
    : QObject(parent)
    , m_progressTimer(new QTimer(this))
    , m_stageTimer(new QTimer(this))
    , m_relayControl2(new AdvancedRelayControl(relayDriver, ThermalRelayMask,
                                               ThermalRelayEnabledLevel, this))
    , m_relayControl1(new AdvancedRelayControl(relayDriver, HeatingRelayMask,
                                               HeatingRelayEnabledLevel, this))
    , m_sspdDrivers(sspdDrivers)
{
    // Receivers connected by signature with a queued connection look the state up by name.
    ZkMetaTypeRegistry::add<TemperatureRecycleState>();
    // First receiver: every announcement is recorded before anyone else sees it.
    connect(this, &TemperatureRecycleInterface::stateChanged, this,
            [this](TemperatureRecycleState state) { m_state = state; });

    m_stageTimer->setSingleShot(true);
    m_stageTimer->setTimerType(Qt::PreciseTimer);
    connect(m_stageTimer, &QTimer::timeout, this, [this] {
        if (inRelayStages())
            finish(m_run.current());
    });
    connect(m_progressTimer, &QTimer::timeout, this, &TemperatureRecycleInterface::reportProgress);
    connect(m_relayControl2, &AdvancedRelayControl::processFinished, this,
            &TemperatureRecycleInterface::thermalizationEnded);
    connect(m_relayControl1, &AdvancedRelayControl::processFinished, this,
            &TemperatureRecycleInterface::heatingEnded);
    connect(m_relayControl2, &AdvancedRelayControl::writeFailed, this,
            &TemperatureRecycleInterface::relayWriteFailed);
    connect(m_relayControl1, &AdvancedRelayControl::writeFailed, this,
            &TemperatureRecycleInterface::relayWriteFailed);
}

TemperatureRecycleInterface::~TemperatureRecycleInterface()
{
    // A run waiting somewhere below on this stack stops at its next check.
    // The relay controls leave their relays at rest when they go, with a
    // synchronous write each; nothing of a run may react while they wait.
    m_run.end();
    m_progressTimer->stop();
    m_stageTimer->stop();
    m_relayControl2->disconnect(this);
    m_relayControl1->disconnect(this);
    delete m_relayControl2;
    delete m_relayControl1;
}

void TemperatureRecycleInterface::startRecycle(uint32_t heatingTime, uint32_t thermalizationTime,
                                               uint32_t coolingTime)
{
    // A new run replaces one in progress at once: its pending stage ends,
    // progress ticks, off-periods and tries must not land in this one. The
    // relays stay as they are; this run's heating writes them again.
    const Ticket run = m_run.begin();
    m_finishing = false;
    m_runFailed = false;
    m_heatingEnded = false;
    m_thermalizationEnded = false;
    m_stageTimer->stop();
    m_progressTimer->stop();
    m_relayControl2->cancel();
    m_relayControl1->cancel();
    m_running = false;
    m_cooling = false;

    announce(TemperatureRecycleState::StartingRecycle);
    if (!run)
        return;
    m_progressValue = 0;
    saveSspdParams(run);
    if (!run)
        return;
    setupSspd(run);
    if (!run)
        return;
    startHeating(run, heatingTime, thermalizationTime, coolingTime);
}

void TemperatureRecycleInterface::abort()
{
    if (m_run.isActive() && m_finishing)
        return; // already ending: one FinishRecycling and one Idle per run
    // Outside a run the relays are rested and the modules restored all the same.
    endRun(m_run.isActive() ? m_run.current() : m_run.begin());
}

int TemperatureRecycleInterface::remainingTime() const
{
    if (const int remaining = m_relayControl1->remainingTime())
        return remaining;
    if (const int remaining = m_relayControl2->remainingTime())
        return remaining;
    return m_stageTimer->remainingTime();
}

bool TemperatureRecycleInterface::relayState(int relay)
{
    switch (relay) {
    case HeatingRelayMask:
        return m_relayControl1->getRelayState();
    case ThermalRelayMask:
        return m_relayControl2->getRelayState();
    default:
        return false;
    }
}

bool TemperatureRecycleInterface::lastRelayState(int relay) const
{
    switch (relay) {
    case HeatingRelayMask:
        return m_relayControl1->lastReadState();
    case ThermalRelayMask:
        return m_relayControl2->lastReadState();
    default:
        return false;
    }
}

bool TemperatureRecycleInterface::checkRelays()
{
    // Both are read every time, so both keep their mismatch counts current.
    const QPointer<TemperatureRecycleInterface> self(this);
    const bool thermalOk = m_relayControl2->checkState();
    if (!self)
        return false;
    const bool heatingOk = m_relayControl1->checkState();
    return thermalOk && heatingOk;
}

QString TemperatureRecycleInterface::stateName(TemperatureRecycleState state)
{
    switch (state) {
    case TemperatureRecycleState::SavingParams:
        return QStringLiteral("Saving Params");
    case TemperatureRecycleState::SetupSSPD:
        return QStringLiteral("Setup SSPD");
    case TemperatureRecycleState::StartingRecycle:
        return QStringLiteral("Starting Recycle");
    case TemperatureRecycleState::Heating:
        return QStringLiteral("Heating");
    case TemperatureRecycleState::Thermalization:
        return QStringLiteral("Thermalization");
    case TemperatureRecycleState::CoolingDown:
        return QStringLiteral("Cooling Down");
    case TemperatureRecycleState::FinishRecycling:
        return QStringLiteral("Finish Recycling");
    case TemperatureRecycleState::ProcessAborted:
        return QStringLiteral("Process Aborted");
    case TemperatureRecycleState::Idle:
        break;
    }
    return QString();
}

void TemperatureRecycleInterface::restoreSSPDParams()
{
    if (m_run.isActive()) {
        // Restoring in the middle of a run would leave its relays and
        // off-periods going after Idle: end the run instead.
        if (!m_finishing)
            endRun(m_run.current());
        return;
    }
    const Ticket run = m_run.begin();
    m_finishing = true;
    finish(run);
}

void TemperatureRecycleInterface::startWaitCoolingDown()
{
    if (!inRelayStages())
        return;
    const Ticket run = m_run.current();
    announce(TemperatureRecycleState::CoolingDown);
    if (!run)
        return;
    m_cooling = true;
    m_coolingClock.start();
    m_stageTimer->start(int(std::min<uint32_t>(m_coolingTime, INT_MAX)));
}

void TemperatureRecycleInterface::heatingEnded()
{
    if (!inRelayStages() || m_heatingEnded)
        return;
    const Ticket run = m_run.current();
    m_heatingEnded = true;
    announce(TemperatureRecycleState::Thermalization);
    if (!run)
        return;
    // Relay 1's off-period may have ended inside relay 0's slow write.
    if (m_thermalizationEnded)
        startWaitCoolingDown();
}

void TemperatureRecycleInterface::thermalizationEnded()
{
    if (!inRelayStages() || m_thermalizationEnded)
        return;
    m_thermalizationEnded = true;
    // Stages go in order: cooling starts once heating has ended too.
    if (m_heatingEnded)
        startWaitCoolingDown();
}

void TemperatureRecycleInterface::relayWriteFailed()
{
    // Writes of an ending run (abort, a failure already handled) do not count.
    if (!inRelayStages())
        return;
    qCInfo(lcRecycle) << "the relay module does not answer; recycling stopped";
    m_runFailed = true;
    endRun(m_run.current());
}

void TemperatureRecycleInterface::endRun(const Ticket &run)
{
    m_finishing = true;
    m_stageTimer->stop();
    m_progressTimer->stop();
    m_relayControl2->stop();
    if (!run)
        return;
    m_relayControl1->stop();
    if (!run)
        return;
    finish(run);
}

void TemperatureRecycleInterface::finish(const Ticket &run)
{
    m_finishing = true;
    m_stageTimer->stop();
    m_progressTimer->stop();
    if (m_state != TemperatureRecycleState::ProcessAborted) {
        announce(TemperatureRecycleState::FinishRecycling);
        if (!run)
            return;
    }
    forEachSspd(run, [this, &run](QObject *object, const auto &driver) {
        const auto saved = m_savedParams.constFind(object);
        const bool flag = saved != m_savedParams.cend() ? saved->flag : false;
        writeStatusBit1(run, driver, flag, Attempts);
    });
    if (!run)
        return;
    m_running = false;
    m_cooling = false;
    m_progressValue = 0;
    const bool failed = m_runFailed;
    // The run stays current until its last signal: a receiver that starts a
    // new run silences the rest of this one.
    announce(TemperatureRecycleState::Idle);
    if (!run)
        return;
    emit progress(0);
    if (!run)
        return;
    if (failed) {
        emit recycleFailed();
        if (!run)
            return;
    }
    m_run.end();
}

uint8_t TemperatureRecycleInterface::reportProgress()
{
    if (m_running) {
        const quint64 total = m_thermalizationEnd + m_coolingTime;
        const quint64 done = m_cooling
                ? m_thermalizationEnd
                        + std::min<quint64>(quint64(m_coolingClock.elapsed()), m_coolingTime)
                : std::min<quint64>(quint64(m_runClock.elapsed()), m_thermalizationEnd);
        const quint64 value = total == 0 ? m_progressConstant : done * m_progressConstant / total;
        m_progressValue = std::max(m_progressValue,
                                   uint32_t(std::min<quint64>(value, m_progressConstant)));
    }
    emit progress(m_progressValue);
    return uint8_t(m_progressValue & 0xFF);
}

template<typename Function>
void TemperatureRecycleInterface::forEachSspd(const Ticket &run, Function function)
{
    if (!m_sspdDrivers)
        return;
    // Each exchange processes events: work on a snapshot, skip drivers that
    // went away meanwhile, and stop with the run.
    QList<QPointer<QObject>> drivers;
    for (QObject *object : std::as_const(*m_sspdDrivers))
        drivers.append(object);
    for (const QPointer<QObject> &object : std::as_const(drivers)) {
        if (!run)
            return;
        if (!object)
            continue;
        if (auto *m1 = qobject_cast<SspdDriverM1 *>(object.data()))
            function(object.data(), QPointer<SspdDriverM1>(m1));
        else if (auto *m0 = qobject_cast<SspdDriverM0 *>(object.data()))
            function(object.data(), QPointer<SspdDriverM0>(m0));
    }
}

void TemperatureRecycleInterface::announce(TemperatureRecycleState state)
{
    qCDebug(lcRecycle) << "stage" << stateName(state);
    emit stateChanged(state);
}

void TemperatureRecycleInterface::saveSspdParams(const Ticket &run)
{
    announce(TemperatureRecycleState::SavingParams);
    forEachSspd(run, [this, &run](QObject *object, const auto &driver) {
        const SavedSspdParams saved = readSspdParams(run, driver, Attempts);
        if (run)
            m_savedParams.insert(object, saved);
    });
}

void TemperatureRecycleInterface::setupSspd(const Ticket &run)
{
    announce(TemperatureRecycleState::SetupSSPD);
    forEachSspd(run, [&run](QObject *, const auto &driver) {
        writeStatusBit1(run, driver, true, Attempts);
    });
}

void TemperatureRecycleInterface::startHeating(const Ticket &run, uint32_t h, uint32_t t,
                                               uint32_t c)
{
    announce(TemperatureRecycleState::Heating);
    if (!run)
        return;
    m_heatingTime = h;
    m_thermalizationTime = t;
    m_coolingTime = c;
    const quint64 heatAndThermalize =
            std::min<quint64>(quint64(h) + t, std::numeric_limits<uint32_t>::max());

    m_running = true;
    m_cooling = false;
    m_runClock.start();
    // An unanswered write fails the run from inside these calls.
    m_relayControl1->temporarySetRelayOff(h);
    if (!run)
        return;
    m_relayControl2->temporarySetRelayOff(uint32_t(heatAndThermalize));
    if (!run)
        return;
    // A time of 0 made the control repeat its previous one: plan with what it runs.
    m_thermalizationEnd = quint64(m_relayControl2->toggleBackInterval());
    m_progressTimer->start(ProgressTickMs);
}
