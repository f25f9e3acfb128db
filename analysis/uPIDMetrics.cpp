// One file on purpose, though a long one: every metric of a period runs on the file-local
// kernels below (order statistics, moving windows, runs of one setpoint), which stay internal
// to this unit; the tests compare its results with frozen references metric by metric.
#include "analysis/uPIDMetrics.h"
#include "analysis/uLanePair.h"
#include "model/uFragmentData.h"
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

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

int SignOf(double AValue)
{
    if (AValue > 0) return 1;
    if (AValue < 0) return -1;
    return 0;
}

// ---------------------------------------------------------------- order statistics
//
// The medians and quantiles are selected without copying the series: a small sample
// brackets the wanted rank, one pass counts the values below and above the bracket and
// keeps only those inside it, and the rank is selected among those. A rank fixes the
// value, so this gives the very value a sorted copy holds there (zeros of both signs
// aside, see RobustRangeMedianRaw). When the bracket misses (rare), a wider one is
// tried, then a copy of all values.

// Sources hand out the value at a position, or NaN for a position that holds none.
// Pair(i) hands out positions i and i + 1 at once.
struct TFiniteValues {
    const double *X;
    double operator()(qsizetype AIndex) const
    {
        const double v = X[AIndex];
        return std::isfinite(v) ? v : NaN;
    }
    TPair Pair(qsizetype AIndex) const
    {
        const TPair v = LoadPair(X + AIndex);
        return Choose(FinitePair(v), v, Splat(NaN));
    }
};

struct TAbsDeviations {
    const double *X;
    double Center;
    double operator()(qsizetype AIndex) const
    {
        const double v = X[AIndex];
        return std::isfinite(v) ? std::fabs(v - Center) : NaN;
    }
    TPair Pair(qsizetype AIndex) const
    {
        const TPair v = LoadPair(X + AIndex);
        return Choose(FinitePair(v), AbsPair(v - Splat(Center)), Splat(NaN));
    }
};

struct TAbsSteps {
    const double *X;
    double operator()(qsizetype AIndex) const
    {
        const double v = std::fabs(X[AIndex + 1] - X[AIndex]);
        return std::isfinite(v) ? v : NaN;
    }
    TPair Pair(qsizetype AIndex) const
    {
        const TPair v = AbsPair(LoadPair(X + AIndex + 1) - LoadPair(X + AIndex));
        return Choose(FinitePair(v), v, Splat(NaN));
    }
};

qsizetype HalfRank(qsizetype ACount) { return ACount / 2; }

// Half-even rounding of the quantile indexes (the default rounding mode).
qsizetype LowQuantileRank(qsizetype ACount)
{
    return static_cast<qsizetype>(std::nearbyintl(static_cast<long double>(ACount - 1) * 0.05L));
}

qsizetype HighQuantileRank(qsizetype ACount)
{
    return static_cast<qsizetype>(std::nearbyintl(static_cast<long double>(ACount - 1) * 0.95L));
}

// Series up to this length are simply copied.
constexpr qsizetype SmallSelection = 8192;

class TOrderStatistics {
public:
    // The value of rank ARank(count) (0-based, ascending) among the values ASource holds at
    // positions 0..ASize - 1; ACount gets their count (0: no value, the result is 0).
    // AFraction is the rank's expected share of the count.
    template <class TSource, class TRank>
    double Select(const TSource &ASource, qsizetype ASize, double AFraction, TRank ARank,
                  qsizetype &ACount)
    {
        if (ASize > SmallSelection && TakeSample(ASource, ASize)) {
            double value;
            for (double width : {4.0, 12.0})
                if (TryBracket(ASource, ASize, AFraction, width, ARank, value, ACount)) return value;
        }
        return SelectFromCopy(ASource, ASize, ARank, ACount);
    }

private:
    template <class TSource>
    bool TakeSample(const TSource &ASource, qsizetype ASize)
    {
        const qsizetype want = std::clamp<qsizetype>(ASize / 64, 1024, 8192);
        const qsizetype stride = ASize / want;
        FSample.clear();
        FSample.reserve(want);
        for (qsizetype j = 0; j < want; ++j) {
            // A fixed stride could follow a period of the data; a hashed offset within
            // each stride hardly can.
            const uint64_t h = static_cast<uint64_t>(j + 1) * 0x9E3779B97F4A7C15ull;
            const qsizetype at =
                j * stride + static_cast<qsizetype>((h >> 32) % static_cast<uint64_t>(stride));
            const double v = ASource(at);
            if (v == v) FSample.push_back(v);
        }
        return FSample.size() >= 256;
    }

