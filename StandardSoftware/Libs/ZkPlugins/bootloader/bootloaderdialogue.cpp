/*
 * Drives the host side of a loader's command-and-answer exchange as a step machine with no I/O of
 * its own. The constructor enters the first step. The caller then alternates command() and
 * answer() until finished(). answer() cuts the bytes to the step's answerSize and hands them to
 * the step's handler, which calls enter() for the next step or end(). enter() ends the dialogue
 * once a step falls outside [m_first, m_last]. Messages collect in m_reports until takeReports()
 * drains them.
 */
#include "bootloaderdialogue.h"

#include "cvireoprotocolpc.h"

#include <QCoreApplication>

namespace {

// Pads the last, short block of the image up to BlockSize.
constexpr char BlockFill = char(0xFF);
constexpr int InfoMaxSize = 128;

// How each step's command goes out and how its answer is collected.
struct StepCommand
{
    BootloaderDialogue::Step step;
    const char *bytes; // null: the program block
    int waitMs;
    int answerSize;
    // A value of -1 means the answer is collected until waitMs ends, as for Command::settleMs.
    int settleMs;
};

using Step = BootloaderDialogue::Step;
constexpr StepCommand StepCommands[] = {
    { Step::Handshake, "Init", 2000, BootloaderDialogue::AnswerSize, -1 },
    // The information text has no fixed length: whatever follows within 100 ms.
    { Step::Info, "G", 2000, InfoMaxSize, 100 },
    { Step::Reset, "C", 100, BootloaderDialogue::AnswerSize, -1 },
    // Erasing the flash takes the loader up to 5 s.
    { Step::Delete, "D", 5000, BootloaderDialogue::AnswerSize, -1 },
    { Step::Block, nullptr, 5000, BootloaderDialogue::AnswerSize, -1 },
    { Step::Start, "S", 1000, BootloaderDialogue::AnswerSize, -1 },
};

QString tr(const char *text)
{
    // The messages belong to the loader's public face, the Bootloader class.
    return QCoreApplication::translate("Bootloader", text);
}

} // namespace

BootloaderDialogue::BootloaderDialogue(const QByteArray &image, const Settings &settings, Step first,
                                       Step last)
    : m_image(image)
    , m_settings(settings)
    , m_first(first)
    , m_last(last)
{
    enter(first);
}

BootloaderDialogue::Command BootloaderDialogue::command() const
{
    Command command;
    // Each step appears in the table once. When m_step is Done, no entry matches and the default
    // Command, with step Done, is returned.
    for (const StepCommand &entry : StepCommands) {
        if (entry.step != m_step)
            continue;
        command.step = m_step;
        // For Block, the frame is built in advance, so a repeated block resends exactly the same
        // bytes.
        command.bytes = entry.bytes ? QByteArray(entry.bytes) : m_blockFrame;
        command.waitMs = entry.waitMs;
        command.answerSize = entry.answerSize;
        command.settleMs = entry.settleMs;
    }
    return command;
}

void BootloaderDialogue::answer(const QByteArray &bytes)
{
    // For Handshake this keeps 2 bytes and for Info up to 128. When the step is Done, answerSize
    // is 0, and the Done case ignores the answer.
    const QByteArray answer = bytes.left(command().answerSize);
    switch (m_step) {
    case Step::Handshake:
        return onHandshake(answer);
    case Step::Info:
        return onInfo(answer);
    case Step::Reset:
        return onReset(answer);
    case Step::Delete:
        return onDelete(answer);
    case Step::Block:
        return onBlock(answer);
    case Step::Start:
        return onStart(answer);
    case Step::Done:
        return;
    }
}

QList<BootloaderDialogue::Report> BootloaderDialogue::takeReports()
{
    QList<Report> reports;
    // Swapping leaves m_reports empty, so each report is handed out once.
    reports.swap(m_reports);
    return reports;
}

int BootloaderDialogue::blockCount() const
{
    // Rounds up: a 300-byte image gives (300 + 127) / 128 = 3 blocks, and an empty image gives 0.
    return int((m_image.size() + BlockSize - 1) / BlockSize);
}

