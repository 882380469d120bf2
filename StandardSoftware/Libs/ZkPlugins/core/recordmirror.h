#ifndef RECORDMIRROR_H
#define RECORDMIRROR_H

#include "abstractdriver.h"
#include "callbacktable.h"
#include "driverproperty_p.h"
#include "propertycatalogue.h"
#include "recordlayout.h"

#include <functional>
#include <memory>
#include <vector>

/*!
 * Keeps a whole-record property and the properties of its fields equal.
 *
 * A driver declares the mirror once, as a table:
 *
 *     RecordMirror<ZK5HTM0V0_Data_t>(m_data, [this](const auto &r) { updateData(r); })
 *             .field(m_dataValue0, &ZK5HTM0V0_Data_t::value0)
 *             .field(m_dataFlag, &ZK5HTM0V0_Data_t::flag);
 *
 * and the mirror installs the callbacks: a reply to the record's getter
 * spreads the record into the field properties (in declaration order, locally,
 * so no field callback fires) and publishes it once; a reply to a field's
 * getter merges that field into the stored record and publishes the record.
 * Either way every reply is published exactly once. Publishing is the
 * driver's business, typically storing the record and emitting a signal.
 *
 * The same table names the record in the driver's catalogue: the record and
 * its fields form the group named after the record's property, and the
 * record's map form holds the fields declared here under their property
 * names. Properties made without a name (not by addProperty()) stay out.
 * A record of measured values says so with live(), before its fields: the
 * record and every field are then live (polled by default, in one question).
 */
template<typename Record>
class RecordMirror
{
public:
    using Publish = std::function<void(const Record &)>;

    template<typename RecordProperty>
    RecordMirror(RecordProperty *record, Publish publish)
        : m_state(std::make_shared<State>())
    {
        static_assert(std::is_same_v<typename RecordProperty::ValueType, Record>,
                      "the record property holds the mirrored record");
        if (PropertyCatalogue::Entry *entry = catalogueEntry(record)) {
            entry->group = entry->name;
            m_group = entry->name;
            m_entry = entry;
            m_layout = std::static_pointer_cast<RecordLayout<Record>>(entry->layout);
        }
        m_state->read = [record] { return record->currentValue(); };
        m_state->publish = std::move(publish);
        record->receivedCallbacks()->add([state = m_state] {
            const Record received = state->read();
            for (const auto &spread : state->spreads)
                spread(received);
            state->publish(received);
        });
    }

    //! The record holds measured values: it and the fields declared after this are live.
    RecordMirror &live()
    {
        m_live = true;
        if (m_entry)
            m_entry->live = true;
        return *this;
    }

    template<typename FieldProperty, typename Field>
    RecordMirror &field(FieldProperty *property, Field Record::*member)
    {
        if (PropertyCatalogue::Entry *entry = catalogueEntry(property); entry && m_layout) {
            entry->group = m_group;
            entry->live = m_live;
            m_layout->addField(entry->name, member);
        }
        m_state->spreads.push_back(
                [property, member](const Record &record) { property->setCurrentValue(record.*member); });
        property->receivedCallbacks()->add([state = m_state, property, member] {
            Record record = state->read();
            record.*member = property->currentValue();
            state->publish(record);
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

    struct State
    {
        std::function<Record()> read;
        Publish publish;
        std::vector<std::function<void(const Record &)>> spreads;
    };
    std::shared_ptr<State> m_state;
    QString m_group;
    PropertyCatalogue::Entry *m_entry = nullptr; // the record's own, owned by the catalogue
    bool m_live = false;
    std::shared_ptr<RecordLayout<Record>> m_layout;
};

#endif // RECORDMIRROR_H
