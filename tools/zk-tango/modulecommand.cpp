/*
 * Tango commands for a module's processes. One class serves all three, and its kind picks the
 * command name, the input type and which ZkModule method runs. StartRecycle and RelayOffFor take a
 * double array, which is copied into a vector before dispatch. AbortRecycle takes no input, and
 * every command returns nothing.
 */
#include "modulecommand.h"

#include "zkmodule.h"

namespace {

const char *commandName(ModuleCommand::Kind kind)
{
    switch (kind) {
    case ModuleCommand::StartRecycle:
        return "StartRecycle";
    case ModuleCommand::AbortRecycle:
        return "AbortRecycle";
    case ModuleCommand::RelayOffFor:
        return "RelayOffFor";
    }
    // Reached only for a value outside the enum.
    return "";
}

} // namespace

// AbortRecycle is DEV_VOID in with an empty description; the other two take DEVVAR_DOUBLEARRAY;
// output is always DEV_VOID.
ModuleCommand::ModuleCommand(Kind kind)
    : Tango::Command(commandName(kind), kind == AbortRecycle ? Tango::DEV_VOID : Tango::DEVVAR_DOUBLEARRAY,
                     Tango::DEV_VOID,
                     kind == StartRecycle ? "heating, thermalization and cooling time in seconds"
                         : kind == RelayOffFor ? "relay (0 or 1) and seconds off"
                                               : "",
                     "")
    , kind_(kind)
{
}

CORBA::Any *ModuleCommand::execute(Tango::DeviceImpl *device, const CORBA::Any &input)
{
    std::vector<double> arguments;
    if (kind_ != AbortRecycle) {
        const Tango::DevVarDoubleArray *values = nullptr;
        extract(input, values);
        // StartRecycle with [600, 300, 900] yields arguments {600, 300, 900}; no count or range is
        // checked here.
        for (CORBA::ULong i = 0; i < values->length(); ++i)
            arguments.push_back((*values)[i]);
    }
    auto *module = static_cast<ZkModule *>(device);
    switch (kind_) {
    case StartRecycle:
        module->startRecycle(arguments);
        break;
    case AbortRecycle:
        module->abortRecycle();
        break;
    case RelayOffFor:
        module->relayOffFor(arguments);
        break;
    }
    // insert() without a value gives the empty answer a DEV_VOID output needs.
    return insert();
}
