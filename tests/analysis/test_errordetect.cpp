/*
 * These tests check the event detection on a loop's PV, SV and MV series: runs outside the hard
 * and engineering ranges with escalation, frozen values, excessive rate, control deviation and
 * data gaps. They also cover the severity table, the kind and severity texts, and the sort by
 * start time. Check drives the table cases: it quiets a tag, lets the case's Setup switch on what
 * it needs, runs DetectEvents, then sorts the found and the expected events by the same key and
 * compares them field by field. Times step by 1/1024 day, so every duration and rate comes out
 * exact.
 */
#include "analysis/uErrorDetect.h"
#include <gtest/gtest.h>
#include <cmath>
#include <algorithm>
#include <functional>
#include <tuple>
#include <limits>
#include <vector>

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
// One sample every 1/1024 day: 84.375 s, 1.40625 min, so every duration is exact.
const double Step = 1.0 / 1024;
// 86400 / 1024 = 84.375 seconds, and 84.375 / 60 = 1.40625 minutes.
const double StepSec = 84.375;
const double StepMin = 1.40625;

// Builds a vector from a brace list so that table rows stay short.
QVector<double> V(std::initializer_list<double> AList) { return QVector<double>(AList); }

// Sample i sits i steps after day 45000, so two samples are 2 × 84.375 s apart.
QVector<TDateTime> Even(int ACount)
{
    QVector<TDateTime> t(ACount);
    for (int i = 0; i < ACount; ++i) t[i] = 45000 + i * Step;
    return t;
}

// Loop variable with every check off.
TTagVariable Quiet()
{
    // Every role's checks are off, the time limits are 0, timed is 0 and the deviation threshold
    // and time are 0, so only what a case's Setup turns on can report.
    TTagVariable tag;
    for (int r = 0; r < TagRoleCount; ++r) {
        TVarCheck c = tag.GetCheck(static_cast<TTagRole>(r));
        c.usevalid = c.uselimit = c.usefreze = c.useaccel = false;
        c.timelimit = 0;
        tag.SetCheck(static_cast<TTagRole>(r), c);
    }
    tag.timed = 0;
    tag.errdevpercent = false;
    tag.SetErrDev(0);
    tag.SetErrTime(0);
    return tag;
}

// Turns on the hard range validl..validh and the engineering range limitmin..limitmax; ATimeLimit
// is in minutes, matching the 2 × StepMin escalation case.
void Ranges(TTagVariable &ATag, TTagRole ARole, double AValidL, double AValidH, double ALimitMin,
            double ALimitMax, double ATimeLimit = 0)
{
    TVarCheck c = ATag.GetCheck(ARole);
    c.usevalid = c.uselimit = true;
    c.validl = AValidL;
    c.validh = AValidH;
    c.limitmin = ALimitMin;
    c.limitmax = ALimitMax;
    c.timelimit = ATimeLimit;
    ATag.SetCheck(ARole, c);
}

// First and Last are sample indices; Check derives the expected start and end times from them
// through the times.
struct Expect {
    TPIDEventKind Kind;
    TTagRole Series;
    TEventSeverity Severity;
    int First, Last;
    double Value, Threshold;
};

// SV and MV may be left empty when a case does not use them; MinDuration is in seconds, as the
// StepSec + 1 case shows.
struct EventCase {
    const char *Name;
    std::function<void(TTagVariable &)> Setup;
    QVector<double> PV, SV, MV;
    double MinDuration;
    std::vector<Expect> Events;
    QVector<TDateTime> Times = {};   // evenly spaced when empty
};

