/*
 * Declares the four-float calibration record of one temperature channel, whose memory image is
 * also its wire form. The static asserts pin the size to 16 bytes and each float to a 4-byte step,
 * so the image needs no conversion in either direction.
 */
#ifndef CHANNELCONSTANTS_H
#define CHANNELCONSTANTS_H

#include <QMetaType>

#include <cstddef>

/*!
 * Calibration constants of one temperature channel (model 1); travels as its
 * 16-byte image.
 */
struct ChannelConstants
{
    float value0 = 0.0f;
    float value1 = 0.0f;
    float value2 = 0.0f;
    float value3 = 0.0f;

    // Compares floats with ==, so a NaN field makes a record unequal to itself, while 0.0f and
    // -0.0f compare equal.
    bool operator==(const ChannelConstants &other) const
    {
        return value0 == other.value0 && value1 == other.value1 && value2 == other.value2
                && value3 == other.value3;
    }
    bool operator!=(const ChannelConstants &other) const { return !(*this == other); }
};

static_assert(sizeof(ChannelConstants) == 16, "ChannelConstants travels as 16 bytes");
static_assert(offsetof(ChannelConstants, value0) == 0 && offsetof(ChannelConstants, value1) == 4
                      && offsetof(ChannelConstants, value2) == 8
                      && offsetof(ChannelConstants, value3) == 12,
              "ChannelConstants field offsets");

Q_DECLARE_METATYPE(ChannelConstants)

#endif // CHANNELCONSTANTS_H