QByteArray BootloaderDialogue::programBlock(const QByteArray &imageBytes)
{
    QByteArray block;
    block.reserve(BlockFrameSize);
    block.append('P');
    block.append(imageBytes.left(BlockSize));
    // After 'P' and n image bytes, 128 - n fill bytes are added. For a 44-byte tail that is 84,
    // which makes 129 bytes before the CRC.
    block.append(BlockSize + 1 - block.size(), BlockFill);
    // The CRC covers the 128 data bytes only, not the leading 'P'.
    const quint32 crc = cVireoProtocolPC::crc32stm32(
            reinterpret_cast<unsigned char *>(block.data() + 1), BlockSize, true);
    // The CRC is appended lowest byte first, which brings the frame to 133 bytes.
    for (int shift = 0; shift < 32; shift += 8)
        block.append(char((crc >> shift) & 0xFF));
    return block;
}

bool BootloaderDialogue::matches(const QByteArray &answer, const char *text)
{
    // The size check means a lone "O", or an empty answer, never matches.
    return answer.size() == AnswerSize && answer.startsWith(text);
}

void BootloaderDialogue::enter(Step step)
{
    // A step past m_last marks the dialogue completed. A step before m_first ends it as Failed;
    // for example, blockFailed() going back to Reset when the dialogue began at Block.
    if (step < m_first || step > m_last || step == Step::Done) {
        m_completed = step > m_last;
        // Started also needs the image to be written. So a run whose last step is Info is
        // completed but ends as Failed.
        return end(m_completed && m_imageWritten ? Result::Started : Result::Failed);
    }
    m_step = step;
    switch (step) {
    case Step::Handshake:
        report(Report::Info, QStringLiteral("Initialization Bootloader"));
        if (m_settings.waitForDevice)
            report(Report::Info, QStringLiteral("Please connect device to the ControlUnit"));
        break;
    case Step::Info:
        report(Report::Info, QStringLiteral("Getting bootloader info"));
        break;
    case Step::Reset:
        m_resetRequests = 0;
        report(Report::Info, QStringLiteral("Reset pointer to the program memory"));
        break;
    case Step::Delete:
        report(Report::Info, QStringLiteral("Delete Old Program (it may take up to 5 seconds)"));
        break;
    case Step::Block:
        m_block = 0;
        m_blockErrors = 0;
        report(Report::Info, QStringLiteral("Start programming device"));
        // An empty image has no blocks: progress jumps to 100 and the dialogue goes straight on to
        // Start.
        if (blockCount() == 0) {
            report(Report::Progress, QString(), 100);
            m_imageWritten = true;
            return enter(Step::Start);
        }
        // The first frame is built here. onBlock() builds the following ones.
        m_blockFrame = programBlock(m_image.left(BlockSize));
        break;
    case Step::Start:
        report(Report::Info, QStringLiteral("Start Application"));
        break;
    case Step::Done:
        break;
    }
}

void BootloaderDialogue::onHandshake(const QByteArray &answer)
{
    if (matches(answer, "Ok"))
        return enter(Step::Info);
    // The step stays Handshake, so command() keeps returning "Init".
    if (m_settings.waitForDevice)
        return; // "Init" again until a loader is there
    report(Report::Error, answer.isEmpty() ? tr("No any answer from device")
                                           : tr("Wrong answer from Bootloader"));
    report(Report::Finished);
    m_endReported = true;
    end(Result::Failed);
}

void BootloaderDialogue::onInfo(const QByteArray &answer)
{
    if (answer.isEmpty()) {
        report(Report::Error, tr("No any answer from device"));
        report(Report::Finished);
    }
    m_info = QString::fromUtf8(answer);
    // The load shows the text; the step alone only returns it.
    if (m_last != Step::Info)
        report(Report::Info, QStringLiteral("Info: %1").arg(m_info));
    // When m_last is Info, this leaves the range and ends the dialogue.
    enter(Step::Reset);
}

