#ifndef HOUSEKEPTDEVICE_H
#define HOUSEKEPTDEVICE_H

#include <tango.h>

/*!
 * A device the Housekeeper visits: its housekeep() runs on the
 * housekeeping thread with the device's Tango monitor held.
 */
class HousekeptDevice
{
public:
    virtual ~HousekeptDevice() = default;
    virtual Tango::DeviceImpl *tangoDevice() = 0;
    virtual void housekeep() = 0;
};

#endif // HOUSEKEPTDEVICE_H
