#ifndef ZKTCPSOCKETIOINTERFACE_H
#define ZKTCPSOCKETIOINTERFACE_H

#include "zkiointerfaceimpl.h"
#include "zkplugins_export.h"

#include <QHostAddress>

class QTcpSocket;
class zkFrameAssembler;

/*!
 * The link through a relay server that owns the bus (default port 9876).
 *
 * Both directions carry bare frames: address, command, payload length, payload.
 * The connection opens with the first send and is reopened by the next send
 * after it dropped. Message mode (0) is set by the constructor.
 */
class ZKPLUGINS_EXPORT zkTcpSocketIOInterface : public zkIOInterfaceImpl
{
    Q_OBJECT
public:
    static constexpr quint16 DefaultPort = 9876;
    static constexpr int ConnectTimeoutMs = 1000;

    explicit zkTcpSocketIOInterface(QObject *parent = nullptr);
    ~zkTcpSocketIOInterface() override;

    //! setHost() and setPort() drop an open connection at once, unwritten
    //! bytes included; the next send connects to the new relay.
    void setHost(const QHostAddress &address);
    QHostAddress host() const;
    void setPort(const quint16 &port);
    quint16 port() const;

    //! True while the socket is looking up, connecting, connected or closing.
    bool isConnected() const;

    /*!
     * Sends \a request as Latin-1 in raw mode and returns what the relay
     * answers within \a timeout ms, decoded as UTF-8. The exchange ends as soon
     * as the first bytes of the answer are in (plus whatever arrives before the
     * final read), so a reply split over several segments may come back cut.
     */
    QString requestText(const QString &request, int timeout, bool *ok = nullptr);

    bool doOpen() override;
    //! False, and nothing sent, when the relay cannot be reached or \a data is
    //! null with a non-zero \a dataLength.
    bool doSendMsg(quint8 address, quint8 command, quint8 dataLength, quint8 *data) override;
    void setMode(int mode) override;
    QByteArray readRaw() override;
    bool writeRaw(const QByteArray &data) override;

private slots:
    void dataReady();

private:
    void dropConnection();
    QByteArray readAvailable();

    QTcpSocket *m_socket;
    QHostAddress m_host;
    quint16 m_port = DefaultPort;
    zkFrameAssembler *m_assembler; // received bytes not yet delivered as frames
    int m_receiving = 0; // depth of dataReady() calls running receivers
};

#endif // ZKTCPSOCKETIOINTERFACE_H
