/*
 * Drives zk-sim's pseudo-terminal from the host side with plain POSIX calls on a non-blocking
 * descriptor, and waits for data with poll rather than blocking reads. Outgoing packets are coded
 * by the cVireoProtocolPC instance, and incoming bytes are fed back into that same instance one at
 * a time. request chains the steps: packet, write, read until the line goes quiet, then decode.
 * packet and decode both overwrite the instance's one buffer, so each copies its result into a
 * QByteArray before it returns.
 */
#include "simline.h"

#include "cvireoprotocolpc.h"

#include <QElapsedTimer>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

SimLine::~SimLine()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool SimLine::open(const QString &path)
{
    // O_NONBLOCK keeps read and write from blocking, because all waiting goes through poll.
    // O_NOCTTY keeps the terminal from becoming the controlling terminal.
    m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0)
        return false;
    termios settings;
    if (::tcgetattr(m_fd, &settings) != 0)
        return false;
    ::cfmakeraw(&settings);
    // Raw mode turns off echo, line editing and byte translation, so the coded bytes pass through
    // unchanged.
    return ::tcsetattr(m_fd, TCSANOW, &settings) == 0;
}

bool SimLine::write(const QByteArray &bytes)
{
    qsizetype written = 0;
    QElapsedTimer clock;
    clock.start();
    while (written < bytes.size() && clock.elapsed() < 5000) {
        // A count of zero, EAGAIN or EINTR sleeps 1 ms and tries again, all within 5 s; any other
        // error fails at once.
        const ssize_t count = ::write(m_fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (count > 0)
            written += count;
        else if (count < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        else
            ::usleep(1000);
    }
    return written == bytes.size();
}

QByteArray SimLine::packet(quint8 address, quint8 command, const QByteArray &payload)
{
    cVireoProtocolPC *framing = cVireoProtocolPC::instance();
    framing->codeData(address, command, quint8(payload.size()),
                      reinterpret_cast<const unsigned char *>(payload.constData()));
    const unsigned char *coded = framing->buffer();
    // The coded packet is cut after the first 0xFA in the buffer; if there is none within
    // MaxPacketSize, the result is empty.
    for (std::size_t i = 0; i < cAbstractVireoProtocol::MaxPacketSize; ++i) {
        if (coded[i] == 0xFA)
            return QByteArray(reinterpret_cast<const char *>(coded), int(i + 1));
    }
    return QByteArray();
}

bool SimLine::waitReadable(int timeoutMs)
{
    pollfd entry = {m_fd, POLLIN, 0};
    return ::poll(&entry, 1, timeoutMs) > 0 && (entry.revents & POLLIN);
}

QByteArray SimLine::read(int timeoutMs, int quietMs)
{
    QByteArray bytes;
    int wait = timeoutMs;
    char chunk[1024];
    // The first wait is timeoutMs and later ones are quietMs. Reading stops on a quiet gap, an
    // error or end of file.
    while (waitReadable(wait)) {
        const ssize_t count = ::read(m_fd, chunk, sizeof chunk);
        if (count <= 0)
            break;
        bytes.append(chunk, int(count));
        wait = quietMs;
    }
    return bytes;
}

QByteArray SimLine::readExactly(int count, int timeoutMs)
{
    QByteArray bytes;
    QElapsedTimer clock;
    clock.start();
    while (bytes.size() < count) {
        const int left = timeoutMs - int(clock.elapsed());
        if (left <= 0 || !waitReadable(left))
            break;
        char chunk[512];
        // Reads no more than is still missing, so bytes past count stay in the terminal for the
        // next read.
        const ssize_t got = ::read(m_fd, chunk, size_t(std::min<qsizetype>(sizeof chunk, count - bytes.size())));
        if (got <= 0)
            break;
        bytes.append(chunk, int(got));
    }
    return bytes;
}

std::optional<RelayFrame> SimLine::decode(const QByteArray &bytes)
{
    cVireoProtocolPC *framing = cVireoProtocolPC::instance();
    // Each 0xF9 byte starts the buffer afresh with itself, so bytes before it are dropped. At each
    // 0xFA the buffer is tried; if it fails to decode, the scan goes on with the bytes that
    // follow.
    framing->clearBuffer();
    for (char c : bytes) {
        unsigned char byte = quint8(c);
        if (byte == 0xF9)
            framing->clearBuffer();
        framing->addData(&byte, 1);
        if (byte == 0xFA && framing->encodeBuffer() == 0) {
            const sVireoHeadPacket head = framing->headPacket();
            return RelayFrame{head.address, head.command,
                              QByteArray(reinterpret_cast<const char *>(framing->buffer()), head.length)};
        }
    }
    return std::nullopt;
}

std::optional<RelayFrame> SimLine::request(quint8 address, quint8 command, const QByteArray &payload,
                                           int timeoutMs)
{
    if (!write(packet(address, command, payload)))
        return std::nullopt;
    // read waits for a quiet gap, so an answer that comes in several pieces arrives whole, and
    // only its first packet that decodes is returned.
    return decode(read(timeoutMs));
}
