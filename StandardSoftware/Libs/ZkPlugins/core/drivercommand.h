#ifndef DRIVERCOMMAND_H
#define DRIVERCOMMAND_H

#include "driverproperty_p.h"
#include "zkplugins_export.h"

/*!
 * A command without a value: execute() sends the setter code with an empty
 * payload, executeSync() also waits for the acknowledgement.
 */
class ZKPLUGINS_EXPORT DriverCommand : protected DriverProperty_p
{
    friend class AbstractDriver;

public:
    DriverCommand(AbstractDriver *driver, quint8 getterCode, quint8 setterCode);
    ~DriverCommand() override;

    using DriverProperty_p::acknowledgedCallbacks;
    using DriverProperty_p::receivedCallbacks;

    void execute();
    //! \a ok (may be null) receives whether the module acknowledged.
    void executeSync(bool *ok = nullptr, int attempts = 1);
};

#endif // DRIVERCOMMAND_H
