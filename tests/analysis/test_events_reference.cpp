// DetectEvents must find the same events in the same order, to the last bit, as the
// earlier code (a frozen copy of it in events_reference.cpp) on loop histories with every
// kind of event: several check settings, not-a-number and infinite readings, repeated
// times and gaps, short series, and counts beyond the arrays.
#include "tests/analysis/events_reference.h"
#include "tests/analysis/loop_datasets.h"
#include <gtest/gtest.h>
#include <functional>
#include <string>

namespace {

void ExpectSameEvents(const TPIDEventArray &AActual, const TPIDEventArray &AExpected)
{
    ASSERT_EQ(AActual.size(), AExpected.size());
    for (qsizetype i = 0; i < AExpected.size(); ++i) {
        const TPIDEvent &a = AActual[i], &e = AExpected[i];
        SCOPED_TRACE(testing::Message() << "event " << i);
        EXPECT_EQ(a.Kind, e.Kind);
        EXPECT_EQ(a.Series, e.Series);
        EXPECT_EQ(a.Severity, e.Severity);
        // Comparing the bit patterns makes +0.0 and -0.0 count as different and lets two NaN
        // readings with the same bits count as equal, which plain EXPECT_EQ on doubles would not
        // do.
        EXPECT_EQ(std::bit_cast<uint64_t>(a.StartTime), std::bit_cast<uint64_t>(e.StartTime));
        EXPECT_EQ(std::bit_cast<uint64_t>(a.EndTime), std::bit_cast<uint64_t>(e.EndTime));
        EXPECT_EQ(std::bit_cast<uint64_t>(a.Duration), std::bit_cast<uint64_t>(e.Duration));
        EXPECT_EQ(std::bit_cast<uint64_t>(a.Value), std::bit_cast<uint64_t>(e.Value));
        EXPECT_EQ(std::bit_cast<uint64_t>(a.Threshold), std::bit_cast<uint64_t>(e.Threshold));
        EXPECT_EQ(a.FirstIndex, e.FirstIndex);
        EXPECT_EQ(a.LastIndex, e.LastIndex);
        // HasFailure sees every failure in the test so far, so the first event that differs ends
        // the comparison and the output stays short.
        if (testing::Test::HasFailure()) return;
    }
}

// Each of the TagRoleCount role checks is read, passed to AChange and written back, so one lambda
// sets the same fields on every role.
void SetAll(TTagVariable &ATag, const std::function<void(TVarCheck &)> &AChange)
{
    for (int r = 0; r < TagRoleCount; ++r) {
        TVarCheck c = ATag.GetCheck(static_cast<TTagRole>(r));
        AChange(c);
        ATag.SetCheck(static_cast<TTagRole>(r), c);
    }
}

// A named way to build the tag for a loop level; the name only feeds SCOPED_TRACE.
struct TCheckCase {
    const char *Name;
    std::function<TTagVariable(double)> Tag;
};

// Each case starts from LoopChecks(L) and changes some settings, so every history is checked with
// each of the six settings in turn.
std::vector<TCheckCase> CheckCases()
{
    return {
        {"every check on", [](double L) { return LoopChecks(L); }},
        {"hard range inside the engineering range", [](double L) {
             TTagVariable t = LoopChecks(L);
             SetAll(t, [L](TVarCheck &c) {
                 // The valid range [L+5, L+15] lies inside the limit range [L+1, L+19].
                 c.validl = L + 5;
                 c.validh = L + 15;
                 c.limitmin = L + 1;
                 c.limitmax = L + 19;
                 c.timelimit = 0.05;
             });
             return t;
         }},
        {"engineering range only, rate in steps", [](double L) {
             TTagVariable t = LoopChecks(L);
             SetAll(t, [](TVarCheck &c) {
                 c.usevalid = false;
                 c.maxdev = 3;
                 c.mindev = 0.1;
                 c.timermindev = 0.2;
             });
             return t;
         }},
        {"hard range only, long limit", [](double L) {
             TTagVariable t = LoopChecks(L);
             SetAll(t, [L](TVarCheck &c) {
                 c.uselimit = false;
                 c.usefreze = false;
                 c.validh = L + 12;
                 c.timelimit = 2.5;
             });
             return t;
         }},
        {"deviation in percent, no wait", [](double L) {
             TTagVariable t = LoopChecks(L);
             // The error band is given in percent with an error time of zero and timed set to 0.
             t.errdevpercent = true;
             t.SetErrDev(5);
             t.SetErrTime(0);
             t.timed = 0;
             return t;
         }},
        {"everything off but the gaps", [](double L) {
             TTagVariable t = LoopChecks(L);
             // All four per-role switches are off and SetErrDev(0), leaving only the timed setting
             // of 2.
             SetAll(t, [](TVarCheck &c) { c.usevalid = c.uselimit = c.usefreze = c.useaccel = false; });
             t.SetErrDev(0);
             t.timed = 2;
             return t;
         }},
    };
}

// The history with a few readings that are not finite numbers and a jump in time of 12 s
// every 1000 samples.
TLoopHistory Roughened(const TLoopHistory &AHistory)
{
    TLoopHistory h = AHistory;
    const double inf = std::numeric_limits<double>::infinity();
    for (int i = 0; i < h.PV.size(); ++i) {
        // The sample indices are reached from zero: PV is +inf at 100, 5099 and so on; SV is -inf
        // at 200, 7201 and so on; MV is NaN at 300, 6307 and so on. Short histories may get none
        // of these.
        if (i % 4999 == 100) h.PV[i] = inf;
        if (i % 7001 == 200) h.SV[i] = -inf;
        if (i % 6007 == 300) h.MV[i] = std::numeric_limits<double>::quiet_NaN();
        // Times are in days, so 12/86400 is 12 s. The shift grows by 12 s at each thousandth
        // sample, which leaves one 12 s gap at every boundary between thousands and keeps the
        // spacing elsewhere. For example, sample 2500 moves by 24 s.
        h.Times[i] += (i / 1000) * (12 / 86400.0);
    }
    return h;
}

} // namespace