void BootloaderDialogue::onReset(const QByteArray &answer)
{
    if (matches(answer, "Ok"))
        return enter(Step::Delete);
    // Without an "Ok" the step stays Reset, so "C" is sent again. qMax turns a limit of 0 into 1.
    // With the default of 50, the 50th unconfirmed request ends the dialogue.
    ++m_resetRequests;
    if (m_settings.maxResetRequests != Unlimited
        && m_resetRequests >= qMax(1, m_settings.maxResetRequests)) {
        report(Report::Error,
               tr("Bootloader did not confirm the reset of the program memory pointer after %1 "
                  "requests")
                       .arg(m_resetRequests));
        end(Result::Failed);
    }
}

void BootloaderDialogue::onDelete(const QByteArray &answer)
{
    // A failed erase is reported, and programming is tried regardless: the
    // blocks' answers tell whether the loader accepts them.
    if (answer.isEmpty()) {
        report(Report::Error, tr(""));
        report(Report::Error, tr("Error! No any answer from Bootloader"));
        report(Report::Finished);
    } else {
        report(Report::Info, QString::fromUtf8(answer));
        if (!matches(answer, "Ok")) {
            report(Report::Error, tr(""));
            report(Report::Error, tr("Error! Wrong answer from Bootloaser"));
            report(Report::Finished);
        }
    }
    // Block is entered whatever the answer was.
    enter(Step::Block);
}

void BootloaderDialogue::onBlock(const QByteArray &answer)
{
    // With the default maxBlockErrors of 10, the first nine "Er" answers resend the same frame and
    // the tenth is fatal.
    if (matches(answer, "Er")) {
        ++m_blockErrors;
        if (m_settings.maxBlockErrors == Unlimited
            || m_blockErrors < qMax(1, m_settings.maxBlockErrors)) {
            report(Report::Info, QStringLiteral("Packet error, try send packet again"));
            return; // the same block again
        }
        report(Report::Error, tr("Block %1 of %2 refused %3 times")
                                      .arg(m_block + 1)
                                      .arg(blockCount())
                                      .arg(m_blockErrors));
        return blockFailed();
    }
    // Any other answer, including an empty one, fails the block at once, with no retry.
    if (!matches(answer, "Ok"))
        return blockFailed();

    ++m_block;
    m_blockErrors = 0;
    // Example with a 300-byte image: after block 1, sent is 128, giving 42 %. After block 3, sent
    // is min(384, 300) = 300, giving 100 %.
    const qint64 sent = qMin<qint64>(qint64(m_block) * BlockSize, m_image.size());
    report(Report::Progress, QString(), int(sent * 100.0 / m_image.size()));
    if (m_block < blockCount()) {
        m_blockFrame = programBlock(m_image.mid(qsizetype(m_block) * BlockSize, BlockSize));
        return;
    }
    report(Report::Progress, QString(), 100);
    m_imageWritten = true;
    enter(Step::Start);
}

void BootloaderDialogue::blockFailed()
{
    report(Report::Error, tr(""));
    // m_restarts counts restarts already made. With a limit of 5, the sixth failure gives up and
    // reports 6 attempts.
    if (m_settings.maxRestarts != Unlimited && m_restarts >= m_settings.maxRestarts) {
        report(Report::Error, tr("Programming failed %1 times, giving up").arg(m_restarts + 1));
        return end(Result::Failed);
    }
    ++m_restarts;
    report(Report::Error, tr("Fatal error. Bootloader will be start again"));
    report(Report::Info, tr("Restart bootloader"));
    report(Report::Restart);
    // Going back to Reset repeats "C" and "D", and entering Block sets m_block back to 0, so the
    // whole image is sent again.
    enter(Step::Reset);
}

void BootloaderDialogue::onStart(const QByteArray &answer)
{
    if (matches(answer, "Ok")) {
        m_completed = true;
        return end(Result::Started);
    }
    report(Report::Error, answer.isEmpty() ? tr("No any answer from Bootloader")
                                           : tr("Wrong answer from Bootloader"));
    report(Report::Finished);
    end(Result::Failed);
}

void BootloaderDialogue::end(Result result)
{
    // Once m_step is Done, command() returns a Done command and answer() ignores its input.
    m_result = result;
    m_step = Step::Done;
}

void BootloaderDialogue::report(Report::Kind kind, const QString &text, int percent)
{
    // Reports are only queued here. They reach the caller through takeReports().
    m_reports.append(Report{ kind, text, percent });
}
