#ifndef ZKCONTROLUNIT_H
#define ZKCONTROLUNIT_H

#include <tango.h>

#include "housekeptdevice.h"
#include "stateannouncer.h"

#include <memory>
#include <string>
#include <vector>

class UnitSession;

/*!
 * One control unit: the bus session of its Link (device property, the
 * session's link spec "tcp://HOST[:PORT]" or "rs485:PORT"), shared with the
 * ZkModule devices that name this device as their ControlUnit. Optional
 * properties: Timeout (ms per question, default 500) and Attempts (tries
 * per call, default 2), and Description: the path of the unit's description
 * file, whose labels, units, formats, ranges and bounds the module devices'
 * attributes take (see AttributeMeaning).
 *
 * State: ON while the link is up, INIT while it connects, FAULT while it is
 * down, the Link is missing or does not parse, or the Description does not
 * load; ALARM while a module found is of another kind than the description
 * says. Status says why. State, Status and linkState push change events
 * without any polling configured.
 */
class ZkControlUnit : public TANGO_BASE_CLASS, public HousekeptDevice
{
public:
    ZkControlUnit(Tango::DeviceClass *deviceClass, const std::string &name);
    ~ZkControlUnit() override;

    void init_device() override;
    void delete_device() override;
    Tango::DevState dev_state() override;
    Tango::ConstDevString dev_status() override;

    enum Reading { LinkSpec, LinkState, ErrorShare, Questions, LateReplies, StrayFrames, Modules };
    void readAttribute(Reading reading, Tango::Attribute &attribute);
    //! Scans the bus now; the modules found, as the modules attribute lists them.
    std::vector<std::string> scan();

    Tango::DeviceImpl *tangoDevice() override { return this; }
    //! Pushes State, Status and linkState when they change; called by the
    //! Housekeeper with this device's monitor held.
    void housekeep() override;

private:
    std::vector<std::string> moduleLines() const;
    std::string linkStateText() const;
    void loadDescription();
    //! Pushes linkState where it differs from what anyone was told last
    //! (see StateAnnouncer).
    void announceLinkState(const std::string &text);

    std::shared_ptr<UnitSession> unit_;
    std::string link_;
    std::string descriptionError_;
    std::string status_;
    StateAnnouncer stateEvents_;
    bool linkStateAnnounced_ = false;
    std::string announcedLinkState_;
    // Read buffers: Tango copies the value after the read returns.
    std::string text_;
    Tango::DevString textPointer_ = nullptr;
    Tango::DevDouble double_ = 0;
    Tango::DevULong64 count_ = 0;
    std::vector<std::string> lines_;
    std::vector<Tango::DevString> linePointers_;
};

#endif // ZKCONTROLUNIT_H
