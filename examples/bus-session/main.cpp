// Drives a control unit through a bus session from a plain thread of its
// own: no QCoreApplication and no event loop anywhere, as in a Python
// interpreter or a CORBA server.
//
//   bus-session SPEC [address [property]]    defaults: 3 firmwareVersion
//   bus-session tcp://127.0.0.1:9876 3 firmwareVersion
//
// Scans, reads the property, then waits (up to 60 s) for the link to go down
// and up again, printing each state, and reads once more. Prints:
//
//   state: Up
//   found: 0 COMMON, 1 SSPD-M0, ...
//   read: 2.4.1
//   waiting for an outage
//   state: Down (<reason>)
//   state: Up
//   read again: 2.4.1
//
// Exits 1 when something does not happen in time.

#include <ZkPlugins/bussession.h>

#include <QString>
#include <QStringList>

#include <cstdio>
#include <thread>

namespace {

const char *stateName(BusSession::State state)
{
    switch (state) {
    case BusSession::Connecting:
        return "Connecting";
    case BusSession::Up:
        return "Up";
    case BusSession::Down:
        return "Down";
    }
    return "?";
}

int run(const QString &spec, int address, const QString &name)
{
    BusSession session;
    QString error;
    if (!session.open(spec, &error)) {
        std::fprintf(stderr, "bus-session: %s\n", qPrintable(error));
        return 1;
    }
    if (!session.waitForState(BusSession::Up, 10000)) {
        std::fprintf(stderr, "bus-session: not up: %s\n", qPrintable(session.stateReason()));
        return 1;
    }
    std::printf("state: Up\n");

    const QList<BusModule> modules = session.scan(&error);
    QStringList found;
    for (const BusModule &module : modules)
        found << QStringLiteral("%1 %2").arg(module.address).arg(ModuleCatalogue::kindName(module.kind));
    std::printf("found: %s\n", qPrintable(found.join(QStringLiteral(", "))));

    const QVariant value = session.read(address, name, &error);
    if (!value.isValid()) {
        std::fprintf(stderr, "bus-session: read: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("read: %s\n", qPrintable(value.toString()));

    // The program that runs this one restarts the unit now.
    std::printf("waiting for an outage\n");
    std::fflush(stdout);
    if (!session.waitForState(BusSession::Down, 60000)) {
        std::fprintf(stderr, "bus-session: the link never went down\n");
        return 1;
    }
    std::printf("state: Down (%s)\n", qPrintable(session.stateReason()));
    std::fflush(stdout);
    if (!session.waitForState(BusSession::Up, 60000)) {
        std::fprintf(stderr, "bus-session: the link did not come back: %s\n", qPrintable(session.stateReason()));
        return 1;
    }
    std::printf("state: %s\n", stateName(session.state()));

    const QVariant again = session.read(address, name, &error);
    if (!again.isValid()) {
        std::fprintf(stderr, "bus-session: read after the outage: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("read again: %s\n", qPrintable(again.toString()));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bus-session SPEC [address [property]]\n");
        return 2;
    }
    const QString spec = QString::fromLocal8Bit(argv[1]);
    const int address = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 3;
    const QString name = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("firmwareVersion");

    // Everything happens on a thread of the program's own, which runs no event loop.
    int status = 1;
    std::thread worker([&] { status = run(spec, address, name); });
    worker.join();
    return status;
}
