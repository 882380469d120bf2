#ifndef MODULEINFO_H
#define MODULEINFO_H

#include "modulekind.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

//! One module found on the bus: its address, kind and identity texts.
struct ModuleInfo
{
    quint8 address = 0;
    ModuleKind kind = ModuleKind::Common;
    QString type;
    QString modification;
    QString hardwareVersion;
    QString firmwareVersion;
    QString description;
    QByteArray udid; //!< 12 bytes, or empty when the module did not give it
};

Q_DECLARE_METATYPE(ModuleInfo)

#endif // MODULEINFO_H
