// The framing library, fed the way the RS485 link feeds it: every byte in
// order, the collection restarted at each start byte, a decode at each end
// byte. Checked against an independent reading of the packet format: a frame
// comes out exactly for the well-formed packets, with their header and
// payload, and nothing comes out of a rejected one. Then the round trip: the
// frame made of the input's first bytes, coded and fed back, comes out equal.

#include "cvireoprotocolpc.h"
#include "fuzzcheck.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace {

using Protocol = cAbstractVireoProtocol;
using Bytes = std::vector<uint8_t>;

struct Frame {
    uint8_t address = 0;
    uint8_t command = 0;
    Bytes payload;
    bool operator==(const Frame &other) const
    {
        return address == other.address && command == other.command && payload == other.payload;
    }
};

uint16_t crc16Ccitt(const Bytes &bytes, std::size_t count)
{
    uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= uint16_t(bytes[i]) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// The line format: F9, then address, command, length, payload and CRC-16
// (low byte first) with F9/FA/FB sent as FB, byte^0x20, then FA.
std::optional<Frame> referenceDecode(const Bytes &packet)
{
    if (packet.size() < 2 || packet.front() != Protocol::StartByte || packet.back() != Protocol::EndByte)
        return std::nullopt;
    Bytes plain;
    for (std::size_t i = 1; i + 1 < packet.size(); ++i) {
        uint8_t byte = packet[i];
        if (byte == Protocol::StartByte || byte == Protocol::EndByte)
            return std::nullopt;
        if (byte == Protocol::EscapeByte) {
            if (i + 2 >= packet.size())
                return std::nullopt;
            byte = packet[++i] ^ Protocol::EscapeMask;
            if (byte != 0xF9 && byte != 0xFA && byte != 0xFB)
                return std::nullopt;
        }
        plain.push_back(byte);
    }
    if (plain.size() < 5 || plain[2] != plain.size() - 5)
        return std::nullopt;
    const uint16_t crc = uint16_t(plain[plain.size() - 2] | plain[plain.size() - 1] << 8);
    if (crc16Ccitt(plain, plain.size() - 2) != crc)
        return std::nullopt;
    return Frame{plain[0], plain[1], Bytes(plain.begin() + 3, plain.end() - 2)};
}

// The RS485 link's receive loop over the library, one byte at a time.
std::optional<Frame> feed(Protocol *protocol, uint8_t byte)
{
    if (byte == Protocol::StartByte)
        protocol->clearBuffer();
    protocol->addData(&byte, 1);
    if (byte != Protocol::EndByte || protocol->encodeBuffer() != 0)
        return std::nullopt;
    const sVireoHeadPacket head = protocol->headPacket();
    const uint8_t *payload = protocol->buffer();
    return Frame{head.address, head.command, Bytes(payload, payload + head.length)};
}

void checkStream(Protocol *protocol, const uint8_t *data, std::size_t size)
{
    protocol->clearBuffer();
    Bytes window; // since the last start byte, while no end byte followed it
    bool collecting = false;
    for (std::size_t i = 0; i < size; ++i) {
        const uint8_t byte = data[i];
        if (byte == Protocol::StartByte) {
            window.clear();
            collecting = true;
        }
        if (collecting)
            window.push_back(byte);
        const std::optional<Frame> frame = feed(protocol, byte);
        if (byte != Protocol::EndByte) {
            ZK_FUZZ_CHECK(!frame);
            continue;
        }
        const std::optional<Frame> expected = collecting ? referenceDecode(window) : std::nullopt;
        collecting = false;
        ZK_FUZZ_CHECK(frame.has_value() == expected.has_value());
        if (frame)
            ZK_FUZZ_CHECK(*frame == *expected);
    }
}

void checkRoundTrip(Protocol *protocol, const uint8_t *data, std::size_t size)
{
    if (size < 2)
        return;
    Frame frame{data[0], data[1], Bytes(data + 2, data + 2 + std::min<std::size_t>(size - 2, 255))};
    ZK_FUZZ_CHECK(protocol->codeData(frame.address, frame.command, uint8_t(frame.payload.size()),
                                     frame.payload.data())
                  == Protocol::Valid);

    // The packet as the link sends it: up to the first end byte.
    const uint8_t *coded = protocol->buffer();
    const void *end = std::memchr(coded, Protocol::EndByte, Protocol::MaxPacketSize);
    ZK_FUZZ_CHECK(end);
    const Bytes packet(coded, static_cast<const uint8_t *>(end) + 1);
    ZK_FUZZ_CHECK(packet.front() == Protocol::StartByte);
    ZK_FUZZ_CHECK(packet.size() >= 7 && packet.size() <= Protocol::MaxPacketSize);
    ZK_FUZZ_CHECK(std::memchr(packet.data() + 1, Protocol::StartByte, packet.size() - 1) == nullptr);
    ZK_FUZZ_CHECK(referenceDecode(packet) == frame);

    // Noise in front must not matter: the start byte restarts collection.
    protocol->clearBuffer();
    std::optional<Frame> received;
    const uint8_t noise[] = {0x00, Protocol::EndByte, Protocol::EscapeByte, 0x41};
    for (uint8_t byte : noise)
        ZK_FUZZ_CHECK(!feed(protocol, byte));
    for (std::size_t i = 0; i < packet.size(); ++i) {
        received = feed(protocol, packet[i]);
        ZK_FUZZ_CHECK(received.has_value() == (i + 1 == packet.size()));
    }
    ZK_FUZZ_CHECK(*received == frame);

    // A length without bytes codes nothing the link would send.
    ZK_FUZZ_CHECK(protocol->codeData(frame.address, frame.command, 1, nullptr) == Protocol::MissingData);
    ZK_FUZZ_CHECK(std::memchr(protocol->buffer(), Protocol::EndByte, Protocol::MaxPacketSize) == nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    Protocol *protocol = cVireoProtocolPC::instance();
    checkStream(protocol, data, size);
    checkRoundTrip(protocol, data, size);
    return 0;
}