void Check(const EventCase &c)
{
    SCOPED_TRACE(c.Name);
    TTagVariable tag = Quiet();
    c.Setup(tag);
    // The count comes from PV's length, which is also the length of the even times.
    const int n = static_cast<int>(c.PV.size());
    const QVector<TDateTime> t = c.Times.isEmpty() ? Even(n) : c.Times;
    TPIDEventArray ev;
    // A stale entry: if DetectEvents did not clear its output first, the size check below would
    // fail.
    ev.append(TPIDEvent());   // always replaced
    DetectEvents(ev, t, c.PV, c.SV, c.MinDuration, c.MV, n, &tag);
    ASSERT_EQ(ev.size(), static_cast<qsizetype>(c.Events.size()));
    // The order by start time is checked on the raw output, before the re-sort used for
    // comparison.
    for (int k = 1; k < ev.size(); ++k) EXPECT_LE(ev[k - 1].StartTime, ev[k].StartTime);
    // Events with the same start come in no defined order: compare them by kind and series.
    auto key = [](double AStart, TPIDEventKind AKind, TTagRole ASeries) {
        return std::make_tuple(AStart, static_cast<int>(AKind), static_cast<int>(ASeries));
    };
    // Both sides are sorted with one key (start, kind, series), so events sharing a start line up.
    std::stable_sort(ev.begin(), ev.end(), [&](const TPIDEvent &a, const TPIDEvent &b) {
        return key(a.StartTime, a.Kind, a.Series) < key(b.StartTime, b.Kind, b.Series);
    });
    std::vector<Expect> expected = c.Events;
    std::stable_sort(expected.begin(), expected.end(), [&](const Expect &a, const Expect &b) {
        return key(t[a.First], a.Kind, a.Series) < key(t[b.First], b.Kind, b.Series);
    });
    for (int k = 0; k < ev.size(); ++k) {
        SCOPED_TRACE(k);
        const Expect &x = expected[k];
        const TPIDEvent &e = ev[k];
        EXPECT_EQ(e.Kind, x.Kind);
        EXPECT_EQ(e.Series, x.Series);
        EXPECT_EQ(e.Severity, x.Severity);
        EXPECT_EQ(e.FirstIndex, x.First);
        EXPECT_EQ(e.LastIndex, x.Last);
        // Exact equality holds because start and end are taken straight from the times array.
        EXPECT_EQ(e.StartTime, t[x.First]);
        EXPECT_EQ(e.EndTime, t[x.Last]);
        EXPECT_DOUBLE_EQ(e.Value, x.Value);
        EXPECT_DOUBLE_EQ(e.Threshold, x.Threshold);
    }
}

QVector<double> Const(double AValue, int ACount) { return QVector<double>(ACount, AValue); }

} // namespace

TEST(DetectEvents, LimitRuns)
{
    // Hard range 0..100, engineering range 20..80, with the given escalation time in minutes.
    auto pvRanges = [](double ATimeLimit) {
        return [=](TTagVariable &t) { Ranges(t, rolePV, 0, 100, 20, 80, ATimeLimit); };
    };
    // Value is the run's extreme and Threshold the bound it crossed: in the first case 120 and 130
    // exceed 100, giving ValidH over 1..2 with value 130; then 90 and 85 exceed only 80, giving
    // ControlMax over 3..4 with value 90.
    const EventCase cases[] = {
        // Above both bounds gives only the hard event; back inside the hard range but above
        // the engineering maximum a new run starts.
        {"hard then engineering", pvRanges(0), V({50, 120, 130, 90, 85, 50}), {}, {}, 0,
         {{ekValidH, rolePV, sevWarning, 1, 2, 130, 100},
          {ekControlMax, rolePV, sevWarning, 3, 4, 90, 80}}},
        {"below, single sample below minimum", pvRanges(0), V({50, -5, -10, -3, 10, 50}), {}, {}, 0,
         {{ekValidL, rolePV, sevWarning, 1, 3, -10, 0},
          {ekControlMin, rolePV, sevWarning, 4, 4, 10, 20}}},
        {"run to the last sample", pvRanges(0), V({50, 50, 101}), {}, {}, 0,
         {{ekValidH, rolePV, sevWarning, 2, 2, 101, 100}}},
        {"hard above straight to hard below", pvRanges(0), V({101, -1}), {}, {}, 0,
         {{ekValidH, rolePV, sevWarning, 0, 0, 101, 100},
          {ekValidL, rolePV, sevWarning, 1, 1, -1, 0}}},
        // Two steps last exactly 2 x 1.40625 minutes: escalated.
        {"escalated at exactly timelimit", pvRanges(2 * StepMin), V({50, 120, 125, 120, 50}), {}, {}, 0,
         {{ekValidH, rolePV, sevCritical, 1, 3, 125, 100},
          {ekBadMeas, rolePV, sevCritical, 1, 3, 125, 2 * StepMin}}},
        {"one step short of timelimit", pvRanges(2 * StepMin), V({50, 120, 120, 50}), {}, {}, 0,
         {{ekValidH, rolePV, sevWarning, 1, 2, 120, 100}}},
        {"engineering runs never escalate", pvRanges(StepMin), V({50, 90, 90, 90, 50}), {}, {}, 0,
         {{ekControlMax, rolePV, sevWarning, 1, 3, 90, 80}}},
        {"minimum duration drops short runs", pvRanges(0), V({50, 120, 50, 90, 90, 90, 50}), {}, {},
         StepSec + 1, {{ekControlMax, rolePV, sevWarning, 3, 5, 90, 80}}},
        {"not a number is in range", pvRanges(0), V({NaN, 120, NaN, NaN, 50}), {}, {}, 0,
         {{ekValidH, rolePV, sevWarning, 1, 1, 120, 100}}},
        // An inverted range is not active.
        {"inactive ranges", [](TTagVariable &t) { Ranges(t, rolePV, 100, 0, 80, 20); },
         V({500, -500}), {}, {}, 0, {}},
        {"SV and MV checks with their own settings",
         [](TTagVariable &t) {
             // SV hard range 0..10; the expected list shows that an engineering range of 0..0
             // reports nothing, even for SV 5.
             Ranges(t, roleSV, 0, 10, 0, 0);
             // MV hard range 0..100, so the MV -1 at index 0 is a ValidL run.
             Ranges(t, roleMV, 0, 100, 0, 0);
         },
         V({50, 50, 50}), V({5, 11, 5}), V({-1, 50, 50}), 0,
         {{ekValidL, roleMV, sevWarning, 0, 0, -1, 0},
          {ekValidH, roleSV, sevWarning, 1, 1, 11, 10}}},
    };
    for (const auto &c : cases) Check(c);
}

