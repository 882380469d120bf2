#ifndef DATAGRAMTAP_H
#define DATAGRAMTAP_H

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

/*!
 * Watches every interface of the calling thread's network namespace and
 * records the UDP datagrams the host sends to one port, with the interface
 * each one left by. A packet socket sees them on the wire, whatever socket
 * sent them and wherever the routing took them.
 */
class DatagramTap
{
public:
    struct Datagram
    {
        QString interface;
        QHostAddress destination;
        QByteArray payload;
    };

    explicit DatagramTap(quint16 port);
    ~DatagramTap();
    DatagramTap(const DatagramTap &) = delete;
    DatagramTap &operator=(const DatagramTap &) = delete;

    bool open(QString *error);
    //! Datagrams sent since the last call, oldest first.
    QList<Datagram> take();

private:
    quint16 m_port;
    int m_fd = -1;
};

#endif // DATAGRAMTAP_H
