#ifndef REPLYFILTER_H
#define REPLYFILTER_H

#include <QByteArray>

#include <functional>

/*!
 * Cuts the byte stream a relay sends back into its frames (address, command,
 * length, payload) and drops the frames of addresses that are to stay silent.
 *
 * Bytes of a frame that passes are handed on as they come, so a reply that
 * arrives in pieces leaves in the same pieces, a pause apart as it came. The
 * decision is made on a frame's first byte, its address: a frame is either
 * passed whole or dropped whole, also when the silence changes half-way.
 */
class ReplyFilter
{
public:
    //! True for an address whose frames are dropped.
    using Silence = std::function<bool(quint8 address)>;

    explicit ReplyFilter(Silence silence) : m_silence(std::move(silence)) {}

    //! The part of \a bytes to pass on.
    QByteArray feed(const QByteArray &bytes);
    //! Whole frames dropped so far.
    quint64 droppedFrames() const { return m_dropped; }

private:
    static constexpr int HeaderSize = 3; // address, command, length

    Silence m_silence;
    int m_headerSeen = 0;  // bytes of the current frame's header seen so far
    int m_remaining = 0;   // payload bytes of the current frame still to come
    bool m_dropping = false;
    quint64 m_dropped = 0;
};

#endif // REPLYFILTER_H