TEST(DetectEvents, FreezeAndRate)
{
    // mindev is the change still counted as no change; the timer is in minutes, and 0 switches the
    // check off.
    auto freeze = [](double AMinDev, double ATimerMinutes) {
        return [=](TTagVariable &t) {
            TVarCheck c = t.GetCheck(rolePV);
            c.usefreze = true;
            c.mindev = AMinDev;
            c.timermindev = ATimerMinutes;
            t.SetCheck(rolePV, c);
        };
    };
    // maxdev is the allowed change per minute; 0 switches the check off.
    auto rate = [](double AMaxDev) {
        return [=](TTagVariable &t) {
            TVarCheck c = t.GetCheck(rolePV);
            c.useaccel = true;
            c.maxdev = AMaxDev;
            t.SetCheck(rolePV, c);
        };
    };
    // Ten samples span 9 steps, 9 × 1.40625 = 12.65625 min, which equals the timer and so reports;
    // 0.01 min more reports nothing. Drift steps of 0.4 stay under the mindev of 0.5. The rate
    // values change by StepMin, 2 × StepMin and -StepMin per step of StepMin minutes, giving rates
    // 1, 2 and -1 per minute; only the step to index 2 exceeds 1.
    const EventCase cases[] = {
        {"constant over exactly the time", freeze(0, 9 * StepMin), Const(7, 10), {}, {}, 0,
         {{ekFreze, rolePV, sevCritical, 0, 9, 7, 0}}},
        {"constant for less than the time", freeze(0, 9 * StepMin + 0.01), Const(7, 10), {}, {}, 0, {}},
        {"two still runs", freeze(0, 2 * StepMin), V({1, 1, 1, 5, 5, 5}), {}, {}, 0,
         {{ekFreze, rolePV, sevCritical, 0, 2, 1, 0}, {ekFreze, rolePV, sevCritical, 3, 5, 5, 0}}},
        {"slow drift counts as still", freeze(0.5, 3 * StepMin), V({0, 0.4, 0.8, 1.2}), {}, {}, 0,
         {{ekFreze, rolePV, sevCritical, 0, 3, 0, 0.5}}},
        {"a no-number step keeps the run", freeze(0, 3 * StepMin), V({2, 2, NaN, 2}), {}, {}, 0,
         {{ekFreze, rolePV, sevCritical, 0, 3, 2, 0}}},
        {"minimum duration does not apply", freeze(0, StepMin), V({3, 3}), {}, {}, 1e9,
         {{ekFreze, rolePV, sevCritical, 0, 1, 3, 0}}},
        {"timer of 0 is off", freeze(0, 0), Const(1, 10), {}, {}, 0, {}},
        // Rates 1 and 2 per minute; only above maxdev counts.
        {"rate above maxdev", rate(1), V({0, StepMin, 3 * StepMin, 2 * StepMin}), {}, {}, 0,
         {{ekAcceleration, rolePV, sevWarning, 1, 2, 2, 1}}},
        {"maxdev of 0 is off", rate(0), V({0, 100}), {}, {}, 0, {}},
        {"no-number steps give no rate", rate(1), V({0, NaN, 100}), {}, {}, 0, {}},
        {"same time gives no rate", rate(1), V({0, 100, 100}), {}, {}, 0, {},
         {45000, 45000, 45000 + Step}},
    };
    for (const auto &c : cases) Check(c);
}

