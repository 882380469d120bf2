/*
 * Moves the test into a network namespace of its own, which starts with only loopback, and lets
 * tests check that they are still in it. enter() tries a plain network namespace and falls back to
 * creating a user namespace with it when that is refused. It then checks that the namespace really
 * changed and lists only lo. The outcome lives in file-level state read by isolated() and
 * failure(). ip() runs iproute2, optionally inside another namespace given by its path.
 */
#include "privatenetwork.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Set only by a fully successful enter(); until then s_failure holds the reason it is false.
bool s_isolated = false;
QString s_failure = QStringLiteral("the process never tried to leave the host's network");
// Inode of the namespace enter() created; equal inodes mean the same namespace, and
// currentNamespace() returns 0 when stat fails.
ino_t s_namespace = 0;

ino_t currentNamespace()
{
    struct stat info;
    if (::stat("/proc/thread-self/ns/net", &info) != 0)
        return 0;
    return info.st_ino;
}

bool writeProcFile(const char *path, const QByteArray &text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A short write counts as failure, since each map file takes its whole mapping in one write.
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return written;
}

QString systemError(const char *what, int error)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(error)));
}

// Without CAP_SYS_ADMIN a user namespace of our own grants it; we stay
// ourselves in there, mapped to its root.
bool enterUserAndNetworkNamespace(QString *failure)
{
    // Read before unshare, because inside the new user namespace these ids are not yet mapped.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        *failure = systemError("cannot create a network namespace", errno);
        return false;
    }
    // setgroups must be denied before an unprivileged process may write gid_map; each map holds
    // one line, e.g. "0 1000 1" makes user 1000 the namespace's root.
    if (!writeProcFile("/proc/self/setgroups", "deny")
        || !writeProcFile("/proc/self/uid_map", QByteArray("0 ") + QByteArray::number(uid) + " 1")
        || !writeProcFile("/proc/self/gid_map", QByteArray("0 ") + QByteArray::number(gid) + " 1")) {
        *failure = systemError("cannot map the user into its namespace", errno);
        return false;
    }
    return true;
}

} // namespace

void PrivateNetwork::enter()
{
    // A second call keeps the first namespace instead of nesting another.
    if (s_isolated)
        return;
    const ino_t original = currentNamespace();
    if (original == 0) {
        s_failure = systemError("cannot read the network namespace", errno);
        return;
    }
    // A plain unshare needs CAP_SYS_ADMIN; when it fails the fallback also creates a user
    // namespace, and its error lands in s_failure.
    if (::unshare(CLONE_NEWNET) != 0 && !enterUserAndNetworkNamespace(&s_failure))
        return;

    const ino_t created = currentNamespace();
    // Comparing inodes catches an unshare that reported success without moving.
    if (created == 0 || created == original) {
        s_failure = QStringLiteral("the process is still in the host's network namespace");
        return;
    }
    const QStringList names = interfaceNames();
    // A fresh namespace lists only lo; interfaceNames() sorts, so the comparison does not depend
    // on order.
    if (names != QStringList { QStringLiteral("lo") }) {
        s_failure = QStringLiteral("the new network namespace is not empty: ") + names.join(u' ');
        return;
    }
    s_namespace = created;
    s_isolated = true;
    s_failure.clear();
}

bool PrivateNetwork::isolated()
{
    // The namespace is per thread, so a thread in another namespace reports false even after a
    // successful enter().
    return s_isolated && currentNamespace() == s_namespace;
}

QString PrivateNetwork::failure()
{
    if (s_isolated && !isolated())
        return QStringLiteral("this thread left the test's network namespace");
    return s_failure;
}

QStringList PrivateNetwork::interfaceNames()
{
    QStringList names;
    if (struct if_nameindex *interfaces = ::if_nameindex()) {
        // The array ends with an entry whose index is 0.
        for (struct if_nameindex *i = interfaces; i->if_index != 0; ++i)
            names.append(QString::fromLocal8Bit(i->if_name));
        ::if_freenameindex(interfaces);
    }
    names.sort();
    return names;
}

bool PrivateNetwork::ip(const QStringList &arguments, const QString &namespacePath, QString *error)
{
    // PATH first, then the sbin directories, which an unprivileged user's PATH may lack.
    QString program = QStandardPaths::findExecutable(QStringLiteral("ip"));
    if (program.isEmpty()) {
        program = QStandardPaths::findExecutable(QStringLiteral("ip"),
                                                 { QStringLiteral("/usr/sbin"), QStringLiteral("/sbin") });
    }
    if (program.isEmpty()) {
        if (error)
            *error = QStringLiteral("iproute2's ip is not installed");
        return false;
    }

    int namespaceFd = -1;
    if (!namespacePath.isEmpty()) {
        namespaceFd = ::open(QFile::encodeName(namespacePath).constData(), O_RDONLY | O_CLOEXEC);
        if (namespaceFd < 0) {
            if (error)
                *error = systemError("cannot open the network namespace", errno);
            return false;
        }
    }

    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (namespaceFd >= 0) {
        // Runs in the child between fork and exec, so only ip enters the namespace; exit code 126
        // reports a failed setns as an ip failure.
        process.setChildProcessModifier([namespaceFd] {
            // The descriptor is close-on-exec, so ip itself never sees it.
            if (::setns(namespaceFd, CLONE_NEWNET) != 0)
                ::_exit(126);
        });
    }
    process.start();
    // Ten-second limit; a process still running then counts as failed.
    const bool finished = process.waitForFinished(10000);
    if (namespaceFd >= 0)
        ::close(namespaceFd);

    // A crash, a timeout or a nonzero exit all fail, and the merged stdout and stderr go into the
    // message.
    const bool ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!ok && error) {
        *error = QStringLiteral("ip %1 failed (exit code %2): %3")
                         .arg(arguments.join(u' '))
                         .arg(process.exitCode())
                         .arg(QString::fromLocal8Bit(process.readAll()).trimmed());
    }
    return ok;
}
