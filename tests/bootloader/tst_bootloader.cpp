/*
 * Runs the Bootloader firmware loader through whole loads against LoaderPeer, a scripted peer on a
 * pseudo-terminal whose slave side the loader is given as its port, with a GpioRegisterFile
 * installed and a temporary directory holding the images. init gives every test function fresh
 * fixtures and routes all five loader signals into one Report, so a test sees one ordered log plus
 * progress values and finished and restart counts. A test scripts the peer's answers, or their
 * timing, per command kind, then calls load, which runs the peer around one loadFirmware call.
 * Afterwards it compares the loader's result, the command kinds and blocks the peer recorded, the
 * log, and the GPIO words.
 */
#include "bootloader.h"
#include "cvireoprotocolpc.h"
#include "gpioregisterfile.h"
#include "gpioregisters.h"
#include "loaderpeer.h"
#include "pseudoterminal.h"

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <memory>

#include <sys/stat.h>

namespace {

// Everything the loader reported, in order, tagged by signal.
struct Report
{
    QStringList log; // "info: ...", "error: ...", "progress: n", "restart", "finished"
    // One entry per loaderProgressChanged, in emission order and with repeats kept: an undisturbed
    // load of 300 bytes gives 42, 85, 100, 100.
    QList<int> progress;
    // Counted apart from the log so a test can tell a single loaderFinished from a repeated one;
    // deleteAnswer, failures and infoSilentLoadGoesOn expect 2 in some cases.
    int finished = 0;
    int restarts = 0;

    // Keeps only lines tagged "error: " and drops that 7-character tag, so an error signal with
    // empty text shows up as an empty string; fatalBlockAnswer and restartLimit expect such
    // entries.
    QStringList errors() const
    {
        QStringList errors;
        for (const QString &line : log) {
            if (line.startsWith(QLatin1String("error: ")))
                errors.append(line.mid(7));
        }
        return errors;
    }
    // The same filter for the 6-character "info: " tag, keeping the order in which the infos
    // arrived.
    QStringList infos() const
    {
        QStringList infos;
        for (const QString &line : log) {
            if (line.startsWith(QLatin1String("info: ")))
                infos.append(line.mid(6));
        }
        return infos;
    }
};

// Builds a repeatable image whose byte i is (7·i + 3) mod 256, e.g. byte 0 is 3 and byte 40 is 27.
// Since 7·128 mod 256 is 128, bytes 128 apart always differ by 128, so no two full blocks of an
// image are equal and a resent block can be told from the next one.
QByteArray image(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + 3) & 0xFF);
    return bytes;
}

// The packet of command 11 to bus address 255, coded by the framing library.
QByteArray enterBootloaderPacket()
{
    // codeData writes the coded packet into the shared instance's buffer; a full MaxPacketSize
    // copy is taken and then cut just after the first 0xFA byte. Were that byte absent, indexOf
    // would give -1 and the result would be empty.
    auto *protocol = cVireoProtocolPC::instance();
    protocol->codeData(255, 11, 0, nullptr);
    const QByteArray coded(reinterpret_cast<const char *>(protocol->buffer()),
                           cVireoProtocolPC::MaxPacketSize);
    return coded.left(coded.indexOf(char(0xFA)) + 1);
}

// The info texts of an undisturbed load, in order. The fourth is "Info: " followed by the peer's
// info answer, as infoSilentLoadGoesOn shows with an empty answer giving just "Info: ".
const QStringList NormalInfos{ "Opening Serial Port",
                               "Initialization Bootloader",
                               "Getting bootloader info",
                               "Info: ZK5 loader 2.1",
                               "Reset pointer to the program memory",
                               "Delete Old Program (it may take up to 5 seconds)",
                               "Ok",
                               "Start programming device",
                               "Start Application" };

} // namespace

// The firmware loader against a scripted module loader on a pseudo-terminal.
class tst_Bootloader : public QObject
{
    Q_OBJECT

private:
    // The peer is built on this pseudo-terminal and the loader is given its slave name, so cleanup
    // destroys the peer before m_pty.
    std::unique_ptr<PseudoTerminal> m_pty;
    std::unique_ptr<GpioRegisterFile> m_gpio;
    std::unique_ptr<LoaderPeer> m_peer;
    std::unique_ptr<Bootloader> m_loader;
    // Holds the images written by writeImage and the FIFO and GPIO paths some tests make;
    // destroyed last in cleanup.
    std::unique_ptr<QTemporaryDir> m_dir;
    Report m_report;

