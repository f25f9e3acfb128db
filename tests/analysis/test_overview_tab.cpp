// The "Обзор" tab in its host: combined trend and phase portrait, separate charts, the
// signature skip and the large-data confirmation.
#include "tab_fixtures.h"
#include "tabs_host.h"
#include "model/uTextUtils.h"
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <algorithm>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// Tests the overview tab through a TTabsHost, which exposes the tab's charts, labels, logs and
// counters. The fixture adds synthetic PV/SV/MV loops, sets the selection, tag, window and
// interval as host fields, then drives the tab through Refresh, the layout combo and the mode
// buttons. Results are read from graph contents, label texts, InfoLog and WarningLog, and the
// AfterDrawCount and BusyDepth counters. Covered are the signature that skips redraws, the
// large-data confirmation, the combined trend and phase portrait, the separate rows, date marks,
// gap breaks, failure containment and view announcements. kStart is the first sample's time, so
// axis captions below expect the date 05.03.2024.
const TDateTime kStart = EncodeDateTime(2024, 3, 5, 8, 0, 0);

class OverviewTab : public ::testing::Test {
protected:
    // Adds PV, then SV, then optionally MV of object AObj, so the first loop occupies
    // host.Series[0..2] and later tests index series by that order. AOffset shifts PV and SV only;
    // MV keeps MakeLoop's values. Tests treat MakeLoop samples as one second apart, so 100 samples
    // span 99 s.
    void AddLoop(const QString &AObj, int ACount, bool AWithMV = true, double AOffset = 0)
    {
        TLoopData d = MakeLoop(ACount, kStart);
        for (double &v : d.PV) v += AOffset;
        for (double &v : d.SV) v += AOffset;
        host.AddSeries(AObj + ".PV", d.Times, d.PV);
        host.AddSeries(AObj + ".SV", d.Times, d.SV);
        if (AWithMV) host.AddSeries(AObj + ".MV", d.Times, d.MV);
    }
    // Index 0 is the combined layout. Qt emits the change signal only when the index actually
    // changes, so only the first call in a test triggers the handler's refresh.
    void Combined() { host.LayoutCombo->setCurrentIndex(0); }
    QCustomPlot *Chart() { return host.Controls.Chart; }
    // Names are returned in graph index order, so list comparisons also check the order in which
    // the tab created the graphs.
    QStringList GraphNames(QCustomPlot *AChart)
    {
        QStringList r;
        for (int i = 0; i < AChart->graphCount(); ++i) r << AChart->graph(i)->name();
        return r;
    }
    // Returns the first graph with that exact name, or nullptr when the chart has none.
    QCPGraph *Graph(QCustomPlot *AChart, const QString &AName)
    {
        for (int i = 0; i < AChart->graphCount(); ++i)
            if (AChart->graph(i)->name() == AName) return AChart->graph(i);
        return nullptr;
    }
    // Normal status text is expected in black and hint text in grey (128, 128, 128).
    QColor LabelColor(QLabel *ALabel) { return ALabel->palette().color(QPalette::WindowText); }

    TTabsHost host;
};

// With DataLoaded false, Refresh computes no signature and opens no busy state beyond the start-up
// one. UpdateEmptyState decides chart versus message visibility on its own.
TEST_F(OverviewTab, NothingHappensWithoutLoadedData)
{
    AddLoop("A", 50);
    host.DataLoaded = false;
    host.SelectedVars = {"A.PV"};
    host.Overview->Refresh();
    EXPECT_TRUE(host.State.OverviewSignature.isEmpty());
    EXPECT_EQ(host.BusyBegins, 1);   // only the start-up mode switch
    host.Overview->UpdateEmptyState();   // ticked variables still show the chart
    EXPECT_FALSE(host.Controls.Chart->isHidden());
    EXPECT_TRUE(host.MessageLabel->isHidden());
    // With nothing ticked and not running, the message replaces the chart.
    host.SelectedVars.clear();
    host.Overview->UpdateEmptyState();
    EXPECT_TRUE(host.Controls.Chart->isHidden());
    EXPECT_FALSE(host.MessageLabel->isHidden());
    // While running, the chart stays visible even though nothing is ticked.
    host.Running = true;
    host.Overview->UpdateEmptyState();
    EXPECT_FALSE(host.Controls.Chart->isHidden());
}

TEST_F(OverviewTab, SignatureSkipsUnchangedRedraws)
{
    AddLoop("A", 50);
    // B.PV copies A.PV's samples and lands at Series[3], after A's PV, SV and MV. It stays
    // unticked.
    host.AddSeries("B.PV", host.Series[0].Times, host.Series[0].Values);
    host.SelectedVars = {"A.PV", "A.SV"};
    Combined();   // the combo's change already refreshed once
    // This count from the combo's refresh is the baseline. The two Refresh calls below must leave
    // it unchanged because the signature is unchanged.
    const int draws = host.AfterDrawCount;
    EXPECT_GE(draws, 1);
    host.Overview->Refresh();
    host.Overview->Refresh();
    EXPECT_EQ(host.AfterDrawCount, draws);
    EXPECT_EQ(host.State.OverviewSignature, host.Overview->StateSignature());

    // The signature holds Count only for ticked variables, so growing Series[3] keeps it equal.
    // Count is bumped by hand because it, not the vector size, enters the signature.
    host.Series[3].Times.append(kStart + 1);   // an unticked series grows: no redraw
    host.Series[3].Values.append(1);
    host.Series[3].Count++;
    host.Overview->Refresh();
    EXPECT_EQ(host.AfterDrawCount, draws);

    // A.PV is ticked, so its new Count changes the signature and one redraw follows.
    host.Series[0].Times.append(kStart + 1);   // a ticked one: redraw
    host.Series[0].Values.append(1);
    host.Series[0].Count++;
    host.Overview->Refresh();
    EXPECT_EQ(host.AfterDrawCount, draws + 1);

    host.State.OverviewSignature.clear();      // an emptied signature forces it
    host.Overview->Refresh();
    EXPECT_EQ(host.AfterDrawCount, draws + 2);
    // A zero depth means every busy begin was matched by an end across all these refreshes.
    EXPECT_EQ(host.BusyDepth, 0);
}

