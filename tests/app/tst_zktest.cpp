/*
 * Tests the zk-test command-line tool end to end. Before each test a RelayFixture listens on a
 * private loopback address, and the test scripts its replies. The test then runs the zk-test
 * binary as a child process and compares its standard output, standard error and exit code, and
 * the frames the fixture received. The helpers build the expected progress lines: one per question
 * with the failures counted so far, followed by a final line with the error share. Direct tests of
 * stringToHostAddress and RoundTripStats sit alongside.
 */
#include "gpioregisterfile.h"
#include "relayfixture.h"
#include "roundtripstats.h"
#include "stringtohostaddress.h"
#include "testaddress.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Tests that pass -t give no port, yet the fixture still gets their questions here, so this is the
// port zk-test uses by default.
constexpr quint16 RelayPort = 9876;

// "127.0.0.5" -> "127.000.000.005": the same host, read part by part as decimal.
QString zeroPadded(const QHostAddress &address)
{
    // Works on the dotted IPv4 form only, splitting on '.' and padding each part to three digits.
    QStringList parts;
    for (const QString &part : address.toString().split('.'))
        parts << part.rightJustified(3, '0');
    return parts.join('.');
}

// Each progress line shows how many questions are done and the failures before it, so a failure
// appears from the next line on. For example, 3 attempts with answered {true, false, true} give
// 0/3 errors 0, 1/3 errors 0, then 2/3 errors 1. Entries missing from answered count as
// unanswered, so an empty list means every question failed. The caller appends the final line with
// the percentage.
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
    void roundTripSummary_data();
    void roundTripSummary();
    void asksTheChosenQuestion_data();
    void asksTheChosenQuestion();
    void countsFailures();
    void zeroQuestionsPrintNan();
    void unreachableRelayFailsEveryQuestion();
    void invalidHostFailsEveryQuestion_data();
    void invalidHostFailsEveryQuestion();
    void relayDroppingTheConnectionIsReconnected();
    void reportsWhatTheModuleDid_data();
    void reportsWhatTheModuleDid();
    void statsWithoutAnswers_data();
    void statsWithoutAnswers();
    void helpNamesStats();
    void writesNothingToStderr_data();
    void writesNothingToStderr();
    void traceOnStderr_data();
    void traceOnStderr();

private:
    QByteArray run(const QStringList &arguments, int *exitCode = nullptr,
                   const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
                   QByteArray *errors = nullptr);

    // Made anew in init and deleted in cleanup, so responders, delays and counters never carry
    // over from one test to the next.
    RelayFixture *m_relay = nullptr;
    QHostAddress m_host;
};

void ZkTestTest::init()
{
    m_host = privateLoopbackAddress();
    m_relay = new RelayFixture;
    // Prints the address when listening fails, so a failing setup says where it tried to listen.
    QVERIFY2(m_relay->listen(m_host, RelayPort), qPrintable(m_host.toString()));
}

void ZkTestTest::cleanup()
{
    delete m_relay;
}

// When the binary cannot start, "not started" is returned as the output, which then fails any
// comparison. A zk-test still running after 60 s is killed, and whatever it wrote is still
// returned. Standard output and standard error are read only after the process ended.
QByteArray ZkTestTest::run(const QStringList &arguments, int *exitCode,
                           const QProcessEnvironment &environment, QByteArray *errors)
{
    // The fixture lives in this process, so keep its events flowing while
    // zk-test runs.
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProgram(QStringLiteral(ZK_TEST_PATH));
    process.setArguments(arguments);
    process.start();
    if (!process.waitForStarted())
        return "not started";
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 60000))
        process.kill();
    if (exitCode)
        *exitCode = process.exitCode();
    if (errors)
        *errors = process.readAllStandardError();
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
    // Invalid text gives a null QHostAddress, so null-ness is compared first and the addresses are
    // compared only when one is expected.
    QCOMPARE(got.isNull(), expected.isNull());
    if (!expected.isNull())
        QCOMPARE(got, expected);
}

