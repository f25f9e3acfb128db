// The min/max decimation of a series and the breaks of its line at gaps in time.
#include "analysis/uDecimation.h"
#include "analysis/uLineGaps.h"
#include "model/uDateUtils.h"
#include "tab_fixtures.h"
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace {

const TDateTime kBase = EncodeDateTime(2024, 3, 5, 8, 0, 0);

} // namespace

// ---- decimation ----

TEST(Decimation, UpTo3600SamplesAllAreAdded)
{
    TActiveInterval iv;
    TChartPoints pts;
    DecimateSeries(pts, MakeSeries(3600, kBase, 1.0 / 86400), 0, iv);
    EXPECT_EQ(pts.size(), 3600u);
    pts.clear();
    DecimateSeries(pts, MakeSeries(3700, kBase, 1.0 / 86400), 100, iv);
    EXPECT_EQ(pts.size(), 3600u);
    EXPECT_EQ(pts.front().X, kBase + 100 * (1.0 / 86400));
}

TEST(Decimation, Above3600BucketsOfTwoAtMost3602Points)
{
    TActiveInterval iv;
    TChartPoints pts;
    DecimateSeries(pts, MakeSeries(3601, kBase, 1.0 / 86400, [](int i) { return std::sin(i * 0.7); }), 0, iv);
    EXPECT_LE(pts.size(), 3602u);
    EXPECT_GT(pts.size(), 3000u);
    for (size_t i = 1; i < pts.size(); ++i) ASSERT_LT(pts[i - 1].X, pts[i].X);
}

TEST(Decimation, LongSeriesStaysNearTheLimitAndKeepsSpikes)
{
    TActiveInterval iv;
    TChartPoints pts;
    TLoadedSeries s = MakeSeries(200000, kBase, 1.0 / 86400, [](int i) { return i == 123457 ? 1000.0 : 1.0; });
    DecimateSeries(pts, s, 0, iv);
    EXPECT_LE(pts.size(), 3602u);
    bool spike = false;
    for (const TChartPoint &p : pts) spike = spike || p.Y == 1000.0;
    EXPECT_TRUE(spike);
}

TEST(Decimation, BucketExtremesInTimeOrderAndOnePointForOneSample)
{
    TActiveInterval iv;
    // Buckets of two samples (3602 samples): (5, 1) gives the maximum first; (3, 3) and a
    // bucket holding one sample give one point.
    TLoadedSeries s = MakeSeries(3602, kBase, 1.0 / 86400, [](int i) {
        if (i == 0) return 5.0;
        if (i == 1) return 1.0;
        if (i == 2 || i == 3) return 3.0;
        return double(i);
    });
    TChartPoints pts;
    DecimateSeries(pts, s, 0, iv);
    ASSERT_GE(pts.size(), 4u);
    EXPECT_EQ(pts[0].Y, 5.0);
    EXPECT_EQ(pts[1].Y, 1.0);
    EXPECT_EQ(pts[2].Y, 3.0);   // tie keeps the earlier sample as both extremes
    EXPECT_EQ(pts[2].X, s.Times[2]);
    EXPECT_EQ(pts[3].Y, 4.0);   // next bucket starts at 4
}

TEST(Decimation, BucketsOfOneTimeDrawBothExtremes)
{
    // 3601 samples in pairs of one time (two rows of one tag and time), buckets of two: each
    // pair is a bucket whose smallest and largest value share the time.
    TLoadedSeries s = MakeSeries(3601, kBase, 0, [](int i) { return i % 2 ? 10.0 + i : -double(i); });
    for (int i = 0; i < s.Count; ++i) s.Times[i] = kBase + (i / 2) / 86400.0;
    TActiveInterval iv;
    TChartPoints pts;
    DecimateSeries(pts, s, 0, iv);
    int highs = 0;
    for (const TChartPoint &p : pts) highs += p.Y >= 10 ? 1 : 0;
    EXPECT_EQ(highs, 1800);
    ASSERT_EQ(pts.size(), 3601u);
    // Low then high at one time, as the samples came.
    EXPECT_EQ(pts[0].X, pts[1].X);
    EXPECT_EQ(pts[0].Y, 0);
    EXPECT_EQ(pts[1].Y, 11);
}

TEST(Decimation, BucketEndsCountSkippedSamples)
{
    // 3602 samples, buckets of 2: the interval skips sample 0, so the first bucket holds only
    // sample 1 and the next bucket is still {2, 3}.
    TLoadedSeries s = MakeSeries(3602, kBase, 1.0 / 86400, [](int i) { return double(i % 2 == 0 ? i : -i); });
    TActiveInterval iv;
    iv.Active = true;
    iv.StartTime = s.Times[1];
    iv.EndTime = s.Times.last();
    TChartPoints pts;
    DecimateSeries(pts, s, 0, iv);
    ASSERT_GE(pts.size(), 3u);
    EXPECT_EQ(pts[0].X, s.Times[1]);
    EXPECT_EQ(pts[1].X, s.Times[2]);
    EXPECT_EQ(pts[2].X, s.Times[3]);
}