// Traces the signature fields. The third follows GeneralMode, the fourth is CurrentTag, the fifth
// is W plus size plus unit without an interval, and the last lists ticked variables with their
// Counts. "a.pv" comes out as A.PV, so names match without regard to case, take the series'
// spelling and are sorted.
TEST_F(OverviewTab, SignatureText)
{
    AddLoop("A", 10);
    host.SelectedVars = {"A.SV", "a.pv"};
    host.CurrentTag = "A";
    host.AppConfig.WindowSize = 30;
    host.AppConfig.WindowUnit = "минут";
    EXPECT_EQ(host.Overview->StateSignature(), QStringLiteral("0|1|0|A|W30минут|A.PV:10;A.SV:10;"));
    // With the interval active, the range field becomes I<start>-<end> and the window setting no
    // longer appears.
    host.ActiveInterval.Active = true;
    host.ActiveInterval.StartTime = 45356.5;
    host.ActiveInterval.EndTime = 45357.25;
    host.GeneralMode = true;
    EXPECT_EQ(host.Overview->StateSignature(), QStringLiteral("0|1|1|A|I45356.5-45357.25|A.PV:10;A.SV:10;"));
}

// One threshold case: total points across both ticked series, whether data is still coming in, and
// whether the confirmation is expected.
struct LargeCase {
    int Points;
    bool Running;
    bool Warns;
};

class OverviewLargeData : public OverviewTab, public ::testing::WithParamInterface<LargeCase> {};

TEST_P(OverviewLargeData, ConfirmationThreshold)
{
    const LargeCase &c = GetParam();
    host.AppConfig.WindowSize = 100000;
    // Splits the points over two series, with PV taking the larger half. For example, 50001 gives
    // PV 25001 and SV 25000. The 100000-sample window keeps every sample in range.
    const int half = c.Points / 2;
    TLoopData d = MakeLoop(c.Points - half, kStart);
    TLoopData e = MakeLoop(half, kStart);
    host.AddSeries("A.PV", d.Times, d.PV);
    host.AddSeries("A.SV", e.Times, e.SV);
    host.SelectedVars = {"A.PV", "A.SV"};
    host.Running = c.Running;
    Combined();
    // CountPointsInRange sums the in-range points of all ticked series, so it equals the total of
    // both halves.
    EXPECT_EQ(host.Overview->CountPointsInRange(), c.Points);
    // A warning shows the build button and hides the chart. Without a warning it is the other way
    // round.
    EXPECT_EQ(host.BuildButton->isHidden(), !c.Warns);
    EXPECT_EQ(host.Controls.Chart->isHidden(), c.Warns);
    if (c.Warns) {
        EXPECT_EQ(host.MessageLabel->text(),
                  QString("Выбрано %1 точек — построение займёт время.\nСузьте интервал или постройте график как есть.")
                      .arg(c.Points));
    }
}

// 50000 points does not warn and 50001 does, so the limit is strict. 90000 points while running
// never asks.
INSTANTIATE_TEST_SUITE_P(Thresholds, OverviewLargeData,
                         ::testing::Values(LargeCase{50000, false, false}, LargeCase{50001, false, true},
                                           LargeCase{90000, true, false}));

// Two ticked series of 30000 samples give 60000 points, above the 50000 limit, so the confirmation
// appears.
TEST_F(OverviewTab, BuildAnywayHoldsForTheIntervalKey)
{
    host.AppConfig.WindowSize = 100000;
    AddLoop("A", 30000);
    host.SelectedVars = {"A.PV", "A.SV"};
    // Showing the host lays out the widgets, so the button's geometry is real when its centring is
    // checked.
    host.Show();
    Combined();
    ASSERT_FALSE(host.BuildButton->isHidden());
    // The expected x centres a 200-pixel-wide button in the overview area's contents.
    EXPECT_EQ(host.BuildButton->x(), (host.OverviewArea->contentsRect().width() - 200) / 2);
    const int draws = host.AfterDrawCount;
    // Clicking builds once and replaces the button with the chart.
    host.BuildButton->click();
    EXPECT_EQ(host.AfterDrawCount, draws + 1);
    EXPECT_TRUE(host.BuildButton->isHidden());
    EXPECT_FALSE(host.Controls.Chart->isHidden());
    EXPECT_GT(host.Controls.PVSeries->dataCount(), 0);

    // Decrementing Count changes the signature but not the accepted key, so the redraw proceeds
    // without asking again.
    host.Series[0].Count--;   // new data, same key: still accepted
    host.Overview->Refresh();
    EXPECT_EQ(host.AfterDrawCount, draws + 2);

    // Ticking A.MV raises the total to 90000 points under a new key. The button comes back and
    // nothing is drawn.
    host.SelectedVars << "A.MV";   // another key: asked again
    host.Overview->Refresh();
    EXPECT_FALSE(host.BuildButton->isHidden());
    EXPECT_EQ(host.AfterDrawCount, draws + 2);
}

