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
