// The samples an interval keeps of a series: a view into it when they are one run of indexes,
// a copy when the run is broken.
#include "analysis/uKeptSamples.h"
#include <cmath>
#include <gtest/gtest.h>
#include <ostream>
#include <vector>

namespace {

// One row of the table: the sample times, the index the selection starts from, the interval, and
// what must come out. Times may be out of order or NaN, so a kept set need not be one run of
// indexes even when the times increase within it.
struct KeptCase {
    const char *Name;
    std::vector<double> Times;
    int From;
    bool Active;
    double Start, End;
    std::vector<int> Kept;   // the kept indexes, in order
    bool View;               // the kept samples are read in place
};

// In every case with AActive false, the start and end are 0 and all samples from the start index
// on are kept, so their values do not matter there.
TActiveInterval Interval(bool AActive, double AStart, double AEnd)
{
    TActiveInterval iv;
    iv.Active = AActive;
    iv.StartTime = AStart;
    iv.EndTime = AEnd;
    return iv;
}

// gtest prints a parameter with this overload, so a failing case shows its name rather than a dump
// of the struct's bytes.
void PrintTo(const KeptCase &ACase, std::ostream *AOut) { *AOut << ACase.Name; }

class KeptSamplesTest : public ::testing::TestWithParam<KeptCase> {};

} // namespace

TEST_P(KeptSamplesTest, KeepsTheSamplesInTheInterval)
{
    const KeptCase &c = GetParam();
    const int n = int(c.Times.size());
    // Values follow from the index (pv is 10 times it, sv minus it; index 3 gives 30 and -3), so a
    // wrong kept value names the sample it came from.
    std::vector<double> pv(c.Times.size()), sv(c.Times.size());
    for (int i = 0; i < n; ++i) {
        pv[size_t(i)] = 10.0 * i;
        sv[size_t(i)] = -1.0 * i;
    }
    const TActiveInterval iv = Interval(c.Active, c.Start, c.End);
    TKeptSamples kept;
    // Slot 2 gets nullptr, so its kept array must stay empty while slots 0, 1 and 3 follow the
    // selection.
    SelectKept(kept, c.Times.data(), c.From, n, iv, {c.Times.data(), pv.data(), nullptr, sv.data()});

    // FindKeptRun must agree with SelectKept: Broken is true exactly when the kept samples had to
    // be copied.
    const TKeptRun run = FindKeptRun(c.Times.data(), c.From, n, iv);
    EXPECT_EQ(run.Count, int(c.Kept.size()));
    EXPECT_EQ(run.Broken, !c.View);
    if (!c.Kept.empty()) {
        EXPECT_EQ(run.First, c.Kept.front());
    }

    ASSERT_EQ(kept.Count, int(c.Kept.size()));
    for (int k : {0, 1, 3}) ASSERT_EQ(kept.Arrays[k].size(), c.Kept.size()) << "array " << k;
    EXPECT_TRUE(kept.Arrays[2].empty());
    for (size_t j = 0; j < c.Kept.size(); ++j) {
        const int i = c.Kept[j];
        const double t = c.Times[size_t(i)];
        // NaN never equals itself, so a kept NaN time is matched by isnan; only NaNTimeKeptWhenOff
        // keeps one.
        EXPECT_TRUE(kept.Arrays[0][j] == t || (std::isnan(t) && std::isnan(kept.Arrays[0][j]))) << "kept sample " << j;
        EXPECT_EQ(kept.Arrays[1][j], pv[size_t(i)]) << "kept sample " << j;
        EXPECT_EQ(kept.Arrays[3][j], sv[size_t(i)]) << "kept sample " << j;
    }
    // In place: UnbrokenRun keeps indexes 1 to 3, so the kept PV array starts at pv.data() + 1 and
    // nothing is owned.
    if (c.View && !c.Kept.empty()) {
        EXPECT_EQ(kept.Arrays[1].data(), pv.data() + c.Kept.front());
        EXPECT_TRUE(kept.Own[1].isEmpty());
    }
    // A broken run is read from the owned copy.
    if (!c.View) {
        EXPECT_EQ(kept.Arrays[1].data(), kept.Own[1].constData());
    }
}

const double kNaN = std::nan("");

// BrokenRun: times {1,2,5,3,4} in [2,3] keep indexes 1 and 3; index 2 (time 5) lies between them,
// so they are copied. FromSkipsEarlierKept: index 0 has time 2 but lies before the start index 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeptSamplesTest,
    ::testing::Values(
        KeptCase{"UnbrokenRun", {1, 2, 3, 4, 5, 6}, 0, true, 2, 4, {1, 2, 3}, true},
        KeptCase{"BoundsInclusive", {1, 2, 3}, 0, true, 1, 3, {0, 1, 2}, true},
        KeptCase{"BrokenRun", {1, 2, 5, 3, 4}, 0, true, 2, 3, {1, 3}, false},
        KeptCase{"Empty", {1, 2, 3}, 0, true, 10, 20, {}, true},
        KeptCase{"NoSamples", {}, 0, true, 1, 2, {}, true},
        KeptCase{"OutOfOrderOneRun", {9, 3, 1, 2, 8}, 0, true, 1, 3, {1, 2, 3}, true},
        KeptCase{"OutOfOrderBroken", {2, 5, 1, 3, 0}, 0, true, 1, 3, {0, 2, 3}, false},
        KeptCase{"IntervalOffFromWindowStart", {1, 2, 3, 4}, 2, false, 0, 0, {2, 3}, true},
        KeptCase{"FromPastTheEnd", {1, 2, 3}, 5, false, 0, 0, {}, true},
        KeptCase{"FromSkipsEarlierKept", {2, 9, 2, 2}, 1, true, 1, 3, {2, 3}, true},
        KeptCase{"NaNTimeNotKept", {1, kNaN, 2}, 0, true, 0, 5, {0, 2}, false},
        KeptCase{"NaNTimeKeptWhenOff", {1, kNaN, 2}, 0, false, 0, 0, {0, 1, 2}, true}),
    [](const ::testing::TestParamInfo<KeptCase> &AInfo) { return std::string(AInfo.param.Name); });

// The copy is made again for each selection: nothing of an earlier, longer one stays.
TEST(KeptSamples, ReusedCopyHoldsOnlyTheNewSelection)
{
    // The 5s at odd indexes lie outside every interval used here, so [1,4] keeps indexes 0, 2, 4
    // and 6 as a broken run of four copied values.
    const std::vector<double> t{1, 5, 2, 5, 3, 5, 4};
    const std::vector<double> v{10, 50, 20, 50, 30, 50, 40};
    TKeptSamples kept;
    SelectKept(kept, t.data(), 0, int(t.size()), Interval(true, 1, 4), {v.data()});
    ASSERT_EQ(kept.Arrays[0].size(), 4u);
    // [2,3] keeps indexes 2 and 4 (20 and 30); the copy must shrink to two values rather than keep
    // the old four.
    SelectKept(kept, t.data(), 0, int(t.size()), Interval(true, 2, 3), {v.data()});
    ASSERT_EQ(kept.Count, 2);
    ASSERT_EQ(kept.Arrays[0].size(), 2u);
    EXPECT_EQ(kept.Arrays[0][0], 20);
    EXPECT_EQ(kept.Arrays[0][1], 30);
    // Over the first three samples, [1,1] keeps index 0 alone: a one-sample run, read in place
    // from v.
    SelectKept(kept, t.data(), 0, 3, Interval(true, 1, 1), {v.data()});
    ASSERT_EQ(kept.Arrays[0].size(), 1u);
    EXPECT_EQ(kept.Arrays[0].data(), v.data());
}
