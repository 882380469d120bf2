/*
 * Defines model 1's 44-byte EEPROM constants: five float pairs and one float in wire order, with
 * pair4 and value0 placed before pair3 so the memory image matches the bytes on the wire.
 * Construction zeroes every byte, and comparison goes field by field through pair_t's own
 * equality.
 */
#ifndef ZK5SDM1_EEPROM_CONST_T_H
#define ZK5SDM1_EEPROM_CONST_T_H

#include "pair_t.h"

#include <QMetaType>

#include <cstddef>
#include <cstring>

//! EEPROM constants of the SSPD module, model 1 (read 41, write 42).
struct ZK5SDM1_EEPROM_Const_t
{
    pair_t<float> pair0;
    pair_t<float> pair1;
    pair_t<float> pair2;
    // Declaration order, not name order, sets the offsets, so moving pair4 or value0 after pair3
    // would fail the checks below.
    pair_t<float> pair4; // model 1's additions sit before pair3 on the wire
    float value0;
    pair_t<float> pair3;

    ZK5SDM1_EEPROM_Const_t() { std::memset(static_cast<void *>(this), 0, sizeof(*this)); }

    bool operator==(const ZK5SDM1_EEPROM_Const_t &other) const
    {
        return pair0 == other.pair0 && pair1 == other.pair1 && pair2 == other.pair2
                && pair4 == other.pair4 && value0 == other.value0 && pair3 == other.pair3;
    }
    bool operator!=(const ZK5SDM1_EEPROM_Const_t &other) const { return !(*this == other); }
};

// 44 is five 8-byte pairs plus one 4-byte float with no padding, and each offset check pins one
// field to its wire position.
static_assert(sizeof(ZK5SDM1_EEPROM_Const_t) == 44);
static_assert(offsetof(ZK5SDM1_EEPROM_Const_t, pair0) == 0);
static_assert(offsetof(ZK5SDM1_EEPROM_Const_t, pair1) == 8);
static_assert(offsetof(ZK5SDM1_EEPROM_Const_t, pair2) == 16);
static_assert(offsetof(ZK5SDM1_EEPROM_Const_t, pair4) == 24);
static_assert(offsetof(ZK5SDM1_EEPROM_Const_t, value0) == 32);
static_assert(offsetof(ZK5SDM1_EEPROM_Const_t, pair3) == 36);

Q_DECLARE_METATYPE(ZK5SDM1_EEPROM_Const_t)

#endif // ZK5SDM1_EEPROM_CONST_T_H
