#pragma once
// Min/max decimation of a series for drawing: at most two points per bucket on long windows,
// the line broken at gaps in time.
#include "model/uAppState.h"
#include <vector>

struct TChartPoint {
    double X;
    double Y;
};
using TChartPoints = std::vector<TChartPoint>;

// Points of ASeries from AStart on, at most two per min/max bucket once the window holds
// more than 3600 samples; samples outside an active interval are skipped. Where two
// consecutive samples drawn lie more than five times the median spacing apart, a point of
// no value (NaN) between them breaks the line, and a bucket ends there.
void DecimateSeries(TChartPoints &AOut, const TLoadedSeries &ASeries, int AStart,
                    const TActiveInterval &AInterval);
// The same for PV - SV, samples paired by index, from AStart to ACount - 1.
void DecimateDifference(TChartPoints &AOut, const TLoadedSeries &APV, const TLoadedSeries &ASV,
                        int AStart, int ACount, const TActiveInterval &AInterval);
