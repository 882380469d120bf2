// Reads (or writes) of one property through a bus session from another
// thread, against the same calls made directly on the driver's own thread.
//
//   zk-session-bench direct  SPEC COUNT [address [property [value]]]
//   zk-session-bench session SPEC COUNT [address [property [value]]]
//   zk-session-bench flat    SPEC COUNT [address [property [value]]]
//
// direct: a link and the module's driver on the main thread, COUNT
// readProperty() calls. session: a BusSession, COUNT read() calls from a
// plain thread. flat: as session, printing the resident memory every tenth of
// the run. Given a value, every call writes it instead. Each prints
// "us=<wall time of the calls> cpu_us=<processor time> peak_kib=<peak resident>"
// (bench/session.sh runs them and compares).

#include "bussession.h"
#include "commondriver.h"
#include "linkspec.h"
#include "modulecatalogue.h"
#include "zkiointerfaceimpl.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

long peakKib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Processor time of the whole process (every thread), in microseconds.
long long cpuUs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
}

long residentKib()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int direct(const QString &specText, int count, int address, const QString &name, const QVariant &value)
{
    LinkSpec spec;
    QString error;
    if (!LinkSpec::parse(specText, &spec, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    std::unique_ptr<zkIOInterfaceImpl> link = spec.createLink(&error);
    if (!link || !link->open()) {
        std::fprintf(stderr, "no link: %s\n", qPrintable(error));
        return 1;
    }
    CommonDriver identity;
    identity.setIOInterface(link.get());
    identity.setAddress(quint8(address));
    if (!identity.readDeviceInfoSync()) {
        std::fprintf(stderr, "module %d does not answer\n", address);
        return 1;
    }
    const ModuleKind kind = ModuleCatalogue::kindFromIdentity(identity.type()->currentValue(),
                                                              identity.modification()->currentValue());
    std::unique_ptr<CommonDriver> driver = ModuleCatalogue::createDriver(kind);
    driver->setIOInterface(link.get());
    driver->setAddress(quint8(address));

    int failed = 0;
    const long long cpuBefore = cpuUs();
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        if (value.isValid() ? !driver->writeProperty(name, value, 2) : !driver->readProperty(name, 2).isValid())
            ++failed;
    }
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    std::printf("us=%lld cpu_us=%lld peak_kib=%ld failed=%d\n", static_cast<long long>(us), cpuUs() - cpuBefore,
                peakKib(), failed);
    return failed ? 1 : 0;
}

int session(const QString &spec, int count, int address, const QString &name, const QVariant &value, bool flat)
{
    BusSession session;
    QString error;
    if (!session.open(spec, &error) || session.scan(&error).isEmpty()) {
        std::fprintf(stderr, "no session: %s\n", qPrintable(error));
        return 1;
    }
    int failed = 0;
    long long us = 0;
    const long long cpuBefore = cpuUs();
    std::thread caller([&] {
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
            if (value.isValid() ? !session.write(address, name, value) : !session.read(address, name).isValid())
                ++failed;
            if (flat && (i + 1) % (count / 10) == 0)
                std::printf("calls=%d rss_kib=%ld\n", i + 1, residentKib());
        }
        us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    });
    caller.join();
    std::printf("us=%lld cpu_us=%lld peak_kib=%ld failed=%d\n", us, cpuUs() - cpuBefore, peakKib(), failed);
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // The direct reads need the main thread's events; the session needs no
    // application object, but has one here so both runs carry the same weight.
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 4) {
        std::fprintf(stderr, "usage: zk-session-bench direct|session|flat SPEC COUNT [address [property [value]]]\n");
        return 2;
    }
    const QString mode = arguments.at(1);
    const QString spec = arguments.at(2);
    const int count = arguments.at(3).toInt();
    const int address = arguments.value(4, QStringLiteral("1")).toInt();
    const QString name = arguments.value(5, QStringLiteral("dataValue0"));
    QVariant value;
    if (arguments.size() > 6) {
        // A number as a number: the properties do not take text for one.
        bool integral = false;
        bool real = false;
        const qlonglong whole = arguments.at(6).toLongLong(&integral);
        const double fraction = arguments.at(6).toDouble(&real);
        value = integral ? QVariant(whole) : real ? QVariant(fraction) : QVariant(arguments.at(6));
    }
    if (mode == QLatin1String("direct"))
        return direct(spec, count, address, name, value);
    return session(spec, count, address, name, value, mode == QLatin1String("flat"));
}
