/*
 * Keeps --property values in one process-wide map keyed by lower-cased device and property name.
 * takeOptions() fills it and strips those options before Tango sees argv, so it must run before
 * Tango::Util::init. deviceProperty() consults the map first and only then the database.
 */
#include "serverconfig.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

std::string lower(std::string text)
{
    // Converting through unsigned char keeps bytes above 127 from reaching tolower as negative
    // values.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Device names and property names are case-insensitive in Tango.
std::string key(const std::string &device, const std::string &name)
{
    // With "Zk/Unit/1" and "Link", the key is "zk/unit/1\nlink".
    return lower(device) + '\n' + lower(name);
}

} // namespace

std::map<std::string, std::string> &ServerConfig::options()
{
    static std::map<std::string, std::string> values;
    return values;
}

bool ServerConfig::takeOptions(int &argc, char **argv, std::string *error)
{
    // Arguments that are not ours are moved down in place; argv[0] stays.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string spec;
        if (arg == "--property") {
            if (i + 1 >= argc) {
                *error = "--property needs DEVICE:NAME=VALUE";
                return false;
            }
            spec = argv[++i];
        } else if (arg.rfind("--property=", 0) == 0) {
            spec = arg.substr(std::strlen("--property="));
        } else {
            argv[kept++] = argv[i];
            continue;
        }
        // DEVICE:NAME=VALUE; the device name has no ':' unless it names a
        // host, which a property of this server never does.
        const auto colon = spec.find(':');
        const auto equals = spec.find('=', colon == std::string::npos ? 0 : colon);
        if (colon == std::string::npos || equals == std::string::npos || colon == 0 || equals == colon + 1) {
            *error = "--property " + spec + ": expected DEVICE:NAME=VALUE";
            return false;
        }
        // A repeated option for the same device and name keeps the last value.
        options()[key(spec.substr(0, colon), spec.substr(colon + 1, equals - colon - 1))] = spec.substr(equals + 1);
    }
    argc = kept;
    // Keeps argv null-terminated at its new length.
    argv[argc] = nullptr;
    return true;
}

bool ServerConfig::hasDatabase()
{
    return Tango::Util::_UseDb;
}

bool ServerConfig::deviceProperty(Tango::DeviceImpl *device, const std::string &name, std::string *value)
{
    const auto it = options().find(key(device->get_name(), name));
    if (it != options().end()) {
        *value = it->second;
        return true;
    }
    if (!hasDatabase())
        return false;
    Tango::DbData data;
    data.push_back(Tango::DbDatum(name));
    device->get_db_device()->get_property(data);
    // An empty datum means the database holds no such property; value is left untouched.
    if (data[0].is_empty())
        return false;
    data[0] >> *value;
    return true;
}
