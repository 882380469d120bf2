#ifndef RECEIVERUN_H
#define RECEIVERUN_H

// The harness both receive targets share: the bytes of a link handed to its
// parser (the TCP link's zkFrameAssembler, the RS485 link's zkPacketDecoder)
// in pieces, with two receivers on its frameReceived(). At the k-th frame the
// first receiver acts from inside the emission, as a driver may: it sends
// (what that does to the parser is the target's), waits again (a nested feed
// of the next piece, which must deliver in order without loss) or deletes the
// parser. The second receiver checks that it sees the same frame whatever the
// first one did.
//
// Input: piece size (1 to 64), k (0 = never), action, then the byte stream.

#include "fuzzcheck.h"
#include "linemodel.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

enum class ReceiveAction { Send, Wait, Delete };

template <typename Parser>
class ReceiveRun
{
public:
    //! What a send from inside the emission does, given the frame just received.
    using Send = std::function<void(Parser *parser, const LineFrame &frame)>;

    //! Null when the input is too short to say how to run.
    static std::unique_ptr<ReceiveRun> fromInput(const uint8_t *data, std::size_t size, Send send)
    {
        if (size < 3)
            return nullptr;
        std::unique_ptr<ReceiveRun> run(new ReceiveRun);
        run->m_piece = data[0] % 64 + 1;
        run->m_actAt = data[1];
        run->m_action = ReceiveAction(data[2] % 3);
        run->m_stream = QByteArray(reinterpret_cast<const char *>(data + 3), qsizetype(size - 3));
        run->m_send = std::move(send);
        run->m_parser = new Parser;
        QObject::connect(run->m_parser, &Parser::frameReceived, run->m_parser,
                         [r = run.get()](quint8 a, quint8 c, quint8 n, quint8 *d) { r->firstReceiver(a, c, n, d); });
        // Runs after the first receiver in every emission, deletion aside.
        QObject::connect(run->m_parser, &Parser::frameReceived, run->m_parser,
                         [r = run.get()](quint8 a, quint8 c, quint8 n, quint8 *d) { r->secondReceiver(a, c, n, d); });
        return run;
    }

    ~ReceiveRun() { delete m_parser; }

    Parser *parser() const { return m_parser; }
    const QByteArray &stream() const { return m_stream; }
    qsizetype piece() const { return m_piece; }
    qsizetype fed() const { return m_fed; }
    int actAt() const { return m_actAt; }
    ReceiveAction action() const { return m_action; }

    //! Feeds the whole stream, piece by piece, until done or the parser is gone;
    //! \a afterPiece runs after each piece the parser survived.
    void feedAll(const std::function<void()> &afterPiece = {})
    {
        while (m_parser && m_fed < m_stream.size()) {
            feedNext();
            if (m_parser && afterPiece)
                afterPiece();
        }
    }

    //! Checks the frames of the run against those the line carries,
    //! \a expected, cut at the k-th if the first receiver deleted the parser.
    void check(std::vector<LineFrame> expected) const
    {
        const bool deleted = m_action == ReceiveAction::Delete && m_actAt > 0
                && int(expected.size()) >= m_actAt;
        if (deleted)
            expected.resize(std::size_t(m_actAt));
        ZK_FUZZ_CHECK(m_first == expected);
        // The second receiver saw every frame, but the one deleted under the first.
        ZK_FUZZ_CHECK(m_inEmission.size() == (deleted ? 1u : 0u));
    }

private:
    ReceiveRun() = default;

    void feedNext()
    {
        const QByteArray bytes = m_stream.mid(m_fed, m_piece);
        m_fed += bytes.size();
        // From raw memory on every other piece: the overload that must copy
        // what it keeps.
        if ((m_fed / m_piece) % 2)
            m_parser->feed(bytes);
        else
            m_parser->feed(bytes.constData(), bytes.size());
    }

    void firstReceiver(quint8 address, quint8 command, quint8 length, quint8 *data)
    {
        const LineFrame frame{address, command, QByteArray(reinterpret_cast<const char *>(data), length)};
        m_first.push_back(frame);
        m_inEmission.push_back(frame);
        if (int(m_first.size()) != m_actAt)
            return;
        switch (m_action) {
        case ReceiveAction::Send:
            m_send(m_parser, frame);
            break;
        case ReceiveAction::Wait:
            if (m_fed < m_stream.size())
                feedNext();
            break;
        case ReceiveAction::Delete:
            delete m_parser;
            break;
        }
        // Whatever the receiver did, the bytes it was handed did not change under it.
        ZK_FUZZ_CHECK(QByteArray(reinterpret_cast<const char *>(data), length) == frame.payload);
    }

    void secondReceiver(quint8 address, quint8 command, quint8 length, quint8 *data)
    {
        ZK_FUZZ_CHECK(!m_inEmission.empty());
        const LineFrame seen{address, command, QByteArray(reinterpret_cast<const char *>(data), length)};
        ZK_FUZZ_CHECK(seen == m_inEmission.back());
        m_inEmission.pop_back();
    }

    QByteArray m_stream;
    qsizetype m_piece = 1;
    qsizetype m_fed = 0; // bytes of the stream handed to the parser
    int m_actAt = 0;
    ReceiveAction m_action = ReceiveAction::Send;
    Send m_send;
    QPointer<Parser> m_parser;
    std::vector<LineFrame> m_first;
    // Frames the first receiver had and the second not yet: a nested wait
    // delivers later frames to both before the second sees the earlier one.
    std::vector<LineFrame> m_inEmission;
};

#endif // RECEIVERUN_H
