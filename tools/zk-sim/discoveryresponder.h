#ifndef DISCOVERYRESPONDER_H
#define DISCOVERYRESPONDER_H

#include <QHostAddress>
#include <QObject>

class QUdpSocket;

/*!
 * The control unit's side of discovery: a datagram "de-vavarevi" on the
 * discovery port is answered by connecting to the sender's answer port and
 * sending one byte. zk-sim binds it to the any-address by default, the only
 * place a broadcast query arrives.
 */
class DiscoveryResponder : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 DefaultPort = 9877;
    static constexpr quint16 DefaultAnswerPort = 9878;

    explicit DiscoveryResponder(QObject *parent = nullptr);

    bool listen(const QHostAddress &address, quint16 port, quint16 answerPort, QString *error);

private:
    void readDatagrams();
    void answer(const QHostAddress &peer);

    QUdpSocket *m_socket;
    quint16 m_answerPort = DefaultAnswerPort;
};

#endif // DISCOVERYRESPONDER_H
