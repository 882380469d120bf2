/*
 * Serves one bus module as a Tango device whose attributes and commands are added at run time,
 * once the unit's session has found a module at the configured address. configure() ties the
 * device to a ZkControlUnit's shared UnitSession and an address. housekeep(), run by the
 * Housekeeper, adds the kind's attributes, subscribes to the session's poll, applies the unit's
 * description when its version changes and turns queued updates into change and archive events.
 * The session's thread only appends to the UpdateQueue and wakes the Housekeeper. lastPushed_
 * records what subscribers were told, so each change of value or quality goes out once.
 */
#include "zkmodule.h"

#include "attributemeaning.h"
#include "buscall.h"
#include "dynamicattribute.h"
#include "housekeeper.h"
#include "modulecatalogue.h"
#include "modulecommand.h"
#include "serverconfig.h"
#include "sessionregistry.h"
#include "unitsession.h"
#include "zkmoduleclass.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QMetaEnum>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sys/time.h>

Q_LOGGING_CATEGORY(lcTangoModule, "zk.tango.module", QtWarningMsg)

namespace {

// specs_ is keyed by this, so "Temperature" and "temperature" find the same spec; the unsigned
// char keeps tolower() defined for bytes above 127.
std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A null or empty text, or either of Tango's two not-specified markers, counts as no criterion
// set.
bool specified(const char *property)
{
    const std::string text = property ? property : "";
    return !text.empty() && text != Tango::AlrmValueNotSpec && text != Tango::NotANumber;
}

std::string errorName(BusSession::Error code)
{
    // The enumerator's name, used to build reasons such as "ZkModule_NoAnswer".
    return QMetaEnum::fromType<BusSession::Error>().valueToKey(code);
}

timeval now()
{
    timeval time;
    gettimeofday(&time, nullptr);
    return time;
}

// Builds a one-error DevFailed of severity ERR without throwing it, so that lost() can push it as
// an error event.
Tango::DevFailed failure(const std::string &reason, const std::string &description, const char *origin)
{
    Tango::DevErrorList errors;
    errors.length(1);
    errors[0].reason = CORBA::string_dup(reason.c_str());
    errors[0].desc = CORBA::string_dup(description.c_str());
    errors[0].origin = CORBA::string_dup(origin);
    errors[0].severity = Tango::ERR;
    return Tango::DevFailed(errors);
}

quint32 milliseconds(double seconds, const char *what)
{
    // Refuses NaN, infinity, negative times and any time whose milliseconds exceed UINT32_MAX; 1.5
    // s gives 1500 ms, and 0.0004 s rounds to 0.
    if (!std::isfinite(seconds) || seconds < 0 || seconds * 1000.0 > double(UINT32_MAX))
        Tango::Except::throw_exception("ZkModule_BadArgument",
                                       std::string(what) + " must be a number of seconds from 0 on",
                                       "ZkModule");
    return quint32(std::llround(seconds * 1000.0));
}

} // namespace

ZkModule::ZkModule(Tango::DeviceClass *deviceClass, const std::string &name)
    : TANGO_BASE_CLASS(deviceClass, name.c_str())
{
    init_device();
}

ZkModule::~ZkModule()
{
    // Set before delete_device(), which then has the Housekeeper wait out a round already at this
    // module.
    destroying_ = true;
    delete_device();
}

void ZkModule::init_device()
{
    set_state(Tango::INIT);
    // Pushed on every change: subscribing needs no polling.
    StateAnnouncer::enable(this);
    configure();
    // A fresh queue on every Init: the old subscription's callback holds only a weak pointer to
    // the previous queue, so updates it delivers late are dropped.
    queue_ = std::make_shared<UpdateQueue>();
    // -1 means not known yet: the first round calls lost() if the module cannot be reached, but
    // never recovered().
    reachable_ = -1;
    // -1 matches no session version, so the description is applied again at the first round after
    // the attributes exist.
    descriptionVersion_ = -1;
    // During construction made_ is false and finishMaking() adds the device; on a later Init this
    // re-adds it, since delete_device() took it off.
    if (made_)
        Housekeeper::instance().add(this);
}

