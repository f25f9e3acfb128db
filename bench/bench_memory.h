#pragma once
// Resident-memory readings for the benchmarks that report peak memory (Linux /proc).
#include <fstream>
#include <string>

// A "VmXXX:" figure of /proc/self/status in kB; -1 when absent.
inline long StatusKb(const char *AKey)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    const std::string key = AKey;
    while (std::getline(f, line))
        if (line.compare(0, key.size(), key) == 0) return std::stol(line.substr(key.size() + 1));
    return -1;
}

// Restarts the resident high-water mark (VmHWM) at the current resident size.
inline void ResetPeak()
{
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
}
