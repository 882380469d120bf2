/*
 * Captures, through a packet socket, the UDP datagrams the host sends to one port on any
 * interface. open() creates the socket once. Each take() then drains whatever the kernel has
 * queued without blocking. It keeps only outgoing IPv4 or IPv6 packets that carry UDP right after
 * the IP header and whose destination port matches, and returns each with its interface name,
 * destination address and payload. The destructor closes the socket if open() got one.
 */
#include "datagramtap.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr quint8 UdpProtocol = 17;
constexpr int UdpHeaderSize = 8;

// Network byte order: the bytes 0x12 0x34 give 0x1234.
quint16 readBigEndian16(const uchar *bytes)
{
    return quint16((bytes[0] << 8) | bytes[1]);
}

} // namespace

DatagramTap::DatagramTap(quint16 port)
    : m_port(port)
{
}

DatagramTap::~DatagramTap()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool DatagramTap::open(QString *error)
{
    // Cooked packets: the kernel strips the link header, we get IP onwards.
    m_fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (m_fd < 0) {
        *error = QStringLiteral("cannot open a packet socket: %1")
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Room for all the traffic of one discovery run, connections included.
    const int bufferSize = 4 * 1024 * 1024;
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &bufferSize, sizeof(bufferSize));
    return true;
}

QList<DatagramTap::Datagram> DatagramTap::take()
{
    QList<Datagram> datagrams;
    if (m_fd < 0)
        return datagrams;

    uchar packet[65536];
    for (;;) {
        sockaddr_ll link {};
        socklen_t linkSize = sizeof(link);
        const ssize_t size = ::recvfrom(m_fd, packet, sizeof(packet), 0,
                                        reinterpret_cast<sockaddr *>(&link), &linkSize);
        // The socket is non-blocking, so an empty queue ends the loop, and so does any other
        // error.
        if (size < 0)
            break;
        // Only what the host sends; a packet looped back to it would count twice.
        if (link.sll_pkttype != PACKET_OUTGOING)
            continue;

        QHostAddress destination;
        const uchar *udp = nullptr;
        const uchar *end = packet + size;
        if (link.sll_protocol == htons(ETH_P_IP) && size >= 20) {
            // The header length counts 32-bit words: a first byte of 0x45 gives 5 × 4 = 20 bytes,
            // and options make it longer.
            const int headerSize = (packet[0] & 0x0f) * 4;
            // Byte 9 is the protocol field; the size check keeps the whole UDP header inside the
            // received bytes.
            if (packet[9] != UdpProtocol || size < headerSize + UdpHeaderSize)
                continue;
            // Bytes 16 to 19 hold the destination address, assembled here into a host-order value.
            destination = QHostAddress(quint32(packet[16]) << 24 | quint32(packet[17]) << 16
                                       | quint32(packet[18]) << 8 | quint32(packet[19]));
            udp = packet + headerSize;
        } else if (link.sll_protocol == htons(ETH_P_IPV6) && size >= 40 + UdpHeaderSize) {
            // Discovery sends nothing with extension headers; UDP follows directly or not at all.
            if (packet[6] != UdpProtocol)
                continue;
            // The fixed IPv6 header is 40 bytes; the next-header field is at offset 6 and the
            // destination address fills its last 16 bytes from offset 24.
            destination = QHostAddress(packet + 24);
            udp = packet + 40;
        } else {
            continue;
        }
        // Offset 2 of the UDP header is the destination port.
        if (readBigEndian16(udp + 2) != m_port)
            continue;

        const int udpLength = readBigEndian16(udp + 4);
        const uchar *payload = udp + UdpHeaderSize;
        // The UDP length minus its 8-byte header, capped at what was received: a length of 20 with
        // only 15 bytes after the header gives 12, and a length below 8 gives 0.
        const int payloadSize = int(qMin<qptrdiff>(end - payload, qMax(0, udpLength - UdpHeaderSize)));

        char name[IF_NAMESIZE] = {};
        ::if_indextoname(unsigned(link.sll_ifindex), name);
        datagrams.append({ QString::fromLocal8Bit(name), destination,
                           QByteArray(reinterpret_cast<const char *>(payload), payloadSize) });
    }
    return datagrams;
}
