#ifndef PYTHONVALUES_H
#define PYTHONVALUES_H

#include "propertyinfo.h"

#include "pybindheaders.h"

#include <QList>
#include <QVariant>

/*!
 * Property values between QVariant, in the forms PropertyInfo documents, and
 * Python: floats as float (a 32-bit float as the shortest decimal that gives
 * the same float: 4.21, not 4.210000038146973), unsigned numbers, bytes,
 * status bytes and enums as int, bools as bool, texts and UDIDs as str,
 * pairs, relays and float lists as tuples, records as dicts from field name
 * to value, opaque blocks as bytes. Need the GIL.
 */
namespace PythonValues {

pybind11::object toPython(const QVariant &value);

/*!
 * \a value for the property \a info, checked against its type: TypeError
 * for a value of the wrong kind (a str for a float), ValueError for one of
 * the right kind that does not fit (300 for a byte, a pair of three). A
 * record's fields are checked against their own entries in \a catalogue;
 * an unknown field is a KeyError.
 */
QVariant fromPython(const pybind11::handle &value, const PropertyInfo &info,
                    const QList<PropertyInfo> &catalogue);

} // namespace PythonValues

#endif // PYTHONVALUES_H
