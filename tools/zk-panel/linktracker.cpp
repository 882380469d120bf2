/*
 * Counts requests and their answers on a bus that carries one request at a time, and keeps only
 * the latest request pending until its address answers within the timeout.
 */
#include "linktracker.h"

LinkTracker::LinkTracker(int timeoutMs)
    : m_timeoutMs(timeoutMs)
{
}

void LinkTracker::requestSent(quint8 address)
{
    if (m_quiet)
        return;
    ++m_questions;
    m_pending = true;
    m_pendingAddress = address;
    // A new request replaces one still pending; the earlier one stays counted as a question and so
    // counts as a failure.
    m_pendingSince.start();
}

void LinkTracker::frameReceived(quint8 address)
{
    // A late answer, after the driver gave up, is not counted as one.
    if (m_pending && address == m_pendingAddress && !m_pendingSince.hasExpired(m_timeoutMs)) {
        ++m_answers;
        m_pending = false;
    }
}

bool LinkTracker::requestInFlight() const
{
    return m_pending && !m_pendingSince.hasExpired(m_timeoutMs);
}

qint64 LinkTracker::failures() const
{
    // For example 10 questions, 8 answers and one request still within its timeout give 1 failure.
    return m_questions - m_answers - (requestInFlight() ? 1 : 0);
}