void ZkModule::configure()
{
    configError_.clear();
    // Every call starts over, so a configuration that fails leaves no session and address -1,
    // whatever an earlier Init found.
    unit_.reset();
    address_ = -1;
    pollMs_ = 1000;

    std::string text;
    if (ServerConfig::deviceProperty(this, "ControlUnit", &text))
        unitName_ = text;
    else if (!ServerConfig::hasDatabase())
        unitName_ = SessionRegistry::instance().onlyUnit();
    else
        unitName_.clear();
    if (unitName_.empty()) {
        configError_ = "device property ControlUnit is not set (the name of a ZkControlUnit device in this server)";
        return;
    }
    // Null when no ZkControlUnit device of that name has registered its session in this server.
    unit_ = SessionRegistry::instance().find(unitName_);
    if (!unit_) {
        configError_ = "ControlUnit " + unitName_ + ": no ZkControlUnit device of that name in this server";
        return;
    }

    bool haveAddress = ServerConfig::deviceProperty(this, "Address", &text);
    if (!haveAddress && !ServerConfig::hasDatabase()) {
        // Without a database the device name may carry the address: zk/module/3.
        text = get_name().substr(get_name().rfind('/') + 1);
        haveAddress = true;
    }
    if (!haveAddress) {
        configError_ = "device property Address is not set (the module's bus address, 0 to 31)";
        return;
    }
    bool ok = false;
    // " 7 " gives 7; "32", "-1" and "x" are refused as addresses.
    const int address = QString::fromStdString(text).trimmed().toInt(&ok);
    if (!ok || address < 0 || address > 31) {
        configError_ = "Address \"" + text + "\" is not a bus address (0 to 31)";
        return;
    }
    address_ = address;

    // 0 is accepted and means no subscription: values then come only from client reads.
    if (ServerConfig::deviceProperty(this, "PollPeriod", &text)) {
        const int period = QString::fromStdString(text).trimmed().toInt(&ok);
        if (!ok || period < 0) {
            configError_ = "PollPeriod \"" + text + "\" is not a number of milliseconds";
            address_ = -1;
            return;
        }
        pollMs_ = period;
    }
}

void ZkModule::delete_device()
{
    // Init runs with the device's monitor taken, and a housekeeping round at
    // this module waits for that monitor: only the destructor waits the round
    // out (the round then never gets the module), Init leaves it to run after.
    Housekeeper::instance().remove(this, destroying_);
    // Subscription and session exist only once configuration and housekeeping got that far.
    if (unit_ && subscription_ >= 0)
        unit_->bus().unsubscribe(subscription_);
    subscription_ = -1;
    generation_ = -1; // after Init: subscribe again, see housekeep()
    // Pending recovery reads are cancelled so no result from before Init is pushed afterwards.
    for (auto &read : recoveryReads_)
        read.second->cancel();
    recoveryReads_.clear();
    // Gives up this device's share of the session; configure() finds it again at Init.
    unit_.reset();
}

BusSession &ZkModule::bus()
{
    // Valid only while configError_ is empty: configure() clears unit_ on every call and sets it
    // before the checks that can still fail, and callers test configError_ first.
    return unit_->bus();
}

const AttributeSpec *ZkModule::spec(const std::string &name) const
{
    // Null for any name that is not one of this module kind's attributes.
    const auto it = specs_.find(lower(name));
    return it == specs_.end() ? nullptr : &it->second;
}

void ZkModule::requireSession(const char *origin)
{
    // Configuration is checked before the session, since without it unit_ may be empty.
    if (!configError_.empty())
        Tango::Except::throw_exception("ZkModule_NotConfigured", configError_, origin);
    if (!unit_->isOpen())
        Tango::Except::throw_exception("ZkModule_LinkDown", "unit " + unitName_ + ": " + unit_->notOpenReason(),
                                       origin);
}

// Reasons read "ZkModule_" plus the error name; a lost link also names the unit, so a client sees
// which one is down.
void ZkModule::fail(BusSession::Error code, const QString &text, const char *origin)
{
    std::string description = text.toStdString();
    if (code == BusSession::LinkDown)
        description = "unit " + unitName_ + ": link down: " + description;
    Tango::Except::throw_exception("ZkModule_" + errorName(code), description, origin);
}

