// The report document of 20 objects over 3 intervals (two halves and the whole period),
// with and without the embedded charts, for 10^4 and 10^5 samples per series.
#include "bench_turns.h"
#include "report_host.h"
#include "ui/uHtmlReport.h"
#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>
#include <sys/resource.h>

namespace {

constexpr int kObjects = 20;

std::unique_ptr<TReportHost> MakeHost(int ASamples, TReportChoice &AChoice, int AObjects = kObjects)
{
    auto h = std::make_unique<TReportHost>();
    AChoice = TReportChoice();
    for (int o = 0; o < AObjects; ++o) {
        QVector<double> pv, sv, mv;
        pv.reserve(ASamples);
        sv.reserve(ASamples);
        mv.reserve(ASamples);
        for (int i = 0; i < ASamples; ++i) {
            const double s = 50 + 10 * ((i / 500) % 3);
            sv << s;
            pv << s - 5 * std::exp(-(i % 500) / 40.0) * std::cos(i / 9.0) + 0.2 * std::sin(i * 1.7 + o);
            mv << 40 + 0.5 * (s - pv.last());
        }
        const QString name = QStringLiteral("TIC%1").arg(o + 1);
        h->Add(name + QStringLiteral(".PV"), pv);
        h->Add(name + QStringLiteral(".SV"), sv);
        h->Add(name + QStringLiteral(".MV"), mv);
        AChoice.Objects << name;
    }
    TReportInterval first, second, whole;
    first.Active = second.Active = true;
    first.StartTime = ReportSec(0);
    first.EndTime = ReportSec(ASamples / 2);
    second.StartTime = ReportSec(ASamples / 2 + 1);
    second.EndTime = ReportSec(ASamples);
    first.Caption = QStringLiteral("Первая половина");
    second.Caption = QStringLiteral("Вторая половина");
    whole.Caption = QStringLiteral("Весь период данных");
    AChoice.Intervals = {first, second, whole};
    AChoice.Quality = AChoice.BasicStats = AChoice.Distribution = true;
    return h;
}

// Args: samples per series, charts (0/1).
void BM_Report(benchmark::State &AState)
{
    TReportChoice choice;
    const auto h = MakeHost(int(AState.range(0)), choice);
    choice.Charts = AState.range(1) != 0;
    qint64 bytes = 0;
    for (auto _ : AState) {
        const QByteArray doc = BuildHtmlReportUtf8(h->Stats, h->Analysis, choice, ReportT0());
        bytes = doc.size();
        benchmark::DoNotOptimize(doc.constData());
    }
    AState.counters["MB"] = double(bytes) / 1e6;
}

long MinorFaults()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_minflt;
}

// Time per sample: the same report of 4 (or 20) objects at 10^4 to 10^6 samples per series.
// Args: samples per series, charts (0/1), objects. The counter is the CPU
// time per sample of every series and interval taken (3 series an object, the intervals
// together cover each sample twice); faults_per_Msample the page faults the report takes.
void BM_ReportPerSample(benchmark::State &AState)
{
    const int objects = int(AState.range(2));
    TReportChoice choice;
    const auto h = MakeHost(int(AState.range(0)), choice, objects);
    choice.Charts = AState.range(1) != 0;
    qint64 bytes = 0;
    double cpu = 0;
    long faults = 0;
    for (auto _ : AState) {
        const double c0 = bench_turns::ThreadCpuSeconds();
        const long f0 = MinorFaults();
        const QByteArray doc = BuildHtmlReportUtf8(h->Stats, h->Analysis, choice, ReportT0());
        faults += MinorFaults() - f0;
        cpu += bench_turns::ThreadCpuSeconds() - c0;
        bytes = doc.size();
        benchmark::DoNotOptimize(doc.constData());
    }
    const double samples = 2.0 * 3 * objects * double(AState.range(0));
    AState.counters["MB"] = double(bytes) / 1e6;
    AState.counters["cpu_ns_per_sample"] = cpu / double(AState.iterations()) / samples * 1e9;
    AState.counters["faults_per_Msample"] = double(faults) / double(AState.iterations()) / samples * 1e6;
}

// Reference: one chart image alone (render, BMP, base64), 10^4 values.
void BM_OneChartImage(benchmark::State &AState)
{
    QVector<double> v;
    for (int i = 0; i < AState.range(0); ++i) v << std::sin(i * 0.37) + 0.01 * i;
    for (auto _ : AState)
        benchmark::DoNotOptimize(TAnalysisController::ChartImageHtml(QStringLiteral("PV"), QStringLiteral("PV"), v,
                                                                     AState.range(1) != 0));
}

} // namespace

BENCHMARK(BM_Report)->Args({10000, 1})->Args({100000, 1})->Args({10000, 0})->Args({100000, 0})
    ->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReportPerSample)->Args({10000, 0, 4})->Args({100000, 0, 4})->Args({1000000, 0, 4})
    ->Args({10000, 1, 4})->Args({100000, 1, 4})->Args({1000000, 1, 4})->Args({10000, 0, 20})
    ->Args({1000000, 0, 20})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OneChartImage)->Args({10000, 0})->Args({10000, 1})->Args({100000, 0})->Args({100000, 1})
    ->Unit(benchmark::kMillisecond);