TEST(DetectEvents, RateEventDuration)
{
    TTagVariable tag = Quiet();
    TVarCheck c = tag.GetCheck(roleMV);
    c.useaccel = true;
    c.maxdev = 1;
    tag.SetCheck(roleMV, c);
    TPIDEventArray ev;
    // Two samples, with MV jumping from 0 to 10 in one step.
    DetectEvents(ev, Even(2), Const(0, 2), Const(0, 2), 0, V({0, 10}), 2, &tag);
    ASSERT_EQ(ev.size(), 1);
    EXPECT_EQ(ev[0].Series, roleMV);
    // The duration of a one-step run is that step in seconds, 84.375.
    EXPECT_EQ(ev[0].Duration, StepSec);
    // The value is the rate per minute: 10 / 1.40625 ≈ 7.11.
    EXPECT_EQ(ev[0].Value, 10 / StepMin);
}

TEST(DetectEvents, DeviationRuns)
{
    // The deviation threshold is in PV units unless errdevpercent is set; the error time is the
    // shortest run, in minutes.
    auto dev = [](double AErrDev, double AErrTime) {
        return [=](TTagVariable &t) {
            t.SetErrDev(AErrDev);
            t.SetErrTime(AErrTime);
        };
    };
    const QVector<double> sv = Const(50, 6);
    // Against SV 50, PV 44 and 40 deviate by 6 and 10, and the peak of 10 is twice the threshold
    // of 5, so the run is critical; PV 45 deviates by exactly 5, which is no event.
    const EventCase cases[] = {
        // Peak of exactly twice the threshold is critical; a deviation equal to it is none.
        {"critical at twice the threshold", dev(5, 0), V({50, 44, 40, 50, 45, 50}), sv, {}, 0,
         {{ekErrDev, rolePV, sevCritical, 1, 2, 10, 5}}},
        {"warning below twice", dev(5, 0), V({50, 44, 40.5, 50, 45, 50}), sv, {}, 0,
         {{ekErrDev, rolePV, sevWarning, 1, 2, 9.5, 5}}},
        {"above and below count alike", dev(5, 0), V({56, 50, 50, 50, 50, 38}), sv, {}, 0,
         {{ekErrDev, rolePV, sevWarning, 0, 0, 6, 5}, {ekErrDev, rolePV, sevCritical, 5, 5, 12, 5}}},
        {"errtime drops short runs", dev(5, 2 * StepMin), V({44, 44, 50, 44, 44, 44}), sv, {}, 0,
         {{ekErrDev, rolePV, sevWarning, 3, 5, 6, 5}}},
        {"minimum duration too", dev(5, 0), V({44, 50, 50, 44, 44, 50}), sv, {}, StepSec,
         {{ekErrDev, rolePV, sevWarning, 3, 4, 6, 5}}},
        {"no number ends a run", dev(5, 0), V({44, NaN, 44, 50, 50, 50}), sv, {}, 0,
         {{ekErrDev, rolePV, sevWarning, 0, 0, 6, 5}, {ekErrDev, rolePV, sevWarning, 2, 2, 6, 5}}},
        {"threshold 0 is off", dev(0, 0), V({0, 0, 0, 0, 0, 0}), sv, {}, 0, {}},
        {"percent of the engineering span",
         [](TTagVariable &t) {
             // The engineering span is 0..200, so 5 % is 10 units; PV 39 deviates by 11.
             Ranges(t, rolePV, -1000, 1000, 0, 200);
             t.errdevpercent = true;
             t.SetErrDev(5);   // 10 units
             t.SetErrTime(0);
         },
         V({50, 39, 50, 50, 50, 50}), sv, {}, 0, {{ekErrDev, rolePV, sevWarning, 1, 1, 11, 10}}},
    };
    for (const auto &c : cases) Check(c);
}

