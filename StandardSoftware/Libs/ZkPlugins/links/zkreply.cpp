#include "zkreply.h"

#include "zkrequestqueue.h"

#include <QCoreApplication>

zkReply::zkReply(const zkRequest &request, zkRequestQueue *queue, QObject *parent)
    : QObject(parent)
    , m_request(request)
    , m_queue(queue)
{
}

zkReply::~zkReply() = default;

void zkReply::abort()
{
    finish(Aborted, QStringLiteral("aborted"));
}

void zkReply::finish(Error error, const QString &text, const QByteArray &payload, bool later)
{
    if (m_finished)
        return;
    m_finished = true;
    m_error = error;
    m_errorString = text;
    m_payload = payload;
    if (later)
        QMetaObject::invokeMethod(this, &zkReply::finished, Qt::QueuedConnection);
    else
        emit finished();
}

bool zkReply::waitForFinished()
{
    const QPointer<zkReply> self(this);
    while (self && !m_finished) {
        // A request made while a frame is being delivered waits for the end
        // of the delivery, which this wait may be nested in: send it now.
        if (m_queue)
            m_queue->pump(true);
        if (!self || m_finished)
            break;
        // Its answer, its timeout, the quiet window it waits behind, or the
        // queued finished() of a reply failed at once: an event always comes.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return self && m_error == NoError;
}
