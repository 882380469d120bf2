/*
 * Reads RS485 line bytes without the library. decodeLine takes each span from a start byte to the
 * next end byte, and a later start byte restarts the span. It hands each span to decodePacket,
 * which unescapes it, checks the length byte against the byte count and checks the CRC-16 over
 * address, command, length and payload.
 */
#include "linemodel.h"

namespace {

constexpr uint8_t Start = 0xF9;
constexpr uint8_t End = 0xFA;
constexpr uint8_t Escape = 0xFB;

// MSB-first CRC with polynomial 0x1021, starting from 0xFFFF, with no final xor.
uint16_t crc16Ccitt(const uint8_t *bytes, std::size_t count)
{
    uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= uint16_t(bytes[i]) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

} // namespace

std::optional<LineFrame> decodePacket(const uint8_t *packet, std::size_t size)
{
    if (size < 2 || packet[0] != Start || packet[size - 1] != End)
        return std::nullopt;
    // Longest unescaped packet is 3 header bytes, 255 payload bytes and 2 CRC bytes; anything
    // longer is refused at the count check.
    uint8_t plain[3 + 255 + 2];
    std::size_t count = 0;
    for (std::size_t i = 1; i + 1 < size; ++i) {
        uint8_t byte = packet[i];
        if (byte == Start || byte == End)
            return std::nullopt;
        if (byte == Escape) {
            if (i + 2 >= size)
                return std::nullopt;
            byte = packet[++i] ^ 0x20;
            if (byte != Start && byte != End && byte != Escape)
                return std::nullopt;
        }
        if (count == sizeof plain)
            return std::nullopt;
        plain[count++] = byte;
    }
    // The length byte must equal the payload count; for example, 7 plain bytes need a length of 2.
    if (count < 5 || plain[2] != count - 5)
        return std::nullopt;
    if (crc16Ccitt(plain, count - 2) != uint16_t(plain[count - 2] | plain[count - 1] << 8))
        return std::nullopt;
    return LineFrame{plain[0], plain[1], QByteArray(reinterpret_cast<const char *>(plain + 3), plain[2])};
}

std::vector<LineFrame> decodeLine(const QByteArray &bytes)
{
    std::vector<LineFrame> frames;
    const auto *line = reinterpret_cast<const uint8_t *>(bytes.constData());
    std::optional<qsizetype> start;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (line[i] == Start) {
            start = i;
        } else if (line[i] == End && start) {
            if (auto frame = decodePacket(line + *start, std::size_t(i - *start + 1)))
                frames.push_back(*frame);
            start.reset();
        }
    }
    return frames;
}
