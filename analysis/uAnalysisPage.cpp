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
    // The finite values in their order, read in place rather than copied.
    const qsizetype count = std::min<qsizetype>(ACount, AValues.size());
    const double *x = AValues.constData();
    qsizetype n = 0;
    double sum = 0;
    for (qsizetype i = 0; i < count; ++i)
        if (std::isfinite(x[i])) {
            sum += x[i];
            ++n;
        }
    if (n < 2) return;
    const double mean = sum / n;
    double s2 = 0, s3 = 0, s4 = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const double v = x[i];
        if (!std::isfinite(v)) continue;
        const double d = v - mean;
        const double d2 = d * d;
        s2 += d2;
        s3 += d2 * d;
        s4 += d2 * d2;
    }
    AMean = mean;
    ASD = std::sqrt(s2 / (n - 1));
    if (ASD > 0) {
        const double m2 = s2 / n, m3 = s3 / n, m4 = s4 / n;
        ASkewness = m3 / std::pow(m2, 1.5);
        AKurtosis = m4 / (m2 * m2) - 3;
    }
}

TColor LightenColor(TColor AColor, int APercent)
{
    const int p = std::clamp(APercent, 0, 100);
    auto blend = [p](int c) { return c + p * (255 - c) / 100; };
    return RGBToColor(blend(ColorRed(AColor)), blend(ColorGreen(AColor)), blend(ColorBlue(AColor)));
}
