// One behaviour across the command-line tools, as their manual pages say: a
// bad command line is one line on standard error ending with "; see --help"
// and exit status 2, before anything reaches a bus or a network; a link or
// port that does not open is one line saying why and status 1; --help and
// --version print on standard output and exit 0. The pages' footers name the
// version, and the completions offer files, serial ports and hosts where an
// option takes them. zk-test keeps its own, older conventions.

#include "pseudoterminal.h"

#include <QDir>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Looks up a tool's program path, which is compiled in as a macro. An unknown name, or a path left
// empty at build time, gives an empty string, and every test turns that into a skip.
QString programOf(const QString &tool)
{
    static const QHash<QString, QString> programs = {
        {QStringLiteral("zk-test"), QStringLiteral(ZK_TEST_PATH)},
        {QStringLiteral("zk-sim"), QStringLiteral(ZK_SIM_PATH)},
        {QStringLiteral("zk-flash"), QStringLiteral(ZK_FLASH_PATH)},
        {QStringLiteral("zk-discover"), QStringLiteral(ZK_DISCOVER_PATH)},
        {QStringLiteral("zk-scan"), QStringLiteral(ZK_SCAN_PATH)},
        {QStringLiteral("zk-panel"), QStringLiteral(ZK_PANEL_PATH)},
        {QStringLiteral("zk-tango"), QStringLiteral(ZK_TANGO_PATH)}, // empty where Tango is missing
    };
    return programs.value(tool);
}

// The data functions make their rows in this order. zk-test is special-cased wherever its
// conventions differ.
const QStringList AllTools = {"zk-test", "zk-sim", "zk-flash", "zk-discover", "zk-scan", "zk-panel", "zk-tango"};

// Outcome of one run. exitCode stays -1 when the program did not start, was killed after the
// timeout or did not exit normally, so a comparison with 0, 1 or 2 fails.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

// A tool that took its command line would now run: scan, serve or wait.
Run runTool(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
            int timeoutMs = 10000)
{
    QProcess process;
    // The environment is passed in whole, so runtimeFailures can add variables on top of
    // toolEnvironment().
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Run run;
    // A program that does not start leaves out and err empty.
    if (!process.waitForStarted())
        return run;
    // A tool that accepted its arguments and went on to scan, serve or wait is killed after
    // timeoutMs. err then holds the reason, which the failing comparison prints.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Waiting again after kill() lets the killed process finish before the QProcess goes out
        // of scope.
        process.waitForFinished();
        run.err = QStringLiteral("still running after %1 ms").arg(timeoutMs);
        return run;
    }
    if (process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    // Both streams are read only after the process has ended and are kept apart, so a test can
    // require either one to be empty.
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

QProcessEnvironment toolEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Logging rules from the test's own environment are removed, because extra log lines on
    // standard error would break the one-line checks.
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    // The offscreen platform lets a tool that creates a GUI application start without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

// The manual page as installed (troff), without its escapes.
QString manualPage(const QString &tool)
{
    QProcess gzip;
    // The page is read compressed, as installed in the documents directory; for zk-sim that is
    // zk-sim.1.gz there.
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc"), QStringLiteral(ZK_DOCUMENTS_DIR "/%1.1.gz").arg(tool)});
    // A page that cannot be read gives an empty string. exitStatusOf then returns no entries, and
    // the callers' checks fail with the empty text printed.
    if (!gzip.waitForFinished(10000) || gzip.exitCode() != 0)
        return QString();
    // Only the escaped hyphen is undone, so option names such as --help read as typed and can be
    // searched for.
    return QString::fromUtf8(gzip.readAllStandardOutput()).replace(QLatin1String("\\-"), QLatin1String("-"));
}

// Status -> what the page's EXIT STATUS section says of it.
QHash<int, QString> exitStatusOf(const QString &page)
{
    QHash<int, QString> statuses;
    // The section runs from its heading to the next .SH line, or to the end of the page.
    const qsizetype start = page.indexOf(QLatin1String(".SH EXIT STATUS\n"));
    if (start < 0)
        return statuses;
    const qsizetype end = page.indexOf(QLatin1String("\n.SH "), start + 1);
    // Each entry is .TP, then .B with the status, then one line of text. Only that first line of
    // text is kept.
    static const QRegularExpression entry(QStringLiteral("\\.TP\\n\\.B (\\d+)\\n([^\\n]*)"));
    // A length of -1 makes mid take the rest of the page. An entry ".TP", ".B 1", "the link did
    // not open" on three lines gives 1 -> "the link did not open".
    auto matches = entry.globalMatch(page.mid(start, end < 0 ? -1 : end - start));
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        statuses.insert(match.captured(1).toInt(), match.captured(2));
    }
    return statuses;
}

