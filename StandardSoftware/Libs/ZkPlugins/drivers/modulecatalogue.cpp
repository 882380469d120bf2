#include "modulecatalogue.h"

#include "commondriver.h"
#include "heaterdriverm0.h"
#include "sisbiassourcedriverm0.h"
#include "siscontrollinedriverm0.h"
#include "sspddriverm0.h"
#include "sspddriverm1.h"
#include "tempdriverm0.h"
#include "tempdriverm1.h"

#include <map>
#include <mutex>

namespace {

struct KindEntry
{
    ModuleKind kind;
    const char *modificationPrefix; // the records a module carries, named by its modification
    const char *name;               // the type text modules of this kind answer, and the kind's name
    const char *displayName;
    std::unique_ptr<CommonDriver> (*create)(QObject *parent);
    // The processes BusSession runs for such a module (its startRecycle()
    // and relayOffFor() need the temperature module M1's relays).
    const char *processes[2]; // unused places null
};

template<typename Driver>
std::unique_ptr<CommonDriver> make(QObject *parent)
{
    return std::make_unique<Driver>(parent);
}

// The modification names the firmware's record layout, so it decides first;
// the type text is the fallback for modules that answer an unknown one.
// No prefix is a prefix of another: ZK5SDM1 is never taken for ZK5SDM0.
const KindEntry kindTable[] = {
    {ModuleKind::SspdM0, "ZK5SDM0", "SSPD-M0", "SSPD M0", make<SspdDriverM0>, {}},
    {ModuleKind::SspdM1, "ZK5SDM1", "SSPD-M1", "SSPD M1", make<SspdDriverM1>, {}},
    {ModuleKind::TempM0, "ZK5TDM0", "TEMP-M0", "Temperature M0", make<TempDriverM0>, {}},
    {ModuleKind::TempM1, "ZK5TDM1", "TEMP-M1", "Temperature M1", make<TempDriverM1>, {"recycle", "relayOff"}},
    {ModuleKind::HeaterM0, "ZK5HT", "HEATER-M0", "Heater M0", make<HeaterDriverM0>, {}},
    {ModuleKind::SisBiasM0, "ZK5BS", "SIS-BIAS-M0", "SIS bias source M0", make<SisBiasSourceDriverM0>, {}},
    {ModuleKind::SisControlLineM0, "ZK5CL", "SIS-CL-M0", "SIS control line M0", make<SisControlLineDriverM0>, {}},
};

const KindEntry *entryOf(ModuleKind kind)
{
    for (const KindEntry &entry : kindTable) {
        if (entry.kind == kind)
            return &entry;
    }
    return nullptr;
}

// The catalogue of each kind, from a driver built for it once: a driver's
// catalogue depends on its class only. The driver is built and dropped under
// the lock, on the caller's thread; it is never bound to a link.
std::mutex cacheMutex;
std::map<ModuleKind, QList<PropertyInfo>> cache;

} // namespace

namespace ModuleCatalogue {

ModuleKind kindFromIdentity(const QString &type, const QString &modification)
{
    const QString trimmedModification = modification.trimmed();
    for (const KindEntry &entry : kindTable) {
        if (trimmedModification.startsWith(QLatin1String(entry.modificationPrefix), Qt::CaseInsensitive))
            return entry.kind;
    }
    const QString trimmedType = type.trimmed();
    for (const KindEntry &entry : kindTable) {
        if (trimmedType.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0)
            return entry.kind;
    }
    return ModuleKind::Common;
}

QString kindName(ModuleKind kind)
{
    const KindEntry *entry = entryOf(kind);
    return entry ? QString::fromLatin1(entry->name) : QStringLiteral("COMMON");
}

bool kindFromName(const QString &name, ModuleKind *kind)
{
    ModuleKind found = ModuleKind::Common;
    bool known = name.compare(QLatin1String("COMMON"), Qt::CaseInsensitive) == 0;
    for (const KindEntry &entry : kindTable) {
        if (name.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0) {
            found = entry.kind;
            known = true;
        }
    }
    if (known && kind)
        *kind = found;
    return known;
}

QString kindDisplayName(ModuleKind kind)
{
    const KindEntry *entry = entryOf(kind);
    return entry ? QString::fromLatin1(entry->displayName) : QStringLiteral("Module");
}

std::unique_ptr<CommonDriver> createDriver(ModuleKind kind, QObject *parent)
{
    const KindEntry *entry = entryOf(kind);
    return entry ? entry->create(parent) : std::make_unique<CommonDriver>(parent);
}

} // namespace ModuleCatalogue

namespace ModuleCatalogue {

QList<ModuleKind> kinds()
{
    QList<ModuleKind> all;
    for (const KindEntry &entry : kindTable)
        all.append(entry.kind);
    all.append(ModuleKind::Common);
    return all;
}

QList<PropertyInfo> properties(ModuleKind kind)
{
    const std::lock_guard<std::mutex> lock(cacheMutex);
    const auto found = cache.find(kind);
    if (found != cache.end())
        return found->second;
    const QList<PropertyInfo> built = createDriver(kind)->properties();
    cache.emplace(kind, built);
    return built;
}

QStringList processes(ModuleKind kind)
{
    QStringList names;
    if (const KindEntry *entry = entryOf(kind)) {
        for (const char *name : entry->processes) {
            if (name)
                names.append(QString::fromLatin1(name));
        }
    }
    return names;
}

QStringList liveValues(ModuleKind kind)
{
    QStringList names;
    for (const PropertyInfo &info : properties(kind)) {
        if (info.live && info.isReadable() && info.type != PropertyInfo::Record)
            names.append(info.name);
    }
    return names;
}

} // namespace ModuleCatalogue
