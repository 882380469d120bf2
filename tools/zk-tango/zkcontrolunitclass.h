#ifndef ZKCONTROLUNITCLASS_H
#define ZKCONTROLUNITCLASS_H

#include <tango.h>

/*! The Tango class of ZkControlUnit devices: the link's attributes and Scan. */
class ZkControlUnitClass : public Tango::DeviceClass
{
public:
    //! Made by the server's class_factory() at every start and restart
    //! (RestartServer): Tango deletes its classes and asks for new ones.
    explicit ZkControlUnitClass(const std::string &name);

protected:
    void command_factory() override;
    void attribute_factory(std::vector<Tango::Attr *> &attributes) override;
    void device_factory(const Tango::DevVarStringArray *names) override;
};

#endif // ZKCONTROLUNITCLASS_H
