#include "zktcpsocketiointerface.h"

#include "frametrace.h"
#include "zkframeassembler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <utility>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcTcpLink, "zk.links.tcp", QtWarningMsg)

namespace {
constexpr int HeaderSize = 3; // address + command + length, then the payload
constexpr qint64 ReadChunk = 4096; // many replies' worth
constexpr int RawSliceMs = 10;

QByteArray frameOf(quint8 address, quint8 command, const char *payload, quint8 length)
{
    QByteArray frame;
    frame.reserve(HeaderSize + length);
    frame.append(char(address));
    frame.append(char(command));
    frame.append(char(length));
    if (length > 0)
        frame.append(payload, length);
    return frame;
}

// Sends \a bytes from \a *from on until all of them left or the kernel
// refuses: 0, or the error (EAGAIN: its buffer is full; the socket never blocks).
int sendFrom(int descriptor, const QByteArray &bytes, qsizetype *from)
{
    while (*from < bytes.size()) {
        const ssize_t sent = ::send(descriptor, bytes.constData() + *from, size_t(bytes.size() - *from),
                                    MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0)
            *from += sent;
        else if (errno != EINTR)
            return errno == EWOULDBLOCK ? EAGAIN : errno;
    }
    return 0;
}

QString reasonFor(int error)
{
    switch (error) {
    case ECONNREFUSED:
        return QStringLiteral("connection refused");
    case ECONNRESET:
        return QStringLiteral("connection reset by peer");
    case EHOSTUNREACH:
        return QStringLiteral("host unreachable");
    case ENETUNREACH:
        return QStringLiteral("network unreachable");
    case ETIMEDOUT:
        return QStringLiteral("connection timed out");
    case EPIPE:
        return QStringLiteral("connection closed by the relay");
    default: {
        QString text = QString::fromLocal8Bit(std::strerror(error));
        if (!text.isEmpty())
            text[0] = text.at(0).toLower();
        return text;
    }
    }
}

// A relay that vanished (a unit switched off, a cable pulled) sends nothing,
// not even a reset: without probes an idle connection would look alive for
// hours, and one with unacknowledged questions for a quarter of an hour.
void keepAlive(int descriptor)
{
    const int on = 1;
    const int idle = zkTcpSocketIOInterface::KeepAliveIdleS;
    const int interval = zkTcpSocketIOInterface::KeepAliveIntervalS;
    const int probes = zkTcpSocketIOInterface::KeepAliveProbes;
    const unsigned int deadline = zkTcpSocketIOInterface::DeadPeerTimeoutMs;
    if (::setsockopt(descriptor, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0
        || ::setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0
        || ::setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0
        || ::setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) != 0
        || ::setsockopt(descriptor, IPPROTO_TCP, TCP_USER_TIMEOUT, &deadline, sizeof deadline) != 0)
        qCDebug(lcTcpLink) << "cannot set keepalive:" << std::strerror(errno);
}

bool toSocketAddress(const QHostAddress &host, quint16 port, sockaddr_storage *address, socklen_t *size)
{
    std::memset(address, 0, sizeof *address);
    bool ipv4 = false;
    const quint32 ipv4Address = host.toIPv4Address(&ipv4);
    if (ipv4) {
        auto *in = reinterpret_cast<sockaddr_in *>(address);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(ipv4Address);
        *size = sizeof *in;
        return true;
    }
    if (host.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(address);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    const Q_IPV6ADDR bytes = host.toIPv6Address();
    std::memcpy(&in6->sin6_addr, bytes.c, sizeof bytes.c);
    in6->sin6_scope_id = host.scopeId().toUInt();
    *size = sizeof *in6;
    return true;
}
} // namespace

zkTcpSocketIOInterface::zkTcpSocketIOInterface(QObject *parent)
    : zkIOInterfaceImpl(parent)
    , m_assembler(new zkFrameAssembler(this))
    , m_readNotifier(new QSocketNotifier(QSocketNotifier::Read, this))
    , m_writeNotifier(new QSocketNotifier(QSocketNotifier::Write, this))
    , m_connectTimer(new QTimer(this))
{
    // Direct: a borrowing thread feeds the assembler too.
    connect(m_assembler, &zkFrameAssembler::frameReceived, this,
            [this](quint8 address, quint8 command, quint8 length, quint8 *data) {
                deliverFrame(address, command, length, data);
            }, Qt::DirectConnection);
    // Direct: a queued call would cost an event-loop wake-up per reply.
    connect(m_readNotifier, &QSocketNotifier::activated, this, &zkTcpSocketIOInterface::dataReady);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &zkTcpSocketIOInterface::writable);
    m_connectTimer->setSingleShot(true);
    connect(m_connectTimer, &QTimer::timeout, this,
            [this] { endConnection(Down, reasonFor(ETIMEDOUT)); });
    setMode(MessageMode);
}

