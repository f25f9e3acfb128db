/*
 * Drives the chart helpers against a real QCustomPlot: the density-with-normal plot, the
 * histogram, the normal Q-Q plot, chart styling, and the statistics grid. The PlotTest fixture
 * gives each test a fresh chart, finds series by name, and resets the screen decimal separator in
 * TearDown, so a test that sets a comma cannot affect later tests. The tests show that the density
 * and Q-Q drawers remove series already on the chart while the histogram only adds its own. The
 * density and Q-Q drawers need four finite values and the histogram two. Null charts and grids are
 * accepted without drawing.
 */
#include "analysis/uAnalysisPagePlots.h"
#include "model/uTextUtils.h"
#include "tab_fixtures.h"
#include <gtest/gtest.h>
#include <QTableWidget>
#include <qcustomplot.h>
#include <cmath>
#include <limits>
#include <memory>

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

class PlotTest : public ::testing::Test {
protected:
    void SetUp() override { chart = std::make_unique<QCustomPlot>(); }
    // Restores the default separator, which StatsGrid and other tests change to a comma.
    void TearDown() override { SetScreenDecimalSeparator(QChar()); }

    // Returns the first plottable with that name, or nullptr. Bars and Graph also return nullptr
    // when the series has another type, because qobject_cast fails.
    QCPAbstractPlottable *Series(const QString &AName) const
    {
        for (int i = 0; i < chart->plottableCount(); ++i)
            if (chart->plottable(i)->name() == AName) return chart->plottable(i);
        return nullptr;
    }
    QCPBars *Bars(const QString &AName) const { return qobject_cast<QCPBars *>(Series(AName)); }
    QCPGraph *Graph(const QString &AName) const { return qobject_cast<QCPGraph *>(Series(AName)); }
    QStringList Names() const
    {
        QStringList r;
        for (int i = 0; i < chart->plottableCount(); ++i) r << chart->plottable(i)->name();
        return r;
    }
    // A graph named "old" that the drawers did not create, so the tests can see whether a drawer
    // clears the chart first.
    void AddForeignSeries() { chart->addGraph()->setName("old"); }

    std::unique_ptr<QCustomPlot> chart;
};

} // namespace

TEST_F(PlotTest, DensityWithNormalOfFourValues)
{
    AddForeignSeries();
    // The returned peak is the height of the normal curve at the mean, 1 / (sd * sqrt(2π)), with
    // the sample SD sqrt(5/3) ≈ 1.291.
    const double peak = DrawDensityWithNormal(chart.get(), {1, 2, 3, 4});
    const double sd = std::sqrt(5.0 / 3);
    EXPECT_DOUBLE_EQ(peak, 1 / (sd * std::sqrt(2 * M_PI)));
    EXPECT_EQ(Names(), QStringList({"Частота", "Норм. распр.", "Среднее"}));

    // Bins of width 0.25 from 1: the values fall into bins 0, 4, 8 and (the maximum) 11.
    QCPBars *bars = Bars("Частота");
    ASSERT_TRUE(bars);
    // Twelve bins span the range 1..4, so each is 0.25 wide, and each key sits at a bin centre.
    // Heights are count / (n * width), so the bar areas sum to 1 like the curve.
    ASSERT_EQ(bars->data()->size(), 12);
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(bars->data()->at(i)->key, 1 + (i + 0.5) * 0.25);
        const bool filled = i == 0 || i == 4 || i == 8 || i == 11;
        EXPECT_DOUBLE_EQ(bars->data()->at(i)->value, filled ? 1.0 : 0.0);   // 1 / (4 * 0.25)
    }
    // The bars are drawn at 0.85 of the bin width, which leaves a gap between neighbours.
    EXPECT_DOUBLE_EQ(bars->width(), 0.85 * 0.25);
    EXPECT_EQ(bars->brush().color(), QColor(224, 208, 192));
    EXPECT_EQ(bars->pen().color(), QColor(204, 184, 160));

    // The curve spans mean +- 3 sd (wider than the data) in 81 points.
    QCPGraph *curve = Graph("Норм. распр.");
    ASSERT_TRUE(curve);
    ASSERT_EQ(curve->data()->size(), 81);
    // The curve runs from mean - 3 sd to mean + 3 sd in 80 steps. Point 40 is the mean, so its
    // value equals the peak. At ±3 sd the normal density is peak * exp(-9/2), which is the
    // exp(-4.5) below.
    EXPECT_DOUBLE_EQ(curve->data()->at(0)->key, 2.5 - 3 * sd);
    // The first key is matched exactly. Keys reached by stepping get a tolerance for rounding.
    EXPECT_NEAR(curve->data()->at(80)->key, 2.5 + 3 * sd, 1e-12);
    EXPECT_NEAR(curve->data()->at(40)->key, 2.5, 1e-12);
    EXPECT_NEAR(curve->data()->at(40)->value, peak, 1e-12);
    EXPECT_NEAR(curve->data()->at(0)->value, peak * std::exp(-4.5), 1e-12);
    EXPECT_EQ(curve->pen().color(), QColor(204, 85, 0));
    EXPECT_EQ(curve->pen().widthF(), 3);

    // The mean is drawn as a vertical segment at the mean, from 0 up to the returned peak.
    QCPGraph *mean = Graph("Среднее");
    ASSERT_TRUE(mean);
    ASSERT_EQ(mean->data()->size(), 2);
    EXPECT_EQ(mean->data()->at(0)->key, 2.5);
    EXPECT_EQ(mean->data()->at(0)->value, 0);
    EXPECT_EQ(mean->data()->at(1)->key, 2.5);
    EXPECT_EQ(mean->data()->at(1)->value, peak);
    EXPECT_EQ(mean->pen().style(), Qt::DashLine);
    EXPECT_EQ(mean->pen().color(), QColor(128, 128, 128));
}

