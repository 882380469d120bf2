#include "driverproperty_p.h"

#include "abstractdriver.h"
#include "callbacktable.h"

#include <QPointer>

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
    // Whatever runs inside the waits may delete the driver, and this property
    // with it: after that, nothing of this object may be touched.
    const QPointer<AbstractDriver> driver(m_driver);
    const bool bound = m_driver != nullptr;
    bool answered = false;
    while (attempts > 0 && driver) {
        // A late reply to an earlier request must not pass for this one's answer.
        if (!driver->waitForQuietLink())
            break;
        if (!send(code, payload))
            break;
        --attempts;
        if (driver->waitForAnswer()) {
            answered = true;
            break;
        }
    }
    if (ok)
        *ok = answered;
    if (bound && !driver)
        return QByteArray();
    return m_currentData;
}
