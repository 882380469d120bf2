// The bus session as a Python interpreter or a CORBA server uses it: no
// QCoreApplication anywhere in the process, and callers on plain threads
// without an event loop.
//
// Not a Qt Test: QTEST_MAIN would create the application object whose
// absence is the point. Each check prints what failed and the program exits 1.

#include "bussession.h"
#include "buscall.h"
#include "simprocess.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// A plain int: CHECK runs on one thread at a time, because the opening thread is joined before
// main goes on and crossTalk's workers count into atomics instead.
int failures = 0;

// Prints the file, line, condition text and a printf-style message, then counts the failure and
// carries on, so later checks still run. At least one argument must follow the condition.
#define CHECK(condition, ...)                                                                        \
    do {                                                                                             \
        if (!(condition)) {                                                                          \
            std::fprintf(stderr, "FAIL %s:%d: %s: ", __FILE__, __LINE__, #condition);                \
            std::fprintf(stderr, __VA_ARGS__);                                                       \
            std::fprintf(stderr, "\n");                                                              \
            ++failures;                                                                              \
        }                                                                                            \
    } while (false)

// 4 threads of 5000 calls make 20000 calls, half of them writes.
constexpr int Threads = 4;
constexpr int CallsPerThread = 5000;

using Clock = std::chrono::steady_clock;

qint64 msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A float property the module both reports and takes, outside the identity.
QString settableFloat(const QList<PropertyInfo> &properties)
{
    // Returns the first Float that can be read and written and is not in the identity group, or an
    // empty string if there is none.
    for (const PropertyInfo &info : properties) {
        if (info.type == PropertyInfo::Float && info.access == PropertyInfo::ReadWrite
            && info.group != QLatin1String("identity"))
            return info.name;
    }
    return QString();
}

// Four threads, each on a module of its own, alternate writes of values
// that only they use with reads that must give back their own last value.
void crossTalk(BusSession &session)
{
    struct Plan
    {
        int address;
        QString name;
    };
    std::vector<Plan> plans;
    // Modules 1 to 4, one per thread, so no two threads touch the same value.
    for (int address = 1; address <= Threads; ++address) {
        const QString name = settableFloat(session.properties(address));
        CHECK(!name.isEmpty(), "module %d has no settable float", address);
        plans.push_back({address, name});
    }
    // Counts failures from earlier checks as well, so crossTalk does not run after a bad open or
    // scan.
    if (failures)
        return;

    std::atomic<int> wrong{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int t = 0; t < Threads; ++t) {
        // The plan is copied into the lambda. The session and the counters are captured by
        // reference and outlive the threads, which are joined below.
        threads.emplace_back([&session, &wrong, &failed, plan = plans[size_t(t)], t] {
            double written = 0.0;
            for (int i = 0; i < CallsPerThread; ++i) {
                QString error;
                BusSession::Error code = BusSession::NoError;
                // Even calls write and odd calls read, so each read follows this thread's own
                // write of the previous call and must give back exactly that value.
                if (i % 2 == 0) {
                    // Exact as a float: below 2^24, and unique to thread and call.
                    written = double(t * 1000000 + i);
                    if (!session.write(plan.address, plan.name, written, &error, &code)) {
                        // fetch_add returns the count before the increment, so only the first five
                        // failures are printed, but all are counted.
                        if (failed.fetch_add(1) < 5)
                            std::fprintf(stderr, "write %d %s: %s\n", plan.address, qPrintable(plan.name),
                                         qPrintable(error));
                    }
                } else {
                    const QVariant value = session.read(plan.address, plan.name, &error, &code);
                    if (!value.isValid()) {
                        if (failed.fetch_add(1) < 5)
                            std::fprintf(stderr, "read %d %s: %s\n", plan.address, qPrintable(plan.name),
                                         qPrintable(error));
                    } else if (value.toDouble() != written) {
                        if (wrong.fetch_add(1) < 5)
                            std::fprintf(stderr, "thread %d read %g, wrote %g\n", t, value.toDouble(), written);
                    }
                }
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    std::printf("%d calls from %d threads in %lld ms\n", Threads * CallsPerThread, Threads,
                static_cast<long long>(msSince(start)));
    CHECK(failed.load() == 0, "%d calls failed", failed.load());
    CHECK(wrong.load() == 0, "%d reads gave another call's value", wrong.load());
}

void outage(BusSession &session, SimProcess &sim)
{
    // Taken before the stop, because the restart must use the same port for the session's spec to
    // reach it again.
    const QString port = QString::number(sim.port());
    CHECK(sim.stop() == 0, "zk-sim did not end cleanly");
    CHECK(session.waitForState(BusSession::Down, 3000), "the state stayed %d", int(session.state()));

    const auto start = Clock::now();
    QString error;
    BusSession::Error code = BusSession::NoError;
    const QVariant value = session.read(1, QStringLiteral("firmwareVersion"), &error, &code);
    CHECK(!value.isValid() && code == BusSession::LinkDown, "read while down: code %d, %s", int(code),
          qPrintable(error));
    // A call while the link is down must fail with LinkDown at once, not after a reply timeout.
    CHECK(msSince(start) < 250, "a call while down took %lld ms", static_cast<long long>(msSince(start)));

    CHECK(sim.start({QStringLiteral("--port"), port}), "zk-sim did not restart: %s", qPrintable(sim.startOutput()));
    const auto restarted = Clock::now();
    CHECK(session.waitForState(BusSession::Up, 10000), "the state stayed %d", int(session.state()));
    // The session must reconnect on its own within 3 s of the restart, with no call to open.
    CHECK(msSince(restarted) < 3000, "up %lld ms after the restart", static_cast<long long>(msSince(restarted)));
    const QVariant again = session.read(1, QStringLiteral("firmwareVersion"), &error, &code);
    CHECK(again.isValid(), "read after the restart: %s", qPrintable(error));
}

} // namespace

int main()
{
    // Checked first, so the test starts with no application object in the process.
    CHECK(!QCoreApplication::instance(), "an application object exists");

    SimProcess sim;
    if (!sim.start({})) {
        std::fprintf(stderr, "zk-sim did not start: %s\n", qPrintable(sim.startOutput()));
        return 1;
    }
    const QString spec = QStringLiteral("tcp://127.0.0.1:%1").arg(sim.port());

    std::unique_ptr<BusSession> session;
    // Made and opened on a plain thread: nothing of the session depends on
    // the thread that creates it.
    std::thread([&session, &spec] {
        // Created and opened on a thread that is joined before main uses the session. Later calls
        // come from main and from crossTalk's workers.
        session = std::make_unique<BusSession>();
        QString error;
        CHECK(session->open(spec, &error), "open: %s", qPrintable(error));
    }).join();
    CHECK(session->state() == BusSession::Up, "state %d after open", int(session->state()));

    QString error;
    const QList<BusModule> found = session->scan(&error);
    CHECK(found.size() == 8, "scan found %d modules: %s", int(found.size()), qPrintable(error));

    crossTalk(*session);
    outage(*session, sim);

    // The session is destroyed before the last check, so an application object made during
    // teardown is caught as well.
    session.reset();
    CHECK(!QCoreApplication::instance(), "the session made an application object");
    if (failures)
        std::fprintf(stderr, "%d check(s) failed\n", failures);
    else
        std::printf("all checks passed\n");
    return failures ? 1 : 0;
}
