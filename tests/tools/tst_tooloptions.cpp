// One behaviour across the command-line tools: a bad command line is one
// message on standard error and exit status 2, before anything reaches a
// bus or a network; --help and --version print on standard output and exit 0.

#include <QHash>
#include <QProcess>
#include <QTest>

namespace {

QString programOf(const QString &tool)
{
    static const QHash<QString, QString> programs = {
        {QStringLiteral("zk-test"), QStringLiteral(ZK_TEST_PATH)},
        {QStringLiteral("zk-sim"), QStringLiteral(ZK_SIM_PATH)},
        {QStringLiteral("zk-flash"), QStringLiteral(ZK_FLASH_PATH)},
        {QStringLiteral("zk-discover"), QStringLiteral(ZK_DISCOVER_PATH)},
        {QStringLiteral("zk-scan"), QStringLiteral(ZK_SCAN_PATH)},
    };
    return programs.value(tool);
}

} // namespace

class TestToolOptions : public QObject
{
    Q_OBJECT

private slots:
    void badOptions_data();
    void badOptions();
    void helpAndVersion_data();
    void helpAndVersion();
};

void TestToolOptions::badOptions_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message"); // what standard error starts with

    const QStringList tools = {"zk-sim", "zk-flash", "zk-discover", "zk-scan"};
    for (const QString &tool : tools) {
        QTest::addRow("%s unknown option", qPrintable(tool)) << tool << QStringList{"--no-such-option"} << 2
                                                             << tool + ": Unknown option";
        QTest::addRow("%s missing value", qPrintable(tool))
                << tool << QStringList{tool == "zk-flash" ? "--deadline" : tool == "zk-discover" ? "--window" : "--port"}
                << 2 << tool + ": Missing value";
    }
    // zk-test keeps the command-line parser's own handling: its message, status 1.
    QTest::newRow("zk-test unknown option") << "zk-test" << QStringList{"--no-such-option"} << 1
                                            << "zk-test: Unknown option 'no-such-option'.";

    QTest::newRow("zk-sim stray argument") << "zk-sim" << QStringList{"extra"} << 2 << "zk-sim: unexpected argument";
    QTest::newRow("zk-sim port 70000") << "zk-sim" << QStringList{"--port", "70000"} << 2 << "zk-sim: --port wants";
    QTest::newRow("zk-sim loss text") << "zk-sim" << QStringList{"--loss", "some"} << 2 << "zk-sim: loss wants";
    // Addresses the bus cannot reach: the modules' address field holds 0 to 31.
    QTest::newRow("zk-sim module at 32") << "zk-sim" << QStringList{"--module", "32:common"} << 2
                                         << "zk-sim: bad bus address \"32\"";
    QTest::newRow("zk-sim module at 254") << "zk-sim" << QStringList{"--module", "254:sspd-m0"} << 2
                                          << "zk-sim: bad bus address \"254\"";
    QTest::newRow("zk-sim unknown host") << "zk-sim" << QStringList{"--host", "no such host!"} << 2
                                         << "zk-sim: --host: \"no such host!\" is not an IP address";
    QTest::newRow("zk-flash stray argument") << "zk-flash" << QStringList{"a", "b", "c"} << 2
                                             << "zk-flash: expected a port and an image file";
    QTest::newRow("zk-flash deadline text") << "zk-flash" << QStringList{"--wait-for-device", "--deadline", "x", "a", "b"}
                                            << 2 << "zk-flash: --deadline needs";
    QTest::newRow("zk-discover stray argument") << "zk-discover" << QStringList{"extra"} << 2
                                                << "zk-discover: unexpected argument";
    QTest::newRow("zk-discover window text") << "zk-discover" << QStringList{"--window", "long"} << 2
                                             << "zk-discover: --window wants";
    QTest::newRow("zk-scan stray argument") << "zk-scan" << QStringList{"extra"} << 2 << "zk-scan: unexpected argument";
    QTest::newRow("zk-scan range past 31") << "zk-scan" << QStringList{"-r", "0-32"} << 2 << "zk-scan: bad range";
    QTest::newRow("zk-scan tries zero") << "zk-scan" << QStringList{"--tries", "0"} << 2 << "zk-scan: bad number of tries";
    // A mistyped address is not looked up as a name.
    QTest::newRow("zk-scan address 10.0.0.300") << "zk-scan" << QStringList{"-t", "10.0.0.300"} << 2
                                                << "zk-scan: not an IP address: \"10.0.0.300\"";
    QTest::newRow("zk-sim address 10.0.0.300") << "zk-sim" << QStringList{"--host", "10.0.0.300"} << 2
                                               << "zk-sim: --host: \"10.0.0.300\" is not an IP address";
    QTest::newRow("zk-scan unknown host") << "zk-scan" << QStringList{"-t", "no such host!"} << 2
                                          << "zk-scan: unknown host \"no such host!\"";
}

void TestToolOptions::badOptions()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    QProcess process;
    process.start(programOf(tool), arguments);
    QVERIFY(process.waitForStarted());
    // A tool that took the command line would now run: scan, serve or wait.
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        QFAIL("still running: the command line was taken");
    }
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    QVERIFY(process.readAllStandardOutput().isEmpty());
    const QString error = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(error.startsWith(message), qPrintable(error));
    QCOMPARE(error.count(QLatin1Char('\n')), 1);
}

void TestToolOptions::helpAndVersion_data()
{
    QTest::addColumn<QString>("tool");
    for (const char *tool : {"zk-test", "zk-sim", "zk-flash", "zk-discover", "zk-scan"})
        QTest::newRow(tool) << QString::fromLatin1(tool);
}

// What the manual pages are made from: usage, the options, nothing on stderr.
void TestToolOptions::helpAndVersion()
{
    QFETCH(QString, tool);
    QProcess help;
    help.start(programOf(tool), {QStringLiteral("--help")});
    QVERIFY(help.waitForFinished(10000));
    QCOMPARE(help.exitCode(), 0);
    const QString text = QString::fromLocal8Bit(help.readAllStandardOutput());
    QVERIFY2(text.startsWith(QStringLiteral("Usage: ")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("\nOptions:\n")));
    QVERIFY(text.contains(QStringLiteral("  -h, --help ")));
    QVERIFY(help.readAllStandardError().isEmpty());

    QProcess version;
    version.start(programOf(tool), {QStringLiteral("--version")});
    QVERIFY(version.waitForFinished(10000));
    QCOMPARE(version.exitCode(), 0);
    // zk-test keeps the version it has always reported; the other tools follow the project.
    const QString expected = tool == QLatin1String("zk-test") ? QStringLiteral("1.3.0")
                                                              : QStringLiteral(PROJECT_VERSION_STRING);
    QCOMPARE(version.readAllStandardOutput(), (tool + QLatin1Char(' ') + expected + QLatin1Char('\n')).toLocal8Bit());
}

QTEST_GUILESS_MAIN(TestToolOptions)
#include "tst_tooloptions.moc"
