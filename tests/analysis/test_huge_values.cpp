// Finite values of every size on the tabs' charts: each painter works on what can be seen, so
// a value far off the axis costs no more than one on it, and the axes show as much as they
// can of values past the largest span QCustomPlot's axes take.
#include "analysis/uAnalysisController.h"
#include "tests/peak_memory.h"
#include "analysis/uAnalysisPagePlots.h"
#include "analysis/uAxisRange.h"
#include "analysis/uLineSeries.h"
#include "analysis/uStatisticsController.h"
#include "tab_fixtures.h"
#include "tabs_host.h"
#include <QComboBox>
#include <QPushButton>
#include <cfloat>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace {

const TDateTime kStart = EncodeDateTime(2024, 3, 5, 8, 0, 0);
constexpr long long kDashBudget = 2000000;   // far more than a chart's width of dashes

struct HugeCase {
    const char *What;
    double Far;   // the far value; PV and SV go to +Far and −Far, MV alternates about it
    // Leaves the loop's ordinary values where this returns false.
    std::function<bool(int AIndex, int ACount)> At;
};

std::string Named(const ::testing::TestParamInfo<HugeCase> &AInfo)
{
    std::string r;
    for (const char *c = AInfo.param.What; *c; ++c) r += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return r;
}

class HugeValues : public ::testing::TestWithParam<HugeCase> {
protected:
    void SetUp() override
    {
        const HugeCase &c = GetParam();
        TLoopData d = MakeLoop(kCount, kStart);
        for (int i = 0; i < kCount; ++i) {
            if (!c.At(i, kCount)) continue;
            d.PV[i] = c.Far;
            d.SV[i] = -c.Far;
            d.MV[i] = i % 2 ? c.Far : -c.Far;
        }
        host.AddSeries("A.PV", d.Times, d.PV);
        host.AddSeries("A.SV", d.Times, d.SV);
        host.AddSeries("A.MV", d.Times, d.MV);
        host.SelectedVars = {"A.PV", "A.SV", "A.MV"};
        host.CurrentTag = "A";
        host.Show();
        fPeak = PeakResidentMiB();
    }

    // Every chart of the page painted on the screen and exported, within the bounds.
    void PaintAll(QWidget *APage)
    {
        const QList<QCustomPlot *> charts = APage->findChildren<QCustomPlot *>();
        for (QCustomPlot *chart : charts) {
            TLinePaintWork &work = LinePaintWork();
            work = TLinePaintWork();
            work.DashBudget = kDashBudget;
            chart->replot(QCustomPlot::rpImmediateRefresh);
            (void)chart->grab();
            (void)chart->toPixmap(900, 300);
            EXPECT_LT(work.DashPieces, kDashBudget / 10) << chart->objectName().toStdString();
            EXPECT_LT(work.Spans, 4000000);
            EXPECT_LE(work.Markers, 4 * kCount);
            for (QCPAxis *axis : chart->axisRect()->axes()) {
                EXPECT_TRUE(QCPRange::validRange(axis->range()));
            }
        }
        LinePaintWork().DashBudget = 0;
        EXPECT_LT(PeakResidentMiB() - fPeak, 400) << "memory";
    }

    static constexpr int kCount = 400;
    TTabsHost host;
    long fPeak = 0;
};

TEST_P(HugeValues, OverviewRowsCombinedAndPhase)
{
    host.Overview->Refresh();
    ASSERT_TRUE(host.SeparateCharts);
    PaintAll(host.Pages);
    const double far = GetParam().Far;
    if (far > AxisReach()) {
        // As far as the axis goes, not the old range.
        EXPECT_EQ(host.PVRow.Chart->yAxis->range().upper, AxisReach());
        EXPECT_EQ(host.SVRow.Chart->yAxis->range().lower, -AxisReach());
    } else if (far > 1) {
        EXPECT_GE(host.PVRow.Chart->yAxis->range().upper, far);
    }
    host.LayoutCombo->setCurrentIndex(0);
    host.CurrentTag.clear();
    host.Overview->Refresh();
    ASSERT_FALSE(host.SeparateCharts);
    PaintAll(host.Pages);
    host.PhaseButton->click();
    PaintAll(host.Pages);
}

TEST_P(HugeValues, StatisticsAndAnalysis)
{
    host.Statistics->Refresh();
    PaintAll(host.Pages);
    host.Analysis->Refresh();
    PaintAll(host.Pages);
    host.GeneralMode = true;
    host.ClearSignatures();
    host.Statistics->Refresh();
    PaintAll(host.Pages);
    host.Analysis->Refresh();
    PaintAll(host.Pages);
}

// The far values: in one stretch, every other sample, once.
INSTANTIATE_TEST_SUITE_P(
    Table, HugeValues,
    ::testing::Values(HugeCase{"1e260 from the middle on", 1e260, [](int i, int n) { return i >= n / 2; }},
                      HugeCase{"1_7e308 from the middle on", 1.7e308, [](int i, int n) { return i >= n / 2; }},
                      HugeCase{"largest double every other sample", DBL_MAX, [](int i, int) { return i % 2 == 1; }},
                      HugeCase{"1e300 every other sample", 1e300, [](int i, int) { return i % 2 == 0; }},
                      HugeCase{"smallest denormal from the middle on", 4.9e-324, [](int i, int n) { return i >= n / 2; }},
                      HugeCase{"a single 1e300 spike", 1e300, [](int i, int n) { return i == n - 40; }},
                      HugeCase{"a single 1e260 spike near the end", 1e260, [](int i, int n) { return i == n - 3; }}),
    Named);

// The distribution charts alone, as the report draws them.
TEST(HugeValuePlots, HistogramsAndQQ)
{
    for (const QVector<double> &x : {QVector<double>{1.7e308, -1.7e308, 0, 1, 2, 3}, QVector<double>{1e260, 1, 2, 3, 4},
                                     QVector<double>{DBL_MAX, DBL_MAX, -DBL_MAX, 5, 6}, QVector<double>{4.9e-324, 0, 4.9e-324, 0}}) {
        QCustomPlot chart;
        chart.resize(600, 300);
        DrawDensityWithNormal(&chart, x);
        DrawHistogram(&chart, x, Qt::blue, QStringLiteral("SV"));
        (void)chart.toPixmap(600, 300);
        for (QCPAxis *axis : chart.axisRect()->axes()) EXPECT_TRUE(QCPRange::validRange(axis->range()));
        DrawNormalQQ(&chart, x);
        (void)chart.toPixmap(600, 300);
        for (QCPAxis *axis : chart.axisRect()->axes()) EXPECT_TRUE(QCPRange::validRange(axis->range()));
    }
}

} // namespace
