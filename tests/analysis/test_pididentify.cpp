/*
 * Tests the PID plant identification routines from the bottom up: the discrete closed-loop
 * simulation, the bounded squared-error cost built on it, a coarse grid search, a Nelder–Mead
 * refinement, and finally IdentifyModel. IdentifyModel validates input, picks automatic bounds,
 * fits k and T, and derives recommended settings and preview curves. Synthetic PV records come
 * from the same simulation the fit uses, so an exact model costs zero and the known k and T can be
 * asserted to tight tolerances. Bounds of zero passed to IdentifyModel request automatic bounds.
 */
#include "analysis/uPIDIdentify.h"
#include <gtest/gtest.h>
#include <cmath>
#include <limits>

namespace {

// Quiet NaN models a non-numeric sample in PV or a non-numeric controller parameter.
const double NaN = std::numeric_limits<double>::quiet_NaN();

QVector<TDateTime> Times(int ACount, double AStepSec)
{
    QVector<TDateTime> t(ACount);
    // Times are day counts near day 45000, so a step in seconds is divided by 86400; fractions at
    // this magnitude carry rounding, which is why the T min checks use a tolerance.
    for (int i = 0; i < ACount; ++i) t[i] = 45000 + i * AStepSec / 86400;
    return t;
}

// Setpoint deviation: 0, then a step of 1 at sample 10.
QVector<double> StepSV(int ACount)
{
    QVector<double> sv(ACount, 1.0);
    // The i < ACount guard keeps short vectors in range, so StepSV(5) is all zeros.
    for (int i = 0; i < 10 && i < ACount; ++i) sv[i] = 0;
    return sv;
}

// The recorded PV of a plant (k, T) under Kp, Ki, made by the simulation itself.
QVector<double> PlantPV(const QVector<double> &ASV, double AK, double AT, double AKp, double AKi,
                        double ADt)
{
    QVector<double> y;
    // Passing ASV.size() simulates the whole setpoint, and the call sizes y itself.
    SimulateClosedLoop(ASV, ASV.size(), y, AK, AT, AKp, AKi, ADt);
    return y;
}

} // namespace

TEST(SimulateClosedLoop, HandComputedSteps)
{
    const QVector<double> sv = {0, 0, 1, 1, 1};
    QVector<double> y;
    // After the step each sample cuts its distance to 0.5 by a factor of three (1/6, 1/18, 1/54),
    // so without integral action the loop settles at 0.5, short of the setpoint of 1.
    SimulateClosedLoop(sv, 5, y, 1, 1, 1, 0, 1);   // den 3, a1 4, b0 = b1 = 1
    ASSERT_EQ(y.size(), 5);
    EXPECT_EQ(y[0], 0);
    EXPECT_EQ(y[1], 0);
    EXPECT_DOUBLE_EQ(y[2], 1.0 / 3);
    EXPECT_DOUBLE_EQ(y[3], 4.0 / 9);
    EXPECT_DOUBLE_EQ(y[4], 13.0 / 27);
    // With Ki = 1 the gap to the setpoint halves each sample (0.5, 0.25, 0.125), so integral
    // action removes the offset.
    SimulateClosedLoop(sv, 5, y, 1, 1, 1, 1, 1);   // den 4, a1 4, b0 2, b1 1
    EXPECT_EQ(y, QVector<double>({0, 0, 0.5, 0.75, 0.875}));
    // A count above the setpoint length is clamped to it, a count of 1 yields only the first
    // sample, and an empty setpoint yields an empty result whatever the count.
    SimulateClosedLoop(sv, 99, y, 1, 1, 1, 1, 1);  // cut to the setpoint
    EXPECT_EQ(y.size(), 5);
    SimulateClosedLoop(sv, 1, y, 1, 1, 1, 1, 1);
    EXPECT_EQ(y, QVector<double>({0}));
    SimulateClosedLoop({}, 3, y, 1, 1, 1, 1, 1);
    EXPECT_TRUE(y.isEmpty());
}

