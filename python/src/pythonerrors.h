#ifndef PYTHONERRORS_H
#define PYTHONERRORS_H

#include "bussession.h"

#include "pybindheaders.h"

#include <QString>

/*!
 * The module's exceptions and the one place that turns a session's error
 * code into the exception a Python user expects: NoAnswer is also a
 * TimeoutError and LinkDown also a ConnectionError, so that code written for
 * sockets catches them; names, values and access fail with Python's own
 * KeyError, ValueError, TypeError and PermissionError.
 */
namespace PythonErrors {

//! Creates zkplugins.Error, NoAnswer and LinkDown in \a module.
void define(pybind11::module_ &module);

//! Sets the Python error for \a code and throws error_already_set.
[[noreturn]] void raise(BusSession::Error code, const QString &text);
//! zkplugins.Error with \a text.
[[noreturn]] void raiseError(const QString &text);
[[noreturn]] void raiseNoAnswer(const QString &text);

} // namespace PythonErrors

#endif // PYTHONERRORS_H
