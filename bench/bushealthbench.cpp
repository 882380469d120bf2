// How a bus session shares the bus among modules when one falls silent:
// the measurement behind bench/bushealth.sh.
//
//   zk-bench-bushealth FAULTRELAY SIM_PORT SCENARIO SECONDS
//
// Starts zk-faultrelay (the program FAULTRELAY) in front of zk-sim on
// 127.0.0.1:SIM_PORT, opens a session through it, scans, then loads it for
// SECONDS as SCENARIO says:
//   reads   a thread per module 1 to 7 reading firmwareVersion at 10 Hz
//   polls   only a default subscription per module at 2 Hz
//   silent  reads and subscriptions, module 5 silenced after the scan
// Prints a line per module, then one "result" line of key=value pairs that
// the script turns into its table (the figures of the worst healthy module).

#include "busload.h"
#include "bussession.h"
#include "faultrelayprocess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaEnum>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

constexpr int ReadPeriodMs = 100;
constexpr int PollPeriodMs = 500;
constexpr int SilentAddress = 5;
const QString ReadName = QStringLiteral("firmwareVersion");

QString figures(const BusLoad::Figures &f)
{
    return QStringLiteral("%1/%2").arg(f.done).arg(f.expected);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: zk-bench-bushealth FAULTRELAY SIM_PORT reads|polls|silent SECONDS\n");
        return 2;
    }
    const QString program = QString::fromLocal8Bit(argv[1]);
    const quint16 simPort = quint16(QByteArray(argv[2]).toUInt());
    const QByteArray scenario = argv[3];
    const int durationMs = QByteArray(argv[4]).toInt() * 1000;
    const bool reads = scenario != "polls";
    const bool polls = scenario != "reads";
    const bool silent = scenario == "silent";
    if (!reads && !polls && !silent) {
        std::fprintf(stderr, "zk-bench-bushealth: unknown scenario %s\n", argv[3]);
        return 2;
    }

    FaultRelayProcess relay(program);
    if (!relay.start(simPort)) {
        std::fprintf(stderr, "zk-bench-bushealth: %s\n", qPrintable(relay.errorString()));
        return 1;
    }
    BusSession session;
    QString error;
    if (!session.open(relay.spec(), &error) || !session.waitForState(BusSession::Up, 5000)) {
        std::fprintf(stderr, "zk-bench-bushealth: %s\n", qPrintable(error.isEmpty() ? session.stateReason() : error));
        return 1;
    }
    const int found = int(session.scan(&error).size());
    const int connectionsAfterScan = relay.connections();
    if (silent)
        relay.silence(SilentAddress);

    BusLoad load(&session);
    for (int address = 1; address <= 7; ++address) {
        if (reads)
            load.addReader(address, ReadName, ReadPeriodMs);
        if (polls)
            load.addSubscription(address, {}, PollPeriodMs);
    }
    load.start(durationMs);
    if (reads)
        load.waitForReaders();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(durationMs));

    qint64 callMs = -1;
    QString callError;
    qint64 unsubscribeMs = -1;
    if (silent) {
        BusSession::Error code = BusSession::NoError;
        QElapsedTimer clock;
        clock.start();
        session.read(SilentAddress, ReadName, &callError, &code);
        callMs = clock.elapsed();
        callError = QStringLiteral("%1: %2").arg(QLatin1String(QMetaEnum::fromType<BusSession::Error>().valueToKey(code)),
                                                 callError);
        unsubscribeMs = load.unsubscribe(SilentAddress);
    }
    load.stop();
    const int connections = relay.connections();

    std::printf("%s, %d s, %d modules found, %d connection(s) after the scan\n", scenario.constData(),
                durationMs / 1000, found, connectionsAfterScan);
    int worstReads = -1;
    int worstPolls = -1;
    int worstReader = 0;
    int worstPoller = 0;
    int expectedReads = 0;
    int expectedPolls = 0;
    for (int address = 1; address <= 7; ++address) {
        const BusLoad::Figures r = load.reads(address);
        const BusLoad::Figures p = load.polls(address);
        std::printf("  module %d  reads %-9s failed %-4d slowest %5lld ms   polls %-7s failed %d%s\n", address,
                    reads ? qPrintable(figures(r)) : "-", r.failed, static_cast<long long>(r.slowestMs),
                    polls ? qPrintable(figures(p)) : "-", p.failed,
                    p.firstError.isEmpty() ? "" : qPrintable(QStringLiteral(" (%1)").arg(p.firstError)));
        if (silent && address == SilentAddress)
            continue;
        if (worstReads < 0 || r.done < worstReads) {
            worstReads = r.done;
            worstReader = address;
        }
        if (worstPolls < 0 || p.done < worstPolls) {
            worstPolls = p.done;
            worstPoller = address;
        }
        expectedReads = r.expected;
        expectedPolls = qMax(expectedPolls, p.expected);
    }
    if (silent)
        std::printf("  a read of module %d: %lld ms (%s)\n", SilentAddress, static_cast<long long>(callMs),
                    qPrintable(callError));
    std::printf("result scenario=%s reads=%d/%d reads_module=%d polls=%d/%d polls_module=%d connections=%d new=%d"
                " call_ms=%lld unsubscribe_ms=%lld\n",
                scenario.constData(), reads ? worstReads : -1, expectedReads, worstReader, polls ? worstPolls : -1,
                expectedPolls, worstPoller, connections, connections - connectionsAfterScan, static_cast<long long>(callMs),
                static_cast<long long>(unsubscribeMs));
    relay.stop();
    return 0;
}