TEST(ModelCost, BoundsAndDegenerateCases)
{
    const QVector<double> sv = {0, 0, 1, 1, 1};
    const QVector<double> pv = {0, 0, 0.5, 0.75, 0.875};
    // A Cost of -1 marks a row that only has to stay below the 1e30 penalty; every other row is
    // compared exactly. The bounds are exclusive below and inclusive above: k = 0.5 or T = 0.5 is
    // rejected while k = 2 passes.
    struct { const char *Name; double K, T, Kp; QVector<double> PV; double Cost; } cases[] = {
        {"exact model", 1, 1, 1, pv, 0},
        {"k on the lower bound", 0.5, 1, 1, pv, 1e30},
        {"k on the upper bound is allowed", 2, 1, 1, pv, -1},
        {"k above the upper bound", 2.0000001, 1, 1, pv, 1e30},
        {"T on the lower bound", 1, 0.5, 1, pv, 1e30},
        {"T above the upper bound", 1, 3, 1, pv, 1e30},
        {"zero denominator", 1, 1, -2, pv, 1e30},
        {"no number in PV", 1, 1, 1, {0, 0, NaN, 0.75, 0.875}, 1e30},
        {"overflowing PV", 1, 1, 1, {0, 0, 1e300, 0.75, 0.875}, 1e30},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        // After Kp come Ki, a time step of 1 and the boxes 0.5..2 for k and T; Ki drops to 0 only
        // for the Kp = -2 row, which is what makes that denominator zero.
        const double f = ModelCost(sv, c.PV, 5, c.K, c.T, c.Kp, c.Kp == -2 ? 0 : 1, 1, 0.5, 2, 0.5, 2);
        if (c.Cost >= 0) EXPECT_EQ(f, c.Cost);
        else EXPECT_LT(f, 1e30);
    }
    // SSE over the samples: one sample off by 0.5, another by 0.25.
    EXPECT_DOUBLE_EQ(ModelCost(sv, {0, 0, 1, 0.5, 0.875}, 5, 1, 1, 1, 1, 1, 0.5, 2, 0.5, 2), 0.3125);
    // Mismatched lengths are cut to the shorter array.
    EXPECT_EQ(ModelCost(sv, {0, 0, 0.5}, 5, 1, 1, 1, 1, 1, 0.5, 2, 0.5, 2), 0);
}

TEST(GridSearch, KeepsGeometricMeansWhenNothingIsAdmissible)
{
    const QVector<double> sv = StepSV(20);
    QVector<double> pv(20, NaN);
    double k, t, f;
    // Kp 1, Ki 0.1, step 1, box k 0.01..100 and T 4..400; when every point costs 1e30 the outputs
    // fall back to the geometric midpoints, sqrt(0.01·100) = 1 and sqrt(4·400) = 40.
    GridSearch(sv, pv, 20, 1, 0.1, 1, 0.01, 100, 4, 400, k, t, f);
    EXPECT_EQ(f, 1e30);
    EXPECT_DOUBLE_EQ(k, 1);
    EXPECT_DOUBLE_EQ(t, 40);
}

TEST(GridSearch, FindsTheNearestGridPoint)
{
    // Grid over k 0.1..10 and T 1..100: exp(ln 0.1 + ln 100 * 7/13) = 1.2045, T the same
    // sequence times 10. The true model sits on the grid point (7, 7).
    const double k = std::exp(std::log(0.1) + std::log(100.0) * 7 / 13);
    const double t = std::exp(std::log(1.0) + std::log(100.0) * 7 / 13);
    const QVector<double> sv = StepSV(200);
    const QVector<double> pv = PlantPV(sv, k, t, 2, 0.1, 1);
    double bk, bt, f;
    // Kp and Ki match the ones that made pv, so the grid point equal to the true plant costs
    // practically nothing and wins.
    GridSearch(sv, pv, 200, 2, 0.1, 1, 0.1, 10, 1, 100, bk, bt, f);
    EXPECT_NEAR(bk, k, 1e-12);
    EXPECT_NEAR(bt, t, 1e-12);
    EXPECT_LT(f, 1e-20);
}

