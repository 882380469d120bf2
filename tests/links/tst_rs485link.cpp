#include "capturedframe.h"
#include "cvireoprotocolpc.h"
#include "gpioregisterfile.h"
#include "gpioregisters.h"
#include "pseudoterminal.h"
#include "zkrs485iointerface.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

namespace {

using Frame = CapturedFrame;

// Splits what the link wrote into packets and decodes each.
QList<Frame> decodeLine(const QByteArray &line, int *rejected = nullptr)
{
    QList<Frame> frames;
    auto *protocol = cVireoProtocolPC::instance();
    protocol->clearBuffer();
    for (char c : line) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte == 0xF9)
            protocol->clearBuffer();
        protocol->addData(&byte, 1);
        if (byte != 0xFA)
            continue;
        if (protocol->encodeBuffer() != 0) {
            if (rejected)
                ++*rejected;
            continue;
        }
        const sVireoHeadPacket head = protocol->headPacket();
        frames.append({ head.address, head.command,
                        QByteArray(reinterpret_cast<const char *>(protocol->buffer()), head.length) });
    }
    return frames;
}

QByteArray allBytes(int from, int to)
{
    QByteArray bytes;
    for (int value = from; value <= to; ++value)
        bytes.append(char(value));
    return bytes;
}

} // namespace

// The RS485 link on a pseudo-terminal, with a file as the GPIO register block.
class tst_Rs485Link : public QObject
{
    Q_OBJECT

private:
    // Collects every emission, copying the payload while it is valid.
    void record()
    {
        captureFrames(m_link.get(), &zkIOInterface::msgReceived, this, &m_frames);
    }

    // A new line under a new name: the link sends on it and delivers what comes back.
    void sendsAndReceivesOnANewLine()
    {
        m_pty.reset(new PseudoTerminal);
        QVERIFY(m_pty->isValid());
        m_link->setPortName(m_pty->portName());
        QVERIFY(m_link->sendMsg(3, 9, 0, nullptr));
        QCOMPARE(decodeLine(m_pty->read()), (QList<Frame>{ { 3, 9, {} } }));
        record();
        QVERIFY(m_pty->write(packet(3, 9, "back")));
        QTRY_COMPARE_WITH_TIMEOUT(m_frames.size(), 1, 5000);
        QCOMPARE(m_frames.front(), (Frame{ 3, 9, "back" }));
    }

    std::unique_ptr<PseudoTerminal> m_pty;
    std::unique_ptr<GpioRegisterFile> m_gpio;
    std::unique_ptr<zkRs485IOInterface> m_link;
    QList<Frame> m_frames;

private slots:
    void init()
    {
        m_pty.reset(new PseudoTerminal);
        QVERIFY(m_pty->isValid());
        m_gpio.reset(new GpioRegisterFile);
        QVERIFY(m_gpio->isValid());
        m_gpio->install();
        m_link.reset(new zkRs485IOInterface);
        m_link->setPortName(m_pty->portName());
        m_frames.clear();
    }
    void cleanup()
    {
        m_link.reset();
        m_pty.reset();
        m_gpio.reset();
    }

    void startsClosedInRawMode()
    {
        QCOMPARE(m_link->mode(), int(zkIOInterfaceImpl::RawMode));
        QVERIFY(!m_link->serialPort());
        // Without a port the mode is not stored.
        m_link->setMode(zkIOInterfaceImpl::MessageMode);
        QCOMPARE(m_link->mode(), int(zkIOInterfaceImpl::RawMode));
        QCOMPARE(m_link->linkState(), zkIOInterface::Closed);

        QVERIFY(m_link->open());
        QCOMPARE(m_link->linkState(), zkIOInterface::Up);
        QVERIFY(m_link->serialPort());
        QVERIFY(m_link->serialPort()->isOpen());
        QCOMPARE(m_link->serialPort()->baudRate(), zkRs485IOInterface::BaudRate);
        QCOMPARE(m_link->serialPort()->dataBits(), QSerialPort::Data8);
        QCOMPARE(m_link->serialPort()->parity(), QSerialPort::NoParity);
        QCOMPARE(m_link->mode(), int(zkIOInterfaceImpl::MessageMode));
        // Opening again keeps the same port.
        QSerialPort *port = m_link->serialPort();
        QVERIFY(m_link->open());
        QCOMPARE(m_link->serialPort(), port);
    }

