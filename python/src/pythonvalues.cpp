/*
 * Converts property values between QVariant and Python in both directions. fromPython switches on
 * the PropertyInfo type to strict converters. These raise TypeError for the wrong Python kind and
 * ValueError for a value that does not fit, through fail(), which sets the Python error and throws
 * error_already_set. Record fields recurse through fromPython, each with its own catalogue entry.
 * toPython switches on the QVariant's type id, recursing into lists (as tuples) and maps (as
 * dicts), and turns exact 32-bit floats into their shortest decimal.
 */
#include "pythonvalues.h"

#include <QVariantList>
#include <QVariantMap>

#include <charconv>
#include <cmath>
#include <limits>

namespace py = pybind11;

namespace {

[[noreturn]] void fail(PyObject *type, const QString &text)
{
    PyErr_SetString(type, text.toUtf8().constData());
    throw py::error_already_set();
}

QString typeName(const py::handle &value)
{
    // This is the type's __name__, giving messages such as "x takes a number, not str".
    return QString::fromStdString(py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>());
}

[[noreturn]] void wrongType(const py::handle &value, const PropertyInfo &info, const char *expected)
{
    fail(PyExc_TypeError, QStringLiteral("%1 takes %2, not %3")
                                  .arg(info.name, QLatin1String(expected), typeName(value)));
}

// bool is an int in Python; a number property refuses it all the same, as
// True for a set point is a slip, not a value.
bool isInteger(const py::handle &value)
{
    return PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr());
}

double toDouble(const py::handle &value, const PropertyInfo &info)
{
    if (!isInteger(value) && !PyFloat_Check(value.ptr()))
        wrongType(value, info, "a number");
    // Infinity and NaN pass through unchanged; only finite numbers beyond about 3.4e38 raise.
    const double number = value.cast<double>();
    // The module stores a float: larger magnitudes would arrive as infinity.
    if (std::isfinite(number) && std::fabs(number) > double(std::numeric_limits<float>::max()))
        fail(PyExc_ValueError, QStringLiteral("%1: %2 is out of the float range").arg(info.name).arg(number));
    return number;
}

uint toUnsigned(const py::handle &value, const PropertyInfo &info, unsigned long long maximum)
{
    if (!isInteger(value))
        wrongType(value, info, "an int");
    int overflow = 0;
    // Ints beyond long long set overflow rather than raising, so 2**70 and -1 both reach the same
    // ValueError. For a Byte, 300 gives "x takes 0 to 255, not 300".
    const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow || number < 0 || static_cast<unsigned long long>(number) > maximum)
        fail(PyExc_ValueError, QStringLiteral("%1 takes 0 to %2, not %3")
                                       .arg(info.name)
                                       .arg(maximum)
                                       .arg(QString::fromStdString(py::str(value).cast<std::string>())));
    // The maximum at every call here is 255 or the quint32 maximum, so the narrowing keeps the
    // value.
    return uint(number);
}

bool toBool(const py::handle &value, const PropertyInfo &info)
{
    if (PyBool_Check(value.ptr()))
        return value.ptr() == Py_True;
    if (isInteger(value)) {
        const long long number = value.cast<long long>();
        // Only 0 and 1 are taken; 2 raises ValueError rather than counting as true.
        if (number == 0 || number == 1)
            return number == 1;
        fail(PyExc_ValueError, QStringLiteral("%1 takes True or False (or 0, 1), not %2").arg(info.name).arg(number));
    }
    // Anything neither bool nor int, such as 1.0 or "yes", is a TypeError.
    wrongType(value, info, "a bool");
}

py::sequence toSequence(const py::handle &value, const PropertyInfo &info, const char *expected)
{
    // str and bytes are Python sequences but are refused, so "ab" is not read as two items.
    if (!py::isinstance<py::sequence>(value) || py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value))
        wrongType(value, info, expected);
    return py::reinterpret_borrow<py::sequence>(value);
}

QVariantList toPair(const py::handle &value, const PropertyInfo &info, bool bools)
{
    const py::sequence items = toSequence(value, info, bools ? "a pair of bools" : "a pair of numbers");
    // The length is checked before any item is converted, and each item then reports errors under
    // the property's name.
    if (py::len(items) != 2)
        fail(PyExc_ValueError, QStringLiteral("%1 takes a pair, not %2 values").arg(info.name).arg(py::len(items)));
    QVariantList pair;
    for (const py::handle item : items)
        pair.append(bools ? QVariant(toBool(item, info)) : QVariant(toDouble(item, info)));
    return pair;
}

QString toText(const py::handle &value, const PropertyInfo &info)
{
    if (!py::isinstance<py::str>(value))
        wrongType(value, info, "a str");
    const QString text = QString::fromStdString(value.cast<std::string>());
    // One frame carries at most 255 bytes of payload.
    if (text.toUtf8().size() > 255)
        fail(PyExc_ValueError, QStringLiteral("%1 takes at most 255 bytes of UTF-8").arg(info.name));
    return text;
}

QString toUdid(const py::handle &value, const PropertyInfo &info)
{
    const QString text = toText(value, info);
    const QByteArray bytes = QByteArray::fromHex(text.toLatin1());
    // The input must be 24 characters, decode to 12 bytes, and re-encode to the lowercased input,
    // which rejects text whose characters do not decode back to themselves. Case is then dropped,
    // so upper- and lowercase digits give the same UDID.
    if (text.size() != 24 || bytes.size() != 12 || bytes.toHex() != text.toLower().toLatin1())
        fail(PyExc_ValueError, QStringLiteral("%1 takes 24 hex digits").arg(info.name));
    return text.toLower();
}

