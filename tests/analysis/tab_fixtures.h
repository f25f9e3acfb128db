#pragma once
// Sample data for the tab tests and the screenshots: control loops with setpoint steps.
#include "model/uAppState.h"
#include "model/uDateUtils.h"
#include <cmath>
#include <functional>

struct TLoopData {
    QVector<TDateTime> Times;
    QVector<double> PV, SV, MV;
};

// A loop sampled every ASeconds: SV steps through ALevels (one level per AHold samples),
// PV follows as a damped second-order response with a little deterministic noise, MV is a
// PI controller output.
inline TLoopData MakeLoop(int ACount, TDateTime AStart, double ASeconds = 1.0,
                          QVector<double> ALevels = {50, 60, 55, 65}, int AHold = 300, double AGain = 1.0)
{
    TLoopData d;
    double pv = ALevels.value(0), vel = 0, integ = 0;
    unsigned seed = 12345;
    for (int i = 0; i < ACount; ++i) {
        const double sv = ALevels[(i / AHold) % ALevels.size()];
        const double e = sv - pv;
        integ += e * 0.02;
        const double mv = 40 + AGain * (1.5 * e + integ);
        // A slightly underdamped plant so that steps overshoot.
        const double acc = 0.02 * (sv - pv) - 0.12 * vel;
        vel += acc;
        pv += vel;
        seed = seed * 1103515245u + 12345u;
        const double noise = (double((seed >> 16) & 0x7FFF) / 32767.0 - 0.5) * 0.2;
        d.Times.append(AStart + i * ASeconds / 86400.0);
        d.SV.append(sv);
        d.PV.append(pv + noise);
        d.MV.append(mv);
    }
    return d;
}

// ACount samples of one variable AStepDays apart from AStart, values from AValue.
inline TLoadedSeries MakeSeries(int ACount, TDateTime AStart, double AStepDays,
                                const std::function<double(int)> &AValue = [](int i) { return double(i); })
{
    TLoadedSeries s;
    s.Name = QStringLiteral("T.PV");
    for (int i = 0; i < ACount; ++i) {
        s.Times.append(AStart + i * AStepDays);
        s.Values.append(AValue(i));
    }
    s.Count = ACount;
    return s;
}
