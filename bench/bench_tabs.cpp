// Redraw cost of "Обзор" with 6 ticked series (two loops) of N samples each, offscreen, beside
// the decimation of the same samples alone and a bare QCustomPlot replot of the same
// decimated points in the same graphs; and a redraw whose signature did not change.
#include "../tests/analysis/tab_fixtures.h"
#include "../tests/analysis/tabs_host.h"
#include <QApplication>
#include <QComboBox>
#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

namespace {

struct Fixture {
    TTabsHost Host;
    Fixture(int ASamples, int ALayout, bool AGeneral)
    {
        const TDateTime start = EncodeDateTime(2024, 3, 5, 9, 0, 0);
        for (const char *obj : {"TIC1", "FIC2"}) {
            const TLoopData d = MakeLoop(ASamples, start, 1.0, {50, 62, 56, 68}, 1500);
            const QString o = QString::fromLatin1(obj);
            Host.AddSeries(o + ".PV", d.Times, d.PV);
            Host.AddSeries(o + ".SV", d.Times, d.SV);
            Host.AddSeries(o + ".MV", d.Times, d.MV);
            Host.SelectedVars << o + ".PV" << o + ".SV" << o + ".MV";
        }
        Host.AppConfig.WindowSize = ASamples;
        Host.GeneralMode = AGeneral;
        Host.Pages->resize(1400, 960);
        Host.Show();
        Host.LayoutCombo->setCurrentIndex(ALayout);
        Host.Overview->Refresh();
        // So many points ask for confirmation first: answer it once, as the user would.
        if (!Host.BuildButton->isHidden()) Host.Overview->BuildAnywayClick();
        QApplication::processEvents();
    }
    QVector<QCustomPlot *> ShownCharts()
    {
        QVector<QCustomPlot *> r;
        for (QCustomPlot *c : Host.Pages->findChildren<QCustomPlot *>())
            if (c->isVisible()) r.append(c);
        return r;
    }
    void ReplotShown()
    {
        for (QCustomPlot *c : ShownCharts()) c->replot();
    }
};

int PointsShown(Fixture &AFixture)
{
    int points = 0;
    for (QCustomPlot *c : AFixture.ShownCharts())
        for (int i = 0; i < c->graphCount(); ++i) points += c->graph(i)->dataCount();
    return points;
}

// Untimed rounds first, as the window has drawn before: the charts' paint buffers and label
// caches exist, and the first rounds' page faults are not counted.
constexpr int kWarmUp = 3;

void Redraw(benchmark::State &AState, int ALayout, bool APaint = true)
{
    Fixture f(int(AState.range(0)), ALayout, ALayout == 1);
    auto redraw = [&] {
        f.Host.State.OverviewSignature.clear();
        f.Host.Overview->Refresh();
        if (APaint) f.ReplotShown();
    };
    for (int i = 0; i < kWarmUp; ++i) redraw();
    for (auto _ : AState) redraw();
    AState.counters["points"] = PointsShown(f);
}

// Full redraw: the controller's Refresh and the replot of the charts shown.
void BM_OverviewCombined(benchmark::State &AState) { Redraw(AState, 0); }
void BM_OverviewSeparate(benchmark::State &AState) { Redraw(AState, 1); }
// The controller's share: decimation and series set-up, the painting left out.
void BM_OverviewCombinedNoPaint(benchmark::State &AState) { Redraw(AState, 0, false); }

// The decimation alone of the lines both layouts draw: the six series and the two error
// lines PV - SV, each from its window start.
void BM_Decimation(benchmark::State &AState)
{
    Fixture f(int(AState.range(0)), 0, false);
    const TLoadedSeriesArray &series = f.Host.Series;
    const TActiveInterval &iv = f.Host.ActiveInterval;
    const TAppConfig &cfg = f.Host.AppConfig;
    size_t points = 0;
    auto decimate = [&] {
        points = 0;
        for (const TLoadedSeries &s : series) {
            TChartPoints pts;
            DecimateSeries(pts, s, WindowStartIndex(s.Times, s.Count, iv, cfg), iv);
            points += pts.size();
            benchmark::DoNotOptimize(pts.data());
        }
        for (int loop = 0; loop < 2; ++loop) {
            const TLoadedSeries &pv = series[3 * loop];
            const TLoadedSeries &sv = series[3 * loop + 1];
            const int n = std::min(pv.Count, sv.Count);
            TChartPoints pts;
            DecimateDifference(pts, pv, sv, WindowStartIndex(pv.Times, n, iv, cfg), n, iv);
            points += pts.size();
            benchmark::DoNotOptimize(pts.data());
        }
    };
    for (int i = 0; i < kWarmUp; ++i) decimate();
    for (auto _ : AState) decimate();
    AState.counters["points"] = double(points);
}

// A bare QCustomPlot per chart the tab shows, of the same size, holding the same graphs: the
// same decimated points, pen colours, widths and dash styles, names and legend, markers,
// and the fast-polyline hint the tab has always set. Each iteration hands the points over
// again, rescales and replots.
void BareReplot(benchmark::State &AState, int ALayout)
{
    struct Line {
        QPen Pen;
        QString Name;
        QCPScatterStyle Scatter;
        QVector<double> Keys, Values;
    };
    struct Chart {
        std::unique_ptr<QCustomPlot> Plot;
        QVector<Line> Lines;
    };
    Fixture f(int(AState.range(0)), ALayout, ALayout == 1);
    std::vector<Chart> charts;
    int points = 0;
    for (QCustomPlot *c : f.ShownCharts()) {
        Chart bare;
        bare.Plot = std::make_unique<QCustomPlot>();
        bare.Plot->resize(c->size());
        bare.Plot->setPlottingHint(QCP::phFastPolylines, true);
        bare.Plot->legend->setVisible(c->legend->visible());
        for (int i = 0; i < c->graphCount(); ++i) {
            const QCPGraph *g = c->graph(i);
            if (!g->visible() || g->dataCount() == 0) continue;
            Line l{g->pen(), g->name(), g->scatterStyle(), {}, {}};
            for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it) {
                l.Keys.append(it->key);
                l.Values.append(it->value);
            }
            points += l.Keys.size();
            QCPGraph *bg = bare.Plot->addGraph();
            bg->setPen(l.Pen);
            bg->setName(l.Name);
            bg->setScatterStyle(l.Scatter);
            bg->setAdaptiveSampling(false);
            bare.Lines.append(l);
        }
        bare.Plot->show();
        charts.push_back(std::move(bare));
    }
    QApplication::processEvents();
    auto replot = [&] {
        for (Chart &c : charts) {
            for (int i = 0; i < c.Lines.size(); ++i) c.Plot->graph(i)->setData(c.Lines[i].Keys, c.Lines[i].Values, true);
            c.Plot->rescaleAxes();
            c.Plot->replot();
        }
    };
    for (int i = 0; i < kWarmUp; ++i) replot();
    for (auto _ : AState) replot();
    AState.counters["points"] = points;
}

void BM_BareCombined(benchmark::State &AState) { BareReplot(AState, 0); }
void BM_BareSeparate(benchmark::State &AState) { BareReplot(AState, 1); }

void BM_OverviewUnchanged(benchmark::State &AState)
{
    Fixture f(int(AState.range(0)), 0, false);
    f.Host.Overview->Refresh();
    const int draws = f.Host.AfterDrawCount;
    for (auto _ : AState) f.Host.Overview->Refresh();
    if (f.Host.AfterDrawCount != draws) AState.SkipWithError("redrawn with an unchanged signature");
}

// Samples per series: the size measured before, and a long interval.
#define SIZES Arg(20000)->Arg(1000000)
BENCHMARK(BM_Decimation)->SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverviewCombinedNoPaint)->SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverviewCombined)->SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareCombined)->SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverviewSeparate)->SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSeparate)->SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverviewUnchanged)->Arg(20000)->Unit(benchmark::kMicrosecond);

} // namespace
