// zk-panel as a program: its command line, and its log file against a real
// zk-sim when the window is killed.

#include "simprocess.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// Tests the zk-panel executable as a separate process, through its command line and the CSV log it
// writes. runPanel starts the program with given arguments and environment and waits up to
// StartTimeoutMs. It returns the exit code, exit status and both output streams. The command-line
// tests remove every display variable, so a pass shows the program answers before it needs a
// window. The log test points an offscreen panel at a SimProcess and kills it with SIGKILL after
// several polls. It then checks the log's header, rows and clock times, and finally starts the
// panel again on the same file to check that a second header is appended.
constexpr int StartTimeoutMs = 10000;
// Used only while waiting for five log lines of one field, which needs a connection and several
// polls, so it is longer than StartTimeoutMs.
constexpr int LogTimeoutMs = 20000;

QString panelProgram()
{
    // ZK_PANEL_PATH has to expand to a string literal, because QStringLiteral accepts nothing
    // else.
    return QStringLiteral(ZK_PANEL_PATH);
}

// The defaults describe a panel that hung: exitCode -1, CrashExit and empty output, so the status
// comparison in each test fails on a timeout.
struct Run {
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QByteArray out;
    QByteArray err;
};

Run runPanel(const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(panelProgram(), arguments);
    Run run;
    // False both when the panel hangs and when it never starts; the kill below does nothing to a
    // process that is not running.
    if (!process.waitForFinished(StartTimeoutMs)) {
        process.kill();
        // Waits for the killed process to end before the QProcess goes out of scope.
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitCode();
    run.status = process.exitStatus();
    // Read only after the process has finished, so each stream holds everything the panel wrote.
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// No display of any kind: what a shell over ssh or a build machine has.
QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM is removed too, so an offscreen setting in the caller's environment cannot
    // stand in for a display.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QLatin1String(name));
    return environment;
}

} // namespace

class TestZkPanelProgram : public QObject
{
    Q_OBJECT

private slots:
    void badCommandLine_data();
    void badCommandLine();
    void helpAndVersionWithoutDisplay_data();
    void helpAndVersionWithoutDisplay();
    void logKeepsLinesWhenKilled();
};

void TestZkPanelProgram::badCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Text that the single error line must contain: the offending option's name, or the stray word
    // itself.
    QTest::addColumn<QString>("names");

    QTest::newRow("port too large") << QStringList{"-p", "70000"} << "--port";
    QTest::newRow("port zero") << QStringList{"--port", "0"} << "--port";
    QTest::newRow("port not a number") << QStringList{"-p", "http"} << "--port";
    QTest::newRow("period not a number") << QStringList{"--period", "abc"} << "--period";
    QTest::newRow("period negative") << QStringList{"--period", "-5"} << "--period";
    QTest::newRow("period zero") << QStringList{"--period", "0"} << "--period";
    QTest::newRow("stray argument") << QStringList{"-t", "127.0.0.1", "extra"} << "extra";
    QTest::newRow("unknown option") << QStringList{"--speed", "3"} << "speed";
    QTest::newRow("missing value") << QStringList{"--period"} << "period";
    // A TCP host and a serial port together are refused, and the message names --serial.
    QTest::newRow("both links") << QStringList{"-t", "127.0.0.1", "-s", "ttyS0"} << "--serial";
}

void TestZkPanelProgram::badCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, names);
    // Checked before a window exists: no display is needed to be told.
    const Run run = runPanel(arguments, withoutDisplay());
    QCOMPARE(run.status, QProcess::NormalExit);
    // Exit code 2 marks a usage error, apart from the 0 that help and version return.
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.out.isEmpty());
    // Exactly one line: it ends with a newline and contains no other newline.
    QVERIFY2(run.err.endsWith('\n') && run.err.count('\n') == 1, run.err.constData());
    QVERIFY2(run.err.startsWith("zk-panel: "), run.err.constData());
    QVERIFY2(run.err.contains(names.toUtf8()), run.err.constData());
}

void TestZkPanelProgram::helpAndVersionWithoutDisplay_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("--help") << "--help" << QByteArray("Usage: zk-panel [options]");
    // -h is checked against a different line of the help text than --help.
    QTest::newRow("-h") << "-h" << QByteArray("--log <file>");
    // The version line must appear whole, newline included, within standard output.
    QTest::newRow("--version") << "--version" << QByteArray("zk-panel " PROJECT_VERSION_STRING "\n");
    QTest::newRow("--help names --description") << "--help" << QByteArray("--description <file>");
}

void TestZkPanelProgram::helpAndVersionWithoutDisplay()
{
    QFETCH(QString, option);
    QFETCH(QByteArray, expected);
    const Run run = runPanel({option}, withoutDisplay());
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(expected), run.out.constData());
    QVERIFY2(run.err.isEmpty(), run.err.constData());
}

