#ifndef CUDID_H
#define CUDID_H

#include <QByteArray>
#include <QMetaType>

#include <algorithm>
#include <cstring>

/*!
 * A module's unique device identifier: 12 opaque bytes, sent and stored in
 * order. It has no text form of its own.
 */
struct cUDID
{
    static constexpr int Size = 12;
    unsigned char bytes[Size] = {};

    QByteArray toByteArray() const
    {
        return QByteArray(reinterpret_cast<const char *>(bytes), Size);
    }
    static cUDID fromByteArray(const QByteArray &data)
    {
        cUDID id;
        std::memcpy(id.bytes, data.constData(), std::min<size_t>(Size, size_t(data.size())));
        return id;
    }
    bool operator==(const cUDID &other) const
    {
        return std::memcmp(bytes, other.bytes, Size) == 0;
    }
    bool operator!=(const cUDID &other) const { return !(*this == other); }
};

static_assert(sizeof(cUDID) == 12, "a UDID travels as exactly 12 bytes");

Q_DECLARE_METATYPE(cUDID)

#endif // CUDID_H
