#include "zkiointerface.h"

zkIOInterface::zkIOInterface(QObject *parent)
    : QObject(parent)
{
}

zkIOInterface::~zkIOInterface() = default;

void zkIOInterface::abandonPendingReplies()
{
}

void zkIOInterface::setLinkState(LinkState state, const QString &reason)
{
    if (state == m_linkState && reason == m_linkStateReason)
        return;
    m_linkState = state;
    m_linkStateReason = reason;
    emit linkStateChanged(state, reason);
}
