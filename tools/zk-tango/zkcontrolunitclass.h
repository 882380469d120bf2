#ifndef ZKCONTROLUNITCLASS_H
#define ZKCONTROLUNITCLASS_H

#include <tango.h>

/*! The Tango class of ZkControlUnit devices: the link's attributes and Scan. */
class ZkControlUnitClass : public Tango::DeviceClass
{
public:
    static ZkControlUnitClass *init(const char *name);
    static ZkControlUnitClass *instance();

protected:
    explicit ZkControlUnitClass(const std::string &name);
    void command_factory() override;
    void attribute_factory(std::vector<Tango::Attr *> &attributes) override;
    void device_factory(const Tango::DevVarStringArray *names) override;

private:
    static ZkControlUnitClass *instance_;
};

#endif // ZKCONTROLUNITCLASS_H