TEST_F(OverviewTab, SeparateChartsHideTheMessageUnderThem)
{
    host.AppConfig.WindowSize = 100000;
    AddLoop("A", 30000);
    host.SelectedVars = {"A.PV", "A.SV"};
    host.Show();
    // Index 1 is the separate-charts layout. The explicit Refresh covers the case where the combo
    // was already at 1 and emitted nothing.
    host.LayoutCombo->setCurrentIndex(1);
    host.Overview->Refresh();
    ASSERT_FALSE(host.BuildButton->isHidden());
    ASSERT_FALSE(host.MessageLabel->isHidden());
    host.BuildButton->click();
    // After the build, the separate charts show and the warning label under them is hidden.
    EXPECT_FALSE(host.Overview->Controls().SeparateBox->isHidden());
    EXPECT_TRUE(host.MessageLabel->isHidden());   // the warning text no longer shows through
}

// Object B's PV and SV are shifted by 10, so its lines differ from A's.
TEST_F(OverviewTab, CombinedTrendLinesColoursAndErrorLines)
{
    AddLoop("A", 100);
    AddLoop("B", 100, true, 10);
    host.SelectedVars = {"A.PV", "A.SV", "A.MV", "B.PV", "B.SV"};
    Combined();
    EXPECT_EQ(host.Controls.PVSeries->name(), QStringLiteral("A.PV"));
    EXPECT_EQ(host.Controls.SVSeries->name(), QStringLiteral("A.SV"));
    // Order: the designed SV and PV lines first, then the other ticked variables in selection
    // order, then one error line per object with both PV and SV ticked, in object order.
    EXPECT_EQ(GraphNames(Chart()),
              (QStringList{"A.SV", "A.PV", "A.MV", "B.PV", "B.SV", "A.Ош.", "B.Ош."}));
    // Indices 2 to 4 are A.MV, B.PV and B.SV. Their colour comes from their position in
    // SelectedVars; the first two are the designed lines checked by name above.
    for (int k = 2; k <= 4; ++k) {
        const QColor want = ColorFromBGR(0xCC6600u + quint32(k) * 0x1122AAu);
        EXPECT_EQ(Graph(Chart(), host.SelectedVars[k])->pen().color(), want) << k;
    }
    EXPECT_EQ(Graph(Chart(), "A.Ош.")->pen().color(), ErrorPaletteColor(0));
    EXPECT_EQ(Graph(Chart(), "B.Ош.")->pen().color(), ErrorPaletteColor(1));
    // 100 samples in a window of 100: markers on, PV - SV of each sample.
    EXPECT_EQ(host.Controls.PVSeries->scatterStyle().shape(), QCPScatterStyle::ssCircle);
    QCPGraph *err = Graph(Chart(), "A.Ош.");
    ASSERT_EQ(err->dataCount(), 100);
    // Both series share sample times, so the error at index 7 is simply PV[7] − SV[7].
    EXPECT_DOUBLE_EQ(err->data()->at(7)->value, host.Series[0].Values[7] - host.Series[1].Values[7]);
    // The status shows five series, and 100 is the count of the first listed variable, A.PV.
    EXPECT_EQ(host.StatusLabel->text(), QStringLiteral("Тренд | 5 активных серий | 100 точек"));
    EXPECT_EQ(LabelColor(host.StatusLabel), QColor(Qt::black));
    // The date in the time-axis caption comes from the samples.
    EXPECT_EQ(Chart()->xAxis->label(), QStringLiteral("Дата · 05.03.2024"));
    EXPECT_EQ(host.Controls.TimeSource->DateTimeFormat, QStringLiteral("hh:nn:ss"));   // 99 s
}

TEST_F(OverviewTab, ActiveIntervalCutsTrendAndErrorLines)
{
    AddLoop("A", 100);
    host.AppConfig.WindowSize = 5;   // not used while the interval is on
    host.ActiveInterval.Active = true;
    // Both interval ends fall on sample times. Samples 20 through 29 inclusive give 10 points in
    // each line, including the error line.
    host.ActiveInterval.StartTime = host.Series[0].Times[20];
    host.ActiveInterval.EndTime = host.Series[0].Times[29];
    host.SelectedVars = {"A.PV", "A.SV"};
    Combined();
    EXPECT_EQ(host.Controls.PVSeries->dataCount(), 10);
    EXPECT_EQ(host.Controls.SVSeries->dataCount(), 10);
    QCPGraph *err = Graph(Chart(), "A.Ош.");
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->dataCount(), 10);
    EXPECT_EQ(err->data()->constBegin()->key, host.Series[0].Times[20]);
    // The status counts the samples in memory of the first listed variable.
    EXPECT_EQ(host.StatusLabel->text(), QStringLiteral("Тренд | 2 активных серий | 100 точек"));
}

// A single ticked variable fills the designed PV line regardless of its role.
TEST_F(OverviewTab, ErrorLineNeedsBothTickedAndOneTickedVariableGoesToPV)
{
    AddLoop("A", 40);
    host.SelectedVars = {"A.PV"};
    Combined();
    EXPECT_EQ(host.Controls.PVSeries->name(), QStringLiteral("A.PV"));
    EXPECT_EQ(host.Controls.PVSeries->dataCount(), 40);
    // Two graphs means no extra lines and no error line, because SV is not ticked.
    EXPECT_EQ(Chart()->graphCount(), 2);   // only the two designed lines
    EXPECT_EQ(host.Controls.SVSeries->dataCount(), 0);
}

