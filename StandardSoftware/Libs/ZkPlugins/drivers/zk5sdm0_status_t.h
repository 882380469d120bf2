#ifndef ZK5SDM0_STATUS_T_H
#define ZK5SDM0_STATUS_T_H

#include "zkstatusflags.h"

#include <QMetaType>

#include <type_traits>

/*!
 * Status byte of the SSPD module, model 0. Bits 1 to 6 have switches of
 * their own; bits 0 and 7 are written only with the whole byte.
 */
struct ZK5SDM0_Status_t : ZkStatusFlags<ZK5SDM0_Status_t>
{
};

static_assert(sizeof(ZK5SDM0_Status_t) == 1, "the status travels as one byte");
static_assert(std::is_trivially_copyable_v<ZK5SDM0_Status_t>);
static_assert(std::is_standard_layout_v<ZK5SDM0_Status_t>);

Q_DECLARE_METATYPE(ZK5SDM0_Status_t)

#endif // ZK5SDM0_STATUS_T_H
