// The RS485 link's receive path, in memory: line bytes in pieces through the
// same decoder the link feeds from its serial port, over the one framing
// library object, with the receivers of receiverun.h acting inside the
// emissions. The frames must be exactly the well-formed packets of the line
// (checked against an independent reading of the format), in order, none
// from a rejected packet, whatever a receiver does: a send codes a frame into
// the library's shared buffer, which must not disturb the packet being read.
//
// Input: piece size (1 to 64), k (0 = never), action, then the line bytes.

#include "cvireoprotocolpc.h"
#include "receiverun.h"
#include "zkpacketdecoder.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    using Run = ReceiveRun<zkPacketDecoder>;
    const auto run = Run::fromInput(data, size, [](zkPacketDecoder *, const LineFrame &frame) {
        // What the link's send does to the shared library object.
        quint8 question[255];
        for (int i = 0; i < 255; ++i)
            question[i] = quint8(cVireoProtocolPC::StartByte + i);
        cVireoProtocolPC::instance()->codeData(frame.address, frame.command, sizeof question, question);
    });
    if (!run)
        return 0;

    run->parser()->reset();
    run->feedAll();
    run->check(decodeLine(run->stream()));
    return 0;
}
