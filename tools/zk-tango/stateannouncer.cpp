#include "stateannouncer.h"

void StateAnnouncer::enable(Tango::DeviceImpl *device)
{
    device->set_change_event("State", true, false);
    device->set_change_event("Status", true, false);
}

void StateAnnouncer::announce(Tango::DeviceImpl *device, Tango::DevState state, const std::string &status)
{
    const bool stateChanged = !announced_ || state != state_;
    const bool statusChanged = !announced_ || status != status_;
    announced_ = true;
    state_ = state;
    status_ = status;
    try {
        // With the values: without, Tango would ask dev_state() for them again.
        if (stateChanged) {
            Tango::DevState value = state;
            device->push_change_event("State", &value);
        }
        if (statusChanged) {
            Tango::DevString text = const_cast<char *>(status_.c_str());
            device->push_change_event("Status", &text);
        }
    } catch (const Tango::DevFailed &) {
        // No event channel yet (no client subscribed so far): nothing lost.
    }
}
