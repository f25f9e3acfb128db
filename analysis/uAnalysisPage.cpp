/*
 * Implements the sample helpers declared alongside it: dropping values that are not finite,
 * feeding a vector's elements to MomentsOf through a lambda so the moments come from the stored
 * values directly, and lightening a packed colour towards white.
 */
#include "analysis/uAnalysisPage.h"
#include <algorithm>
#include <cmath>

QVector<double> FiniteValues(const QVector<double> &AValues, int ACount)
{
    const qsizetype n = ACount < 0 ? AValues.size() : std::min<qsizetype>(ACount, AValues.size());
    QVector<double> r;
    r.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        if (std::isfinite(AValues[i])) r.append(AValues[i]);
    return r;
}

void ComputeMoments(const QVector<double> &AValues, int ACount, double &AMean, double &ASD,
                    double &ASkewness, double &AKurtosis)
{
    AMean = ASD = ASkewness = AKurtosis = 0;
    if (ACount <= 0) return;
    // The values read in place rather than copied.
    const qsizetype count = std::min<qsizetype>(ACount, AValues.size());
    const double *x = AValues.constData();
    MomentsOf(
        [x, count](auto &&AF) {
            for (qsizetype i = 0; i < count; ++i) AF(x[i]);
        },
        AMean, ASD, ASkewness, AKurtosis);
}

TColor LightenColor(TColor AColor, int APercent)
{
    const int p = std::clamp(APercent, 0, 100);
    // Each channel moves p percent of its distance to 255, with integer division truncating: c =
    // 100 and p = 55 give 100 + 55 * 155 / 100 = 100 + 85 = 185.
    auto blend = [p](int c) { return c + p * (255 - c) / 100; };
    return RGBToColor(blend(ColorRed(AColor)), blend(ColorGreen(AColor)), blend(ColorBlue(AColor)));
}
