/*
 * Turns the command line into PanelOptions without any QApplication. Qt's single-dash
 * window-system options are first taken out, so QCommandLineParser does not reject them as
 * unknown. The rest is checked in a fixed order, and the first problem becomes an Error result
 * carrying one usage line. Unknown options fail before anything else. --help and --version are
 * answered before any value is checked, so --help next to a bad port still prints the help.
 */
#include "paneloptions.h"

#include "toolcli.h"

#include <QCommandLineParser>

namespace {

// Qt's own options, taken by QApplication; the first ones carry a value.
const char *const qtValueOptions[] = {"platform", "platformpluginpath", "platformtheme", "plugin", "display",
                                      "geometry", "qwindowgeometry", "qwindowicon", "qwindowtitle", "style",
                                      "stylesheet", "session", "name", "title", "visual"};
// Options without a value: only the option itself is dropped.
const char *const qtFlagOptions[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// Drops Qt's options, and for a value option written without '=' also the argument after it. For
// example {"zk-panel", "-style", "fusion", "-t", "host"} keeps {"zk-panel", "-t", "host"}, since
// "t" is not in either list. Index 0, the program name, is never dropped. A value option given
// last steps past the end, which just ends the loop.
QStringList withoutQtOptions(const QStringList &arguments)
{
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // Qt takes its options with one dash only.
        if (i > 0 && argument.startsWith(QLatin1Char('-')) && !argument.startsWith(QLatin1String("--"))) {
            // The name is the text after the dash up to any '='; "-style=fusion" gives "style",
            // with its value inside the same argument.
            const QString name = argument.mid(1).section(QLatin1Char('='), 0, 0);
            const bool inlineValue = argument.contains(QLatin1Char('='));
            bool taken = false;
            for (const char *option : qtValueOptions) {
                if (name == QLatin1String(option)) {
                    // Without '=' the value is the next argument, so the index skips it along with
                    // the option.
                    if (!inlineValue)
                        ++i;
                    taken = true;
                    break;
                }
            }
            // The || keeps a match already found among the value options; flags are only tried
            // when none matched.
            for (const char *option : qtFlagOptions)
                taken = taken || name == QLatin1String(option);
            if (taken)
                continue;
        }
        kept.append(argument);
    }
    return kept;
}

// Accepts decimal text with surrounding spaces, within low to high inclusive. Text such as "0x10"
// or "12ms" fails because the whole text must be a number. On failure *value is left untouched, so
// the caller's default stays.
bool wholeNumber(const QString &text, int low, int high, int *value)
{
    bool ok = false;
    const int number = text.trimmed().toInt(&ok, 10);
    if (!ok || number < low || number > high)
        return false;
    *value = number;
    return true;
}

// Every error result carries only the usage line; all other fields keep their defaults.
PanelOptions failure(const QString &message)
{
    PanelOptions options;
    options.action = PanelOptions::Action::Error;
    options.error = ToolCli::usageLine(QStringLiteral("zk-panel"), message);
    return options;
}

} // namespace

PanelOptions PanelOptions::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Control panel for Quarlen's control unit (ZK5)"));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("show this help"));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("show the version"));
    const QCommandLineOption host({QStringLiteral("t"), QStringLiteral("tcpip")},
                                  QStringLiteral("connect to the relay server at this address (a name or an IP address)"),
                                  QStringLiteral("address"));
    const QCommandLineOption port({QStringLiteral("p"), QStringLiteral("port")},
                                  QStringLiteral("relay server port, 1 to 65535 (default %1)").arg(DefaultPort),
                                  QStringLiteral("port"));
    const QCommandLineOption serial({QStringLiteral("s"), QStringLiteral("serial")},
                                    QStringLiteral("connect through this RS485 serial port"), QStringLiteral("port"));
    const QCommandLineOption period(QStringLiteral("period"),
                                    QStringLiteral("poll period in ms, %1 to %2 (default %3)")
                                            .arg(MinPeriodMs)
                                            .arg(MaxPeriodMs)
                                            .arg(DefaultPeriodMs),
                                    QStringLiteral("ms"));
    const QCommandLineOption log(QStringLiteral("log"),
                                 QStringLiteral("append every polled value to this CSV file as it arrives"),
                                 QStringLiteral("file"));
    const QCommandLineOption description(QStringLiteral("description"),
                                         QStringLiteral("load this unit description (labels, units, warning and "
                                                        "alarm bounds of the values)"),
                                         QStringLiteral("file"));
    parser.addOptions({help, version, host, port, serial, period, log, description});

    // parse() rather than process(): a bad argument becomes an Error result instead of ending the
    // program inside the parser.
    if (!parser.parse(withoutQtOptions(arguments)))
        return failure(ToolCli::parseError(parser));

    PanelOptions options;
    if (parser.isSet(help)) {
        options.action = Action::Help;
        // The placeholder Qt puts for the executable's name is replaced by the program's name.
        options.text = parser.helpText().replace(QLatin1String("<executable_name>"), QLatin1String("zk-panel"));
        return options;
    }
    if (parser.isSet(version)) {
        options.action = Action::Version;
        return options;
    }
    if (!parser.positionalArguments().isEmpty())
        return failure(ToolCli::unexpectedArgument(parser.positionalArguments().first()));
    // Two ways to connect at once are refused, rather than one of them quietly winning.
    if (parser.isSet(host) && parser.isSet(serial))
        return failure(QStringLiteral("--tcpip and --serial exclude each other"));
    // The port is checked only when given; otherwise DefaultPort stays, since wholeNumber writes
    // options.port only on success.
    if (parser.isSet(port) && !wholeNumber(parser.value(port), 1, 65535, &options.port))
        return failure(QStringLiteral("--port needs a number from 1 to 65535, not '%1'").arg(parser.value(port)));
    // Recorded before the range check so the caller can tell a given period from the default; an
    // out-of-range period still ends in failure below.
    options.periodGiven = parser.isSet(period);
    if (parser.isSet(period) && !wholeNumber(parser.value(period), MinPeriodMs, MaxPeriodMs, &options.periodMs))
        return failure(QStringLiteral("--period needs a number of milliseconds from %1 to %2, not '%3'")
                               .arg(MinPeriodMs)
                               .arg(MaxPeriodMs)
                               .arg(parser.value(period)));
    if (parser.isSet(host)) {
        // Trimmed, so an address of only spaces counts as missing.
        options.host = parser.value(host).trimmed();
        if (options.host.isEmpty())
            return failure(QStringLiteral("--tcpip needs an address"));
    }
    if (parser.isSet(serial)) {
        options.serial = parser.value(serial).trimmed();
        if (options.serial.isEmpty())
            return failure(QStringLiteral("--serial needs a port name"));
    }
    if (parser.isSet(log)) {
        // File names are not trimmed, so spaces in them are kept; only a wholly empty name is
        // refused.
        options.logFile = parser.value(log);
        if (options.logFile.isEmpty())
            return failure(QStringLiteral("--log needs a file name"));
    }
    if (parser.isSet(description)) {
        options.descriptionFile = parser.value(description);
        if (options.descriptionFile.isEmpty())
            return failure(QStringLiteral("--description needs a file name"));
    }
    return options;
}
