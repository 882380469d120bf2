// The C++ side of bench/python-read.py: COUNT reads of one property through
// BusSession, timed, as the Python module does them.
//   zk-bench-session-read SPEC ADDRESS NAME COUNT
// Prints "seconds S errors E".

#include "bussession.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: zk-bench-session-read SPEC ADDRESS NAME COUNT\n");
        return 2;
    }
    const QString spec = QString::fromLocal8Bit(argv[1]);
    const int address = std::atoi(argv[2]);
    const QString name = QString::fromLocal8Bit(argv[3]);
    const int count = std::atoi(argv[4]);

    BusSession session;
    QString error;
    if (!session.open(spec, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    session.waitForState(BusSession::Up, 5000);
    if (!session.hasModule(address))
        session.scan();
    // One read before the clock starts, as the Python side reads once to find the module.
    session.read(address, name);
    int errors = 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < count; ++i) {
        if (!session.read(address, name).isValid())
            ++errors;
    }
    std::printf("seconds %.4f errors %d\n", clock.nsecsElapsed() / 1e9, errors);
    return 0;
}
