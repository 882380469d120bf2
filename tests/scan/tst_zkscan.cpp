// zk-scan as a user runs it, against zk-sim over TCP and over the RS485 line.

#include "gpioregisterfile.h"
#include "simprocess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

namespace {

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run zkScan(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(ZK_SCAN_PATH), arguments);
    Run run;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        run.err = "zk-scan hung";
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

const QStringList defaultTypes = {"ZK5-MODULE", "SSPD-M0", "SSPD-M1", "TEMP-M0", "TEMP-M1",
                                  "HEATER-M0", "SIS-BIAS-M0", "SIS-CL-M0"};

} // namespace

class TestZkScan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void table();
    void json();
    void range_data();
    void range();
    void badArguments_data();
    void badArguments();
    void helpAndVersion_data();
    void helpAndVersion();
    void unreachableRelay();
    void tcpIsStrongerThanSerial();
    void rs485Line();

private:
    QStringList tcp() const
    {
        return {QStringLiteral("-t"), m_sim.host().toString(), QStringLiteral("-p"), QString::number(m_sim.port())};
    }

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
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 9);
    QVERIFY(lines.at(0).startsWith("ADDR  TYPE"));
    // every column starts where its title does
    const QList<int> starts = {int(lines.at(0).indexOf("TYPE")), int(lines.at(0).indexOf("FIRMWARE")),
                               int(lines.at(0).indexOf("UDID"))};
    for (int i = 0; i < 8; ++i) {
        const QByteArray &line = lines.at(i + 1);
        QVERIFY2(line.startsWith(QByteArray::number(i) + ' '), line.constData());
        QCOMPARE(line.mid(starts[0]).split(' ').first(), defaultTypes.at(i).toLatin1());
        QCOMPARE(line.mid(starts[1]).split(' ').first(), QByteArray("2.4.1"));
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
    QCOMPARE(modules.size(), 8);
    for (int i = 0; i < 8; ++i) {
        const QJsonObject module = modules.at(i).toObject();
        QCOMPARE(module.value("address").toInt(-1), i);
        QCOMPARE(module.value("type").toString(), defaultTypes.at(i));
        QCOMPARE(module.value("hardwareVersion").toString(), QStringLiteral("1.2"));
        QCOMPARE(module.value("udid").toString().size(), 24);
        QVERIFY(module.value("complete").toBool());
        QVERIFY(module.value("description").toString().endsWith(QLatin1String("(simulated)")));
    }
}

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
    const Run run = zkScan(tcp() + options << QStringLiteral("--json"));
    QCOMPARE(run.exitCode, exitCode);
    QList<int> found;
    for (const QJsonValue &module : QJsonDocument::fromJson(run.out).array())
        found << module.toObject().value("address").toInt(-1);
    QCOMPARE(found, addresses);
    if (exitCode == 1)
        QVERIFY(run.err.contains("no module answered"));
}

void TestZkScan::badArguments_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("range reversed") << QStringList{"-r", "5-2"};
    QTest::newRow("range past 31") << QStringList{"-r", "0-32"};
    QTest::newRow("range text") << QStringList{"-r", "x"};
    QTest::newRow("range open") << QStringList{"-r", "3-"};
    QTest::newRow("negative range") << QStringList{"-r", "-1"};
    QTest::newRow("timeout zero") << QStringList{"-w", "0"};
    QTest::newRow("timeout text") << QStringList{"--timeout", "soon"};
    QTest::newRow("port zero") << QStringList{"-p", "0"};
    QTest::newRow("port too big") << QStringList{"-p", "70000"};
    QTest::newRow("host not an address") << QStringList{"-t", "not.an.address"};
    QTest::newRow("unknown option") << QStringList{"--bogus"};
    QTest::newRow("missing value") << QStringList{"-r"};
    QTest::newRow("positional") << QStringList{"extra"};
}

void TestZkScan::badArguments()
{
    QFETCH(QStringList, options);
    const Run run = zkScan(options);
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.out.isEmpty());
    QVERIFY(run.err.startsWith("zk-scan: "));
}

void TestZkScan::helpAndVersion_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("help") << "--help" << QByteArray("--json");
    QTest::newRow("help-all") << "--help-all" << QByteArray("--timeout");
    QTest::newRow("version") << "--version" << QByteArray("zk-scan 1.4.0");
}

// They answer at once and scan nothing, whatever listens on the default port.
void TestZkScan::helpAndVersion()
{
    QFETCH(QString, option);
    QFETCH(QByteArray, expected);
    const Run run = zkScan({option, "-p", "1"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(expected), run.out.constData());
    QVERIFY(run.err.isEmpty());
}

void TestZkScan::unreachableRelay()
{
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const QString closedPort = QString::number(probe.serverPort());
    probe.close();
    const Run run = zkScan({"-t", "127.0.0.1", "-p", closedPort});
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(run.err.contains("cannot open"), run.err.constData());
}

void TestZkScan::tcpIsStrongerThanSerial()
{
    const Run run = zkScan(tcp() << "-s" << "/dev/zk-scan-no-such-port" << "-r" << "1-2" << "-w" << "1000");
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out.trimmed().split('\n').size(), 3);
}

void TestZkScan::rs485Line()
{
    SimProcess sim;
    QVERIFY2(sim.start({"--pty", "--module", "2:temp-m1", "--module", "5:heater-m0"}), qPrintable(sim.startOutput()));
    QVERIFY(!sim.ptyPath().isEmpty());
    GpioRegisterFile gpio;
    QVERIFY(gpio.isValid());
    gpio.install();
    const Run run = zkScan({"-s", sim.ptyPath(), "-r", "0-7", "-w", "300", "--json"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QJsonArray modules = QJsonDocument::fromJson(run.out).array();
    QCOMPARE(modules.size(), 2);
    QCOMPARE(modules.at(0).toObject().value("type").toString(), QStringLiteral("TEMP-M1"));
    QCOMPARE(modules.at(1).toObject().value("address").toInt(), 5);
    QCOMPARE(modules.at(1).toObject().value("type").toString(), QStringLiteral("HEATER-M0"));
    QCOMPARE(sim.stop(), 0);
}

QTEST_MAIN(TestZkScan)
#include "tst_zkscan.moc"
