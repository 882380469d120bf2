#ifndef NICESCALE_H
#define NICESCALE_H

#include <QString>

/*!
 * An axis range that covers given data with ticks at round numbers: steps of
 * 1, 2, 2.5 or 5 times a power of ten, the ends on a tick, and labels with as
 * many decimals as the step needs (7.5 is shown as 7.5, not 8).
 */
struct NiceScale
{
    double min = 0.0;
    double max = 1.0;
    double step = 0.2;
    int decimals = 1;

    //! The scale for data from \a low to \a high with at most \a maxTicks ticks.
    static NiceScale fit(double low, double high, int maxTicks = 7);
    //! A tick's text, e.g. "7.5", "-0.02", "1e+06".
    QString label(double value) const;
    //! The printf format for Qt Charts' axis labels.
    QString labelFormat() const;
    int tickCount() const;
};

#endif // NICESCALE_H