Tango::DevState ZkModule::dev_state()
{
    // The checks run from configuration down to the module's own values, and the first that
    // applies decides State and Status.
    Tango::DevState state = Tango::ON;
    std::string status;
    if (!configError_.empty()) {
        state = Tango::FAULT;
        status = configError_;
    } else if (!unit_->isOpen()) {
        state = Tango::FAULT;
        status = "unit " + unitName_ + ": " + unit_->notOpenReason();
    } else if (bus().state() == BusSession::Down) {
        state = Tango::FAULT;
        status = "unit " + unitName_ + ": link down: " + bus().stateReason().toStdString();
    } else if (bus().state() == BusSession::Connecting) {
        state = Tango::INIT;
        status = "unit " + unitName_ + ": connecting";
    } else if (!bus().hasModule(address_)) {
        // A finished scan tells an address without a module from one the scan has not asked yet:
        // FAULT for the former, INIT for the latter.
        if (unit_->scanFinished()) {
            state = Tango::FAULT;
            status = "no module answered at address " + std::to_string(address_)
                + " (the unit asks silent addresses again now and then)";
        } else {
            state = Tango::INIT;
            status = "waiting for the scan to reach address " + std::to_string(address_);
        }
    } else if (!attributesAdded_) {
        // ON only once a client can see the attributes.
        state = Tango::INIT;
        status = "module found at address " + std::to_string(address_) + ", attributes being added";
    } else if (bus().moduleState(address_) == BusSession::NotAnswering) {
        state = Tango::FAULT;
        const QDateTime since = bus().moduleHealth(address_).since;
        // The time is given in UTC ISO 8601 form, and only when the session recorded one.
        status = "module " + std::to_string(address_) + " not answering"
            + (since.isValid() ? " since " + since.toUTC().toString(Qt::ISODate).toStdString() : std::string())
            + " (asked again now and then)";
    } else {
        status = ModuleCatalogue::kindName(bus().kind(address_)).toStdString() + " at address "
            + std::to_string(address_) + " of " + unitName_ + ": answering";
        // A value outside its alarm or warning bounds turns an answering module to ALARM, with one
        // status line per value.
        const std::string bounds = boundsStatus();
        if (!bounds.empty()) {
            state = Tango::ALARM;
            status += "\n" + bounds;
        }
    }
    // Attributes left out are mentioned only while the device is ON or ALARM, where they do not
    // hide the cause of a fault.
    if (state != Tango::FAULT && state != Tango::INIT && !skipped_.empty())
        status += "\n" + skipped_;
    set_state(state);
    status_ = status;
    set_status(status_);
    stateEvents_.announce(this, state, status_);
    return state;
}

Tango::ConstDevString ZkModule::dev_status()
{
    dev_state();
    return status_.c_str();
}

std::string ZkModule::boundsStatus()
{
    // The last value of each attribute against the bounds it has now: a
    // bound changed by a client counts at once.
    std::string alarms;
    std::string warnings;
    for (const auto &[name, value] : lastValues_) {
        const AttributeSpec *attrSpec = spec(name);
        // Names no longer in specs_ and invalid values are passed over.
        if (!attrSpec || !value.isValid())
            continue;
        Tango::Attribute &attribute = dev_attr->get_attr_by_name(attrSpec->name.c_str());
        if (!AttributeMeaning::hasBounds(attribute))
            continue;
        const ValueDescription bounds = AttributeMeaning::effective(attribute);
        const ValueQuality quality = bounds.quality(value, true);
        if (quality != ValueQuality::Alarm && quality != ValueQuality::Warning)
            continue;
        std::string &lines = quality == ValueQuality::Alarm ? alarms : warnings;
        lines += (lines.empty() ? "" : "\n") + AttributeMeaning::qualityText(bounds, value, quality);
    }
    // Alarm lines come first, then warnings: alarms "a" and warnings "w" give "a\nw", warnings
    // alone just "w".
    return alarms + (alarms.empty() || warnings.empty() ? "" : "\n") + warnings;
}

ValueQuality ZkModule::qualityOf(Tango::Attribute &attribute, const AttributeSpec &spec, const QVariant &value)
{
    // Text, strings and booleans have no bounds to be judged against, so their quality is always
    // VALID.
    if (spec.isText || spec.tangoType == Tango::DEV_STRING || spec.tangoType == Tango::DEV_BOOLEAN)
        return ValueQuality::Valid;
    // Without bounds only a number that is none (NaN: no reading) is invalid.
    const ValueDescription bounds =
        AttributeMeaning::hasBounds(attribute) ? AttributeMeaning::effective(attribute) : ValueDescription();
    return bounds.quality(value, true);
}

