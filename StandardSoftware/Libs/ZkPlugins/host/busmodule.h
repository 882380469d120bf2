#ifndef BUSMODULE_H
#define BUSMODULE_H

#include "cudid.h"
#include "modulecatalogue.h"

#include <QMetaType>
#include <QString>

/*!
 * One module found on the bus by BusScanner: its address and what it said
 * about itself. A module is listed as soon as it answers its type; \c complete
 * tells whether it also answered every other identity question (a field it
 * did not answer stays empty, the UDID all zero).
 */
struct BusModule
{
    quint8 address = 0;
    ModuleKind kind = ModuleKind::Common; //!< from the type and modification answers
    QString type;
    QString modification;
    QString hardwareVersion;
    QString firmwareVersion;
    QString description;
    cUDID udid;
    bool complete = false;
};

Q_DECLARE_METATYPE(BusModule)

#endif // BUSMODULE_H