    template <class TSource, class TRank>
    bool TryBracket(const TSource &ASource, qsizetype ASize, double AFraction, double AWidth,
                    TRank ARank, double &AValue, qsizetype &ACount)
    {
        const qsizetype m = static_cast<qsizetype>(FSample.size());
        const double f = std::clamp(AFraction, 0.0, 1.0);
        const double pos = f * static_cast<double>(m - 1);
        const double spread = std::sqrt(static_cast<double>(m) * std::max(f * (1 - f), 1.0 / m));
        const double margin = AWidth * spread + 2;
        const qsizetype loAt = static_cast<qsizetype>(std::floor(pos - margin));
        const qsizetype hiAt = static_cast<qsizetype>(std::ceil(pos + margin));
        // The bracket ends are sample values; beyond the sample the bracket is open.
        double lo = -Inf, hi = Inf;
        if (hiAt < m - 1) {
            std::nth_element(FSample.begin(), FSample.begin() + hiAt, FSample.end());
            hi = FSample[hiAt];
        }
        if (loAt > 0) {
            std::nth_element(FSample.begin(), FSample.begin() + loAt,
                             FSample.begin() + std::min(hiAt, m - 1) + 1);
            lo = FSample[loAt];
        }
        const qsizetype inBracket = std::min(hiAt, m - 1) - std::max<qsizetype>(loAt, 0) + 1;
        const double share = static_cast<double>(inBracket) / m;
        // Room for half as many again as the sample expects inside the bracket.
        const qsizetype room = static_cast<qsizetype>(1.5 * share * static_cast<double>(ASize)) + 256;
        if (room > FKeepRoom) {
            // Left uninitialised: only what is kept is read.
            FKeep.reset();
            FKeep.reset(new double[room]);
            FKeepRoom = room;
        }
        double *keep = FKeep.get();
        qsizetype kept = 0;
        // Counted two at a time; the values inside the bracket are few.
        const TPair loPair = Splat(lo), hiPair = Splat(hi);
        TLaneMask lessLanes = {}, greaterLanes = {}, atLoLanes = {}, atHiLanes = {};
        qsizetype i = 0;
        for (; i + 2 <= ASize; i += 2) {
            const TPair v = ASource.Pair(i);
            lessLanes -= v < loPair;
            greaterLanes -= v > hiPair;
            atLoLanes -= v == loPair;
            atHiLanes -= v == hiPair;
            // Lane bits: masks combined as vectors cost a conversion each.
            const int inside = LaneBits(v > loPair) & LaneBits(v < hiPair);
            if (inside != 0) {
                if (kept + 2 > room) return false;
                keep[kept] = v[0];
                kept += inside & 1;
                keep[kept] = v[1];
                kept += inside >> 1;
            }
        }
        qsizetype less = lessLanes[0] + lessLanes[1], greater = greaterLanes[0] + greaterLanes[1];
        qsizetype atLo = atLoLanes[0] + atLoLanes[1], atHi = atHiLanes[0] + atHiLanes[1];
        for (; i < ASize; ++i) {
            const double v = ASource(i);
            less += v < lo;
            greater += v > hi;
            atLo += v == lo;
            atHi += v == hi;
            if (v > lo && v < hi) {
                if (kept + 1 > room) return false;
                keep[kept++] = v;
            }
        }
        const qsizetype between = kept;
        if (lo == hi) atHi = 0;
        ACount = less + atLo + between + atHi + greater;
        if (ACount == 0) {
            AValue = 0;
            return true;
        }
        qsizetype k = ARank(ACount);
        if (k < less) return false;
        k -= less;
        if (k < atLo) {
            AValue = lo;
            return true;
        }
        k -= atLo;
        if (k < between) {
            std::nth_element(keep, keep + k, keep + between);
            AValue = keep[k];
            return true;
        }
        k -= between;
        if (k < atHi) {
            AValue = hi;
            return true;
        }
        return false;
    }

    template <class TSource, class TRank>
    double SelectFromCopy(const TSource &ASource, qsizetype ASize, TRank ARank, qsizetype &ACount)
    {
        FAll.clear();
        for (qsizetype i = 0; i < ASize; ++i) {
            const double v = ASource(i);
            if (v == v) FAll.push_back(v);
        }
        ACount = static_cast<qsizetype>(FAll.size());
        if (ACount == 0) return 0;
        const qsizetype k = ARank(ACount);
        std::nth_element(FAll.begin(), FAll.begin() + k, FAll.end());
        return FAll[k];
    }

    std::vector<double> FSample, FAll;
    std::unique_ptr<double[]> FKeep;
    qsizetype FKeepRoom = 0;
};

// ---------------------------------------------------------------- robust range

