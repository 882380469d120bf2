/*
 * Describes the EEPROM constants of the bias source module as one 60-byte record whose memory
 * image is its wire layout: six float pairs fill bytes 0 to 47, then three floats sit at 48, 52
 * and 56. The static assertions stop the build if any field moves, and Q_DECLARE_METATYPE lets the
 * record be carried in a QVariant.
 */
#ifndef ZK5BSM0V0_EEPROM_CONST_T_H
#define ZK5BSM0V0_EEPROM_CONST_T_H

#include "pair_t.h"

#include <QMetaType>

#include <cstddef>
#include <cstring>

//! EEPROM constants of the SIS bias source module, model 0, as they travel on the wire.
struct ZK5BSM0V0_EEPROM_Const_t
{
    pair_t<float> pair0;
    pair_t<float> pair1;
    pair_t<float> pair2;
    pair_t<float> pair3;
    pair_t<float> pair4;
    pair_t<float> pair5;
    float value0;
    float value1;
    float value2;

    // Zeroes the whole image so that a fresh record goes out as 60 zero bytes.
    ZK5BSM0V0_EEPROM_Const_t() { std::memset(static_cast<void *>(this), 0, sizeof(*this)); }
};

static_assert(sizeof(ZK5BSM0V0_EEPROM_Const_t) == 60, "bias source EEPROM record travels as 60 bytes");
static_assert(offsetof(ZK5BSM0V0_EEPROM_Const_t, pair0) == 0, "pair0 at byte 0");
static_assert(offsetof(ZK5BSM0V0_EEPROM_Const_t, pair1) == 8, "pair1 at byte 8");
static_assert(offsetof(ZK5BSM0V0_EEPROM_Const_t, pair2) == 16, "pair2 at byte 16");
static_assert(offsetof(ZK5BSM0V0_EEPROM_Const_t, pair3) == 24, "pair3 at byte 24");
static_assert(offsetof(ZK5BSM0V0_EEPROM_Const_t, pair4) == 32, "pair4 at byte 32");
static_assert(offsetof(ZK5BSM0V0_EEPROM_Const_t, pair5) == 40, "pair5 at byte 40");
static_assert(offsetof(ZK5BSM0V0_EEPROM_Const_t, value0) == 48, "value0 at byte 48");
static_assert(offsetof(ZK5BSM0V0_EEPROM_Const_t, value1) == 52, "value1 at byte 52");
static_assert(offsetof(ZK5BSM0V0_EEPROM_Const_t, value2) == 56, "value2 at byte 56");

Q_DECLARE_METATYPE(ZK5BSM0V0_EEPROM_Const_t)

#endif // ZK5BSM0V0_EEPROM_CONST_T_H
