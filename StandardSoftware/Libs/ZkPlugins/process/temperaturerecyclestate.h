#ifndef TEMPERATURERECYCLESTATE_H
#define TEMPERATURERECYCLESTATE_H

#include <QDebug>
#include <QMetaType>
#include <QtGlobal>

/*!
 * Stages of a temperature-recycling run, in the order a run announces them
 * (ProcessAborted is only ever announced by a caller). The display texts are
 * TemperatureRecycleInterface::stateName(). Unscoped, so that a state compares
 * with its number as well as with its name.
 */
enum TemperatureRecycleState : quint32 {
    Idle = 0,
    SavingParams = 1,
    SetupSSPD = 2,
    StartingRecycle = 3,
    Heating = 4,
    Thermalization = 5,
    CoolingDown = 6,
    FinishRecycling = 7,
    ProcessAborted = 8,
};

inline QDebug operator<<(QDebug debug, TemperatureRecycleState state)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << quint32(state);
    return debug;
}

Q_DECLARE_METATYPE(TemperatureRecycleState)

#endif // TEMPERATURERECYCLESTATE_H
