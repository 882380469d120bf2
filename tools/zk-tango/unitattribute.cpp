/*
 * Tango attribute objects for ZkControlUnit that hold no value of their own: each read casts the
 * device to ZkControlUnit and asks its readAttribute() for the value, naming it by the Reading
 * kept at construction or, for the module list, by Modules.
 */
#include "unitattribute.h"

UnitAttribute::UnitAttribute(const char *name, long type, ZkControlUnit::Reading reading, const char *description)
    : Tango::Attr(name, type, Tango::READ)
    , reading_(reading)
{
    Tango::UserDefaultAttrProp prop;
    prop.set_description(description);
    set_default_properties(prop);
}

void UnitAttribute::read(Tango::DeviceImpl *device, Tango::Attribute &attribute)
{
    static_cast<ZkControlUnit *>(device)->readAttribute(reading_, attribute);
}

UnitModulesAttribute::UnitModulesAttribute()
    : Tango::SpectrumAttr("modules", Tango::DEV_STRING, Tango::READ, 32)
{
    Tango::UserDefaultAttrProp prop;
    prop.set_description("The modules found: \"ADDRESS KIND FIRMWARE\" each, e.g. \"3 TEMP-M0 2.1\"");
    set_default_properties(prop);
}

void UnitModulesAttribute::read(Tango::DeviceImpl *device, Tango::Attribute &attribute)
{
    static_cast<ZkControlUnit *>(device)->readAttribute(ZkControlUnit::Modules, attribute);
}
