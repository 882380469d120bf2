#ifndef ZKRS485IOINTERFACE_H
#define ZKRS485IOINTERFACE_H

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
 * dropped again, so every later send tries anew.
 */
class zkRs485IOInterface : public zkIOInterfaceImpl
{
    Q_OBJECT
public:
    static constexpr qint32 BaudRate = 500000;
    //! The library's packets fit in this many bytes when they can be sent at all.
    static constexpr int MaxPacketScan = 256;

    explicit zkRs485IOInterface(QObject *parent = nullptr);
    ~zkRs485IOInterface() override;

    //! A bare name such as ttyS0, or a path; used when the port object is created.
    void setPortName(const QString &name);
    QString portName() const;
    //! Null until the port object exists.
    QSerialPort *serialPort() const;

    bool doOpen() override;
    //! False when the port cannot be opened or the frame does not code into a packet.
    bool doSendMsg(quint8 address, quint8 command, quint8 dataLength, quint8 *data) override;
    void setMode(int mode) override;
    QByteArray readRaw() override;
    bool writeRaw(const QByteArray &data) override;

private slots:
    void dataReady();

private:
    bool ensureOpen();

    QSerialPort *m_port = nullptr;
    QString m_portName;
    zkPacketDecoder *m_decoder;
};

#endif // ZKRS485IOINTERFACE_H
