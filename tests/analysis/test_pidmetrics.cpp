/*
 * Tests the routines declared in uPIDMetrics.h. These cover setpoint step detection, step-response
 * figures, robust range and median, sorting, moving averages and deviations, error statistics and
 * integrals, zero crossings, MV travel, constant-SV oscillation, steadiness shares, and the
 * combined CalcPIDMetrics. The anonymous-namespace helpers build sample vectors and time bases in
 * TDateTime days, so one second is 1/86400. Most tests are tables of named cases run under
 * SCOPED_TRACE, so a failing check names its case. The last group passes int extremes as indexes
 * and counts, and compares bit patterns against the same call made with clamped arguments.
 */
#include "analysis/uPIDMetrics.h"
#include <gtest/gtest.h>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Marks a sample that is not a number; the cases below expect such samples to be passed over
// rather than spread into the results.
const double NaN = std::numeric_limits<double>::quiet_NaN();

QVector<double> V(std::initializer_list<double> AList) { return QVector<double>(AList); }

QVector<double> Repeat(double AValue, int ACount) { return QVector<double>(ACount, AValue); }

// Appends the parts in the order given, e.g. Concat({Repeat(0, 2), V({1})}) is {0, 0, 1}.
QVector<double> Concat(std::initializer_list<QVector<double>> AParts)
{
    QVector<double> r;
    for (const auto &p : AParts) r += p;
    return r;
}

// Times one second apart, from 0.
QVector<TDateTime> Seconds(int ACount, double AStepSec = 1)
{
    QVector<TDateTime> t(ACount);
    // TDateTime counts days, so dividing by 86400 turns seconds into days: sample 3 at a step of 1
    // is 3/86400.
    for (int i = 0; i < ACount; ++i) t[i] = i * AStepSec / 86400.0;
    return t;
}

// Holds the output arrays of DetectSetpointSteps and the count it writes back.
struct Steps {
    QVector<int32_t> Idx;
    QVector<double> Size;
    int Count = 0;
};

Steps Detect(const QVector<double> &ASV, int AN = -1, int ARoom = -1)
{
    Steps s;
    // A negative AN means the whole array; any other value is passed through, so the tests can
    // also hand in counts beyond the array.
    const int n = AN < 0 ? static_cast<int>(ASV.size()) : AN;
    // A negative ARoom gives room for one step per sample, and at least one slot so even an empty
    // input has a slot to write into.
    const int room = ARoom < 0 ? std::max(n, 1) : ARoom;
    // Slots start at -1 so that entries past Count stay recognisable as unwritten.
    s.Idx = QVector<int32_t>(room, -1);
    s.Size = QVector<double>(room, 0);
    DetectSetpointSteps(ASV, n, s.Idx, s.Size, s.Count);
    return s;
}

// PV whose 10-sample trailing mean (as CalcPIDMetrics smooths it) is AY.
QVector<double> UnSmooth(const QVector<double> &AY)
{
    QVector<double> x(AY.size());
    for (int i = 0; i < AY.size(); ++i) {
        // Inverts a trailing mean whose window grows over the first 10 samples: mean_i =
        // sum(x_0..x_i)/(i+1) gives x_i = (i+1)y_i - i*y_(i-1); from then on y_i - y_(i-1) = (x_i
        // - x_(i-10))/10. Example: y = {0, 4} gives x = {0, 8}, whose running mean is {0, 4}.
        if (i < 10)
            x[i] = (i + 1) * AY[i] - (i > 0 ? i * AY[i - 1] : 0);
        else
            x[i] = 10 * (AY[i] - AY[i - 1]) + x[i - 10];
    }
    return x;
}

} // namespace

// ---------------------------------------------------------------- setpoint steps

struct StepCase {
    // Expected step indexes and signed sizes, one pair per step, in the order found.
    const char *Name;
    QVector<double> SV;
    std::vector<int> Idx;
    std::vector<double> Size;
};

TEST(DetectSetpointSteps, Table)
{
    // Every difference of the ramp is 0.5, equal to the median difference, so no sample stands out
    // and no step is expected.
    QVector<double> ramp(60);
    for (int i = 0; i < ramp.size(); ++i) ramp[i] = i * 0.5;
    const StepCase cases[] = {
        {"constant", Repeat(3, 100), {}, {}},
        {"one jump 0 -> 10 at 50", Concat({Repeat(0, 50), Repeat(10, 50)}), {50}, {10}},
        {"falling jump", Concat({Repeat(10, 20), Repeat(4, 20)}), {20}, {-6}},
        {"ramp of equal increments", ramp, {}, {}},
        // The move back 3 samples later is more than 30 % of the jump: only it counts.
        {"jump undone within five samples", Concat({Repeat(0, 10), Repeat(10, 3), Repeat(5, 20)}),
         {13}, {-5}},
        // Exactly 30 % back is still held; the move back is a step of its own.
        {"move back of exactly 30 %", Concat({Repeat(0, 10), Repeat(10, 3), Repeat(7, 20)}),
         {10, 13}, {10, -3}},
        // Two-sample jump: the first half is not held, the second half is a step.
        {"jump spread over two samples", Concat({Repeat(0, 10), V({5}), Repeat(10, 20)}), {11}, {5}},
        // Noise of 0.1 sets the threshold to 0.8.
        {"threshold from the median difference",
         V({0, 0.1, 0, 0.1, 0, 0.1, 5.1, 5, 5.1, 5, 5.1, 5}), {6}, {5}},
        {"hold window cut at the end", Concat({Repeat(0, 8), Repeat(10, 2)}), {8}, {10}},
        {"jump on the last sample", Concat({Repeat(0, 9), V({10})}), {9}, {10}},
        {"no numbers around a gap", V({0, 0, NaN, 0, 0, 0, 10, 10, 10}), {6}, {10}},
    };
    // ASSERT_EQ on the count returns from the whole test, so a count mismatch ends the table
    // there, before any index past Count is read.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const Steps s = Detect(c.SV);
        ASSERT_EQ(s.Count, static_cast<int>(c.Idx.size()));
        for (int k = 0; k < s.Count; ++k) {
            EXPECT_EQ(s.Idx[k], c.Idx[k]);
            // Sizes are differences of SV values, hence the small tolerance rather than exact
            // equality.
            EXPECT_NEAR(s.Size[k], c.Size[k], 1e-12);
        }
    }
}

