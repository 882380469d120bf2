#ifndef CHANNELSETTING_H
#define CHANNELSETTING_H

#include "zkwirecoded.h"

#include <QByteArray>
#include <QMetaType>
#include <QtEndian>

#include <algorithm>
#include <cstring>

/*!
 * Setting of one temperature channel (model 1). On the wire it is 5 bytes,
 * the flag byte then the float, with no gap; in memory the float is aligned,
 * so the value codec goes through the wire form below, never the image.
 */
struct ChannelSetting
{
    static constexpr int WireSize = 5;

    bool flag = false;
    float value = 0.0f;

    bool operator==(const ChannelSetting &other) const
    {
        return flag == other.flag && value == other.value;
    }
    bool operator!=(const ChannelSetting &other) const { return !(*this == other); }
};

template<>
struct ZkWireCoded<ChannelSetting> : std::true_type
{
    static constexpr int Size = ChannelSetting::WireSize;

    //! The flag as 0 or 1, then the float, little-endian.
    static QByteArray encode(const ChannelSetting &setting)
    {
        QByteArray bytes(Size, '\0');
        bytes[0] = setting.flag ? '\x01' : '\x00';
        qToLittleEndian(setting.value, bytes.data() + 1);
        return bytes;
    }

    //! Any non-zero flag byte is true; a short payload leaves zeros, a long one is cut.
    static ChannelSetting decode(const QByteArray &payload)
    {
        unsigned char wire[Size] = {};
        std::memcpy(wire, payload.constData(), std::min<size_t>(Size, size_t(payload.size())));
        ChannelSetting setting;
        setting.flag = wire[0] != 0;
        setting.value = qFromLittleEndian<float>(wire + 1);
        return setting;
    }
};

Q_DECLARE_METATYPE(ChannelSetting)

#endif // CHANNELSETTING_H
