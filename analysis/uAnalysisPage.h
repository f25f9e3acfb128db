#pragma once
// Distribution statistics of one sample: the four moments and the colour rule of the
// overlay histograms. The chart and grid routines are in uAnalysisPagePlots.h.
#include <QVector>
#include <algorithm>
#include <cmath>
#include <cstdint>

// Colour value packed as the toolkit's: red in the low byte, then green, then blue.
using TColor = uint32_t;
constexpr TColor RGBToColor(int AR, int AG, int AB)
{
    return static_cast<TColor>((AR & 0xFF) | ((AG & 0xFF) << 8) | ((AB & 0xFF) << 16));
}
constexpr int ColorRed(TColor AColor) { return static_cast<int>(AColor & 0xFF); }
constexpr int ColorGreen(TColor AColor) { return static_cast<int>((AColor >> 8) & 0xFF); }
constexpr int ColorBlue(TColor AColor) { return static_cast<int>((AColor >> 16) & 0xFF); }

// Mean, sample standard deviation, skewness and excess kurtosis of the first ACount values.
// Values that are not finite are left out; with fewer than 2 left all four are 0.
void ComputeMoments(const QVector<double> &AValues, int ACount, double &AMean, double &ASD,
                    double &ASkewness, double &AKurtosis);
// The same four moments of the values AForEach hands on: AForEach(f) calls f(v) for each value
// in order, and is called twice. Returns how many values it handed on, finite or not. A sample
// read in place this way gives the very bits its copy gives ComputeMoments.
template <class TForEach>
qsizetype MomentsOf(const TForEach &AForEach, double &AMean, double &ASD, double &ASkewness, double &AKurtosis)
{
    AMean = ASD = ASkewness = AKurtosis = 0;
    qsizetype all = 0, n = 0;
    double sum = 0, most = 0;
    AForEach([&](double AV) {
        ++all;
        if (std::isfinite(AV)) {
            sum += AV;
            most = std::max(most, std::fabs(AV));
            ++n;
        }
    });
    if (n < 2) return all;
    double mean = sum / n;
    if (std::isinf(mean)) {
        // The sum overflowed: the values' shares of the mean do not.
        mean = 0;
        AForEach([&](double AV) {
            if (std::isfinite(AV)) mean += AV / n;
        });
    }
    // Deviations whose fourth power could overflow are taken in units of a power of two
    // (exact), so that the spread and the shape of huge values come out as numbers.
    const double unit = most > 1e75 ? std::ldexp(1.0, std::ilogb(most)) : 1;
    double s2 = 0, s3 = 0, s4 = 0;
    AForEach([&](double AV) {
        if (!std::isfinite(AV)) return;
        const double d = unit == 1 ? AV - mean : AV / unit - mean / unit;
        const double d2 = d * d;
        s2 += d2;
        s3 += d2 * d;
        s4 += d2 * d2;
    });
    AMean = mean;
    ASD = std::sqrt(s2 / (n - 1)) * unit;
    if (ASD > 0) {
        const double m2 = s2 / n, m3 = s3 / n, m4 = s4 / n;
        ASkewness = m3 / std::pow(m2, 1.5);
        AKurtosis = m4 / (m2 * m2) - 3;
    }
    return all;
}

// The colour blended APercent (clamped to 0..100) towards white.
TColor LightenColor(TColor AColor, int APercent);

// The finite values among the first ACount (all of them when ACount < 0).
QVector<double> FiniteValues(const QVector<double> &AValues, int ACount = -1);
