/*
 * Walks the stream byte by byte, keeping its state across calls: three header bytes, then as many
 * payload bytes as the third one announces, copied in bulk. The silence check runs only on a
 * frame's first byte, and m_dropping then holds for the rest of that frame.
 */
#include "replyfilter.h"

QByteArray ReplyFilter::feed(const QByteArray &bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    const qsizetype size = bytes.size();
    qsizetype at = 0;
    while (at < size) {
        if (m_remaining > 0) {
            const qsizetype take = qMin<qsizetype>(m_remaining, size - at);
            if (!m_dropping)
                out.append(bytes.constData() + at, take);
            at += take;
            m_remaining -= int(take);
            continue;
        }
        const quint8 byte = quint8(bytes.at(at++));
        if (m_headerSeen == 0) {
            m_dropping = m_silence && m_silence(byte);
            if (m_dropping)
                ++m_dropped;
        }
        if (!m_dropping)
            out.append(char(byte));
        if (++m_headerSeen == HeaderSize) {
            m_headerSeen = 0;
            m_remaining = byte; // the length byte ends the header
        }
    }
    return out;
}
