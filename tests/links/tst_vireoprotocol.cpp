#include "cvireoprotocolpc.h"

#include <QTest>

// The framing library on its own: packet layout, what decoding rejects, and
// the STM32 CRC the module loader checks.
class tst_VireoProtocol : public QObject
{
    Q_OBJECT

private:
    static QByteArray codedPacket()
    {
        const auto *bytes = reinterpret_cast<const char *>(cVireoProtocolPC::instance()->buffer());
        const int end = QByteArray(bytes, cVireoProtocolPC::MaxPacketSize).indexOf(char(0xFA));
        return end < 0 ? QByteArray() : QByteArray(bytes, end + 1);
    }
    static int decode(const QByteArray &line)
    {
        auto *protocol = cVireoProtocolPC::instance();
        protocol->clearBuffer();
        QByteArray copy = line;
        // addData takes at most 255 bytes a call
        for (qsizetype at = 0; at < copy.size(); at += 100) {
            protocol->addData(reinterpret_cast<unsigned char *>(copy.data() + at),
                              char(qMin<qsizetype>(100, copy.size() - at)));
        }
        return protocol->encodeBuffer();
    }

private slots:
    void instanceIsProcessWide()
    {
        QVERIFY(cVireoProtocolPC::instance());
        QCOMPARE(cVireoProtocolPC::instance(), cVireoProtocolPC::instance());
    }

