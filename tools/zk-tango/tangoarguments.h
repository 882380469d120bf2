#ifndef TANGOARGUMENTS_H
#define TANGOARGUMENTS_H

#include <QString>

/*!
 * zk-tango's command line as Tango will read it, checked before Tango sees
 * it: Tango answers a command line it does not take with its usage text and
 * ends the process with status 255, which a script or systemd cannot tell
 * from a crash. Called after ServerConfig::takeOptions() has taken our own
 * options out, so what is left is
 *
 *     zk-tango INSTANCE [-nodb] [-dlist LIST] [-file=FILE] [-v[LEVEL]] [-ORBxxx VALUE]...
 */
class TangoArguments
{
public:
    //! False with \a problem, one clause in the tools' wording ("unknown
    //! option '--bogus'"), for a command line Tango would refuse.
    static bool check(int argc, char **argv, QString *problem);
};

#endif // TANGOARGUMENTS_H
