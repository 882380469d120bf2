#ifndef ENUM_ZK5TDM1_SWITCHERMODE_H
#define ENUM_ZK5TDM1_SWITCHERMODE_H

#include <QMetaType>

#include <cstdint>

namespace cmd {

/*!
 * Mode of the temperature module's switcher (model 1), one byte on the wire.
 * The numbers are the firmware's; the host only passes them through, so any
 * byte a module reports survives a read and a write back unchanged.
 */
enum enum_ZK5TDM1_SwitcherMode : uint8_t {
    ZK5TDM1_SwitcherMode0 = 0,
    ZK5TDM1_SwitcherMode1 = 1,
    ZK5TDM1_SwitcherMode2 = 2,
    ZK5TDM1_SwitcherMode3 = 3,
};

} // namespace cmd

static_assert(sizeof(cmd::enum_ZK5TDM1_SwitcherMode) == 1, "the switcher mode travels as one byte");

Q_DECLARE_METATYPE(cmd::enum_ZK5TDM1_SwitcherMode)

#endif // ENUM_ZK5TDM1_SWITCHERMODE_H
