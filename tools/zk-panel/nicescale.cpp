#include "nicescale.h"

#include <algorithm>
#include <cmath>

namespace {

// Beyond these a fixed number of decimals reads worse than an exponent.
constexpr int MaxDecimals = 6;
constexpr double LargeValue = 1e7;

} // namespace

NiceScale NiceScale::fit(double low, double high, int maxTicks)
{
    NiceScale scale;
    if (!std::isfinite(low) || !std::isfinite(high))
        return scale;
    if (low > high)
        std::swap(low, high);
    maxTicks = std::max(maxTicks, 3);
    if (high - low <= std::max(std::fabs(high), std::fabs(low)) * 1e-9) {
        // A flat line: a small span around it, so that it sits in the middle.
        const double pad = low == 0.0 ? 1.0 : std::fabs(low) * 0.01;
        low -= pad;
        high += pad;
    }
    const double rough = (high - low) / double(maxTicks - 1);
    const double base = std::pow(10.0, std::floor(std::log10(rough)));
    static const double mantissas[] = {1.0, 2.0, 2.5, 5.0};
    for (double power : {base, base * 10.0, base * 100.0}) {
        for (double mantissa : mantissas) {
            const double step = mantissa * power;
            const double first = std::floor(low / step) * step;
            const double last = std::ceil(high / step) * step;
            if ((last - first) / step + 1.0 > double(maxTicks) + 1e-9)
                continue;
            scale.step = step;
            scale.min = first;
            scale.max = last;
            // 2.5 needs one decimal more than its power of ten.
            const int stepDecimals = int(-std::floor(std::log10(step) + 1e-9)) + (mantissa == 2.5 ? 1 : 0);
            scale.decimals = std::clamp(stepDecimals, 0, MaxDecimals + 1);
            return scale;
        }
    }
    return scale;
}

int NiceScale::tickCount() const
{
    return int(std::lround((max - min) / step)) + 1;
}

QString NiceScale::labelFormat() const
{
    if (decimals > MaxDecimals || std::max(std::fabs(min), std::fabs(max)) >= LargeValue)
        return QStringLiteral("%.3g");
    return QStringLiteral("%.%1f").arg(decimals);
}

QString NiceScale::label(double value) const
{
    if (decimals > MaxDecimals || std::max(std::fabs(min), std::fabs(max)) >= LargeValue)
        return QString::asprintf("%.3g", value);
    // No "-0" for a tick that is zero but for rounding.
    if (std::fabs(value) < step * 1e-6)
        value = 0.0;
    return QString::number(value, 'f', decimals);
}
