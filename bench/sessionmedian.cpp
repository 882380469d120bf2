// Reads one property through a BusSession from a thread without an event
// loop, as zk-tango's request threads do, and prints the median time of a
// read: the session's share of a Tango read (bench/tango-read.py).
//   zk-bench-session-median LINK ADDRESS NAME COUNT
#include "bussession.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char *argv[])
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s LINK ADDRESS NAME COUNT\n", argv[0]);
        return 2;
    }
    BusSession session;
    QString error;
    if (!session.open(QString::fromLocal8Bit(argv[1]), &error) || !session.waitForState(BusSession::Up, 5000)) {
        std::fprintf(stderr, "%s\n", qPrintable(error.isEmpty() ? session.stateReason() : error));
        return 1;
    }
    const int address = std::atoi(argv[2]);
    const QString name = QString::fromLocal8Bit(argv[3]);
    for (int i = 0; i < 100 && !session.hasModule(address); ++i)
        session.scan();
    std::vector<double> ms;
    for (int i = 0, count = std::atoi(argv[4]); i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!session.read(address, name, &error).isValid()) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("BusSession::read median %.3f ms over %zu reads\n", ms[ms.size() / 2], ms.size());
    return 0;
}