// A port on 127.0.0.1 that refuses: nothing listens there any more.
quint16 closedPort()
{
    QTcpServer probe;
    // The kernel picks a free port for the probe. After close() nothing listens there, so a
    // connect to it is refused. A result of 0 means no port could be had.
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

/*!
 * A listening socket whose queue of accepted connections is full: the
 * kernel drops further connection requests, so a client's connect neither
 * succeeds nor is refused, and times out, as with a relay that vanished.
 */
class FullBacklog
{
public:
    FullBacklog()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // getsockname reuses address and size to learn the port that was chosen.
        socklen_t size = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), size) != 0
                || ::listen(m_listener, 0) != 0
                || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return;
        m_port = ntohs(address.sin_port);
        // Fill the queue until a connect no longer completes.
        for (int i = 0; i < 16; ++i) {
            // Each non-blocking connect completes into the queue until the queue is full. After
            // that the kernel drops the handshake, and the connect stays pending.
            const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            // Every descriptor is kept, including completed ones, so each connection holds its
            // place in the queue until the destructor runs.
            m_clients.append(client);
            ::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address);
            pollfd done = {client, POLLOUT, 0};
            // poll returning 0 means no completion within 300 ms, so the queue is full. If all 16
            // connects completed, m_full stays false and the caller skips.
            if (::poll(&done, 1, 300) == 0) {
                m_full = true;
                return;
            }
        }
    }
    ~FullBacklog()
    {
        for (const int client : std::as_const(m_clients))
            ::close(client);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    FullBacklog(const FullBacklog &) = delete;
    FullBacklog &operator=(const FullBacklog &) = delete;

    bool isFull() const { return m_full; }
    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    QList<int> m_clients;
    quint16 m_port = 0;
    bool m_full = false;
};

} // namespace

class TestToolOptions : public QObject
{
    Q_OBJECT

private slots:
    void badOptions_data();
    void badOptions();
    void runtimeFailures_data();
    void runtimeFailures();
    void helpAndVersion_data();
    void helpAndVersion();
    void manualFooter_data();
    void manualFooter();
    void completion_data();
    void completion();
};

