/*
 * Serves one TCP connection. readyRead drives readFrames(), which appends to RelayFraming and
 * passes each complete frame to handleFrame(). handleFrame() asks the bus and queues the answer
 * frames in a ReplyQueue that writes to the socket. A scripted close sets m_closing and queues the
 * disconnect behind the replies already queued, while an overflow aborts at once. On disconnect
 * the queue is cleared and finished() is emitted.
 */
#include "relayclient.h"

#include "replyqueue.h"
#include "simbus.h"
#include "trafficlog.h"

#include <QTcpSocket>

RelayClient::RelayClient(QTcpSocket *socket, SimBus *bus, int number, qint64 bufferLimit, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_bus(bus)
    , m_name(QStringLiteral("tcp#%1").arg(number))
    , m_bufferLimit(bufferLimit)
{
    // Reparenting ties the socket's lifetime to the client.
    m_socket->setParent(this);
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Bounds what one pass over a flood has to chew; the rest waits in the kernel.
    m_socket->setReadBufferSize(64 * 1024);
    m_queue = new ReplyQueue([this](const QByteArray &bytes) { m_socket->write(bytes); }, this);

    connect(m_socket, &QTcpSocket::readyRead, this, &RelayClient::readFrames);
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        const qsizetype unfinished = m_framing.pendingBytes();
        TrafficLog::event(m_name, unfinished == 0
                          ? QStringLiteral("disconnected")
                          : QStringLiteral("disconnected with %1 bytes of an unfinished frame").arg(unfinished));
        m_queue->clear();
        emit finished();
    });
    TrafficLog::event(m_name, QStringLiteral("connected from %1:%2")
                      .arg(m_socket->peerAddress().toString()).arg(m_socket->peerPort()));
}

void RelayClient::readFrames()
{
    // Once a close is scheduled no further frames are taken, and any unread input is discarded.
    m_framing.append(m_socket->readAll());
    RelayFraming::Frame frame;
    while (!m_closing && m_framing.takeFrame(&frame))
        handleFrame(frame.address, frame.command, frame.payload);
    if (m_closing)
        m_framing.clear();

    // Counts input not yet framed, socket output not yet sent and replies still queued; e.g. with
    // the default limit of 1 MiB, a client that never reads is dropped once these pass 1048576
    // bytes.
    const qint64 pending = m_framing.pendingBytes() + m_socket->bytesToWrite() + m_queue->pendingBytes();
    if (pending > m_bufferLimit)
        drop(QStringLiteral("%1 bytes pending, more than the limit of %2").arg(pending).arg(m_bufferLimit));
}

void RelayClient::handleFrame(quint8 address, quint8 command, const QByteArray &payload)
{
    ++m_requests;
    // Counters rise before the bus is asked, so requests to absent modules are counted too,
    // although they return before the close check.
    const int moduleRequests = ++m_moduleRequests[address];

    const BusReply reply = m_bus->request(address, command, payload);
    switch (reply.outcome) {
    case BusReply::NoModule:
        TrafficLog::frame("rx", *m_bus, address, command, payload, m_name, QStringLiteral("no module, no answer"));
        return;
    case BusReply::Lost:
        TrafficLog::frame("rx", *m_bus, address, command, payload, m_name, QStringLiteral("lost"));
        break;
    case BusReply::UnknownCommand:
        TrafficLog::frame("rx", *m_bus, address, command, payload, m_name, QStringLiteral("unknown, no answer"));
        break;
    case BusReply::Answered: {
        TrafficLog::frame("rx", *m_bus, address, command, payload, m_name);
        QList<QByteArray> frames;
        QStringList notes;
        if (reply.misaddress) {
            const quint8 wrong = address ^ 0x01;
            frames << RelayFraming::makeFrame(wrong, command, reply.payload);
            notes << QStringLiteral("after a copy for addr %1").arg(wrong);
        }
        frames << RelayFraming::makeFrame(address, command, reply.payload);
        if (reply.delayMs > 0)
            notes << QStringLiteral("delayed %1 ms").arg(reply.delayMs);
        if (reply.split)
            notes << QStringLiteral("split");
        TrafficLog::frame("tx", *m_bus, address, command, reply.payload, m_name, notes.join(QStringLiteral(", ")));
        m_queue->enqueueReply(frames, reply.delayMs, reply.split, m_bus->random());
        break;
    }
    }

    // Counting can be per module or per connection. With dropAfter 3 per module, the third request
    // to the same address schedules the close; Lost and UnknownCommand requests also reach this
    // check.
    const int counted = reply.dropCountsModule ? moduleRequests : m_requests;
    if (reply.dropAfter > 0 && counted >= reply.dropAfter)
        closeAfterReplies(QStringLiteral("closing after %1 requests").arg(counted));
}

// Queued as an action, the disconnect runs only after the replies queued before it have been
// written.
void RelayClient::closeAfterReplies(const QString &reason)
{
    m_closing = true;
    m_queue->enqueueAction([this, reason] {
        TrafficLog::event(m_name, reason);
        m_socket->disconnectFromHost();
    });
}

// The open check keeps a second drop from warning again. abort() discards unsent output, unlike
// the scripted close.
void RelayClient::drop(const QString &reason)
{
    if (!m_socket->isOpen())
        return;
    qCWarning(zkSim).noquote() << m_name << "dropped:" << reason;
    m_closing = true;
    m_queue->clear();
    m_framing.clear();
    m_socket->abort();
}
