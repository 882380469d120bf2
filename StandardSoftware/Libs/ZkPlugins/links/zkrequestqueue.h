#ifndef ZKREQUESTQUEUE_H
#define ZKREQUESTQUEUE_H

#include "zkiointerface.h"
#include "zkplugins_export.h"
#include "zkreply.h"
#include "zkrequest.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <array>
#include <deque>
#include <functional>

class QTimer;

/*!
 * The questions of one link, one on the bus at a time. Every link owns one
 * (zkIOInterface::queue()); drivers, the scanner and the session send
 * through it.
 *
 * The queue keeps in one place what the bus needs: one question in flight,
 * its timeout and tries, late and stray replies, and the health of every
 * address.
 *
 * Frames carry no sequence number, so a reply is matched by address and
 * command, and after an unanswered question its address stays quiet for the
 * quiet window: its late reply is then recognised (counted, and handed to the
 * devices as any frame, but answering nothing) and cannot pass for the
 * answer of a later question. Other addresses are asked meanwhile.
 *
 * Health: after NotAnsweringAfter unanswered tries in a row an address is
 * "not answering"; requests marked failFast then fail at once, and with
 * probing on the queue asks it its type once per backoff period (1 s doubling
 * to 30 s). Any frame from the address makes it answering again.
 *
 * The link is renewed (zkIOInterface::abandonPendingReplies()) only on
 * evidence about the link itself: a question whose quiet window passed with
 * no frame at all received on the link since it was sent. One silent module
 * among others that answer, or an empty address, never renews it.
 *
 * Background requests (rescans, probes) go out only while no caller's
 * request waits, and their silence is no error.
 */
class ZKPLUGINS_EXPORT zkRequestQueue : public QObject
{
    Q_OBJECT
public:
    enum Health { Unknown, Answering, NotAnswering };
    Q_ENUM(Health)

    //! What a received frame was for the queue.
    enum FrameKind { Answer, LateReply, Stray };
    Q_ENUM(FrameKind)

    static constexpr int NotAnsweringAfter = 3;
    static constexpr int FirstProbeMs = 1000;
    static constexpr int LastProbeMs = 30000;
    //! Every module answers its type.
    static constexpr quint8 ProbeCommand = 6;
    static constexpr int AddressCount = 256;

    struct AddressStatus
    {
        Health health = Unknown;
        QDateTime since;        //!< of the current health (local time)
        int failuresInRow = 0;  //!< unanswered tries since the last frame from it
        quint64 questions = 0;  //!< tries sent (background ones only once answered)
        quint64 answers = 0;
        quint64 lateReplies = 0;
        quint64 strayFrames = 0;
        int recentQuestions = 0; //!< over the last minute
        int recentAnswers = 0;
    };

    struct Statistics
    {
        quint64 questions = 0;   //!< tries sent (background ones only once answered)
        quint64 unanswered = 0;  //!< tries that timed out (background ones not counted)
        quint64 lateReplies = 0;
        quint64 strayFrames = 0;
        quint64 renewals = 0;    //!< links renewed on evidence
    };

    explicit zkRequestQueue(zkIOInterface *link);
    //! Replies still open finish with Aborted.
    ~zkRequestQueue() override;

    zkIOInterface *link() const { return m_link; }

    //! How a request ends when it has no reply object: on whichever thread ends it.
    using Done = std::function<void(zkReply::Error error, const QString &text)>;

    //! Queues \a request; the reply is the caller's (a child of \a parent).
    zkReply *send(const zkRequest &request, QObject *parent = nullptr);
    /*!
     * Queues \a request and calls \a done once with the finished reply,
     * which is deleted after the call. Nothing is called once \a context
     * is gone (the request is then taken out of the queue).
     */
    void send(const zkRequest &request, QObject *context, std::function<void(const zkReply &)> done);

    enum class Borrowed {
        NotAsked,  //!< nothing was sent: the bus or the address is not free, or the link cannot lend itself
        Ended,     //!< \a done was called, on this thread
        HandedOver //!< the question is on the bus; the queue's own thread ends it and calls \a done
    };
    /*!
     * Asks \a request (one try) on the calling thread, which holds the
     * objects of the queue's thread while that thread sleeps (a session's
     * caller that borrowed them): it writes the question, waits for the
     * answer on the link's descriptor, and delivers it as the queue's thread
     * would. Only when nothing else is on the bus or waits for it, and the
     * address neither waits for a late reply nor is known not to answer.
     *
     * Between slices of the wait \a giveUp is asked whether the queue's
     * thread wants its objects back; the question is then handed over to it,
     * with the time it has left.
     */
    Borrowed askBorrowed(const zkRequest &request, const std::function<bool()> &giveUp, Done done);
    //! Nothing on the bus, nothing waiting for it.
    bool isIdle() const { return !m_inFlight.active && m_pending.empty() && !m_sending; }

