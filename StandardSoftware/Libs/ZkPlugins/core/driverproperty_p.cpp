/*
 * Carries a property's requests to its driver and records the payload it sent. send and sendAsync
 * record that payload only once the request is accepted. sendSync repeats send and wait until the
 * module answers, the attempts run out or the driver is deleted, then returns the data current at
 * that point.
 */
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
    // A property built without a driver stays unregistered, and send and sendAsync then fail at
    // once.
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
    // Recorded only after the driver accepted it, so a refused oversize payload leaves the
    // previous sentData in place.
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
    // With attempts of zero or less nothing is sent and ok becomes false.
    while (attempts > 0 && driver) {
        // The link's queue keeps a late reply to an earlier request from
        // passing for this one's answer.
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
    // bound tells a deleted driver apart from one that never existed; only after a deletion is the
    // empty array returned without touching members.
    if (bound && !driver)
        return QByteArray();
    return m_currentData;
}

void DriverProperty_p::sendAsync(quint8 code, const QByteArray &payload, int attempts,
                                 std::function<void(bool answered, const QString &why)> done)
{
    // Calls done directly, before returning, rather than later from the event loop.
    if (!m_driver || payload.size() > AbstractDriver::MaxPayloadSize) {
        done(false, QString());
        return;
    }
    m_sentData = payload;
    m_driver->exchange(code, payload, attempts, [done = std::move(done)](const AbstractDriver::ExchangeResult &result) {
        done(result.answered(),
             result.error == zkReply::NotAnswering ? result.errorString : QString());
    });
}
