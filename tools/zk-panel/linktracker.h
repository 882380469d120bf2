#ifndef LINKTRACKER_H
#define LINKTRACKER_H

#include <QElapsedTimer>
#include <QtGlobal>

/*!
 * What the panel knows about the requests on its link: how many questions
 * were sent and answered, and whether one is waiting for its answer now.
 *
 * The bus carries one request at a time, so "in flight" is the last request
 * until a frame from its address arrives or the driver's timeout has passed.
 */
class LinkTracker
{
public:
    explicit LinkTracker(int timeoutMs);

    //! While quiet (a bus scan probing empty addresses) requests are neither
    //! counted nor tracked.
    void setQuiet(bool quiet) { m_quiet = quiet; }
    void requestSent(quint8 address);
    void frameReceived(quint8 address);

    //! A request still waits for its answer (or for its timeout).
    bool requestInFlight() const;
    qint64 questions() const { return m_questions; }
    //! Questions whose answer never came, not counting the one still in flight.
    qint64 failures() const;

private:
    int m_timeoutMs;
    qint64 m_questions = 0;
    qint64 m_answers = 0;
    bool m_quiet = false;
    bool m_pending = false;
    quint8 m_pendingAddress = 0;
    QElapsedTimer m_pendingSince;
};

#endif // LINKTRACKER_H
