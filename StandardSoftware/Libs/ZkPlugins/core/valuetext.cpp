/*
 * Turns property values into text and text back into the QVariant forms PropertyInfo documents.
 * Output branches on the stored QMetaType, input on the PropertyInfo::Type. The helpers in the
 * anonymous namespace do the number work: shortest() and formatNumber() print floats that read
 * back exactly. parseFloat, parseUnsigned, parseBool and parseHex each trim, accept only whole
 * input in their own syntax and write their out-parameter only on success. Lists and pairs are
 * joined and split on "/"; records are printed but never parsed.
 */
#include "valuetext.h"

#include "propertyform.h"

#include <QPointF>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <charconv>
#include <cmath>
#include <limits>

namespace {

// std::to_chars without a precision writes the shortest text that reads
// back to the same value of the argument's type.
template<typename Number>
QString shortest(Number value)
{
    char text[64];
    // to_chars writes no terminator, so result.ptr marks the end of the text; 64 chars holds the
    // shortest form of a float or a double.
    const auto result = std::to_chars(text, text + sizeof(text), value);
    return QString::fromLatin1(text, int(result.ptr - text));
}

QString formatNumber(double value)
{
    // A float travels as a double: when the double is exactly a float, the
    // float's shortest form is the one the user typed ("0.85", not
    // "0.85000002384185791").
    const float narrow = float(value);
    // NaN never compares equal, so it is sent to the float branch explicitly. For example, 0.85f
    // arrives as 0.8500000238418579; narrowing and widening it gives the same double, so the
    // float's shortest form "0.85" is printed.
    if (std::isnan(value) || double(narrow) == value)
        return shortest(narrow);
    return shortest(value);
}

bool parseFloat(const QString &text, double *value)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    bool ok = false;
    const double number = trimmed.toDouble(&ok);
    // Numbers that fitsFloat rejects are refused, not saturated. The stored double is rounded to
    // float precision, so "0.1" becomes the double of 0.1f.
    if (!ok || !PropertyValue::fitsFloat(number))
        return false;
    *value = double(float(number));
    return true;
}

// Decimal, or hexadecimal after 0x; a leading zero does not mean octal.
bool parseUnsigned(const QString &text, quint32 maximum, uint *value)
{
    const QString trimmed = text.trimmed();
    // The prefix check ignores case, so "0X1F" is hex too, while "012" is decimal twelve.
    const bool hex = trimmed.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
    const QString digits = hex ? trimmed.mid(2) : trimmed;
    if (digits.isEmpty())
        return false;
    // Every character is checked before conversion, so a sign, an inner space or a second prefix
    // is refused, e.g. "-1" or "1 2".
    for (const QChar c : digits) {
        const bool digit = hex ? (c.isDigit() || QStringLiteral("abcdefABCDEF").contains(c))
                               : (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
        if (!digit)
            return false;
    }
    bool ok = false;
    const qulonglong number = digits.toULongLong(&ok, hex ? 16 : 10);
    // maximum is 0xFFFFFFFF for UInt and 0xFF for the one-byte types, so "0x100" or "256" fails as
    // a byte; toULongLong also fails past 64 bits.
    if (!ok || number > maximum)
        return false;
    *value = uint(number);
    return true;
}

bool parseBool(const QString &text, bool *value)
{
    // Trimmed and case-insensitive: " ON " is true, and anything else, the empty string included,
    // is refused.
    const QString word = text.trimmed().toLower();
    if (word == QLatin1String("1") || word == QLatin1String("true") || word == QLatin1String("on")) {
        *value = true;
        return true;
    }
    if (word == QLatin1String("0") || word == QLatin1String("false") || word == QLatin1String("off")) {
        *value = false;
        return true;
    }
    return false;
}

// Hex digits, optionally with spaces between them (as byte dumps are shown).
bool parseHex(const QString &text, QByteArray *bytes)
{
    QString digits = text.trimmed();
    digits.remove(QLatin1Char(' '));
    // Spaces are removed before the length check, so "0a 1b" gives two bytes, and an odd count
    // such as "abc" is refused rather than padded. Empty text gives an empty array and succeeds.
    if (digits.size() % 2 != 0)
        return false;
    for (const QChar c : digits) {
        // isDigit() also matches non-ASCII digits; the code-point check keeps only ASCII, which
        // toLatin1() and fromHex() read correctly.
        if (!(c.isDigit() || QStringLiteral("abcdefABCDEF").contains(c)) || c.unicode() > 127)
            return false;
    }
    *bytes = QByteArray::fromHex(digits.toLatin1());
    return true;
}

} // namespace