TEST(DetectEvents, DataGaps)
{
    auto timed = [](int ASeconds) { return [=](TTagVariable &t) { t.timed = ASeconds; }; };
    // One second expressed in days.
    const double s = 1.0 / 86400;
    // The steps are 50 s, 50.001 s and 0 s.
    const QVector<TDateTime> times = {0, 50 * s, 50 * s + 50.001 * s, 50 * s + 50.001 * s};
    ASSERT_EQ((times[1] - times[0]) * 86400, 50.0);   // the exact-threshold step is exact
    // With timed set to 10 the expected threshold is 50 s; the event spans samples 1..2, and its
    // value is that gap in seconds.
    const EventCase cases[] = {
        {"50 s is no gap, 50.001 s is one", timed(10), Const(1, 4), {}, {}, 0,
         {{ekDataGap, rolePV, sevInfo, 1, 2, (times[2] - times[1]) * 86400, 50}}, times},
        {"timed 0 reports none", timed(0), Const(1, 4), {}, {}, 0, {}, {0, 1, 2, 3}},
        {"no-number time is no gap", timed(1), Const(1, 3), {}, {}, 0, {}, {0, NaN, 0}},
    };
    for (const auto &c : cases) Check(c);
}

TEST(DetectEvents, UnusableInput)
{
    TTagVariable tag = Quiet();
    Ranges(tag, rolePV, 0, 10, 0, 0);
    TPIDEventArray ev;
    ev.append(TPIDEvent());
    // With no tag the stale entry is still removed and nothing is reported.
    DetectEvents(ev, Even(3), V({50, 50, 50}), {}, 0, {}, 3, nullptr);
    EXPECT_TRUE(ev.isEmpty());
    ev.append(TPIDEvent());
    // A single sample reports nothing, even though 50 is above the range 0..10.
    DetectEvents(ev, Even(1), V({50}), {}, 0, {}, 1, &tag);
    EXPECT_TRUE(ev.isEmpty());
    DetectEvents(ev, {}, {}, {}, 0, {}, 0, &tag);
    EXPECT_TRUE(ev.isEmpty());
    DetectEvents(ev, Even(1), V({50, 50, 50}), {}, 0, {}, 3, &tag);   // times cut the count to 1
    EXPECT_TRUE(ev.isEmpty());
    // Count beyond the times: the length of the times is used.
    DetectEvents(ev, Even(2), V({50, 50, 50}), {}, 0, {}, 3, &tag);
    ASSERT_EQ(ev.size(), 1);
    EXPECT_EQ(ev[0].LastIndex, 1);
}

TEST(DetectEvents, ShortSeriesAreSkipped)
{
    TTagVariable tag = Quiet();
    Ranges(tag, rolePV, 0, 10, 0, 0);
    Ranges(tag, roleSV, 0, 10, 0, 0);
    Ranges(tag, roleMV, 0, 10, 0, 0);
    tag.SetErrDev(1);
    TPIDEventArray ev;
    // PV too short: its limits and the deviation are skipped, SV and MV still examined.
    DetectEvents(ev, Even(3), V({50, 50}), V({20, 1, 1}), 0, V({1, 1, 30}), 3, &tag);
    ASSERT_EQ(ev.size(), 2);
    EXPECT_EQ(ev[0].Series, roleSV);
    EXPECT_EQ(ev[1].Series, roleMV);
    // PV 5 differs from SV 9 by more than the threshold of 1, yet SV is short, so nothing is
    // reported.
    DetectEvents(ev, Even(3), V({5, 5, 5}), V({9, 9}), 0, {}, 3, &tag);
    EXPECT_TRUE(ev.isEmpty());   // SV short: no deviation either
}

