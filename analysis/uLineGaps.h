#pragma once
// Where a trend line breaks: between two consecutive samples drawn more than five times the
// usual spacing apart (the median spacing of the samples drawn), so that minutes without
// data (a stop and restart, an outage) are not drawn as a ramp an engineer reads as drift.
#include <vector>

// How many usual spacings apart two samples must lie for the line to break between them.
constexpr double kLineGapFactor = 5;

// The spacing beyond which the line breaks, from the spacings of the samples drawn (the
// vector is reordered); 0 when none can be told: fewer than two spacings, or a median of 0.
double LineGapLimit(std::vector<double> &ASpacings);
// The same from sample times (in any unit) in drawing order; non-finite times are left out.
double LineGapLimit(const double *ATimes, int ACount);

// The indexes i (1 <= i < ACount) of the samples the line breaks before.
std::vector<int> LineBreaks(const double *ATimes, int ACount);

// True when the line breaks between samples at APrev and ANext.
inline bool IsLineGap(double APrev, double ANext, double ALimit)
{
    return ALimit > 0 && ANext - APrev > ALimit;
}