    //! An address waits for a late reply.
    bool isQuiet(quint8 address) const;
    //! A question is on the bus or a caller's request waits.
    bool isBusy() const;
    AddressStatus status(quint8 address) const;
    Health health(quint8 address) const { return m_addresses[address].health; }
    //! "module 5 not answering since 12:03:14"
    QString notAnsweringText(quint8 address) const;
    Statistics statistics() const { return m_statistics; }

    //! Probes of addresses that do not answer (off by default).
    void setProbing(bool on);
    bool probing() const { return m_probing; }
    //! How long a probe waits for its answer (its late answer counts too).
    void setProbeTimeout(int ms) { m_probeTimeoutMs = ms; }

    //! The frame being handed to the devices now. For receivers of msgReceived.
    FrameKind currentFrameKind() const { return m_currentKind; }

    /*!
     * Sends the next request when the bus is free. The queue does so by
     * itself; a synchronous wait calls it with \a force so that a request
     * made by a receiver of a frame leaves before the delivery has ended.
     */
    void pump(bool force = false);

signals:
    void healthChanged(quint8 address, zkRequestQueue::Health health, const QDateTime &since);

private:
    friend class zkIOInterface;

    struct Pending
    {
        zkRequest request;
        QPointer<zkReply> reply;
        int triesLeft = 1;
        bool probe = false; // the queue's own
        Done done;          // instead of a reply: a question asked on a borrowed thread
    };
    struct InFlight
    {
        Pending pending;
        QElapsedTimer sentAt;
        bool active = false;
        quint64 serial = 0; // tells a borrowed question from the next one
    };
    struct Address
    {
        Health health = Unknown;
        QDateTime since;
        int failuresInRow = 0;
        quint64 questions = 0;
        quint64 answers = 0;
        quint64 lateReplies = 0;
        quint64 strayFrames = 0;
        // The late reply a quiet window waits for.
        bool owed = false;
        quint8 owedCommand = 0;
        qint64 owedUntilMs = 0;
        qint64 owedSentMs = 0;
        bool owedEvidence = false; // its silence may tell about the link
        // Probing.
        int backoffMs = FirstProbeMs;
        qint64 probeAtMs = -1;
        bool probePending = false;
        // The last minute, a slot per second.
        std::array<quint16, 60> asked{};
        std::array<quint16, 60> answered{};
        qint64 slotSecond = 0;
    };

    // What the queue made of a frame, between its arrival and the end of its delivery.
    struct Arrival
    {
        FrameKind kind = Stray;
        Pending pending; // the request it answered
        qint64 roundTripNs = -1;
        QByteArray payload;
    };

    // Called by the link around the delivery of each received frame.
    Arrival frameArriving(quint8 address, quint8 command);
    void frameDelivered(Arrival &arrival);
    void linkStateChanged(zkIOInterface::LinkState state);

    void dispatch(Pending pending);
    //! The queue's thread waits for a borrowed question from now on.
    void takeOver(quint64 serial);
    bool onOwnThread() const;
    void timedOut();
    void windowsExpired();
    void probeDue();
    void fail(Pending &pending, zkReply::Error error, const QString &text, bool later = false);
    void failFastQueued(quint8 address);
    void setHealth(quint8 address, Health health);
    void scheduleTimers();
    void count(quint8 address, bool asked, bool answered);
    qint64 nowMs() const { return m_clock.elapsed(); }

    zkIOInterface *m_link; // the parent
    std::deque<Pending> m_pending;
    InFlight m_inFlight;
    std::array<Address, AddressCount> m_addresses;
    Statistics m_statistics;
    QElapsedTimer m_clock;
    qint64 m_lastFrameMs = -1;
    QTimer *m_requestTimer;
    QTimer *m_windowTimer;
    QTimer *m_probeTimer;
    bool m_probing = false;
    int m_probeTimeoutMs = 100;
    bool m_sending = false;
    bool m_linkUp = false;
    FrameKind m_currentKind = Stray;
};

#endif // ZKREQUESTQUEUE_H
