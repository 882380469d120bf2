/*
 * Builds the Tango attribute objects for catalogue entries. create() picks the spectrum or scalar
 * class by the entry's format, gives it class-level default properties, and marks readable
 * attributes as having change and archive events pushed by code. Neither class holds per-device
 * state. read and write cast the device Tango hands them to ZkModule and forward to it, so all
 * value handling stays in the device.
 */
#include "dynamicattribute.h"

#include "zkmodule.h"

namespace {

// Events without configuration: the server pushes them itself (see
// ZkModule), so no polling and no abs_change are needed to subscribe.
void describe(Tango::Attr *attr, const AttributeSpec &spec)
{
    // The class's defaults; each device gets its own kind's description and
    // the unit's meaning on top (see AttributeMeaning).
    Tango::UserDefaultAttrProp prop;
    // Property entries carry the catalogue's description; text attributes never get a format, and
    // an empty catalogue format leaves Tango's default. The other two sources are the recycle
    // stage and, in the last branch, the recycle progress.
    if (spec.source == AttributeSpec::Property) {
        prop.set_description(spec.info.description.toStdString().c_str());
        if (!spec.isText && !spec.info.format.isEmpty())
            prop.set_format(spec.info.format.toStdString().c_str());
    } else if (spec.source == AttributeSpec::RecycleStage) {
        prop.set_description("Stage of the temperature recycle: Idle, Heating, Thermalization, Cooling, ...");
    } else {
        prop.set_description("Progress of the running recycle, 0 to 1");
    }
    attr->set_default_properties(prop);
    if (spec.isReadable()) {
        // The arguments true, false mean the device pushes these events itself and Tango checks no
        // change criteria, so each push goes out as made.
        attr->set_change_event(true, false);
        attr->set_archive_event(true, false);
    }
}

} // namespace

Tango::Attr *DynamicAttribute::create(const AttributeSpec &spec)
{
    Tango::Attr *attr = nullptr;
    // Only SPECTRUM gets the spectrum class, sized by maxX; any other format gets the scalar
    // class.
    if (spec.format == Tango::SPECTRUM)
        attr = new DynamicAttribute(spec);
    else
        attr = new DynamicScalarAttribute(spec);
    describe(attr, spec);
    return attr;
}

DynamicAttribute::DynamicAttribute(const AttributeSpec &spec)
    : Tango::SpectrumAttr(spec.name.c_str(), spec.tangoType, spec.writeType, spec.maxX)
{
}

void DynamicAttribute::read(Tango::DeviceImpl *device, Tango::Attribute &attribute)
{
    // The unchecked cast needs these attributes to be added to ZkModule devices only.
    static_cast<ZkModule *>(device)->readAttribute(attribute);
}

void DynamicAttribute::write(Tango::DeviceImpl *device, Tango::WAttribute &attribute)
{
    static_cast<ZkModule *>(device)->writeAttribute(attribute);
}

bool DynamicAttribute::is_allowed(Tango::DeviceImpl *, Tango::AttReqType)
{
    // No state blocks a read or write at this level.
    return true;
}

DynamicScalarAttribute::DynamicScalarAttribute(const AttributeSpec &spec)
    : Tango::Attr(spec.name.c_str(), spec.tangoType, spec.writeType)
{
}

void DynamicScalarAttribute::read(Tango::DeviceImpl *device, Tango::Attribute &attribute)
{
    static_cast<ZkModule *>(device)->readAttribute(attribute);
}

void DynamicScalarAttribute::write(Tango::DeviceImpl *device, Tango::WAttribute &attribute)
{
    static_cast<ZkModule *>(device)->writeAttribute(attribute);
}

bool DynamicScalarAttribute::is_allowed(Tango::DeviceImpl *, Tango::AttReqType)
{
    return true;
}
