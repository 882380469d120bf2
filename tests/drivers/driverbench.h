#ifndef DRIVERBENCH_H
#define DRIVERBENCH_H

#include "abstractdriver.h"
#include "commondriver.h"
#include "relayfixture.h"
#include "zktcpsocketiointerface.h"
#include "zkvaluecodec.h"

#include <QMetaType>
#include <QTest>
#include <QVariant>

#include <memory>

/*!
 * A module driver on a real TCP link to an in-process relay on loopback,
 * and the byte helpers its tests share.
 */
namespace DriverBench {

constexpr quint8 Address = 3;
constexpr quint8 TypeCode = 6;
constexpr int TimeoutMs = 200;

inline QByteArray frame(quint8 command, const QByteArray &payload = {})
{
    return RelayFrame::bytes(Address, command, payload);
}

inline QByteArray floatBytes(float value)
{
    return ZkValueCodec<float>::encode(value);
}

//! The payload cut or zero-padded to \a size bytes, as decoding sees it.
inline QByteArray fitted(const QByteArray &payload, int size)
{
    return payload.left(size).leftJustified(size, '\0');
}

//! The memory image of the value a signal spy caught.
inline QByteArray image(const QVariant &value)
{
    return QByteArray(static_cast<const char *>(value.constData()), value.metaType().sizeOf());
}

//! Reaches the raw side of typed properties, the way drivers do; never built.
class RawAccess : public AbstractDriver
{
public:
    using AbstractDriver::base;
};

//! Relay, link and a driver it owns, destroyed in reverse order.
class Rig
{
public:
    explicit Rig(CommonDriver *driver)
        : relay(new RelayFixture)
        , link(new zkTcpSocketIOInterface)
        , driver(driver)
    {
    }

    //! Opens the connection with one identity read, then forgets that exchange.
    bool start()
    {
        if (!relay->listen())
            return false;
        link->setHost(QHostAddress::LocalHost);
        link->setPort(relay->port());
        driver->setIOInterface(link.get());
        driver->setAddress(Address);
        driver->setTimeout(TimeoutMs);
        relay->setAnswer(Address, TypeCode, "probe");
        bool ok = false;
        driver->type()->getValueSync(&ok, 1);
        relay->clearAnswers();
        relay->clearRequests();
        return ok;
    }

    //! Pushes unrequested frames and returns once the driver has dispatched
    //! all of them: a marker identity reply follows them on the same stream.
    bool deliver(const QByteArray &frames)
    {
        const QString marker = QStringLiteral("marker %1").arg(++m_markers);
        relay->push(frames + frame(TypeCode, marker.toUtf8()));
        return QTest::qWaitFor([&] { return driver->type()->currentValue() == marker; }, 5000);
    }

    std::unique_ptr<RelayFixture> relay;
    std::unique_ptr<zkTcpSocketIOInterface> link;
    std::unique_ptr<CommonDriver> driver;

private:
    int m_markers = 0;
};

} // namespace DriverBench

#endif // DRIVERBENCH_H
