// zk-web: records the values of control units and serves them to browsers,
// Prometheus and scripts. Exit status: 0 after SIGINT or SIGTERM, 1 when it
// cannot start (port taken, data folder unusable, bad description), 2 for a
// command line or configuration it does not understand.

#include "linkspec.h"
#include "webservice.h"
#include "websettings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QLockFile>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// main returns one of these on every path, either directly or through fail.
enum ExitCode { Ended = 0, RuntimeFailure = 1, UsageError = 2 };

// The two ends of a connected socket pair: the signal handler writes to element 0 and the event
// loop reads element 1. It stays {-1, -1} when socketpair fails.
int signalPipe[2] = {-1, -1};

// Runs in signal context, so it only makes one async-signal-safe write of a byte (the low byte of
// the signal number) and leaves the quitting to the event loop. A failed write is ignored.
void onSignal(int number)
{
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}

// SIGINT and SIGTERM end the event loop, so that the last values are
// written and the database is closed as it should be.
void quitOnSignals()
{
    // SOCK_CLOEXEC keeps both descriptors out of any program this process might exec. If the pair
    // cannot be made, no handler is installed, so SIGINT and SIGTERM keep their default action and
    // end the process without the orderly shutdown.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    // The notifier is parented to the application, which deletes it. A byte written before
    // app.exec() waits in the socket and ends the loop as soon as it starts.
    auto *notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char byte;
        // The byte is read so that the socket does not stay readable and fire again; its value is
        // not used.
        [[maybe_unused]] const ssize_t read = ::read(signalPipe[1], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by these signals resume instead of failing with
    // EINTR; the empty mask blocks no further signals while the handler runs.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

// Prints message to standard error after the program's name and hands code back, so a caller can
// end with "return fail(...)" in one step.
int fail(int code, const QString &message)
{
    std::fprintf(stderr, "zk-web: %s\n", qPrintable(message));
    return code;
}

} // namespace

// Every argument, setting and description file is checked before the data folder is created or
// locked, so a usage error (status 2) changes nothing on disk. Only then is the lock taken,
// signals routed and the service started.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zk-web"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION_STRING));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "Watches ZK5 control units and records every polled value; serves a web page with live values "
            "and history, a JSON API and Prometheus metrics."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption listenOption(QStringLiteral("listen"),
            QStringLiteral("Address and port to serve on (default 127.0.0.1:9880; port 0: any free one)."),
            QStringLiteral("host:port"));
    const QCommandLineOption dataOption(QStringLiteral("data"),
            QStringLiteral("Folder of the history database (default ~/.local/share/zk-web)."), QStringLiteral("dir"));
    const QCommandLineOption descriptionOption(QStringLiteral("description"),
            QStringLiteral("The unit's description file: labels, units, formats, ranges, warning and alarm bounds."),
            QStringLiteral("file"));
    const QCommandLineOption configOption(QStringLiteral("config"),
            QStringLiteral("A YAML file with the listen address, data folder and several units, instead of LINK."),
            QStringLiteral("file"));
    const QCommandLineOption nameOption(QStringLiteral("name"),
            QStringLiteral("The unit's name in URLs, metrics and the history (default \"unit\")."), QStringLiteral("name"));
    const QCommandLineOption pollOption(QStringLiteral("poll"),
            QStringLiteral("Poll period in ms (default 1000)."), QStringLiteral("ms"));
    const QCommandLineOption tokenOption(QStringLiteral("token-file"),
            QStringLiteral("Allow writes, recycles and relay off-periods to requests with this secret "
                           "(Authorization: Bearer TOKEN). Read-only without it."),
            QStringLiteral("file"));
    const QCommandLineOption certOption(QStringLiteral("cert"),
            QStringLiteral("Serve HTTPS with this PEM certificate (with --key)."), QStringLiteral("file"));
    const QCommandLineOption keyOption(QStringLiteral("key"),
            QStringLiteral("The PEM private key of --cert."), QStringLiteral("file"));
    const QCommandLineOption rawOption(QStringLiteral("keep-raw"),
            QStringLiteral("How long every polled value is kept (default 7d)."), QStringLiteral("duration"));
    const QCommandLineOption minuteOption(QStringLiteral("keep-minutes"),
            QStringLiteral("How long the one-minute minimum, mean and maximum are kept (default 365d)."),
            QStringLiteral("duration"));
    const QCommandLineOption hostOption(QStringLiteral("allow-host"),
            QStringLiteral("A host name the page may be reached by, beyond IP addresses, localhost and this "
                           "machine's name (repeatable)."),
            QStringLiteral("name"));
    parser.addOptions({listenOption, dataOption, descriptionOption, configOption, nameOption, pollOption, tokenOption,
                       certOption, keyOption, rawOption, minuteOption, hostOption});
    parser.addPositionalArgument(QStringLiteral("LINK"),
            QStringLiteral("The unit: tcp://HOST[:PORT] (its relay) or rs485:PORT (a serial port)."));
    // parse() is used rather than process() so that errors leave with UsageError through fail and
    // help and version are handled below.
    if (!parser.parse(app.arguments()))
        return fail(UsageError, parser.errorText());
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return Ended;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("zk-web %s\n", PROJECT_VERSION_STRING);
        return Ended;
    }

    WebSettings settings;
    // The default folder is set before the configuration file is read, so the file and then --data
    // can replace it.
    settings.dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QString error;
    const QStringList links = parser.positionalArguments();
    // With --config every unit comes from the file, so a positional LINK and the one-unit options
    // are refused rather than combined.
    if (parser.isSet(configOption)) {
        if (!links.isEmpty())
            return fail(UsageError, QStringLiteral("give either LINK or --config, not both"));
        if (parser.isSet(descriptionOption) || parser.isSet(nameOption))
            return fail(UsageError, QStringLiteral("--description and --name are for one unit: use the file's units"));
        if (!WebSettings::loadFile(parser.value(configOption), &settings, &error))
            return fail(UsageError, error);
    } else {
        // Without --config exactly one LINK makes one unit; none, or more than one, is a usage
        // error with its own message.
        if (links.size() != 1)
            return fail(UsageError, links.isEmpty() ? QStringLiteral("no LINK given (see --help)")
                                                    : QStringLiteral("one LINK only; several units need --config"));
        UnitMonitor::Settings unit;
        // The name goes into URLs, metrics and the history, so isUnitName checks it; without
        // --name it is "unit".
        unit.id = parser.isSet(nameOption) ? parser.value(nameOption) : QStringLiteral("unit");
        if (!WebSettings::isUnitName(unit.id))
            return fail(UsageError, QStringLiteral("bad --name \"%1\": letters, digits, '.', '_' and '-' only").arg(unit.id));
        unit.link = links.constFirst();
        LinkSpec spec;
        // The link is parsed only to reject a malformed one now; spec is not kept and unit.link
        // holds the text as given.
        if (!LinkSpec::parse(unit.link, &spec, &error))
            return fail(UsageError, QStringLiteral("bad LINK \"%1\": %2").arg(unit.link, error));
        // An empty value (no --description) means the unit has no description file, and the check
        // further down skips it.
        unit.descriptionPath = parser.value(descriptionOption);
        settings.units.append(unit);
    }
    // The command line wins over the file.
    if (parser.isSet(listenOption)
        && !WebSettings::parseListen(parser.value(listenOption), &settings.listenAddress, &settings.port, &error))
        return fail(UsageError, error);
    if (parser.isSet(dataOption))
        settings.dataDir = parser.value(dataOption);
    if (parser.isSet(tokenOption))
        settings.tokenFile = parser.value(tokenOption);
    if (parser.isSet(certOption))
        settings.certFile = parser.value(certOption);
    if (parser.isSet(keyOption))
        settings.keyFile = parser.value(keyOption);
    if (parser.isSet(pollOption)) {
        bool ok = false;
        // toInt takes only a plain integer, so "1s" or "1.5" fails; --poll 500 passes when 500
        // lies between MinPollMs and MaxPollMs inclusive.
        settings.pollMs = parser.value(pollOption).toInt(&ok);
        if (!ok || settings.pollMs < WebSettings::MinPollMs || settings.pollMs > WebSettings::MaxPollMs)
            return fail(UsageError, QStringLiteral("bad --poll \"%1\" (%2 to %3 ms)")
                                            .arg(parser.value(pollOption)).arg(WebSettings::MinPollMs)
                                            .arg(WebSettings::MaxPollMs));
    }
    // Both retention options share one parse-and-report loop, each pair tying an option to the
    // field it fills. The error names the option by its first name, e.g. bad --keep-raw "3x".
    const std::pair<const QCommandLineOption *, qint64 *> durations[] = {
        {&rawOption, &settings.retention.rawMs}, {&minuteOption, &settings.retention.minuteMs}};
    for (const auto &[option, target] : durations) {
        if (parser.isSet(*option) && !WebSettings::parseDuration(parser.value(*option), target))
            return fail(UsageError, QStringLiteral("bad --%1 \"%2\" (90s, 30m, 12h, 7d, 52w)")
                                            .arg(option->names().constFirst(), parser.value(*option)));
    }
    // Names are lowered because the origin policy compares lower-case host names; repeated options
    // are all appended.
    for (const QString &host : parser.values(hostOption))
        settings.allowedHosts.append(host.toLower());
    // check() runs after every override, so values from the file and from the command line are
    // judged together.
    if (!settings.check(&error))
        return fail(UsageError, error);
    // Each description file is loaded here only so that a bad one is reported with status 2 before
    // anything starts; the loaded description is then dropped.
    for (const UnitMonitor::Settings &unit : std::as_const(settings.units)) {
        UnitDescription description;
        if (!unit.descriptionPath.isEmpty() && !UnitDescription::load(unit.descriptionPath, &description, &error))
            return fail(UsageError, error);
    }

    // One service per data folder: two would fold the same minutes twice.
    if (!QDir().mkpath(settings.dataDir))
        return fail(RuntimeFailure, QStringLiteral("cannot make the data folder %1").arg(settings.dataDir));
    // The lock file lies inside the data folder, which is why the folder must exist first. Being
    // declared before service, the lock is released only after the service has been destroyed.
    QLockFile lock(QDir(settings.dataDir).filePath(QStringLiteral("zk-web.lock")));
    // With a stale time of 0, age alone never makes another holder's lock stale.
    lock.setStaleLockTime(0);
    // tryLock(0) does not wait, so a second instance on the same folder fails at once with
    // RuntimeFailure.
    if (!lock.tryLock(0)) {
        qint64 pid = 0;
        QString host, application;
        // The holder's process id is read only for the message; if it cannot be read, pid stays 0.
        lock.getLockInfo(&pid, &host, &application);
        return fail(RuntimeFailure, QStringLiteral("the data folder %1 is in use by another zk-web (process %2)")
                                            .arg(settings.dataDir).arg(pid));
    }

    // Installed before the service starts, so a signal during startup is already routed to the
    // event loop.
    quitOnSignals();
    WebService service(settings);
    if (!service.start(&error))
        return fail(RuntimeFailure, error);
    // Flushed so that a script reading stdout through a pipe sees the URL at once, which matters
    // with port 0, where the port is only chosen at start.
    std::printf("zk-web: listening on %s\n", qPrintable(service.url()));
    std::fflush(stdout);
    // The loop runs until quit() comes from the signal path. Its result is ignored: the process
    // returns Ended after service and lock are destroyed, in that order.
    app.exec();
    return Ended;
}