void ZkTestTest::roundTripSummary_data()
{
    QTest::addColumn<QList<qint64>>("nanoseconds");
    QTest::addColumn<QString>("summary");

    // Returns from and to in milliseconds, as nanoseconds and in descending order. For example,
    // ms(1, 4) gives 4, 3, 2 and 1 ms, which checks that the summary does not depend on the order
    // of input.
    const auto ms = [](int from, int to) {
        QList<qint64> values;
        for (int v = to; v >= from; --v) // in any order
            values << qint64(v) * 1000000;
        return values;
    };
    QTest::newRow("none") << QList<qint64>() << "min - ms, median - ms, p99 - ms, max - ms";
    QTest::newRow("one, to the microsecond") << QList<qint64> { 1234567 }
                                             << "min 1.235 ms, median 1.235 ms, p99 1.235 ms, max 1.235 ms";
    // The median of 1, 2, 3 and 4 ms is the mean of 2 and 3, so 2.500.
    QTest::newRow("even count: mean of the middle two") << ms(1, 4)
            << "min 1.000 ms, median 2.500 ms, p99 4.000 ms, max 4.000 ms";
    // 99 of 100 values are at or below 99 ms.
    QTest::newRow("100 values") << ms(1, 100)
                                << "min 1.000 ms, median 50.500 ms, p99 99.000 ms, max 100.000 ms";
    // 99 % of 101 is 99.99: the 100th value.
    QTest::newRow("101 values") << ms(0, 100)
                                << "min 0.000 ms, median 50.000 ms, p99 99.000 ms, max 100.000 ms";
    // The median of 5, 5, 5 and 9 is the mean of the middle two fives, and p99 lands on the single
    // 9.
    QTest::newRow("repeated values") << QList<qint64> { 5000000, 5000000, 5000000, 9000000 }
                                     << "min 5.000 ms, median 5.000 ms, p99 9.000 ms, max 9.000 ms";
}

void ZkTestTest::roundTripSummary()
{
    QFETCH(QList<qint64>, nanoseconds);
    QFETCH(QString, summary);
    RoundTripStats stats;
    for (qint64 value : nanoseconds)
        stats.add(value);
    // The count must equal the number of values added, including repeats.
    QCOMPARE(stats.count(), quint64(nanoseconds.size()));
    QCOMPARE(stats.summary(), summary);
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
    // With -t given, the -s option is ignored and the questions still go to the relay.
    QTest::newRow("-t beats -s") << QStringList { "-s", "ttyS0", "-n", "2" } << 2 << quint8(0) << quint8(6);
}

void ZkTestTest::asksTheChosenQuestion()
{
    QFETCH(QStringList, options);
    QFETCH(int, attempts);
    QFETCH(quint8, address);
    QFETCH(quint8, command);

    // Each reply echoes the request's address and command with a payload, so every question counts
    // as answered.
    m_relay->setResponder([](const RelayFrame &request) {
        return RelayFrame::bytes(request.address, request.command, "ZK5");
    });
    // The relay's host is written with leading zeros: they must read as decimal.
    int exitCode = -1;
    const QByteArray out = run(QStringList { "-t", zeroPadded(m_host) } + options, &exitCode);
    QCOMPARE(exitCode, 0);
    // Progress lines with no failures, then the final line with the total shown twice, for example
    // 10/10: errors: 0.00%.
    QCOMPARE(out, expectedOutput(attempts, QList<bool>(attempts, true))
                     + QStringLiteral("Progress: %1/%1: errors: 0.00%\r\n").arg(attempts).toLatin1());
    // The fixture must have received exactly attempts identical frames of the expected address and
    // command, with no other bytes.
    QCOMPARE(m_relay->requests().size(), attempts);
    const QByteArray frame = RelayFrame::bytes(address, command);
    QCOMPARE(m_relay->receivedBytes(), frame.repeated(attempts));
}

void ZkTestTest::countsFailures()
{
    // The third and the seventh question stay unanswered.
    int asked = 0;
    // asked counts across every call of the responder. Returning an empty array sends no reply.
    m_relay->setResponder([&asked](const RelayFrame &request) {
        ++asked;
        if (asked == 3 || asked == 7)
            return QByteArray();
        return RelayFrame::bytes(request.address, request.command, "SSPD");
    });
    const QByteArray out = run({ "-t", m_host.toString() });
    QList<bool> answered(10, true);
    // Indexes 2 and 6 are the third and seventh questions, and 2 failures of 10 give 20.00%.
    answered[2] = answered[6] = false;
    QCOMPARE(out, expectedOutput(10, answered) + "Progress: 10/10: errors: 20.00%\r\n");
}

void ZkTestTest::zeroQuestionsPrintNan()
{
    int exitCode = -1;
    QCOMPARE(run({ "-t", m_host.toString(), "-n", "0" }, &exitCode),
             QByteArray("Progress: 0/0: errors: nan%\r\n"));
    QCOMPARE(exitCode, 0);
    // With nothing to ask, zk-test never connects to the relay.
    QCOMPARE(m_relay->connectionCount(), 0);
}

