#ifndef CLOCKSCALE_H
#define CLOCKSCALE_H

#include <QList>
#include <QString>
#include <QStringList>

/*!
 * Ticks of a time axis at round clock times (local time): every 1, 2, 5, 10,
 * 15 or 30 seconds or minutes, 1, 2, 3, 6 or 12 hours, or whole days, as many
 * as there is room for.
 *
 * Labels are "HH:mm" ("HH:mm:ss" below a minute); the first tick and the
 * first of each new day carry the date as well when the span crosses
 * midnight, and every label does beyond a day, so no two labels of an axis
 * are alike.
 */
struct ClockScale
{
    QList<double> ticks; //!< seconds since the epoch
    QStringList labels;
    double step = 0.0;

    //! Ticks from \a start to \a end (seconds since the epoch), at most \a maxTicks.
    static ClockScale fit(double start, double end, int maxTicks = 7);
    //! How wide the labels for a span of \a seconds are, in characters.
    static int labelLength(double seconds);
};

#endif // CLOCKSCALE_H
