/*
 * Fits a first-order plant k/(Ts+1) to one closed-loop transient under a known PI controller.
 * IdentifyModel checks the input, derives the time step and the search bounds, and refuses an
 * interval whose SV does not move. GridSearch seeds NelderMeadRefine, and both score candidates
 * with ModelCost. ModelCost builds difference-equation coefficients with Coefs and runs them
 * through Simulate. The fitted k and T then give the recommended controller gains, whose
 * closed-loop responses are simulated into the result's curves.
 */
#include "analysis/uPIDIdentify.h"
#include "model/uTextUtils.h"
#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Cost of an inadmissible or diverged candidate; IdentifyModel treats any cost not below 5e29 as a
// failed fit.
const double BadCost = 1e30;

struct TLoopCoefs {
    double Den, A1, B0, B1;
};

// Coefficients of the loop's recursion y[i] = (B0·r[i] − B1·r[i−1] + A1·y[i−1] − T·y[i−2]) / Den.
// For k=1, T=10, Kp=1, Ki=0.1, h=1: Den=12.1, A1=22, B0=1.1, B1=1.
TLoopCoefs Coefs(double AK, double AT, double AKp, double AKi, double AH)
{
    TLoopCoefs c;
    const double h2 = AH * AH;
    c.Den = AT + (1 + AK * AKp) * AH + AK * AKi * h2;
    c.A1 = 2 * AT + (1 + AK * AKp) * AH;
    c.B0 = AK * AKp * AH + AK * AKi * h2;
    c.B1 = AK * AKp * AH;
    return c;
}

void Simulate(const double *AR, int AN, double *AY, double AT, const TLoopCoefs &AC)
{
    // The recursion needs two earlier outputs, so the first two are zero; this matches inputs
    // given as deviations from their first values.
    for (int i = 0; i < AN && i < 2; ++i) AY[i] = 0;
    for (int i = 2; i < AN; ++i)
        AY[i] = (AC.B0 * AR[i] - AC.B1 * AR[i - 1] + AC.A1 * AY[i - 1] - AT * AY[i - 2]) / AC.Den;
}

int ClampCount(int AN, qsizetype ASize)
{
    // A non-positive count gives an empty run rather than a negative size.
    if (AN <= 0) return 0;
    return static_cast<int>(std::min<qsizetype>(AN, ASize));
}

struct TVertex {
    double K, T, F;
};

// Afterwards v[0] holds the lowest cost and v[2] the highest.
void SortVertices(TVertex *AV)
{
    // Exchange sort of three: equal costs keep their order.
    if (AV[0].F > AV[1].F) std::swap(AV[0], AV[1]);
    if (AV[1].F > AV[2].F) std::swap(AV[1], AV[2]);
    if (AV[0].F > AV[1].F) std::swap(AV[0], AV[1]);
}

} // namespace

void SimulateClosedLoop(const QVector<double> &ASV, int AN, QVector<double> &AY, double AK,
                        double AT, double AKp, double AKi, double ADt)
{
    const int n = ClampCount(AN, ASV.size());
    // AY is replaced by n zeros before Simulate fills it, so earlier contents never leak through.
    AY = QVector<double>(n, 0.0);
    Simulate(ASV.constData(), n, AY.data(), AT, Coefs(AK, AT, AKp, AKi, ADt));
}

double ModelCost(const QVector<double> &ASV, const QVector<double> &APV, int AN, double AK,
                 double AT, double AKp, double AKi, double ADt, double AKMin, double AKMax,
                 double ATMin, double ATMax)
{
    if (AK <= AKMin || AK > AKMax || AT <= ATMin || AT > ATMax) return BadCost;
    const TLoopCoefs c = Coefs(AK, AT, AKp, AKi, ADt);
    // A near-zero divisor would make every simulated sample blow up.
    if (std::fabs(c.Den) < 1e-9) return BadCost;
    const int n = ClampCount(AN, std::min(ASV.size(), APV.size()));
    QVector<double> y(n);
    Simulate(ASV.constData(), n, y.data(), AT, c);
    double sse = 0;
    for (int i = 0; i < n; ++i) {
        const double d = y[i] - APV[i];
        sse += d * d;
    }
    // An unstable simulation overflows to inf or NaN; mapping it to BadCost keeps both searches
    // from choosing it.
    return std::isfinite(sse) ? sse : BadCost;
}

