/*
 * Computes ticks and labels for a time axis. fit takes the first step in the table that keeps the
 * tick count within maxTicks. It then places ticks at multiples of that step counted from local
 * midnight, or at local midnights for steps of a day or more. Each tick is labelled in local time,
 * with the date added where the span exceeds a day or crosses midnight.
 */
#include "clockscale.h"

#include <QDateTime>

#include <cmath>

namespace {

constexpr double Minute = 60.0;
constexpr double Hour = 3600.0;
constexpr double Day = 86400.0;

// The steps are in ascending order; if none fits, the loop ends on the last one, seven days.
const double steps[] = {1,          2,          5,          10,        15,        30,         Minute,
                        2 * Minute, 5 * Minute, 10 * Minute, 15 * Minute, 30 * Minute, Hour,      2 * Hour,
                        3 * Hour,   6 * Hour,   12 * Hour,  Day,       2 * Day,   7 * Day};

QDateTime localTime(double seconds)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)));
}

// Local midnight at or before \a seconds.
double midnightBefore(double seconds)
{
    const QDateTime time = localTime(seconds);
    return double(time.date().startOfDay().toMSecsSinceEpoch()) / 1000.0;
}

} // namespace

int ClockScale::labelLength(double seconds)
{
    if (seconds > Day)
        return 12; // "18 Dec 06:00"
    return seconds < 2 * Minute ? 8 : 5;
}

ClockScale ClockScale::fit(double start, double end, int maxTicks)
{
    ClockScale scale;
    if (!std::isfinite(start) || !std::isfinite(end) || !(end > start))
        return scale;
    maxTicks = std::max(maxTicks, 2);
    const double span = end - start;
    for (double step : steps) {
        scale.step = step;
        // Example: a span of 600 s with maxTicks 7. A step of 60 gives 600 / 60 + 1 = 11 ticks,
        // which is too many; a step of 120 gives 6, so the step is two minutes.
        if (span / step + 1.0 <= double(maxTicks))
            break;
    }
    const bool crossesMidnight = localTime(start).date() != localTime(end).date();
    const bool longSpan = span > Day;
    const QString time = scale.step < Minute ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm");
    QList<double> ticks;
    if (scale.step >= Day) {
        // Midnights, counted in days: a day with a clock change is not 24 h long.
        const auto midnight = [](const QDate &date) { return double(date.startOfDay().toMSecsSinceEpoch()) / 1000.0; };
        const int days = int(scale.step / Day);
        QDate date = localTime(start).date();
        // If the start day's midnight lies before start, the first tick is the next midnight.
        if (midnight(date) < start - 1e-6)
            date = date.addDays(1);
        for (; midnight(date) <= end + 1e-6 && ticks.size() < 1000; date = date.addDays(days))
            ticks.append(midnight(date));
    } else {
        // Counted from local midnight, so that ticks fall on round local times
        // whatever the time zone.
        const double origin = midnightBefore(start);
        // The 1e-9 keeps a start that already lies on a tick from being pushed a step later by
        // rounding. Example: start 10:03:20 with a 5 min step: 36200 / 300 = 120.67, which ceils
        // to 121, so the first tick is 36300 s, 10:05:00.
        for (double tick = origin + std::ceil((start - origin) / scale.step - 1e-9) * scale.step;
             tick <= end + 1e-6 && ticks.size() < 1000; tick += scale.step)
            ticks.append(tick);
    }
    // previous starts out invalid, so the first tick always differs from it and carries the date
    // when the span crosses midnight.
    QDate previous;
    for (double tick : std::as_const(ticks)) {
        const QDateTime at = localTime(tick);
        QString label;
        if (scale.step >= Day)
            label = at.toString(QStringLiteral("d MMM"));
        else if (longSpan || (crossesMidnight && at.date() != previous))
            label = at.toString(QStringLiteral("d MMM ") + time);
        else
            label = at.toString(time);
        previous = at.date();
        scale.ticks.append(tick);
        scale.labels.append(label);
    }
    return scale;
}