// Each row holds a tool, its arguments, the expected status and the start of standard error.
// badOptions checks the rest of the line itself.
void TestToolOptions::badOptions_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message"); // what standard error starts with

    // The same words from every tool.
    const QHash<QString, QStringList> missingValue = {
        {"zk-sim", {"--port"}},         {"zk-flash", {"--deadline"}}, {"zk-discover", {"--window"}},
        {"zk-scan", {"--port"}},        {"zk-panel", {"--period"}},   {"zk-tango", {"lab1", "-dlist"}},
    };
    // Each tool gets two rows: an unknown option, and a value-taking option given last with
    // nothing after it. zk-tango's instance name comes first, so that only the value is lacking.
    for (const QString &tool : AllTools) {
        if (tool == QLatin1String("zk-test"))
            continue;
        QTest::addRow("%s unknown option", qPrintable(tool))
                << tool << QStringList{"--no-such-option"} << 2
                << tool + ": unknown option '--no-such-option'; see --help";
        // The option without its value is the last argument, for example -dlist for zk-tango, and
        // the expected message names it.
        const QStringList arguments = missingValue.value(tool);
        QTest::addRow("%s missing value", qPrintable(tool))
                << tool << arguments << 2
                << tool + QStringLiteral(": missing value after '%1'; see --help").arg(arguments.constLast());
    }
    // zk-test keeps the command-line parser's own handling: its message, status 1.
    QTest::newRow("zk-test unknown option") << "zk-test" << QStringList{"--no-such-option"} << 1
                                            << "zk-test: Unknown option 'no-such-option'.";

    QTest::newRow("zk-sim stray argument") << "zk-sim" << QStringList{"extra"} << 2
                                           << "zk-sim: unexpected argument 'extra'; see --help";
    // 70000 does not fit in a 16-bit port number. Only the start of the message is fixed.
    QTest::newRow("zk-sim port 70000") << "zk-sim" << QStringList{"--port", "70000"} << 2 << "zk-sim: --port wants";
    QTest::newRow("zk-sim loss text") << "zk-sim" << QStringList{"--loss", "some"} << 2 << "zk-sim: loss wants";
    // Addresses the bus cannot reach: the modules' address field holds 0 to 31.
    QTest::newRow("zk-sim module at 32") << "zk-sim" << QStringList{"--module", "32:common"} << 2
                                         << "zk-sim: bad bus address \"32\"";
    // A second address past 31, this time with another module type.
    QTest::newRow("zk-sim module at 254") << "zk-sim" << QStringList{"--module", "254:sspd-m0"} << 2
                                          << "zk-sim: bad bus address \"254\"";
    // The message ends with ': ' and the tool's reason follows. Only the prefix naming the whole
    // --module value is compared.
    QTest::newRow("zk-sim unknown module option") << "zk-sim" << QStringList{"--module", "3:temp-m0:nonsense=1"}
                                                  << 2 << "zk-sim: --module 3:temp-m0:nonsense=1: ";
    QTest::newRow("zk-sim unknown host") << "zk-sim" << QStringList{"--host", "no such host!"} << 2
                                         << "zk-sim: --host: \"no such host!\" is not an IP address";
    QTest::newRow("zk-flash stray argument") << "zk-flash" << QStringList{"a", "b", "c"} << 2
                                             << "zk-flash: expected a port and an image file; see --help";
    // --deadline's value is the only error here; both positionals are present.
    QTest::newRow("zk-flash deadline text") << "zk-flash" << QStringList{"--wait-for-device", "--deadline", "x", "a", "b"}
                                            << 2 << "zk-flash: --deadline needs";
    QTest::newRow("zk-discover stray argument") << "zk-discover" << QStringList{"extra"} << 2
                                                << "zk-discover: unexpected argument 'extra'; see --help";
    QTest::newRow("zk-discover window text") << "zk-discover" << QStringList{"--window", "long"} << 2
                                             << "zk-discover: --window wants";
    QTest::newRow("zk-scan stray argument") << "zk-scan" << QStringList{"extra"} << 2
                                            << "zk-scan: unexpected argument 'extra'; see --help";
    // A single-dash option gets the same unknown-option message as a long one.
    QTest::newRow("zk-scan short option") << "zk-scan" << QStringList{"-q"} << 2
                                          << "zk-scan: unknown option '-q'; see --help";
    // 0-32 reaches past the last bus address, 31.
    QTest::newRow("zk-scan range past 31") << "zk-scan" << QStringList{"-r", "0-32"} << 2 << "zk-scan: bad range";
    QTest::newRow("zk-scan tries zero") << "zk-scan" << QStringList{"--tries", "0"} << 2 << "zk-scan: bad number of tries";
    // A mistyped address is not looked up as a name.
    QTest::newRow("zk-scan address 10.0.0.300") << "zk-scan" << QStringList{"-t", "10.0.0.300"} << 2
                                                << "zk-scan: not an IP address: \"10.0.0.300\"";
    QTest::newRow("zk-sim address 10.0.0.300") << "zk-sim" << QStringList{"--host", "10.0.0.300"} << 2
                                               << "zk-sim: --host: \"10.0.0.300\" is not an IP address";
    // Here zk-scan's -t reports a name that is not an address as an unknown host, unlike zk-sim's
    // --host above.
    QTest::newRow("zk-scan unknown host") << "zk-scan" << QStringList{"-t", "no such host!"} << 2
                                          << "zk-scan: unknown host \"no such host!\"";
    QTest::newRow("zk-panel stray argument") << "zk-panel" << QStringList{"extra"} << 2
                                             << "zk-panel: unexpected argument 'extra'; see --help";
    // Choosing both a TCP link and a serial one is a command-line error.
    QTest::newRow("zk-panel both links") << "zk-panel" << QStringList{"-t", "127.0.0.1", "-s", "ttyS0"} << 2
                                         << "zk-panel: --tcpip and --serial exclude each other; see --help";
    // Tango's own check would print its usage and end with 255.
    QTest::newRow("zk-tango no instance") << "zk-tango" << QStringList() << 2
                                          << "zk-tango: missing INSTANCE, the first argument; see --help";
    // A Tango option in the instance's place counts as no instance at all.
    QTest::newRow("zk-tango Tango option first") << "zk-tango" << QStringList{"-nodb"} << 2
                                                 << "zk-tango: missing INSTANCE, the first argument; see --help";
    QTest::newRow("zk-tango unknown Tango option") << "zk-tango" << QStringList{"lab1", "-nodbx"} << 2
                                                   << "zk-tango: unknown option '-nodbx'; see --help";
    QTest::newRow("zk-tango second instance") << "zk-tango" << QStringList{"lab1", "lab2"} << 2
                                              << "zk-tango: unexpected argument 'lab2'; see --help";
    // -ORBendPoint is the last argument, so its value is lacking.
    QTest::newRow("zk-tango endpoint missing") << "zk-tango" << QStringList{"lab1", "-nodb", "-ORBendPoint"} << 2
                                               << "zk-tango: missing value after '-ORBendPoint'; see --help";
    // -nodb and -dlist each need a companion: here -nodb lacks an endpoint, and in the next row
    // -dlist lacks -nodb.
    QTest::newRow("zk-tango no database, no endpoint") << "zk-tango" << QStringList{"lab1", "-nodb", "-dlist", "ZkControlUnit::zk/x/unit"}
                                                       << 2 << "zk-tango: -nodb needs -ORBendPoint giop:tcp:HOST:PORT; see --help";
    QTest::newRow("zk-tango device list with a database") << "zk-tango" << QStringList{"lab1", "-dlist", "ZkControlUnit::zk/x/unit"}
                                                           << 2 << "zk-tango: -dlist needs -nodb; see --help";
    // A trace level given as a separate word is taken as a stray argument.
    QTest::newRow("zk-tango trace level apart") << "zk-tango" << QStringList{"lab1", "-v", "4"} << 2
                                                << "zk-tango: unexpected argument '4'; see --help";
    // A property without '=' does not have the DEVICE:NAME=VALUE form.
    QTest::newRow("zk-tango bad property") << "zk-tango" << QStringList{"lab1", "--property", "zk/unit/1"} << 2
                                           << "zk-tango: --property zk/unit/1: expected DEVICE:NAME=VALUE; see --help";
}

