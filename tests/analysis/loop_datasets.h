#pragma once
// Loop histories for comparing analysis results to the last bit and for the benchmarks: a
// PI loop around a first-order plant with setpoint steps, noise, quantised readings, gaps
// and repeated times. Built from integer arithmetic and basic floating operations only, so
// every machine builds the same bits.
#include "model/uDateUtils.h"
#include <QVector>
#include <cmath>
#include <cstdint>
#include <limits>

struct TLoopRecipe {
    const char *Name;
    int N;
    int StepEvery;        // samples between setpoint steps (0: constant setpoint)
    double Noise;         // peak-to-peak measurement noise on PV
    double Quantum;       // PV rounded to multiples of this (0: not rounded)
    double SVNoise;       // peak-to-peak noise on SV
    int NaNEvery;         // a PV reading that is not a number every so many samples (0: none)
    int RepeatEvery;      // a sample with the previous sample's time every so many (0: none)
    double Level;         // setpoint levels lie in Level .. Level + 20
    unsigned Seed;
};

struct TLoopHistory {
    QVector<TDateTime> Times;
    QVector<double> PV, SV, MV;
};

class TLoopRandom {
public:
    explicit TLoopRandom(unsigned ASeed) : FState(0x9E3779B97F4A7C15ull ^ ASeed) {}
    // Uniform in [0, 1).
    double Next()
    {
        FState = FState * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(FState >> 11) * (1.0 / 9007199254740992.0);
    }

private:
    uint64_t FState;
};

// The PI controller (gains 1.5 and 0.05 per sample) and its first-order plant (gain 2,
// time constant 60 samples), one sample at a time.
struct TPILoop {
    double Y;   // the plant's output
    double Integral = 0;
    // The controller's output for setpoint ASV; the plant then moves one sample on.
    double Step(double ASV)
    {
        const double e = ASV - Y;
        Integral += e;
        const double u = 1.5 * e + 0.05 * Integral;
        Y += (2 * u - Y) / 60;
        return u;
    }
};

inline TLoopHistory MakeLoopHistory(const TLoopRecipe &ARecipe)
{
    TLoopHistory h;
    const int n = ARecipe.N;
    h.Times.resize(n);
    h.PV.resize(n);
    h.SV.resize(n);
    h.MV.resize(n);
    TLoopRandom rnd(ARecipe.Seed);
    TPILoop loop{ARecipe.Level};
    double sv = ARecipe.Level, t = 45000;
    for (int i = 0; i < n; ++i) {
        if (ARecipe.StepEvery > 0 && i > 0 && i % ARecipe.StepEvery == 0)
            sv = ARecipe.Level + std::floor(rnd.Next() * 5) * 5;
        const double svv = sv + ARecipe.SVNoise * (rnd.Next() - 0.5);
        const double u = loop.Step(svv);
        double pv = loop.Y + ARecipe.Noise * (rnd.Next() - 0.5);
        if (ARecipe.Quantum > 0) pv = std::round(pv / ARecipe.Quantum) * ARecipe.Quantum;
        if (ARecipe.NaNEvery > 0 && i % ARecipe.NaNEvery == ARecipe.NaNEvery - 1)
            pv = std::numeric_limits<double>::quiet_NaN();
        if (!(ARecipe.RepeatEvery > 0 && i % ARecipe.RepeatEvery == ARecipe.RepeatEvery - 1))
            t += 1 / 86400.0;
        h.Times[i] = t;
        h.SV[i] = svv;
        h.PV[i] = pv;
        h.MV[i] = u;
    }
    return h;
}

// The benchmarks' loop: AN samples once a second, the setpoint stepping between 40 and 60
// once every 5000 samples or so (AN / 5000 steps, at multiples of AN / (steps + 1)), a
// little measurement noise from a 32-bit linear congruential generator.
inline TLoopHistory MakeSteppedLoop(int AN)
{
    TLoopHistory h;
    const int n = AN, steps = AN / 5000;
    h.Times.resize(n);
    h.PV.resize(n);
    h.SV.resize(n);
    h.MV.resize(n);
    TPILoop loop{40};
    double sv = 40;
    unsigned seed = 12345;
    const int period = n / (steps + 1);
    for (int i = 0; i < n; ++i) {
        if (i > 0 && i % period == 0 && i / period <= steps) sv = (i / period) % 2 ? 60 : 40;
        seed = seed * 1103515245u + 12345u;
        const double noise = ((seed >> 16) & 0x7FFF) / 32768.0 - 0.5;
        const double u = loop.Step(sv);
        h.Times[i] = 45000 + i / 86400.0;
        h.SV[i] = sv;
        h.PV[i] = loop.Y + 0.05 * noise;
        h.MV[i] = u;
    }
    return h;
}

// ------------------------------------------------------------ fingerprints of results

#include "analysis/uErrorDetect.h"
#include "analysis/uPIDMetrics.h"
#include <array>
#include <bit>