bool ZkModule::reachable(std::string *reason, std::string *why)
{
    // The checks go from session to link to module; the reason and text are what lost() pushes to
    // subscribers as an error event.
    if (!unit_->isOpen()) {
        *reason = "ZkModule_NotOpen";
        *why = "unit " + unitName_ + ": " + unit_->notOpenReason();
        return false;
    }
    if (bus().state() != BusSession::Up) {
        *reason = "ZkModule_LinkDown";
        *why = "unit " + unitName_ + ": link " + (bus().state() == BusSession::Down ? "down: " : "connecting")
            + bus().stateReason().toStdString();
        return false;
    }
    if (bus().moduleState(address_) == BusSession::NotAnswering) {
        *reason = "ZkModule_NoAnswer";
        *why = "module " + std::to_string(address_) + " not answering";
        return false;
    }
    return true;
}

void ZkModule::housekeep()
{
    if (!configError_.empty()) {
        dev_state(); // announces a change
        return;
    }
    if (unit_->isOpen()) {
        // Only after the attributes exist and the module is still found: a generation change
        // before that is handled by the first addAttributes() below.
        if (attributesAdded_ && generation_ != unit_->generation() && bus().hasModule(address_)) {
            // This device or its unit device started over (Init): the session
            // forgot our subscription, and the Link or Address may lead to
            // another kind of module. Attributes are never removed while the
            // server runs: Tango shares them among the devices of the class, and
            // clients keep their subscriptions. Another kind's own are added.
            generation_ = unit_->generation();
            subscription_ = -1;
            // A different kind needs its own attributes and commands; addAttributes() also
            // resubscribes, so only one branch subscribes.
            if (bus().kind(address_) != kind_)
                addAttributes(); // the new kind's; subscribes
            else
                subscribe();
        }
        // The first time the module is seen: its attributes, commands and subscription are made
        // here.
        if (!attributesAdded_ && bus().hasModule(address_)) {
            generation_ = unit_->generation();
            addAttributes();
        }
    }
    // The unit's description changed (or was never applied): each attribute's meaning is set
    // again.
    if (attributesAdded_ && descriptionVersion_ != unit_->descriptionVersion())
        applyDescription();

    QList<BusSession::ValueUpdate> updates;
    {
        // Swapped out under the lock, so the session's thread waits only for the swap, never for
        // the pushes below.
        std::lock_guard<std::mutex> lock(queue_->mutex);
        updates.swap(queue_->updates);
    }
    if (attributesAdded_) {
        std::string reason;
        std::string why;
        const bool answering = reachable(&reason, &why);
        // Only transitions count: reachable, then unreachable calls lost() once; unreachable, then
        // reachable calls recovered() once.
        if (!answering && reachable_ != 0)
            lost(reason, why);
        else if (answering && reachable_ == 0)
            recovered();
        reachable_ = answering ? 1 : 0;
        // While it is lost, what was queued before is no news.
        if (answering) {
            // Results of reads started at recovery go out before the queued poll updates of this
            // round.
            takeRecoveryReads();
            for (const BusSession::ValueUpdate &update : std::as_const(updates)) {
                const AttributeSpec *attrSpec = spec(AttributeMap::tangoName(update.name));
                // Updates without an answer, for names not in specs_ or for attributes that cannot
                // be read are skipped.
                if (!update.answered || !attrSpec || !attrSpec->isReadable())
                    continue;
                // Asked before the last write answered: the written value is newer.
                const auto written = writtenAt_.find(attrSpec->name);
                // Stamps are milliseconds since the epoch: with a write at 1000, an update stamped
                // 990 is dropped and one stamped 1001 is pushed.
                if (written != writtenAt_.end() && update.msecsSinceEpoch <= written->second)
                    continue;
                pushValue(*attrSpec, update.value);
            }
        }
    }
    dev_state(); // announces a change
}

void ZkModule::lost(const std::string &reason, const std::string &why)
{
    // Every readable attribute: an error event now, and the first value
    // after the outage is news however equal it is to the one before.
    const Tango::DevFailed error = failure(reason, why, "ZkModule::housekeep");
    for (const auto &entry : specs_) {
        const AttributeSpec &attrSpec = entry.second;
        if (!attrSpec.isReadable())
            continue;
        Tango::DevFailed copy = error;
        try {
            push_change_event(attrSpec.name, &copy);
        } catch (const Tango::DevFailed &) {
        }
        try {
            push_archive_event(attrSpec.name, &copy);
        } catch (const Tango::DevFailed &) {
        }
        // The error flag makes pushValue() treat the next value as a change, so subscribers learn
        // the outage has ended.
        lastPushed_[attrSpec.name] = Pushed{AttributeBuffer(), Tango::ATTR_INVALID, true};
    }
    // Cleared so boundsStatus() raises no alarm on values read before the outage.
    lastValues_.clear();
    qCDebug(lcTangoModule, "%s: %s", get_name().c_str(), why.c_str());
}

