// Time-axis label formats, the date caption, and the ticker's marks and labels.
#include "analysis/uTimeAxis.h"
#include "model/uDateUtils.h"
#include <gtest/gtest.h>

// ---- time axes ----

struct FormatCase {
    // Span of the plotted data, in days, as TDateTime counts it.
    double Span;
    const char *Format;
};

class TimeFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(TimeFormatTest, SpanPicksTheFormat)
{
    QCustomPlot chart;
    QCPGraph *g = chart.addGraph();
    g->addData(0, 1);
    // The two points span from 0 to Span days, so the span alone decides the format.
    g->addData(GetParam().Span, 2);
    PDateTimeMarkSource src = PDateTimeMarkSource::create();
    ChooseTimeAxisFormat(src, {&chart});
    EXPECT_EQ(src->DateTimeFormat, QString::fromUtf8(GetParam().Format)) << GetParam().Span;
}

// Spans are in days: 0.5/86400 is half a second and 1.0/1440 is one minute. The pairs around one
// hour and 60 days pin the edges where the format changes.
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
    // A null chart in the list is skipped. Both points fall on one day, so the caption names that
    // single date.
    ChooseTimeAxisFormat(src, {&a, nullptr, &b});
    EXPECT_EQ(a.xAxis->label(), QStringLiteral("Дата · 05.03.2024"));
    EXPECT_EQ(b.xAxis->label(), a.xAxis->label());

    b.graph(0)->addData(EncodeDateTime(2024, 3, 6, 1, 0), 2);
    // The added point falls on the next day, so the caption names the first and last dates. The
    // chart with no graphs gets the caption too, replacing its old text.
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
    // A graph without points gives no span, so neither the format nor the caption changes.
    ChooseTimeAxisFormat(src, {&c});
    EXPECT_EQ(src->DateTimeFormat, QStringLiteral("keep"));
    EXPECT_EQ(c.xAxis->label(), QStringLiteral("старый"));
    c.graph(0)->addData(0.25, 1);
    c.graph(0)->addData(0.5, 1);
    // Times near zero still give a span of 0.25 days, six hours, which picks "hh:nn". The caption
    // is left unchanged.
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
    // Attaching the source gives the axis its own ticker, which later calls hand back unchanged.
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
    // From 8:07 to 13:52 with six marks wanted, every label lands on a whole hour.
    t->generate(QCPRange(EncodeDateTime(2024, 3, 5, 8, 7), EncodeDateTime(2024, 3, 5, 13, 52)), QLocale::c(),
                QLatin1Char('g'), 6, ticks, &subTicks, &labels);
    ASSERT_FALSE(labels.isEmpty());
    for (const QString &l : labels) EXPECT_TRUE(l.endsWith(QStringLiteral(":00"))) << l.toStdString();
    // Without a source, the ticker prints plain numbers.
    SetAxisMarkSource(c.xAxis, PDateTimeMarkSource());
    EXPECT_EQ(t->MarkTexts({2.5}).value(0), QStringLiteral("2.5"));   // numbers without a source
}

TEST(TimeAxis, MarksFarFromZeroEndAfterTheRange)
{
    // Far from zero a step count plus one equals itself in doubles: the marks must still end.
    const double step = TDateTimeMarkSource::ChooseStep(0, 5);
    for (double low : {1e9, -1e9, 1e12}) {
        // A range of zero width far from zero must yield one or two marks, and the loop must not
        // run on forever.
        const QVector<double> marks = TDateTimeMarkSource::MakeMarks(low, low, step);
        EXPECT_FALSE(marks.isEmpty()) << low;
        EXPECT_LE(marks.size(), 2) << low;
    }
    // Both ends fall on marks, so a span of three steps gives four marks.
    EXPECT_EQ(TDateTimeMarkSource::MakeMarks(45000, 45000 + 3 * step, step).size(), 4);
}

TEST(TimeAxis, CalendarMonthMarksForLongSpans)
{
    // From 17 November 2023 to 2 May 2024 is 167 days. A step chosen for that span puts every mark
    // at midnight on the first of a month.
    const QVector<double> marks = TDateTimeMarkSource::MakeMarks(EncodeDateTime(2023, 11, 17), EncodeDateTime(2024, 5, 2),
                                                                 TDateTimeMarkSource::ChooseStep(167, 5));
    ASSERT_GE(marks.size(), 3);
    for (double m : marks) {
        const TDateTimeFields f = DecodeDateTime(m);
        EXPECT_EQ(f.Day, 1);
        EXPECT_EQ(f.Hour, 0);
    }
}
