#ifndef RELAYFIXTURE_H
#define RELAYFIXTURE_H

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>

#include <functional>

class QTcpServer;
class QTcpSocket;

//! One frame as the relay sees it: address, command, payload.
struct RelayFrame
{
    quint8 address = 0;
    quint8 command = 0;
    QByteArray payload;

    QByteArray toBytes() const { return bytes(address, command, payload); }
    static QByteArray bytes(quint8 address, quint8 command, const QByteArray &payload = {});
    bool operator==(const RelayFrame &other) const
    {
        return address == other.address && command == other.command && payload == other.payload;
    }
};

/*!
 * An in-process relay server on loopback that plays the modules behind it.
 *
 * By default a request is answered from the answer table (address, command)
 * -> payload, and left unanswered when the table has nothing for it. Faults
 * can be scripted: silence, skipped requests, delays, replies cut into pieces
 * written apart, replies from another address, a dropped connection, and
 * unrequested bytes pushed at any time. Everything runs on the test's thread,
 * inside the event processing of the code under test.
 */
class RelayFixture : public QObject
{
    Q_OBJECT
public:
    //! Returns the raw bytes to send back for a request; empty means no answer.
    using Responder = std::function<QByteArray(const RelayFrame &request)>;

    explicit RelayFixture(QObject *parent = nullptr);
    ~RelayFixture() override;

    bool listen(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);
    void close();
    QHostAddress address() const;
    quint16 port() const;

    void setAnswer(quint8 address, quint8 command, const QByteArray &payload);
    void clearAnswers();
    //! Setter codes and other requests without a table entry get an empty-payload
    //! reply with the same command, the way modules acknowledge.
    void setAcknowledgeUnknown(bool on) { m_acknowledgeUnknown = on; }
    void setResponder(Responder responder) { m_responder = std::move(responder); }

    void setSilent(bool silent) { m_silent = silent; }
    void skipNext(int requests) { m_skip = requests; }
    //! Stop answering after this many more answered requests (-1: never).
    void answerOnly(int requests) { m_answerBudget = requests; }
    void setDelay(int ms) { m_delayMs = ms; }
    //! Replies are written in pieces cut at these byte offsets, a pause apart.
    void setSplitAt(const QList<int> &offsets) { m_splitAt = offsets; }
    //! Answer as if the frame came from this address (-1: the request's own).
    void setReplyAddress(int address) { m_replyAddress = address; }
    //! Drop the client's connection when this many further requests have arrived.
    void closeAfter(int requests) { m_closeAfter = requests; }

    //! Sends \a bytes to every connected client now.
    void push(const QByteArray &bytes);
    void disconnectClients();
    //! Resets every client's connection (RST, as a rebooted unit does).
    void resetClients();

    QList<RelayFrame> requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }
    QByteArray receivedBytes() const { return m_received; }
    int connectionCount() const { return m_connections; }
    bool waitForRequests(int count, int timeoutMs = 5000);

signals:
    void requestReceived(const RelayFrame &request);

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *client);
    void handle(QTcpSocket *client, const RelayFrame &request);
    void write(QTcpSocket *client, const QByteArray &reply);

    QTcpServer *m_server;
    QList<QTcpSocket *> m_clients;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QHash<quint16, QByteArray> m_answers;
    Responder m_responder;
    QList<RelayFrame> m_requests;
    QByteArray m_received;
    QList<int> m_splitAt;
    bool m_acknowledgeUnknown = false;
    bool m_silent = false;
    int m_skip = 0;
    int m_answerBudget = -1;
    int m_delayMs = 0;
    int m_replyAddress = -1;
    int m_closeAfter = -1;
    int m_connections = 0;
};

#endif // RELAYFIXTURE_H