TEST_F(PlotTest, DensityLeavesChartEmpty)
{
    // Fewer than four finite values, or a zero spread, return 0. The narrow-range row has a
    // nonzero SD, so the bar series is created but stays empty.
    struct { const char *Name; QVector<double> X; QStringList Series; } cases[] = {
        {"three values", {1, 2, 3}, {}},
        {"four equal values", {5, 5, 5, 5}, {}},
        {"four values, two of them no numbers", {1, NaN, 2, NaN}, {}},
        // sd 5e-10 but bins narrower than 1e-10: only the empty bar series.
        {"range too narrow for bins", {0, 0, 0, 1e-9}, {"Частота"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        // "old" is added again in each round. Matching Names exactly against c.Series proves that
        // the failing call still removed it.
        AddForeignSeries();
        EXPECT_EQ(DrawDensityWithNormal(chart.get(), c.X), 0);
        EXPECT_EQ(Names(), c.Series);
        // Any bar series left behind must hold no bars.
        if (QCPBars *b = Bars("Частота")) {
            EXPECT_EQ(b->data()->size(), 0);
        }
    }
}

TEST_F(PlotTest, DensityCurveEndsWithLargeValuesAndTinySpread)
{
    // Around 1e15 a step of a hundredth is below the spacing of doubles.
    const double base = 1e15;
    // The range 0.375 over 12 bins gives a width of 0.03125. Doubles near 1e15 are 0.125 apart, so
    // many keys round together, yet the test expects all 12 bars and 81 curve points.
    const double peak = DrawDensityWithNormal(chart.get(), {base, base + 0.125, base + 0.25, base + 0.375});
    EXPECT_GT(peak, 0);
    QCPGraph *curve = Graph("Норм. распр.");
    ASSERT_TRUE(curve);
    EXPECT_EQ(curve->data()->size(), 81);
    EXPECT_EQ(Bars("Частота")->data()->size(), 12);
}

TEST_F(PlotTest, DensityLeavesOutNoNumbers)
{
    // With the non-finite values dropped, the data is 1..4 again: the first centre is 1 + 0.5 *
    // 0.25 = 1.125, and bar 11 has height 1.
    DrawDensityWithNormal(chart.get(), {1, NaN, 2, INFINITY, 3, -INFINITY, 4});
    QCPBars *bars = Bars("Частота");
    ASSERT_TRUE(bars);
    EXPECT_DOUBLE_EQ(bars->data()->at(11)->value, 1.0);
    EXPECT_DOUBLE_EQ(bars->data()->at(0)->key, 1.125);
}

TEST_F(PlotTest, MaximumLandsInTheLastBin)
{
    QVector<double> x;
    // For 0..12 the bin width is 1, and the value 12 computes to index 12. It is put in bin 11
    // with 11, so that bar holds 2 of the 13 values (2/13) and bar 10 holds one (1/13).
    for (int i = 0; i <= 12; ++i) x << i;   // bin width 1: 12 would be a thirteenth bin
    DrawDensityWithNormal(chart.get(), x);
    QCPBars *bars = Bars("Частота");
    ASSERT_TRUE(bars);
    ASSERT_EQ(bars->data()->size(), 12);
    EXPECT_DOUBLE_EQ(bars->data()->at(11)->value, 2.0 / 13);
    EXPECT_DOUBLE_EQ(bars->data()->at(10)->value, 1.0 / 13);
}

TEST_F(PlotTest, HistogramAddsWithoutClearing)
{
    AddForeignSeries();
    // The brush is LightenColor of the pen colour at 55%: (135, 206, 250) becomes (201, 232, 252),
    // a row of the LightenColor table. The bars are 0.7 of the bin width.
    DrawHistogram(chart.get(), {3, 3, 3, 3}, QColor(135, 206, 250), "SV");
    EXPECT_EQ(Names(), QStringList({"old", "SV"}));
    QCPBars *bars = Bars("SV");
    ASSERT_TRUE(bars);
    // Range widened to 2.5..3.5: width 1/12, every value in bin 6, one bar of height 12.
    ASSERT_EQ(bars->data()->size(), 12);
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(bars->data()->at(i)->key, 2.5 + (i + 0.5) / 12);
        EXPECT_NEAR(bars->data()->at(i)->value, i == 6 ? 12 : 0, 1e-12);
    }
    EXPECT_DOUBLE_EQ(bars->width(), 0.7 / 12);
    EXPECT_EQ(bars->brush().color(), QColor(201, 232, 252));
    EXPECT_EQ(bars->brush().style(), Qt::SolidPattern);
    EXPECT_EQ(bars->pen().color(), QColor(135, 206, 250));

    // For {0, 12} the bin width is 1, and each value lands in an end bin with height 1 / (2 * 1).
    DrawHistogram(chart.get(), {0, 12}, Qt::red, "two");
    QCPBars *two = Bars("two");
    ASSERT_TRUE(two);
    EXPECT_DOUBLE_EQ(two->data()->at(0)->value, 1.0 / 2);
    EXPECT_DOUBLE_EQ(two->data()->at(11)->value, 1.0 / 2);

    // Fewer than two finite values add no series: neither {5} nor {5, NaN} appears in the names.
    DrawHistogram(chart.get(), {5}, Qt::red, "one");
    DrawHistogram(chart.get(), {5, NaN}, Qt::red, "one");
    EXPECT_EQ(Names(), QStringList({"old", "SV", "two"}));
}

// The highest bar and the highest point of every line stand inside the plot, with room above
// the bar's top edge: at the report's chart size that is more than a few pixels.
TEST_F(PlotTest, TheValueAxisHoldsTheHighestBar)
{
    const TLoopData loop = MakeLoop(3600, EncodeDateTime(2024, 3, 5, 9), 1.0, {50, 62, 56, 68, 58, 52}, 600, 1.0);
    QVector<double> error;   // a loop's control error: a sharp peak, the bar far above the curve
    for (int i = 0; i < loop.PV.size(); ++i) error << loop.PV[i] - loop.SV[i];
    QVector<double> even;    // 1..120: the curve above the bars
    for (int i = 1; i <= 120; ++i) even << i;
    struct {
        const char *Name;
        QVector<double> Density, Overlay;
    } cases[] = {
        {"control error", error, {}},
        {"setpoint levels", loop.SV, {}},
        {"even spread", even, {}},
        {"overlay higher than the density", loop.PV, QVector<double>(50, 60.0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case gets a fresh chart at a fixed size, because the pixel check below depends on
        // the layout.
        chart = std::make_unique<QCustomPlot>();
        chart->resize(480, 300);
        StyleChart(chart.get(), "t", "x", "y");
        // The density is drawn first and clears the chart, so only its series and the optional
        // overlay are measured.
        ASSERT_GT(DrawDensityWithNormal(chart.get(), c.Density), 0);
        if (!c.Overlay.isEmpty()) DrawHistogram(chart.get(), c.Overlay, QColor(135, 206, 250), "SV");
        double top = 0, topBar = 0;
        for (int i = 0; i < chart->plottableCount(); ++i) {
            QCPBars *bars = qobject_cast<QCPBars *>(chart->plottable(i));
            if (auto *g = qobject_cast<QCPGraph *>(chart->plottable(i)))
                for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it) top = std::max(top, it->value);
            if (bars)
                for (auto it = bars->data()->constBegin(); it != bars->data()->constEnd(); ++it)
                    topBar = std::max(topBar, it->value);
        }
        // Both graph points and bars count toward the top. The overlay histogram is drawn after
        // the density, and the range must still cover it.
        top = std::max(top, topBar);
        const QCPRange range = chart->yAxis->range();
        EXPECT_EQ(range.lower, 0);
        // The value axis starts at 0 and reaches at least 5% above the highest bar or point.
        EXPECT_GE(range.upper, 1.05 * top) << "highest bar " << topBar << ", highest point " << top;
        // replot lays out the axis rect, so coordToPixel reflects the 480x300 size. Pixel y grows
        // downward, so the difference is the gap between the top bar and the plot's top edge.
        chart->replot();
        EXPECT_GE(chart->yAxis->coordToPixel(topBar) - chart->axisRect()->top(), 8);
    }
}

TEST_F(PlotTest, NormalQQOfFourValues)
{
    AddForeignSeries();
    // The input is unsorted. The Q-Q values come out sorted, and the keys are theoretical
    // quantiles that are symmetric about zero.
    DrawNormalQQ(chart.get(), {4, 1, 3, 2});
    EXPECT_EQ(Names(), QStringList({"Идеал", "Q-Q"}));
    QCPGraph *qq = Graph("Q-Q");
    ASSERT_TRUE(qq);
    ASSERT_EQ(qq->data()->size(), 4);
    const double z[4] = {-1.1504, -0.3182, 0.3182, 1.1504};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(qq->data()->at(i)->key, z[i], 1e-4);
        EXPECT_EQ(qq->data()->at(i)->value, i + 1);   // the sorted values
    }
    // The symmetry is checked exactly, not just to 1e-4.
    EXPECT_DOUBLE_EQ(qq->data()->at(0)->key, -qq->data()->at(3)->key);
    EXPECT_DOUBLE_EQ(qq->data()->at(1)->key, -qq->data()->at(2)->key);
    EXPECT_EQ(qq->lineStyle(), QCPGraph::lsNone);
    EXPECT_NE(qq->scatterStyle().shape(), QCPScatterStyle::ssNone);

    QCPGraph *ideal = Graph("Идеал");
    ASSERT_TRUE(ideal);
    ASSERT_EQ(ideal->data()->size(), 2);
    const double sd = std::sqrt(5.0 / 3);
    // The reference line joins -zMax and zMax along mean + sd * z, which is where exactly normal
    // data with this mean and SD would lie.
    const double zMax = qq->data()->at(3)->key;
    EXPECT_DOUBLE_EQ(ideal->data()->at(0)->key, -zMax);
    EXPECT_DOUBLE_EQ(ideal->data()->at(0)->value, 2.5 - sd * zMax);
    EXPECT_DOUBLE_EQ(ideal->data()->at(1)->value, 2.5 + sd * zMax);
    EXPECT_EQ(ideal->pen().color(), QColor(204, 68, 0));
    EXPECT_EQ(ideal->pen().widthF(), 2);
}

TEST_F(PlotTest, NormalQQEdgeCases)
{
    AddForeignSeries();
    // Three values clear the chart and draw nothing. Four equal values create both series but
    // leave them empty.
    DrawNormalQQ(chart.get(), {1, 2, 3});
    EXPECT_TRUE(Names().isEmpty());
    DrawNormalQQ(chart.get(), {2, 2, 2, 2});
    EXPECT_EQ(Names(), QStringList({"Идеал", "Q-Q"}));
    EXPECT_EQ(Graph("Q-Q")->data()->size(), 0);
    EXPECT_EQ(Graph("Идеал")->data()->size(), 0);
    // The non-finite values are dropped, which leaves 1..4, so the largest sorted value is 4.
    DrawNormalQQ(chart.get(), {NaN, 1, 2, NaN, 3, 4, INFINITY});
    EXPECT_EQ(Graph("Q-Q")->data()->size(), 4);
    EXPECT_EQ(Graph("Q-Q")->data()->at(3)->value, 4);
}

TEST_F(PlotTest, StyleChart)
{
    StyleChart(chart.get(), "Норм. распр.", "", "Плотность");
    // The second call reuses the title element, so the layout keeps two rows, the title and the
    // axis rect, instead of gaining a third.
    StyleChart(chart.get(), "Q-Q", "Теор. квантили", "Набл. квантили");   // the title is reused
    auto *title = qobject_cast<QCPTextElement *>(chart->plotLayout()->element(0, 0));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), "Q-Q");
    EXPECT_EQ(title->font().pointSize(), 9);
    EXPECT_EQ(chart->plotLayout()->rowCount(), 2);
    EXPECT_FALSE(chart->legend->visible());
    EXPECT_EQ(chart->xAxis->label(), "Теор. квантили");
    EXPECT_EQ(chart->yAxis->label(), "Набл. квантили");
    // An empty label clears the one set by the previous call.
    StyleChart(chart.get(), "x", "", "");
    EXPECT_TRUE(chart->xAxis->label().isEmpty());
}

