#ifndef SIMCHECK_H
#define SIMCHECK_H

#include <QByteArray>

class SimBus;

// What must hold of zk-sim's bus whatever came before: checked by the zk-sim
// fuzz targets after they parsed their input.

//! One request through the bus; its answer, if any, fits in one frame.
void checkRequest(SimBus *bus, quint8 address, quint8 command, const QByteArray &payload);

/*!
 * Every entry of every module on \a bus: reads answer at most a frame, and a
 * value written to a plain field reads back as written, cut or zero-filled to
 * the field (texts as written). \a payload is the value written.
 */
void checkModules(SimBus *bus, const QByteArray &payload);

#endif // SIMCHECK_H
