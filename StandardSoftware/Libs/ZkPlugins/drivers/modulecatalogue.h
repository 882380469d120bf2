#ifndef MODULECATALOGUE_H
#define MODULECATALOGUE_H

#include "zkplugins_export.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <memory>

class CommonDriver;

//! The module kinds the library has drivers for; Common for any other module.
enum class ModuleKind { Common, SspdM0, SspdM1, TempM0, TempM1, HeaterM0, SisBiasM0, SisControlLineM0 };

/*!
 * The one place that turns a module's identity answers into its kind and
 * builds the driver for a kind. Everything else (scanner, session, panel,
 * device server, Python) asks here.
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

} // namespace ModuleCatalogue

Q_DECLARE_METATYPE(ModuleKind)

#endif // MODULECATALOGUE_H