TEST(StatsGrid, InitAndFill)
{
    // The comma separator shows up in the formatted cells: trailing zeros are trimmed (2,5) and
    // the SD keeps three decimals (1,291).
    SetScreenDecimalSeparator(',');
    QTableWidget grid;
    InitStatsGrid(&grid, "PV");
    ASSERT_EQ(grid.rowCount(), 6);
    ASSERT_EQ(grid.columnCount(), 2);
    const char *captions[] = {"PV", "Среднее (μ)", "СКО (σ)", "Асимметрия", "Эксцесс", "Точек"};
    for (int r = 0; r < 6; ++r) EXPECT_EQ(grid.item(r, 0)->text(), captions[r]);
    EXPECT_EQ(grid.item(0, 1)->text(), "Значение");
    EXPECT_EQ(grid.columnWidth(0), 105);
    EXPECT_EQ(grid.columnWidth(1), 80);
    EXPECT_EQ(grid.editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(grid.item(0, 0)->background().color(), QColor(232, 238, 241));
    EXPECT_EQ(grid.item(3, 0)->background().color(), QColor(232, 238, 241));

    // Rows 1..5 hold the mean, SD, skewness, kurtosis and count. Under two finite values every
    // cell shows a dash, the count included, while the two-equal-values row shows the zeros and
    // the count.
    struct { const char *Name; QVector<double> X; QStringList Cells; } cases[] = {
        {"1..4", {1, 2, 3, 4}, {"2,5", "1,291", "0", "-1,36", "4"}},
        {"two equal values", {5, 5}, {"5", "0", "0", "0", "2"}},
        {"one value", {5}, {"—", "—", "—", "—", "—"}},
        {"empty", {}, {"—", "—", "—", "—", "—"}},
        {"no-numbers left out", {NaN, 1, 2, 3, 4, INFINITY}, {"2,5", "1,291", "0", "-1,36", "4"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        FillStatsGrid(&grid, c.X);
        for (int r = 1; r <= 5; ++r) EXPECT_EQ(grid.item(r, 1)->text(), c.Cells[r - 1]);
    }
    // The default separator is restored before the cells below are checked for "2".
    SetScreenDecimalSeparator(QChar());

    // A grid with only two rows gets only the rows it has: row 1 receives the mean of 1, 2, 3. A
    // null grid is ignored.
    QTableWidget small;   // a grid that was never set up is not written out of range
    small.setRowCount(2);
    small.setColumnCount(2);
    FillStatsGrid(&small, {1, 2, 3});
    EXPECT_EQ(small.item(1, 1)->text(), "2");
    FillStatsGrid(nullptr, {1, 2});
}

TEST(Colors, Conversion)
{
    EXPECT_EQ(ColorToQColor(RGBToColor(1, 2, 3)), QColor(1, 2, 3));
    EXPECT_EQ(QColorToColor(QColor(1, 2, 3)), RGBToColor(1, 2, 3));
}

TEST_F(PlotTest, SafeOnDegenerateInput)
{
    const double big = std::numeric_limits<double>::max();
    // Every drawer and the grid fill must cope with each input: an overflowing spread, all-NaN
    // data, constant data and tiny inputs.
    const QVector<double> inputs[] = {
        {}, {1}, {1, 1}, QVector<double>(10, 7.0), QVector<double>(10, NaN),
        {-big, big, 0, 1, 2},          // the spread overflows
        {1, NaN, INFINITY, -INFINITY, 5, 6, 7},
    };
    QTableWidget grid;
    InitStatsGrid(&grid, "x");
    for (const auto &x : inputs) {
        SCOPED_TRACE(x.size());
        DrawDensityWithNormal(chart.get(), x);
        DrawHistogram(chart.get(), x, Qt::blue, "h");
        DrawNormalQQ(chart.get(), x);
        FillStatsGrid(&grid, x);
        // The density drawer clears the chart in each round, so an "h" found here is the one just
        // drawn. Whenever the histogram draws, it has exactly 12 bars.
        if (QCPBars *b = Bars("h")) {
            EXPECT_EQ(b->data()->size(), 12);
        }
    }
    // Null targets return without drawing.
    DrawDensityWithNormal(nullptr, {1, 2, 3, 4});
    DrawHistogram(nullptr, {1, 2}, Qt::blue, "h");
    DrawNormalQQ(nullptr, {1, 2, 3, 4});
    StyleChart(nullptr, "", "", "");
    InitStatsGrid(nullptr, "");
}
