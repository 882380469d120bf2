#ifndef CRELAYSSTATUS_H
#define CRELAYSSTATUS_H

#include "propertyform.h"
#include "zkbytecoded.h"

#include <QMetaType>
#include <QtGlobal>

#include <cstdint>

/*!
 * The relay byte of a temperature module, model 1.
 *
 * Low nibble: relay states (bit 0 relay 0, bit 1 relay 1). High nibble: the
 * change mask of a write (bit 4 relay 0, bit 5 relay 1), so a write names the
 * relays it changes and leaves the others alone. Only relays 0 and 1 exist:
 * other indices read as false and change nothing.
 */
class cRelaysStatus
{
public:
    static constexpr int RelayCount = 2;

    cRelaysStatus() = default;
    //! States outside the low nibble are dropped: they would name relays to change.
    cRelaysStatus(uint8_t mask, uint8_t states)
        : m_byte(uint8_t(((mask & 0x0F) << 4) | (states & 0x0F)))
    {
    }

    static cRelaysStatus fromByte(uint8_t byte)
    {
        cRelaysStatus status;
        status.m_byte = byte;
        return status;
    }
    explicit operator uint8_t() const { return m_byte; }
    uint8_t toByte() const { return m_byte; }

    bool operator[](int index) const
    {
        return isRelay(index) && ((m_byte >> index) & 1);
    }

    //! Marks relay \a index for change and gives it the state \a value.
    void setValue(uint8_t index, bool value)
    {
        if (!isRelay(index))
            return;
        const uint8_t state = uint8_t(1u << index);
        m_byte |= uint8_t(state << 4);
        m_byte = value ? uint8_t(m_byte | state) : uint8_t(m_byte & ~state);
    }

    void clearMask() { m_byte &= 0x0F; }

    bool operator==(const cRelaysStatus &other) const { return m_byte == other.m_byte; }
    bool operator!=(const cRelaysStatus &other) const { return m_byte != other.m_byte; }

private:
    static bool isRelay(int index) { return index >= 0 && index < RelayCount; }

    uint8_t m_byte = 0;
};

static_assert(sizeof(cRelaysStatus) == 1, "cRelaysStatus is exactly the relay byte");

template<>
struct ZkByteCoded<cRelaysStatus> : std::true_type
{
    static quint8 toByte(const cRelaysStatus &value) { return value.toByte(); }
    static cRelaysStatus fromByte(quint8 byte) { return cRelaysStatus::fromByte(byte); }
};

//! Two relay states in the catalogue; a write names only the relays it is given.
template<>
struct PropertyForm<cRelaysStatus>
{
    static constexpr bool isRecord = false;
    static constexpr PropertyInfo::Type type = PropertyInfo::Relays;
    static QVariant toVariant(const cRelaysStatus &value) { return PropertyValue::fromRelays(value[0], value[1]); }
    static bool fromVariant(const QVariant &v, cRelaysStatus *out, QString *why)
    {
        quint8 mask = 0;
        quint8 states = 0;
        if (!PropertyValue::toRelays(v, &mask, &states, why))
            return false;
        *out = cRelaysStatus(mask, states);
        return true;
    }
};

Q_DECLARE_METATYPE(cRelaysStatus)

#endif // CRELAYSSTATUS_H
