// zk-scan: lists the modules on a control unit's bus, over the TCP relay
// link (-t, default 127.0.0.1) or the RS485 line (-s). Exit status: 0 when at
// least one module answered, 1 when none did (or the link did not open),
// 2 on bad arguments, 128 + the signal's number after SIGINT (130) or SIGTERM,
// which print the modules found so far.

#include "busscanner.h"
#include "frametrace.h"
#include "linkspec.h"
#include "scanreport.h"
#include "stringtohostaddress.h"
#include "toolcli.h"
#include "unitdescription.h"
#include "zkrs485iointerface.h"
#include "zktcpsocketiointerface.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Highest address a range may name; ranges are checked against 0 to this value.
constexpr int MaxBusAddress = 31;
constexpr int MaxTimeoutMs = 60000;
// Used both when --tries is absent and in the help text, so the two always agree.
constexpr int DefaultTries = 2;
constexpr int MaxTries = 100;

enum ExitCode { Found = ToolCli::Success, NoneFound = ToolCli::Failure };
const QString Tool = QStringLiteral("zk-scan");

// Both ends of a socket pair: the signal handler writes a byte into the first, and a socket
// notifier on the second wakes the event loop. A plain write is among the few calls allowed in a
// handler.
int signalPipe[2] = {-1, -1};
// Set by the handler and polled by the connect wait and by main(). It also supplies the exit
// status of 128 plus the signal number.
volatile std::sig_atomic_t caughtSignal = 0;

// Only async-signal-safe work here; the scan learns of it from the event
// loop its waits run. A second signal ends the process the default way.
void onSignal(int number)
{
    caughtSignal = number;
    // Restoring the default action means a second Ctrl-C ends the process at once, even if the
    // scan is slow to notice the first.
    std::signal(number, SIG_DFL);
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}

