/*
 * Lays out and labels date-time axis marks for QCustomPlot charts whose keys are TDateTime day
 * counts. ChooseStep picks a step from a fixed ladder, MakeMarks places marks at whole multiples
 * of it or at month starts, and LabelText formats each mark. TChartAxisTicker overrides the base
 * ticker's hooks: with a Source it routes step, marks and labels through these functions, and
 * without one it defers to QCPAxisTicker; in both cases OnGetMarkText may rewrite each label.
 * getTickStep keeps the step in fDateStep for MarkTexts, so labelling uses the step chosen in the
 * same pass. ChooseTimeAxisFormat fixes one format for a shared source from the union of the
 * charts' data and writes the date caption.
 */
#include "analysis/uTimeAxis.h"
#include "model/uDateUtils.h"
#include <algorithm>
#include <cmath>

// One second as a fraction of a day, because TDateTime values count days.
static constexpr double kSec = 1.0 / 86400.0;
// Mean month length in days: 30.4375 × 12 = 365.25.
static constexpr double kMonth = 30.4375;

// Walks the ladder upward and returns the first step whose mark count ASpan/s is at most the
// target; a 0.125-day span with target 5 gives 12 marks at 900 s, 6 at 1800 s, then 3 at 1/24 day,
// which is returned.
double TDateTimeMarkSource::ChooseStep(double ASpan, int ATarget)
{
    static const double steps[] = {
        0.001 * kSec, 0.002 * kSec, 0.005 * kSec, 0.01 * kSec, 0.02 * kSec, 0.05 * kSec,
        0.1 * kSec, 0.2 * kSec, 0.5 * kSec,
        kSec, 2 * kSec, 5 * kSec, 10 * kSec, 15 * kSec, 30 * kSec,
        60 * kSec, 120 * kSec, 300 * kSec, 600 * kSec, 900 * kSec, 1800 * kSec,
        1.0 / 24, 2.0 / 24, 3.0 / 24, 6.0 / 24, 12.0 / 24,
        1, 2, 7, 14,
        kMonth, 2 * kMonth, 3 * kMonth, 6 * kMonth,
        12 * kMonth, 24 * kMonth, 60 * kMonth, 120 * kMonth, 240 * kMonth, 600 * kMonth};
    // A target of zero or below counts as 1.
    const int target = std::max(ATarget, 1);
    // Zero, negative, NaN or infinite spans get the smallest step; spans too wide for every step
    // fall through to the largest one.
    if (!(ASpan > 0) || !std::isfinite(ASpan)) return steps[0];
    for (double s : steps)
        if (ASpan / s <= target) return s;
    return steps[sizeof steps / sizeof steps[0] - 1];
}

QVector<double> TDateTimeMarkSource::MakeMarks(double ALow, double AHigh, double AStep)
{
    QVector<double> r;
    // Returns no marks for a non-positive or non-finite step, non-finite bounds or a reversed
    // range.
    if (!(AStep > 0) || !std::isfinite(ALow) || !std::isfinite(AHigh) || AHigh < ALow) return r;
    // Months differ in length, so steps within 1% of a month or longer are placed on the first of
    // calendar months rather than at multiples of kMonth.
    if (AStep >= kMonth * 0.99) {
        // Whole calendar months, counted from January of year 1.
        const int months = std::max(1, int(std::lround(AStep / kMonth)));
        TDateTimeFields f;
        if (!TryDecodeDateTime(ALow, f)) return r;
        // Aligning the month index down to a multiple of the step puts a 3-month step on quarter
        // starts: a low bound in May of year 1 gives index 4, aligned to 3, which is April.
        int index = (f.Year - 1) * 12 + (f.Month - 1);
        index -= index % months;
        // The guard caps this at 1000 marks; the first mark may precede ALow, and the first month
        // past AHigh is kept so the marks enclose the range.
        for (int guard = 0; guard < 1000; ++guard, index += months) {
            TDateTime d;
            if (!TryEncodeDate(index / 12 + 1, index % 12 + 1, 1, d)) break;
            if (d > AHigh) { r.append(d); break; }
            r.append(d);
        }
        return r;
    }
    // Flooring the low end and ceiling the high end gives a mark at or beyond each bound; more
    // than 10000 steps between them yields no marks at all.
    const double first = std::floor(ALow / AStep);
    const double last = std::ceil(AHigh / AStep);
    if (!(last - first <= 10000)) return r;
    // Counted by an integer: far from zero first + 1 can equal first, and a loop stepping
    // the double itself would never end.
    const int n = int(last - first);
    for (int j = 0; j <= n; ++j) r.append((first + j) * AStep);
    return r;
}

