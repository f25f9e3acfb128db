#include "analysis/uAxisRange.h"
#include <qcustomplot.h>
#include <algorithm>
#include <cmath>

double AxisReach()
{
    // Both bounds within it keep the span below maxRange too.
    return QCPRange::maxRange * 0.49;
}

void SetAxisRangeWithin(QCPAxis *AAxis, double ALower, double AUpper)
{
    if (!AAxis || !std::isfinite(ALower) || !std::isfinite(AUpper)) return;
    if (ALower > AUpper) std::swap(ALower, AUpper);
    const double reach = AxisReach();
    double lo = std::clamp(ALower, -reach, reach), hi = std::clamp(AUpper, -reach, reach);
    if (!(lo < hi) || !QCPRange::validRange(lo, hi)) {
        // One value, or all of them past one edge: a stretch around it, or up to that edge.
        const double c = (lo + hi) / 2;
        const double pad = std::max(std::abs(c) * 1e-6, AAxis->range().size() / 2);
        lo = std::clamp(c - pad, -reach, reach);
        hi = std::clamp(c + pad, -reach, reach);
        if (!QCPRange::validRange(lo, hi)) {
            if (c > 0) lo = reach / 2, hi = reach;
            else lo = -reach, hi = -reach / 2;
        }
    }
    AAxis->setRange(lo, hi);
}

namespace {

// The range of the finite data of a plottable on the axis, point by point: where a sum or
// difference overflowed, QCustomPlot's own range is infinite.
bool FiniteRange(QCPAbstractPlottable *APlottable, bool AKey, QCPRange &ARange)
{
    QCPPlottableInterface1D *data = APlottable->interface1D();
    if (!data) return false;
    bool have = false;
    for (int i = 0, n = data->dataCount(); i < n; ++i) {
        const double v = AKey ? data->dataMainKey(i) : data->dataMainValue(i);
        if (!std::isfinite(v)) continue;
        if (!have) ARange = QCPRange(v, v);
        else ARange.expand(v);
        have = true;
    }
    return have;
}

// The range of the data of the plottables on the axis; false when there are none.
bool DataRange(QCPAxis *AAxis, bool AOnlyVisible, QCPRange &ARange)
{
    bool have = false;
    for (QCPAbstractPlottable *p : AAxis->plottables()) {
        if (!p->realVisibility() && AOnlyVisible) continue;
        bool found = false;
        const bool key = p->keyAxis() == AAxis;
        QCPRange r = key ? p->getKeyRange(found) : p->getValueRange(found);
        if (found && !(std::isfinite(r.lower) && std::isfinite(r.upper))) found = FiniteRange(p, key, r);
        if (!found) continue;
        if (!have) ARange = r;
        else ARange.expand(r);
        have = true;
    }
    return have;
}

} // namespace

void RescaleAxesWithin(QCustomPlot *AChart, bool AOnlyVisible)
{
    if (!AChart) return;
    AChart->rescaleAxes(AOnlyVisible);
    for (QCPAxisRect *rect : AChart->axisRects())
        for (QCPAxis *axis : rect->axes()) {
            if (axis->scaleType() != QCPAxis::stLinear) continue;
            QCPRange r;
            if (!DataRange(axis, AOnlyVisible, r) || !std::isfinite(r.lower) || !std::isfinite(r.upper)) continue;
            // What QCustomPlot could show, it shows (a single value centred in the old span).
            const double reach = AxisReach();
            if (r.lower >= -reach && r.upper <= reach && axis->range().contains(r.lower) &&
                axis->range().contains(r.upper))
                continue;
            SetAxisRangeWithin(axis, r.lower, r.upper);
        }
}
