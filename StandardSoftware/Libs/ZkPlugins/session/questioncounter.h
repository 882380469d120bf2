#ifndef QUESTIONCOUNTER_H
#define QUESTIONCOUNTER_H

#include <QtGlobal>

#include <atomic>

/*!
 * The questions asked on one link and how many found their answer, and
 * whether one waits for its answer right now.
 *
 * The bus carries one question at a time, so the one in flight is the last
 * one sent until a frame from its address arrives or the request timeout has
 * passed; a reply after that is late and answers nothing. requestSent() and
 * frameReceived() are called on the link's thread; the counts may be read
 * from any thread.
 */
class QuestionCounter
{
public:
    explicit QuestionCounter(int timeoutMs);

    void setTimeout(int ms) { m_timeoutMs = ms; }
    //! While quiet (a scan probing addresses expected to stay silent) a
    //! question counts only once it is answered: silence is no error then.
    void setQuiet(bool quiet) { m_quiet = quiet; }
    void requestSent(quint8 address);
    void frameReceived(quint8 address);

    //! A question still waits for its answer (or for its timeout).
    bool requestInFlight() const;
    quint64 questions() const { return m_questions.load(std::memory_order_relaxed); }
    //! Questions whose answer never came, the one still waiting counted as answered.
    quint64 failures() const;

private:
    int m_timeoutMs;
    bool m_quiet = false;
    quint8 m_pendingAddress = 0;
    bool m_pendingQuiet = false;
    std::atomic<qint64> m_pendingSinceMs{-1}; // monotonic; -1: nothing pending
    std::atomic<quint64> m_questions{0};
    std::atomic<quint64> m_answers{0};
};

#endif // QUESTIONCOUNTER_H