TEST_F(OverviewTab, CombinedFiltersByTagOutsideTheGeneralView)
{
    AddLoop("A", 40);
    AddLoop("B", 40);
    host.SelectedVars = {"A.PV", "B.PV"};
    // Tag "b" matches object B without regard to case. Outside the general view, only that
    // object's ticked variables are drawn.
    host.CurrentTag = "b";
    Combined();
    EXPECT_EQ(host.Controls.PVSeries->name(), QStringLiteral("B.PV"));
    EXPECT_EQ(host.StatusLabel->text(), QStringLiteral("Тренд | 1 активных серий | 40 точек"));
    // A tag that matches no ticked variable gives a grey hint instead of a chart summary.
    host.CurrentTag = "C";
    host.Overview->Refresh();
    EXPECT_EQ(host.StatusLabel->text(), QStringLiteral("Выбранные переменные не найдены в данных"));
    EXPECT_EQ(LabelColor(host.StatusLabel), QColor(128, 128, 128));
    // An empty selection gives a different hint from a selection not found in the data.
    host.SelectedVars.clear();
    host.Overview->Refresh();
    EXPECT_EQ(host.StatusLabel->text(), QStringLiteral("Выберите переменные в дереве (галочки)"));
}

TEST_F(OverviewTab, LongSeriesAreDecimatedInTheChart)
{
    // A 9000-sample window over 12000 samples starts at sample 3000.
    host.AppConfig.WindowSize = 9000;   // buckets of 5 samples
    AddLoop("A", 12000);
    host.SelectedVars = {"A.PV"};
    Combined();
    // 9000 samples in buckets of 5 make 1800 buckets. The upper bound allows two points per bucket
    // plus two.
    EXPECT_LE(host.Controls.PVSeries->dataCount(), 3602);
    EXPECT_GT(host.Controls.PVSeries->dataCount(), 3000);
    // Decimated lines have no markers, unlike the 100-sample trend above.
    EXPECT_EQ(host.Controls.PVSeries->scatterStyle().shape(), QCPScatterStyle::ssNone);
    EXPECT_GE(host.Controls.PVSeries->data()->constBegin()->key, host.Series[0].Times[3000]);
}

TEST_F(OverviewTab, PhasePortraitInSampleOrderWithIdealLine)
{
    // SV has four samples and PV has three, on different objects. The portrait still pairs them.
    host.AddSeries("A.SV", {kStart, kStart + 1e-5, kStart + 2e-5, kStart + 3e-5}, {50, 60, 40, 55});
    host.AddSeries("B.PV", {kStart, kStart + 1e-5, kStart + 2e-5}, {49, 58, 41});
    host.SelectedVars = {"A.SV", "B.PV"};
    Combined();
    host.PhaseButton->click();
    EXPECT_EQ(host.Overview->ChartMode, cmPhase);
    EXPECT_TRUE(host.InfoLog.contains("Режим: Фазовый портрет SV vs PV"));
    QCPCurve *ph = host.Controls.PhaseSeries;
    // Pairs are taken by sample index, so only three pairs exist and the fourth SV value is
    // dropped.
    ASSERT_EQ(ph->dataCount(), 3);   // pairs by index, the shorter count
    const double sv[] = {50, 60, 40}, pv[] = {49, 58, 41};
    int i = 0;
    for (auto it = ph->data()->constBegin(); it != ph->data()->constEnd(); ++it, ++i) {
        EXPECT_EQ(it->key, sv[i]);
        EXPECT_EQ(it->value, pv[i]);
    }
    EXPECT_EQ(ph->name(), QStringLiteral("B.PV vs A.SV"));
    ASSERT_EQ(host.Controls.IdealSeries->dataCount(), 2);
    // The ideal line runs from 0.95 × the SV minimum (0.95 × 40 = 38) to 1.05 × the SV maximum
    // (1.05 × 60 = 63).
    EXPECT_DOUBLE_EQ(host.Controls.IdealSeries->data()->at(0)->key, 0.95 * 40);
    EXPECT_DOUBLE_EQ(host.Controls.IdealSeries->data()->at(1)->value, 1.05 * 60);
    EXPECT_TRUE(ph->visible());
    EXPECT_FALSE(host.Controls.PVSeries->visible());
    EXPECT_EQ(host.StatusLabel->text(), QStringLiteral("Фазовый портрет | 3 точек"));
    EXPECT_EQ(Chart()->xAxis->label(), QStringLiteral("SV (задание)"));
    EXPECT_EQ(Chart()->yAxis->label(), QStringLiteral("PV (факт)"));
    EXPECT_TRUE(host.PhaseButton->font().bold());
    EXPECT_FALSE(host.TrendButton->font().bold());
    // The portrait's x axis is not a time axis, so it has no time mark source.
    EXPECT_FALSE(AxisMarkSource(Chart()->xAxis));

    // Neither the window nor the interval cuts the portrait: every pair in memory.
    host.AppConfig.WindowSize = 1;
    // A window of one sample would cut a trend, but the portrait still holds all three pairs.
    host.Overview->SetChartMode(cmPhase, false);
    EXPECT_EQ(ph->dataCount(), 3);
    // This interval lies a day after every sample, yet nothing is cut.
    host.ActiveInterval.Active = true;
    host.ActiveInterval.StartTime = kStart + 1;
    host.ActiveInterval.EndTime = kStart + 2;
    host.Overview->SetChartMode(cmPhase, false);
    EXPECT_EQ(ph->dataCount(), 3);
    host.ActiveInterval.Active = false;
    host.AppConfig.WindowSize = 100;

    // Returning to the trend restores the time mark source and hides the portrait curve.
    host.TrendButton->click();
    EXPECT_TRUE(host.InfoLog.contains("Режим: Тренд SV/PV по времени"));
    EXPECT_EQ(AxisMarkSource(Chart()->xAxis), host.Controls.TimeSource);
    EXPECT_EQ(Chart()->yAxis->label(), QStringLiteral("Значение"));
    EXPECT_FALSE(host.Controls.PhaseSeries->visible());
}

