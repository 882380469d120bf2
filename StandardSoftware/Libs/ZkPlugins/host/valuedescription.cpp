/*
 * Checks, grades and prints module values against the lab's bounds and format. quality() and
 * accepts() both reduce a value to numbers with numberOf() and compare them with beyond(), which
 * counts the float nearest a bound as on it. A list is checked element by element, and anything
 * that is not a number passes. formatValue() parses the printf format with parseFormat() on every
 * call and prints each number with formatNumber(). checkFormat() runs the same parser without
 * keeping its result.
 */
#include "valuedescription.h"

#include "propertyform.h"
#include "valuetext.h"

#include <QLocale>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

// A value's number, when it is one: flags and text are none (a front end
// parses text with ValueText before it writes).
bool numberOf(const QVariant &value, double *number)
{
    // Returning false for text, flags and records makes every caller skip its bound checks for
    // them.
    if (!PropertyValue::isNumber(value))
        return false;
    *number = value.toDouble();
    return true;
}

QString numberText(double value)
{
    // Gives the shortest text that reads back as the same double, so 0.1 prints as "0.1".
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// "from 0 K", "0 to 10 K", "up to 10 K"
QString rangeText(const std::optional<double> &low, const std::optional<double> &high, const QString &unit)
{
    // The unit, when there is one, is set off by one space: bounds 0 and 10 with "K" give "0 to 10
    // K".
    const QString withUnit = unit.isEmpty() ? QString() : QLatin1Char(' ') + unit;
    if (low && high)
        return QStringLiteral("%1 to %2%3").arg(numberText(*low), numberText(*high), withUnit);
    if (low)
        return QStringLiteral("from %1%2").arg(numberText(*low), withUnit);
    return QStringLiteral("up to %1%2").arg(numberText(high.value_or(0.0)), withUnit);
}

// Past a bound. The modules report floats: the float nearest a bound (295.4
// read back as 295.399994) is on it, not past it, as a value written there
// is sent as that float.
bool past(double value, double bound, bool below)
{
    // A value inside or on the bound is not past it. The negated comparison also leaves NaN never
    // past, which is why callers test for NaN first.
    if (below ? !(value < bound) : !(value > bound))
        return false;
    constexpr double FloatMax = std::numeric_limits<float>::max();
    // Outside the float range there is no float to compare, so the strict comparison above
    // decides.
    if (std::fabs(value) > FloatMax || std::fabs(bound) > FloatMax)
        return true; // no float holds it: no module reported it
    // Example: low bound 295.4 and reading 295.399994. The reading is below 295.4, but both round
    // to the same float, so it counts as on the bound.
    return float(value) != float(bound);
}

bool beyond(double value, const std::optional<double> &low, const std::optional<double> &high)
{
    // An open side (empty optional) never counts, and both sides go through past(), so a value
    // exactly on either bound is inside.
    return (low && past(value, *low, true)) || (high && past(value, *high, false));
}

// A checked format: the literal text around its one conversion ("%%" made
// "%" already), and the conversion without its letter ("%-8.3").
struct Conversion
{
    QByteArray before;
    // Flags, width and precision with the leading '%', e.g. "%-8.3". The letter is added back when
    // printing, with an "ll" length before it for integers.
    QByteArray spec;
    char letter = 0;
    QByteArray after;
};

bool parseFormat(const QString &format, Conversion *out, QString *why)
{
    // Sets the reason only when a why pointer was given, and always yields false, so each check
    // can return fail(...) directly.
    const auto fail = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    const QByteArray bytes = format.toUtf8();
    Conversion conversion;
    bool found = false;
    // One pass over the UTF-8 bytes: literal bytes go to before until the conversion is found,
    // then to after. Example: "T=%-8.3f K" gives before "T=", spec "%-8.3", letter 'f' and after "
    // K".
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        QByteArray &literal = found ? conversion.after : conversion.before;
        if (c != '%') {
            literal.append(c);
            continue;
        }
        // A doubled percent is literal text, before or after the conversion, so "100%% %g" has
        // before "100% ".
        if (i + 1 < bytes.size() && bytes.at(i + 1) == '%') {
            literal.append('%');
            ++i;
            continue;
        }
        if (found)
            return fail(QStringLiteral("more than one conversion"));
        qsizetype j = i + 1;
        while (j < bytes.size() && QByteArray("-+ #0").contains(bytes.at(j)))
            ++j;
        int digits = 0;
        while (j < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes.at(j)))) {
            ++j;
            ++digits;
        }
        // At most two digits of width and of precision keep the output within the fixed buffers in
        // print().
        if (digits > 2)
            return fail(QStringLiteral("a width of more than two digits"));
        if (j < bytes.size() && bytes.at(j) == '.') {
            ++j;
            digits = 0;
            while (j < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes.at(j)))) {
                ++j;
                ++digits;
            }
            if (digits > 2)
                return fail(QStringLiteral("a precision of more than two digits"));
        }
        // The letter test also rejects length modifiers and "*": "%lf" stops at 'l' and fails,
        // quoting "%l".
        if (j >= bytes.size())
            return fail(QStringLiteral("a conversion without its letter"));
        const char letter = bytes.at(j);
        if (!QByteArray("diuoxXeEfFgG").contains(letter))
            return fail(QStringLiteral("\"%%%1\" is no conversion for a number (d, i, u, o, x, X, e, E, f, F, g, G)")
                                .arg(QString::fromUtf8(bytes.mid(i + 1, j - i))));
        conversion.spec = bytes.mid(i, j - i);
        conversion.letter = letter;
        found = true;
        // Continues after the letter; the loop's ++i steps past it.
        i = j;
    }
    if (!found)
        return fail(QStringLiteral("no conversion such as %g"));
    if (out)
        *out = conversion;
    return true;
}

