#include "pythonmodule.h"

#include "buscall.h"
#include "pythonerrors.h"
#include "pythonunit.h"
#include "pythonvalues.h"
#include "pythonwait.h"

namespace py = pybind11;

PythonModule::PythonModule(std::shared_ptr<PythonUnit> unit, const BusModule &module)
    : m_unit(std::move(unit)), m_module(module)
{
    m_catalogue = m_unit->session()->properties(module.address);
}

QString PythonModule::kind() const
{
    return ModuleCatalogue::kindName(m_module.kind);
}

QStringList PythonModule::names() const
{
    QStringList names;
    names.reserve(m_catalogue.size());
    for (const PropertyInfo &entry : m_catalogue)
        names.append(entry.name);
    return names;
}

py::dict PythonModule::info(const QString &name) const
{
    const PropertyInfo &property = entry(name);
    py::dict dict;
    dict["type"] = PropertyInfo::typeName(property.type).toStdString();
    dict["access"] = PropertyInfo::accessName(property.access).toStdString();
    dict["group"] = property.group.toStdString();
    return dict;
}

const PropertyInfo &PythonModule::entry(const QString &name) const
{
    for (const PropertyInfo &property : m_catalogue) {
        if (property.name == name)
            return property;
    }
    PyErr_SetString(PyExc_KeyError,
                    QStringLiteral("%1 at address %2 has no property %3")
                            .arg(kind())
                            .arg(m_module.address)
                            .arg(name)
                            .toUtf8()
                            .constData());
    throw py::error_already_set();
}

const PropertyInfo &PythonModule::readable(const QString &name) const
{
    const PropertyInfo &property = entry(name);
    if (!property.isReadable())
        PythonErrors::raise(BusSession::NotReadable, QStringLiteral("%1 is write-only").arg(name));
    return property;
}

py::object PythonModule::read(const QString &name) const
{
    // A closed unit says so before anything else is checked.
    const std::shared_ptr<BusSession> session = m_unit->session();
    readable(name);
    const std::shared_ptr<BusCall> call = session->readAsync(m_module.address, name);
    PythonWait::forCall(call);
    if (call->error() != BusSession::NoError)
        PythonErrors::raise(call->error(), call->errorString());
    return PythonValues::toPython(call->result());
}

void PythonModule::write(const QString &name, const py::object &value) const
{
    const std::shared_ptr<BusSession> session = m_unit->session();
    const PropertyInfo &property = entry(name);
    if (!property.isWritable())
        PythonErrors::raise(BusSession::NotWritable, QStringLiteral("%1 is read-only").arg(name));
    const QVariant converted = PythonValues::fromPython(value, property, m_catalogue);
    const std::shared_ptr<BusCall> call = session->writeAsync(m_module.address, name, converted);
    PythonWait::forCall(call);
    if (call->error() != BusSession::NoError)
        PythonErrors::raise(call->error(), call->errorString());
}
