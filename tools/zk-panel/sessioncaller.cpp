/*
 * Runs posted jobs one at a time, in order, on a worker thread through a QObject moved onto it;
 * the destructor stops that thread's loop and waits for it to end.
 */
#include "sessioncaller.h"

SessionCaller::SessionCaller()
    : m_context(new QObject)
{
    m_thread.setObjectName(QStringLiteral("session calls"));
    m_context->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread.start();
}

SessionCaller::~SessionCaller()
{
    m_thread.quit();
    m_thread.wait();
}

void SessionCaller::post(std::function<void()> job)
{
    QMetaObject::invokeMethod(m_context, std::move(job), Qt::QueuedConnection);
}