// A fixed DateTimeFormat wins; otherwise the thresholds sit just under each unit so a step of
// exactly one second or one day, after rounding, still takes the coarser format.
QString TDateTimeMarkSource::LabelText(double AValue, double AStep) const
{
    QString fmt = DateTimeFormat;
    if (fmt.isEmpty()) {
        if (AStep < kSec * 0.999) fmt = MSecFormat;
        else if (AStep < 60 * kSec * 0.999) fmt = SecondFormat;
        else if (AStep < 0.999) fmt = HourFormat;
        else if (AStep < kMonth * 0.99) fmt = DayFormat;
        else fmt = MonthFormat;
    }
    return FormatDateTime(fmt, AValue);
}

// Without a Source the base ticker decides everything; with one the step is kept for the label
// pass that follows.
double TChartAxisTicker::getTickStep(const QCPRange &ARange)
{
    if (!Source) return QCPAxisTicker::getTickStep(ARange);
    fDateStep = TDateTimeMarkSource::ChooseStep(ARange.size(), tickCount());
    return fDateStep;
}

int TChartAxisTicker::getSubTickCount(double ATickStep)
{
    // Date marks get no sub-ticks.
    if (!Source) return QCPAxisTicker::getSubTickCount(ATickStep);
    return 0;
}

QVector<double> TChartAxisTicker::createTickVector(double ATickStep, const QCPRange &ARange)
{
    if (!Source) return QCPAxisTicker::createTickVector(ATickStep, ARange);
    return TDateTimeMarkSource::MakeMarks(ARange.lower, ARange.upper, ATickStep);
}

QVector<QString> TChartAxisTicker::createLabelVector(const QVector<double> &ATicks, const QLocale &ALocale,
                                                     QChar AFormatChar, int APrecision)
{
    // Kept so that MarkTexts, which can also be called outside a tick pass, labels number axes
    // with the same locale and precision.
    fLocale = ALocale;
    fFormatChar = AFormatChar;
    fPrecision = APrecision;
    // A time axis without data has no times to mark: its default range would read as dates
    // around day 0 (30.12.1899).
    if ((Source || OnGetMarkText) && !AxisHasData(fAxis)) {
        // The marks are still recorded so Marks() matches the ticks; every label is an empty
        // string.
        fMarks = ATicks;
        return QVector<QString>(ATicks.size());
    }
    return MarkTexts(ATicks);
}

bool AxisHasData(QCPAxis *AAxis)
{
    QCustomPlot *chart = AAxis ? AAxis->parentPlot() : nullptr;
    if (!chart) return false;
    for (int i = 0; i < chart->plottableCount(); ++i) {
        QCPAbstractPlottable *p = chart->plottable(i);
        // Only visible plottables that use this axis as their key axis and hold at least one point
        // count.
        if (p && p->visible() && p->keyAxis() == AAxis && p->interface1D() && p->interface1D()->dataCount() > 0)
            return true;
    }
    return false;
}

QVector<QString> TChartAxisTicker::MarkTexts(const QVector<double> &AMarks)
{
    // Recorded for Marks(); the event runs after formatting and may change each text in place.
    fMarks = AMarks;
    QVector<QString> r;
    if (Source) {
        r.reserve(AMarks.size());
        for (double m : AMarks) r.append(Source->LabelText(m, fDateStep));
    } else {
        r = QCPAxisTicker::createLabelVector(AMarks, fLocale, fFormatChar, fPrecision);
    }
    if (OnGetMarkText)
        for (int i = 0; i < r.size(); ++i) OnGetMarkText(fAxis, r[i], AMarks[i]);
    return r;
}

