/*
 * Runs the zk-flash executable at ZK_FLASH_PATH as a child process against a scripted loader peer
 * on a pseudo-terminal, and checks its standard output, standard error and exit code. init builds
 * a fresh terminal, GPIO register file and peer for every test, and cleanup destroys them, so no
 * test sees another's scripted answers or recorded commands. initTestCase writes one 300-byte
 * image that most tests share; tests needing other images write them into the same temporary
 * directory. The exit codes checked are 0 for success, 1 for a failed load, 2 for a usage error
 * and 3 for a cancel by SIGINT. The zk-sim tests use a simulator process as the port's far end
 * instead of the scripted peer.
 */
#include "gpioregisterfile.h"
#include "loaderpeer.h"
#include "pseudoterminal.h"
#include "simprocess.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// zk-flash against a scripted module loader on a pseudo-terminal: what the
// user sees and the exit code a script can rely on.
class tst_ZkFlash : public QObject
{
    Q_OBJECT

private:
    // Its slave name is the port given to zk-flash; the peer answers on the master side.
    std::unique_ptr<PseudoTerminal> m_pty;
    std::unique_ptr<GpioRegisterFile> m_gpio;
    std::unique_ptr<LoaderPeer> m_peer;
    // Holds every image a test writes, so they all go when the test object does.
    QTemporaryDir m_dir;
    QString m_image;