TEST(DetectSetpointSteps, ShortAndMismatchedInput)
{
    EXPECT_EQ(Detect(QVector<double>()).Count, 0);
    EXPECT_EQ(Detect(V({5})).Count, 0);
    const QVector<double> sv = Concat({Repeat(0, 5), Repeat(10, 5)});
    // The array has 10 samples with the jump at 5; N = 1000 behaves as N = 10.
    EXPECT_EQ(Detect(sv, 1000).Count, 1);         // N beyond the array is cut to it
    EXPECT_EQ(Detect(sv, 5).Count, 0);            // the jump lies outside the first N
    Steps s0;
    s0.Idx = QVector<int32_t>(10);
    s0.Size = QVector<double>(10);
    // Count is preset to 5 to show that a negative N still writes 0 back rather than leaving the
    // old value.
    s0.Count = 5;
    DetectSetpointSteps(sv, -3, s0.Idx, s0.Size, s0.Count);
    EXPECT_EQ(s0.Count, 0);
    // Steps are stored only while there is room.
    const QVector<double> three = Concat({Repeat(0, 10), Repeat(1, 10), Repeat(2, 10), Repeat(3, 10)});
    EXPECT_EQ(Detect(three).Count, 3);
    // With room for two, the first two are kept in order and the third is dropped, so Count stops
    // at 2.
    const Steps s = Detect(three, -1, 2);
    EXPECT_EQ(s.Count, 2);
    EXPECT_EQ(s.Idx[1], 20);
    EXPECT_EQ(Detect(three, -1, 0).Count, 0);
}

// ---------------------------------------------------------------- step response

struct ResponseCase {
    const char *Name;
    double StepSize;
    QVector<double> SV, PV;
    // Every field expected from StepResponseMetrics; fields a case does not set stay at their
    // defaults.
    TStepResponse Expected;
};

// 10 samples after a step to 10 from 0, one second apart.
const QVector<double> Rise = V({0, 4, 8, 9.6, 11, 10.4, 9.8, 10.1, 10, 10, 10});

// Reflects each sample about AAbout, so the falling case sees the rising one upside down:
// Mirror(Rise, 10) runs 10, 6, 2, ... 0 against an SV of 0 and a step of -10.
QVector<double> Mirror(const QVector<double> &AX, double AAbout)
{
    QVector<double> r(AX.size());
    for (int i = 0; i < AX.size(); ++i) r[i] = AAbout - AX[i];
    return r;
}

TEST(StepResponseMetrics, Table)
{
    // Expected from Rise. It first reaches 9.6 ≥ 95 % of 10 at sample 3 (3 s) and peaks at 11, a
    // 10 % overshoot. After the 11 at sample 4 it stays within 9.5..10.5, so it settles at 5 s.
    // The first and third error extrema have magnitudes 1 and 0.1.
    TStepResponse good;
    good.RiseTime = 3;
    good.RiseValid = true;
    good.Overshoot = 10;
    good.OvershootValid = true;
    good.SettleTime = 5;
    good.SettleValid = true;
    good.A1 = 1;
    good.A3 = 0.1;
    good.DecayValid = true;

    TStepResponse never;   // PV stops at 90 %: no rise, no overshoot, never settles
    never.A1 = 1;          // the error levels out at 1: one extremum, no pair
    TStepResponse inBand;  // PV in the band from the first sample
    inBand.RiseValid = inBand.OvershootValid = inBand.SettleValid = true;
    // 9.6 at sample 9 gives the rise time, but a tail of 1 in 10 is below one fifth, so settling
    // is not reported.
    TStepResponse late;    // PV enters the band in the last fifth
    late.RiseTime = 9;
    late.RiseValid = late.OvershootValid = true;
    // Error extrema 0.3 (below 5 %, skipped), 1.0, -2, 0.4: A1 = 1, A3 = 0.4.
    TStepResponse smallFirst;
    // 9.5 at sample 1 is exactly 95 % and counts as risen; the peak of 12 is 20 %; the last sample
    // outside the band is 10.8 at sample 6, so settling is at 7 s.
    smallFirst.RiseTime = 1;
    smallFirst.RiseValid = smallFirst.OvershootValid = true;
    smallFirst.Overshoot = 20;
    smallFirst.SettleTime = 7;
    smallFirst.SettleValid = true;
    smallFirst.A1 = 1;
    smallFirst.A3 = 0.4;
    smallFirst.DecayValid = true;
    // Extrema -1, 0.2, then an exact 0: a zero has a sign of its own, so no pair.
    TStepResponse twoOnly = good;
    twoOnly.A3 = 0;
    twoOnly.DecayValid = false;

    const ResponseCase cases[] = {
        {"rising", 10, Repeat(10, 11), Rise, good},
        {"falling", -10, Repeat(0, 11), Mirror(Rise, 10), good},
        {"never reaches 95 %", 10, Repeat(10, 11), V({0, 2, 4, 6, 8, 8.5, 9, 9, 9, 9, 9}), never},
        {"inside the band throughout", 10, Repeat(10, 11), Repeat(10, 11), inBand},
        {"enters the band late", 10, Repeat(10, 11), V({0, 1, 2, 3, 4, 5, 6, 7, 8, 9.6, 10}), late},
        {"small first extremum skipped", 10, Repeat(10, 11),
         V({0, 9.5, 9.7, 9.0, 12, 9.6, 10.8, 10, 10, 10, 10}), smallFirst},
        {"two extrema after the first", 10, Repeat(10, 11),
         V({0, 4, 8, 9.6, 11, 10.4, 9.8, 10, 10, 10, 10}), twoOnly},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        TStepResponse r;
        // B is an inclusive last index, so the range covers every sample of the case.
        StepResponseMetrics(Seconds(c.PV.size()), c.PV, c.SV, c.StepSize, 0,
                            static_cast<int>(c.PV.size()) - 1, r);
        const TStepResponse &x = c.Expected;
        EXPECT_EQ(r.RiseValid, x.RiseValid);
        EXPECT_NEAR(r.RiseTime, x.RiseTime, 1e-6);
        EXPECT_EQ(r.OvershootValid, x.OvershootValid);
        EXPECT_NEAR(r.Overshoot, x.Overshoot, 1e-9);
        EXPECT_EQ(r.SettleValid, x.SettleValid);
        EXPECT_NEAR(r.SettleTime, x.SettleTime, 1e-6);
        EXPECT_EQ(r.DecayValid, x.DecayValid);
        EXPECT_NEAR(r.A1, x.A1, 1e-12);
        EXPECT_NEAR(r.A3, x.A3, 1e-12);
    }
}

