// The control-quality metrics as they were computed before the selection without copies
// and the single smoothing pass: the reference the present code must match to the last
// bit. Kept for the tests only.
#include "tests/analysis/metrics_reference.h"
#include <algorithm>
#include <cmath>
#include <vector>

namespace frozen {

namespace {

// Limits a requested count to the container's size, so every loop below stays inside the vectors:
// 500 against a size of 300 gives 300, and zero or a negative request gives 0.
int ClampCount(int AN, qsizetype ASize)
{
    if (AN <= 0) return 0;
    return static_cast<int>(std::min<qsizetype>(AN, ASize));
}

// Products with the tolerance factors are formed in extended precision and rounded once.
double ExtProduct(long double AFactor, double AValue)
{
    return static_cast<double>(AFactor * static_cast<long double>(AValue));
}

// Returns 0 both for zero and for a value that is not a number, since neither comparison holds for
// it.
int SignOf(double AValue)
{
    if (AValue > 0) return 1;
    if (AValue < 0) return -1;
    return 0;
}

// A trailing mean: until AW samples have been seen, it averages all samples so far. With AW 3 and
// x = 1, 2, 3, 4 it gives 1, 1.5, 2, 3. A value that is not a number stays in the running sum, so
// every later output is not a number too.
void MovingAverageRaw(const double *AX, int AN, int AW, std::vector<double> &AY)
{
    AY.assign(AN > 0 ? AN : 0, 0.0);
    // A width below 1 is treated as 1, so the divisor is never zero.
    if (AW < 1) AW = 1;
    double sum = 0;
    for (int i = 0; i < AN; ++i) {
        sum += AX[i];
        if (i >= AW) sum -= AX[i - AW];
        AY[i] = sum / std::min(i + 1, AW);
    }
}

// The k-th smallest of AX (0-based); AX is reordered.
double OrderStatistic(std::vector<double> &AX, size_t AK)
{
    // AK must be below AX.size(). The call leaves the k-th smallest value at position AK whatever
    // order AX had before, so repeated calls on the same vector stay correct.
    std::nth_element(AX.begin(), AX.begin() + static_cast<std::ptrdiff_t>(AK), AX.end());
    return AX[AK];
}

// Gives the upper median (index n/2 of the finite values) and the spread of the values within 15
// median absolute deviations of it. Example: 1, 2, 3, 100 gives median 3 and deviations 0, 1, 2,
// 97, so MAD is 2 and the limit is 30. The value 100 drops out, and the range is 3 - 1 = 2.
void RobustRangeMedianRaw(const double *AX, int AN, double &ARange, double &AMedian)
{
    ARange = 0;
    AMedian = 0;
    // Fewer than two samples, or fewer than two finite ones, leave both outputs at 0.
    if (AN <= 1) return;
    // Values that are not numbers take no part: they have no place in an order.
    std::vector<double> s;
    s.reserve(AN);
    for (int i = 0; i < AN; ++i)
        if (std::isfinite(AX[i])) s.push_back(AX[i]);
    const int n = static_cast<int>(s.size());
    if (n <= 1) return;
    // Only order statistics of the sorted copies are read, so selecting each one gives the
    // same values as sorting at a fraction of the cost.
    const double median = OrderStatistic(s, n / 2);
    std::vector<double> dev(n);
    for (int i = 0; i < n; ++i) dev[i] = std::fabs(s[i] - median);
    const double mad = OrderStatistic(dev, n / 2);
    AMedian = median;
    // When more than half the values lie within 1e-9 of the median, MAD gives no scale. The range
    // is then the spread between the 5% and 95% order statistics. For n = 11 the indexes are
    // 10*0.05 = 0.5, which rounds to 0, and 9.5, which rounds to 10.
    if (mad < 1e-9) {
        // Half-even rounding of the quantile indexes (the default rounding mode).
        const int lo = static_cast<int>(std::nearbyintl(static_cast<long double>(n - 1) * 0.05L));
        const int hi = static_cast<int>(std::nearbyintl(static_cast<long double>(n - 1) * 0.95L));
        const double sLo = OrderStatistic(s, lo);
        const double sHi = OrderStatistic(s, hi);
        ARange = sHi - sLo;
        return;
    }
    const double lim = 15 * mad;
    bool any = false;
    double mn = 0, mx = 0;
    for (int i = 0; i < n; ++i) {
        if (std::fabs(s[i] - median) <= lim) {
            if (!any || s[i] < mn) mn = s[i];
            if (!any || s[i] > mx) mx = s[i];
            any = true;
        }
    }
    ARange = any ? mx - mn : 0;
}

double RobustRangeRaw(const double *AX, int AN)
{
    double range, median;
    RobustRangeMedianRaw(AX, AN, range, median);
    return range;
}

// The fraction of the robust range, floored at 1e-9 so that a flat series still has a positive
// tolerance.
double ShareTolerance(const double *AX, int AN, double AFrac)
{
    const double tol = RobustRangeRaw(AX, AN) * AFrac;
    return tol >= 1e-9 ? tol : 1e-9;
}

// Gives a percentage; callers pass ATotal only when it is above zero. For example, 7 of 9 gives
// 77.777…, rounded to float precision.
double ShareValue(long long ASteady, long long ATotal)
{
    // The share is a single-precision figure.
    return static_cast<double>(static_cast<float>(static_cast<double>(ASteady * 100) /
                                                  static_cast<double>(ATotal)));
}

// The sample deviation (divisor AW - 1) of the window AEnd-AW+1 .. AEnd, computed in two passes.
// The caller must make sure the window starts at index 0 or later.
double MovingStdRaw(const double *AX, int AW, int AEnd)
{
    if (AW < 2) return 0;
    const int first = AEnd - AW + 1;
    double sum = 0;
    for (int i = first; i <= AEnd; ++i) sum += AX[i];
    const double mean = sum / AW;
    double sq = 0;
    for (int i = first; i <= AEnd; ++i) {
        const double d = AX[i] - mean;
        sq += d * d;
    }
    return std::sqrt(sq / (AW - 1));
}

// The share, in percent, of the window moves in which the mean of AW samples changes by at most
// the tolerance from the previous window. AN must be at least AW + 1 for one comparison: with AN
// 12 and AW 10, windows ending at 10 and 11 give a total of 2.
void SteadyShareByMeanRaw(const double *AX, int AN, int AW, double AFrac, double &AShare,
                          bool &AValid)
{
    AShare = 0;
    AValid = false;
    if (AW < 1 || AN < AW + 1) return;
    const double tol = ShareTolerance(AX, AN, AFrac);
    double sum = 0;
    for (int i = 0; i < AW; ++i) sum += AX[i];
    double prev = sum / AW;
    long long steady = 0, total = 0;
    for (int i = AW; i < AN; ++i) {
        // The running sum adds the newest sample and drops the oldest, so each window costs one
        // step.
        sum = sum + AX[i] - AX[i - AW];
        const double mean = sum / AW;
        if (std::fabs(mean - prev) <= tol) ++steady;
        ++total;
        prev = mean;
    }
    if (total > 0) {
        AShare = ShareValue(steady, total);
        AValid = true;
    }
}

// The same share, but measured on the moving deviation, which is recomputed for each window (about
// AN*AW operations). A deviation needs two samples, hence AW of at least 2.
void SteadyShareByStdRaw(const double *AX, int AN, int AW, double AFrac, double &AShare,
                         bool &AValid)
{
    AShare = 0;
    AValid = false;
    if (AW < 2 || AN < AW + 1) return;
    const double tol = ShareTolerance(AX, AN, AFrac);
    // The deviation of the first full window, 0 .. AW-1, is the starting point for the
    // comparisons.
    double prev = MovingStdRaw(AX, AW, AW - 1);
    long long steady = 0, total = 0;
    for (int i = AW; i < AN; ++i) {
        const double sd = MovingStdRaw(AX, AW, i);
        if (std::fabs(sd - prev) <= tol) ++steady;
        ++total;
        prev = sd;
    }
    if (total > 0) {
        AShare = ShareValue(steady, total);
        AValid = true;
    }
}

// Finds the longest run in which consecutive setpoint changes stay below 5% of the setpoint's
// robust range. It then lists the local extrema of PV, measured from that run's mean, with their
// indexes. Example: AN 10 with a jump at 6 gives runs 0..5 and 6..9, so the first wins. Because
// the test is strict, ties keep the earlier run.
void FindConstSVPeaksRaw(const double *APV, const double *ASV, int AN, QVector<double> &APeaks,
                         QVector<int> &AIdx)
{
    APeaks.clear();
    AIdx.clear();
    if (AN < 5) return;
    double tol = 0.05 * RobustRangeRaw(ASV, AN);
    // The negated test also catches a range that is not a number.
    if (!(tol >= 1e-9)) tol = 1e-9;
    int bestFirst = 0, bestLen = 0, runFirst = 0;
    // The pass at i == AN closes the final run.
    for (int i = 1; i <= AN; ++i) {
        if (i == AN || std::fabs(ASV[i] - ASV[i - 1]) >= tol) {
            const int len = i - runFirst;
            if (len > bestLen) {
                bestLen = len;
                bestFirst = runFirst;
            }
            runFirst = i;
        }
    }
    if (bestLen < 5) return;
    const int last = bestFirst + bestLen - 1;
    double sum = 0;
    for (int i = bestFirst; i <= last; ++i) sum += APV[i];
    const double mean = sum / bestLen;
    for (int j = bestFirst + 1; j <= last - 1; ++j) {
        const double p = APV[j - 1] - mean, c = APV[j] - mean, n = APV[j + 1] - mean;
        // A strict rise then a non-rise, or the mirror case, marks an extremum. On a flat top such
        // as 1, 3, 3, 1, only the first 3 counts.
        if ((p < c && n <= c) || (p > c && n >= c)) {
            APeaks.append(c);
            AIdx.append(j);
        }
    }
}

// Starts at the first extremum of at least 1e-9 and compares it with the extremum two places
// later, which must lie on the same side of the mean. For peaks +2, -1.5, +1 the value is 1 - 1/2
// = 0.5.
void ConstSVOscillationRaw(const double *APV, const double *ASV, int AN, double &AValue,
                           bool &AValid)
{
    AValue = 0;
    AValid = false;
    QVector<double> peaks;
    QVector<int> idx;
    FindConstSVPeaksRaw(APV, ASV, AN, peaks, idx);
    if (peaks.size() < 3) return;
    int k = -1;
    for (int i = 0; i < peaks.size(); ++i)
        if (std::fabs(peaks[i]) >= 1e-9) {
            k = i;
            break;
        }
    if (k < 0 || k + 2 >= peaks.size()) return;
    if (SignOf(peaks[k + 2]) != SignOf(peaks[k]) || !(std::fabs(peaks[k]) > 1e-9)) return;
    AValue = 1 - std::fabs(peaks[k + 2]) / std::fabs(peaks[k]);
    AValid = true;
}

} // namespace

// Times are in days, so a difference of 1/86400 gives 1 second.
double DtSeconds(TDateTime AT1, TDateTime AT2) { return (AT2 - AT1) * 86400; }

// The threshold is 8 times the upper median of the finite absolute setpoint changes, floored at
// 1e-9. A jump counts as a step only if SV stays within 30% of the jump of its new value through
// i+5, clipped to n-1. Example: a median of 0.01 gives a threshold of 0.08, and a jump of 5 needs
// sv[i..i+5] to stay within 1.5 of sv[i].
void DetectSetpointSteps(const QVector<double> &ASV, int AN, QVector<int32_t> &AStepIdx,
                         QVector<double> &AStepSize, int &AStepCount)
{
    AStepCount = 0;
    const int n = ClampCount(AN, ASV.size());
    if (n < 2) return;
    const double *sv = ASV.constData();
    std::vector<double> d;
    d.reserve(n - 1);
    for (int i = 1; i < n; ++i) {
        const double v = std::fabs(sv[i] - sv[i - 1]);
        if (std::isfinite(v)) d.push_back(v);
    }
    // The upper median of the sorted differences.
    const double median = d.empty() ? 0 : OrderStatistic(d, d.size() / 2);
    double threshold = 8 * median;
    if (threshold <= 1e-9) threshold = 1e-9;
    // Detection stops once the smaller output array is full; the caller sizes both at n.
    const int room = static_cast<int>(std::min(AStepIdx.size(), AStepSize.size()));
    for (int i = 1; i < n && AStepCount < room; ++i) {
        const double step = sv[i] - sv[i - 1];
        // The negated test also skips a change that is not a number.
        if (!(std::fabs(step) >= threshold)) continue;
        const double hold = ExtProduct(0.3L, std::fabs(step));
        const int until = std::min(i + 5, n - 1);
        bool held = true;
        for (int j = i; j <= until && held; ++j)
            held = std::fabs(sv[j] - sv[i]) <= hold;
        if (!held) continue;
        AStepIdx[AStepCount] = i;
        AStepSize[AStepCount] = step;
        ++AStepCount;
    }
}

// Measures one transient a..b against the setpoint at b. Rise is the first sample within 5% of the
// step on the approach side: for a rise of 10 to 50 that level is 49.5. Overshoot is the largest
// excursion past the target, in percent of the step. Settling ends after the last sample outside
// the ±5% band.
void StepResponseMetrics(const QVector<TDateTime> &ATimes, const QVector<double> &APV,
                         const QVector<double> &ASV, double AStepSize, int AFirstIdx,
                         int ALastIdx, TStepResponse &AResult)
{
    AResult = TStepResponse();
    const int a = AFirstIdx, b = ALastIdx;
    const qsizetype size = std::min({ATimes.size(), APV.size(), ASV.size()});
    // At least three samples are needed.
    if (a < 0 || b >= size || b - a < 2) return;
    const double target = ASV[b];
    const double s = std::fabs(AStepSize);
    if (!(s >= 1e-9)) return;
    const double t0 = ATimes[a];
    const bool rising = AStepSize > 0;
    const long double sign = rising ? 1.0L : -1.0L;

    const double level = static_cast<double>(static_cast<long double>(target) -
                                             0.05L * static_cast<long double>(s) * sign);
    int riseAt = -1;
    for (int i = a; i <= b; ++i) {
        if (rising ? APV[i] >= level : APV[i] <= level) {
            riseAt = i;
            break;
        }
    }
    if (riseAt >= 0) {
        AResult.RiseTime = DtSeconds(t0, ATimes[riseAt]);
        AResult.RiseValid = true;
        double m = 0;
        for (int i = a; i <= b; ++i) {
            if (rising) {
                if (APV[i] - target > m * s) m = (APV[i] - target) / s;
            } else {
                if (target - APV[i] > m * s) m = (target - APV[i]) / s;
            }
        }
        AResult.Overshoot = 100 * m;
        AResult.OvershootValid = true;
    }

    const double band = ExtProduct(0.05L, s);
    int last = -1;
    for (int i = b; i >= a; --i)
        if (std::fabs(APV[i] - target) > band) {
            last = i;
            break;
        }
    // If PV never leaves the band, settling counts as immediate.
    if (last < 0) {
        AResult.SettleTime = 0;
        AResult.SettleValid = true;
    } else if (last < b) {
        const double span = DtSeconds(ATimes[a], ATimes[b]);
        const double tail = DtSeconds(ATimes[last + 1], ATimes[b]);
        if (span > 0 && tail >= ExtProduct(0.2L, span)) {
            AResult.SettleTime = DtSeconds(t0, ATimes[last + 1]);
            AResult.SettleValid = true;
        }
    }

    // The extrema of the error SV - PV, found by the same rule as the peak finder.
    std::vector<double> ext;
    for (int i = a + 1; i <= b - 1; ++i) {
        const double p = ASV[i - 1] - APV[i - 1];
        const double c = ASV[i] - APV[i];
        const double n = ASV[i + 1] - APV[i + 1];
        if ((p < c && n <= c) || (p > c && n >= c)) ext.push_back(c);
    }
    if (ext.empty()) return;
    // The first extremum of at least 5% of the step is A1; A3 is the one two places later, taken
    // only if it has the same sign.
    const double small = ExtProduct(0.05L, s);
    int k = -1;
    for (int i = 0; i < static_cast<int>(ext.size()); ++i)
        if (std::fabs(ext[i]) >= small) {
            k = i;
            break;
        }
    if (k < 0) return;
    AResult.A1 = std::fabs(ext[k]);
    if (k + 2 < static_cast<int>(ext.size()) && SignOf(ext[k + 2]) == SignOf(ext[k])) {
        AResult.A3 = std::fabs(ext[k + 2]);
        AResult.DecayValid = AResult.A1 > 1e-9;
    }
}

void MovingAverage(const QVector<double> &AX, int AN, int AW, QVector<double> &AY)
{
    const int n = ClampCount(AN, AX.size());
    std::vector<double> y;
    MovingAverageRaw(AX.constData(), n, AW, y);
    AY = QVector<double>(y.begin(), y.end());
}

// Statistics of SV - PV over start .. total-1, from one pass of sums. Example: errors 1, 2, 3 give
// a sum of 6 and squares summing to 14, so the variance is (14 - 12)/2 = 1 and sigma is 1. A start
// at or beyond the end leaves all three at 0.
void ErrorStats(const QVector<TDateTime> &ATimes, const QVector<double> &APV,
                const QVector<double> &ASV, int AN, int AStart, double &AMean,
                double &ASigma, double &AMaxAbs)
{
    Q_UNUSED(ATimes);
    AMean = 0;
    ASigma = 0;
    AMaxAbs = 0;
    const int total = ClampCount(AN, std::min(APV.size(), ASV.size()));
    const int start = AStart < 0 ? 0 : AStart;
    const int n = total - start;
    if (n <= 0) return;
    double sum = 0, sumsq = 0, mx = 0;
    for (int i = start; i < total; ++i) {
        const double e = ASV[i] - APV[i];
        sum += e;
        sumsq += e * e;
        if (std::fabs(e) > mx) mx = std::fabs(e);
    }
    AMean = sum / n;
    AMaxAbs = mx;
    if (n > 1) {
        // The deviation is a single-precision figure; a negative residue is clamped.
        float var = static_cast<float>((sumsq - sum * sum / n) / (n - 1));
        if (var < 0) var = 0;
        ASigma = static_cast<double>(std::sqrt(var));
    }
}

// Trapezoid integrals over a..b, clamped to the data. A step whose time does not advance adds
// nothing and does not move tau. ITAE weights each step by half the elapsed time at its end. With
// dt 1 and |e| 2 throughout, two steps give IAE 8 and ITAE 2 + 4 = 6.
void IntegralErrors(const QVector<TDateTime> &ATimes, const QVector<double> &APV,
                    const QVector<double> &ASV, int AA, int AB, double &AIAE, double &AISE,
                    double &AITAE)
{
    AIAE = 0;
    AISE = 0;
    AITAE = 0;
    const int size = static_cast<int>(std::min({ATimes.size(), APV.size(), ASV.size()}));
    const int a = AA < 0 ? 0 : AA;
    const int b = AB >= size ? size - 1 : AB;
    // Fewer than two samples, including empty data where b becomes -1, leave all three at 0.
    if (b - a < 1) return;
    double tau = 0;
    double prev = std::fabs(ASV[a] - APV[a]);
    for (int i = a + 1; i <= b; ++i) {
        const double dt = DtSeconds(ATimes[i - 1], ATimes[i]);
        if (!(dt > 0)) continue;
        const double ep = ASV[i - 1] - APV[i - 1];
        const double ec = ASV[i] - APV[i];
        const double cur = std::fabs(ec);
        AIAE += (prev + cur) * 0.5 * dt;
        AISE += (ep * ep + ec * ec) * 0.5 * dt;
        tau += dt;
        AITAE += (prev + cur) * (tau * 0.5) * dt;
        prev = cur;
    }
}

// Counts sign changes of SV - PV. A zero difference keeps the last nonzero sign, so 1, 0, -2, 3
// counts 2.
int CountCrossings(const QVector<double> &APV, const QVector<double> &ASV, int AN, int AStart)
{
    const int n = ClampCount(AN, std::min(APV.size(), ASV.size()));
    const int start = AStart < 0 ? 0 : AStart;
    if (n - start < 2) return 0;
    int count = 0;
    double prev = ASV[start] - APV[start];
    for (int i = start + 1; i < n; ++i) {
        const double d = ASV[i] - APV[i];
        if ((prev < 0 && d > 0) || (prev > 0 && d < 0)) ++count;
        if (d != 0) prev = d;
    }
    return count;
}

// The sum of absolute moves from index max(AStart+1, 1): 0, 2, 1 gives 3.
double MVTravel(const QVector<double> &AMV, int AN, int AStart)
{
    const int n = ClampCount(AN, AMV.size());
    double sum = 0;
    for (int i = std::max(AStart + 1, 1); i < n; ++i) sum += std::fabs(AMV[i] - AMV[i - 1]);
    return sum;
}

void FindConstSVPeaks(const QVector<double> &APV, const QVector<double> &ASV, int AN,
                      QVector<double> &APeaks, QVector<int> &APeakIdx)
{
    const int n = ClampCount(AN, std::min(APV.size(), ASV.size()));
    FindConstSVPeaksRaw(APV.constData(), ASV.constData(), n, APeaks, APeakIdx);
}

void ConstSVOscillation(const QVector<double> &APV, const QVector<double> &ASV, int AN,
                        double &AValue, bool &AValid)
{
    const int n = ClampCount(AN, std::min(APV.size(), ASV.size()));
    ConstSVOscillationRaw(APV.constData(), ASV.constData(), n, AValue, AValid);
}

// A window outside the vector gives 0 instead of reading out of range.
double MovingStd(const QVector<double> &AX, int AW, int AEnd)
{
    if (AW < 2 || AEnd - AW + 1 < 0 || AEnd >= AX.size()) return 0;
    return MovingStdRaw(AX.constData(), AW, AEnd);
}

void SteadyShareByMean(const QVector<double> &AX, int AN, int AW, double AFrac,
                       double &AShare, bool &AValid)
{
    SteadyShareByMeanRaw(AX.constData(), ClampCount(AN, AX.size()), AW, AFrac, AShare, AValid);
}

void SteadyShareByStd(const QVector<double> &AX, int AN, int AW, double AFrac, double &AShare,
                      bool &AValid)
{
    SteadyShareByStdRaw(AX.constData(), ClampCount(AN, AX.size()), AW, AFrac, AShare, AValid);
}

double RobustRange(const QVector<double> &AX, int AN)
{
    return RobustRangeRaw(AX.constData(), ClampCount(AN, AX.size()));
}

void RobustRangeMedian(const QVector<double> &AX, int AN, double &ARange, double &AMedian)
{
    RobustRangeMedianRaw(AX.constData(), ClampCount(AN, AX.size()), ARange, AMedian);
}

// Smooths PV over 10 samples. Error statistics use the raw PV, crossings the smoothed PV, and MV
// travel the smoothed MV, but only when MV covers all n samples. Steps found on SV split the data
// into transients. Each transient's response is measured on the smoothed PV and its integrals on
// the raw PV. The totals are then aggregated, and the constant-setpoint and steady figures come
// from the start index on.
void CalcPIDMetrics(TPIDMetrics &AM, const QVector<TDateTime> &ATimes, const QVector<double> &APV,
                    const QVector<double> &ASV, const QVector<double> &AMV, int AN,
                    int AStartIndex, TMetricsAggMode AAggMode)
{
    AM = TPIDMetrics();
    const int n = ClampCount(AN, std::min({ATimes.size(), APV.size(), ASV.size()}));
    if (n <= 0) return;
    // A start index outside 0 .. n-1 falls back to 0.
    const int s = (AStartIndex < 0 || AStartIndex >= n) ? 0 : AStartIndex;

    QVector<double> pvs;
    frozen::MovingAverage(APV, n, 10, pvs);
    const bool haveMV = AMV.size() >= n;

    frozen::ErrorStats(ATimes, APV, ASV, n, s, AM.MeanErr, AM.Sigma, AM.MaxAbsErr);
    AM.Crossings = frozen::CountCrossings(pvs, ASV, n, s);
    if (haveMV) {
        QVector<double> mvs;
        frozen::MovingAverage(AMV, n, 10, mvs);
        AM.MVWear = frozen::MVTravel(mvs, n, s);
        AM.MVWearValid = true;
    }

    QVector<int32_t> stepIdx(n);
    QVector<double> stepSize(n);
    int stepCount = 0;
    frozen::DetectSetpointSteps(ASV, n, stepIdx, stepSize, stepCount);
    AM.StepCount = stepCount;
    AM.HasSteps = stepCount > 0;

    // Sums, counts and extremes of the per-transient figures.
    struct Acc {
        double Sum = 0, Ext = 0;
        int Count = 0;
        void AddMax(double v) { Sum += v; if (Count == 0 || v > Ext) Ext = v; ++Count; }
        void AddMin(double v) { Sum += v; if (Count == 0 || v < Ext) Ext = v; ++Count; }
        double Result(TMetricsAggMode m) const
        {
            if (Count == 0) return 0;
            return m == amWorst ? Ext : Sum / Count;
        }
    } iae, ise, itae, rise, over, settle, psi;

    for (int k = 0; k < stepCount; ++k) {
        const int a = stepIdx[k];
        // Each transient ends one sample before the next step; the last one runs to n-1.
        const int b = k + 1 < stepCount ? stepIdx[k + 1] - 1 : n - 1;
        // Transients of fewer than three samples are skipped.
        if (b - a < 2) continue;
        TStepResponse r;
        frozen::StepResponseMetrics(ATimes, pvs, ASV, stepSize[k], a, b, r);
        double i1, i2, i3;
        frozen::IntegralErrors(ATimes, APV, ASV, a, b, i1, i2, i3);
        iae.AddMax(i1);
        ise.AddMax(i2);
        itae.AddMax(i3);
        if (r.RiseValid) rise.AddMax(r.RiseTime);
        if (r.OvershootValid) over.AddMax(r.Overshoot);
        if (r.SettleValid) settle.AddMax(r.SettleTime);
        // Example: A1 4 and A3 1 give 1 - 1/4 = 0.75.
        if (r.DecayValid && r.A1 > 0) psi.AddMin(1 - r.A3 / r.A1);
    }
    AM.IAE = iae.Result(AAggMode);
    AM.ISE = ise.Result(AAggMode);
    AM.ITAE = itae.Result(AAggMode);
    AM.IntegralsValid = iae.Count > 0;
    AM.RiseTime = rise.Result(AAggMode);
    AM.Overshoot = over.Result(AAggMode);
    AM.SettleTime = settle.Result(AAggMode);
    AM.Decay = psi.Result(AAggMode);
    AM.DecayValid = psi.Count > 0;

    // Constant-setpoint and steady-state figures over the analysed stretch only.
    const int len = n - s;
    const double *pv = APV.constData() + s;
    const double *sv = ASV.constData() + s;
    const double *pvsCut = pvs.constData() + s;
    // The smoothed series was averaged from index 0, so its first values after s still include
    // samples from before s.
    ConstSVOscillationRaw(pvsCut, sv, len, AM.Oscillation, AM.OscillationValid);
    SteadyShareByMeanRaw(pv, len, 10, 0.01, AM.Steady1, AM.Steady1Valid);
    SteadyShareByStdRaw(pv, len, 10, 0.01, AM.Steady2, AM.Steady2Valid);
}

} // namespace frozen
