#ifndef ZK5BSM0_DATA_T_H
#define ZK5BSM0_DATA_T_H

#include "zkvaluenormalizer.h"

#include <QMetaType>

#include <cstddef>
#include <cstring>

/*!
 * Live data of the SIS bias source module, model 0, as it travels on the
 * wire. Bytes 10 and 11 are padding and carry nothing.
 */
struct ZK5BSM0_Data_t
{
    float value0;
    float value1;
    bool flag;
    char setting;

    ZK5BSM0_Data_t() { std::memset(static_cast<void *>(this), 0, sizeof(*this)); }
};

static_assert(sizeof(ZK5BSM0_Data_t) == 12, "bias source data record travels as 12 bytes");
static_assert(offsetof(ZK5BSM0_Data_t, value0) == 0, "value0 at byte 0");
static_assert(offsetof(ZK5BSM0_Data_t, value1) == 4, "value1 at byte 4");
static_assert(offsetof(ZK5BSM0_Data_t, flag) == 8, "flag at byte 8");
static_assert(offsetof(ZK5BSM0_Data_t, setting) == 9, "setting at byte 9");

// The module may send any non-zero byte for true.
template<>
struct ZkValueNormalizer<ZK5BSM0_Data_t>
{
    static void normalize(ZK5BSM0_Data_t &record, const unsigned char *image)
    {
        record.flag = image[offsetof(ZK5BSM0_Data_t, flag)] != 0;
    }
};

Q_DECLARE_METATYPE(ZK5BSM0_Data_t)

#endif // ZK5BSM0_DATA_T_H
