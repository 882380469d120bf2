#include "temperaturerecycleinterface.h"

#include "advancedrelaycontrol.h"
#include "sspddriverm0.h"
#include "sspddriverm1.h"
#include "tempdriverm1.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QSignalBlocker>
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

template<typename Driver>
SavedSspdParams readSspdParams(Driver *driver, int attempts)
{
    SavedSspdParams saved;
    bool ok = false;
    const float value = driver->dataValue0()->getValueSync(&ok, attempts);
    if (ok)
        saved.value = double(value);
    const auto status = driver->status()->getValueSync(&ok, attempts);
    if (ok)
        saved.flag = status.bit1;
    return saved;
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
    // First receiver: every announcement is recorded before anyone else sees it.
    connect(this, &TemperatureRecycleInterface::stateChanged, this,
            [this](TemperatureRecycleState state) { m_state = state; });

    m_stageTimer->setSingleShot(true);
    m_stageTimer->setTimerType(Qt::PreciseTimer);
    connect(m_stageTimer, &QTimer::timeout, this, &TemperatureRecycleInterface::restoreSSPDParams);
    connect(m_progressTimer, &QTimer::timeout, this, &TemperatureRecycleInterface::reportProgress);
    connect(m_relayControl2, &AdvancedRelayControl::processFinished, this,
            &TemperatureRecycleInterface::startWaitCoolingDown);
    connect(m_relayControl1, &AdvancedRelayControl::processFinished, this,
            [this] { announce(TemperatureRecycleState::Thermalization); });
}

TemperatureRecycleInterface::~TemperatureRecycleInterface()
{
    // The relay controls leave their relays at rest when they go, with a
    // synchronous write each; nothing of a run may react while they wait.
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
    // A new run replaces one in progress: its pending cooling end and
    // progress ticks must not land in the middle of this one.
    m_stageTimer->stop();
    m_progressTimer->stop();
    m_running = false;

    announce(TemperatureRecycleState::StartingRecycle);
    m_progressValue = 0;
    saveSspdParams();
    setupSspd();
    startHeating(heatingTime, thermalizationTime, coolingTime);
}

void TemperatureRecycleInterface::abort()
{
    m_stageTimer->stop();
    m_progressTimer->stop();
    {
        // The relay writes wait with events running; an off-period ending
        // inside them must not move an aborted run on to its next stage.
        const QSignalBlocker block2(m_relayControl2);
        const QSignalBlocker block1(m_relayControl1);
        m_relayControl2->stop();
        m_relayControl1->stop();
    }
    restoreSSPDParams();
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
    const bool thermalOk = m_relayControl2->checkState();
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
    if (m_state != TemperatureRecycleState::ProcessAborted)
        announce(TemperatureRecycleState::FinishRecycling);
    forEachSspd([this](QObject *object, auto *driver) {
        const auto saved = m_savedParams.constFind(object);
        const bool flag = saved != m_savedParams.cend() ? saved->flag : false;
        driver->statusBit1()->setValueSync(flag, nullptr, Attempts);
    });
    m_progressTimer->stop();
    m_running = false;
    m_cooling = false;
    m_progressValue = 0;
    announce(TemperatureRecycleState::Idle);
    emit progress(0);
}

void TemperatureRecycleInterface::startWaitCoolingDown()
{
    announce(TemperatureRecycleState::CoolingDown);
    m_cooling = true;
    m_coolingClock.start();
    m_stageTimer->start(int(std::min<uint32_t>(m_coolingTime, INT_MAX)));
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
void TemperatureRecycleInterface::forEachSspd(Function function)
{
    if (!m_sspdDrivers)
        return;
    // Each exchange processes events: work on a snapshot, and skip drivers
    // that went away meanwhile.
    QList<QPointer<QObject>> drivers;
    for (QObject *object : std::as_const(*m_sspdDrivers))
        drivers.append(object);
    for (const QPointer<QObject> &object : std::as_const(drivers)) {
        if (!object)
            continue;
        if (auto *m1 = qobject_cast<SspdDriverM1 *>(object.data()))
            function(object.data(), m1);
        else if (auto *m0 = qobject_cast<SspdDriverM0 *>(object.data()))
            function(object.data(), m0);
    }
}

void TemperatureRecycleInterface::announce(TemperatureRecycleState state)
{
    qCDebug(lcRecycle) << "stage" << stateName(state);
    emit stateChanged(state);
}

void TemperatureRecycleInterface::saveSspdParams()
{
    announce(TemperatureRecycleState::SavingParams);
    forEachSspd([this](QObject *object, auto *driver) {
        m_savedParams.insert(object, readSspdParams(driver, Attempts));
    });
}

void TemperatureRecycleInterface::setupSspd()
{
    announce(TemperatureRecycleState::SetupSSPD);
    forEachSspd([](QObject *, auto *driver) {
        driver->statusBit1()->setValueSync(true, nullptr, Attempts);
    });
}

void TemperatureRecycleInterface::startHeating(uint32_t h, uint32_t t, uint32_t c)
{
    announce(TemperatureRecycleState::Heating);
    m_heatingTime = h;
    m_thermalizationTime = t;
    m_coolingTime = c;
    const quint64 heatAndThermalize =
            std::min<quint64>(quint64(h) + t, std::numeric_limits<uint32_t>::max());

    m_running = true;
    m_cooling = false;
    m_runClock.start();
    m_relayControl1->temporarySetRelayOff(h);
    m_relayControl2->temporarySetRelayOff(uint32_t(heatAndThermalize));
    // A time of 0 made the control repeat its previous one: plan with what it runs.
    m_thermalizationEnd = quint64(m_relayControl2->toggleBackInterval());
    m_progressTimer->start(ProgressTickMs);
}
