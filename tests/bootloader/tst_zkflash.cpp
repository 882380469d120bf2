#include "gpioregisterfile.h"
#include "loaderpeer.h"
#include "pseudoterminal.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// zk-flash against a scripted module loader on a pseudo-terminal: what the
// user sees and the exit code a script can rely on.
class tst_ZkFlash : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PseudoTerminal> m_pty;
    std::unique_ptr<GpioRegisterFile> m_gpio;
    std::unique_ptr<LoaderPeer> m_peer;
    QTemporaryDir m_dir;
    QString m_image;

    bool run(QProcess &process, const QStringList &arguments, int timeoutMs = 30000)
    {
        process.start(QStringLiteral(ZK_FLASH_PATH), arguments);
        return process.waitForFinished(timeoutMs);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_image = m_dir.filePath(QStringLiteral("module.bin"));
        QFile file(m_image);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(QByteArray(300, 'z')), qint64(300));
    }
    void init()
    {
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
        m_peer.reset();
        m_pty.reset();
        m_gpio.reset();
    }

    void writesTheImage()
    {
        QProcess process;
        QVERIFY(run(process, { m_pty->slaveName(), m_image }));
        const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
        QCOMPARE(process.exitCode(), 0);
        QVERIFY2(out.contains(QLatin1String("Info: ZK5 loader 2.1\n")), qPrintable(out));
        // Not a terminal: progress as lines, 100 once.
        QCOMPARE(out.count(QLatin1String("Progress: ")), 3);
        QVERIFY(out.contains(QLatin1String("Progress: 42%\nProgress: 85%\nProgress: 100%\n")));
        QVERIFY(out.endsWith(QLatin1String("Start Application\nFirmware written, application started\n")));
        QVERIFY(process.readAllStandardError().isEmpty());
        QCOMPARE(m_peer->blocks().size(), 3);
    }

    void failures_data()
    {
        QTest::addColumn<QStringList>("arguments"); // "<pty>", "<image>" are replaced
        QTest::addColumn<QByteArray>("kind");       // the command the peer leaves unanswered
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error");

        QTest::newRow("no arguments") << QStringList() << QByteArray() << 2
                                      << "zk-flash: expected a port and an image file; see --help\n";
        QTest::newRow("bad deadline")
                << QStringList{ "<pty>", "<image>", "--wait-for-device", "--deadline", "soon" }
                << QByteArray() << 2 << "zk-flash: --deadline needs a number of milliseconds\n";
        QTest::newRow("missing image")
                << QStringList{ "<pty>", "/nonexistent.bin" } << QByteArray() << 1
                << "Can't find file: /nonexistent.bin\nFirmware load failed\n";
        QTest::newRow("start unanswered")
                << QStringList{ "<pty>", "<image>" } << QByteArray("S") << 1
                << "No any answer from Bootloader\nFirmware load failed\n";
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

        arguments.replaceInStrings(QStringLiteral("<pty>"), m_pty->slaveName());
        arguments.replaceInStrings(QStringLiteral("<image>"), m_image);
        if (!kind.isEmpty())
            m_peer->setDefault(kind, QByteArray());
        QProcess process;
        QVERIFY(run(process, arguments));
        QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()), error);
        QCOMPARE(process.exitCode(), exitCode);
    }

    void interruptCancels()
    {
        m_peer->setDefault("Init", QByteArray());
        QProcess process;
        process.start(QStringLiteral(ZK_FLASH_PATH),
                      { m_pty->slaveName(), m_image, QStringLiteral("--wait-for-device") });
        QVERIFY(process.waitForStarted());
        // Wait until it is waiting for the device, then interrupt as Ctrl+C would.
        QTRY_VERIFY_WITH_TIMEOUT(m_peer->kinds().contains("Init"), 10000);
        ::kill(pid_t(process.processId()), SIGINT);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 3);
        QCOMPARE(process.readAllStandardError(), QByteArray("Loading cancelled\n"));
    }
};

QTEST_MAIN(tst_ZkFlash)
#include "tst_zkflash.moc"
