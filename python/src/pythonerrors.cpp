/*
 * Creates the module's exception classes and maps session error codes onto Python exceptions.
 * define must run first, since it fills the file-level class pointers that raise, raiseError and
 * raiseNoAnswer use. Each raise function sets Python's error indicator and throws
 * error_already_set, so pybind11 hands the exception on to the Python caller.
 */
#include "pythonerrors.h"

namespace py = pybind11;

namespace {

// Module-lifetime references; the interpreter keeps the classes alive as
// attributes of the module as well.
PyObject *errorClass = nullptr;
PyObject *noAnswerClass = nullptr;
PyObject *linkDownClass = nullptr;

// Creates zkplugins.<name> with the given bases (null gives Exception) and adds it to the module
// as an attribute.
PyObject *newException(py::module_ &module, const char *name, const char *doc, PyObject *bases)
{
    const std::string qualified = std::string("zkplugins.") + name;
    PyObject *type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases, nullptr);
    // A null type means Python has already set an error, which is thrown as it stands.
    if (!type)
        throw py::error_already_set();
    module.add_object(name, py::handle(type));
    return type;
}

[[noreturn]] void raiseWith(PyObject *type, const QString &text)
{
    // The text goes over as UTF-8, the encoding PyErr_SetString decodes.
    PyErr_SetString(type, text.toUtf8().constData());
    throw py::error_already_set();
}

} // namespace

void PythonErrors::define(py::module_ &module)
{
    errorClass = newException(module, "Error",
                              "Base of every error of zkplugins: a closed unit, a cancelled call, "
                              "a failed process or firmware load.",
                              nullptr);
    // Two bases: except zkplugins.Error and except TimeoutError both catch NoAnswer.
    py::tuple noAnswerBases = py::make_tuple(py::handle(errorClass), py::handle(PyExc_TimeoutError));
    noAnswerClass = newException(module, "NoAnswer",
                                 "The module did not answer (after every try), or no module is "
                                 "known at that address. Also a TimeoutError.",
                                 noAnswerBases.ptr());
    py::tuple linkDownBases = py::make_tuple(py::handle(errorClass), py::handle(PyExc_ConnectionError));
    linkDownClass = newException(module, "LinkDown",
                                 "The link to the control unit is down (refused, unreachable, reset); "
                                 "the unit reconnects by itself. Also a ConnectionError.",
                                 linkDownBases.ptr());
}

void PythonErrors::raise(BusSession::Error code, const QString &text)
{
    // Every case ends in raiseWith, which never returns, so no case falls into the next.
    switch (code) {
    case BusSession::BadSpec:
    case BusSession::BadValue:
        raiseWith(PyExc_ValueError, text);
    case BusSession::LinkDown:
        raiseWith(linkDownClass, text);
    case BusSession::NoAnswer:
    case BusSession::NoModule:
        raiseWith(noAnswerClass, text);
    case BusSession::UnknownProperty:
        raiseWith(PyExc_KeyError, text);
    case BusSession::NotReadable:
    case BusSession::NotWritable:
        raiseWith(PyExc_PermissionError, text);
    // These codes, and any value not listed, become zkplugins.Error; an empty text is replaced so
    // the exception always has a message.
    case BusSession::NoError:
    case BusSession::NotOpen:
    case BusSession::Cancelled:
    case BusSession::Failed:
        break;
    }
    raiseWith(errorClass, text.isEmpty() ? QStringLiteral("the call failed") : text);
}

void PythonErrors::raiseError(const QString &text)
{
    raiseWith(errorClass, text);
}

void PythonErrors::raiseNoAnswer(const QString &text)
{
    raiseWith(noAnswerClass, text);
}
