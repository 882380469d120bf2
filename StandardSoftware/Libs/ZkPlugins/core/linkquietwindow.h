#ifndef LINKQUIETWINDOW_H
#define LINKQUIETWINDOW_H

#include <QList>
#include <QObject>
#include <QPointer>

class AbstractDriver;
class QTimer;
class zkIOInterface;

/*!
 * The quiet window of one link: after a request on the link timed out,
 * nothing is asked on that link until the late reply has arrived or the
 * window has passed.
 *
 * Frames carry no sequence number, so a late reply sent after the next
 * question went out would pass for that question's answer. The window lives
 * with the link, not with a driver, because every driver on the link (and on
 * an RS485 bus every module) would meet the late reply, and on a half-duplex
 * bus a new request would collide with it. It is a child of the link and
 * goes with it.
 *
 * A window that passes without its late reply asks the link to abandon the
 * replies still owed (zkIOInterface::abandonPendingReplies()): the TCP link
 * then starts a new connection, on which a reply that comes even later cannot
 * arrive. A window also ends when the link goes Down, is closed or replaces
 * its connection: no reply can come over a connection that is gone.
 */
class LinkQuietWindow : public QObject
{
    Q_OBJECT
public:
    //! The window of \a link, created as its child on first use.
    static LinkQuietWindow *of(zkIOInterface *link);

    /*!
     * Keeps the link quiet for \a ms milliseconds more (a window already open
     * is extended, never shortened) or until the reply \a address,
     * \a command has arrived, whichever comes first. \a owner is the driver
     * whose request timed out; it counts the late reply.
     */
    void expectLateReply(quint8 address, quint8 command, int ms, AbstractDriver *owner);
    bool isQuiet() const { return !m_expected.isEmpty(); }
    /*!
     * True when \a address, \a command is a late reply the window waits for:
     * it is forgotten (the window ends with the last one) and \a owner gets
     * the driver that asked, or null when that driver is gone.
     */
    bool takeLateReply(quint8 address, quint8 command, AbstractDriver **owner);

private:
    explicit LinkQuietWindow(zkIOInterface *link);
    void end();
    void expire();

    struct Expected
    {
        quint8 address;
        quint8 command;
        QPointer<AbstractDriver> owner;
    };
    QList<Expected> m_expected;
    QTimer *m_timer;
    zkIOInterface *m_link; // the parent
    bool m_linkUp = false;
};

#endif // LINKQUIETWINDOW_H
