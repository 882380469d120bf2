#ifndef ZKSTATUSFLAGS_H
#define ZKSTATUSFLAGS_H

#include "propertyform.h"

#include <QtGlobal>

#include <cstring>

/*!
 * A module status byte of eight one-bit flags, bit n having the value 1 << n.
 *
 * The status types of the modules derive from it (\a Status is the deriving
 * type), so each keeps its own name in signals while the flags and their
 * byte conversions are written once. The flags are allocated from the least
 * significant bit, so the in-memory image is the wire byte.
 */
template<typename Status>
struct ZkStatusFlags
{
    unsigned char bit0 : 1;
    unsigned char bit1 : 1;
    unsigned char bit2 : 1;
    unsigned char bit3 : 1;
    unsigned char bit4 : 1;
    unsigned char bit5 : 1;
    unsigned char bit6 : 1;
    unsigned char bit7 : 1;

    ZkStatusFlags() { std::memset(static_cast<void *>(this), 0, sizeof(*this)); }

    quint8 toByte() const
    {
        return quint8(bit0 | bit1 << 1 | bit2 << 2 | bit3 << 3 | bit4 << 4 | bit5 << 5
                      | bit6 << 6 | bit7 << 7);
    }

    static Status fromByte(quint8 byte)
    {
        Status status;
        status.bit0 = byte & 0x01;
        status.bit1 = byte >> 1 & 1;
        status.bit2 = byte >> 2 & 1;
        status.bit3 = byte >> 3 & 1;
        status.bit4 = byte >> 4 & 1;
        status.bit5 = byte >> 5 & 1;
        status.bit6 = byte >> 6 & 1;
        status.bit7 = byte >> 7 & 1;
        return status;
    }

    bool bit(int n) const { return toByte() >> n & 1; }

    //! A copy with flag \a n set to \a on and the other seven kept.
    Status withBit(int n, bool on) const
    {
        const quint8 mask = quint8(1u << n);
        return fromByte(on ? quint8(toByte() | mask) : quint8(toByte() & ~mask));
    }

    bool operator==(const ZkStatusFlags &other) const { return toByte() == other.toByte(); }
    bool operator!=(const ZkStatusFlags &other) const { return !(*this == other); }
};

//! Every status byte is a Status in the catalogue, its value the byte.
template<typename T>
struct PropertyForm<T, std::enable_if_t<std::is_base_of_v<ZkStatusFlags<T>, T>>>
{
    static constexpr bool isRecord = false;
    static constexpr PropertyInfo::Type type = PropertyInfo::Status;
    static QVariant toVariant(const T &value) { return uint(value.toByte()); }
    static bool fromVariant(const QVariant &v, T *out, QString *why)
    {
        quint32 n = 0;
        if (!PropertyValue::toUnsigned(v, 255, "a status byte", &n, why))
            return false;
        *out = T::fromByte(quint8(n));
        return true;
    }
};

#endif // ZKSTATUSFLAGS_H
