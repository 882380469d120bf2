#ifndef ZKVALUECODEC_H
#define ZKVALUECODEC_H

#include "zkbytecoded.h"
#include "zkvaluenormalizer.h"
#include "zkwirecoded.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstring>
#include <type_traits>

/*!
 * How a property value becomes payload bytes and back.
 *
 * A value travels as its little-endian in-memory image (the host and the
 * modules are both little-endian). Decoding starts from the zero value and
 * copies at most the value's size: a short payload leaves the missing bytes
 * zero and a long one is cut, so a reply is never read past its end.
 * Text is UTF-8 without terminator; a bool is true for any non-zero byte;
 * one-byte types (see ZkByteCoded) travel as that byte; types with a wire
 * form of their own (see ZkWireCoded) travel in that form.
 */
template<typename T, typename Enable = void>
struct ZkValueCodec
{
    static_assert(std::is_trivially_copyable_v<T>,
                  "property values travel as their memory image and must be trivially copyable");

    static constexpr int payloadSize()
    {
        if constexpr (ZkWireCoded<T>::value)
            return ZkWireCoded<T>::Size;
        else if constexpr (ZkByteCoded<T>::value || std::is_enum_v<T>)
            return 1;
        else
            return int(sizeof(T));
    }

    static QByteArray encode(const T &value)
    {
        if constexpr (ZkWireCoded<T>::value) {
            return ZkWireCoded<T>::encode(value);
        } else if constexpr (ZkByteCoded<T>::value) {
            return QByteArray(1, char(ZkByteCoded<T>::toByte(value)));
        } else if constexpr (std::is_enum_v<T>) {
            return QByteArray(1, char(quint8(value)));
        } else if constexpr (std::is_same_v<T, bool>) {
            return QByteArray(1, value ? '\x01' : '\x00');
        } else {
            return QByteArray(reinterpret_cast<const char *>(&value), int(sizeof(T)));
        }
    }

    static T decode(const QByteArray &payload)
    {
        if constexpr (ZkWireCoded<T>::value) {
            return ZkWireCoded<T>::decode(payload);
        } else if constexpr (ZkByteCoded<T>::value) {
            return ZkByteCoded<T>::fromByte(payload.isEmpty() ? 0 : quint8(payload.at(0)));
        } else if constexpr (std::is_enum_v<T>) {
            return static_cast<T>(payload.isEmpty() ? 0 : quint8(payload.at(0)));
        } else if constexpr (std::is_same_v<T, bool>) {
            return !payload.isEmpty() && payload.at(0) != 0;
        } else {
            unsigned char image[sizeof(T)] = {};
            const size_t count = std::min(sizeof(T), size_t(payload.size()));
            std::memcpy(image, payload.constData(), count);
            T value;
            std::memcpy(static_cast<void *>(&value), image, sizeof(T));
            ZkValueNormalizer<T>::normalize(value, image);
            return value;
        }
    }
};

template<>
struct ZkValueCodec<QString>
{
    static QByteArray encode(const QString &value) { return value.toUtf8(); }
    static QString decode(const QByteArray &payload) { return QString::fromUtf8(payload); }
};

#endif // ZKVALUECODEC_H
