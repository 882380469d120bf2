// The RS485 link's receive path, in memory: line bytes in pieces through the
// same decoder the link feeds from its serial port, over the one framing
// library object. The frames must be exactly the well-formed packets of the
// line (checked against an independent reading of the format), in order,
// none from a rejected packet. At the k-th frame the first receiver acts from
// inside the emission: it sends (coding a frame into the library's shared
// buffer), waits again (a nested feed of the next piece) or deletes the
// decoder; a second receiver must see the same frame regardless.
//
// Input: piece size (1 to 64), k (0 = never), action, then the line bytes.

#include "cvireoprotocolpc.h"
#include "fuzzcheck.h"
#include "linemodel.h"
#include "zkpacketdecoder.h"

#include <QPointer>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

enum class Action { Send, Wait, Delete };

struct Run {
    QByteArray line;
    qsizetype piece = 1;
    qsizetype fed = 0;
    int actAt = 0;
    Action action = Action::Send;
    QPointer<zkPacketDecoder> decoder;
    std::vector<LineFrame> first;
    // Frames the first receiver had and the second not yet: a nested wait
    // delivers later frames to both before the second sees the earlier one.
    std::vector<LineFrame> inEmission;

    void feedNext()
    {
        const QByteArray bytes = line.mid(fed, piece);
        fed += bytes.size();
        if ((fed / piece) % 2)
            decoder->feed(bytes);
        else
            decoder->feed(bytes.constData(), bytes.size());
    }
};

Run *run = nullptr;

void firstReceiver(quint8 address, quint8 command, quint8 length, quint8 *data)
{
    const QByteArray payload(reinterpret_cast<const char *>(data), length);
    run->first.push_back({address, command, payload});
    run->inEmission.push_back(run->first.back());
    if (int(run->first.size()) != run->actAt)
        return;
    switch (run->action) {
    case Action::Send: {
        // What the link's send does to the shared library object.
        quint8 question[255];
        for (int i = 0; i < 255; ++i)
            question[i] = quint8(cVireoProtocolPC::StartByte + i);
        cVireoProtocolPC::instance()->codeData(address, command, sizeof question, question);
        break;
    }
    case Action::Wait:
        if (run->fed < run->line.size())
            run->feedNext();
        break;
    case Action::Delete:
        delete run->decoder;
        break;
    }
    ZK_FUZZ_CHECK(QByteArray(reinterpret_cast<const char *>(data), length) == payload);
}

void secondReceiver(quint8 address, quint8 command, quint8 length, quint8 *data)
{
    ZK_FUZZ_CHECK(!run->inEmission.empty());
    const LineFrame seen{address, command, QByteArray(reinterpret_cast<const char *>(data), length)};
    ZK_FUZZ_CHECK(seen == run->inEmission.back());
    run->inEmission.pop_back();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    if (size < 3)
        return 0;
    Run current;
    run = &current;
    current.piece = data[0] % 64 + 1;
    current.actAt = data[1];
    current.action = Action(data[2] % 3);
    current.line = QByteArray(reinterpret_cast<const char *>(data + 3), qsizetype(size - 3));

    current.decoder = new zkPacketDecoder;
    current.decoder->reset();
    QObject::connect(current.decoder, &zkPacketDecoder::frameReceived, &firstReceiver);
    QObject::connect(current.decoder, &zkPacketDecoder::frameReceived, &secondReceiver);
    while (current.decoder && current.fed < current.line.size())
        current.feedNext();

    std::vector<LineFrame> expected = decodeLine(current.line);
    const bool deleted = current.action == Action::Delete && current.actAt > 0
            && int(expected.size()) >= current.actAt;
    if (deleted)
        expected.resize(std::size_t(current.actAt));
    ZK_FUZZ_CHECK(current.first == expected);
    // The second receiver saw every frame, but the one deleted under the first.
    ZK_FUZZ_CHECK(current.inEmission.size() == (deleted ? 1u : 0u));
    delete current.decoder;
    run = nullptr;
    return 0;
}
