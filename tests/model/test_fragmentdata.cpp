/*
 * Tests ComputeSeriesStatistic and SortDoubles. It covers count, extremes, mean, median,
 * population variance, standard deviation and coefficient of variation on small and awkward
 * series, and checks that the caller's values stay unsorted and how NaN spreads. It checks that
 * the median equals the sorted middle bit for bit, and that a reused work buffer gives each series
 * its own result without growing. Huge values must not overflow to a wrong finite figure, and the
 * sort must stay in bounds on sorted, equal, NaN and infinite input.
 */
#include "model/uFragmentData.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

TEST(SeriesStatistic, SmallSeries)
{
    // var is the population variance, divided by n: for 1, 2, 3, 4 the squared deviations sum to
    // 5, and 5/4 = 1.25.
    struct Case { QVector<double> v; int count; double min, max, mean, median, var, cv; };
    // With a mean of 0 the CV is 0; for -3, -1 it is 1/2 = 0.5, the standard deviation over the
    // mean's magnitude.
    const Case cases[] = {
        {{}, 0, 0, 0, 0, 0, 0, 0},
        {{4.5}, 1, 4.5, 4.5, 4.5, 4.5, 0, 0},
        {{1, 2, 3, 4}, 4, 1, 4, 2.5, 2.5, 1.25, std::sqrt(1.25) / 2.5},
        {{3, 1, 2}, 3, 1, 3, 2, 2, 2.0 / 3, std::sqrt(2.0 / 3) / 2},
        {{-2, 2}, 2, -2, 2, 0, 0, 4, 0},
        {{5, 5, 5}, 3, 5, 5, 5, 5, 0, 0},
        {{-3, -1}, 2, -3, -1, -2, -2, 1, 0.5},
    };
    for (const auto &c : cases) {
        const TSeriesStatistic s = ComputeSeriesStatistic(c.v, "X");
        EXPECT_EQ(s.Name, "X");
        EXPECT_EQ(s.Count, c.count);
        EXPECT_DOUBLE_EQ(s.Min, c.min);
        EXPECT_DOUBLE_EQ(s.Max, c.max);
        EXPECT_DOUBLE_EQ(s.Mean, c.mean);
        EXPECT_DOUBLE_EQ(s.Median, c.median);
        EXPECT_DOUBLE_EQ(s.Variance, c.var);
        EXPECT_DOUBLE_EQ(s.StdDev, std::sqrt(c.var));
        EXPECT_NEAR(s.CV, c.cv, 1e-15);
    }
}

TEST(SeriesStatistic, LeavesTheCallersArrayAlone)
{
    const QVector<double> v{3, 1, 2};
    ComputeSeriesStatistic(v, "");
    EXPECT_EQ(v, QVector<double>({3, 1, 2}));
}

TEST(SeriesStatistic, NotANumberSpoilsTheMomentsOnly)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A NaN after the first value leaves Min and Max at 1 and 5 while the sums take it in; a NaN
    // as the first value becomes Min itself, as checked below.
    const TSeriesStatistic s = ComputeSeriesStatistic(QVector<double>{1, nan, 5, 3}, "");
    EXPECT_EQ(s.Min, 1);
    EXPECT_EQ(s.Max, 5);
    EXPECT_TRUE(std::isnan(s.Mean));
    EXPECT_TRUE(std::isnan(s.Variance));
    EXPECT_TRUE(std::isnan(s.StdDev));
    EXPECT_TRUE(std::isnan(s.CV));
    const TSeriesStatistic first = ComputeSeriesStatistic(QVector<double>{nan, 2}, "");
    EXPECT_TRUE(std::isnan(first.Min));
}

// The median is the middle of the sorted values, bit for bit: also with repeated values,
// zeros of both signs (a sort may place either at the middle) and NaN anywhere.
TEST(SeriesStatistic, MedianIsTheSortsMiddleBitForBit)
{
    // Reference median: a full sort of the copy, then the middle value or the mean of the middle
    // two.
    auto sortMedian = [](QVector<double> v) {
        const int n = int(v.size());
        SortDoubles(v.data(), 0, n - 1);
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    };
    // Compares bit patterns, so 0.0 and -0.0 differ, which == would not show.
    auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QVector<QVector<double>> cases = {
        {0.0, -0.0, 1},      {-0.0, 0.0, -1, 1},    {-0.0, -0.0, 0.0},  {0.0, -0.0},
        {-0.0, 2, -0.0, 3},  {nan, 1, 2},           {1, nan, 2, 3},     {3, 3, 3, 1, 1},
        {2, 1},              {1e300, -1e300, 0.5},  {7},
    };
    for (const QVector<double> &v : cases) {
        const double m = ComputeSeriesStatistic(v, "").Median;
        EXPECT_TRUE(same(m, sortMedian(v)) || (std::isnan(m) && std::isnan(sortMedian(v))));
    }
    std::mt19937 rng(7);
    for (int n : {2, 3, 10, 101, 1000, 4097}) {
        for (int round = 0; round < 20; ++round) {
            QVector<double> v(n);
            std::uniform_int_distribution<int> small(-3, 3);
            std::normal_distribution<double> wide(50, 10);
            // Odd rounds draw from seven half-steps between -1.5 and 1.5, so values repeat often;
            // even rounds draw normal values, which almost never repeat.
            for (double &x : v) x = round % 2 ? small(rng) * 0.5 : wide(rng);   // many repeats, or none
            ASSERT_TRUE(same(ComputeSeriesStatistic(v, "").Median, sortMedian(v))) << n;
        }
    }
}

