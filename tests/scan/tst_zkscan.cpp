// zk-scan as a user runs it, against zk-sim over TCP and over the RS485 line.

#include "gpioregisterfile.h"
#include "simprocess.h"
#include "unitdescription.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include <csignal>

namespace {

// Result of one zk-scan run. Every test checks the exit code first, so -1 makes a hung or crashed
// run fail there.
struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the built zk-scan at ZK_SCAN_PATH and gives it 30 s to finish. Stdout and stderr are read
// only after it exits, so a test sees each stream whole. On a timeout the process is killed,
// exitCode stays -1 and err is set to "zk-scan hung", so the failing assertion shows a readable
// reason.
Run zkScan(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(ZK_SCAN_PATH), arguments);
    Run run;
    if (!process.waitForFinished(30000)) {
        process.kill();
        // Waits for the killed process to end before the QProcess goes out of scope.
        process.waitForFinished();
        run.err = "zk-scan hung";
        return run;
    }
    // A crash (CrashExit) maps to -1, so it can never equal the expected codes 0, 1 or 2.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// The unanswered fields of a JSON module, or -1 when a field is neither text nor null.
int nullFields(const QJsonObject &module)
{
    // Only the six answered fields are checked; "address", "complete" and "late" are not counted.
    // For example, a module with every field a string except a null udid gives 1.
    int nulls = 0;
    for (const char *key : {"type", "modification", "hardwareVersion", "firmwareVersion", "description", "udid"}) {
        const QJsonValue value = module.value(QLatin1String(key));
        if (value.isNull())
            ++nulls;
        else if (!value.isString())
            return -1;
    }
    return nulls;
}

// Trims first so that a trailing newline does not leave an empty last element. For example,
// "a\nb\n" gives "b".
QByteArray lastLine(const QByteArray &text)
{
    return text.trimmed().split('\n').last();
}

// The module types zk-sim's default bus answers with, indexed by address. Index i is the type
// expected at address i, so the tests that check types by index assume the scan starts at address
// 0, or they add an offset as lateAnswersAreNoticed does.
const QStringList defaultTypes = {"ZK5-MODULE", "SSPD-M0", "SSPD-M1", "TEMP-M0", "TEMP-M1",
                                  "HEATER-M0", "SIS-BIAS-M0", "SIS-CL-M0"};

} // namespace

// Most tests scan one shared zk-sim started in initTestCase. Tests that need loss, delay, a pty or
// other modules start their own SimProcess and stop it themselves.
class TestZkScan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void table();
    void json();
    void describe();
    void range_data();
    void range();
    void badArguments_data();
    void badArguments();
    void helpAndVersion_data();
    void helpAndVersion();
    void unreachableRelay();
    void tcpIsStrongerThanSerial();
    void rs485Line();

    void lossIsReported();
    void triesFindEveryModule();
    void lateAnswersAreNoticed();
    void interruptPrintsWhatWasFound_data();
    void interruptPrintsWhatWasFound();
    void trace();
    void hostName();

private:
    // Host and port options for the shared simulator, built fresh on each call, so a test can
    // append its own options with <<.
    QStringList tcp() const
    {
        return {QStringLiteral("-t"), m_sim.host().toString(), QStringLiteral("-p"), QString::number(m_sim.port())};
    }

    // Started once for the whole case and stopped in cleanupTestCase, which requires the simulator
    // to exit with 0.
    SimProcess m_sim;
};

void TestZkScan::initTestCase()
{
    QVERIFY2(m_sim.start({}), qPrintable(m_sim.startOutput()));
}

void TestZkScan::cleanupTestCase()
{
    QCOMPARE(m_sim.stop(), 0);
}

