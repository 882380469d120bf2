#ifndef QSTRINGCASTER_H
#define QSTRINGCASTER_H

#include "pybindheaders.h"

#include <QString>

// QString as Python str in both directions, so the bindings can pass the
// library's strings through unchanged.
namespace pybind11::detail {

template<>
struct type_caster<QString>
{
    PYBIND11_TYPE_CASTER(QString, const_name("str"));

    bool load(handle source, bool)
    {
        if (!source || !PyUnicode_Check(source.ptr()))
            return false;
        Py_ssize_t size = 0;
        const char *utf8 = PyUnicode_AsUTF8AndSize(source.ptr(), &size);
        if (!utf8) {
            PyErr_Clear();
            return false;
        }
        value = QString::fromUtf8(utf8, size);
        return true;
    }

    static handle cast(const QString &source, return_value_policy, handle)
    {
        const QByteArray utf8 = source.toUtf8();
        return PyUnicode_FromStringAndSize(utf8.constData(), utf8.size());
    }
};

} // namespace pybind11::detail

#endif // QSTRINGCASTER_H
