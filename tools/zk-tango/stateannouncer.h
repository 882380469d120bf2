#ifndef STATEANNOUNCER_H
#define STATEANNOUNCER_H

#include <tango.h>

#include <string>

/*!
 * Change events of a device's State and Status, pushed by the server
 * itself so that subscribing needs no polling configured.
 *
 * announce() is called wherever the state is worked out: a housekeeping
 * round, a client's read, the first value of a new subscription. Whoever
 * asked saw that state, so subscribers hear of every change, also of one
 * no round saw (ALARM read by a client, ON again before the next round),
 * which comparing round with round would leave untold.
 */
class StateAnnouncer
{
public:
    //! Marks State and Status of \a device as pushed by the code (in init_device()).
    static void enable(Tango::DeviceImpl *device);
    //! Pushes State and Status where they differ from what was told last.
    void announce(Tango::DeviceImpl *device, Tango::DevState state, const std::string &status);

private:
    bool announced_ = false;
    Tango::DevState state_ = Tango::UNKNOWN;
    std::string status_;
};

#endif // STATEANNOUNCER_H
