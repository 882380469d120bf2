/*
 * Feeds zkFrameAssembler byte streams of the form address, command, length, payload, cut into
 * pieces at chosen offsets, and records every frameReceived emission through captureFrames. Each
 * row checks the frames that came out and how many bytes the assembler still holds. Further cases
 * check what happens when a receiver calls back into the assembler during an emission: it may
 * clear it, feed it more bytes or delete it. Expected frame order then follows Qt's connection
 * order, because receivers connected before record() run first.
 */
#include "capturedframe.h"
#include "zkframeassembler.h"

#include <QTest>

#include <memory>

namespace {

using Frame = CapturedFrame;

QByteArray wire(quint8 address, quint8 command, const QByteArray &payload = {})
{
    // The length byte is payload.size() truncated to a char, so payloads longer than 255 bytes do
    // not give a valid header.
    return QByteArray(1, char(address)) + char(command) + char(payload.size()) + payload;
}

QList<QByteArray> cut(const QByteArray &bytes, const QList<int> &offsets)
{
    // Offsets must ascend. With offsets {1, 3}, seven bytes become [0,1), [1,3) and [3,7). With no
    // offsets the result is one piece, and a repeated offset gives an empty piece.
    QList<QByteArray> pieces;
    int from = 0;
    for (int at : offsets) {
        pieces.append(bytes.mid(from, at - from));
        from = at;
    }
    pieces.append(bytes.mid(from));
    return pieces;
}

} // namespace

// The relay link's frame reassembly, fed from memory.
class tst_FrameAssembler : public QObject
{
    Q_OBJECT

private:
    void record()
    {
        captureFrames(m_assembler.get(), &zkFrameAssembler::frameReceived, this, &m_frames);
    }

    std::unique_ptr<zkFrameAssembler> m_assembler;
    QList<Frame> m_frames;

private slots:
    void init()
    {
        // Each test starts with a fresh assembler and empty records, so bytes pending from one row
        // cannot complete a frame in the next.
        m_assembler.reset(new zkFrameAssembler);
        m_frames.clear();
    }

    void pieces_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<int>>("cuts");
        QTest::addColumn<QList<Frame>>("frames");
        QTest::addColumn<int>("pending");

