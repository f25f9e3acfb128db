#pragma once
// Events of one control loop over a stretch of its history: hard-range and engineering
// limit violations, bad measurements, frozen values, too fast changes, lasting control
// deviation and data gaps. Pure computation over arrays.
#include "model/uDateUtils.h"
#include "model/uTagVariable.h"
#include <QString>
#include <QVector>
#include <cstdint>
#include <functional>

enum TPIDEventKind {
    ekValidH,
    ekValidL,
    ekControlMax,
    ekControlMin,
    ekBadMeas,
    ekFreze,
    ekAcceleration,
    ekErrDev,
    ekDataGap
};

enum TEventSeverity { sevInfo, sevWarning, sevCritical };

struct TPIDEvent {
    TPIDEventKind Kind = ekValidH;
    TTagRole Series = rolePV;
    TEventSeverity Severity = sevWarning;
    TDateTime StartTime = 0;
    TDateTime EndTime = 0;
    double Duration = 0;      // s
    double Value = 0;
    double Threshold = 0;
    int32_t FirstIndex = 0;
    int32_t LastIndex = 0;
};

using TPIDEventArray = QVector<TPIDEvent>;

// Called between two chunks of a long detection (every Samples samples of each pass and of
// the sort), so that a progress display can give the event loop a turn; the events found do
// not depend on it. Returning false ends the detection there.
struct TDetectTurn {
    std::function<bool()> Turn;
    int Samples = 65536;
};

// Replaces AEvents with the events found in the first ACount samples, sorted by start.
// AMV may be empty; a series shorter than ACount is not examined. ATag may be null. False
// when ATurn ended it early: AEvents then holds only part of the events, unsorted.
bool DetectEvents(TPIDEventArray &AEvents, const QVector<TDateTime> &ATimes,
                  const QVector<double> &APV, const QVector<double> &ASV,
                  double AMinDurationSec, const QVector<double> &AMV, int ACount,
                  const TTagVariable *ATag, const TDetectTurn &ATurn = {});

TEventSeverity SeverityOf(TPIDEventKind AKind, bool AEscalated, double AValue, double AThreshold);
QString EventKindText(TPIDEventKind AKind);
QString SeverityText(TEventSeverity ASeverity);

// In-place quicksort on StartTime (not stable). Events whose start is not a finite
// number are moved behind the others, in their order, and take no part in the sort.
void SortEventsByStart(TPIDEventArray &AEvents);