    void receive_data()
    {
        QTest::addColumn<QList<QByteArray>>("reads");
        QTest::addColumn<QList<Frame>>("frames");

        const QByteArray hello = packet(3, 9, "hello");
        const QByteArray type = packet(17, 6, "SSPD");
        const Frame helloFrame{ 3, 9, "hello" };
        const Frame typeFrame{ 17, 6, "SSPD" };

        QTest::newRow("one packet") << QList<QByteArray>{ hello } << QList<Frame>{ helloFrame };
        QTest::newRow("empty payload")
                << QList<QByteArray>{ packet(0, 12) } << QList<Frame>{ { 0, 12, {} } };
        QTest::newRow("full payload")
                << QList<QByteArray>{ packet(31, 10, QByteArray(255, 'x')) }
                << QList<Frame>{ { 31, 10, QByteArray(255, 'x') } };
        // 01 FA 02: noise with an end byte but no start byte
        QTest::newRow("noise before start")
                << QList<QByteArray>{ QByteArray::fromHex("01fa02") + hello }
                << QList<Frame>{ helloFrame };
        QTest::newRow("noise alone") << QList<QByteArray>{ QByteArray::fromHex("01fa02") }
                                     << QList<Frame>{};
        QTest::newRow("restarted packet") << QList<QByteArray>{ hello.left(5) + type }
                                          << QList<Frame>{ typeFrame };
        QTest::newRow("restart in a later read")
                << QList<QByteArray>{ hello.left(5), type } << QList<Frame>{ typeFrame };
        QTest::newRow("two packets in one read")
                << QList<QByteArray>{ hello + type } << QList<Frame>{ helloFrame, typeFrame };
        QTest::newRow("split over two reads")
                << QList<QByteArray>{ hello.left(4), hello.mid(4) } << QList<Frame>{ helloFrame };
        QTest::newRow("split before the end byte")
                << QList<QByteArray>{ hello.chopped(1), hello.right(1) }
                << QList<Frame>{ helloFrame };
        QTest::newRow("split across two packets")
                << QList<QByteArray>{ hello + type.left(3), type.mid(3) }
                << QList<Frame>{ helloFrame, typeFrame };

        QByteArray flipped = hello;
        flipped[6] = char(flipped[6] ^ 0x01); // one payload bit
        QTest::newRow("bad checksum, then good")
                << QList<QByteArray>{ flipped + type } << QList<Frame>{ typeFrame };
        QByteArray dropped = hello;
        dropped.remove(6, 1); // the length now announces a byte too many
        QTest::newRow("bad length, then good")
                << QList<QByteArray>{ dropped, type } << QList<Frame>{ typeFrame };
        QByteArray strayEnd = hello;
        strayEnd.insert(6, char(0xFA));
        QTest::newRow("stray end byte, then good")
                << QList<QByteArray>{ strayEnd + type } << QList<Frame>{ typeFrame };
        QByteArray strayStart = hello;
        strayStart.insert(6, char(0xF9));
        QTest::newRow("stray start byte, then good")
                << QList<QByteArray>{ strayStart + type } << QList<Frame>{ typeFrame };
        QTest::newRow("end byte only") << QList<QByteArray>{ QByteArray::fromHex("f9fa") + type }
                                       << QList<Frame>{ typeFrame };
    }
    void receive()
    {
        QFETCH(QList<QByteArray>, reads);
        QFETCH(QList<Frame>, frames);

        QVERIFY(m_link->open());
        record();
        QSignalSpy spy(m_link.get(), &zkIOInterface::msgReceived);
        QVERIFY(spy.isValid());
        for (const QByteArray &bytes : reads) {
            QVERIFY(m_pty->write(bytes));
            // Long enough for the link to take each piece as a read of its own.
            QTest::qWait(80);
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_frames.size(), frames.size(), 5000);
        QTest::qWait(100);
        QCOMPARE(m_frames, frames);
        QCOMPARE(spy.size(), frames.size());
    }

    void rawModeDoesNotDecode()
    {
        QVERIFY(m_link->open());
        record();
        m_link->setMode(zkIOInterfaceImpl::RawMode);
        const QByteArray hello = packet(3, 9, "hello");
        QVERIFY(m_pty->write(hello));
        QByteArray raw;
        QTRY_VERIFY_WITH_TIMEOUT((raw += m_link->readRaw()).size() >= hello.size(), 5000);
        QCOMPARE(raw, hello);
        QVERIFY(m_frames.isEmpty());

        // Back in message mode the link decodes again.
        m_link->setMode(zkIOInterfaceImpl::MessageMode);
        QVERIFY(m_pty->write(hello));
        QTRY_COMPARE_WITH_TIMEOUT(m_frames.size(), 1, 5000);
        QVERIFY(m_link->readRaw().isEmpty());
    }

