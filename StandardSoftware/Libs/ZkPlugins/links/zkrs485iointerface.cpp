#include "zkrs485iointerface.h"

#include "cvireoprotocolpc.h"
#include "gpioregisters.h"
#include "zkpacketdecoder.h"

#include <QLoggingCategory>
#include <QSerialPort>
#include <QThread>

#include <algorithm>
#include <cstring>

Q_LOGGING_CATEGORY(lcRs485, "zk.links.rs485", QtWarningMsg)

namespace {
// The transceiver needs its direction settled before the first bit and must
// not turn around before the last one has left the UART.
constexpr unsigned long RawSettleUs = 5000;
constexpr int RawDrainMs = 5;
constexpr unsigned long FrameDrainUs = 2000;
// Start bit, eight data bits and a stop bit at 500000 baud.
constexpr unsigned long ByteTimeUs = 20;
} // namespace

zkRs485IOInterface::zkRs485IOInterface(QObject *parent)
    : zkIOInterfaceImpl(parent)
    , m_decoder(new zkPacketDecoder(this))
{
    connect(m_decoder, &zkPacketDecoder::frameReceived, this,
            [this](quint8 address, quint8 command, quint8 length, quint8 *data) {
                deliverFrame(address, command, length, data);
            });
}

zkRs485IOInterface::~zkRs485IOInterface()
{
    if (m_port && m_port->isOpen())
        m_port->close();
    delete m_port;
}

void zkRs485IOInterface::setPortName(const QString &name)
{
    m_portName = name;
}

QString zkRs485IOInterface::portName() const
{
    return m_portName;
}

QSerialPort *zkRs485IOInterface::serialPort() const
{
    return m_port;
}

QString zkRs485IOInterface::gpioError() const
{
    return m_gpioError;
}

bool zkRs485IOInterface::doOpen()
{
    cVireoProtocolPC::instance()->clearBuffer();
    if (m_portName.isEmpty()) {
        m_failure = tr("no serial port name");
        setLinkState(Down, m_failure);
        return false;
    }
    if (!m_port) {
        // A child, so that a port dropped from inside its own signal and not
        // yet deleted goes with the link.
        m_port = new QSerialPort(m_portName, this);
        m_port->setBaudRate(BaudRate, QSerialPort::AllDirections);
        m_port->setDataBits(QSerialPort::Data8);
        m_port->setParity(QSerialPort::NoParity);
        connect(m_port, &QSerialPort::errorOccurred, this, &zkRs485IOInterface::portError);
    }
    if (!m_port->isOpen() && !m_port->open(QIODevice::ReadWrite)) {
        qCDebug(lcRs485) << "cannot open" << m_portName << m_port->errorString();
        m_failure = tr("cannot open %1: %2").arg(m_portName, m_port->errorString());
        dropPort();
        setLinkState(Down, m_failure);
        return false;
    }
    setMode(MessageMode);
    setLinkState(Up);
    return true;
}

void zkRs485IOInterface::dropPort()
{
    if (!m_port)
        return;
    // Without a port object the next send starts over, with the name then
    // set. The receive connection goes with the object: the next open must
    // make it anew, so the link is back in raw mode. Later, not now: this may
    // run inside one of the port's own signals.
    m_port->disconnect(this);
    m_port->close();
    m_port->deleteLater();
    m_port = nullptr;
    m_mode = RawMode;
}

void zkRs485IOInterface::portError(int error)
{
    // The device went away under the open port (an adapter pulled out, the
    // line hung up): its descriptor will never work again, and a send that
    // went into it would only be counted as a silent module.
    if (error == QSerialPort::ResourceError) {
        const QString reason = m_port ? m_port->errorString() : QString();
        qCDebug(lcRs485) << "port" << m_portName << "lost:" << reason;
        dropPort();
        setLinkState(Down, tr("%1 lost: %2").arg(m_portName, reason));
    }
}

