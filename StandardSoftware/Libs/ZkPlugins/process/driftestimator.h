#ifndef DRIFTESTIMATOR_H
#define DRIFTESTIMATOR_H

#include "zkplugins_export.h"

#include <QList>

#include <cstdint>

/*!
 * Moving average over the last \a window samples, and its drift: the change
 * of that average across the last \a window averages. Averages are recorded
 * only once more than half a window of samples has arrived, so the drift
 * does not follow the start-up of the average. With no samples (or a window
 * of 0) the average and the drift are 0.
 */
class ZKPLUGINS_EXPORT DriftEstimator
{
public:
    explicit DriftEstimator(uint32_t window);

    void clear();
    //! Adds \a x and returns the new moving average.
    double addSample(double x);
    double average() const;
    //! Records \a average and returns the new drift.
    double pushAverage(double average);
    double drift() const { return m_drift; }

private:
    uint32_t m_window;
    QList<double> m_samples;
    QList<double> m_averages;
    double m_sum = 0.0;
    double m_drift = 0.0;
};

#endif // DRIFTESTIMATOR_H
