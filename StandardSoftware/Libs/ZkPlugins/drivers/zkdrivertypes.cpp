/*
 * Registers the driver record and value types with Qt's meta-type system, doing the work only on
 * the first call. A function-local static, initialized by a lambda, runs the registration once per
 * process. C++ guarantees that this initialization happens once even when several threads call at
 * the same time.
 */
#include "zkdrivertypes.h"

#include "channelconstants.h"
#include "channelsetting.h"
#include "crelaysstatus.h"
#include "enum_zk5tdm1_switchermode.h"
#include "zk5bsm0_data_t.h"
#include "zk5bsm0_sweep_params_t.h"
#include "zk5bsm0v0_eeprom_const_t.h"
#include "zk5clm0v0_data_t.h"
#include "zk5clm0v0_eeprom_const_t.h"
#include "zk5ht0v0_eeprom_const_t.h"
#include "zk5htm0v0_data_t.h"
#include "zk5sdm0_status_t.h"
#include "zk5sdm0v1_data_t.h"
#include "zk5sdm0v1_eeprom_const_t.h"
#include "zk5sdm0v1_param_t.h"
#include "zk5sdm1_data_t.h"
#include "zk5sdm1_eeprom_const_t.h"
#include "zk5sdm1_param_t.h"
#include "zk5sdm1_status_t.h"
#include "zk5tdm0v1_data_t.h"
#include "zk5tdm0v1_eeprom_const_t.h"
#include "zkmetatyperegistry.h"

void ZkDriverTypes::registerAll()
{
    static const bool registered = [] {
        ZkMetaTypeRegistry::registerCoreTypes();
        // A new record type must be listed here, with its header included above, for registerAll()
        // to cover it.
        ZkMetaTypeRegistry::add<
                // SSPD, models 0 and 1
                ZK5SDM0_Status_t, ZK5SDM0V1_Data_t, ZK5SDM0V1_Param_t, ZK5SDM0V1_EEPROM_Const_t,
                ZK5SDM1_Status_t, ZK5SDM1_Data_t, ZK5SDM1_EEPROM_Const_t,
                // temperature, models 0 and 1
                ZK5TDM0V1_Data_t, ZK5TDM0V1_EEPROM_Const_t, cRelaysStatus,
                cmd::enum_ZK5TDM1_SwitcherMode, ChannelSetting, ChannelConstants,
                // heater, SIS bias source, SIS control line
                ZK5HTM0V0_Data_t, ZK5HT0V0_EEPROM_Const_t, ZK5BSM0_Data_t,
                ZK5BSM0V0_EEPROM_Const_t, ZK5BSM0_SWEEP_PARAMS_t, ZK5CLM0V0_Data_t,
                ZK5CLM0V0_EEPROM_Const_t>();
        // Model 1's signals spell the shared parameter record by their own name.
        ZkMetaTypeRegistry::addAlias<ZK5SDM1_Param_t>("ZK5SDM1_Param_t");
        // The value is never read; it only gives the static something to initialize.
        return true;
    }();
    // Silences the unused-variable warning for the once-only static.
    Q_UNUSED(registered);
}
