#ifndef PROPERTYFORM_H
#define PROPERTYFORM_H

#include "cudid.h"
#include "pair_t.h"
#include "propertyinfo.h"
#include "zkplugins_export.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <type_traits>

/*!
 * Checks and conversions from the QVariant a caller gives to the value a
 * property holds. Each returns false, with \a why saying what was wrong in
 * words a user can act on, when the variant does not hold a value of the
 * kind (a text for a number, 300 for a byte, three numbers for a pair).
 */
namespace PropertyValue {

//! Holds a number (any integer or floating type; flags and text are none).
ZKPLUGINS_EXPORT bool isNumber(const QVariant &value);
//! Finite, and rounds to a finite float.
ZKPLUGINS_EXPORT bool fitsFloat(double number);
ZKPLUGINS_EXPORT bool toFloat(const QVariant &value, float *out, QString *why);
//! An integer from 0 to \a maximum; \a kind names it in \a why ("a byte").
ZKPLUGINS_EXPORT bool toUnsigned(const QVariant &value, quint32 maximum, const char *kind, quint32 *out, QString *why);
ZKPLUGINS_EXPORT bool toBool(const QVariant &value, bool *out, QString *why);
ZKPLUGINS_EXPORT bool toText(const QVariant &value, QString *out, QString *why);
ZKPLUGINS_EXPORT bool toUdid(const QVariant &value, cUDID *out, QString *why);
//! Exactly \a count floats.
ZKPLUGINS_EXPORT bool toFloatList(const QVariant &value, int count, float *out, QString *why);
ZKPLUGINS_EXPORT bool toPair(const QVariant &value, pair_t<float> *out, QString *why);
//! Two elements, each a bool or invalid (that relay left as it is).
ZKPLUGINS_EXPORT bool toRelays(const QVariant &value, quint8 *mask, quint8 *states, QString *why);
ZKPLUGINS_EXPORT bool toBytes(const QVariant &value, int size, QByteArray *out, QString *why);

ZKPLUGINS_EXPORT QVariant fromFloatList(const float *values, int count);
ZKPLUGINS_EXPORT QVariant fromRelays(bool relay0, bool relay1);
ZKPLUGINS_EXPORT QVariant fromUdid(const cUDID &udid);

} // namespace PropertyValue

namespace PropertyFormDetail {

template<typename T, typename = void>
struct IsByteImage : std::false_type
{
};
// Values the host moves whole without looking inside: they say so by
// converting to and from their bytes.
template<typename T>
struct IsByteImage<T, std::void_t<decltype(std::declval<const T &>().toByteArray()),
                                  decltype(T::fromByteArray(QByteArray()))>> : std::true_type
{
};

} // namespace PropertyFormDetail

/*!
 * The catalogue type of a property value type \a T, chosen at compile time,
 * and the value's QVariant form (see PropertyInfo). A type with none of the
 * forms below is a record: its form is a map that RecordMirror fills with the
 * fields it declares (isRecord). Value types of the drivers (status bytes,
 * the relay byte) specialise it next to their declaration, as they do
 * ZkByteCoded.
 */
template<typename T, typename Enable = void>
struct PropertyForm
{
    static constexpr bool isRecord = true;
    static constexpr PropertyInfo::Type type = PropertyInfo::Record;
};

template<>
struct PropertyForm<float>
{
    static constexpr bool isRecord = false;
    static constexpr PropertyInfo::Type type = PropertyInfo::Float;
    static QVariant toVariant(float value) { return double(value); }
    static bool fromVariant(const QVariant &v, float *out, QString *why)
    {
        return PropertyValue::toFloat(v, out, why);
    }
};

template<>
struct PropertyForm<unsigned int>
{
    static constexpr bool isRecord = false;
    static constexpr PropertyInfo::Type type = PropertyInfo::UInt;
    static QVariant toVariant(unsigned int value) { return uint(value); }
    static bool fromVariant(const QVariant &v, unsigned int *out, QString *why)
    {
        quint32 n = 0;
        if (!PropertyValue::toUnsigned(v, 0xFFFFFFFFu, "a 32-bit unsigned integer", &n, why))
            return false;
        *out = n;
        return true;
    }
};

template<>
struct PropertyForm<char>
{
    static constexpr bool isRecord = false;
    static constexpr PropertyInfo::Type type = PropertyInfo::Byte;
    static QVariant toVariant(char value) { return uint(static_cast<unsigned char>(value)); }
    static bool fromVariant(const QVariant &v, char *out, QString *why)
    {
        quint32 n = 0;
        if (!PropertyValue::toUnsigned(v, 255, "a byte", &n, why))
            return false;
        *out = char(n);
        return true;
    }
};

template<>
struct PropertyForm<bool>
{
    static constexpr bool isRecord = false;
    static constexpr PropertyInfo::Type type = PropertyInfo::Bool;
    static QVariant toVariant(bool value) { return value; }
    static bool fromVariant(const QVariant &v, bool *out, QString *why)
    {
        return PropertyValue::toBool(v, out, why);
    }
};

template<>
struct PropertyForm<QString>
{
    static constexpr bool isRecord = false;
    static constexpr PropertyInfo::Type type = PropertyInfo::Text;
    static QVariant toVariant(const QString &value) { return value; }
    static bool fromVariant(const QVariant &v, QString *out, QString *why)
    {
        return PropertyValue::toText(v, out, why);
    }
};

template<>
struct PropertyForm<cUDID>
{
    static constexpr bool isRecord = false;
    static constexpr PropertyInfo::Type type = PropertyInfo::Udid;
    static QVariant toVariant(const cUDID &value) { return PropertyValue::fromUdid(value); }
    static bool fromVariant(const QVariant &v, cUDID *out, QString *why)
    {
        return PropertyValue::toUdid(v, out, why);
    }
};

template<>
struct PropertyForm<pair_t<float>>
{
    static constexpr bool isRecord = false;
    static constexpr PropertyInfo::Type type = PropertyInfo::FloatPair;
    static QVariant toVariant(const pair_t<float> &value)
    {
        return QVariantList{double(value.first), double(value.second)};
    }
    static bool fromVariant(const QVariant &v, pair_t<float> *out, QString *why)
    {
        return PropertyValue::toPair(v, out, why);
    }
};

template<typename T>
struct PropertyForm<T, std::enable_if_t<std::is_enum_v<T>>>
{
    static_assert(sizeof(T) == 1, "enumerations travel as one byte");
    static constexpr bool isRecord = false;
    static constexpr PropertyInfo::Type type = PropertyInfo::Enum;
    static QVariant toVariant(T value) { return uint(quint8(value)); }
    static bool fromVariant(const QVariant &v, T *out, QString *why)
    {
        quint32 n = 0;
        if (!PropertyValue::toUnsigned(v, 255, "an enumeration byte", &n, why))
            return false;
        *out = static_cast<T>(n);
        return true;
    }
};

template<typename T>
struct PropertyForm<T, std::enable_if_t<PropertyFormDetail::IsByteImage<T>::value
                                        && !std::is_same_v<T, cUDID>>>
{
    static constexpr bool isRecord = false;
    static constexpr PropertyInfo::Type type = PropertyInfo::Bytes;
    static QVariant toVariant(const T &value) { return value.toByteArray(); }
    static bool fromVariant(const QVariant &v, T *out, QString *why)
    {
        QByteArray bytes;
        if (!PropertyValue::toBytes(v, int(sizeof(T)), &bytes, why))
            return false;
        *out = T::fromByteArray(bytes);
        return true;
    }
};

#endif // PROPERTYFORM_H