QByteArray print(const QByteArray &spec, double value)
{
    std::vector<char> buffer(512); // two-digit widths and precisions: a double fits
    const int written = std::snprintf(buffer.data(), buffer.size(), spec.constData(), value);
    // snprintf returns the length it wanted to write. The copy is capped at what fits before the
    // terminator, and a negative result gives empty text.
    return written < 0 ? QByteArray() : QByteArray(buffer.data(), qMin(written, int(buffer.size()) - 1));
}

// Chosen by the argument type, long long or unsigned long long, so the value passed matches the
// "ll" length the caller put in spec.
template<typename Integer>
QByteArray print(const QByteArray &spec, Integer value)
{
    std::vector<char> buffer(128);
    const int written = std::snprintf(buffer.data(), buffer.size(), spec.constData(), value);
    return written < 0 ? QByteArray() : QByteArray(buffer.data(), qMin(written, int(buffer.size()) - 1));
}

QString formatNumber(const Conversion &conversion, double value)
{
    QByteArray text;
    // Floating conversions print the double directly with the checked spec and its letter.
    if (QByteArray("eEfFgG").contains(conversion.letter)) {
        text = print(conversion.spec + conversion.letter, value);
    } else if (!std::isfinite(value) || std::fabs(value) >= 9.0e18) {
        // No integer holds it: written as it is rather than wrapped.
        text = numberText(value).toUtf8();
    } else {
        // Rounded, as people read an integer format; the integer conversion
        // gets an integer (printf's %d of a double is undefined).
        const long long rounded = std::llround(value);
        // Signed letters, and any negative value, print as signed decimal, so "%x" of -5 gives
        // "-5". Otherwise the letter gets "ll" and an unsigned argument: "%04x" of 255.4 rounds to
        // 255 and prints "00ff".
        if (conversion.letter == 'd' || conversion.letter == 'i' || rounded < 0)
            text = print(conversion.spec + "lld", rounded);
        else
            text = print(conversion.spec + "ll" + conversion.letter, static_cast<unsigned long long>(rounded));
    }
    // The bytes are decoded as UTF-8 again, so literal text such as "°C" comes back intact.
    return QString::fromUtf8(conversion.before + text + conversion.after);
}

} // namespace

