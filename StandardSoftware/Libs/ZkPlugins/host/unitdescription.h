#ifndef UNITDESCRIPTION_H
#define UNITDESCRIPTION_H

#include "busmodule.h"
#include "modulecatalogue.h"
#include "valuedescription.h"
#include "valuequality.h"
#include "zkplugins_export.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

/*!
 * The lab's description of one control unit, read from its YAML file: a name
 * for the unit and, per bus address, the module's kind, a label, and per
 * value a label, unit, display format, writable range and warning and alarm
 * bounds. The modules do not know what they measure; the lab does, and every
 * front end reads it from here. Without a file, nothing is described and
 * every value keeps its name and the catalogue's format.
 *
 *     unit: Cryostat 1
 *     modules:
 *       3:
 *         kind: TEMP-M0
 *         label: Sample stage
 *         values:
 *           dataValue0: {label: Stage 1, unit: K, format: "%.3f", alarm: [null, 4.5]}
 *           dataValue2: {label: Heater setpoint, unit: K, range: [0, 10]}
 *
 * An element of a list value is named "name[i]" and inherits what the file
 * says of the whole list; a field of a record is named as its own property.
 * A file with any error is refused whole: the error names the file, the line
 * and the key. A value type: copy it freely, from any thread.
 */
class ZKPLUGINS_EXPORT UnitDescription
{
public:
    //! Reads and parses \a path; \a out is left as it was on failure.
    static bool load(const QString &path, UnitDescription *out, QString *error);
    //! Parses \a yaml, naming \a fileName in errors ("unit.yaml:7: unknown key
    //! \"colour\" in value dataValue0"); \a out is left as it was on failure.
    static bool parse(const QByteArray &yaml, const QString &fileName, UnitDescription *out, QString *error);

    bool isEmpty() const { return m_modules.isEmpty() && m_unitName.isEmpty(); }
    //! The file it was loaded from; empty for a parsed text.
    QString path() const { return m_path; }
    //! The file's "unit:", or empty.
    QString unitName() const { return m_unitName; }
    QList<int> addresses() const { return m_modules.keys(); }
    //! The "kind:" written for \a address (as ModuleCatalogue::kindName()), or empty.
    QString moduleKind(int address) const;
    QString moduleLabel(int address) const;
    //! The value names described for \a address, in file order.
    QStringList describedValues(int address) const;

    //! What is known of value \a name of the module of \a kind at \a address:
    //! the file's description (an element's merged over its list's), with the
    //! catalogue's format where the file gives none. Never fails.
    ValueDescription value(int address, const QString &name, ModuleKind kind) const;
    //! The quality of \a value of \a name: each element of a list by its own
    //! description, the worst counts.
    ValueQuality quality(int address, const QString &name, ModuleKind kind, const QVariant &value,
                         bool answered) const;
    //! Whether a write of \a value to \a name keeps the described ranges: a
    //! list element by element, a record field by field. \a why may be null.
    bool accepts(int address, const QString &name, ModuleKind kind, const QVariant &value, QString *why) const;

    //! One text per module of \a found whose kind differs from the file's "kind:".
    QStringList kindMismatches(const QList<BusModule> &found) const;
    //! A starting file for \a modules: every readable value listed with an
    //! empty label and unit, the measured ones first (zk-scan --describe).
    //! It loads back as it is.
    static QByteArray skeleton(const QList<BusModule> &modules, const QString &unitName = QString());

private:
    struct Module
    {
        QString kind;
        QString label;
        QStringList order;
        QHash<QString, ValueDescription> values;
    };

    QString m_path;
    QString m_unitName;
    QMap<int, Module> m_modules;

    friend class UnitDescriptionParser;
};

#endif // UNITDESCRIPTION_H