namespace ValueText {

QString format(const QVariant &value)
{
    // Dispatch is on the stored type, not a property type, so any QVariant can be formatted.
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return QString();
    case QMetaType::Double:
        return formatNumber(value.toDouble());
    case QMetaType::Float:
        return shortest(value.toFloat());
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QByteArray:
        // Bytes show as lower-case hex with no separators, e.g. {0x0A, 0xFF} as "0aff", which
        // parseHex reads back.
        return QString::fromLatin1(value.toByteArray().toHex());
    case QMetaType::QPointF: {
        const QPointF point = value.toPointF();
        return formatNumber(point.x()) + QLatin1String(" / ") + formatNumber(point.y());
    }
    case QMetaType::QVariantMap:
    // QVariantMap keys are sorted, so a record prints its fields in name order, each value
    // formatted by its own type.
    case QMetaType::QVariantHash: {
        const QVariantMap map = value.toMap();
        QStringList fields;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            fields.append(it.key() + QLatin1Char('=') + format(it.value()));
        return fields.join(QLatin1String(", "));
    }
    default:
        break;
    }
    // Anything convertible to a list, such as a pair or relays, prints its elements joined by " /
    // ". An invalid element prints "-", which parse() for Relays reads back as invalid.
    if (value.canConvert<QVariantList>()) {
        QStringList elements;
        const QVariantList list = value.toList();
        for (const QVariant &element : list)
            elements.append(element.isValid() ? format(element) : QStringLiteral("-"));
        return elements.join(QLatin1String(" / "));
    }
    // Remaining types, uint among them, fall back to QVariant::toString(), which prints integers
    // in decimal.
    return value.toString();
}

bool parse(const QString &text, PropertyInfo::Type type, QVariant *value)
{
    switch (type) {
    case PropertyInfo::Float: {
        double number = 0;
        if (!parseFloat(text, &number))
            return false;
        *value = number;
        return true;
    }
    case PropertyInfo::UInt:
    case PropertyInfo::Byte:
    case PropertyInfo::Status:
    case PropertyInfo::Enum: {
        uint number = 0;
        // Status and Enum travel as a byte, so they share Byte's 0xFF limit.
        if (!parseUnsigned(text, type == PropertyInfo::UInt ? 0xFFFFFFFFu : 0xFFu, &number))
            return false;
        *value = number;
        return true;
    }
    case PropertyInfo::Bool: {
        bool on = false;
        if (!parseBool(text, &on))
            return false;
        *value = on;
        return true;
    }
    // Text is taken as typed, without trimming.
    case PropertyInfo::Text:
        *value = text;
        return true;
    case PropertyInfo::Udid: {
        QByteArray bytes;
        // A UDID must be exactly 12 bytes, 24 hex digits with optional spaces, and is stored as
        // lower-case hex without spaces, so "0A 1B ..." becomes "0a1b...".
        if (!parseHex(text, &bytes) || bytes.size() != 12)
            return false;
        *value = QString::fromLatin1(bytes.toHex());
        return true;
    }
    case PropertyInfo::FloatPair:
    case PropertyInfo::FloatList: {
        const QStringList parts = text.split(QLatin1Char('/'));
        // A pair needs exactly two parts; a list may have any number, so "1 / 2.5" gives [1.0,
        // 2.5]. Empty text splits into one empty part, which parseFloat refuses, so an empty list
        // cannot be parsed.
        if (type == PropertyInfo::FloatPair && parts.size() != 2)
            return false;
        QVariantList list;
        for (const QString &part : parts) {
            double number = 0;
            if (!parseFloat(part, &number))
                return false;
            list.append(number);
        }
        *value = list;
        return true;
    }
    case PropertyInfo::Relays: {
        const QStringList parts = text.split(QLatin1Char('/'));
        if (parts.size() != 2)
            return false;
        QVariantList list;
        for (const QString &part : parts) {
            bool on = false;
            // "-" puts an invalid element in the list, whose relay a write leaves as it is; "on /
            // -" switches the first relay on and leaves the second.
            if (part.trimmed() == QLatin1String("-"))
                list.append(QVariant());
            else if (parseBool(part, &on))
                list.append(on);
            else
                return false;
        }
        *value = list;
        return true;
    }
    case PropertyInfo::Bytes: {
        QByteArray bytes;
        if (!parseHex(text, &bytes))
            return false;
        *value = bytes;
        return true;
    }
    case PropertyInfo::Record:
        // The fields' types are not known here: records are written field by field.
        return false;
    }
    // Reached only for a Type value outside the enum.
    return false;
}

} // namespace ValueText
