// The analysis window, the min/max decimation, time-axis formats and captions, value grids.
#include "analysis/uLineGaps.h"
#include "analysis/uOverviewController.h"
#include "model/uDateUtils.h"
#include "model/uTextUtils.h"
#include <QTableWidget>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

TLoadedSeries MakeSeries(int ACount, TDateTime AStart, double AStepDays,
                         const std::function<double(int)> &AValue = [](int i) { return double(i); })
{
    TLoadedSeries s;
    s.Name = QStringLiteral("T.PV");
    for (int i = 0; i < ACount; ++i) {
        s.Times.append(AStart + i * AStepDays);
        s.Values.append(AValue(i));
    }
    s.Count = ACount;
    return s;
}

TAppConfig Config(int ASize, const QString &AUnit)
{
    TAppConfig c;
    c.WindowSize = ASize;
    c.WindowUnit = AUnit;
    return c;
}

const TDateTime kBase = EncodeDateTime(2024, 3, 5, 8, 0, 0);

} // namespace

// ---- WindowStartIndex ----

struct WindowCase {
    const char *What;
    int Count;
    int Size;
    const char *Unit;
    double StepDays;
    bool Interval;
    int Expected;
};

class WindowStartIndexTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowStartIndexTest, StartsWhereTheWindowBegins)
{
    const WindowCase &c = GetParam();
    const TLoadedSeries s = MakeSeries(c.Count, kBase, c.StepDays);
    TActiveInterval iv;
    iv.Active = c.Interval;
    EXPECT_EQ(WindowStartIndex(s.Times, s.Count, iv, Config(c.Size, QString::fromUtf8(c.Unit))), c.Expected)
        << c.What;
}

INSTANTIATE_TEST_SUITE_P(
    Units, WindowStartIndexTest,
    ::testing::Values(
        WindowCase{"no samples, values", 0, 100, "значений", 1.0 / 86400, false, 0},
        WindowCase{"no samples, minutes", 0, 5, "минут", 1.0 / 1440, false, 0},
        WindowCase{"interval on, values", 150, 100, "значений", 1.0 / 86400, true, 0},
        WindowCase{"interval on, hours", 150, 1, "часов", 1.0 / 1440, true, 0},
        WindowCase{"50 of 100 values", 50, 100, "значений", 1.0 / 86400, false, 0},
        WindowCase{"150 of 100 values", 150, 100, "значений", 1.0 / 86400, false, 50},
        WindowCase{"exactly 100 values", 100, 100, "значений", 1.0 / 86400, false, 0},
        WindowCase{"size 0 leaves no values", 10, 0, "значений", 1.0 / 86400, false, 10},
        WindowCase{"two hours of half-hour samples", 10, 2, "часов", 1.0 / 48, false, 5},
        WindowCase{"Cyrillic capital is not the minute unit", 150, 100, "Минут", 1.0 / 1440, false, 50},
        WindowCase{"Latin case folds in an unknown unit", 150, 100, "ЗНАЧЕНИЙ", 1.0 / 86400, false, 50},
        WindowCase{"minutes, size 0 keeps the newest", 10, 0, "минут", 1.0 / 1440, false, 9}));

TEST(WindowStartIndex, MinuteThresholdIsSinglePrecisionAndInclusive)
{
    TAppConfig cfg = Config(5, QStringLiteral("минут"));
    TActiveInterval iv;
    const double lenF = static_cast<double>(5.0f / 1440.0f);
    const double lenD = 5.0 / 1440.0;
    ASSERT_NE(lenF, lenD);
    const TDateTime last = kBase + 1;
    // A sample exactly at the threshold is inside; one just before it is not.
    QVector<TDateTime> t = {last - lenF - 1.0 / 86400, last - lenF, last - 1.0 / 1440, last};
    EXPECT_EQ(WindowStartIndex(t, t.size(), iv, cfg), 1);
    // Between the double and the single precision thresholds: only single precision decides.
    const double between = last - (lenF + lenD) / 2;
    t = {kBase, between, last};
    EXPECT_EQ(WindowStartIndex(t, t.size(), iv, cfg), lenF > lenD ? 1 : 2);
}

