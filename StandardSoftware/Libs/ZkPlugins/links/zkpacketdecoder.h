#ifndef ZKPACKETDECODER_H
#define ZKPACKETDECODER_H

#include <QByteArray>
#include <QObject>

/*!
 * Turns the bytes of the RS485 line into frames through the control unit's
 * framing library: a start byte (0xF9) restarts collection, an end byte
 * (0xFA) has the library decode and check what was collected, and every
 * packet it accepts is emitted through frameReceived(). Rejected packets and
 * bytes outside a packet are dropped silently.
 *
 * Bytes are handed over with feed() in pieces of any size. The RS485 link
 * feeds what its serial port received; a test or a fuzzer can feed the same
 * object from memory. The library object is one per process, so there is one
 * line's worth of collection state however many decoders exist.
 *
 * Receivers may, during the emission, send (which codes into the library's
 * buffer), feed() again from a nested wait, or delete the decoder or its
 * owner: the payload they see is a copy, a nested call continues with the
 * bytes after the delivered packet, in line order, and nothing is touched
 * after a deletion.
 */
class zkPacketDecoder : public QObject
{
    Q_OBJECT
public:
    explicit zkPacketDecoder(QObject *parent = nullptr);
    ~zkPacketDecoder() override;

    //! Hands \a bytes to the library one by one and emits every packet they complete.
    void feed(const QByteArray &bytes);
    void feed(const char *bytes, qsizetype size);
    //! Forgets undelivered bytes and the library's partly collected packet.
    void reset();

signals:
    //! \a data points at \a dataLength payload bytes; valid only during the emission.
    void frameReceived(quint8 address, quint8 command, quint8 dataLength, quint8 *data);

private:
    void deliver();

    QByteArray m_pending; // received bytes not yet handed to the library
    qsizetype m_offset = 0;
};

#endif // ZKPACKETDECODER_H
