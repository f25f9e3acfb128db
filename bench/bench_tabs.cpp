// Redraw cost of "Обзор" with 6 ticked series of 20000 samples, offscreen, against a bare
// QCustomPlot replot of the same points; and a redraw whose signature did not change.
#include "../tests/analysis/tab_fixtures.h"
#include "../tests/analysis/tabs_host.h"
#include <QApplication>
#include <QComboBox>
#include <benchmark/benchmark.h>

namespace {

constexpr int kSamples = 20000;

struct Fixture {
    TTabsHost Host;
    Fixture(int ALayout, bool AGeneral)
    {
        const TDateTime start = EncodeDateTime(2024, 3, 5, 9, 0, 0);
        for (const char *obj : {"TIC1", "FIC2"}) {
            const TLoopData d = MakeLoop(kSamples, start, 1.0, {50, 62, 56, 68}, 1500);
            const QString o = QString::fromLatin1(obj);
            Host.AddSeries(o + ".PV", d.Times, d.PV);
            Host.AddSeries(o + ".SV", d.Times, d.SV);
            Host.AddSeries(o + ".MV", d.Times, d.MV);
            Host.SelectedVars << o + ".PV" << o + ".SV" << o + ".MV";
        }
        Host.AppConfig.WindowSize = kSamples;
        Host.GeneralMode = AGeneral;
        Host.Pages->resize(1400, 960);
        Host.Show();
        Host.LayoutCombo->setCurrentIndex(ALayout);
        Host.Overview->Refresh();
        // 120000 points ask for confirmation first: answer it once, as the user would.
        if (!Host.BuildButton->isHidden()) Host.Overview->BuildAnywayClick();
        QApplication::processEvents();
    }
    void ReplotShown()
    {
        for (QCustomPlot *c : Host.Pages->findChildren<QCustomPlot *>())
            if (c->isVisible()) c->replot();
    }
};

void Redraw(benchmark::State &AState, int ALayout, bool APaint = true)
{
    Fixture f(ALayout, ALayout == 1);
    for (auto _ : AState) {
        f.Host.State.OverviewSignature.clear();
        f.Host.Overview->Refresh();
        if (APaint) f.ReplotShown();
    }
    int points = 0;
    for (QCustomPlot *c : f.Host.Pages->findChildren<QCustomPlot *>())
        if (c->isVisible())
            for (int i = 0; i < c->graphCount(); ++i) points += c->graph(i)->dataCount();
    AState.counters["points"] = points;
}

void BM_OverviewCombined(benchmark::State &AState) { Redraw(AState, 0); }
void BM_OverviewSeparate(benchmark::State &AState) { Redraw(AState, 1); }
// The controller's share: decimation and series set-up, the painting left out.
void BM_OverviewCombinedNoPaint(benchmark::State &AState) { Redraw(AState, 0, false); }

// The same 6 x 20000 samples handed straight to one QCustomPlot and replotted; arguments:
// QCustomPlot's adaptive sampling on/off, and the tab's line style (2 px pens, fast polylines).
void BM_BareReplot(benchmark::State &AState)
{
    Fixture f(0, false);
    QCustomPlot plot;
    plot.resize(1380, 860);
    plot.show();
    const bool styled = AState.range(1) != 0;
    if (styled) plot.setPlottingHint(QCP::phFastPolylines, true);
    for (int s = 0; s < 6; ++s) {
        QCPGraph *g = plot.addGraph();
        g->setAdaptiveSampling(AState.range(0) != 0);
        if (styled) g->setPen(QPen(Qt::red, 2));
    }
    for (auto _ : AState) {
        for (int s = 0; s < 6; ++s) {
            const TLoadedSeries &ser = f.Host.Series[s];
            QVector<double> keys(ser.Times.begin(), ser.Times.begin() + ser.Count);
            QVector<double> values(ser.Values.begin(), ser.Values.begin() + ser.Count);
            plot.graph(s)->setData(keys, values, true);
        }
        plot.rescaleAxes();
        plot.replot();
    }
    AState.counters["points"] = 6 * kSamples;
}

void BM_OverviewUnchanged(benchmark::State &AState)
{
    Fixture f(0, false);
    f.Host.Overview->Refresh();
    const int draws = f.Host.AfterDrawCount;
    for (auto _ : AState) f.Host.Overview->Refresh();
    if (f.Host.AfterDrawCount != draws) AState.SkipWithError("redrawn with an unchanged signature");
}

BENCHMARK(BM_OverviewCombined)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverviewSeparate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverviewCombinedNoPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareReplot)->Args({1, 0})->Args({0, 0})->Args({1, 1})->Args({0, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverviewUnchanged)->Unit(benchmark::kMicrosecond);

} // namespace
