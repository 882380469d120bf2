/*
 * Defines AbstractDriver::addProperty(), which makes a driver property, keeps it among the
 * driver's owned properties and enters it in the driver's catalogue. PropertyAccessOf gives each
 * property class its catalogue access at compile time. PropertyForm and ZkValueCodec then give the
 * entry closures that turn the property's stored bytes into the QVariant form PropertyInfo
 * documents, and back. A readable entry gets a fetch that sends the getter code; a writable one
 * gets a store and a write that send the setter code. Both report through the Done callback, while
 * commands skip the value closures entirely.
 */
#ifndef PROPERTYREGISTRATION_H
#define PROPERTYREGISTRATION_H

// AbstractDriver::addProperty(): kept out of abstractdriver.h so that users
// of a driver do not compile the catalogue's machinery; drivers include it
// in their sources.

#include "abstractdriver.h"
#include "drivercommand.h"
#include "driverproperty.h"
#include "driverpropertyreadonly.h"
#include "driverpropertywriteonly.h"
#include "propertycatalogue.h"
#include "propertyform.h"
#include "recordlayout.h"
#include "zkvaluecodec.h"

#include <type_traits>

//! The catalogue access of each property class.
template<typename Property>
struct PropertyAccessOf;

template<typename T>
struct PropertyAccessOf<DriverProperty<T>>
{
    static constexpr PropertyInfo::Access access = PropertyInfo::ReadWrite;
};

template<typename T>
struct PropertyAccessOf<DriverPropertyReadOnly<T>>
{
    static constexpr PropertyInfo::Access access = PropertyInfo::Read;
};

// A write-only bool is a status-bit switch; any other write-only value type, such as a float, is
// plain Write.
template<typename T>
struct PropertyAccessOf<DriverPropertyWriteOnly<T>>
{
    static constexpr PropertyInfo::Access access =
            std::is_same_v<T, bool> ? PropertyInfo::Switch : PropertyInfo::Write;
};

template<typename Property>
Property *AbstractDriver::addProperty(const QString &name, quint8 getterCode, quint8 setterCode,
                                      const QString &group)
{
    auto *property = new Property(this, getterCode, setterCode);
    // The base pointer goes into m_ownedProperties before the catalogue is touched, so commands
    // and valued properties are kept the same way.
    DriverProperty_p *raw = base(property);
    m_ownedProperties.emplace_back(raw);

    // Commands carry no value, so they get only a name in the catalogue and none of the conversion
    // closures below.
    if constexpr (std::is_same_v<Property, DriverCommand>) {
        m_catalogue->addCommand(name, raw);
    } else {
        using T = typename Property::ValueType;
        using Form = PropertyForm<T>;
        using Codec = ZkValueCodec<T>;
        constexpr PropertyInfo::Access access = PropertyAccessOf<Property>::access;
        // These are constexpr per property class, so only the branches for the class's access are
        // compiled: a Read property has no store or write closure, and a Write or Switch property
        // has no fetch.
        constexpr bool readable = access == PropertyInfo::Read || access == PropertyInfo::ReadWrite;
        constexpr bool writable = access != PropertyInfo::Read;

        PropertyCatalogue::Entry entry;
        entry.name = name;
        entry.group = group;
        entry.type = Form::type;
        entry.access = access;
        // Both fields point at the one raw property, whose getter and setter codes the closures
        // below read when they send.
        entry.codes = raw;
        entry.property = raw;

        std::function<QVariant(const T &)> toVariant;
        std::function<bool(const QVariant &, T *, QString *)> fromVariant;
        // A record's map form comes from a layout shared by the entry and both closures, so fields
        // that RecordMirror adds to entry.layout later are seen without rebuilding the closures.
        if constexpr (Form::isRecord) {
            // Empty until RecordMirror declares the fields.
            auto layout = std::make_shared<RecordLayout<T>>();
            entry.layout = layout;
            toVariant = [layout](const T &value) { return layout->toVariant(value); };
            fromVariant = [layout](const QVariant &value, T *out, QString *why) {
                return layout->fromVariant(value, out, why);
            };
        } else {
            toVariant = [](const T &value) { return Form::toVariant(value); };
            fromVariant = [](const QVariant &value, T *out, QString *why) {
                return Form::fromVariant(value, out, why);
            };
        }

        if constexpr (readable) {
            entry.plainFetch = true;
            // A fetch sends the getter code with an empty payload; an answer gives None, and no
            // answer gives NoAnswer with the reason passed on.
            entry.fetchAsync = [raw](int attempts, PropertyCatalogue::Entry::Done done) {
                raw->sendAsync(raw->getterCode(), QByteArray(), attempts,
                               [done = std::move(done)](bool answered, const QString &why) {
                                   done(answered ? PropertyError::None : PropertyError::NoAnswer, why);
                               });
            };
        }
        // A readable value is what the module last reported (or was set
        // locally); a write-only one is what was last sent.
        entry.value = [raw, toVariant]() -> QVariant {
            // Because readable is constexpr, a ReadWrite property shows the last reported data and
            // a Write or Switch property the last sent data. An empty buffer, with nothing
            // received or sent yet, gives an invalid QVariant rather than a decoded zero.
            const QByteArray data = readable ? raw->currentData() : raw->sentData();
            if (data.isEmpty())
                return QVariant();
            return toVariant(Codec::decode(data));
        };
        if constexpr (writable) {
            entry.plainStore = [raw, fromVariant](const QVariant &value, QByteArray *payload, QString *why) {
                // The value is converted before anything changes, so a bad value leaves the sent
                // data as it was. On success the encoded bytes become both the payload and the
                // sent data, so value() of a write-only property reports it before the module
                // answers.
                T typed{};
                if (!fromVariant(value, &typed, why))
                    return false;
                *payload = Codec::encode(typed);
                raw->setSentData(*payload);
                return true;
            };
            // The write reuses plainStore, so a rejected value is reported as BadValue and nothing
            // is sent; only a stored value goes out under the setter code with the caller's
            // attempts count.
            entry.writeAsync = [raw, store = entry.plainStore](const QVariant &value, int attempts,
                                                               PropertyCatalogue::Entry::Done done) {
                QByteArray payload;
                QString why;
                if (!store(value, &payload, &why)) {
                    done(PropertyError::BadValue, why);
                    return;
                }
                raw->sendAsync(raw->setterCode(), payload, attempts,
                               [done = std::move(done)](bool answered, const QString &why) {
                                   done(answered ? PropertyError::None : PropertyError::NoAnswer, why);
                               });
            };
        }
        m_catalogue->add(std::move(entry));
    }
    return property;
}

#endif // PROPERTYREGISTRATION_H
