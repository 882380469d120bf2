// zk-sim's RS485 side: packets on its pseudo-terminal, the module loader's
// dialogue, and the library's own RS485 link and loader against it.

#include "bootloader.h"
#include "commondriver.h"
#include "cvireoprotocolpc.h"
#include "gpioregisterfile.h"
#include "simclient.h"
#include "simline.h"
#include "simprocess.h"
#include "zkrs485iointerface.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <memory>

namespace {

// 'P', the 128 data bytes, their STM32 CRC little-endian
QByteArray programBlock(QByteArray data)
{
    // The CRC is taken over exactly 128 bytes of data, so callers must pass a full 128-byte block.
    // The block is 1 + 128 + 4 = 133 bytes long: 'P' at index 0, data at 1..128, CRC at 129..132.
    QByteArray crc(4, '\0');
    qToLittleEndian(cVireoProtocolPC::crc32stm32(reinterpret_cast<unsigned char *>(data.data()), 128, true),
                    crc.data());
    return QByteArray("P") + data + crc;
}

// Byte i is (i * 7 + seed) & 0xFF, so seed 5 gives 5, 12, 19, ... The pattern is the same on every
// run, which lets a test compare the file the loader wrote byte for byte.
QByteArray imageBytes(int size, int seed)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(char((i * 7 + seed) & 0xFF));
    return bytes;
}

} // namespace

// Qt runs init before and cleanup after each test function, so every test gets its own zk-sim
// process, line and temporary directory.
class TestZkSimLine : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void requestOverLine_data();
    void requestOverLine();
    void markerBytesInPayload();
    void silentLine_data();
    void silentLine();
    void corruptedReplies();
    void sharedWithTcp();

    void loaderDialogue();
    void loaderInjectedFaults_data();
    void loaderInjectedFaults();
    void startInLoader();
    void loaderOptionsBringThePty_data();
    void loaderOptionsBringThePty();

    void driverOverRs485Link();
    void bootloaderLoadsImage_data();
    void bootloaderLoadsImage();

private:
    void startSim(const QStringList &arguments = {});

    // Only started by the tests that need it. cleanup stops it only if it is running.
    std::unique_ptr<SimProcess> m_sim;
    std::unique_ptr<SimLine> m_line;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestZkSimLine::init()
{
    m_sim = std::make_unique<SimProcess>();
    m_line = std::make_unique<SimLine>();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestZkSimLine::cleanup()
{
    // The line is closed before the process is stopped.
    m_line.reset();
    // Every run ends through SIGTERM, so a sanitizer build reports here too.
    if (m_sim->isRunning()) {
        // A nonzero exit code fails the test, with zk-sim's error output as the message.
        const int exitCode = m_sim->stop();
        QVERIFY2(exitCode == 0, m_sim->readErrorOutput().constData());
    }
    m_sim.reset();
    m_dir.reset();
}

void TestZkSimLine::startSim(const QStringList &arguments)
{
    // The tests that go through here always ask for the pseudo-terminal. Their own arguments
    // follow --pty.
    QVERIFY2(m_sim->start(QStringList{QStringLiteral("--pty")} + arguments), qPrintable(m_sim->startOutput()));
    QVERIFY(m_sim->ptyPath().startsWith(QLatin1String("/dev/")));
    QVERIFY(m_line->open(m_sim->ptyPath()));
}

void TestZkSimLine::requestOverLine_data()
{
    QTest::addColumn<quint8>("address");
    QTest::addColumn<quint8>("command");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("expected");

    // Each row is one request and the payload expected back. An empty expected payload means a
    // bare acknowledgement.
    QTest::newRow("sspd-m0 type") << quint8(1) << quint8(6) << QByteArray() << QByteArray("SSPD-M0");
    QTest::newRow("temp-m1 relays") << quint8(4) << quint8(42) << QByteArray() << QByteArray::fromHex("01");
    QTest::newRow("writeEeprom acknowledged") << quint8(0) << quint8(12) << QByteArray() << QByteArray();
    // channel 3: the last of the four default channel values, 295.1
    QTest::newRow("temp-m1 channel 3") << quint8(4) << quint8(17) << QByteArray::fromHex("03")
                                       << QByteArray::fromHex("cd8c9343");
}

void TestZkSimLine::requestOverLine()
{
    QFETCH(quint8, address);
    QFETCH(quint8, command);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, expected);

    startSim();
    // The reply is compared field by field, so both the address and the command must echo the
    // request.
    const auto reply = m_line->request(address, command, payload);
    QVERIFY(reply);
    QCOMPARE(reply->address, address);
    QCOMPARE(reply->command, command);
    QCOMPARE(reply->payload, expected);
}

