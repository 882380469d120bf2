// The unit description file (YAML, written by people, read by every front
// end). A file is refused whole with a message that names the file, or read
// into a description that keeps its promises: addresses on the bus, bounds
// in order, formats that format, and a skeleton of the modules it names that
// loads back.

#include "fuzzcheck.h"
#include "unitdescription.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace {

// True when either bound is missing or low does not exceed high; a NaN bound with both present
// fails, since every comparison with NaN is false.
bool ordered(const std::optional<double> &low, const std::optional<double> &high)
{
    return !low || !high || *low <= *high;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    zkFuzzQuietQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const QByteArray yaml(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString fileName = QStringLiteral("fuzz.yaml");
    UnitDescription description;
    QString error;
    // A refusal must name the file first and leave the description empty, so no part of a bad file
    // is applied.
    if (!UnitDescription::parse(yaml, fileName, &description, &error)) {
        ZK_FUZZ_CHECK(error.startsWith(fileName + QLatin1Char(':')));
        ZK_FUZZ_CHECK(description.isEmpty()); // nothing half-applied
        return 0;
    }
    ZK_FUZZ_CHECK(error.isEmpty());

    QList<BusModule> modules;
    // Zero, a negative, a fraction, a huge value and NaN; NaN must still format to text, and a
    // value with a range must never accept it.
    const double samples[] = {0.0, -1.5, 4.25, 1e300, std::numeric_limits<double>::quiet_NaN()};
    for (const int address : description.addresses()) {
        ZK_FUZZ_CHECK(address >= 0 && address <= 31);
        // An unwritten kind stays Common; a written kind must be one the catalogue knows, which
        // then sets kind.
        ModuleKind kind = ModuleKind::Common;
        const QString written = description.moduleKind(address);
        ZK_FUZZ_CHECK(written.isEmpty() || ModuleCatalogue::kindFromName(written, &kind));
        BusModule module;
        module.address = quint8(address);
        module.kind = kind;
        modules.append(module);
        for (const QString &name : description.describedValues(address)) {
            const ValueDescription value = description.value(address, name, kind);
            ZK_FUZZ_CHECK(value.name == name);
            ZK_FUZZ_CHECK(ordered(value.rangeLow, value.rangeHigh));
            ZK_FUZZ_CHECK(ordered(value.warningLow, value.warningHigh));
            ZK_FUZZ_CHECK(ordered(value.alarmLow, value.alarmHigh));
            ZK_FUZZ_CHECK(value.format.isEmpty() || ValueDescription::checkFormat(value.format, nullptr));
            for (const double sample : samples) {
                ZK_FUZZ_CHECK(!value.formatValue(sample).isEmpty());
                QString why;
                const bool accepted = value.accepts(sample, &why);
                // Acceptance and explanation go together: every refusal carries a reason, and an
                // acceptance carries none.
                ZK_FUZZ_CHECK(accepted == why.isEmpty());
                ZK_FUZZ_CHECK(!(std::isnan(sample) && value.hasRange() && accepted));
                const ValueQuality quality = value.quality(sample, true);
                // With the second argument true, quality is Invalid exactly for NaN.
                ZK_FUZZ_CHECK((quality == ValueQuality::Invalid) == bool(std::isnan(sample)));
                // Runs the lookup by address and name with a two-element list; it passes if it
                // neither crashes nor breaks a check inside.
                description.quality(address, name, kind, QVariantList{sample, 1.0}, true);
            }
            // With the second argument false, even an ordinary 1.0 is Invalid.
            ZK_FUZZ_CHECK(value.quality(1.0, false) == ValueQuality::Invalid);
        }
    }
    // A skeleton of the modules just read must parse again and keep the unit name and the address
    // list.
    UnitDescription back;
    ZK_FUZZ_CHECK(UnitDescription::parse(UnitDescription::skeleton(modules, description.unitName()), fileName, &back,
                                         &error));
    ZK_FUZZ_CHECK(back.unitName() == description.unitName());
    ZK_FUZZ_CHECK(back.addresses() == description.addresses());
    return 0;
}
