/*
 * Table-driven tests pin down three helpers. ComputeMoments writes the mean, standard deviation,
 * skewness and excess kurtosis of the first N entries through four out-parameters and leaves out
 * non-finite values. LightenColor moves each channel of a packed colour toward 255 by a
 * percentage. FiniteValues filters out NaN and infinities and keeps the order of the rest. Each
 * row runs under SCOPED_TRACE, so a failure names its row.
 */
#include "analysis/uAnalysisPage.h"
#include <gtest/gtest.h>
#include <cmath>
#include <limits>

namespace {
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();
}

TEST(ComputeMoments, Table)
{
    // The SD divides by n - 1: for 1..4 the squared deviations sum to 5, and 5 / 3 is the
    // variance. Skewness and kurtosis use moments over n: m2 1.25 and m4 2.5625 give 2.5625 /
    // 1.5625 - 3 = -1.36. With fewer than two finite values every output is 0, the mean included.
    // N is clamped to the array size, and a negative N counts as none.
    struct { const char *Name; QVector<double> X; int N; double Mean, SD, Skew, Kurt; } cases[] = {
        {"1, 2, 3, 4", {1, 2, 3, 4}, 4, 2.5, std::sqrt(5.0 / 3), 0, -1.36},
        // d = -1, -1, -1, 3: m2 3, m3 6, m4 21.
        {"skewed", {0, 0, 0, 4}, 4, 1, 2, 6 / std::pow(3.0, 1.5), 21.0 / 9 - 3},
        {"two equal values", {5, 5}, 2, 5, 0, 0, 0},
        {"one value", {7}, 1, 0, 0, 0, 0},
        {"empty", {}, 0, 0, 0, 0, 0},
        {"count below the array", {1, 2, 3, 4, 100}, 4, 2.5, std::sqrt(5.0 / 3), 0, -1.36},
        {"count beyond the array", {1, 2, 3, 4}, 40, 2.5, std::sqrt(5.0 / 3), 0, -1.36},
        {"negative count", {1, 2, 3, 4}, -1, 0, 0, 0, 0},
        {"no-numbers left out", {1, NaN, 2, Inf, 3, -Inf, 4}, 7, 2.5, std::sqrt(5.0 / 3), 0, -1.36},
        {"one number left", {NaN, 3, NaN}, 3, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        // The outputs start at -9, so each row also proves that every output is written, the zeros
        // included.
        double mean = -9, sd = -9, skew = -9, kurt = -9;
        ComputeMoments(c.X, c.N, mean, sd, skew, kurt);
        EXPECT_DOUBLE_EQ(mean, c.Mean);
        EXPECT_DOUBLE_EQ(sd, c.SD);
        // Skewness and kurtosis get a small tolerance because their expected values pass through
        // pow and sqrt.
        EXPECT_NEAR(skew, c.Skew, 1e-12);
        EXPECT_NEAR(kurt, c.Kurt, 1e-12);
    }
}

TEST(ComputeMoments, HugeValues)
{
    // The spread and the shape of values whose sums or powers overflow a double.
    const double big = 1.7e308;
    // Squaring 1e300 or 1.7e308 gives infinity, so these exact moments can only come out if the
    // computation never forms the raw power sums. For values of ±1e300 the ratio m4 / m2^2 is 1,
    // which gives a kurtosis of -2. For {big, -big, 0, 0}, m2 is big^2/2 and m4 is big^4/2, which
    // gives -1.
    struct { const char *Name; QVector<double> X; double Mean, SD, Skew, Kurt; } cases[] = {
        {"far apart, both signs", {1e300, -1e300, 1e300, -1e300}, 0, 1e300 * std::sqrt(4.0 / 3), 0, -2},
        {"1e260 skewed", {0, 0, 0, 4e260}, 1e260, 2e260, 6 / std::pow(3.0, 1.5), 21.0 / 9 - 3},
        {"largest and its opposite", {big, -big, 0, 0}, 0, big * std::sqrt(2.0 / 3), 0, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        double mean, sd, skew, kurt;
        ComputeMoments(c.X, int(c.X.size()), mean, sd, skew, kurt);
        // The tolerance scales with the expected value, so a mean of 0 must come out exactly 0.
        EXPECT_NEAR(mean, c.Mean, std::abs(c.Mean) * 1e-12);
        EXPECT_NEAR(sd, c.SD, c.SD * 1e-12);
        EXPECT_NEAR(skew, c.Skew, 1e-9);
        EXPECT_NEAR(kurt, c.Kurt, 1e-9);
    }
}

TEST(LightenColor, Table)
{
    // Each channel becomes c + (255 - c) * P / 100, truncated: 100 at 50% gives 100 + 77 = 177,
    // and 0 at 55% gives 140. A percent above 100 yields white, a negative percent leaves the
    // colour unchanged, and bits above the low 24 are dropped.
    struct { TColor In; int Percent; TColor Out; } cases[] = {
        {RGBToColor(0, 0, 0), 55, RGBToColor(140, 140, 140)},
        {RGBToColor(0, 0, 0), 150, RGBToColor(255, 255, 255)},
        {RGBToColor(10, 20, 30), -5, RGBToColor(10, 20, 30)},
        {RGBToColor(100, 200, 50), 50, RGBToColor(177, 227, 152)},   // truncating division
        {RGBToColor(135, 206, 250), 55, RGBToColor(201, 232, 252)},
        {0xFF000000u | RGBToColor(1, 2, 3), 0, RGBToColor(1, 2, 3)}, // high byte dropped
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Percent);
        EXPECT_EQ(LightenColor(c.In, c.Percent), c.Out);
    }
    // RGBToColor puts red in the low byte and blue in the third: (1, 2, 3) packs to 0x030201.
    EXPECT_EQ(ColorRed(RGBToColor(1, 2, 3)), 1);
    EXPECT_EQ(ColorGreen(RGBToColor(1, 2, 3)), 2);
    EXPECT_EQ(ColorBlue(RGBToColor(1, 2, 3)), 3);
    EXPECT_EQ(RGBToColor(1, 2, 3), 0x030201u);
}

TEST(FiniteValues, KeepsOrderAndCount)
{
    // The optional count limits the input before filtering: the first 3 entries are 3, NaN and 1,
    // which leave {3, 1}.
    EXPECT_EQ(FiniteValues({3, NaN, 1, Inf, 2}), QVector<double>({3, 1, 2}));
    EXPECT_EQ(FiniteValues({3, NaN, 1, Inf, 2}, 3), QVector<double>({3, 1}));
    EXPECT_TRUE(FiniteValues({}).isEmpty());
}
