/*
 * Frames packets for the bus in both directions. Received bytes pile up in m_collected through
 * addData(), and encodeBuffer() strips the markers and escapes, checks the length field and the
 * CRC-16, and fills m_head and m_buffer. codeData() writes an outgoing frame into the same
 * m_buffer, so a decode and a coding overwrite each other's result. encodeBuffer() restarts the
 * collection on every call, so each call consumes only what was added since the one before.
 */
#include "cabstractvireoprotocol.h"

#include <cstring>

namespace {

// Works most significant bit first: each byte is XORed into the high half, then shifted eight
// times, with the polynomial XORed in whenever the top bit falls out. A count of zero returns
// 0xFFFF unchanged.
uint16_t crc16(const unsigned char *data, std::size_t count)
{
    uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= uint16_t(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

bool needsEscape(unsigned char byte)
{
    return byte == cAbstractVireoProtocol::StartByte || byte == cAbstractVireoProtocol::EndByte
            || byte == cAbstractVireoProtocol::EscapeByte;
}

} // namespace

cAbstractVireoProtocol::cAbstractVireoProtocol()
{
    std::memset(m_collected, 0, sizeof m_collected);
    std::memset(m_buffer, 0, sizeof m_buffer);
}

cAbstractVireoProtocol::~cAbstractVireoProtocol() = default;

void cAbstractVireoProtocol::clearBuffer()
{
    m_collectedSize = 0;
    m_overflow = false;
}

void cAbstractVireoProtocol::addData(unsigned char *data, char length)
{
    // The cast through unsigned char makes a negative char count as 128 to 255 (for example, -1
    // becomes 255) instead of a huge size_t.
    const std::size_t count = static_cast<unsigned char>(length);
    if (!data)
        return;
    for (std::size_t i = 0; i < count; ++i) {
        if (m_collectedSize == MaxPacketSize) {
            // Noise without markers must not grow without bound; the packet is
            // lost anyway, so remember that and reject it at its end.
            m_overflow = true;
            return;
        }
        m_collected[m_collectedSize++] = data[i];
    }
}

int cAbstractVireoProtocol::encodeBuffer()
{
    const std::size_t size = m_collectedSize;
    const bool overflow = m_overflow;
    // Size and overflow are read before clearing. The collection restarts whatever the result,
    // while m_collected keeps its bytes for the checks below.
    clearBuffer();

    if (overflow)
        return Overflow;
    if (size == 0 || m_collected[0] != StartByte)
        return NoStartByte;
    if (size < 2 || m_collected[size - 1] != EndByte)
        return NoEndByte;

    unsigned char plain[HeaderSize + MaxPayloadSize + ChecksumSize];
    std::size_t plainSize = 0;
    // Visits only the bytes between the markers: i + 1 < size stops before the end byte.
    for (std::size_t i = 1; i + 1 < size; ++i) {
        unsigned char byte = m_collected[i];
        if (byte == StartByte || byte == EndByte)
            return StrayMarker;
        if (byte == EscapeByte) {
            // The escaped byte must itself lie before the end byte, so an FB directly before FA is
            // rejected.
            if (++i + 1 >= size)
                return BadEscape;
            byte = m_collected[i] ^ EscapeMask;
            if (!needsEscape(byte))
                return BadEscape;
        }
        if (plainSize == sizeof plain)
            return BadLength;
        plain[plainSize++] = byte;
    }

    if (plainSize < HeaderSize + ChecksumSize)
        return TooShort;
    const std::size_t payloadSize = plainSize - HeaderSize - ChecksumSize;
    // With a plainSize of 10, the payload is 5 bytes and plain[2] must be 5.
    if (plain[2] != payloadSize)
        return BadLength;
    // The CRC is stored low byte first, as codeData() writes it.
    const uint16_t received = uint16_t(plain[plainSize - 2] | plain[plainSize - 1] << 8);
    if (crc16(plain, plainSize - ChecksumSize) != received)
        return BadChecksum;

    m_head.address = plain[0];
    m_head.command = plain[1];
    m_head.length = plain[2];
    std::memcpy(m_buffer, plain + HeaderSize, payloadSize);
    return Valid;
}

sVireoHeadPacket cAbstractVireoProtocol::headPacket() const
{
    return m_head;
}

unsigned char *cAbstractVireoProtocol::buffer()
{
    return m_buffer;
}

const unsigned char *cAbstractVireoProtocol::buffer() const
{
    return m_buffer;
}

int cAbstractVireoProtocol::codeData(unsigned char address, unsigned char command,
                                     unsigned char length, const unsigned char *data)
{
    if (length > 0 && !data) {
        // Leave no end byte behind, so nothing of an earlier packet gets sent.
        std::memset(m_buffer, 0, sizeof m_buffer);
        return MissingData;
    }

    unsigned char plain[HeaderSize + MaxPayloadSize + ChecksumSize];
    plain[0] = address;
    plain[1] = command;
    plain[2] = length;
    if (length > 0)
        std::memcpy(plain + HeaderSize, data, length);
    // checked counts header and payload; the two CRC bytes follow at plain[checked] and
    // plain[checked + 1].
    const std::size_t checked = HeaderSize + length;
    const uint16_t crc = crc16(plain, checked);
    plain[checked] = uint8_t(crc & 0xFF);
    plain[checked + 1] = uint8_t(crc >> 8);

    std::size_t n = 0;
    m_buffer[n++] = StartByte;
    // In the worst case every byte is escaped, which together with the two markers is exactly
    // MaxPacketSize, so m_buffer cannot overrun.
    for (std::size_t i = 0; i < checked + ChecksumSize; ++i) {
        if (needsEscape(plain[i])) {
            m_buffer[n++] = EscapeByte;
            m_buffer[n++] = plain[i] ^ EscapeMask;
        } else {
            m_buffer[n++] = plain[i];
        }
    }
    m_buffer[n++] = EndByte;
    // Leftovers of a longer earlier content must not be taken for this packet.
    std::memset(m_buffer + n, 0, sizeof m_buffer - n);
    return Valid;
}
