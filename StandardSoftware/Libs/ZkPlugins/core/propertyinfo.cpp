/*
 * Turns the PropertyInfo enumerations into the words the catalogue shows. accessName() and
 * typeName() give short identifiers, defaultFormat() gives a printf-style format per type, and
 * describe() builds a one-line sentence from the access, the type and the live flag. Each switch
 * lists every enumerator with no default, so compilers that warn on unhandled enumerators point
 * here when Type or Access grows. The empty return after a switch covers values outside the
 * enumeration.
 */
#include "propertyinfo.h"

QString PropertyInfo::accessName(Access access)
{
    switch (access) {
    case Read:
        return QStringLiteral("read");
    case Write:
        return QStringLiteral("write");
    case ReadWrite:
        return QStringLiteral("read-write");
    case Switch:
        return QStringLiteral("switch");
    }
    return QString();
}

QString PropertyInfo::typeName(Type type)
{
    switch (type) {
    case Float:
        return QStringLiteral("float");
    case UInt:
        return QStringLiteral("uint");
    case Byte:
        return QStringLiteral("byte");
    case Bool:
        return QStringLiteral("bool");
    case Text:
        return QStringLiteral("text");
    case Udid:
        return QStringLiteral("udid");
    case FloatPair:
        return QStringLiteral("float-pair");
    case Status:
        return QStringLiteral("status");
    case Enum:
        return QStringLiteral("enum");
    case Relays:
        return QStringLiteral("relays");
    case FloatList:
        return QStringLiteral("float-list");
    case Record:
        return QStringLiteral("record");
    case Bytes:
        return QStringLiteral("bytes");
    }
    return QString();
}

QString PropertyInfo::defaultFormat(Type type)
{
    switch (type) {
    case Float:
    case FloatPair:
    case FloatList:
        // A float holds about seven significant digits, and a reading is
        // rarely known to more than six. %g drops trailing zeros and goes to
        // an exponent for the small and the large (a bias current of 1.2e-05
        // A is no "0.00"), so one format fits temperatures, volts and amps.
        return QStringLiteral("%.6g");
    case UInt:
    case Byte:
    case Enum:
        // These types hand out unsigned values, which %u prints.
        return QStringLiteral("%u");
    case Status:
        return QStringLiteral("0x%02X"); // a set of bits reads best in hex
    case Bool:
    case Text:
    case Udid:
    case Relays:
    case Record:
    case Bytes:
        // These have no numeric format and are shown as they are, so the result is an empty
        // string.
        break;
    }
    return QString();
}

// A live read-only Float reads "measured, read-only float". A read-write Byte reads "read-write
// byte, 0 to 255".
QString PropertyInfo::describe(const PropertyInfo &info)
{
    QString what;
    switch (info.type) {
    case Float:
        what = QStringLiteral("float");
        break;
    case UInt:
        what = QStringLiteral("unsigned integer");
        break;
    case Byte:
        what = QStringLiteral("byte, 0 to 255");
        break;
    case Bool:
        what = QStringLiteral("flag, true or false");
        break;
    case Text:
        what = QStringLiteral("text");
        break;
    case Udid:
        what = QStringLiteral("unique device ID, 24 hex digits");
        break;
    case FloatPair:
        what = QStringLiteral("pair of floats");
        break;
    case Status:
        what = QStringLiteral("status byte, one bit per state");
        break;
    case Enum:
        what = QStringLiteral("mode number");
        break;
    case Relays:
        what = QStringLiteral("pair of relay states, on or off");
        break;
    case FloatList:
        what = QStringLiteral("list of floats, one per channel");
        break;
    case Record:
        // Names info.group, which PropertyCatalogue::info() fills with the property's own name
        // when the entry has no group.
        what = QStringLiteral("record: the fields of \"%1\" in one exchange").arg(info.group);
        break;
    case Bytes:
        what = QStringLiteral("block of bytes, moved as they are");
        break;
    }
    QString access;
    switch (info.access) {
    case Read:
        access = QStringLiteral("read-only");
        break;
    case ReadWrite:
        access = QStringLiteral("read-write");
        break;
    case Write:
        access = QStringLiteral("write-only");
        break;
    case Switch:
        // Always a bool: the switch says it all.
        return QStringLiteral("write-only on/off switch");
    }
    const QString text = access + QLatin1Char(' ') + what;
    // The live prefix comes before the access word; a Switch never gets it because it returned
    // above.
    return info.live ? QStringLiteral("measured, ") + text : text;
}
