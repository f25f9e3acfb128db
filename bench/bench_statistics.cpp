// The "Статистика" tab's metrics and the report's quality section against CalcPIDMetrics
// alone on the same arrays, at 10^4, 10^5 and 10^6 samples of one loop, by turns in one
// run; and the peak heap each holds beyond its input (the four arrays of doubles).
#include "analysis/uPIDMetrics.h"
#include "bench_turns.h"
#include "loop_datasets.h"
#include "report_host.h"

#include <QComboBox>
#include <QLabel>
#include <benchmark/benchmark.h>
#include <map>
#include <memory>
// Last: it replaces the allocation functions the headers above declare.
#include "bench_heap.h"

namespace {

using bench_turns::Turns;

// The benchmarks' stepped loop (as bench_analysis) as the series TIC1.PV, .SV and .MV.
struct THost {
    TReportHost Host;
    int N = 0;
};

THost &Host(int AN)
{
    static std::map<int, std::unique_ptr<THost>> cache;
    auto &h = cache[AN];
    if (h) return *h;
    h = std::make_unique<THost>();
    h->N = AN;
    const TLoopHistory d = MakeSteppedLoop(AN);
    // The series share one times array, as the intake's series of one poll hold equal times.
    h->Host.AddSeries(QStringLiteral("TIC1.PV"), d.Times, d.PV);
    h->Host.AddSeries(QStringLiteral("TIC1.SV"), d.Times, d.SV);
    h->Host.AddSeries(QStringLiteral("TIC1.MV"), d.Times, d.MV);
    h->Host.CurrentTag = QStringLiteral("TIC1");
    h->Host.CurrentSeries = QStringLiteral("PV");
    h->Host.AppConfig.WindowSize = AN;   // the window holds every sample
    return *h;
}

// 0: the tab's metric cards (the aggregation change redraws them alone); 1: the tab's whole
// object view (metric cards and the basic cards of PV); 2: the report's quality section of
// the whole period.
void Product(THost &AH, int AWhich)
{
    switch (AWhich) {
    case 0:
        AH.Host.Stats.AggComboChange();
        benchmark::DoNotOptimize(AH.Host.Stats.MetricLabels.value(QStringLiteral("sigma"))->text().size());
        break;
    case 1:
        AH.Host.Stats.UpdateView();
        break;
    default: {
        const QString html = AH.Host.Stats.BuildQualityHtml({QStringLiteral("TIC1")}, TActiveInterval());
        benchmark::DoNotOptimize(html.size());
    }
    }
}

void Alone(THost &AH)
{
    const TLoadedSeriesArray &s = AH.Host.Series;
    TPIDMetrics m;
    CalcPIDMetrics(m, s[0].Times, s[0].Values, s[1].Values, s[2].Values, AH.N, 0, amAverage);
    benchmark::DoNotOptimize(&m);
}

const char *const Names[] = {"tab_metrics", "tab_view", "quality"};

// Arguments: which product path, samples.
void BM_StatisticsPaired(benchmark::State &AState)
{
    const int which = int(AState.range(0));
    THost &h = Host(int(AState.range(1)));
    Product(h, which);   // one untimed round each
    Alone(h);
    Turns(AState, {{Names[which], [&] { Product(h, which); }}, {"metrics", [&] { Alone(h); }}}, "ms");
    AState.SetLabel(Names[which]);
}

// Peak heap beyond what was held at the start, over the input of four arrays of doubles.
void BM_StatisticsMemory(benchmark::State &AState)
{
    const int which = int(AState.range(0));
    THost &h = Host(int(AState.range(1)));
    const double input = 4.0 * h.N * sizeof(double);
    long long product = 0, alone = 0;
    for (auto _ : AState) {
        product = std::max(product, PeakHeapOf([&] { Product(h, which); }));
        alone = std::max(alone, PeakHeapOf([&] { Alone(h); }));
    }
    AState.counters["input_MB"] = input / 1e6;
    AState.counters[std::string(Names[which]) + "_peak_MB"] = double(product) / 1e6;
    AState.counters["metrics_peak_MB"] = double(alone) / 1e6;
    AState.counters[std::string(Names[which]) + "_peak_to_input"] = (input + double(product)) / input;
    AState.counters["metrics_peak_to_input"] = (input + double(alone)) / input;
    AState.SetLabel(Names[which]);
}

} // namespace

BENCHMARK(BM_StatisticsPaired)
    ->ArgsProduct({{0, 1, 2}, {10000, 100000, 1000000}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatisticsMemory)->ArgsProduct({{0, 1, 2}, {10000, 100000, 1000000}})->Iterations(2);