void TestToolOptions::badOptions()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    const QString program = programOf(tool);
    if (program.isEmpty())
        QSKIP("not built here");
    const Run run = runTool(program, arguments, toolEnvironment());
    // The status is compared first; on a timeout or crash it is -1, and err says why.
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.out, QString());
    // message is a prefix. When it does not match, the whole of standard error is printed.
    QVERIFY2(run.err.startsWith(message), qPrintable(run.err));
    // Exactly one newline means the message is a single line.
    QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
    // Only status-2 rows must end with '; see --help'. zk-test's status-1 row is held only to its
    // own prefix.
    if (exitCode == 2)
        QVERIFY2(run.err.endsWith(QLatin1String("; see --help\n")), qPrintable(run.err));
    // What the page says of the status.
    QVERIFY2(exitStatusOf(manualPage(tool)).value(exitCode).contains(QLatin1String("command line")),
             qPrintable(exitStatusOf(manualPage(tool)).value(exitCode)));
}

// "<closed>": a port on 127.0.0.1 that refuses; "<taken>": one where the test
// listens; "<backlogged>": one whose listening queue is full.
void TestToolOptions::runtimeFailures_data()
{
    // Rows name their ports by placeholder. runtimeFailures replaces these with real port numbers
    // in the arguments, the environment and the message before the run.
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message"); // the whole line, without the reason when that is the system's
    QTest::addColumn<QString>("manual");  // what the page says of status 1
    QTest::addColumn<QStringList>("environment"); // NAME=VALUE

    QTest::newRow("zk-scan refused") << "zk-scan" << QStringList{"-t", "127.0.0.1", "-p", "<closed>"}
                                     << "zk-scan: cannot connect to 127.0.0.1 port <closed>: connection refused"
                                     << "the link did not open" << QStringList();
    QTest::newRow("zk-scan default host refused") << "zk-scan" << QStringList{"-p", "<closed>"}
                                                  << "zk-scan: cannot connect to 127.0.0.1 port <closed>: connection refused"
                                                  << "the link did not open" << QStringList();
    // Against the full queue the connect neither succeeds nor is refused, so the tool gives up
    // with a timeout.
    QTest::newRow("zk-scan timed out") << "zk-scan" << QStringList{"-p", "<backlogged>", "-r", "0"}
                                       << "zk-scan: cannot connect to 127.0.0.1 port <backlogged>: connection timed out"
                                       << "the link did not open" << QStringList();
    // The whole line is compared, including the system's reason.
    QTest::newRow("zk-scan no serial port") << "zk-scan" << QStringList{"-s", "/dev/zk-no-such-port"}
                                            << "zk-scan: cannot open /dev/zk-no-such-port: No such file or directory"
                                            << "the link did not open" << QStringList();
    // The message ends with ': ', so the system's reason after it is only required to be there.
    QTest::newRow("zk-sim port taken") << "zk-sim" << QStringList{"--port", "<taken>"}
                                       << "zk-sim: cannot listen on 127.0.0.1:<taken>: " << "could not be opened"
                                       << QStringList();
    // Tango's own words, and its status 255 made 1.
    QTest::newRow("zk-tango database refused") << "zk-tango" << QStringList{"lab1"}
                                               << "Can't build connection to TANGO database server, exiting"
                                               << "could not start" << QStringList{"TANGO_HOST=127.0.0.1:<closed>"};
    // zk-flash's failing port: tst_zkflash; zk-discover's taken answer port
    // inside a network of its own (it would broadcast): tst_zkdiscover.
}