void ZkModule::recovered()
{
    // The poll brings the live values back; whoever listens to another
    // value gets it read once.
    const QStringList live = ModuleCatalogue::liveValues(kind_);
    for (const auto &entry : specs_) {
        const AttributeSpec &attrSpec = entry.second;
        if (!attrSpec.isReadable() || attrSpec.source != AttributeSpec::Property || live.contains(attrSpec.property))
            continue;
        Tango::Attribute &attribute = dev_attr->get_attr_by_name(attrSpec.name.c_str());
        // Nobody subscribed to this attribute: there is no one to tell, so no read is made.
        if (!attribute.change_event_subscribed() && !attribute.archive_event_subscribed())
            continue;
        std::shared_ptr<BusCall> call = bus().readAsync(address_, attrSpec.property);
        // The Housekeeper is woken so the result is pushed at the next round rather than a later
        // one.
        call->onFinished([] { Housekeeper::instance().wake(); });
        recoveryReads_.emplace_back(attrSpec.name, std::move(call));
    }
}

// Finished reads are pushed when they succeeded and dropped either way; unfinished ones wait for a
// later round.
void ZkModule::takeRecoveryReads()
{
    auto it = recoveryReads_.begin();
    while (it != recoveryReads_.end()) {
        if (!it->second->isFinished()) {
            ++it;
            continue;
        }
        const AttributeSpec *attrSpec = spec(it->first);
        if (attrSpec && it->second->error() == BusSession::NoError)
            pushValue(*attrSpec, it->second->result());
        it = recoveryReads_.erase(it);
    }
}

void ZkModule::finishMaking()
{
    // Before housekeeping knows the device: a round at it holds its monitor
    // and waits for the attribute mutex, which our caller holds while
    // remove_attribute() wants that monitor. The device has no module
    // attributes of its own yet: all it was made with are other modules'.
    std::vector<std::string> names;
    // The names are collected first, since removing attributes while walking the list would change
    // it.
    for (Tango::Attribute *attribute : dev_attr->get_attribute_list()) {
        const std::string name = lower(attribute->get_name());
        if (name != "state" && name != "status")
            names.push_back(attribute->get_name());
    }
    // Only the device's own list, and its properties in the database stay:
    // they belong to the attribute, which other devices may still serve.
    for (std::string &name : names)
        remove_attribute(name, false, false);
    // From here on init_device() adds the device to housekeeping itself.
    made_ = true;
    Housekeeper::instance().add(this);
}

void ZkModule::addAttributes()
{
    // The class-wide mutex is held across every add, since attributes are shared by all devices of
    // the class.
    std::lock_guard<std::mutex> lock(ZkModuleClass::attributeMutex());
    const ModuleKind kind = bus().kind(address_);
    kind_ = kind;
    const std::vector<AttributeSpec> specs = AttributeMap::fromCatalogue(kind);
    std::vector<std::string> skipped;
    for (const AttributeSpec &spec : specs) {
        // Already added for an earlier kind: only the spec is replaced, since attributes are never
        // removed while the server runs.
        if (specs_.count(lower(spec.name))) {
            specs_[lower(spec.name)] = spec; // there already: now this kind's property
            continue;
        }
        try {
            add_attribute(DynamicAttribute::create(spec));
        } catch (const Tango::DevFailed &e) {
            // Another module of this class has the name with another type.
            skipped.push_back(spec.name + " (" + std::string(e.errors[0].desc.in()) + ")");
            continue;
        }
        specs_[lower(spec.name)] = spec;
        if (spec.isReadable()) {
            // Events are pushed by hand; false leaves Tango's criteria unchecked when pushing, and
            // pushValue() sets them per push.
            set_change_event(spec.name, true, false);
            set_archive_event(spec.name, true, false);
        }
    }
    skipped_.clear();
    for (const std::string &name : skipped)
        skipped_ += (skipped_.empty() ? "attributes left out: " : "; ") + name;

    // The commands of the kind's processes.
    const QStringList processes = ModuleCatalogue::processes(kind);
    std::vector<ModuleCommand::Kind> commands;
    // "recycle" brings StartRecycle and AbortRecycle, "relayOff" brings RelayOffFor.
    if (processes.contains(QLatin1String("recycle")))
        commands.insert(commands.end(), {ModuleCommand::StartRecycle, ModuleCommand::AbortRecycle});
    if (processes.contains(QLatin1String("relayOff")))
        commands.push_back(ModuleCommand::RelayOffFor);
    for (ModuleCommand::Kind command : commands) {
        auto *cmd = new ModuleCommand(command);
        // A command added for an earlier kind is kept; the new object is deleted rather than added
        // twice.
        if (std::find(commands_.begin(), commands_.end(), cmd->get_name()) != commands_.end()) {
            delete cmd;
            continue;
        }
        commands_.push_back(cmd->get_name());
        add_command(cmd, true);
    }
    // Set before applyDescription(), which works on the specs just added.
    attributesAdded_ = true;
    applyDescription();
    // Subscribed last, so no update arrives for an attribute whose meaning is not applied yet.
    subscribe();
}