zkTcpSocketIOInterface::~zkTcpSocketIOInterface()
{
    if (m_receiving > 0) {
        // A receiver deletes the link from inside the read notification, and
        // the notifier runs on after the emission returns: it must outlive
        // this call, so it goes with the next event loop pass.
        for (QSocketNotifier *notifier : { m_readNotifier, m_writeNotifier }) {
            notifier->setEnabled(false);
            notifier->disconnect(this);
            notifier->setParent(nullptr);
            notifier->deleteLater();
        }
    }
    closeSocket(Ending::Close);
}

void zkTcpSocketIOInterface::setHost(const QHostAddress &address)
{
    m_host = address;
    endConnection(Closed, QString());
}

QHostAddress zkTcpSocketIOInterface::host() const
{
    return m_host;
}

void zkTcpSocketIOInterface::setPort(const quint16 &port)
{
    m_port = port;
    endConnection(Closed, QString());
}

quint16 zkTcpSocketIOInterface::port() const
{
    return m_port;
}

bool zkTcpSocketIOInterface::isConnected() const
{
    return linkState() == Up || linkState() == Connecting;
}

void zkTcpSocketIOInterface::setMode(int mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    // Raw mode leaves received bytes in the kernel until readRaw() takes them.
    m_readNotifier->setEnabled(mode == MessageMode && linkState() == Up);
    // Bytes left over from raw mode are taken up once, now.
    if (mode == MessageMode && linkState() == Up)
        QMetaObject::invokeMethod(this, &zkTcpSocketIOInterface::dataReady, Qt::QueuedConnection);
}

QByteArray zkTcpSocketIOInterface::readRaw()
{
    if (m_mode == MessageMode || linkState() != Up)
        return QByteArray();
    QString failure;
    const QByteArray bytes = readAvailable(&failure);
    if (!failure.isEmpty())
        endConnection(Down, failure);
    return bytes;
}

bool zkTcpSocketIOInterface::writeRaw(const QByteArray &data)
{
    if (m_mode == MessageMode || linkState() != Up)
        return false;
    return writeBytes(data);
}

bool zkTcpSocketIOInterface::doOpen()
{
    if (!isConnected())
        startConnect();
    return isConnected();
}

void zkTcpSocketIOInterface::startConnect()
{
    closeSocket(Ending::Close);
    m_held.clear();
    m_assembler->clear();
    const quint64 connection = ++m_connection;
    m_endingLater = false;

    sockaddr_storage address;
    socklen_t size = 0;
    if (!toSocketAddress(m_host, m_port, &address, &size)) {
        endConnection(Down, QStringLiteral("no relay address"));
        return;
    }
    const int descriptor = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        endConnection(Down, reasonFor(errno));
        return;
    }
    keepAlive(descriptor);
    if (::connect(descriptor, reinterpret_cast<sockaddr *>(&address), size) != 0 && errno != EINPROGRESS) {
        const int error = errno;
        ::close(descriptor);
        endConnection(Down, reasonFor(error));
        return;
    }
    m_descriptor = descriptor;
    m_writeNotifier->setSocket(descriptor);
    m_writeNotifier->setEnabled(true);
    m_connectTimer->start(ConnectTimeoutMs);

    const QPointer<zkTcpSocketIOInterface> self(this);
    setLinkState(Connecting);
    // A receiver of the state may have moved the link elsewhere, or deleted it.
    if (!self || connection != m_connection || linkState() != Connecting)
        return;
    // A relay on this host has accepted or refused by now: no event-loop
    // pass is needed to know, and the first frame leaves at once.
    pollfd ready { descriptor, POLLOUT, 0 };
    if (::poll(&ready, 1, 0) > 0)
        finishConnect();
}