void TestToolOptions::runtimeFailures()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QFETCH(QString, manual);
    QFETCH(QStringList, environment);

    if (programOf(tool).isEmpty())
        QSKIP("not built here");
    // taken listens for the whole test, so a tool told to listen on its port finds it in use.
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost));
    std::unique_ptr<FullBacklog> backlogged;
    // The full queue is built only for rows that use it, because detecting it waits 300 ms.
    if (arguments.contains(QLatin1String("<backlogged>"))) {
        backlogged = std::make_unique<FullBacklog>();
        // If the queue cannot be filled, the row is skipped rather than failed.
        if (!backlogged->isFull())
            QSKIP("the kernel took every connection: no queue to fill here");
    }
    // closedPort() runs afresh for each row, so every row gets a port that was just free.
    const QHash<QString, QString> ports = {
        {QStringLiteral("<closed>"), QString::number(closedPort())},
        {QStringLiteral("<taken>"), QString::number(taken.serverPort())},
        {QStringLiteral("<backlogged>"), QString::number(backlogged ? backlogged->port() : 0)},
    };
    // For example, with <closed> at 40123, "port <closed>" in the message becomes "port 40123",
    // matching what the tool prints.
    for (auto it = ports.cbegin(); it != ports.cend(); ++it) {
        arguments.replaceInStrings(it.key(), it.value());
        environment.replaceInStrings(it.key(), it.value());
        message.replace(it.key(), it.value());
    }
    QProcessEnvironment variables = toolEnvironment();
    for (const QString &variable : std::as_const(environment))
        variables.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));

    const Run run = runTool(programOf(tool), arguments, variables);
    // A runtime failure is status 1 for every tool here, zk-tango included.
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QString());
    // A message ending in ': ' leaves the reason to the system. Some text must follow it besides
    // the newline, and the whole must be one line.
    if (message.endsWith(QLatin1String(": "))) {
        // The reason in the system's words, after ours.
        QVERIFY2(run.err.startsWith(message) && run.err.size() > message.size() + 1, qPrintable(run.err));
        QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
    } else {
        // Otherwise the line is compared whole, newline included.
        QCOMPARE(run.err, message + QLatin1Char('\n'));
    }
    // The page's entry for status 1 must contain the row's manual words, and it is printed when it
    // does not.
    QVERIFY2(exitStatusOf(manualPage(tool)).value(1).contains(manual), qPrintable(exitStatusOf(manualPage(tool)).value(1)));
}