TEST(EventsReference, SameEventsAsTheEarlierCode)
{
    for (const TLoopRecipe &recipe : LoopRecipes) {
        const TLoopHistory plain = MakeLoopHistory(recipe);
        const TLoopHistory rough = Roughened(plain);
        for (const TLoopHistory *h : std::initializer_list<const TLoopHistory *>{&plain, &rough}) {
            for (const TCheckCase &check : CheckCases()) {
                const TTagVariable tag = check.Tag(recipe.Level);
                const int n = recipe.N;
                // The calls use the full count, a count 100 beyond the arrays with a 2.5 minimum
                // duration and an MV one shorter, half the count with an empty MV, and counts of 2
                // and 1.
                struct { int Count; double MinDuration; int MVLength; } calls[] = {
                    {n, 0, n}, {n + 100, 2.5, n - 1}, {n / 2, 0, 0}, {2, 0, n}, {1, 0, n},
                };
                for (const auto &c : calls) {
                    SCOPED_TRACE(std::string(recipe.Name) + (h == &rough ? " roughened" : "") + ", " +
                                 check.Name + ", count " + std::to_string(c.Count) + ", min " +
                                 std::to_string(c.MinDuration) + ", MV " + std::to_string(c.MVLength));
                    // mid(0, MVLength) takes the first MVLength samples; a length of 0 gives an
                    // empty MV.
                    const QVector<double> mv = h->MV.mid(0, c.MVLength);
                    TPIDEventArray expected, actual;
                    frozen::DetectEvents(expected, h->Times, h->PV, h->SV, c.MinDuration, mv, c.Count, &tag);
                    DetectEvents(actual, h->Times, h->PV, h->SV, c.MinDuration, mv, c.Count, &tag);
                    ExpectSameEvents(actual, expected);
                    // Stop at the first failing combination so that later ones do not bury its
                    // trace.
                    if (HasFailure()) return;
                }
            }
        }
    }
}

