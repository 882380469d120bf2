#ifndef VALUETEXT_H
#define VALUETEXT_H

#include "propertyinfo.h"
#include "zkplugins_export.h"

#include <QString>
#include <QVariant>

/*!
 * Property values to and from text, alike in every front end.
 *
 * Floats are written in their shortest form that reads back to the same
 * float ("0.85", not "0.850000024"); pairs as "first / second"; records as
 * "name=value, ..."; bools as "true"/"false". Parsing is strict: text that
 * does not fit the property's type is refused rather than cut.
 */
namespace ValueText {

ZKPLUGINS_EXPORT QString format(const QVariant &value);
//! \a value in the form PropertyInfo documents for \a type; false when
//! \a text does not fit.
ZKPLUGINS_EXPORT bool parse(const QString &text, PropertyInfo::Type type, QVariant *value);

} // namespace ValueText

#endif // VALUETEXT_H
