/*
 * Pairs one accepted client socket with its own upstream socket. Client bytes go upstream
 * unchanged, held in m_pending until the upstream connects. Upstream bytes pass through a
 * ReplyFilter, and only what it returns reaches the client. end() stops all forwarding through
 * m_ending and closes both sockets gracefully. finished is emitted once, after both sockets are
 * unconnected or the grace timer has aborted them.
 */
#include "faultrelayconnection.h"

#include <QTcpSocket>
#include <QTimer>

namespace {
// A peer that stops reading is given up rather than buffered for ever.
constexpr qint64 MaxPendingBytes = 1 << 20;
// After end(), how long both sockets may take to finish their graceful close before they are
// aborted.
constexpr int CloseGraceMs = 5000;
} // namespace

FaultRelayConnection::FaultRelayConnection(QTcpSocket *client, const QHostAddress &upstreamHost, quint16 upstreamPort,
                                           ReplyFilter::Silence silence, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_upstream(new QTcpSocket(this))
    , m_closeTimer(new QTimer(this))
    , m_filter(std::move(silence))
{
    // Reparented so the client socket is deleted along with this connection.
    m_client->setParent(this);
    // Frames are a few bytes each: no waiting to fill a segment on either side.
    m_client->setSocketOption(QAbstractSocket::LowDelayOption, 1);

    m_closeTimer->setSingleShot(true);
    // Aborting both sockets forces them unconnected, so checkFinished can emit even if a peer
    // never finishes closing.
    connect(m_closeTimer, &QTimer::timeout, this, [this] {
        m_client->abort();
        m_upstream->abort();
        checkFinished();
    });

    connect(m_client, &QTcpSocket::readyRead, this, &FaultRelayConnection::fromClient);
    connect(m_upstream, &QTcpSocket::readyRead, this, &FaultRelayConnection::fromUpstream);
    connect(m_upstream, &QTcpSocket::connected, this, &FaultRelayConnection::upstreamConnected);
    for (QTcpSocket *socket : {m_client, m_upstream}) {
        connect(socket, &QTcpSocket::disconnected, this, &FaultRelayConnection::end);
        connect(socket, &QTcpSocket::errorOccurred, this, &FaultRelayConnection::end);
        connect(socket, &QTcpSocket::stateChanged, this, &FaultRelayConnection::checkFinished);
    }
    m_upstream->connectToHost(upstreamHost, upstreamPort);
    // Whatever the client sent while it waited to be accepted.
    QTimer::singleShot(0, this, &FaultRelayConnection::fromClient);
}

FaultRelayConnection::~FaultRelayConnection()
{
    for (QTcpSocket *socket : {m_client, m_upstream}) {
        socket->disconnect(this);
        socket->abort();
    }
}

void FaultRelayConnection::fromClient()
{
    if (m_ending)
        return;
    const QByteArray bytes = m_client->readAll();
    if (bytes.isEmpty())
        return;
    // Until the upstream connects, bytes queue in m_pending. More than 1 << 20 = 1048576 bytes
    // ends the connection.
    if (m_upstream->state() != QAbstractSocket::ConnectedState) {
        m_pending.append(bytes);
        if (m_pending.size() > MaxPendingBytes)
            end();
        return;
    }
    m_upstream->write(bytes);
    // The same limit applies to bytes the upstream socket has not yet sent.
    if (m_upstream->bytesToWrite() > MaxPendingBytes)
        end();
}

void FaultRelayConnection::fromUpstream()
{
    if (m_ending)
        return;
    // The filter drops the replies of silenced addresses. An empty result means nothing passes on
    // this time.
    const QByteArray passed = m_filter.feed(m_upstream->readAll());
    if (passed.isEmpty())
        return;
    m_client->write(passed);
    if (m_client->bytesToWrite() > MaxPendingBytes)
        end();
}

void FaultRelayConnection::upstreamConnected()
{
    m_upstream->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Queued client bytes go out first, so they keep their order ahead of anything read after the
    // connect.
    if (!m_pending.isEmpty()) {
        m_upstream->write(m_pending);
        m_pending.clear();
    }
    fromClient();
}

void FaultRelayConnection::end()
{
    if (m_ending)
        return;
    // Bytes read from the side that went away still reach the other one.
    if (m_upstream->state() == QAbstractSocket::ConnectedState)
        fromUpstream();
    if (m_upstream->state() == QAbstractSocket::ConnectedState && m_client->isReadable())
        fromClient();
    m_ending = true;
    for (QTcpSocket *socket : {m_client, m_upstream}) {
        if (socket->state() == QAbstractSocket::ConnectedState)
            socket->disconnectFromHost(); // writes out what it holds, then closes
        else
            socket->abort();
    }
    // Bounds the graceful close at 5000 ms. The timeout aborts whatever is still open.
    m_closeTimer->start(CloseGraceMs);
    checkFinished();
}

void FaultRelayConnection::checkFinished()
{
    if (!m_ending || m_finished)
        return;
    // Called on every state change of either socket, so it emits only once both sockets have
    // reached the unconnected state.
    if (m_client->state() != QAbstractSocket::UnconnectedState
        || m_upstream->state() != QAbstractSocket::UnconnectedState)
        return;
    m_finished = true;
    m_closeTimer->stop();
    emit finished();
}
