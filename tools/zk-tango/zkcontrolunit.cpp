/*
 * Serves one control unit as a Tango device over a UnitSession that SessionRegistry hands out by
 * device name, so the session outlives Init and the module devices keep sharing it. init_device()
 * reads the Link, Timeout and Attempts properties and opens the session, or closes it with a
 * reason that dev_state() then reports as FAULT. dev_state() derives State and Status from the
 * description error, the session and the bus state; housekeep(), run by the Housekeeper, calls it
 * and pushes linkState. readAttribute() fills member buffers for Tango to copy, and scan() returns
 * the module lines after a bus scan.
 */
#include "zkcontrolunit.h"

#include "bussession.h"
#include "housekeeper.h"
#include "modulecatalogue.h"
#include "serverconfig.h"
#include "sessionregistry.h"
#include "unitsession.h"

#include <QLoggingCategory>
#include <QMetaEnum>

Q_LOGGING_CATEGORY(lcTangoUnit, "zk.tango.unit", QtWarningMsg)

ZkControlUnit::ZkControlUnit(Tango::DeviceClass *deviceClass, const std::string &name)
    : TANGO_BASE_CLASS(deviceClass, name.c_str())
{
    init_device();
}

ZkControlUnit::~ZkControlUnit()
{
    // Taken off housekeeping before delete_device() closes the session, and the registry's share
    // is released only after that.
    Housekeeper::instance().remove(this);
    delete_device();
    SessionRegistry::instance().release(get_name());
}

void ZkControlUnit::init_device()
{
    set_state(Tango::INIT);
    // Pushed on every change: subscribing needs no polling.
    StateAnnouncer::enable(this);
    // linkState is pushed by hand; false leaves Tango's change criteria unchecked, so
    // announceLinkState() alone decides when a push goes out.
    set_change_event("linkState", true, false);
    // The same session across Init, so module devices keep theirs.
    unit_ = SessionRegistry::instance().acquire(get_name());
    // Loaded before the Link is checked, so a description that does not load shows in Status even
    // while the Link is missing.
    loadDescription();
    // Cleared so that a Link read at an earlier Init does not linger in status or the link
    // attribute once the property is gone.
    link_.clear();
    if (!ServerConfig::deviceProperty(this, "Link", &link_) || link_.empty()) {
        // The reason is kept by the session and shown by dev_state() as FAULT through
        // notOpenReason().
        unit_->close("device property Link is not set (tcp://HOST[:PORT] or rs485:PORT)");
        return;
    }
    // Optional: the session's question timeout (ms) and tries per call.
    std::string text;
    bool ok = false;
    // Defaults used when the property is absent; a property that is present but bad closes the
    // session rather than falling back to them.
    int timeout = 500;
    int attempts = 2;
    if (ServerConfig::deviceProperty(this, "Timeout", &text)) {
        // The text is trimmed before parsing: " 750 " gives 750, while "0.5", "abc", "0" or "-3"
        // close the session with the reason below.
        timeout = QString::fromStdString(text).trimmed().toInt(&ok);
        if (!ok || timeout <= 0) {
            unit_->close("Timeout \"" + text + "\" is not a number of milliseconds");
            return;
        }
    }
    if (ServerConfig::deviceProperty(this, "Attempts", &text)) {
        attempts = QString::fromStdString(text).trimmed().toInt(&ok);
        if (!ok || attempts <= 0) {
            unit_->close("Attempts \"" + text + "\" is not a positive number");
            return;
        }
    }
    // Set only once both properties have parsed, before open() starts the session on the Link.
    unit_->bus().setTimeout(timeout);
    unit_->bus().setAttempts(attempts);
    // open() stores its own failure reason in the session, so no error string is needed here;
    // dev_state() reads it back.
    unit_->open(link_, nullptr);
}

void ZkControlUnit::loadDescription()
{
    descriptionError_.clear();
    UnitDescription description;
    std::string path;
    if (ServerConfig::deviceProperty(this, "Description", &path) && !path.empty()) {
        QString error;
        if (!UnitDescription::load(QString::fromStdString(path), &description, &error)) {
            // Refused whole: the modules serve their values without meaning
            // rather than with half of it.
            descriptionError_ = "Description: " + error.toStdString();
            qCWarning(lcTangoUnit, "%s: %s", get_name().c_str(), descriptionError_.c_str());
            ERROR_STREAM << descriptionError_ << std::endl;
        }
    }
    // Handed over even when empty or refused, so the description version changes and module
    // devices drop whatever an earlier description gave them.
    unit_->setDescription(description);
}

void ZkControlUnit::delete_device()
{
    // unit_ is empty until init_device() has first acquired the session.
    if (unit_)
        unit_->close("device stopped");
}

