// The TCP relay link's frame reassembly, in memory: the bytes arrive in
// pieces through the same assembler the link feeds from its socket, with the
// receivers of receiverun.h acting inside the emissions. A send clears the
// link's buffer, so what followed the frame is lost; a nested wait and a
// deletion must lose nothing before them. Checked against an independent
// reading of the relay format.
//
// Input: piece size (1 to 64), k (0 = never), action, then the byte stream.

#include "receiverun.h"
#include "relaymodel.h"
#include "zkframeassembler.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    using Run = ReceiveRun<zkFrameAssembler>;
    const auto run = Run::fromInput(data, size, [](zkFrameAssembler *assembler, const LineFrame &) {
        assembler->clear();
    });
    if (!run)
        return 0;

    run->feedAll([&run] {
        // What waits is the start of one unfinished frame, the last bytes fed.
        const qsizetype pending = run->parser()->pendingSize();
        ZK_FUZZ_CHECK(pending < 3 || pending < 3 + quint8(run->stream().at(run->fed() - pending + 2)));
    });

    // A send at the k-th frame drops what the buffer held after it; nothing
    // else changes what the stream carries.
    RelayModel model(run->action() == ReceiveAction::Send ? run->actAt() : 0);
    if (run->action() == ReceiveAction::Send) {
        for (qsizetype at = 0; at < run->stream().size(); at += run->piece())
            model.append(run->stream().mid(at, run->piece()));
    } else {
        model.append(run->stream());
    }
    run->check(model.frames);
    return 0;
}