void TestToolOptions::helpAndVersion_data()
{
    QTest::addColumn<QString>("tool");
    // One row per tool, named after it.
    for (const QString &tool : AllTools)
        QTest::newRow(qPrintable(tool)) << tool;
}

// What the manual pages are made from: usage, the options, nothing on stderr.
void TestToolOptions::helpAndVersion()
{
    QFETCH(QString, tool);
    const QString program = programOf(tool);
    if (program.isEmpty())
        QSKIP("not built here");
    const Run help = runTool(program, {QStringLiteral("--help")}, toolEnvironment());
    QCOMPARE(help.exitCode, 0);
    // Usage comes first, then an Options: heading on a line of its own, then the -h, --help entry.
    QVERIFY2(help.out.startsWith(QStringLiteral("Usage: ")), qPrintable(help.out));
    QVERIFY(help.out.contains(QStringLiteral("\nOptions:\n")));
    QVERIFY(help.out.contains(QStringLiteral("  -h, --help ")));
    // Nothing may appear on standard error, since the help text is taken from standard output.
    QCOMPARE(help.err, QString());

    const Run version = runTool(program, {QStringLiteral("--version")}, toolEnvironment());
    QCOMPARE(version.exitCode, 0);
    // zk-test keeps the version it has always reported; the other tools follow the project.
    const QString expected = tool == QLatin1String("zk-test") ? QStringLiteral("1.3.0")
                                                              : QStringLiteral(PROJECT_VERSION_STRING);
    // The whole output is one line, for example "zk-test 1.3.0" followed by a newline.
    QCOMPARE(version.out, tool + QLatin1Char(' ') + expected + QLatin1Char('\n'));
}

void TestToolOptions::manualFooter_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("footer");
    for (const QString &tool : AllTools) {
        // zk-test's footer is its own name and fixed version. Every other page names the package,
        // zkplugins, and the project version.
        QTest::newRow(qPrintable(tool)) << tool
                << (tool == QLatin1String("zk-test") ? QStringLiteral("zk-test 1.3.0")
                                                     : QStringLiteral("zkplugins " PROJECT_VERSION_STRING));
    }
}

