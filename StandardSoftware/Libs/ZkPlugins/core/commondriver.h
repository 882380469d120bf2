#ifndef COMMONDRIVER_H
#define COMMONDRIVER_H

#include "abstractdriver.h"
#include "cudid.h"
#include "drivercommand.h"
#include "driverpropertyreadonly.h"

#include <QString>

/*!
 * What every module answers: its identity texts, its unique identifier and
 * the general commands. Module drivers derive from it; a driver that declares
 * a property with one of these codes takes the code over.
 *
 * Codes: udid 5, type 6, modification 7, hardware version 8, firmware
 * version 9, description 10; commands 0, 1, 2, enter bootloader 11 and write
 * EEPROM 12, whose acknowledgement emits eepromWrited().
 */
class CommonDriver : public AbstractDriver
{
    Q_OBJECT
public:
    //! The catalogue group of the identity properties.
    static constexpr const char *IdentityGroup = "identity";

    explicit CommonDriver(QObject *parent = nullptr);
    ~CommonDriver() override;

    DriverPropertyReadOnly<QString> *type() const { return m_type; }
    DriverPropertyReadOnly<QString> *modification() const { return m_modification; }
    DriverPropertyReadOnly<QString> *hardwareVersion() const { return m_hardwareVersion; }
    DriverPropertyReadOnly<QString> *firmwareVersion() const { return m_firmwareVersion; }
    DriverPropertyReadOnly<QString> *description() const { return m_description; }
    DriverPropertyReadOnly<cUDID> *udid() const { return m_udid; }
    DriverCommand *command0() const { return m_command0; }
    DriverCommand *command1() const { return m_command1; }
    DriverCommand *command2() const { return m_command2; }
    DriverCommand *enterBootloader() const { return m_enterBootloader; }
    DriverCommand *writeEeprom() const { return m_writeEeprom; }

    //! Reads type, modification, hardware and firmware version, description and
    //! UDID in this order, one attempt each, stopping at the first unanswered.
    bool readDeviceInfoSync();

signals:
    void eepromWrited();

private:
    // Owned by AbstractDriver, which made them.
    DriverPropertyReadOnly<QString> *m_type;
    DriverPropertyReadOnly<QString> *m_modification;
    DriverPropertyReadOnly<QString> *m_hardwareVersion;
    DriverPropertyReadOnly<QString> *m_firmwareVersion;
    DriverPropertyReadOnly<QString> *m_description;
    DriverPropertyReadOnly<cUDID> *m_udid;
    DriverCommand *m_command0;
    DriverCommand *m_command1;
    DriverCommand *m_command2;
    DriverCommand *m_enterBootloader;
    DriverCommand *m_writeEeprom;
};

#endif // COMMONDRIVER_H
