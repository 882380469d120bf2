#ifndef ZKIOINTERFACE_H
#define ZKIOINTERFACE_H

#include "zkplugins_export.h"

#include <QObject>
#include <QPointer>
#include <QString>

class zkRequestQueue;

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
 *
 * Every link owns a request queue (queue()): the one place where questions
 * wait for the bus, are matched with their answers and time out. Received
 * frames pass the queue first, so that a receiver of msgReceived() can ask
 * queue()->currentFrameKind() whether the frame answered a question.
 */
class ZKPLUGINS_EXPORT zkIOInterface : public QObject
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

    /*!
     * Questions asked on a borrowed thread (zkRequestQueue::askBorrowed()):
     * a thread that holds the objects of the link's thread while that
     * thread sleeps writes and reads the link itself. None of these may
     * touch the link's timers or notifiers; what needs them (a failure that
     * ends the connection, bytes the kernel did not take yet) goes to the
     * link's thread as an event.
     *
     * borrowableDescriptor() is the descriptor to wait on for the answer, or
     * -1 when the link cannot be used so now (the default: links that read
     * only through their own thread's events).
     */
    virtual int borrowableDescriptor() const { return -1; }
    enum class BorrowedSend { Sent, NotSent, Failed };
    //! Sends a frame; NotSent when nothing left (the kernel takes nothing
    //! now), Failed with the reason in \a failure.
    virtual BorrowedSend sendBorrowed(quint8 address, quint8 command, const QByteArray &payload, QString *failure);
    //! Delivers what arrived, as the link's thread would; false, with the
    //! reason in \a failure, when the connection ended.
    virtual bool receiveBorrowed(QString *failure);

    //! The link's request queue, a child of the link.
    zkRequestQueue *queue() const { return m_queue; }
    //! Received frames are being handed to the receivers right now.
    bool isDelivering() const { return m_delivering > 0; }

signals:
    //! \a data points at \a dataLength payload bytes owned by the link; it is
    //! valid only while the signal is being emitted.
    void msgReceived(quint8 address, quint8 command, quint8 dataLength, quint8 *data);
    //! Emitted on every change of the state (or of the reason of a Down).
    void linkStateChanged(zkIOInterface::LinkState state, const QString &reason);

protected:
    void setLinkState(LinkState state, const QString &reason = QString());
    /*!
     * Hands one received frame to the queue and to the receivers. A link
     * wraps the delivery of what one read brought in a DeliveryScope, so
     * that the queue sends its next question once every frame of the read
     * was delivered.
     */
    void deliverFrame(quint8 address, quint8 command, quint8 dataLength, quint8 *data);

    class DeliveryScope
    {
    public:
        explicit DeliveryScope(zkIOInterface *link);
        ~DeliveryScope();
        DeliveryScope(const DeliveryScope &) = delete;
        DeliveryScope &operator=(const DeliveryScope &) = delete;

    private:
        QPointer<zkIOInterface> m_link;
    };

private:
    zkRequestQueue *m_queue = nullptr;
    int m_delivering = 0;
    LinkState m_linkState = Closed;
    QString m_linkStateReason;
};

#endif // ZKIOINTERFACE_H
