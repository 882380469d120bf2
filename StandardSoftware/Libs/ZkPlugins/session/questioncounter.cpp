/*
 * Keeps one link's question and answer counts from its send and receive calls, and uses a
 * monotonic clock to tell whether the last question still waits and how many went unanswered.
 */
#include "questioncounter.h"

#include <chrono>

namespace {
qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

QuestionCounter::QuestionCounter(int timeoutMs)
    : m_timeoutMs(timeoutMs)
{
}

void QuestionCounter::requestSent(quint8 address)
{
    // An unanswered predecessor is over: the engine asks one question at a time.
    if (!m_quiet)
        m_questions.fetch_add(1, std::memory_order_relaxed);
    // Taken per question, so a setQuiet() between sending and the answer does not change how this
    // question's answer is counted.
    m_pendingQuiet = m_quiet;
    m_pendingAddress = address;
    m_pendingSinceMs.store(nowMs(), std::memory_order_relaxed);
}

void QuestionCounter::frameReceived(quint8 address)
{
    // A late answer, after the driver gave up, is not counted as one.
    if (address == m_pendingAddress && requestInFlight()) {
        if (m_pendingQuiet)
            m_questions.fetch_add(1, std::memory_order_relaxed);
        m_answers.fetch_add(1, std::memory_order_relaxed);
        m_pendingSinceMs.store(-1, std::memory_order_relaxed);
    }
}

bool QuestionCounter::requestInFlight() const
{
    const qint64 since = m_pendingSinceMs.load(std::memory_order_relaxed);
    return since >= 0 && nowMs() - since <= m_timeoutMs;
}

quint64 QuestionCounter::failures() const
{
    const quint64 waiting = requestInFlight() ? 1 : 0;
    const quint64 answers = m_answers.load(std::memory_order_relaxed);
    const quint64 questions = m_questions.load(std::memory_order_relaxed);
    // Example: 10 questions, 7 answers and one in flight give 2 failures; the guard keeps the
    // unsigned result from wrapping below zero.
    return questions > answers + waiting ? questions - answers - waiting : 0;
}
