#include "zkframeassembler.h"

#include <QPointer>

zkFrameAssembler::zkFrameAssembler(QObject *parent)
    : QObject(parent)
{
}

zkFrameAssembler::~zkFrameAssembler() = default;

void zkFrameAssembler::feed(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    if (pendingSize() == 0) {
        // The usual case: whole frames in one read. Sharing the array avoids
        // copying the bytes at all.
        m_buffer = bytes;
        m_offset = 0;
    } else {
        m_buffer.append(bytes);
    }
    deliver();
}

void zkFrameAssembler::feed(const char *bytes, qsizetype size)
{
    if (size <= 0)
        return;
    // Borrowed memory: deliver() copies whatever it keeps beyond this call.
    feed(QByteArray::fromRawData(bytes, size));
}

void zkFrameAssembler::clear()
{
    m_buffer.clear();
    m_offset = 0;
}

void zkFrameAssembler::deliver()
{
    const QPointer<zkFrameAssembler> self(this);
    while (pendingSize() >= HeaderSize) {
        // The held reference keeps this frame's bytes valid for every receiver,
        // even when one of them clears the buffer or a nested feed() grows it.
        const QByteArray held = m_buffer;
        auto *frame = reinterpret_cast<quint8 *>(const_cast<char *>(held.constData())) + m_offset;
        const quint8 length = frame[2];
        if (pendingSize() < HeaderSize + length)
            break;
        // Consumed before the emission, so a nested feed() starts after it and
        // whatever a nested call leaves is still there when this one resumes.
        m_offset += HeaderSize + length;
        emit frameReceived(frame[0], frame[1], length, frame + HeaderSize);
        if (!self)
            return;
    }
    if (pendingSize() == 0) {
        clear();
    } else if (m_offset > 0 || !m_buffer.isDetached()) {
        // Keep only the unfinished frame, in memory of our own (the array
        // may be shared with a caller or borrow its memory).
        m_buffer = QByteArray(m_buffer.constData() + m_offset, pendingSize());
        m_offset = 0;
    }
}
