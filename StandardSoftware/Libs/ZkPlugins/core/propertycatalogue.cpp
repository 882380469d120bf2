/*
 * Holds a driver's property entries in registration order, each owned by a unique_ptr and indexed
 * by name in a hash. It also holds a separate ordered list of commands. Because each entry lives
 * on the heap, the pointers kept in the hash and those returned by add() and find() stay valid as
 * more entries are added. infos() turns every entry into a PropertyInfo in that same order.
 */
#include "propertycatalogue.h"

#include "driverproperty_p.h"

PropertyCatalogue::Entry &PropertyCatalogue::add(Entry entry)
{
    // Re-registering overwrites in place: the entry keeps its position, and the hash pointer stays
    // valid under the same name key.
    if (Entry *earlier = find(entry.name)) {
        *earlier = std::move(entry);
        return *earlier;
    }
    m_entries.push_back(std::make_unique<Entry>(std::move(entry)));
    Entry *added = m_entries.back().get();
    m_byName.insert(added->name, added);
    return *added;
}

PropertyCatalogue::Entry *PropertyCatalogue::find(const QString &name)
{
    return m_byName.value(name, nullptr);
}

const PropertyCatalogue::Entry *PropertyCatalogue::find(const QString &name) const
{
    return m_byName.value(name, nullptr);
}

PropertyCatalogue::Entry *PropertyCatalogue::findProperty(const void *property)
{
    for (const auto &entry : m_entries) {
        // A null argument never matches, even though entries without a typed property hold null.
        if (property && entry->property == property)
            return entry.get();
    }
    return nullptr;
}

QList<PropertyInfo> PropertyCatalogue::infos() const
{
    QList<PropertyInfo> list;
    list.reserve(qsizetype(m_entries.size()));
    for (const auto &entry : m_entries)
        list.append(info(*entry));
    return list;
}

PropertyInfo PropertyCatalogue::info(const Entry &entry)
{
    PropertyInfo info;
    info.name = entry.name;
    // An entry without a group is reported as its own group: name "offset" with an empty group
    // gives group "offset".
    info.group = entry.group.isEmpty() ? entry.name : entry.group;
    info.type = entry.type;
    info.access = entry.access;
    info.live = entry.live;
    info.format = PropertyInfo::defaultFormat(info.type);
    // Only the codes of what the property offers: an exchange that reads its
    // reply under the setter's code has no getter for the catalogue.
    if (entry.codes && info.isReadable())
        info.getterCode = entry.codes->getterCode();
    if (entry.codes && info.isWritable())
        info.setterCode = entry.codes->setterCode();
    info.description = PropertyInfo::describe(info);
    return info;
}

void PropertyCatalogue::addCommand(const QString &name, DriverProperty_p *property)
{
    // A linear search keeps the list in registration order, which commandNames() reports.
    for (Command &command : m_commands) {
        if (command.name == name) {
            command.property = property;
            return;
        }
    }
    m_commands.append({name, property});
}

const PropertyCatalogue::Command *PropertyCatalogue::findCommand(const QString &name) const
{
    for (const Command &command : m_commands) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

QStringList PropertyCatalogue::commandNames() const
{
    QStringList names;
    for (const Command &command : m_commands)
        names.append(command.name);
    return names;
}
