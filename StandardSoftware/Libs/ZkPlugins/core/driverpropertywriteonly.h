#ifndef DRIVERPROPERTYWRITEONLY_H
#define DRIVERPROPERTYWRITEONLY_H

#include "driverproperty.h"

/*!
 * A value the module accepts but does not report, such as a switch: only the
 * writing half of DriverProperty<T> is public, so reading it does not compile.
 */
template<typename T>
class DriverPropertyWriteOnly : protected DriverProperty<T>
{
    friend class AbstractDriver;

public:
    using ValueType = T;

    DriverPropertyWriteOnly(AbstractDriver *driver, quint8 getterCode, quint8 setterCode)
        : DriverProperty<T>(driver, getterCode, setterCode)
    {
    }
    ~DriverPropertyWriteOnly() override = default;

    using DriverProperty<T>::acknowledgedCallbacks;
    using DriverProperty<T>::setValue;
    using DriverProperty<T>::setValueSync;
    using DriverProperty<T>::lastSentValue;
};

#endif // DRIVERPROPERTYWRITEONLY_H
