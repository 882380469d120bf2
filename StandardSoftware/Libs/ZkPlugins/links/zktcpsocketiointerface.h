#ifndef ZKTCPSOCKETIOINTERFACE_H
#define ZKTCPSOCKETIOINTERFACE_H

#include "zkiointerfaceimpl.h"
#include "zkplugins_export.h"

#include <QByteArrayList>
#include <QHostAddress>
#include <QString>

class QSocketNotifier;
class QTimer;
class zkFrameAssembler;

/*!
 * The link through a relay server that owns the bus (default port 9876).
 *
 * Both directions carry bare frames: address, command, payload length, payload.
 * The connection opens with the first send and is reopened by the next send
 * after it ended. Message mode (0) is set by the constructor. The relay is
 * always reached directly, whatever proxy the application sets.
 *
 * Connecting never blocks: a send while the connection is being made holds
 * its frame and writes it once connected (the frame is dropped if the connect
 * fails). A refused connect, a reset, a close by the relay, a failed write or
 * a socket error ends the connection at once: the link goes Down with the
 * reason. The connection keeps itself alive with short TCP keepalive probes,
 * so that a relay that vanished is noticed within about ten seconds even when
 * nothing is asked.
 */
class ZKPLUGINS_EXPORT zkTcpSocketIOInterface : public zkIOInterfaceImpl
{
    Q_OBJECT
public:
    static constexpr quint16 DefaultPort = 9876;
    //! A connect that has not completed within this time is given up (Down);
    //! a SYN lost once (sent again after 1 s) still makes it.
    static constexpr int ConnectTimeoutMs = 1500;
    //! Keepalive: the first probe after this much silence, then one every
    //! interval; the connection ends when the relay has answered nothing (nor
    //! acknowledged what was sent) for DeadPeerTimeoutMs.
    static constexpr int KeepAliveIdleS = 3;
    static constexpr int KeepAliveIntervalS = 2;
    static constexpr int KeepAliveProbes = 3;
    static constexpr int DeadPeerTimeoutMs = 9000;

    explicit zkTcpSocketIOInterface(QObject *parent = nullptr);
    ~zkTcpSocketIOInterface() override;

    //! setHost() and setPort() drop an open connection at once, unwritten
    //! bytes included (the link is Closed); the next send connects to the new relay.
    void setHost(const QHostAddress &address);
    QHostAddress host() const;
    void setPort(const quint16 &port);
    quint16 port() const;

    //! True while the link is Up or a connection is being made.
    bool isConnected() const;
    //! The socket of the connection (being made or up); -1 without one.
    qintptr socketDescriptor() const { return m_descriptor; }

    /*!
     * Sends \a request as Latin-1 in raw mode and returns what the relay
     * answers within \a timeout ms, decoded as UTF-8; a connect still under
     * way counts against \a timeout. The exchange ends as soon as the first
     * bytes of the answer are in (plus whatever arrives before the final
     * read), so a reply split over several segments may come back cut.
     */
    QString requestText(const QString &request, int timeout, bool *ok = nullptr);

    //! Starts a connection unless there is one. True while the link is Up or
    //! connecting; false when the connect failed at once.
    bool doOpen() override;
    //! False, and nothing sent, when the relay cannot be reached, the write
    //! fails, or \a data is null with a non-zero \a dataLength. True when
    //! the frame was written, or is held for the connection being made.
    bool doSendMsg(quint8 address, quint8 command, quint8 dataLength, quint8 *data) override;
    //! Drops held frames and replaces a live connection with a new one, so
    //! that replies to what was sent on it can no longer arrive.
    void abandonPendingReplies() override;
    void setMode(int mode) override;
    int borrowableDescriptor() const override;
    BorrowedSend sendBorrowed(quint8 address, quint8 command, const QByteArray &payload, QString *failure) override;
    bool receiveBorrowed(QString *failure) override;
    QByteArray readRaw() override;
    bool writeRaw(const QByteArray &data) override;

private slots:
    void dataReady();

private:
    enum class Ending { Close, Reset };

    void startConnect();
    void finishConnect();
    void writable();
    //! Ends the connection and publishes \a state with \a reason.
    void endConnection(LinkState state, const QString &reason, Ending ending = Ending::Close);
    void closeSocket(Ending ending);
    //! From a borrowing thread: the connection ends on the link's own.
    void endLater(const QString &reason);
    bool writeBytes(const QByteArray &bytes);
    //! The unwritten bytes leave once the kernel has room.
    void waitForRoom();
    //! Hands \a received to the receivers; false when one deleted the link.
    bool deliver(const QByteArray &received);
    //! What the kernel holds; \a failure gets why the connection ended, if it did.
    QByteArray readAvailable(QString *failure);

    QHostAddress m_host;
    quint16 m_port = DefaultPort;
    zkFrameAssembler *m_assembler; // received bytes not yet delivered as frames
    int m_receiving = 0; // depth of dataReady() calls running receivers

    int m_descriptor = -1;
    QSocketNotifier *m_readNotifier;
    QSocketNotifier *m_writeNotifier; // the connect's end, then room for unwritten bytes
    QTimer *m_connectTimer;
    QByteArrayList m_held; // frames sent while connecting
    QByteArray m_unwritten; // bytes the kernel did not take yet
    quint64 m_connection = 0; // counts connects: tells a receiver's new connection from the old
    bool m_endingLater = false; // a borrower found the connection ended
};

#endif // ZKTCPSOCKETIOINTERFACE_H
