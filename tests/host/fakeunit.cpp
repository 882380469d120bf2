/*
 * Runs a simulated unit on a thread of its own inside a new network namespace. That thread listens
 * on a UDP port and answers the first datagram after each expect() by opening the scripted TCP
 * connections to the answer port. start() spawns the thread and blocks until a promise reports
 * whether namespace and socket setup worked. The mutex guards the script, the armed flag, the
 * recorded datagrams and errors, and the open connections, which the test thread reads and resets
 * while the unit thread writes them. The destructor wakes the thread through an eventfd, joins it,
 * then closes connections and descriptors.
 */
#include "fakeunit.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr quint16 QueryPort = 9877;
constexpr quint16 AnswerPort = 9878;
// Lets each connection settle at the host before the next, so the host takes
// them in the scripted order.
constexpr useconds_t AnswerSpacingUs = 5000;

QString systemError(const QString &what)
{
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

// The family comes from the text: a colon means IPv6, and anything else is tried as IPv4. It fills
// address and size for bind or connect, and returns false when inet_pton rejects the text, e.g.
// "10.0.0".
bool toSocketAddress(const QByteArray &text, quint16 port, sockaddr_storage *address, socklen_t *size)
{
    *address = {};
    if (text.contains(':')) {
        auto *ipv6 = reinterpret_cast<sockaddr_in6 *>(address);
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_port = htons(port);
        *size = sizeof(sockaddr_in6);
        return ::inet_pton(AF_INET6, text.constData(), &ipv6->sin6_addr) == 1;
    }
    auto *ipv4 = reinterpret_cast<sockaddr_in *>(address);
    ipv4->sin_family = AF_INET;
    ipv4->sin_port = htons(port);
    *size = sizeof(sockaddr_in);
    return ::inet_pton(AF_INET, text.constData(), &ipv4->sin_addr) == 1;
}

} // namespace

FakeUnit::FakeUnit() = default;

FakeUnit::~FakeUnit()
{
    // The thread is joinable only after a successful start(); the eventfd write wakes run()'s
    // poll, which returns on it.
    if (m_thread.joinable()) {
        const quint64 one = 1;
        if (::write(m_stopFd, &one, sizeof(one)) != sizeof(one))
            qFatal("cannot stop the fake unit");
        m_thread.join();
    }
    closeConnections();
    for (int fd : { m_udp, m_unitNamespace, m_hostNamespace, m_stopFd }) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool FakeUnit::start(QString *error)
{
    // Taken in the caller's namespace before the thread moves; connectTo() needs it later to
    // create FromHost sockets.
    m_hostNamespace = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    m_stopFd = ::eventfd(0, EFD_CLOEXEC);
    if (m_hostNamespace < 0 || m_stopFd < 0) {
        *error = systemError(QStringLiteral("cannot prepare the fake unit"));
        return false;
    }
    std::promise<QString> started;
    std::future<QString> result = started.get_future();
    // The thread gets a pointer to this local promise; result.get() waits until run() has set a
    // value, and run() uses the promise no further.
    m_thread = std::thread(&FakeUnit::run, this, &started);
    *error = result.get();
    // A non-empty message means run() already returned, so the join does not wait.
    if (!error->isEmpty()) {
        m_thread.join();
        return false;
    }
    return true;
}

QString FakeUnit::namespacePath() const
{
    // Built from this process and the unit thread's id, since only that thread is in the
    // namespace; m_tid is 0 until start() succeeds.
    return QStringLiteral("/proc/%1/task/%2/ns/net").arg(::getpid()).arg(m_tid);
}

void FakeUnit::expect(const QList<Answer> &answers)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    closeConnections();
    m_answers = answers;
    // Arms for exactly one datagram: run() copies the script and disarms on the next arrival.
    m_armed = true;
    m_datagrams.clear();
    m_errors.clear();
}

QList<FakeUnit::Datagram> FakeUnit::datagrams() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_datagrams;
}

QStringList FakeUnit::errors() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_errors;
}

