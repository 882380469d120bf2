// zk-sim's bus description file (--bus): one module spec per line, '#'
// starting a comment. The file is read from an in-memory file through the
// same reader the simulator uses. A file that reads builds a bus (or is
// refused with a message, e.g. for an address given twice) with one module
// per spec line, and that bus holds up to the same checks as a single spec.

#include "fuzzcheck.h"
#include "simbus.h"
#include "simcheck.h"
#include "simoptions.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
int memoryFile = -1;
QString memoryFileName;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    zkFuzzQuietQt();
    memoryFile = memfd_create("bus", 0);
    if (memoryFile < 0)
        std::abort();
    memoryFileName = QStringLiteral("/proc/self/fd/%1").arg(memoryFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    if (ftruncate(memoryFile, 0) != 0 || pwrite(memoryFile, data, size, 0) != ssize_t(size))
        std::abort();

    QList<ModuleSpec> specs;
    QString error;
    if (!SimOptions::readBusFile(memoryFileName, &specs, &error)) {
        ZK_FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    SimConfig config;
    config.modules = specs;
    SimBus bus;
    if (!SimOptions::buildBus(config, &bus, &error)) {
        ZK_FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    ZK_FUZZ_CHECK(specs.isEmpty() || bus.modules().size() == specs.size());
    checkModules(&bus, QByteArray("fuzz"));
    return 0;
}