TEST(Decimation, IntervalBoundsAreInclusive)
{
    TLoadedSeries s = MakeSeries(10, kBase, 1.0 / 86400);
    TActiveInterval iv;
    iv.Active = true;
    iv.StartTime = s.Times[2];
    iv.EndTime = s.Times[5];
    TChartPoints pts;
    DecimateSeries(pts, s, 0, iv);
    ASSERT_EQ(pts.size(), 4u);
    EXPECT_EQ(pts.front().Y, 2.0);
    EXPECT_EQ(pts.back().Y, 5.0);
}

TEST(Decimation, DifferencePairsByIndexUpToTheGivenCount)
{
    TLoadedSeries pv = MakeSeries(8, kBase, 1.0 / 86400, [](int i) { return 10.0 + i; });
    TLoadedSeries sv = MakeSeries(5, kBase + 0.5, 1.0 / 86400, [](int) { return 10.0; });
    TActiveInterval iv;
    TChartPoints pts;
    DecimateDifference(pts, pv, sv, 1, 5, iv);
    ASSERT_EQ(pts.size(), 4u);
    EXPECT_EQ(pts[0].X, pv.Times[1]);   // PV's time
    EXPECT_EQ(pts[0].Y, 1.0);
    EXPECT_EQ(pts[3].Y, 4.0);
    pts.clear();
    DecimateDifference(pts, pv, sv, 0, 99, iv);   // a count beyond the data is cut to it
    EXPECT_EQ(pts.size(), 5u);
}

// ---- gaps ----

namespace {

// Samples one second apart with one stretch of AGapSeconds between samples AAt - 1 and AAt
// (none when AAt is 0); AJitter moves every other sample by that share of a second.
TLoadedSeries GappedSeries(int ACount, int AAt, double AGapSeconds, double AJitter = 0,
                           const std::function<double(int)> &AValue = [](int i) { return double(i % 17); })
{
    TLoadedSeries s;
    s.Name = QStringLiteral("T.PV");
    double t = kBase;
    for (int i = 0; i < ACount; ++i) {
        if (i > 0) t += (AAt > 0 && i == AAt ? AGapSeconds : 1.0) / 86400;
        s.Times.append(t + (i % 2 ? AJitter : 0.0) / 86400);
        s.Values.append(AValue(i));
    }
    s.Count = ACount;
    return s;
}

// Indexes of the break points (no value) among the points.
std::vector<size_t> Breaks(const TChartPoints &APoints)
{
    std::vector<size_t> r;
    for (size_t i = 0; i < APoints.size(); ++i)
        if (std::isnan(APoints[i].Y)) r.push_back(i);
    return r;
}

} // namespace

TEST(LineGaps, LimitIsFiveTimesTheMedianSpacing)
{
    struct Case {
        const char *What;
        std::vector<double> Spacings;
        double Limit;
    } cases[] = {
        {"no spacing", {}, 0},
        {"one spacing tells nothing", {2}, 0},
        {"odd count", {1, 3, 2}, 10},
        {"even count: mean of the middle two", {1, 2, 4, 100}, 15},
        {"a median of 0 tells nothing", {0, 0, 0, 1}, 0},
    };
    for (Case &c : cases) EXPECT_DOUBLE_EQ(LineGapLimit(c.Spacings), c.Limit) << c.What;
    const double t[] = {0, 1, 2, 3, 20, 21, NAN, 22};
    EXPECT_DOUBLE_EQ(LineGapLimit(t, 8), 5);   // the two spacings next to the NaN are left out
    EXPECT_EQ(LineBreaks(t, 5), std::vector<int>{4});
    EXPECT_TRUE(LineBreaks(t, 2).empty());
    EXPECT_FALSE(IsLineGap(0, 5, 5));   // more than the limit breaks, the limit itself not
    EXPECT_TRUE(IsLineGap(0, 5.000001, 5));
    EXPECT_FALSE(IsLineGap(NAN, 100, 5));
}

