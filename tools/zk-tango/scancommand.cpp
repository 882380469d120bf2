/*
 * The unit's Scan command takes no input, runs ZkControlUnit::scan() and returns each line as one
 * string array element.
 */
#include "scancommand.h"

#include "zkcontrolunit.h"

ScanCommand::ScanCommand()
    : Tango::Command("Scan", Tango::DEV_VOID, Tango::DEVVAR_STRINGARRAY, "",
                     "the modules found: \"ADDRESS KIND FIRMWARE\" each")
{
}

CORBA::Any *ScanCommand::execute(Tango::DeviceImpl *device, const CORBA::Any &)
{
    const std::vector<std::string> lines = static_cast<ZkControlUnit *>(device)->scan();
    auto *result = new Tango::DevVarStringArray();
    result->length(CORBA::ULong(lines.size()));
    for (size_t i = 0; i < lines.size(); ++i)
        (*result)[CORBA::ULong(i)] = CORBA::string_dup(lines[i].c_str());
    return insert(result);
}
