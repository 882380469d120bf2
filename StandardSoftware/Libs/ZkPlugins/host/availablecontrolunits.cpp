/*
 * Runs one discovery pass on the calling thread and returns the units found.
 */
#include "availablecontrolunits.h"

#include "controlunitdiscovery.h"

QStringList availableControlUnits()
{
    ControlUnitDiscovery discovery;
    discovery.run();
    return discovery.units();
}
