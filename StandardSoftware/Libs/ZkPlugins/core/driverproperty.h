#ifndef DRIVERPROPERTY_H
#define DRIVERPROPERTY_H

#include "driverproperty_p.h"
#include "zkvaluecodec.h"

class AbstractDriver;

/*!
 * A readable and writable module value of type \a T.
 *
 * requestValue() and setValue() only send; getValueSync() and setValueSync()
 * also wait, up to \a attempts times, and report through \a ok (may be null)
 * whether the module answered. currentValue() decodes the last reply or the
 * value set locally with setCurrentValue(); lastSentValue() decodes the last
 * payload sent.
 */
template<typename T>
class DriverProperty : protected DriverProperty_p
{
    friend class AbstractDriver;

public:
    using ValueType = T;
    using Codec = ZkValueCodec<T>;

    DriverProperty(AbstractDriver *driver, quint8 getterCode, quint8 setterCode)
        : DriverProperty_p(driver, getterCode, setterCode)
    {
    }
    ~DriverProperty() override = default;

    CallbackTable *receivedCallbacks() override { return DriverProperty_p::receivedCallbacks(); }
    CallbackTable *acknowledgedCallbacks() override
    {
        return DriverProperty_p::acknowledgedCallbacks();
    }

    virtual void requestValue() { send(getterCode(), QByteArray()); }
    virtual T getValueSync(bool *ok = nullptr, int attempts = 1)
    {
        return Codec::decode(sendSync(getterCode(), QByteArray(), ok, attempts));
    }
    virtual void setCurrentValue(const T &value) { setCurrentData(Codec::encode(value)); }
    virtual T currentValue() const { return Codec::decode(currentData()); }
    virtual void setValue(const T &value) { send(setterCode(), Codec::encode(value)); }
    virtual void setValueSync(const T &value, bool *ok = nullptr, int attempts = 1)
    {
        sendSync(setterCode(), Codec::encode(value), ok, attempts);
    }
    virtual T lastSentValue() const { return Codec::decode(sentData()); }
};

#endif // DRIVERPROPERTY_H