void TestZkScan::table()
{
    // Timeouts are generous: a loaded CI machine must not lose a module.
    const Run run = zkScan(tcp() << "-w" << "500" << "-r" << "0-9");
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY(run.err.isEmpty());
    // Nine lines: the header plus the eight default modules at addresses 0-7. Addresses 8 and 9
    // are empty and give no row.
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 9);
    QVERIFY(lines.at(0).startsWith("ADDR  TYPE"));
    // every column starts where its title does
    const QList<int> starts = {int(lines.at(0).indexOf("TYPE")), int(lines.at(0).indexOf("FIRMWARE")),
                               int(lines.at(0).indexOf("UDID"))};
    // Row i+1 is address i. Each cell is read by cutting the line at its column title's offset and
    // taking the first space-separated word. For example, with TYPE at offset 6, "0     ZK5-MODULE
    // ..." cut at 6 starts with "ZK5-MODULE".
    for (int i = 0; i < 8; ++i) {
        const QByteArray &line = lines.at(i + 1);
        QVERIFY2(line.startsWith(QByteArray::number(i) + ' '), line.constData());
        QCOMPARE(line.mid(starts[0]).split(' ').first(), defaultTypes.at(i).toLatin1());
        QCOMPARE(line.mid(starts[1]).split(' ').first(), QByteArray("2.4.1"));
        // UDID is the last column, so everything from its offset to the end of the line must be
        // exactly 24 lowercase hex digits, with no padding.
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{24}$")).match(QString::fromLatin1(line.mid(starts[2]))).hasMatch(),
                 line.constData());
    }
}

void TestZkScan::json()
{
    const Run run = zkScan(tcp() << "--json" << "-w" << "500" << "-r" << "0-9");
    QCOMPARE(run.exitCode, 0);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(run.out, &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    const QJsonArray modules = document.array();
    // One object per module found, in address order; the two empty addresses give nothing.
    QCOMPARE(modules.size(), 8);
    for (int i = 0; i < 8; ++i) {
        const QJsonObject module = modules.at(i).toObject();
        QCOMPARE(module.value("address").toInt(-1), i);
        QCOMPARE(module.value("type").toString(), defaultTypes.at(i));
        QCOMPARE(module.value("hardwareVersion").toString(), QStringLiteral("1.2"));
        QCOMPARE(module.value("udid").toString().size(), 24);
        // With a 500 ms timeout and no loss, every question is answered, so each module is
        // complete.
        QVERIFY(module.value("complete").toBool());
        QVERIFY(module.value("description").toString().endsWith(QLatin1String("(simulated)")));
    }
}

// A starting unit description that loads back as it is.
void TestZkScan::describe()
{
    const Run run = zkScan(tcp() << "--describe" << "-w" << "500" << "-r" << "0-9");
    QCOMPARE(run.exitCode, 0);
    UnitDescription description;
    QString error;
    QVERIFY2(UnitDescription::parse(run.out, QStringLiteral("zk-scan.yaml"), &description, &error),
             qPrintable(error + QLatin1Char('\n') + run.out));
    // The eight modules of the default bus. Address 0 is expected as kind COMMON with no described
    // values, while address 4 keeps its type TEMP-M1.
    QCOMPARE(description.addresses(), (QList<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    QCOMPARE(description.moduleKind(0), QStringLiteral("COMMON"));
    QCOMPARE(description.moduleKind(4), QStringLiteral("TEMP-M1"));
    QVERIFY(description.describedValues(0).isEmpty());
    // Only the first five values are pinned, and their order counts.
    QCOMPARE(description.describedValues(4).mid(0, 5),
             (QStringList{"channelValue0[0]", "channelValue0[1]", "channelValue0[2]", "channelValue0[3]",
                          "channelValue3[0]"}));
    QVERIFY(description.describedValues(3).contains(QStringLiteral("dataValue2")));
}

// Each row gives the options, the expected exit code and the addresses expected in the JSON. "7-8
// with timeout" finds only 7 because 8 is empty on the default bus. "empty part" asks 24 silent
// addresses, so its short 20 ms timeout keeps the run brief and it ends with exit code 1.
void TestZkScan::range_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QList<int>>("addresses");
    QTest::newRow("3-4") << QStringList{"-r", "3-4", "-w", "1000"} << 0 << QList<int>{3, 4};
    QTest::newRow("one address") << QStringList{"--range", "7", "-w", "1000"} << 0 << QList<int>{7};
    QTest::newRow("7-8 with timeout") << QStringList{"-r", "7-8", "--timeout", "300"} << 0 << QList<int>{7};
    QTest::newRow("empty part") << QStringList{"-r", "8-31", "-w", "20"} << 1 << QList<int>{};
}

void TestZkScan::range()
{
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QList<int>, addresses);
    // --json is appended after the row's options, so every row is read as JSON.
    const Run run = zkScan(tcp() + options << QStringLiteral("--json"));
    QCOMPARE(run.exitCode, exitCode);
    QList<int> found;
    // When the exit code is 1 the output may not be a JSON array. fromJson then yields a document
    // whose array() is empty, so found is empty and matches the empty row.
    for (const QJsonValue &module : QJsonDocument::fromJson(run.out).array())
        found << module.toObject().value("address").toInt(-1);
    QCOMPARE(found, addresses);
    if (exitCode == 1)
        QVERIFY(run.err.contains("no module answered"));
}

// Each row is a single invalid command line. No tcp() is added, so a row must fail on its own
// arguments.
void TestZkScan::badArguments_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("range reversed") << QStringList{"-r", "5-2"};
    QTest::newRow("json and describe") << QStringList{"--json", "--describe"};
    QTest::newRow("range past 31") << QStringList{"-r", "0-32"};
    QTest::newRow("range text") << QStringList{"-r", "x"};
    QTest::newRow("range open") << QStringList{"-r", "3-"};
    QTest::newRow("negative range") << QStringList{"-r", "-1"};
    QTest::newRow("timeout zero") << QStringList{"-w", "0"};
    QTest::newRow("timeout text") << QStringList{"--timeout", "soon"};
    QTest::newRow("port zero") << QStringList{"-p", "0"};
    QTest::newRow("port too big") << QStringList{"-p", "70000"};
    QTest::newRow("host unknown") << QStringList{"-t", "not an address!"};
    QTest::newRow("tries zero") << QStringList{"--tries", "0"};
    QTest::newRow("tries text") << QStringList{"--tries", "many"};
    QTest::newRow("identity timeout zero") << QStringList{"--identity-timeout", "0"};
    QTest::newRow("unknown option") << QStringList{"--bogus"};
    QTest::newRow("missing value") << QStringList{"-r"};
    QTest::newRow("positional") << QStringList{"extra"};
}

