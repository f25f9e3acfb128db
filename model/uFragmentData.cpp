#include "model/uFragmentData.h"
#include <algorithm>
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

namespace {
// The mean of two values, also of two whose sum overflows.
double MiddleOf(double A, double B)
{
    const double m = (A + B) / 2;
    return std::isinf(m) && std::isfinite(A) && std::isfinite(B) ? A / 2 + B / 2 : m;
}
} // namespace

TSeriesStatistic ComputeSeriesStatistic(const double *AValues, int ACount, const QString &AName)
{
    std::vector<double> work;
    return ComputeSeriesStatistic(AValues, ACount, AName, work);
}

TSeriesStatistic ComputeSeriesStatistic(const double *AValues, int ACount, const QString &AName,
                                        std::vector<double> &AWork)
{
    TSeriesStatistic r;
    r.Name = AName;
    r.Count = ACount > 0 ? ACount : 0;
    if (r.Count == 0) return r;
    const int n = r.Count;
    r.Min = AValues[0];
    r.Max = AValues[0];
    double sum = 0;
    bool unordered = false, posZero = false, negZero = false;
    for (int i = 0; i < n; ++i) {
        const double v = AValues[i];
        if (v < r.Min) r.Min = v;
        if (v > r.Max) r.Max = v;
        sum += v;
        unordered |= v != v;
        if (v == 0) (std::signbit(v) ? negZero : posZero) = true;
    }
    r.Mean = sum / n;
    if (std::isinf(r.Mean) && std::isfinite(r.Min) && std::isfinite(r.Max) && !unordered) {
        // The sum of finite values overflowed: their shares of the mean do not.
        r.Mean = 0;
        for (int i = 0; i < n; ++i) r.Mean += AValues[i] / n;
    }
    std::vector<double> &sorted = AWork;
    sorted.assign(AValues, AValues + n);
    if (unordered || (posZero && negZero)) {
        // Where a NaN or zeros of both signs decide what lies at the middle, the middle is
        // where the sort puts it.
        SortDoubles(sorted.data(), 0, n - 1);
        r.Median = (n % 2 == 1) ? sorted[n / 2] : MiddleOf(sorted[n / 2 - 1], sorted[n / 2]);
    } else {
        // Equal values are then the same bits: selecting the middle ranks gives what sorting
        // gives, in linear time.
        auto mid = sorted.begin() + n / 2;
        std::nth_element(sorted.begin(), mid, sorted.end());
        r.Median = (n % 2 == 1) ? *mid : MiddleOf(*std::max_element(sorted.begin(), mid), *mid);
    }
    double sq = 0;
    for (int i = 0; i < n; ++i) {
        const double d = AValues[i] - r.Mean;
        sq += d * d;
    }
    r.Variance = sq / n;
    r.StdDev = std::sqrt(r.Variance);
    if (std::isinf(r.Variance) && std::isfinite(r.Mean)) {
        // A variance past the largest double stays infinite; its root need not: the
        // deviations in units of a power of two (exact).
        const double unit = std::ldexp(1.0, std::ilogb(std::max(std::fabs(r.Min), std::fabs(r.Max))));
        double scaled = 0;
        for (int i = 0; i < n; ++i) {
            const double d = AValues[i] / unit - r.Mean / unit;
            scaled += d * d;
        }
        r.StdDev = std::sqrt(scaled / n) * unit;
    }
    r.CV = r.Mean != 0 ? r.StdDev / std::fabs(r.Mean) : 0;
    return r;
}

TSeriesStatistic ComputeSeriesStatistic(const QVector<double> &AValues, const QString &AName)
{
    return ComputeSeriesStatistic(AValues.constData(), static_cast<int>(AValues.size()), AName);
}
