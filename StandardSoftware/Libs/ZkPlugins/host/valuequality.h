#ifndef VALUEQUALITY_H
#define VALUEQUALITY_H

#include "zkplugins_export.h"

#include <QMetaType>
#include <QString>

/*!
 * How far a value can be trusted, from the lab's bounds for it
 * (UnitDescription): inside them, past the warning bounds, past the alarm
 * bounds, or no value at all (the module did not answer, the link is down).
 */
enum class ValueQuality { Valid, Warning, Alarm, Invalid };

//! "valid", "warning", "alarm", "invalid"
ZKPLUGINS_EXPORT QString qualityName(ValueQuality quality);

Q_DECLARE_METATYPE(ValueQuality)

#endif // VALUEQUALITY_H
