#ifndef REPLYQUEUE_H
#define REPLYQUEUE_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QQueue>

#include <functional>

class QRandomGenerator;
class QTimer;

/*!
 * The outgoing side of one connection: byte pieces written in order, each not
 * before its due time and not before a gap after the piece in front of it, so
 * that delayed and split replies keep their order behind each other. Without
 * faults a piece is written at once.
 */
class ReplyQueue : public QObject
{
    Q_OBJECT
public:
    using Sink = std::function<void(const QByteArray &)>;
    static constexpr int SplitPauseMs = 5;

    explicit ReplyQueue(Sink sink, QObject *parent = nullptr);

    //! Queues \a bytes to go out \a delayMs from now, \a gapMs after the previous piece.
    void enqueue(const QByteArray &bytes, int delayMs = 0, int gapMs = 0);
    /*!
     * Queues one reply, \a frames in order (a misaddressed frame may come
     * first), the first \a delayMs from now; with \a split each frame goes out
     * in two or three pieces, SplitPauseMs apart.
     */
    void enqueueReply(const QList<QByteArray> &frames, int delayMs, bool split, QRandomGenerator &random);
    //! Runs \a action once everything queued before it has been written.
    void enqueueAction(std::function<void()> action);

    //! Bytes queued but not yet handed to the sink.
    qint64 pendingBytes() const { return m_pendingBytes; }
    void clear();

private:
    struct Piece {
        QByteArray bytes;
        qint64 due;
        int gap;
        std::function<void()> action;
    };
    void pump();

    Sink m_sink;
    QQueue<Piece> m_pieces;
    qint64 m_pendingBytes = 0;
    qint64 m_lastWrite = 0;
    QElapsedTimer m_clock;
    QTimer *m_timer;
};

#endif // REPLYQUEUE_H
