#include "zkmetatyperegistry.h"

#include "cudid.h"
#include "pair_t.h"

void ZkMetaTypeRegistry::registerCoreTypes()
{
    // Once per process; the registry itself is thread-safe, this is cheap.
    static const bool registered = [] {
        add<cUDID, pair_t<float>>();
        return true;
    }();
    Q_UNUSED(registered);
}