TEST(DetectEvents, SortedByStart)
{
    TTagVariable tag = Quiet();
    Ranges(tag, rolePV, 0, 10, 0, 0);
    Ranges(tag, roleMV, 0, 10, 0, 0);
    tag.timed = 1;
    TPIDEventArray ev;
    // Built in the order PV limits, MV limits, gaps; returned by start time.
    QVector<TDateTime> t = Even(4);
    // PV 20 at index 3 and MV 20 at indices 0 and 2 give three limit events; with timed 1 each
    // 84.375 s step is a gap starting at 0, 1 and 2, for six events in all. The PV event starts
    // last.
    DetectEvents(ev, t, V({1, 1, 1, 20}), Const(1, 4), 0, V({20, 1, 20, 1}), 4, &tag);
    ASSERT_EQ(ev.size(), 6);
    for (int k = 1; k < ev.size(); ++k) EXPECT_LE(ev[k - 1].StartTime, ev[k].StartTime);
    EXPECT_EQ(ev.last().Kind, ekValidH);
    EXPECT_EQ(ev.last().Series, rolePV);
}

TEST(SortEventsByStart, NoNumberStartsGoLast)
{
    TPIDEventArray ev;
    // Two NaN starts and a repeated 1.0: NaNs go to the end in input order (FirstIndex 1, then 4),
    // and the equal starts both stay.
    for (double s : {5.0, NaN, 1.0, 3.0, NaN, 2.0, 4.0, 1.0}) {
        TPIDEvent e;
        e.StartTime = s;
        e.FirstIndex = ev.size();
        ev.append(e);
    }
    SortEventsByStart(ev);
    const double expect[] = {1, 1, 2, 3, 4, 5};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(ev[k].StartTime, expect[k]);
    EXPECT_TRUE(std::isnan(ev[6].StartTime));
    EXPECT_EQ(ev[6].FirstIndex, 1);
    EXPECT_EQ(ev[7].FirstIndex, 4);
    TPIDEventArray empty;
    SortEventsByStart(empty);
    EXPECT_TRUE(empty.isEmpty());
}

TEST(SeverityOf, Table)
{
    // Escalation raises only the hard-range kinds; ErrDev is critical once |value| reaches twice a
    // nonzero threshold, and a threshold of 0 gives a warning. Kind 13, outside the listed kinds,
    // gives a warning.
    struct { TPIDEventKind Kind; bool Esc; double Value, Threshold; TEventSeverity Sev; } cases[] = {
        {ekValidH, false, 0, 0, sevWarning},
        {ekValidL, true, 0, 0, sevCritical},
        {ekControlMax, true, 0, 0, sevWarning},
        {ekControlMin, false, 0, 0, sevWarning},
        {ekBadMeas, false, 0, 0, sevCritical},
        {ekFreze, false, 0, 0, sevCritical},
        {ekAcceleration, true, 99, 1, sevWarning},
        {ekErrDev, false, 10, 5, sevCritical},
        {ekErrDev, false, -10, 5, sevCritical},
        {ekErrDev, false, 9.999999, 5, sevWarning},
        {ekErrDev, false, 10, 0, sevWarning},
        {ekDataGap, false, 1e6, 5, sevInfo},
        {static_cast<TPIDEventKind>(13), false, 0, 0, sevWarning},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Kind);
        EXPECT_EQ(SeverityOf(c.Kind, c.Esc, c.Value, c.Threshold), c.Sev);
    }
}

TEST(EventTexts, KindsAndSeverities)
{
    EXPECT_EQ(EventKindText(ekValidH), "Выше жёсткой границы");
    EXPECT_EQ(EventKindText(ekValidL), "Ниже жёсткой границы");
    EXPECT_EQ(EventKindText(ekControlMax), "Выше инж. максимума");
    EXPECT_EQ(EventKindText(ekControlMin), "Ниже инж. минимума");
    EXPECT_EQ(EventKindText(ekBadMeas), "Недостоверное измерение");
    EXPECT_EQ(EventKindText(ekFreze), "Значение не меняется");
    EXPECT_EQ(EventKindText(ekAcceleration), "Скорость изменения выше нормы");
    EXPECT_EQ(EventKindText(ekErrDev), "Отклонение регулирования");
    EXPECT_EQ(EventKindText(ekDataGap), "Разрыв данных");
    // Kind 9, like severity 3 below, has no text and yields an empty string.
    EXPECT_EQ(EventKindText(static_cast<TPIDEventKind>(9)), "");
    EXPECT_EQ(SeverityText(sevInfo), "Инфо");
    EXPECT_EQ(SeverityText(sevWarning), "Предупреждение");
    EXPECT_EQ(SeverityText(sevCritical), "Критично");
    EXPECT_EQ(SeverityText(static_cast<TEventSeverity>(3)), "");
}
