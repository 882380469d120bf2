#ifndef DYNAMICATTRIBUTE_H
#define DYNAMICATTRIBUTE_H

#include <tango.h>

#include "attributemap.h"

/*!
 * A module attribute made at run time from the catalogue. Tango keeps one
 * such object per name for the whole class and hands it whichever device is
 * read, so it holds nothing but its shape and forwards to that device.
 */
class DynamicAttribute : public Tango::SpectrumAttr
{
public:
    static Tango::Attr *create(const AttributeSpec &spec);

    explicit DynamicAttribute(const AttributeSpec &spec);

    void read(Tango::DeviceImpl *device, Tango::Attribute &attribute) override;
    void write(Tango::DeviceImpl *device, Tango::WAttribute &attribute) override;
    bool is_allowed(Tango::DeviceImpl *device, Tango::AttReqType type) override;
};

/*! The scalar twin of DynamicAttribute (Tango tells the formats apart by class). */
class DynamicScalarAttribute : public Tango::Attr
{
public:
    explicit DynamicScalarAttribute(const AttributeSpec &spec);

    void read(Tango::DeviceImpl *device, Tango::Attribute &attribute) override;
    void write(Tango::DeviceImpl *device, Tango::WAttribute &attribute) override;
    bool is_allowed(Tango::DeviceImpl *device, Tango::AttReqType type) override;
};

#endif // DYNAMICATTRIBUTE_H