// The page's footer names what --version says: the package and its version,
// or zk-test's own.
void TestToolOptions::manualFooter()
{
    QFETCH(QString, tool);
    QFETCH(QString, footer);
    if (programOf(tool).isEmpty())
        QSKIP("not built here");
    const QString page = manualPage(tool);
    // MultilineOption lets ^ match at the start of any line. For example, .TH ZK-TEST 1 ""
    // "zk-test 1.3.0" captures ZK-TEST and zk-test 1.3.0.
    static const QRegularExpression title(QStringLiteral("^\\.TH (\\S+) 1 \"\" \"([^\"]*)\""),
                                          QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = title.match(page);
    // If there is no match, the first 300 characters of the page are printed; an unreadable page
    // prints nothing.
    QVERIFY2(match.hasMatch(), qPrintable(page.left(300)));
    // The page's name is the tool's name in capitals.
    QCOMPARE(match.captured(1), tool.toUpper());
    QCOMPARE(match.captured(2), footer);
}

// The words are COMP_WORDS as bash hands them to the completion: it splits
// "--log=file" into "--log", "=", "file". The last word is the one being
// completed. "<dir>" holds values.csv and firmware.bin; "<pts>" is a
// pseudo-terminal (/dev/pts/N), "<pts-name>" its name in /dev (pts/N); the
// host names come from a hosts file naming zk-completion-unit.
void TestToolOptions::completion_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QStringList>("offered"); // each must be offered; none: nothing may be

    // Each of these must be among the candidates when the word after the instance is a single '-'.
    const QStringList tangoOptions = {"-nodb", "-dlist", "-ORBendPoint", "-file=", "-v", "--property"};
    QTest::newRow("zk-panel --log") << QStringList{"zk-panel", "--log", "<dir>/val"} << QStringList{"<dir>/values.csv"};
    // This is split the way bash splits --log=<dir>/val: the '=' is a word of its own, and the
    // value after it still completes to the file.
    QTest::newRow("zk-panel --log=") << QStringList{"zk-panel", "--log", "=", "<dir>/val"}
                                     << QStringList{"<dir>/values.csv"};
    // An empty last word asks for every candidate, and the pseudo-terminal must be among the
    // serial ports.
    QTest::newRow("zk-panel -s") << QStringList{"zk-panel", "-s", ""} << QStringList{"<pts>"};
    QTest::newRow("zk-panel -t") << QStringList{"zk-panel", "-t", "zk-compl"} << QStringList{"zk-completion-unit"};
    // --period takes a number, so nothing may be offered.
    QTest::newRow("zk-panel --period") << QStringList{"zk-panel", "--period", ""} << QStringList();
    QTest::newRow("zk-scan -s") << QStringList{"zk-scan", "-s", ""} << QStringList{"<pts>"};
    // A partly typed /dev/pts/ path still completes to the pseudo-terminal.
    QTest::newRow("zk-scan -s /dev/pts/") << QStringList{"zk-scan", "-s", "/dev/pts/"} << QStringList{"<pts>"};
    // A port given relative to /dev, as pts/N, completes in that same form.
    QTest::newRow("zk-scan --serial pts/") << QStringList{"zk-scan", "--serial", "pts/"} << QStringList{"<pts-name>"};
    QTest::newRow("zk-scan -t") << QStringList{"zk-scan", "-t", "zk-compl"} << QStringList{"zk-completion-unit"};
    // -p takes a port number, so there are no candidates.
    QTest::newRow("zk-scan -p") << QStringList{"zk-scan", "-p", ""} << QStringList();
    // '--' lists the long options, and these three must be among them.
    QTest::newRow("zk-scan options") << QStringList{"zk-scan", "--"} << QStringList{"--serial", "--tcpip", "--json"};
    QTest::newRow("zk-sim --bus") << QStringList{"zk-sim", "--bus", "<dir>/"} << QStringList{"<dir>/values.csv"};
    QTest::newRow("zk-sim --loader-image") << QStringList{"zk-sim", "--loader-image", "<dir>/f"}
                                           << QStringList{"<dir>/firmware.bin"};
    QTest::newRow("zk-sim --host") << QStringList{"zk-sim", "--host", "zk-compl"} << QStringList{"zk-completion-unit"};
    // zk-flash's first positional is the port.
    QTest::newRow("zk-flash port") << QStringList{"zk-flash", ""} << QStringList{"<pts>"};
    QTest::newRow("zk-flash image") << QStringList{"zk-flash", "<pts>", "<dir>/f"} << QStringList{"<dir>/firmware.bin"};
    // --deadline's value, 100, is not counted as a positional, so the word after the port still
    // completes as the image.
    QTest::newRow("zk-flash image after --deadline")
            << QStringList{"zk-flash", "--wait-for-device", "--deadline", "100", "<pts>", "<dir>/f"}
            << QStringList{"<dir>/firmware.bin"};
    QTest::newRow("zk-flash --deadline") << QStringList{"zk-flash", "--deadline", ""} << QStringList();
    QTest::newRow("zk-test -s") << QStringList{"zk-test", "-s", ""} << QStringList{"<pts>"};
    QTest::newRow("zk-tango options") << QStringList{"zk-tango", "lab1", "-"} << tangoOptions;
    QTest::newRow("zk-tango -file=") << QStringList{"zk-tango", "lab1", "-file", "=", "<dir>/val"}
                                     << QStringList{"<dir>/values.csv"};
    // Device names after -dlist are not completed.
    QTest::newRow("zk-tango -dlist") << QStringList{"zk-tango", "lab1", "-nodb", "-dlist", ""} << QStringList();
}