TEST(WindowStartIndex, NaNTimeStopsTheBackwardScan)
{
    QVector<TDateTime> t = {kBase, kBase + 1e-5, std::numeric_limits<double>::quiet_NaN(), kBase + 2e-5, kBase + 3e-5};
    TActiveInterval iv;
    EXPECT_EQ(WindowStartIndex(t, t.size(), iv, Config(60, QStringLiteral("минут"))), 3);
}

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

// ---- time axes ----

struct FormatCase {
    double Span;
    const char *Format;
};

class TimeFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(TimeFormatTest, SpanPicksTheFormat)
{
    QCustomPlot chart;
    QCPGraph *g = chart.addGraph();
    g->addData(0, 1);
    g->addData(GetParam().Span, 2);
    PDateTimeMarkSource src = PDateTimeMarkSource::create();
    ChooseTimeAxisFormat(src, {&chart});
    EXPECT_EQ(src->DateTimeFormat, QString::fromUtf8(GetParam().Format)) << GetParam().Span;
}

INSTANTIATE_TEST_SUITE_P(Spans, TimeFormatTest,
                         ::testing::Values(FormatCase{0.4 / 86400, "hh:nn:ss.zzz"},
                                           FormatCase{0.5 / 86400, "hh:nn:ss.zzz"},
                                           FormatCase{1.0 / 1440, "nn:ss.zzz"},
                                           FormatCase{1.0 / 24, "hh:nn:ss"},
                                           FormatCase{1.5 / 24, "hh:nn"},
                                           FormatCase{1.0, "hh:nn"},
                                           FormatCase{7.0, "dd.mm hh:nn"},
                                           FormatCase{60.0, "dd.mm.yy"},
                                           FormatCase{61.0, "mm.yy"}));

TEST(TimeAxis, CaptionNamesOneDayOrBothDates)
{
    QCustomPlot a, b, empty;
    empty.xAxis->setLabel(QStringLiteral("прежний"));
    PDateTimeMarkSource src = PDateTimeMarkSource::create();
    a.addGraph()->addData(EncodeDateTime(2024, 3, 5, 8, 0), 1);
    b.addGraph()->addData(EncodeDateTime(2024, 3, 5, 23, 0), 1);
    ChooseTimeAxisFormat(src, {&a, nullptr, &b});
    EXPECT_EQ(a.xAxis->label(), QStringLiteral("Дата · 05.03.2024"));
    EXPECT_EQ(b.xAxis->label(), a.xAxis->label());

    b.graph(0)->addData(EncodeDateTime(2024, 3, 6, 1, 0), 2);
    ChooseTimeAxisFormat(src, {&a, &b, &empty});
    EXPECT_EQ(a.xAxis->label(), QStringLiteral("Дата · 05.03.2024 – 06.03.2024"));
    EXPECT_EQ(empty.xAxis->label(), a.xAxis->label());   // every given chart gets it
}

TEST(TimeAxis, NoDataOrTimesNearZeroKeepTheCaptions)
{
    QCustomPlot c;
    c.xAxis->setLabel(QStringLiteral("старый"));
    c.addGraph();   // a series without points contributes nothing
    PDateTimeMarkSource src = PDateTimeMarkSource::create();
    src->DateTimeFormat = QStringLiteral("keep");
    ChooseTimeAxisFormat(src, {&c});
    EXPECT_EQ(src->DateTimeFormat, QStringLiteral("keep"));
    EXPECT_EQ(c.xAxis->label(), QStringLiteral("старый"));
    c.graph(0)->addData(0.25, 1);
    c.graph(0)->addData(0.5, 1);
    ChooseTimeAxisFormat(src, {&c});
    EXPECT_EQ(src->DateTimeFormat, QStringLiteral("hh:nn"));
    EXPECT_EQ(c.xAxis->label(), QStringLiteral("старый"));
    ChooseTimeAxisFormat(PDateTimeMarkSource(), {&c});   // no source: nothing happens
}