TEST(LineGaps, DecimationBreaksTheLineOnlyAtTheGap)
{
    TActiveInterval iv;
    struct Case {
        const char *What;
        int Count, At;
        double GapSeconds, Jitter;
        bool Breaks;
    } cases[] = {
        {"no gap", 600, 0, 1, 0, false},
        {"jittered polls", 600, 0, 1, 0.45, false},
        {"polls 0.1 s and 1.9 s apart by turns", 600, 0, 1, 0.9, false},
        {"decimated, polls 0.1 s and 1.9 s apart by turns", 20000, 0, 1, 0.9, false},
        {"just under five spacings", 600, 300, 4.99, 0, false},
        {"just over five spacings", 600, 300, 5.01, 0, true},
        {"eight minutes without samples", 600, 300, 480, 0, true},
        {"a gap in a jittered line", 600, 300, 480, 0.45, true},
        {"decimated, no gap", 20000, 0, 1, 0, false},
        {"decimated, a gap inside a bucket", 20000, 12345, 480, 0, true},
        {"decimated, a gap at a bucket end", 20000, 12342, 480, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        const TLoadedSeries s = GappedSeries(c.Count, c.At, c.GapSeconds, c.Jitter);
        TChartPoints pts;
        DecimateSeries(pts, s, 0, iv);
        const std::vector<size_t> breaks = Breaks(pts);
        if (!c.Breaks) {
            EXPECT_TRUE(breaks.empty());
            if (c.Count <= 3600) {
                EXPECT_EQ(pts.size(), size_t(c.Count));   // every sample, as before
            }
            continue;
        }
        ASSERT_EQ(breaks.size(), 1u);
        const size_t b = breaks[0];
        ASSERT_GT(b, 0u);
        ASSERT_LT(b + 1, pts.size());
        // Nothing drawn inside the gap: the break lies between the samples around it.
        EXPECT_LE(pts[b - 1].X, s.Times[c.At - 1]);
        EXPECT_GE(pts[b + 1].X, s.Times[c.At]);
        EXPECT_GT(pts[b].X, s.Times[c.At - 1]);
        EXPECT_LT(pts[b].X, s.Times[c.At]);
        for (size_t i = 1; i < pts.size(); ++i) ASSERT_LT(pts[i - 1].X, pts[i].X);
        if (c.Count <= 3600) {
            EXPECT_EQ(pts.size(), size_t(c.Count) + 1);
        }
    }
}

TEST(LineGaps, BucketsKeepTheirEndsAcrossABreak)
{
    // 20000 samples give buckets of 11 from index 0. The gap before sample 12345 (inside the
    // bucket 12342..12352) splits that bucket only: every other bucket gives the points it
    // gives without the gap.
    TActiveInterval iv;
    auto value = [](int i) { return std::sin(i * 0.37) * 10 + (i % 5); };
    const TLoadedSeries plain = GappedSeries(20000, 0, 1, 0, value);
    const TLoadedSeries gapped = GappedSeries(20000, 12345, 480, 0, value);
    TChartPoints a, b;
    DecimateSeries(a, plain, 0, iv);
    DecimateSeries(b, gapped, 0, iv);
    auto valuesOf = [](const TChartPoints &APoints, const TLoadedSeries &AS, int AFrom, int ATo) {
        std::vector<double> r;
        for (const TChartPoint &p : APoints)
            if (p.X >= AS.Times[AFrom] && p.X <= AS.Times[ATo]) r.push_back(p.Y);
        return r;
    };
    EXPECT_EQ(valuesOf(a, plain, 0, 12341), valuesOf(b, gapped, 0, 12341));
    EXPECT_EQ(valuesOf(a, plain, 12353, 19999), valuesOf(b, gapped, 12353, 19999));
    // The split bucket: the extremes of 12342..12344 before the break, of 12345..12352 after.
    std::vector<double> before = valuesOf(b, gapped, 12342, 12344), after = valuesOf(b, gapped, 12345, 12352);
    auto extremes = [&](int AFrom, int ATo) {
        double lo = value(AFrom), hi = value(AFrom);
        for (int i = AFrom; i <= ATo; ++i) {
            lo = std::min(lo, value(i));
            hi = std::max(hi, value(i));
        }
        return std::make_pair(lo, hi);
    };
    ASSERT_EQ(before.size(), 2u);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(std::make_pair(std::min(before[0], before[1]), std::max(before[0], before[1])), extremes(12342, 12344));
    EXPECT_EQ(std::make_pair(std::min(after[0], after[1]), std::max(after[0], after[1])), extremes(12345, 12352));
}

TEST(LineGaps, ErrorLineBreaksAtAGapOfPV)
{
    TActiveInterval iv;
    const TLoadedSeries pv = GappedSeries(400, 200, 600);
    TLoadedSeries sv = pv;
    for (double &v : sv.Values) v = 5;
    TChartPoints pts;
    DecimateDifference(pts, pv, sv, 0, 400, iv);
    ASSERT_EQ(Breaks(pts).size(), 1u);
    EXPECT_GT(pts[Breaks(pts)[0]].X, pv.Times[199]);
    EXPECT_LT(pts[Breaks(pts)[0]].X, pv.Times[200]);
    // The window decides what is drawn, and so the usual spacing: from sample 250 on, no gap.
    pts.clear();
    DecimateDifference(pts, pv, sv, 250, 400, iv);
    EXPECT_TRUE(Breaks(pts).empty());
}
