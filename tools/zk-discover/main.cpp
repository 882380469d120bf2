// zk-discover: lists the control units that answer on the local networks,
// one address per line.
//
// Exit codes: 0 units answered, 1 nobody answered or the answer port could
// not be opened (then nothing was broadcast), 2 bad arguments.

#include "controlunitdiscovery.h"
#include "toolcli.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstdio>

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
        "Exit codes: 0 units answered, 1 nobody answered or port 9878 taken, 2 bad arguments."));
    // The returned options are kept so that isSet() can test them after parse(), which, unlike
    // process(), handles neither help nor version by itself.
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    // The help text takes its range from the discovery's own constants, so it follows them if they
    // change.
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

    // The application name starts every error line written through ToolCli.
    const QString tool = QCoreApplication::applicationName();
    // parse(), not process(): a bad command line must exit with 2, not 1.
    if (!parser.parse(QCoreApplication::arguments()))
        return ToolCli::usageError(tool, ToolCli::parseError(parser));
    // showHelp(0) and showVersion() print and end the process with status 0, so neither returns
    // here.
    if (parser.isSet(helpOption))
        parser.showHelp(0);
    if (parser.isSet(versionOption))
        parser.showVersion();
    // The tool takes no positional arguments; only the first extra one is named in the message.
    if (!parser.positionalArguments().isEmpty())
        return ToolCli::usageError(tool, ToolCli::unexpectedArgument(parser.positionalArguments().constFirst()));

    ControlUnitDiscovery discovery;
    if (parser.isSet(windowOption)) {
        bool ok = false;
        // A text that is not a whole number leaves ok false; a number that setWindow() refuses
        // fails the same way, and both report the value as typed.
        const int window = parser.value(windowOption).toInt(&ok);
        if (!ok || !discovery.setWindow(window)) {
            return ToolCli::usageError(tool, QStringLiteral("--window wants %1 to %2 ms, not \"%3\"")
                                                     .arg(ControlUnitDiscovery::DefaultWindowMs)
                                                     .arg(ControlUnitDiscovery::MaximumWindowMs)
                                                     .arg(parser.value(windowOption)));
        }
    }
    // Turns on only the discovery category's debug output, which Qt's default message handler
    // writes to standard error.
    if (parser.isSet(debugOption))
        QLoggingCategory::setFilterRules(QStringLiteral("zk.host.discovery.debug=true"));

    // Nothing was broadcast: the answers would have had nowhere to go.
    if (!discovery.run())
        return ToolCli::failure(tool, discovery.errorString());

    const QStringList units = discovery.units();
    for (const QString &unit : units)
        std::printf("%s\n", qPrintable(unit));
    // An empty list is a failure too, so "nobody answered" also exits with 1 even though nothing
    // failed locally.
    return units.isEmpty() ? ToolCli::Failure : ToolCli::Success;
}
