#ifndef PROPERTYCATALOGUE_H
#define PROPERTYCATALOGUE_H

#include "propertyinfo.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

class DriverProperty_p;

/*!
 * A driver's list of named properties, filled where the driver registers
 * each property (AbstractDriver::addProperty(), RecordMirror, and drivers
 * with values of their own such as TempDriverM1) and read through
 * AbstractDriver's properties(), readProperty() and writeProperty().
 *
 * Each entry carries what it takes to serve the property by name, so the
 * catalogue never needs to know a property's C++ type.
 */
class PropertyCatalogue
{
public:
    struct Entry
    {
        QString name;
        QString group; //!< empty: the property is its own group
        PropertyInfo::Type type = PropertyInfo::Float;
        PropertyInfo::Access access = PropertyInfo::Read;
        //! A measured value (PropertyInfo::live), or a record of them.
        bool live = false;
        //! Where the getter and setter codes are read from (they may change).
        const DriverProperty_p *codes = nullptr;
        //! The end of an asynchronous fetch or write: None, BadValue or NoAnswer,
        //! with the reason.
        using Done = std::function<void(PropertyError error, const QString &why)>;
        //! Asks the module, up to the given attempts, without waiting.
        std::function<void(int attempts, Done done)> fetchAsync;
        //! A fetch is one question, the getter code of codes with no payload,
        //! and value() is current once its answer reached the driver.
        bool plainFetch = false;
        //! Checks and sends a value without waiting.
        std::function<void(const QVariant &, int attempts, Done done)> writeAsync;
        //! When a write is one question, the setter code of codes with a
        //! payload: checks the value and makes it the one being sent (false,
        //! with the reason, for a bad value). Empty for names written otherwise.
        std::function<bool(const QVariant &, QByteArray *payload, QString *why)> plainStore;
        //! Asks the module, up to the given attempts; true when it answered.
        //! Entries with a fetchAsync need none: the wait is made from it.
        std::function<bool(int attempts)> fetch;
        //! The value held now, invalid when there is none yet.
        std::function<QVariant()> value;
        //! Checks and sends a value: None, BadValue (reason in the string)
        //! or NoAnswer.
        std::function<PropertyError(const QVariant &, int attempts, QString *why)> write;
        //! A record's RecordLayout, for RecordMirror to fill.
        std::shared_ptr<void> layout;
        //! The typed property the entry serves, if any: mirrors find entries by it.
        const void *property = nullptr;
    };

    struct Command
    {
        QString name;
        DriverProperty_p *property = nullptr; //!< sent with its setter code, no payload
    };

    PropertyCatalogue() = default;
    PropertyCatalogue(const PropertyCatalogue &) = delete;
    PropertyCatalogue &operator=(const PropertyCatalogue &) = delete;

    //! A name registered again replaces the earlier entry in its place.
    Entry &add(Entry entry);
    Entry *find(const QString &name);
    const Entry *find(const QString &name) const;
    Entry *findProperty(const void *property);

    //! A name registered again replaces the earlier command.
    void addCommand(const QString &name, DriverProperty_p *property);
    const Command *findCommand(const QString &name) const;
    QStringList commandNames() const;

    QList<PropertyInfo> infos() const;
    static PropertyInfo info(const Entry &entry);

private:
    std::vector<std::unique_ptr<Entry>> m_entries;
    QHash<QString, Entry *> m_byName;
    QList<Command> m_commands;
};

#endif // PROPERTYCATALOGUE_H