TEST_F(OverviewTab, PhasePortraitNeedsSVAndPV)
{
    AddLoop("A", 20);
    // With a constant setpoint the SV range is zero, so no ideal line is drawn while the portrait
    // keeps all 20 pairs.
    for (double &v : host.Series[1].Values) v = 50;   // a flat setpoint: no ideal line
    host.SelectedVars = {"A.PV", "A.SV"};
    Combined();
    host.Overview->SetChartMode(cmPhase, false);
    EXPECT_EQ(host.Controls.PhaseSeries->dataCount(), 20);
    EXPECT_EQ(host.Controls.IdealSeries->dataCount(), 0);

    // Without a ticked PV, the mode change warns, shows a grey status, skips the draw and empties
    // the portrait.
    host.SelectedVars = {"A.SV"};
    const int draws = host.AfterDrawCount;
    host.Overview->SetChartMode(cmPhase, false);
    EXPECT_TRUE(host.WarningLog.contains("Фазовый портрет: нужна хотя бы одна активная *.SV и одна *.PV"));
    EXPECT_EQ(host.StatusLabel->text(), QStringLiteral("Фаза: выберите SV и PV одного тега"));
    EXPECT_EQ(LabelColor(host.StatusLabel), QColor(128, 128, 128));
    EXPECT_EQ(host.AfterDrawCount, draws);
    EXPECT_EQ(host.Controls.PhaseSeries->dataCount(), 0);
}

TEST_F(OverviewTab, SingleObjectViewRowsAndGrids)
{
    // A 20-sample window over 50 samples, with MV left out.
    host.AppConfig.WindowSize = 20;
    AddLoop("A", 50, false);
    host.SelectedVars = {"A.PV"};
    host.CurrentTag = "A";
    // The layout combo is not touched, so the separate charts are the starting layout.
    host.Overview->Refresh();
    EXPECT_TRUE(host.SeparateCharts);
    EXPECT_FALSE(host.Controls.SeparateBox->isHidden());
    EXPECT_TRUE(host.Controls.Chart->isHidden());
    EXPECT_TRUE(host.ErrorRow.Panel->isHidden());
    // One object without its error row gives 668 pixels. The general view with the error row gives
    // 892, which is 224 more.
    EXPECT_EQ(host.Controls.SeparatePanel->height(), 668);
    EXPECT_EQ(ChartTitle(host.PVRow.Chart), QStringLiteral("A.PV"));
    EXPECT_EQ(ChartTitle(host.MVRow.Chart), QStringLiteral("A.MV"));
    EXPECT_TRUE(host.InfoLog.contains("Тег A: PV/SV/MV отображены"));

    ASSERT_EQ(host.PVRow.Chart->graphCount(), 1);
    QCPGraph *pv = host.PVRow.Chart->graph(0);
    EXPECT_EQ(pv->name(), QStringLiteral("PV"));
    EXPECT_EQ(pv->pen().color(), QColor(255, 0, 0));
    EXPECT_EQ(pv->dataCount(), 20);   // the window
    EXPECT_EQ(AxisMarkSource(host.PVRow.Chart->xAxis), host.PVRow.TimeSource);
    // The tag's SV row shows SV and its error line even though only A.PV is ticked.
    EXPECT_EQ(GraphNames(host.SVRow.Chart), (QStringList{"SV", "Ош."}));
    EXPECT_EQ(host.SVRow.Chart->graph(0)->pen().style(), Qt::DashLine);
    EXPECT_EQ(host.SVRow.Chart->graph(1)->pen().color(), QColor(255, 136, 0));
    EXPECT_EQ(host.SVRow.Chart->graph(1)->dataCount(), 20);
    // A.MV has no series, so the MV chart stays empty and every cell of its grid column shows a
    // dash.
    EXPECT_EQ(host.MVRow.Chart->graphCount(), 0);
    for (int r = 1; r <= 5; ++r) EXPECT_EQ(GridCell(host.MVRow.Grid, 1, r), QStringLiteral("—"));
    // Grids over all samples in memory, not only the window.
    double mn = 1e300;
    // The expected minimum is taken over all 50 samples, not the 20 in the window.
    for (double v : host.Series[0].Values) mn = std::min(mn, v);
    // Grid cell (1, 2) holds the minimum and cell (1, 1) the last value, both with three decimals.
    EXPECT_EQ(GridCell(host.PVRow.Grid, 1, 2), FormatFloat("0.000", mn));
    EXPECT_EQ(GridCell(host.PVRow.Grid, 1, 1), FormatFloat("0.000", host.Series[0].Values.last()));
}

