#include "zkiointerfaceimpl.h"

zkIOInterfaceImpl::zkIOInterfaceImpl(QObject *parent)
    : zkIOInterface(parent)
{
}

zkIOInterfaceImpl::~zkIOInterfaceImpl() = default;

bool zkIOInterfaceImpl::open()
{
    return doOpen();
}

bool zkIOInterfaceImpl::sendMsg(quint8 address, quint8 command, quint8 dataLength, quint8 *data)
{
    return doSendMsg(address, command, dataLength, data);
}

void zkIOInterfaceImpl::setMode(int mode)
{
    m_mode = mode;
}

QByteArray zkIOInterfaceImpl::readRaw()
{
    return QByteArray();
}

bool zkIOInterfaceImpl::writeRaw(const QByteArray &data)
{
    Q_UNUSED(data);
    return true;
}