constexpr int MetricsFieldCount = 23;
using TMetricsBits = std::array<uint64_t, MetricsFieldCount>;

// Every field of the record, the doubles as their bit patterns.
inline TMetricsBits MetricsBits(const TPIDMetrics &AM)
{
    auto b = [](double AValue) { return std::bit_cast<uint64_t>(AValue); };
    return {b(AM.MeanErr), b(AM.Sigma), b(AM.MaxAbsErr), b(AM.IAE), b(AM.ISE), b(AM.ITAE),
            uint64_t(AM.IntegralsValid), uint64_t(uint32_t(AM.StepCount)), b(AM.RiseTime),
            b(AM.Overshoot), b(AM.SettleTime), b(AM.Decay), uint64_t(AM.HasSteps),
            uint64_t(AM.DecayValid), b(AM.Oscillation), uint64_t(AM.OscillationValid),
            b(AM.Steady1), uint64_t(AM.Steady1Valid), b(AM.Steady2), uint64_t(AM.Steady2Valid),
            uint64_t(uint32_t(AM.Crossings)), b(AM.MVWear), uint64_t(AM.MVWearValid)};
}

inline const char *MetricsFieldName(int AIndex)
{
    static const char *const names[MetricsFieldCount] = {
        "MeanErr", "Sigma", "MaxAbsErr", "IAE", "ISE", "ITAE", "IntegralsValid", "StepCount",
        "RiseTime", "Overshoot", "SettleTime", "Decay", "HasSteps", "DecayValid", "Oscillation",
        "OscillationValid", "Steady1", "Steady1Valid", "Steady2", "Steady2Valid", "Crossings",
        "MVWear", "MVWearValid"};
    return names[AIndex];
}

// FNV-1a over every field of every event, in order.
inline uint64_t EventsHash(const TPIDEventArray &AEvents)
{
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](uint64_t AValue) {
        for (int i = 0; i < 8; ++i) {
            h ^= (AValue >> (8 * i)) & 0xFF;
            h *= 1099511628211ull;
        }
    };
    for (const TPIDEvent &e : AEvents) {
        mix(uint64_t(e.Kind));
        mix(uint64_t(e.Series));
        mix(uint64_t(e.Severity));
        mix(std::bit_cast<uint64_t>(e.StartTime));
        mix(std::bit_cast<uint64_t>(e.EndTime));
        mix(std::bit_cast<uint64_t>(e.Duration));
        mix(std::bit_cast<uint64_t>(e.Value));
        mix(std::bit_cast<uint64_t>(e.Threshold));
        mix(uint64_t(uint32_t(e.FirstIndex)));
        mix(uint64_t(uint32_t(e.LastIndex)));
    }
    return h;
}

// Every check on every series: the hard range AValidLow .. AValidHigh, the engineering
// range ALimitMin .. ALimitMax, a stuck value, a too fast change, a lasting deviation.
inline TTagVariable AllChecksOn(double AValidLow, double AValidHigh, double ALimitMin, double ALimitMax)
{
    TTagVariable tag;
    for (int r = 0; r < TagRoleCount; ++r) {
        TVarCheck c = tag.GetCheck(static_cast<TTagRole>(r));
        c.usevalid = c.uselimit = c.usefreze = c.useaccel = true;
        c.validl = AValidLow;
        c.validh = AValidHigh;
        c.limitmin = ALimitMin;
        c.limitmax = ALimitMax;
        c.timelimit = 1;
        c.mindev = 0.001;
        c.timermindev = 1;
        c.maxdev = 30;
        tag.SetCheck(static_cast<TTagRole>(r), c);
    }
    tag.errdevpercent = false;
    tag.SetErrDev(2);
    tag.SetErrTime(0.5);
    tag.timed = 1;
    return tag;
}

// Every check on, limits inside the setpoint range so that each series violates them.
inline TTagVariable LoopChecks(double ALevel)
{
    return AllChecksOn(ALevel - 1, ALevel + 19, ALevel + 2, ALevel + 18);
}

// The histories the comparisons run on.
inline const TLoopRecipe LoopRecipes[] = {
    //  name                        N  step  noise quant svnoise NaN  rep  level seed
    {"steps every 3000",        40000, 3000, 0.05,   0,   0,     0,   0,    40, 1},
    {"quantised readings",     150000, 5000, 0.3,  0.1,   0,     0,   0,    40, 2},
    {"noisy setpoint",          60000, 4000, 0.05,   0, 0.02,    0,  97,    40, 3},
    {"readings around zero",   100000, 20000, 1.5,   1,   0,     0,   0,   -10, 4},
    {"constant setpoint",       80000,    0, 0.2,    0,   0,     0,   0,    40, 5},
    {"a reading not a number",  50000, 2500, 0.05,   0,   0, 45000,   0,    40, 6},
    {"short stretch",             500,  100, 0.05,   0,   0,     0,   0,    40, 7},
};
