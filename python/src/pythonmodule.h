#ifndef PYTHONMODULE_H
#define PYTHONMODULE_H

#include "busmodule.h"
#include "propertyinfo.h"

#include "pybindheaders.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class PythonUnit;

/*!
 * zkplugins.Module: one module of a unit, with the property names of its
 * driver's catalogue. Reads and writes go through the unit's session by
 * name; names, access and value types are checked against the catalogue
 * before anything is sent.
 */
class PythonModule
{
public:
    PythonModule(std::shared_ptr<PythonUnit> unit, const BusModule &module);

    int address() const { return m_module.address; }
    QString kind() const;
    const BusModule &identity() const { return m_module; }
    QStringList names() const;
    pybind11::dict info(const QString &name) const;

    pybind11::object read(const QString &name) const;
    void write(const QString &name, const pybind11::object &value) const;

    //! Checks that \a name exists and can be read: KeyError, PermissionError.
    const PropertyInfo &readable(const QString &name) const;

    std::shared_ptr<PythonUnit> unit() const { return m_unit; }

private:
    const PropertyInfo &entry(const QString &name) const;

    std::shared_ptr<PythonUnit> m_unit;
    BusModule m_module;
    QList<PropertyInfo> m_catalogue;
};

#endif // PYTHONMODULE_H
