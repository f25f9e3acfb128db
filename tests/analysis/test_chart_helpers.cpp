// The analysis window, the "Обзор" mark texts, row series, colours and value grids.
#include "analysis/uOverviewController.h"
#include "model/uDateUtils.h"
#include "model/uTextUtils.h"
#include "tab_fixtures.h"
#include <QTableWidget>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

// Sets only the window size and unit. The other settings keep their defaults.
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
    // The spacing between generated samples, in days: 1/86400 is one second.
    double StepDays;
    // Sets TActiveInterval::Active, which makes the window start at index 0.
    bool Interval;
    // The index of the first sample inside the window.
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

// The unit "значений" keeps the last Size samples, Count - Size but never below 0, and a size of 0
// gives Count, an empty window. For hours, 10 half-hour samples end at 4.5 h; going back 2 h
// reaches 2.5 h, which is index 5. Units are matched exactly: "Минут" and "ЗНАЧЕНИЙ" both fall
// back to counting values (150 - 100 = 50). Minutes with size 0 keep only the newest sample,
// because the bound is inclusive.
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
    // The window length is computed in float, and the test requires it to differ from the double
    // value.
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
    // The scan runs from the newest sample backward and stops at the NaN, so it returns 3 even
    // though 60 minutes would cover every sample.
    QVector<TDateTime> t = {kBase, kBase + 1e-5, std::numeric_limits<double>::quiet_NaN(), kBase + 2e-5, kBase + 3e-5};
    TActiveInterval iv;
    EXPECT_EQ(WindowStartIndex(t, t.size(), iv, Config(60, QStringLiteral("минут"))), 3);
}

// ---- mark texts of the "Обзор" time axes ----

struct MarkTextCase {
    const char *In;
    const char *Out;
};

class MarkTextTest : public ::testing::TestWithParam<MarkTextCase> {};

TEST_P(MarkTextTest, DateAndTimeOnTwoLines)
{
    QString text = QString::fromUtf8(GetParam().In);
    // Rewrites the text in place, with a null sender. A midnight time is dropped, any other time
    // moves to a second line under the date, and a bare time is unchanged.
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
    // Only the first mark shows only a time. It gains its date, "05.03.24", on a first line, while
    // the next mark keeps the time alone.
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
    // Window of 300 values over 1000 samples, so the series holds the last 300 points. The call
    // also shows the legend and sets src as the x-axis mark source.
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
    // With the flag false and a null mark source, the line is solid with no markers.
    g = AddRowSeries(&c, MakeSeries(1000, kBase, 1.0 / 86400), QColor(255, 0, 0), 2, false, QStringLiteral("PV"),
                     iv, cfg, PDateTimeMarkSource());
    EXPECT_EQ(g->scatterStyle().shape(), QCPScatterStyle::ssNone);
    EXPECT_EQ(g->pen().style(), Qt::SolidLine);
}

TEST(Palettes, ColourValuesReadBlueGreenRed)
{
    // The low byte is red and the third byte is blue: 0x0088FF gives (255, 136, 0). The error
    // palette repeats after 5 entries and the object palette after 6.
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
    // Every value-grid test starts from an initialised grid with a comma separator. TearDown
    // restores the default separator.
    void SetUp() override { SetScreenDecimalSeparator(QLatin1Char(',')); InitValueGrid(&grid); }
    void TearDown() override { SetScreenDecimalSeparator(QChar()); }
    QStringList Column() const
    {
        QStringList r;
        // GridCell takes the column first, then the row. The const_cast is there because GridCell
        // needs a non-const grid.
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
    // The last argument is the last index to use: -1 fills every cell with a dash, and a single
    // value gives an SD of 0,000.
    FillValueGrid(&grid, {}, -1);
    EXPECT_EQ(Column(), QStringList(5, QStringLiteral("—")));
    FillValueGrid(&grid, {1.5}, 0);
    EXPECT_EQ(Column(), (QStringList{"1,500", "1,500", "1,500", "1,500", "0,000"}));
    // Only indexes 0..3 are used, so 99 is ignored. The results are last 4, min 1, max 4, mean
    // 2,5, and an SD over n of sqrt(1.25) = 1,118.
    FillValueGrid(&grid, {1, 2, 3, 4, 99}, 3);   // only up to the last index
    EXPECT_EQ(Column(), (QStringList{"4,000", "1,000", "4,000", "2,500", "1,118"}));
}
