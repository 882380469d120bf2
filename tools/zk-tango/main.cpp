// zk-tango: control units and their modules as Tango devices.
//
//   zk-tango INSTANCE [Tango options] [--property DEVICE:NAME=VALUE ...]
//
// The server's name in the database is zk-tango/INSTANCE. See ServerConfig
// for running without a database.
#include <tango.h>

#include "serverconfig.h"

#include <iostream>

int main(int argc, char *argv[])
{
    std::string error;
    if (!ServerConfig::takeOptions(argc, argv, &error)) {
        std::cerr << "zk-tango: " << error << std::endl;
        return 2;
    }
    try {
        Tango::Util *util = Tango::Util::init(argc, argv);
        util->server_init(false);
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