// Where the two-at-a-time passes take their short cuts: peaks among zeros of both signs,
// rates right at the limit, runs of one, two and three samples, every parity of the count.
TEST(EventsReference, EdgesOfTheShortCuts)
{
    // An odd length, so that n through n-3 cover both parities of the count.
    const int n = 4001;
    TLoopRandom rnd(99);
    TLoopHistory h;
    h.Times.resize(n);
    h.PV.resize(n);
    h.SV.resize(n);
    h.MV.resize(n);
    const double maxdev = 30;
    for (int i = 0; i < n; ++i) {
        // One sample per second, with times expressed in days.
        h.Times[i] = 45000 + i / 86400.0;
        const double r = rnd.Next();
        // PV: zeros of both signs with a few values around them.
        h.PV[i] = r < 0.45 ? 0.0 : r < 0.9 ? -0.0 : r < 0.95 ? 3 : -3;
        // SV: steps whose rate lies within a few units in the last place of the limit.
        const double dt = (h.Times[i] - (i > 0 ? h.Times[i - 1] : h.Times[i])) * 1440;
        // Whole numbers, from -3 to 3 when Next lies in [0,1).
        const double ulps = std::floor(rnd.Next() * 7) - 3;
        // At i divisible by 3 the step is maxdev·dt, so the rate sits at maxdev per minute, off by
        // up to three times 1.1e-16, about the spacing of doubles near 1. At other samples the
        // rate is half that; one step of 1/60 minute is about 0.5 or 0.25.
        h.SV[i] = (i > 0 ? h.SV[i - 1] : 0) + maxdev * dt * (1 + ulps * 1.1e-16) * (i % 3 == 0 ? 1 : 0.5);
        // MV: short still runs, a few not numbers.
        h.MV[i] = i % 7 == 3 ? std::numeric_limits<double>::quiet_NaN() : std::floor(i / (1 + i % 4));
    }
    // With the limit range [-5, -1], both zeros and 3 lie above it and -3 lies inside it.
    TTagVariable zeroAbove;   // zeros lie above a negative engineering maximum
    SetAll(zeroAbove, [&](TVarCheck &c) {
        c.usevalid = false;
        c.uselimit = c.usefreze = c.useaccel = true;
        c.limitmin = -5;
        c.limitmax = -1;
        c.mindev = 0;
        c.timermindev = 1.0 / 60;
        c.maxdev = maxdev;
    });
    // This copy adds a valid range [1, 2] and a limit range [-1, 4]: the zeros and -3 are below
    // the valid minimum, and -3 is below the limit minimum as well.
    TTagVariable zeroBelow = zeroAbove;   // zeros lie below the hard minimum
    SetAll(zeroBelow, [&](TVarCheck &c) {
        c.usevalid = true;
        c.validl = 1;
        c.validh = 2;
        c.uselimit = true;
        c.limitmin = -1;
        c.limitmax = 4;
        c.timelimit = 0.02;
    });
    for (const TTagVariable *tag : {&zeroAbove, &zeroBelow}) {
        for (int count : {n, n - 1, n - 2, n - 3, 5, 4, 3, 2}) {
            SCOPED_TRACE(testing::Message() << (tag == &zeroAbove ? "above" : "below") << " count " << count);
            TPIDEventArray expected, actual;
            frozen::DetectEvents(expected, h.Times, h.PV, h.SV, 0, h.MV, count, tag);
            DetectEvents(actual, h.Times, h.PV, h.SV, 0, h.MV, count, tag);
            ExpectSameEvents(actual, expected);
            if (HasFailure()) return;
        }
    }
}

