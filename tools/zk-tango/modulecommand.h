#ifndef MODULECOMMAND_H
#define MODULECOMMAND_H

#include <tango.h>

/*!
 * A command a module device has because of its kind (the processes of a
 * temperature module M1); added to that device only, and run by it.
 */
class ModuleCommand : public Tango::Command
{
public:
    enum Kind { StartRecycle, AbortRecycle, RelayOffFor };

    explicit ModuleCommand(Kind kind);
    CORBA::Any *execute(Tango::DeviceImpl *device, const CORBA::Any &input) override;

private:
    Kind kind_;
};

#endif // MODULECOMMAND_H
