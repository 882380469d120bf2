#ifndef SCANCOMMAND_H
#define SCANCOMMAND_H

#include <tango.h>

/*! ZkControlUnit's Scan: asks every address now and returns the modules found. */
class ScanCommand : public Tango::Command
{
public:
    ScanCommand();
    CORBA::Any *execute(Tango::DeviceImpl *device, const CORBA::Any &input) override;
};

#endif // SCANCOMMAND_H