// The span from sorted copies, as the order statistics of equal values of different
// sign (0 and -0) fall: the reference for small series and for zeros of both signs.
void RobustRangeMedianByCopy(const double *AX, int AN, double &ARange, double &AMedian)
{
    ARange = 0;
    AMedian = 0;
    if (AN <= 1) return;
    // Values that are not numbers take no part: they have no place in an order.
    std::vector<double> s;
    s.reserve(AN);
    for (int i = 0; i < AN; ++i)
        if (std::isfinite(AX[i])) s.push_back(AX[i]);
    const int n = static_cast<int>(s.size());
    if (n <= 1) return;
    auto kth = [](std::vector<double> &AV, size_t AK) {
        std::nth_element(AV.begin(), AV.begin() + static_cast<std::ptrdiff_t>(AK), AV.end());
        return AV[AK];
    };
    const double median = kth(s, n / 2);
    std::vector<double> dev(n);
    for (int i = 0; i < n; ++i) dev[i] = std::fabs(s[i] - median);
    const double mad = kth(dev, n / 2);
    AMedian = median;
    if (mad < 1e-9) {
        const double sLo = kth(s, LowQuantileRank(n));
        const double sHi = kth(s, HighQuantileRank(n));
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

bool HoldsBothZeros(const double *AX, int AN)
{
    bool plus = false, minus = false;
    for (int i = 0; i < AN && !(plus && minus); ++i) {
        if (AX[i] == 0) (std::signbit(AX[i]) ? minus : plus) = true;
    }
    return plus && minus;
}

void RobustRangeMedianRaw(const double *AX, int AN, double &ARange, double &AMedian,
                          TOrderStatistics &AStats)
{
    ARange = 0;
    AMedian = 0;
    if (AN <= 1) return;
    if (AN <= SmallSelection) {
        RobustRangeMedianByCopy(AX, AN, ARange, AMedian);
        return;
    }
    qsizetype n = 0, count = 0;
    const double median = AStats.Select(TFiniteValues{AX}, AN, 0.5, HalfRank, n);
    if (n <= 1) return;
    const double mad = AStats.Select(TAbsDeviations{AX, median}, AN, 0.5, HalfRank, count);
    // Zeros of both signs are equal in the order; which one a sorted copy holds at a rank
    // is up to the sort, so such a series takes the copies.
    auto byCopy = [&] {
        if (!HoldsBothZeros(AX, AN)) return false;
        RobustRangeMedianByCopy(AX, AN, ARange, AMedian);
        return true;
    };
    if (mad < 1e-9) {
        const double sLo = AStats.Select(TFiniteValues{AX}, AN, 0.05, LowQuantileRank, count);
        const double sHi = AStats.Select(TFiniteValues{AX}, AN, 0.95, HighQuantileRank, count);
        if ((median == 0 || (sLo == 0 && sHi == 0)) && byCopy()) return;
        AMedian = median;
        ARange = sHi - sLo;
        return;
    }
    if (median == 0 && byCopy()) return;
    AMedian = median;
    const double lim = 15 * mad;
    bool any = false;
    double mn = 0, mx = 0;
    for (int i = 0; i < AN; ++i) {
        const double v = AX[i];
        if (std::isfinite(v) && std::fabs(v - median) <= lim) {
            if (!any || v < mn) mn = v;
            if (!any || v > mx) mx = v;
            any = true;
        }
    }
    ARange = any ? mx - mn : 0;
}

double RobustRangeRaw(const double *AX, int AN, TOrderStatistics &AStats)
{
    double range, median;
    RobustRangeMedianRaw(AX, AN, range, median, AStats);
    return range;
}

// ---------------------------------------------------------------- setpoint steps

// Calls AStore(index, signed size) for each step in ascending order while it returns true.
template <class TStore>
void FindSetpointSteps(const double *ASV, int AN, TOrderStatistics &AStats, TStore AStore)
{
    if (AN < 2) return;
    // The upper median of the sorted differences that are numbers.
    qsizetype count = 0;
    const double median = AStats.Select(TAbsSteps{ASV}, AN - 1, 0.5, HalfRank, count);
    double threshold = 8 * median;
    if (threshold <= 1e-9) threshold = 1e-9;
    for (int i = 1; i < AN; ++i) {
        const double step = ASV[i] - ASV[i - 1];
        if (!(std::fabs(step) >= threshold)) continue;
        const double hold = ExtProduct(0.3L, std::fabs(step));
        const int until = static_cast<int>(std::min<long long>(i + 5LL, AN - 1LL));
        bool held = true;
        for (int j = i; j <= until && held; ++j)
            held = std::fabs(ASV[j] - ASV[i]) <= hold;
        if (!held) continue;
        if (!AStore(i, step)) return;
    }
}

// ---------------------------------------------------------------- step response

// The figures of one transient, fed with PV sample by sample in index order, so that the
// smoothed PV need not be held.
class TStepResponseScan {
public:
    // AFirst >= 0, ALast within the arrays and ALast - AFirst >= 2.
    TStepResponseScan(const double *ATimes, const double *ASV, double AStepSize, int AFirst, int ALast)
        : FTimes(ATimes), FSV(ASV), FFirst(AFirst), FLast(ALast)
    {
        FTarget = ASV[ALast];
        FSize = std::fabs(AStepSize);
        FActive = FSize >= 1e-9;
        FRising = AStepSize > 0;
        const long double sign = FRising ? 1.0L : -1.0L;
        FLevel = static_cast<double>(static_cast<long double>(FTarget) -
                                     0.05L * static_cast<long double>(FSize) * sign);
        FBand = ExtProduct(0.05L, FSize);
    }

    bool Active() const { return FActive; }

    void Push(int AIndex, double APV)
    {
        if (FRiseAt < 0 && (FRising ? APV >= FLevel : APV <= FLevel)) FRiseAt = AIndex;
        if (FRising) {
            if (APV - FTarget > FPeak * FSize) FPeak = (APV - FTarget) / FSize;
        } else {
            if (FTarget - APV > FPeak * FSize) FPeak = (FTarget - APV) / FSize;
        }
        FOutside = std::fabs(APV - FTarget) > FBand ? AIndex : FOutside;
        // The error extremum test of a sample needs the next one; once the third
        // extremum is known, no later one counts.
        if (FAfterFirst == 2) return;
        const double e = FSV[AIndex] - APV;
        if (AIndex >= FFirst + 2) {
            const double p = FErr2, c = FErr1, n = e;
            if (((p < c) & (n <= c)) | ((p > c) & (n >= c))) AddExtremum(c);
        }
        FErr2 = FErr1;
        FErr1 = e;
    }

    void Finish(TStepResponse &AResult) const
    {
        AResult = TStepResponse();
        if (!FActive) return;
        const double t0 = FTimes[FFirst];
        if (FRiseAt >= 0) {
            AResult.RiseTime = DtSeconds(t0, FTimes[FRiseAt]);
            AResult.RiseValid = true;
            AResult.Overshoot = 100 * FPeak;
            AResult.OvershootValid = true;
        }
        if (FOutside < 0) {
            AResult.SettleTime = 0;
            AResult.SettleValid = true;
        } else if (FOutside < FLast) {
            const double span = DtSeconds(FTimes[FFirst], FTimes[FLast]);
            const double tail = DtSeconds(FTimes[FOutside + 1], FTimes[FLast]);
            if (span > 0 && tail >= ExtProduct(0.2L, span)) {
                AResult.SettleTime = DtSeconds(t0, FTimes[FOutside + 1]);
                AResult.SettleValid = true;
            }
        }
        if (!FHaveFirst) return;
        AResult.A1 = std::fabs(FFirstExt);
        if (FAfterFirst == 2 && SignOf(FThirdExt) == SignOf(FFirstExt)) {
            AResult.A3 = std::fabs(FThirdExt);
            AResult.DecayValid = AResult.A1 > 1e-9;
        }
    }

private:
    // The first extremum of at least 5 % of the step, and the second one after it.
    void AddExtremum(double AValue)
    {
        if (!FHaveFirst) {
            if (std::fabs(AValue) >= FBand) {
                FHaveFirst = true;
                FFirstExt = AValue;
            }
        } else if (FAfterFirst < 2 && ++FAfterFirst == 2) {
            FThirdExt = AValue;
        }
    }

    const double *FTimes, *FSV;
    int FFirst, FLast;
    double FTarget = 0, FSize = 0, FLevel = 0, FBand = 0;
    bool FActive = false, FRising = true;
    int FRiseAt = -1, FOutside = -1;
    double FPeak = 0;
    double FErr1 = 0, FErr2 = 0;
    bool FHaveFirst = false;
    int FAfterFirst = 0;
    double FFirstExt = 0, FThirdExt = 0;
};

// ---------------------------------------------------------------- smoothing

// The trailing mean of MovingAverage, one value at a time; a copy resumes where it was.
class TTrailingMean {
public:
    TTrailingMean(const double *AX, int AW) : FX(AX), FW(AW < 1 ? 1 : AW) {}
    double Next()
    {
        FSum += FX[FI];
        if (FI >= FW) FSum -= FX[FI - FW];
        const double y = FSum / std::min(FI + 1, FW);
        ++FI;
        return y;
    }

private:
    const double *FX;
    int FW;
    int FI = 0;
    double FSum = 0;
};

// ---------------------------------------------------------------- error figures

// The first ATotal values of each array (already clamped to them).
void ErrorStatsRaw(const double *APV, const double *ASV, int ATotal, int AStart, double &AMean, double &ASigma,
                   double &AMaxAbs)
{
    AMean = 0;
    ASigma = 0;
    AMaxAbs = 0;
    const int total = ATotal;
    const int start = AStart < 0 ? 0 : AStart;
    const int n = total - start;
    if (n <= 0) return;
    const double *pv = APV, *sv = ASV;
    double sum = 0, sumsq = 0, mx = 0;
    for (int i = start; i < total; ++i) {
        const double e = sv[i] - pv[i];
        sum += e;
        sumsq += e * e;
        if (std::fabs(e) > mx) mx = std::fabs(e);
    }
    AMean = sum / n;
    AMaxAbs = mx;
    if (std::isinf(AMean) && std::isfinite(mx)) {
        // The sum of finite errors overflowed: their shares of the mean do not.
        AMean = 0;
        for (int i = start; i < total; ++i) AMean += (sv[i] - pv[i]) / n;
    }
    if (n > 1) {
        // The deviation is a single-precision figure; a negative residue is clamped.
        float var = static_cast<float>((sumsq - sum * sum / n) / (n - 1));
        if (std::isnan(var) && std::isfinite(mx)) {
            // The squares of finite errors overflowed: the deviations from the mean in units
            // of a power of two (exact); past the single-precision range the figure is infinite.
            const double unit = std::ldexp(1.0, std::ilogb(mx));
            double sq = 0;
            for (int i = start; i < total; ++i) {
                const double d = (sv[i] - pv[i]) / unit - AMean / unit;
                sq += d * d;
            }
            const double wide = sq / (n - 1) * unit * unit;
            var = wide > std::numeric_limits<float>::max() ? std::numeric_limits<float>::infinity()
                                                             : static_cast<float>(wide);
        } else if (std::isnan(var) && std::isinf(mx)) {
            // An error of finite values that overflowed: the deviation is past any range too.
            bool finite = true;
            for (int i = start; i < total && finite; ++i) finite = std::isfinite(sv[i]) && std::isfinite(pv[i]);
            if (finite) var = std::numeric_limits<float>::infinity();
        }
        if (var < 0) var = 0;
        ASigma = static_cast<double>(std::sqrt(var));
    }
}

// ASize: the length of the shortest of the three arrays.
void IntegralErrorsRaw(const double *ATimes, const double *APV, const double *ASV, long long ASize, int AA, int AB,
                       double &AIAE, double &AISE, double &AITAE)
{
    AIAE = 0;
    AISE = 0;
    AITAE = 0;
    // 64-bit bounds: no index argument, however far out, wraps around.
    const long long size = ASize;
    const long long a = std::max<long long>(AA, 0);
    const long long b = std::min<long long>(AB, size - 1);
    if (b - a < 1) return;
    const double *t = ATimes, *pv = APV, *sv = ASV;
    double iae = 0, ise = 0, itae = 0, tau = 0;
    double prev = std::fabs(sv[a] - pv[a]);
    for (long long i = a + 1; i <= b; ++i) {
        const double dt = DtSeconds(t[i - 1], t[i]);
        if (!(dt > 0)) continue;
        const double ep = sv[i - 1] - pv[i - 1];
        const double ec = sv[i] - pv[i];
        const double cur = std::fabs(ec);
        iae += (prev + cur) * 0.5 * dt;
        ise += (ep * ep + ec * ec) * 0.5 * dt;
        tau += dt;
        itae += (prev + cur) * (tau * 0.5) * dt;
        prev = cur;
    }
    AIAE = iae;
    AISE = ise;
    AITAE = itae;
}

// ---------------------------------------------------------------- steady shares

double ShareTolerance(double ARange, double AFrac)
{
    const double tol = ARange * AFrac;
    return tol >= 1e-9 ? tol : 1e-9;
}

double ShareValue(long long ASteady, long long ATotal)
{
    // The share is a single-precision figure.
    return static_cast<double>(static_cast<float>(static_cast<double>(ASteady * 100) /
                                                  static_cast<double>(ATotal)));
}

bool ShareByMeanApplies(int AN, int AW) { return AW >= 1 && static_cast<long long>(AN) >= AW + 1LL; }
bool ShareByStdApplies(int AN, int AW) { return AW >= 2 && static_cast<long long>(AN) >= AW + 1LL; }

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

// MovingStdRaw for the windows ending at AEnd .. AEnd + 2 * Pairs - 1, each summed in the
// same order, side by side.
template <int Pairs>
void MovingStdLanes(const double *AX, int AW, int AEnd, double *AOut)
{
    const double *x = AX + (AEnd - AW + 1);
    TPair sum[Pairs] = {};
    for (int k = 0; k < AW; ++k)
        for (int j = 0; j < Pairs; ++j) sum[j] += LoadPair(x + k + 2 * j);
    const TPair w = {static_cast<double>(AW), static_cast<double>(AW)};
    TPair mean[Pairs];
    for (int j = 0; j < Pairs; ++j) mean[j] = sum[j] / w;
    TPair sq[Pairs] = {};
    for (int k = 0; k < AW; ++k)
        for (int j = 0; j < Pairs; ++j) {
            const TPair d = LoadPair(x + k + 2 * j) - mean[j];
            sq[j] += d * d;
        }
    const TPair w1 = {static_cast<double>(AW - 1), static_cast<double>(AW - 1)};
    for (int j = 0; j < Pairs; ++j) {
        const TPair q = sq[j] / w1;
        AOut[2 * j] = std::sqrt(q[0]);
        AOut[2 * j + 1] = std::sqrt(q[1]);
    }
}

void SteadyShareByMeanRaw(const double *AX, int AN, int AW, double ATol, double &AShare,
                          bool &AValid)
{
    AShare = 0;
    AValid = false;
    if (!ShareByMeanApplies(AN, AW)) return;
    double sum = 0;
    for (int i = 0; i < AW; ++i) sum += AX[i];
    double prev = sum / AW;
    long long steady = 0, total = 0;
    for (int i = AW; i < AN; ++i) {
        sum = sum + AX[i] - AX[i - AW];
        const double mean = sum / AW;
        if (std::fabs(mean - prev) <= ATol) ++steady;
        ++total;
        prev = mean;
    }
    if (total > 0) {
        AShare = ShareValue(steady, total);
        AValid = true;
    }
}

void SteadyShareByStdRaw(const double *AX, int AN, int AW, double ATol, double &AShare,
                         bool &AValid)
{
    AShare = 0;
    AValid = false;
    if (!ShareByStdApplies(AN, AW)) return;
    double prev = MovingStdRaw(AX, AW, AW - 1);
    long long steady = 0, total = 0;
    constexpr int pairs = 4, lanes = 2 * pairs;
    double sd[lanes];
    int i = AW;
    for (; i + lanes <= AN; i += lanes) {
        MovingStdLanes<pairs>(AX, AW, i, sd);
        for (int j = 0; j < lanes; ++j) {
            if (std::fabs(sd[j] - prev) <= ATol) ++steady;
            prev = sd[j];
        }
        total += lanes;
    }
    for (; i < AN; ++i) {
        const double s = MovingStdRaw(AX, AW, i);
        if (std::fabs(s - prev) <= ATol) ++steady;
        ++total;
        prev = s;
    }
    if (total > 0) {
        AShare = ShareValue(steady, total);
        AValid = true;
    }
}

// ---------------------------------------------------------------- constant-setpoint peaks

struct TConstRun {
    int First = 0, Len = 0;
};

// The longest run of SV without a step of 5 % of its robust range (the first of equally
// long ones); AN >= 5.
TConstRun LongestConstSVRun(const double *ASV, int AN, TOrderStatistics &AStats)
{
    double tol = 0.05 * RobustRangeRaw(ASV, AN, AStats);
    if (!(tol >= 1e-9)) tol = 1e-9;
    TConstRun best;
    int runFirst = 0;
    for (int i = 1; i <= AN; ++i) {
        if (i == AN || std::fabs(ASV[i] - ASV[i - 1]) >= tol) {
            const int len = i - runFirst;
            if (len > best.Len) {
                best.Len = len;
                best.First = runFirst;
            }
            runFirst = i;
        }
    }
    return best;
}

// Peaks of PV about AMean over the run, PV handed out in index order by ANext; AVisit gets
// each peak's value and index and returns false to stop.
template <class TNext, class TVisit>
void VisitRunPeaks(TConstRun ARun, double AMean, TNext ANext, TVisit AVisit)
{
    const int last = ARun.First + ARun.Len - 1;
    double p = ANext() - AMean, c = ANext() - AMean;
    for (int j = ARun.First + 1; j <= last - 1; ++j) {
        const double n = ANext() - AMean;
        if ((p < c && n <= c) || (p > c && n >= c)) {
            if (!AVisit(c, j)) return;
        }
        p = c;
        c = n;
    }
}

// Oscillation index from the peaks in order: the first one of at least 1e-9 and the
// second one after it.
class TOscillationPeaks {
public:
    bool Add(double APeak)
    {
        if (!FHaveFirst) {
            if (std::fabs(APeak) >= 1e-9) {
                FHaveFirst = true;
                FFirst = APeak;
            }
            return true;
        }
        if (++FAfter == 2) {
            FThird = APeak;
            return false;
        }
        return true;
    }

    void Result(double &AValue, bool &AValid) const
    {
        AValue = 0;
        AValid = false;
        if (FAfter < 2) return;
        if (SignOf(FThird) != SignOf(FFirst) || !(std::fabs(FFirst) > 1e-9)) return;
        AValue = 1 - std::fabs(FThird) / std::fabs(FFirst);
        AValid = true;
    }

private:
    bool FHaveFirst = false;
    int FAfter = 0;
    double FFirst = 0, FThird = 0;
};

double RunMean(const double *APV, TConstRun ARun)
{
    double sum = 0;
    for (int i = ARun.First; i < ARun.First + ARun.Len; ++i) sum += APV[i];
    return sum / ARun.Len;
}

void ConstSVOscillationRaw(const double *APV, const double *ASV, int AN, double &AValue,
                           bool &AValid, TOrderStatistics &AStats)
{
    AValue = 0;
    AValid = false;
    if (AN < 5) return;
    const TConstRun run = LongestConstSVRun(ASV, AN, AStats);
    if (run.Len < 5) return;
    const double mean = RunMean(APV, run);
    const double *next = APV + run.First;
    TOscillationPeaks peaks;
    VisitRunPeaks(run, mean, [&] { return *next++; }, [&](double c, int) { return peaks.Add(c); });
    peaks.Result(AValue, AValid);
}

} // namespace

void DetectSetpointSteps(const QVector<double> &ASV, int AN, QVector<int32_t> &AStepIdx,
                         QVector<double> &AStepSize, int &AStepCount)
{
    AStepCount = 0;
    const int n = ClampCount(AN, ASV.size());
    const qsizetype room = std::min(AStepIdx.size(), AStepSize.size());
    if (room <= 0) return;
    TOrderStatistics stats;
    FindSetpointSteps(ASV.constData(), n, stats, [&](int AIndex, double ASize) {
        AStepIdx[AStepCount] = AIndex;
        AStepSize[AStepCount] = ASize;
        return ++AStepCount < room;
    });
}

void StepResponseMetrics(const QVector<TDateTime> &ATimes, const QVector<double> &APV,
                         const QVector<double> &ASV, double AStepSize, int AFirstIdx,
                         int ALastIdx, TStepResponse &AResult)
{
    AResult = TStepResponse();
    const long long a = AFirstIdx, b = ALastIdx;
    const qsizetype size = std::min({ATimes.size(), APV.size(), ASV.size()});
    if (a < 0 || b >= size || b - a < 2) return;
    TStepResponseScan scan(ATimes.constData(), ASV.constData(), AStepSize, AFirstIdx, ALastIdx);
    if (!scan.Active()) return;
    for (int i = AFirstIdx; i <= ALastIdx; ++i) scan.Push(i, APV[i]);
    scan.Finish(AResult);
}

void MovingAverage(const QVector<double> &AX, int AN, int AW, QVector<double> &AY)
{
    const int n = ClampCount(AN, AX.size());
    // Smoothing a series into itself needs the values it has already replaced.
    QVector<double> own;
    QVector<double> &out = &AY == &AX ? own : AY;
    out.resize(n);
    double *y = out.data();
    TTrailingMean mean(AX.constData(), AW);
    for (int i = 0; i < n; ++i) y[i] = mean.Next();
    if (&out == &own) AY = std::move(own);
}

void ErrorStats(const QVector<TDateTime> &ATimes, const QVector<double> &APV,
                const QVector<double> &ASV, int AN, int AStart, double &AMean,
                double &ASigma, double &AMaxAbs)
{
    Q_UNUSED(ATimes);
    ErrorStatsRaw(APV.constData(), ASV.constData(), ClampCount(AN, std::min(APV.size(), ASV.size())), AStart,
                  AMean, ASigma, AMaxAbs);
}

void IntegralErrors(const QVector<TDateTime> &ATimes, const QVector<double> &APV,
                    const QVector<double> &ASV, int AA, int AB, double &AIAE, double &AISE,
                    double &AITAE)
{
    IntegralErrorsRaw(ATimes.constData(), APV.constData(), ASV.constData(),
                      std::min({ATimes.size(), APV.size(), ASV.size()}), AA, AB, AIAE, AISE, AITAE);
}

int CountCrossings(const QVector<double> &APV, const QVector<double> &ASV, int AN, int AStart)
{
    const int n = ClampCount(AN, std::min(APV.size(), ASV.size()));
    const int start = AStart < 0 ? 0 : AStart;
    if (static_cast<long long>(n) - start < 2) return 0;
    int count = 0;
    double prev = ASV[start] - APV[start];
    for (int i = start + 1; i < n; ++i) {
        const double d = ASV[i] - APV[i];
        if ((prev < 0 && d > 0) || (prev > 0 && d < 0)) ++count;
        if (d != 0) prev = d;
    }
    return count;
}

double MVTravel(const QVector<double> &AMV, int AN, int AStart)
{
    const int n = ClampCount(AN, AMV.size());
    const double *mv = AMV.constData();
    double sum = 0;
    for (long long i = std::max<long long>(AStart + 1LL, 1); i < n; ++i)
        sum += std::fabs(mv[i] - mv[i - 1]);
    return sum;
}

void FindConstSVPeaks(const QVector<double> &APV, const QVector<double> &ASV, int AN,
                      QVector<double> &APeaks, QVector<int> &APeakIdx)
{
    APeaks.clear();
    APeakIdx.clear();
    const int n = ClampCount(AN, std::min(APV.size(), ASV.size()));
    if (n < 5) return;
    TOrderStatistics stats;
    const TConstRun run = LongestConstSVRun(ASV.constData(), n, stats);
    if (run.Len < 5) return;
    const double *next = APV.constData() + run.First;
    VisitRunPeaks(run, RunMean(APV.constData(), run), [&] { return *next++; }, [&](double c, int j) {
        APeaks.append(c);
        APeakIdx.append(j);
        return true;
    });
}

void ConstSVOscillation(const QVector<double> &APV, const QVector<double> &ASV, int AN,
                        double &AValue, bool &AValid)
{
    const int n = ClampCount(AN, std::min(APV.size(), ASV.size()));
    TOrderStatistics stats;
    ConstSVOscillationRaw(APV.constData(), ASV.constData(), n, AValue, AValid, stats);
}

double MovingStd(const QVector<double> &AX, int AW, int AEnd)
{
    if (AW < 2 || static_cast<long long>(AEnd) - AW + 1 < 0 || AEnd >= AX.size()) return 0;
    return MovingStdRaw(AX.constData(), AW, AEnd);
}

void SteadyShareByMean(const QVector<double> &AX, int AN, int AW, double AFrac,
                       double &AShare, bool &AValid)
{
    const int n = ClampCount(AN, AX.size());
    AShare = 0;
    AValid = false;
    if (!ShareByMeanApplies(n, AW)) return;
    TOrderStatistics stats;
    const double tol = ShareTolerance(RobustRangeRaw(AX.constData(), n, stats), AFrac);
    SteadyShareByMeanRaw(AX.constData(), n, AW, tol, AShare, AValid);
}

void SteadyShareByStd(const QVector<double> &AX, int AN, int AW, double AFrac, double &AShare,
                      bool &AValid)
{
    const int n = ClampCount(AN, AX.size());
    AShare = 0;
    AValid = false;
    if (!ShareByStdApplies(n, AW)) return;
    TOrderStatistics stats;
    const double tol = ShareTolerance(RobustRangeRaw(AX.constData(), n, stats), AFrac);
    SteadyShareByStdRaw(AX.constData(), n, AW, tol, AShare, AValid);
}

void QuickSortDoubles(QVector<double> &AX, int ALow, int AHigh)
{
    if (ALow < 0) ALow = 0;
    if (AHigh >= AX.size()) AHigh = static_cast<int>(AX.size()) - 1;
    if (ALow >= AHigh) return;
    SortDoubles(AX.data(), ALow, AHigh);
}

double RobustRange(const QVector<double> &AX, int AN)
{
    TOrderStatistics stats;
    return RobustRangeRaw(AX.constData(), ClampCount(AN, AX.size()), stats);
}

void RobustRangeMedian(const QVector<double> &AX, int AN, double &ARange, double &AMedian)
{
    TOrderStatistics stats;
    RobustRangeMedianRaw(AX.constData(), ClampCount(AN, AX.size()), ARange, AMedian, stats);
}

void CalcPIDMetrics(TPIDMetrics &AM, std::span<const TDateTime> ATimes, std::span<const double> APV,
                    std::span<const double> ASV, std::span<const double> AMV, int AN, int AStartIndex,
                    TMetricsAggMode AAggMode)
{
    AM = TPIDMetrics();
    const qsizetype size = qsizetype(std::min({ATimes.size(), APV.size(), ASV.size()}));
    const int n = ClampCount(AN, size);
    if (n <= 0) return;
    const int s = (AStartIndex < 0 || AStartIndex >= n) ? 0 : AStartIndex;
    const double *t = ATimes.data(), *pv = APV.data(), *sv = ASV.data();
    const bool haveMV = AMV.size() >= size_t(n);
    // One set of selection buffers serves every median of the call.
    TOrderStatistics stats;

    ErrorStatsRaw(pv, sv, n, s, AM.MeanErr, AM.Sigma, AM.MaxAbsErr);

    // The MV travel of the smoothed MV, smoothed on the way.
    if (haveMV) {
        TTrailingMean mean(AMV.data(), 10);
        double prev = 0, sum = 0;
        const long long from = std::max(s + 1, 1);
        for (int i = 0; i < n; ++i) {
            const double y = mean.Next();
            if (i >= from) sum += std::fabs(y - prev);
            prev = y;
        }
        AM.MVWear = sum;
        AM.MVWearValid = true;
    }

    // Steps over the whole SV; the arrays grow with the steps found.
    std::vector<int32_t> stepIdx;
    std::vector<double> stepSize;
    FindSetpointSteps(sv, n, stats, [&](int AIndex, double ASize) {
        stepIdx.push_back(AIndex);
        stepSize.push_back(ASize);
        return true;
    });
    const int stepCount = static_cast<int>(stepIdx.size());
    AM.StepCount = stepCount;
    AM.HasSteps = stepCount > 0;

    // The constant-setpoint run of the analysed stretch, found from SV alone.
    const int len = n - s;
    TConstRun run;
    if (len >= 5) run = LongestConstSVRun(sv + s, len, stats);
    const bool haveRun = run.Len >= 5;
    const int runFirst = s + run.First, runLast = s + run.First + run.Len - 1;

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

    // One pass of the smoothed PV: the crossings of the stretch, the transients in order
    // and the mean of PV over the constant-setpoint run.
    TTrailingMean smooth(pv, 10);
    TTrailingMean atRun = smooth;
    double runSum = 0;
    int crossings = 0;
    double prevDiff = 0;
    int k = 0;
    // The transient k covers stepIdx[k] .. the sample before the next step.
    auto transientEnd = [&](int AK) { return AK + 1 < stepCount ? stepIdx[AK + 1] - 1 : n - 1; };
    while (k < stepCount && transientEnd(k) - stepIdx[k] < 2) ++k;
    std::optional<TStepResponseScan> scan;
    for (int i = 0; i < n; ++i) {
        if (haveRun && i == runFirst) atRun = smooth;
        const double y = smooth.Next();
        if (i >= s) {
            const double d = sv[i] - y;
            // Noise makes these signs random: counted without branches.
            crossings += ((prevDiff < 0) & (d > 0)) | ((prevDiff > 0) & (d < 0));
            prevDiff = d != 0 ? d : prevDiff;
        }
        if (haveRun && i >= runFirst && i <= runLast) runSum += y;
        if (k < stepCount && i == stepIdx[k])
            scan.emplace(t, sv, stepSize[k], stepIdx[k], transientEnd(k));
        if (scan) {
            scan->Push(i, y);
            const int b = transientEnd(k);
            if (i == b) {
                TStepResponse r;
                scan->Finish(r);
                scan.reset();
                double i1, i2, i3;
                IntegralErrorsRaw(t, pv, sv, size, stepIdx[k], b, i1, i2, i3);
                iae.AddMax(i1);
                ise.AddMax(i2);
                itae.AddMax(i3);
                if (r.RiseValid) rise.AddMax(r.RiseTime);
                if (r.OvershootValid) over.AddMax(r.Overshoot);
                if (r.SettleValid) settle.AddMax(r.SettleTime);
                if (r.DecayValid && r.A1 > 0) psi.AddMin(1 - r.A3 / r.A1);
                ++k;
                while (k < stepCount && transientEnd(k) - stepIdx[k] < 2) ++k;
            }
        }
    }
    AM.Crossings = len >= 2 ? crossings : 0;
    AM.IAE = iae.Result(AAggMode);
    AM.ISE = ise.Result(AAggMode);
    AM.ITAE = itae.Result(AAggMode);
    AM.IntegralsValid = iae.Count > 0;
    AM.RiseTime = rise.Result(AAggMode);
    AM.Overshoot = over.Result(AAggMode);
    AM.SettleTime = settle.Result(AAggMode);
    AM.Decay = psi.Result(AAggMode);
    AM.DecayValid = psi.Count > 0;

    // Peaks of the smoothed PV over the run, smoothed again from where the run starts.
    if (haveRun) {
        const double mean = runSum / run.Len;
        TOscillationPeaks peaks;
        VisitRunPeaks(run, mean, [&] { return atRun.Next(); },
                      [&](double c, int) { return peaks.Add(c); });
        peaks.Result(AM.Oscillation, AM.OscillationValid);
    }

    // Steady-state shares of the raw PV over the stretch, with one robust range for both.
    const double *pvCut = pv + s;
    if (ShareByMeanApplies(len, 10) || ShareByStdApplies(len, 10)) {
        const double tol = ShareTolerance(RobustRangeRaw(pvCut, len, stats), 0.01);
        SteadyShareByMeanRaw(pvCut, len, 10, tol, AM.Steady1, AM.Steady1Valid);
        SteadyShareByStdRaw(pvCut, len, 10, tol, AM.Steady2, AM.Steady2Valid);
    }
}