void ZkModule::subscribe()
{
    if (pollMs_ > 0) {
        std::weak_ptr<UpdateQueue> queue = queue_;
        // The id is kept so delete_device() can unsubscribe; Init resets it through housekeep().
        subscription_ = bus().subscribe(address_, {}, pollMs_, [queue](const QList<BusSession::ValueUpdate> &values) {
            // The session's thread: queue only, never a device monitor.
            if (auto target = queue.lock()) {
                std::lock_guard<std::mutex> lock(target->mutex);
                target->updates += values;
            }
            Housekeeper::instance().wake();
        });
    }
}

void ZkModule::applyDescription()
{
    // Taken first so that the same version is not applied twice; set back to -1 below when the
    // database fails.
    descriptionVersion_ = unit_->descriptionVersion();
    const UnitDescription description = unit_->description();
    std::vector<std::string> names;
    for (const auto &entry : specs_)
        names.push_back(entry.second.name);
    AttributeMeaning::UserValues user;
    try {
        // The user's own settings per attribute, looked up below by the same lower-cased keys as
        // specs_; those are not overwritten.
        user = AttributeMeaning::userValues(this, names);
    } catch (const Tango::DevFailed &e) {
        // Without knowing the user's values none is overwritten: next round.
        descriptionVersion_ = -1;
        qCWarning(lcTangoModule, "%s: the database did not give the attribute properties: %s", get_name().c_str(),
                  e.errors.length() ? e.errors[0].desc.in() : "");
        return;
    }
    static const std::set<std::string> none;
    for (const auto &entry : specs_) {
        const AttributeSpec &attrSpec = entry.second;
        const auto found = user.find(entry.first);
        const std::set<std::string> &mine = found == user.end() ? none : found->second;
        // Only bus properties have a description; recycle stage and progress get an empty one.
        const ValueDescription value = attrSpec.source == AttributeSpec::Property
            ? description.value(address_, attrSpec.property, kind_)
            : ValueDescription();
        try {
            Tango::Attribute &attribute = dev_attr->get_attr_by_name(attrSpec.name.c_str());
            AttributeMeaning::apply(this, attribute, attrSpec, value, mine);
            // A configuration event so subscribed clients see the new labels, units and bounds at
            // once.
            push_att_conf_event(&attribute);
        } catch (const Tango::DevFailed &e) {
            // Bounds that do not fit the user's own (a low alarm above the
            // user's high one): Tango keeps what it had.
            const std::string text = e.errors.length() ? e.errors[0].desc.in() : "";
            qCWarning(lcTangoModule, "%s: the description of %s does not apply: %s", get_name().c_str(),
                      attrSpec.name.c_str(), text.c_str());
            ERROR_STREAM << "the description of " << attrSpec.name << " does not apply: " << text << std::endl;
        }
    }
}

void ZkModule::pushValue(const AttributeSpec &attrSpec, const QVariant &value)
{
    Tango::Attribute &attribute = dev_attr->get_attr_by_name(attrSpec.name.c_str());
    // Quality is judged against the bounds the attribute has now; pushes from polls and writes go
    // out even when unchanged, so Tango's criteria can judge them.
    pushValue(attrSpec, value, attribute, AttributeMeaning::tangoQuality(qualityOf(attribute, attrSpec, value)), false);
}

