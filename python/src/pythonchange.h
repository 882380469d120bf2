#ifndef PYTHONCHANGE_H
#define PYTHONCHANGE_H

#include "bussession.h"

#include "pybindheaders.h"

#include <QString>

/*!
 * zkplugins.Change: one polled value that changed, with its quality by the
 * unit's description. Made with the GIL held.
 */
struct PythonChange
{
    int address = 0;
    QString name;
    pybind11::object value; //!< None when unanswered
    bool answered = false;
    QString quality;        //!< "valid", "warning", "alarm" or "invalid"
    double time = 0.0;      //!< seconds since the epoch

    static PythonChange from(const BusSession::ValueUpdate &update);
};

#endif // PYTHONCHANGE_H
