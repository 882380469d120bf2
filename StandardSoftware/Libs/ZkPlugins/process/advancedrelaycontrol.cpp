#include "advancedrelaycontrol.h"

#include "crelaysstatus.h"
#include "tempdriverm1.h"

#include <QLoggingCategory>
#include <QPointer>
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
    // Leave the relay enabled, quietly: nothing of an off-period may follow,
    // and a destructor reports no failure.
    m_offPeriod.end();
    m_cycleTimer->stop();
    m_toggleBackTimer->stop();
    writeRelay(true);
}

bool AdvancedRelayControl::checkState()
{
    const QPointer<AdvancedRelayControl> self(this);
    const bool actual = getRelayState();
    if (!self)
        return false;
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
    if (writeRelay(enable) == WriteResult::Unanswered)
        emit writeFailed();
}

AdvancedRelayControl::WriteResult AdvancedRelayControl::writeRelay(bool enable)
{
    m_requestedState = enable;
    const uint8_t states = m_enabledLevel == (enable ? 1 : 0) ? uint8_t(m_relayMask) : 0;
    const cRelaysStatus value(uint8_t(m_relayMask), states);
    // One try at a time, so that a newer write (or the end of this object)
    // stops the remaining tries of this one: the last write requested is the
    // last one the module receives.
    const ProcessRun::Ticket write = m_write.begin();
    const bool answered = ProcessRun::retry(write, Attempts, [this, value](bool *ok) {
        if (m_driver)
            m_driver->relays()->setValueSync(value, ok, 1);
    });
    if (!write)
        return WriteResult::Superseded;
    return answered ? WriteResult::Answered : WriteResult::Unanswered;
}

bool AdvancedRelayControl::getRelayState()
{
    if (!m_driver)
        return false;
    const int mask = m_relayMask; // the read waits; this object may be gone after it
    bool ok = false;
    const cRelaysStatus status = m_driver->relays()->getValueSync(&ok, Attempts);
    return ok && (status.toByte() & mask) != 0;
}

void AdvancedRelayControl::temporarySetRelayOff(uint32_t timeBeforeToggleback)
{
    // The off-period this one replaces must not end inside the write below:
    // its toggle-back would switch the relay on during the new off-period.
    m_toggleBackTimer->stop();
    const ProcessRun::Ticket period = m_offPeriod.begin();
    if (timeBeforeToggleback != 0)
        m_toggleBackTimer->setInterval(timerMs(timeBeforeToggleback));
    m_phase = TemporarilyOff;

    const WriteResult result = writeRelay(false);
    if (!period)
        return; // stopped, replaced or deleted while the write waited
    if (result == WriteResult::Unanswered) {
        emit writeFailed();
        if (!period)
            return;
    }
    m_toggleBackTimer->start();
}

void AdvancedRelayControl::stop()
{
    // Everything before the write: it processes events while it waits, and
    // an off-period must not end (and announce itself) inside it.
    m_offPeriod.end();
    m_cycleTimer->stop();
    m_toggleBackTimer->stop();
    m_mismatchAllowance = AllowanceAfterStop;
    m_phase = Idle;
    setRelay(true);
}

void AdvancedRelayControl::cancel()
{
    m_offPeriod.end();
    m_write.end();
    m_cycleTimer->stop();
    m_toggleBackTimer->stop();
    m_phase = Idle;
}

void AdvancedRelayControl::startCycle(uint32_t period, uint32_t offTime, bool singleShot)
{
    const uint32_t interval = std::max(period, MinimumPeriodMs);
    const QPointer<AdvancedRelayControl> self(this);
    stop();
    if (!self)
        return;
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
    const ProcessRun::Ticket period = m_offPeriod.current();
    if (!period)
        return;
    const WriteResult result = writeRelay(true);
    if (!period)
        return; // stopped, replaced or deleted while the write waited: it announces nothing
    if (result == WriteResult::Unanswered) {
        emit writeFailed();
        if (!period)
            return;
    }
    m_offPeriod.end();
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
