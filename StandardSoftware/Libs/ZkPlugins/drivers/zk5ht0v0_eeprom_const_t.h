/*
 * Describes the EEPROM constants of the heater module as one 32-byte record laid out as on the
 * wire: two float pairs at bytes 0 and 8, then four floats from byte 16 in steps of 4.
 */
#ifndef ZK5HT0V0_EEPROM_CONST_T_H
#define ZK5HT0V0_EEPROM_CONST_T_H

#include "pair_t.h"

#include <QMetaType>

#include <cstddef>
#include <cstring>

//! EEPROM constants of the heater module, model 0, as they travel on the wire.
struct ZK5HT0V0_EEPROM_Const_t
{
    pair_t<float> pair0;
    pair_t<float> pair1;
    float value0;
    float value1;
    float value2;
    float value3;

    // Zeroes the whole 32-byte image rather than each field, so unset constants go out as zero
    // bytes.
    ZK5HT0V0_EEPROM_Const_t() { std::memset(static_cast<void *>(this), 0, sizeof(*this)); }
};

static_assert(sizeof(ZK5HT0V0_EEPROM_Const_t) == 32, "heater EEPROM record travels as 32 bytes");
static_assert(offsetof(ZK5HT0V0_EEPROM_Const_t, pair0) == 0, "pair0 at byte 0");
static_assert(offsetof(ZK5HT0V0_EEPROM_Const_t, pair1) == 8, "pair1 at byte 8");
static_assert(offsetof(ZK5HT0V0_EEPROM_Const_t, value0) == 16, "value0 at byte 16");
static_assert(offsetof(ZK5HT0V0_EEPROM_Const_t, value1) == 20, "value1 at byte 20");
static_assert(offsetof(ZK5HT0V0_EEPROM_Const_t, value2) == 24, "value2 at byte 24");
static_assert(offsetof(ZK5HT0V0_EEPROM_Const_t, value3) == 28, "value3 at byte 28");

Q_DECLARE_METATYPE(ZK5HT0V0_EEPROM_Const_t)

#endif // ZK5HT0V0_EEPROM_CONST_T_H
