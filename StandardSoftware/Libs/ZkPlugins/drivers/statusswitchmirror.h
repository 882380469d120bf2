#ifndef STATUSSWITCHMIRROR_H
#define STATUSSWITCHMIRROR_H

#include "abstractdriver.h"
#include "callbacktable.h"
#include "driverproperty_p.h"
#include "driverpropertywriteonly.h"
#include "propertycatalogue.h"

#include <functional>

/*!
 * Mirrors acknowledged writes of a module status byte into the driver's data
 * record.
 *
 * The SSPD modules take the status byte whole (its own setter) or one bit at
 * a time through write-only switches. A driver declares the set once:
 *
 *     StatusSwitchMirror(m_status, [this](const auto &s) { updateStatus(s); })
 *             .bit(1, m_statusBit1)
 *             .bit(2, m_statusBit2);
 *
 * An acknowledged whole byte is published as it was sent. An acknowledged
 * switch is published as the status property's own value with that one bit
 * replaced: the module does not report the byte back, so the status property
 * stays the base until the next status read, not the record's status byte.
 *
 * In the driver's catalogue the switches join the status byte's group.
 */
template<typename StatusProperty>
class StatusSwitchMirror
{
public:
    using Status = typename StatusProperty::ValueType;
    using Publish = std::function<void(const Status &)>;
    using Switch = DriverPropertyWriteOnly<bool>;

    StatusSwitchMirror(StatusProperty *status, Publish publish)
        : m_status(status)
        , m_publish(std::move(publish))
    {
        m_status->acknowledgedCallbacks()->add(
                [status, publish = m_publish] { publish(status->lastSentValue()); });
    }

    StatusSwitchMirror &bit(int n, Switch *statusSwitch)
    {
        PropertyCatalogue::Entry *statusEntry = catalogueEntry(m_status);
        PropertyCatalogue::Entry *switchEntry = catalogueEntry(statusSwitch);
        if (statusEntry && switchEntry)
            switchEntry->group = statusEntry->group.isEmpty() ? statusEntry->name : statusEntry->group;
        statusSwitch->acknowledgedCallbacks()->add(
                [status = m_status, publish = m_publish, n, statusSwitch] {
                    publish(status->currentValue().withBit(n, statusSwitch->lastSentValue()));
                });
        return *this;
    }

private:
    template<typename Property>
    static PropertyCatalogue::Entry *catalogueEntry(Property *property)
    {
        DriverProperty_p *raw = AbstractDriver::base(property);
        AbstractDriver *driver = raw->driver();
        return driver ? driver->m_catalogue->findProperty(raw) : nullptr;
    }

    StatusProperty *m_status;
    Publish m_publish;
};

#endif // STATUSSWITCHMIRROR_H
