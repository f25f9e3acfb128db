#pragma once
// First-order plant k/(Ts+1) identified from one closed-loop transient under a known PI
// controller, with recommended controller settings and their simulated responses.
#include "model/uDateUtils.h"
#include <QString>
#include <QVector>
#include <cstdint>

struct TIdentifyResult {
    bool Ok = false;
    QString ErrorText;
    QString WarningText;
    double K = 0;
    double T = 0;             // s
    double RMSE = 0;
    int32_t Iterations = 0;
    double KMin = 0, KMax = 0;
    double TMin = 0, TMax = 0; // s
    double Ki = 0;
    double KpAperiodic = 0;
    double KpOvershoot20 = 0;
    double KpMinTime = 0;
    QVector<double> CurveCurrent;
    QVector<double> CurveAperiodic;
    QVector<double> CurveOvershoot20;
    QVector<double> CurveMinTime;
};

// ASV and APV are deviations from their first values. A bound <= 0 means automatic.
// The curves are replaced only on success.
void IdentifyModel(TIdentifyResult &ARes, const QVector<TDateTime> &ATimes,
                   const QVector<double> &ASV, const QVector<double> &APV, double AKp,
                   double AKi, double AKMinIn, double AKMaxIn, double ATMinIn, double ATMaxIn,
                   int AN);

// The PI loop around k/(Ts+1), driven by ASV, discretised implicitly with step ADt (s).
// AY gets AN values (AN is clamped to ASV).
void SimulateClosedLoop(const QVector<double> &ASV, int AN, QVector<double> &AY, double AK,
                        double AT, double AKp, double AKi, double ADt);

// Sum of squared errors of the simulated against the recorded PV, or 1e30 outside the
// bounds (lower exclusive, upper inclusive) or for a degenerate step.
double ModelCost(const QVector<double> &ASV, const QVector<double> &APV, int AN, double AK,
                 double AT, double AKp, double AKi, double ADt, double AKMin, double AKMax,
                 double ATMin, double ATMax);

// 14 x 14 logarithmic grid over the bounds; ABestCost 1e30 when no point is admissible.
void GridSearch(const QVector<double> &ASV, const QVector<double> &APV, int AN, double AKp,
                double AKi, double ADt, double AKMin, double AKMax, double ATMin, double ATMax,
                double &ABestK, double &ABestT, double &ABestCost);

// Nelder-Mead simplex in (k, T) from (AK0, AT0), at most 400 iterations. AEvaluations,
// when given, receives the number of cost evaluations.
void NelderMeadRefine(const QVector<double> &ASV, const QVector<double> &APV, int AN,
                      double AKp, double AKi, double ADt, double AKMin, double AKMax,
                      double ATMin, double ATMax, double AK0, double AT0, double &AK,
                      double &AT, double &ACost, int &AIterations, int *AEvaluations = nullptr);
