/*
 * Backs zkplugins.Module, a module of a unit whose property catalogue is fetched from the session
 * once, at construction. Names resolve through entry, which raises KeyError for unknown names.
 * read and write check access against the catalogue, start an async call on the unit's session,
 * wait for it with PythonWait and turn a failure into a Python exception through PythonErrors.
 * info joins a catalogue entry with the unit's description, and state, since and answerShare ask
 * the session anew on each call.
 */
#include "pythonmodule.h"

#include "buscall.h"
#include "pythonerrors.h"
#include "pythonunit.h"
#include "pythonvalues.h"
#include "pythonwait.h"

#include <QRegularExpression>

#include <optional>

namespace py = pybind11;

namespace {

py::object textOrNone(const QString &text)
{
    // An empty text shows in Python as None.
    if (text.isEmpty())
        return py::none();
    return py::str(text.toStdString());
}

py::object numberOrNone(const std::optional<double> &number)
{
    if (!number)
        return py::none();
    return py::float_(*number);
}

//! (low, high) with None for an open side; None when both are open.
py::object bounds(const std::optional<double> &low, const std::optional<double> &high)
{
    if (!low && !high)
        return py::none();
    // Example: low 0 with no high gives (0.0, None).
    return py::make_tuple(numberOrNone(low), numberOrNone(high));
}

//! How many elements a value of \a type has when it is a list; -1 for a
//! list of any length (the channels), 0 for no list.
int elementCount(PropertyInfo::Type type)
{
    // FloatPair and Relays hold exactly two elements; FloatList holds any number, so its index
    // gets no upper bound here.
    switch (type) {
    case PropertyInfo::FloatList:
        return -1;
    case PropertyInfo::FloatPair:
    case PropertyInfo::Relays:
        return 2;
    default:
        return 0;
    }
}

} // namespace

PythonModule::PythonModule(std::shared_ptr<PythonUnit> unit, const BusModule &module)
    : m_unit(std::move(unit)), m_module(module)
{
    // m_catalogue is this snapshot; names, info, read and write all use it.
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
    // "channelValue0[2]": one element of a list, which a description may
    // label on its own.
    static const QRegularExpression elementForm(QStringLiteral("^(\\w+)\\[(\\d{1,3})\\]$"));
    // "channelValue0[2]" matches, with base "channelValue0" and index 2; a plain name does not
    // match and is looked up whole.
    const QRegularExpressionMatch element = elementForm.match(name);
    const PropertyInfo &property = entry(element.hasMatch() ? element.captured(1) : name);
    QString type = PropertyInfo::typeName(property.type);
    if (element.hasMatch()) {
        const int count = elementCount(property.type);
        const int index = element.captured(2).toInt();
        // Example: FloatPair with index 2 has count 2, so KeyError; FloatList takes any index the
        // pattern allows, up to 999.
        if (count == 0 || (count > 0 && index >= count)) {
            PyErr_SetString(PyExc_KeyError, QStringLiteral("%1 of module %2 has no element %3")
                                                    .arg(property.name)
                                                    .arg(m_module.address)
                                                    .arg(index)
                                                    .toUtf8()
                                                    .constData());
            throw py::error_already_set();
        }
        // An element is typed on its own: Bool for Relays, Float for the float lists.
        type = PropertyInfo::typeName(property.type == PropertyInfo::Relays ? PropertyInfo::Bool
                                                                            : PropertyInfo::Float);
    }
    // The description is asked with the full name, element index included, so an element may carry
    // its own label and bounds.
    const ValueDescription described =
            m_unit->session()->description().value(m_module.address, name, m_module.kind);
    py::dict dict;
    dict["type"] = type.toStdString();
    dict["access"] = PropertyInfo::accessName(property.access).toStdString();
    dict["group"] = property.group.toStdString();
    dict["live"] = property.live;
    dict["description"] = property.description.toStdString();
    dict["label"] = textOrNone(described.label);
    dict["unit"] = textOrNone(described.unit);
    dict["format"] = textOrNone(described.format);
    dict["range"] = bounds(described.rangeLow, described.rangeHigh);
    dict["warning"] = bounds(described.warningLow, described.warningHigh);
    dict["alarm"] = bounds(described.alarmLow, described.alarmHigh);
    return dict;
}

py::object PythonModule::label() const
{
    return textOrNone(m_unit->session()->description().moduleLabel(m_module.address));
}

QString PythonModule::state() const
{
    // Any state other than NotAnswering is reported as "answering".
    return m_unit->session()->moduleState(m_module.address) == BusSession::NotAnswering
            ? QStringLiteral("not answering")
            : QStringLiteral("answering");
}

py::object PythonModule::since() const
{
    const QDateTime since = m_unit->session()->moduleHealth(m_module.address).since;
    if (!since.isValid())
        return py::none();
    const py::module_ datetime = py::module_::import("datetime");
    // Milliseconds to seconds, with UTC given so the datetime is timezone-aware.
    return datetime.attr("datetime").attr("fromtimestamp")(double(since.toMSecsSinceEpoch()) / 1000.0,
                                                           datetime.attr("timezone").attr("utc"));
}

double PythonModule::answerShare() const
{
    return m_unit->session()->moduleHealth(m_module.address).answerShare();
}

const PropertyInfo &PythonModule::entry(const QString &name) const
{
    for (const PropertyInfo &property : m_catalogue) {
        if (property.name == name)
            return property;
    }
    // Unknown name: sets KeyError and throws, so Python sees a KeyError naming the kind, address
    // and property.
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
    // Called for its KeyError and PermissionError checks only; the entry it returns is not needed
    // here.
    readable(name);
    const std::shared_ptr<BusCall> call = session->readAsync(m_module.address, name);
    PythonWait::forCall(call);
    // Once the wait is over, the call's error code decides between raising and converting the
    // result.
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
    // Converted with the property and the whole catalogue before anything is sent to the module.
    const QVariant converted = PythonValues::fromPython(value, property, m_catalogue);
    const std::shared_ptr<BusCall> call = session->writeAsync(m_module.address, name, converted);
    PythonWait::forCall(call);
    // A write yields no value; only its error code is looked at.
    if (call->error() != BusSession::NoError)
        PythonErrors::raise(call->error(), call->errorString());
}
