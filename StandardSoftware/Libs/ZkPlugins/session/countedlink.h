#ifndef COUNTEDLINK_H
#define COUNTEDLINK_H

#include "abstractdriver.h"
#include "questioncounter.h"
#include "zkiointerface.h"

/*!
 * A library link (\a Link: the TCP relay link or the RS485 link) that counts
 * its questions and answers in a QuestionCounter, for the session's
 * statistics and to tell whether a driver waits for an answer right now.
 */
template<typename Link>
class CountedLink : public Link
{
public:
    explicit CountedLink(QObject *parent = nullptr)
        : Link(parent)
    {
        QObject::connect(this, &zkIOInterface::msgReceived, this,
                         [this](quint8 address, quint8, quint8, quint8 *) { m_counter.frameReceived(address); });
    }

    bool doSendMsg(quint8 address, quint8 command, quint8 dataLength, quint8 *data) override
    {
        m_counter.requestSent(address);
        return Link::doSendMsg(address, command, dataLength, data);
    }

    QuestionCounter &counter() { return m_counter; }

private:
    QuestionCounter m_counter{AbstractDriver::DefaultTimeoutMs};
};

#endif // COUNTEDLINK_H
