#ifndef LINEMODEL_H
#define LINEMODEL_H

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Independent readings of the line formats, written from their descriptions
// and not from the library's code, for the fuzz targets to compare the
// library against (the relay format's is RelayModel).

struct LineFrame {
    quint8 address = 0;
    quint8 command = 0;
    QByteArray payload;
    bool operator==(const LineFrame &other) const
    {
        return address == other.address && command == other.command && payload == other.payload;
    }
};

/*!
 * One RS485 packet, F9 to FA: address, command, length, payload and CRC-16
 * (CCITT-FALSE, low byte first), with F9/FA/FB inside sent as FB, byte^0x20.
 * Nothing for anything else.
 */
std::optional<LineFrame> decodePacket(const uint8_t *packet, std::size_t size);

/*!
 * The frames an RS485 line carries: a start byte begins a packet, the next
 * end byte closes it, bytes outside a packet count for nothing.
 */
std::vector<LineFrame> decodeLine(const QByteArray &bytes);

#endif // LINEMODEL_H
