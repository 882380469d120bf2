#include "commondriver.h"

#include "callbacktable.h"
#include "zkmetatyperegistry.h"

CommonDriver::CommonDriver(QObject *parent)
    : AbstractDriver(parent)
    , m_type(new DriverPropertyReadOnly<QString>(this, 6, NO_COMMAND))
    , m_modification(new DriverPropertyReadOnly<QString>(this, 7, NO_COMMAND))
    , m_hardwareVersion(new DriverPropertyReadOnly<QString>(this, 8, NO_COMMAND))
    , m_firmwareVersion(new DriverPropertyReadOnly<QString>(this, 9, NO_COMMAND))
    , m_description(new DriverPropertyReadOnly<QString>(this, 10, NO_COMMAND))
    , m_udid(new DriverPropertyReadOnly<cUDID>(this, 5, NO_COMMAND))
    , m_command0(new DriverCommand(this, NO_COMMAND, 0))
    , m_command1(new DriverCommand(this, NO_COMMAND, 1))
    , m_command2(new DriverCommand(this, NO_COMMAND, 2))
    , m_enterBootloader(new DriverCommand(this, NO_COMMAND, 11))
    , m_writeEeprom(new DriverCommand(this, NO_COMMAND, 12))
{
    ZkMetaTypeRegistry::registerCoreTypes();
    m_writeEeprom->acknowledgedCallbacks()->add([this] { emit eepromWrited(); });
}

CommonDriver::~CommonDriver()
{
    delete m_type;
    delete m_modification;
    delete m_hardwareVersion;
    delete m_firmwareVersion;
    delete m_description;
    delete m_udid;
    delete m_command0;
    delete m_command1;
    delete m_command2;
    delete m_enterBootloader;
    delete m_writeEeprom;
}

bool CommonDriver::readDeviceInfoSync()
{
    bool ok = false;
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