TEST_F(OverviewTab, AllObjectsViewIncludesErrorOfUntickedSV)
{
    AddLoop("b", 30);
    AddLoop("A", 30);
    // "x" matches no series, yet the announcement below counts four active series, one for every
    // selection entry.
    host.SelectedVars = {"b.PV", "b.SV", "A.PV", "x"};
    host.CurrentTag = "A";
    host.GeneralMode = true;   // the general view ignores the selected object
    host.Overview->Refresh();
    // The error row appears in the general view. A gets one from its PV and unticked SV, b from
    // its ticked pair.
    EXPECT_FALSE(host.ErrorRow.Panel->isHidden());
    EXPECT_EQ(host.Controls.SeparatePanel->height(), 892);
    EXPECT_EQ(ChartTitle(host.PVRow.Chart), QStringLiteral("PV — все объекты"));
    EXPECT_EQ(ChartTitle(host.ErrorRow.Chart), QStringLiteral("Ошибка (PV−SV) — все объекты"));
    EXPECT_TRUE(host.InfoLog.contains("Общий вид: 4 активных серий"));
    // Objects sorted without regard to case: A first, then b.
    EXPECT_EQ(GraphNames(host.PVRow.Chart), (QStringList{"A.PV", "b.PV"}));
    EXPECT_EQ(host.PVRow.Chart->graph(0)->pen().color(), ObjectPaletteColor(0));
    EXPECT_EQ(host.PVRow.Chart->graph(1)->pen().color(), ObjectPaletteColor(1));
    EXPECT_EQ(GraphNames(host.SVRow.Chart), (QStringList{"b.SV"}));
    EXPECT_EQ(host.SVRow.Chart->graph(0)->pen().style(), Qt::DashLine);
    EXPECT_EQ(GraphNames(host.ErrorRow.Chart), (QStringList{"A Ошибка", "b Ошибка"}));
    EXPECT_EQ(host.MVRow.Chart->graphCount(), 0);
    EXPECT_EQ(AxisMarkSource(host.ErrorRow.Chart->xAxis), host.ErrorRow.TimeSource);
    // The grids show only dashes in the all-objects view.
    EXPECT_EQ(GridCell(host.PVRow.Grid, 1, 1), QStringLiteral("—"));
}

TEST_F(OverviewTab, SeparateRowsShowDateCaptionAndTwoLineMarks)
{
    // 7200 one-second samples span two hours, so the marks use hh:nn.
    AddLoop("A", 7200);   // two hours
    host.AppConfig.WindowSize = 7200;
    host.SelectedVars = {"A.PV"};
    host.CurrentTag = "A";
    host.Overview->Refresh();
    EXPECT_EQ(host.PVRow.TimeSource->DateTimeFormat, QStringLiteral("hh:nn"));
    EXPECT_EQ(host.SVRow.Chart->xAxis->label(), QStringLiteral("Дата · 05.03.2024"));
    QVector<double> ticks;
    QVector<QString> labels;
    // Generating ticks over the current range yields the labels the axis would draw. The first
    // starts with the short date and a line break.
    host.PVRow.Chart->xAxis->ticker()->generate(host.PVRow.Chart->xAxis->range(), QLocale::c(), 'g', 6, ticks,
                                                nullptr, &labels);
    ASSERT_FALSE(labels.isEmpty());
    EXPECT_TRUE(labels[0].startsWith(QStringLiteral("05.03.24\n"))) << labels[0].toStdString();
}

// A chart without series has no times to mark: its bottom axis shows no date (its default
// range once read "30.12.99" and day numbers), whether it has a time source or the mark-text
// event of the rows.
TEST_F(OverviewTab, EmptyChartsShowNoDateMarks)
{
    // Showing the host lets replot lay out the axes, so tick labels are computed.
    host.Show();
    auto labels = [](QCustomPlot *AChart) {
        // The labels are only available after a replot.
        AChart->replot();
        return AChart->xAxis->tickVectorLabels();
    };
    auto blank = [](const QVector<QString> &ALabels) {
        return std::all_of(ALabels.begin(), ALabels.end(), [](const QString &l) { return l.isEmpty(); });
    };
    // Before any data: the combined chart and the rows.
    for (QCustomPlot *c : {host.Controls.Chart, host.PVRow.Chart, host.ErrorRow.Chart}) {
        const QVector<QString> l = labels(c);
        EXPECT_FALSE(l.isEmpty());   // the marks are there, without text
        EXPECT_TRUE(blank(l));
    }
    // An object without MV: its MV chart stays empty beside the PV chart with its dates.
    AddLoop("A", 100, false);
    host.SelectedVars = {"A.PV", "A.SV"};
    host.CurrentTag = "A";
    host.Overview->Refresh();
    EXPECT_EQ(host.MVRow.Chart->plottableCount(), 0);
    EXPECT_TRUE(blank(labels(host.MVRow.Chart)));
    const QVector<QString> pv = labels(host.PVRow.Chart);
    ASSERT_FALSE(pv.isEmpty());
    EXPECT_TRUE(pv[0].startsWith(QStringLiteral("05.03.24\n"))) << pv[0].toStdString();
    // The combined trend with nothing ticked of the data.
    host.SelectedVars = {"X.PV"};
    Combined();
    EXPECT_TRUE(blank(labels(Chart())));
    // The phase portrait's axis is no time axis: it keeps its numbers.
    host.SelectedVars = {"A.PV", "A.SV"};
    // Back to "A.PV" and "A.SV", which exist, so the portrait has pairs and numeric marks.
    host.Overview->PhaseButtonClick();
    EXPECT_FALSE(blank(labels(Chart())));
}

TEST_F(OverviewTab, AFailingRedrawStaysInsideTheHandlerAndEndsTheBusyState)
{
    AddLoop("A", 40);
    host.SelectedVars = {"A.PV", "A.SV"};
    // Every draw now throws. Each handler below must catch it, log a warning and close its busy
    // state.
    host.AfterDrawHook = [] { throw std::runtime_error("сбой"); };
    EXPECT_NO_THROW(Combined());                       // the combo's change handler
    EXPECT_NO_THROW(host.PhaseButton->click());
    EXPECT_NO_THROW(host.TrendButton->click());
    EXPECT_EQ(host.BusyDepth, 0);
    // Exactly three warnings, one for each handler call above.
    EXPECT_EQ(host.WarningLog.count(QStringLiteral("Обзор: сбой")), 3);
    host.AfterDrawHook = nullptr;
    // The signature was still stored by the failed draws, so it is cleared to force the next
    // refresh to redraw.
    host.State.OverviewSignature.clear();
    host.Overview->Refresh();   // the next redraw works again
    EXPECT_EQ(host.StatusLabel->text(), QStringLiteral("Тренд | 2 активных серий | 40 точек"));
}

} // namespace