void TestZkScan::badArguments()
{
    QFETCH(QStringList, options);
    const Run run = zkScan(options);
    // Exit code 2 marks a usage error, apart from 1, which range and unreachableRelay use for
    // "nothing answered" and "cannot connect".
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.out.isEmpty());
    QVERIFY(run.err.startsWith("zk-scan: "));
}

void TestZkScan::helpAndVersion_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QByteArray>("expected");
    // Each option is paired with text that must appear on stdout. The version row joins "zk-scan "
    // and ZK_VERSION as adjacent string literals.
    QTest::newRow("help") << "--help" << QByteArray("--json");
    QTest::newRow("help-all") << "--help-all" << QByteArray("--timeout");
    QTest::newRow("version") << "--version" << QByteArray("zk-scan " ZK_VERSION);
}

// They answer at once and scan nothing, whatever listens on the default port.
void TestZkScan::helpAndVersion()
{
    QFETCH(QString, option);
    QFETCH(QByteArray, expected);
    // Port 1 is added so that a scan, if one started, would find no simulator. Exit 0 and an empty
    // stderr show that none ran.
    const Run run = zkScan({option, "-p", "1"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(expected), run.out.constData());
    QVERIFY(run.err.isEmpty());
}

void TestZkScan::unreachableRelay()
{
    // Listening on port 0 lets the system pick a free loopback port. Closing it leaves a port that
    // refuses connections.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const QString closedPort = QString::number(probe.serverPort());
    probe.close();
    const Run run = zkScan({"-t", "127.0.0.1", "-p", closedPort});
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.out.isEmpty());
    // The whole stderr is compared, trailing newline included, so the wording and the port number
    // must match exactly.
    QCOMPARE(run.err, "zk-scan: cannot connect to 127.0.0.1 port " + closedPort.toLatin1() + ": connection refused\n");
}

