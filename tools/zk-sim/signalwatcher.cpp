/*
 * Carries SIGINT and SIGTERM into the event loop. The handler writes the signal number as one byte
 * into one end of a socket pair. A notifier on the other end reads that byte and emits
 * terminationRequested. The pair is static because the handler is a plain function with no object
 * to reach.
 */
#include "signalwatcher.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

int SignalWatcher::s_fds[2] = {-1, -1};

SignalWatcher::SignalWatcher(QObject *parent)
    : QObject(parent)
{
    // If socketpair fails, no handler is installed and both signals keep their default action.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s_fds) != 0)
        return;
    m_notifier = new QSocketNotifier(s_fds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalWatcher::readSignal);

    struct sigaction action = {};
    action.sa_handler = &SignalWatcher::handle;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

SignalWatcher::~SignalWatcher()
{
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    delete m_notifier;
    for (int &fd : s_fds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void SignalWatcher::handle(int signalNumber)
{
    // Only async-signal-safe work here: one byte into the pair.
    const char number = char(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(s_fds[0], &number, 1);
}

void SignalWatcher::readSignal()
{
    char number = 0;
    if (::read(s_fds[1], &number, 1) == 1)
        emit terminationRequested(number);
}