    // Returns false when zk-flash has not finished within timeoutMs, 30 s by default, and callers
    // wrap it in QVERIFY so a hang fails the test rather than reading partial output.
    bool run(QProcess &process, const QStringList &arguments, int timeoutMs = 30000)
    {
        process.start(QStringLiteral(ZK_FLASH_PATH), arguments);
        return process.waitForFinished(timeoutMs);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // 300 bytes make three 128-byte blocks, two full and one of 44, the block size implied by
        // the 101 * 128 and 4000-byte cases below.
        m_image = m_dir.filePath(QStringLiteral("module.bin"));
        QFile file(m_image);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(QByteArray(300, 'z')), qint64(300));
    }
    void init()
    {
        // The terminal is created before the peer because the peer is handed a raw pointer to it.
        m_pty.reset(new PseudoTerminal);
        QVERIFY(m_pty->isValid());
        m_gpio.reset(new GpioRegisterFile);
        QVERIFY(m_gpio->isValid());
        m_gpio->install();
        m_peer.reset(new LoaderPeer(m_pty.get()));
        m_peer->start();
    }
    void cleanup()
    {
        // The peer goes first, while the terminal it points to still exists.
        m_peer.reset();
        m_pty.reset();
        m_gpio.reset();
    }

    void writesTheImage()
    {
        QProcess process;
        QVERIFY(run(process, { m_pty->slaveName(), m_image }));
        // Standard output is a pipe here, so zk-flash prints progress as separate lines.
        const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
        QCOMPARE(process.exitCode(), 0);
        QVERIFY2(out.contains(QLatin1String("Info: ZK5 loader 2.1\n")), qPrintable(out));
        // Not a terminal: progress as lines, 100 once.
        QCOMPARE(out.count(QLatin1String("Progress: ")), 3);
        // Worked numbers: 128 of 300 bytes is 42.7 %, shown as 42; 256 of 300 is 85.3 %, shown as
        // 85; then 100.
        QVERIFY(out.contains(QLatin1String("Progress: 42%\nProgress: 85%\nProgress: 100%\n")));
        // It ends with what was moved, and how long it took.
        static const QRegularExpression end(QStringLiteral(
                "Start Application\nFirmware written, application started\n"
                "Summary: 300 bytes in 3 blocks, 0 blocks repeated, \\d+\\.\\d\\d s\n$"));
        // The trailing $ makes the summary the last output, and the time must have exactly two
        // decimals.
        QVERIFY2(end.match(out).hasMatch(), qPrintable(out));
        // A successful load writes nothing at all to standard error.
        QVERIFY(process.readAllStandardError().isEmpty());
        // The peer must have recorded exactly the three blocks the summary reports.
        QCOMPARE(m_peer->blocks().size(), 3);
    }

    // A log of a large image: a progress line per 10 % at most, not one per block.
    void progressLinesWithoutTerminal()
    {
        const QString image = m_dir.filePath(QStringLiteral("large.bin"));
        QFile file(image);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 101 * 128 = 12928 bytes, exactly 101 full blocks, so a line per block would print about
        // one line per percent.
        QCOMPARE(file.write(QByteArray(101 * 128, 'L')), qint64(101 * 128));
        file.close();
        QProcess process;
        QVERIFY(run(process, { m_pty->slaveName(), image }));
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(m_peer->blocks().size(), 101);
        const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
        QList<int> percents;
        static const QRegularExpression line(QStringLiteral("^Progress: (\\d+)%$"), QRegularExpression::MultilineOption);
        for (auto it = line.globalMatch(out); it.hasNext();)
            percents << it.next().captured(1).toInt();
        // One line per 10 % step gives 10, and a final 100 that comes less than 10 after the
        // previous line makes 11.
        QVERIFY2(percents.size() >= 10 && percents.size() <= 11, qPrintable(out));
        for (int i = 1; i < percents.size(); ++i)
            QVERIFY2(percents.at(i) >= percents.at(i - 1) + 10 || percents.at(i) == 100, qPrintable(out));
        QCOMPARE(percents.last(), 100);
        // section(' ', -2) takes the last two space-separated fields, for example "1.23 s\n", so
        // only the byte and block counts are compared exactly.
        QVERIFY2(out.endsWith(QStringLiteral("Summary: 12928 bytes in 101 blocks, 0 blocks repeated, ")
                                      + out.section(QLatin1Char(' '), -2)),
                 qPrintable(out));
    }

    void failures_data()
    {
        // The rows also use "<empty>" and "<dir>", replaced in failures with a fresh empty file
        // and the temporary directory.
        QTest::addColumn<QStringList>("arguments"); // "<pty>", "<image>" are replaced
        QTest::addColumn<QByteArray>("kind");       // the command the peer leaves unanswered
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error");

        // Usage errors exit with 2 and print only one line; load failures exit with 1 and always
        // end with "Firmware load failed".
        QTest::newRow("no arguments") << QStringList() << QByteArray() << 2
                                      << "zk-flash: expected a port and an image file; see --help\n";
        QTest::newRow("unknown option")
                << QStringList{ "--fast", "<pty>", "<image>" } << QByteArray() << 2
                << "zk-flash: unknown option '--fast'; see --help\n";
        // Nothing may reach the module for an image that cannot be programmed.
        QTest::newRow("empty image") << QStringList{ "<pty>", "<empty>" } << QByteArray() << 1
                                     << "Firmware image <empty> is empty\nFirmware load failed\n";
        QTest::newRow("directory as image")
                << QStringList{ "<pty>", "<dir>" } << QByteArray() << 1
                << "Firmware image <dir> is not a regular file\nFirmware load failed\n";
        QTest::newRow("missing port")
                << QStringList{ "/nonexistent/ttyZK", "<image>" } << QByteArray() << 1
                << "Error at opening serialPort: 1 (No such file or directory)\n"
                   "Firmware load failed\n";
        QTest::newRow("bad deadline")
                << QStringList{ "<pty>", "<image>", "--wait-for-device", "--deadline", "soon" }
                << QByteArray() << 2 << "zk-flash: --deadline needs a number of milliseconds; see --help\n";
        QTest::newRow("missing image")
                << QStringList{ "<pty>", "/nonexistent.bin" } << QByteArray() << 1
                << "Can't find file: /nonexistent.bin\nFirmware load failed\n";
        // With the peer leaving "S" unanswered, the load fails only at that late step, after the
        // blocks were sent.
        QTest::newRow("start unanswered")
                << QStringList{ "<pty>", "<image>" } << QByteArray("S") << 1
                << "No any answer from Bootloader\nFirmware load failed\n";
        // The peer leaves "Init" unanswered, so zk-flash waits for a device and gives up once the
        // 200 ms deadline passes.
        QTest::newRow("no device in time")
                << QStringList{ "<pty>", "<image>", "--wait-for-device", "--deadline", "200" }
                << QByteArray("Init") << 1
                << "No device answered within 200 ms\nFirmware load failed\n";
    }
    void failures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, kind);
        QFETCH(int, exitCode);
        QFETCH(QString, error);

        const QString empty = m_dir.filePath(QStringLiteral("empty.bin"));
        QFile emptyFile(empty);
        // Opening for writing truncates, so the file is empty for every row even if a previous row
        // wrote it.
        QVERIFY(emptyFile.open(QIODevice::WriteOnly));
        emptyFile.close();
        // Only the expected error text carries "<empty>" and "<dir>"; "<pty>" and "<image>" appear
        // only in the arguments.
        for (QString *text : { &error }) {
            text->replace(QStringLiteral("<empty>"), empty);
            text->replace(QStringLiteral("<dir>"), m_dir.path());
        }
        arguments.replaceInStrings(QStringLiteral("<pty>"), m_pty->slaveName());
        arguments.replaceInStrings(QStringLiteral("<image>"), m_image);
        arguments.replaceInStrings(QStringLiteral("<empty>"), empty);
        arguments.replaceInStrings(QStringLiteral("<dir>"), m_dir.path());
        // Set before the process starts, so the very first such command already meets the empty
        // answer.
        if (!kind.isEmpty())
            m_peer->setDefault(kind, QByteArray());
        QProcess process;
        QVERIFY(run(process, arguments));
        QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()), error);
        // NormalExit rules out a crash whose code could by chance equal the expected one.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitCode);
        // For an image rejected before loading, the peer must not have seen a single command.
        if (error.startsWith(QLatin1String("Firmware image")))
            QCOMPARE(m_peer->kinds(), QList<QByteArray>{});
    }

    // On a machine without /dev/gpiomem, a wrong port name must still be
    // reported as such, not as a GPIO failure.
    void missingPortWithoutGpio()
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // GPIO memory points at a path that does not exist.
        environment.insert(QStringLiteral("ZK_GPIO_DEVICE"), QStringLiteral("/nonexistent/gpiomem"));
        process.setProcessEnvironment(environment);
        QVERIFY(run(process, { QStringLiteral("/nonexistent/ttyZK"), m_image }));
        // Compared exactly, so any added GPIO message would fail the test.
        QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()),
                 QStringLiteral("Error at opening serialPort: 1 (No such file or directory)\n"
                                "Firmware load failed\n"));
        QCOMPARE(process.exitCode(), 1);
    }

    // Without GPIO memory: the system's message and where to point
    // ZK_GPIO_DEVICE, exit code 1, and nothing on the line.
    void noGpioFailsTheLoad()
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZK_GPIO_DEVICE"), QStringLiteral("/nonexistent/gpiomem"));
        // The C locale keeps the system's error text in the English wording matched below.
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        process.setProcessEnvironment(environment);
        QVERIFY(run(process, { m_pty->slaveName(), m_image }));
        const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        QVERIFY2(errors.startsWith(QLatin1String("can't open /nonexistent/gpiomem: No such file or directory")),
                 qPrintable(errors));
        QVERIFY(errors.contains(QLatin1String("ZK_GPIO_DEVICE")));
        QVERIFY(errors.endsWith(QLatin1String("\nFirmware load failed\n")));
        // The GPIO failure comes before anything is sent to the port.
        QCOMPARE(m_peer->kinds(), QList<QByteArray>{});
    }

    void helpExplainsGpio()
    {
        QProcess process;
        // --help alone must exit with 0 and print to standard output.
        QVERIFY(run(process, { QStringLiteral("--help") }));
        const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
        QCOMPARE(process.exitCode(), 0);
        QVERIFY2(out.contains(QLatin1String("ZK_GPIO_DEVICE")), qPrintable(out));
        QVERIFY(out.contains(QLatin1String("ZK_GPIO_OFFSET=0")));
        QVERIFY(out.contains(QLatin1String("3 cancelled")));
    }

    // zk-flash | head: the reader goes away, the load must go on to the end.
    void closedOutputGoesOn()
    {
        // In the bash command, $0 is the zk-flash path and "$@" the port and image; true exits
        // without reading, so zk-flash writes into a closed pipe.
        QProcess process;
        // The reader ends at once; PIPESTATUS gives zk-flash's own status.
        process.start(QStringLiteral("bash"),
                      { QStringLiteral("-c"),
                        QStringLiteral("\"$0\" \"$@\" | true; exit ${PIPESTATUS[0]}"),
                        QStringLiteral(ZK_FLASH_PATH), m_pty->slaveName(), m_image });
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        // The whole image still went out and "S" was sent, so the closed pipe did not stop the
        // load.
        QCOMPARE(m_peer->blocks().size(), 3);
        QVERIFY(m_peer->kinds().contains("S"));
    }

    // The whole chain against zk-sim's loader: command 11 as an RS485
    // packet, the dialogue, and the image as the loader stored it.
    void writesToZkSim_data()
    {
        // Extra zk-sim options that inject one loader fault on the given block.
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<QString>("summary");
        // 4000 bytes make 32 blocks: 31 full ones of 128 and a last one of 32 bytes.
        QTest::newRow("clean") << QStringList() << "4000 bytes in 32 blocks, 0 blocks repeated";
        QTest::newRow("Er once") << QStringList{ "--loader-error-block", "5" }
                                 << "4000 bytes in 32 blocks, 1 block repeated";
        // Garbage is fatal: erased again, and blocks 1 to 3 go out once more.
        QTest::newRow("garbage once") << QStringList{ "--loader-garbage-block", "3" }
                                      << "4000 bytes in 32 blocks, 3 blocks repeated";
    }
    void writesToZkSim()
    {
        QFETCH(QStringList, faults);
        QFETCH(QString, summary);

        const QString image = m_dir.filePath(QStringLiteral("sim.bin"));
        QByteArray bytes(4000, Qt::Uninitialized);
        // The value wraps to char, giving a byte pattern that varies along the image, so a block
        // stored in the wrong place would not compare equal.
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 31 + 7);
        QFile file(image);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
        file.close();

        const QString written = m_dir.filePath(QStringLiteral("written.bin"));
        SimProcess sim;
        // On failure the simulator's start-up output is printed.
        QVERIFY2(sim.start(QStringList{ "--pty", "--loader-image", written } + faults),
                 qPrintable(sim.startOutput()));
        QProcess process;
        QVERIFY(run(process, { sim.ptyPath(), image }));
        QCOMPARE(process.exitCode(), 0);
        const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
        QVERIFY2(out.contains(QStringLiteral("Firmware written, application started\nSummary: ") + summary + ", "),
                 qPrintable(out));
        // The stored image is read only once the simulator has stopped.
        sim.stop();

        QFile result(written);
        QVERIFY(result.open(QIODevice::ReadOnly));
        const QByteArray stored = result.readAll();
        QCOMPARE(stored.size(), qsizetype(4096)); // 32 blocks, the last filled up
        QVERIFY(stored.left(bytes.size()) == bytes);
        // 4096 - 4000 = 96 bytes of padding, each 0xFF.
        QCOMPARE(stored.mid(bytes.size()), QByteArray(96, char(0xFF)));
    }

    void interruptCancels()
    {
        // An empty answer to "Init" keeps zk-flash waiting for a device until the signal comes.
        m_peer->setDefault("Init", QByteArray());
        QProcess process;
        process.start(QStringLiteral(ZK_FLASH_PATH),
                      { m_pty->slaveName(), m_image, QStringLiteral("--wait-for-device") });
        QVERIFY(process.waitForStarted());
        // Wait until it is waiting for the device, then interrupt as Ctrl+C would.
        QTRY_VERIFY_WITH_TIMEOUT(m_peer->kinds().contains("Init"), 10000);
        ::kill(pid_t(process.processId()), SIGINT);
        QVERIFY(process.waitForFinished(10000));
        // zk-flash handles SIGINT and exits on its own with code 3 instead of being killed by it.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 3);
        // Nothing answered: the module was not touched, so nothing to warn about.
        QCOMPARE(process.readAllStandardError(), QByteArray("Loading cancelled\n"));
    }

    void interruptWhileProgrammingWarns()
    {
        // Timing set for "P"; the test then waits until a "P" has been seen and interrupts inside
        // that dialogue.
        m_peer->setTiming("P", 200, 0);
        QProcess process;
        process.start(QStringLiteral(ZK_FLASH_PATH), { m_pty->slaveName(), m_image });
        QVERIFY(process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(m_peer->kinds().contains("P"), 10000);
        ::kill(pid_t(process.processId()), SIGINT);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 3);
        QCOMPARE(process.readAllStandardError(),
                 QByteArray("Loading cancelled\nWarning: the module has no application until a "
                            "firmware load completes\n"));
        // After the cancel zk-flash never sends "S".
        QVERIFY(!m_peer->kinds().contains("S"));
        // What reached the module before the cancel.
        static const QRegularExpression summary(QStringLiteral(
                "\nSummary: \\d+ of 300 bytes written \\([0-2] of 3 blocks\\), 0 blocks repeated, \\d+\\.\\d\\d s\n$"));
        const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
        QVERIFY2(summary.match(out).hasMatch(), qPrintable(out));
    }
};

QTEST_MAIN(tst_ZkFlash)
#include "tst_zkflash.moc"
