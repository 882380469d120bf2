#ifndef SERVERCONFIG_H
#define SERVERCONFIG_H

#include <tango.h>

#include <map>
#include <string>
#include <vector>

/*!
 * Device properties of this server, from the Tango database or from the
 * command line. Without a database (-nodb -dlist) properties cannot be
 * stored, so the server takes them as options that Tango never sees:
 *
 *     --property DEVICE:NAME=VALUE     (repeatable; also with a database,
 *                                       where it wins over the stored value)
 *
 * and, without a database only, two fallbacks for a quick start: a module
 * without ControlUnit belongs to the server's only unit device, and a module
 * without Address takes the last member of its device name when that is a
 * number (zk/module/3 is address 3).
 */
class ServerConfig
{
public:
    //! Takes our own options out of \a argv (Tango refuses unknown ones);
    //! false with \a error for a malformed one.
    static bool takeOptions(int &argc, char **argv, std::string *error);

    //! The property's value; false when neither the command line nor the
    //! database has it.
    static bool deviceProperty(Tango::DeviceImpl *device, const std::string &name, std::string *value);
    static bool hasDatabase();

private:
    static std::map<std::string, std::string> &options();
};

#endif // SERVERCONFIG_H