        // 03 06 02 'A' 'B', then 04 07 00
        const QByteArray two = QByteArray::fromHex("0306024142" "040700");
        const QList<Frame> twoFrames{ { 3, 6, "AB" }, { 4, 7, {} } };
        QTest::newRow("two frames at once") << two << QList<int>{} << twoFrames << 0;
        QTest::newRow("header, then payload") << two << QList<int>{ 3 } << twoFrames << 0;
        QTest::newRow("cut inside the header") << two << QList<int>{ 1, 2 } << twoFrames << 0;
        // Seven bytes cut at every offset feed one byte at a time, so the assembler must keep a
        // partial header across calls.
        QTest::newRow("every byte apart") << two << QList<int>{ 1, 2, 3, 4, 5, 6, 7 } << twoFrames
                                          << 0;
        QTest::newRow("cut across frames") << two << QList<int>{ 6 } << twoFrames << 0;
        QTest::newRow("empty payload") << QByteArray::fromHex("050c00") << QList<int>{}
                                       << QList<Frame>{ { 5, 12, {} } } << 0;
        const QByteArray full(255, '\xff');
        // A length byte of 255 is the largest a header can give. The cuts fall inside the header,
        // inside the payload and one byte before the end.
        QTest::newRow("255 bytes, in pieces") << wire(31, 255, full) << QList<int>{ 2, 100, 257 }
                                              << QList<Frame>{ { 31, 255, full } } << 0;
        // 03 06 05 'A' 'B': three payload bytes still missing
        QTest::newRow("unfinished frame waits") << QByteArray::fromHex("0306054142") << QList<int>{}
                                                << QList<Frame>{} << 5;
        // The lone 09 byte starts a header that is not yet complete, so it stays pending as a
        // single byte.
        QTest::newRow("frame, then a lone header byte")
                << QByteArray::fromHex("010200" "09") << QList<int>{} << QList<Frame>{ { 1, 2, {} } }
                << 1;
    }
    void pieces()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QList<int>, cuts);
        QFETCH(QList<Frame>, frames);
        QFETCH(int, pending);

        record();
        for (const QByteArray &piece : cut(bytes, cuts))
            m_assembler->feed(piece);
        QCOMPARE(m_frames, frames);
        // pendingSize() counts bytes received but not yet emitted, for example 5 for a header
        // claiming five payload bytes with only two present.
        QCOMPARE(m_assembler->pendingSize(), qsizetype(pending));
    }

    void borrowedMemoryIsNotKept()
    {
        record();
        // 03 06 04 'A' 'B' ...: the rest of the payload comes later.
        char bytes[] = { 3, 6, 4, 'A', 'B' };
        // This uses the pointer-and-length overload. Zeroing the array afterwards proves the
        // assembler copied the five bytes, because the frame still comes out as "ABCD".
        m_assembler->feed(bytes, sizeof bytes);
        std::fill(std::begin(bytes), std::end(bytes), 0);
        m_assembler->feed("CD", 2);
        QCOMPARE(m_frames, (QList<Frame>{ { 3, 6, "ABCD" } }));
    }

    void clearDropsUndelivered()
    {
        record();
        m_assembler->feed(QByteArray::fromHex("0306054142"));
        // clear() drops the five pending bytes. Without it, the following frame's bytes would be
        // read as the missing payload.
        m_assembler->clear();
        QCOMPARE(m_assembler->pendingSize(), qsizetype(0));
        m_assembler->feed(wire(3, 7, "X"));
        QCOMPARE(m_frames, (QList<Frame>{ { 3, 7, "X" } }));
    }

    // A receiver sends (which clears) and waits; inside its wait the answer and
    // the start of the next frame arrive. Both the answer and, once its rest
    // arrives, the next frame must come out, and the stream stays aligned.
    void receiverWaitingAgain()
    {
        const QByteArray answer = wire(3, 8, "answer");
        const QByteArray next = wire(3, 9, "next");
        bool waited = false;
        // This receiver is connected before record(), so it runs first. Its nested feed emits the
        // 3/8 answer, which is recorded before 3/7. The four bytes of next (header plus 'n') then
        // stay pending, which is why 4 is expected.
        connect(m_assembler.get(), &zkFrameAssembler::frameReceived, this,
                [&](quint8, quint8 command, quint8, quint8 *) {
                    if (command != 7 || waited)
                        return;
                    waited = true;
                    m_assembler->clear();
                    m_assembler->feed(answer + next.left(4));
                });
        record();
        m_assembler->feed(wire(3, 7, "first"));
        QCOMPARE(m_assembler->pendingSize(), qsizetype(4));
        m_assembler->feed(next.mid(4));
        m_assembler->feed(wire(3, 10));
        QCOMPARE(m_frames, (QList<Frame>{ { 3, 8, "answer" }, { 3, 7, "first" }, { 3, 9, "next" },
                                          { 3, 10, {} } }));
    }

    // Every receiver of one emission sees the frame received, whatever an
    // earlier receiver did to the assembler.
    void payloadSurvivesReceivers()
    {
        const QByteArray first(200, 'f');
        connect(m_assembler.get(), &zkFrameAssembler::frameReceived, this,
                [&](quint8, quint8 command, quint8, quint8 *) {
                    if (command != 1)
                        return;
                    m_assembler->clear();
                    // The clear discards the queued 1/3 frame. Only 2/2 is emitted from the new
                    // bytes, because the trailing 'y' bytes never make a whole frame, so exactly
                    // two frames are recorded. Frame 1/1 still arrives with its 200 bytes after
                    // the buffer was overwritten.
                    m_assembler->feed(wire(2, 2, QByteArray(100, 'x')) + QByteArray(50, 'y'));
                });
        record();
        m_assembler->feed(wire(1, 1, first) + wire(1, 3, "dropped by the clear"));
        QCOMPARE(m_frames.size(), 2);
        QCOMPARE(m_frames.last(), (Frame{ 1, 1, first }));
        QCOMPARE(m_frames.first(), (Frame{ 2, 2, QByteArray(100, 'x') }));
    }

    void receiverDeletingTheAssembler()
    {
        int emissions = 0;
        connect(m_assembler.get(), &zkFrameAssembler::frameReceived, this,
                [&](quint8, quint8, quint8, quint8 *) {
                    ++emissions;
                    // Deleting the assembler inside its own emission must stop the loop over the
                    // remaining two frames. A second emission would run on a destroyed object.
                    m_assembler.reset();
                });
        m_assembler->feed(wire(1, 1) + wire(1, 2) + wire(1, 3));
        QVERIFY(!m_assembler);
        QCOMPARE(emissions, 1);
    }
};

QTEST_GUILESS_MAIN(tst_FrameAssembler)
#include "tst_frameassembler.moc"
