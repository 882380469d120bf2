// zk-sim's relay server, in memory: a client's byte stream, arriving in
// pieces, cut into frames by the same framing the server runs and passed to
// the default bus. The frames taken plus the unfinished rest give back the
// stream byte for byte, and every answer fits in one frame.
//
// Input: one byte for the piece size (1 to 16 bytes), then the stream.

#include "fuzzcheck.h"
#include "relayframing.h"
#include "simbus.h"
#include "simcheck.h"
#include "simoptions.h"

#include <cstddef>
#include <cstdint>

namespace {
// Built once: every run starts from a copy, which shares the state blocks
// until a write detaches the one it touches.
const SimBus *defaultBus = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    zkFuzzQuietQt();
    auto *bus = new SimBus;
    QString error;
    ZK_FUZZ_CHECK(SimOptions::buildBus(SimConfig(), bus, &error));
    defaultBus = bus;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t piece = data[0] % 16 + 1;
    const QByteArray stream(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    SimBus bus = *defaultBus;

    RelayFraming framing;
    QByteArray taken;
    RelayFraming::Frame frame;
    for (qsizetype at = 0; at < stream.size(); at += qsizetype(piece)) {
        framing.append(stream.mid(at, qsizetype(piece)));
        while (framing.takeFrame(&frame)) {
            ZK_FUZZ_CHECK(frame.payload.size() <= RelayFraming::MaxPayloadSize);
            taken += RelayFraming::makeFrame(frame.address, frame.command, frame.payload);
            checkRequest(&bus, frame.address, frame.command, frame.payload);
        }
        ZK_FUZZ_CHECK(taken.size() + framing.pendingBytes() == qMin(at + qsizetype(piece), stream.size()));
    }
    ZK_FUZZ_CHECK(stream.startsWith(taken));
    ZK_FUZZ_CHECK(framing.pendingBytes() < RelayFraming::HeaderSize
                  || framing.pendingBytes() < RelayFraming::HeaderSize + quint8(stream.at(taken.size() + 2)));
    return 0;
}