void TestToolOptions::completion()
{
    QFETCH(QStringList, words);
    QFETCH(QStringList, offered);

    const QString tool = words.constFirst();
    // The completion script is read as installed, next to the manual pages.
    const QString script = QStringLiteral(ZK_DOCUMENTS_DIR "/%1.bash").arg(tool);
    if (programOf(tool).isEmpty())
        QSKIP("not built here");
    QVERIFY2(QFile::exists(script), qPrintable(script));

    // Two empty files give the file completions something to offer.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const char *name : {"values.csv", "firmware.bin"}) {
        QFile file(dir.filePath(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // The hosts file reaches bash through HOSTFILE, which bash reads for host-name completion.
    // That way zk-completion-unit is offered without touching the system's files.
    QFile hosts(dir.filePath(QStringLiteral("hosts")));
    QVERIFY(hosts.open(QIODevice::WriteOnly));
    hosts.write("127.0.0.1 zk-completion-unit\n");
    hosts.close();
    // A real pseudo-terminal, so /dev/pts has an entry that exists while the completion runs.
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    // <pts-name> drops the leading /dev/, so /dev/pts/5 becomes pts/5.
    const QHash<QString, QString> values = {
        {QStringLiteral("<dir>"), dir.path()},
        {QStringLiteral("<pts>"), pty.slaveName()},
        {QStringLiteral("<pts-name>"), pty.slaveName().mid(int(qstrlen("/dev/")))},
    };
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        words.replaceInStrings(it.key(), it.value());
        offered.replaceInStrings(it.key(), it.value());
    }

    // As bash calls a completion function: COMP_WORDS, COMP_CWORD, and the
    // command, the word and the word before as arguments.
    const QString run = QStringLiteral(
            "source \"$1\"; shift\n"
            "COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
            "COMP_LINE=\"${COMP_WORDS[*]}\"; COMP_POINT=${#COMP_LINE}\n"
            "function=$(complete -p \"$1\" | sed 's/.*-F \\([^ ]*\\) .*/\\1/')\n"
            "\"$function\" \"$1\" \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
            "printf '%s\\n' \"${COMPREPLY[@]}\"\n");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOSTFILE"), hosts.fileName());
    QProcess bash;
    bash.setProcessEnvironment(environment);
    // bash -c takes "bash" as $0 and the script as $1. The snippet sources the script and shifts,
    // so $@ holds the words; it then finds the function registered with complete -F for the tool,
    // calls it and prints COMPREPLY one entry per line.
    bash.start(QStringLiteral("bash"), QStringList{QStringLiteral("-c"), run, QStringLiteral("bash"), script} + words);
    QVERIFY(bash.waitForFinished(10000));
    QCOMPARE(bash.exitCode(), 0);
    // Anything on standard error, such as an error inside the completion function, fails the row.
    QCOMPARE(bash.readAllStandardError(), QByteArray());
    // Empty lines are dropped, so an empty COMPREPLY gives no candidates.
    const QStringList replies = QString::fromLocal8Bit(bash.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (offered.isEmpty())
        QVERIFY2(replies.isEmpty(), qPrintable(replies.join(QLatin1Char(' '))));
    // Other candidates may be offered as well; only the listed ones are required.
    for (const QString &candidate : std::as_const(offered))
        QVERIFY2(replies.contains(candidate), qPrintable(candidate + QLatin1String(" not in: ") + replies.join(QLatin1Char(' '))));
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication. The tests only start processes, open
// sockets and read files.
QTEST_GUILESS_MAIN(TestToolOptions)
#include "tst_tooloptions.moc"
