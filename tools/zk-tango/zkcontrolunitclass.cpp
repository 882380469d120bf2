/*
 * Registers the ZkControlUnit Tango class: the Scan command, seven read-only attributes backed by
 * UnitAttribute and UnitModulesAttribute, and a device for every name Tango gives.
 * device_factory() makes each device and hands it to the Housekeeper, then exports the devices in
 * a second pass.
 */
#include "zkcontrolunitclass.h"

#include "housekeeper.h"
#include "scancommand.h"
#include "unitattribute.h"
#include "zkcontrolunit.h"

ZkControlUnitClass::ZkControlUnitClass(const std::string &name)
    : Tango::DeviceClass(const_cast<std::string &>(name))
{
    // The type name Tango reports for devices of this class.
    set_type("ZkControlUnit");
}

void ZkControlUnitClass::command_factory()
{
    command_list.push_back(new ScanCommand());
}

void ZkControlUnitClass::attribute_factory(std::vector<Tango::Attr *> &attributes)
{
    // Each UnitAttribute carries the Reading that ZkControlUnit::readAttribute() switches on, so
    // an attribute's name and its Reading must stay in step.
    attributes.push_back(new UnitAttribute("link", Tango::DEV_STRING, ZkControlUnit::LinkSpec,
                                           "The Link property in use"));
    attributes.push_back(new UnitAttribute("linkState", Tango::DEV_STRING, ZkControlUnit::LinkState,
                                           "Connecting, Up, Down, or NotOpen (Link missing or not parsed)"));
    attributes.push_back(new UnitAttribute("errorShare", Tango::DEV_DOUBLE, ZkControlUnit::ErrorShare,
                                           "Share of questions left unanswered since the link was opened, 0 to 1"));
    attributes.push_back(new UnitAttribute("questions", Tango::DEV_ULONG64, ZkControlUnit::Questions,
                                           "Questions asked since the link was opened (scan probes excluded)"));
    attributes.push_back(new UnitAttribute("lateReplies", Tango::DEV_ULONG64, ZkControlUnit::LateReplies,
                                           "Replies that came after their question timed out"));
    attributes.push_back(new UnitAttribute("strayFrames", Tango::DEV_ULONG64, ZkControlUnit::StrayFrames,
                                           "Frames that answered no question"));
    attributes.push_back(new UnitModulesAttribute());
}

void ZkControlUnitClass::device_factory(const Tango::DevVarStringArray *names)
{
    for (CORBA::ULong i = 0; i < names->length(); ++i) {
        // Constructing the device runs init_device(), which already acquires the unit's session
        // and opens it on the Link.
        auto *device = new ZkControlUnit(this, std::string((*names)[i]));
        device_list.push_back(device);
        Housekeeper::instance().add(device);
    }
    // All devices exist before any is exported, so none is reachable by clients while another of
    // this batch is still being made.
    for (CORBA::ULong i = 0; i < names->length(); ++i) {
        // The devices of this call are the last names->length() entries: with two devices already
        // listed and three names, indices 2, 3 and 4.
        Tango::DeviceImpl *device = device_list[device_list.size() - names->length() + i];
        // With a real database the device is exported under its own name; without one, or with a
        // file database, the name is passed explicitly.
        if (Tango::Util::_UseDb && !Tango::Util::_FileDb)
            export_device(device);
        else
            export_device(device, device->get_name().c_str());
    }
}
