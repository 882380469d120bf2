#ifndef SIMBUS_H
#define SIMBUS_H

#include "busreply.h"
#include "faultprofile.h"
#include "simmodule.h"

#include <QMap>
#include <QRandomGenerator>

/*!
 * The modules of the simulated control unit, keyed by bus address, with the
 * bus-wide faults and the one random generator that decides them (so a run is
 * reproducible from its seed). Both transports, TCP relay and pseudo-terminal,
 * serve the same bus.
 */
class SimBus
{
public:
    explicit SimBus(quint32 seed = 1);

    //! Adds a module with its kind's defaults; false if the address is taken.
    bool addModule(quint8 address, const ModuleKind *kind);
    SimModule *module(quint8 address);
    const QMap<quint8, SimModule> &modules() const { return m_modules; }

    void setFaults(const FaultProfile &faults) { m_faults = faults; }
    const FaultProfile &faults() const { return m_faults; }

    //! Passes one request to the module at \a address and decides its faults.
    BusReply request(quint8 address, quint8 command, const QByteArray &payload);

    QRandomGenerator &random() { return m_random; }

    //! "addr 3 sspd-m0" for the traffic log.
    QString describe(quint8 address) const;
    //! The name of \a command in the kind of the module at \a address.
    QString commandName(quint8 address, quint8 command) const;

private:
    QMap<quint8, SimModule> m_modules;
    FaultProfile m_faults;
    QRandomGenerator m_random;
};

#endif // SIMBUS_H
