#pragma once
// Distribution statistics of one sample: the four moments and the colour rule of the
// overlay histograms. The chart and grid routines are in uAnalysisPagePlots.h.
#include <QVector>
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

// The colour blended APercent (clamped to 0..100) towards white.
TColor LightenColor(TColor AColor, int APercent);

// The finite values among the first ACount (all of them when ACount < 0).
QVector<double> FiniteValues(const QVector<double> &AValues, int ACount = -1);
