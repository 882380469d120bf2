#ifndef ZKIODEVICEIMPL_H
#define ZKIODEVICEIMPL_H

#include "zkiodevice.h"
#include "zkplugins_export.h"

#include <QPointer>

/*!
 * Binds a device to its link and address. Frames from the link reach
 * processMsg(); frames sent by the device go out with its own address.
 * The device never owns its link; a link deleted first leaves the device
 * without one (requests then time out) rather than with a dangling pointer.
 */
class ZKPLUGINS_EXPORT zkIODeviceImpl : public zkIODevice
{
    Q_OBJECT
public:
    explicit zkIODeviceImpl(QObject *parent = nullptr);
    ~zkIODeviceImpl() override;

    zkIOInterface *ioInterface() const override;
    //! A null link changes nothing. A second link replaces the first, whose
    //! frames then no longer reach this device.
    void setIOInterface(zkIOInterface *link) override;
    quint8 address() const override;
    void setAddress(const quint8 &address) override;

    virtual bool processMsg(quint8 address, quint8 command, quint8 dataLength, quint8 *data) = 0;

public slots:
    void sendMsg(quint8 command, quint8 dataLength, quint8 *data) override;
    void msgReceived(quint8 address, quint8 command, quint8 dataLength, quint8 *data) override;

private:
    QPointer<zkIOInterface> m_link;
    quint8 m_address = 0;
};

#endif // ZKIODEVICEIMPL_H
