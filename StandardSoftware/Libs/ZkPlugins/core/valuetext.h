#ifndef VALUETEXT_H
#define VALUETEXT_H

#include "propertyinfo.h"

#include <QString>
#include <QVariant>

/*!
 * Property values to and from text, alike in every front end.
 *
 * Floats are written in their shortest form that reads back to the same
 * float ("0.85", not "0.850000024"); pairs and lists as "first / second /
 * ..." (an element left out of a relay write as "-"); records as
 * "name=value, ..."; bools as "true"/"false"; bytes and UDIDs as lower-case
 * hex. Parsing is strict: text that does not fit the property's type is
 * refused rather than cut. Integers are decimal or 0x-prefixed hex (a
 * leading zero is no octal); bools also read 1/0/on/off. A record has no
 * parse: its fields are parsed and written one by one.
 */
namespace ValueText {

QString format(const QVariant &value);
//! \a value in the form PropertyInfo documents for \a type; false when
//! \a text does not fit.
bool parse(const QString &text, PropertyInfo::Type type, QVariant *value);

} // namespace ValueText

#endif // VALUETEXT_H
