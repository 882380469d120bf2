#ifndef FAULTRELAYCONNECTION_H
#define FAULTRELAYCONNECTION_H

#include "replyfilter.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

class QTcpSocket;
class QTimer;

/*!
 * One client of the fault relay and the connection to the upstream relay
 * made for it. Requests pass upstream byte for byte; replies pass back
 * through a ReplyFilter, which drops the frames of silenced addresses.
 *
 * What the client sends before the upstream connection is made waits for
 * it. When either side closes, resets or fails, the other side is closed
 * too, after what was already read from the first has been written to it;
 * then finished() is emitted, once.
 */
class FaultRelayConnection : public QObject
{
    Q_OBJECT
public:
    //! Takes \a client over and starts connecting to the upstream relay.
    FaultRelayConnection(QTcpSocket *client, const QHostAddress &upstreamHost, quint16 upstreamPort,
                         ReplyFilter::Silence silence, QObject *parent = nullptr);
    ~FaultRelayConnection() override;

    quint64 droppedFrames() const { return m_filter.droppedFrames(); }

signals:
    void finished();

private:
    void fromClient();
    void fromUpstream();
    void upstreamConnected();
    //! One side is gone or failed: close both.
    void end();
    void checkFinished();

    QTcpSocket *m_client;   // a child
    QTcpSocket *m_upstream; // a child
    QTimer *m_closeTimer;   // a side that cannot write out what it holds is aborted
    QByteArray m_pending;   // requests that came before the upstream connection
    ReplyFilter m_filter;
    bool m_ending = false;
    bool m_finished = false;
};

#endif // FAULTRELAYCONNECTION_H
