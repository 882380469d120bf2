// The framing library, fed the way the RS485 link feeds it: every byte in
// order, the collection restarted at each start byte, a decode at each end
// byte. Checked against an independent reading of the packet format: a frame
// comes out exactly for the well-formed packets, with their header and
// payload, and nothing comes out of a rejected one. Then the round trip: the
// frame made of the input's first bytes, coded and fed back, comes out equal.

#include "cvireoprotocolpc.h"
#include "fuzzcheck.h"
#include "linemodel.h"

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <optional>

namespace {

using Protocol = cAbstractVireoProtocol;

// The RS485 link's receive loop over the library, one byte at a time.
std::optional<LineFrame> feed(Protocol *protocol, uint8_t byte)
{
    if (byte == Protocol::StartByte)
        protocol->clearBuffer();
    protocol->addData(&byte, 1);
    if (byte != Protocol::EndByte || protocol->encodeBuffer() != 0)
        return std::nullopt;
    const sVireoHeadPacket head = protocol->headPacket();
    return LineFrame{head.address, head.command,
                     QByteArray(reinterpret_cast<const char *>(protocol->buffer()), head.length)};
}

void checkStream(Protocol *protocol, const uint8_t *data, std::size_t size)
{
    protocol->clearBuffer();
    std::optional<std::size_t> start; // of the packet being collected
    for (std::size_t i = 0; i < size; ++i) {
        const uint8_t byte = data[i];
        if (byte == Protocol::StartByte)
            start = i;
        const std::optional<LineFrame> frame = feed(protocol, byte);
        if (byte != Protocol::EndByte) {
            ZK_FUZZ_CHECK(!frame);
            continue;
        }
        const std::optional<LineFrame> expected = start ? decodePacket(data + *start, i - *start + 1)
                                                        : std::nullopt;
        start.reset();
        ZK_FUZZ_CHECK(frame.has_value() == expected.has_value());
        if (frame)
            ZK_FUZZ_CHECK(*frame == *expected);
    }
}

void checkRoundTrip(Protocol *protocol, const uint8_t *data, std::size_t size)
{
    if (size < 2)
        return;
    const LineFrame frame{data[0], data[1],
                          QByteArray(reinterpret_cast<const char *>(data + 2),
                                     qsizetype(std::min<std::size_t>(size - 2, 255)))};
    ZK_FUZZ_CHECK(protocol->codeData(frame.address, frame.command, uint8_t(frame.payload.size()),
                                     reinterpret_cast<const uint8_t *>(frame.payload.constData()))
                  == Protocol::Valid);

    // The packet as the link sends it: up to the first end byte.
    const uint8_t *coded = protocol->buffer();
    const void *end = std::memchr(coded, Protocol::EndByte, Protocol::MaxPacketSize);
    ZK_FUZZ_CHECK(end);
    const std::size_t packetSize = std::size_t(static_cast<const uint8_t *>(end) - coded) + 1;
    uint8_t packet[Protocol::MaxPacketSize];
    std::memcpy(packet, coded, packetSize);
    ZK_FUZZ_CHECK(packet[0] == Protocol::StartByte);
    ZK_FUZZ_CHECK(packetSize >= 7);
    ZK_FUZZ_CHECK(std::memchr(packet + 1, Protocol::StartByte, packetSize - 1) == nullptr);
    ZK_FUZZ_CHECK(decodePacket(packet, packetSize) == frame);

    // Noise in front must not matter: the start byte restarts collection.
    protocol->clearBuffer();
    std::optional<LineFrame> received;
    const uint8_t noise[] = {0x00, Protocol::EndByte, Protocol::EscapeByte, 0x41};
    for (uint8_t byte : noise)
        ZK_FUZZ_CHECK(!feed(protocol, byte));
    for (std::size_t i = 0; i < packetSize; ++i) {
        received = feed(protocol, packet[i]);
        ZK_FUZZ_CHECK(received.has_value() == (i + 1 == packetSize));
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
