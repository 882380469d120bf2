#ifndef TEMPERATURERECYCLEINTERFACE_H
#define TEMPERATURERECYCLEINTERFACE_H

#include "processrun.h"
#include "savedsspdparams.h"
#include "temperaturerecyclestate.h"
#include "zkplugins_export.h"

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <cstdint>

class AdvancedRelayControl;
class QTimer;
class TempDriverM1;

/*!
 * The temperature-recycling run of a temperature module, model 1.
 *
 * A run saves status bit 1 and value 0 of every SSPD module in the list and
 * sets bit 1 (protection), then heats (relay 0 set, relay 1 cleared) for h ms,
 * thermalizes (relay 0 back) until h + t ms, cools (relay 1 back) for c ms and
 * finally writes the saved bit 1 back to the SSPD modules. Each stage is
 * announced with stateChanged(), whose last value state() keeps. Heating and
 * thermalization are timed by the off-periods of the two relay controls, so a
 * time of 0 repeats that control's previous time (10 s at first).
 *
 * Progress: every 200 ms during a run, progress() reports the elapsed share
 * of the whole run (heating, thermalization and cooling as planned), scaled so
 * that progressConstant (10000) means complete. A stage that overruns its plan
 * holds the value at the stage's end until the next stage starts, the value
 * never exceeds 10000 and never goes backwards within a run; the end of a run
 * reports 0.
 *
 * Models 0 and 1 of the SSPD driver are recognised; other objects in the list
 * are skipped, and no list counts as an empty one. The list must outlive the
 * object; drivers in it and the relay driver are watched, and one that is
 * gone is left alone.
 *
 * Every exchange is synchronous and processes events while it waits, so
 * timers and callers act in the middle of a run. A run is one identity:
 * abort(), a new startRecycle() or the destruction end it at once, and no
 * step, try, frame or signal of an ended run follows. A run ends once, with
 * one FinishRecycling and one Idle (a run replaced by a new one announces
 * neither). A relay write that stays unanswered (or a relay driver that is
 * gone) fails the run: it ends as abort() ends it, relays back to rest as far
 * as the module answers, SSPD modules restored, FinishRecycling, Idle,
 * progress(0), and then recycleFailed(); lastRunFailed() tells it from then
 * until the next start. Unanswered SSPD reads and writes do not fail a run.
 */
class ZKPLUGINS_EXPORT TemperatureRecycleInterface : public QObject
{
    Q_OBJECT
public:
    static constexpr uint32_t ProgressConstant = 10000;
    static constexpr int ProgressTickMs = 200;
    static constexpr int Attempts = 5;

    TemperatureRecycleInterface(TempDriverM1 *relayDriver, QList<QObject *> *sspdDrivers,
                                QObject *parent = nullptr);
    ~TemperatureRecycleInterface() override;

    //! Times in milliseconds. A call during a run starts the run afresh.
    void startRecycle(uint32_t heatingTime, uint32_t thermalizationTime, uint32_t coolingTime);
    //! Ends a run at once: both relays back to rest, SSPD modules restored.
    //! Outside a run it does the same; while a run is ending it does nothing.
    void abort();
    void setSspdDrivers(QList<QObject *> *sspdDrivers) { m_sspdDrivers = sspdDrivers; }

    //! Milliseconds to the end of the current stage; -1 when none is timed.
    int remainingTime() const;
    //! Relay 1 is relay 0 of the module (heating), relay 2 is relay 1.
    bool relayState(int relay);
    bool lastRelayState(int relay) const;
    //! Both relays against their requested states, within the controls' tolerance.
    bool checkRelays();

    TemperatureRecycleState state() const { return m_state; }
    uint32_t progressValue() const { return m_progressValue; }
    //! Whether the last run ended because the relay module did not answer.
    bool lastRunFailed() const { return m_runFailed; }

    static QString stateName(TemperatureRecycleState state);

signals:
    void stateChanged(TemperatureRecycleState state);
    void progress(uint32_t value);
    //! After the Idle of a run that failed (see lastRunFailed()).
    void recycleFailed();

public slots:
    //! Outside a run: writes the saved bit 1 back, announces FinishRecycling
    //! and Idle. During a run it ends the run as abort() does.
    void restoreSSPDParams();
    //! Starts the cooling stage of the current run; nothing outside a run.
    void startWaitCoolingDown();
    uint8_t reportProgress();

private:
    using Ticket = ProcessRun::Ticket;

    template<typename Function>
    void forEachSspd(const Ticket &run, Function function);
    void announce(TemperatureRecycleState state);
    bool inRelayStages() const { return m_run.isActive() && !m_finishing; }
    void saveSspdParams(const Ticket &run);
    void setupSspd(const Ticket &run);
    void startHeating(const Ticket &run, uint32_t h, uint32_t t, uint32_t c);
    void heatingEnded();
    void thermalizationEnded();
    void relayWriteFailed();
    void endRun(const Ticket &run);
    void finish(const Ticket &run);

    QTimer *m_progressTimer;
    QTimer *m_stageTimer;
    uint32_t m_progressValue = 0;
    TemperatureRecycleState m_state = TemperatureRecycleState::Idle;
    uint32_t m_progressConstant = ProgressConstant;
    uint32_t m_heatingTime = 0;
    uint32_t m_thermalizationTime = 0;
    uint32_t m_coolingTime = 0;
    AdvancedRelayControl *m_relayControl2;
    AdvancedRelayControl *m_relayControl1;
    QList<QObject *> *m_sspdDrivers;
    QMap<QObject *, SavedSspdParams> m_savedParams;

    ProcessRun m_run;
    bool m_finishing = false; // the current run only ends from here on
    bool m_runFailed = false;
    bool m_heatingEnded = false;
    bool m_thermalizationEnded = false;

    // Progress bookkeeping of the current run.
    bool m_running = false;
    bool m_cooling = false;
    quint64 m_thermalizationEnd = 0; // planned, in ms from the start of heating
    QElapsedTimer m_runClock;
    QElapsedTimer m_coolingClock;
};

#endif // TEMPERATURERECYCLEINTERFACE_H