TEST(NelderMeadRefine, ConvergesAndCounts)
{
    const QVector<double> sv = StepSV(300);
    const QVector<double> pv = PlantPV(sv, 2, 60, 1, 0.05, 1);
    double k, t, f;
    int iterations = 0, evals = 0;
    // Starts from k 1.5, T 40 inside the box k 0.001..50, T 3..2000; evals counts the three
    // starting vertices plus at least one evaluation per iteration.
    NelderMeadRefine(sv, pv, 300, 1, 0.05, 1, 0.001, 50, 3, 2000, 1.5, 40, k, t, f, iterations, &evals);
    EXPECT_NEAR(k, 2, 1e-3);
    EXPECT_NEAR(t, 60, 1e-1);
    EXPECT_GT(iterations, 1);
    EXPECT_LE(iterations, 400);
    EXPECT_GE(evals, 3 + iterations);
    // All three vertices out of bounds: equal costs stop the first iteration.
    NelderMeadRefine(sv, pv, 300, 1, 0.05, 1, 100, 200, 3, 2000, 1.5, 40, k, t, f, iterations, &evals);
    // With the k box at 100..200 the start of 1.5 lies outside it, so every vertex costs 1e30; the
    // simplex stops after one iteration and three evaluations and returns the start point.
    EXPECT_EQ(iterations, 1);
    EXPECT_EQ(evals, 3);
    EXPECT_EQ(f, 1e30);
    EXPECT_EQ(k, 1.5);
}

TEST(IdentifyModel, RejectedInput)
{
    const QVector<double> sv = StepSV(100);
    const QVector<double> pv = PlantPV(sv, 2, 60, 1, 0.05, 1);
    const QVector<TDateTime> t = Times(100, 1);
    QVector<TDateTime> still(100, 45000.0);
    // N is checked against the shortest array, so asking for 100 samples with five times reports
    // 5. A zero bound is automatic, so KMin 60 fails against the automatic k max and TMin 3000
    // against the automatic T max. Kp of 0, negative Ki and NaN Ki share one message.
    struct {
        const char *Name;
        QVector<TDateTime> Times;
        QVector<double> SV;
        double Kp, Ki, KMin, KMax, TMin, TMax;
        int N;
        QString Error;
    } cases[] = {
        {"nine samples", t, sv, 1, 0.05, 0, 0, 0, 0, 9,
         "Слишком мало точек в выбранном интервале (9), нужно минимум 10."},
        {"count beyond the arrays", t.mid(0, 5), sv, 1, 0.05, 0, 0, 0, 0, 100,
         "Слишком мало точек в выбранном интервале (5), нужно минимум 10."},
        {"Kp of 0", t, sv, 0, 0.05, 0, 0, 0, 0, 100, "Kp и Ki должны быть положительными числами."},
        {"negative Ki", t, sv, 1, -1, 0, 0, 0, 0, 100, "Kp и Ki должны быть положительными числами."},
        {"Ki not a number", t, sv, 1, NaN, 0, 0, 0, 0, 100, "Kp и Ki должны быть положительными числами."},
        {"no time span", still, sv, 1, 0.05, 0, 0, 0, 0, 100, "Некорректный временной диапазон интервала."},
        {"k bounds crossed", t, sv, 1, 0.05, 5, 4, 0, 0, 100, "k мин должен быть меньше k макс."},
        {"automatic k max below k min", t, sv, 1, 0.05, 60, 0, 0, 0, 100, "k мин должен быть меньше k макс."},
        {"T min above automatic T max", t, sv, 1, 0.05, 0, 0, 3000, 0, 100,
         "T мин должен быть меньше T макс (T мин сейчас 3e+03 с — либо задано вручную, либо это "
         "авто-минимум 3×шаг данных)."},
        {"constant SV", t, QVector<double>(100, 0.0), 1, 0.05, 0, 0, 0, 0, 100,
         "SV на выбранном интервале не меняется — нет переходного процесса, идентифицировать "
         "нечего. Выберите интервал со скачком уставки."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        TIdentifyResult r;
        // The result is filled with stale values first, so each row proves that failure clears Ok,
        // K and WarningText and sets ErrorText.
        r.Ok = true;
        r.K = 5;
        r.WarningText = "old";
        r.CurveCurrent = {1, 2, 3};
        IdentifyModel(r, c.Times, c.SV, pv, c.Kp, c.Ki, c.KMin, c.KMax, c.TMin, c.TMax, c.N);
        EXPECT_FALSE(r.Ok);
        EXPECT_EQ(r.ErrorText, c.Error);
        EXPECT_TRUE(r.WarningText.isEmpty());
        EXPECT_EQ(r.K, 0);
        EXPECT_EQ(r.CurveCurrent, QVector<double>({1, 2, 3}));   // curves change only on success
    }
}

TEST(IdentifyModel, AutomaticBoundsAreKeptOnLaterFailure)
{
    // The automatic T min is three data steps: a 1 s step gives 3 and 10 s gives 30, while 0.2 s
    // gives 1 rather than 0.6. Constant SV makes every run fail, yet the bounds chosen before that
    // check stay in the result.
    struct { double StepSec; double TMin; } cases[] = {{1, 3}, {0.2, 1}, {10, 30}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.StepSec);
        TIdentifyResult r;
        IdentifyModel(r, Times(50, c.StepSec), QVector<double>(50, 0.0), QVector<double>(50, 1.0),
                      1, 0.1, 0, 0, 0, 0, 50);
        EXPECT_FALSE(r.Ok);
        EXPECT_EQ(r.KMin, 0.001);
        EXPECT_EQ(r.KMax, 50);
        EXPECT_NEAR(r.TMin, c.TMin, 1e-6);   // times of day carry rounding
        EXPECT_EQ(r.TMax, 2000);
    }
    TIdentifyResult r;
    IdentifyModel(r, Times(50, 1), QVector<double>(50, 0.0), QVector<double>(50, 1.0), 1, 0.1,
                  0.5, 7, 9, 90, 50);
    // Bounds given by hand are stored as passed, even when identification fails afterwards.
    EXPECT_EQ(r.KMin, 0.5);
    EXPECT_EQ(r.KMax, 7);
    EXPECT_EQ(r.TMin, 9);
    EXPECT_EQ(r.TMax, 90);
}