bool zkRs485IOInterface::writeToPort(const char *bytes, qint64 size, unsigned long drainUs)
{
    QSerialPort *port = m_port;
    port->clearError();
    bool handed = port->write(bytes, size) == size && port->flush();
    // The flush hands the bytes to the UART, which sends them at line rate;
    // turning the transceiver round earlier would cut a long packet short.
    QThread::usleep(drainUs);
    if (handed && m_port == port && port->bytesToWrite() > 0)
        port->waitForBytesWritten(RawDrainMs);
    // A flush may have reported the port lost, and dropped it meanwhile.
    handed = handed && m_port == port && port->bytesToWrite() == 0
            && port->error() == QSerialPort::NoError;
    if (!handed) {
        qCDebug(lcRs485) << "cannot write to" << m_portName << port->errorString();
        m_failure = tr("cannot write to %1: %2").arg(m_portName, port->errorString());
        dropPort();
    }
    return handed;
}

bool zkRs485IOInterface::ensureOpen()
{
    return (m_port && m_port->isOpen()) || open();
}

void zkRs485IOInterface::setMode(int mode)
{
    if (mode == m_mode || !m_port)
        return;
    if (mode == MessageMode) {
        // Queued: packets are decoded from the event loop, never from inside
        // the port's own notification.
        connect(m_port, &QSerialPort::readyRead, this, &zkRs485IOInterface::dataReady,
                Qt::QueuedConnection);
    } else if (mode == RawMode) {
        disconnect(m_port, nullptr, this, nullptr);
    }
    m_mode = mode;
}

QByteArray zkRs485IOInterface::readRaw()
{
    if (m_mode == MessageMode)
        return QByteArray();
    if (!ensureOpen())
        return QByteArray();
    return m_port->readAll();
}

bool zkRs485IOInterface::writeRaw(const QByteArray &data)
{
    if (m_mode == MessageMode)
        return false;
    m_failure.clear();
    if (!ensureOpen())
        return finishSend(false);
    if (!switchTransmitter(true))
        return finishSend(false);
    QThread::usleep(RawSettleUs);
    const bool written = writeToPort(data.constData(), data.size(), RawSettleUs);
    const bool received = switchTransmitter(false);
    return finishSend(written && received);
}

bool zkRs485IOInterface::doSendMsg(quint8 address, quint8 command, quint8 dataLength,
                                   quint8 *data)
{
    if (dataLength > 0 && !data)
        return false;
    m_failure.clear();
    if (!switchTransmitter(true))
        return finishSend(false);
    if (!ensureOpen()) {
        switchTransmitter(false);
        return finishSend(false);
    }
    cVireoProtocolPC *protocol = cVireoProtocolPC::instance();
    protocol->codeData(address, command, dataLength, data);
    const auto *packet = reinterpret_cast<const char *>(protocol->buffer());
    const void *end = std::memchr(packet, cVireoProtocolPC::EndByte, MaxPacketScan);
    if (!end) {
        // The library did not code the frame (or made it longer than any
        // packet can be); sending a cut packet would only produce a checksum
        // error at the module. The line itself is fine: no state change.
        qCDebug(lcRs485) << "frame for" << address << "command" << command << "does not fit a packet";
        switchTransmitter(false);
        return false;
    }
    const qint64 size = static_cast<const char *>(end) - packet + 1;
    const bool written = writeToPort(
            packet, size, std::max(FrameDrainUs, static_cast<unsigned long>(size + 1) * ByteTimeUs));
    // A transceiver left transmitting would hide the answer: that send failed too.
    const bool received = switchTransmitter(false);
    return finishSend(written && received);
}

bool zkRs485IOInterface::switchTransmitter(bool transmit)
{
    QString error;
    if (transmit ? transmitterOn(&error) : transmitterOff(&error)) {
        m_gpioError.clear();
        return true;
    }
    m_gpioError = error;
    m_failure = tr("%1 (%2)").arg(error, GpioRegisters::deviceHint());
    return false;
}

bool zkRs485IOInterface::finishSend(bool sent)
{
    if (sent)
        setLinkState(Up);
    else
        setLinkState(Down, m_failure.isEmpty() ? tr("%1 lost").arg(m_portName) : m_failure);
    return sent;
}

void zkRs485IOInterface::dataReady()
{
    if (!m_port)
        return;
    // Nothing of the link may be touched after this: a receiver may delete it.
    const DeliveryScope delivery(this);
    m_decoder->feed(m_port->readAll());
}
