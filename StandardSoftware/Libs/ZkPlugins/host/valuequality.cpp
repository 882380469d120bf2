/*
 * Gives each ValueQuality its lowercase name for messages; a value outside the four enumerators
 * gets an empty string.
 */
#include "valuequality.h"

QString qualityName(ValueQuality quality)
{
    switch (quality) {
    case ValueQuality::Valid:
        return QStringLiteral("valid");
    case ValueQuality::Warning:
        return QStringLiteral("warning");
    case ValueQuality::Alarm:
        return QStringLiteral("alarm");
    case ValueQuality::Invalid:
        return QStringLiteral("invalid");
    }
    return QString();
}
