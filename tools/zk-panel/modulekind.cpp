#include "modulekind.h"

namespace {

struct KindName {
    ModuleKind kind;
    const char *modificationPrefix; // records the module carries
    const char *typeText;           // the type text modules of this kind answer
    const char *displayName;
};

// Longest prefixes first: ZK5SDM1 must not be taken for ZK5SDM0.
const KindName kindNames[] = {
    {ModuleKind::SspdM0, "ZK5SDM0", "SSPD-M0", "SSPD M0"},
    {ModuleKind::SspdM1, "ZK5SDM1", "SSPD-M1", "SSPD M1"},
    {ModuleKind::TempM0, "ZK5TDM0", "TEMP-M0", "Temperature M0"},
    {ModuleKind::TempM1, "ZK5TDM1", "TEMP-M1", "Temperature M1"},
    {ModuleKind::HeaterM0, "ZK5HT", "HEATER-M0", "Heater M0"},
    {ModuleKind::SisBiasM0, "ZK5BS", "SIS-BIAS-M0", "SIS bias source M0"},
    {ModuleKind::SisControlLineM0, "ZK5CL", "SIS-CL-M0", "SIS control line M0"},
};

} // namespace

ModuleKind moduleKindFromIdentity(const QString &type, const QString &modification)
{
    for (const KindName &entry : kindNames) {
        if (modification.startsWith(QLatin1String(entry.modificationPrefix), Qt::CaseInsensitive))
            return entry.kind;
    }
    for (const KindName &entry : kindNames) {
        if (type.trimmed().compare(QLatin1String(entry.typeText), Qt::CaseInsensitive) == 0)
            return entry.kind;
    }
    return ModuleKind::Common;
}

QString moduleKindName(ModuleKind kind)
{
    for (const KindName &entry : kindNames) {
        if (entry.kind == kind)
            return QString::fromLatin1(entry.displayName);
    }
    return QStringLiteral("Module");
}
