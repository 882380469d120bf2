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
 * did not answer stays empty, the UDID all zero), and \c answered which:
 * an empty text may be a module's real answer.
 */
struct BusModule
{
    enum Field : quint8 {
        Type = 0x01,
        Modification = 0x02,
        HardwareVersion = 0x04,
        FirmwareVersion = 0x08,
        Description = 0x10,
        Udid = 0x20,
        AllFields = 0x3f
    };

    quint8 address = 0;
    ModuleKind kind = ModuleKind::Common; //!< from the type and modification answers
    QString type;
    QString modification;
    QString hardwareVersion;
    QString firmwareVersion;
    QString description;
    cUDID udid;
    bool complete = false;
    quint8 answered = 0; //!< the Field bits of the questions the module answered
    //! The module answered its type only after the scan timeout, this many ms
    //! after the question (while the link waited out the late reply); -1 when
    //! it answered in time.
    int lateAnswerMs = -1;

    bool hasAnswered(Field field) const { return (answered & field) != 0; }
};

Q_DECLARE_METATYPE(BusModule)

#endif // BUSMODULE_H