void TestZkSimLine::markerBytesInPayload()
{
    // There is no default module at address 3, so one is added for this test.
    startSim({QStringLiteral("--module"), QStringLiteral("3:temp-m0")});
    // start 0, count 2, then two points full of start, end and escape bytes
    const QByteArray points = QByteArray::fromHex("f9fafbf9fafbf9fa fbfaf9fbfaf9fbfa");
    // Command 41 writes the points and gets an empty acknowledgement. Command 40 then reads them
    // back. An equal payload shows that the marker bytes survived escaping in both directions.
    const auto ack = m_line->request(3, 41, QByteArray::fromHex("0002") + points);
    QCOMPARE(ack, (std::optional<RelayFrame>(RelayFrame{3, 41, QByteArray()})));
    const auto reply = m_line->request(3, 40, QByteArray::fromHex("0002"));
    QCOMPARE(reply, (std::optional<RelayFrame>(RelayFrame{3, 40, points})));
}

void TestZkSimLine::silentLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("bytes");

    // Address 20 has no module in the default setup.
    QTest::newRow("nobody at 20") << QStringList() << SimLine::packet(20, 6);
    QByteArray damaged = SimLine::packet(1, 6);
    // Flips the lowest bit of the byte just before the last one.
    damaged[damaged.size() - 2] = char(damaged.at(damaged.size() - 2) ^ 0x01);
    QTest::newRow("damaged checksum") << QStringList() << damaged;
    // Dropping the first byte leaves everything but the start byte.
    QTest::newRow("packet without start byte") << QStringList() << SimLine::packet(1, 6).mid(1);
    QTest::newRow("every request lost") << QStringList{"--loss", "1"} << SimLine::packet(1, 6);
}

void TestZkSimLine::silentLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, bytes);

    startSim(arguments);
    // Each row's bytes must draw no reply before the limit of 300 runs out.
    QVERIFY(m_line->write(bytes));
    QCOMPARE(m_line->read(300), QByteArray());
    // Only the rows without arguments try a good packet afterwards; under --loss 1 that request
    // would be lost too.
    if (arguments.isEmpty()) {
        // Noise before a good packet does not keep it from being answered.
        const auto reply = m_line->request(1, 6);
        QCOMPARE(reply, (std::optional<RelayFrame>(RelayFrame{1, 6, "SSPD-M0"})));
    }
}

void TestZkSimLine::corruptedReplies()
{
    startSim({QStringLiteral("--corrupt"), QStringLiteral("1")});
    // Five rounds, so the result holds for each corrupted reply and not just the first.
    for (int i = 0; i < 5; ++i) {
        QVERIFY(m_line->write(SimLine::packet(1, 10)));
        const QByteArray reply = m_line->read();
        // Even a corrupted reply keeps its start and end bytes.
        QVERIFY(reply.startsWith('\xF9'));
        QVERIFY(reply.endsWith('\xFA'));
        QVERIFY(!SimLine::decode(reply)); // the packet's own check refuses it
    }
}

