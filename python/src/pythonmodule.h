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
 * before anything is sent, and the ranges of the unit's description by the
 * session. What the description says of a value (label, unit, bounds) and
 * how the module answers lately come from the session as they are now.
 */
class PythonModule
{
public:
    PythonModule(std::shared_ptr<PythonUnit> unit, const BusModule &module);

    int address() const { return m_module.address; }
    QString kind() const;
    const BusModule &identity() const { return m_module; }
    QStringList names() const;
    //! The catalogue's entry of \a name (a property, or an element
    //! "name[i]" of a list) with what the unit's description says of it.
    pybind11::dict info(const QString &name) const;
    //! The description's label of the module; None without one.
    pybind11::object label() const;

    //! "answering" or "not answering".
    QString state() const;
    //! When the state began, as an aware datetime in UTC (the first
    //! answer, or the last change); None before the module was heard.
    pybind11::object since() const;
    //! The share of questions answered over the last minute (1 when none was asked).
    double answerShare() const;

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
