#include "zkiointerfaceimpl.h"

#include "frametrace.h"

zkIOInterfaceImpl::zkIOInterfaceImpl(QObject *parent)
    : zkIOInterface(parent)
{
    // Connected before any device can connect, so a frame is traced before a
    // receiver acts on it (and perhaps deletes the link). Direct: the frame
    // lives only during the emission, which may run on a borrowing thread.
    connect(this, &zkIOInterface::msgReceived, this, &FrameTrace::received, Qt::DirectConnection);
}

zkIOInterfaceImpl::~zkIOInterfaceImpl() = default;

bool zkIOInterfaceImpl::open()
{
    return doOpen();
}

bool zkIOInterfaceImpl::sendMsg(quint8 address, quint8 command, quint8 dataLength, quint8 *data)
{
    FrameTrace::sending(address, command, dataLength, data);
    const bool accepted = doSendMsg(address, command, dataLength, data);
    if (!accepted)
        FrameTrace::notSent(address, command);
    return accepted;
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
