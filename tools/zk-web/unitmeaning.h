#ifndef UNITMEANING_H
#define UNITMEANING_H

#include "modulecatalogue.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

class BusSession;
namespace YAML {
class Node;
}

/*!
 * What zk-web needs of a unit's description file: labels, units, display
 * formats, writable ranges and the warning and alarm bounds, the quality a
 * value has by them, and what a module kind can do. The one place zk-web
 * asks; it stands in for the library's unit description until that is in
 * the library, so that switching over touches this class only.
 */
class UnitMeaning
{
public:
    enum class Quality { Valid, Warning, Alarm, Invalid };

    struct Value
    {
        QString label;
        QString unit;
        QString format;
        std::optional<double> rangeLow, rangeHigh;
        std::optional<double> warningLow, warningHigh;
        std::optional<double> alarmLow, alarmHigh;
        bool described = false; //!< the file says something about it

        bool hasRange() const { return rangeLow || rangeHigh; }
        //! Invalid when unanswered; numbers outside the alarm bounds are an
        //! alarm, else outside the warning bounds a warning; text is valid.
        Quality quality(const QVariant &value, bool answered) const;
        //! False, with why in \a why, for a number outside the range.
        bool accepts(const QVariant &value, const QString &name, QString *why) const;
    };

    //! False with "file:line: ..." in \a error; nothing is taken then.
    static bool load(const QString &path, UnitMeaning *out, QString *error);
    static bool parse(const QByteArray &yaml, const QString &fileName, UnitMeaning *out, QString *error);

    bool isEmpty() const { return m_modules.isEmpty() && m_unitName.isEmpty(); }
    QString path() const { return m_path; }
    QString unitName() const { return m_unitName; }
    QString moduleLabel(int address) const;
    //! Never fails: an undescribed value has empty texts and no bounds.
    Value value(int address, const QString &name, ModuleKind kind) const;
    //! Hands the description to the session where the session applies it.
    void applyTo(BusSession *session) const;

    static QString qualityName(Quality quality);
    //! What a module of \a kind can do: "recycle", "relayOff".
    static QStringList processes(ModuleKind kind);

private:
    struct Module
    {
        QString label;
        QMap<QString, Value> values;
    };
    void parseModules(const YAML::Node &modules);
    static Value parseValue(const YAML::Node &node, const QString &name);
    QString m_path;
    QString m_unitName;
    QMap<int, Module> m_modules;
};

#endif // UNITMEANING_H