ValueQuality ValueDescription::worse(ValueQuality a, ValueQuality b)
{
    // Ranks by severity. The fallback 3 ranks any value outside the four enumerators as Invalid.
    const auto rank = [](ValueQuality quality) {
        switch (quality) {
        case ValueQuality::Valid:
            return 0;
        case ValueQuality::Warning:
            return 1;
        case ValueQuality::Alarm:
            return 2;
        case ValueQuality::Invalid:
            return 3;
        }
        return 3;
    };
    // On a tie, a is returned; equal ranks mean the same quality.
    return rank(a) >= rank(b) ? a : b;
}

ValueQuality ValueDescription::quality(const QVariant &value, bool answered) const
{
    if (!answered || !value.isValid())
        return ValueQuality::Invalid;
    // Elements are graded with answered set to true, because an unanswered read has already
    // returned Invalid for the whole list.
    if (value.typeId() == QMetaType::QVariantList) {
        ValueQuality worst = ValueQuality::Valid;
        for (const QVariant &element : value.toList())
            worst = worse(worst, quality(element, true));
        return worst;
    }
    double number = 0.0;
    // Text, flags and records have no bounds, so they are Valid.
    if (!numberOf(value, &number))
        return ValueQuality::Valid;
    // NaN has to be caught here: every comparison with NaN is false, so beyond() would place it
    // inside all bounds.
    if (std::isnan(number))
        return ValueQuality::Invalid; // no reading (a channel without its sensor)
    // Alarm is tested first, so a value past both an alarm bound and a warning bound reports
    // Alarm.
    if (beyond(number, alarmLow, alarmHigh))
        return ValueQuality::Alarm;
    if (beyond(number, warningLow, warningHigh))
        return ValueQuality::Warning;
    return ValueQuality::Valid;
}

bool ValueDescription::accepts(const QVariant &value, QString *why) const
{
    // Without a range nothing is checked, not even NaN.
    if (!hasRange())
        return true;
    // Names the value as "dataValue2 (Heater setpoint)" when it has a label, else by its name
    // alone.
    const QString whose = label.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(name, label);
    if (value.typeId() == QMetaType::QVariantList) {
        const QVariantList elements = value.toList();
        for (qsizetype i = 0; i < elements.size(); ++i) {
            double number = 0.0;
            // Non-number elements are skipped. The first number that is NaN or out of range
            // refuses the whole write, and the message gives its zero-based index.
            if (numberOf(elements.at(i), &number) && (std::isnan(number) || beyond(number, rangeLow, rangeHigh))) {
                if (why)
                    *why = QStringLiteral("%1 (element %2) is outside the range %3 of %4")
                                   .arg(numberText(number), QString::number(i),
                                        rangeText(rangeLow, rangeHigh, unit), whose);
                return false;
            }
        }
        return true;
    }
    double number = 0.0;
    if (!numberOf(value, &number))
        return true;
    // NaN is refused explicitly, because beyond() alone would let it through.
    if (std::isnan(number) || beyond(number, rangeLow, rangeHigh)) {
        if (why)
            *why = QStringLiteral("%1 is outside the range %2 of %3")
                           .arg(numberText(number), rangeText(rangeLow, rangeHigh, unit), whose);
        return false;
    }
    return true;
}

QString ValueDescription::displayName() const
{
    return label.isEmpty() ? name : label;
}

QString ValueDescription::formatValue(const QVariant &value) const
{
    Conversion conversion;
    // An empty format, or one that fails parsing, leaves formatted false, so every element falls
    // back to ValueText.
    const bool formatted = !format.isEmpty() && parseFormat(format, &conversion, nullptr);
    const auto one = [&](const QVariant &element) {
        double number = 0.0;
        if (formatted && numberOf(element, &number))
            return formatNumber(conversion, number);
        return ValueText::format(element);
    };
    // A list is printed element by element and joined with " / ": [1.5, 2] with "%.1f" gives "1.5
    // / 2.0".
    if (value.typeId() == QMetaType::QVariantList) {
        QStringList parts;
        for (const QVariant &element : value.toList())
            parts.append(one(element));
        return parts.join(QStringLiteral(" / "));
    }
    return one(value);
}

bool ValueDescription::checkFormat(const QString &format, QString *why)
{
    // Uses the same parser as formatValue(), so a format accepted here is one that display will
    // apply.
    return parseFormat(format, nullptr, why);
}
