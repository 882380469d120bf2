/*
 * Converts a record to and from a QVariantMap using a list of fields gathered at run time. Each
 * addField() keeps the field's name and two closures that read or write one member through a
 * pointer-to-member and the PropertyForm of that member's type. toVariant() calls every getter.
 * fromVariant() refuses a non-map, any unknown key, any missing field and any field its form
 * rejects, and only then writes the whole record to out.
 */
#ifndef RECORDLAYOUT_H
#define RECORDLAYOUT_H

#include "propertyform.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>

/*!
 * The QVariant form of a record: a map from each field's property name to
 * the field's value. The fields are those RecordMirror declares for the
 * record, so the map has exactly the fields the driver mirrors; a record
 * written as a map must name every field and nothing else.
 */
template<typename Record>
class RecordLayout
{
public:
    template<typename Field>
    void addField(const QString &name, Field Record::*member)
    {
        m_fields.append({name,
                         [member](const Record &record) {
                             return PropertyForm<Field>::toVariant(record.*member);
                         },
                         [member](const QVariant &value, Record *record, QString *why) {
                             // The field converts into a fresh value and is assigned only on
                             // success.
                             Field field{};
                             if (!PropertyForm<Field>::fromVariant(value, &field, why))
                                 return false;
                             record->*member = field;
                             return true;
                         }});
    }

    QVariant toVariant(const Record &record) const
    {
        QVariantMap map;
        for (const Field &field : m_fields)
            map.insert(field.name, field.get(record));
        return map;
    }

    bool fromVariant(const QVariant &value, Record *out, QString *why) const
    {
        // A QVariantHash is also accepted and read through toMap(); anything else, an invalid
        // QVariant included, fails.
        if (value.typeId() != QMetaType::QVariantMap && value.typeId() != QMetaType::QVariantHash) {
            if (why)
                *why = QStringLiteral("a map of the record's fields expected");
            return false;
        }
        const QVariantMap map = value.toMap();
        // Unknown keys are checked before any field is converted, so a map with an extra key fails
        // even when every real field is valid; {value0, flag, x} fails on "x".
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (!hasField(it.key())) {
                if (why)
                    *why = QStringLiteral("the record has no field \"%1\"").arg(it.key());
                return false;
            }
        }
        // Fields convert into a local record, and out is assigned only after the last one
        // succeeds, so a failure partway leaves *out as it was. With no fields declared, only an
        // empty map passes, and it yields a value-initialised record.
        Record record{};
        for (const Field &field : m_fields) {
            if (!map.contains(field.name)) {
                if (why)
                    *why = QStringLiteral("field \"%1\" missing").arg(field.name);
                return false;
            }
            QString fieldWhy;
            if (!field.set(map.value(field.name), &record, &fieldWhy)) {
                if (why)
                    *why = QStringLiteral("field \"%1\": %2").arg(field.name, fieldWhy);
                return false;
            }
        }
        *out = record;
        return true;
    }

private:
    struct Field
    {
        QString name;
        std::function<QVariant(const Record &)> get;
        std::function<bool(const QVariant &, Record *, QString *)> set;
    };

    bool hasField(const QString &name) const
    {
        for (const Field &field : m_fields) {
            if (field.name == name)
                return true;
        }
        return false;
    }

    QList<Field> m_fields;
};

#endif // RECORDLAYOUT_H