void GridSearch(const QVector<double> &ASV, const QVector<double> &APV, int AN, double AKp,
                double AKi, double ADt, double AKMin, double AKMax, double ATMin, double ATMax,
                double &ABestK, double &ABestT, double &ABestCost)
{
    ABestCost = BadCost;
    // Geometric middles of the bounds, returned when no grid point is admissible.
    ABestK = std::sqrt(AKMin * AKMax);
    ABestT = std::sqrt(ATMin * ATMax);
    const long double lnKMin = std::log(static_cast<long double>(AKMin));
    const long double lnKMax = std::log(static_cast<long double>(AKMax));
    const long double lnTMin = std::log(static_cast<long double>(ATMin));
    const long double lnTMax = std::log(static_cast<long double>(ATMax));
    // i/13 spans 14 points from the lower to the upper bound, evenly spaced in logarithm; the
    // logarithms are taken in long double.
    for (int i = 0; i <= 13; ++i) {
        const double k = static_cast<double>(std::exp(lnKMin + (lnKMax - lnKMin) * i / 13));
        for (int j = 0; j <= 13; ++j) {
            const double t = static_cast<double>(std::exp(lnTMin + (lnTMax - lnTMin) * j / 13));
            const double f = ModelCost(ASV, APV, AN, k, t, AKp, AKi, ADt, AKMin, AKMax, ATMin, ATMax);
            // Strict comparison keeps the first of equally cheap points.
            if (f < ABestCost) {
                ABestCost = f;
                ABestK = k;
                ABestT = t;
            }
        }
    }
}

void NelderMeadRefine(const QVector<double> &ASV, const QVector<double> &APV, int AN,
                      double AKp, double AKi, double ADt, double AKMin, double AKMax,
                      double ATMin, double ATMax, double AK0, double AT0, double &AK,
                      double &AT, double &ACost, int &AIterations, int *AEvaluations)
{
    int evals = 0;
    auto cost = [&](double k, double t) {
        ++evals;
        return ModelCost(ASV, APV, AN, k, t, AKp, AKi, ADt, AKMin, AKMax, ATMin, ATMax);
    };
    // Start simplex: the seed plus steps of 25 % along k and along T.
    TVertex v[3] = {{AK0, AT0, 0}, {1.25 * AK0, AT0, 0}, {AK0, 1.25 * AT0, 0}};
    for (TVertex &p : v) p.F = cost(p.K, p.T);
    int iter = 0;
    while (iter < 400) {
        ++iter;
        SortVertices(v);
        const long double spread = std::fabs(static_cast<long double>(v[2].F) - v[0].F);
        // Converged when the cost spread is below 1e-10 of the best cost, with an absolute floor
        // of 1e-20 for costs near zero.
        if (spread < (std::fabs(static_cast<long double>(v[0].F)) + 1e-10L) * 1e-10L) break;
        // Centroid of the two better vertices; the worst vertex is moved relative to it.
        const double ck = (v[0].K + v[1].K) / 2;
        const double ct = (v[0].T + v[1].T) / 2;
        TVertex r{ck + (ck - v[2].K), ct + (ct - v[2].T), 0};
        r.F = cost(r.K, r.T);
        // The reflection beats the best vertex: try twice as far and keep the cheaper of the two.
        if (r.F < v[0].F) {
            TVertex e{ck + 2 * (ck - v[2].K), ct + 2 * (ct - v[2].T), 0};
            e.F = cost(e.K, e.T);
            v[2] = e.F < r.F ? e : r;
        } else if (r.F < v[1].F) {
            v[2] = r;
        } else {
            // The reflection did not beat the second vertex: contract halfway between the centroid
            // and the worst vertex.
            TVertex c{ck + 0.5 * (v[2].K - ck), ct + 0.5 * (v[2].T - ct), 0};
            c.F = cost(c.K, c.T);
            if (c.F < v[2].F) {
                v[2] = c;
            } else {
                // Contraction failed too: shrink both other vertices halfway toward the best one.
                v[1] = {v[0].K + 0.5 * (v[1].K - v[0].K), v[0].T + 0.5 * (v[1].T - v[0].T), 0};
                v[2] = {v[0].K + 0.5 * (v[2].K - v[0].K), v[0].T + 0.5 * (v[2].T - v[0].T), 0};
                v[1].F = cost(v[1].K, v[1].T);
                v[2].F = cost(v[2].K, v[2].T);
            }
        }
    }
    // The last step may have left the vertices unordered, so they are sorted before the best is
    // taken.
    SortVertices(v);
    AK = v[0].K;
    AT = v[0].T;
    ACost = v[0].F;
    AIterations = iter;
    if (AEvaluations) *AEvaluations = evals;
}

