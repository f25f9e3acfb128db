#include "model/uFragmentData.h"
#include <cmath>
#include <utility>
#include <vector>

void SortDoubles(double *A, int AFirst, int ALast)
{
    // Recurse into the smaller stretch and loop over the larger one, so that sorted or
    // adversarial input cannot exhaust the stack.
    while (AFirst < ALast) {
        const double pivot = A[AFirst + (ALast - AFirst) / 2];
        int i = AFirst, j = ALast;
        do {
            while (A[i] < pivot) ++i;
            while (A[j] > pivot) --j;
            if (i <= j) {
                std::swap(A[i], A[j]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (j - AFirst < ALast - i) {
            if (AFirst < j) SortDoubles(A, AFirst, j);
            AFirst = i;
        } else {
            if (i < ALast) SortDoubles(A, i, ALast);
            ALast = j;
        }
    }
}

void SortDoubles(QVector<double> &AValues, int AFirst, int ALast)
{
    if (AFirst < 0 || ALast >= AValues.size() || AFirst >= ALast) return;
    SortDoubles(AValues.data(), AFirst, ALast);
}

TSeriesStatistic ComputeSeriesStatistic(const double *AValues, int ACount, const QString &AName)
{
    TSeriesStatistic r;
    r.Name = AName;
    r.Count = ACount > 0 ? ACount : 0;
    if (r.Count == 0) return r;
    const int n = r.Count;
    r.Min = AValues[0];
    r.Max = AValues[0];
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        const double v = AValues[i];
        if (v < r.Min) r.Min = v;
        if (v > r.Max) r.Max = v;
        sum += v;
    }
    r.Mean = sum / n;
    std::vector<double> sorted(AValues, AValues + n);
    SortDoubles(sorted.data(), 0, n - 1);
    r.Median = (n % 2 == 1) ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    double sq = 0;
    for (int i = 0; i < n; ++i) {
        const double d = AValues[i] - r.Mean;
        sq += d * d;
    }
    r.Variance = sq / n;
    r.StdDev = std::sqrt(r.Variance);
    r.CV = r.Mean != 0 ? r.StdDev / std::fabs(r.Mean) : 0;
    return r;
}

TSeriesStatistic ComputeSeriesStatistic(const QVector<double> &AValues, const QString &AName)
{
    return ComputeSeriesStatistic(AValues.constData(), static_cast<int>(AValues.size()), AName);
}
