#include "relayfixture.h"
#include "stringtohostaddress.h"
#include "testaddress.h"

#include <QProcess>
#include <QTest>

namespace {

constexpr quint16 RelayPort = 9876;

// "127.0.0.5" -> "127.000.000.005": the same host, read part by part as decimal.
QString zeroPadded(const QHostAddress &address)
{
    QStringList parts;
    for (const QString &part : address.toString().split('.'))
        parts << part.rightJustified(3, '0');
    return parts.join('.');
}

QByteArray expectedOutput(int attempts, const QList<bool> &answered)
{
    QByteArray out;
    int failures = 0;
    for (int i = 0; i < attempts; ++i) {
        out += QStringLiteral("Progress: %1/%2: errors: %3\r").arg(i).arg(attempts).arg(failures).toLatin1();
        if (!answered.value(i, false))
            ++failures;
    }
    return out;
}

} // namespace

class ZkTestTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void stringToHostAddressReadsDecimalParts_data();
    void stringToHostAddressReadsDecimalParts();
    void asksTheChosenQuestion_data();
    void asksTheChosenQuestion();
    void countsFailures();
    void zeroQuestionsPrintNan();
    void unreachableRelayFailsEveryQuestion();
    void invalidHostFailsEveryQuestion();
    void relayDroppingTheConnectionIsReconnected();

private:
    QByteArray run(const QStringList &arguments, int *exitCode = nullptr);

    RelayFixture *m_relay = nullptr;
    QHostAddress m_host;
};

void ZkTestTest::init()
{
    m_host = privateLoopbackAddress();
    m_relay = new RelayFixture;
    QVERIFY2(m_relay->listen(m_host, RelayPort), qPrintable(m_host.toString()));
}

void ZkTestTest::cleanup()
{
    delete m_relay;
}

QByteArray ZkTestTest::run(const QStringList &arguments, int *exitCode)
{
    // The fixture lives in this process, so keep its events flowing while
    // zk-test runs.
    QProcess process;
    process.setProgram(QStringLiteral(ZK_TEST_PATH));
    process.setArguments(arguments);
    process.start();
    if (!process.waitForStarted())
        return "not started";
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 60000))
        process.kill();
    if (exitCode)
        *exitCode = process.exitCode();
    return process.readAllStandardOutput();
}

void ZkTestTest::stringToHostAddressReadsDecimalParts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QHostAddress>("expected");

    QTest::newRow("plain") << "192.168.1.5" << QHostAddress("192.168.1.5");
    QTest::newRow("leading zeros are decimal") << "010.000.000.001" << QHostAddress("10.0.0.1");
    QTest::newRow("extremes") << "255.0.0.255" << QHostAddress("255.0.0.255");
    QTest::newRow("part too large") << "10.0.0.300" << QHostAddress();
    QTest::newRow("negative part") << "-1.0.0.1" << QHostAddress();
    QTest::newRow("empty part") << "10..0.1" << QHostAddress();
    QTest::newRow("five parts") << "1.2.3.4.5" << QHostAddress();
    QTest::newRow("words") << "a.b.c.d" << QHostAddress();
    QTest::newRow("ipv6 goes to the platform parser") << "::1" << QHostAddress("::1");
    QTest::newRow("empty") << "" << QHostAddress();
}

void ZkTestTest::stringToHostAddressReadsDecimalParts()
{
    QFETCH(QString, text);
    QFETCH(QHostAddress, expected);
    const QHostAddress got = stringToHostAddress(text);
    QCOMPARE(got.isNull(), expected.isNull());
    if (!expected.isNull())
        QCOMPARE(got, expected);
}

