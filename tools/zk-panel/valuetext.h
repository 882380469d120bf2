#ifndef VALUETEXT_H
#define VALUETEXT_H

#include "pair_t.h"
#include "zkstatusflags.h"

#include <QPointF>
#include <QString>
#include <QVariant>

/*!
 * Module values to and from what the panel shows and the user types.
 *
 * Floats travel as doubles, bytes and status bytes as ints, float pairs as
 * QPointF shown "first / second". Parsing is strict: a value that does not
 * fit its type is refused rather than cut, so nothing unexpected is written.
 */
namespace PanelValueText {

inline QVariant toVariant(float value) { return double(value); }
inline QVariant toVariant(bool value) { return value; }
inline QVariant toVariant(char value) { return int(static_cast<unsigned char>(value)); }
inline QVariant toVariant(unsigned int value) { return value; }
inline QVariant toVariant(const pair_t<float> &pair) { return QPointF(pair.first, pair.second); }
template<typename Status>
QVariant toVariant(const ZkStatusFlags<Status> &status)
{
    return int(status.toByte());
}

bool parse(const QString &text, float *value);
bool parse(const QString &text, bool *value);
bool parse(const QString &text, char *value);
bool parse(const QString &text, unsigned int *value);
bool parse(const QString &text, pair_t<float> *value);
//! A byte: decimal or 0x-prefixed hexadecimal, 0 to 255.
bool parseByte(const QString &text, quint8 *value);
template<typename Status>
bool parse(const QString &text, ZkStatusFlags<Status> *status)
{
    quint8 byte = 0;
    if (!parseByte(text, &byte))
        return false;
    *static_cast<Status *>(status) = Status::fromByte(byte);
    return true;
}

//! The text a value is shown with (and can be typed back in).
QString format(const QVariant &value);

} // namespace PanelValueText

// Its own name, so that it never collides with the library's ValueText when
// both are linked; the panel's code keeps writing ValueText.
namespace ValueText = PanelValueText;

#endif // VALUETEXT_H
