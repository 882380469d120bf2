// zk-tango: control units and their modules as Tango devices.
//
//   zk-tango INSTANCE [Tango options] [--property DEVICE:NAME=VALUE ...]
//
// The server's name in the database is zk-tango/INSTANCE. See ServerConfig
// for running without a database.
#include <tango.h>

#include "housekeeper.h"
#include "serverconfig.h"

#include <cstring>
#include <iostream>

namespace {

// Tango's own usage line names none of our options; this is the text the
// manual page and the completion are made from.
const char HelpText[] =
        "Usage: zk-tango [options] INSTANCE [Tango options]\n"
        "Tango device server for Quarlen's ZK5 control units: the device classes\n"
        "ZkControlUnit (one per unit) and ZkModule (one per module).\n"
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
        "Tango options after INSTANCE: -nodb -dlist ZkControlUnit::NAME,ZkModule::NAME,...\n"
        "(no database), -ORBendPoint giop:tcp:HOST:PORT, -v[LEVEL] (Tango's trace).\n";

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::cout << HelpText;
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-v") == 0)) {
        std::cout << "zk-tango " PROJECT_VERSION_STRING "\n";
        return 0;
    }
    std::string error;
    if (!ServerConfig::takeOptions(argc, argv, &error)) {
        std::cerr << "zk-tango: " << error << std::endl;
        return 2;
    }
    try {
        Tango::Util *util = Tango::Util::init(argc, argv);
        util->server_init(false);
        Housekeeper::instance().start();
        std::cout << "Ready to accept request" << std::endl;
        util->server_run();
    } catch (const std::bad_alloc &) {
        std::cerr << "zk-tango: out of memory" << std::endl;
        return 1;
    } catch (const CORBA::Exception &e) {
        Tango::Except::print_exception(e);
        return 1;
    }
    Tango::Util::instance()->server_cleanup();
    return 0;
}
