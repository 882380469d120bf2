/*
 * Runs the zk-test program with -s against a module simulated on a pseudo-terminal, with a GPIO
 * register file installed, and checks its exit code, output and GPIO state. serve() feeds each
 * byte read from the line into the cVireoProtocolPC singleton and counts the type requests
 * addressed to the module. When a row asks for it, serve() also answers each request with a coded
 * packet. A second test points ZK_GPIO_DEVICE at a missing path and expects the program to fail
 * before writing anything to the line.
 */
#include "cvireoprotocolpc.h"
#include "gpioregisterfile.h"
#include "gpioregisters.h"
#include "pseudoterminal.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

// zk-test -s against a module played on a pseudo-terminal: the whole path from
// the option to the line and back.
class tst_Rs485ZkTest : public QObject
{
    Q_OBJECT

private:
    // Answers type requests (command 6) to \a address until zk-test ends;
    // returns the number of requests seen.
    static int serve(QProcess &process, PseudoTerminal &pty, quint8 address, bool answer)
    {
        auto *protocol = cVireoProtocolPC::instance();
        int requests = 0;
        QElapsedTimer stopwatch;
        stopwatch.start();
        // The 60 s bound stops the loop even if zk-test hangs; the caller then still checks
        // whether the process ended.
        while (process.state() != QProcess::NotRunning && stopwatch.elapsed() < 60000) {
            const QByteArray line = pty.read(20, 2);
            for (char c : line) {
                unsigned char byte = static_cast<unsigned char>(c);
                // A 0xF9 byte clears the buffer before it is added, so bytes left over from an
                // earlier, broken packet never join the new one.
                if (byte == 0xF9)
                    protocol->clearBuffer();
                protocol->addData(&byte, 1);
                // Decoding is tried only when a 0xFA byte arrives; a zero result from encodeBuffer
                // is taken as a complete packet, anything else keeps collecting.
                if (byte != 0xFA || protocol->encodeBuffer() != 0)
                    continue;
                const sVireoHeadPacket head = protocol->headPacket();
                // Requests to other addresses or with other commands are neither counted nor
                // answered.
                if (head.address != address || head.command != 6)
                    continue;
                ++requests;
                // In the silent row every request is still counted, but zk-test gets no reply at
                // all.
                if (!answer)
                    continue;
                const QByteArray type("SSPD");
                protocol->codeData(address, 6, quint8(type.size()),
                                   reinterpret_cast<const unsigned char *>(type.constData()));
                // The buffer is taken at its full MaxPacketSize and cut just after the first 0xFA,
                // so only the packet up to its end byte is written; with no 0xFA, indexOf gives -1
                // and left(0) writes nothing.
                const QByteArray coded(reinterpret_cast<const char *>(protocol->buffer()),
                                       cVireoProtocolPC::MaxPacketSize);
                pty.write(coded.left(coded.indexOf(char(0xFA)) + 1));
            }
            // A zero-timeout wait lets QProcess notice that the program ended, so the state check
            // in the loop condition can see it.
            process.waitForFinished(0);
        }
        return requests;
    }

private slots:
    // Four questions are asked either way; the summary line differs: 0.00% errors when the module
    // answers, 100.00% when it stays silent.
    void questions_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QByteArray>("summary");

        QTest::newRow("module answers") << true << QByteArray("Progress: 4/4: errors: 0.00%\r\n");
        QTest::newRow("module silent") << false << QByteArray("Progress: 4/4: errors: 100.00%\r\n");
    }
    void questions()
    {
        QFETCH(bool, answer);
        QFETCH(QByteArray, summary);

        PseudoTerminal pty;
        QVERIFY(pty.isValid());
        GpioRegisterFile gpio;
        QVERIFY(gpio.isValid());
        // The register file is installed before zk-test starts, and its GPCLR0 word is read once
        // the program has ended.
        gpio.install();

        QProcess process;
        process.start(QStringLiteral(ZK_TEST_PATH),
                      { QStringLiteral("-s"), pty.slaveName(), QStringLiteral("-a"),
                        QStringLiteral("3"), QStringLiteral("-n"), QStringLiteral("4") });
        QVERIFY(process.waitForStarted());
        const int requests = serve(process, pty, 3, answer);
        // serve() may have stopped on its 60 s bound with the program still running, so up to 30 s
        // more are allowed here.
        QVERIFY(process.state() == QProcess::NotRunning || process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        // On failure the program's standard error is printed as the message.
        QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
        // -n 4 asks for four questions, so four requests are expected in both rows.
        QCOMPARE(requests, 4);
        QVERIFY2(process.readAllStandardOutput().endsWith(summary), summary.constData());
        // The transceiver went back to receive after the last question.
        QCOMPARE(gpio.word(GpioRegisters::GPCLR0), 0x1000000u);
    }

    void noGpioEndsTheProgram()
    {
        PseudoTerminal pty;
        QVERIFY(pty.isValid());
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // LC_ALL=C keeps the system error text in the form the check below looks for.
        environment.insert(QStringLiteral("ZK_GPIO_DEVICE"), QStringLiteral("/nonexistent/gpiomem"));
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(ZK_TEST_PATH), { QStringLiteral("-s"), pty.slaveName() });
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        QVERIFY(process.readAllStandardError().contains(
                "can't open /nonexistent/gpiomem: No such file or directory\n"));
        // Nothing may reach the line: the program has to give up before it talks to the module.
        QVERIFY(pty.read(100).isEmpty());
    }
};

QTEST_MAIN(tst_Rs485ZkTest)
#include "tst_rs485zktest.moc"
