/*
 * Runs a loopback TCP server that parses the frames each client sends (address, command, length,
 * payload) and answers them as the fault settings say. onReadyRead appends each client's bytes to
 * its own buffer, cuts off complete frames and passes them to handle. handle records the request,
 * emits requestReceived, and then applies the close, silence, skip and budget rules in that order.
 * Only after that does it build a reply from the responder or the answer table. write sends the
 * reply whole or schedules its pieces on timers. Every path that drops a client takes it out of
 * both m_clients and m_buffers.
 */
#include "relayfixture.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <sys/socket.h>

namespace {
// This is the gap between scheduled pieces in write(). With offsets {1, 4} and an 8-byte reply,
// the pieces leave at 0, 30 and 60 ms.
constexpr int PiecePauseMs = 30;
quint16 key(quint8 address, quint8 command)
{
    // The address goes in the high byte and the command in the low byte, so address 3 with command
    // 9 gives 0x0309 and each pair has its own answer-table entry.
    return quint16(address << 8 | command);
}
} // namespace

QByteArray RelayFrame::bytes(quint8 address, quint8 command, const QByteArray &payload)
{
    QByteArray frame;
    frame.append(char(address));
    frame.append(char(command));
    frame.append(char(payload.size()));
    frame.append(payload);
    return frame;
}

RelayFixture::RelayFixture(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &RelayFixture::onNewConnection);
}

RelayFixture::~RelayFixture()
{
    disconnectClients();
}

bool RelayFixture::listen(const QHostAddress &address, quint16 port)
{
    return m_server->listen(address, port);
}

void RelayFixture::close()
{
    m_server->close();
}

QHostAddress RelayFixture::address() const
{
    return m_server->serverAddress();
}

quint16 RelayFixture::port() const
{
    return m_server->serverPort();
}

void RelayFixture::setAnswer(quint8 address, quint8 command, const QByteArray &payload)
{
    m_answers.insert(key(address, command), payload);
}

void RelayFixture::clearAnswers()
{
    m_answers.clear();
}

void RelayFixture::push(const QByteArray &bytes)
{
    // Each connected client gets the same bytes. With no client connected, nothing is sent or
    // kept.
    for (QTcpSocket *client : std::as_const(m_clients)) {
        client->write(bytes);
        client->flush();
    }
}

void RelayFixture::disconnectClients()
{
    // The list is copied and cleared first. Each socket's connections to this object are cut
    // before abort(), so its disconnected handler cannot remove it again or schedule a second
    // delete.
    const auto clients = m_clients;
    m_clients.clear();
    for (QTcpSocket *client : clients) {
        m_buffers.remove(client);
        client->disconnect(this);
        client->abort();
        client->deleteLater();
    }
}

