#ifndef CHANNELSETTING_H
#define CHANNELSETTING_H

#include <QMetaType>

/*!
 * Setting of one temperature channel (model 1). On the wire it is 5 bytes,
 * the flag byte then the float, with no gap; TempDriverM1 packs it.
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

Q_DECLARE_METATYPE(ChannelSetting)

#endif // CHANNELSETTING_H
