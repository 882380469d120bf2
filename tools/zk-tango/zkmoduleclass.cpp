#include "zkmoduleclass.h"

#include "zkmodule.h"

ZkModuleClass *ZkModuleClass::instance_ = nullptr;

ZkModuleClass *ZkModuleClass::init(const char *name)
{
    if (!instance_)
        instance_ = new ZkModuleClass(name); // Tango's DServer owns and deletes its classes
    return instance_;
}

ZkModuleClass *ZkModuleClass::instance()
{
    return instance_;
}

ZkModuleClass::ZkModuleClass(const std::string &name)
    : Tango::DeviceClass(const_cast<std::string &>(name))
{
    set_type("ZkModule");
}

void ZkModuleClass::command_factory()
{
}

void ZkModuleClass::attribute_factory(std::vector<Tango::Attr *> &attributes)
{
    // Module attributes are added to this list at run time, while clients
    // read other modules: room up front, so that adding never moves the
    // entries under a reader.
    attributes.reserve(1024);
}

void ZkModuleClass::device_factory(const Tango::DevVarStringArray *names)
{
    for (CORBA::ULong i = 0; i < names->length(); ++i)
        device_list.push_back(new ZkModule(this, std::string((*names)[i])));
    for (CORBA::ULong i = 0; i < names->length(); ++i) {
        Tango::DeviceImpl *device = device_list[device_list.size() - names->length() + i];
        if (Tango::Util::_UseDb && !Tango::Util::_FileDb)
            export_device(device);
        else
            export_device(device, device->get_name().c_str());
    }
}
