#ifndef LOADERPEER_H
#define LOADERPEER_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPair>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

class PseudoTerminal;

/*!
 * A module's serial loader, played on the master side of a pseudo-terminal
 * from a thread of its own, so that it answers while the code under test
 * blocks in its serial waits.
 *
 * It understands the RS485 packet that precedes the dialogue (recorded whole,
 * F9 to FA, not answered), "Init", "G", "C", "D", "S" and 133-byte "P" blocks.
 * Every command gets the next scripted answer for its kind, then the default;
 * an empty answer means silence. Blocks are answered "Ok" when their CRC is
 * right and "Er" when not, unless scripted otherwise. Any other byte is
 * recorded as "?" and not answered. Answers can be made late, or cut into
 * single bytes with pauses between them, as a slow loader sends them.
 */
class LoaderPeer
{
public:
    struct Event
    {
        QByteArray kind;  // "packet", "Init", "G", "C", "D", "P", "S" or "?"
        QByteArray bytes; // everything received for it
        qint64 atMs = 0;  // since start()
    };

    explicit LoaderPeer(PseudoTerminal *line);
    ~LoaderPeer();

    LoaderPeer(const LoaderPeer &) = delete;
    LoaderPeer &operator=(const LoaderPeer &) = delete;

    //! Answers for the next commands of \a kind, in order.
    void script(const QByteArray &kind, const QList<QByteArray> &answers);
    //! The answer once the script of \a kind is used up ("P" defaults to the CRC check).
    void setDefault(const QByteArray &kind, const QByteArray &answer);
    void setInfo(const QByteArray &text) { setDefault("G", text); }
    //! Answers to \a kind start \a delayMs late and come byte by byte, \a gapMs apart.
    void setTiming(const QByteArray &kind, int delayMs, int gapMs);

    void start();
    void stop();

    QList<Event> events() const;
    QList<QByteArray> kinds() const;
    QList<QByteArray> blocks() const;

    //! The STM32 CRC over whole little-endian words, written independently of
    //! the library, for checking blocks.
    static quint32 stm32Crc(const QByteArray &words);

private:
    void run();
    void handle(const QByteArray &kind, const QByteArray &bytes);
    QByteArray answerFor(const QByteArray &kind, const QByteArray &bytes);

    PseudoTerminal *m_line;
    std::thread m_thread;
    std::atomic<bool> m_running{ false };
    mutable std::mutex m_mutex;
    QHash<QByteArray, QList<QByteArray>> m_scripts;
    QHash<QByteArray, QByteArray> m_defaults;
    QHash<QByteArray, QPair<int, int>> m_timing; // delay, gap
    QList<Event> m_events;
    QElapsedTimer m_clock;
};

#endif // LOADERPEER_H
