#ifndef ZKRS485IOINTERFACE_H
#define ZKRS485IOINTERFACE_H

#include "cabstractvireoprotocol.h"
#include "zkiointerfaceimpl.h"

#include <QString>

class QSerialPort;
class zkPacketDecoder;

/*!
 * The link that drives the module bus directly: a serial port wired to a
 * half-duplex RS485 transceiver whose direction is switched by GPIO 24.
 *
 * Frames travel as packets of the control unit's framing library (start byte
 * 0xF9, end byte 0xFA). The port opens with the first send, raw read or raw
 * write and then stays open in message mode (0). A port that fails to open is
 * dropped again, so every later send tries anew; so is an open port whose
 * device goes away (QSerialPort::ResourceError) or that does not take a
 * whole packet, and that send fails. The link is Up once the port opened,
 * Down with the reason when it would not open or was dropped.
 */
class zkRs485IOInterface : public zkIOInterfaceImpl
{
    Q_OBJECT
public:
    static constexpr qint32 BaudRate = 500000;
    //! Where the end byte of a coded frame is looked for: a packet of 255
    //! payload bytes, every byte escaped, fits.
    static constexpr int MaxPacketScan = int(cAbstractVireoProtocol::MaxPacketSize);

    explicit zkRs485IOInterface(QObject *parent = nullptr);
    ~zkRs485IOInterface() override;

    //! A bare name such as ttyS0, or a path; used when the port object is created.
    void setPortName(const QString &name);
    QString portName() const;
    //! Null until the port object exists.
    QSerialPort *serialPort() const;

    bool doOpen() override;
    //! False when \a data is null with a non-zero \a dataLength, the port
    //! cannot be opened, the frame does not code into a packet or the port
    //! does not take the whole packet. The transceiver stays in transmit
    //! direction until the packet has left.
    bool doSendMsg(quint8 address, quint8 command, quint8 dataLength, quint8 *data) override;
    void setMode(int mode) override;
    QByteArray readRaw() override;
    bool writeRaw(const QByteArray &data) override;

private slots:
    void dataReady();
    void portError(int error);

private:
    bool ensureOpen();
    //! Closes the port and lets it go; the next send opens a new one.
    void dropPort();
    //! Writes \a size bytes and waits \a drainUs for them to leave; false,
    //! with the port dropped, unless the port took them all without error.
    bool writeToPort(const char *bytes, qint64 size, unsigned long drainUs);

    QSerialPort *m_port = nullptr;
    QString m_portName;
    zkPacketDecoder *m_decoder;
};

#endif // ZKRS485IOINTERFACE_H
