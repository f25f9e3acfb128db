#pragma once
// The samples an interval keeps of a loop's series, as "Статистика", "Анализ" and the report
// select them. Pure logic, QtCore only.
#include "model/uAppState.h"
#include <QVector>
#include <initializer_list>
#include <span>

// True when the interval keeps a sample of time AT: the interval is off, or StartTime <= AT <=
// EndTime (a not-a-number time is not kept).
bool IntervalKeeps(const TActiveInterval &AInterval, TDateTime AT);

// Where the kept samples of index AFrom..ACount - 1 lie: First is the first kept index (ACount
// when none), First..RunEnd - 1 the unbroken run that starts there, Count all kept samples.
// Broken: more samples are kept after RunEnd, so they are not one run of indexes.
struct TKeptRun {
    int First = 0;
    int RunEnd = 0;
    int Count = 0;
    bool Broken = false;
};
TKeptRun FindKeptRun(const TDateTime *ATimes, int AFrom, int ACount, const TActiveInterval &AInterval);

// The kept samples of up to four arrays paired by index (times, PV, SV, MV, ...). Arrays[k] is a
// view into the k-th given array when the kept samples are one run, else into Own[k], a copy;
// an array given as null stays empty. Own keeps its memory from one selection to the next.
struct TKeptSamples {
    static constexpr int MaxArrays = 4;
    int Count = 0;
    std::span<const double> Arrays[MaxArrays];
    QVector<double> Own[MaxArrays];
};

// Selects in AOut the samples of index AFrom..ACount - 1 whose time in ATimes the interval
// keeps, from each array of AArrays (at most MaxArrays, each at least ACount long or null).
void SelectKept(TKeptSamples &AOut, const TDateTime *ATimes, int AFrom, int ACount,
                const TActiveInterval &AInterval, std::initializer_list<const double *> AArrays);
