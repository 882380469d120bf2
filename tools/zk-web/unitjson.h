#ifndef UNITJSON_H
#define UNITJSON_H

#include "unitmonitor.h"

#include <QJsonArray>
#include <QJsonObject>

/*!
 * The units as the JSON API and the page's live updates show them. A value:
 * {"name", "label", "unit", "format", "value" (number, bool, text or null),
 * "answered", "quality", "time" (ms since the epoch), "warning"/"alarm"/
 * "range" as [low, high] with null for an open side, when described}.
 */
namespace UnitJson {

//! The unit: id, title, link, state, reason, statistics, and with
//! \a withModules every module and its values.
QJsonObject unit(const UnitMonitor &monitor, bool writesAllowed, bool withModules = true);
QJsonObject module(const UnitMonitor &monitor, const UnitMonitor::Module &module, bool writesAllowed);
QJsonArray values(const UnitMonitor &monitor, const UnitMonitor::Module &module);
QJsonObject value(const UnitMonitor &monitor, int address, const UnitMonitor::Value &value);
//! Link state and each module's answering and recycle, for the status event.
QJsonObject status(const UnitMonitor &monitor);
QString stateName(BusSession::State state);

} // namespace UnitJson

#endif // UNITJSON_H