TEST(TimeAxis, TickerLabelsMarksFromTheSourceInLocalDays)
{
    QCustomPlot c;
    PDateTimeMarkSource src = PDateTimeMarkSource::create();
    src->DateTimeFormat = QStringLiteral("hh:nn");
    SetAxisMarkSource(c.xAxis, src);
    TChartAxisTicker *t = AxisTicker(c.xAxis);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(AxisTicker(c.xAxis), t);   // the same ticker is kept
    const TDateTime noon = EncodeDateTime(2024, 3, 5, 12, 0);
    c.addGraph()->addData(noon, 1);   // an empty time axis has no labels
    EXPECT_EQ(t->MarkTexts({noon}).value(0), QStringLiteral("12:00"));
    // Generated marks fall on whole steps of local time.
    QVector<double> ticks, subTicks;
    QVector<QString> labels;
    t->generate(QCPRange(EncodeDateTime(2024, 3, 5, 8, 7), EncodeDateTime(2024, 3, 5, 13, 52)), QLocale::c(),
                QLatin1Char('g'), 6, ticks, &subTicks, &labels);
    ASSERT_FALSE(labels.isEmpty());
    for (const QString &l : labels) EXPECT_TRUE(l.endsWith(QStringLiteral(":00"))) << l.toStdString();
    SetAxisMarkSource(c.xAxis, PDateTimeMarkSource());
    EXPECT_EQ(t->MarkTexts({2.5}).value(0), QStringLiteral("2.5"));   // numbers without a source
}

TEST(TimeAxis, MarksFarFromZeroEndAfterTheRange)
{
    // Far from zero a step count plus one equals itself in doubles: the marks must still end.
    const double step = TDateTimeMarkSource::ChooseStep(0, 5);
    for (double low : {1e9, -1e9, 1e12}) {
        const QVector<double> marks = TDateTimeMarkSource::MakeMarks(low, low, step);
        EXPECT_FALSE(marks.isEmpty()) << low;
        EXPECT_LE(marks.size(), 2) << low;
    }
    EXPECT_EQ(TDateTimeMarkSource::MakeMarks(45000, 45000 + 3 * step, step).size(), 4);
}

TEST(TimeAxis, CalendarMonthMarksForLongSpans)
{
    const QVector<double> marks = TDateTimeMarkSource::MakeMarks(EncodeDateTime(2023, 11, 17), EncodeDateTime(2024, 5, 2),
                                                                 TDateTimeMarkSource::ChooseStep(167, 5));
    ASSERT_GE(marks.size(), 3);
    for (double m : marks) {
        const TDateTimeFields f = DecodeDateTime(m);
        EXPECT_EQ(f.Day, 1);
        EXPECT_EQ(f.Hour, 0);
    }
}

struct MarkTextCase {
    const char *In;
    const char *Out;
};

class MarkTextTest : public ::testing::TestWithParam<MarkTextCase> {};

TEST_P(MarkTextTest, DateAndTimeOnTwoLines)
{
    QString text = QString::fromUtf8(GetParam().In);
    TOverviewController::AxisMarkToText(nullptr, text, 1.0);
    EXPECT_EQ(text, QString::fromUtf8(GetParam().Out));
}

INSTANTIATE_TEST_SUITE_P(Texts, MarkTextTest,
                         ::testing::Values(MarkTextCase{"05.03 00:00", "05.03"}, MarkTextCase{"05.03 0:00", "05.03"},
                                           MarkTextCase{"05.03 00:00:00", "05.03"},
                                           MarkTextCase{"05.03 12:30", "05.03\n12:30"},
                                           MarkTextCase{"12:30", "12:30"}));

TEST(TimeAxis, FirstTimeOnlyMarkGainsItsDate)
{
    QCustomPlot c;
    PDateTimeMarkSource src = PDateTimeMarkSource::create();
    src->DateTimeFormat = QStringLiteral("hh:nn");
    SetAxisMarkSource(c.xAxis, src);
    SetAxisMarkTextEvent(c.xAxis, &TOverviewController::AxisMarkToText);
    const TDateTime m0 = EncodeDateTime(2024, 3, 5, 12, 0), m1 = EncodeDateTime(2024, 3, 5, 13, 0);
    const QVector<QString> texts = AxisTicker(c.xAxis)->MarkTexts({m0, m1});
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(texts[0], QStringLiteral("05.03.24\n12:00"));
    EXPECT_EQ(texts[1], QStringLiteral("13:00"));
}

// ---- row series, colours ----

