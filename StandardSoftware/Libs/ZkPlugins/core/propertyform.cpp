/*
 * Implements the PropertyValue checks. Each to...() function tests the QVariant's stored type
 * first, then its range or shape. On failure it builds the reason through refuse(), which names
 * the rejected value via shown(). Text is never read as a number, so "12" is refused where a
 * number is expected. The list forms build on the scalar ones: toFloatList() and toPair() call
 * toFloat() for each element, toRelays() calls toBool(), and each prefixes the element's reason
 * with its index. The from...() functions build the variants handed back to callers.
 */
#include "propertyform.h"

#include <QPointF>

#include <cctype>
#include <cmath>
#include <limits>

namespace {

// Separates floating numbers from integers: toUnsigned() accepts them only when whole, and
// toBool() never accepts them.
bool isFloating(const QVariant &value)
{
    return value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float;
}

// How a refused value is named in a message: texts quoted, numbers as given.
QString shown(const QVariant &value)
{
    if (!value.isValid())
        return QStringLiteral("nothing");
    if (value.typeId() == QMetaType::QString)
        return QStringLiteral("the text \"%1\"").arg(value.toString());
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (PropertyValue::isNumber(value))
        return value.toString();
    if (value.canConvert<QVariantList>() && value.typeId() != QMetaType::QByteArray)
        return QStringLiteral("a list of %1").arg(value.toList().size());
    // Anything else is named by its metatype, for example "a QPointF".
    return QStringLiteral("a %1").arg(QString::fromLatin1(value.typeName()));
}

bool refuse(QString *why, const QString &expected, const QVariant &value)
{
    // Returns false in every case so callers can return it directly; why may be null when only the
    // verdict matters.
    if (why)
        *why = QStringLiteral("%1 expected, got %2").arg(expected, shown(value));
    return false;
}

bool isList(const QVariant &value)
{
    // Texts and byte arrays convert to lists too, but are not lists of values.
    return value.typeId() != QMetaType::QString && value.typeId() != QMetaType::QByteArray
            && value.canConvert<QVariantList>();
}

} // namespace

