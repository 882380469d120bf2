#ifndef ABSTRACTDRIVER_H
#define ABSTRACTDRIVER_H

#include "zkiodeviceimpl.h"

#include <QByteArray>
#include <QList>

class DriverProperty_p;
class QTimer;

/*!
 * The request engine shared by every driver.
 *
 * One request is in flight at a time: sendRequest() arms the request timer
 * and forgets the previous request; waitForAnswer() processes events until a
 * frame from the driver's address arrives or the timer expires. Received
 * frames go to the property whose getter code (first) or setter code they
 * carry; a property registered later takes a code over from an earlier one.
 */
class AbstractDriver : public zkIODeviceImpl
{
    Q_OBJECT
public:
    static constexpr int DefaultTimeoutMs = 500;
    static constexpr int MaxPayloadSize = 255; // the length travels in one byte

    explicit AbstractDriver(QObject *parent = nullptr);
    ~AbstractDriver() override;

    //! False, with nothing sent and the current request untouched, when the
    //! payload does not fit in one frame.
    bool sendRequest(quint8 command, const QByteArray &payload);
    //! True when the current request was answered before its timer expired.
    //! Sleeps in the event dispatcher between events instead of spinning.
    bool waitForAnswer();
    bool processMsg(quint8 address, quint8 command, quint8 dataLength, quint8 *data) override;
    void registerProperty(DriverProperty_p *property);

    int timeout() const { return m_timeout; }
    void setTimeout(int ms) { m_timeout = ms; }

protected:
    //! The untyped side of a typed property, for drivers that move raw bytes.
    template<typename Property>
    static DriverProperty_p *base(Property *property)
    {
        return property;
    }

private:
    bool m_answered = false;
    bool m_timedOut = false;
    int m_timeout = DefaultTimeoutMs;
    QTimer *m_requestTimer;
    QList<DriverProperty_p *> m_properties;
};

#endif // ABSTRACTDRIVER_H
