#ifndef FAULTRELAY_H
#define FAULTRELAY_H

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>

#include <bitset>

class FaultRelayConnection;
class QTcpServer;

/*!
 * A relay in front of a relay: every client connection gets a connection of
 * its own to the upstream relay (zk-sim, or a unit), and frames pass both
 * ways unchanged, except that the replies of silenced addresses are
 * dropped. To the client such a module looks switched off while the rest of
 * the bus answers, and the connections it makes are counted, so that a test
 * sees how often a client gave up a connection.
 *
 * Runs on the thread that made it, driven by its event loop.
 */
class FaultRelay : public QObject
{
    Q_OBJECT
public:
    explicit FaultRelay(QObject *parent = nullptr);
    ~FaultRelay() override;

    void setUpstream(const QHostAddress &host, quint16 port);
    bool listen(const QHostAddress &address, quint16 port);
    QHostAddress address() const;
    quint16 port() const;
    QString errorString() const;

    //! From now on, replies from \a address are dropped (also on open connections).
    void silence(quint8 address) { m_silent.set(address); }
    void speak(quint8 address) { m_silent.reset(address); }
    bool isSilent(quint8 address) const { return m_silent.test(address); }
    QList<int> silentAddresses() const;

    //! Client connections accepted since the start.
    int connectionCount() const { return m_accepted; }
    //! Client connections open now.
    int openConnections() const { return int(m_open.size()); }
    //! Reply frames dropped since the start, over every connection.
    quint64 droppedFrames() const;

private:
    void onNewConnection();

    QTcpServer *m_server;
    QHostAddress m_upstreamHost = QHostAddress(QHostAddress::LocalHost);
    quint16 m_upstreamPort = 0;
    std::bitset<256> m_silent;
    int m_accepted = 0;
    quint64 m_droppedByClosed = 0; // by connections already gone
    QSet<FaultRelayConnection *> m_open;
};

#endif // FAULTRELAY_H