void RelayFixture::resetClients()
{
    for (QTcpSocket *client : std::as_const(m_clients)) {
        // Lingering zero seconds makes the close a reset.
        const linger now { 1, 0 };
        ::setsockopt(int(client->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    // SO_LINGER must already be set when disconnectClients aborts the sockets, because the close
    // done there is the one that sends the reset.
    disconnectClients();
}

bool RelayFixture::waitForRequests(int count, int timeoutMs)
{
    // qWaitFor keeps processing events, so the server's readyRead handlers run during the wait.
    // The count covers every request recorded since the last clearRequests.
    return QTest::qWaitFor([&] { return m_requests.size() >= count; }, timeoutMs);
}

void RelayFixture::onNewConnection()
{
    // One newConnection signal can stand for several pending sockets, so all of them are taken.
    while (QTcpSocket *client = m_server->nextPendingConnection()) {
        // m_connections counts every accepted socket and is never decreased, unlike m_clients.
        ++m_connections;
        client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_clients.append(client);
        connect(client, &QTcpSocket::readyRead, this, [this, client] { onReadyRead(client); });
        connect(client, &QTcpSocket::disconnected, this, [this, client] {
            // removeOne returns false when disconnectClients or a scripted close has already taken
            // the socket out and scheduled its deletion.
            if (m_clients.removeOne(client)) {
                m_buffers.remove(client);
                client->deleteLater();
            }
        });
    }
}

void RelayFixture::onReadyRead(QTcpSocket *client)
{
    const QByteArray incoming = client->readAll();
    m_received.append(incoming);
    QByteArray &buffer = m_buffers[client];
    buffer.append(incoming);
    // A frame is complete once the header and the payload announced by its third byte are
    // buffered. For example, 03 09 02 aa needs five bytes and waits for one more. Several complete
    // frames from one read are handled one by one.
    while (buffer.size() >= 3 && buffer.size() >= 3 + quint8(buffer.at(2))) {
        RelayFrame request;
        request.address = quint8(buffer.at(0));
        request.command = quint8(buffer.at(1));
        request.payload = buffer.mid(3, quint8(buffer.at(2)));
        buffer.remove(0, 3 + request.payload.size());
        handle(client, request);
        // handle may drop this client, which removes its buffer entry. The reference buffer would
        // then dangle, so the loop stops.
        if (!m_clients.contains(client))
            return;
    }
}

void RelayFixture::handle(QTcpSocket *client, const RelayFrame &request)
{
    m_requests.append(request);
    emit requestReceived(request);

    // The default of -1, and 0, never close. A positive count goes down by one per request; the
    // request that brings it to 0 is recorded and signalled, then gets no reply.
    if (m_closeAfter > 0 && --m_closeAfter == 0) {
        m_clients.removeOne(client);
        m_buffers.remove(client);
        client->disconnect(this);
        client->disconnectFromHost();
        client->deleteLater();
        return;
    }
    // Silence is checked before the skip count, so requests count as skipped only while the
    // fixture is not silent.
    if (m_silent)
        return;
    if (m_skip > 0) {
        --m_skip;
        return;
    }
    // A budget of 0 stops replies, and -1 means no limit. The budget is decremented only further
    // down, once a non-empty reply exists.
    if (m_answerBudget == 0)
        return;

    QByteArray reply;
    if (m_responder) {
        // A responder replaces both the answer table and the acknowledge flag.
        reply = m_responder(request);
    } else {
        const auto it = m_answers.constFind(key(request.address, request.command));
        if (it != m_answers.cend())
            reply = RelayFrame::bytes(request.address, request.command, *it);
        else if (m_acknowledgeUnknown)
            reply = RelayFrame::bytes(request.address, request.command);
    }
    if (reply.isEmpty())
        return;
    if (m_answerBudget > 0)
        --m_answerBudget;
    // The first byte is overwritten no matter what produced the reply, including raw bytes from a
    // responder.
    if (m_replyAddress >= 0)
        reply[0] = char(m_replyAddress);

    if (m_delayMs > 0) {
        // The client may be disconnected and deleted before the timer fires. The QPointer turns
        // that case into a dropped reply.
        QPointer<QTcpSocket> guard(client);
        QTimer::singleShot(m_delayMs, this, [this, guard, reply] {
            if (guard)
                write(guard, reply);
        });
    } else {
        write(client, reply);
    }
}

void RelayFixture::write(QTcpSocket *client, const QByteArray &reply)
{
    if (m_splitAt.isEmpty()) {
        client->write(reply);
        client->flush();
        return;
    }
    // Each piece leaves in its own segment, a pause after the previous one.
    int from = 0;
    int pause = 0;
    QList<int> cuts = m_splitAt;
    cuts.append(reply.size());
    QPointer<QTcpSocket> guard(client);
    for (int cut : std::as_const(cuts)) {
        // Offsets are clamped into from..size, so an offset past the reply or before the previous
        // cut yields no piece and is skipped. The appended reply size ends the last piece.
        cut = qBound(from, cut, int(reply.size()));
        if (cut == from)
            continue;
        const QByteArray piece = reply.mid(from, cut - from);
        from = cut;
        // Even the first piece, at pause 0, goes through the event loop, so nothing is written
        // before handle returns.
        QTimer::singleShot(pause, this, [guard, piece] {
            if (guard) {
                guard->write(piece);
                guard->flush();
            }
        });
        pause += PiecePauseMs;
    }
}