namespace PropertyValue {

bool isNumber(const QVariant &value)
{
    // Only the stored type counts: a QString of digits or a Bool is not a number, whatever it
    // converts to.
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

bool fitsFloat(double number)
{
    // Up to half a step above the largest float still rounds to it:
    // 2^128 - 2^103 and beyond would become infinite.
    return std::isfinite(number) && std::fabs(number) < 3.4028235677973366e+38;
}

bool toFloat(const QVariant &value, float *out, QString *why)
{
    if (!isNumber(value))
        return refuse(why, QStringLiteral("a number"), value);
    const double number = value.toDouble();
    if (!fitsFloat(number))
        return refuse(why, QStringLiteral("a finite number within the float range"), value);
    *out = float(number);
    return true;
}

bool toUnsigned(const QVariant &value, quint32 maximum, const char *kind, quint32 *out, QString *why)
{
    // With maximum 255 and kind "a byte", the reason reads: a byte (0 to 255) expected, got 300.
    const QString expected = QStringLiteral("%1 (0 to %2)").arg(QLatin1String(kind)).arg(maximum);
    if (!isNumber(value))
        return refuse(why, expected, value);
    if (isFloating(value)) {
        const double number = value.toDouble();
        // The negated range test also refuses NaN, since every comparison with it is false. A
        // value of 2.5 fails the whole-number test, while 3.0 gives 3.
        if (!(number >= 0 && number <= double(maximum)) || std::trunc(number) != number)
            return refuse(why, expected, value);
        *out = quint32(number);
        return true;
    }
    bool ok = false;
    // Unsigned 64-bit values are read as unsigned, so a value above the signed range is not made
    // negative by toLongLong().
    if (value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::ULong) {
        const qulonglong number = value.toULongLong(&ok);
        if (!ok || number > maximum)
            return refuse(why, expected, value);
        *out = quint32(number);
        return true;
    }
    const qlonglong number = value.toLongLong(&ok);
    // The sign is tested before the unsigned cast, so the cast never meets a negative number.
    if (!ok || number < 0 || qulonglong(number) > maximum)
        return refuse(why, expected, value);
    *out = quint32(number);
    return true;
}

bool toBool(const QVariant &value, bool *out, QString *why)
{
    if (value.typeId() == QMetaType::Bool) {
        *out = value.toBool();
        return true;
    }
    // 0 and 1 are what the wire and most callers use for a flag.
    if (isNumber(value) && !isFloating(value)) {
        // Only 0 and 1 pass; 2 falls through to the reason below, as does 1.0, which was refused
        // as floating above.
        const qlonglong number = value.toLongLong();
        if (number == 0 || number == 1) {
            *out = number == 1;
            return true;
        }
    }
    return refuse(why, QStringLiteral("true, false, 0 or 1"), value);
}

bool toText(const QVariant &value, QString *out, QString *why)
{
    if (value.typeId() != QMetaType::QString)
        return refuse(why, QStringLiteral("a text"), value);
    *out = value.toString();
    return true;
}

bool toUdid(const QVariant &value, cUDID *out, QString *why)
{
    const QString expected = QStringLiteral("24 hexadecimal digits");
    if (value.typeId() != QMetaType::QString)
        return refuse(why, expected, value);
    const QString text = value.toString();
    // Exactly two hex digits per byte of cUDID::Size; fromHex() is only reached once every
    // character has been checked.
    if (text.size() != 2 * cUDID::Size)
        return refuse(why, expected, value);
    for (const QChar c : text) {
        // Non-ASCII characters become 'x', which isxdigit() rejects, so only values in the
        // unsigned-char range reach it.
        if (!std::isxdigit(c.unicode() < 128 ? c.toLatin1() : 'x'))
            return refuse(why, expected, value);
    }
    *out = cUDID::fromByteArray(QByteArray::fromHex(text.toLatin1()));
    return true;
}

bool toFloatList(const QVariant &value, int count, float *out, QString *why)
{
    const QString expected = QStringLiteral("a list of %1 numbers").arg(count);
    if (!isList(value))
        return refuse(why, expected, value);
    const QVariantList list = value.toList();
    // The count is checked before any element is read: two numbers where three are expected give
    // the list-level reason.
    if (list.size() != count)
        return refuse(why, expected, value);
    for (int i = 0; i < count; ++i) {
        QString elementWhy;
        // Elements are stored as they pass, so on failure out may already hold the earlier ones.
        if (!toFloat(list.at(i), &out[i], &elementWhy)) {
            if (why)
                *why = QStringLiteral("element %1: %2").arg(i).arg(elementWhy);
            return false;
        }
    }
    return true;
}

bool toPair(const QVariant &value, pair_t<float> *out, QString *why)
{
    if (value.typeId() == QMetaType::QPointF) {
        const QPointF point = value.toPointF();
        // Writes two consecutive floats starting at first, which pair_t's static_assert-checked
        // 8-byte layout makes the same as first then second.
        return toFloatList(QVariantList{point.x(), point.y()}, 2, &out->first, why);
    }
    // Parsed into a local array, so out is untouched when either element is refused.
    float both[2] = {};
    // Checked here as well, so the reason speaks of a pair rather than a list of 2 numbers.
    if (!isList(value) || value.toList().size() != 2)
        return refuse(why, QStringLiteral("a pair (a list of 2 numbers)"), value);
    if (!toFloatList(value, 2, both, why))
        return false;
    out->first = both[0];
    out->second = both[1];
    return true;
}

bool toRelays(const QVariant &value, quint8 *mask, quint8 *states, QString *why)
{
    const QString expected = QStringLiteral("a list of 2 relay states (true, false or nothing)");
    if (!isList(value) || value.toList().size() != 2)
        return refuse(why, expected, value);
    const QVariantList list = value.toList();
    *mask = 0;
    *states = 0;
    // Bit i of mask marks relay i as given, and bit i of states holds its new state. For example,
    // [true, nothing] gives mask 0x01 and states 0x01, while [nothing, false] gives mask 0x02 and
    // states 0.
    for (int i = 0; i < 2; ++i) {
        // An invalid or null element leaves that relay out of the mask, so it stays as it is.
        if (!list.at(i).isValid() || list.at(i).isNull())
            continue;
        bool on = false;
        QString elementWhy;
        if (!toBool(list.at(i), &on, &elementWhy)) {
            if (why)
                *why = QStringLiteral("relay %1: %2").arg(i).arg(elementWhy);
            return false;
        }
        *mask |= quint8(1u << i);
        if (on)
            *states |= quint8(1u << i);
    }
    return true;
}

bool toBytes(const QVariant &value, int size, QByteArray *out, QString *why)
{
    const QString expected = QStringLiteral("%1 bytes").arg(size);
    if (value.typeId() != QMetaType::QByteArray)
        return refuse(why, expected, value);
    // A wrong size reports the count received, since shown() would only name the type QByteArray.
    if (value.toByteArray().size() != size) {
        if (why)
            *why = QStringLiteral("%1 expected, got %2").arg(expected).arg(value.toByteArray().size());
        return false;
    }
    *out = value.toByteArray();
    return true;
}

QVariant fromFloatList(const float *values, int count)
{
    QVariantList list;
    list.reserve(count);
    // Each float is widened to double, the same form PropertyForm<float> hands out.
    for (int i = 0; i < count; ++i)
        list.append(double(values[i]));
    return list;
}

QVariant fromRelays(bool relay0, bool relay1)
{
    return QVariantList{relay0, relay1};
}

QVariant fromUdid(const cUDID &udid)
{
    // Produces lower-case hex, which toUdid() accepts back because isxdigit() takes both cases.
    return QString::fromLatin1(udid.toByteArray().toHex());
}

} // namespace PropertyValue
