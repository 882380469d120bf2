#include "zktcpsocketiointerface.h"

#include "zkframeassembler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpSocket>

namespace {
constexpr int HeaderSize = 3; // address + command + length, then the payload
constexpr qint64 ReadChunk = 4096; // many replies' worth
}

zkTcpSocketIOInterface::zkTcpSocketIOInterface(QObject *parent)
    : zkIOInterfaceImpl(parent)
    , m_socket(new QTcpSocket(this))
    , m_assembler(new zkFrameAssembler(this))
{
    connect(m_assembler, &zkFrameAssembler::frameReceived, this, &zkIOInterface::msgReceived);
    // The relay is always reached directly, whatever proxy the application sets.
    m_socket->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    setMode(MessageMode);
}

zkTcpSocketIOInterface::~zkTcpSocketIOInterface()
{
    if (m_receiving > 0) {
        // A receiver deletes the link from inside the socket's read
        // notification, and the socket runs on after the emission returns:
        // it must outlive this call, so it goes with the next event loop pass
        // (its own destructor then drops the connection).
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->setParent(nullptr);
        m_socket->deleteLater();
        return;
    }
    if (m_socket->isOpen()) {
        m_socket->close();
        m_socket->abort();
    }
}

void zkTcpSocketIOInterface::setHost(const QHostAddress &address)
{
    m_host = address;
    dropConnection();
}

QHostAddress zkTcpSocketIOInterface::host() const
{
    return m_host;
}

void zkTcpSocketIOInterface::setPort(const quint16 &port)
{
    m_port = port;
    dropConnection();
}

void zkTcpSocketIOInterface::dropConnection()
{
    // Not close(): with bytes still unwritten it would leave the socket
    // closing, and the next connect, made at once by the next send, would be
    // refused. What was not written belongs to the relay being left.
    if (m_socket->state() != QAbstractSocket::UnconnectedState || m_socket->isOpen())
        m_socket->abort();
}

quint16 zkTcpSocketIOInterface::port() const
{
    return m_port;
}

bool zkTcpSocketIOInterface::isConnected() const
{
    const auto state = m_socket->state();
    return m_socket->isOpen() && state != QAbstractSocket::UnconnectedState
            && state != QAbstractSocket::BoundState;
}

void zkTcpSocketIOInterface::setMode(int mode)
{
    if (mode == m_mode)
        return;
    if (mode == MessageMode) {
        // Direct: a queued call would cost an event-loop wake-up per reply.
        // channelReadyRead, unlike readyRead, is also emitted from inside an
        // emission, so a receiver that sends and waits again gets its answer.
        connect(m_socket, &QTcpSocket::channelReadyRead, this, &zkTcpSocketIOInterface::dataReady);
        // The unbuffered socket stops notifying while bytes it announced are
        // unread: bytes left over from raw mode are taken up once, now.
        if (m_socket->isOpen())
            QMetaObject::invokeMethod(this, &zkTcpSocketIOInterface::dataReady, Qt::QueuedConnection);
    } else if (mode == RawMode) {
        disconnect(m_socket, nullptr, this, nullptr);
    }
    m_mode = mode;
}

QByteArray zkTcpSocketIOInterface::readRaw()
{
    if (m_mode == MessageMode)
        return QByteArray();
    return m_socket->readAll();
}

bool zkTcpSocketIOInterface::writeRaw(const QByteArray &data)
{
    if (m_mode == MessageMode)
        return false;
    m_socket->write(data);
    m_socket->flush();
    return true;
}

bool zkTcpSocketIOInterface::doOpen()
{
    if (!isConnected())
        // Unbuffered: a frame is written at once rather than from a write
        // notification, and received bytes are read straight from the kernel,
        // which spares several system calls per question.
        m_socket->connectToHost(m_host, m_port, QIODevice::ReadWrite | QIODevice::Unbuffered);
    m_socket->waitForConnected(ConnectTimeoutMs);
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

bool zkTcpSocketIOInterface::doSendMsg(quint8 address, quint8 command, quint8 dataLength,
                                       quint8 *data)
{
    // A header announcing bytes that are not there would make the relay take
    // the next frame as their payload.
    if (dataLength > 0 && !data)
        return false;
    if (!isConnected()) {
        open();
        if (!isConnected())
            return false;
    }
    // Whatever is left of an earlier reply belongs to a finished request.
    m_assembler->clear();

    QByteArray frame;
    frame.reserve(HeaderSize + dataLength);
    frame.append(char(address));
    frame.append(char(command));
    frame.append(char(dataLength));
    if (dataLength > 0)
        frame.append(reinterpret_cast<const char *>(data), dataLength);
    m_socket->write(frame);
    return true;
}

QByteArray zkTcpSocketIOInterface::readAvailable()
{
    // One read takes a reply whole; reading on until the kernel has nothing
    // left would cost a failing read per reply, so only a full read goes on.
    QByteArray received;
    for (;;) {
        const qsizetype had = received.size();
        received.resize(had + ReadChunk);
        const qint64 got = m_socket->read(received.data() + had, ReadChunk);
        received.resize(had + qMax<qint64>(got, 0));
        if (got < ReadChunk)
            return received;
    }
}

void zkTcpSocketIOInterface::dataReady()
{
    const QByteArray received = readAvailable();
    if (received.isEmpty())
        return;
    const QPointer<zkTcpSocketIOInterface> self(this);
    ++m_receiving;
    m_assembler->feed(received);
    // A receiver may have deleted the link.
    if (self)
        --m_receiving;
}

QString zkTcpSocketIOInterface::requestText(const QString &request, int timeout, bool *ok)
{
    if (ok)
        *ok = true;
    if (!open()) {
        if (ok)
            *ok = false;
        return QString();
    }
    const int previousMode = m_mode;
    setMode(RawMode);
    writeRaw(request.toLatin1());

    // Frame bytes before the text reply would misalign the frames after it.
    m_assembler->clear();
    QByteArray reply;
    QElapsedTimer stopwatch;
    stopwatch.start();
    while (stopwatch.elapsed() < timeout && reply.isEmpty()) {
        // Raw mode has no readyRead connection, so wait on the socket itself
        // in short slices and let the rest of the application run in between.
        QCoreApplication::processEvents();
        m_socket->waitForReadyRead(int(qBound(qint64(0), timeout - stopwatch.elapsed(), qint64(10))));
        reply.append(readRaw());
    }
    reply.append(readRaw());
    setMode(previousMode);
    return QString::fromUtf8(reply);
}