void TestZkSimLine::sharedWithTcp()
{
    // Module 2 serves both the TCP client and the pseudo-terminal, so a value written on one side
    // is read on the other.
    startSim({QStringLiteral("--module"), QStringLiteral("2:sis-cl-m0")});
    SimClient client;
    QVERIFY(client.connectTo(m_sim->host(), m_sim->port()));
    // 00 00 20 41: 10.0 written as dataValue over TCP ...
    QCOMPARE(client.request(2, 18, QByteArray::fromHex("00002041")),
             (std::optional<RelayFrame>(RelayFrame{2, 18, QByteArray()})));
    // ... is what the line reads
    QCOMPARE(m_line->request(2, 17), (std::optional<RelayFrame>(RelayFrame{2, 17, QByteArray::fromHex("00002041")})));
}

void TestZkSimLine::loaderDialogue()
{
    // The file is not created here; the test later checks that the loader wrote it.
    const QString imagePath = m_dir->filePath(QStringLiteral("image.bin"));
    startSim({QStringLiteral("--loader-image"), imagePath, QStringLiteral("--loader-info"),
              QStringLiteral("Test loader 7")});

    // Sent while still on the framed bus, before the loader dialogue starts.
    QVERIFY(m_line->write(SimLine::packet(255, 11)));
    QCOMPARE(m_line->read(200), QByteArray()); // a broadcast gets no answer

    // "Init" is split over two writes, so the loader must put the command together across reads.
    QVERIFY(m_line->write("In"));
    QVERIFY(m_line->write("it"));
    QCOMPARE(m_line->readExactly(2), QByteArray("Ok"));
    QVERIFY(m_line->write("G"));
    // The info text has no fixed length, so it is read with read() rather than readExactly.
    QCOMPARE(m_line->read(), QByteArray("Test loader 7"));
    QVERIFY(m_line->write("C"));
    QCOMPARE(m_line->readExactly(2), QByteArray("Ok"));
    QVERIFY(m_line->write("D"));
    QCOMPARE(m_line->readExactly(2), QByteArray("Ok"));

    // Three blocks of 128 bytes, 384 bytes in all.
    const QByteArray image = imageBytes(3 * 128, 5);
    QVERIFY(m_line->write(programBlock(image.mid(0, 128))));
    QCOMPARE(m_line->readExactly(2), QByteArray("Ok"));
    QByteArray damaged = programBlock(image.mid(128, 128));
    // Index 130 is the second CRC byte, since the CRC sits at 129..132.
    damaged[130] = char(damaged.at(130) ^ 0x40); // a CRC byte
    QVERIFY(m_line->write(damaged));
    QCOMPARE(m_line->readExactly(2), QByteArray("Er"));
    // Sending the same block again after Er is accepted, and the damaged copy is not written.
    QVERIFY(m_line->write(programBlock(image.mid(128, 128))));
    QCOMPARE(m_line->readExactly(2), QByteArray("Ok"));
    QVERIFY(m_line->write(programBlock(image.mid(256, 128))));
    QCOMPARE(m_line->readExactly(2), QByteArray("Ok"));
    // S leaves the loader. The request that follows shows the framed protocol answering again.
    QVERIFY(m_line->write("S"));
    QCOMPARE(m_line->readExactly(2), QByteArray("Ok"));

    // Back on the framed bus.
    QCOMPARE(m_line->request(1, 6), (std::optional<RelayFrame>(RelayFrame{1, 6, "SSPD-M0"})));
    QFile written(imagePath);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // The file must hold the three good blocks exactly, with nothing from the damaged one.
    QCOMPARE(written.readAll(), image);
}