void ZkModule::pushValue(const AttributeSpec &attrSpec, const QVariant &value, Tango::Attribute &attribute,
                         Tango::AttrQuality quality, bool changesOnly)
{
    // Recorded even when the buffer below refuses the value, so boundsStatus() still sees it.
    lastValues_[attrSpec.name] = value;
    AttributeBuffer &buffer = eventBuffers_[attrSpec.name];
    if (!AttributeMap::toBuffer(attrSpec, value, &buffer))
        return;
    // One event per change of value or quality, as the client sees them:
    // a float written as 0.3 and read back as the float nearest 0.3 is one.
    const auto last = lastPushed_.find(attrSpec.name);
    // A read with nothing pushed yet: the value is recorded and no event is pushed.
    if (changesOnly && last == lastPushed_.end()) {
        // The first value anyone saw: the reader has it, and nobody else
        // was told anything it could contradict.
        lastPushed_[attrSpec.name] = Pushed{buffer, quality, false};
        return;
    }
    // Changed when nothing was recorded, the last push was an error, the quality differs or the
    // value differs as the client sees it.
    const bool changed = last == lastPushed_.end() || last->second.error || last->second.quality != quality
        || !AttributeMap::sameValue(attrSpec, last->second.buffer, buffer);
    // A read that brings nothing new sends no event; a poll or a write goes on to Tango's criteria
    // below.
    if (!changed && changesOnly)
        return;
    if (changed)
        lastPushed_[attrSpec.name] = Pushed{buffer, quality, false};
    // Nobody listens: nothing to send, and no need to ask Tango for the
    // attribute's whole configuration (which costs as much as the read).
    if (!attribute.change_event_subscribed() && !attribute.archive_event_subscribed())
        return;

    // With abs_change, rel_change or an archive period set, Tango's own
    // criteria decide; without any, every change is an event.
    Tango::AttributeConfig_3 config;
    attribute.get_properties(config);
    const bool changeCriteria =
        specified(config.event_prop.ch_event.abs_change) || specified(config.event_prop.ch_event.rel_change);
    const bool archiveCriteria = specified(config.event_prop.arch_event.abs_change)
        || specified(config.event_prop.arch_event.rel_change) || specified(config.event_prop.arch_event.period);
    timeval time = now();
    try {
        // With no criteria and no change, nothing is pushed; with abs_change set, Tango checks the
        // value against it before sending.
        if (changeCriteria || changed) {
            attribute.set_change_event(true, changeCriteria);
            AttributeMap::withData(attrSpec, buffer, [&](auto *data, long length) {
                push_change_event(attrSpec.name, data, time, quality, length, 0, false);
            });
        }
        if (archiveCriteria || changed) {
            attribute.set_archive_event(true, archiveCriteria);
            AttributeMap::withData(attrSpec, buffer, [&](auto *data, long length) {
                push_archive_event(attrSpec.name, data, time, quality, length, 0, false);
            });
        }
    } catch (const Tango::DevFailed &) {
        // No event channel yet (no client subscribed so far): nothing lost.
    }
}

void ZkModule::readAttribute(Tango::Attribute &attribute)
{
    const AttributeSpec *attrSpec = spec(attribute.get_name());
    if (!attrSpec)
        Tango::Except::throw_exception("ZkModule_UnknownAttribute", attribute.get_name(), "ZkModule::read");
    requireSession("ZkModule::read");
    QVariant value;
    if (attrSpec->source == AttributeSpec::Property) {
        QString error;
        BusSession::Error code = BusSession::NoError;
        // A blocking read through the session on behalf of this client.
        value = bus().read(address_, attrSpec->property, &error, &code);
        // A lost link or a silent module gives an invalid reading rather than an exception, so a
        // subscription's first read does not fail.
        if (code == BusSession::LinkDown || code == BusSession::NoAnswer) {
            // No value now, and none from before passed off as one.
            lastValues_.erase(attrSpec->name);
            attribute.set_quality(Tango::ATTR_INVALID);
            return;
        }
        if (code != BusSession::NoError)
            fail(code, error, "ZkModule::read");
    } else {
        const BusSession::RecycleStatus status = bus().recycleStatus(address_);
        // A module running no recycle reports an empty stage, served as "Idle".
        const QString stage = status.stage.isEmpty() ? QStringLiteral("Idle") : status.stage;
        value = attrSpec->source == AttributeSpec::RecycleStage ? QVariant(stage) : QVariant(status.progress);
    }
    // readBuffers_ is kept apart from eventBuffers_, so a push cannot overwrite what Tango still
    // has to copy for this read.
    AttributeBuffer &buffer = readBuffers_[attrSpec->name];
    if (!AttributeMap::toBuffer(*attrSpec, value, &buffer))
        Tango::Except::throw_exception("ZkModule_BadValue",
                                       "the module's " + attrSpec->property.toStdString()
                                           + " does not fit the attribute: " + value.toString().toStdString(),
                                       "ZkModule::read");
    const Tango::AttrQuality quality = AttributeMeaning::tangoQuality(qualityOf(attribute, *attrSpec, value));
    // What this client sees, every subscriber hears of (the first value of
    // a new subscription is such a read). Before the read's own value: a
    // push sets the attribute's value too.
    pushValue(*attrSpec, value, attribute, quality, true);
    timeval time = now();
    AttributeMap::withData(*attrSpec, buffer, [&](auto *data, long length) {
        attribute.set_value_date_quality(data, time, quality, length);
    });
}