void IdentifyModel(TIdentifyResult &ARes, const QVector<TDateTime> &ATimes,
                   const QVector<double> &ASV, const QVector<double> &APV, double AKp,
                   double AKi, double AKMinIn, double AKMaxIn, double ATMinIn, double ATMaxIn,
                   int AN)
{
    // Results are cleared first, so every early return leaves zeros and one error text.
    ARes.Ok = false;
    ARes.ErrorText.clear();
    ARes.WarningText.clear();
    ARes.K = ARes.T = ARes.RMSE = 0;
    ARes.Iterations = 0;
    ARes.KMin = ARes.KMax = ARes.TMin = ARes.TMax = 0;
    ARes.Ki = ARes.KpAperiodic = ARes.KpOvershoot20 = ARes.KpMinTime = 0;

    const int n = ClampCount(AN, std::min({ATimes.size(), ASV.size(), APV.size()}));
    if (n < 10) {
        ARes.ErrorText = FormatC("Слишком мало точек в выбранном интервале (%d), нужно минимум %d.", n, 10);
        return;
    }
    // Written as "not above 0" so that a value that is not a number is refused too.
    if (!(AKp > 0) || !(AKi > 0)) {
        ARes.ErrorText = QStringLiteral("Kp и Ki должны быть положительными числами.");
        return;
    }
    // TDateTime counts days; multiplying by 86400 gives seconds.
    const double span = (ATimes[n - 1] - ATimes[0]) * 86400;
    if (!(span > 0)) {
        ARes.ErrorText = QStringLiteral("Некорректный временной диапазон интервала.");
        return;
    }
    // The mean spacing is used as the simulation step. Example: 101 samples over 50 s give dt =
    // 0.5 s.
    const double dt = span / (n - 1);
    if (!(dt > 0)) {
        ARes.ErrorText = QStringLiteral("Некорректный шаг по времени.");
        return;
    }
    const double kMin = AKMinIn > 0 ? AKMinIn : 0.001;
    const double kMax = AKMaxIn > 0 ? AKMaxIn : 50;
    // The automatic T floor is three steps, but not under 1 s. With dt = 0.5 s it is 1.5 s.
    const double tMin = ATMinIn > 0 ? ATMinIn : (3 * dt > 1 ? 3 * dt : 1);
    const double tMax = ATMaxIn > 0 ? ATMaxIn : 2000;
    if (!(kMax > kMin)) {
        ARes.ErrorText = QStringLiteral("k мин должен быть меньше k макс.");
        return;
    }
    if (!(tMax > tMin)) {
        ARes.ErrorText = FormatC("T мин должен быть меньше T макс (T мин сейчас %.2g с — либо задано "
                                 "вручную, либо это авто-минимум 3×шаг данных).", tMin);
        return;
    }
    ARes.KMin = kMin;
    ARes.KMax = kMax;
    ARes.TMin = tMin;
    ARes.TMax = tMax;

    // Only finite SV values set the range; if none is finite, the range stays 0 and the check
    // below rejects the interval.
    bool anySV = false;
    double svLo = 0, svHi = 0;
    for (int i = 0; i < n; ++i) {
        const double v = ASV[i];
        if (!std::isfinite(v)) continue;
        if (!anySV || v < svLo) svLo = v;
        if (!anySV || v > svHi) svHi = v;
        anySV = true;
    }
    // The negated comparison also rejects a NaN difference.
    if (!(svHi - svLo >= 1e-6)) {
        ARes.ErrorText = QStringLiteral("SV на выбранном интервале не меняется — нет переходного "
                                        "процесса, идентифицировать нечего. Выберите интервал со "
                                        "скачком уставки.");
        return;
    }

    double k0, t0, f0;
    GridSearch(ASV, APV, n, AKp, AKi, dt, kMin, kMax, tMin, tMax, k0, t0, f0);
    double k, t, cost;
    int iterations = 0;
    NelderMeadRefine(ASV, APV, n, AKp, AKi, dt, kMin, kMax, tMin, tMax, k0, t0, k, t, cost,
                     iterations);
    // 5e29 lies below BadCost, so a best cost still at BadCost counts as failure.
    if (!(cost < 5e29) || !(k > 0) || !(t > 0)) {
        ARes.ErrorText = QStringLiteral("Не удалось подобрать модель в заданных границах — попробуйте "
                                        "другой интервал, проверьте Kp/Ki или расширьте границы "
                                        "поиска k/T.");
        return;
    }

    ARes.K = k;
    ARes.T = t;
    // RMSE = sqrt(SSE / n), in the units of PV.
    ARes.RMSE = std::sqrt(cost / n);
    ARes.Iterations = iterations;
    // The response under the Kp and Ki actually given, to compare with the recorded PV.
    SimulateClosedLoop(ASV, n, ARes.CurveCurrent, k, t, AKp, AKi, dt);
    // Gains from the fit: Ki = 1/k and Kp = 0.6, 0.7 or 1.0 times T/k. Example k=2, T=100: Ki=0.5,
    // Kp=30, 35 and 50.
    ARes.Ki = 1 / k;
    ARes.KpAperiodic = static_cast<double>(static_cast<long double>(t) * 0.6L / k);
    ARes.KpOvershoot20 = static_cast<double>(static_cast<long double>(t) * 0.7L / k);
    ARes.KpMinTime = t / k;
    SimulateClosedLoop(ASV, n, ARes.CurveAperiodic, k, t, ARes.KpAperiodic, ARes.Ki, dt);
    SimulateClosedLoop(ASV, n, ARes.CurveOvershoot20, k, t, ARes.KpOvershoot20, ARes.Ki, dt);
    SimulateClosedLoop(ASV, n, ARes.CurveMinTime, k, t, ARes.KpMinTime, ARes.Ki, dt);

    const long double tl = t;
    // At most one warning: the first bound the fit lies near, checked in this order. Example: tMin
    // = 1.5 s warns for any T up to 1.725 s.
    if (tl <= 1.15L * tMin)
        ARes.WarningText = FormatC("Подбор лёг на нижнюю границу T (%.2g с). Результату доверять не "
                                   "стоит — либо данных не хватает, либо граница T мин задана "
                                   "слишком высокой.", tMin);
    else if (tl >= 0.85L * tMax)
        ARes.WarningText = FormatC("Подбор лёг на верхнюю границу T (%.2g с). Попробуйте увеличить "
                                   "T макс.", tMax);
    else if (k <= 3 * kMin)
        ARes.WarningText = FormatC("Подбор лёг на нижнюю границу k (Ki=%.4g получился аномально "
                                   "большим). Результату доверять не стоит.", ARes.Ki);
    else if (k >= 0.85 * kMax)
        ARes.WarningText = FormatC("Подбор лёг на верхнюю границу k (%.4g). Попробуйте увеличить "
                                   "k макс.", kMax);
    // Ok is set only after all four curves are filled.
    ARes.Ok = true;
}
