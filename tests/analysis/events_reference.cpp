// Event detection as it was before its passes were rewritten (tests only): the reference
// the present DetectEvents must match event for event, bit for bit.
#include "tests/analysis/events_reference.h"
#include <algorithm>
#include <cmath>
#include <utility>

namespace frozen {
namespace {


// Everything one detection pass needs besides the series it looks at.
struct TDetectContext {
    // Times as TDateTime days; every pass turns differences into seconds or minutes.
    const double *Times;
    // The shortest of ACount and the times' length, so every series read here has at least this
    // many values.
    int Count;
    // Runs shorter than this, in seconds, are dropped by the limit and deviation passes.
    double MinDurationSec;
    TPIDEventArray *Events;
};

void AddEvent(TDetectContext &ACtx, const TPIDEvent &AEvent)
{
    TPIDEventArray &list = *ACtx.Events;
    // Grows by doubling from at least 32, so appending many events does not reallocate at each
    // one.
    if (list.size() == list.capacity()) list.reserve(std::max<qsizetype>(32, list.capacity() * 2));
    list.append(AEvent);
}

TPIDEvent MakeEvent(const TDetectContext &ACtx, TPIDEventKind AKind, TTagRole ASeries, int AFirst,
                    int ALast, double AValue, double AThreshold)
{
    TPIDEvent ev;
    ev.Kind = AKind;
    ev.Series = ASeries;
    ev.StartTime = ACtx.Times[AFirst];
    ev.EndTime = ACtx.Times[ALast];
    // Days to seconds; for example, two samples one minute apart give 60.
    ev.Duration = (ev.EndTime - ev.StartTime) * 86400;
    ev.Value = AValue;
    ev.Threshold = AThreshold;
    ev.FirstIndex = AFirst;
    ev.LastIndex = ALast;
    return ev;
}

// Hard range first; the engineering range only for values inside the hard one.
// Comparisons are strict, so a value that is not a number is always in range.
struct TLimitCheck {
    explicit TLimitCheck(const TVarCheck &ACheck)
        : Valid(ValidRangeActive(ACheck)), Limit(LimitRangeActive(ACheck)), C(ACheck) {}

    // The hard bounds are tested before the engineering ones, so a value above both validh and
    // limitmax is classified as ekValidH.
    bool Classify(double AValue, TPIDEventKind &AKind, double &AThreshold) const
    {
        if (Valid) {
            if (AValue > C.validh) {
                AKind = ekValidH;
                AThreshold = C.validh;
                return true;
            }
            if (AValue < C.validl) {
                AKind = ekValidL;
                AThreshold = C.validl;
                return true;
            }
        }
        if (Limit) {
            if (AValue > C.limitmax) {
                AKind = ekControlMax;
                AThreshold = C.limitmax;
                return true;
            }
            if (AValue < C.limitmin) {
                AKind = ekControlMin;
                AThreshold = C.limitmin;
                return true;
            }
        }
        return false;
    }