    void send()
    {
        const QByteArray payload = QByteArray::fromHex("f9fafb0041");
        QVERIFY(m_link->sendMsg(5, 6, quint8(payload.size()),
                                reinterpret_cast<quint8 *>(const_cast<char *>(payload.constData()))));
        const QByteArray line = m_pty->read();
        int rejected = 0;
        QCOMPARE(decodeLine(line, &rejected), (QList<Frame>{ { 5, 6, payload } }));
        QCOMPARE(rejected, 0);
        QCOMPARE(line.front(), char(0xF9));
        QCOMPARE(line.back(), char(0xFA));
        // The send opened the port in message mode.
        QCOMPARE(m_link->mode(), int(zkIOInterfaceImpl::MessageMode));
        // A null payload pointer with length 0 is an empty frame.
        QVERIFY(m_link->sendMsg(5, 7, 0, nullptr));
        QCOMPARE(decodeLine(m_pty->read()), (QList<Frame>{ { 5, 7, {} } }));
    }

    void everyByteValueRoundTrips_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("0 to 127") << allBytes(0, 127);
        QTest::newRow("128 to 255") << allBytes(128, 255);
        QTest::newRow("markers and escape") << QByteArray::fromHex("f9f9fafafbfbf9fafb");
    }
    void everyByteValueRoundTrips()
    {
        QFETCH(QByteArray, payload);

        QVERIFY(m_link->sendMsg(9, 200, quint8(payload.size()),
                                reinterpret_cast<quint8 *>(payload.data())));
        QCOMPARE(decodeLine(m_pty->read()), (QList<Frame>{ { 9, 200, payload } }));

        record();
        QVERIFY(m_pty->write(packet(9, 201, payload)));
        QTRY_COMPARE_WITH_TIMEOUT(m_frames.size(), 1, 5000);
        QCOMPARE(m_frames.front(), (Frame{ 9, 201, payload }));
    }

    void longestFramesRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QString text;
        while (text.toUtf8().size() < 253)
            text += QStringLiteral("Temperature sensor Ω ");
        QTest::newRow("255 bytes of text") << QByteArray(255, 't');
        QTest::newRow("255 bytes of UTF-8 text") << (text.toUtf8().left(253) + "..");
        // Every byte escaped: the longest packet there is.
        QTest::newRow("255 markers") << QByteArray(255, char(0xFA));
        QTest::newRow("200 markers") << QByteArray(200, char(0xF9));
    }
    void longestFramesRoundTrip()
    {
        QFETCH(QByteArray, payload);
        QCOMPARE(payload.size(), payload.size() > 200 ? 255 : 200);

        QVERIFY(m_link->sendMsg(1, 2, quint8(payload.size()),
                                reinterpret_cast<quint8 *>(payload.data())));
        QCOMPARE(decodeLine(m_pty->read()), (QList<Frame>{ { 1, 2, payload } }));
        QCOMPARE(m_gpio->word(GpioRegisters::GPCLR0), 0x1000000u); // back to receive

        record();
        QVERIFY(m_pty->write(packet(1, 3, payload)));
        QTRY_COMPARE_WITH_TIMEOUT(m_frames.size(), 1, 5000);
        QCOMPARE(m_frames.front(), (Frame{ 1, 3, payload }));
    }

    // The transceiver may turn to receive only once the last byte has left:
    // at 500000 baud a byte takes 20 us on the line.
    void transmitterHeldForTheWholePacket()
    {
        QByteArray markers(255, char(0xFA));
        const qsizetype packetSize = packet(1, 2, markers).size();
        QVERIFY(packetSize > 500);
        QVERIFY(m_link->open()); // opening takes its own time
        QElapsedTimer clock;
        clock.start();
        QVERIFY(m_link->sendMsg(1, 2, quint8(markers.size()),
                                reinterpret_cast<quint8 *>(markers.data())));
        const qint64 heldUs = clock.nsecsElapsed() / 1000;
        QVERIFY2(heldUs >= packetSize * 20, QByteArray::number(heldUs).constData());
        QCOMPARE(m_pty->readExactly(int(packetSize)).size(), packetSize);
    }

    void payloadLengthWithoutData()
    {
        QVERIFY(m_link->open());
        m_gpio->clear();
        QVERIFY(!m_link->sendMsg(3, 9, 4, nullptr));
        QVERIFY(m_pty->read(200).isEmpty());
        // Refused before the transceiver was touched.
        for (unsigned word = 0; word < GpioRegisters::WordCount; ++word)
            QCOMPARE(m_gpio->word(word), 0u);
    }

    // A port that was open once, then closed, fails to reopen; the next port
    // that opens must deliver frames again.
    void receivesAfterAFailedReopen()
    {
        QVERIFY(m_link->open());
        m_link->serialPort()->close();
        m_pty.reset(); // the line is gone
        QVERIFY(!m_link->sendMsg(3, 9, 0, nullptr));

        sendsAndReceivesOnANewLine();
    }

    // The line goes away under the open port, as when an adapter is pulled
    // out: sends fail instead of vanishing, the transceiver is left
    // receiving, and the link opens the next line it is given.
    void lineLostWhileOpen_data()
    {
        QTest::addColumn<bool>("eventsFirst");
        // The next send is the first to notice.
        QTest::newRow("found by the send") << false;
        // The port reports the loss to the event loop before any send.
        QTest::newRow("reported by the port") << true;
    }
    void lineLostWhileOpen()
    {
        QFETCH(bool, eventsFirst);

        QSignalSpy states(m_link.get(), &zkIOInterface::linkStateChanged);
        QVERIFY(states.isValid());
        QVERIFY(m_link->sendMsg(3, 9, 0, nullptr));
        QCOMPARE(m_link->linkState(), zkIOInterface::Up);
        QCOMPARE(decodeLine(m_pty->read()), (QList<Frame>{ { 3, 9, {} } }));
        m_pty.reset(); // both ends of the line closed but the link's own
        if (eventsFirst)
            QTest::qWait(100);
        m_gpio->clear();
        QVERIFY(!m_link->sendMsg(3, 9, 0, nullptr));
        // The loss is published with its reason.
        QVERIFY(states.size() >= 2);
        QCOMPARE(states.at(1).at(0).value<zkIOInterface::LinkState>(), zkIOInterface::Down);
        QVERIFY2(states.at(1).at(1).toString().contains(m_link->portName()),
                 qPrintable(states.at(1).at(1).toString()));
        QCOMPARE(m_link->linkState(), zkIOInterface::Down);
        QCOMPARE(m_gpio->word(GpioRegisters::GPCLR0), 0x1000000u);
        QVERIFY(!m_link->sendMsg(3, 9, 0, nullptr));

        sendsAndReceivesOnANewLine();
    }

    void emptyPortName()
    {
        m_link->setPortName(QString());
        QVERIFY(!m_link->open());
        quint8 byte = 0x42;
        QVERIFY(!m_link->sendMsg(3, 9, 1, &byte));
        QVERIFY(!m_link->sendMsg(3, 9, 0, nullptr));
        QVERIFY(!m_link->serialPort());
        QVERIFY(m_pty->read(200).isEmpty());
        // The transceiver is back in receive direction.
        QCOMPARE(m_gpio->word(GpioRegisters::GPCLR0), 0x1000000u);
    }

    void failedOpenIsRetried()
    {
        m_link->setPortName(QStringLiteral("/nonexistent/ttyZK"));
        QVERIFY(!m_link->sendMsg(3, 9, 0, nullptr));
        QCOMPARE(m_link->linkState(), zkIOInterface::Down);
        QVERIFY2(m_link->linkStateReason().startsWith("cannot open /nonexistent/ttyZK"),
                 qPrintable(m_link->linkStateReason()));
        QVERIFY(!m_link->sendMsg(3, 9, 0, nullptr));
        QCOMPARE(m_link->mode(), int(zkIOInterfaceImpl::RawMode));
        QVERIFY(m_link->readRaw().isEmpty());
        QVERIFY(!m_link->writeRaw("x"));

        m_link->setPortName(m_pty->portName());
        QVERIFY(m_link->sendMsg(3, 9, 0, nullptr));
        QCOMPARE(m_link->linkState(), zkIOInterface::Up);
        QCOMPARE(m_link->linkStateReason(), QString());
        QCOMPARE(decodeLine(m_pty->read()), (QList<Frame>{ { 3, 9, {} } }));
    }

    // Without GPIO memory a send fails with the reason, never ends the
    // program, and the link works once a register block is there.
    void missingGpioFailsUntilItIsThere_data()
    {
        QTest::addColumn<bool>("raw");
        QTest::newRow("frame") << false;
        QTest::newRow("raw bytes") << true;
    }
    void missingGpioFailsUntilItIsThere()
    {
        QFETCH(bool, raw);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("gpiomem"));
        qputenv("ZK_GPIO_DEVICE", QFile::encodeName(path)); // the offset stays 0
        if (raw) {
            QVERIFY(m_link->open());
            m_link->setMode(zkIOInterfaceImpl::RawMode);
        }
        const auto send = [&] { return raw ? m_link->writeRaw("Init") : m_link->sendMsg(3, 9, 0, nullptr); };
        QSignalSpy states(m_link.get(), &zkIOInterface::linkStateChanged);

        for (int attempt = 0; attempt < 2; ++attempt) {
            QVERIFY(!send());
            const QString error = QStringLiteral("can't open %1: %2").arg(path, qt_error_string(ENOENT));
            QCOMPARE(m_link->gpioError(), error);
            QCOMPARE(m_link->linkState(), zkIOInterface::Down);
            QVERIFY2(m_link->linkStateReason().startsWith(error), qPrintable(m_link->linkStateReason()));
            QVERIFY(m_link->linkStateReason().contains(QLatin1String("ZK_GPIO_DEVICE")));
            QVERIFY(m_pty->read(200).isEmpty());
        }
        QCOMPARE(states.size(), 1); // the same failure again is no new state

        {
            QFile registers(path);
            QVERIFY(registers.open(QIODevice::WriteOnly));
            QCOMPARE(registers.write(QByteArray(GpioRegisterFile::Size, '\0')), qint64(GpioRegisterFile::Size));
        }
        QVERIFY(send());
        const QByteArray line = m_pty->read();
        if (raw)
            QCOMPARE(line, QByteArray("Init"));
        else
            QCOMPARE(decodeLine(line), (QList<Frame>{ { 3, 9, {} } }));
        QVERIFY(m_link->gpioError().isEmpty());
        QCOMPARE(m_link->linkState(), zkIOInterface::Up);
        QCOMPARE(states.size(), 2);
        QCOMPARE(states.last().at(0).value<zkIOInterface::LinkState>(), zkIOInterface::Up);
        // Back to receive in the new block.
        QFile registers(path);
        QVERIFY(registers.open(QIODevice::ReadOnly));
        uint32_t clear = 0;
        const QByteArray words = registers.readAll();
        std::memcpy(&clear, words.constData() + 4 * GpioRegisters::GPCLR0, sizeof clear);
        QCOMPARE(clear, 0x1000000u);
    }

    // The state reported from inside a failing send: its receiver may delete the link.
    void receiverDeletingTheLinkOnDown()
    {
        qputenv("ZK_GPIO_DEVICE", "/nonexistent/gpiomem");
        int emissions = 0;
        connect(m_link.get(), &zkIOInterface::linkStateChanged, this, [&] {
            ++emissions;
            m_link.reset();
        });
        QVERIFY(!m_link->sendMsg(3, 9, 0, nullptr));
        QVERIFY(!m_link);
        QCOMPARE(emissions, 1);
    }

    void writeRawInMessageMode()
    {
        QVERIFY(m_link->open());
        m_gpio->clear();
        QVERIFY(!m_link->writeRaw("Init"));
        QVERIFY(m_link->readRaw().isEmpty());
        QVERIFY(m_pty->read(200).isEmpty());
        for (unsigned word = 0; word < GpioRegisters::WordCount; ++word)
            QCOMPARE(m_gpio->word(word), 0u);
    }

    void rawDialogue()
    {
        QVERIFY(m_link->open());
        m_link->setMode(zkIOInterfaceImpl::RawMode);
        m_gpio->clear();
        QVERIFY(m_link->writeRaw("Init"));
        QCOMPARE(m_pty->read(), QByteArray("Init"));
        QCOMPARE(m_gpio->word(GpioRegisters::GPSET0), 0x1000000u);
        QCOMPARE(m_gpio->word(GpioRegisters::GPCLR0), 0x1000000u);

        QVERIFY(m_pty->write("Ok"));
        QByteArray answer;
        QTRY_VERIFY_WITH_TIMEOUT((answer += m_link->readRaw()).size() >= 2, 5000);
        QCOMPARE(answer, QByteArray("Ok"));
    }

    void transmitterAroundTheBytes()
    {
        // The peer notes the register block the moment the first byte can be
        // read. The link switches off 2 ms after the flush; a peer woken late
        // may see that already, so only some of the tries need to catch the
        // transmitter still on, but every try must see it switched on.
        const QByteArray payload("direction");
        int caughtWhileOn = 0;
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_gpio->clear();
            m_gpio->setWord(GpioRegisters::GPFSEL2, 0xFFFFFFFF);
            std::atomic<bool> sawByte{ false };
            uint32_t set = 0, clear = 0, select = 0;
            std::thread peer([&] {
                if (m_pty->read(5000, 0).isEmpty())
                    return;
                set = m_gpio->word(GpioRegisters::GPSET0);
                clear = m_gpio->word(GpioRegisters::GPCLR0);
                select = m_gpio->word(GpioRegisters::GPFSEL2);
                sawByte = true;
            });
            const bool sent = m_link->sendMsg(3, 9, quint8(payload.size()),
                                              reinterpret_cast<quint8 *>(const_cast<char *>(payload.constData())));
            peer.join();
            QVERIFY(sent);
            QVERIFY(sawByte);
            QCOMPARE(set, 0x1000000u);
            QCOMPARE(select, 0xFFFF9FFFu); // GPIO 24 is an output
            if (clear == 0)
                ++caughtWhileOn;
            // After the send the transceiver is back in receive direction.
            QCOMPARE(m_gpio->word(GpioRegisters::GPCLR0), 0x1000000u);
            m_pty->read(200);
        }
        QVERIFY2(caughtWhileOn > 0, "the transmitter was never on while the bytes were on the line");
    }

    void receiverSendingDuringDispatch()
    {
        QVERIFY(m_link->open());
        // The first receiver answers every frame at once; the second must
        // still see the frame that was received, not the one being sent.
        QByteArray reply(200, 'r');
        connect(m_link.get(), &zkIOInterface::msgReceived, this,
                [&](quint8, quint8 command, quint8, quint8 *) {
                    m_link->sendMsg(30, command, quint8(reply.size()),
                                    reinterpret_cast<quint8 *>(reply.data()));
                });
        record();
        const QByteArray first = allBytes(1, 40);
        const QByteArray second("second");
        QVERIFY(m_pty->write(packet(3, 1, first) + packet(4, 2, second)));
        QTRY_COMPARE_WITH_TIMEOUT(m_frames.size(), 2, 5000);
        QCOMPARE(m_frames, (QList<Frame>{ { 3, 1, first }, { 4, 2, second } }));
        QCOMPARE(decodeLine(m_pty->read()), (QList<Frame>{ { 30, 1, reply }, { 30, 2, reply } }));
    }

    // A receiver asks again and waits; the rest of a packet whose start came
    // with the first one arrives during that wait, then one more packet.
    void receiverWaitingAgainKeepsLineOrder()
    {
        QVERIFY(m_link->open());
        const QByteArray second = packet(4, 2, "second");
        const QByteArray third = packet(5, 3, "third");
        bool nested = false;
        connect(m_link.get(), &zkIOInterface::msgReceived, this,
                [&](quint8, quint8 command, quint8, quint8 *) {
                    if (command != 1 || nested)
                        return;
                    nested = true;
                    QVERIFY(m_link->sendMsg(30, 1, 0, nullptr));
                    QVERIFY(m_pty->write(second.mid(4) + third));
                    QTRY_COMPARE_WITH_TIMEOUT(m_frames.size(), 2, 5000);
                });
        record();
        QVERIFY(m_pty->write(packet(3, 1, "first") + second.left(4)));
        QTRY_COMPARE_WITH_TIMEOUT(m_frames.size(), 3, 5000);
        QCOMPARE(m_frames, (QList<Frame>{ { 4, 2, "second" }, { 5, 3, "third" }, { 3, 1, "first" } }));
    }

    void receiverDeletingTheLink()
    {
        QVERIFY(m_link->open());
        int emissions = 0;
        connect(m_link.get(), &zkIOInterface::msgReceived, this,
                [&](quint8, quint8, quint8, quint8 *) {
                    ++emissions;
                    m_link.reset();
                });
        QVERIFY(m_pty->write(packet(3, 1) + packet(3, 2)));
        QTRY_VERIFY_WITH_TIMEOUT(!m_link, 5000);
        QTest::qWait(50);
        QCOMPARE(emissions, 1);
    }
};

QTEST_MAIN(tst_Rs485Link)
#include "tst_rs485link.moc"