namespace {

// Break points (no value) of a graph, by key.
QVector<double> BreakKeys(const QCPGraph *AGraph)
{
    // A break is a sample whose value is NaN. A missing graph yields no keys.
    QVector<double> r;
    if (!AGraph) return r;
    for (auto it = AGraph->data()->constBegin(); it != AGraph->data()->constEnd(); ++it)
        if (std::isnan(it->value)) r << it->key;
    return r;
}

} // namespace

// Minutes without samples are drawn as a break in every line of the tab, never as a ramp;
// lines without a gap get no break.
TEST_F(OverviewTab, AGapBreaksEveryLineAtTheGapOnly)
{
    // A 1000-sample window keeps all 600 samples.
    host.AppConfig.WindowSize = 1000;
    TLoopData d = MakeLoop(600, kStart);
    // Moves samples 300 to 599 of A eight minutes later (8/1440 of a day), leaving one gap between
    // samples 299 and 300.
    for (int i = 300; i < d.Times.size(); ++i) d.Times[i] += 8.0 / 1440;   // eight minutes without data
    for (const char *role : {"PV", "SV", "MV"}) {
        const QVector<double> &v = role[0] == 'P' ? d.PV : role[0] == 'S' ? d.SV : d.MV;
        host.AddSeries(QStringLiteral("A.") + role, d.Times, v);
    }
    // B uses the original times, without a gap.
    const TLoopData e = MakeLoop(600, kStart);
    host.AddSeries("B.PV", e.Times, e.PV);
    host.AddSeries("B.SV", e.Times, e.SV);
    host.SelectedVars = {"A.PV", "A.SV", "A.MV", "B.PV", "B.SV"};
    const double before = d.Times[299], after = d.Times[300];
    // Exactly one NaN point must lie strictly inside the gap.
    auto expectOneBreak = [&](QCustomPlot *AChart, const QString &AName) {
        const QVector<double> keys = BreakKeys(Graph(AChart, AName));
        ASSERT_EQ(keys.size(), 1) << AName.toStdString();
        EXPECT_GT(keys[0], before) << AName.toStdString();
        EXPECT_LT(keys[0], after) << AName.toStdString();
    };
    // No NaN, and exactly the 600 samples, so nothing was added.
    auto expectNoBreak = [&](QCustomPlot *AChart, const QString &AName) {
        QCPGraph *g = Graph(AChart, AName);
        ASSERT_NE(g, nullptr) << AName.toStdString();
        EXPECT_TRUE(BreakKeys(g).isEmpty()) << AName.toStdString();
        EXPECT_EQ(g->dataCount(), 600) << AName.toStdString();
    };

    // The combined trend with its error lines.
    Combined();
    for (const char *n : {"A.PV", "A.SV", "A.MV", "A.Ош."}) expectOneBreak(Chart(), QString::fromUtf8(n));
    for (const char *n : {"B.PV", "B.SV", "B.Ош."}) expectNoBreak(Chart(), QString::fromUtf8(n));
    // The single break adds one point to A.PV's 600 samples.
    EXPECT_EQ(Graph(Chart(), "A.PV")->dataCount(), 601);

    // Drawn: no pixel of the PV line in the middle of the gap, but on both sides of it.
    host.SelectedVars = {"A.PV"};
    // Showing the host is needed for grab to render real pixels.
    host.Show();
    host.Overview->Refresh();
    Chart()->replot();
    const QImage img = Chart()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Counts strongly red pixels in the plot area's column at the given key.
    auto redInColumn = [&](double AKey) {
        const int x = int(std::lround(Chart()->xAxis->coordToPixel(AKey)));
        int n = 0;
        for (int y = Chart()->axisRect()->top(); y < Chart()->axisRect()->bottom(); ++y) {
            const QColor c = img.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 90 && c.blue() < 90) ++n;
        }
        return n;
    };
    // The middle of the gap has no line pixels, while columns inside both sampled stretches do.
    EXPECT_EQ(redInColumn(before + (after - before) / 2), 0);
    EXPECT_GT(redInColumn(d.Times[150]), 0);
    EXPECT_GT(redInColumn(d.Times[450]), 0);

    // The separate charts of one object: PV, SV with its error line, MV.
    host.SelectedVars = {"A.PV", "A.SV", "A.MV", "B.PV", "B.SV"};
    host.LayoutCombo->setCurrentIndex(1);
    // Tag A selects the gapped object in the separate rows.
    host.CurrentTag = "A";
    host.Overview->Refresh();
    expectOneBreak(host.PVRow.Chart, "PV");
    expectOneBreak(host.SVRow.Chart, "SV");
    expectOneBreak(host.SVRow.Chart, "Ош.");
    expectOneBreak(host.MVRow.Chart, "MV");
    // Object B's rows have no gap and so get no break.
    host.CurrentTag = "B";
    host.Overview->Refresh();
    expectNoBreak(host.PVRow.Chart, "PV");
    expectNoBreak(host.SVRow.Chart, "Ош.");

    // All objects, the error row included.
    host.GeneralMode = true;
    host.Overview->Refresh();
    const std::pair<QCustomPlot *, const char *> rows[] = {
        {host.PVRow.Chart, "A.PV"}, {host.SVRow.Chart, "A.SV"}, {host.MVRow.Chart, "A.MV"}, {host.ErrorRow.Chart, "A Ошибка"}};
    for (const auto &[chart, name] : rows) expectOneBreak(chart, QString::fromUtf8(name));
    expectNoBreak(host.PVRow.Chart, "B.PV");
    expectNoBreak(host.ErrorRow.Chart, QStringLiteral("B Ошибка"));
    // A break changes nothing of the axes: they span the samples.
    EXPECT_TRUE(std::isfinite(host.PVRow.Chart->yAxis->range().lower));
    EXPECT_LE(host.PVRow.Chart->xAxis->range().upper, d.Times.last() + 1e-3);
}

