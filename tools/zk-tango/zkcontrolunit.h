#ifndef ZKCONTROLUNIT_H
#define ZKCONTROLUNIT_H

#include <tango.h>

#include <memory>
#include <string>
#include <vector>

class UnitSession;

/*!
 * One control unit: the bus session of its Link (device property, the
 * session's link spec "tcp://HOST[:PORT]" or "rs485:PORT"), shared with the
 * ZkModule devices that name this device as their ControlUnit. Optional
 * properties: Timeout (ms per question, default 500) and Attempts (tries
 * per call, default 2).
 *
 * State: ON while the link is up, INIT while it connects, FAULT while it is
 * down or the Link is missing or does not parse; Status says why.
 */
class ZkControlUnit : public TANGO_BASE_CLASS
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

private:
    std::vector<std::string> moduleLines() const;

    std::shared_ptr<UnitSession> unit_;
    std::string link_;
    std::string status_;
    // Read buffers: Tango copies the value after the read returns.
    std::string text_;
    Tango::DevString textPointer_ = nullptr;
    Tango::DevDouble double_ = 0;
    Tango::DevULong64 count_ = 0;
    std::vector<std::string> lines_;
    std::vector<Tango::DevString> linePointers_;
};

#endif // ZKCONTROLUNIT_H
