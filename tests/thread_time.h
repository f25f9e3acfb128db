#pragma once
// How long a thread was held: its wall time less the time it waited runnable for a CPU (the
// run-queue wait of /proc/thread-self/schedstat). A loaded machine does not count; every sleep,
// lock wait, condition wait or real fsync on the thread does.
#include <cstdio>
#include <ctime>

inline long long ThreadRunQueueWaitUs()
{
    // "<ns on a CPU> <ns waiting on a run queue> <timeslices>"
    FILE *f = std::fopen("/proc/thread-self/schedstat", "re");
    if (!f) return 0;
    unsigned long long onCpu = 0, waited = 0;
    const int n = std::fscanf(f, "%llu %llu", &onCpu, &waited);
    std::fclose(f);
    return n == 2 ? (long long)(waited / 1000) : 0;
}

inline long long ThreadHeldUs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000 - ThreadRunQueueWaitUs();
}
