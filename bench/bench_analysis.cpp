// Loop analyses over a long stretch: DetectEvents with every check on and CalcPIDMetrics
// over 1,000,000 samples with 200 setpoint steps, beside one pass that only sums the three
// arrays (the memory floor); IdentifyModel on 3600 samples with its cost evaluations.
#include "analysis/uErrorDetect.h"
#include "analysis/uPIDIdentify.h"
#include "analysis/uPIDMetrics.h"
#include <benchmark/benchmark.h>
#include <cmath>

namespace {

struct TLoopData {
    QVector<TDateTime> Times;
    QVector<double> PV, SV, MV;
};

// A PI loop around a first-order plant sampled once a second; the setpoint steps 200
// times between 40 and 60, with a little measurement noise.
const TLoopData &Loop()
{
    static const TLoopData data = [] {
        const int n = 1000000, steps = 200;
        TLoopData d;
        d.Times.resize(n);
        d.PV.resize(n);
        d.SV.resize(n);
        d.MV.resize(n);
        double y = 40, integral = 0, sv = 40;
        unsigned seed = 12345;
        for (int i = 0; i < n; ++i) {
            // Steps at multiples of n / (steps + 1), the first one away from sample 0.
            const int period = n / (steps + 1);
            if (i > 0 && i % period == 0 && i / period <= steps) sv = (i / period) % 2 ? 60 : 40;
            seed = seed * 1103515245u + 12345u;
            const double noise = ((seed >> 16) & 0x7FFF) / 32768.0 - 0.5;
            const double e = sv - y;
            integral += e;
            const double u = 1.5 * e + 0.05 * integral;
            y += (2 * u - y) / 60;
            d.Times[i] = 45000 + i / 86400.0;
            d.SV[i] = sv;
            d.PV[i] = y + 0.05 * noise;
            d.MV[i] = u;
        }
        return d;
    }();
    return data;
}

TTagVariable AllChecksOn()
{
    TTagVariable tag;
    for (int r = 0; r < TagRoleCount; ++r) {
        TVarCheck c = tag.GetCheck(static_cast<TTagRole>(r));
        c.usevalid = c.uselimit = c.usefreze = c.useaccel = true;
        c.validl = 0;
        c.validh = 100;
        c.limitmin = 42;
        c.limitmax = 58;
        c.timelimit = 1;
        c.mindev = 0.001;
        c.timermindev = 1;
        c.maxdev = 30;
        tag.SetCheck(static_cast<TTagRole>(r), c);
    }
    tag.errdevpercent = false;
    tag.SetErrDev(2);
    tag.SetErrTime(0.5);
    tag.timed = 1;
    return tag;
}

void PerSample(benchmark::State &AState, int ASamples)
{
    // Seconds per processed sample shown in ns: rate of samples, inverted, scaled.
    AState.counters["ns/sample"] = benchmark::Counter(
        static_cast<double>(AState.iterations()) * ASamples * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_StreamingSum(benchmark::State &AState)
{
    const TLoopData &d = Loop();
    const int n = static_cast<int>(d.PV.size());
    for (auto _ : AState) {
        double s = 0;
        for (int i = 0; i < n; ++i) s += d.PV[i] + d.SV[i] + d.MV[i];
        benchmark::DoNotOptimize(s);
    }
    PerSample(AState, n);
}

void BM_DetectEvents(benchmark::State &AState)
{
    const TLoopData &d = Loop();
    const TTagVariable tag = AllChecksOn();
    const int n = static_cast<int>(d.PV.size());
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
    const TLoopData &d = Loop();
    const int n = static_cast<int>(d.PV.size());
    TPIDMetrics m;
    for (auto _ : AState) {
        CalcPIDMetrics(m, d.Times, d.PV, d.SV, d.MV, n, 0, amAverage);
        benchmark::DoNotOptimize(&m);
        benchmark::ClobberMemory();
    }
    AState.counters["steps"] = m.StepCount;
    PerSample(AState, n);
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

BENCHMARK(BM_StreamingSum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectEvents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalcPIDMetrics)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdentifyModel)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
