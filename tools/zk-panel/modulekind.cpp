#include "modulekind.h"

// The library's catalogue knows the kinds; the panel keeps its old names for them.

ModuleKind moduleKindFromIdentity(const QString &type, const QString &modification)
{
    return ModuleCatalogue::kindFromIdentity(type, modification);
}

QString moduleKindName(ModuleKind kind)
{
    return ModuleCatalogue::kindDisplayName(kind);
}