void ZkTestTest::asksTheChosenQuestion_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<quint8>("address");
    QTest::addColumn<quint8>("command");

    QTest::newRow("defaults: type of module 0, ten times") << QStringList() << 10 << quint8(0) << quint8(6);
    QTest::newRow("-d beats the others") << QStringList { "-d", "-f", "-H", "-m" } << 10 << quint8(0) << quint8(10);
    QTest::newRow("-f beats -H and -m") << QStringList { "-m", "--hard", "--firm" } << 10 << quint8(0) << quint8(9);
    QTest::newRow("-H beats -m") << QStringList { "-H", "-m" } << 10 << quint8(0) << quint8(8);
    QTest::newRow("-m") << QStringList { "--mod" } << 10 << quint8(0) << quint8(7);
    QTest::newRow("--desc") << QStringList { "--desc", "-n", "2" } << 2 << quint8(0) << quint8(10);
    QTest::newRow("-a 31") << QStringList { "-a", "31", "-n", "1" } << 1 << quint8(31) << quint8(6);
    QTest::newRow("-a 32 falls back to 0") << QStringList { "-a", "32", "-n", "1" } << 1 << quint8(0) << quint8(6);
    QTest::newRow("-a -1 falls back to 0") << QStringList { "--address=-1", "-n", "1" } << 1 << quint8(0) << quint8(6);
    QTest::newRow("-a x falls back to 0") << QStringList { "-a", "x", "-n", "1" } << 1 << quint8(0) << quint8(6);
    QTest::newRow("-n x falls back to 10") << QStringList { "-n", "x" } << 10 << quint8(0) << quint8(6);
    QTest::newRow("-n -5 falls back to 10") << QStringList { "-n", "-5" } << 10 << quint8(0) << quint8(6);
    QTest::newRow("-n 3") << QStringList { "-n", "3", "-a", "7" } << 3 << quint8(7) << quint8(6);
    QTest::newRow("-t beats -s") << QStringList { "-s", "ttyS0", "-n", "2" } << 2 << quint8(0) << quint8(6);
}

void ZkTestTest::asksTheChosenQuestion()
{
    QFETCH(QStringList, options);
    QFETCH(int, attempts);
    QFETCH(quint8, address);
    QFETCH(quint8, command);

    m_relay->setResponder([](const RelayFrame &request) {
        return RelayFrame::bytes(request.address, request.command, "ZK5");
    });
    // The relay's host is written with leading zeros: they must read as decimal.
    int exitCode = -1;
    const QByteArray out = run(QStringList { "-t", zeroPadded(m_host) } + options, &exitCode);
    QCOMPARE(exitCode, 0);
    QCOMPARE(out, expectedOutput(attempts, QList<bool>(attempts, true))
                     + QStringLiteral("Progress: %1/%1: errors: 0.00%\r\n").arg(attempts).toLatin1());
    QCOMPARE(m_relay->requests().size(), attempts);
    const QByteArray frame = RelayFrame::bytes(address, command);
    QCOMPARE(m_relay->receivedBytes(), frame.repeated(attempts));
}

void ZkTestTest::countsFailures()
{
    // The third and the seventh question stay unanswered.
    int asked = 0;
    m_relay->setResponder([&asked](const RelayFrame &request) {
        ++asked;
        if (asked == 3 || asked == 7)
            return QByteArray();
        return RelayFrame::bytes(request.address, request.command, "SSPD");
    });
    const QByteArray out = run({ "-t", m_host.toString() });
    QList<bool> answered(10, true);
    answered[2] = answered[6] = false;
    QCOMPARE(out, expectedOutput(10, answered) + "Progress: 10/10: errors: 20.00%\r\n");
}

void ZkTestTest::zeroQuestionsPrintNan()
{
    int exitCode = -1;
    QCOMPARE(run({ "-t", m_host.toString(), "-n", "0" }, &exitCode),
             QByteArray("Progress: 0/0: errors: nan%\r\n"));
    QCOMPARE(exitCode, 0);
    QCOMPARE(m_relay->connectionCount(), 0);
}

void ZkTestTest::unreachableRelayFailsEveryQuestion()
{
    m_relay->close();
    QCOMPARE(run({ "-t", m_host.toString(), "-n", "2" }),
             expectedOutput(2, {}) + "Progress: 2/2: errors: 100.00%\r\n");
}

void ZkTestTest::invalidHostFailsEveryQuestion()
{
    QCOMPARE(run({ "-t", "10.0.0.300", "-n", "2" }),
             expectedOutput(2, {}) + "Progress: 2/2: errors: 100.00%\r\n");
}

void ZkTestTest::relayDroppingTheConnectionIsReconnected()
{
    m_relay->setResponder([](const RelayFrame &request) {
        return RelayFrame::bytes(request.address, request.command, "T");
    });
    m_relay->closeAfter(2);
    const QByteArray out = run({ "-t", m_host.toString(), "-n", "4" });
    // The second question is dropped with the connection; the next reconnects.
    QCOMPARE(out, expectedOutput(4, { true, false, true, true })
                     + "Progress: 4/4: errors: 25.00%\r\n");
    QCOMPARE(m_relay->connectionCount(), 2);
}

QTEST_GUILESS_MAIN(ZkTestTest)
#include "tst_zktest.moc"
