// The TCP relay link's frame reassembly, in memory: the bytes arrive in
// pieces through the same assembler the link feeds from its socket. At the
// k-th frame the first receiver acts from inside the emission, as a driver
// may: it sends (which clears the link's buffer, so what followed the frame
// is lost), or waits again (a nested feed of the next piece, which must
// deliver in order without loss), or deletes the assembler. A second
// receiver checks that it sees the same frame whatever the first one did.
//
// Input: piece size (1 to 64), k (0 = never), action, then the byte stream.

#include "fuzzcheck.h"
#include "relaymodel.h"
#include "zkframeassembler.h"

#include <QPointer>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

enum class Action { Send, Wait, Delete };

struct Run {
    QByteArray stream;
    qsizetype piece = 1;
    qsizetype fed = 0; // bytes of the stream handed to the assembler
    int actAt = 0;
    Action action = Action::Send;
    QPointer<zkFrameAssembler> assembler;
    std::vector<LineFrame> first;
    // Frames the first receiver had and the second not yet: a nested wait
    // delivers later frames to both before the second sees the earlier one.
    std::vector<LineFrame> inEmission;

    void feedNext()
    {
        const QByteArray bytes = stream.mid(fed, piece);
        fed += bytes.size();
        // From raw memory on every other piece: the overload that must copy
        // what it keeps.
        if ((fed / piece) % 2)
            assembler->feed(bytes);
        else
            assembler->feed(bytes.constData(), bytes.size());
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
    case Action::Send:
        run->assembler->clear();
        break;
    case Action::Wait:
        if (run->fed < run->stream.size())
            run->feedNext();
        break;
    case Action::Delete:
        delete run->assembler;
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
    current.stream = QByteArray(reinterpret_cast<const char *>(data + 3), qsizetype(size - 3));

    current.assembler = new zkFrameAssembler;
    QObject::connect(current.assembler, &zkFrameAssembler::frameReceived, &firstReceiver);
    // Runs after the first receiver in every emission, deletion aside.
    QObject::connect(current.assembler, &zkFrameAssembler::frameReceived, &secondReceiver);
    while (current.assembler && current.fed < current.stream.size()) {
        current.feedNext();
        if (!current.assembler)
            break;
        // What waits is the start of one unfinished frame, the last bytes fed.
        const qsizetype pending = current.assembler->pendingSize();
        ZK_FUZZ_CHECK(pending < 3 || pending < 3 + quint8(current.stream.at(current.fed - pending + 2)));
    }

    std::vector<LineFrame> expected;
    if (current.action == Action::Send) {
        RelayModel model(current.actAt);
        for (qsizetype at = 0; at < current.stream.size(); at += current.piece)
            model.append(current.stream.mid(at, current.piece));
        expected = model.frames;
    } else {
        RelayModel model;
        model.append(current.stream);
        expected = model.frames;
        if (current.action == Action::Delete && current.actAt > 0 && int(expected.size()) >= current.actAt)
            expected.resize(std::size_t(current.actAt));
    }
    ZK_FUZZ_CHECK(current.first == expected);
    // The second receiver saw every frame, but the one deleted under the first.
    const bool deleted = current.action == Action::Delete && current.actAt > 0
            && int(expected.size()) >= current.actAt;
    ZK_FUZZ_CHECK(current.inEmission.size() == (deleted ? 1u : 0u));
    delete current.assembler;
    run = nullptr;
    return 0;
}