void cancelOnSignals(BusScanner *scanner)
{
    // If the pair cannot be made, no handler is installed and SIGINT and SIGTERM keep their
    // default action of ending the process without a report.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    // Parented to the scanner, so it lives exactly as long as the object it cancels.
    auto *notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, scanner);
    QObject::connect(notifier, &QSocketNotifier::activated, scanner, [scanner] {
        char byte;
        // The byte is drained so that the read notifier does not fire again for the same signal;
        // the scanner then stops at its next wait.
        [[maybe_unused]] const ssize_t read = ::read(signalPipe[1], &byte, 1);
        scanner->cancel();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls the signal interrupted instead of failing them with EINTR
    // inside the event loop.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

// An IPv4 address as zk-test reads it, any other address, or a host name.
// IPv4 first among a name's addresses: relays (and zk-sim) listen on IPv4.
// To be replaced by LinkSpec's resolution once the tools take link specs.
QHostAddress lookUpHost(const QString &text, QString *error)
{
    const QHostAddress literal = stringToHostAddress(text);
    // A literal address needs no lookup.
    if (!literal.isNull())
        return literal;
    // Digits and dots are a mistyped address, never a name: no lookup.
    static const QRegularExpression numeric(QStringLiteral("^[0-9.]*$"));
    // For example, "192.168.1" is reported as a bad address rather than being sent to DNS as a
    // name.
    if (numeric.match(text).hasMatch()) {
        *error = QStringLiteral("not an IP address: \"%1\"").arg(text);
        return QHostAddress();
    }
    // A blocking lookup; it happens only after every other option has been checked.
    const QHostInfo info = QHostInfo::fromName(text);
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        *error = QStringLiteral("unknown host \"%1\" (%2)").arg(text, info.errorString());
        return QHostAddress();
    }
    // The first IPv4 address wins; with none, the first address of any family is used, so an
    // IPv6-only name still resolves.
    for (const QHostAddress &address : info.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address;
    }
    return info.addresses().constFirst();
}

int fail(const QString &message)
{
    return ToolCli::usageError(Tool, message);
}

// A relay that refuses, or cannot be reached, is known before the first
// probe, with the link's reason. The connect has a time limit of its own;
// a signal ends the wait too. False when the link went down.
bool connected(zkIOInterface *link)
{
    // open() may only start the connection; the loop below waits for it to settle.
    link->open();
    // WaitForMoreEvents sleeps until something happens, and a signal's notifier byte counts as an
    // event, so Ctrl-C ends the wait.
    while (link->linkState() == zkIOInterface::Connecting && caughtSignal == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Any state other than Down counts as up, including Connecting when a signal cut the wait
    // short.
    return link->linkState() != zkIOInterface::Down;
}

std::optional<int> number(const QString &text, int min, int max)
{
    bool ok = false;
    // Base 10 only, so "0x10" or "1e3" is refused. Out-of-range values yield nullopt just like
    // unparsable text.
    const int value = text.toInt(&ok, 10);
    if (!ok || value < min || value > max)
        return std::nullopt;
    return value;
}

// "A-B" or a single address "A".
std::optional<std::pair<int, int>> range(const QString &text)
{
    // For example, "3-7" gives (3, 7), and "5" gives (5, 5) because the missing second capture
    // copies the first. "7-3" and "40" are refused by the check below.
    static const QRegularExpression form(QStringLiteral("^(\\d+)(?:-(\\d+))?$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const auto first = number(match.captured(1), 0, MaxBusAddress);
    const auto last = match.captured(2).isEmpty() ? first : number(match.captured(2), 0, MaxBusAddress);
    if (!first || !last || *first > *last)
        return std::nullopt;
    return std::make_pair(*first, *last);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zk-scan"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION_STRING));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
            "Lists the modules on a ZK5 control unit's bus: address, type, modification, "
            "hardware and firmware version, description and UDID."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption tcpOption({QStringLiteral("t"), QStringLiteral("tcpip")},
            QStringLiteral("Relay server address or host name (default 127.0.0.1). Stronger than -s."),
            QStringLiteral("address"));
    const QCommandLineOption portOption({QStringLiteral("p"), QStringLiteral("port")},
            QStringLiteral("Relay server port (default 9876)."), QStringLiteral("port"));
    const QCommandLineOption serialOption({QStringLiteral("s"), QStringLiteral("serial")},
            QStringLiteral("Scan over the RS485 line on this serial port (e.g. ttyS0)."),
            QStringLiteral("serial port name"));
    const QCommandLineOption rangeOption({QStringLiteral("r"), QStringLiteral("range")},
            QStringLiteral("Addresses to ask, FIRST-LAST or one address (default 0-31)."),
            QStringLiteral("range"));
    const QCommandLineOption timeoutOption({QStringLiteral("w"), QStringLiteral("timeout")},
            QStringLiteral("How long an address may take to answer its type before it counts as "
                           "empty, in ms (default %1).").arg(BusScanner::DefaultScanTimeoutMs),
            QStringLiteral("ms"));
    const QCommandLineOption identityTimeoutOption(QStringLiteral("identity-timeout"),
            QStringLiteral("How long each further question to a module that answered its type "
                           "may take, in ms (default %1).").arg(BusScanner::DefaultIdentityTimeoutMs),
            QStringLiteral("ms"));
    const QCommandLineOption triesOption(QStringLiteral("tries"),
            QStringLiteral("How often each question is asked before it counts as unanswered "
                           "(default %1): an address that stays silent for all tries counts as "
                           "empty. Raise it on a lossy bus.").arg(DefaultTries),
            QStringLiteral("n"));
    const QCommandLineOption jsonOption(QStringLiteral("json"),
            QStringLiteral("Write a JSON array instead of the table; unanswered fields are null."));
    const QCommandLineOption describeOption(QStringLiteral("describe"),
            QStringLiteral("Write a starting unit description (YAML) for the modules found instead "
                           "of the table: every readable value with an empty label and unit, to "
                           "fill in and load into zk-panel, zk-tango or Python."));
    const QCommandLineOption traceOption(QStringLiteral("trace"),
            QStringLiteral("Print every frame sent and received on standard error: time, "
                           "direction, address, command and payload in hex."));
    parser.addOptions({tcpOption, portOption, serialOption, rangeOption, timeoutOption,
                       identityTimeoutOption, triesOption, jsonOption, describeOption, traceOption});
    // parse() is used rather than process(), so errors leave through the tool's own usage-error
    // exit code.
    if (!parser.parse(app.arguments()))
        return fail(ToolCli::parseError(parser));
    // Help and version are handled here because parse() does not act on them itself; both exit
    // with status 0.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return Found;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("zk-scan %s\n", PROJECT_VERSION_STRING);
        return Found;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(ToolCli::unexpectedArgument(parser.positionalArguments().first()));

    // Both options replace the table, so only one of them can be honoured.
    if (parser.isSet(jsonOption) && parser.isSet(describeOption))
        return fail(QStringLiteral("--json and --describe exclude each other"));

    // Every setting is applied to the scanner before any link exists, so a bad argument fails
    // without touching the bus.
    BusScanner scanner;
    if (parser.isSet(rangeOption)) {
        const auto value = range(parser.value(rangeOption));
        if (!value)
            return fail(QStringLiteral("bad range \"%1\" (FIRST-LAST, 0 to %2)")
                                .arg(parser.value(rangeOption)).arg(MaxBusAddress));
        scanner.setRange(quint8(value->first), quint8(value->second));
    }
    if (parser.isSet(timeoutOption)) {
        const auto value = number(parser.value(timeoutOption), 1, MaxTimeoutMs);
        if (!value)
            return fail(QStringLiteral("bad timeout \"%1\" (1 to %2 ms)")
                                .arg(parser.value(timeoutOption)).arg(MaxTimeoutMs));
        scanner.setScanTimeout(*value);
    }

    if (parser.isSet(identityTimeoutOption)) {
        const auto value = number(parser.value(identityTimeoutOption), 1, MaxTimeoutMs);
        if (!value)
            return fail(QStringLiteral("bad identity timeout \"%1\" (1 to %2 ms)")
                                .arg(parser.value(identityTimeoutOption)).arg(MaxTimeoutMs));
        scanner.setIdentityTimeout(*value);
    }
    int tries = DefaultTries;
    if (parser.isSet(triesOption)) {
        const auto value = number(parser.value(triesOption), 1, MaxTries);
        if (!value)
            return fail(QStringLiteral("bad number of tries \"%1\" (1 to %2)")
                                .arg(parser.value(triesOption)).arg(MaxTries));
        tries = *value;
    }
    // One tries value serves both the empty-address probe and the identity questions. It is also
    // passed to the completeness note so the printed advice matches.
    scanner.setProbeTries(tries);
    scanner.setIdentityTries(tries);

    // The host last: a name is looked up only for a command line that holds.
    std::unique_ptr<zkIOInterface> link;
    QString linkName;
    bool overTcp = false;
    // TCP is chosen when -t is given, even alongside -s, or when neither is given, which uses the
    // default host.
    if (parser.isSet(tcpOption) || !parser.isSet(serialOption)) {
        const QString hostText = parser.isSet(tcpOption) ? parser.value(tcpOption) : QStringLiteral("127.0.0.1");
        quint16 port = zkTcpSocketIOInterface::DefaultPort;
        if (parser.isSet(portOption)) {
            const auto value = number(parser.value(portOption), 1, 65535);
            if (!value)
                return fail(QStringLiteral("bad port \"%1\"").arg(parser.value(portOption)));
            port = quint16(*value);
        }
        QString error;
        const QHostAddress host = lookUpHost(hostText, &error);
        // lookUpHost() has already filled in the error text for a null address.
        if (host.isNull())
            return fail(error);
        // The one link factory, with the address already looked up.
        LinkSpec spec;
        spec.kind = LinkSpec::Tcp;
        spec.host = host.toString();
        spec.port = port;
        link = spec.createLink();
        linkName = QStringLiteral("%1 port %2").arg(host.toString()).arg(port);
        overTcp = true;
    } else {
        LinkSpec spec;
        spec.kind = LinkSpec::Rs485;
        spec.serialPort = parser.value(serialOption);
        link = spec.createLink();
        // The serial link is named by its port name as typed.
        linkName = parser.value(serialOption);
    }

    scanner.setLink(link.get());
    // Frame tracing works through logging filter rules, so it takes effect for every frame sent
    // after this point.
    if (parser.isSet(traceOption))
        QLoggingCategory::setFilterRules(FrameTrace::enablingRule());

    // Installed before connecting, so a signal can also end the TCP connect wait.
    cancelOnSignals(&scanner);
    // Only the TCP link is waited on. A serial link counts as up here, and a port that fails to
    // open surfaces later as LinkFailed.
    const bool linkUp = !overTcp || connected(link.get());
    // A signal during the connect skips the scan entirely, leaving an empty module list.
    if (linkUp && caughtSignal == 0)
        scanner.scan();
    // After a cancel this still holds the modules found before it, which the report prints.
    const QList<BusModule> modules = scanner.modules();
    // A signal that arrives after the scan has finished still counts as an interruption.
    const bool interrupted = caughtSignal != 0 || scanner.lastResult() == BusScanner::Cancelled;
    QByteArray report;
    if (parser.isSet(describeOption))
        report = UnitDescription::skeleton(modules);
    else
        report = parser.isSet(jsonOption) ? ScanReport::json(modules) : ScanReport::table(modules);
    // The table is printed only when some module answered. JSON and describe output are always
    // written, so a script reading them gets an empty document rather than nothing.
    if (parser.isSet(jsonOption) || parser.isSet(describeOption) || !modules.isEmpty())
        std::fwrite(report.constData(), 1, size_t(report.size()), stdout);
    // Flushed before any message goes to standard error, so that in combined output the report
    // comes first.
    std::fflush(stdout);

    const QString reason = link->linkStateReason();
    // At most one of these three failure lines is printed, and none after an interruption.
    if (!interrupted && !linkUp) {
        ToolCli::printError(ToolCli::failureLine(Tool, ToolCli::cannotConnect(linkName, reason)));
    } else if (!interrupted && scanner.lastResult() == BusScanner::LinkFailed) {
        // The serial link's reason already names the port.
        const QString problem = overTcp ? ToolCli::cannotConnect(linkName, reason)
                : !reason.isEmpty()     ? reason
                                        : ToolCli::cannotOpen(linkName, QStringLiteral("the port did not open"));
        ToolCli::printError(ToolCli::failureLine(Tool, problem));
    } else if (!interrupted && modules.isEmpty()) {
        // A link that went down during the scan says why nothing answered.
        const QString why = link->linkState() == zkIOInterface::Down && !reason.isEmpty()
                ? QStringLiteral(" (link down: %1)").arg(reason) : QString();
        ToolCli::printError(ToolCli::failureLine(Tool, QStringLiteral("no module answered on %1%2").arg(linkName, why)));
    }
    // The late-answer hint is printed even after an interruption, since the modules found so far
    // may already show it.
    const QString late = ScanReport::lateNote(modules, scanner.scanTimeout(), MaxTimeoutMs);
    if (!late.isEmpty())
        std::fprintf(stderr, "zk-scan: %s\n", qPrintable(late));
    if (interrupted) {
        std::fprintf(stderr, "zk-scan: interrupted; %d module(s) found so far\n", int(modules.size()));
        // For example, SIGINT (2) gives exit status 130.
        return 128 + int(caughtSignal);
    }
    // Last, so a script reads how complete the list above is.
    const QString completeness = ScanReport::completenessNote(modules, scanner.statistics(), tries);
    if (!completeness.isEmpty())
        std::fprintf(stderr, "zk-scan: %s\n", qPrintable(completeness));
    return modules.isEmpty() ? NoneFound : Found;
}
