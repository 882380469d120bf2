/*
 * Plays the module side of a firmware loader session. feed appends incoming bytes to m_pending and
 * takes whole commands off its front; an incomplete program block or a partial "Init" stays there
 * for the next call. programBlock checks one 133-byte block and writes its data into the optional
 * image at the running offset. After 'S' the loop stops, so the bytes behind it remain for
 * takeRest. restart clears the buffer and the finished flag but keeps the block counter and
 * offset. Log lines collect in m_log until takeLog.
 */
#include "loaderdialogue.h"

#include "cvireoprotocolpc.h"

#include <QStringList>
#include <QtEndian>

namespace {

const QByteArray Ok("Ok");
const QByteArray Er("Er");
const QByteArray Garbage("Xq");
const QByteArray Init("Init");

} // namespace

LoaderDialogue::LoaderDialogue(const Options &options)
    : m_options(options)
{
}

bool LoaderDialogue::openImage(QString *error)
{
    // With no image path, blocks are still checked and counted, but m_image stays closed and every
    // later isOpen test skips the file work.
    if (m_options.imagePath.isEmpty())
        return true;
    m_image.setFileName(m_options.imagePath);
    // Truncate empties the file first, so it holds only the blocks accepted in this run.
    if (!m_image.open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        *error = QStringLiteral("cannot write the loader image %1: %2")
                .arg(m_options.imagePath, m_image.errorString());
        return false;
    }
    return true;
}

void LoaderDialogue::restart()
{
    m_pending.clear();
    m_finished = false;
}

QByteArray LoaderDialogue::takeRest()
{
    QByteArray rest = m_pending;
    m_pending.clear();
    return rest;
}

QStringList LoaderDialogue::takeLog()
{
    QStringList log = m_log;
    m_log.clear();
    return log;
}

QByteArray LoaderDialogue::feed(const QByteArray &bytes)
{
    m_pending.append(bytes);
    QByteArray answers;
    while (!m_finished && !m_pending.isEmpty()) {
        const char command = m_pending.at(0);
        if (command == 'P') {
            // A block is handled only once all 133 bytes are in. For example, 100 buffered bytes
            // starting with 'P' wait, and the loop stops without looking at anything behind them.
            if (m_pending.size() < BlockSize)
                break;
            answers += programBlock(m_pending.left(BlockSize));
            m_pending.remove(0, BlockSize);
        } else if (command == 'I') {
            // "Init" may arrive in pieces; anything else that starts with I is noise.
            const QByteArray head = m_pending.left(Init.size());
            // head holds up to four bytes. "In" is a prefix of "Init" and waits for more bytes.
            // "Ix" is not, so only the 'I' is dropped and the loop looks at 'x' next.
            if (!Init.startsWith(head)) {
                m_log << QStringLiteral("dropped stray byte 49");
                m_pending.remove(0, 1);
                continue;
            }
            if (head.size() < Init.size())
                break;
            m_pending.remove(0, Init.size());
            m_log << QStringLiteral("Init -> Ok");
            answers += Ok;
        } else {
            m_pending.remove(0, 1);
            switch (command) {
            case 'G': {
                // At most 128 bytes of the UTF-8 info go out, with no terminator or length before
                // them.
                const QByteArray info = m_options.info.toUtf8().left(128);
                m_log << QStringLiteral("G -> %1").arg(QString::fromUtf8(info));
                answers += info;
                break;
            }
            case 'C':
                // Unlike 'D', this leaves the image as it is. Blocks after 'C' overwrite it from
                // byte 0, and older data beyond the new end stays in the file.
                m_offset = 0;
                m_log << QStringLiteral("C -> Ok (program pointer reset)");
                answers += Ok;
                break;
            case 'D':
                m_offset = 0;
                if (m_image.isOpen())
                    m_image.resize(0);
                m_log << QStringLiteral("D -> Ok (program erased)");
                answers += Ok;
                break;
            case 'S':
                // The loop condition sees this flag at once, so this "Ok" is the last answer and
                // everything after 'S' stays pending.
                m_finished = true;
                if (m_image.isOpen())
                    m_image.flush();
                m_log << QStringLiteral("S -> Ok (application started, %1 bytes programmed)").arg(m_offset);
                answers += Ok;
                break;
            default:
                m_log << QStringLiteral("dropped stray byte %1")
                         .arg(quint8(command), 2, 16, QLatin1Char('0'));
                break;
            }
        }
    }
    return answers;
}

QByteArray LoaderDialogue::programBlock(const QByteArray &block)
{
    // Every block received is counted, rejected ones too, and restart does not reset the count.
    // With errorBlock=3 the fault therefore hits the third block that arrives, even if it is a
    // resend.
    ++m_blocks;
    QByteArray data = block.mid(1, BlockData);
    // The checksum is the four bytes right after the 128 data bytes, read little-endian. The 'P'
    // byte is not part of the checked data.
    const quint32 received = qFromLittleEndian<quint32>(block.constData() + 1 + BlockData);
    const quint32 expected = cVireoProtocolPC::crc32stm32(reinterpret_cast<unsigned char *>(data.data()),
                                                          BlockData, true);
    // The injected faults are checked before the CRC, so the chosen block is refused even when it
    // is valid. The offset does not move, so the resent block lands in the same place.
    if (m_blocks == m_options.errorBlock && !m_errorSpent) {
        m_errorSpent = true;
        m_log << QStringLiteral("block %1 -> Er (injected)").arg(m_blocks);
        return Er;
    }
    if (m_blocks == m_options.garbageBlock && !m_garbageSpent) {
        m_garbageSpent = true;
        m_log << QStringLiteral("block %1 -> garbage (injected)").arg(m_blocks);
        return Garbage;
    }
    if (received != expected) {
        m_log << QStringLiteral("block %1 -> Er (crc %2, expected %3)")
                 .arg(m_blocks).arg(received, 8, 16, QLatin1Char('0')).arg(expected, 8, 16, QLatin1Char('0'));
        return Er;
    }
    if (m_image.isOpen()) {
        // Data goes to the running offset rather than the end of the file, so after 'C' it
        // overwrites from the start. Flushing after each block lets a test read the file while the
        // session is still running.
        m_image.seek(m_offset);
        m_image.write(data);
        m_image.flush();
    }
    m_offset += BlockData;
    m_log << QStringLiteral("block %1 -> Ok (%2 bytes programmed)").arg(m_blocks).arg(m_offset);
    return Ok;
}
