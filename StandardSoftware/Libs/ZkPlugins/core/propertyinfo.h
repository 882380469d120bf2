#ifndef PROPERTYINFO_H
#define PROPERTYINFO_H

#include "zkplugins_export.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

/*!
 * What a driver says about one of its properties: the catalogue entry that
 * front ends (panel rows, device-server attributes, Python names) are built
 * from. Drivers make these from the one place where they register each
 * property; nobody writes them by hand.
 *
 * The value of a property travels through QVariant in one form per type:
 * Float as double, UInt and Byte as uint, Bool as bool, Text as QString,
 * Udid as QString (24 hex digits), FloatPair as a QVariantList of two doubles,
 * Status as uint (the byte), Enum as uint, Relays as a QVariantList of two
 * bools, FloatList as a QVariantList of doubles, Record as a QVariantMap from
 * each field's property name to the field's value in its own form, Bytes as
 * a QByteArray (a value the host moves without looking inside).
 *
 * Writes take these forms and any QVariant that holds the same value: any
 * number type for a number, an integral double for an integer. A Relays
 * write may leave an element invalid: that relay keeps its state. Text is
 * never taken for a number: front ends parse text with ValueText first.
 *
 * Commands (no value at all, such as writeEeprom) are no properties: drivers
 * list them with commands() and run them with executeCommand(). The point
 * tables of the temperature modules have calls of their own on the drivers.
 */
struct ZKPLUGINS_EXPORT PropertyInfo
{
    enum Access {
        Read,      //!< the module reports it; writing is refused
        Write,     //!< the module takes it but never reports it
        ReadWrite,
        Switch     //!< a write-only on/off switch (a status bit)
    };
    enum Type { Float, UInt, Byte, Bool, Text, Udid, FloatPair, Status, Enum, Relays, FloatList, Record, Bytes };

    QString name;  //!< exactly the driver accessor's name: "dataValue0", "firmwareVersion"
    //! The record it belongs to, named as the record's own property ("data",
    //! "params", "eepromConst", ...), "identity" for what every module
    //! answers, or the property's own name when it stands alone.
    QString group;
    Type type = Float;
    Access access = Read;
    quint8 getterCode = 0xFF; //!< 0xFF: no such code
    quint8 setterCode = 0xFF;
    //! A measured value that changes by itself: what a subscription polls
    //! when it names nothing. A record is live when its fields are (one
    //! question answers them all).
    bool live = false;
    //! The default printf format of a number ("%.6g", "%u", "0x%02X"), for
    //! each element of a list or pair; empty for what is no number.
    QString format;
    //! One line for people, right for the access: "measured, read-only float".
    QString description;

    bool isReadable() const { return access == Read || access == ReadWrite; }
    bool isWritable() const { return access != Read; }

    //! "read", "write", "read-write", "switch"
    static QString accessName(Access access);
    //! "float", "uint", "byte", "bool", "text", "udid", "float-pair", "status",
    //! "enum", "relays", "float-list", "record", "bytes"
    static QString typeName(Type type);
    //! The display format the catalogue gives a value of \a type (see format).
    static QString defaultFormat(Type type);
    //! The one-line description of \a info from its type, access, group and liveness.
    static QString describe(const PropertyInfo &info);
};

//! Why a read or a write by name failed.
enum class PropertyError { None, UnknownName, NotReadable, NotWritable, BadValue, NoAnswer };

Q_DECLARE_METATYPE(PropertyInfo)
Q_DECLARE_METATYPE(PropertyError)

#endif // PROPERTYINFO_H
