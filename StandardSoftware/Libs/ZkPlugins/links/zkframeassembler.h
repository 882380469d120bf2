#ifndef ZKFRAMEASSEMBLER_H
#define ZKFRAMEASSEMBLER_H

#include <QByteArray>
#include <QObject>

/*!
 * Cuts the byte stream of the relay link into frames: address, command,
 * payload length n, then n payload bytes, with no marker between frames.
 *
 * Bytes are handed over with feed() in pieces of any size; every frame that a
 * piece completes is emitted at once through frameReceived(), in order. The
 * TCP link feeds what its socket received; a test or a fuzzer can feed the
 * same object from memory.
 *
 * Receivers may, during the emission, call clear() (the link does when it
 * sends), feed() again (a nested wait that receives the next reply), or
 * delete the assembler or its owner: the bytes a nested call did not consume
 * stay for the next call, and nothing is touched after a deletion.
 */
class zkFrameAssembler : public QObject
{
    Q_OBJECT
public:
    static constexpr int HeaderSize = 3; // address + command + length, then the payload

    explicit zkFrameAssembler(QObject *parent = nullptr);
    ~zkFrameAssembler() override;

    //! Appends \a bytes and emits every frame that is now complete.
    void feed(const QByteArray &bytes);
    //! The same for raw memory; the bytes are copied if a frame stays unfinished.
    void feed(const char *bytes, qsizetype size);
    //! Drops every byte not yet delivered (a partial frame and undelivered frames).
    void clear();
    //! Bytes received but not yet delivered: the start of an unfinished frame.
    qsizetype pendingSize() const { return m_buffer.size() - m_offset; }

signals:
    //! \a data points at \a dataLength payload bytes; valid only during the emission.
    void frameReceived(quint8 address, quint8 command, quint8 dataLength, quint8 *data);

private:
    void deliver();

    QByteArray m_buffer;
    qsizetype m_offset = 0; // start of the first undelivered byte in m_buffer
};

#endif // ZKFRAMEASSEMBLER_H