TEST(IdentifyModel, RecoversKnownPlant)
{
    const int n = 600;
    const QVector<double> sv = StepSV(n);
    const QVector<double> pv = PlantPV(sv, 2, 60, 1, 0.05, 1);
    TIdentifyResult r;
    // Zero bounds request the automatic box, which holds the true k = 2 and T = 60.
    IdentifyModel(r, Times(n, 1), sv, pv, 1, 0.05, 0, 0, 0, 0, n);
    ASSERT_TRUE(r.Ok) << r.ErrorText.toStdString();
    EXPECT_TRUE(r.ErrorText.isEmpty());
    EXPECT_TRUE(r.WarningText.isEmpty()) << r.WarningText.toStdString();
    EXPECT_NEAR(r.K, 2, 1e-3);
    EXPECT_NEAR(r.T, 60, 0.05);
    EXPECT_LT(r.RMSE, 1e-4);
    EXPECT_GT(r.Iterations, 0);
    // The recommended settings follow from the fit: Ki = 1/K, and Kp is 0.6, 0.7 and 1.0 times
    // T/K.
    EXPECT_DOUBLE_EQ(r.Ki, 1 / r.K);
    EXPECT_NEAR(r.KpAperiodic, 0.6 * r.T / r.K, 1e-12);
    EXPECT_NEAR(r.KpOvershoot20, 0.7 * r.T / r.K, 1e-12);
    EXPECT_DOUBLE_EQ(r.KpMinTime, r.T / r.K);
    ASSERT_EQ(r.CurveCurrent.size(), n);
    ASSERT_EQ(r.CurveAperiodic.size(), n);
    ASSERT_EQ(r.CurveOvershoot20.size(), n);
    ASSERT_EQ(r.CurveMinTime.size(), n);
    // CurveCurrent must reproduce pv within 1e-3, checked at every 50th sample.
    for (int i = 0; i < n; i += 50) EXPECT_NEAR(r.CurveCurrent[i], pv[i], 1e-3);
    // Integral action brings every preview to the setpoint.
    EXPECT_NEAR(r.CurveAperiodic.last(), 1, 1e-3);
    EXPECT_NEAR(r.CurveOvershoot20.last(), 1, 1e-3);
    EXPECT_NEAR(r.CurveMinTime.last(), 1, 1e-3);
}

TEST(IdentifyModel, RecommendedSettings)
{
    // k = 2, T = 100: Ki 0.5, Kp 30, 35 and 50.
    const int n = 1200;
    const QVector<double> sv = StepSV(n);
    const QVector<double> pv = PlantPV(sv, 2, 100, 2, 0.02, 1);
    TIdentifyResult r;
    IdentifyModel(r, Times(n, 1), sv, pv, 2, 0.02, 0, 0, 0, 0, n);
    ASSERT_TRUE(r.Ok) << r.ErrorText.toStdString();
    EXPECT_NEAR(r.Ki, 0.5, 1e-3);
    EXPECT_NEAR(r.KpAperiodic, 30, 0.05);
    EXPECT_NEAR(r.KpOvershoot20, 35, 0.05);
    EXPECT_NEAR(r.KpMinTime, 50, 0.05);
}

