#pragma once
// The peak of the test process's resident memory, for tests that bound what a piece of work
// may take.
#include <fstream>
#include <string>

// In MiB, from /proc/self/status (VmHWM).
inline long PeakResidentMiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long kb = 0;
    while (status >> key)
        if (key == "VmHWM:") {
            status >> kb;
            break;
        }
    return kb / 1024;
}
