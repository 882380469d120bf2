#ifndef ADVANCEDRELAYCONTROL_H
#define ADVANCEDRELAYCONTROL_H

#include "processrun.h"
#include "zkplugins_export.h"

#include <QObject>
#include <QPointer>

#include <cstdint>

class QTimer;
class TempDriverM1;

/*!
 * Drives one relay of a temperature module (model 1) by a logical state.
 *
 * \a relayMask names the relay (1: relay 0, 2: relay 1) and \a enabledLevel
 * the state bit that means enabled; every write names only this relay in its
 * change mask. The relay can be switched off for a while and back on by
 * itself (processFinished() marks the return), also periodically. checkState()
 * compares the module's report with the requested state and forgives a few
 * consecutive mismatches, since the module needs a moment to switch.
 *
 * Every write and read is synchronous (five attempts) and processes events
 * while it waits. The constructor reads the relay once so that the requested
 * state starts as the relay's present one; the destructor leaves the relay
 * enabled.
 *
 * Each off-period and each write has an identity: stop(), cancel(), a new
 * off-period or a newer write ends the older one at once, and an ended one
 * neither writes again (no further tries) nor announces anything. A write
 * that stays unanswered emits writeFailed(). The driver is watched: once it
 * is gone the control writes nothing and reads false.
 */
class ZKPLUGINS_EXPORT AdvancedRelayControl : public QObject
{
    Q_OBJECT
public:
    enum Phase { Idle = 0, Cycling = 1, TemporarilyOff = 2 };

    static constexpr int DefaultToggleBackMs = 10000;
    static constexpr uint32_t MinimumPeriodMs = 500;
    static constexpr int Attempts = 5;

    AdvancedRelayControl(TempDriverM1 *driver, int relayMask, uint8_t enabledLevel,
                         QObject *parent = nullptr);
    ~AdvancedRelayControl() override;

    /*!
     * Off-pulses of \a offTime ms, the first after \a period ms (at least
     * 500 ms), later ones every offTime + period ms; one pulse only when
     * \a singleShot. Replaces a running cycle.
     */
    void startCycle(uint32_t period, uint32_t offTime, bool singleShot);
    //! Time to the next pulse (cycling) or to the end of the off-period
    //! (temporarily off); 0 when idle, -1 when the relevant timer is not running.
    int remainingTime() const;
    //! Length of an off-period started without a time of its own.
    int toggleBackInterval() const;
    //! Ends an off-period or a cycle without writing: the relay stays as it
    //! is and nothing is announced.
    void cancel();

    int phase() const { return m_phase; }
    void setPhase(const int &phase) { m_phase = phase; }
    bool requestedState() const { return m_requestedState; }
    bool lastReadState() const { return m_lastReadState; }
    void setLastReadState(bool state) { m_lastReadState = state; }

signals:
    void processFinished();
    //! A relay write of this control stayed unanswered after all its tries
    //! (or the driver is gone). A write ended by a newer one does not count.
    void writeFailed();

public slots:
    bool checkState();
    void setRelay(bool enable);
    //! The relay's physical state bit; false when the module does not answer.
    bool getRelayState();
    //! Disables the relay for \a timeBeforeToggleback ms, or when 0 for the
    //! last non-zero time given (10 s at first).
    void temporarySetRelayOff(uint32_t timeBeforeToggleback = 0);
    //! Re-enables the relay and cancels pulses; emits nothing.
    void stop();

private:
    enum class WriteResult { Answered, Unanswered, Superseded };

    //! Superseded: a newer write or the end of the object stopped the tries;
    //! the caller must not touch the object before checking its own run.
    WriteResult writeRelay(bool enable);
    void toggleBack();
    void cycleStep();

    QPointer<TempDriverM1> m_driver;
    int m_phase = Idle;
    uint8_t m_enabledLevel;
    bool m_requestedState = false;
    bool m_lastReadState = false;
    int m_mismatchAllowance = 5;
    int m_relayMask;
    QTimer *m_cycleTimer;
    QTimer *m_toggleBackTimer;
    int m_cycleInterval = 0;
    uint32_t m_cycleOffTime = 0;
    ProcessRun m_offPeriod;
    ProcessRun m_write;
};

#endif // ADVANCEDRELAYCONTROL_H
