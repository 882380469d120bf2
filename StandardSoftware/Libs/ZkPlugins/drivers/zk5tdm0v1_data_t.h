#ifndef ZK5TDM0V1_DATA_T_H
#define ZK5TDM0V1_DATA_T_H

#include "zkvaluenormalizer.h"

#include <QMetaType>

#include <cstddef>
#include <cstring>

//! Live data record of the temperature module, model 0 (read with command 16).
struct ZK5TDM0V1_Data_t
{
    float value0;
    float value1;
    float value2;
    float value3;
    float value4;
    float value5;
    bool flag;
    // bytes 25 to 27: padding, zero when built here, never interpreted

    ZK5TDM0V1_Data_t() { std::memset(static_cast<void *>(this), 0, sizeof(*this)); }

    bool operator==(const ZK5TDM0V1_Data_t &other) const
    {
        return value0 == other.value0 && value1 == other.value1 && value2 == other.value2
                && value3 == other.value3 && value4 == other.value4 && value5 == other.value5
                && flag == other.flag;
    }
    bool operator!=(const ZK5TDM0V1_Data_t &other) const { return !(*this == other); }
};

static_assert(sizeof(bool) == 1, "flag travels as one byte");
static_assert(sizeof(ZK5TDM0V1_Data_t) == 28);
static_assert(offsetof(ZK5TDM0V1_Data_t, value0) == 0);
static_assert(offsetof(ZK5TDM0V1_Data_t, value1) == 4);
static_assert(offsetof(ZK5TDM0V1_Data_t, value2) == 8);
static_assert(offsetof(ZK5TDM0V1_Data_t, value3) == 12);
static_assert(offsetof(ZK5TDM0V1_Data_t, value4) == 16);
static_assert(offsetof(ZK5TDM0V1_Data_t, value5) == 20);
static_assert(offsetof(ZK5TDM0V1_Data_t, flag) == 24);

// The module may send any non-zero byte for true; keep the bool valid.
template<>
struct ZkValueNormalizer<ZK5TDM0V1_Data_t>
{
    static void normalize(ZK5TDM0V1_Data_t &record, const unsigned char *image)
    {
        record.flag = image[offsetof(ZK5TDM0V1_Data_t, flag)] != 0;
    }
};

Q_DECLARE_METATYPE(ZK5TDM0V1_Data_t)

#endif // ZK5TDM0V1_DATA_T_H
