#include "abstractdriver.h"

#include "callbacktable.h"
#include "driverproperty_p.h"

#include <QCoreApplication>
#include <QTimer>

AbstractDriver::AbstractDriver(QObject *parent)
    : zkIODeviceImpl(parent)
    , m_requestTimer(new QTimer(this))
{
    m_requestTimer->setSingleShot(true);
    connect(m_requestTimer, &QTimer::timeout, this, [this] { m_timedOut = true; });
}

AbstractDriver::~AbstractDriver() = default;

bool AbstractDriver::sendRequest(quint8 command, const QByteArray &payload)
{
    if (payload.size() > MaxPayloadSize)
        return false;
    // Armed before the bytes leave: connecting the link counts against the timeout.
    m_requestTimer->start(m_timeout);
    m_answered = false;
    m_timedOut = false;
    sendMsg(command, quint8(payload.size()),
            reinterpret_cast<quint8 *>(const_cast<char *>(payload.constData())));
    return true;
}

bool AbstractDriver::waitForAnswer()
{
    forever {
        if (m_answered)
            return !m_timedOut;
        if (m_timedOut)
            return false;
        // Either the reply or the request timer is always on its way, so
        // blocking until the next event cannot hang; it only saves the processor.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

bool AbstractDriver::processMsg(quint8 address, quint8 command, quint8 dataLength, quint8 *data)
{
    if (address != this->address())
        return false;
    m_requestTimer->stop();
    m_answered = true;

    // Iterate over a copy: a callback may construct properties.
    const auto properties = m_properties;
    for (DriverProperty_p *property : properties) {
        if (command == property->getterCode()) {
            property->setCurrentData(
                    QByteArray(reinterpret_cast<const char *>(data), dataLength));
            property->receivedCallbacks()->runAll();
            return true;
        }
        if (command == property->setterCode()) {
            property->acknowledgedCallbacks()->runAll();
            return true;
        }
    }
    return false;
}

void AbstractDriver::registerProperty(DriverProperty_p *property)
{
    const quint8 getter = property->getterCode();
    const quint8 setter = property->setterCode();
    m_properties.removeIf([getter, setter](const DriverProperty_p *earlier) {
        return (getter != NO_COMMAND && earlier->getterCode() == getter)
                || (setter != NO_COMMAND && earlier->setterCode() == setter);
    });
    m_properties.append(property);
}
