#ifndef ZKMODULE_H
#define ZKMODULE_H

#include <tango.h>

#include "attributemap.h"
#include "bussession.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class UnitSession;

/*!
 * One module of a control unit. Device properties: ControlUnit (the unit
 * device's name in this server) and Address (0 to 31); PollPeriod (ms,
 * default 1000, 0 = none) paces the events.
 *
 * Its attributes are the module's properties, added once the unit's session
 * has found the module (see AttributeMap for names and types). Reads and
 * writes go to the session; Tango's threads never touch a driver.
 *
 * State: ON while the module answers, ALARM when its last question went
 * unanswered, FAULT while the unit's link is down or the device is not
 * configured (Status says why), INIT while the link connects or the module
 * has not been found yet.
 */
class ZkModule : public TANGO_BASE_CLASS
{
public:
    ZkModule(Tango::DeviceClass *deviceClass, const std::string &name);
    ~ZkModule() override;

    void init_device() override;
    void delete_device() override;
    Tango::DevState dev_state() override;
    Tango::ConstDevString dev_status() override;

    void readAttribute(Tango::Attribute &attribute);
    void writeAttribute(Tango::WAttribute &attribute);
    void startRecycle(const std::vector<double> &seconds);
    void abortRecycle();
    void relayOffFor(const std::vector<double> &arguments);

    //! Called by the Housekeeper with this device's monitor held.
    void housekeep();
    //! The last step of making the device, once it is in its class's
    //! device list: drops the attributes it was made with that are not its
    //! module's, then lets housekeeping add its own. Its class's
    //! device_factory calls it once, under ZkModuleClass::attributeMutex().
    void finishMaking();

private:
    bool made_ = false; // finishMaking() ran: Init puts the device back into housekeeping
    bool destroying_ = false; // the destructor runs: delete_device() waits out a housekeeping round
    struct UpdateQueue
    {
        std::mutex mutex;
        QList<BusSession::ValueUpdate> updates;
    };

    void configure();
    BusSession &bus();
    void requireSession(const char *origin);
    [[noreturn]] void fail(BusSession::Error code, const QString &text, const char *origin);
    void addAttributes();
    void subscribe();
    void pushEvent(const std::string &name, const QVariant &value);
    const AttributeSpec *spec(const std::string &name) const;

    std::shared_ptr<UnitSession> unit_;
    std::string unitName_;
    int address_ = -1;
    int pollMs_ = 1000;
    std::string configError_;

    // Guarded by this device's monitor.
    std::map<std::string, AttributeSpec> specs_; // by lower-case name
    std::map<std::string, AttributeBuffer> readBuffers_;
    std::map<std::string, AttributeBuffer> eventBuffers_;
    std::map<std::string, QVariant> lastPushed_;
    std::vector<std::string> commands_;
    bool attributesAdded_ = false;
    std::string skipped_;
    int subscription_ = -1;
    int generation_ = -1; // of the unit's session the attributes were made for
    ModuleKind kind_ = ModuleKind::Common;
    std::string status_;

    std::shared_ptr<UpdateQueue> queue_;
    std::atomic<int> lastAnswer_{-1}; // -1 not asked yet, 0 unanswered, 1 answered
};

#endif // ZKMODULE_H
