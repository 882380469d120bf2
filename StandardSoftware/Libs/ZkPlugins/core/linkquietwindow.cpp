/*
 * Keeps one quiet period per link. expectLateReply() records the address and command of a request
 * that timed out, and starts or extends a single-shot timer. takeLateReply() matches each incoming
 * reply against that list. When the timer expires, the link is asked to drop the replies it still
 * owes. When the connection is lost, the list is cleared and the timer stopped without abandoning
 * anything.
 */
#include "linkquietwindow.h"

#include "abstractdriver.h"
#include "zkiointerface.h"

#include <QTimer>

LinkQuietWindow::LinkQuietWindow(zkIOInterface *link)
    : QObject(link)
    , m_timer(new QTimer(this))
    , m_link(link)
    , m_linkUp(link->linkState() == zkIOInterface::Up)
{
    m_timer->setSingleShot(true);
    // The window promises a time; a coarse timer may end it 5 % early.
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &LinkQuietWindow::expire);
    connect(link, &zkIOInterface::linkStateChanged, this, [this](zkIOInterface::LinkState state) {
        const bool connectionGone = state == zkIOInterface::Down || state == zkIOInterface::Closed
                || (state == zkIOInterface::Connecting && m_linkUp);
        // Updated only after the test above, which needs the state before this change: Connecting
        // from Up means a replaced connection, Connecting from Down does not.
        m_linkUp = state == zkIOInterface::Up;
        if (connectionGone)
            end();
    });
}

LinkQuietWindow *LinkQuietWindow::of(zkIOInterface *link)
{
    if (!link)
        return nullptr;
    // Only direct children are searched, so each link keeps one window and later calls reuse it.
    if (auto *window = link->findChild<LinkQuietWindow *>(QString(), Qt::FindDirectChildrenOnly))
        return window;
    return new LinkQuietWindow(link);
}

void LinkQuietWindow::expectLateReply(quint8 address, quint8 command, int ms, AbstractDriver *owner)
{
    if (ms <= 0)
        return;
    m_expected.append({ address, command, owner });
    // Extended, never shortened: with 300 ms left, a request for 200 ms keeps 300, while one for
    // 500 ms restarts the timer at 500.
    if (!m_timer->isActive() || m_timer->remainingTime() < ms)
        m_timer->start(ms);
}

bool LinkQuietWindow::takeLateReply(quint8 address, quint8 command, AbstractDriver **owner)
{
    for (qsizetype i = 0; i < m_expected.size(); ++i) {
        const Expected &expected = m_expected.at(i);
        if (expected.address != address || expected.command != command)
            continue;
        *owner = expected.owner;
        m_expected.removeAt(i);
        // The last awaited reply ends the window at once instead of waiting for the timer.
        if (m_expected.isEmpty())
            m_timer->stop();
        return true;
    }
    return false;
}

void LinkQuietWindow::end()
{
    m_timer->stop();
    m_expected.clear();
}

void LinkQuietWindow::expire()
{
    if (m_expected.isEmpty())
        return;
    // Cleared before the link is told, so isQuiet() is already false when the link reacts.
    m_expected.clear();
    // Replies later than this cannot be told from answers on this
    // connection; the link is free once it no longer carries them.
    m_link->abandonPendingReplies();
}