TEST(IdentifyModel, WarningsAtTheEdgesOfTheBox)
{
    const int n = 3600;
    const QVector<double> sv = StepSV(n);
    // T = 20000 lies far beyond the automatic T max of 2000, and k = 4.9 lies just inside a manual
    // k max of 5; both fits end on the upper edge, and the warning quotes that bound as 2e+03 and
    // 5.
    struct { const char *Name; double K, T, KMax, TMax; const char *Warning; } cases[] = {
        {"T far above 2000 s", 1, 20000, 0, 0,
         "Подбор лёг на верхнюю границу T (2e+03 с). Попробуйте увеличить T макс."},
        {"k at the upper bound", 4.9, 60, 5, 0,
         "Подбор лёг на верхнюю границу k (5). Попробуйте увеличить k макс."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        // The same Kp 0.5 and Ki 0.01 make pv and drive the fit, so only the box keeps the model
        // from matching exactly.
        const QVector<double> pv = PlantPV(sv, c.K, c.T, 0.5, 0.01, 1);
        TIdentifyResult r;
        IdentifyModel(r, Times(n, 1), sv, pv, 0.5, 0.01, 0, c.KMax, 0, c.TMax, n);
        ASSERT_TRUE(r.Ok) << r.ErrorText.toStdString();
        EXPECT_EQ(r.WarningText, c.Warning);
    }
}

TEST(IdentifyModel, NoModelWhenEveryCostIsRejected)
{
    const int n = 50;
    QVector<double> pv(n, 0.0);
    // One NaN sample makes every candidate cost 1e30, so no fit is admissible; the automatic
    // bounds are still reported and no curves are produced.
    pv[20] = NaN;
    TIdentifyResult r;
    IdentifyModel(r, Times(n, 1), StepSV(n), pv, 1, 0.1, 0, 0, 0, 0, n);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.ErrorText, "Не удалось подобрать модель в заданных границах — попробуйте другой "
                           "интервал, проверьте Kp/Ki или расширьте границы поиска k/T.");
    EXPECT_EQ(r.TMax, 2000);
    EXPECT_TRUE(r.CurveCurrent.isEmpty());
}

TEST(IdentifyModel, WarningsAtTheLowerEdges)
{
    const int n = 600;
    const QVector<double> sv = StepSV(n);
    // Both rows leave the bounds automatic, so the lower edges are k min 0.001 and T min 3 s for
    // the 1 s step.
    struct { const char *Name; double K, T, KMin; bool KWarning; } cases[] = {
        // A plant faster than three samples: the fit rests on the automatic T min of 3 s.
        {"T below the automatic minimum", 2, 1, 0, false},
        {"k near its lower bound", 0.0011, 60, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const QVector<double> pv = PlantPV(sv, c.K, c.T, 1, 0.05, 1);
        TIdentifyResult r;
        IdentifyModel(r, Times(n, 1), sv, pv, 1, 0.05, c.KMin, 0, 0, 0, n);
        ASSERT_TRUE(r.Ok) << r.ErrorText.toStdString();
        if (c.KWarning) {
            // When the k warning appears the fit lies within three times k min, and the message
            // quotes the resulting Ki with four significant digits.
            EXPECT_LE(r.K, 3 * r.KMin);
            EXPECT_EQ(r.WarningText,
                      QString("Подбор лёг на нижнюю границу k (Ki=%1 получился аномально большим). "
                              "Результату доверять не стоит.")
                          .arg(QString::asprintf("%.4g", r.Ki)));
        } else {
            // The T case expects a fit within 15% of the automatic T min, the 3 s quoted in the
            // message.
            EXPECT_LE(r.T, 1.15 * r.TMin);
            EXPECT_EQ(r.WarningText, "Подбор лёг на нижнюю границу T (3 с). Результату доверять не "
                                     "стоит — либо данных не хватает, либо граница T мин задана "
                                     "слишком высокой.");
        }
    }
}
