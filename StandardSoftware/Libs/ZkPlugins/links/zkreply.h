#ifndef ZKREPLY_H
#define ZKREPLY_H

#include "zkplugins_export.h"
#include "zkrequest.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

class zkRequestQueue;

/*!
 * The answer to one zkRequest, as the link's request queue hands it out.
 *
 * A reply finishes once: answered, or failed with the reason. finished() is
 * emitted on the link's thread after every device on the link has seen the
 * answer frame, so a receiver finds the property already updated. A reply
 * that fails before anything was sent (the module is known not to answer)
 * emits finished() from the event loop, never from inside send().
 *
 * The caller owns the reply (deleteLater() from a finished() slot is fine).
 * Deleting or aborting a reply that waits in the queue takes it out; one
 * whose frame is on the bus is left to its timeout, so that its late answer
 * is still recognised for what it is.
 */
class ZKPLUGINS_EXPORT zkReply : public QObject
{
    Q_OBJECT
public:
    enum Error {
        NoError,
        NoAnswer,     //!< every try timed out
        NotAnswering, //!< the module is known not to answer: nothing was sent
        LinkDown,     //!< the link could not send, or went down while waiting
        Aborted,      //!< abort(), or the link was deleted
        BadRequest    //!< the payload does not fit in a frame
    };
    Q_ENUM(Error)

    ~zkReply() override;

    const zkRequest &request() const { return m_request; }
    bool isFinished() const { return m_finished; }
    Error error() const { return m_error; }
    //! Why it failed, for people ("module 5 not answering since 12:03:14").
    QString errorString() const { return m_errorString; }
    //! The answer's payload.
    QByteArray payload() const { return m_payload; }
    //! Frames sent for it so far.
    int tries() const { return m_tries; }
    //! From the send of the answered try to its answer; -1 when unanswered.
    qint64 roundTripNs() const { return m_roundTripNs; }

    //! Finishes the reply with Aborted (no effect once finished).
    void abort();
    /*!
     * Processes events until the reply has finished; true when it was
     * answered. For the library's synchronous calls: code of ours that runs
     * on events connects to finished() instead. False as well when the reply
     * was deleted meanwhile.
     */
    bool waitForFinished();

signals:
    void finished();

private:
    friend class zkRequestQueue;
    friend class zkIOInterface; // finishes an answer whose link a receiver deleted
    zkReply(const zkRequest &request, zkRequestQueue *queue, QObject *parent);
    //! Sets the result; finished() goes out now, or from the event loop when \a later.
    void finish(Error error, const QString &text, const QByteArray &payload = QByteArray(), bool later = false);

    zkRequest m_request;
    QPointer<zkRequestQueue> m_queue;
    bool m_finished = false;
    Error m_error = NoError;
    QString m_errorString;
    QByteArray m_payload;
    int m_tries = 0;
    qint64 m_roundTripNs = -1;
};

#endif // ZKREPLY_H
