#ifndef PRIVATENETWORK_H
#define PRIVATENETWORK_H

#include <QString>
#include <QStringList>

/*!
 * A network namespace of the test process's own.
 *
 * Discovery broadcasts, so its tests must never see the machine's real
 * interfaces. enter() moves the whole process into a new network namespace;
 * it has to run before the process starts any thread, so that every thread
 * and child process lives there too. isolated() is true only when that worked
 * and the new namespace held nothing but its own loopback interface.
 */
class PrivateNetwork
{
public:
    static void enter();
    static bool isolated();
    static QString failure();

    //! Names of the interfaces the calling thread sees, sorted.
    static QStringList interfaceNames();

    //! Runs iproute2's ip with \a arguments, inside the network namespace at
    //! \a namespacePath if one is given.
    static bool ip(const QStringList &arguments, const QString &namespacePath = QString(),
                   QString *error = nullptr);
};

#endif // PRIVATENETWORK_H
