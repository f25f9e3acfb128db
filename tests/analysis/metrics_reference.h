/*
 * Declares, in the namespace frozen, a separate set of control-quality routines over the types of
 * analysis/uPIDMetrics.h (TStepResponse, TPIDMetrics, TMetricsAggMode), so a test can run them and
 * the analysis routines on the same series and compare their results. Only RobustRange returns its
 * result; every other routine writes through its non-const reference parameters.
 */
#pragma once
// The control-quality metrics as computed before their rewrite (tests only): the present
// routines must give the same bits.
#include "analysis/uPIDMetrics.h"

namespace frozen {
// AStepIdx, AStepSize and AStepCount are all written through references by a single call.
void DetectSetpointSteps(const QVector<double> &ASV, int AN, QVector<int32_t> &AStepIdx,
                         QVector<double> &AStepSize, int &AStepCount);
void StepResponseMetrics(const QVector<TDateTime> &ATimes, const QVector<double> &APV,
                         const QVector<double> &ASV, double AStepSize, int AFirstIdx,
                         int ALastIdx, TStepResponse &AResult);
// AM is the one non-const parameter, so every computed metric lands in it.
void CalcPIDMetrics(TPIDMetrics &AM, const QVector<TDateTime> &ATimes, const QVector<double> &APV,
                    const QVector<double> &ASV, const QVector<double> &AMV, int AN,
                    int AStartIndex, TMetricsAggMode AAggMode);
double RobustRange(const QVector<double> &AX, int AN);
// Gives the range and the median in one call, where RobustRange returns only a double.
void RobustRangeMedian(const QVector<double> &AX, int AN, double &ARange, double &AMedian);
void MovingAverage(const QVector<double> &AX, int AN, int AW, QVector<double> &AY);
void IntegralErrors(const QVector<TDateTime> &ATimes, const QVector<double> &APV,
                    const QVector<double> &ASV, int AA, int AB, double &AIAE, double &AISE,
                    double &AITAE);
void FindConstSVPeaks(const QVector<double> &APV, const QVector<double> &ASV, int AN,
                      QVector<double> &APeaks, QVector<int> &APeakIdx);
// AValid is written beside AValue, so a caller can tell a computed value from an unusable one.
void ConstSVOscillation(const QVector<double> &APV, const QVector<double> &ASV, int AN,
                        double &AValue, bool &AValid);
// The by-mean and by-std variants share one signature, so a test can drive both with the same
// arguments.
void SteadyShareByMean(const QVector<double> &AX, int AN, int AW, double AFrac,
                       double &AShare, bool &AValid);
void SteadyShareByStd(const QVector<double> &AX, int AN, int AW, double AFrac,
                      double &AShare, bool &AValid);
} // namespace frozen