void TestZkPanelProgram::logKeepsLinesWhenKilled()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SimProcess sim;
    QVERIFY2(sim.start({}), qPrintable(sim.startOutput()));
    const QString logPath = dir.filePath(QStringLiteral("run.csv"));

    QProcess panel;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the window be created with no display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // What the window remembers stays in the test's directory.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    panel.setProcessEnvironment(environment);
    // Taken before start; the header's time may be up to 1000 ms earlier than this and no later
    // than firstEnd.
    const qint64 firstStart = QDateTime::currentMSecsSinceEpoch();
    panel.start(panelProgram(), {"-t", sim.host().toString(), "-p", QString::number(sim.port()), "--period", "100",
                                 "--log", logPath});
    QVERIFY(panel.waitForStarted(StartTimeoutMs));

    // Lines come while the window polls: wait for a few polls of the temperature module M1.
    auto linesOf = [&logPath](const QByteArray &field) {
        QFile file(logPath);
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        // Matching ",field," finds the field as a whole cell between commas; while the file does
        // not exist yet, the count is 0.
        return int(file.readAll().count(',' + field + ','));
    };
    QTRY_VERIFY_WITH_TIMEOUT(linesOf("channelValue0[3]") >= 5, LogTimeoutMs);
    // No chance to flush or close: whatever reached the file stays there.
    ::kill(pid_t(panel.processId()), SIGKILL);
    QVERIFY(panel.waitForFinished(StartTimeoutMs));
    // CrashExit confirms that the panel ended by the signal rather than by exiting.
    QCOMPARE(panel.exitStatus(), QProcess::CrashExit);
    const qint64 firstEnd = QDateTime::currentMSecsSinceEpoch();

    QFile file(logPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    // Every poll is written whole, so the kill leaves no half line.
    QVERIFY(content.endsWith('\n'));
    // trimmed drops the final newline, so the split leaves no empty last element.
    const QList<QByteArray> lines = content.trimmed().split('\n');
    // The run says when it started, in UTC, and on which link.
    const QRegularExpression started(QStringLiteral("^# zk-panel log started (\\S+Z): .*$"));
    const QRegularExpressionMatch first = started.match(QString::fromUtf8(lines.first()));
    QVERIFY2(first.hasMatch(), lines.first().constData());
    const qint64 startedAt = QDateTime::fromString(first.captured(1), Qt::ISODateWithMs).toMSecsSinceEpoch();
    QVERIFY(startedAt >= firstStart - 1000 && startedAt <= firstEnd);
    QCOMPARE(lines.at(1), QByteArray("time,address,module,field,label,unit,value"));
    QSet<QByteArray> modules;
    // Starting from the header's time, each row must be no earlier than the header or than the row
    // before it.
    qint64 previous = startedAt;
    for (const QByteArray &line : lines.mid(2)) {
        if (line.startsWith('#'))
            continue; // a note: connecting
        const QList<QByteArray> cells = line.split(',');
        QCOMPARE(cells.size(), 7);
        // ISO 8601 in UTC with milliseconds, the clock time of the poll.
        const QDateTime time = QDateTime::fromString(QString::fromLatin1(cells.at(0)), Qt::ISODateWithMs);
        // 24 characters is the length of yyyy-MM-ddTHH:mm:ss.zzzZ, so the milliseconds and the Z
        // must both be present.
        QVERIFY2(time.isValid() && time.timeSpec() == Qt::UTC && cells.at(0).size() == 24, line.constData());
        QVERIFY(time.toMSecsSinceEpoch() >= previous && time.toMSecsSinceEpoch() <= firstEnd);
        previous = time.toMSecsSinceEpoch();
        bool ok = false;
        // The value cell must parse as a number.
        cells.at(6).toDouble(&ok);
        QVERIFY2(ok, line.constData());
        modules.insert(cells.at(2));
        // The text the table shows: the float's shortest form, not its double expansion.
        if (cells.at(1) == "1" && cells.at(3) == "dataValue1")
            QCOMPARE(cells.at(6), QByteArray("0.85"));
    }
    // Each of these modules must appear in at least one row.
    for (const char *module : {"SSPD M0", "Temperature M1", "Heater M0"})
        QVERIFY2(modules.contains(module), module);
    QCOMPARE(sim.stop(), 0);

    // Started again on the same file: appended to, after a header of its own.
    QTest::qWait(20);
    // The simulator is already stopped; only the second run's header is checked, not any polled
    // data.
    panel.start(panelProgram(), {"-t", sim.host().toString(), "-p", "1", "--log", logPath});
    QVERIFY(panel.waitForStarted(StartTimeoutMs));
    // Growth past the first run's content shows that the second run has written to the file.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(logPath).size() > content.size(), StartTimeoutMs);
    panel.kill();
    panel.waitForFinished();
    // The file is still open from the first read; seeking to 0 rereads it with the appended part.
    QVERIFY(file.seek(0));
    const QList<QByteArray> all = file.readAll().trimmed().split('\n');
    QCOMPARE(all.count("time,address,module,field,label,unit,value"), 2);
    // Searching from index 2 skips the first column header at index 1; minus one gives the started
    // line just before the second one. If the first run left 40 lines (0–39), that line is at 40,
    // which equals lines.size().
    const qsizetype second = all.indexOf("time,address,module,field,label,unit,value", 2) - 1;
    QCOMPARE(second, lines.size());
    const QRegularExpressionMatch again = started.match(QString::fromUtf8(all.at(second)));
    QVERIFY2(again.hasMatch(), all.at(second).constData());
    // The second run's start time must not be earlier than the first run's last row.
    QVERIFY(QDateTime::fromString(again.captured(1), Qt::ISODateWithMs).toMSecsSinceEpoch() >= previous);
}

QTEST_GUILESS_MAIN(TestZkPanelProgram)
#include "tst_zkpanelprogram.moc"
