/*
 * Sends a command as its setter code with an empty payload, either without waiting through send or
 * waiting through sendSync.
 */
#include "drivercommand.h"

DriverCommand::DriverCommand(AbstractDriver *driver, quint8 getterCode, quint8 setterCode)
    : DriverProperty_p(driver, getterCode, setterCode)
{
}

DriverCommand::~DriverCommand() = default;

void DriverCommand::execute()
{
    send(setterCode(), QByteArray());
}

void DriverCommand::executeSync(bool *ok, int attempts)
{
    sendSync(setterCode(), QByteArray(), ok, attempts);
}
