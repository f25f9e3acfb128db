// Loop analyses over long stretches: DetectEvents with every check on and CalcPIDMetrics
// over 10^4, 10^5 and 10^6 samples with a setpoint step every 5000 samples, beside one
// streaming pass over the same four arrays (times included: the memory floor), beside the
// order statistics the metrics need taken from working copies (the floor of the selection
// work), and the peak heap memory of CalcPIDMetrics; IdentifyModel on 3600 samples with
// its cost evaluations.
#include "analysis/uErrorDetect.h"
#include "analysis/uPIDIdentify.h"
#include "analysis/uPIDMetrics.h"
#include "bench_memory.h"
#include "loop_datasets.h"
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_heap.h"

namespace {

// The benchmarks' stepped loop of AN samples, made once per size.
const TLoopHistory &Loop(int AN)
{
    static std::map<int, TLoopHistory> cache;
    auto it = cache.find(AN);
    if (it != cache.end()) return it->second;
    return cache.emplace(AN, MakeSteppedLoop(AN)).first->second;
}

void PerSample(benchmark::State &AState, int ASamples)
{
    // Seconds per processed sample shown in ns: rate of samples, inverted, scaled.
    AState.counters["ns/sample"] = benchmark::Counter(
        static_cast<double>(AState.iterations()) * ASamples * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One pass that reads every value of the four arrays the analyses read.
void BM_StreamingSum(benchmark::State &AState)
{
    const int n = static_cast<int>(AState.range(0));
    const TLoopHistory &d = Loop(n);
    const double *t = d.Times.constData(), *pv = d.PV.constData(), *sv = d.SV.constData(),
                 *mv = d.MV.constData();
    for (auto _ : AState) {
        double s = 0;
        for (int i = 0; i < n; ++i) s += t[i] + pv[i] + sv[i] + mv[i];
        benchmark::DoNotOptimize(s);
    }
    PerSample(AState, n);
}

void BM_DetectEvents(benchmark::State &AState)
{
    const int n = static_cast<int>(AState.range(0));
    const TLoopHistory &d = Loop(n);
    const TTagVariable tag = AllChecksOn(0, 100, 42, 58);
    TPIDEventArray events;
    for (auto _ : AState) {
        DetectEvents(events, d.Times, d.PV, d.SV, 0, d.MV, n, &tag);
        benchmark::DoNotOptimize(events.constData());
    }
    AState.counters["events"] = static_cast<double>(events.size());
    PerSample(AState, n);
}

void BM_CalcPIDMetrics(benchmark::State &AState)
{
    const int n = static_cast<int>(AState.range(0));
    const TLoopHistory &d = Loop(n);
    TPIDMetrics m;
    for (auto _ : AState) {
        CalcPIDMetrics(m, d.Times, d.PV, d.SV, d.MV, n, 0, amAverage);
        benchmark::DoNotOptimize(&m);
        benchmark::ClobberMemory();
    }
    AState.counters["steps"] = m.StepCount;
    PerSample(AState, n);
}

// The order statistics the metrics need, each from a working copy as a plain program
// would take them: the median of the setpoint differences, and the median and the median
// absolute deviation of PV and of SV, with the pass over the values within 15 of them
// or, for a nearly constant series, its 5 % and 95 % quantiles.
// The copies are held across iterations, so only copying and selecting is timed.
double RangeFromCopy(const double *AX, int AN, std::vector<double> &AS, std::vector<double> &ADev)
{
    AS.assign(AX, AX + AN);
    std::nth_element(AS.begin(), AS.begin() + AN / 2, AS.end());
    const double median = AS[AN / 2];
    ADev.resize(AN);
    for (int i = 0; i < AN; ++i) ADev[i] = std::fabs(AS[i] - median);
    std::nth_element(ADev.begin(), ADev.begin() + AN / 2, ADev.end());
    const double mad = ADev[AN / 2];
    if (mad < 1e-9) {
        // Nearly constant: the span between the 5 % and 95 % quantiles.
        const int lo = static_cast<int>(std::nearbyint((AN - 1) * 0.05));
        const int hi = static_cast<int>(std::nearbyint((AN - 1) * 0.95));
        std::nth_element(AS.begin(), AS.begin() + lo, AS.end());
        const double sLo = AS[lo];
        std::nth_element(AS.begin(), AS.begin() + hi, AS.end());
        return AS[hi] - sLo;
    }
    const double lim = 15 * mad;
    double mn = median, mx = median;
    for (int i = 0; i < AN; ++i)
        if (std::fabs(AX[i] - median) <= lim) {
            mn = std::min(mn, AX[i]);
            mx = std::max(mx, AX[i]);
        }
    return mx - mn;
}

void BM_OrderStatisticsFromCopies(benchmark::State &AState)
{
    const int n = static_cast<int>(AState.range(0));
    const TLoopHistory &d = Loop(n);
    std::vector<double> s, dev;
    s.reserve(n);
    dev.reserve(n);
    for (auto _ : AState) {
        s.resize(n - 1);
        for (int i = 1; i < n; ++i) s[i - 1] = std::fabs(d.SV[i] - d.SV[i - 1]);
        std::nth_element(s.begin(), s.begin() + (n - 1) / 2, s.end());
        double r = s[(n - 1) / 2];
        r += RangeFromCopy(d.PV.constData(), n, s, dev);
        r += RangeFromCopy(d.SV.constData(), n, s, dev);
        benchmark::DoNotOptimize(r);
    }
    PerSample(AState, n);
}

// The robust range of PV alone from working copies, as BM_OrderStatisticsFromCopies takes it.
void BM_RobustRangePVFromCopies(benchmark::State &AState)
{
    const int n = static_cast<int>(AState.range(0));
    const TLoopHistory &d = Loop(n);
    std::vector<double> s, dev;
    s.reserve(n);
    dev.reserve(n);
    for (auto _ : AState) benchmark::DoNotOptimize(RangeFromCopy(d.PV.constData(), n, s, dev));
    PerSample(AState, n);
}

// One order statistic: nth_element over a copy of PV (the copy held across iterations).
void BM_MedianFromCopy(benchmark::State &AState)
{
    const int n = static_cast<int>(AState.range(0));
    const TLoopHistory &d = Loop(n);
    std::vector<double> s;
    s.reserve(n);
    for (auto _ : AState) {
        s.assign(d.PV.constBegin(), d.PV.constEnd());
        std::nth_element(s.begin(), s.begin() + n / 2, s.end());
        benchmark::DoNotOptimize(s[n / 2]);
    }
    PerSample(AState, n);
}

// The library's robust range of PV (a median, a median absolute deviation and the pass
// over the values within 15 of them).
void BM_RobustRangePV(benchmark::State &AState)
{
    const int n = static_cast<int>(AState.range(0));
    const TLoopHistory &d = Loop(n);
    for (auto _ : AState) benchmark::DoNotOptimize(RobustRange(d.PV, n));
    PerSample(AState, n);
}

// Peak memory of one CalcPIDMetrics call: the most heap the call holds at any moment
// beyond what was held when it started (counted through the allocation functions), and
// the growth of the resident high-water mark over the resident size at its start. The
// input is the four arrays of doubles.
void BM_CalcPIDMetricsMemory(benchmark::State &AState)
{
    const int n = static_cast<int>(AState.range(0));
    const TLoopHistory &d = Loop(n);
    const double input = 4.0 * n * sizeof(double);
    long long heap = 0;
    long rss = 0;
    TPIDMetrics m;
    for (auto _ : AState) {
        const long before = StatusKb("VmRSS:");
        ResetPeak();
        const long long start = g_heapLive.load();
        g_heapPeak.store(start);
        CalcPIDMetrics(m, d.Times, d.PV, d.SV, d.MV, n, 0, amAverage);
        benchmark::DoNotOptimize(&m);
        heap = std::max(heap, g_heapPeak.load() - start);
        rss = std::max(rss, StatusKb("VmHWM:") - before);
    }
    AState.counters["input_MB"] = input / 1e6;
    AState.counters["peak_heap_MB"] = static_cast<double>(heap) / 1e6;
    AState.counters["peak_rss_growth_MB"] = static_cast<double>(rss) * 1024 / 1e6;
    AState.counters["peak_to_input"] = (input + static_cast<double>(heap)) / input;
}

void BM_IdentifyModel(benchmark::State &AState)
{
    // One setpoint step through a plant k = 2, T = 60 s under Kp 1, Ki 0.05, as deviations.
    const int n = 3600;
    QVector<TDateTime> t(n);
    QVector<double> sv(n, 1.0);
    for (int i = 0; i < n; ++i) t[i] = 45000 + i / 86400.0;
    for (int i = 0; i < 10; ++i) sv[i] = 0;
    QVector<double> pv;
    SimulateClosedLoop(sv, n, pv, 2, 60, 1, 0.05, 1);
    for (int i = 0; i < n; ++i) pv[i] += 0.002 * std::sin(i * 0.7);
    TIdentifyResult r;
    for (auto _ : AState) {
        IdentifyModel(r, t, sv, pv, 1, 0.05, 0, 0, 0, 0, n);
        const double k = r.K;   // read-only use: the read-write form may hand back a clobbered value
        benchmark::DoNotOptimize(k);
    }
    // The same search stage by stage, for its count of cost evaluations.
    const double dt = (t[n - 1] - t[0]) * 86400 / (n - 1);
    double k0, t0, f0, k, tt, f;
    int iterations = 0, evaluations = 0;
    GridSearch(sv, pv, n, 1, 0.05, dt, r.KMin, r.KMax, r.TMin, r.TMax, k0, t0, f0);
    NelderMeadRefine(sv, pv, n, 1, 0.05, dt, r.KMin, r.KMax, r.TMin, r.TMax, k0, t0, k, tt, f,
                     iterations, &evaluations);
    AState.counters["evaluations"] = 196 + evaluations;
    AState.counters["iterations"] = iterations;
    AState.counters["gain"] = r.K;
    AState.counters["lag_s"] = r.T;
}

} // namespace

// The memory figure first, while the process has freed nothing large yet.
BENCHMARK(BM_CalcPIDMetricsMemory)->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(3);
BENCHMARK(BM_StreamingSum)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectEvents)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalcPIDMetrics)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderStatisticsFromCopies)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MedianFromCopy)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RobustRangePV)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RobustRangePVFromCopies)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdentifyModel)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
