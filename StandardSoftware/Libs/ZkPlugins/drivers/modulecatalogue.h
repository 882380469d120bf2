#ifndef MODULECATALOGUE_H
#define MODULECATALOGUE_H

#include "propertyinfo.h"
#include "zkplugins_export.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class CommonDriver;

//! The module kinds the library has drivers for; Common for any other module.
enum class ModuleKind { Common, SspdM0, SspdM1, TempM0, TempM1, HeaterM0, SisBiasM0, SisControlLineM0 };

/*!
 * The one place that turns a module's identity answers into its kind and
 * builds the driver for a kind. Everything else (scanner, session, panel,
 * device server, Python) asks here, also for what a kind has and can do:
 * no front end keeps a table of kinds of its own.
 *
 * Every function may be called from any thread.
 */
namespace ModuleCatalogue {

//! The kind of a module that answered \a type and \a modification (either may
//! be empty when unanswered); Common when neither names a known kind.
ZKPLUGINS_EXPORT ModuleKind kindFromIdentity(const QString &type, const QString &modification);
//! A stable identifier: "SSPD-M0", "SSPD-M1", "TEMP-M0", "TEMP-M1",
//! "HEATER-M0", "SIS-BIAS-M0", "SIS-CL-M0", or "COMMON".
ZKPLUGINS_EXPORT QString kindName(ModuleKind kind);
//! The inverse of kindName(); false for an unknown name.
ZKPLUGINS_EXPORT bool kindFromName(const QString &name, ModuleKind *kind);
//! For people: "SSPD M0", "Temperature M1", ..., "Module".
ZKPLUGINS_EXPORT QString kindDisplayName(ModuleKind kind);
//! A new driver of the kind's class (CommonDriver for Common), unbound.
ZKPLUGINS_EXPORT std::unique_ptr<CommonDriver> createDriver(ModuleKind kind, QObject *parent = nullptr);

//! Every kind, Common last.
ZKPLUGINS_EXPORT QList<ModuleKind> kinds();
//! The kind's properties as its driver lists them (CommonDriver::properties()),
//! without a driver of the caller's: built once per kind and kept.
ZKPLUGINS_EXPORT QList<PropertyInfo> properties(ModuleKind kind);
//! What the session runs for a module of the kind besides reads and writes:
//! "recycle" and "relayOff" for a temperature module M1, else nothing.
ZKPLUGINS_EXPORT QStringList processes(ModuleKind kind);
//! The names a subscription that names nothing polls: the kind's live values
//! (PropertyInfo::live), in catalogue order, without the records that carry
//! them. Empty for a kind that measures nothing (Common).
ZKPLUGINS_EXPORT QStringList liveValues(ModuleKind kind);

} // namespace ModuleCatalogue

Q_DECLARE_METATYPE(ModuleKind)

#endif // MODULECATALOGUE_H
