#ifndef ZK5HTM0V0_DATA_T_H
#define ZK5HTM0V0_DATA_T_H

#include <QMetaType>

#include <cstddef>
#include <cstring>

/*!
 * Live data of the heater module, model 0, as it travels on the wire.
 * Bytes 2 and 3 are padding and carry nothing.
 */
struct ZK5HTM0V0_Data_t
{
    char setting0;
    char setting1;
    float value;

    // Zero every byte, padding included: the image is what goes on the wire.
    ZK5HTM0V0_Data_t() { std::memset(static_cast<void *>(this), 0, sizeof(*this)); }
};

static_assert(sizeof(ZK5HTM0V0_Data_t) == 8, "heater data record travels as 8 bytes");
static_assert(offsetof(ZK5HTM0V0_Data_t, setting0) == 0, "setting0 at byte 0");
static_assert(offsetof(ZK5HTM0V0_Data_t, setting1) == 1, "setting1 at byte 1");
static_assert(offsetof(ZK5HTM0V0_Data_t, value) == 4, "value at byte 4");

Q_DECLARE_METATYPE(ZK5HTM0V0_Data_t)

#endif // ZK5HTM0V0_DATA_T_H
