/*
 * Binds a device to its link. setIOInterface() moves the frame connection to the new link,
 * sendMsg() stamps outgoing frames with the stored address, and msgReceived() passes every frame
 * to processMsg().
 */
#include "zkiodeviceimpl.h"

#include "zkiointerface.h"

zkIODeviceImpl::zkIODeviceImpl(QObject *parent)
    : zkIODevice(parent)
{
}

zkIODeviceImpl::~zkIODeviceImpl() = default;

zkIOInterface *zkIODeviceImpl::ioInterface() const
{
    return m_link;
}

void zkIODeviceImpl::setIOInterface(zkIOInterface *link)
{
    if (!link)
        return;
    // The old link is disconnected first so its frames stop arriving; UniqueConnection below keeps
    // a repeated set of the same link from connecting twice.
    if (m_link)
        disconnect(m_link, &zkIOInterface::msgReceived, this, &zkIODeviceImpl::msgReceived);
    m_link = link;
    // Direct: the frame lives only during the emission, which may run on a
    // thread that borrowed the link's (zkRequestQueue::askBorrowed()).
    connect(m_link, &zkIOInterface::msgReceived, this, &zkIODeviceImpl::msgReceived,
            Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
}

quint8 zkIODeviceImpl::address() const
{
    return m_address;
}

void zkIODeviceImpl::setAddress(const quint8 &address)
{
    m_address = address;
}

void zkIODeviceImpl::sendMsg(quint8 command, quint8 dataLength, quint8 *data)
{
    // Without a link the frame is dropped without any error.
    if (m_link)
        m_link->sendMsg(m_address, command, dataLength, data);
}

void zkIODeviceImpl::msgReceived(quint8 address, quint8 command, quint8 dataLength, quint8 *data)
{
    // No address filter here: frames addressed to other devices also reach processMsg(), which
    // decides.
    processMsg(address, command, dataLength, data);
}
