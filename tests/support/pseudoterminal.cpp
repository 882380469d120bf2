/*
 * Lets a test stand in for the far end of a serial line: the code under test opens the slave side
 * of a pseudo-terminal pair, and the test reads and writes the master side. The constructor puts
 * the slave in raw mode, makes the master non-blocking and adds a symlink to the slave inside a
 * temporary directory. The destructor removes the link and closes both ends. Every read helper is
 * built on waitReadable, which polls the master, and readAvailable, which reads until the
 * non-blocking read comes back empty.
 */
#include "pseudoterminal.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

PseudoTerminal::PseudoTerminal()
{
    char name[256] = {};
    // m_names is checked before openpty because the link needs its directory. If either step
    // fails, both descriptors are set to -1, nothing else is opened and isValid() reports false.
    if (!m_names.isValid() || ::openpty(&m_master, &m_slave, name, nullptr, nullptr) < 0) {
        m_master = m_slave = -1;
        return;
    }
    // Raw mode and O_NONBLOCK are set before anything touches the line. readAvailable relies on a
    // read of an empty master returning -1 with EAGAIN instead of blocking.
    termios raw{};
    ::tcgetattr(m_slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(m_slave, TCSANOW, &raw);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_slaveName = QString::fromLocal8Bit(name);
    // Unique in its last part too: a serial port's lock file is named after it.
    const QString link = m_names.filePath(QStringLiteral("tty")
                                          + QFileInfo(m_names.path()).fileName().section(u'-', -1));
    // The link is named tty plus the text after the last '-' in the temporary directory's name. If
    // it cannot be made, m_portName stays empty and isValid() is false even though the pair is
    // open.
    if (QFile::link(m_slaveName, link))
        m_portName = link;
}

PseudoTerminal::~PseudoTerminal()
{
    // Only what the constructor managed to create is undone: the link if it was made, and each
    // descriptor that is not -1.
    if (!m_portName.isEmpty())
        QFile::remove(m_portName);
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
}

bool PseudoTerminal::write(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            // A full master buffer (EAGAIN) or a signal (EINTR) waits up to 100 ms for room, then
            // retries from done, so bytes already written are not sent again. Any other error
            // returns false with part of the data possibly written.
            if (errno == EAGAIN || errno == EINTR) {
                pollfd pfd{m_master, POLLOUT, 0};
                ::poll(&pfd, 1, 100);
                continue;
            }
            return false;
        }
        done += n;
    }
    return true;
}

bool PseudoTerminal::waitReadable(int timeoutMs)
{
    pollfd pfd{m_master, POLLIN, 0};
    int result;
    do {
        result = ::poll(&pfd, 1, timeoutMs);
    } while (result < 0 && errno == EINTR);
    return result > 0 && (pfd.revents & POLLIN);
}

QByteArray PseudoTerminal::readAvailable()
{
    QByteArray bytes;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(m_master, chunk, sizeof chunk);
        // Once the master is empty, the read returns 0 or -1 and the loop ends. An error ends it
        // the same way, and whatever was read so far is returned.
        if (n <= 0)
            break;
        bytes.append(chunk, n);
    }
    return bytes;
}

QByteArray PseudoTerminal::read(int timeoutMs, int quietMs)
{
    QByteArray bytes;
    // If nothing arrives within timeoutMs, the result is empty. After the first byte, reading goes
    // on while more comes within quietMs, so with the default 30 ms a reply in pieces 20 ms apart
    // comes back whole.
    if (!waitReadable(timeoutMs))
        return bytes;
    do {
        bytes.append(readAvailable());
    } while (waitReadable(quietMs));
    return bytes;
}

QByteArray PseudoTerminal::readExactly(int count, int timeoutMs)
{
    QByteArray bytes;
    QElapsedTimer stopwatch;
    stopwatch.start();
    while (bytes.size() < count) {
        // left is recomputed from the stopwatch on every pass, so timeoutMs bounds the whole call
        // rather than each wait.
        const qint64 left = timeoutMs - stopwatch.elapsed();
        if (left <= 0 || !waitReadable(int(left)))
            break;
        char chunk[4096];
        // At most count minus what is already held is read, so bytes past count stay in the master
        // for the next read.
        const ssize_t n = ::read(m_master, chunk, size_t(qMin<qsizetype>(count - bytes.size(),
                                                                          qsizetype(sizeof chunk))));
        if (n > 0)
            bytes.append(chunk, n);
    }
    return bytes;
}

void PseudoTerminal::drain()
{
    readAvailable();
}
