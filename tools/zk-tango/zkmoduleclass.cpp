#include "zkmoduleclass.h"

#include "zkmodule.h"

std::mutex &ZkModuleClass::attributeMutex()
{
    static std::mutex mutex;
    return mutex;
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
    {
        // A new device starts with every attribute of the class, the ones
        // other modules brought included (at start-up as after DevRestart):
        // it keeps only its own module's, added once that module is found.
        // It is in device_list when it drops them, so that Tango takes an
        // attribute off the class only when no other device still has it.
        std::lock_guard<std::mutex> lock(attributeMutex());
        for (CORBA::ULong i = 0; i < names->length(); ++i) {
            auto *device = new ZkModule(this, std::string((*names)[i]));
            device_list.push_back(device);
            device->finishMaking();
        }
    }
    for (CORBA::ULong i = 0; i < names->length(); ++i) {
        Tango::DeviceImpl *device = device_list[device_list.size() - names->length() + i];
        if (Tango::Util::_UseDb && !Tango::Util::_FileDb)
            export_device(device);
        else
            export_device(device, device->get_name().c_str());
    }
}
