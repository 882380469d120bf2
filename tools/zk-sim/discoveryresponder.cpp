/*
 * Answers discovery queries. The constructor connects the UDP socket's readyRead to readDatagrams,
 * and listen binds the socket and stores the answer port. Each datagram whose payload equals the
 * question makes answer open a short TCP connection back to the sender, write one byte and close
 * it. Nothing is received until listen has succeeded, and every answer goes to the port stored by
 * the latest listen call.
 */
#include "discoveryresponder.h"

#include "trafficlog.h"

#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

namespace {

const QByteArray Question("de-vavarevi");
constexpr int AnswerTimeoutMs = 2000;
const QString Channel = QStringLiteral("discovery");

} // namespace

DiscoveryResponder::DiscoveryResponder(QObject *parent)
    : QObject(parent)
    , m_socket(new QUdpSocket(this))
{
    m_socket->setProxy(QNetworkProxy::NoProxy);
    connect(m_socket, &QUdpSocket::readyRead, this, &DiscoveryResponder::readDatagrams);
}

bool DiscoveryResponder::listen(const QHostAddress &address, quint16 port, quint16 answerPort, QString *error)
{
    m_answerPort = answerPort;
    if (!m_socket->bind(address, port)) {
        *error = QStringLiteral("cannot listen for discovery on %1:%2: %3")
                .arg(address.toString()).arg(port).arg(m_socket->errorString());
        return false;
    }
    return true;
}

void DiscoveryResponder::readDatagrams()
{
    while (m_socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram();
        // The comparison is exact, byte for byte, so a question with a trailing newline or any
        // extra byte is only logged and gets no answer.
        if (datagram.data() != Question) {
            TrafficLog::event(Channel, QStringLiteral("ignored %1 bytes from %2")
                              .arg(datagram.data().size()).arg(datagram.senderAddress().toString()));
            continue;
        }
        answer(datagram.senderAddress());
    }
}

void DiscoveryResponder::answer(const QHostAddress &peer)
{
    TrafficLog::event(Channel, QStringLiteral("asked by %1, answering on port %2").arg(peer.toString()).arg(m_answerPort));
    // Each answer gets its own socket parented to the responder, so several askers can be served
    // at once. Disconnect, error and the timeout each end in deleteLater.
    auto *socket = new QTcpSocket(this);
    socket->setProxy(QNetworkProxy::NoProxy);
    connect(socket, &QTcpSocket::connected, socket, [socket] {
        socket->write("1", 1);
        socket->disconnectFromHost();
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::errorOccurred, socket, [socket] {
        TrafficLog::event(Channel, QStringLiteral("answer failed: %1").arg(socket->errorString()));
        socket->deleteLater();
    });
    // Bounds an attempt that neither connects nor fails, for example toward a peer that drops
    // packets. Because the socket is the timer's context, the timer is dropped if the socket is
    // already gone.
    QTimer::singleShot(AnswerTimeoutMs, socket, [socket] { socket->abort(); socket->deleteLater(); });
    socket->connectToHost(peer, m_answerPort);
}
