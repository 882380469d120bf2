/*
 * Defines the 20-byte parameter record as five 4-byte fields at fixed offsets, so its memory image
 * can match the wire bytes. It is zeroed on construction, compared field by field, and declared as
 * a Qt meta-type so signals can carry it.
 */
#ifndef ZK5SDM0V1_PARAM_T_H
#define ZK5SDM0V1_PARAM_T_H

#include <QMetaType>

#include <cstddef>
#include <cstring>

//! Parameter record of the SSPD module (read 29, write 30); model 1 shares it.
struct ZK5SDM0V1_Param_t
{
    float value0;
    float value1;
    float value2;
    float value3;
    unsigned int number;

    // Zeroing the whole object sets every field to 0, so two default records compare equal.
    ZK5SDM0V1_Param_t() { std::memset(static_cast<void *>(this), 0, sizeof(*this)); }

    bool operator==(const ZK5SDM0V1_Param_t &other) const
    {
        return value0 == other.value0 && value1 == other.value1 && value2 == other.value2
                && value3 == other.value3 && number == other.number;
    }
    bool operator!=(const ZK5SDM0V1_Param_t &other) const { return !(*this == other); }
};

// The offset checks below assume a 4-byte number; a platform where it differs stops compiling
// here.
static_assert(sizeof(unsigned int) == 4, "number travels as 32 bits");
static_assert(sizeof(ZK5SDM0V1_Param_t) == 20);
static_assert(offsetof(ZK5SDM0V1_Param_t, value0) == 0);
static_assert(offsetof(ZK5SDM0V1_Param_t, value1) == 4);
static_assert(offsetof(ZK5SDM0V1_Param_t, value2) == 8);
static_assert(offsetof(ZK5SDM0V1_Param_t, value3) == 12);
static_assert(offsetof(ZK5SDM0V1_Param_t, number) == 16);

Q_DECLARE_METATYPE(ZK5SDM0V1_Param_t)

#endif // ZK5SDM0V1_PARAM_T_H
