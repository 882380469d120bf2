#ifndef RELAYFRAMING_H
#define RELAYFRAMING_H

#include <QByteArray>

/*!
 * The relay protocol's framing on one connection: bare frames of address,
 * command, payload length and payload, with no marker or checksum.
 *
 * Incoming bytes are appended as they arrive; takeFrame() hands out complete
 * frames in order and leaves a half frame waiting for its rest. Kept apart
 * from the socket so that the same code runs in memory (see fuzz/).
 */
class RelayFraming
{
public:
    static constexpr int HeaderSize = 3;
    static constexpr int MaxPayloadSize = 255;

    struct Frame {
        quint8 address = 0;
        quint8 command = 0;
        QByteArray payload;
    };

    void append(const QByteArray &bytes) { m_buffer.append(bytes); }
    //! The next complete frame, if one is in; false leaves the rest waiting.
    bool takeFrame(Frame *frame);
    //! Bytes of an unfinished frame.
    qsizetype pendingBytes() const { return m_buffer.size() - m_taken; }
    void clear();

    /*!
     * The frame for an answer. A payload longer than a frame can carry is
     * cut to MaxPayloadSize: the length byte could not announce it, and the
     * surplus would be read as further frames.
     */
    static QByteArray makeFrame(quint8 address, quint8 command, const QByteArray &payload);

private:
    QByteArray m_buffer;
    qsizetype m_taken = 0; //!< bytes at the front already handed out
};

#endif // RELAYFRAMING_H
