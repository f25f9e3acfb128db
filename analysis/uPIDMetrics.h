#pragma once
// Control-quality figures of one loop over a stretch of samples, the setpoint steps that
// split the stretch into transients, and the outlier-resistant span of a series.
// Pure computations; the control error is e = SV - PV throughout.
// Every routine clamps its counts and indexes to the arrays it is given.
#include "model/uDateUtils.h"
#include <QVector>
#include <cstdint>
#include <span>

enum TMetricsAggMode { amAverage, amWorst };

struct TPIDMetrics {
    double MeanErr = 0;
    double Sigma = 0;
    double MaxAbsErr = 0;
    double IAE = 0;
    double ISE = 0;
    double ITAE = 0;
    bool IntegralsValid = false;
    int32_t StepCount = 0;
    double RiseTime = 0;      // s
    double Overshoot = 0;     // %
    double SettleTime = 0;    // s
    double Decay = 0;         // psi = 1 - A3/A1
    bool HasSteps = false;
    bool DecayValid = false;
    double Oscillation = 0;
    bool OscillationValid = false;
    double Steady1 = 0;       // %
    bool Steady1Valid = false;
    double Steady2 = 0;       // %
    bool Steady2Valid = false;
    int32_t Crossings = 0;
    double MVWear = 0;
    bool MVWearValid = false;
};

// Figures of one setpoint transient; every value 0 and every flag false unless measured.
struct TStepResponse {
    double RiseTime = 0;      // s
    bool RiseValid = false;
    double Overshoot = 0;     // %
    bool OvershootValid = false;
    double SettleTime = 0;    // s
    bool SettleValid = false;
    double A1 = 0;            // first significant error extremum, absolute
    double A3 = 0;            // third error extremum, absolute
    bool DecayValid = false;  // A1 and A3 both measured
};

// (AT2 - AT1) in seconds.
inline double DtSeconds(TDateTime AT1, TDateTime AT2) { return (AT2 - AT1) * 86400; }

// Samples where SV jumps to a new, held value, ascending. Steps are stored only while
// AStepCount is within both output arrays (the caller sizes them); AStepCount is the
// number stored.
void DetectSetpointSteps(const QVector<double> &ASV, int AN, QVector<int32_t> &AStepIdx,
                         QVector<double> &AStepSize, int &AStepCount);

// Rise time, overshoot, settling time and the error extrema of the transient
// AFirstIdx..ALastIdx (both inclusive) that follows a step of signed size AStepSize.
void StepResponseMetrics(const QVector<TDateTime> &ATimes, const QVector<double> &APV,
                         const QVector<double> &ASV, double AStepSize, int AFirstIdx,
                         int ALastIdx, TStepResponse &AResult);

// All figures of the first AN samples, the analysed stretch starting at AStartIndex.
// AMV may be empty or shorter (no MV wear then). Views, so that a stretch of longer arrays
// needs no copy; a QVector converts to one.
void CalcPIDMetrics(TPIDMetrics &AM, std::span<const TDateTime> ATimes, std::span<const double> APV,
                    std::span<const double> ASV, std::span<const double> AMV, int AN, int AStartIndex,
                    TMetricsAggMode AAggMode);
// Outlier-resistant span of the first AN values (non-finite values are left out).
double RobustRange(const QVector<double> &AX, int AN);
void RobustRangeMedian(const QVector<double> &AX, int AN, double &ARange, double &AMedian);

// Supporting routines.
// Trailing mean whose window grows over the first AW samples; AY gets AN values.
void MovingAverage(const QVector<double> &AX, int AN, int AW, QVector<double> &AY);
void ErrorStats(const QVector<TDateTime> &ATimes, const QVector<double> &APV,
                const QVector<double> &ASV, int AN, int AStart, double &AMean,
                double &ASigma, double &AMaxAbs);
void IntegralErrors(const QVector<TDateTime> &ATimes, const QVector<double> &APV,
                    const QVector<double> &ASV, int AA, int AB, double &AIAE, double &AISE,
                    double &AITAE);
int CountCrossings(const QVector<double> &APV, const QVector<double> &ASV, int AN, int AStart);
double MVTravel(const QVector<double> &AMV, int AN, int AStart);
// Peaks of PV about its mean over the longest run of constant SV (values and indexes).
void FindConstSVPeaks(const QVector<double> &APV, const QVector<double> &ASV, int AN,
                      QVector<double> &APeaks, QVector<int> &APeakIdx);
void ConstSVOscillation(const QVector<double> &APV, const QVector<double> &ASV, int AN,
                        double &AValue, bool &AValid);
// Sample standard deviation of AX[AEnd - AW + 1 .. AEnd].
double MovingStd(const QVector<double> &AX, int AW, int AEnd);
void SteadyShareByMean(const QVector<double> &AX, int AN, int AW, double AFrac,
                       double &AShare, bool &AValid);
void SteadyShareByStd(const QVector<double> &AX, int AN, int AW, double AFrac,
                      double &AShare, bool &AValid);
// Ascending in-place quicksort of AX[ALow..AHigh].
void QuickSortDoubles(QVector<double> &AX, int ALow, int AHigh);
