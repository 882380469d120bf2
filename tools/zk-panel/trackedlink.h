#ifndef TRACKEDLINK_H
#define TRACKEDLINK_H

#include "abstractdriver.h"
#include "linktracker.h"
#include "zkiointerface.h"

/*!
 * A library link (\a Link: the TCP relay link or the RS485 link) that counts
 * its questions and answers in a LinkTracker, so the panel can show the error
 * share and can tell whether a driver is waiting for an answer right now.
 */
template<typename Link>
class TrackedLink : public Link
{
public:
    explicit TrackedLink(QObject *parent = nullptr)
        : Link(parent)
    {
        QObject::connect(this, &zkIOInterface::msgReceived, this,
                         [this](quint8 address, quint8, quint8, quint8 *) { m_tracker.frameReceived(address); });
    }

    bool doSendMsg(quint8 address, quint8 command, quint8 dataLength, quint8 *data) override
    {
        m_tracker.requestSent(address);
        return Link::doSendMsg(address, command, dataLength, data);
    }

    LinkTracker &tracker() { return m_tracker; }

private:
    LinkTracker m_tracker{AbstractDriver::DefaultTimeoutMs};
};

#endif // TRACKEDLINK_H
