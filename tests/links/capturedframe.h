#ifndef CAPTUREDFRAME_H
#define CAPTUREDFRAME_H

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>

// One frame as a link or decoder handed it out, payload copied.
struct CapturedFrame
{
    quint8 address = 0;
    quint8 command = 0;
    QByteArray payload;
    bool operator==(const CapturedFrame &other) const
    {
        return address == other.address && command == other.command && payload == other.payload;
    }
};

Q_DECLARE_METATYPE(CapturedFrame)

// How QCOMPARE prints a frame: "address/command:payload hex".
char *toString(const CapturedFrame &frame);

// The line bytes of one frame, as the modules send it on RS485.
QByteArray packet(quint8 address, quint8 command, const QByteArray &payload = {});

// Collects every emission of a frame signal into frames, copying the payload
// while it is valid (the sender reuses its buffer after the emission).
template<typename Sender, typename Signal>
QMetaObject::Connection captureFrames(Sender *sender, Signal signal, QObject *context,
                                      QList<CapturedFrame> *frames)
{
    return QObject::connect(sender, signal, context,
                            [frames](quint8 address, quint8 command, quint8 length, quint8 *data) {
                                frames->append({ address, command,
                                                 QByteArray(reinterpret_cast<const char *>(data), length) });
                            });
}

#endif // CAPTUREDFRAME_H
