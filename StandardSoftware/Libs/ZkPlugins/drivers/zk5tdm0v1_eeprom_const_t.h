/*
 * Defines the temperature module's 48-byte EEPROM constants for model 0 as six float pairs laid
 * back to back. The record is zero-filled on construction, compared pair by pair, and declared as
 * a Qt meta-type.
 */
#ifndef ZK5TDM0V1_EEPROM_CONST_T_H
#define ZK5TDM0V1_EEPROM_CONST_T_H

#include "pair_t.h"

#include <QMetaType>

#include <cstddef>
#include <cstring>

//! EEPROM constants of the temperature module, model 0 (read 26, write 27).
struct ZK5TDM0V1_EEPROM_Const_t
{
    pair_t<float> pair0;
    pair_t<float> pair1;
    pair_t<float> pair2;
    pair_t<float> pair3;
    pair_t<float> pair4;
    pair_t<float> pair5;

    // Zeroing every byte makes an unfilled record compare equal to any other default one.
    ZK5TDM0V1_EEPROM_Const_t() { std::memset(static_cast<void *>(this), 0, sizeof(*this)); }

    bool operator==(const ZK5TDM0V1_EEPROM_Const_t &other) const
    {
        return pair0 == other.pair0 && pair1 == other.pair1 && pair2 == other.pair2
                && pair3 == other.pair3 && pair4 == other.pair4 && pair5 == other.pair5;
    }
    bool operator!=(const ZK5TDM0V1_EEPROM_Const_t &other) const { return !(*this == other); }
};

// 48 is six 8-byte pairs with no padding, and each offset check pins one pair, so reordering
// fields stops compilation.
static_assert(sizeof(ZK5TDM0V1_EEPROM_Const_t) == 48);
static_assert(offsetof(ZK5TDM0V1_EEPROM_Const_t, pair0) == 0);
static_assert(offsetof(ZK5TDM0V1_EEPROM_Const_t, pair1) == 8);
static_assert(offsetof(ZK5TDM0V1_EEPROM_Const_t, pair2) == 16);
static_assert(offsetof(ZK5TDM0V1_EEPROM_Const_t, pair3) == 24);
static_assert(offsetof(ZK5TDM0V1_EEPROM_Const_t, pair4) == 32);
static_assert(offsetof(ZK5TDM0V1_EEPROM_Const_t, pair5) == 40);

Q_DECLARE_METATYPE(ZK5TDM0V1_EEPROM_Const_t)

#endif // ZK5TDM0V1_EEPROM_CONST_T_H