const PropertyInfo *find(const QList<PropertyInfo> &catalogue, const QString &name)
{
    for (const PropertyInfo &entry : catalogue) {
        // The first entry with the name wins; nullptr when none matches.
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

// The modules hold 32-bit floats, which travel as doubles: 4.21 arrives as
// 4.210000038146973. The shortest decimal that reads back as the same float
// is what was meant (and gives the same float when written back), so a
// double that is exactly a float becomes that decimal.
py::float_ toFloat(double value)
{
    const float narrow = float(value);
    // A double that is not exactly a float, such as 0.1 computed as a double, or a non-finite one,
    // is returned as it is.
    if (!std::isfinite(value) || double(narrow) != value)
        return py::float_(value);
    char text[32];
    // to_chars without a precision writes the shortest text that reads back as the same float,
    // which turns 4.210000038146973 into "4.21". from_chars then parses that as the double 4.21;
    // if parsing fails, the original value is kept.
    const std::to_chars_result written = std::to_chars(text, text + sizeof(text), narrow);
    double shortest = value;
    std::from_chars(text, written.ptr, shortest);
    return py::float_(shortest);
}

} // namespace

py::object PythonValues::toPython(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return toFloat(value.toDouble());
    case QMetaType::Bool:
        return py::bool_(value.toBool());
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // Unsigned kinds go through toULongLong, so values above the signed range stay positive.
        return py::int_(value.toULongLong());
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return py::int_(value.toLongLong());
    case QMetaType::QString:
        return py::str(value.toString().toStdString());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return py::bytes(bytes.constData(), size_t(bytes.size()));
    }
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        // Lists become tuples, with each item converted recursively, so nested lists give nested
        // tuples.
        py::tuple tuple(list.size());
        for (int i = 0; i < list.size(); ++i)
            tuple[i] = toPython(list.at(i));
        return std::move(tuple);
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        py::dict dict;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            dict[py::str(it.key().toStdString())] = toPython(it.value());
        return std::move(dict);
    }
    default:
        break;
    }
    // An invalid QVariant falls through the switch and becomes None.
    if (!value.isValid())
        return py::none();
    // Not a form the catalogue documents: its text rather than nothing.
    return py::str(value.toString().toStdString());
}

QVariant PythonValues::fromPython(const py::handle &value, const PropertyInfo &info,
                                  const QList<PropertyInfo> &catalogue)
{
    switch (info.type) {
    case PropertyInfo::Float:
        return toDouble(value, info);
    case PropertyInfo::UInt:
        return toUnsigned(value, info, std::numeric_limits<quint32>::max());
    case PropertyInfo::Byte:
    case PropertyInfo::Status:
    case PropertyInfo::Enum:
        return toUnsigned(value, info, 255);
    case PropertyInfo::Bool:
        return toBool(value, info);
    case PropertyInfo::Text:
        return toText(value, info);
    case PropertyInfo::Udid:
        return toUdid(value, info);
    case PropertyInfo::FloatPair:
        return toPair(value, info, false);
    case PropertyInfo::Relays:
        return toPair(value, info, true);
    case PropertyInfo::FloatList: {
        QVariantList list;
        for (const py::handle item : toSequence(value, info, "a sequence of numbers"))
            list.append(toDouble(item, info));
        return list;
    }
    case PropertyInfo::Bytes: {
        if (!py::isinstance<py::bytes>(value) && !PyByteArray_Check(value.ptr()))
            wrongType(value, info, "bytes");
        // A bytearray is first turned into bytes, so both kinds end up as one std::string copy.
        const std::string bytes = py::isinstance<py::bytes>(value) ? value.cast<std::string>()
                                                                   : py::bytes(py::reinterpret_borrow<py::object>(value)).cast<std::string>();
        // The same 255-byte frame limit as for text applies.
        if (bytes.size() > 255)
            fail(PyExc_ValueError, QStringLiteral("%1 takes at most 255 bytes").arg(info.name));
        return QByteArray(bytes.data(), int(bytes.size()));
    }
    case PropertyInfo::Record: {
        if (!py::isinstance<py::dict>(value))
            wrongType(value, info, "a dict of field values");
        QVariantMap record;
        for (const auto item : py::reinterpret_borrow<py::dict>(value)) {
            if (!py::isinstance<py::str>(item.first))
                wrongType(item.first, info, "field names as str");
            const QString field = QString::fromStdString(item.first.cast<std::string>());
            const PropertyInfo *fieldInfo = find(catalogue, field);
            // A field must have its own catalogue entry and must not be a record itself, so
            // records do not nest. {"foo": 1} raises KeyError "x has no field foo".
            if (!fieldInfo || fieldInfo->type == PropertyInfo::Record)
                fail(PyExc_KeyError, QStringLiteral("%1 has no field %2").arg(info.name, field));
            // Each field is checked against its own entry, so an error names the field, not the
            // record.
            record.insert(field, fromPython(item.second, *fieldInfo, catalogue));
        }
        return record;
    }
    }
    // This is reached only for a PropertyInfo type the switch does not list.
    wrongType(value, info, "a value");
}