TEST(RowSeries, StyleMarkersAndAxisSource)
{
    QCustomPlot c;
    PDateTimeMarkSource src = PDateTimeMarkSource::create();
    TActiveInterval iv;
    TAppConfig cfg = Config(300, QStringLiteral("значений"));
    QCPGraph *g = AddRowSeries(&c, MakeSeries(1000, kBase, 1.0 / 86400), QColor(0, 0, 255), 2, true,
                               QStringLiteral("SV"), iv, cfg, src);
    EXPECT_EQ(g->name(), QStringLiteral("SV"));
    EXPECT_EQ(g->pen().color(), QColor(0, 0, 255));
    EXPECT_EQ(g->pen().width(), 2);
    EXPECT_EQ(g->pen().style(), Qt::DashLine);
    EXPECT_EQ(g->scatterStyle().shape(), QCPScatterStyle::ssCircle);
    EXPECT_EQ(g->dataCount(), 300);
    EXPECT_TRUE(c.legend->visible());
    EXPECT_EQ(AxisMarkSource(c.xAxis), src);

    cfg.WindowSize = 301;
    g = AddRowSeries(&c, MakeSeries(1000, kBase, 1.0 / 86400), QColor(255, 0, 0), 2, false, QStringLiteral("PV"),
                     iv, cfg, PDateTimeMarkSource());
    EXPECT_EQ(g->scatterStyle().shape(), QCPScatterStyle::ssNone);
    EXPECT_EQ(g->pen().style(), Qt::SolidLine);
}

TEST(Palettes, ColourValuesReadBlueGreenRed)
{
    EXPECT_EQ(ColorFromBGR(0x0088FF), QColor(255, 136, 0));
    EXPECT_EQ(ErrorPaletteColor(0), QColor(0, 128, 0));
    EXPECT_EQ(ErrorPaletteColor(4), QColor(128, 0, 0));
    EXPECT_EQ(ErrorPaletteColor(5), ErrorPaletteColor(0));
    EXPECT_EQ(ObjectPaletteColor(3), QColor(0, 102, 204));
    EXPECT_EQ(ObjectPaletteColor(5), QColor(153, 0, 204));
    EXPECT_EQ(ObjectPaletteColor(6), ObjectPaletteColor(0));
    EXPECT_EQ(ColorFromBGR(0x0110F0A8u), QColor(0xA8, 0xF0, 0x10));   // bits above 24 dropped
}

// ---- value grid ----

class ValueGridTest : public ::testing::Test {
protected:
    void SetUp() override { SetScreenDecimalSeparator(QLatin1Char(',')); InitValueGrid(&grid); }
    void TearDown() override { SetScreenDecimalSeparator(QChar()); }
    QStringList Column() const
    {
        QStringList r;
        for (int row = 1; row <= 5; ++row) r << GridCell(const_cast<QTableWidget *>(&grid), 1, row);
        return r;
    }
    QTableWidget grid;
};

TEST_F(ValueGridTest, LayoutAndCaptions)
{
    EXPECT_EQ(grid.rowCount(), 6);
    EXPECT_EQ(grid.columnCount(), 2);
    EXPECT_EQ(grid.columnWidth(0), 80);
    EXPECT_EQ(grid.columnWidth(1), 76);
    EXPECT_EQ(grid.editTriggers(), QAbstractItemView::NoEditTriggers);
    const QStringList captions = {"Параметр", "Последнее", "Мин", "Макс", "Среднее", "СКО"};
    for (int r = 0; r < 6; ++r) EXPECT_EQ(GridCell(&grid, 0, r), captions[r]);
    EXPECT_EQ(GridCell(&grid, 1, 0), QStringLiteral("Значение"));
    EXPECT_EQ(grid.item(3, 0)->background().color(), QColor(232, 238, 241));
}

TEST_F(ValueGridTest, FilledFromAllValues)
{
    FillValueGrid(&grid, {}, -1);
    EXPECT_EQ(Column(), QStringList(5, QStringLiteral("—")));
    FillValueGrid(&grid, {1.5}, 0);
    EXPECT_EQ(Column(), (QStringList{"1,500", "1,500", "1,500", "1,500", "0,000"}));
    FillValueGrid(&grid, {1, 2, 3, 4, 99}, 3);   // only up to the last index
    EXPECT_EQ(Column(), (QStringList{"4,000", "1,000", "4,000", "2,500", "1,118"}));
}
