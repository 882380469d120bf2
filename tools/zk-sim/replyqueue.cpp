/*
 * Delays and paces the bytes written to one sink. Byte pieces and callbacks wait in one FIFO, and
 * pump hands them out in order. Whenever the front piece is not ready yet, pump returns early and
 * arms the single-shot timer. Each enqueue calls pump itself when no wait is armed. enqueueReply
 * turns a reply's frames into pieces, puts the delay on the first piece only, and can cut frames
 * up.
 */
#include "replyqueue.h"

#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>

ReplyQueue::ReplyQueue(Sink sink, QObject *parent)
    : QObject(parent)
    , m_sink(std::move(sink))
    , m_timer(new QTimer(this))
{
    m_clock.start();
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &ReplyQueue::pump);
}

void ReplyQueue::enqueue(const QByteArray &bytes, int delayMs, int gapMs)
{
    // due is absolute on m_clock and counted from this call, while the gap is counted from
    // whenever the previous piece actually went out.
    m_pieces.enqueue({bytes, m_clock.elapsed() + delayMs, gapMs, nullptr});
    m_pendingBytes += bytes.size();
    if (!m_timer->isActive())
        pump();
}

void ReplyQueue::enqueueAction(std::function<void()> action)
{
    m_pieces.enqueue({QByteArray(), 0, 0, std::move(action)});
    if (!m_timer->isActive())
        pump();
}

void ReplyQueue::clear()
{
    m_pieces.clear();
    m_pendingBytes = 0;
    m_timer->stop();
}

void ReplyQueue::pump()
{
    while (!m_pieces.isEmpty()) {
        const qint64 now = m_clock.elapsed();
        const Piece &front = m_pieces.head();
        // The front piece blocks everything behind it, even pieces already due; e.g. due 100, last
        // write 98 and gap 5 give ready 103.
        const qint64 ready = std::max(front.due, m_lastWrite + front.gap);
        if (ready > now) {
            m_timer->start(int(ready - now));
            return;
        }
        Piece piece = m_pieces.dequeue();
        if (piece.action) {
            // The action may close the connection; whatever follows waits for the next turn.
            piece.action();
            // An action piece writes no bytes and so leaves m_lastWrite unchanged; the next
            // piece's gap still counts from the last real write.
            if (!m_pieces.isEmpty())
                m_timer->start(0);
            return;
        }
        m_pendingBytes -= piece.bytes.size();
        m_lastWrite = now;
        m_sink(piece.bytes);
    }
}

void ReplyQueue::enqueueReply(const QList<QByteArray> &frames, int delayMs, bool split, QRandomGenerator &random)
{
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const QByteArray &frame = frames.at(i);
        const int delay = i == 0 ? delayMs : 0;
        if (!split || frame.size() < 2) {
            enqueue(frame, delay);
            continue;
        }
        // Two or three pieces at random cut points, each a short pause after the one before.
        const int pieces = std::min<int>(2 + int(random.bounded(2)), int(frame.size()));
        QList<int> cuts;
        while (cuts.size() < pieces - 1) {
            // Cuts lie in 1..size-1, so no piece is empty; a 10-byte frame with cuts 7 and 3 sorts
            // to 3, 7, 10 and goes out as bytes 0-2, 3-6 and 7-9.
            const int cut = 1 + int(random.bounded(int(frame.size()) - 1));
            if (!cuts.contains(cut))
                cuts.append(cut);
        }
        std::sort(cuts.begin(), cuts.end());
        cuts.append(int(frame.size()));
        int from = 0;
        for (int cut : std::as_const(cuts)) {
            enqueue(frame.mid(from, cut - from), from == 0 ? delay : 0, from == 0 ? 0 : SplitPauseMs);
            from = cut;
        }
    }
}