// The loader lives on the pseudo-terminal; its options alone bring it, and
// zk-sim says so instead of ignoring them.
void TestZkSimLine::loaderOptionsBringThePty_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<QByteArray>("note");

    // The info returned when --loader-info is not given.
    const QByteArray defaultInfo("ZK5 module loader 1.0 (zk-sim)");
    QTest::newRow("--loader-info") << QStringList{"--loader-info", "Test loader 8"}
                                   << QByteArray("Test loader 8")
                                   << QByteArray("zk-sim: --loader-info implies --pty");
    QTest::newRow("--loader-image") << QStringList{"--loader-image", "image.bin"} << defaultInfo
                                    << QByteArray("zk-sim: --loader-image implies --pty");
    QTest::newRow("--loader-error-block") << QStringList{"--loader-error-block", "2"} << defaultInfo
                                          << QByteArray("zk-sim: --loader-error-block implies --pty");
    QTest::newRow("--loader-garbage-block") << QStringList{"--loader-garbage-block", "2"} << defaultInfo
                                            << QByteArray("zk-sim: --loader-garbage-block implies --pty");
    // With --pty given explicitly, no note is expected.
    QTest::newRow("with --pty") << QStringList{"--pty", "--loader-info", "Test loader 9"}
                                << QByteArray("Test loader 9") << QByteArray();
}

void TestZkSimLine::loaderOptionsBringThePty()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, info);
    QFETCH(QByteArray, note);

    // The relative image name is turned into a path inside the temporary directory before zk-sim
    // starts.
    const qsizetype image = arguments.indexOf(QStringLiteral("image.bin"));
    if (image >= 0)
        arguments[image] = m_dir->filePath(arguments.at(image));
    // Started directly rather than through startSim, so --pty is present only in the row that
    // gives it.
    QVERIFY2(m_sim->start(arguments), qPrintable(m_sim->startOutput()));
    QVERIFY(m_sim->ptyPath().startsWith(QLatin1String("/dev/")));
    QVERIFY(m_line->open(m_sim->ptyPath()));

    // A broadcast before Init still gets no answer on the line the loader options brought up.
    QVERIFY(m_line->write(SimLine::packet(255, 11)));
    QCOMPARE(m_line->read(200), QByteArray());
    QVERIFY(m_line->write("Init"));
    QCOMPARE(m_line->readExactly(2), QByteArray("Ok"));
    QVERIFY(m_line->write("G"));
    QCOMPARE(m_line->read(), info);

    // The note goes out before the listening line, so it is there by now.
    QByteArray errors;
    // With no note expected, the test waits 50 and then checks that no "implies" text appeared.
    if (note.isEmpty()) {
        QTest::qWait(50);
        errors = m_sim->readErrorOutput();
        QVERIFY2(!errors.contains("implies"), errors.constData());
    } else {
        // QTRY_VERIFY2 retries, and each read is appended to errors, so a note that arrives in
        // pieces still matches.
        QTRY_VERIFY2((errors += m_sim->readErrorOutput()).contains(note + '\n'), errors.constData());
    }
}

void TestZkSimLine::loaderInjectedFaults_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QByteArray>("firstAnswer");

    QTest::newRow("Er once") << "--loader-error-block" << QByteArray("Er");
    // A garbage answer has no fixed text, so its row carries an empty expectation.
    QTest::newRow("garbage once") << "--loader-garbage-block" << QByteArray();
}

void TestZkSimLine::loaderInjectedFaults()
{
    QFETCH(QString, option);
    QFETCH(QByteArray, firstAnswer);

    // Passes --loader plus the fault option with block 2. The blocks are then sent with no Init, C
    // or D before them.
    startSim({QStringLiteral("--loader"), option, QStringLiteral("2")});
    const QByteArray image = imageBytes(2 * 128, 9);
    QVERIFY(m_line->write(programBlock(image.left(128))));
    QCOMPARE(m_line->readExactly(2), QByteArray("Ok"));

    QVERIFY(m_line->write(programBlock(image.mid(128))));
    // The answer must be exactly two bytes whichever fault is injected.
    const QByteArray answer = m_line->readExactly(2);
    QCOMPARE(answer.size(), 2);
    // Garbage is any two bytes other than Ok and Er.
    if (firstAnswer.isEmpty())
        QVERIFY2(answer != "Ok" && answer != "Er", answer.constData());
    else
        QCOMPARE(answer, firstAnswer);

    // Once only: the same block goes through the second time.
    QVERIFY(m_line->write(programBlock(image.mid(128))));
    QCOMPARE(m_line->readExactly(2), QByteArray("Ok"));
}