TEST(StepResponseMetrics, SettlingTailAtExactlyOneFifth)
{
    // Steps of 1/1024 day (84.375 s) keep every duration exact: the tail after sample 8
    // is 2 of 10 steps, exactly 0.2 of the span.
    QVector<TDateTime> t(11);
    // Each step is exactly representable, so EXPECT_EQ on durations is exact: sample 8 lies at 8 ×
    // 84.375 = 675 s.
    for (int i = 0; i < 11; ++i) t[i] = i / 1024.0;
    QVector<double> pv = V({0, 1, 2, 3, 4, 5, 6, 7, 10, 10, 10});
    TStepResponse r;
    StepResponseMetrics(t, pv, Repeat(10, 11), 10, 0, 10, r);
    EXPECT_TRUE(r.SettleValid);
    EXPECT_EQ(r.SettleTime, 8 * 84.375);
    pv[8] = 9;   // now the band is entered at sample 9: tail 1/10
    // r is reused from the first call; the expected SettleTime of 0 shows the call resets the
    // field instead of keeping 675.
    StepResponseMetrics(t, pv, Repeat(10, 11), 10, 0, 10, r);
    EXPECT_FALSE(r.SettleValid);
    EXPECT_EQ(r.SettleTime, 0);
}

TEST(StepResponseMetrics, NothingMeasured)
{
    const QVector<double> sv = Repeat(10, 11);
    const QVector<TDateTime> t = Seconds(11);
    // Each case should be refused whole: too short a range, reversed bounds, a near-zero or
    // not-a-number step, an end past the arrays, a negative start, or a PV shorter than the range.
    struct { const char *Name; double Size; int A, B; int Len; } cases[] = {
        {"two samples", 10, 3, 4, 11},
        {"reversed range", 10, 5, 2, 11},
        {"tiny step", 1e-10, 0, 10, 11},
        {"no-number step", NaN, 0, 10, 11},
        {"range beyond the arrays", 10, 0, 11, 11},
        {"negative start", 10, -1, 10, 11},
        {"short PV", 10, 0, 10, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        TStepResponse r;
        // Fields are preset to nonzero and valid so the checks show every output is reset on
        // refusal.
        r.RiseValid = r.SettleValid = true;
        r.A1 = 7;
        StepResponseMetrics(t, Rise.mid(0, c.Len), sv, c.Size, c.A, c.B, r);
        EXPECT_FALSE(r.RiseValid || r.OvershootValid || r.SettleValid || r.DecayValid);
        EXPECT_EQ(r.A1, 0);
        EXPECT_EQ(r.RiseTime, 0);
    }
}

// ---------------------------------------------------------------- robust range

TEST(RobustRange, Table)
{
    QVector<double> spread = V({1, 2, 3, 4, 5, 6, 7, 8, 9});
    // Both outputs are expected to be 0 whenever fewer than two finite values remain, even for a
    // single value of 4 or 7.
    struct { const char *Name; QVector<double> X; int N; double Range, Median; } cases[] = {
        {"empty", {}, 0, 0, 0},
        {"one value", V({4}), 1, 0, 0},
        {"identical values", Repeat(2.5, 20), 20, 0, 2.5},
        {"upper median of an even count", V({4, 1, 3, 2}), 4, 3, 3},
        // MAD 3 around median 6: 1000 lies beyond 15 MAD and is left out.
        {"outlier ignored", Concat({spread, V({1000})}), 10, 8, 6},
        // MAD 0: quantile indexes round((N-1)*0.05) and round((N-1)*0.95), half to even:
        // N = 11 gives 0 and 10.
        {"quantile path, half to even (11)", Concat({V({0}), Repeat(5, 9), V({100})}), 11, 100, 5},
        // N = 31: 1.5 -> 2 and 28.5 -> 28.
        {"quantile path, half to even (31)",
         Concat({V({-2, -1, 0}), Repeat(5, 25), V({10, 20, 30})}), 31, 10 - 0, 5},
        {"N beyond the array", V({1, 2, 3}), 50, 2, 2},
        {"N below the array", V({1, 2, 3, 100}), 3, 2, 2},
        {"no-numbers left out", V({1, NaN, 2, INFINITY, 3, -INFINITY}), 6, 2, 2},
        {"only one number", V({NaN, 7, NaN}), 3, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        // Outputs preset to -1 show that even the empty case writes both.
        double range = -1, median = -1;
        RobustRangeMedian(c.X, c.N, range, median);
        EXPECT_DOUBLE_EQ(range, c.Range);
        EXPECT_DOUBLE_EQ(median, c.Median);
        // RobustRange is expected to return the same range as RobustRangeMedian for every case.
        EXPECT_DOUBLE_EQ(RobustRange(c.X, c.N), c.Range);
    }
}

TEST(QuickSortDoubles, SortsRangeInPlace)
{
    QVector<double> x = V({5, 3, 9, 1, 1, 7, 2});
    // Bounds are inclusive: indexes 1..5 are sorted while the 5 at 0 and the 2 at 6 stay where
    // they were.
    QuickSortDoubles(x, 1, 5);
    EXPECT_EQ(x, V({5, 1, 1, 3, 7, 9, 2}));
    QuickSortDoubles(x, 0, 6);
    EXPECT_EQ(x, V({1, 1, 2, 3, 5, 7, 9}));
    QuickSortDoubles(x, -4, 100);   // clamped
    EXPECT_EQ(x, V({1, 1, 2, 3, 5, 7, 9}));
    QVector<double> empty;
    // An empty vector with bounds 0..3 must stay empty and untouched.
    QuickSortDoubles(empty, 0, 3);
    EXPECT_TRUE(empty.isEmpty());
}

// ---------------------------------------------------------------- supporting routines

TEST(MovingAverage, TrailingWindowGrowsAtStart)
{
    QVector<double> y;
    // Window 2: the first output averages only the first sample, then each output averages a
    // sample with the one before, e.g. (2 + 3)/2 = 2.5.
    MovingAverage(V({1, 2, 3, 4, 5}), 5, 2, y);
    EXPECT_EQ(y, V({1, 1.5, 2.5, 3.5, 4.5}));
    MovingAverage(V({1, 2, 3}), 3, 0, y);   // window below 1 becomes 1
    EXPECT_EQ(y, V({1, 2, 3}));
    // A window longer than the data gives the running mean of everything so far: (3 + 6 + 9)/3 =
    // 6.
    MovingAverage(V({3, 6, 9, 12}), 4, 10, y);
    EXPECT_EQ(y, V({3, 4.5, 6, 7.5}));
    MovingAverage(V({1, 2}), 9, 2, y);      // cut to the array
    EXPECT_EQ(y.size(), 2);
    MovingAverage(V({}), 0, 10, y);
    EXPECT_TRUE(y.isEmpty());
}

TEST(ErrorStats, FarErrorsGiveNumbersOrInfinityNeverNaN)
{
    const double inf = std::numeric_limits<double>::infinity();
    // A negative Sigma in a row marks a deviation that is only required not to be NaN.
    struct { const char *What; QVector<double> PV, SV; double Mean, Sigma, Max; } cases[] = {
        // Squares past the largest double, a deviation of none.
        {"constant 1e300", Repeat(-1e300, 4), Repeat(1e300, 4), 2e300, 0, 2e300},
        // A deviation past the single-precision range is infinite.
        {"far apart", V({0, 0, 0, 0}), V({1e300, -1e300, 1e300, -1e300}), 0, inf, 1e300},
        // Errors whose sum overflows (the deviation of their rounding is some number).
        {"largest doubles", V({-4e307, -4e307, -4e307}), V({1.2e308, 1.2e308, 1.2e308}), 1.6e308, -1, 1.6e308},
        // Errors that overflow themselves.
        {"overflowed errors", V({-1.7e308, -1.7e308, 1}), V({1.7e308, 1.7e308, 1}), inf, inf, inf},
    };
    const QVector<TDateTime> t = Seconds(4);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        double mean, sigma, mx;
        ErrorStats(t, c.PV, c.SV, int(c.PV.size()), 0, mean, sigma, mx);
        // EXPECT_NEAR cannot test infinity, since its tolerance becomes infinite and the
        // difference NaN, so infinite means are compared exactly.
        if (std::isinf(c.Mean)) EXPECT_EQ(mean, c.Mean);
        else EXPECT_NEAR(mean, c.Mean, std::abs(c.Mean) * 1e-12);
        EXPECT_FALSE(std::isnan(sigma));
        if (c.Sigma >= 0) EXPECT_EQ(sigma, c.Sigma);
        EXPECT_EQ(mx, c.Max);
    }
}

TEST(ErrorStats, SinglePrecisionSigma)
{
    const QVector<double> pv = Repeat(0, 3);
    const QVector<double> sv = V({1, 2, 3});
    const QVector<TDateTime> t = Seconds(3);
    double mean, sigma, mx;
    // Errors are SV - PV = 1, 2, 3: mean 2, sample deviation sqrt(((1-2)^2 + (3-2)^2)/2) = 1,
    // largest 3.
    ErrorStats(t, pv, sv, 3, 0, mean, sigma, mx);
    EXPECT_EQ(mean, 2);
    EXPECT_EQ(sigma, 1);
    EXPECT_EQ(mx, 3);
    // From sample 1 the errors are 2 and 3: mean 2.5 and sample variance 0.5, whose root is
    // expected in float precision.
    ErrorStats(t, pv, sv, 3, 1, mean, sigma, mx);
    EXPECT_EQ(mean, 2.5);
    EXPECT_EQ(sigma, static_cast<double>(std::sqrt(0.5f)));   // not sqrt(0.5) in double
    EXPECT_NE(sigma, std::sqrt(0.5));
    ErrorStats(t, pv, sv, 3, 2, mean, sigma, mx);   // one sample: no deviation
    EXPECT_EQ(mean, 3);
    EXPECT_EQ(sigma, 0);
    // A start equal to N leaves no samples, and the mean and maximum are then 0.
    ErrorStats(t, pv, sv, 3, 3, mean, sigma, mx);
    EXPECT_EQ(mean, 0);
    EXPECT_EQ(mx, 0);
    ErrorStats(t, pv, sv, 3, -5, mean, sigma, mx);  // negative start is 0
    EXPECT_EQ(mean, 2);
    // The two-sample PV cuts N to 2, so only errors 1 and 2 are averaged.
    ErrorStats(t, pv.mid(0, 2), sv, 3, 0, mean, sigma, mx);  // short PV: cut to it
    EXPECT_EQ(mean, 1.5);
}

TEST(ErrorStats, IdenticalErrorsGiveExactlyZeroSigma)
{
    // 1000 errors of 0.3 leave a negative residue of the variance, which is clamped.
    const QVector<double> pv = Repeat(0, 1000);
    const QVector<double> sv = Repeat(0.3, 1000);
    double mean, sigma, mx;
    ErrorStats(Seconds(1000), pv, sv, 1000, 0, mean, sigma, mx);
    EXPECT_EQ(sigma, 0);
    EXPECT_FALSE(std::isnan(sigma));
}

TEST(IntegralErrors, Table)
{
    // The error is passed as SV against a PV of 0. The figures fit the trapezoid rule. In "two
    // segments", IAE = (0+2)/2 + (2+2)/2 = 3 and ISE = (0+4)/2 + (4+4)/2 = 6. ITAE = 1×1 + 2×2 =
    // 5, each segment's area times the time at its end.
    struct { const char *Name; QVector<double> Sec, E; int A, B; double IAE, ISE, ITAE; } cases[] = {
        {"two segments", V({0, 1, 2}), V({0, 2, 2}), 0, 2, 3, 6, 5},
        // A repeated time is skipped; the next segment starts from the kept absolute error
        // but squares the sample right before it.
        {"repeated time", V({0, 1, 1, 2}), V({0, 2, 5, 2}), 0, 3, 3, 16.5, 5},
        {"negative errors count absolutely", V({0, 2}), V({-1, -3}), 0, 1, 4, 10, 8},
        {"one sample", V({0, 1}), V({1, 1}), 1, 1, 0, 0, 0},
        {"range beyond the arrays", V({0, 1, 2}), V({0, 2, 2}), -2, 40, 3, 6, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        QVector<TDateTime> t(c.Sec.size());
        // Seconds are turned into TDateTime days so the integrals come out per second.
        for (int i = 0; i < t.size(); ++i) t[i] = c.Sec[i] / 86400.0;
        double iae, ise, itae;
        IntegralErrors(t, Repeat(0, c.E.size()), c.E, c.A, c.B, iae, ise, itae);
        EXPECT_NEAR(iae, c.IAE, 1e-9);
        EXPECT_NEAR(ise, c.ISE, 1e-9);
        EXPECT_NEAR(itae, c.ITAE, 1e-9);
    }
}

TEST(CountCrossings, Table)
{
    struct { const char *Name; QVector<double> D; int Start; int Count; } cases[] = {
        {"through an exact zero counts", V({1, -1, 0, 1, 0, -1}), 0, 3},
        {"touching zero does not", V({1, 0, 1, 0, 2}), 0, 0},
        {"from a start", V({1, -1, 1, -1}), 2, 1},
        {"negative start", V({1, -1}), -4, 1},
        {"one sample left", V({1, -1}), 1, 0},
        {"empty", {}, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        // d = SV - PV with PV = 0.
        EXPECT_EQ(CountCrossings(Repeat(0, c.D.size()), c.D, c.D.size(), c.Start), c.Count);
    }
    // N is cut to the one-sample PV, which leaves no pair of samples to cross between.
    EXPECT_EQ(CountCrossings(V({0}), V({1, -1, 1}), 3, 0), 0);   // PV shorter: cut
}

TEST(MVTravel, SumOfAbsoluteSteps)
{
    const QVector<double> mv = V({0, 1, -1, 2});
    // Sum of absolute moves: |1-0| + |-1-1| + |2-(-1)| = 1 + 2 + 3 = 6; from start 2 only the last
    // move, 3, counts.
    EXPECT_EQ(MVTravel(mv, 4, 0), 6);
    EXPECT_EQ(MVTravel(mv, 4, 2), 3);
    EXPECT_EQ(MVTravel(mv, 4, -7), 6);
    EXPECT_EQ(MVTravel(mv, 40, 0), 6);
    EXPECT_EQ(MVTravel({}, 4, 0), 0);
}

TEST(ConstSVOscillation, Table)
{
    // The valid figures fit one minus the third peak over the first: decaying peaks 2, -1, 1, -2
    // give 1 - 1/2 = 0.5 and growing peaks 1, -1, 2, -2 give 1 - 2/1 = -1.
    struct { const char *Name; QVector<double> PV, SV; bool Valid; double Value; } cases[] = {
        {"decaying swing", V({0, 2, 0, -1, 0, 1, 0, -2, 0}), Repeat(0, 9), true, 0.5},
        // The longest constant-SV run (samples 3..11) holds the swing.
        {"longest run wins", V({9, -9, 9, 0, 2, 0, -1, 0, 1, 0, -2, 0}),
         Concat({Repeat(0, 3), Repeat(50, 9)}), true, 0.5},
        {"growing swing", V({0, 1, 0, -1, 0, 2, 0, -2, 0}), Repeat(0, 9), true, -1},
        {"too few samples", V({0, 2, 0, -1}), Repeat(0, 4), false, 0},
        {"two peaks only", V({0, 2, 0, -1, -1, -1}), Repeat(0, 6), false, 0},
        {"run shorter than 5", V({0, 2, 0, -1, 0, 1, 0}), V({0, 0, 0, 0, 9, 18, 27}), false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        // Presets that differ from every expected output, so an invalid result must write 0 and
        // false.
        double value = -7;
        bool valid = true;
        ConstSVOscillation(c.PV, c.SV, c.PV.size(), value, valid);
        EXPECT_EQ(valid, c.Valid);
        EXPECT_NEAR(value, c.Value, 1e-12);
    }
}

TEST(FindConstSVPeaks, IndexesInTheWholeSeries)
{
    QVector<double> peaks;
    QVector<int> idx;
    const QVector<double> pv = V({9, -9, 9, 0, 2, 0, -1, 0, 1.5, 0, -2, 0});
    FindConstSVPeaks(pv, Concat({Repeat(0, 3), Repeat(50, 9)}), 12, peaks, idx);
    // Mean of the run 3..11 is 0.5/9; peaks are taken about it.
    ASSERT_EQ(idx, QVector<int>({4, 6, 8, 10}));
    // The first peak is measured from the run's mean: 2 - 0.5/9.
    EXPECT_NEAR(peaks[0], 2 - 0.5 / 9, 1e-12);
    FindConstSVPeaks(pv, V({0}), 12, peaks, idx);   // SV shorter: cut to one sample
    EXPECT_TRUE(peaks.isEmpty());
}

TEST(SteadyShares, Table)
{
    // Both shares use a window of 10 and a tolerance of 0.01 in these cases.
    struct { const char *Name; QVector<double> X; bool Valid; double ByMean, ByStd; } cases[] = {
        {"constant series", Repeat(4, 30), true, 100, 100},
        // The spike enters the window once within 20 window moves.
        {"one spike", Concat({Repeat(0, 20), V({1}), Repeat(0, 9)}), true, 95, 95},
        // Two of three moves steady: the share is a single-precision figure.
        {"single precision", Concat({Repeat(0, 12), V({1})}), true,
         static_cast<double>(static_cast<float>(200.0 / 3)),
         static_cast<double>(static_cast<float>(200.0 / 3))},
        {"too short", Repeat(1, 10), false, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        double share = -1;
        // valid starts opposite to the expected value so the call must write it.
        bool valid = !c.Valid;
        SteadyShareByMean(c.X, c.X.size(), 10, 0.01, share, valid);
        EXPECT_EQ(valid, c.Valid);
        EXPECT_EQ(share, c.ByMean);
        SteadyShareByStd(c.X, c.X.size(), 10, 0.01, share, valid);
        EXPECT_EQ(valid, c.Valid);
        EXPECT_EQ(share, c.ByStd);
    }
    double share;
    bool valid = true;
    // A window of 0 is refused by the mean-based share, and a window of 1 by the deviation-based
    // one.
    SteadyShareByMean(Repeat(1, 30), 30, 0, 0.01, share, valid);
    EXPECT_FALSE(valid);
    SteadyShareByStd(Repeat(1, 30), 30, 1, 0.01, share, valid);
    EXPECT_FALSE(valid);
    // N is cut to the 5 samples present, which still leaves a valid share with window 2.
    SteadyShareByMean(Repeat(1, 5), 30, 2, 0.01, share, valid);   // N cut to the array
    EXPECT_TRUE(valid);
}

TEST(MovingStd, SampleDeviationOfWindow)
{
    const QVector<double> x = V({1, 2, 3, 4, 5});
    // A window of 3 ending at index 2 is {1, 2, 3}: mean 2, sample variance (1 + 0 + 1)/2 = 1.
    EXPECT_DOUBLE_EQ(MovingStd(x, 3, 2), 1);
    EXPECT_DOUBLE_EQ(MovingStd(x, 2, 4), std::sqrt(0.5));
    // Any window that does not fit inside the array gives 0, at either end.
    EXPECT_EQ(MovingStd(x, 3, 1), 0);   // window before the start
    EXPECT_EQ(MovingStd(x, 3, 5), 0);   // end beyond the array
}

// ---------------------------------------------------------------- CalcPIDMetrics

class CalcPIDMetricsTest : public ::testing::Test {
protected:
    // SV 0 -> 10 at sample 20, 10 -> 0 at sample 60, 100 samples one second apart; the
    // smoothed PV follows with 10 % then 30 % overshoot and decay ratios 0.9 then 0.5.
    void SetUp() override
    {
        sv = Concat({Repeat(0, 20), Repeat(10, 40), Repeat(0, 40)});
        QVector<double> y = Repeat(0, 20);
        y += Rise;
        y += Repeat(10, 40 - Rise.size());
        y += V({10, 6, 2, -2, -3, -1, 1, -1.5, -0.5});
        y += Repeat(0, 100 - y.size());
        // UnSmooth makes the PV whose 10-sample trailing mean is exactly y, so the transients the
        // metrics see are the ones written above.
        pv = UnSmooth(y);
        t = Seconds(100);
        mv = QVector<double>(100);
        // An MV alternating 0, 1 gives a nonzero travel to check MVWear against.
        for (int i = 0; i < 100; ++i) mv[i] = i % 2;
    }
    QVector<double> sv, pv, mv;
    QVector<TDateTime> t;
};

TEST_F(CalcPIDMetricsTest, CombinesTransientsByAverageOrWorst)
{
    // Averages of the two transients: rise (3+3)/2, overshoot (10+30)/2, settle (5+8)/2, decay
    // (0.9+0.5)/2. Worst takes the larger rise, overshoot and settle but the smaller decay ratio,
    // 0.5.
    struct { TMetricsAggMode Mode; double Rise, Over, Settle, Decay; } cases[] = {
        {amAverage, 3, 20, 6.5, 0.7},
        {amWorst, 3, 30, 8, 0.5},
    };
    TPIDMetrics avg;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Mode);
        TPIDMetrics m;
        CalcPIDMetrics(m, t, pv, sv, mv, 100, 0, c.Mode);
        EXPECT_EQ(m.StepCount, 2);
        EXPECT_TRUE(m.HasSteps);
        EXPECT_TRUE(m.IntegralsValid);
        EXPECT_NEAR(m.RiseTime, c.Rise, 1e-6);
        EXPECT_NEAR(m.Overshoot, c.Over, 1e-6);
        EXPECT_NEAR(m.SettleTime, c.Settle, 1e-6);
        EXPECT_TRUE(m.DecayValid);
        EXPECT_NEAR(m.Decay, c.Decay, 1e-6);
        EXPECT_TRUE(m.MVWearValid);
        EXPECT_GT(m.IAE, 0);
        if (c.Mode == amAverage) avg = m;
        else {
            // Each integral taken as the worst of two transients cannot be below their mean.
            EXPECT_GE(m.IAE, avg.IAE);
            EXPECT_GE(m.ISE, avg.ISE);
            EXPECT_GE(m.ITAE, avg.ITAE);
        }
    }
}

TEST_F(CalcPIDMetricsTest, IntegralsOfRawPVPerTransient)
{
    double i1a, i2a, i3a, i1b, i2b, i3b;
    // Each transient runs from its step to the sample before the next step, or to the last sample,
    // and uses the raw PV.
    IntegralErrors(t, pv, sv, 20, 59, i1a, i2a, i3a);
    IntegralErrors(t, pv, sv, 60, 99, i1b, i2b, i3b);
    TPIDMetrics m;
    CalcPIDMetrics(m, t, pv, sv, mv, 100, 0, amAverage);
    EXPECT_DOUBLE_EQ(m.IAE, (i1a + i1b) / 2);
    EXPECT_DOUBLE_EQ(m.ISE, (i2a + i2b) / 2);
    EXPECT_DOUBLE_EQ(m.ITAE, (i3a + i3b) / 2);
    CalcPIDMetrics(m, t, pv, sv, mv, 100, 0, amWorst);
    EXPECT_EQ(m.IAE, std::max(i1a, i1b));
}

TEST_F(CalcPIDMetricsTest, StartIndexOutsideTheStretchIsZero)
{
    TPIDMetrics ref, m;
    CalcPIDMetrics(ref, t, pv, sv, mv, 100, 0, amAverage);
    // A start equal to N, beyond it, or negative is expected to act as start 0 for every
    // per-stretch figure.
    for (int start : {100, 250, -1}) {
        SCOPED_TRACE(start);
        CalcPIDMetrics(m, t, pv, sv, mv, 100, start, amAverage);
        EXPECT_EQ(m.MeanErr, ref.MeanErr);
        EXPECT_EQ(m.Sigma, ref.Sigma);
        EXPECT_EQ(m.Crossings, ref.Crossings);
        EXPECT_EQ(m.MVWear, ref.MVWear);
        EXPECT_EQ(m.Steady1, ref.Steady1);
    }
    // A real start narrows the error statistics and the MV travel, not the steps.
    CalcPIDMetrics(m, t, pv, sv, mv, 100, 70, amAverage);
    EXPECT_EQ(m.StepCount, 2);
    EXPECT_NEAR(m.MeanErr, 0, 1e-9);
    // MVWear from start 70 is expected to equal the travel of the MV after a 10-sample trailing
    // mean, counted from 70.
    EXPECT_NEAR(m.MVWear, MVTravel([&] { QVector<double> s; MovingAverage(mv, 100, 10, s); return s; }(), 100, 70), 1e-12);
}

TEST_F(CalcPIDMetricsTest, MVShorterThanTheStretch)
{
    TPIDMetrics m;
    // An MV one sample short of N makes the wear invalid and 0, while step detection still runs.
    CalcPIDMetrics(m, t, pv, sv, mv.mid(0, 99), 100, 0, amAverage);
    EXPECT_FALSE(m.MVWearValid);
    EXPECT_EQ(m.MVWear, 0);
    CalcPIDMetrics(m, t, pv, sv, {}, 100, 0, amAverage);
    EXPECT_FALSE(m.MVWearValid);
    EXPECT_EQ(m.StepCount, 2);
}

TEST_F(CalcPIDMetricsTest, CountBeyondTheArraysIsCut)
{
    TPIDMetrics m, ref;
    CalcPIDMetrics(ref, t, pv, sv, mv, 100, 0, amAverage);
    CalcPIDMetrics(m, t, pv, sv, mv, 5000, 0, amAverage);
    EXPECT_EQ(m.StepCount, ref.StepCount);
    EXPECT_EQ(m.Overshoot, ref.Overshoot);
    // Fifty times cut the stretch to 50 samples, which keeps the step at 20 and drops the one at
    // 60.
    CalcPIDMetrics(m, t.mid(0, 50), pv, sv, mv, 100, 0, amAverage);   // short times
    EXPECT_EQ(m.StepCount, 1);
}

TEST(CalcPIDMetrics, EdgeCases)
{
    TPIDMetrics m;
    m.MeanErr = 5;
    // MeanErr preset to 5 checks that an empty input resets it.
    CalcPIDMetrics(m, {}, {}, {}, {}, 0, 0, amAverage);
    EXPECT_EQ(m.MeanErr, 0);
    EXPECT_FALSE(m.HasSteps);

    CalcPIDMetrics(m, Seconds(1), V({1}), V({3}), V({0}), 1, 0, amAverage);
    // One sample: the error 3 - 1 = 2 is the mean, and a single sample has no deviation.
    EXPECT_EQ(m.MeanErr, 2);
    EXPECT_EQ(m.Sigma, 0);
    EXPECT_EQ(m.StepCount, 0);
    EXPECT_FALSE(m.Steady1Valid || m.Steady2Valid || m.OscillationValid);

    // PV = SV with a constant setpoint: nothing to report but full steadiness.
    CalcPIDMetrics(m, Seconds(50), Repeat(7, 50), Repeat(7, 50), Repeat(1, 50), 50, 0, amWorst);
    EXPECT_EQ(m.MeanErr, 0);
    EXPECT_EQ(m.Sigma, 0);
    EXPECT_EQ(m.MaxAbsErr, 0);
    EXPECT_EQ(m.Crossings, 0);
    EXPECT_FALSE(m.HasSteps);
    EXPECT_FALSE(m.IntegralsValid);
    EXPECT_TRUE(m.Steady1Valid);
    EXPECT_EQ(m.Steady1, 100);
    EXPECT_EQ(m.Steady2, 100);
    EXPECT_TRUE(m.MVWearValid);
    EXPECT_EQ(m.MVWear, 0);

    // The only step's transient is too short: steps but no transient figures.
    const QVector<double> sv = Concat({Repeat(0, 8), Repeat(10, 2)});
    // A step at 8 leaves a two-sample transient, which StepResponseMetrics refuses, so no
    // transient figures or integrals are reported.
    CalcPIDMetrics(m, Seconds(10), Repeat(0, 10), sv, {}, 10, 0, amAverage);
    EXPECT_TRUE(m.HasSteps);
    EXPECT_EQ(m.StepCount, 1);
    EXPECT_FALSE(m.IntegralsValid);
    EXPECT_EQ(m.RiseTime, 0);
    EXPECT_EQ(m.Overshoot, 0);
    EXPECT_EQ(m.SettleTime, 0);
    EXPECT_FALSE(m.DecayValid);
}

// ---------------------------------------------------------------- extreme index arguments
// Index and count arguments however far out of range are clamped (or refused) exactly as
// in-range ones: each call equals the call with the clamped arguments, and reads nothing
// outside the arrays (run under the address and undefined-behaviour sanitizers to see the
// latter).

namespace {

const int IMin = std::numeric_limits<int>::min();
const int IMax = std::numeric_limits<int>::max();

// Comparing bit patterns separates 0 from -0 and holds exactly, where EXPECT_EQ on doubles would
// not.
uint64_t Bits(double AValue) { return std::bit_cast<uint64_t>(AValue); }

// 60 samples one second apart, a step at sample 20.
struct ExtremeFixture {
    QVector<TDateTime> T = Seconds(60);
    QVector<double> SV = Concat({Repeat(0, 20), Repeat(10, 40)});
    QVector<double> PV = [] {
        QVector<double> y = Concat({Repeat(0, 20), Rise, Repeat(10, 29)});
        // A ripple of 0, 0.01, 0.02 keeps the PV from being flat, so deviations and ranges are
        // nonzero and a wrong clamp would show.
        for (int i = 0; i < y.size(); ++i) y[i] += (i % 3) * 0.01;
        return y;
    }();
};

} // namespace

TEST(ExtremeIndexArguments, IntegralErrors)
{
    const ExtremeFixture f;
    const int last = static_cast<int>(f.PV.size()) - 1;
    // Negative bounds clamp to 0 and bounds past the end to the last index; a reversed pair stays
    // reversed after clamping, e.g. IMax..IMin acts as last..0.
    struct { int A, B, ClampedA, ClampedB; } cases[] = {
        {IMin, IMax, 0, last},       {-1, IMax, 0, last},          {IMin + 1, 30, 0, 30},
        {IMax, IMin, last, 0},       {IMax, IMax, last, last},     {IMax - 1, IMax, last, last},
        {IMin, IMin, 0, 0},          {5, IMin, 5, 0},              {1, IMin + 1, 1, 0},
        {IMax - 1, IMax - 1, last, last}, {30, IMax - 1, 30, last},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.A << ".." << c.B);
        double a1, a2, a3, e1, e2, e3;
        IntegralErrors(f.T, f.PV, f.SV, c.A, c.B, a1, a2, a3);
        IntegralErrors(f.T, f.PV, f.SV, c.ClampedA, c.ClampedB, e1, e2, e3);
        EXPECT_EQ(Bits(a1), Bits(e1));
        EXPECT_EQ(Bits(a2), Bits(e2));
        EXPECT_EQ(Bits(a3), Bits(e3));
    }
}

TEST(ExtremeIndexArguments, StepResponseMetricsRefusesRangesOutsideTheArrays)
{
    const ExtremeFixture f;
    // Unlike IntegralErrors, any bound outside the arrays refuses the call rather than clamping
    // it, even when the other bound is valid, as in 0..IMax.
    struct { int A, B; } refused[] = {
        {IMin, IMax}, {IMax, IMin}, {0, IMax}, {IMin, 30}, {1, IMin}, {20, IMin + 1},
        {IMax - 1, IMax}, {IMax - 2, IMax - 1}, {IMin, IMin}, {IMax, IMax},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(testing::Message() << c.A << ".." << c.B);
        TStepResponse r;
        r.RiseValid = r.SettleValid = true;
        r.A1 = 7;
        StepResponseMetrics(f.T, f.PV, f.SV, 10, c.A, c.B, r);
        EXPECT_FALSE(r.RiseValid || r.OvershootValid || r.SettleValid || r.DecayValid);
        EXPECT_EQ(Bits(r.A1), Bits(0));
        EXPECT_EQ(Bits(r.RiseTime), Bits(0));
    }
    TStepResponse r;   // the whole transient is still measured
    StepResponseMetrics(f.T, f.PV, f.SV, 10, 20, 59, r);
    EXPECT_TRUE(r.RiseValid);
}

TEST(ExtremeIndexArguments, SteadyShares)
{
    const ExtremeFixture f;
    const int n = static_cast<int>(f.PV.size());
    // N clamps to 0..n; W clamps to n when above and to 0 when negative, and the clamped window
    // then decides validity.
    struct { int N, W, ClampedN, ClampedW; } cases[] = {
        {n, IMax, n, n},         {n, IMax - 1, n, n},     {n, IMin, n, 0},
        {IMax, 10, n, 10},       {IMin, 10, 0, 10},       {IMax, IMax, n, n},
        {IMax, IMax - 1, n, n},  {IMin, IMin, 0, 0},      {n, n - 1, n, n - 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "N " << c.N << " W " << c.W);
        double share = -1, expected = -1;
        bool valid = true, expectedValid = true;
        SteadyShareByMean(f.PV, c.N, c.W, 0.01, share, valid);
        SteadyShareByMean(f.PV, c.ClampedN, c.ClampedW, 0.01, expected, expectedValid);
        EXPECT_EQ(valid, expectedValid);
        EXPECT_EQ(Bits(share), Bits(expected));
        SteadyShareByStd(f.PV, c.N, c.W, 0.01, share, valid);
        SteadyShareByStd(f.PV, c.ClampedN, c.ClampedW, 0.01, expected, expectedValid);
        EXPECT_EQ(valid, expectedValid);
        EXPECT_EQ(Bits(share), Bits(expected));
    }
}

TEST(ExtremeIndexArguments, MovingStd)
{
    const ExtremeFixture f;
    const int n = static_cast<int>(f.PV.size());
    // Every window that does not fit, however far out, gives 0; only the whole series, W = n
    // ending at n - 1, gives a deviation.
    struct { int W, End; double Expected; } cases[] = {
        {2, IMin, 0},      {3, IMin + 1, 0},  {IMax, IMax, 0},    {IMax, 5, 0},
        {IMax, n - 1, 0},  {IMin, 5, 0},      {IMin, IMax, 0},    {2, IMax, 0},
        {2, IMax - 1, 0},  {n, n - 1, MovingStd(f.PV, n, n - 1)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "W " << c.W << " end " << c.End);
        EXPECT_EQ(Bits(MovingStd(f.PV, c.W, c.End)), Bits(c.Expected));
    }
    EXPECT_GT(MovingStd(f.PV, n, n - 1), 0);
}

TEST(ExtremeIndexArguments, TravelCrossingsAndErrorStatistics)
{
    const ExtremeFixture f;
    const int n = static_cast<int>(f.PV.size());
    // A start beyond N clamps to N, leaving nothing to measure; a negative start or N clamps to 0.
    struct { int N, Start, ClampedN, ClampedStart; } cases[] = {
        {n, IMax, n, n},     {n, IMax - 1, n, n},  {n, IMin, n, 0},    {n, IMin + 1, n, 0},
        {IMax, 0, n, 0},     {IMin, 0, 0, 0},      {IMax, IMax, n, n}, {IMin, IMin, 0, 0},
        {IMax, IMin, n, 0},  {n, n - 1, n, n - 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "N " << c.N << " start " << c.Start);
        EXPECT_EQ(Bits(MVTravel(f.PV, c.N, c.Start)), Bits(MVTravel(f.PV, c.ClampedN, c.ClampedStart)));
        EXPECT_EQ(CountCrossings(f.PV, f.SV, c.N, c.Start),
                  CountCrossings(f.PV, f.SV, c.ClampedN, c.ClampedStart));
        double m1, s1, x1, m2, s2, x2;
        ErrorStats(f.T, f.PV, f.SV, c.N, c.Start, m1, s1, x1);
        ErrorStats(f.T, f.PV, f.SV, c.ClampedN, c.ClampedStart, m2, s2, x2);
        EXPECT_EQ(Bits(m1), Bits(m2));
        EXPECT_EQ(Bits(s1), Bits(s2));
        EXPECT_EQ(Bits(x1), Bits(x2));
    }
}

TEST(ExtremeIndexArguments, CountsAndWindowsOfTheOtherRoutines)
{
    const ExtremeFixture f;
    const int n = static_cast<int>(f.PV.size());
    for (int count : {IMin, IMin + 1, -1, IMax - 1, IMax}) {
        // Any negative count behaves as 0 and any count past the array as n.
        const int clamped = count < 0 ? 0 : n;
        SCOPED_TRACE(count);
        EXPECT_EQ(Bits(RobustRange(f.PV, count)), Bits(RobustRange(f.PV, clamped)));
        QVector<int32_t> idx1(n, -1), idx2(n, -1);
        QVector<double> size1(n), size2(n);
        int c1 = -1, c2 = -1;
        DetectSetpointSteps(f.SV, count, idx1, size1, c1);
        DetectSetpointSteps(f.SV, clamped, idx2, size2, c2);
        EXPECT_EQ(c1, c2);
        EXPECT_EQ(idx1, idx2);
        QVector<double> p1, p2;
        QVector<int> i1, i2;
        FindConstSVPeaks(f.PV, f.SV, count, p1, i1);
        FindConstSVPeaks(f.PV, f.SV, clamped, p2, i2);
        EXPECT_EQ(i1, i2);
        QVector<double> y1, y2;
        MovingAverage(f.PV, count, 10, y1);
        MovingAverage(f.PV, clamped, 10, y2);
        EXPECT_EQ(y1, y2);
        // CalcPIDMetrics is expected to treat every out-of-range start as 0, here with PV also
        // standing in as MV.
        for (int start : {IMin, IMax, IMax - 1}) {
            TPIDMetrics m1, m2;
            CalcPIDMetrics(m1, f.T, f.PV, f.SV, f.PV, count, start, amAverage);
            CalcPIDMetrics(m2, f.T, f.PV, f.SV, f.PV, clamped, 0, amAverage);
            EXPECT_EQ(Bits(m1.IAE), Bits(m2.IAE));
            EXPECT_EQ(Bits(m1.MeanErr), Bits(m2.MeanErr));
            EXPECT_EQ(Bits(m1.Steady2), Bits(m2.Steady2));
            EXPECT_EQ(m1.StepCount, m2.StepCount);
        }
    }
    for (int w : {IMin, IMax}) {
        SCOPED_TRACE(w);
        QVector<double> y1, y2;
        MovingAverage(f.PV, n, w, y1);
        // A negative window behaves as 1 and one past the array as n.
        MovingAverage(f.PV, n, w < 0 ? 1 : n, y2);
        EXPECT_EQ(y1, y2);
    }
    QVector<double> x = f.PV, sorted = f.PV;
    QuickSortDoubles(x, IMin, IMax);
    QuickSortDoubles(sorted, 0, n - 1);
    EXPECT_EQ(x, sorted);
    QVector<double> untouched = f.PV;
    // Reversed bounds, even at the int extremes, leave the vector as it was.
    QuickSortDoubles(untouched, IMax, IMin);
    EXPECT_EQ(untouched, f.PV);
}
