#ifndef ZKMODULE_H
#define ZKMODULE_H

#include <tango.h>

#include "attributemap.h"
#include "bussession.h"
#include "housekeptdevice.h"
#include "stateannouncer.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class BusCall;
class UnitSession;

/*!
 * One module of a control unit. Device properties: ControlUnit (the unit
 * device's name in this server) and Address (0 to 31); PollPeriod (ms,
 * default 1000, 0 = none) paces the events.
 *
 * Its attributes are the module's properties, added once the unit's session
 * has found the module (see AttributeMap for names and types), with the
 * meaning the unit's description gives them (see AttributeMeaning). Reads
 * and writes go to the session; Tango's threads never touch a driver.
 *
 * Quality: from the attribute's warning and alarm bounds; INVALID while the
 * link is down or the module does not answer, when change-event subscribers
 * get an error event at once, and a value again when it answers.
 *
 * State: ON while the module answers, ALARM while a value is beyond a
 * warning or alarm bound (Status names it), FAULT while the module does not
 * answer (Status says since when), while the unit's link is down or while
 * the device is not configured, INIT while the link connects or the module
 * has not been found yet. State, Status and every readable attribute push
 * change events without any polling configured.
 */
class ZkModule : public TANGO_BASE_CLASS, public HousekeptDevice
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

    Tango::DeviceImpl *tangoDevice() override { return this; }
    //! Called by the Housekeeper with this device's monitor held.
    void housekeep() override;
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
    //! The last event pushed for an attribute: the next one only on a change.
    struct Pushed
    {
        AttributeBuffer buffer;
        Tango::AttrQuality quality = Tango::ATTR_VALID;
        bool error = false; //!< an error event: the next value is news
    };

    void configure();
    BusSession &bus();
    void requireSession(const char *origin);
    [[noreturn]] void fail(BusSession::Error code, const QString &text, const char *origin);
    void addAttributes();
    void applyDescription();
    void subscribe();
    //! Whether the module can answer now; else an error's reason and text.
    bool reachable(std::string *reason, std::string *why);
    //! Tells every subscriber that there is no value (error events).
    void lost(const std::string &reason, const std::string &why);
    //! Reads once what subscribers listen to beyond the polled values.
    void recovered();
    //! Pushes what those reads brought.
    void takeRecoveryReads();
    //! Pushes \a value of \a spec when it changed (or Tango's criteria decide).
    void pushValue(const AttributeSpec &spec, const QVariant &value);
    //! The same with the quality known; \a changesOnly: no event for an
    //! unchanged value even where Tango's criteria would decide.
    void pushValue(const AttributeSpec &spec, const QVariant &value, Tango::Attribute &attribute,
                   Tango::AttrQuality quality, bool changesOnly);
    ValueQuality qualityOf(Tango::Attribute &attribute, const AttributeSpec &spec, const QVariant &value);
    std::string boundsStatus();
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
    std::map<std::string, Pushed> lastPushed_;     // by attribute name
    std::map<std::string, QVariant> lastValues_;   // read, polled or written: what the State judges
    std::map<std::string, qint64> writtenAt_;      // ms since the epoch, by attribute name
    std::vector<std::pair<std::string, std::shared_ptr<BusCall>>> recoveryReads_;
    std::vector<std::string> commands_;
    bool attributesAdded_ = false;
    std::string skipped_;
    int subscription_ = -1;
    int generation_ = -1; // of the unit's session the attributes were made for
    int descriptionVersion_ = -1; // of the unit's description the attributes show
    int reachable_ = -1; // -1 not known yet, 0 link down or not answering, 1 answering
    ModuleKind kind_ = ModuleKind::Common;
    std::string status_;
    StateAnnouncer stateEvents_;

    std::shared_ptr<UpdateQueue> queue_;
};

#endif // ZKMODULE_H
