#ifndef MODULEKIND_H
#define MODULEKIND_H

#include <QMetaType>
#include <QString>

#include "modulecatalogue.h"

/*!
 * The kind of a module from its identity texts: the modification names the
 * module's records (ZK5SDM0V1, ZK5TDM1, ...), the type text is the fallback.
 * Anything unrecognised is shown as Common.
 */
ModuleKind moduleKindFromIdentity(const QString &type, const QString &modification);
//! Short display name, e.g. "SSPD M0".
QString moduleKindName(ModuleKind kind);

#endif // MODULEKIND_H
