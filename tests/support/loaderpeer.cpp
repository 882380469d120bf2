/*
 * Reads bytes from the pseudo-terminal on a worker thread, cuts them into commands by their first
 * byte, records each as an Event and writes the chosen answer back. Scripts, defaults, timings and
 * events are shared with the test thread under m_mutex. An answer is chosen and recorded under the
 * lock, then delayed and written outside it, so events() stays readable while an answer is late.
 */
#include "loaderpeer.h"

#include "pseudoterminal.h"

#include <chrono>

namespace {
// 1 + 128 + 4: the CRC is read from bytes 129 to 132.
constexpr int BlockFrameSize = 133; // 'P', 128 image bytes, CRC
constexpr char StartByte = char(0xF9);
constexpr char EndByte = char(0xFA);
} // namespace

LoaderPeer::LoaderPeer(PseudoTerminal *line)
    : m_line(line)
{
    m_defaults.insert("Init", "Ok");
    m_defaults.insert("G", "ZK5 loader 2.1");
    m_defaults.insert("C", "Ok");
    m_defaults.insert("D", "Ok");
    m_defaults.insert("S", "Ok");
}

LoaderPeer::~LoaderPeer()
{
    stop();
}

void LoaderPeer::script(const QByteArray &kind, const QList<QByteArray> &answers)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts[kind].append(answers);
}

void LoaderPeer::setDefault(const QByteArray &kind, const QByteArray &answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_defaults.insert(kind, answer);
}

void LoaderPeer::setTiming(const QByteArray &kind, int delayMs, int gapMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_timing.insert(kind, qMakePair(delayMs, gapMs));
}

// The clock starts before the thread, so every atMs counts from this call.
void LoaderPeer::start()
{
    m_clock.start();
    m_running = true;
    m_thread = std::thread([this] { run(); });
}

// The worker sees the cleared flag only after its current read returns, and join waits for that.
void LoaderPeer::stop()
{
    m_running = false;
    if (m_thread.joinable())
        m_thread.join();
}

QList<LoaderPeer::Event> LoaderPeer::events() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

QList<QByteArray> LoaderPeer::kinds() const
{
    QList<QByteArray> kinds;
    for (const Event &event : events())
        kinds.append(event.kind);
    return kinds;
}

QList<QByteArray> LoaderPeer::blocks() const
{
    QList<QByteArray> blocks;
    for (const Event &event : events()) {
        if (event.kind == "P")
            blocks.append(event.bytes);
    }
    return blocks;
}

// Bytes 01 02 03 04 form the word 0x04030201. Each word is folded in most significant bit first
// with polynomial 0x04C11DB7 from 0xFFFFFFFF, with no final xor. Trailing bytes short of a whole
// word are ignored.
quint32 LoaderPeer::stm32Crc(const QByteArray &words)
{
    quint32 crc = 0xFFFFFFFF;
    for (qsizetype i = 0; i + 4 <= words.size(); i += 4) {
        quint32 word = 0;
        for (int b = 3; b >= 0; --b)
            word = word << 8 | quint8(words.at(i + b));
        crc ^= word;
        for (int bit = 0; bit < 32; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

void LoaderPeer::run()
{
    // Kept across reads, so a frame split over several reads waits until it is whole.
    QByteArray pending;
    while (m_running) {
        pending.append(m_line->read(20, 0));
        for (;;) {
            if (pending.isEmpty())
                break;
            const char first = pending.front();
            qsizetype size = 1;
            QByteArray kind;
            if (first == StartByte) {
                const qsizetype end = pending.indexOf(EndByte);
                if (end < 0)
                    break;
                size = end + 1;
                kind = "packet";
            } else if (first == 'I') {
                // Four bytes other than "Init" are consumed together as one "?".
                if (pending.size() < 4)
                    break;
                size = 4;
                kind = pending.startsWith("Init") ? QByteArray("Init") : QByteArray("?");
            } else if (first == 'P') {
                if (pending.size() < BlockFrameSize)
                    break;
                size = BlockFrameSize;
                kind = "P";
            } else if (first == 'G' || first == 'C' || first == 'D' || first == 'S') {
                // These commands are a single byte; anything after them is cut as the next
                // command.
                kind = QByteArray(1, first);
            } else {
                // An unknown byte is dropped alone, so a later command in the buffer is still
                // found.
                kind = "?";
            }
            const QByteArray bytes = pending.left(size);
            pending.remove(0, size);
            handle(kind, bytes);
        }
    }
}

void LoaderPeer::handle(const QByteArray &kind, const QByteArray &bytes)
{
    QByteArray answer;
    QPair<int, int> timing;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.append({ kind, bytes, m_clock.elapsed() });
        answer = answerFor(kind, bytes);
        // A kind with no timing gets (0, 0): no delay, the answer written in one piece.
        timing = m_timing.value(kind);
    }
    if (answer.isEmpty())
        return;
    if (timing.first > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(timing.first));
    if (timing.second <= 0) {
        m_line->write(answer);
        return;
    }
    // "Ok" with a 5 ms gap is written as 'O', a 5 ms pause, then 'k'.
    for (qsizetype i = 0; i < answer.size(); ++i) {
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(timing.second));
        m_line->write(answer.mid(i, 1));
    }
}

QByteArray LoaderPeer::answerFor(const QByteArray &kind, const QByteArray &bytes)
{
    if (kind == "packet" || kind == "?")
        return QByteArray();
    // Called under the lock. Indexing inserts an empty script for a kind not seen before.
    QList<QByteArray> &script = m_scripts[kind];
    if (!script.isEmpty())
        return script.takeFirst();
    // A "P" default, once set, replaces the CRC check, and the stored little-endian CRC is
    // compared with one computed over bytes 1 to 128.
    if (kind == "P" && !m_defaults.contains("P")) {
        quint32 crc = 0;
        for (int b = 3; b >= 0; --b)
            crc = crc << 8 | quint8(bytes.at(129 + b));
        return stm32Crc(bytes.mid(1, 128)) == crc ? QByteArray("Ok") : QByteArray("Er");
    }
    // A kind with no default gives an empty answer, which handle() treats as silence.
    return m_defaults.value(kind);
}
