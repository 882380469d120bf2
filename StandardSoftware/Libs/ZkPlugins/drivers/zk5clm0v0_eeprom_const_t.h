/*
 * Describes the EEPROM constants of the control line module as one 28-byte record laid out as on
 * the wire: three float pairs, then one float at byte 24.
 */
#ifndef ZK5CLM0V0_EEPROM_CONST_T_H
#define ZK5CLM0V0_EEPROM_CONST_T_H

#include "pair_t.h"

#include <QMetaType>

#include <cstddef>
#include <cstring>

//! EEPROM constants of the SIS control line module, model 0, as they travel on the wire.
struct ZK5CLM0V0_EEPROM_Const_t
{
    pair_t<float> pair0;
    pair_t<float> pair1;
    pair_t<float> pair2;
    float value0;

    ZK5CLM0V0_EEPROM_Const_t() { std::memset(static_cast<void *>(this), 0, sizeof(*this)); }
};

static_assert(sizeof(ZK5CLM0V0_EEPROM_Const_t) == 28, "control line EEPROM record travels as 28 bytes");
// Offsets 0, 8 and 16 hold only while pair_t<float> is 8 bytes with no padding; any change there
// fails the build here.
static_assert(offsetof(ZK5CLM0V0_EEPROM_Const_t, pair0) == 0, "pair0 at byte 0");
static_assert(offsetof(ZK5CLM0V0_EEPROM_Const_t, pair1) == 8, "pair1 at byte 8");
static_assert(offsetof(ZK5CLM0V0_EEPROM_Const_t, pair2) == 16, "pair2 at byte 16");
static_assert(offsetof(ZK5CLM0V0_EEPROM_Const_t, value0) == 24, "value0 at byte 24");

Q_DECLARE_METATYPE(ZK5CLM0V0_EEPROM_Const_t)

#endif // ZK5CLM0V0_EEPROM_CONST_T_H
