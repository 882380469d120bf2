// zk-sim's module specification, "ADDR:KIND[:key=value,...]", as --module
// takes it. A spec that parses builds a bus or is refused with a message; a
// bus that builds answers every read within a frame and reads back what a
// write stored.

#include "fuzzcheck.h"
#include "simbus.h"
#include "simcheck.h"
#include "simoptions.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    zkFuzzQuietQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);

    ModuleSpec spec;
    QString error;
    if (!SimOptions::parseModuleSpec(text, &spec, &error)) {
        ZK_FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    ZK_FUZZ_CHECK(ModuleKind::find(spec.kind) != nullptr);

    SimConfig config;
    config.modules.append(spec);
    SimBus bus;
    if (!SimOptions::buildBus(config, &bus, &error)) {
        ZK_FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    ZK_FUZZ_CHECK(bus.modules().size() == 1 && bus.module(spec.address));
    checkModules(&bus, bytes);
    return 0;
}
