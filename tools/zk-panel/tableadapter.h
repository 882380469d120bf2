/*
 * Builds a module adapter from a list of rows, each reading one value from the owned driver and
 * optionally parsing and writing text to it. The static field() overloads pick what a row can do
 * from the kind of property accessor passed in. values() walks the rows to report every value, and
 * write() finds a row by its full name and runs its setter. poll() and readConstants() forward to
 * the exchanges given at construction.
 */
#ifndef TABLEADAPTER_H
#define TABLEADAPTER_H

#include "driverproperty.h"
#include "driverpropertyreadonly.h"
#include "driverpropertywriteonly.h"
#include "moduleadapter.h"
#include "valuetext.h"
#include "zkiointerface.h"

#include <QList>
#include <QString>

#include <functional>
#include <type_traits>

class TempDriverM1;

/*!
 * A ModuleAdapter that is a table: each row reads one value from the driver's
 * stored state and, when it has a setter, parses and writes it. A module kind
 * is then a list of rows plus its poll and constants reads.
 */
template<typename Driver>
class TableAdapter : public ModuleAdapter
{
public:
    struct Row {
        QString group;
        QString name;
        bool plotted = false;
        std::function<QVariant(Driver &)> read;                     //!< empty: write-only
        std::function<WriteResult(Driver &, const QString &)> write; //!< empty: read-only
    };
    using Exchange = std::function<bool(Driver &)>;

    // The driver is owned by the adapter and gets its link and bus address here, before any poll
    // or write can reach it.
    TableAdapter(zkIOInterface *link, quint8 address, QList<Row> rows, Exchange poll, Exchange constants)
        : m_rows(std::move(rows))
        , m_poll(std::move(poll))
        , m_constants(std::move(constants))
    {
        m_driver.setIOInterface(link);
        m_driver.setAddress(address);
    }

    CommonDriver *driver() override { return &m_driver; }
    // With no poll exchange, polling counts as successful; readConstants() below behaves the same.
    bool poll() override { return m_poll ? m_poll(m_driver) : true; }
    bool readConstants() override { return m_constants ? m_constants(m_driver) : true; }

    FieldValues values() const override
    {
        FieldValues values;
        for (const Row &row : m_rows) {
            FieldValue value;
            value.group = row.group;
            value.name = row.name;
            // values() is const but a row's reader takes a mutable driver, hence the const_cast. A
            // write-only row leaves the value empty.
            if (row.read)
                value.value = row.read(const_cast<Driver &>(m_driver));
            // A row is writable exactly when it has a setter.
            value.writable = bool(row.write);
            value.plotted = row.plotted;
            values.append(value);
        }
        return values;
    }

    // Matching uses the full "group.name" text built by namedRow(), and the first row with that
    // name decides. A read-only row answers UnknownField, just like a name no row has.
    WriteResult write(const QString &name, const QString &text) override
    {
        for (const Row &row : m_rows) {
            if (row.name == name)
                return row.write ? row.write(m_driver, text) : WriteResult::UnknownField;
        }
        return WriteResult::UnknownField;
    }

    TempDriverM1 *temperatureM1() override
    {
        // Only the adapter whose driver type is TempDriverM1 compiles the pointer return; every
        // other type returns null.
        if constexpr (std::is_same_v<Driver, TempDriverM1>)
            return &m_driver;
        return nullptr;
    }

    // Rows for the driver's properties; the property class decides what the row can do.

    template<typename T>
    static Row field(const char *group, const char *name, DriverProperty<T> *(Driver::*property)() const,
                     bool plotted = false)
    {
        Row row = namedRow(group, name, plotted);
        row.read = reader(property);
        row.write = writer<T>(property);
        return row;
    }

    template<typename T>
    static Row field(const char *group, const char *name, DriverPropertyReadOnly<T> *(Driver::*property)() const,
                     bool plotted = false)
    {
        Row row = namedRow(group, name, plotted);
        row.read = reader(property);
        return row;
    }

    // A write-only row is never plotted, whatever the caller passes, since it has no value to
    // draw.
    template<typename T>
    static Row field(const char *group, const char *name, DriverPropertyWriteOnly<T> *(Driver::*property)() const,
                     bool = false)
    {
        Row row = namedRow(group, name, false);
        row.write = writer<T>(property);
        return row;
    }

private:
    static Row namedRow(const char *group, const char *name, bool plotted)
    {
        // The row name is qualified by its group. Group "Heater" and name "setpoint" give
        // "Heater.setpoint", which is the name write() expects.
        return Row{QString::fromLatin1(group), QString::fromLatin1(group) + QLatin1Char('.') + QLatin1String(name),
                   plotted, {}, {}};
    }

    template<typename Property>
    static auto reader(Property *(Driver::*property)() const)
    {
        return [property](Driver &driver) { return ValueText::toVariant((driver.*property)()->currentValue()); };
    }

    template<typename T, typename Property>
    static auto writer(Property *(Driver::*property)() const)
    {
        return [property](Driver &driver, const QString &text) {
            // Parsing happens before anything reaches the bus, so text that fails to parse yields
            // BadValue and sends nothing.
            T value{};
            if (!ValueText::parse(text, &value))
                return WriteResult::BadValue;
            bool ok = false;
            (driver.*property)()->setValueSync(value, &ok, WriteAttempts);
            // The property's synchronous set reports through ok whether the module acknowledged
            // within its attempts.
            return ok ? WriteResult::Acknowledged : WriteResult::NoAnswer;
        };
    }

    Driver m_driver;
    QList<Row> m_rows;
    Exchange m_poll;
    Exchange m_constants;
};

#endif // TABLEADAPTER_H