// One working buffer through many series (the report's): a buffer left longer and full of
// another series' values gives each series exactly its own statistics, and keeps its memory.
TEST(SeriesStatistic, ASharedWorkBufferGivesEachSeriesItsOwn)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QVector<QVector<double>> series = {
        {5, 1, 4, 2, 3, 9, 9, 9, 9, 9, 9, 9}, {0.0, -0.0, 1}, {2, 1}, {nan, 1, 2}, {7}, {}, {-1e300, 1e300, 0.5, 4},
    };
    // 64 slots prefilled with 1e9, longer than any series here, so stale values past a series' end
    // would spoil its result if they were read.
    std::vector<double> work(64, 1e9);
    const double *memory = work.data();
    for (const QVector<double> &v : series) {
        const TSeriesStatistic own = ComputeSeriesStatistic(v, "s");
        const TSeriesStatistic shared = ComputeSeriesStatistic(v.constData(), int(v.size()), "s", work);
        EXPECT_EQ(shared.Count, own.Count);
        for (const auto &[a, b] : {std::pair{shared.Median, own.Median}, {shared.Min, own.Min}, {shared.Max, own.Max},
                                   {shared.Mean, own.Mean}, {shared.Variance, own.Variance}, {shared.CV, own.CV}})
            EXPECT_TRUE(std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b))) << v.size();
    }
    // The buffer never reallocated: the same storage served every series.
    EXPECT_EQ(work.data(), memory);
}

TEST(SortDoubles, SortsStretchesAndSurvivesNaNAndInf)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> d(-1e6, 1e6);
    QVector<double> v(5000);
    for (double &x : v) x = d(rng);
    SortDoubles(v, 0, static_cast<int>(v.size()) - 1);
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));

    QVector<double> part{9, 8, 7, 6, 5};
    // Sorts only indexes 1 to 3 inclusive: 8, 7, 6 become 6, 7, 8 and both ends stay.
    SortDoubles(part, 1, 3);
    EXPECT_EQ(part, QVector<double>({9, 6, 7, 8, 5}));

    // Sorted and all-equal input must not run deep (stack) or out of bounds.
    QVector<double> same(200000, 1.0);
    SortDoubles(same, 0, static_cast<int>(same.size()) - 1);
    QVector<double> asc(200000);
    for (int i = 0; i < asc.size(); ++i) asc[i] = i;
    SortDoubles(asc, 0, static_cast<int>(asc.size()) - 1);
    EXPECT_TRUE(std::is_sorted(asc.begin(), asc.end()));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (int trial = 0; trial < 200; ++trial) {
        // Lengths 1 to 37, each value NaN, +inf, -inf or a finite number with equal odds.
        QVector<double> w(1 + trial % 37);
        for (double &x : w) {
            const int k = static_cast<int>(rng() % 5);
            x = k == 0 ? nan : k == 1 ? inf : k == 2 ? -inf : d(rng);
        }
        SortDoubles(w, 0, static_cast<int>(w.size()) - 1);   // must terminate in bounds
        const TSeriesStatistic s = ComputeSeriesStatistic(w, "");
        EXPECT_EQ(s.Count, w.size());
    }
}

TEST(SeriesStatistic, HugeValuesDoNotOverflowToAWrongFigure)
{
    const double big = 1.7e308, inf = std::numeric_limits<double>::infinity();
    struct Case { const char *What; QVector<double> v; double mean, median, var, sd; };
    // Two values of 1.7e308 sum past the largest double, yet the expected mean is 1.7e308, so the
    // mean must be formed without that overflow.
    const Case cases[] = {
        {"two largest", {big, big}, big, big, 0, 0},
        {"both signs", {big, -big}, 0, 0, inf, big},
        {"alternating 1e260", {1e260, -1e260, 1e260, -1e260}, 0, 0, inf, 1e260},
        {"a spike", {1, 1, 1, 1e300}, 1e300 / 4 + 0.75, 1, inf, std::sqrt(3.0) / 4 * 1e300},
        {"denormals", {4.9e-324, 4.9e-324}, 4.9e-324, 4.9e-324, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        const TSeriesStatistic s = ComputeSeriesStatistic(c.v, "X");
        EXPECT_DOUBLE_EQ(s.Mean, c.mean);
        EXPECT_DOUBLE_EQ(s.Median, c.median);
        // A variance past the largest double is infinite, as the program shows it ("INF").
        EXPECT_EQ(s.Variance, c.var);
        // The standard deviation stays finite where the variance is inf: for the spike it is
        // sqrt(3)/4 times 1e300, so it is not taken as the root of the reported variance.
        EXPECT_NEAR(s.StdDev, c.sd, c.sd * 1e-12);
    }
}
