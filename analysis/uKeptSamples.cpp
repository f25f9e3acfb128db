/*
 * Picks out the samples whose times fall in an active interval, either as views into the caller's
 * arrays or as compacted copies. FindKeptRun finds the first contiguous run of kept samples from
 * AFrom and counts any kept beyond it. SelectKept uses that result to decide whether spans over
 * the source arrays are enough.
 */
#include "analysis/uKeptSamples.h"
#include <algorithm>

bool IntervalKeeps(const TActiveInterval &AInterval, TDateTime AT)
{
    return !AInterval.Active || (AInterval.StartTime <= AT && AT <= AInterval.EndTime);
}

TKeptRun FindKeptRun(const TDateTime *ATimes, int AFrom, int ACount, const TActiveInterval &AInterval)
{
    const int count = std::max(ACount, 0);
    int i = std::clamp(AFrom, 0, count);
    while (i < count && !IntervalKeeps(AInterval, ATimes[i])) ++i;
    TKeptRun r;
    r.First = i;
    while (i < count && IntervalKeeps(AInterval, ATimes[i])) ++i;
    r.RunEnd = i;
    r.Count = i - r.First;
    // For a kept pattern of no, yes, yes, no, yes from AFrom 0, the result is First 1, RunEnd 3,
    // Count 3 and Broken.
    for (; i < count; ++i)
        if (IntervalKeeps(AInterval, ATimes[i])) {
            r.Broken = true;
            ++r.Count;
        }
    return r;
}

void SelectKept(TKeptSamples &AOut, const TDateTime *ATimes, int AFrom, int ACount,
                const TActiveInterval &AInterval, std::initializer_list<const double *> AArrays)
{
    const TKeptRun run = FindKeptRun(ATimes, AFrom, ACount, AInterval);
    AOut.Count = run.Count;
    const double *from[TKeptSamples::MaxArrays] = {};
    std::copy_n(AArrays.begin(), std::min<size_t>(AArrays.size(), TKeptSamples::MaxArrays), from);
    for (int k = 0; k < TKeptSamples::MaxArrays; ++k) {
        AOut.Own[k].clear();   // keeps its memory
        // An unbroken run is not copied: the spans point into the caller's arrays, which must
        // outlive any use of AOut. Arrays past MaxArrays are ignored.
        AOut.Arrays[k] = from[k] && !run.Broken ? std::span<const double>(from[k] + run.First, size_t(run.Count))
                                                : std::span<const double>();
        if (from[k] && run.Broken) AOut.Own[k].reserve(run.Count);
    }
    if (!run.Broken) return;
    // One pass over the times, every array appended at the kept index.
    for (int i = run.First; i < ACount; ++i) {
        if (!IntervalKeeps(AInterval, ATimes[i])) continue;
        for (int k = 0; k < TKeptSamples::MaxArrays; ++k)
            if (from[k]) AOut.Own[k].append(from[k][i]);
    }
    for (int k = 0; k < TKeptSamples::MaxArrays; ++k)
        if (from[k]) AOut.Arrays[k] = {AOut.Own[k].constData(), size_t(AOut.Own[k].size())};
}
