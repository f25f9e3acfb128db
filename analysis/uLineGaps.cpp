/*
 * Finds where a trend line breaks. The limit is kLineGapFactor times the median spacing of
 * consecutive finite times, and LineBreaks lists each index whose step from the previous sample
 * exceeds it.
 */
#include "analysis/uLineGaps.h"
#include <algorithm>
#include <cmath>

double LineGapLimit(std::vector<double> &ASpacings)
{
    const size_t n = ASpacings.size();
    if (n < 2) return 0;
    const auto mid = ASpacings.begin() + std::ptrdiff_t(n / 2);
    std::nth_element(ASpacings.begin(), mid, ASpacings.end());
    double median = *mid;
    // For an even count the lower middle is the largest value before mid. For example, {1,2,3,4}
    // gives 2 and 3, a median of 2.5 and a limit of 12.5.
    if (n % 2 == 0) median = (median + *std::max_element(ASpacings.begin(), mid)) / 2;
    return median > 0 ? kLineGapFactor * median : 0;
}

double LineGapLimit(const double *ATimes, int ACount)
{
    std::vector<double> spacings;
    // Fewer than three times leave fewer than two spacings.
    if (!ATimes || ACount < 3) return 0;
    spacings.reserve(size_t(ACount) - 1);
    for (int i = 1; i < ACount; ++i) {
        const double d = ATimes[i] - ATimes[i - 1];
        if (std::isfinite(d)) spacings.push_back(d);
    }
    return LineGapLimit(spacings);
}

std::vector<int> LineBreaks(const double *ATimes, int ACount)
{
    std::vector<int> r;
    const double limit = LineGapLimit(ATimes, ACount);
    if (!(limit > 0)) return r;
    for (int i = 1; i < ACount; ++i)
        if (IsLineGap(ATimes[i - 1], ATimes[i], limit)) r.push_back(i);
    return r;
}
