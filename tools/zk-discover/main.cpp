// zk-discover: lists the control units that answer on the local networks,
// one address per line.
//
// Exit codes: 0 units answered, 1 nobody answered, 2 bad arguments or the
// answer port could not be opened (then nothing was broadcast).

#include "controlunitdiscovery.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstdio>

namespace {

enum ExitCode { Answered = 0, NobodyAnswered = 1, Failed = 2 };

int fail(const QString &message)
{
    std::fprintf(stderr, "zk-discover: %s\n", qPrintable(message));
    return Failed;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zk-discover"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZK_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Broadcasts a discovery query (UDP port 9877) on every local network that can carry "
        "broadcasts and prints the addresses of the control units that answer (TCP port 9878), "
        "one per line; the host itself is 127.0.0.1.\n"
        "Exit codes: 0 units answered, 1 nobody answered, 2 bad arguments or port 9878 taken."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption windowOption(
        { QStringLiteral("w"), QStringLiteral("window") },
        QStringLiteral("Wait this long for answers, %1 to %2 ms (default %1).")
                .arg(ControlUnitDiscovery::DefaultWindowMs)
                .arg(ControlUnitDiscovery::MaximumWindowMs),
        QStringLiteral("ms"));
    const QCommandLineOption debugOption(
        { QStringLiteral("d"), QStringLiteral("debug") },
        QStringLiteral("Log the discovery's steps on standard error."));
    parser.addOptions({ windowOption, debugOption });

    // parse(), not process(): a bad command line must exit with 2, not 1.
    if (!parser.parse(QCoreApplication::arguments()))
        return fail(parser.errorText() + QStringLiteral(" (see --help)"));
    if (parser.isSet(helpOption))
        parser.showHelp(0);
    if (parser.isSet(versionOption))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty()) {
        return fail(QStringLiteral("unexpected argument \"%1\" (see --help)")
                            .arg(parser.positionalArguments().constFirst()));
    }

    ControlUnitDiscovery discovery;
    if (parser.isSet(windowOption)) {
        bool ok = false;
        const int window = parser.value(windowOption).toInt(&ok);
        if (!ok || !discovery.setWindow(window)) {
            return fail(QStringLiteral("--window wants %1 to %2 ms, not \"%3\"")
                                .arg(ControlUnitDiscovery::DefaultWindowMs)
                                .arg(ControlUnitDiscovery::MaximumWindowMs)
                                .arg(parser.value(windowOption)));
        }
    }
    if (parser.isSet(debugOption))
        QLoggingCategory::setFilterRules(QStringLiteral("zk.host.discovery.debug=true"));

    if (!discovery.run())
        return fail(discovery.errorString());

    const QStringList units = discovery.units();
    for (const QString &unit : units)
        std::printf("%s\n", qPrintable(unit));
    return units.isEmpty() ? NobodyAnswered : Answered;
}