void ZkTestTest::unreachableRelayFailsEveryQuestion()
{
    // Closing the fixture before the run leaves nothing listening, so every question fails.
    m_relay->close();
    QCOMPARE(run({ "-t", m_host.toString(), "-n", "2" }),
             expectedOutput(2, {}) + "Progress: 2/2: errors: 100.00%\r\n");
}

void ZkTestTest::invalidHostFailsEveryQuestion_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("part above 255") << "10.0.0.300";
    // zk-test reads -t as an address only, names included: a name is no
    // address, and every question fails as for any invalid one.
    QTest::newRow("a name") << "localhost";
}

void ZkTestTest::invalidHostFailsEveryQuestion()
{
    QFETCH(QString, host);
    QCOMPARE(run({ "-t", host, "-n", "2" }),
             expectedOutput(2, {}) + "Progress: 2/2: errors: 100.00%\r\n");
}

void ZkTestTest::relayDroppingTheConnectionIsReconnected()
{
    m_relay->setResponder([](const RelayFrame &request) {
        return RelayFrame::bytes(request.address, request.command, "T");
    });
    // The connection count of 2 checked below shows that exactly one reconnect followed the drop.
    m_relay->closeAfter(2);
    const QByteArray out = run({ "-t", m_host.toString(), "-n", "4" });
    // The second question is dropped with the connection; the next reconnects.
    QCOMPARE(out, expectedOutput(4, { true, false, true, true })
                     + "Progress: 4/4: errors: 25.00%\r\n");
    QCOMPARE(m_relay->connectionCount(), 2);
}

namespace {
enum class Fault { Late700, Late300, WrongCommand, EverySecond };
}
// Needed so that Fault can be a QTest data column.
Q_DECLARE_METATYPE(Fault)

void ZkTestTest::reportsWhatTheModuleDid_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QList<bool>>("answered");
    QTest::addColumn<QByteArray>("summary");
    QTest::addColumn<int>("late");
    QTest::addColumn<int>("stray");

    const QList<bool> none(6, false);
    // Each reply comes 200 ms after the 500 ms timeout, inside the quiet
    // window: it is recognised as late and the next question is asked only
    // then, so no question is answered. The sixth reply is never waited for.
    QTest::newRow("700 ms late") << Fault::Late700 << none
                                 << QByteArray("Progress: 6/6: errors: 100.00%\r\n") << 5 << 0;
    // A 300 ms delay stays inside the 500 ms timeout, so all six are answered and the minimum
    // round trip must be at least 300 ms.
    QTest::newRow("300 ms late") << Fault::Late300 << QList<bool>(6, true)
                                 << QByteArray("Progress: 6/6: errors: 0.00%\r\n") << 0 << 0;
    // The reply carries another command: dispatched, counted stray, no answer.
    QTest::newRow("wrong command") << Fault::WrongCommand << none
                                   << QByteArray("Progress: 6/6: errors: 100.00%\r\n") << 0 << 6;
    QTest::newRow("every second request answered")
            << Fault::EverySecond << QList<bool> { true, false, true, false, true, false }
            << QByteArray("Progress: 6/6: errors: 50.00%\r\n") << 0 << 0;
}

