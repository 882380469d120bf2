/*
 * Turns a UnitMonitor's current state into the JSON objects of the API and the live updates. unit
 * nests module, which nests values and value, each level calling the next with the same monitor;
 * status reuses unit's header without modules and adds a short state for each module. Every value
 * goes through the monitor's description for its label, unit, format and bounds, while the helpers
 * in the anonymous namespace turn optional bounds, variants and session records into JSON.
 */
#include "unitjson.h"

#include "valuetext.h"

#include <QJsonValue>

#include <cmath>

namespace {

// An open side becomes JSON null, e.g. a warning with only a high bound of 80 gives [null, 80].
QJsonValue side(const std::optional<double> &bound)
{
    return bound ? QJsonValue(*bound) : QJsonValue();
}

// Invalid variants become null. Bool is tested first so that it stays true or false whatever
// UnitMonitor::number makes of it. NaN and infinities, which JSON cannot hold, also become null;
// anything else that is not numeric is sent as its ValueText text.
QJsonValue plain(const QVariant &value)
{
    if (!value.isValid())
        return QJsonValue();
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    const std::optional<double> number = UnitMonitor::number(value);
    if (number)
        return std::isfinite(*number) ? QJsonValue(*number) : QJsonValue();
    return ValueText::format(value);
}

QJsonObject statistics(const BusSession::Statistics &statistics)
{
    // The counters go through double because QJsonValue stores every number as a double; they stay
    // exact up to 2^53.
    return {{QStringLiteral("questions"), double(statistics.questions)},
            {QStringLiteral("errors"), double(statistics.errors)},
            {QStringLiteral("lateReplies"), double(statistics.lateReplies)},
            {QStringLiteral("strayFrames"), double(statistics.strayFrames)}};
}

QJsonObject recycle(const BusSession::RecycleStatus &status)
{
    return {{QStringLiteral("running"), status.running},
            {QStringLiteral("failed"), status.failed},
            {QStringLiteral("stage"), status.stage},
            {QStringLiteral("progress"), status.progress},
            {QStringLiteral("stageRemainingMs"), double(status.stageRemainingMs)}};
}

} // namespace

