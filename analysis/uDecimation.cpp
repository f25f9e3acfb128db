#include "analysis/uDecimation.h"
#include "analysis/uLineGaps.h"
#include <algorithm>
#include <cmath>

namespace {

struct DecimationBucket {
    bool Has = false;
    double MinV = 0, MinT = 0, MaxV = 0, MaxT = 0;
};

void Flush(DecimationBucket &B, TChartPoints &AOut)
{
    if (!B.Has) return;
    // Both ends are drawn also when they share one time (two rows of one time in a file).
    const bool two = B.MinT != B.MaxT || B.MinV < B.MaxV;
    if (B.MinT > B.MaxT || std::isnan(B.MinT) || std::isnan(B.MaxT)) {
        AOut.push_back({B.MaxT, B.MaxV});
        if (two) AOut.push_back({B.MinT, B.MinV});
    } else {
        AOut.push_back({B.MinT, B.MinV});
        if (two) AOut.push_back({B.MaxT, B.MaxV});
    }
    B.Has = false;
}

// The smallest and largest spacing of the samples drawn.
struct TSpacingRange {
    double Lo = HUGE_VAL, Hi = -HUGE_VAL;
    int Count = 0;   // samples drawn: one more than their spacings
    // A spacing of no number (the first sample, a time of no number) changes neither bound.
    void Add(double ASpacing)
    {
        Lo = std::min(Lo, ASpacing);
        Hi = std::max(Hi, ASpacing);
        ++Count;
    }
    // No spacing beyond five times the smallest is none beyond five times the median.
    bool NoGap() const { return Count < 3 || (Lo > 0 && Hi <= kLineGapFactor * Lo); }
};

// One pass over samples AStart..AEnd-1 given by time and value getters (AEnd - AStart > 0),
// the line broken where consecutive samples drawn lie more than AGap apart (never for 0):
// a point of no value between them; a bucket ends at a break, the next keeps its end.
template <class TimeAt, class ValueAt>
void DecimatePass(TChartPoints &AOut, int AStart, int AEnd, const TActiveInterval &AInterval, TimeAt ATime,
                  ValueAt AValue, double AGap, TSpacingRange &ARange)
{
    const int n = AEnd - AStart;
    auto skipped = [&](double t) {
        return AInterval.Active && (t < AInterval.StartTime || t > AInterval.EndTime);
    };
    // The break point: no value, halfway between the samples.
    auto breakPoint = [](double APrev, double ANext) { return TChartPoint{APrev + (ANext - APrev) / 2, NAN}; };
    double prev = NAN;
    TSpacingRange range;   // kept in registers, not in the caller's memory the points go to
    if (n <= 3600) {
        AOut.reserve(AOut.size() + size_t(n));
        for (int i = AStart; i < AEnd; ++i) {
            const double t = ATime(i);
            if (skipped(t)) continue;
            range.Add(t - prev);
            if (IsLineGap(prev, t, AGap)) AOut.push_back(breakPoint(prev, t));
            prev = t;
            AOut.push_back({t, AValue(i)});
        }
        ARange = range;
        return;
    }
    const int L = std::max(n / 1800, 2);
    AOut.reserve(AOut.size() + size_t(2 * (n / L + 2)));
    DecimationBucket b;
    int bucketEnd = AStart + L;
    for (int i = AStart; i < AEnd; ++i) {
        if (i >= bucketEnd) {
            Flush(b, AOut);
            bucketEnd = i + L;
        }
        const double t = ATime(i);
        if (skipped(t)) continue;
        range.Add(t - prev);
        if (IsLineGap(prev, t, AGap)) {
            Flush(b, AOut);
            AOut.push_back(breakPoint(prev, t));
        }
        prev = t;
        const double v = AValue(i);
        if (!b.Has) {
            b.Has = true;
            b.MinV = b.MaxV = v;
            b.MinT = b.MaxT = t;
        } else {
            if (v < b.MinV) { b.MinV = v; b.MinT = t; }
            if (v > b.MaxV) { b.MaxV = v; b.MaxT = t; }
        }
    }
    Flush(b, AOut);
    ARange = range;
}

// Samples AStart..AEnd-1, the line broken at gaps. Lines without one (nearly all) take one
// pass; a line that may have one is drawn again once the median spacing is known.
template <class TimeAt, class ValueAt>
void Decimate(TChartPoints &AOut, int AStart, int AEnd, const TActiveInterval &AInterval,
              TimeAt ATime, ValueAt AValue)
{
    if (AEnd - AStart <= 0) return;
    const size_t mark = AOut.size();
    TSpacingRange range;
    DecimatePass(AOut, AStart, AEnd, AInterval, ATime, AValue, 0, range);
    if (range.NoGap()) return;
    thread_local std::vector<double> spacings;
    spacings.clear();
    spacings.reserve(size_t(range.Count));
    double prev = NAN;
    for (int i = AStart; i < AEnd; ++i) {
        const double t = ATime(i);
        if (AInterval.Active && (t < AInterval.StartTime || t > AInterval.EndTime)) continue;
        if (std::isfinite(t - prev)) spacings.push_back(t - prev);
        prev = t;
    }
    const double gap = LineGapLimit(spacings);
    if (!(gap > 0)) return;
    AOut.resize(mark);
    DecimatePass(AOut, AStart, AEnd, AInterval, ATime, AValue, gap, range);
}

} // namespace

void DecimateSeries(TChartPoints &AOut, const TLoadedSeries &ASeries, int AStart,
                    const TActiveInterval &AInterval)
{
    const TDateTime *t = ASeries.Times.constData();
    const double *v = ASeries.Values.constData();
    Decimate(AOut, std::max(AStart, 0), ValidCount(ASeries), AInterval,
             [t](int i) { return t[i]; }, [v](int i) { return v[i]; });
}

void DecimateDifference(TChartPoints &AOut, const TLoadedSeries &APV, const TLoadedSeries &ASV,
                        int AStart, int ACount, const TActiveInterval &AInterval)
{
    const int end = std::min({ACount, ValidCount(APV), ValidCount(ASV)});
    const TDateTime *t = APV.Times.constData();
    const double *pv = APV.Values.constData();
    const double *sv = ASV.Values.constData();
    Decimate(AOut, std::max(AStart, 0), end, AInterval,
             [t](int i) { return t[i]; }, [pv, sv](int i) { return pv[i] - sv[i]; });
}
