#include "analysis/uErrorDetect.h"
#include "analysis/uLanePair.h"
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// Everything one detection pass needs besides the series it looks at.
struct TDetectContext {
    const double *Times;
    int Count;
    double MinDurationSec;
    TPIDEventArray *Events;
    const TDetectTurn *Turn;
    bool Stopped = false;

    // Where the chunk that starts at AI ends.
    int ChunkEnd(int AI) const { return Count - AI > Chunk() ? AI + Chunk() : Count; }
    int Chunk() const { return Turn->Turn && Turn->Samples > 1 ? Turn->Samples : Count; }
    // Between two chunks: false once the detection is to end.
    bool Next()
    {
        if (!Stopped && Turn->Turn && !Turn->Turn()) Stopped = true;
        return !Stopped;
    }
};

void AddEvent(TDetectContext &ACtx, const TPIDEvent &AEvent)
{
    TPIDEventArray &list = *ACtx.Events;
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

void EmitLimitEvent(TDetectContext &ACtx, TTagRole ARole, const TVarCheck &ACheck,
                    TPIDEventKind AKind, double AThreshold, double APeak, int AS, int AE)
{
    const double duration = (ACtx.Times[AE] - ACtx.Times[AS]) * 86400;
    if (duration < ACtx.MinDurationSec) return;
    const bool escalated = ACheck.timelimit > 0 && duration >= ACheck.timelimit * 60 &&
                           (AKind == ekValidH || AKind == ekValidL);
    TPIDEvent ev = MakeEvent(ACtx, AKind, ARole, AS, AE, APeak, AThreshold);
    ev.Severity = SeverityOf(AKind, escalated, APeak, AThreshold);
    AddEvent(ACtx, ev);
    if (escalated) {
        ev.Kind = ekBadMeas;
        ev.Severity = sevCritical;
        ev.Threshold = ACheck.timelimit;
        AddEvent(ACtx, ev);
    }
}

// Advances AI over the samples for which APair (lane bits of two values) and AOne (one
// value) hold, four at a time while all do, and keeps the run's peak in APeak (it holds
// the run's first value): the larger value when Upward, else the smaller, the earlier of
// equal ones.
template <bool Upward, class TPairTest, class TOneTest>
void ExtendRun(const double *AX, int ACount, int &AI, double &APeak, TPairTest APair, TOneTest AOne)
{
    auto beats = [](double AValue, double APeakSoFar) {
        return Upward ? AValue > APeakSoFar : AValue < APeakSoFar;
    };
    auto better = [](TPair AA, TPair AB) { return Upward ? MaxPair(AA, AB) : MinPair(AA, AB); };
    const int first = AI;
    // Two running peaks, so that neither waits for the other.
    TPair lanes = Splat(APeak), lanes2 = lanes;
    while (AI + 3 < ACount) {
        const TPair v = LoadPair(AX + AI), w = LoadPair(AX + AI + 2);
        if ((APair(v) & APair(w)) != 3) break;
        lanes = better(lanes, v);
        lanes2 = better(lanes2, w);
        AI += 4;
    }
    lanes = better(lanes, lanes2);
    double peak = beats(lanes[1], lanes[0]) ? lanes[1] : lanes[0];
    for (; AI < ACount && AOne(AX[AI]); ++AI)
        if (beats(AX[AI], peak)) peak = AX[AI];
    // Equal values have equal bits but for zeros of both signs, where the earliest one
    // stands: such a peak is taken again in order.
    if (peak == 0) {
        peak = AX[first - 1];
        for (int j = first; j < AI; ++j)
            if (beats(AX[j], peak)) peak = AX[j];
    }
    APeak = peak;
}

void DetectLimitEvents(TDetectContext &ACtx, TTagRole ARole, const double *AX, const TVarCheck &ACheck)
{
    const TLimitCheck limits(ACheck);
    if (!limits.Valid && !limits.Limit) return;
    const TVarCheck &c = ACheck;
    // In range means not above the lowest active upper bound and not below the highest
    // active lower bound (a value that is not a number is neither).
    double upper = std::numeric_limits<double>::infinity(), lower = -upper;
    if (limits.Valid) {
        upper = c.validh;
        lower = c.validl;
    }
    if (limits.Limit) {
        upper = std::min(upper, c.limitmax);
        lower = std::max(lower, c.limitmin);
    }
    // Outside the hard range (never, when it is off).
    const double hardHigh = limits.Valid ? c.validh : std::numeric_limits<double>::infinity();
    const double hardLow = limits.Valid ? c.validl : -std::numeric_limits<double>::infinity();
    const TPair up = Splat(upper), low = Splat(lower);
    const TPair validh = Splat(c.validh), validl = Splat(c.validl);
    const TPair limitmax = Splat(c.limitmax), limitmin = Splat(c.limitmin);
    const TPair hardUp = Splat(hardHigh), hardDown = Splat(hardLow);
    auto hard = [&](double v) { return v > hardHigh || v < hardLow; };
    // Lane bits of the values within the hard range (numbers only). Masks are combined as
    // lane bits: combined as vectors they cost a conversion each.
    auto softPair = [&](TPair v) { return LaneBits(v <= hardUp) & LaneBits(v >= hardDown); };
    const int n = ACtx.Count;
    int i = 0;
    int turnAt = ACtx.ChunkEnd(0);
    for (;;) {
        // The pairs in range are passed over a chunk at a time.
        for (;;) {
            const int stop = std::min(n, turnAt);
            for (; i + 1 < stop; i += 2) {
                const TPair v = LoadPair(AX + i);
                if ((LaneBits(v > up) | LaneBits(v < low)) != 0) break;
            }
            if (i + 1 < stop || stop >= n) break;
            if (!ACtx.Next()) return;
            turnAt = ACtx.ChunkEnd(i);
        }
        while (i < n && !(AX[i] > upper) && !(AX[i] < lower)) ++i;
        if (i >= n) return;
        // A run: the samples that classify as this one does.
        TPIDEventKind kind = ekValidH;
        double threshold = 0;
        limits.Classify(AX[i], kind, threshold);
        const int start = i;
        double peak = AX[i];
        ++i;
        switch (kind) {
        case ekValidH:
            ExtendRun<true>(AX, n, i, peak, [&](TPair v) { return LaneBits(v > validh); },
                            [&](double v) { return v > c.validh; });
            break;
        case ekValidL:
            ExtendRun<false>(AX, n, i, peak, [&](TPair v) { return LaneBits(v < validl); },
                             [&](double v) { return v < c.validl; });
            break;
        case ekControlMax:
            ExtendRun<true>(AX, n, i, peak,
                            [&](TPair v) { return LaneBits(v > limitmax) & softPair(v); },
                            [&](double v) { return v > c.limitmax && !hard(v); });
            break;
        default:
            ExtendRun<false>(AX, n, i, peak,
                             [&](TPair v) { return LaneBits(v < limitmin) & softPair(v); },
                             [&](double v) { return v < c.limitmin && !hard(v); });
            break;
        }
        EmitLimitEvent(ACtx, ARole, ACheck, kind, threshold, peak, start, i - 1);
        if (i >= turnAt) {
            if (!ACtx.Next()) return;
            turnAt = ACtx.ChunkEnd(i);
        }
    }
}

void DetectFreezeEvents(TDetectContext &ACtx, TTagRole ARole, const double *AX, const TVarCheck &ACheck)
{
    if (!ACheck.usefreze || !(ACheck.timermindev > 0)) return;
    const double minimum = ACheck.timermindev * 60;
    auto judge = [&](int AS, int AE) {
        const double d = (ACtx.Times[AE] - ACtx.Times[AS]) * 86400;
        if (d >= minimum) {
            TPIDEvent ev = MakeEvent(ACtx, ekFreze, ARole, AS, AE, AX[AS], ACheck.mindev);
            ev.Severity = SeverityOf(ekFreze, false, ev.Value, ev.Threshold);
            AddEvent(ACtx, ev);
        }
    };
    int start = 0;
    // A step that is not a number keeps the run going. A run of one sample lasts 0 s,
    // never the (positive) minimum, so it is not judged.
    auto step = [&](int AI) {
        if (std::fabs(AX[AI] - AX[AI - 1]) > ACheck.mindev) {
            if (start < AI - 1) judge(start, AI - 1);
            start = AI;
        }
    };
    // Two steps at a time: both within mindev, or both beyond it right after a run of
    // one, change nothing that needs a look.
    const TPair mindev = Splat(ACheck.mindev);
    int i = 1;
    while (i + 1 < ACtx.Count) {
        for (const int stop = ACtx.ChunkEnd(i); i + 1 < stop; i += 2) {
            // Short runs are frequent in noisy data; their times are fetched ahead.
            __builtin_prefetch(ACtx.Times + i + 64);
            const int beyond = LaneBits(AbsPair(LoadPair(AX + i) - LoadPair(AX + i - 1)) > mindev);
            if (beyond == 0) continue;
            if (beyond == 3 && start >= i - 1) {
                start = i + 1;
                continue;
            }
            step(i);
            step(i + 1);
        }
        if (!ACtx.Next()) return;
    }
    for (; i < ACtx.Count; ++i) step(i);
    judge(start, ACtx.Count - 1);
}

void DetectRateEvents(TDetectContext &ACtx, TTagRole ARole, const double *AX, const TVarCheck &ACheck)
{
    if (!ACheck.useaccel || !(ACheck.maxdev > 0)) return;
    const double maxdev = ACheck.maxdev;
    const double *t = ACtx.Times;
    auto step = [&](int AI) {
        const double dt = (t[AI] - t[AI - 1]) * 1440;
        if (!(dt > 0)) return;
        const double rate = std::fabs(AX[AI] - AX[AI - 1]) / dt;
        if (rate > maxdev) {
            TPIDEvent ev = MakeEvent(ACtx, ekAcceleration, ARole, AI - 1, AI, rate, maxdev);
            ev.Severity = SeverityOf(ekAcceleration, false, rate, maxdev);
            AddEvent(ACtx, ev);
        }
    };
    // A step below maxdev * dt by far more than the rounding of either product cannot give
    // a rate above maxdev: pairs of such steps (or of steps with dt <= 0) are passed over
    // without the division. The bound holds only for products in the normal range.
    constexpr double normalMin = std::numeric_limits<double>::min();
    constexpr double normalMax = std::numeric_limits<double>::max();
    double perMinute = maxdev * (1 - 1.0 / (1 << 20));
    if (!(perMinute >= normalMin && perMinute <= normalMax)) perMinute = 0;
    const TPair limit = Splat(perMinute);
    int i = 1;
    while (i + 1 < ACtx.Count) {
        for (const int stop = ACtx.ChunkEnd(i); i + 1 < stop; i += 2) {
            const TPair dt = (LoadPair(t + i) - LoadPair(t + i - 1)) * Splat(1440);
            const TPair change = AbsPair(LoadPair(AX + i) - LoadPair(AX + i - 1));
            const TPair bound = limit * dt;
            const int below = LaneBits(change < bound) & LaneBits(bound >= Splat(normalMin)) &
                              LaneBits(bound <= Splat(normalMax));
            if ((below | (LaneBits(dt > Splat(0)) ^ 3)) == 3) continue;
            step(i);
            step(i + 1);
        }
        if (!ACtx.Next()) return;
    }
    for (; i < ACtx.Count; ++i) step(i);
}

void DetectDeviationEvents(TDetectContext &ACtx, const double *APV, const double *ASV,
                           const TTagVariable &ATag)
{
    const double limit = ATag.EffectiveErrDev();
    if (!(limit > 0)) return;
    double minimum = ATag.errtime() * 60;
    if (minimum < 0) minimum = 0;
    auto emitRun = [&](int AS, int AE, double APeak) {
        const double duration = (ACtx.Times[AE] - ACtx.Times[AS]) * 86400;
        if (duration < minimum || duration < ACtx.MinDurationSec) return;
        TPIDEvent ev = MakeEvent(ACtx, ekErrDev, rolePV, AS, AE, APeak, limit);
        ev.Severity = SeverityOf(ekErrDev, false, APeak, limit);
        AddEvent(ACtx, ev);
    };
    bool open = false;
    int start = 0;
    double peak = 0;
    for (int i = 0; i < ACtx.Count;) {
        for (const int stop = ACtx.ChunkEnd(i); i < stop; ++i) {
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
        if (i < ACtx.Count && !ACtx.Next()) return;
    }
    if (open) emitRun(start, ACtx.Count - 1, peak);
}

void DetectDataGaps(TDetectContext &ACtx, const TTagVariable &ATag)
{
    if (ATag.timed == 0) return;
    const double threshold = 5.0 * ATag.timed;
    const double *t = ACtx.Times;
    auto step = [&](int AI) {
        const double gap = (t[AI] - t[AI - 1]) * 86400;
        if (gap > threshold) {
            TPIDEvent ev = MakeEvent(ACtx, ekDataGap, rolePV, AI - 1, AI, gap, threshold);
            ev.Duration = gap;
            ev.Severity = SeverityOf(ekDataGap, false, gap, threshold);
            AddEvent(ACtx, ev);
        }
    };
    int i = 1;
    while (i + 1 < ACtx.Count) {
        for (const int stop = ACtx.ChunkEnd(i); i + 1 < stop; i += 2) {
            const TPair gap = (LoadPair(t + i) - LoadPair(t + i - 1)) * Splat(86400);
            if (LaneBits(gap > Splat(threshold)) == 0) continue;
            step(i);
            step(i + 1);
        }
        if (!ACtx.Next()) return;
    }
    for (; i < ACtx.Count; ++i) step(i);
}

// Counts the events partitioned so far and turns every chunk of them.
struct TSortTurn {
    const TDetectTurn *Turn;
    qint64 Done = 0;
    bool Stopped = false;
    bool Next(int AEvents)
    {
        if (!Turn->Turn || Stopped) return !Stopped;
        Done += AEvents;
        if (Done < std::max(Turn->Samples, 2)) return true;
        Done = 0;
        Stopped = !Turn->Turn();
        return !Stopped;
    }
};

void QuickSortEvents(TPIDEvent *AEvents, int ALow, int AHigh, TSortTurn &ATurn)
{
    // The smaller part is sorted by recursion, the larger one by the loop: the same
    // partitions as plain recursion, with a stack depth bounded by log n.
    while (ALow < AHigh) {
        if (!ATurn.Next(AHigh - ALow + 1)) return;
        const double pivot = AEvents[ALow + (AHigh - ALow) / 2].StartTime;
        int i = ALow, j = AHigh;
        do {
            while (AEvents[i].StartTime < pivot) ++i;
            while (pivot < AEvents[j].StartTime) --j;
            if (i <= j) {
                std::swap(AEvents[i], AEvents[j]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (j - ALow < AHigh - i) {
            if (ALow < j) QuickSortEvents(AEvents, ALow, j, ATurn);
            ALow = i;
        } else {
            if (i < AHigh) QuickSortEvents(AEvents, i, AHigh, ATurn);
            AHigh = j;
        }
    }
}

} // namespace

TEventSeverity SeverityOf(TPIDEventKind AKind, bool AEscalated, double AValue, double AThreshold)
{
    switch (AKind) {
    case ekValidH:
    case ekValidL:
        return AEscalated ? sevCritical : sevWarning;
    case ekControlMax:
    case ekControlMin:
    case ekAcceleration:
        return sevWarning;
    case ekBadMeas:
    case ekFreze:
        return sevCritical;
    case ekErrDev:
        return (AThreshold > 0 && std::fabs(AValue) >= 2 * AThreshold) ? sevCritical : sevWarning;
    case ekDataGap:
        return sevInfo;
    }
    return sevWarning;
}

QString EventKindText(TPIDEventKind AKind)
{
    switch (AKind) {
    case ekValidH: return QStringLiteral("Выше жёсткой границы");
    case ekValidL: return QStringLiteral("Ниже жёсткой границы");
    case ekControlMax: return QStringLiteral("Выше инж. максимума");
    case ekControlMin: return QStringLiteral("Ниже инж. минимума");
    case ekBadMeas: return QStringLiteral("Недостоверное измерение");
    case ekFreze: return QStringLiteral("Значение не меняется");
    case ekAcceleration: return QStringLiteral("Скорость изменения выше нормы");
    case ekErrDev: return QStringLiteral("Отклонение регулирования");
    case ekDataGap: return QStringLiteral("Разрыв данных");
    }
    return QString();
}

QString SeverityText(TEventSeverity ASeverity)
{
    switch (ASeverity) {
    case sevInfo: return QStringLiteral("Инфо");
    case sevWarning: return QStringLiteral("Предупреждение");
    case sevCritical: return QStringLiteral("Критично");
    }
    return QString();
}

namespace {
bool SortEvents(TPIDEventArray &AEvents, const TDetectTurn &ATurn)
{
    // A start that is not a number has no place in the order: such events go last.
    auto finiteEnd = std::stable_partition(AEvents.begin(), AEvents.end(),
                                           [](const TPIDEvent &e) { return std::isfinite(e.StartTime); });
    const int n = static_cast<int>(finiteEnd - AEvents.begin());
    TSortTurn turn{&ATurn};
    if (n >= 2) QuickSortEvents(AEvents.data(), 0, n - 1, turn);
    return !turn.Stopped;
}
} // namespace

void SortEventsByStart(TPIDEventArray &AEvents)
{
    SortEvents(AEvents, TDetectTurn());
}

bool DetectEvents(TPIDEventArray &AEvents, const QVector<TDateTime> &ATimes,
                  const QVector<double> &APV, const QVector<double> &ASV,
                  double AMinDurationSec, const QVector<double> &AMV, int ACount,
                  const TTagVariable *ATag, const TDetectTurn &ATurn)
{
    AEvents.clear();
    if (!ATag || ACount < 2) return true;
    const int count = static_cast<int>(std::min<qsizetype>(ACount, ATimes.size()));
    if (count < 2) return true;
    TDetectContext ctx{ATimes.constData(), count, AMinDurationSec, &AEvents, &ATurn};
    AEvents.reserve(32);

    const QVector<double> *series[TagRoleCount] = {&APV, &ASV, &AMV};
    for (int r = 0; r < TagRoleCount; ++r) {
        const QVector<double> &x = *series[r];
        if (x.isEmpty() || x.size() < count) continue;
        const TTagRole role = static_cast<TTagRole>(r);
        const TVarCheck check = ATag->GetCheck(role);
        DetectLimitEvents(ctx, role, x.constData(), check);
        if (ctx.Stopped) return false;
        DetectFreezeEvents(ctx, role, x.constData(), check);
        if (ctx.Stopped) return false;
        DetectRateEvents(ctx, role, x.constData(), check);
        if (ctx.Stopped) return false;
    }
    if (APV.size() >= count && ASV.size() >= count)
        DetectDeviationEvents(ctx, APV.constData(), ASV.constData(), *ATag);
    if (ctx.Stopped) return false;
    DetectDataGaps(ctx, *ATag);
    if (ctx.Stopped) return false;

    AEvents.squeeze();
    return AEvents.size() < 2 || SortEvents(AEvents, ATurn);
}
