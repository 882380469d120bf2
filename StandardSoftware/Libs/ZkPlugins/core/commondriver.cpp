/*
 * Builds the identity values and general commands that every module driver inherits. Each is made
 * with addProperty, so the driver owns it and lists it in the catalogue under its accessor's name.
 * The constructor ties the EEPROM write's acknowledgement to eepromWrited, and readDeviceInfoSync
 * reads the identity values one after another.
 */
#include "commondriver.h"

#include "callbacktable.h"
#include "propertyregistration.h"
#include "zkmetatyperegistry.h"

// Members initialise in their declaration order, which is also the catalogue order; a derived
// driver that registers one of these codes later takes it over.
CommonDriver::CommonDriver(QObject *parent)
    : AbstractDriver(parent)
    , m_type(addProperty<DriverPropertyReadOnly<QString>>("type", 6, NO_COMMAND, IdentityGroup))
    , m_modification(addProperty<DriverPropertyReadOnly<QString>>("modification", 7, NO_COMMAND, IdentityGroup))
    , m_hardwareVersion(addProperty<DriverPropertyReadOnly<QString>>("hardwareVersion", 8, NO_COMMAND, IdentityGroup))
    , m_firmwareVersion(addProperty<DriverPropertyReadOnly<QString>>("firmwareVersion", 9, NO_COMMAND, IdentityGroup))
    , m_description(addProperty<DriverPropertyReadOnly<QString>>("description", 10, NO_COMMAND, IdentityGroup))
    , m_udid(addProperty<DriverPropertyReadOnly<cUDID>>("udid", 5, NO_COMMAND, IdentityGroup))
    , m_command0(addProperty<DriverCommand>("command0", NO_COMMAND, 0))
    , m_command1(addProperty<DriverCommand>("command1", NO_COMMAND, 1))
    , m_command2(addProperty<DriverCommand>("command2", NO_COMMAND, 2))
    , m_enterBootloader(addProperty<DriverCommand>("enterBootloader", NO_COMMAND, 11))
    , m_writeEeprom(addProperty<DriverCommand>("writeEeprom", NO_COMMAND, 12))
{
    ZkMetaTypeRegistry::registerCoreTypes();
    // Runs on every acknowledgement of code 12, so each acknowledged EEPROM write emits
    // eepromWrited once.
    m_writeEeprom->acknowledgedCallbacks()->add([this] { emit eepromWrited(); });
}

CommonDriver::~CommonDriver() = default;

bool CommonDriver::readDeviceInfoSync()
{
    bool ok = false;
    // ok carries each answer into the next guard, so after the first failure no further read is
    // sent; if modification is unanswered, the reads from hardware version on never go out and
    // false is returned.
    m_type->getValueSync(&ok, 1);
    if (ok)
        m_modification->getValueSync(&ok, 1);
    if (ok)
        m_hardwareVersion->getValueSync(&ok, 1);
    if (ok)
        m_firmwareVersion->getValueSync(&ok, 1);
    if (ok)
        m_description->getValueSync(&ok, 1);
    if (ok)
        m_udid->getValueSync(&ok, 1);
    return ok;
}
