/*
 * Keeps a running sum beside the sample window, so the average needs no pass over the list;
 * averages, once recorded, fill a second window whose last minus first value is the drift.
 */
#include "driftestimator.h"

DriftEstimator::DriftEstimator(uint32_t window)
    : m_window(window)
{
}

void DriftEstimator::clear()
{
    m_samples.clear();
    m_averages.clear();
    m_sum = 0.0;
    m_drift = 0.0;
}

double DriftEstimator::addSample(double x)
{
    m_sum += x;
    m_samples.append(x);
    if (uint32_t(m_samples.size()) > m_window)
        m_sum -= m_samples.takeFirst();
    const double a = average();
    // With a window of 4, averages are recorded from the third sample on (3 > 2).
    if (uint32_t(m_samples.size()) > m_window / 2)
        pushAverage(a);
    return a;
}

double DriftEstimator::average() const
{
    return m_samples.isEmpty() ? 0.0 : m_sum / double(m_samples.size());
}

double DriftEstimator::pushAverage(double average)
{
    m_averages.append(average);
    if (uint32_t(m_averages.size()) > m_window)
        m_averages.removeFirst();
    // A single recorded average gives a drift of 0.
    m_drift = m_averages.isEmpty() ? 0.0 : m_averages.last() - m_averages.first();
    return m_drift;
}