    // Writes the bytes as firmware.bin in the temporary directory, replacing any earlier image of
    // the same test, and returns its path; a failed open or a short write gives an empty path.
    QString writeImage(const QByteArray &bytes)
    {
        const QString path = m_dir->filePath(QStringLiteral("firmware.bin"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return QString();
        return path;
    }

    // The peer must be listening before loadFirmware sends anything; loadFirmware returns only
    // after the load has ended, so stop() then freezes what the peer recorded for the checks that
    // follow.
    void load(const QString &fileName)
    {
        m_peer->start();
        m_loader->loadFirmware(fileName);
        m_peer->stop();
    }

private slots:
    // Qt Test runs this before every test function, so each test gets a fresh pseudo-terminal,
    // register file, temporary directory, peer and loader. The pseudo-terminal comes first because
    // both the peer and the port name need it.
    void init()
    {
        m_pty.reset(new PseudoTerminal);
        QVERIFY(m_pty->isValid());
        m_gpio.reset(new GpioRegisterFile);
        QVERIFY(m_gpio->isValid());
        // install() runs before the loader is created; tests then read the transceiver state back
        // through m_gpio.
        m_gpio->install();
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
        m_peer.reset(new LoaderPeer(m_pty.get()));
        m_loader.reset(new Bootloader);
        m_loader->setPortName(m_pty->slaveName());
        // Reset here for each test; loadWithoutGpioFails resets it again in mid-test for its
        // second load.
        m_report = Report();

        // All five signals feed one log, so tests can check order across signals, for example that
        // "restart" follows the fatal error and precedes the next reset info.
        Bootloader *loader = m_loader.get();
        connect(loader, &Bootloader::infoLoader, this,
                [this](const QString &text) { m_report.log.append("info: " + text); });
        connect(loader, &Bootloader::errorLoader, this,
                [this](const QString &text) { m_report.log.append("error: " + text); });
        connect(loader, &Bootloader::loaderProgressChanged, this, [this](int percent) {
            m_report.log.append(QStringLiteral("progress: %1").arg(percent));
            m_report.progress.append(percent);
        });
        connect(loader, &Bootloader::restart, this, [this] {
            m_report.log.append(QStringLiteral("restart"));
            ++m_report.restarts;
        });
        connect(loader, &Bootloader::loaderFinished, this, [this] {
            m_report.log.append(QStringLiteral("finished"));
            ++m_report.finished;
        });
    }
    // Runs after every test function; the peer goes first because it is built on m_pty, and the
    // loader goes before the pseudo-terminal whose slave name it holds.
    void cleanup()
    {
        m_peer.reset();
        m_loader.reset();
        m_pty.reset();
        m_gpio.reset();
        m_dir.reset();
    }

    // Checks the defaults and that setters clamp out-of-range values: 0 reset requests becomes 1,
    // a negative restart count (-7 here) becomes Unlimited, 0 block errors becomes 1 and a 0-byte
    // image limit becomes 1. The default image limit is 1024·1024 = 1048576 bytes.
    void defaults()
    {
        Bootloader loader;
        QVERIFY(loader.portName().isEmpty());
        QVERIFY(!loader.waitForDevice());
        QCOMPARE(loader.maxResetRequests(), 50);
        QCOMPARE(loader.maxBlockErrors(), 10);
        QCOMPARE(loader.maxRestarts(), 5);
        QCOMPARE(loader.maxImageSize(), qint64(1024 * 1024));
        QCOMPARE(loader.deviceDeadline(), int(Bootloader::Unlimited));
        QCOMPARE(loader.result(), Bootloader::NotLoaded);
        loader.setMaxResetRequests(0); // at least one request
        QCOMPARE(loader.maxResetRequests(), 1);
        loader.setMaxRestarts(-7);
        QCOMPARE(loader.maxRestarts(), int(Bootloader::Unlimited));
        loader.setMaxBlockErrors(0); // the first "Er" is the one that counts
        QCOMPARE(loader.maxBlockErrors(), 1);
        loader.setMaxImageSize(0);
        QCOMPARE(loader.maxImageSize(), qint64(1));
    }

    void signalsInDeclarationOrder()
    {
        const QMetaObject &meta = Bootloader::staticMetaObject;
        QStringList declared;
        // Starting at methodOffset skips the methods inherited from QObject, such as destroyed(),
        // so only Bootloader's own signals are listed, in the order the meta-object holds them,
        // which is their declaration order.
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
            if (meta.method(i).methodType() == QMetaMethod::Signal)
                declared.append(QString::fromLatin1(meta.method(i).methodSignature()));
        }
        QCOMPARE(declared, (QStringList{ "loaderProgressChanged(int)", "loaderFinished()",
                                         "restart()", "infoLoader(QString)",
                                         "errorLoader(QString)" }));
    }

    void programBlock_data()
    {
        // Each expected block is 'P', exactly 128 data bytes and a 4-byte CRC with its low byte
        // first, 133 bytes in all.
        QTest::addColumn<QByteArray>("imageBytes");
        QTest::addColumn<QByteArray>("expected");

        // Data 00..7F, so the full row fills a block exactly and the short row, its first 44
        // bytes, needs 128 − 44 = 84 bytes of 0xFF fill.
        QByteArray counting(128, Qt::Uninitialized);
        for (int i = 0; i < 128; ++i)
            counting[i] = char(i);
        // 'P', 00 01 .. 7F, CRC 0xDBD9EC89 little-endian
        QTest::newRow("full") << counting
                              << QByteArray("P") + counting + QByteArray::fromHex("89ecd9db");
        // 'P', 00 .. 2B, 84 x FF, CRC 0x9B14C0E3 little-endian
        QTest::newRow("short, filled")
                << counting.left(44)
                << QByteArray("P") + counting.left(44) + QByteArray(84, char(0xFF))
                        + QByteArray::fromHex("e3c0149b");
    }
    void programBlock()
    {
        QFETCH(QByteArray, imageBytes);
        QFETCH(QByteArray, expected);
        // programBlock is static and needs no port; the hex dumps with spaces make a mismatch show
        // byte by byte.
        QCOMPARE(Bootloader::programBlock(imageBytes).toHex(' '), expected.toHex(' '));
    }

    void loadsThreeBlocks()
    {
        // 300 bytes make three blocks of 128, 128 and 44 bytes, the last filled with 84 bytes of
        // 0xFF.
        const QByteArray bytes = image(300);
        const QString path = writeImage(bytes);
        QElapsedTimer stopwatch;
        stopwatch.start();
        load(path);

        QCOMPARE(m_loader->result(), Bootloader::Started);
        // The coded bus packet comes first, then the fixed dialogue with one P per block; C is the
        // pointer-reset request, as resetLimit shows, and D the erase, as deleteAnswer shows.
        QCOMPARE(m_peer->kinds(), (QList<QByteArray>{ "packet", "Init", "G", "C", "D", "P", "P",
                                                      "P", "S" }));
        QCOMPARE(m_peer->events().front().bytes.toHex(' '), enterBootloaderPacket().toHex(' '));

        const QList<QByteArray> blocks = m_peer->blocks();
        QCOMPARE(blocks.size(), 3);
        const QByteArray expectedData[] = { bytes.mid(0, 128), bytes.mid(128, 128),
                                            bytes.mid(256) + QByteArray(84, char(0xFF)) };
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(blocks[i].size(), 133);
            QCOMPARE(blocks[i].front(), 'P');
            QCOMPARE(blocks[i].mid(1, 128), expectedData[i]);
            // The CRC is computed by the peer's own stm32Crc over the 128 bytes as sent, fill
            // included, not over the 44 image bytes alone.
            const quint32 crc = LoaderPeer::stm32Crc(expectedData[i]);
            QByteArray crcBytes; // little-endian
            // Shifts 0, 8, 16 and 24 take the CRC bytes low first, matching the order the block
            // carries.
            for (int shift = 0; shift < 32; shift += 8)
                crcBytes.append(char(crc >> shift));
            QCOMPARE(blocks[i].right(4).toHex(), crcBytes.toHex());
        }

        // Progress follows bytes sent out of 300, truncated: 128·100/300 = 42.67 gives 42,
        // 256·100/300 = 85.33 gives 85, then 100; a second 100 follows the last block.
        QCOMPARE(m_report.progress, (QList<int>{ 42, 85, 100, 100 }));
        QCOMPARE(m_report.infos(), NormalInfos);
        QVERIFY(m_report.errors().isEmpty());
        QCOMPARE(m_report.finished, 1);
        QCOMPARE(m_report.log.last(), QStringLiteral("finished"));
        QCOMPARE(m_report.restarts, 0);
        // The transceiver is left receiving.
        QCOMPARE(m_gpio->word(GpioRegisters::GPCLR0), 0x1000000u);
        // Bounds the whole undisturbed dialogue at 10 seconds.
        QVERIFY(stopwatch.elapsed() < 10000);
    }

