#pragma once
// Time a thread spent on its own work: its CPU time plus the waits a test's fault file system
// charged to it (lock waits and injected slow writes), so that neither a loaded machine (the
// thread not scheduled) nor the real disk's speed counts.
#include <ctime>

inline thread_local long long ChargedWaitUs = 0;

inline long long ThreadOwnUs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000 + ChargedWaitUs;
}
