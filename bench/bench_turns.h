#pragma once
// A figure and its references run by turns inside every iteration, the one to go first
// changing from iteration to iteration, so that all of them meet the same load of a shared
// machine. Counters: each variant's mean wall time (<name>_<unit>) and CPU time of this
// thread (<name>_cpu_<unit>) per iteration, and the first variant's time over each
// reference's, wall (ratio_<name>) and CPU (ratio_cpu_<name>).
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace bench_turns {

struct TVariant {
    const char *Name;
    std::function<void()> Run;
};

inline double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

inline void Turns(benchmark::State &state, const std::vector<TVariant> &AVariants, const char *AUnit)
{
    using TClock = std::chrono::steady_clock;
    const size_t n = AVariants.size();
    std::vector<double> sec(n, 0), cpu(n, 0);
    long long iterations = 0;
    static long long turn = 0;   // goes on across repetitions, which may be one iteration each
    for (auto _ : state) {
        for (size_t k = 0; k < n; ++k) {
            const size_t v = (k + turn) % n;
            const auto t0 = TClock::now();
            const double c0 = ThreadCpuSeconds();
            AVariants[v].Run();
            cpu[v] += ThreadCpuSeconds() - c0;
            sec[v] += std::chrono::duration<double>(TClock::now() - t0).count();
        }
        ++iterations;
        ++turn;
    }
    const double scale = std::string(AUnit) == "us" ? 1e6 : 1e3;
    for (size_t v = 0; v < n; ++v) {
        state.counters[std::string(AVariants[v].Name) + "_" + AUnit] = sec[v] / double(iterations) * scale;
        state.counters[std::string(AVariants[v].Name) + "_cpu_" + AUnit] = cpu[v] / double(iterations) * scale;
    }
    for (size_t v = 1; v < n; ++v) {
        state.counters[std::string("ratio_") + AVariants[v].Name] = sec[0] / sec[v];
        state.counters[std::string("ratio_cpu_") + AVariants[v].Name] = cpu[0] / cpu[v];
    }
}

} // namespace bench_turns
