#include "zkiointerface.h"

#include "zkrequestqueue.h"

zkIOInterface::zkIOInterface(QObject *parent)
    : QObject(parent)
{
    m_queue = new zkRequestQueue(this);
    // First: the queue hears of a lost connection before any device does.
    connect(this, &zkIOInterface::linkStateChanged, m_queue,
            [this](LinkState state) { m_queue->linkStateChanged(state); });
}

zkIOInterface::~zkIOInterface() = default;

void zkIOInterface::abandonPendingReplies()
{
}

zkIOInterface::BorrowedSend zkIOInterface::sendBorrowed(quint8, quint8, const QByteArray &, QString *)
{
    return BorrowedSend::NotSent;
}

bool zkIOInterface::receiveBorrowed(QString *)
{
    return true;
}

void zkIOInterface::setLinkState(LinkState state, const QString &reason)
{
    if (state == m_linkState && reason == m_linkStateReason)
        return;
    m_linkState = state;
    m_linkStateReason = reason;
    emit linkStateChanged(state, reason);
}

void zkIOInterface::deliverFrame(quint8 address, quint8 command, quint8 dataLength, quint8 *data)
{
    const QPointer<zkIOInterface> self(this);
    zkRequestQueue::Arrival arrival = m_queue->frameArriving(address, command);
    if (arrival.kind == zkRequestQueue::Answer)
        arrival.payload = QByteArray(reinterpret_cast<const char *>(data), dataLength);
    // Receivers may wait inside the emission and take nested frames.
    const zkRequestQueue::FrameKind outer = m_queue->m_currentKind;
    m_queue->m_currentKind = arrival.kind;
    emit msgReceived(address, command, dataLength, data);
    if (!self) {
        // A receiver deleted the link: the answer is still the answer.
        if (arrival.pending.reply)
            arrival.pending.reply->finish(zkReply::NoError, QString(), arrival.payload, true);
        if (arrival.pending.done)
            arrival.pending.done(zkReply::NoError, QString());
        return;
    }
    m_queue->m_currentKind = outer;
    // Finished only now, so that whoever hears of the answer finds every
    // device updated.
    m_queue->frameDelivered(arrival);
}

zkIOInterface::DeliveryScope::DeliveryScope(zkIOInterface *link)
    : m_link(link)
{
    ++link->m_delivering;
}

zkIOInterface::DeliveryScope::~DeliveryScope()
{
    if (!m_link)
        return;
    if (--m_link->m_delivering == 0)
        m_link->m_queue->pump();
}
