#ifndef ZK5CLM0V0_DATA_T_H
#define ZK5CLM0V0_DATA_T_H

#include "zkvaluenormalizer.h"

#include <QMetaType>

#include <cstddef>
#include <cstring>

/*!
 * Live data of the SIS control line module, model 0, as it travels on the
 * wire. Bytes 5 to 7 are padding and carry nothing.
 */
struct ZK5CLM0V0_Data_t
{
    float value;
    bool flag;

    ZK5CLM0V0_Data_t() { std::memset(static_cast<void *>(this), 0, sizeof(*this)); }
};

static_assert(sizeof(ZK5CLM0V0_Data_t) == 8, "control line data record travels as 8 bytes");
static_assert(offsetof(ZK5CLM0V0_Data_t, value) == 0, "value at byte 0");
static_assert(offsetof(ZK5CLM0V0_Data_t, flag) == 4, "flag at byte 4");

// The module may send any non-zero byte for true.
template<>
struct ZkValueNormalizer<ZK5CLM0V0_Data_t>
{
    static void normalize(ZK5CLM0V0_Data_t &record, const unsigned char *image)
    {
        record.flag = image[offsetof(ZK5CLM0V0_Data_t, flag)] != 0;
    }
};

Q_DECLARE_METATYPE(ZK5CLM0V0_Data_t)

#endif // ZK5CLM0V0_DATA_T_H
