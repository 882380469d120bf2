/*
 * Sets and reads the presentation side of Tango attributes: labels, units, formats, ranges, and
 * alarm and warning bounds. userValues asks the Tango database which attribute properties a user
 * has set, on the device or its class. apply then writes a ValueDescription into the attribute's
 * configuration, in memory only, wherever the user has not set a value. effective reads the
 * configuration back into a ValueDescription, and qualityText uses one to explain a warning or
 * alarm in words.
 */
#include "attributemeaning.h"

#include <QLocale>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

namespace {

std::string lower(std::string text)
{
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Tango's word for a property nobody set.
bool unset(const char *text)
{
    // A null pointer counts as empty, so it is unset as well.
    const std::string value = text ? text : "";
    return value.empty() || value == Tango::AlrmValueNotSpec || value == Tango::NotANumber;
}

std::optional<double> number(const char *text)
{
    if (unset(text))
        return std::nullopt;
    bool ok = false;
    // Surrounding whitespace is allowed; text that does not parse as a number gives nullopt, like
    // an unset value.
    const double value = QString::fromUtf8(text).trimmed().toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

QString numberText(double value)
{
    // Prints the shortest text that reads back as the same double, e.g. 0.1 as "0.1".
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// Where bounds mean something: numbers, one by one in a spectrum.
bool numeric(const AttributeSpec &spec)
{
    // Merged text attributes are DevString and have no bounds, even where the property itself is
    // numeric.
    return !spec.isText
        && (spec.tangoType == Tango::DEV_DOUBLE || spec.tangoType == Tango::DEV_ULONG
            || spec.tangoType == Tango::DEV_UCHAR);
}

// A bound as the attribute's type writes it. Integers only take integers:
// below 2.5 is below 3 for them, above 200.5 above 200; a bound no value of
// the type can cross is no bound.
std::string boundText(const AttributeSpec &spec, const std::optional<double> &bound, bool low)
{
    if (!bound || std::isnan(*bound))
        return Tango::AlrmValueNotSpec;
    if (spec.tangoType == Tango::DEV_DOUBLE)
        return numberText(*bound).toStdString();
    const double largest = spec.tangoType == Tango::DEV_UCHAR ? 255.0 : 4294967295.0;
    // A low bound rounds up and a high bound rounds down: 2.5 becomes 3 and 200.5 becomes 200.
    const double whole = low ? std::ceil(*bound) : std::floor(*bound);
    // An unsigned value cannot go below 0 or above 255 (DevUChar) or 4294967295 (DevULong). A low
    // bound of 0 or less, or a high bound at or past the largest value, is therefore written as
    // not specified.
    if ((low && whole <= 0.0) || (!low && whole >= largest))
        return Tango::AlrmValueNotSpec;
    return numberText(whole).toStdString();
}

void collect(const Tango::DbData &data, AttributeMeaning::UserValues *out)
{
    // The database answer lists each attribute as a datum holding a property count, followed by
    // that many property datums. i advances through both levels, and the inner bound guards
    // against a short answer.
    for (size_t i = 0; i < data.size();) {
        const std::string attribute = lower(data[i].name);
        long count = 0;
        // The count is extracted from a copy because data is const.
        Tango::DbDatum datum = data[i];
        datum >> count;
        ++i;
        for (long k = 0; k < count && i < data.size(); ++k, ++i)
            (*out)[attribute].insert(lower(data[i].name));
    }
}

} // namespace

namespace AttributeMeaning {

UserValues userValues(Tango::DeviceImpl *device, const std::vector<std::string> &names)
{
    UserValues values;
    // With no database, or a file database, nothing counts as user-set, so apply owns every
    // property.
    if (!Tango::Util::_UseDb || Tango::Util::_FileDb || names.empty())
        return values;
    Tango::DbData asked;
    for (const std::string &name : names)
        asked.push_back(Tango::DbDatum(name));
    // The device and class answers are merged into one set, so a property set at either level
    // counts as the user's.
    Tango::DbData ofDevice = asked;
    device->get_db_device()->get_attribute_property(ofDevice);
    collect(ofDevice, &values);
    if (Tango::DbClass *ofClass = device->get_device_class()->get_db_class()) {
        Tango::DbData classData = asked;
        ofClass->get_attribute_property(classData);
        collect(classData, &values);
    }
    return values;
}

void apply(Tango::DeviceImpl *device, Tango::Attribute &attribute, const AttributeSpec &spec,
           const ValueDescription &value, const std::set<std::string> &user)
{
    Tango::AttributeConfig_5 config;
    attribute.get_properties(config);
    // The user set holds lowercase names from collect, and every name passed here is a lowercase
    // literal.
    const auto mine = [&](const char *property) { return user.count(property) == 0; };
    const auto set = [](CORBA::String_member &member, const std::string &text) {
        member = CORBA::string_dup(text.c_str());
    };

    // An empty label writes the attribute's name, which effective reads back as no label.
    if (mine("label"))
        set(config.label, value.label.isEmpty() ? attribute.get_name() : value.label.toStdString());
    if (mine("unit"))
        set(config.unit, value.unit.toStdString());
    // Only catalogue properties that have a description get one; recycle attributes keep Tango's
    // own.
    if (mine("description") && spec.source == AttributeSpec::Property && !spec.info.description.isEmpty())
        set(config.description, spec.info.description.toStdString());
    if (numeric(spec)) {
        if (mine("format") && !value.format.isEmpty())
            set(config.format, value.format.toStdString());
        const struct
        {
            const char *name;
            CORBA::String_member &member;
            const std::optional<double> &bound;
            bool low;
            bool range; // bounds what is written: nothing to a read-only attribute
        } bounds[] = {
            {"min_value", config.min_value, value.rangeLow, true, true},
            {"max_value", config.max_value, value.rangeHigh, false, true},
            {"min_alarm", config.att_alarm.min_alarm, value.alarmLow, true, false},
            {"max_alarm", config.att_alarm.max_alarm, value.alarmHigh, false, false},
            {"min_warning", config.att_alarm.min_warning, value.warningLow, true, false},
            {"max_warning", config.att_alarm.max_warning, value.warningHigh, false, false},
        };
        for (const auto &bound : bounds) {
            // Ranges limit what may be written, so a READ attribute gets none; alarm and warning
            // bounds apply to every numeric attribute. A missing bound writes the not-specified
            // text, which replaces any earlier bound.
            if (mine(bound.name) && (!bound.range || spec.writeType != Tango::READ))
                set(bound.member, boundText(spec, bound.bound, bound.low));
        }
    }

    // In memory only: what Tango would store goes nowhere, so the database
    // keeps holding the user's values alone.
    Tango::AutoTangoMonitor sync(&device->get_att_conf_monitor());
    // The monitor taken above serialises this change with the device's other attribute
    // configuration changes.
    std::vector<Tango::Attribute::AttPropDb> notStored;
    std::string deviceName = device->get_name();
    attribute.set_properties(config, deviceName, true, notStored);
}

ValueDescription effective(Tango::Attribute &attribute)
{
    Tango::AttributeConfig_3 config;
    attribute.get_properties(config);
    ValueDescription description;
    description.name = QString::fromStdString(attribute.get_name());
    const QString label = QString::fromUtf8(config.label.in());
    // A label equal to the name counts as no label, mirroring apply.
    if (label != description.name)
        description.label = label;
    const QString unit = QString::fromUtf8(config.unit.in());
    // An unset unit, or Tango's "No unit" text, is left empty.
    if (!unset(config.unit.in()) && unit != QLatin1String("No unit"))
        description.unit = unit;
    const QString format = QString::fromUtf8(config.format.in());
    // Only a format that ValueDescription accepts is carried over.
    if (ValueDescription::checkFormat(format, nullptr))
        description.format = format;
    description.rangeLow = number(config.min_value.in());
    description.rangeHigh = number(config.max_value.in());
    description.alarmLow = number(config.att_alarm.min_alarm.in());
    description.alarmHigh = number(config.att_alarm.max_alarm.in());
    description.warningLow = number(config.att_alarm.min_warning.in());
    description.warningHigh = number(config.att_alarm.max_warning.in());
    return description;
}

bool hasBounds(Tango::Attribute &attribute)
{
    // True when any alarm or warning level is set; min_value and max_value do not count.
    const auto &flags = attribute.is_alarmed();
    return flags.test(Tango::Attribute::min_level) || flags.test(Tango::Attribute::max_level)
        || flags.test(Tango::Attribute::min_warn) || flags.test(Tango::Attribute::max_warn);
}

Tango::AttrQuality tangoQuality(ValueQuality quality)
{
    switch (quality) {
    case ValueQuality::Valid:
        return Tango::ATTR_VALID;
    case ValueQuality::Warning:
        return Tango::ATTR_WARNING;
    case ValueQuality::Alarm:
        return Tango::ATTR_ALARM;
    case ValueQuality::Invalid:
        break;
    }
    // Invalid, and any value outside the enum, become ATTR_INVALID.
    return Tango::ATTR_INVALID;
}

std::string qualityText(const ValueDescription &description, const QVariant &value, ValueQuality quality)
{
    const bool alarm = quality == ValueQuality::Alarm;
    // Alarm uses the alarm bounds; every other quality uses the warning bounds.
    const std::optional<double> low = alarm ? description.alarmLow : description.warningLow;
    const std::optional<double> high = alarm ? description.alarmHigh : description.warningHigh;
    const QString unit = description.unit.isEmpty() ? QString() : QLatin1Char(' ') + description.unit;
    QString where;
    // A scalar is wrapped as a one-item list. Items that are not numbers are skipped, and only the
    // first item past a bound is named.
    const QVariantList numbers = value.typeId() == QMetaType::QVariantList ? value.toList() : QVariantList{value};
    for (const QVariant &item : numbers) {
        bool ok = false;
        const double n = item.toDouble(&ok);
        if (!ok)
            continue;
        if (low && n < *low) {
            where = QStringLiteral("below the %1 bound %2%3");
            where = where.arg(alarm ? QStringLiteral("alarm") : QStringLiteral("warning"), numberText(*low), unit);
            break;
        }
        if (high && n > *high) {
            where = QStringLiteral("above the %1 bound %2%3");
            where = where.arg(alarm ? QStringLiteral("alarm") : QStringLiteral("warning"), numberText(*high), unit);
            break;
        }
    }
    QString text = description.name;
    if (!description.label.isEmpty())
        text += QStringLiteral(" (%1)").arg(description.label);
    // E.g. with unit K and warningHigh 80, a value of 82 gives the formatted value plus " K",
    // followed by ", above the warning bound 80 K".
    text += QStringLiteral(" = %1%2").arg(description.formatValue(value).trimmed(), unit);
    if (!where.isEmpty())
        text += QStringLiteral(", ") + where;
    return text.toStdString();
}

} // namespace AttributeMeaning