void ZkTestTest::reportsWhatTheModuleDid()
{
    QFETCH(Fault, fault);
    QFETCH(QList<bool>, answered);
    QFETCH(QByteArray, summary);
    QFETCH(int, late);
    QFETCH(int, stray);

    int requests = 0;
    // requests counts across calls. With EverySecond, even-numbered requests get no reply, so 3 of
    // 6 fail and the share is 50.00%.
    m_relay->setResponder([fault, &requests](const RelayFrame &request) {
        ++requests;
        if (fault == Fault::EverySecond && requests % 2 == 0)
            return QByteArray();
        const quint8 command = fault == Fault::WrongCommand ? quint8(request.command + 1) : request.command;
        return RelayFrame::bytes(request.address, command, "SSPD");
    });
    if (fault == Fault::Late700)
        m_relay->setDelay(700);
    else if (fault == Fault::Late300)
        m_relay->setDelay(300);

    const QByteArray out = run({ "-t", m_host.toString(), "-n", "6", "--stats" });
    const QByteArray head = expectedOutput(6, answered) + summary;
    // Only the head is compared exactly. The statistics line after it carries times that vary, so
    // the regular expression below checks it.
    QVERIFY2(out.startsWith(head), out.constData());
    const QString stats = QString::fromLatin1(out.mid(head.size()));
    static const QRegularExpression line(QStringLiteral(
            "^Round trip: min (\\S+) ms, median (\\S+) ms, p99 (\\S+) ms, max (\\S+) ms; "
            "late replies: (\\d+); stray frames: (\\d+)\r\n$"));
    const QRegularExpressionMatch match = line.match(stats);
    QVERIFY2(match.hasMatch(), qPrintable(stats));
    QCOMPARE(match.captured(5).toInt(), late);
    QCOMPARE(match.captured(6).toInt(), stray);
    // With no answers, every time field is a dash.
    if (!answered.contains(true)) {
        for (int i = 1; i <= 4; ++i)
            QCOMPARE(match.captured(i), QStringLiteral("-"));
        return;
    }
    // min <= median <= p99 <= max, in milliseconds with three decimals
    double previous = 0.0;
    for (int i = 1; i <= 4; ++i) {
        QVERIFY2(match.captured(i).contains(QRegularExpression(QStringLiteral("^\\d+\\.\\d{3}$"))),
                 qPrintable(stats));
        const double value = match.captured(i).toDouble();
        QVERIFY(value >= previous);
        previous = value;
    }
    if (fault == Fault::Late300)
        QVERIFY2(match.captured(1).toDouble() >= 300.0, qPrintable(stats));
}

void ZkTestTest::statsWithoutAnswers_data()
{
    QTest::addColumn<QString>("count");
    QTest::addColumn<QByteArray>("output");

    // The statistics line expected when there was no round trip: dashes and zero counters.
    const QByteArray none = "Round trip: min - ms, median - ms, p99 - ms, max - ms; "
                            "late replies: 0; stray frames: 0\r\n";
    QTest::newRow("nothing asked") << "0" << QByteArray("Progress: 0/0: errors: nan%\r\n") + none;
    QTest::newRow("nothing answered")
            << "2" << expectedOutput(2, {}) + "Progress: 2/2: errors: 100.00%\r\n" + none;
}

void ZkTestTest::statsWithoutAnswers()
{
    QFETCH(QString, count);
    QFETCH(QByteArray, output);
    // The relay is closed, so no question is answered whatever the count.
    m_relay->close();
    QCOMPARE(run({ "-t", m_host.toString(), "-n", count, "--stats" }), output);
}

void ZkTestTest::helpNamesStats()
{
    int exitCode = -1;
    const QByteArray help = run({ "--help" }, &exitCode);
    QCOMPARE(exitCode, 0);
    // --stats is listed, and no -S short form is offered for it.
    QVERIFY2(help.contains("--stats"), help.constData());
    QVERIFY(!help.contains("-S,"));
}

void ZkTestTest::writesNothingToStderr_data()
{
    QTest::addColumn<bool>("serial");
    QTest::addColumn<QString>("configRules");
    QTest::addColumn<QString>("environmentRules");
    QTest::addColumn<bool>("quiet");

    // A logging configuration file switched on for other programs must not
    // make zk-test talk; only the rules a user sets for this run do.
    const QString allDebug = QStringLiteral("zk.*.debug=true");
    QTest::newRow("-t, closed port") << false << QString() << QString() << true;
    QTest::newRow("-t, closed port, debug in a config file") << false << allDebug << QString() << true;
    QTest::newRow("-s, missing port") << true << QString() << QString() << true;
    QTest::newRow("-s, missing port, debug in a config file") << true << allDebug << QString() << true;
    QTest::newRow("-s, missing port, QT_LOGGING_RULES asks") << true << QString() << allDebug << false;
}