Tango::DevState ZkControlUnit::dev_state()
{
    Tango::DevState state = Tango::ON;
    // A description that does not load outranks every link state: State stays FAULT even while the
    // link is up.
    if (!descriptionError_.empty()) {
        state = Tango::FAULT;
        status_ = descriptionError_;
    } else if (!unit_->isOpen()) {
        state = Tango::FAULT;
        status_ = unit_->notOpenReason();
    } else {
        BusSession &bus = unit_->bus();
        switch (bus.state()) {
        case BusSession::Up: {
            const QList<BusModule> modules = bus.modules();
            // For Link "rs485:0" with two modules found this gives "link rs485:0 up, 2 modules".
            status_ = "link " + link_ + " up, " + std::to_string(modules.size()) + " modules";
            // Each mismatch goes on a status line of its own below the link line and turns State
            // to ALARM.
            const QStringList mismatches = unit_->description().kindMismatches(modules);
            if (!mismatches.isEmpty()) {
                state = Tango::ALARM;
                status_ += "\n" + mismatches.join(QLatin1Char('\n')).toStdString();
            }
            break;
        }
        case BusSession::Connecting:
            state = Tango::INIT;
            status_ = "link " + link_ + " connecting";
            break;
        case BusSession::Down:
            state = Tango::FAULT;
            status_ = "link " + link_ + " down: " + bus.stateReason().toStdString();
            break;
        }
    }
    set_state(state);
    set_status(status_);
    // Every evaluation, whether from a client's read or a housekeeping round, goes to the
    // announcer, which pushes State and Status to subscribers.
    stateEvents_.announce(this, state, status_);
    return state;
}

Tango::ConstDevString ZkControlUnit::dev_status()
{
    // Status is computed afresh with State, so the two never disagree; status_ keeps the string
    // alive after the call returns.
    dev_state();
    return status_.c_str();
}

std::string ZkControlUnit::linkStateText() const
{
    // The enumerator's name, such as "Up" or "Connecting", which is what the linkState attribute
    // describes; "NotOpen" while the session is closed.
    return unit_->isOpen() ? QMetaEnum::fromType<BusSession::State>().valueToKey(unit_->bus().state()) : "NotOpen";
}

void ZkControlUnit::housekeep()
{
    dev_state(); // announces a change
    announceLinkState(linkStateText());
}

void ZkControlUnit::announceLinkState(const std::string &text)
{
    // The first call always pushes, since nothing was announced yet; after that only a new text
    // does, so "Up" following "Connecting" is pushed and a second "Up" is not.
    if (linkStateAnnounced_ && text == announcedLinkState_)
        return;
    linkStateAnnounced_ = true;
    announcedLinkState_ = text;
    // Points into the member string, which stays valid for the whole push.
    Tango::DevString value = const_cast<char *>(announcedLinkState_.c_str());
    try {
        // A failed push is dropped so that the housekeeping round or the client's read carries on.
        push_change_event("linkState", &value);
    } catch (const Tango::DevFailed &) {
    }
}

std::vector<std::string> ZkControlUnit::moduleLines() const
{
    std::vector<std::string> lines;
    // A closed session gives an empty spectrum, not an error, so the modules attribute stays
    // readable.
    if (!unit_->isOpen())
        return lines;
    for (const BusModule &module : unit_->bus().modules()) {
        // One line per module, address, kind name and firmware text, such as "3 TEMP-M0 2.1".
        lines.push_back(std::to_string(module.address) + ' ' + ModuleCatalogue::kindName(module.kind).toStdString()
                        + ' ' + module.firmwareVersion.toStdString());
    }
    return lines;
}

void ZkControlUnit::readAttribute(Reading reading, Tango::Attribute &attribute)
{
    const bool open = unit_->isOpen();
    // A closed session has no statistics to ask for; a default-constructed Statistics is served
    // instead.
    const BusSession::Statistics statistics = open ? unit_->bus().statistics() : BusSession::Statistics();
    switch (reading) {
    case LinkSpec:
    case LinkState:
        // Kept in text_ and textPointer_ because Tango reads the value through the pointer after
        // this method returns.
        text_ = reading == LinkSpec ? link_ : linkStateText();
        if (reading == LinkState)
            announceLinkState(text_); // before the read's value: a push sets the attribute's value too
        textPointer_ = const_cast<char *>(text_.c_str());
        attribute.set_value(&textPointer_);
        break;
    case ErrorShare:
        double_ = statistics.errorShare();
        attribute.set_value(&double_);
        break;
    case Questions:
    case LateReplies:
    case StrayFrames:
        count_ = reading == Questions ? statistics.questions
            : reading == LateReplies  ? statistics.lateReplies
                                      : statistics.strayFrames;
        attribute.set_value(&count_);
        break;
    case Modules:
        // lines_ and linePointers_ are rebuilt on every read; the pointers stay valid until the
        // next read replaces lines_.
        lines_ = moduleLines();
        linePointers_.clear();
        for (std::string &line : lines_)
            linePointers_.push_back(const_cast<char *>(line.c_str()));
        attribute.set_value(linePointers_.data(), long(linePointers_.size()));
        break;
    }
}

std::vector<std::string> ZkControlUnit::scan()
{
    if (!unit_->isOpen())
        Tango::Except::throw_exception("ZkControlUnit_NotOpen", unit_->notOpenReason(), "ZkControlUnit::Scan");
    QString error;
    BusSession::Error code = BusSession::NoError;
    // The outcome comes back as an error code; the modules found are read from the session
    // afterwards, as the modules attribute would.
    unit_->bus().scan(&error, &code);
    if (code != BusSession::NoError)
        Tango::Except::throw_exception(std::string("ZkControlUnit_")
                                           + QMetaEnum::fromType<BusSession::Error>().valueToKey(code),
                                       error.toStdString(), "ZkControlUnit::Scan");
    return moduleLines();
}
