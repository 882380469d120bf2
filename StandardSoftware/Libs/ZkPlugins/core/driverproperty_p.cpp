#include "driverproperty_p.h"

#include "abstractdriver.h"
#include "callbacktable.h"

DriverProperty_p::DriverProperty_p(AbstractDriver *driver, quint8 getterCode, quint8 setterCode)
    : m_driver(driver)
    , m_getterCode(getterCode)
    , m_setterCode(setterCode)
    , m_receivedCallbacks(new CallbackTable)
    , m_acknowledgedCallbacks(new CallbackTable)
{
    if (m_driver)
        m_driver->registerProperty(this);
}

DriverProperty_p::~DriverProperty_p()
{
    delete m_receivedCallbacks;
    delete m_acknowledgedCallbacks;
}

CallbackTable *DriverProperty_p::receivedCallbacks()
{
    return m_receivedCallbacks;
}

CallbackTable *DriverProperty_p::acknowledgedCallbacks()
{
    return m_acknowledgedCallbacks;
}

bool DriverProperty_p::send(quint8 code, const QByteArray &payload)
{
    if (!m_driver || !m_driver->sendRequest(code, payload))
        return false;
    m_sentData = payload;
    return true;
}

QByteArray DriverProperty_p::sendSync(quint8 code, const QByteArray &payload, bool *ok,
                                      int attempts)
{
    bool answered = false;
    while (attempts > 0) {
        if (!send(code, payload))
            break;
        --attempts;
        if (m_driver->waitForAnswer()) {
            answered = true;
            break;
        }
    }
    if (ok)
        *ok = answered;
    return m_currentData;
}