void ZkTestTest::writesNothingToStderr()
{
    QFETCH(bool, serial);
    QFETCH(QString, configRules);
    QFETCH(QString, environmentRules);
    QFETCH(bool, quiet);

    m_relay->close();
    GpioRegisterFile gpio;
    QVERIFY(gpio.isValid());
    gpio.install();
    QTemporaryDir config;
    QVERIFY(config.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Clearing both variables and pointing XDG_CONFIG_HOME at an empty temporary directory leaves
    // only the rules a row sets, so the environment of whoever runs the tests cannot change the
    // result.
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    environment.remove(QStringLiteral("QT_LOGGING_CONF"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    if (!configRules.isEmpty()) {
        QVERIFY(QDir(config.path()).mkpath(QStringLiteral("QtProject")));
        QFile ini(config.filePath(QStringLiteral("QtProject/qtlogging.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // Qt reads QtProject/qtlogging.ini under the configuration directory, so this file takes
        // effect for the child.
        ini.write("[Rules]\n" + configRules.toLatin1() + "\n");
    }
    if (!environmentRules.isEmpty())
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), environmentRules);

    // The serial port is a file name that does not exist inside the temporary directory, so
    // opening it always fails.
    const QStringList link = serial ? QStringList { "-s", config.filePath("no-such-port") }
                                    : QStringList { "-t", m_host.toString() };
    QByteArray errors;
    int exitCode = -1;
    const QByteArray out = run(link + QStringList { "-n", "2" }, &exitCode, environment, &errors);
    QCOMPARE(exitCode, 0);
    QCOMPARE(out, expectedOutput(2, {}) + "Progress: 2/2: errors: 100.00%\r\n");
    // Only the row that sets QT_LOGGING_RULES expects the port's complaint on standard error.
    if (quiet)
        QVERIFY2(errors.isEmpty(), errors.constData());
    else
        QVERIFY(errors.contains("cannot open"));
}

void ZkTestTest::traceOnStderr_data()
{
    QTest::addColumn<bool>("serial");
    QTest::addColumn<QStringList>("trace");
    // time, direction, address, command, length and payload in hex
    QTest::newRow("relay") << false
                           << QStringList { "tx addr 3 cmd 9 len 0", "rx addr 3 cmd 9 len 3: 5a 4b 35",
                                            "tx addr 3 cmd 9 len 0", "rx addr 3 cmd 9 len 3: 5a 4b 35" };
    // The line's own complaint stays silent: --trace switches on the trace only.
    QTest::newRow("missing serial port") << true
                                         << QStringList { "tx addr 3 cmd 9 len 0", "tx addr 3 cmd 9 not sent",
                                                          "tx addr 3 cmd 9 len 0", "tx addr 3 cmd 9 not sent" };
}

void ZkTestTest::traceOnStderr()
{
    QFETCH(bool, serial);
    QFETCH(QStringList, trace);
    m_relay->setResponder([](const RelayFrame &request) {
        return RelayFrame::bytes(request.address, request.command, "ZK5");
    });
    GpioRegisterFile gpio;
    QVERIFY(gpio.isValid());
    gpio.install();
    QTemporaryDir config;
    QVERIFY(config.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    environment.remove(QStringLiteral("QT_LOGGING_CONF"));
    const QStringList arguments = (serial ? QStringList { "-s", config.filePath("no-such-port") }
                                          : QStringList { "-t", m_host.toString() })
            + QStringList { "-a", "3", "-f", "-n", "2" };

    // The run without --trace is both the baseline for standard output and a check that nothing
    // reaches standard error without it.
    QByteArray plainErrors;
    const QByteArray plain = run(arguments, nullptr, environment, &plainErrors);
    QVERIFY(plainErrors.isEmpty());
    int exitCode = -1;
    QByteArray errors;
    const QByteArray out = run(arguments + QStringList { "--trace" }, &exitCode, environment, &errors);
    QCOMPARE(exitCode, 0);
    // --trace must not change standard output at all.
    QCOMPARE(out, plain); // standard output as without the trace
    QCOMPARE(out.endsWith(serial ? "errors: 100.00%\r\n" : "errors: 0.00%\r\n"), true);

    // trimmed drops the final newline, so the split gives exactly one entry per trace line, and
    // the counts must match.
    const QList<QByteArray> lines = errors.trimmed().split('\n');
    QCOMPARE(lines.size(), trace.size());
    // Each line carries the logging category and a time to the microsecond before the traced text
    // that is compared.
    static const QRegularExpression line(QStringLiteral("^zk\\.trace: \\d\\d:\\d\\d:\\d\\d\\.\\d{6} (.*)$"));
    for (int i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch match = line.match(QString::fromLatin1(lines.at(i)));
        QVERIFY2(match.hasMatch(), lines.at(i).constData());
        QCOMPARE(match.captured(1), trace.at(i));
    }
}

// Runs the tests without a GUI, but with the event loop that the fixture and qWaitFor need.
QTEST_GUILESS_MAIN(ZkTestTest)
#include "tst_zktest.moc"
