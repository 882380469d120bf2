#include "advancedrelaycontrol.h"

#include "crelaysstatus.h"
#include "tempdriverm1.h"

#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <climits>

Q_LOGGING_CATEGORY(lcRelay, "zk.process.relay", QtWarningMsg)

namespace {

constexpr int FreshAllowance = 5;
// After stop() the relay is expected to follow quickly; tolerate less.
constexpr int AllowanceAfterStop = 2;

// QTimer takes int milliseconds; longer times are cut rather than wrapped negative.
int timerMs(quint64 ms)
{
    return int(std::min<quint64>(ms, INT_MAX));
}

} // namespace

AdvancedRelayControl::AdvancedRelayControl(TempDriverM1 *driver, int relayMask,
                                           uint8_t enabledLevel, QObject *parent)
    : QObject(parent)
    , m_driver(driver)
    , m_enabledLevel(enabledLevel)
    , m_mismatchAllowance(FreshAllowance)
    , m_relayMask(relayMask)
    , m_cycleTimer(new QTimer(this))
    , m_toggleBackTimer(new QTimer(this))
{
    m_cycleTimer->setTimerType(Qt::PreciseTimer);
    m_toggleBackTimer->setTimerType(Qt::PreciseTimer);
    m_toggleBackTimer->setSingleShot(true);
    m_toggleBackTimer->setInterval(DefaultToggleBackMs);
    // Adopt the relay's present state: construction must not switch anything.
    m_requestedState = m_enabledLevel == (getRelayState() ? 1 : 0);
    connect(m_toggleBackTimer, &QTimer::timeout, this, &AdvancedRelayControl::toggleBack);
    connect(m_cycleTimer, &QTimer::timeout, this, &AdvancedRelayControl::cycleStep);
}

AdvancedRelayControl::~AdvancedRelayControl()
{
    stop();
}

bool AdvancedRelayControl::checkState()
{
    const bool actual = getRelayState();
    m_lastReadState = actual;
    const bool expected = m_enabledLevel == (m_requestedState ? 1 : 0);
    if (actual == expected) {
        m_mismatchAllowance = FreshAllowance;
        return true;
    }
    const int allowance = m_mismatchAllowance;
    if (m_mismatchAllowance > 0)
        --m_mismatchAllowance;
    qCDebug(lcRelay) << "relay" << m_relayMask << "mismatch, allowance left" << m_mismatchAllowance;
    return allowance > 0;
}

void AdvancedRelayControl::setRelay(bool enable)
{
    m_requestedState = enable;
    const uint8_t states = m_enabledLevel == (enable ? 1 : 0) ? uint8_t(m_relayMask) : 0;
    if (m_driver)
        m_driver->relays()->setValueSync(cRelaysStatus(uint8_t(m_relayMask), states), nullptr,
                                         Attempts);
}

bool AdvancedRelayControl::getRelayState()
{
    if (!m_driver)
        return false;
    bool ok = false;
    const cRelaysStatus status = m_driver->relays()->getValueSync(&ok, Attempts);
    return ok && (status.toByte() & m_relayMask) != 0;
}

void AdvancedRelayControl::temporarySetRelayOff(uint32_t timeBeforeToggleback)
{
    setRelay(false);
    m_phase = TemporarilyOff;
    if (timeBeforeToggleback != 0)
        m_toggleBackTimer->start(timerMs(timeBeforeToggleback));
    else
        m_toggleBackTimer->start();
}

void AdvancedRelayControl::stop()
{
    // Timers first: the write below processes events while it waits, and an
    // off-period must not end (and announce itself) inside it.
    m_cycleTimer->stop();
    m_toggleBackTimer->stop();
    setRelay(true);
    m_mismatchAllowance = AllowanceAfterStop;
    m_phase = Idle;
}

void AdvancedRelayControl::startCycle(uint32_t period, uint32_t offTime, bool singleShot)
{
    const uint32_t interval = std::max(period, MinimumPeriodMs);
    stop();
    m_cycleTimer->setSingleShot(singleShot);
    m_phase = Cycling;
    m_cycleInterval = timerMs(interval);
    m_cycleOffTime = offTime;
    m_cycleTimer->start(m_cycleInterval);
}

int AdvancedRelayControl::remainingTime() const
{
    switch (m_phase) {
    case Cycling:
        return m_cycleTimer->remainingTime();
    case TemporarilyOff:
        return m_toggleBackTimer->remainingTime();
    default:
        return 0;
    }
}

int AdvancedRelayControl::toggleBackInterval() const
{
    return m_toggleBackTimer->interval();
}

void AdvancedRelayControl::toggleBack()
{
    setRelay(true);
    // The write waits with events running; an off-period may have been
    // started again meanwhile, and then the relay is still temporarily off.
    if (m_toggleBackTimer->isActive())
        m_phase = TemporarilyOff;
    else
        m_phase = m_cycleTimer->isActive() ? Cycling : Idle;
    emit processFinished();
}

void AdvancedRelayControl::cycleStep()
{
    // Restarts a repeating timer from now: the next pulse starts after this
    // one's off time plus the on time.
    m_cycleTimer->setInterval(timerMs(quint64(m_cycleOffTime) + quint64(m_cycleInterval)));
    temporarySetRelayOff(m_cycleOffTime);
}
