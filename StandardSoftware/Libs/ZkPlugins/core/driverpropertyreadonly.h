#ifndef DRIVERPROPERTYREADONLY_H
#define DRIVERPROPERTYREADONLY_H

#include "driverproperty.h"

/*!
 * A value the module reports but does not accept: only the reading half of
 * DriverProperty<T> is public, so writing it does not compile.
 */
template<typename T>
class DriverPropertyReadOnly : protected DriverProperty<T>
{
    friend class AbstractDriver;

public:
    using ValueType = T;

    DriverPropertyReadOnly(AbstractDriver *driver, quint8 getterCode, quint8 setterCode)
        : DriverProperty<T>(driver, getterCode, setterCode)
    {
    }
    ~DriverPropertyReadOnly() override = default;

    using DriverProperty<T>::receivedCallbacks;
    using DriverProperty<T>::requestValue;
    using DriverProperty<T>::getValueSync;
    using DriverProperty<T>::setCurrentValue;
    using DriverProperty<T>::currentValue;
};

#endif // DRIVERPROPERTYREADONLY_H