    // The image is checked before anything reaches the bus: a module erased
    // for an image that cannot be programmed is left without an application.
    void imageRefused_data()
    {
        // Each row names how the path is made and the expected error, into which the path is put
        // with arg.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error"); // %1 is the file name

        QTest::newRow("empty file") << "empty" << "Firmware image %1 is empty";
        QTest::newRow("directory") << "directory" << "Firmware image %1 is not a regular file";
        QTest::newRow("pipe") << "fifo" << "Firmware image %1 is not a regular file";
        QTest::newRow("/dev/zero") << "device" << "Firmware image %1 is not a regular file";
        QTest::newRow("too large")
                << "large" << "Firmware image %1 has 1025 bytes, more than the 1024 a module takes";
    }
    void imageRefused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);

        QString path;
        if (kind == QLatin1String("empty")) {
            path = writeImage(QByteArray());
        } else if (kind == QLatin1String("directory")) {
            path = m_dir->path();
        } else if (kind == QLatin1String("fifo")) {
            path = m_dir->filePath(QStringLiteral("pipe.bin"));
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == QLatin1String("device")) {
            path = QStringLiteral("/dev/zero");
        } else {
            // The limit is lowered to 1024 so that one byte over it, 1025, is refused without
            // writing a megabyte.
            m_loader->setMaxImageSize(1024);
            path = writeImage(image(1025));
        }
        // clear() first, so the loop below, which wants every word still 0, catches any GPIO write
        // the loader made.
        m_gpio->clear();
        load(path);

        QCOMPARE(m_loader->result(), Bootloader::Failed);
        QCOMPARE(m_report.log, (QStringList{ "error: " + error.arg(path), "finished" }));
        // An empty list means the peer received nothing, not even the bus packet.
        QCOMPARE(m_peer->kinds(), QList<QByteArray>{});
        for (unsigned word = 0; word < GpioRegisters::WordCount; ++word)
            QCOMPARE(m_gpio->word(word), 0u);
    }

    // Without GPIO memory a load fails with the reason before anything is
    // sent, the program goes on, and the next load works once it is there.
    void loadWithoutGpioFails_data()
    {
        // The first row lets the loader send its bus packet; the second sets waitForDevice, under
        // which the load starts with the handshake instead, as the waitForDevice test shows.
        QTest::addColumn<bool>("waitForDevice");
        QTest::newRow("commands the loader") << false;
        QTest::newRow("module already in its loader") << true;
    }
    void loadWithoutGpioFails()
    {
        QFETCH(bool, waitForDevice);
        // A path in the temporary directory that does not exist yet, so opening it fails with
        // ENOENT.
        const QString path = m_dir->filePath(QStringLiteral("gpiomem"));
        qputenv("ZK_GPIO_DEVICE", QFile::encodeName(path)); // the offset stays 0
        m_loader->setWaitForDevice(waitForDevice);
        const QString firmware = writeImage(image(300));
        load(firmware);

        QCOMPARE(m_loader->result(), Bootloader::Failed);
        const QStringList errors = m_report.errors();
        QCOMPARE(errors.size(), 1);
        // The message must start with the path and the system text for ENOENT and also name the
        // variable; only its start and that name are pinned.
        const QString error = QStringLiteral("can't open %1: %2").arg(path, qt_error_string(ENOENT));
        QVERIFY2(errors.front().startsWith(error), qPrintable(errors.front()));
        QVERIFY(errors.front().contains(QLatin1String("ZK_GPIO_DEVICE")));
        QCOMPARE(m_report.finished, 1);
        QCOMPARE(m_report.log.last(), QStringLiteral("finished"));
        QCOMPARE(m_peer->kinds(), QList<QByteArray>{});
        // The failed load must not have stopped the running application.
        QCOMPARE(m_loader->applicationStopped(), false);

        // Copying the installed register file to the configured path makes the device appear; the
        // second load then succeeds, so the loader looks for the device again on each load rather
        // than keeping the failure.
        QFile::copy(m_gpio->path(), path);
        m_report = Report();
        load(firmware);
        QCOMPARE(m_loader->result(), Bootloader::Started);
        QVERIFY(m_report.errors().isEmpty());
        QCOMPARE(m_peer->blocks().size(), 3);
    }

    void imageAtTheLimit()
    {
        // A 300-byte image against a 300-byte limit: the limit is inclusive.
        m_loader->setMaxImageSize(300);
        load(writeImage(image(300)));
        QCOMPARE(m_loader->result(), Bootloader::Started);
        QCOMPARE(m_peer->blocks().size(), 3);
    }

    // Programming goes from memory: a file changed during the load does not
    // change what is written.
    void imageReadOnce()
    {
        const QByteArray bytes = image(300);
        const QString path = writeImage(bytes);
        // Each progress report truncates the file to ten 'x' bytes; the third block must still
        // carry the original last 44 bytes, so the image is expected to be held in memory from
        // before the first block.
        connect(m_loader.get(), &Bootloader::loaderProgressChanged, this, [path] {
            QFile file(path);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write(QByteArray(10, 'x'));
        });
        load(path);
        QCOMPARE(m_loader->result(), Bootloader::Started);
        const QList<QByteArray> blocks = m_peer->blocks();
        QCOMPARE(blocks.size(), 3);
        QCOMPARE(blocks[2].mid(1, 44), bytes.mid(256));
    }

    void blockAnsweredEr()
    {
        const QString path = writeImage(image(300));
        // The first block is answered Ok, the second Er, and later blocks get the peer's default
        // answer: four blocks go out, the second of them twice.
        m_peer->script("P", { "Ok", "Er" });
        load(path);

        QCOMPARE(m_loader->result(), Bootloader::Started);
        const QList<QByteArray> blocks = m_peer->blocks();
        QCOMPARE(blocks.size(), 4);
        QCOMPARE(blocks[2], blocks[1]); // resent unchanged
        QVERIFY(blocks[3] != blocks[2]);
        // A refused block does not move progress, so the list equals the undisturbed one.
        QCOMPARE(m_report.progress, (QList<int>{ 42, 85, 100, 100 }));
        QCOMPARE(m_report.infos().count(QStringLiteral("Packet error, try send packet again")), 1);
        QVERIFY(m_report.errors().isEmpty());
        QCOMPARE(m_report.finished, 1);
    }

    void fatalBlockAnswer_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("garbage") << QByteArray("XY");
        QTest::newRow("one byte") << QByteArray("O");
    }
    // The second block gets an answer that is neither Ok nor Er, two odd bytes or a single byte;
    // the loader restarts from the pointer reset (C, D) and sends all three blocks again.
    void fatalBlockAnswer()
    {
        QFETCH(QByteArray, answer);

        const QString path = writeImage(image(300));
        m_peer->script("P", { "Ok", answer });
        load(path);

        QCOMPARE(m_loader->result(), Bootloader::Started);
        QCOMPARE(m_peer->kinds(), (QList<QByteArray>{ "packet", "Init", "G", "C", "D", "P", "P",
                                                      "C", "D", "P", "P", "P", "S" }));
        const QList<QByteArray> blocks = m_peer->blocks();
        QCOMPARE(blocks[2], blocks[0]); // from the first block again
        QCOMPARE(m_report.restarts, 1);
        // The empty first error is expected as is; it precedes the fatal-error message.
        QCOMPARE(m_report.errors(),
                 (QStringList{ "", "Fatal error. Bootloader will be start again" }));
        const int restartAt = m_report.log.indexOf(QStringLiteral("restart"));
        // The three lines before "restart" are the two errors and the restart info, and the reset
        // info comes right after it, so the restart signal sits between them.
        QCOMPARE(m_report.log.mid(restartAt - 3, 4),
                 (QStringList{ "error: ", "error: Fatal error. Bootloader will be start again",
                               "info: Restart bootloader", "restart" }));
        QCOMPARE(m_report.log.at(restartAt + 1),
                 QStringLiteral("info: Reset pointer to the program memory"));
        // 42 appears twice because the first block is sent and reported again after the restart.
        QCOMPARE(m_report.progress, (QList<int>{ 42, 42, 85, 100, 100 }));
        QCOMPARE(m_report.finished, 1);
    }

    // A loader that refuses every block: the load ends after the bounded
    // number of "Er" per block and of restarts, not never.
    void blockErrorsBounded()
    {
        // Every block is answered Er, so no attempt ever gets past block 1.
        m_peer->setDefault("P", "Er");
        // Only a safety net for a load that would never end.
        QTimer::singleShot(20000, m_loader.get(), &Bootloader::cancel);
        load(writeImage(image(300)));

        QCOMPARE(m_loader->result(), Bootloader::Failed);
        // With the defaults, 5 restarts give 6 attempts, each sending block 1 ten times: 6 × 10 =
        // 60 blocks and 6 C requests.
        const int attempts = Bootloader::DefaultMaxRestarts + 1;
        QCOMPARE(m_peer->blocks().size(), attempts * Bootloader::DefaultMaxBlockErrors);
        QCOMPARE(m_peer->kinds().count("C"), attempts);
        QCOMPARE(m_report.restarts, Bootloader::DefaultMaxRestarts);
        QCOMPARE(m_report.errors().count(QStringLiteral("Block 1 of 3 refused 10 times")), attempts);
        QCOMPARE(m_report.log.mid(m_report.log.size() - 2),
                 (QStringList{ "error: Programming failed 6 times, giving up", "finished" }));
        QCOMPARE(m_report.finished, 1);
        // No start command follows a failed load.
        QVERIFY(!m_peer->kinds().contains("S"));
    }

    void blockErrorsSetting()
    {
        // Two refusals allowed per block and no restarts, so there is a single attempt.
        m_loader->setMaxBlockErrors(2);
        m_loader->setMaxRestarts(0);
        // Block 1 Ok, block 2 Er then Ok, block 3 Er and Er: five blocks. Block 2's refusal is not
        // added to block 3's, or the load would have stopped at block 3's first Er with four
        // blocks sent.
        m_peer->script("P", { "Ok", "Er", "Ok", "Er", "Er" });
        load(writeImage(image(300)));

        QCOMPARE(m_loader->result(), Bootloader::Failed);
        QCOMPARE(m_peer->blocks().size(), 5);
        // The empty error between the block message and the final one is expected as is.
        QCOMPARE(m_report.errors(), (QStringList{ "Block 3 of 3 refused 2 times", "",
                                                  "Programming failed 1 times, giving up" }));
    }

    // A loader that sends its two bytes with a pause between them.
    void answersInPieces_data()
    {
        // delayMs is the wait before an answer's first byte and gapMs the pause before its second,
        // both applied to the named command.
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<int>("gapMs");

        QTest::newRow("Init") << QByteArray("Init") << 0 << 10;
        QTest::newRow("C") << QByteArray("C") << 0 << 10;
        QTest::newRow("C late") << QByteArray("C") << 40 << 40;
        QTest::newRow("D late") << QByteArray("D") << 300 << 50;
        QTest::newRow("blocks") << QByteArray("P") << 0 << 10;
        QTest::newRow("S") << QByteArray("S") << 0 << 10;
    }
    void answersInPieces()
    {
        QFETCH(QByteArray, kind);
        QFETCH(int, delayMs);
        QFETCH(int, gapMs);

        // Only the named command is delayed or split; the loader has to join the two bytes however
        // they arrive.
        m_peer->setTiming(kind, delayMs, gapMs);
        load(writeImage(image(300)));

        QCOMPARE(m_report.errors(), QStringList());
        QCOMPARE(m_loader->result(), Bootloader::Started);
        QCOMPARE(m_peer->kinds(), (QList<QByteArray>{ "packet", "Init", "G", "C", "D", "P", "P",
                                                      "P", "S" }));
        QCOMPARE(m_report.restarts, 0);
        QCOMPARE(m_report.finished, 1);
    }

    // Bytes beyond an answer's two are not taken for the next answer.
    void overlongAnswers()
    {
        // Extra bytes after a two-byte Ok: "!", a CR LF pair and "ay". Left in the input, they
        // would be read as the start of the next answer and break the dialogue checked below.
        m_peer->script("Init", { "Ok!" });
        m_peer->script("C", { "Ok\r\n" });
        m_peer->script("P", { "Okay" });
        load(writeImage(image(300)));

        QCOMPARE(m_report.errors(), QStringList());
        QCOMPARE(m_loader->result(), Bootloader::Started);
        QCOMPARE(m_peer->kinds(), (QList<QByteArray>{ "packet", "Init", "G", "C", "D", "P", "P",
                                                      "P", "S" }));
    }

    // Waiting must sleep in the event dispatcher, not spin through it.
    void delaySleeps()
    {
        // awake is emitted each time the dispatcher returns from waiting, so the count measures
        // how often the thread woke during the delay.
        int wakeUps = 0;
        QObject counting; // ends the count with this function
        connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, &counting,
                [&wakeUps] { ++wakeUps; });
        int timerRuns = 0;
        // Due at 100 ms inside the 300 ms delay; it runs only if delay() processes events.
        QTimer::singleShot(100, this, [&timerRuns] { ++timerRuns; });
        QElapsedTimer stopwatch;
        stopwatch.start();
        m_loader->delay(300);

        QVERIFY(stopwatch.elapsed() >= 300);
        QCOMPARE(timerRuns, 1); // events are served meanwhile
        // A spinning wait wakes thousands of times; sleeping needs a handful.
        QVERIFY2(wakeUps < 30, QByteArray::number(wakeUps));
    }

    void waitsSleep()
    {
        // The whole dialogue, with the erase taking a second.
        m_peer->setTiming("D", 1000, 0);
        // The same count over a whole load whose erase answer comes after a second; staying under
        // 100 wake-ups means the waits for answers sleep as well.
        int wakeUps = 0;
        QObject counting; // ends the count with this function
        connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, &counting,
                [&wakeUps] { ++wakeUps; });
        load(writeImage(image(300)));

        QCOMPARE(m_loader->result(), Bootloader::Started);
        QVERIFY2(wakeUps < 100, QByteArray::number(wakeUps));
    }

    void deleteAnswer_data()
    {
        // finished is how many loaderFinished signals are expected: an Er to the erase gives two,
        // although the load goes on and ends Started.
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<int>("finished");

        QTest::newRow("Ok") << QByteArray("Ok") << QStringList() << 1;
        // Reported, then the load goes on regardless.
        QTest::newRow("Er") << QByteArray("Er")
                            << QStringList{ "", "Error! Wrong answer from Bootloaser" } << 2;
    }
    void deleteAnswer()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, errors);
        QFETCH(int, finished);

        m_peer->setDefault("D", answer);
        // Ten bytes make one block, so from the fifth recorded kind on, after packet, Init, G and
        // C, only D, P and S remain.
        load(writeImage(image(10)));
        // Whatever the erase answer is, it is also reported as an info line.
        QVERIFY(m_report.infos().contains(QString::fromLatin1(answer)));
        QCOMPARE(m_report.errors(), errors);
        QCOMPARE(m_report.finished, finished);
        QCOMPARE(m_peer->kinds().mid(4), (QList<QByteArray>{ "D", "P", "S" }));
        QCOMPARE(m_loader->result(), Bootloader::Started);
    }

    void resetRepeatedUntilOk()
    {
        // Silence and a wrong answer only cost more requests, within the default limit.
        m_peer->script("C", { "", "Er", "", "XY" });
        load(writeImage(image(10)));
        QCOMPARE(m_loader->result(), Bootloader::Started);
        QCOMPARE(m_peer->kinds().count("C"), 5);
        QVERIFY(m_report.errors().isEmpty());
    }

    void failures_data()
    {
        QTest::addColumn<QString>("port");    // "<pty>" for the pseudo-terminal
        QTest::addColumn<QString>("file");    // "<image>" for a real image
        QTest::addColumn<QByteArray>("kind"); // the command whose answer is set
        QTest::addColumn<QByteArray>("answer");
        // log is the expected tail of the report log; kinds is the full list the peer must have
        // recorded.
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QList<QByteArray>>("kinds");

        QTest::newRow("empty port name")
                << QString() << "<image>" << QByteArray() << QByteArray()
                << QStringList{ "error: PortName is not setted", "finished" }
                << QList<QByteArray>{};
        QTest::newRow("missing file")
                << "<pty>" << "/nonexistent/firmware.bin" << QByteArray() << QByteArray()
                << QStringList{ "error: Can't find file: /nonexistent/firmware.bin", "finished" }
                << QList<QByteArray>{};
        // The port opening error carries a code and the system text; both are part of the expected
        // line.
        QTest::newRow("port cannot be opened")
                << "/nonexistent/ttyZK" << "<image>" << QByteArray() << QByteArray()
                << QStringList{ "error: Error at opening serialPort: 1 (No such file or directory)",
                                "finished" }
                << QList<QByteArray>{};
        // Init unanswered or answered Er stops the load after the bus packet and one handshake.
        QTest::newRow("handshake silent")
                << "<pty>" << "<image>" << QByteArray("Init") << QByteArray()
                << QStringList{ "info: Opening Serial Port", "info: Initialization Bootloader",
                                "error: No any answer from device", "finished" }
                << QList<QByteArray>{ "packet", "Init" };
        QTest::newRow("handshake wrong")
                << "<pty>" << "<image>" << QByteArray("Init") << QByteArray("Er")
                << QStringList{ "info: Opening Serial Port", "info: Initialization Bootloader",
                                "error: Wrong answer from Bootloader", "finished" }
                << QList<QByteArray>{ "packet", "Init" };
        // An Er to the start command fails the load after the single block, with loaderFinished
        // emitted twice.
        QTest::newRow("start refused")
                << "<pty>" << "<image>" << QByteArray("S") << QByteArray("Er")
                << QStringList{ "info: Start Application", "error: Wrong answer from Bootloader",
                                "finished", "finished" }
                << QList<QByteArray>{ "packet", "Init", "G", "C", "D", "P", "S" };
    }
    void failures()
    {
        QFETCH(QString, port);
        QFETCH(QString, file);
        QFETCH(QByteArray, kind);
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, log);
        QFETCH(QList<QByteArray>, kinds);

        // The placeholders in the data are swapped for the real slave name and a freshly written
        // 100-byte image.
        m_loader->setPortName(port == QLatin1String("<pty>") ? m_pty->slaveName() : port);
        if (file == QLatin1String("<image>"))
            file = writeImage(image(100));
        if (!kind.isEmpty())
            m_peer->setDefault(kind, answer);
        m_gpio->clear();
        load(file);

        QCOMPARE(m_loader->result(), Bootloader::Failed);
        // The tail of the log: what happened last.
        QCOMPARE(m_report.log.mid(m_report.log.size() - log.size()), log);
        QCOMPARE(m_peer->kinds(), kinds);
        // Only an empty port name or a missing file ends before the port is used: then the whole
        // log is just the error and finished, and every GPIO word is still 0 after the clear.
        if (port.isEmpty() || file.startsWith(QLatin1String("/nonexistent"))) {
            // Ended before anything touched the line or the transceiver.
            QCOMPARE(m_report.log.size(), log.size());
            for (unsigned word = 0; word < GpioRegisters::WordCount; ++word)
                QCOMPARE(m_gpio->word(word), 0u);
        }
    }

    void infoSilentLoadGoesOn()
    {
        // An empty info answer gives an error and a bare "Info: " line, yet the load goes on to
        // Started, with loaderFinished emitted twice.
        m_peer->setInfo(QByteArray());
        load(writeImage(image(10)));
        QCOMPARE(m_loader->result(), Bootloader::Started);
        QCOMPARE(m_report.errors(), QStringList{ "No any answer from device" });
        QVERIFY(m_report.infos().contains(QStringLiteral("Info: ")));
        QCOMPARE(m_report.finished, 2);
    }

    void waitForDevice()
    {
        // Two handshakes unanswered: the device is plugged in for the third.
        m_loader->setWaitForDevice(true);
        // With waitForDevice set the loader sends no bus packet and begins with Init, repeating it
        // while unanswered.
        m_peer->script("Init", { "", "" });
        load(writeImage(image(10)));

        QCOMPARE(m_loader->result(), Bootloader::Started);
        const QList<LoaderPeer::Event> events = m_peer->events();
        QCOMPARE(m_peer->kinds(), (QList<QByteArray>{ "Init", "Init", "Init", "G", "C", "D", "P", "S" }));
        // Handshake repeats are expected about two seconds apart: at least 1900 ms and under 4000
        // ms.
        for (int i = 1; i < 3; ++i) {
            const qint64 interval = events[i].atMs - events[i - 1].atMs;
            QVERIFY2(interval >= 1900 && interval < 4000, QByteArray::number(interval));
        }
        // Infos 1 and 2 are the handshake notice and then the request to connect the device.
        QCOMPARE(m_report.infos().mid(1, 2),
                 (QStringList{ "Initialization Bootloader",
                               "Please connect device to the ControlUnit" }));
        QVERIFY(m_report.errors().isEmpty());
    }

    void waitForDeviceDeadline()
    {
        m_loader->setWaitForDevice(true);
        // A 300 ms deadline with Init never answered must end the load before a second Init, which
        // would come after about two seconds, so the run stays under 1900 ms and one Init is
        // recorded.
        m_loader->setDeviceDeadline(300);
        m_peer->setDefault("Init", QByteArray());
        QElapsedTimer stopwatch;
        stopwatch.start();
        load(writeImage(image(10)));

        QVERIFY2(stopwatch.elapsed() < 1900, QByteArray::number(stopwatch.elapsed()));
        QCOMPARE(m_loader->result(), Bootloader::Failed);
        QCOMPARE(m_report.log.mid(m_report.log.size() - 2),
                 (QStringList{ "error: No device answered within 300 ms", "finished" }));
        QCOMPARE(m_report.finished, 1);
        QCOMPARE(m_peer->kinds(), QList<QByteArray>{ "Init" });
    }

    void cancel_data()
    {
        // when selects the trigger; kinds is the expected peer record, left unchecked when empty.
        QTest::addColumn<QString>("when");
        QTest::addColumn<QList<QByteArray>>("kinds");

        // From a timer while the handshake waits for a device that never comes.
        QTest::newRow("waiting for device") << "timer" << QList<QByteArray>{ "Init" };
        // From a slot of the first progress report: no further block leaves.
        QTest::newRow("after first block")
                << "progress" << QList<QByteArray>{ "packet", "Init", "G", "C", "D", "P" };
        // While "C" goes unanswered.
        QTest::newRow("during reset") << "reset" << QList<QByteArray>{};
    }
    void cancel()
    {
        QFETCH(QString, when);
        QFETCH(QList<QByteArray>, kinds);

        Bootloader *loader = m_loader.get();
        if (when == QLatin1String("timer")) {
            m_loader->setWaitForDevice(true);
            m_peer->setDefault("Init", QByteArray());
            QTimer::singleShot(300, loader, &Bootloader::cancel);
        } else if (when == QLatin1String("progress")) {
            // The cancel runs synchronously inside the first progress emission, so the expected
            // record ends at the first P.
            connect(loader, &Bootloader::loaderProgressChanged, loader, &Bootloader::cancel);
        } else {
            // C is never answered, and the cancel comes at 500 ms while the loader waits for it.
            m_peer->setDefault("C", QByteArray());
            QTimer::singleShot(500, loader, &Bootloader::cancel);
        }
        QElapsedTimer stopwatch;
        stopwatch.start();
        load(writeImage(image(300)));

        // Each trigger must end the load well before a second handshake retry would be due.
        QVERIFY2(stopwatch.elapsed() < 1900, QByteArray::number(stopwatch.elapsed()));
        QCOMPARE(m_loader->result(), Bootloader::Cancelled);
        QCOMPARE(m_report.log.mid(m_report.log.size() - 2),
                 (QStringList{ "error: Loading cancelled", "finished" }));
        QCOMPARE(m_report.finished, 1);
        if (!kinds.isEmpty())
            QCOMPARE(m_peer->kinds(), kinds);
        QVERIFY(!m_peer->kinds().contains("S"));
        // After a cancel the transceiver is left receiving, as after a normal load.
        QCOMPARE(m_gpio->word(GpioRegisters::GPCLR0), 0x1000000u);

        // A cancel between loads does not carry over into the next one.
        m_loader->cancel();
        m_peer.reset(new LoaderPeer(m_pty.get()));
        m_loader->setWaitForDevice(false);
        disconnect(loader, &Bootloader::loaderProgressChanged, loader, &Bootloader::cancel);
        load(writeImage(image(10)));
        QCOMPARE(m_loader->result(), Bootloader::Started);
    }

    void resetLimit_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("silent") << QByteArray();
        QTest::newRow("refused") << QByteArray("Er");
    }
    void resetLimit()
    {
        QFETCH(QByteArray, answer);

        // Three requests, each answered silently or with Er, then the load fails with a message
        // giving that count.
        m_loader->setMaxResetRequests(3);
        m_peer->setDefault("C", answer);
        load(writeImage(image(10)));

        QCOMPARE(m_loader->result(), Bootloader::Failed);
        QCOMPARE(m_peer->kinds(), (QList<QByteArray>{ "packet", "Init", "G", "C", "C", "C" }));
        QCOMPARE(m_report.log.mid(m_report.log.size() - 2),
                 (QStringList{ "error: Bootloader did not confirm the reset of the program memory "
                               "pointer after 3 requests",
                               "finished" }));
        QCOMPARE(m_report.finished, 1);
    }

    void restartLimit()
    {
        // Every block answered XY forces a restart each time; two restarts give three attempts of
        // C, D, P, and the log ends with the empty error, the give-up message and finished.
        m_loader->setMaxRestarts(2);
        m_peer->setDefault("P", "XY");
        load(writeImage(image(10)));

        QCOMPARE(m_loader->result(), Bootloader::Failed);
        QCOMPARE(m_peer->kinds(), (QList<QByteArray>{ "packet", "Init", "G", "C", "D", "P", "C",
                                                      "D", "P", "C", "D", "P" }));
        QCOMPARE(m_report.restarts, 2);
        QCOMPARE(m_report.log.mid(m_report.log.size() - 3),
                 (QStringList{ "error: ", "error: Programming failed 3 times, giving up",
                               "finished" }));
        QCOMPARE(m_report.finished, 1);
    }

    // A slot or a timer deletes the loader while a load runs inside one of
    // its emissions or waits: the load ends there, nothing more reaches the
    // bus, and the transceiver is left receiving.
    void deleteInsideLoad_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("image refused") << "error";
        QTest::newRow("opening the port") << "info";
        QTest::newRow("first progress") << "progress";
        QTest::newRow("restart") << "restart";
        QTest::newRow("finished") << "finished";
        QTest::newRow("waiting for device") << "timer";
    }
    void deleteInsideLoad()
    {
        QFETCH(QString, when);

        // A raw pointer is kept because m_loader is reset inside the load; the test starts and
        // stops the peer itself so it can wait before stopping.
        Bootloader *loader = m_loader.get();
        QList<QByteArray> kindsAtDelete;
        bool deleted = false;
        // Runs at most once, even if its signal comes again; it records what the peer had
        // received, zeroes GPCLR0 so the final check shows the word was written again after this
        // point, and destroys the loader.
        const auto deleteLoader = [&] {
            if (deleted)
                return;
            deleted = true;
            kindsAtDelete = m_peer->kinds();
            m_gpio->setWord(GpioRegisters::GPCLR0, 0);
            m_loader.reset();
        };
        QString fileName = writeImage(image(300));
        if (when == QLatin1String("error")) {
            // A file that does not exist makes the loader report an error, and deleteLoader runs
            // inside that emission.
            fileName = m_dir->filePath(QStringLiteral("missing.bin"));
            connect(loader, &Bootloader::errorLoader, this, deleteLoader);
        } else if (when == QLatin1String("info")) {
            connect(loader, &Bootloader::infoLoader, this, [&](const QString &text) {
                if (text == QLatin1String("Opening Serial Port"))
                    deleteLoader();
            });
        } else if (when == QLatin1String("progress")) {
            connect(loader, &Bootloader::loaderProgressChanged, this, deleteLoader);
        } else if (when == QLatin1String("restart")) {
            // XY answers force the restart whose signal triggers the deletion.
            m_peer->setDefault("P", "XY");
            connect(loader, &Bootloader::restart, this, deleteLoader);
        } else if (when == QLatin1String("finished")) {
            connect(loader, &Bootloader::loaderFinished, this, deleteLoader);
        } else {
            m_loader->setWaitForDevice(true);
            m_peer->setDefault("Init", QByteArray());
            QTimer::singleShot(300, this, deleteLoader);
        }

        QElapsedTimer stopwatch;
        stopwatch.start();
        m_peer->start();
        loader->loadFirmware(fileName);
        // The deletion must have happened, and loadFirmware must have returned soon after it.
        QVERIFY(deleted);
        QVERIFY2(stopwatch.elapsed() < 1900, QByteArray::number(stopwatch.elapsed()));
        // Anything still on its way would arrive within this time.
        QTest::qWait(100);
        m_peer->stop();
        // The packet that calls the loaders may still be on the line when the
        // first slot runs; no dialogue command may follow the deletion.
        QList<QByteArray> kinds = m_peer->kinds();
        kinds.removeAll("packet");
        kindsAtDelete.removeAll("packet");
        QCOMPARE(kinds, kindsAtDelete);
        QCOMPARE(m_gpio->word(GpioRegisters::GPCLR0), 0x1000000u);
    }

    void secondLoadWhileRunning()
    {
        Bootloader *loader = m_loader.get();
        // Once programming has begun, a slot starts a second load; it must be refused with an
        // error and leave the running one alone, which still ends Started with one loaderFinished.
        connect(loader, &Bootloader::infoLoader, this, [&, loader](const QString &text) {
            if (text == QLatin1String("Start programming device"))
                loader->loadFirmware(QStringLiteral("/nonexistent"));
        });
        load(writeImage(image(10)));
        QCOMPARE(m_loader->result(), Bootloader::Started);
        QCOMPARE(m_report.errors(), QStringList{ "A firmware load is already running" });
        QCOMPARE(m_report.finished, 1);
    }
};

// QTEST_MAIN supplies main and the application object; the moc include is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(tst_Bootloader)
#include "tst_bootloader.moc"
