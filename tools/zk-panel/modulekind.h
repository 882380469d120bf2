#ifndef MODULEKIND_H
#define MODULEKIND_H

#include <QMetaType>
#include <QString>

//! The driver a module found on the bus is shown with.
enum class ModuleKind {
    Common,          //!< answers the identity questions only
    SspdM0,
    SspdM1,
    TempM0,
    TempM1,
    HeaterM0,
    SisBiasM0,
    SisControlLineM0,
};

/*!
 * The kind of a module from its identity texts: the modification names the
 * module's records (ZK5SDM0V1, ZK5TDM1, ...), the type text is the fallback.
 * Anything unrecognised is shown as Common.
 */
ModuleKind moduleKindFromIdentity(const QString &type, const QString &modification);
//! Short display name, e.g. "SSPD M0".
QString moduleKindName(ModuleKind kind);

Q_DECLARE_METATYPE(ModuleKind)

#endif // MODULEKIND_H
