// The TCP relay link end to end, through a real loopback connection: a relay
// written here sends the input to the link in pieces, and each piece is
// fully taken in by the link before the next is sent, so that the run is
// reproducible. One receiver sends a frame from inside the k-th emission,
// which drops whatever followed that frame in the link's buffer.
//
// The frames the link emits must be exactly those of the relay protocol
// (address, command, length, payload) under that rule, and a payload must
// stay readable for the whole emission, also after the receiver sent.
// Slow (a few thousand runs a second at best); the in-memory form of the
// same receive path is its fast counterpart.
//
// Input: piece size (1 to 64), k (0 = never send), then the byte stream.

#include "fuzzcheck.h"
#include "relaymodel.h"
#include "zktcpsocketiointerface.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Bytes the link has read from its socket so far: what the kernel received,
// less what still waits there (the link keeps no buffer of its own).
qint64 takenIn(zkTcpSocketIOInterface *link)
{
    const int descriptor = int(link->socketDescriptor());
    tcp_info info{};
    socklen_t size = sizeof info;
    int waiting = 0;
    if (getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &size) != 0
            || ioctl(descriptor, FIONREAD, &waiting) != 0)
        std::abort();
    return qint64(info.tcpi_bytes_received) - waiting;
}

struct Rig {
    QCoreApplication *app = nullptr;
    QTcpServer *server = nullptr;
    QTcpSocket *relay = nullptr; // the server's end of the connection
    zkTcpSocketIOInterface *link = nullptr;

    std::vector<LineFrame> received;
    int sendAt = 0;

    void connectLink()
    {
        delete relay;
        relay = nullptr;
        // The first send connects; its 3 bytes are read away below.
        if (!link->sendMsg(0, 0, 0, nullptr) || !server->waitForNewConnection(1000))
            std::abort();
        relay = server->nextPendingConnection();
        if (!relay || link->socketDescriptor() < 0)
            std::abort();
        // Every piece leaves at once instead of waiting for the last one's ACK.
        relay->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    }

    // Until the piece has left the relay, reached the link and been taken in.
    void deliver(const QByteArray &piece)
    {
        const qint64 target = takenIn(link) + piece.size();
        relay->write(piece);
        while (relay->bytesToWrite() > 0)
            relay->waitForBytesWritten(1000);
        QElapsedTimer clock;
        clock.start();
        while (takenIn(link) < target) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            ZK_FUZZ_CHECK(clock.elapsed() < 5000);
        }
        // The link reads in a queued call: let it parse what it read.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
};

Rig rig;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    zkFuzzQuietQt();
    rig.app = new QCoreApplication(*argc, *argv);
    rig.server = new QTcpServer;
    if (!rig.server->listen(QHostAddress::LocalHost, 0))
        std::abort();
    rig.link = new zkTcpSocketIOInterface;
    rig.link->setHost(QHostAddress::LocalHost);
    rig.link->setPort(rig.server->serverPort());
    QObject::connect(rig.link, &zkIOInterface::msgReceived,
                     [](quint8 address, quint8 command, quint8 length, quint8 *data) {
        const QByteArray payload(reinterpret_cast<const char *>(data), length);
        rig.received.push_back({address, command, payload});
        if (int(rig.received.size()) != rig.sendAt)
            return;
        quint8 question[] = {0x11, 0x22};
        rig.link->sendMsg(address, command, sizeof question, question);
        // The emission's payload must survive the send that cleared the buffer.
        ZK_FUZZ_CHECK(QByteArray(reinterpret_cast<const char *>(data), length) == payload);
    });
    rig.connectLink();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const qsizetype piece = data[0] % 64 + 1;
    const QByteArray stream(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));

    if (!rig.link->isConnected() || rig.relay->state() != QAbstractSocket::ConnectedState)
        rig.connectLink();
    // A send starts every run from an empty receive buffer; the relay reads
    // the link's sends away unparsed.
    rig.link->sendMsg(0, 0, 0, nullptr);
    rig.relay->readAll();
    rig.received.clear();
    rig.sendAt = data[1];

    RelayModel model(data[1]);
    for (qsizetype at = 0; at < stream.size(); at += piece) {
        const QByteArray bytes = stream.mid(at, piece);
        model.append(bytes);
        rig.deliver(bytes);
        ZK_FUZZ_CHECK(rig.received.size() == model.frames.size());
    }
    ZK_FUZZ_CHECK(rig.received == model.frames);
    rig.relay->readAll();
    return 0;
}
