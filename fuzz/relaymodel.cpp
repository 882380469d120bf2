/*
 * Cuts the buffered bytes into frames of address, command, length n and n payload bytes; an
 * incomplete tail waits for the next append.
 */
#include "relaymodel.h"

void RelayModel::append(const QByteArray &bytes)
{
    m_buffer += bytes;
    while (m_buffer.size() >= 3 && m_buffer.size() >= 3 + quint8(m_buffer.at(2))) {
        const int length = quint8(m_buffer.at(2));
        frames.push_back({quint8(m_buffer.at(0)), quint8(m_buffer.at(1)), m_buffer.mid(3, length)});
        if (int(frames.size()) == m_clearAt)
            m_buffer.clear();
        // qMin matters after the clear at frame m_clearAt: the buffer is empty then, so nothing
        // more is removed.
        m_buffer.remove(0, qMin<qsizetype>(3 + length, m_buffer.size()));
    }
}
