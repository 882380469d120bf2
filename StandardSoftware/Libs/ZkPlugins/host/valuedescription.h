#ifndef VALUEDESCRIPTION_H
#define VALUEDESCRIPTION_H

#include "valuequality.h"
#include "zkplugins_export.h"

#include <QString>
#include <QVariant>

#include <optional>

/*!
 * What the lab says about one value of one module: its label, unit, display
 * format, the bounds a write must keep (range) and the bounds of its quality
 * (warning, alarm). A side left open is an empty optional. UnitDescription
 * makes these from the lab's file; an undescribed value has only its name
 * and the catalogue's format.
 *
 * Numbers are checked, one by one in a list or pair; anything else (text,
 * flags, records) is always valid and always accepted here.
 */
struct ZKPLUGINS_EXPORT ValueDescription
{
    QString name;   //!< "dataValue2", "channelValue0[1]": what messages name
    QString label;  //!< for people; empty when the file gives none
    QString unit;
    QString format; //!< printf style, one conversion: the file's, else the catalogue's default
    std::optional<double> rangeLow, rangeHigh;     //!< what a write may send
    std::optional<double> warningLow, warningHigh;
    std::optional<double> alarmLow, alarmHigh;

    bool hasRange() const { return rangeLow || rangeHigh; }
    bool hasWarning() const { return warningLow || warningHigh; }
    bool hasAlarm() const { return alarmLow || alarmHigh; }

    //! Invalid when unanswered, no value or not a number (NaN); Alarm beyond an
    //! alarm bound, else Warning beyond a warning bound, else Valid. A value on
    //! a bound is inside, also the float nearest to it (modules report
    //! floats). A list takes the worst quality of its numbers.
    ValueQuality quality(const QVariant &value, bool answered) const;
    //! False, with "11 is outside the range 0 to 10 K of dataValue2 (Heater
    //! setpoint)" in \a why (may be null), when a number of \a value lies
    //! outside the range (by the same rule at the bounds as quality()).
    bool accepts(const QVariant &value, QString *why) const;

    //! The label, or the name when there is none.
    QString displayName() const;
    //! \a value as text by the format, a list as "a / b / c"; what is no
    //! number as ValueText writes it. Without the unit.
    QString formatValue(const QVariant &value) const;
    //! Whether \a format is a printf format fit for a number: literal text,
    //! "%%", and exactly one conversion of d, i, u, o, x, X, e, E, f, F, g, G
    //! with flags, a width and a precision of at most two digits each (no
    //! length modifier, no "*"). \a why (may be null) says what is wrong.
    static bool checkFormat(const QString &format, QString *why);
    //! The worse of two qualities (Invalid worst, then Alarm, Warning).
    static ValueQuality worse(ValueQuality a, ValueQuality b);
};

#endif // VALUEDESCRIPTION_H
