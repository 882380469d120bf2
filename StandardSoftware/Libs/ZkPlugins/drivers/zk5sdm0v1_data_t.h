#ifndef ZK5SDM0V1_DATA_T_H
#define ZK5SDM0V1_DATA_T_H

#include "zk5sdm0_status_t.h"

#include <QMetaType>

#include <cstddef>
#include <cstring>

//! Live data record of the SSPD module, model 0 (read with command 16).
struct ZK5SDM0V1_Data_t
{
    float value0;
    float value1;
    float value2;
    ZK5SDM0_Status_t status;
    // bytes 13 to 15: padding, zero when built here, never interpreted

    ZK5SDM0V1_Data_t() { std::memset(static_cast<void *>(this), 0, sizeof(*this)); }

    bool operator==(const ZK5SDM0V1_Data_t &other) const
    {
        return value0 == other.value0 && value1 == other.value1 && value2 == other.value2
                && status == other.status;
    }
    bool operator!=(const ZK5SDM0V1_Data_t &other) const { return !(*this == other); }
};

static_assert(sizeof(ZK5SDM0V1_Data_t) == 16);
static_assert(offsetof(ZK5SDM0V1_Data_t, value0) == 0);
static_assert(offsetof(ZK5SDM0V1_Data_t, value1) == 4);
static_assert(offsetof(ZK5SDM0V1_Data_t, value2) == 8);
static_assert(offsetof(ZK5SDM0V1_Data_t, status) == 12);

Q_DECLARE_METATYPE(ZK5SDM0V1_Data_t)

#endif // ZK5SDM0V1_DATA_T_H
