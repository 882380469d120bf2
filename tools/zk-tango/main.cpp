// zk-tango: control units and their modules as Tango devices.
//
//   zk-tango INSTANCE [Tango options] [--property DEVICE:NAME=VALUE ...]
//
// The server's name in the database is zk-tango/INSTANCE. See ServerConfig
// for running without a database. Exit status as every tool of the package:
// 0 after SIGTERM or SIGINT, 1 when the server could not start, 2 for a
// command line it does not take.
#include <tango.h>

#include "housekeeper.h"
#include "serverconfig.h"
#include "tangoarguments.h"
#include "toolcli.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Tango's own usage line names none of our options; this is the text the
// manual page and the completion are made from.
const char HelpText[] =
        "Usage: zk-tango [options] INSTANCE [Tango options]\n"
        // One line, as Qt prints a description: the manual makes a paragraph of each.
        "Tango device server for Quarlen's ZK5 control units: the device classes ZkControlUnit "
        "(one per unit) and ZkModule (one per module).\n"
        "\n"
        "Options:\n"
        "  -h, --help                         Displays help on commandline options.\n"
        "  -v, --version                      Displays version information.\n"
        "  --property <DEVICE:NAME=VALUE>     A device property where no database\n"
        "                                     holds it (-nodb), e.g.\n"
        "                                     zk/unit/1:Link=tcp://127.0.0.1:9876.\n"
        "\n"
        "Arguments:\n"
        "  INSTANCE                           The instance: the server is\n"
        "                                     zk-tango/INSTANCE in the database.\n"
        "\n"
        "Tango options:\n"
        "  -nodb                              Run without a database: name the\n"
        "                                     devices with -dlist and where to\n"
        "                                     listen with -ORBendPoint.\n"
        "  -dlist <CLASS::DEVICE,...>         The devices to serve without a\n"
        "                                     database, e.g.\n"
        "                                     ZkControlUnit::zk/unit/1,ZkModule::zk/demo/3.\n"
        "  -file=<file>                       Take the devices and their properties\n"
        "                                     from this file instead of a database\n"
        "                                     (with -ORBendPoint).\n"
        "  -ORBendPoint <giop:tcp:HOST:PORT>  Where the server listens, e.g.\n"
        "                                     giop:tcp:127.0.0.1:10000; with a\n"
        "                                     database also the environment\n"
        "                                     variable ORBendPoint.\n"
        "  -v[level]                          Tango's own trace at this level, 1 to 5.\n";

const QString Tool = QStringLiteral("zk-tango");

// Tango ends a start it cannot make itself (no database, a server of that
// name already running, a file database that does not open): it prints why
// and calls _exit(-1), status 255, which a script or systemd cannot tell
// from a crash. While it starts, that is a failure at run time: status 1, as
// for every tool. See _exit() below; an exit() is caught at exit.
std::atomic<bool> starting { false };

void exitWhileStarting()
{
    if (!starting.load())
        return;
    std::fflush(nullptr);
    std::_Exit(ToolCli::Failure);
}

} // namespace

// The program's own definition comes first for the libraries it links, so
// Tango's call lands here. Any other _exit(), and any once the server runs,
// keeps its status.
extern "C" void _exit(int status)
{
    if (starting.load() && status == -1)
        status = ToolCli::Failure;
    ::syscall(SYS_exit_group, status);
    __builtin_unreachable();
}

int main(int argc, char *argv[])
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::cout << HelpText;
        return ToolCli::Success;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-v") == 0)) {
        std::cout << "zk-tango " PROJECT_VERSION_STRING "\n";
        return ToolCli::Success;
    }
    std::string error;
    if (!ServerConfig::takeOptions(argc, argv, &error))
        return ToolCli::usageError(Tool, QString::fromStdString(error));
    QString problem;
    if (!TangoArguments::check(argc, argv, &problem))
        return ToolCli::usageError(Tool, problem);
    std::atexit(exitWhileStarting);
    try {
        starting = true;
        Tango::Util *util = Tango::Util::init(argc, argv);
        util->server_init(false);
        starting = false;
        Housekeeper::instance().start();
        std::cout << "Ready to accept request" << std::endl;
        util->server_run();
    } catch (const std::bad_alloc &) {
        return ToolCli::failure(Tool, QStringLiteral("out of memory"));
    } catch (const CORBA::Exception &e) {
        Tango::Except::print_exception(e);
        return ToolCli::Failure;
    }
    Tango::Util::instance()->server_cleanup();
    return ToolCli::Success;
}
