#ifndef CONTROLREQUEST_H
#define CONTROLREQUEST_H

#include "propertyinfo.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

/*!
 * A write to the unit as the JSON API takes it, checked before anything is
 * done with it: a value written (POST /api/write), a recycle started or
 * aborted (POST /api/recycle), a relay switched off for a while (POST
 * /api/relay-off). Every body is a JSON object with "unit" and "address";
 * unknown members, wrong types and numbers out of bounds are refused.
 */
struct ControlRequest
{
    enum Kind { Write, Recycle, RelayOff };

    Kind kind = Write;
    QString unit;
    int address = 0;
    // Write: the property's name, an element of a relay pair ("relays[1]"),
    // and the value as text, in the form ValueText parses.
    QString name;
    int element = -1;
    QString valueText;
    // Recycle
    bool abort = false;
    quint32 heatingMs = 0, thermalizationMs = 0, coolingMs = 0;
    // RelayOff
    int relay = 0;
    quint32 offMs = 0;

    //! False with why in \a error for a body that is no such request.
    static bool parse(Kind kind, const QByteArray &body, ControlRequest *out, QString *error);
    //! The value to write to a property of \a type; false with \a error when
    //! the text does not fit it, or an element is written of what has none.
    bool propertyValue(PropertyInfo::Type type, QVariant *value, QString *error) const;
};

#endif // CONTROLREQUEST_H
