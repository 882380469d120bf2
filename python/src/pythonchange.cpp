/*
 * Turns a session's value update into zkplugins.Change: value None when unanswered, quality by its
 * name, time in seconds.
 */
#include "pythonchange.h"

#include "pythonvalues.h"

namespace py = pybind11;

PythonChange PythonChange::from(const BusSession::ValueUpdate &update)
{
    PythonChange change;
    change.address = update.address;
    change.name = update.name;
    change.answered = update.answered;
    change.value = update.answered ? PythonValues::toPython(update.value) : py::none();
    change.quality = qualityName(update.quality);
    // Milliseconds to seconds: 1500 ms gives 1.5.
    change.time = double(update.msecsSinceEpoch) / 1000.0;
    return change;
}