void zkTcpSocketIOInterface::finishConnect()
{
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(m_descriptor, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        error = errno;
    m_writeNotifier->setEnabled(false);
    m_connectTimer->stop();
    if (error != 0) {
        endConnection(Down, reasonFor(error));
        return;
    }
    m_readNotifier->setSocket(m_descriptor);
    m_readNotifier->setEnabled(m_mode == MessageMode);
    // Frames held while connecting leave first, in the order they were sent.
    const QByteArrayList held = std::exchange(m_held, {});
    const quint64 connection = m_connection;
    for (const QByteArray &frame : held) {
        if (!writeBytes(frame) || connection != m_connection)
            return;
    }
    setLinkState(Up);
}

void zkTcpSocketIOInterface::writable()
{
    if (linkState() == Connecting) {
        finishConnect();
        return;
    }
    const QByteArray bytes = std::exchange(m_unwritten, {});
    m_writeNotifier->setEnabled(false);
    writeBytes(bytes);
}

void zkTcpSocketIOInterface::endConnection(LinkState state, const QString &reason, Ending ending)
{
    if (state == Down)
        qCDebug(lcTcpLink) << "connection to" << m_host << m_port << "ended:" << reason;
    m_held.clear();
    closeSocket(ending);
    // Whatever is left of a frame belongs to the connection that ended.
    m_assembler->clear();
    setLinkState(state, reason);
}

void zkTcpSocketIOInterface::closeSocket(Ending ending)
{
    m_connectTimer->stop();
    m_unwritten.clear();
    if (m_descriptor < 0)
        return;
    // A notifier must never watch a closed descriptor.
    if (m_readNotifier->socket() == m_descriptor)
        m_readNotifier->setEnabled(false);
    if (m_writeNotifier->socket() == m_descriptor)
        m_writeNotifier->setEnabled(false);
    if (ending == Ending::Reset) {
        // Questions the relay has not read yet are dropped there, not answered.
        const linger now { 1, 0 };
        ::setsockopt(m_descriptor, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    ::close(m_descriptor);
    m_descriptor = -1;
}

bool zkTcpSocketIOInterface::writeBytes(const QByteArray &bytes)
{
    if (!m_unwritten.isEmpty()) {
        m_unwritten += bytes; // after what waits, in order
        return true;
    }
    qsizetype from = 0;
    const int error = sendFrom(m_descriptor, bytes, &from);
    if (error == 0)
        return true;
    if (error == EAGAIN) {
        // The kernel's buffer is full (a relay that stopped reading): the
        // rest goes when there is room, or with the connection.
        m_unwritten = bytes.mid(from);
        waitForRoom();
        return true;
    }
    endConnection(Down, reasonFor(error));
    return false;
}

void zkTcpSocketIOInterface::waitForRoom()
{
    m_writeNotifier->setSocket(m_descriptor);
    m_writeNotifier->setEnabled(true);
}

bool zkTcpSocketIOInterface::doSendMsg(quint8 address, quint8 command, quint8 dataLength,
                                       quint8 *data)
{
    // A header announcing bytes that are not there would make the relay take
    // the next frame as their payload.
    if (dataLength > 0 && !data)
        return false;
    const QByteArray frame = frameOf(address, command, reinterpret_cast<const char *>(data), dataLength);

    const QPointer<zkTcpSocketIOInterface> self(this);
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Receivers of the state may do anything, the link's deletion included.
        if (!isConnected() && (!open() || !self))
            return false;
        // Whatever is left of an earlier reply belongs to a finished request.
        m_assembler->clear();
        if (linkState() == Connecting) {
            m_held.append(frame);
            return true;
        }
        if (writeBytes(frame))
            return true;
        // The connection had ended (a reset not read yet) before anything of
        // the frame left: it goes on a new one.
        if (!self)
            return false;
    }
    return false;
}

int zkTcpSocketIOInterface::borrowableDescriptor() const
{
    if (m_mode != MessageMode || linkState() != Up || m_descriptor < 0 || m_endingLater || !m_unwritten.isEmpty()
        || !m_held.isEmpty() || m_receiving > 0 || isDelivering())
        return -1;
    return m_descriptor;
}

zkIOInterface::BorrowedSend zkTcpSocketIOInterface::sendBorrowed(quint8 address, quint8 command,
                                                                 const QByteArray &payload, QString *failure)
{
    if (borrowableDescriptor() < 0 || payload.size() > 255)
        return BorrowedSend::NotSent;
    const QByteArray frame = frameOf(address, command, payload.constData(), quint8(payload.size()));
    FrameTrace::sending(address, command, quint8(payload.size()),
                        reinterpret_cast<const quint8 *>(payload.constData()));
    // Whatever is left of an earlier reply belongs to a finished request.
    m_assembler->clear();
    qsizetype from = 0;
    const int error = sendFrom(m_descriptor, frame, &from);
    if (error == 0)
        return BorrowedSend::Sent;
    if (error == EAGAIN) {
        if (from == 0) {
            FrameTrace::notSent(address, command);
            return BorrowedSend::NotSent;
        }
        // The rest leaves when the kernel has room, from the link's thread.
        m_unwritten = frame.mid(from);
        QMetaObject::invokeMethod(this, [this, connection = m_connection] {
            if (connection == m_connection && m_descriptor >= 0 && !m_unwritten.isEmpty())
                waitForRoom();
        }, Qt::QueuedConnection);
        return BorrowedSend::Sent;
    }
    *failure = reasonFor(error);
    FrameTrace::notSent(address, command);
    endLater(*failure);
    return BorrowedSend::Failed;
}

bool zkTcpSocketIOInterface::receiveBorrowed(QString *failure)
{
    QString ended;
    if (!deliver(readAvailable(&ended)))
        return false; // a receiver deleted the link
    if (ended.isEmpty())
        return true;
    *failure = ended;
    endLater(ended);
    return false;
}

void zkTcpSocketIOInterface::endLater(const QString &reason)
{
    m_endingLater = true;
    QMetaObject::invokeMethod(this, [this, connection = m_connection, reason] {
        if (connection == m_connection && linkState() == Up)
            endConnection(Down, reason);
    }, Qt::QueuedConnection);
}

void zkTcpSocketIOInterface::abandonPendingReplies()
{
    m_held.clear();
    if (linkState() != Up)
        return;
    // Reset, not closed: what the relay has not read yet must not be
    // answered on the old connection either.
    closeSocket(Ending::Reset);
    startConnect();
}

QByteArray zkTcpSocketIOInterface::readAvailable(QString *failure)
{
    // One read takes a reply whole; reading on until the kernel has nothing
    // left would cost a failing read per reply, so only a full read goes on.
    QByteArray received;
    for (;;) {
        const qsizetype had = received.size();
        received.resize(had + ReadChunk);
        const ssize_t got = ::recv(m_descriptor, received.data() + had, size_t(ReadChunk), 0);
        const int error = errno;
        received.resize(had + qMax<ssize_t>(got, 0));
        if (got == ReadChunk)
            continue;
        if (got == 0)
            *failure = reasonFor(EPIPE); // the relay closed the connection
        else if (got < 0 && error == EINTR)
            continue;
        else if (got < 0 && error != EAGAIN && error != EWOULDBLOCK)
            *failure = reasonFor(error);
        return received;
    }
}

bool zkTcpSocketIOInterface::deliver(const QByteArray &received)
{
    if (received.isEmpty())
        return true;
    const QPointer<zkTcpSocketIOInterface> self(this);
    ++m_receiving;
    {
        const DeliveryScope delivery(this);
        // Frames that came before the end are delivered all the same.
        m_assembler->feed(received);
    }
    // A receiver may have deleted the link.
    if (!self)
        return false;
    --m_receiving;
    return true;
}

void zkTcpSocketIOInterface::dataReady()
{
    if (m_mode != MessageMode || linkState() != Up)
        return;
    QString failure;
    const QByteArray received = readAvailable(&failure);
    const quint64 connection = m_connection;
    if (!deliver(received))
        return;
    if (!failure.isEmpty() && connection == m_connection && linkState() == Up)
        endConnection(Down, failure);
}

QString zkTcpSocketIOInterface::requestText(const QString &request, int timeout, bool *ok)
{
    if (ok)
        *ok = false;
    QElapsedTimer stopwatch;
    stopwatch.start();
    if (!open())
        return QString();
    const QPointer<zkTcpSocketIOInterface> self(this);
    {
        // The connect counts against the timeout; the application runs meanwhile.
        QTimer deadline;
        deadline.setSingleShot(true);
        deadline.start(timeout);
        while (self && linkState() == Connecting && deadline.isActive())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (!self || linkState() != Up)
            return QString();
    }
    if (ok)
        *ok = true;
    const int previousMode = m_mode;
    setMode(RawMode);
    writeRaw(request.toLatin1());

    // Frame bytes before the text reply would misalign the frames after it.
    m_assembler->clear();
    QByteArray reply;
    while (self && linkState() == Up && stopwatch.elapsed() < timeout && reply.isEmpty()) {
        // Raw mode has no read notification, so wait on the socket itself in
        // short slices and let the rest of the application run in between.
        QCoreApplication::processEvents();
        if (!self || linkState() != Up)
            break;
        pollfd readable { m_descriptor, POLLIN, 0 };
        ::poll(&readable, 1, int(qBound(qint64(0), timeout - stopwatch.elapsed(), qint64(RawSliceMs))));
        reply.append(readRaw());
    }
    if (!self)
        return QString::fromUtf8(reply);
    reply.append(readRaw());
    setMode(previousMode);
    return QString::fromUtf8(reply);
}
