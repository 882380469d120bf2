#include <tango.h>

#include "zkcontrolunitclass.h"
#include "zkmoduleclass.h"

// The units first: a module device finds its unit's session when it starts.
// With -nodb: -dlist ZkControlUnit::zk/a/unit,ZkModule::zk/a/1,ZkModule::zk/a/2
void Tango::DServer::class_factory()
{
    add_class(new ZkControlUnitClass("ZkControlUnit")); // the server owns its classes
    add_class(new ZkModuleClass("ZkModule"));
}
