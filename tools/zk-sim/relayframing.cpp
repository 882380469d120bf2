/*
 * Cuts the relay byte stream into frames of a three-byte header (address, command, length) plus
 * payload, and builds the same frames for answers. Taken bytes are marked by an offset and removed
 * only once no complete frame remains.
 */
#include "relayframing.h"

bool RelayFraming::takeFrame(Frame *frame)
{
    const qsizetype available = m_buffer.size() - m_taken;
    // The header must be present before its length byte can be read; e.g. header 05 02 04 needs 7
    // bytes in all.
    if (available < HeaderSize
            || available < HeaderSize + quint8(m_buffer.at(m_taken + 2))) {
        // Compact once per batch of frames rather than once per frame.
        m_buffer.remove(0, m_taken);
        m_taken = 0;
        return false;
    }
    const int length = quint8(m_buffer.at(m_taken + 2));
    frame->address = quint8(m_buffer.at(m_taken));
    frame->command = quint8(m_buffer.at(m_taken + 1));
    frame->payload = m_buffer.mid(m_taken + HeaderSize, length);
    m_taken += HeaderSize + length;
    return true;
}

void RelayFraming::clear()
{
    m_buffer.clear();
    m_taken = 0;
}

QByteArray RelayFraming::makeFrame(quint8 address, quint8 command, const QByteArray &payload)
{
    // A 300-byte payload gives length byte 255 and only 255 bytes copied.
    const qsizetype length = qMin<qsizetype>(payload.size(), MaxPayloadSize);
    QByteArray frame;
    frame.reserve(HeaderSize + length);
    frame.append(char(address)).append(char(command)).append(char(length))
            .append(payload.constData(), length);
    return frame;
}