// New samples alone redraw the separate charts without announcing them again; every change
// of what they show announces the view once.
TEST_F(OverviewTab, ViewAnnouncementsOnlyWhenTheViewChanges)
{
    AddLoop("A", 10);
    AddLoop("B", 10);
    host.SelectedVars = {"A.PV", "A.SV", "A.MV", "B.PV"};
    host.CurrentTag = "A";
    // Running is set, so polls below simulate data arriving while the view stays the same.
    host.Running = true;
    auto announcements = [&] {
        int n = 0;
        for (const QString &l : host.InfoLog)
            if (l.endsWith(QStringLiteral(": PV/SV/MV отображены")) || l.startsWith(QStringLiteral("Общий вид: "))) ++n;
        return n;
    };
    int polls = 0;
    // Each poll appends one sample to every series, with values cycling 0 to 6, and refreshes
    // once.
    auto poll = [&](int ACount) {   // samples 250 ms apart, a redraw after each
        for (int k = 0; k < ACount; ++k, ++polls) {
            for (TLoadedSeries &s : host.Series) {
                s.Times.append(kStart + (10 + polls) * 0.25 / 86400);
                s.Values.append(polls % 7);
                s.Count++;
            }
            host.Overview->Refresh();
        }
    };
    host.Overview->Refresh();
    // The first refresh logs exactly one announcement for tag A.
    ASSERT_EQ(host.InfoLog, QStringList{"Тег A: PV/SV/MV отображены"});
    // This holds a point count, not a draw count. Each poll must add one point.
    const int draws = host.PVRow.Chart->graph(0)->dataCount();
    poll(40);
    EXPECT_EQ(announcements(), 1);
    EXPECT_EQ(host.PVRow.Chart->graph(0)->dataCount(), draws + 40);   // yet every poll was drawn

    // Each entry changes what the rows show. Its announcement must appear once, and eight polls
    // after it must add none.
    struct Change {
        const char *What;
        std::function<void()> Apply;
        const char *Announcement;
    } changes[] = {
        {"another object", [&] { host.CurrentTag = "B"; }, "Тег B: PV/SV/MV отображены"},
        {"the general view", [&] { host.GeneralMode = true; }, "Общий вид: 4 активных серий"},
        {"another tick", [&] { host.SelectedVars << "B.SV"; }, "Общий вид: 5 активных серий"},
        {"the window", [&] { host.AppConfig.WindowSize = 50; }, "Общий вид: 5 активных серий"},
        {"an interval", [&] {
             host.ActiveInterval.Active = true;
             host.ActiveInterval.StartTime = kStart;
             host.ActiveInterval.EndTime = kStart + 1;
         }, "Общий вид: 5 активных серий"},
        {"a forced redraw (New, Open)", [&] { host.ClearSignatures(); }, "Общий вид: 5 активных серий"},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.What);
        const int before = announcements();
        c.Apply();
        host.Overview->Refresh();
        ASSERT_EQ(announcements(), before + 1);
        EXPECT_EQ(host.InfoLog.last(), QString::fromUtf8(c.Announcement));
        poll(8);
        EXPECT_EQ(announcements(), before + 1);
    }
    // The step window on the newest step: its end follows each new sample, which is no new
    // view; the next step is.
    auto followingPoll = [&](int ACount) {
        for (int k = 0; k < ACount; ++k) {
            poll(1);
            host.ActiveInterval.EndTime = host.Series[0].Times.last() + 1.0 / 86400;
            host.Overview->Refresh();
        }
    };
    {
        SCOPED_TRACE("the step window");
        const int before = announcements();
        // Start two seconds after kStart, with the window following the newest sample.
        host.StepWindowOn = true;
        host.ActiveInterval.StartTime = kStart + 2.0 / 86400;
        host.ActiveInterval.FollowsNewest = true;
        followingPoll(1);
        ASSERT_EQ(announcements(), before + 1);
        followingPoll(12);
        EXPECT_EQ(announcements(), before + 1);
        // Moving the start to the newest sample stands for a new SV step, which is a new view.
        host.ActiveInterval.StartTime = host.Series[0].Times.last();   // SV stepped
        followingPoll(12);
        EXPECT_EQ(announcements(), before + 2);
        EXPECT_EQ(host.InfoLog.last(), QStringLiteral("Общий вид: 5 активных серий"));
    }
    // Away to the combined layout and back is a change too.
    host.LayoutCombo->setCurrentIndex(0);
    const int before = announcements();
    host.LayoutCombo->setCurrentIndex(1);
    EXPECT_EQ(announcements(), before + 1);
    // None of these refreshes logged a warning.
    EXPECT_TRUE(host.WarningLog.isEmpty());
}