// A detection that turns between chunks finds what one without turns finds, in the same
// order, whatever the chunk; every pass turns, and a turn that says stop ends it.
TEST(EventsReference, TurnsBetweenChunksChangeNothing)
{
    const TLoopRecipe &recipe = LoopRecipes[1];   // the longest history
    const TLoopHistory h = Roughened(MakeLoopHistory(recipe));
    const int n = recipe.N;
    for (const TCheckCase &check : CheckCases()) {
        const TTagVariable tag = check.Tag(recipe.Level);
        TPIDEventArray expected;
        // The reference here is the current code without turns; the other test ties it to the
        // frozen copy.
        ASSERT_TRUE(DetectEvents(expected, h.Times, h.PV, h.SV, 0, h.MV, n, &tag));
        for (int chunk : {2, 3, 7, 1000, 4096, n - 1, n, n + 1}) {
            SCOPED_TRACE(std::string(check.Name) + ", chunk " + std::to_string(chunk));
            int turns = 0;
            // The callback always returns true, so detection never stops, and turns counts how
            // often it was asked; chunk is the second field.
            TDetectTurn turn{[&] { return ++turns > 0; }, chunk};
            TPIDEventArray actual;
            ASSERT_TRUE(DetectEvents(actual, h.Times, h.PV, h.SV, 0, h.MV, n, &tag, turn));
            ExpectSameEvents(actual, expected);
            if (HasFailure()) return;
            // Only small chunks get a lower bound: chunk 7 needs at least n/7 turns. Larger chunks
            // may turn only a few times.
            if (chunk <= 1000) {
                EXPECT_GE(turns, n / chunk);
            }
        }
    }
    // Each pass on its own turns between two chunks.
    const struct {
        const char *Name;
        std::function<void(TTagVariable &, TVarCheck &)> On;
    } passes[] = {
        {"limits", [](TTagVariable &, TVarCheck &c) {
             c.usevalid = true;
             c.validl = -1e9;
             c.validh = 1e9;
         }},
        {"freeze", [](TTagVariable &, TVarCheck &c) {
             c.usefreze = true;
             c.mindev = 0.001;
             c.timermindev = 1;
         }},
        {"rate", [](TTagVariable &, TVarCheck &c) {
             c.useaccel = true;
             c.maxdev = 30;
         }},
        {"deviation", [](TTagVariable &t, TVarCheck &) {
             t.errdevpercent = false;
             t.SetErrDev(2);
         }},
        {"gaps", [](TTagVariable &t, TVarCheck &) { t.timed = 1; }},
    };
    for (const auto &pass : passes) {
        SCOPED_TRACE(pass.Name);
        // A default tag with gaps off (timed 0) and only the PV check changed, so only this pass
        // can cause turns.
        TTagVariable one;
        one.timed = 0;
        TVarCheck c = one.GetCheck(rolePV);
        pass.On(one, c);
        one.SetCheck(rolePV, c);
        int passTurns = 0;
        TPIDEventArray found;
        ASSERT_TRUE(DetectEvents(found, h.Times, h.PV, h.SV, 0, h.MV, n, &one, {[&] { return ++passTurns > 0; }, 1000}));
        // At least one turn between each two 1000-sample chunks of the history.
        EXPECT_GE(passTurns, n / 1000 - 1);
    }
    const TTagVariable tag = CheckCases()[0].Tag(recipe.Level);
    int turns = 0;
    TPIDEventArray all;
    // First count the turns of a full run, so that turns-1 stops just before the end.
    ASSERT_TRUE(DetectEvents(all, h.Times, h.PV, h.SV, 0, h.MV, n, &tag, {[&] { return ++turns > 0; }, 1000}));
    for (int stopAt : {1, 5, turns - 1}) {
        SCOPED_TRACE(stopAt);
        int calls = 0;
        TPIDEventArray part;
        // The callback returns false on call number stopAt, so DetectEvents must report false and
        // ask no more. With stopAt 1 the very first turn stops the run.
        EXPECT_FALSE(DetectEvents(part, h.Times, h.PV, h.SV, 0, h.MV, n, &tag, {[&] { return ++calls < stopAt; }, 1000}));
        EXPECT_EQ(calls, stopAt);
    }
}