    bool Valid, Limit;
    TVarCheck C;
};

// For example, with timelimit 0.5 a hard-range run of 30 s or more is escalated; an
// engineering-range run never is.
void EmitLimitEvent(TDetectContext &ACtx, TTagRole ARole, const TVarCheck &ACheck,
                    TPIDEventKind AKind, double AThreshold, double APeak, int AS, int AE)
{
    const double duration = (ACtx.Times[AE] - ACtx.Times[AS]) * 86400;
    if (duration < ACtx.MinDurationSec) return;
    const bool escalated = ACheck.timelimit > 0 && duration >= ACheck.timelimit * 60 &&
                           (AKind == ekValidH || AKind == ekValidL);
    TPIDEvent ev = MakeEvent(ACtx, AKind, ARole, AS, AE, APeak, AThreshold);
    ev.Severity = ::SeverityOf(AKind, escalated, APeak, AThreshold);
    AddEvent(ACtx, ev);
    if (escalated) {
        // The copy keeps the same span and peak but gives timelimit, in minutes, as its threshold.
        ev.Kind = ekBadMeas;
        ev.Severity = sevCritical;
        ev.Threshold = ACheck.timelimit;
        AddEvent(ACtx, ev);
    }
}

void DetectLimitEvents(TDetectContext &ACtx, TTagRole ARole, const double *AX, const TVarCheck &ACheck)
{
    const TLimitCheck limits(ACheck);
    if (!limits.Valid && !limits.Limit) return;
    bool open = false;
    int start = 0;
    TPIDEventKind kind = ekValidH;
    double threshold = 0, peak = 0;
    for (int i = 0; i < ACtx.Count; ++i) {
        TPIDEventKind k = ekValidH;
        double t = 0;
        const bool violates = limits.Classify(AX[i], k, t);
        // A run ends when the kind changes, for example from ekValidH to ekControlMax as a value
        // falls from 85 to 70 with validh 80 and limitmax 66; the branch below then opens the next
        // run at i.
        if (open && violates && k != kind) {
            EmitLimitEvent(ACtx, ARole, ACheck, kind, threshold, peak, start, i - 1);
            open = false;
        }
        if (violates && !open) {
            open = true;
            start = i;
            kind = k;
            threshold = t;
            peak = AX[i];
        } else if (violates) {
            // The peak is the highest value for upper bounds and the lowest for lower ones.
            if (kind == ekValidH || kind == ekControlMax) {
                if (AX[i] > peak) peak = AX[i];
            } else if (AX[i] < peak) {
                peak = AX[i];
            }
        } else if (open) {
            EmitLimitEvent(ACtx, ARole, ACheck, kind, threshold, peak, start, i - 1);
            open = false;
        }
    }
    // A run still open at the end closes on the last sample.
    if (open) EmitLimitEvent(ACtx, ARole, ACheck, kind, threshold, peak, start, ACtx.Count - 1);
}

void DetectFreezeEvents(TDetectContext &ACtx, TTagRole ARole, const double *AX, const TVarCheck &ACheck)
{
    // The negated comparison also returns when timermindev is not a number.
    if (!ACheck.usefreze || !(ACheck.timermindev > 0)) return;
    const double minimum = ACheck.timermindev * 60;
    auto judge = [&](int AS, int AE) {
        const double d = (ACtx.Times[AE] - ACtx.Times[AS]) * 86400;
        // A single-sample run lasts 0 s, so it never passes, because minimum is above 0 here.
        if (d >= minimum) {
            // The value reported is the first sample of the run.
            TPIDEvent ev = MakeEvent(ACtx, ekFreze, ARole, AS, AE, AX[AS], ACheck.mindev);
            ev.Severity = ::SeverityOf(ekFreze, false, ev.Value, ev.Threshold);
            AddEvent(ACtx, ev);
        }
    };
    int start = 0;
    for (int i = 1; i < ACtx.Count; ++i) {
        // A step that is not a number keeps the run going.
        if (std::fabs(AX[i] - AX[i - 1]) > ACheck.mindev) {
            judge(start, i - 1);
            start = i;
        }
    }
    // The last run is judged too, ending on the last sample.
    judge(start, ACtx.Count - 1);
}

void DetectRateEvents(TDetectContext &ACtx, TTagRole ARole, const double *AX, const TVarCheck &ACheck)
{
    if (!ACheck.useaccel || !(ACheck.maxdev > 0)) return;
    for (int i = 1; i < ACtx.Count; ++i) {
        // Days to minutes, so maxdev is a change per minute.
        const double dt = (ACtx.Times[i] - ACtx.Times[i - 1]) * 1440;
        // Samples with equal or decreasing times, or with times that are not numbers, are skipped,
        // which avoids dividing by zero.
        if (!(dt > 0)) continue;
        const double rate = std::fabs(AX[i] - AX[i - 1]) / dt;
        if (rate > ACheck.maxdev) {
            // The event spans just the two samples of the step.
            TPIDEvent ev = MakeEvent(ACtx, ekAcceleration, ARole, i - 1, i, rate, ACheck.maxdev);
            ev.Severity = ::SeverityOf(ekAcceleration, false, rate, ACheck.maxdev);
            AddEvent(ACtx, ev);
        }
    }
}

void DetectDeviationEvents(TDetectContext &ACtx, const double *APV, const double *ASV,
                           const TTagVariable &ATag)
{
    const double limit = ATag.EffectiveErrDev();
    if (!(limit > 0)) return;
    // errtime is in minutes; a negative value is treated as 0.
    double minimum = ATag.errtime() * 60;
    if (minimum < 0) minimum = 0;
    auto emitRun = [&](int AS, int AE, double APeak) {
        const double duration = (ACtx.Times[AE] - ACtx.Times[AS]) * 86400;
        // A run must last both the deviation time and the context's minimum.
        if (duration < minimum || duration < ACtx.MinDurationSec) return;
        TPIDEvent ev = MakeEvent(ACtx, ekErrDev, rolePV, AS, AE, APeak, limit);
        ev.Severity = ::SeverityOf(ekErrDev, false, APeak, limit);
        AddEvent(ACtx, ev);
    };
    bool open = false;
    int start = 0;
    double peak = 0;
    for (int i = 0; i < ACtx.Count; ++i) {
        // A NaN deviation is never above the limit, so it closes an open run.
        const double dev = std::fabs(ASV[i] - APV[i]);
        if (dev > limit) {
            if (!open) {
                open = true;
                start = i;
                peak = dev;
            } else if (dev > peak) {
                peak = dev;
            }
        } else if (open) {
            emitRun(start, i - 1, peak);
            open = false;
        }
    }
    if (open) emitRun(start, ACtx.Count - 1, peak);
}

void DetectDataGaps(TDetectContext &ACtx, const TTagVariable &ATag)
{
    // A negative timed is not caught here.
    if (ATag.timed == 0) return;
    // A gap counts only when it is longer than five sample intervals, in seconds.
    const double threshold = 5.0 * ATag.timed;
    for (int i = 1; i < ACtx.Count; ++i) {
        const double gap = (ACtx.Times[i] - ACtx.Times[i - 1]) * 86400;
        if (gap > threshold) {
            TPIDEvent ev = MakeEvent(ACtx, ekDataGap, rolePV, i - 1, i, gap, threshold);
            ev.Duration = gap;
            ev.Severity = ::SeverityOf(ekDataGap, false, gap, threshold);
            AddEvent(ACtx, ev);
        }
    }
}

} // namespace

void DetectEvents(TPIDEventArray &AEvents, const QVector<TDateTime> &ATimes,
                  const QVector<double> &APV, const QVector<double> &ASV,
                  double AMinDurationSec, const QVector<double> &AMV, int ACount,
                  const TTagVariable *ATag)
{
    // Cleared first, so each early return leaves the array empty.
    AEvents.clear();
    if (!ATag || ACount < 2) return;
    const int count = static_cast<int>(std::min<qsizetype>(ACount, ATimes.size()));
    if (count < 2) return;
    TDetectContext ctx{ATimes.constData(), count, AMinDurationSec, &AEvents};
    AEvents.reserve(32);

    // Indexed by role, so the order must match TTagRole's values.
    const QVector<double> *series[TagRoleCount] = {&APV, &ASV, &AMV};
    for (int r = 0; r < TagRoleCount; ++r) {
        const QVector<double> &x = *series[r];
        // A series with fewer values than count is skipped entirely, not checked in part.
        if (x.isEmpty() || x.size() < count) continue;
        const TTagRole role = static_cast<TTagRole>(r);
        const TVarCheck check = ATag->GetCheck(role);
        DetectLimitEvents(ctx, role, x.constData(), check);
        DetectFreezeEvents(ctx, role, x.constData(), check);
        DetectRateEvents(ctx, role, x.constData(), check);
    }
    // The deviation check needs both PV and SV to be long enough.
    if (APV.size() >= count && ASV.size() >= count)
        DetectDeviationEvents(ctx, APV.constData(), ASV.constData(), *ATag);
    DetectDataGaps(ctx, *ATag);

    // Frees the room left over from the reserve and any doubling.
    AEvents.squeeze();
    // Events are appended pass by pass, so they are sorted by start time only at the end.
    if (AEvents.size() >= 2) ::SortEventsByStart(AEvents);
}

} // namespace frozen
