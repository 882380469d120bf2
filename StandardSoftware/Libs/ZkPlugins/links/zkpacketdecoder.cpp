#include "zkpacketdecoder.h"

#include "cvireoprotocolpc.h"

#include <QPointer>

#include <cstring>

zkPacketDecoder::zkPacketDecoder(QObject *parent)
    : QObject(parent)
{
}

zkPacketDecoder::~zkPacketDecoder() = default;

void zkPacketDecoder::feed(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    // Kept as a member, not walked as a local: a receiver that waits again
    // feeds the next bytes through a nested call, which must continue after
    // the packet being delivered rather than overtake the rest of this read.
    m_pending.append(bytes);
    deliver();
}

void zkPacketDecoder::feed(const char *bytes, qsizetype size)
{
    if (size > 0)
        feed(QByteArray(bytes, size));
}

void zkPacketDecoder::reset()
{
    m_pending.clear();
    m_offset = 0;
    cVireoProtocolPC::instance()->clearBuffer();
}

void zkPacketDecoder::deliver()
{
    const QPointer<zkPacketDecoder> self(this);
    cVireoProtocolPC *protocol = cVireoProtocolPC::instance();
    while (m_offset < m_pending.size()) {
        unsigned char byte = static_cast<unsigned char>(m_pending.at(m_offset++));
        if (byte == cVireoProtocolPC::StartByte)
            protocol->clearBuffer();
        protocol->addData(&byte, 1);
        if (byte != cVireoProtocolPC::EndByte || protocol->encodeBuffer() != 0)
            continue;
        const sVireoHeadPacket head = protocol->headPacket();
        // The library's buffer is shared with sending: a receiver that sends
        // during the emission would overwrite it under the next receiver.
        quint8 payload[cVireoProtocolPC::MaxPayloadSize];
        std::memcpy(payload, protocol->buffer(), head.length);
        emit frameReceived(head.address, head.command, head.length, payload);
        if (!self)
            return;
    }
    m_pending.clear();
    m_offset = 0;
}
