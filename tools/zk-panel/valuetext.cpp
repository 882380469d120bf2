/*
 * Converts text the user types into module values and module values into display text. Every
 * parser trims its input and refuses values that do not fit the target type instead of truncating
 * them, leaving the output untouched on failure. format() produces text that these parsers accept
 * again.
 */
#include "valuetext.h"

#include <QLocale>
#include <QStringList>

#include <cmath>
#include <limits>

namespace PanelValueText {

bool parse(const QString &text, float *value)
{
    bool ok = false;
    const double number = text.trimmed().toDouble(&ok);
    // Infinities, NaN and finite doubles beyond float range, such as "1e39", are refused rather
    // than turned into float infinity.
    if (!ok || !std::isfinite(number) || std::fabs(number) > std::numeric_limits<float>::max())
        return false;
    *value = float(number);
    return true;
}

bool parse(const QString &text, bool *value)
{
    const QString word = text.trimmed().toLower();
    // The comparison ignores case and surrounding spaces, so " ON " is true, while words such as
    // "yes" are refused.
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

bool parseByte(const QString &text, quint8 *value)
{
    bool ok = false;
    // Base 0 accepts a "0x" prefix for hexadecimal, and a leading 0 reads as octal. For example,
    // "0x1F" gives 31 and "256" is refused.
    const uint number = text.trimmed().toUInt(&ok, 0);
    if (!ok || number > 255)
        return false;
    *value = quint8(number);
    return true;
}

bool parse(const QString &text, char *value)
{
    quint8 byte = 0;
    if (!parseByte(text, &byte))
        return false;
    *value = char(byte);
    return true;
}

bool parse(const QString &text, unsigned int *value)
{
    bool ok = false;
    // Reading as a 64-bit number lets values past the unsigned int range be detected and refused
    // instead of wrapped.
    const qulonglong number = text.trimmed().toULongLong(&ok, 0);
    if (!ok || number > std::numeric_limits<unsigned int>::max())
        return false;
    *value = static_cast<unsigned int>(number);
    return true;
}

bool parse(const QString &text, pair_t<float> *value)
{
    // The displayed "1.5 / 2" splits into "1.5 " and " 2", which the float parser trims, so shown
    // pairs parse back. Text with no slash or with two slashes is refused.
    const QStringList parts = text.split(QLatin1Char('/'));
    pair_t<float> pair{};
    if (parts.size() != 2 || !parse(parts.at(0), &pair.first) || !parse(parts.at(1), &pair.second))
        return false;
    *value = pair;
    return true;
}

QString format(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
        // Six significant digits, matching the pair form below.
        return QString::number(value.toDouble(), 'g', 6);
    case QMetaType::Bool:
        // Shown as 1 and 0, which the bool parser accepts again.
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::QPointF: {
        const QPointF pair = value.toPointF();
        return QStringLiteral("%1 / %2").arg(pair.x(), 0, 'g', 6).arg(pair.y(), 0, 'g', 6);
    }
    // An invalid variant, as a write-only row has, shows as empty text.
    case QMetaType::UnknownType:
        return QString();
    default:
        return value.toString();
    }
}

} // namespace PanelValueText
