#ifndef ZKMODULECLASS_H
#define ZKMODULECLASS_H

#include <tango.h>

#include <mutex>

/*! The Tango class of ZkModule devices: no attributes of its own, all come from the catalogue. */
class ZkModuleClass : public Tango::DeviceClass
{
public:
    //! Held while the class's attribute list changes: a device being made
    //! copies that list, a module found adds to it (see ZkModule).
    static std::mutex &attributeMutex();

    //! Made by the server's class_factory() at every start and restart
    //! (RestartServer): Tango deletes its classes and asks for new ones.
    explicit ZkModuleClass(const std::string &name);

protected:
    void command_factory() override;
    void attribute_factory(std::vector<Tango::Attr *> &attributes) override;
    void device_factory(const Tango::DevVarStringArray *names) override;
};

#endif // ZKMODULECLASS_H