TChartAxisTicker *AxisTicker(QCPAxis *AAxis)
{
    if (!AAxis) return nullptr;
    QSharedPointer<TChartAxisTicker> t = AAxis->ticker().dynamicCast<TChartAxisTicker>();
    // A ticker that is not ours, or ours but built for another axis, is replaced; the new one
    // starts with no source and no event.
    if (!t || t->Axis() != AAxis) {
        t.reset(new TChartAxisTicker(AAxis));
        AAxis->setTicker(t);
    }
    return t.data();
}

void SetAxisMarkSource(QCPAxis *AAxis, const PDateTimeMarkSource &ASource)
{
    if (TChartAxisTicker *t = AxisTicker(AAxis)) t->Source = ASource;
}

PDateTimeMarkSource AxisMarkSource(QCPAxis *AAxis)
{
    TChartAxisTicker *t = AxisTicker(AAxis);
    return t ? t->Source : PDateTimeMarkSource();
}

void SetAxisMarkTextEvent(QCPAxis *AAxis, const TMarkTextEvent &AEvent)
{
    if (TChartAxisTicker *t = AxisTicker(AAxis)) t->OnGetMarkText = AEvent;
}

bool ChartDataExtent(QCustomPlot *AChart, double &ALeft, double &ARight)
{
    bool any = false;
    if (!AChart) return false;
    for (int i = 0; i < AChart->plottableCount(); ++i) {
        QCPAbstractPlottable *p = AChart->plottable(i);
        // Keys are day counts; on a false result ALeft and ARight are left unchanged.
        if (!p || p->interface1D() == nullptr || p->interface1D()->dataCount() == 0) continue;
        bool found = false;
        const QCPRange r = p->getKeyRange(found, QCP::sdBoth);
        if (!found) continue;
        if (!any) { ALeft = r.lower; ARight = r.upper; any = true; }
        else { ALeft = std::min(ALeft, r.lower); ARight = std::max(ARight, r.upper); }
    }
    return any;
}

void ChooseTimeAxisFormat(const PDateTimeMarkSource &ASource, const QVector<QCustomPlot *> &ACharts)
{
    if (!ASource) return;
    bool any = false;
    double left = 0, right = 0;
    for (QCustomPlot *c : ACharts) {
        if (!c || c->plottableCount() == 0) continue;
        double l, r;
        if (!ChartDataExtent(c, l, r)) continue;
        if (!any) { left = l; right = r; any = true; }
        else { left = std::min(left, l); right = std::max(right, r); }
    }
    if (!any) return;
    // The format comes from the merged span in days: 0.125 day (3 hours) is above 1/24 and at most
    // 1, so "hh:nn" is used.
    const double span = right - left;
    QString fmt;
    if (span <= 0.5 / 86400) fmt = QStringLiteral("hh:nn:ss.zzz");
    else if (span <= 1.0 / 1440) fmt = QStringLiteral("nn:ss.zzz");
    else if (span <= 1.0 / 24) fmt = QStringLiteral("hh:nn:ss");
    else if (span <= 1) fmt = QStringLiteral("hh:nn");
    else if (span <= 7) fmt = QStringLiteral("dd.mm hh:nn");
    else if (span <= 60) fmt = QStringLiteral("dd.mm.yy");
    else fmt = QStringLiteral("mm.yy");
    ASource->DateTimeFormat = fmt;
    // Keys at or below day 1 get no date caption.
    if (left > 1) {
        QString caption = QStringLiteral("Дата · ") + FormatDateTime(QStringLiteral("dd.mm.yyyy"), left);
        // The end date is added only when the data reaches into a later calendar day, compared by
        // whole day numbers; every chart gets the same caption.
        if (std::trunc(left) != std::trunc(right))
            caption += QStringLiteral(" – ") + FormatDateTime(QStringLiteral("dd.mm.yyyy"), right);
        for (QCustomPlot *c : ACharts)
            if (c) c->xAxis->setLabel(caption);
    }
}
