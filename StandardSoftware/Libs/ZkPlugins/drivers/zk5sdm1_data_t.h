#ifndef ZK5SDM1_DATA_T_H
#define ZK5SDM1_DATA_T_H

#include "zk5sdm1_status_t.h"

#include <QMetaType>

#include <cstddef>
#include <cstring>

//! Live data record of the SSPD module, model 1 (read with command 16).
struct ZK5SDM1_Data_t
{
    float value0;
    float value3; // model 1's extra value sits second on the wire
    float value1;
    float value2;
    ZK5SDM1_Status_t status;
    // bytes 17 to 19: padding, zero when built here, never interpreted

    ZK5SDM1_Data_t() { std::memset(static_cast<void *>(this), 0, sizeof(*this)); }

    bool operator==(const ZK5SDM1_Data_t &other) const
    {
        return value0 == other.value0 && value3 == other.value3 && value1 == other.value1
                && value2 == other.value2 && status == other.status;
    }
    bool operator!=(const ZK5SDM1_Data_t &other) const { return !(*this == other); }
};

static_assert(sizeof(ZK5SDM1_Data_t) == 20);
static_assert(offsetof(ZK5SDM1_Data_t, value0) == 0);
static_assert(offsetof(ZK5SDM1_Data_t, value3) == 4);
static_assert(offsetof(ZK5SDM1_Data_t, value1) == 8);
static_assert(offsetof(ZK5SDM1_Data_t, value2) == 12);
static_assert(offsetof(ZK5SDM1_Data_t, status) == 16);

Q_DECLARE_METATYPE(ZK5SDM1_Data_t)

#endif // ZK5SDM1_DATA_T_H