void TestZkSimLine::startInLoader()
{
    // With --loader, zk-sim starts in the loader instead of on the framed bus. S leaves it again.
    startSim({QStringLiteral("--loader")});
    QVERIFY(m_line->write("Init"));
    QCOMPARE(m_line->readExactly(2), QByteArray("Ok"));
    QVERIFY(m_line->write("S"));
    QCOMPARE(m_line->readExactly(2), QByteArray("Ok"));
    QCOMPARE(m_line->request(1, 6), (std::optional<RelayFrame>(RelayFrame{1, 6, "SSPD-M0"})));
}

void TestZkSimLine::driverOverRs485Link()
{
    // The module is given as address, type and a description option. The description is checked
    // after readDeviceInfoSync.
    startSim({QStringLiteral("--module"), QStringLiteral("9:sis-bias-m0:description=Bias 9")});
    // Closed so the pseudo-terminal is free for the link, which opens the line itself.
    m_line.reset(); // the link opens the line itself
    GpioRegisterFile gpio;
    // The test requires a valid register file, installed before the link and driver are used.
    QVERIFY(gpio.isValid());
    gpio.install();

    zkRs485IOInterface link;
    link.setPortName(m_sim->ptyPath());
    CommonDriver driver;
    driver.setIOInterface(&link);
    driver.setAddress(9);
    bool ok = false;
    // The module was given in lower case, but the type is read back in upper case.
    QCOMPARE(driver.type()->getValueSync(&ok, 1), QStringLiteral("SIS-BIAS-M0"));
    QVERIFY(ok);
    QVERIFY(driver.readDeviceInfoSync());
    QCOMPARE(driver.description()->currentValue(), QStringLiteral("Bias 9"));
}

void TestZkSimLine::bootloaderLoadsImage_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<int>("restarts");

    // 300 bytes make three blocks: two full blocks and a last one of 44 bytes padded to 128.
    QTest::newRow("300 bytes") << 300 << QStringList() << 0;
    QTest::newRow("block answered Er once") << 300 << QStringList{"--loader-error-block", "2"} << 0;
    // A garbage answer on block 3 makes the loader restart once. An Er on block 2 is retried
    // without a restart.
    QTest::newRow("garbage answer restarts the load") << 300 << QStringList{"--loader-garbage-block", "3"} << 1;
}

void TestZkSimLine::bootloaderLoadsImage()
{
    QFETCH(int, size);
    QFETCH(QStringList, faults);
    QFETCH(int, restarts);

    const QString received = m_dir->filePath(QStringLiteral("received.bin"));
    startSim(QStringList{QStringLiteral("--loader-image"), received} + faults);
    m_line.reset();
    GpioRegisterFile gpio;
    QVERIFY(gpio.isValid());
    gpio.install();

    const QByteArray image = imageBytes(size, 3);
    const QString firmware = m_dir->filePath(QStringLiteral("firmware.bin"));
    {
        QFile file(firmware);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(image);
    }

    Bootloader loader;
    // Spies are attached before loadFirmware so that every restart signal is counted.
    QSignalSpy restartSpy(&loader, &Bootloader::restart);
    QSignalSpy errors(&loader, &Bootloader::errorLoader);
    QVERIFY(restartSpy.isValid());
    QVERIFY(errors.isValid());
    loader.setPortName(m_sim->ptyPath());
    loader.loadFirmware(firmware);

    // The result is read right after the call, so the test relies on loadFirmware running the
    // whole load before it returns.
    QCOMPARE(loader.result(), Bootloader::Started);
    QCOMPARE(restartSpy.count(), restarts);
    QFile written(received);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // The last block is filled up with 0xFF to 128 bytes.
    QCOMPARE(written.readAll(), image + QByteArray(384 - size, '\xFF'));
}

QTEST_GUILESS_MAIN(TestZkSimLine)
#include "tst_zksimline.moc"
