// The firmware loader's answer handling, in memory: the dialogue the
// Bootloader runs over the serial line, given answers of any length and
// content to each step (an empty answer: nothing arrived in time).
//
// Every command is well formed (a program block is the next 128 image bytes
// as a 133-byte 'P' frame), a block follows the previous one only after that
// one was acknowledged with "Ok", progress stays within 0 to 100, a started
// application implies a written image, and the dialogue ends within its bound
// of commands whatever the answers (only the handshake repeats without bound
// when waiting for a device).
//
// Input: settings byte, image size (2 bytes), step range byte, then answers,
// each a length byte and that many bytes. Once the input is used up, nothing arrives.

#include "bootloaderdialogue.h"
#include "fuzzcheck.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

using Dialogue = BootloaderDialogue;
using Step = Dialogue::Step;

bool isOk(const QByteArray &answer)
{
    return answer.size() >= 2 && answer.startsWith("Ok");
}

// The input read from the front; zeros once it is used up.
class Input
{
public:
    Input(const uint8_t *data, std::size_t size) : m_data(data), m_size(size) { }
    std::size_t remaining() const { return m_size - m_at; }
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    QByteArray bytes(std::size_t count)
    {
        count = std::min(count, remaining());
        const QByteArray taken(reinterpret_cast<const char *>(m_data + m_at), qsizetype(count));
        m_at += count;
        return taken;
    }

private:
    const uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    Input input(data, size);
    Dialogue::Settings settings;
    const uint8_t limits = input.byte();
    settings.waitForDevice = limits & 0x80;
    settings.maxResetRequests = 1 + (limits & 0x03);
    settings.maxBlockErrors = 1 + (limits >> 2 & 0x03);
    settings.maxRestarts = limits >> 4 & 0x03;
    const int imageSize = (input.byte() << 8 | input.byte()) % (4 * Dialogue::BlockSize + 6);
    QByteArray image(imageSize, '\0');
    for (int i = 0; i < imageSize; ++i)
        image[i] = char(i * 7 + imageSize);
    const uint8_t range = input.byte();
    Step first = Step::Handshake;
    Step last = Step::Start;
    if (range >= 0xF0) { // now and then a single step or a stretch of them, as a caller may run
        first = Step((range & 0x07) % 6);
        last = Step(qMax(int(first), (range >> 1 & 0x07) % 6));
    }

    Dialogue dialogue(image, settings, first, last);
    const int blocks = dialogue.blockCount();
    ZK_FUZZ_CHECK(blocks == (imageSize + Dialogue::BlockSize - 1) / Dialogue::BlockSize);
    const int bound = 2 + (settings.maxRestarts + 1)
            * (settings.maxResetRequests + 1 + blocks * settings.maxBlockErrors) + 1;

    int commands = 0; // the handshake's own repetitions aside
    bool handshakeOver = !settings.waitForDevice;
    int lastBlock = -1;
    bool lastBlockOk = false;
    while (!dialogue.finished()) {
        const Dialogue::Command command = dialogue.command();
        ZK_FUZZ_CHECK(command.step == dialogue.step() && command.step != Step::Done);
        ZK_FUZZ_CHECK(!command.bytes.isEmpty() && command.answerSize > 0 && command.waitMs > 0);
        if (command.step != Step::Handshake)
            handshakeOver = true;
        if (handshakeOver)
            ++commands;
        ZK_FUZZ_CHECK(commands <= bound);

        if (command.step == Step::Block) {
            const int block = dialogue.blockIndex();
            ZK_FUZZ_CHECK(block >= 0 && block < blocks);
            ZK_FUZZ_CHECK(command.bytes.size() == Dialogue::BlockFrameSize);
            ZK_FUZZ_CHECK(command.bytes == Dialogue::programBlock(image.mid(block * Dialogue::BlockSize,
                                                                            Dialogue::BlockSize)));
            // Forward only past an acknowledged block; after a failure from the first.
            ZK_FUZZ_CHECK(block == 0 || block == lastBlock || (block == lastBlock + 1 && lastBlockOk));
            lastBlock = block;
        } else if (command.step == Step::Reset) {
            lastBlock = -1;
        }

        QByteArray answer;
        if (input.remaining() > 0) {
            answer = input.bytes(input.byte());
        } else if (!handshakeOver) {
            break; // waiting for a device that never comes: the caller's deadline ends it
        }
        lastBlockOk = command.step == Step::Block && isOk(answer.left(command.answerSize));
        dialogue.answer(answer);

        for (const Dialogue::Report &report : dialogue.takeReports()) {
            if (report.kind == Dialogue::Report::Progress)
                ZK_FUZZ_CHECK(report.percent >= 0 && report.percent <= 100);
        }
    }
    if (!dialogue.finished())
        return 0;
    ZK_FUZZ_CHECK(dialogue.result() != Dialogue::Result::Running);
    // A whole load starts the application only over a written image (a
    // caller that runs the start step alone has its image from before).
    if (dialogue.result() == Dialogue::Result::Started)
        ZK_FUZZ_CHECK(dialogue.completed() && (dialogue.imageWritten() || first != Step::Handshake));
    ZK_FUZZ_CHECK(dialogue.command().step == Step::Done);
    return 0;
}
