#ifndef ZKIOINTERFACE_H
#define ZKIOINTERFACE_H

#include <QObject>
#include <QString>

/*!
 * A link between the host and the modules on the control unit's bus.
 *
 * Every frame carries a bus address, a command code and a payload of at most
 * 255 bytes. A link delivers every frame it receives, whatever its address,
 * through msgReceived(); each device bound to the link picks its own frames.
 *
 * A link also tells its state: Closed before the first open and after the
 * program closed it, Connecting while a connection is being made, Up while
 * frames can go out, Down after a failure (a refused or unreachable relay, a
 * reset, a failed write, a port that went away), with the reason in words.
 * A link that is Down opens again with the next send.
 */
class zkIOInterface : public QObject
{
    Q_OBJECT
public:
    enum LinkState { Closed, Connecting, Up, Down };
    Q_ENUM(LinkState)

    explicit zkIOInterface(QObject *parent = nullptr);
    ~zkIOInterface() override;

    LinkState linkState() const { return m_linkState; }
    //! Why the link is Down (or was closed), in words; empty while Up.
    QString linkStateReason() const { return m_linkStateReason; }

    virtual bool open() = 0;
    virtual bool sendMsg(quint8 address, quint8 command, quint8 dataLength, quint8 *data) = 0;
    /*!
     * Nobody waits any more for replies to the frames sent so far (a request
     * timed out and its late reply did not come within the quiet window).
     * Frames carry no sequence number, so such a reply arriving later would
     * pass for the answer to a newer frame: a link over a connection replaces
     * the connection, which cannot carry them. The default does nothing.
     */
    virtual void abandonPendingReplies();

signals:
    //! \a data points at \a dataLength payload bytes owned by the link; it is
    //! valid only while the signal is being emitted.
    void msgReceived(quint8 address, quint8 command, quint8 dataLength, quint8 *data);
    //! Emitted on every change of the state (or of the reason of a Down).
    void linkStateChanged(zkIOInterface::LinkState state, const QString &reason);

protected:
    void setLinkState(LinkState state, const QString &reason = QString());

private:
    LinkState m_linkState = Closed;
    QString m_linkStateReason;
};

#endif // ZKIOINTERFACE_H
