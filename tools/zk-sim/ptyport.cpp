/*
 * Simulates the RS485 line on a pseudo-terminal. open() checks the loader image, creates the pair,
 * makes the line raw and non-blocking, and hooks readLine() to the master. readLine() drains the
 * master into takeBytes(), which either feeds the loader dialogue or collects bytes through the
 * framing singleton and passes each decoded packet to handlePacket(). handlePacket() asks the bus
 * and hands the coded answer, with any misaddressed copy, damage, delay or split, to the
 * ReplyQueue, whose callback writeLine() writes it to the master. The framing instance is shared,
 * so its buffer is cleared on open and whenever the loader dialogue ends.
 */
#include "ptyport.h"

#include "cvireoprotocolpc.h"
#include "replyqueue.h"
#include "simbus.h"
#include "trafficlog.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Markers around a coded packet; a start byte discards whatever was being collected.
constexpr quint8 StartByte = 0xF9;
constexpr quint8 EndByte = 0xFA;
// A packet with this address and command is taken by the port itself and switches the line to the
// loader dialogue; it never reaches the bus.
constexpr quint8 LoaderAddress = 255;
constexpr quint8 EnterBootloader = 11;
const QString Channel = QStringLiteral("pty");

} // namespace

// Replies leave through writeLine() only when the queue releases them, so delayed and split
// answers reach the master later than the request was handled.
PtyPort::PtyPort(SimBus *bus, const LoaderDialogue::Options &loader, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_loader(loader)
    , m_queue(new ReplyQueue([this](const QByteArray &bytes) { writeLine(bytes); }, this))
{
}

// The notifier goes before the descriptors, so it no longer watches the master once that is
// closed.
PtyPort::~PtyPort()
{
    delete m_notifier;
    if (m_master >= 0)
        ::close(m_master);
    if (m_slave >= 0)
        ::close(m_slave);
}

bool PtyPort::open(QString *error)
{
    // The loader image is checked first, so that failure is reported before any pseudo-terminal
    // exists.
    if (!m_loader.openImage(error))
        return false;
    if (::openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0) {
        *error = QStringLiteral("openpty failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Raw line: no echo, no line editing, no translation of CR/LF or 0x11/0x13.
    termios settings;
    if (::tcgetattr(m_slave, &settings) == 0) {
        ::cfmakeraw(&settings);
        ::tcsetattr(m_slave, TCSANOW, &settings);
    }
    // The slave stays open here as well, so the master does not see a hang-up
    // each time the host closes its end.
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    // The slave's device path, which path() hands to the host.
    m_path = QString::fromLocal8Bit(::ptsname(m_master));

    // Drops any half-collected bytes left in the shared framing buffer.
    cVireoProtocolPC::instance()->clearBuffer();
    m_notifier = new QSocketNotifier(m_master, QSocketNotifier::Read);
    connect(m_notifier, &QSocketNotifier::activated, this, &PtyPort::readLine);
    return true;
}

// Restarting the dialogue makes it begin from its first step, and the flag sends every following
// byte to it in takeBytes().
void PtyPort::enterLoader()
{
    m_inLoader = true;
    m_loader.restart();
    TrafficLog::event(Channel, QStringLiteral("loader dialogue started"));
}

// The master is non-blocking, so the loop reads until read() reports no more data (EAGAIN), EOF or
// an error. EINTR is retried, and other errors are only warned about. Each chunk of up to 4096
// bytes is passed on in order.
void PtyPort::readLine()
{
    char chunk[4096];
    for (;;) {
        const ssize_t count = ::read(m_master, chunk, sizeof chunk);
        if (count > 0) {
            takeBytes(QByteArray(chunk, int(count)));
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            qCWarning(zkSim) << "reading the pseudo-terminal failed:" << std::strerror(errno);
        return;
    }
}

// In loader mode the whole rest of the chunk goes to the dialogue at once. So if a packet for
// address 255, command 11 ends mid-chunk, handlePacket() sets the flag, and the bytes after its
// end byte already go to the loader on the next pass.
void PtyPort::takeBytes(const QByteArray &bytes)
{
    cVireoProtocolPC *framing = cVireoProtocolPC::instance();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (m_inLoader) {
            const QByteArray answers = m_loader.feed(bytes.mid(i));
            logLoader();
            if (!answers.isEmpty())
                m_queue->enqueue(answers);
            if (!m_loader.finished())
                return;
            // Back on the framed bus; whatever followed "S" is read as line bytes.
            m_inLoader = false;
            framing->clearBuffer();
            TrafficLog::event(Channel, QStringLiteral("loader dialogue finished"));
            // The dialogue's leftover bytes re-enter here as framed line bytes, now that the flag
            // is cleared.
            takeBytes(m_loader.takeRest());
            return;
        }
        // Byte by byte, as the host's link does: a start byte restarts collection.
        unsigned char byte = quint8(bytes.at(i));
        if (byte == StartByte)
            framing->clearBuffer();
        framing->addData(&byte, 1);
        // A packet is handled only at an end byte, and only when encodeBuffer() returns 0.
        // Otherwise collection goes on until the next start byte clears it.
        if (byte == EndByte && framing->encodeBuffer() == 0) {
            const sVireoHeadPacket head = framing->headPacket();
            const QByteArray payload(reinterpret_cast<const char *>(framing->buffer()), head.length);
            handlePacket(head.address, head.command, payload);
        }
    }
}

void PtyPort::handlePacket(quint8 address, quint8 command, const QByteArray &payload)
{
    // No answer is coded for this request; the loader dialogue does the talking from here.
    if (address == LoaderAddress && command == EnterBootloader) {
        TrafficLog::frame("rx", *m_bus, address, command, payload, Channel, QStringLiteral("enter loader"));
        enterLoader();
        return;
    }
    const BusReply reply = m_bus->request(address, command, payload);
    // For every outcome but Answered, only the request is logged and nothing is written, so the
    // host sees silence.
    switch (reply.outcome) {
    case BusReply::NoModule:
        TrafficLog::frame("rx", *m_bus, address, command, payload, Channel, QStringLiteral("no module, no answer"));
        return;
    case BusReply::Lost:
        TrafficLog::frame("rx", *m_bus, address, command, payload, Channel, QStringLiteral("lost"));
        return;
    case BusReply::UnknownCommand:
        TrafficLog::frame("rx", *m_bus, address, command, payload, Channel, QStringLiteral("unknown, no answer"));
        return;
    case BusReply::Answered:
        break;
    }
    TrafficLog::frame("rx", *m_bus, address, command, payload, Channel);

    QList<QByteArray> packets;
    QStringList notes;
    if (reply.misaddress) {
        // The copy goes to the neighbouring address, e.g. 4 gives 5 and 5 gives 4, and is queued
        // before the true answer.
        const quint8 wrong = address ^ 0x01;
        packets << codePacket(wrong, command, reply.payload);
        notes << QStringLiteral("after a copy for addr %1").arg(wrong);
    }
    QByteArray packet = codePacket(address, command, reply.payload);
    // The size check leaves at least one byte between the first and last, which are the markers.
    if (reply.corrupt && packet.size() > 2) {
        // Damage one byte between the markers without forging a marker, so
        // only the packet's own checks can notice.
        QRandomGenerator &random = m_bus->random();
        // With a 10-byte packet, bounded(8) gives 0..7, so at is 1..8. The first and last bytes
        // are never touched. XOR with 1..255 always changes the byte, and a result equal to a
        // marker is drawn again.
        const int at = 1 + int(random.bounded(int(packet.size()) - 2));
        quint8 damaged;
        do {
            damaged = quint8(packet.at(at)) ^ quint8(1 + random.bounded(255));
        } while (damaged == StartByte || damaged == EndByte);
        packet[at] = char(damaged);
        notes << QStringLiteral("byte %1 damaged").arg(at);
    }
    packets << packet;
    if (reply.delayMs > 0)
        notes << QStringLiteral("delayed %1 ms").arg(reply.delayMs);
    if (reply.split)
        notes << QStringLiteral("split");
    TrafficLog::frame("tx", *m_bus, address, command, reply.payload, Channel, notes.join(QStringLiteral(", ")));
    m_queue->enqueueReply(packets, reply.delayMs, reply.split, m_bus->random());
}

// codeData() writes into the framing singleton's buffer. The packet is cut at its first end byte
// within MaxPacketSize, and an empty array comes back if none is found.
QByteArray PtyPort::codePacket(quint8 address, quint8 command, const QByteArray &payload) const
{
    cVireoProtocolPC *framing = cVireoProtocolPC::instance();
    framing->codeData(address, command, quint8(payload.size()),
                      reinterpret_cast<const unsigned char *>(payload.constData()));
    // The packet ends at its first end byte.
    const unsigned char *coded = framing->buffer();
    for (std::size_t i = 0; i < cAbstractVireoProtocol::MaxPacketSize; ++i) {
        if (coded[i] == EndByte)
            return QByteArray(reinterpret_cast<const char *>(coded), int(i + 1));
    }
    qCWarning(zkSim) << "the framing library coded a packet without end byte";
    return QByteArray();
}

// Partial writes are resumed. Because the master is non-blocking, a full line buffer ends the loop
// with the rest logged as lost, rather than stalling the event loop.
void PtyPort::writeLine(const QByteArray &bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(m_master, bytes.constData() + written, size_t(bytes.size() - written));
        if (count > 0) {
            written += count;
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            // A line has no back pressure: what nobody takes is lost.
            TrafficLog::event(Channel, QStringLiteral("%1 bytes lost, nobody reads the line")
                              .arg(bytes.size() - written));
            return;
        }
    }
}

// Moves the loader's pending log steps into the traffic log.
void PtyPort::logLoader()
{
    for (const QString &step : m_loader.takeLog())
        TrafficLog::event(QStringLiteral("pty loader"), step);
}