void FakeUnit::run(std::promise<QString> *started)
{
    // Only this thread moves; the rest of the process stays with the host.
    if (::unshare(CLONE_NEWNET) != 0) {
        started->set_value(systemError(QStringLiteral("cannot give the fake unit a network namespace")));
        return;
    }
    // Opened after unshare, so it refers to the new namespace; connectTo() returns to it after
    // making a FromHost socket.
    m_unitNamespace = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    m_tid = pid_t(::syscall(SYS_gettid));
    // Bound to every IPv4 address of the unit namespace on the query port; the socket is IPv4
    // only, which is why the sender is read as sockaddr_in.
    m_udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any {};
    any.sin_family = AF_INET;
    any.sin_port = htons(QueryPort);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (m_unitNamespace < 0 || m_udp < 0
        || ::bind(m_udp, reinterpret_cast<sockaddr *>(&any), sizeof(any)) != 0) {
        started->set_value(systemError(QStringLiteral("cannot open the fake unit's UDP port")));
        return;
    }
    started->set_value(QString());

    for (;;) {
        pollfd watched[2] = { { m_stopFd, POLLIN, 0 }, { m_udp, POLLIN, 0 } };
        // Any poll error other than EINTR ends the thread without a report.
        if (::poll(watched, 2, -1) < 0 && errno != EINTR)
            return;
        // A stop request wins over a pending datagram.
        if (watched[0].revents)
            return;
        if (!watched[1].revents)
            continue;

        char payload[2048];
        sockaddr_in sender {};
        socklen_t senderSize = sizeof(sender);
        // A datagram longer than the 2048-byte buffer is truncated to it.
        const ssize_t size = ::recvfrom(m_udp, payload, sizeof(payload), 0,
                                        reinterpret_cast<sockaddr *>(&sender), &senderSize);
        if (size < 0)
            continue;
        char senderText[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &sender.sin_addr, senderText, sizeof(senderText));

        QList<Answer> answers;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Every datagram is recorded whether armed or not; only the first after expect() gets
            // the script.
            m_datagrams.append({ QByteArray(payload, int(size)), QByteArray(senderText) });
            if (m_armed)
                answers = m_answers;
            m_armed = false;
        }
        // Answering runs outside the lock, so expect(), datagrams() and errors() are not held up
        // by the spacing sleeps and connects.
        answer(answers, QByteArray(senderText));
    }
}

void FakeUnit::answer(const QList<Answer> &answers, const QByteArray &sender)
{
    for (qsizetype i = 0; i < answers.size(); ++i) {
        // The spacing goes between answers, none before the first.
        if (i > 0)
            ::usleep(AnswerSpacingUs);
        const Answer &answer = answers.at(i);
        QString error;
        // An empty target means the datagram's sender, with the answer port added.
        const int fd = connectTo(answer, answer.target.isEmpty() ? sender : answer.target, &error);
        // Taken per answer, so readers see each error or connection as soon as that answer
        // completes.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (fd < 0)
            m_errors.append(error);
        else
            m_connections.push_back(fd);
    }
}

int FakeUnit::connectTo(const Answer &answer, const QByteArray &target, QString *error)
{
    sockaddr_storage to;
    socklen_t toSize = 0;
    if (!toSocketAddress(target, AnswerPort, &to, &toSize)) {
        *error = QStringLiteral("bad target address ") + QString::fromLatin1(target);
        return -1;
    }

    // A socket belongs to the namespace its creator is in at that moment.
    if (answer.side == Answer::FromHost && ::setns(m_hostNamespace, CLONE_NEWNET) != 0) {
        *error = systemError(QStringLiteral("cannot enter the host's namespace"));
        return -1;
    }
    // The family follows the target, so an IPv6 target gets an IPv6 socket.
    const int fd = ::socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Saved because the setns back may change errno before a socket failure is reported.
    const int socketErrno = errno;
    // The thread must be back in the unit namespace for its poll loop and later answers; failing
    // that aborts the process.
    if (answer.side == Answer::FromHost && ::setns(m_unitNamespace, CLONE_NEWNET) != 0)
        qFatal("the fake unit cannot return to its own network namespace");
    if (fd < 0) {
        errno = socketErrno;
        *error = systemError(QStringLiteral("cannot create a socket"));
        return -1;
    }

    const QString description = QStringLiteral("answer from %1 to %2")
            .arg(QString::fromLatin1(answer.source.isEmpty() ? "any" : answer.source),
                 QString::fromLatin1(target));
    // Limits how long a blocking send may wait to two seconds.
    const timeval timeout { 2, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    // Port 0 lets the kernel choose; binding only fixes the source address, which must exist in
    // the namespace that created the socket.
    if (!answer.source.isEmpty()) {
        sockaddr_storage from;
        socklen_t fromSize = 0;
        if (!toSocketAddress(answer.source, 0, &from, &fromSize)
            || ::bind(fd, reinterpret_cast<sockaddr *>(&from), fromSize) != 0) {
            *error = systemError(description + QStringLiteral(": cannot bind"));
            ::close(fd);
            return -1;
        }
    }
    if (::connect(fd, reinterpret_cast<sockaddr *>(&to), toSize) != 0) {
        *error = systemError(description + QStringLiteral(": cannot connect"));
        ::close(fd);
        return -1;
    }
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of SIGPIPE; a short send also
    // counts as failure.
    if (!answer.payload.isEmpty()
        && ::send(fd, answer.payload.constData(), size_t(answer.payload.size()), MSG_NOSIGNAL)
                != answer.payload.size()) {
        *error = systemError(description + QStringLiteral(": cannot send"));
        ::close(fd);
        return -1;
    }
    // The descriptor stays open so the connection persists at the host until expect() or the
    // destructor closes it.
    return fd;
}

void FakeUnit::closeConnections()
{
    // Callers hold the mutex or have already joined the thread.
    for (int fd : m_connections)
        ::close(fd);
    m_connections.clear();
}