    void codeData_data()
    {
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("command");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QByteArray>("packet");

        // F9 | 03 09 00 | crc 2F54 little-endian | FA
        QTest::newRow("empty payload") << 3 << 9 << QByteArray()
                                       << QByteArray::fromHex("f9 030900 542f fa");
        // F9 | 1F 06 02 "AB" | crc 6F2D | FA
        QTest::newRow("text payload") << 31 << 6 << QByteArray("AB")
                                      << QByteArray::fromHex("f9 1f0602 4142 2d6f fa");
        // F9 | 03 09 04, then F9 FA FB escaped as FB D9, FB DA, FB DB, then 00 | crc 6F3A | FA
        QTest::newRow("markers escaped") << 3 << 9 << QByteArray::fromHex("f9fafb00")
                                         << QByteArray::fromHex("f9 030904 fbd9 fbda fbdb 00 3a6f fa");
        // F9 | FF 0B 00 | crc DF05 | FA: the loader's enter-bootloader broadcast
        QTest::newRow("broadcast") << 255 << 11 << QByteArray()
                                   << QByteArray::fromHex("f9 ff0b00 05df fa");
    }
    void codeData()
    {
        QFETCH(int, address);
        QFETCH(int, command);
        QFETCH(QByteArray, payload);
        QFETCH(QByteArray, packet);

        auto *protocol = cVireoProtocolPC::instance();
        QCOMPARE(protocol->codeData(quint8(address), quint8(command), quint8(payload.size()),
                                    reinterpret_cast<const unsigned char *>(payload.constData())),
                 0);
        QCOMPARE(codedPacket().toHex(' '), packet.toHex(' '));

        QCOMPARE(decode(packet), 0);
        const sVireoHeadPacket head = protocol->headPacket();
        QCOMPARE(head.address, quint8(address));
        QCOMPARE(head.command, quint8(command));
        QCOMPARE(head.length, quint8(payload.size()));
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(protocol->buffer()), head.length),
                 payload);
    }

    void markersNeverInsidePacket()
    {
        // The worst case: every payload byte needs escaping.
        const QByteArray payload(255, char(0xFA));
        auto *protocol = cVireoProtocolPC::instance();
        protocol->codeData(1, 2, 255, reinterpret_cast<const unsigned char *>(payload.constData()));
        const QByteArray packet = codedPacket();
        // start, header, 255 escaped pairs, checksum, end
        QVERIFY(packet.size() >= 2 + 3 + 2 * 255 + 2);
        QCOMPARE(packet.front(), char(0xF9));
        const QByteArray inside = packet.mid(1, packet.size() - 2);
        QVERIFY(!inside.contains(char(0xF9)));
        QVERIFY(!inside.contains(char(0xFA)));
        QCOMPARE(decode(packet), 0);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(protocol->buffer()), 255), payload);
    }

    void missingDataCodesNothing()
    {
        auto *protocol = cVireoProtocolPC::instance();
        protocol->codeData(3, 9, 0, nullptr);
        QCOMPARE(protocol->codeData(3, 9, 4, nullptr), int(cVireoProtocolPC::MissingData));
        // Nothing of the earlier packet may be mistaken for this one.
        QVERIFY(codedPacket().isEmpty());
    }

    void rejected_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("result");

        // 03 09 00 with its crc 2F54 flipped to 2F55
        QTest::newRow("checksum") << QByteArray::fromHex("f9 030900 552f fa")
                                  << int(cVireoProtocolPC::BadChecksum);
        // length says 1 but there is no payload (crc of 03 09 01 would not help either)
        QTest::newRow("length too long") << QByteArray::fromHex("f9 030901 542f fa")
                                         << int(cVireoProtocolPC::BadLength);
        // length 0 but a payload byte 41 follows
        QTest::newRow("length too short") << QByteArray::fromHex("f9 030900 41 542f fa")
                                          << int(cVireoProtocolPC::BadLength);
        // a start byte inside the packet
        QTest::newRow("stray start") << QByteArray::fromHex("f9 0309 f9 00 542f fa")
                                     << int(cVireoProtocolPC::StrayMarker);
        // FB followed by a byte that is no escaped marker
        QTest::newRow("bad escape") << QByteArray::fromHex("f9 0309 fb41 542f fa")
                                    << int(cVireoProtocolPC::BadEscape);
        // FB right before the end byte
        QTest::newRow("escape at end") << QByteArray::fromHex("f9 030900 542f fb fa")
                                       << int(cVireoProtocolPC::BadEscape);
        QTest::newRow("header only") << QByteArray::fromHex("f9 030900 fa")
                                     << int(cVireoProtocolPC::TooShort);
        QTest::newRow("no start") << QByteArray::fromHex("030900 542f fa")
                                  << int(cVireoProtocolPC::NoStartByte);
        QTest::newRow("no end") << QByteArray::fromHex("f9 030900 542f")
                                << int(cVireoProtocolPC::NoEndByte);
        QTest::newRow("nothing") << QByteArray() << int(cVireoProtocolPC::NoStartByte);
    }
    void rejected()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, result);

        auto *protocol = cVireoProtocolPC::instance();
        // A good packet first, so that a rejected one visibly leaves it alone.
        QCOMPARE(decode(QByteArray::fromHex("f9 1f0602 4142 2d6f fa")), 0);
        QCOMPARE(decode(line), result);
        QCOMPARE(protocol->headPacket().address, quint8(31));
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(protocol->buffer()), 2), QByteArray("AB"));
    }

    void endlessNoiseIsBounded()
    {
        auto *protocol = cVireoProtocolPC::instance();
        protocol->clearBuffer();
        unsigned char start = 0xF9;
        protocol->addData(&start, 1);
        QByteArray noise(100, 'x');
        for (int i = 0; i < 100; ++i)
            protocol->addData(reinterpret_cast<unsigned char *>(noise.data()), char(noise.size()));
        unsigned char end = 0xFA;
        protocol->addData(&end, 1);
        QCOMPARE(protocol->encodeBuffer(), int(cVireoProtocolPC::Overflow));
        // ... and the next packet is collected from scratch.
        QCOMPARE(decode(QByteArray::fromHex("f9 030900 542f fa")), 0);
    }

    void lengthIsUnsigned()
    {
        // A char length of 200 is negative on most targets; it still means 200 bytes.
        QByteArray payload(200, 'p');
        auto *protocol = cVireoProtocolPC::instance();
        protocol->codeData(5, 6, 200, reinterpret_cast<const unsigned char *>(payload.constData()));
        const QByteArray packet = codedPacket();
        QCOMPARE(decode(packet), 0);
        QCOMPARE(protocol->headPacket().length, quint8(200));
    }

    void crc32stm32_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<uint>("crc");

        // the word 0x12345678, built little-endian from its bytes
        QTest::newRow("one word") << QByteArray::fromHex("78563412") << 0xDF8A8A2Bu;
        // nothing fed: the initial value
        QTest::newRow("empty") << QByteArray() << 0xFFFFFFFFu;
        // a tail alone goes in as 8-bit writes: CRC-32/MPEG-2 of "123"
        QTest::newRow("tail only") << QByteArray("123") << 0xD952F164u;
        // words "1234" and "5678", then the tail byte '9'
        QTest::newRow("words and tail") << QByteArray("123456789") << 0xBF99399Cu;
        QByteArray block(128, Qt::Uninitialized);
        for (int i = 0; i < block.size(); ++i)
            block[i] = char(i);
        // 00 01 02 ... 7F: a whole program block
        QTest::newRow("block") << block << 0xDBD9EC89u;
        // 44 image bytes 00..2B and 84 bytes of fill, as a short last block
        QTest::newRow("filled block") << block.left(44) + QByteArray(84, char(0xFF)) << 0x9B14C0E3u;
    }
    void crc32stm32()
    {
        QFETCH(QByteArray, data);
        QFETCH(uint, crc);

        // Some garbage state first: the flag must reset it.
        unsigned char junk[] = {1, 2, 3, 4};
        cVireoProtocolPC::crc32stm32(junk, 4, true);
        QCOMPARE(cVireoProtocolPC::crc32stm32(reinterpret_cast<unsigned char *>(data.data()),
                                              quint8(data.size()), true),
                 crc);
    }

    void crc32stm32Continues()
    {
        QByteArray block(128, Qt::Uninitialized);
        for (int i = 0; i < block.size(); ++i)
            block[i] = char(i);
        auto *bytes = reinterpret_cast<unsigned char *>(block.data());
        cVireoProtocolPC::crc32stm32(bytes, 64, true);
        QCOMPARE(cVireoProtocolPC::crc32stm32(bytes + 64, 64, false), 0xDBD9EC89u);
        // Without reset the previous result is the starting point, so the same
        // call twice gives two different values.
        const uint32_t first = cVireoProtocolPC::crc32stm32(bytes, 128, false);
        QVERIFY(cVireoProtocolPC::crc32stm32(bytes, 128, false) != first);
    }
};

QTEST_APPLESS_MAIN(tst_VireoProtocol)
#include "tst_vireoprotocol.moc"
