#ifndef FIELDVALUE_H
#define FIELDVALUE_H

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

/*!
 * One value of a module as the panel shows it: a field of one of its records
 * (or a channel value), with what the panel may do with it.
 *
 * The value is a double (floats), bool, int (bytes, status bytes), uint,
 * QPointF (float pairs) or an invalid QVariant for a value the module does
 * not report (write-only switches).
 */
struct FieldValue
{
    QString group; //!< the record or value family: "data", "params", "eeprom", ...
    QString name;  //!< unique within the module, e.g. "data.value0"
    QVariant value;
    bool writable = false;
    bool plotted = false;
};

using FieldValues = QList<FieldValue>;

Q_DECLARE_METATYPE(FieldValue)

#endif // FIELDVALUE_H
