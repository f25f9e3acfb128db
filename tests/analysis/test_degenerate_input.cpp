// Every routine on empty, one-sample, constant, non-finite and mismatched-length input:
// it returns its "not valid" result and reads nothing outside the arrays (run under the
// address sanitizer to see the latter).
#include "analysis/uAnalysisPage.h"
#include "analysis/uErrorDetect.h"
#include "analysis/uPIDIdentify.h"
#include "analysis/uPIDMetrics.h"
#include <gtest/gtest.h>
#include <cmath>
#include <limits>

namespace {

// NaN fills the "no numbers" shape and sits inside "mixed"; Inf and its negation appear only in
// "mixed".
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// A named test series; Name goes into SCOPED_TRACE so that a failure shows which pair of shapes
// caused it.
struct Shape {
    const char *Name;
    QVector<double> X;
};

// Six shapes, built anew on each call; the nested loops below feed every shape into every argument
// position, giving 36 pairs per test.
QVector<Shape> Shapes()
{
    return {
        {"empty", {}},
        {"one sample", {3}},
        {"two samples", {3, 4}},
        {"constant", QVector<double>(40, 2.0)},
        {"no numbers", QVector<double>(40, NaN)},
        {"mixed", {1, NaN, Inf, -Inf, 5, 1e308, -1e308, 0, 2, 3, 4, 5, 6, 7}},
    };
}

// One sample per second counted in days from day 45000, so index 3 gives 45000 + 3/86400; the
// count follows one series, so the other series may be longer or shorter than the times.
QVector<TDateTime> TimesFor(int ACount)
{
    QVector<TDateTime> t(ACount);
    for (int i = 0; i < ACount; ++i) t[i] = 45000 + i / 86400.0;
    return t;
}

} // namespace

TEST(DegenerateInput, MetricsAndSteps)
{
    for (const Shape &a : Shapes()) {
        for (const Shape &b : Shapes()) {
            SCOPED_TRACE(std::string(a.Name) + " / " + b.Name);
            const QVector<TDateTime> t = TimesFor(a.X.size());
            // The counts cover zero, one, three, the series' own length and 1000, which is far
            // beyond the longest shape (40 samples), so each routine must clamp the count to the
            // arrays it gets.
            for (int n : {0, 1, 3, static_cast<int>(a.X.size()), 1000}) {
                TPIDMetrics m;
                CalcPIDMetrics(m, t, a.X, b.X, a.X, n, n / 2, amWorst);
                // The second call swaps the series and passes -1 as the start index.
                CalcPIDMetrics(m, t, b.X, a.X, b.X, n, -1, amAverage);
                // Only an empty series is pinned down: there must be no steps, while other shapes
                // may give either answer.
                if (a.X.isEmpty() || b.X.isEmpty()) {
                    EXPECT_FALSE(m.HasSteps);
                }
                // idx holds 2 entries and size holds 3, so the count must stay within the smaller
                // buffer, 0 to 2.
                QVector<int32_t> idx(2);
                QVector<double> size(3);
                int count = -1;
                DetectSetpointSteps(a.X, n, idx, size, count);
                EXPECT_GE(count, 0);
                EXPECT_LE(count, 2);
                TStepResponse r;
                // With n equal to 0 the end index is -1, before the start.
                StepResponseMetrics(t, a.X, b.X, 1, 0, n - 1, r);
                StepResponseMetrics(t, b.X, a.X, -1, n / 2, n, r);
                double x1, x2, x3;
                bool v;
                RobustRangeMedian(a.X, n, x1, x2);
                // The second output must stay finite even for empty, constant or all-NaN input.
                EXPECT_TRUE(std::isfinite(x2));
                ErrorStats(t, a.X, b.X, n, 1, x1, x2, x3);
                IntegralErrors(t, a.X, b.X, 0, n, x1, x2, x3);
                CountCrossings(a.X, b.X, n, 0);
                MVTravel(a.X, n, -3);
                ConstSVOscillation(a.X, b.X, n, x1, v);
                SteadyShareByMean(a.X, n, 10, 0.01, x1, v);
                SteadyShareByStd(a.X, n, 10, 0.01, x1, v);
                MovingStd(a.X, 10, n);
                QVector<double> y;
                MovingAverage(a.X, n, 10, y);
                // The average never grows past the input, even with n of 1000.
                EXPECT_LE(y.size(), a.X.size());
                // The shapes are const, so the sort works on a copy, with a count past its end.
                QVector<double> copy = a.X;
                QuickSortDoubles(copy, 0, n);
            }
        }
    }
}

TEST(DegenerateInput, EventsAndIdentification)
{
    TTagVariable tag;
    // Every role gets all four checks with tiny thresholds, so each detection path runs on every
    // shape.
    for (int r = 0; r < TagRoleCount; ++r) {
        TVarCheck c = tag.GetCheck(static_cast<TTagRole>(r));
        c.usevalid = c.uselimit = c.usefreze = c.useaccel = true;
        c.maxdev = 1;
        c.timermindev = 0.01;
        tag.SetCheck(static_cast<TTagRole>(r), c);
    }
    tag.SetErrDev(1);
    tag.timed = 1;
    for (const Shape &a : Shapes()) {
        for (const Shape &b : Shapes()) {
            SCOPED_TRACE(std::string(a.Name) + " / " + b.Name);
            // The times are sized by either series, so they are shorter than one series whenever
            // the lengths differ.
            for (const QVector<TDateTime> &t : {TimesFor(a.X.size()), TimesFor(b.X.size())}) {
                for (int n : {0, 1, 2, 14, 40, 1000}) {
                    TPIDEventArray ev;
                    DetectEvents(ev, t, a.X, b.X, 0, a.X, n, &tag);
                    // Whatever is found must have indices inside the times and in order.
                    for (const TPIDEvent &e : ev) {
                        EXPECT_GE(e.FirstIndex, 0);
                        EXPECT_LE(e.FirstIndex, e.LastIndex);
                        EXPECT_LT(e.LastIndex, t.size());
                    }
                    TIdentifyResult r;
                    IdentifyModel(r, t, a.X, b.X, 1, 0.1, 0, 0, 0, 0, n);
                    // A failed identification must always carry a text.
                    if (!r.Ok) {
                        EXPECT_FALSE(r.ErrorText.isEmpty());
                    }
                    QVector<double> y;
                    SimulateClosedLoop(a.X, n, y, 1, 10, 1, 0.1, 1);
                    ModelCost(a.X, b.X, n, 1, 10, 1, 0.1, 1, 0.1, 10, 1, 100);
                }
            }
        }
    }
}

TEST(DegenerateInput, Moments)
{
    for (const Shape &a : Shapes()) {
        SCOPED_TRACE(a.Name);
        // A negative count is tried as well.
        for (int n : {-1, 0, 1, 5, 1000}) {
            double m, s, k, e;
            ComputeMoments(a.X, n, m, s, k, e);
        }
    }
}