void TestZkScan::tcpIsStrongerThanSerial()
{
    // Both a TCP target and a serial device that does not exist are given. Exit 0 and three lines
    // (the header plus addresses 1 and 2) show that the scan went over TCP.
    const Run run = zkScan(tcp() << "-s" << "/dev/zk-scan-no-such-port" << "-r" << "1-2" << "-w" << "1000");
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out.trimmed().split('\n').size(), 3);
}

void TestZkScan::rs485Line()
{
    // Its own simulator on a pty, with only two modules, at addresses 2 and 5.
    SimProcess sim;
    QVERIFY2(sim.start({"--pty", "--module", "2:temp-m1", "--module", "5:heater-m0"}), qPrintable(sim.startOutput()));
    QVERIFY(!sim.ptyPath().isEmpty());
    // The register file must be valid and installed before zk-scan opens the line.
    GpioRegisterFile gpio;
    QVERIFY(gpio.isValid());
    gpio.install();
    const Run run = zkScan({"-s", sim.ptyPath(), "-r", "0-7", "-w", "300", "--json"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QJsonArray modules = QJsonDocument::fromJson(run.out).array();
    QCOMPARE(modules.size(), 2);
    // Results are in address order, so index 0 is address 2 and index 1 is address 5.
    QCOMPARE(modules.at(0).toObject().value("type").toString(), QStringLiteral("TEMP-M1"));
    QCOMPARE(modules.at(1).toObject().value("address").toInt(), 5);
    QCOMPARE(modules.at(1).toObject().value("type").toString(), QStringLiteral("HEATER-M0"));
    QCOMPARE(sim.stop(), 0);
}

// zk-sim's seed fixes which requests are lost, so with these generous
// timeouts (nothing is late on loopback) every run loses the same questions:
// with one try, some of the first four modules' answers are missing.
void TestZkScan::lossIsReported()
{
    SimProcess sim;
    // Same loss and seed as triesFindEveryModule, with no -t, so zk-scan uses its default host.
    QVERIFY2(sim.start({"--loss", "0.5", "--seed", "7"}), qPrintable(sim.startOutput()));
    // With one try, a lost question is never asked again, so its field stays null.
    const Run run = zkScan({"-p", QString::number(sim.port()), "-r", "0-3", "--tries", "1", "-w", "100",
                            "--identity-timeout", "100", "--json"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QJsonArray modules = QJsonDocument::fromJson(run.out).array();
    QVERIFY(!modules.isEmpty());
    int nulls = 0;
    for (const QJsonValue &value : modules) {
        const QJsonObject module = value.toObject();
        const int missing = nullFields(module);
        QVERIFY2(missing >= 0, QJsonDocument(module).toJson().constData());
        // "complete" must be true exactly when none of the six fields is null.
        QCOMPARE(module.value("complete").toBool(), missing == 0);
        // A module is only listed once it has answered its type, so the type is never null here.
        QVERIFY(!module.value("type").isNull()); // a module is listed once it answered its type
        nulls += missing;
    }
    QVERIFY2(nulls > 0, run.out.constData());
    // The last line says how incomplete the list is, in numbers a script can check.
    const QRegularExpression summary(QStringLiteral(
            "^zk-scan: incomplete: (\\d+) answers? missing \\(address(es)? [0-9, -]+\\); (\\d+) of (\\d+) "
            "questions to the modules found went unanswered; an address silent for 1 try counts as empty"));
    // Group 2 is the optional "es", so group 3 is the unanswered-question count and group 4, the
    // total, is not checked. For example, "3 answers missing (addresses 1, 3); 3 of 20 questions
    // ..." gives 3 for both checks.
    const QRegularExpressionMatch match = summary.match(QString::fromUtf8(lastLine(run.err)));
    QVERIFY2(match.hasMatch(), run.err.constData());
    QCOMPARE(match.captured(1).toInt(), nulls);
    QCOMPARE(match.captured(3).toInt(), nulls); // one try each: every unanswered question is a field
    QCOMPARE(sim.stop(), 0);
}

void TestZkScan::triesFindEveryModule()
{
    SimProcess sim;
    QVERIFY2(sim.start({"--loss", "0.5", "--seed", "7"}), qPrintable(sim.startOutput()));
    // Half the questions are lost: ten tries leave a module unfound once in a thousand runs.
    const Run run = zkScan({"-p", QString::number(sim.port()), "-r", "0-3", "--tries", "10", "-w", "100",
                            "--identity-timeout", "100", "--json"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QJsonArray modules = QJsonDocument::fromJson(run.out).array();
    // Enough tries recover every type, in address order.
    QCOMPARE(modules.size(), 4);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(modules.at(i).toObject().value("type").toString(), defaultTypes.at(i));
    // Even with all four found, some questions were still lost, and the summary line says so.
    QVERIFY2(lastLine(run.err).contains("questions to the modules found went unanswered"), run.err.constData());
    QCOMPARE(sim.stop(), 0);
}

// Modules that need 60 ms against the default 50 ms probe timeout: their
// replies arrive while the link waits out the quiet window.
void TestZkScan::lateAnswersAreNoticed()
{
    SimProcess sim;
    // Every module answers 60 ms late. No -w is passed to zk-scan below, so its default probe
    // timeout applies.
    QVERIFY2(sim.start({"--delay", "60"}), qPrintable(sim.startOutput()));
    const Run run = zkScan({"-p", QString::number(sim.port()), "-r", "5-9", "--json"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QJsonArray modules = QJsonDocument::fromJson(run.out).array();
    // Addresses 5, 6 and 7 hold modules; 8 and 9 are empty.
    QCOMPARE(modules.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QJsonObject module = modules.at(i).toObject();
        QCOMPARE(module.value("type").toString(), defaultTypes.at(i + 5));
        // A late module is still complete: its answers were used, only flagged.
        QVERIFY(module.value("late").toBool());
        QVERIFY(module.value("complete").toBool());
    }
    const QRegularExpression note(QStringLiteral(
            "^zk-scan: modules answered after the 50 ms probe timeout: addresses 5-7; try -w (\\d+)$"));
    const QRegularExpressionMatch match = note.match(QString::fromUtf8(lastLine(run.err)));
    QVERIFY2(match.hasMatch(), run.err.constData());
    QVERIFY(match.captured(1).toInt() >= 120); // twice the 60 ms, at least
    // The suggested timeout must stay within a sane bound.
    QVERIFY(match.captured(1).toInt() <= 60000);

    // With that timeout they answer in time.
    const Run again = zkScan({"-p", QString::number(sim.port()), "-r", "5-9", "-w", match.captured(1), "--json"});
    QCOMPARE(again.exitCode, 0);
    // An empty stderr shows that no late note and no incomplete summary were printed.
    QVERIFY2(again.err.isEmpty(), again.err.constData());
    QCOMPARE(QJsonDocument::fromJson(again.out).array().size(), 3);
    for (const QJsonValue &module : QJsonDocument::fromJson(again.out).array())
        QVERIFY(!module.toObject().value("late").toBool());
    QCOMPARE(sim.stop(), 0);
}

void TestZkScan::interruptPrintsWhatWasFound_data()
{
    // Each row pairs a signal with an output format, to check that both the table and the JSON are
    // flushed on interrupt.
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("json");
    QTest::newRow("SIGINT, table") << int(SIGINT) << false;
    QTest::newRow("SIGINT, json") << int(SIGINT) << true;
    QTest::newRow("SIGTERM, table") << int(SIGTERM) << false;
}

// Ctrl-C once the eight modules of the default bus are found, while the
// empty addresses are probed: the eight are printed.
void TestZkScan::interruptPrintsWhatWasFound()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, json);
    QProcess process;
    // The trace tells when address 9 is asked: 0 to 7 are listed by then.
    QStringList arguments = tcp() << "--trace";
    if (json)
        arguments << "--json";
    process.start(QStringLiteral(ZK_SCAN_PATH), arguments);
    QVERIFY(process.waitForStarted());
    QByteArray err;
    // Polls for up to 20 s. Each read drains the stderr buffer, so it is appended to err, and the
    // search for the trace line runs over everything read so far. The wait also ends if zk-scan
    // exits early.
    const bool probing = QTest::qWaitFor([&] {
        err += process.readAllStandardError();
        return err.contains("tx addr 9 ") || process.state() == QProcess::NotRunning;
    }, 20000);
    // If zk-scan already exited, probing is true but the state check fails, and the stderr read so
    // far is shown.
    QVERIFY2(probing && process.state() == QProcess::Running, err.constData());
    // The signal is sent directly with kill(2), because QProcess offers no way to send SIGINT.
    QCOMPARE(::kill(pid_t(process.processId()), signalNumber), 0);
    QVERIFY(process.waitForFinished(10000));
    err += process.readAllStandardError();
    const QByteArray out = process.readAllStandardOutput();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // zk-scan catches the signal and exits normally with 128 plus its number. For example, SIGINT
    // (2) gives 130 and SIGTERM (15) gives 143.
    QCOMPARE(process.exitCode(), 128 + signalNumber);
    if (json) {
        const QJsonArray modules = QJsonDocument::fromJson(out).array();
        QCOMPARE(modules.size(), 8);
        QCOMPARE(modules.at(7).toObject().value("type").toString(), defaultTypes.at(7));
    } else {
        const QList<QByteArray> lines = out.trimmed().split('\n');
        QCOMPARE(lines.size(), 9);
        QVERIFY2(lines.at(8).startsWith("7 "), out.constData());
    }
    QVERIFY2(lastLine(err).contains("interrupted; 8 module(s) found so far"), err.constData());
    // The scan stopped there: no address past the one in flight was asked.
    QVERIFY(!err.contains("tx addr 31 "));
}

void TestZkScan::trace()
{
    // The same scan without --trace, used to show that the trace changes nothing on stdout.
    const Run plain = zkScan(tcp() << "-r" << "3" << "-w" << "500");
    const Run run = zkScan(tcp() << "-r" << "3" << "-w" << "500" << "--trace");
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, plain.out);
    // time, direction, address, command, length, payload in hex: the type question and its answer
    static const QRegularExpression sent(QStringLiteral(
            "^zk\\.trace: \\d\\d:\\d\\d:\\d\\d\\.\\d{6} tx addr 3 cmd 6 len 0$"),
            QRegularExpression::MultilineOption);
    QVERIFY2(sent.match(QString::fromUtf8(run.err)).hasMatch(), run.err.constData());
    // cmd 6 is the type question. Its answer carries the seven bytes of "TEMP-M0", written as
    // space-separated hex.
    const QByteArray answer = "rx addr 3 cmd 6 len 7: " + QByteArray("TEMP-M0").toHex(' ') + '\n';
    QVERIFY2(run.err.contains(answer), run.err.constData());
    // every question of the module and every answer, one line each
    QCOMPARE(run.err.count(" tx addr 3 "), 6);
    QCOMPARE(run.err.count(" rx addr 3 "), 6);
    QCOMPARE(run.err.count('\n'), 12);
}

// A host may be a name.
void TestZkScan::hostName()
{
    // "localhost" reaches the shared simulator only because it listens on loopback.
    QVERIFY(m_sim.host() == QHostAddress::LocalHost);
    const Run run = zkScan({"-t", "localhost", "-p", QString::number(m_sim.port()), "-r", "4", "-w", "500"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // The leading newline ties the match to the start of a row after the header; the address is
    // padded to the type column.
    QVERIFY2(run.out.contains("\n4     TEMP-M1"), run.out.constData());
    // An unresolvable name is a usage error (exit 2), not the exit 1 a refused connection gives.
    const Run unknown = zkScan({"-t", "no such host!", "-p", QString::number(m_sim.port())});
    QCOMPARE(unknown.exitCode, 2);
    QVERIFY2(unknown.err.startsWith("zk-scan: unknown host \"no such host!\""), unknown.err.constData());
}

// The moc include is needed because TestZkScan declares Q_OBJECT in this .cpp file.
QTEST_MAIN(TestZkScan)
#include "tst_zkscan.moc"
