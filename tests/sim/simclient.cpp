/*
 * Talks to zk-sim's relay over TCP without an event loop, each call blocking on QTcpSocket's wait
 * functions. Received bytes collect in m_buffer and are cut into frames of address, command, one
 * length byte and that many payload bytes. A partial frame stays in the buffer between calls, so
 * the next read continues from it. request sends one coded frame and returns the next frame.
 * readUntilQuiet gathers frames until a gap, and waitClosed drains the socket until the peer
 * closes it.
 */
#include "simclient.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QNetworkProxy>

bool SimClient::connectTo(const QHostAddress &host, quint16 port)
{
    // No proxy, so a system proxy setting cannot redirect the loopback connection.
    m_socket.setProxy(QNetworkProxy::NoProxy);
    m_socket.connectToHost(host, port);
    return m_socket.waitForConnected(3000);
}

bool SimClient::send(const QByteArray &bytes)
{
    if (m_socket.write(bytes) != bytes.size())
        return false;
    // Loops because one waitForBytesWritten may flush only part of the queued bytes.
    while (m_socket.bytesToWrite() > 0) {
        if (!m_socket.waitForBytesWritten(3000))
            return false;
    }
    return true;
}

std::optional<RelayFrame> SimClient::request(quint8 address, quint8 command, const QByteArray &payload,
                                             int timeoutMs)
{
    if (!send(RelayFrame::bytes(address, command, payload)))
        return std::nullopt;
    return readFrame(timeoutMs);
}

std::optional<RelayFrame> SimClient::takeFrame()
{
    // A frame whose length byte is 4 needs 7 bytes in the buffer before it is taken; until then
    // more input is awaited. The quint8 casts keep length bytes of 0x80 and above from going
    // negative.
    if (m_buffer.size() < 3 || m_buffer.size() < 3 + quint8(m_buffer.at(2)))
        return std::nullopt;
    RelayFrame frame;
    frame.address = quint8(m_buffer.at(0));
    frame.command = quint8(m_buffer.at(1));
    const int length = quint8(m_buffer.at(2));
    frame.payload = m_buffer.mid(3, length);
    m_buffer.remove(0, 3 + length);
    return frame;
}

std::optional<RelayFrame> SimClient::readFrame(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (auto frame = takeFrame())
            return frame;
        // The wait is clamped to at least 1 ms, so a spent deadline never passes 0, and the -1
        // that remainingTime gives for an endless deadline never passes -1, which would wait with
        // no timeout.
        if (deadline.hasExpired() || !m_socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            return takeFrame();
        m_buffer.append(m_socket.readAll());
    }
}

QList<RelayFrame> SimClient::readUntilQuiet(int quietMs, int maxMs)
{
    QList<RelayFrame> frames;
    QElapsedTimer total;
    total.start();
    // Each frame may wait up to quietMs, so the total can pass maxMs by up to one quietMs.
    while (total.elapsed() < maxMs) {
        auto frame = readFrame(quietMs);
        if (!frame)
            break;
        frames.append(*frame);
    }
    return frames;
}

bool SimClient::waitClosed(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (m_socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        // The data is thrown away; reading is what lets the socket notice that the peer has
        // closed.
        if (m_socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            m_socket.readAll();
    }
    return m_socket.state() != QAbstractSocket::ConnectedState;
}