namespace UnitJson {

QString stateName(BusSession::State state)
{
    // Connecting, and any value not listed, falls through to "connecting".
    switch (state) {
    case BusSession::Up: return QStringLiteral("up");
    case BusSession::Down: return QStringLiteral("down");
    case BusSession::Connecting: break;
    }
    return QStringLiteral("connecting");
}

QJsonObject value(const UnitMonitor &monitor, int address, const UnitMonitor::Value &value)
{
    const ValueDescription description = monitor.describe(address, value.name);
    // "value" is null while the module has not answered, but "answered", "quality" and "time" are
    // still sent.
    QJsonObject object{{QStringLiteral("name"), value.name},
                       {QStringLiteral("value"), value.answered ? plain(value.value) : QJsonValue()},
                       {QStringLiteral("answered"), value.answered},
                       {QStringLiteral("quality"), qualityName(value.quality)},
                       {QStringLiteral("time"), double(value.time)}};
    // Formatted by the description, as every front end shows it.
    if (value.answered)
        object.insert(QStringLiteral("text"), description.formatValue(value.value));
    if (!description.label.isEmpty())
        object.insert(QStringLiteral("label"), description.label);
    if (!description.unit.isEmpty())
        object.insert(QStringLiteral("unit"), description.unit);
    if (!description.format.isEmpty())
        object.insert(QStringLiteral("format"), description.format);
    // Each bound pair is added only when the description has it, so a missing key means no bound
    // of that kind.
    if (description.hasWarning())
        object.insert(QStringLiteral("warning"), QJsonArray{side(description.warningLow), side(description.warningHigh)});
    if (description.hasAlarm())
        object.insert(QStringLiteral("alarm"), QJsonArray{side(description.alarmLow), side(description.alarmHigh)});
    if (description.hasRange())
        object.insert(QStringLiteral("range"), QJsonArray{side(description.rangeLow), side(description.rangeHigh)});
    return object;
}

QJsonArray values(const UnitMonitor &monitor, const UnitMonitor::Module &module)
{
    QJsonArray array;
    for (const UnitMonitor::Value &entry : module.values)
        array.append(value(monitor, module.info.address, entry));
    return array;
}

QJsonObject module(const UnitMonitor &monitor, const UnitMonitor::Module &module, bool writesAllowed)
{
    const BusModule &info = module.info;
    QJsonObject object{{QStringLiteral("address"), info.address},
                       {QStringLiteral("kind"), ModuleCatalogue::kindName(info.kind)},
                       {QStringLiteral("kindName"), ModuleCatalogue::kindDisplayName(info.kind)},
                       {QStringLiteral("type"), info.type},
                       {QStringLiteral("modification"), info.modification},
                       {QStringLiteral("firmwareVersion"), info.firmwareVersion},
                       {QStringLiteral("description"), info.description},
                       {QStringLiteral("answering"), module.answering},
                       {QStringLiteral("answerShare"), module.answerShare()},
                       {QStringLiteral("since"), double(module.answeringSince)},
                       {QStringLiteral("lastPoll"), double(module.lastPoll)},
                       {QStringLiteral("values"), values(monitor, module)}};
    const QString label = monitor.description().moduleLabel(info.address);
    if (!label.isEmpty())
        object.insert(QStringLiteral("label"), label);
    // "processes" is always sent, possibly as an empty array; the recycle status only for kinds
    // whose processes include "recycle".
    const QStringList processes = ModuleCatalogue::processes(info.kind);
    object.insert(QStringLiteral("processes"), QJsonArray::fromStringList(processes));
    if (processes.contains(QStringLiteral("recycle")))
        object.insert(QStringLiteral("recycle"), recycle(module.recycle));
    // Without writes allowed the "writable" key is absent altogether. Properties that are
    // read-only, Record or Bytes are left out, and each entry carries the described range and unit
    // when there are any.
    if (writesAllowed) {
        // What the page may offer to write, straight from the driver's catalogue.
        QJsonArray writable;
        for (const PropertyInfo &property : monitor.session()->properties(info.address)) {
            if (!property.isWritable() || property.type == PropertyInfo::Record || property.type == PropertyInfo::Bytes)
                continue;
            QJsonObject entry{{QStringLiteral("name"), property.name},
                              {QStringLiteral("type"), PropertyInfo::typeName(property.type)}};
            const ValueDescription description = monitor.describe(info.address, property.name);
            if (description.hasRange())
                entry.insert(QStringLiteral("range"), QJsonArray{side(description.rangeLow), side(description.rangeHigh)});
            if (!description.unit.isEmpty())
                entry.insert(QStringLiteral("unit"), description.unit);
            writable.append(entry);
        }
        object.insert(QStringLiteral("writable"), writable);
    }
    return object;
}

// With withModules false only the unit's header fields are sent, as status uses.
QJsonObject unit(const UnitMonitor &monitor, bool writesAllowed, bool withModules)
{
    QJsonObject object{{QStringLiteral("id"), monitor.id()},
                       {QStringLiteral("title"), monitor.title()},
                       {QStringLiteral("link"), monitor.link()},
                       {QStringLiteral("pollMs"), monitor.pollMs()},
                       {QStringLiteral("state"), stateName(monitor.state())},
                       {QStringLiteral("reason"), monitor.stateReason()},
                       {QStringLiteral("statistics"), statistics(monitor.statistics())}};
    if (withModules) {
        QJsonArray modules;
        for (const auto &entry : monitor.modules())
            modules.append(module(monitor, entry.second, writesAllowed));
        object.insert(QStringLiteral("modules"), modules);
    }
    return object;
}

QJsonObject status(const UnitMonitor &monitor)
{
    // Adds, for each module, its answering state, answer share and times, and the recycle progress
    // for kinds that have the recycle process, without any values.
    QJsonObject object = unit(monitor, false, false);
    QJsonArray modules;
    for (const auto &entry : monitor.modules()) {
        const UnitMonitor::Module &module = entry.second;
        QJsonObject state{{QStringLiteral("address"), module.info.address},
                          {QStringLiteral("answering"), module.answering},
                          {QStringLiteral("answerShare"), module.answerShare()},
                          {QStringLiteral("since"), double(module.answeringSince)},
                          {QStringLiteral("lastPoll"), double(module.lastPoll)}};
        if (ModuleCatalogue::processes(module.info.kind).contains(QStringLiteral("recycle")))
            state.insert(QStringLiteral("recycle"), recycle(module.recycle));
        modules.append(state);
    }
    object.insert(QStringLiteral("modules"), modules);
    return object;
}

} // namespace UnitJson
