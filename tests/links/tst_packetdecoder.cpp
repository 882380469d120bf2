/*
 * Feeds zkPacketDecoder line bytes built with packet(), which uses the library coder, and records
 * each frameReceived emission. Rows cover whole, escaped, longest, joined and split packets. They
 * also check that noise, a restarted packet or a bad checksum yields only the following good
 * packet, and that a packet without its end byte yields nothing. The last cases have a receiver
 * recode the library's shared buffer and feed more bytes during an emission, or delete the
 * decoder.
 */
#include "capturedframe.h"
#include "cvireoprotocolpc.h"
#include "zkpacketdecoder.h"

#include <QTest>

#include <memory>

using Frame = CapturedFrame;

// The RS485 link's receive loop, fed from memory.
class tst_PacketDecoder : public QObject
{
    Q_OBJECT

private:
    void record()
    {
        captureFrames(m_decoder.get(), &zkPacketDecoder::frameReceived, this, &m_frames);
    }

    std::unique_ptr<zkPacketDecoder> m_decoder;
    QList<Frame> m_frames;

private slots:
    void init()
    {
        m_decoder.reset(new zkPacketDecoder);
        // reset() is called even on a new decoder, so every test starts from the same cleared
        // receive state.
        m_decoder->reset();
        m_frames.clear();
    }

    void pieces_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QList<Frame>>("frames");

        const QByteArray hello = packet(3, 9, "hello");
        const QByteArray type = packet(17, 6, "SSPD");
        const Frame helloFrame{ 3, 9, "hello" };
        const Frame typeFrame{ 17, 6, "SSPD" };
        const QByteArray markers = QByteArray::fromHex("f9fafbf9fafb");
        const QByteArray full(255, '\xfa'); // every byte escaped: the longest packet

        QTest::newRow("one packet") << QList<QByteArray>{ hello } << QList<Frame>{ helloFrame };
        QTest::newRow("escaped payload") << QList<QByteArray>{ packet(1, 2, markers) }
                                         << QList<Frame>{ { 1, 2, markers } };
        QTest::newRow("longest packet") << QList<QByteArray>{ packet(31, 10, full) }
                                        << QList<Frame>{ { 31, 10, full } };
        QTest::newRow("two packets in one piece")
                << QList<QByteArray>{ hello + type } << QList<Frame>{ helloFrame, typeFrame };
        QTest::newRow("split across two packets")
                << QList<QByteArray>{ hello + type.left(3), type.mid(3) }
                << QList<Frame>{ helloFrame, typeFrame };
        // 01 FA 02: noise with an end byte but no start byte
        QTest::newRow("noise, then a packet")
                << QList<QByteArray>{ QByteArray::fromHex("01fa02"), hello } << QList<Frame>{ helloFrame };
        // The first five bytes of hello are followed by a whole new packet. Only the new one may
        // come out, so the decoder drops the partial packet when the new one begins.
        QTest::newRow("restarted packet") << QList<QByteArray>{ hello.left(5), type }
                                          << QList<Frame>{ typeFrame };
        QByteArray flipped = hello;
        // Flipping bit 0 of byte 6 corrupts hello. The row expects it to be dropped while type,
        // which follows in the same piece, is still decoded.
        flipped[6] = char(flipped[6] ^ 0x01);
        QTest::newRow("bad checksum, then good") << QList<QByteArray>{ flipped + type }
                                                 << QList<Frame>{ typeFrame };
        // chopped(1) removes the final byte, so the packet never completes.
        QTest::newRow("no end byte") << QList<QByteArray>{ hello.chopped(1) } << QList<Frame>{};
    }
    void pieces()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QList<Frame>, frames);

        record();
        for (const QByteArray &piece : pieces)
            m_decoder->feed(piece);
        QCOMPARE(m_frames, frames);
    }

    void everyByteApart()
    {
        record();
        const QByteArray bytes = packet(4, 5, QByteArray::fromHex("00f9fa7f80fb")) + packet(6, 7);
        // Single bytes go through the pointer-and-length overload. Payload bytes that need
        // escaping must survive being split from their escape.
        for (char byte : bytes)
            m_decoder->feed(&byte, 1);
        QCOMPARE(m_frames, (QList<Frame>{ { 4, 5, QByteArray::fromHex("00f9fa7f80fb") }, { 6, 7, {} } }));
    }

    void resetForgetsAPartPacket()
    {
        record();
        const QByteArray hello = packet(3, 9, "hello");
        m_decoder->feed(hello.left(6));
        // The first six bytes of hello are held as a partial packet until reset() discards them.
        m_decoder->reset();
        // Without the reset these bytes would complete the packet.
        m_decoder->feed(hello.mid(6));
        QVERIFY(m_frames.isEmpty());
    }

    // A receiver sends (coding into the library's buffer) and waits; inside its
    // wait the rest of the line arrives. Packets come out in line order, and a
    // later receiver of the first emission still sees the first payload.
    void receiverSendingAndWaitingAgain()
    {
        const QByteArray second = packet(4, 2, "second");
        const QByteArray third = packet(5, 3, "third");
        bool waited = false;
        // This receiver runs before the recording one. It codes a 200-byte reply into the library
        // buffer that packet() also uses, then feeds the rest of second plus third. Those two are
        // recorded first, and 3/1 must still carry "first" afterwards.
        connect(m_decoder.get(), &zkPacketDecoder::frameReceived, this,
                [&](quint8, quint8 command, quint8, quint8 *) {
                    if (command != 1 || waited)
                        return;
                    waited = true;
                    const QByteArray reply(200, 'r');
                    cVireoProtocolPC::instance()->codeData(
                            30, 1, quint8(reply.size()),
                            reinterpret_cast<const unsigned char *>(reply.constData()));
                    m_decoder->feed(second.mid(4) + third);
                });
        record();
        m_decoder->feed(packet(3, 1, "first") + second.left(4));
        QCOMPARE(m_frames, (QList<Frame>{ { 4, 2, "second" }, { 5, 3, "third" }, { 3, 1, "first" } }));
    }

    void receiverDeletingTheDecoder()
    {
        int emissions = 0;
        connect(m_decoder.get(), &zkPacketDecoder::frameReceived, this,
                [&](quint8, quint8, quint8, quint8 *) {
                    ++emissions;
                    // Destroying the decoder inside its own emission must keep the second packet
                    // from being emitted.
                    m_decoder.reset();
                });
        m_decoder->feed(packet(1, 1) + packet(1, 2));
        QVERIFY(!m_decoder);
        QCOMPARE(emissions, 1);
    }
};

QTEST_GUILESS_MAIN(tst_PacketDecoder)
#include "tst_packetdecoder.moc"
