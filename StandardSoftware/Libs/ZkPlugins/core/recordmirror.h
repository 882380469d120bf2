#ifndef RECORDMIRROR_H
#define RECORDMIRROR_H

#include "callbacktable.h"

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
        m_state->read = [record] { return record->currentValue(); };
        m_state->publish = std::move(publish);
        record->receivedCallbacks()->add([state = m_state] {
            const Record received = state->read();
            for (const auto &spread : state->spreads)
                spread(received);
            state->publish(received);
        });
    }

    template<typename FieldProperty, typename Field>
    RecordMirror &field(FieldProperty *property, Field Record::*member)
    {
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
    struct State
    {
        std::function<Record()> read;
        Publish publish;
        std::vector<std::function<void(const Record &)>> spreads;
    };
    std::shared_ptr<State> m_state;
};

#endif // RECORDMIRROR_H