void ZkModule::writeAttribute(Tango::WAttribute &attribute)
{
    const AttributeSpec *attrSpec = spec(attribute.get_name());
    if (!attrSpec || attrSpec->source != AttributeSpec::Property)
        Tango::Except::throw_exception("ZkModule_NotWritable", attribute.get_name(), "ZkModule::write");
    requireSession("ZkModule::write");
    // An invalid result means the written value does not fit the property's type.
    const QVariant value = AttributeMap::fromWritten(*attrSpec, attribute);
    if (!value.isValid())
        Tango::Except::throw_exception("ZkModule_BadValue",
                                       "not a value of " + attrSpec->property.toStdString() + " ("
                                           + PropertyInfo::typeName(attrSpec->info.type).toStdString() + ")",
                                       "ZkModule::write");
    QString error;
    BusSession::Error code = BusSession::NoError;
    if (!bus().write(address_, attrSpec->property, value, &error, &code))
        fail(code, error, "ZkModule::write");
    // The time of the write's answer, compared in housekeep() with polled updates' stamps.
    writtenAt_[attrSpec->name] = QDateTime::currentMSecsSinceEpoch();
    // The written value goes to subscribers at once instead of waiting for the next poll.
    if (attrSpec->isReadable())
        pushValue(*attrSpec, value);
}

void ZkModule::startRecycle(const std::vector<double> &seconds)
{
    // Exactly three times are taken; more or fewer are refused before the bus is asked.
    if (seconds.size() != 3)
        Tango::Except::throw_exception("ZkModule_BadArgument",
                                       "StartRecycle takes three times in seconds: heating, thermalization, cooling",
                                       "ZkModule::StartRecycle");
    // Arguments are checked before the session, so a bad call is reported as such even while the
    // link is down.
    const quint32 heating = milliseconds(seconds[0], "heating");
    const quint32 thermalization = milliseconds(seconds[1], "thermalization");
    const quint32 cooling = milliseconds(seconds[2], "cooling");
    requireSession("ZkModule::StartRecycle");
    QString error;
    BusSession::Error code = BusSession::NoError;
    if (!bus().startRecycle(address_, heating, thermalization, cooling, &error, &code))
        fail(code, error, "ZkModule::StartRecycle");
}

void ZkModule::abortRecycle()
{
    requireSession("ZkModule::AbortRecycle");
    QString error;
    BusSession::Error code = BusSession::NoError;
    if (!bus().abortRecycle(address_, &error, &code))
        fail(code, error, "ZkModule::AbortRecycle");
}

void ZkModule::relayOffFor(const std::vector<double> &arguments)
{
    // The relay must be exactly 0 or 1: 0.5 or 2 are refused, so the int() below is exact.
    if (arguments.size() != 2 || (arguments[0] != 0 && arguments[0] != 1))
        Tango::Except::throw_exception("ZkModule_BadArgument", "RelayOffFor takes the relay (0 or 1) and seconds",
                                       "ZkModule::RelayOffFor");
    const quint32 ms = milliseconds(arguments[1], "the off time");
    requireSession("ZkModule::RelayOffFor");
    QString error;
    BusSession::Error code = BusSession::NoError;
    if (!bus().relayOffFor(address_, int(arguments[0]), ms, &error, &code))
        fail(code, error, "ZkModule::RelayOffFor");
}
