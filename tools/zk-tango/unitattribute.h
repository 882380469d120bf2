#ifndef UNITATTRIBUTE_H
#define UNITATTRIBUTE_H

#include <tango.h>

#include "zkcontrolunit.h"

/*! A read-only attribute of ZkControlUnit; the device supplies the value. */
class UnitAttribute : public Tango::Attr
{
public:
    UnitAttribute(const char *name, long type, ZkControlUnit::Reading reading, const char *description);
    void read(Tango::DeviceImpl *device, Tango::Attribute &attribute) override;

private:
    ZkControlUnit::Reading reading_;
};

/*! The modules found, one "ADDRESS KIND FIRMWARE" string each (the firmware text may hold spaces). */
class UnitModulesAttribute : public Tango::SpectrumAttr
{
public:
    UnitModulesAttribute();
    void read(Tango::DeviceImpl *device, Tango::Attribute &attribute) override;
};

#endif // UNITATTRIBUTE_H
