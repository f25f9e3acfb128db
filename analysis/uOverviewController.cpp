#include "analysis/uOverviewController.h"
#include "analysis/uLineGaps.h"
#include "model/uDateUtils.h"
#include "model/uFragmentData.h"
#include "model/uTextUtils.h"
#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <exception>

// ---- colours ------------------------------------------------------------------------------

QColor ColorFromBGR(quint32 AValue)
{
    return QColor(int(AValue & 0xFF), int((AValue >> 8) & 0xFF), int((AValue >> 16) & 0xFF));
}

static const quint32 kErrorPalette[5] = {0x008000, 0x008080, 0x808000, 0x800080, 0x000080};
static const quint32 kObjectPalette[6] = {0x0000FF, 0x0088FF, 0x33AA33, 0xCC6600, 0x9900CC, 0xCC0099};

QColor ErrorPaletteColor(int AIndex)
{
    return ColorFromBGR(kErrorPalette[((AIndex % 5) + 5) % 5]);
}

QColor ObjectPaletteColor(int AIndex)
{
    return ColorFromBGR(kObjectPalette[((AIndex % 6) + 6) % 6]);
}

// ---- the analysis window ------------------------------------------------------------------

int WindowStartIndex(const TDateTime *ATimes, int ACount, const TActiveInterval &AInterval,
                     const TAppConfig &AConfig)
{
    if (AInterval.Active || ACount <= 0 || !ATimes) return 0;
    float perDay = 0;
    if (SameTextLatin(AConfig.WindowUnit, QStringLiteral("часов"))) perDay = 24.0f;
    else if (SameTextLatin(AConfig.WindowUnit, QStringLiteral("минут"))) perDay = 1440.0f;
    if (perDay > 0) {
        // The length is a single-precision quotient, widened afterwards.
        const float lenF = static_cast<float>(AConfig.WindowSize) / perDay;
        const double threshold = ATimes[ACount - 1] - static_cast<double>(lenF);
        int i = ACount - 1;
        while (i > 0 && ATimes[i - 1] >= threshold) --i;
        return i;
    }
    return ACount > AConfig.WindowSize ? ACount - AConfig.WindowSize : 0;
}

int WindowStartIndex(const QVector<TDateTime> &ATimes, int ACount, const TActiveInterval &AInterval,
                     const TAppConfig &AConfig)
{
    return WindowStartIndex(ATimes.constData(), std::min<int>(ACount, ATimes.size()), AInterval, AConfig);
}

// ---- decimation ---------------------------------------------------------------------------

namespace {

struct DecimationBucket {
    bool Has = false;
    double MinV = 0, MinT = 0, MaxV = 0, MaxT = 0;
};

void Flush(DecimationBucket &B, TChartPoints &AOut)
{
    if (!B.Has) return;
    // Both ends are drawn also when they share one time (two rows of one time in a file).
    const bool two = B.MinT != B.MaxT || B.MinV < B.MaxV;
    if (B.MinT > B.MaxT || std::isnan(B.MinT) || std::isnan(B.MaxT)) {
        AOut.push_back({B.MaxT, B.MaxV});
        if (two) AOut.push_back({B.MinT, B.MinV});
    } else {
        AOut.push_back({B.MinT, B.MinV});
        if (two) AOut.push_back({B.MaxT, B.MaxV});
    }
    B.Has = false;
}

// The smallest and largest spacing of the samples drawn.
struct TSpacingRange {
    double Lo = HUGE_VAL, Hi = -HUGE_VAL;
    int Count = 0;   // samples drawn: one more than their spacings
    // A spacing of no number (the first sample, a time of no number) changes neither bound.
    void Add(double ASpacing)
    {
        Lo = std::min(Lo, ASpacing);
        Hi = std::max(Hi, ASpacing);
        ++Count;
    }
    // No spacing beyond five times the smallest is none beyond five times the median.
    bool NoGap() const { return Count < 3 || (Lo > 0 && Hi <= kLineGapFactor * Lo); }
};

// One pass over samples AStart..AEnd-1 given by time and value getters (AEnd - AStart > 0),
// the line broken where consecutive samples drawn lie more than AGap apart (never for 0):
// a point of no value between them; a bucket ends at a break, the next keeps its end.
template <class TimeAt, class ValueAt>
void DecimatePass(TChartPoints &AOut, int AStart, int AEnd, const TActiveInterval &AInterval, TimeAt ATime,
                  ValueAt AValue, double AGap, TSpacingRange &ARange)
{
    const int n = AEnd - AStart;
    auto skipped = [&](double t) {
        return AInterval.Active && (t < AInterval.StartTime || t > AInterval.EndTime);
    };
    // The break point: no value, halfway between the samples.
    auto breakPoint = [](double APrev, double ANext) { return TChartPoint{APrev + (ANext - APrev) / 2, NAN}; };
    double prev = NAN;
    TSpacingRange range;   // kept in registers, not in the caller's memory the points go to
    if (n <= 3600) {
        AOut.reserve(AOut.size() + size_t(n));
        for (int i = AStart; i < AEnd; ++i) {
            const double t = ATime(i);
            if (skipped(t)) continue;
            range.Add(t - prev);
            if (IsLineGap(prev, t, AGap)) AOut.push_back(breakPoint(prev, t));
            prev = t;
            AOut.push_back({t, AValue(i)});
        }
        ARange = range;
        return;
    }
    const int L = std::max(n / 1800, 2);
    AOut.reserve(AOut.size() + size_t(2 * (n / L + 2)));
    DecimationBucket b;
    int bucketEnd = AStart + L;
    for (int i = AStart; i < AEnd; ++i) {
        if (i >= bucketEnd) {
            Flush(b, AOut);
            bucketEnd = i + L;
        }
        const double t = ATime(i);
        if (skipped(t)) continue;
        range.Add(t - prev);
        if (IsLineGap(prev, t, AGap)) {
            Flush(b, AOut);
            AOut.push_back(breakPoint(prev, t));
        }
        prev = t;
        const double v = AValue(i);
        if (!b.Has) {
            b.Has = true;
            b.MinV = b.MaxV = v;
            b.MinT = b.MaxT = t;
        } else {
            if (v < b.MinV) { b.MinV = v; b.MinT = t; }
            if (v > b.MaxV) { b.MaxV = v; b.MaxT = t; }
        }
    }
    Flush(b, AOut);
    ARange = range;
}

// Samples AStart..AEnd-1, the line broken at gaps. Lines without one (nearly all) take one
// pass; a line that may have one is drawn again once the median spacing is known.
template <class TimeAt, class ValueAt>
void Decimate(TChartPoints &AOut, int AStart, int AEnd, const TActiveInterval &AInterval,
              TimeAt ATime, ValueAt AValue)
{
    if (AEnd - AStart <= 0) return;
    const size_t mark = AOut.size();
    TSpacingRange range;
    DecimatePass(AOut, AStart, AEnd, AInterval, ATime, AValue, 0, range);
    if (range.NoGap()) return;
    thread_local std::vector<double> spacings;
    spacings.clear();
    spacings.reserve(size_t(range.Count));
    double prev = NAN;
    for (int i = AStart; i < AEnd; ++i) {
        const double t = ATime(i);
        if (AInterval.Active && (t < AInterval.StartTime || t > AInterval.EndTime)) continue;
        if (std::isfinite(t - prev)) spacings.push_back(t - prev);
        prev = t;
    }
    const double gap = LineGapLimit(spacings);
    if (!(gap > 0)) return;
    AOut.resize(mark);
    DecimatePass(AOut, AStart, AEnd, AInterval, ATime, AValue, gap, range);
}

int ValidCount(const TLoadedSeries &S)
{
    return std::max(0, std::min({S.Count, int(S.Times.size()), int(S.Values.size())}));
}

} // namespace

void DecimateSeries(TChartPoints &AOut, const TLoadedSeries &ASeries, int AStart,
                    const TActiveInterval &AInterval)
{
    const TDateTime *t = ASeries.Times.constData();
    const double *v = ASeries.Values.constData();
    Decimate(AOut, std::max(AStart, 0), ValidCount(ASeries), AInterval,
             [t](int i) { return t[i]; }, [v](int i) { return v[i]; });
}

void DecimateDifference(TChartPoints &AOut, const TLoadedSeries &APV, const TLoadedSeries &ASV,
                        int AStart, int ACount, const TActiveInterval &AInterval)
{
    const int end = std::min({ACount, ValidCount(APV), ValidCount(ASV)});
    const TDateTime *t = APV.Times.constData();
    const double *pv = APV.Values.constData();
    const double *sv = ASV.Values.constData();
    Decimate(AOut, std::max(AStart, 0), end, AInterval,
             [t](int i) { return t[i]; }, [pv, sv](int i) { return pv[i] - sv[i]; });
}

void AppendPoints(QCPGraph *AGraph, const TChartPoints &APoints)
{
    if (!AGraph || APoints.empty()) return;
    QVector<QCPGraphData> data;
    data.reserve(int(APoints.size()));
    for (const TChartPoint &p : APoints) data.append(QCPGraphData(p.X, p.Y));
    const bool sorted = std::is_sorted(data.cbegin(), data.cend(),
                                       [](const QCPGraphData &a, const QCPGraphData &b) { return a.key < b.key; });
    AGraph->data()->add(data, sorted);
}

void AddDecimatedSeries(QCPGraph *AGraph, const TLoadedSeries &ASeries, int AStart,
                        const TActiveInterval &AInterval)
{
    TChartPoints pts;
    DecimateSeries(pts, ASeries, AStart, AInterval);
    AppendPoints(AGraph, pts);
}

void AddDifferenceSeries(QCPGraph *AGraph, const TLoadedSeries &APV, const TLoadedSeries &ASV,
                         int AStart, int ACount, const TActiveInterval &AInterval)
{
    TChartPoints pts;
    DecimateDifference(pts, APV, ASV, AStart, ACount, AInterval);
    AppendPoints(AGraph, pts);
}

// ---- time axes ----------------------------------------------------------------------------

static constexpr double kSec = 1.0 / 86400.0;
static constexpr double kMonth = 30.4375;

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
    const int target = std::max(ATarget, 1);
    if (!(ASpan > 0) || !std::isfinite(ASpan)) return steps[0];
    for (double s : steps)
        if (ASpan / s <= target) return s;
    return steps[sizeof steps / sizeof steps[0] - 1];
}

QVector<double> TDateTimeMarkSource::MakeMarks(double ALow, double AHigh, double AStep)
{
    QVector<double> r;
    if (!(AStep > 0) || !std::isfinite(ALow) || !std::isfinite(AHigh) || AHigh < ALow) return r;
    if (AStep >= kMonth * 0.99) {
        // Whole calendar months, counted from January of year 1.
        const int months = std::max(1, int(std::lround(AStep / kMonth)));
        TDateTimeFields f;
        if (!TryDecodeDateTime(ALow, f)) return r;
        int index = (f.Year - 1) * 12 + (f.Month - 1);
        index -= index % months;
        for (int guard = 0; guard < 1000; ++guard, index += months) {
            TDateTime d;
            if (!TryEncodeDate(index / 12 + 1, index % 12 + 1, 1, d)) break;
            if (d > AHigh) { r.append(d); break; }
            r.append(d);
        }
        return r;
    }
    const double first = std::floor(ALow / AStep);
    const double last = std::ceil(AHigh / AStep);
    if (!(last - first <= 10000)) return r;
    // Counted by an integer: far from zero first + 1 can equal first, and a loop stepping
    // the double itself would never end.
    const int n = int(last - first);
    for (int j = 0; j <= n; ++j) r.append((first + j) * AStep);
    return r;
}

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

double TChartAxisTicker::getTickStep(const QCPRange &ARange)
{
    if (!Source) return QCPAxisTicker::getTickStep(ARange);
    fDateStep = TDateTimeMarkSource::ChooseStep(ARange.size(), tickCount());
    return fDateStep;
}

int TChartAxisTicker::getSubTickCount(double ATickStep)
{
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
    fLocale = ALocale;
    fFormatChar = AFormatChar;
    fPrecision = APrecision;
    // A time axis without data has no times to mark: its default range would read as dates
    // around day 0 (30.12.1899).
    if ((Source || OnGetMarkText) && !AxisHasData(fAxis)) {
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
        if (p && p->visible() && p->keyAxis() == AAxis && p->interface1D() && p->interface1D()->dataCount() > 0)
            return true;
    }
    return false;
}

QVector<QString> TChartAxisTicker::MarkTexts(const QVector<double> &AMarks)
{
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
    if (left > 1) {
        QString caption = QStringLiteral("Дата · ") + FormatDateTime(QStringLiteral("dd.mm.yyyy"), left);
        if (std::trunc(left) != std::trunc(right))
            caption += QStringLiteral(" – ") + FormatDateTime(QStringLiteral("dd.mm.yyyy"), right);
        for (QCustomPlot *c : ACharts)
            if (c) c->xAxis->setLabel(caption);
    }
}

// ---- small chart helpers -------------------------------------------------------------------

static QCPTextElement *FindTitle(QCustomPlot *AChart)
{
    QCPLayoutGrid *g = AChart->plotLayout();
    for (int i = 0; i < g->elementCount(); ++i)
        if (auto *t = qobject_cast<QCPTextElement *>(g->elementAt(i))) return t;
    return nullptr;
}

void SetChartTitle(QCustomPlot *AChart, const QString &ATitle, int APointSize, bool ABold)
{
    if (!AChart) return;
    QCPTextElement *t = FindTitle(AChart);
    QFont f = AChart->font();
    f.setPointSize(APointSize);
    f.setBold(ABold);
    if (!t) {
        AChart->plotLayout()->insertRow(0);
        t = new QCPTextElement(AChart, ATitle, f);
        AChart->plotLayout()->addElement(0, 0, t);
    } else {
        t->setText(ATitle);
        t->setFont(f);
    }
}

QString ChartTitle(QCustomPlot *AChart)
{
    QCPTextElement *t = AChart ? FindTitle(AChart) : nullptr;
    return t ? t->text() : QString();
}

void SetSeriesActive(QCPAbstractPlottable *ASeries, bool AActive)
{
    if (!ASeries) return;
    ASeries->setVisible(AActive);
    if (AActive) ASeries->addToLegend();
    else ASeries->removeFromLegend();
}

void SetSeriesMarkers(QCPGraph *AGraph, bool AShown, const QColor &AColor, double ASize)
{
    if (!AGraph) return;
    if (AShown) AGraph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, AColor, AColor, ASize));
    else AGraph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssNone));
}

QCPGraph *NewLineSeries(QCustomPlot *AChart, const QColor &AColor, int AWidth, bool ADashed,
                        const QString &ATitle)
{
    QCPGraph *g = new TLineSeries(AChart->xAxis, AChart->yAxis);
    QPen pen(AColor);
    pen.setWidth(AWidth);
    pen.setStyle(ADashed ? Qt::DashLine : Qt::SolidLine);
    g->setPen(pen);
    g->setName(ATitle);
    g->setAdaptiveSampling(false);   // the points are thinned by our own buckets
    g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssNone));
    return g;
}

void RemoveSeriesExcept(QCustomPlot *AChart, const QVector<QCPAbstractPlottable *> &AKeep)
{
    if (!AChart) return;
    for (int i = AChart->plottableCount() - 1; i >= 0; --i) {
        QCPAbstractPlottable *p = AChart->plottable(i);
        if (!AKeep.contains(p)) AChart->removePlottable(p);
    }
}

void ResetChartZoom(QCustomPlot *AChart)
{
    if (!AChart) return;
    AChart->rescaleAxes();
    AChart->replot(QCustomPlot::rpQueuedReplot);
}

QCPGraph *AddRowSeries(QCustomPlot *AChart, const TLoadedSeries &ASeries, const QColor &AColor,
                       int AWidth, bool ADashed, const QString &ATitle,
                       const TActiveInterval &AInterval, const TAppConfig &AConfig,
                       const PDateTimeMarkSource &ASource)
{
    QCPGraph *g = NewLineSeries(AChart, AColor, AWidth, ADashed, ATitle);
    const int count = ValidCount(ASeries);
    const int start = WindowStartIndex(ASeries.Times, count, AInterval, AConfig);
    SetSeriesMarkers(g, count - start <= 300, AColor);
    AChart->legend->setVisible(true);
    AddDecimatedSeries(g, ASeries, start, AInterval);
    if (ASource) SetAxisMarkSource(AChart->xAxis, ASource);
    return g;
}

namespace {
class TRightAnchor : public QObject {
public:
    TRightAnchor(QWidget *AChild)
        : QObject(AChild), fChild(AChild),
          fRight(AChild->parentWidget()->width() - AChild->x() - AChild->width())
    {
        AChild->parentWidget()->installEventFilter(this);
    }
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override
    {
        if (AEvent->type() == QEvent::Resize && AWatched == fChild->parentWidget())
            fChild->move(fChild->parentWidget()->width() - fRight - fChild->width(), fChild->y());
        return false;
    }

private:
    QWidget *fChild;
    int fRight;
};
} // namespace

void AnchorTopRight(QWidget *AChild)
{
    if (AChild && AChild->parentWidget()) new TRightAnchor(AChild);
}

// ---- value grids ---------------------------------------------------------------------------

QString GridCell(QTableWidget *AGrid, int ACol, int ARow)
{
    QTableWidgetItem *it = AGrid ? AGrid->item(ARow, ACol) : nullptr;
    return it ? it->text() : QString();
}

void SetGridCell(QTableWidget *AGrid, int ACol, int ARow, const QString &AText)
{
    if (!AGrid || ARow < 0 || ACol < 0 || ARow >= AGrid->rowCount() || ACol >= AGrid->columnCount()) return;
    QTableWidgetItem *it = AGrid->item(ARow, ACol);
    if (!it) {
        it = new QTableWidgetItem(AText);
        it->setFlags(it->flags() & ~Qt::ItemIsEditable);
        AGrid->setItem(ARow, ACol, it);
    } else {
        it->setText(AText);
    }
}

void InitValueGrid(QTableWidget *AGrid)
{
    if (!AGrid) return;
    AGrid->setRowCount(6);
    AGrid->setColumnCount(2);
    AGrid->horizontalHeader()->hide();
    AGrid->verticalHeader()->hide();
    AGrid->horizontalHeader()->setDefaultSectionSize(60);
    AGrid->setColumnWidth(0, 80);
    AGrid->setColumnWidth(1, 76);
    AGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    const QColor fixed(232, 238, 241);
    static const char *const names[] = {"Параметр", "Последнее", "Мин", "Макс", "Среднее", "СКО"};
    for (int r = 0; r < 6; ++r) {
        SetGridCell(AGrid, 0, r, QString::fromUtf8(names[r]));
        AGrid->item(r, 0)->setBackground(fixed);
    }
    SetGridCell(AGrid, 1, 0, QStringLiteral("Значение"));
    AGrid->item(0, 1)->setBackground(fixed);
}

void FillValueGrid(QTableWidget *AGrid, const QVector<double> &AValues, int ALastIndex)
{
    if (!AGrid) return;
    const int n = std::min<int>(ALastIndex + 1, AValues.size());
    if (n <= 0) {
        for (int r = 1; r <= 5; ++r) SetGridCell(AGrid, 1, r, QStringLiteral("—"));
        return;
    }
    const TSeriesStatistic st = ComputeSeriesStatistic(AValues.constData(), n, QString());
    const QString pat = QStringLiteral("0.000");
    SetGridCell(AGrid, 1, 1, FormatFloat(pat, AValues[n - 1]));
    SetGridCell(AGrid, 1, 2, FormatFloat(pat, st.Min));
    SetGridCell(AGrid, 1, 3, FormatFloat(pat, st.Max));
    SetGridCell(AGrid, 1, 4, FormatFloat(pat, st.Mean));
    SetGridCell(AGrid, 1, 5, FormatFloat(pat, st.StdDev));
}

// ---- names ---------------------------------------------------------------------------------

QString VariableObject(const QString &AName)
{
    const int dot = AName.indexOf(QLatin1Char('.'));
    return dot < 0 ? AName : AName.left(dot);
}

QString VariableRole(const QString &AName)
{
    const int dot = AName.indexOf(QLatin1Char('.'));
    if (dot < 0) return QString();
    return LatinUpper(AName.mid(dot + 1).left(10));
}

// ---- the "Обзор" tab ------------------------------------------------------------------------

namespace {
const QColor kGrey(128, 128, 128);

void SetLabel(QLabel *ALabel, const QString &AText, const QColor &AColor)
{
    if (!ALabel) return;
    ALabel->setText(AText);
    QPalette p = ALabel->palette();
    p.setColor(QPalette::WindowText, AColor);
    ALabel->setPalette(p);
}

void SetBold(QAbstractButton *AButton, bool ABold)
{
    if (!AButton) return;
    QFont f = AButton->font();
    f.setBold(ABold);
    AButton->setFont(f);
}

void ShowWidget(QWidget *AWidget, bool AShown)
{
    if (AWidget) AWidget->setVisible(AShown);
}
} // namespace

TOverviewController::TOverviewController(TAppState *AAppState, TLogProc AOnLogInfo, TLogProc AOnLogWarning,
                                         TBoolFunc AIsGeneralView, TVoidProc AOnAfterDraw)
    : fAppState(AAppState), fOnLogInfo(std::move(AOnLogInfo)), fOnLogWarning(std::move(AOnLogWarning)),
      fIsGeneralView(std::move(AIsGeneralView)), fOnAfterDraw(std::move(AOnAfterDraw))
{
}

void TOverviewController::SetControls(const TOverviewControls &AControls)
{
    fControls = AControls;
    // Wide antialiased polylines are stroked segment by segment otherwise: ten times slower.
    QVector<QCustomPlot *> charts = {fControls.Chart};
    for (PTagRowControls r : {fControls.PVRow, fControls.SVRow, fControls.MVRow, fControls.ErrorRow})
        if (r) charts.append(r->Chart);
    for (QCustomPlot *c : charts)
        if (c) c->setPlottingHint(QCP::phFastPolylines, true);
}

void TOverviewController::SetCallbacks(TVoidProc AOnBeforeRefresh, TVoidProc AOnAfterRefresh)
{
    fOnBeforeRefresh = std::move(AOnBeforeRefresh);
    fOnAfterRefresh = std::move(AOnAfterRefresh);
}

bool TOverviewController::IsTicked(const QString &AName) const
{
    return fAppState->SelectedVars && fAppState->SelectedVars->contains(AName, Qt::CaseInsensitive);
}

QString TOverviewController::StateSignature() const
{
    return Signature(true);
}

QString TOverviewController::ViewSignature() const
{
    return Signature(false);
}

QString TOverviewController::Signature(bool ACounts) const
{
    QString r = QString::number(int(ChartMode)) + QLatin1Char('|');
    if (fControls.LayoutCombo) r += QString::number(fControls.LayoutCombo->currentIndex()) + QLatin1Char('|');
    r += GeneralView() ? QStringLiteral("1|") : QStringLiteral("0|");
    r += fAppState->GetCurrentTag() + QLatin1Char('|');
    TActiveInterval iv;
    fAppState->GetActiveInterval(iv);
    TAppConfig cfg;
    fAppState->GetAppConfig(cfg);
    if (iv.Active) {
        r += QLatin1Char('I') + FloatToStrDot(iv.StartTime);
        // The end of a step window on the newest step follows every sample: the view is the
        // same step until the start moves.
        if (ACounts || !(fAppState->StepWindowOn() && iv.FollowsNewest))
            r += QLatin1Char('-') + FloatToStrDot(iv.EndTime);
        r += QLatin1Char('|');
    } else {
        r += QLatin1Char('W') + QString::number(cfg.WindowSize) + cfg.WindowUnit + QLatin1Char('|');
    }
    const TLoadedSeriesArray series = fAppState->GetSeries();
    for (const TLoadedSeries &s : series) {
        if (!IsTicked(s.Name)) continue;
        r += s.Name;
        if (ACounts) r += QLatin1Char(':') + QString::number(s.Count);
        r += QLatin1Char(';');
    }
    return r;
}

QString IntervalKeyPart(const TActiveInterval &AInterval)
{
    if (!AInterval.Active) return QStringLiteral("full");
    return FormatDateTime(QStringLiteral("yyyymmddhhnnss"), AInterval.StartTime) + QLatin1Char('-') +
           FormatDateTime(QStringLiteral("yyyymmddhhnnss"), AInterval.EndTime);
}

QString TOverviewController::IntervalKey() const
{
    QString r = fAppState->SelectedVars ? fAppState->SelectedVars->join(QLatin1Char(',')) : QString();
    r += QLatin1Char('|') + QString::number(int(ChartMode)) + QLatin1Char('|');
    if (fControls.LayoutCombo) r += QString::number(fControls.LayoutCombo->currentIndex()) + QLatin1Char('|');
    r += GeneralView() ? QStringLiteral("multi|") : QStringLiteral("single|");
    TActiveInterval iv;
    fAppState->GetActiveInterval(iv);
    return r + IntervalKeyPart(iv);
}

int TOverviewController::CountPointsInRange() const
{
    TActiveInterval iv;
    fAppState->GetActiveInterval(iv);
    TAppConfig cfg;
    fAppState->GetAppConfig(cfg);
    long long total = 0;
    const TLoadedSeriesArray series = fAppState->GetSeries();
    for (const TLoadedSeries &s : series) {
        const int count = ValidCount(s);
        if (count <= 0 || !IsTicked(s.Name)) continue;
        if (iv.Active) {
            for (int i = 0; i < count; ++i)
                if (s.Times[i] >= iv.StartTime && s.Times[i] <= iv.EndTime) ++total;
        } else {
            const int start = WindowStartIndex(s.Times, count, iv, cfg);
            if (start < count) total += count - start;
        }
    }
    return int(std::min<long long>(total, INT_MAX));
}

bool TOverviewController::NeedsLargeDataWarning()
{
    if (fAppState->IsRunning()) return false;
    const QString key = IntervalKey();
    if (key != LastIntervalKey) {
        LastIntervalKey = key;
        LargeDataAccepted = false;
    }
    return !LargeDataAccepted && CountPointsInRange() > 50000;
}

void TOverviewController::ShowLargeDataWarning()
{
    ShowWidget(fControls.Chart, false);
    ShowWidget(fControls.SeparateBox, false);
    if (fControls.MessageLabel) {
        fControls.MessageLabel->setText(FormatC("Выбрано %d точек — построение займёт время.", CountPointsInRange()) +
                                        QLatin1Char('\n') +
                                        QStringLiteral("Сузьте интервал или постройте график как есть."));
        fControls.MessageLabel->show();
    }
    if (QAbstractButton *b = fControls.BuildButton) {
        if (QWidget *parent = b->parentWidget()) {
            const QRect client = parent->contentsRect();
            const int left = (client.width() - b->width()) / 2;
            int h = fControls.MessageLabel ? QFontMetrics(fControls.MessageLabel->font()).boundingRect(QStringLiteral("Wg")).height() : 0;
            if (h < 1) h = 16;
            b->move(left, client.height() / 2 + 2 * h + 24);
        }
        b->show();
        b->raise();
    }
}

void TOverviewController::AcceptLargeData()
{
    LargeDataAccepted = true;
    ShowWidget(fControls.BuildButton, false);
    fAppState->OverviewSignature.clear();
    Refresh();
}

void TOverviewController::Refresh()
{
    if (!fAppState->DataLoaded()) return;
    const QString sig = StateSignature();
    if (sig == fAppState->OverviewSignature) return;
    // The views announce themselves when what they show changed, not when only samples were
    // added (every poll during acquisition); an emptied signature counts as a change.
    const QString view = ViewSignature();
    const bool announce = fAppState->OverviewSignature.isEmpty() || view != fDrawnView;
    fDrawnView = view;
    if (NeedsLargeDataWarning()) {
        fAppState->OverviewSignature = sig;
        ShowLargeDataWarning();
        return;
    }
    fAppState->OverviewSignature = sig;
    ShowWidget(fControls.BuildButton, false);
    const bool busy = !fAppState->IsRunning();
    if (busy && fOnBeforeRefresh) fOnBeforeRefresh();
    try {
        const bool separate = !fControls.LayoutCombo || fControls.LayoutCombo->currentIndex() == 1;
        if (separate) {
            const QString tag = fAppState->GetCurrentTag();
            if (GeneralView() || tag.isEmpty()) ShowOverview(announce);
            else ShowTag(tag, announce);
        } else {
            fAppState->SetSeparateCharts(false);
            ShowWidget(fControls.SeparateBox, false);
            ShowWidget(fControls.Chart, true);
            DrawCombined();
        }
    } catch (...) {
        if (busy && fOnAfterRefresh) fOnAfterRefresh();
        throw;
    }
    if (busy && fOnAfterRefresh) fOnAfterRefresh();
}

void TOverviewController::SetChartMode(TChartMode AMode, bool AAnnounce)
{
    ChartMode = AMode;
    const bool trend = AMode == cmTrend;
    SetSeriesActive(fControls.PVSeries, trend);
    SetSeriesActive(fControls.SVSeries, trend);
    SetSeriesActive(fControls.IdealSeries, !trend);
    SetSeriesActive(fControls.PhaseSeries, !trend);
    if (QCustomPlot *c = fControls.Chart) {
        if (trend) {
            SetAxisMarkSource(c->xAxis, fControls.TimeSource);
            c->xAxis->setLabel(QStringLiteral("Время"));
            c->yAxis->setLabel(QStringLiteral("Значение"));
        } else {
            SetAxisMarkSource(c->xAxis, PDateTimeMarkSource());
            c->xAxis->setLabel(QStringLiteral("SV (задание)"));
            c->yAxis->setLabel(QStringLiteral("PV (факт)"));
        }
    }
    SetBold(fControls.TrendButton, trend);
    SetBold(fControls.PhaseButton, !trend);
    if (AAnnounce && fOnLogInfo)
        fOnLogInfo(trend ? QStringLiteral("Режим: Тренд SV/PV по времени")
                         : QStringLiteral("Режим: Фазовый портрет SV vs PV"));
    const bool busy = !fAppState->IsRunning();
    if (busy && fOnBeforeRefresh) fOnBeforeRefresh();
    try {
        DrawCombined();
    } catch (...) {
        if (busy && fOnAfterRefresh) fOnAfterRefresh();
        throw;
    }
    if (busy && fOnAfterRefresh) fOnAfterRefresh();
}

void TOverviewController::UpdateEmptyState()
{
    const bool something = fAppState->DataLoaded() || fAppState->IsRunning() ||
                           (fAppState->SelectedVars && !fAppState->SelectedVars->isEmpty());
    ShowWidget(fControls.Chart, something);
    ShowWidget(fControls.MessageLabel, !something);
    if (something) ShowWidget(fControls.BuildButton, false);
}

void TOverviewController::DrawCombined()
{
    if (NeedsLargeDataWarning()) {
        ShowLargeDataWarning();
        return;
    }
    QCustomPlot *chart = fControls.Chart;
    if (!chart) return;
    struct Replot {
        QCustomPlot *c;
        ~Replot() { c->replot(QCustomPlot::rpQueuedReplot); }
    } replot{chart};

    for (QCPGraph *g : {fControls.SVSeries, fControls.PVSeries})
        if (g) g->data()->clear();
    for (QCPCurve *c : {fControls.PhaseSeries, fControls.IdealSeries})
        if (c) c->data()->clear();
    if (!fAppState->GetSeparateCharts()) {
        UpdateEmptyState();
        ShowWidget(fControls.SeparateBox, false);
    }
    RemoveSeriesExcept(chart, {fControls.PVSeries, fControls.SVSeries, fControls.IdealSeries, fControls.PhaseSeries});

    const TLoadedSeriesArray series = fAppState->GetSeries();
    if (!fAppState->DataLoaded() || series.isEmpty()) return;
    if (!fAppState->SelectedVars || fAppState->SelectedVars->isEmpty()) {
        SetLabel(fControls.StatusLabel, QStringLiteral("Выберите переменные в дереве (галочки)"), kGrey);
        return;
    }
    const QString tag = fAppState->GetCurrentTag();
    const bool filterByTag = !GeneralView() && !tag.isEmpty();
    QVector<int> shown;
    for (int i = 0; i < series.size(); ++i) {
        if (!IsTicked(series[i].Name)) continue;
        if (filterByTag && !SameTextLatin(VariableObject(series[i].Name), tag)) continue;
        shown.append(i);
    }
    if (shown.isEmpty()) {
        SetLabel(fControls.StatusLabel, QStringLiteral("Выбранные переменные не найдены в данных"), kGrey);
        return;
    }
    TActiveInterval iv;
    fAppState->GetActiveInterval(iv);
    TAppConfig cfg;
    fAppState->GetAppConfig(cfg);

    if (ChartMode == cmTrend) {
        for (int k = 0; k < shown.size(); ++k) {
            const TLoadedSeries &s = series[shown[k]];
            const int count = ValidCount(s);
            const int start = WindowStartIndex(s.Times, count, iv, cfg);
            QCPGraph *g = nullptr;
            if (k < 2) {
                g = k == 0 ? fControls.PVSeries : fControls.SVSeries;
                if (!g) continue;
                SetSeriesMarkers(g, count - start <= 300, g->pen().color());
            } else {
                const quint32 v = 0xCC6600u + quint32(k) * 0x1122AAu;
                g = NewLineSeries(chart, ColorFromBGR(v), 2, false, s.Name);
            }
            AddDecimatedSeries(g, s, start, iv);
            g->setName(s.Name);
        }
        // Error lines: per object the first SV and the first PV among the shown variables.
        QStringList svObjects;             // in order of first appearance
        QMap<QString, int> firstSV, firstPV;
        for (int idx : shown) {
            const QString &name = series[idx].Name;
            if (name.indexOf(QLatin1Char('.')) < 0) continue;
            const QString role = VariableRole(name);
            const QString key = LatinLower(VariableObject(name));
            if (role == QLatin1String("SV") && !firstSV.contains(key)) {
                firstSV.insert(key, idx);
                svObjects.append(key);
            } else if (role == QLatin1String("PV") && !firstPV.contains(key)) {
                firstPV.insert(key, idx);
            }
        }
        int e = 0;
        for (const QString &key : svObjects) {
            if (!firstPV.contains(key)) continue;
            const TLoadedSeries &pv = series[firstPV.value(key)];
            const TLoadedSeries &sv = series[firstSV.value(key)];
            const int n = std::min(ValidCount(pv), ValidCount(sv));
            const int start = WindowStartIndex(pv.Times, n, iv, cfg);
            if (n < 1) continue;
            QCPGraph *g = NewLineSeries(chart, ErrorPaletteColor(e), 2, false,
                                        VariableObject(pv.Name) + QStringLiteral(".Ош."));
            ++e;
            AddDifferenceSeries(g, pv, sv, start, n, iv);
        }
        SetLabel(fControls.StatusLabel,
                 FormatC("Тренд | %d активных серий | %d точек", int(shown.size()), series[shown[0]].Count),
                 Qt::black);
        ChooseTimeAxisFormat(fControls.TimeSource, {chart});
        chart->rescaleAxes();
    } else {
        int svIdx = -1, pvIdx = -1;
        for (int idx : shown) {
            const QString role = VariableRole(series[idx].Name);
            if (role == QLatin1String("SV") && svIdx < 0) svIdx = idx;
            if (role == QLatin1String("PV") && pvIdx < 0) pvIdx = idx;
        }
        if (svIdx < 0 || pvIdx < 0) {
            if (fOnLogWarning) fOnLogWarning(QStringLiteral("Фазовый портрет: нужна хотя бы одна активная *.SV и одна *.PV"));
            SetLabel(fControls.StatusLabel, QStringLiteral("Фаза: выберите SV и PV одного тега"), kGrey);
            return;
        }
        const TLoadedSeries &sv = series[svIdx];
        const TLoadedSeries &pv = series[pvIdx];
        const int n = std::min(ValidCount(sv), ValidCount(pv));
        double lo = 1e38, hi = -1e38;
        QVector<QCPCurveData> pts;
        pts.reserve(n);
        for (int i = 0; i < n; ++i) {
            pts.append(QCPCurveData(i, sv.Values[i], pv.Values[i]));
            lo = std::min(lo, sv.Values[i]);
            hi = std::max(hi, sv.Values[i]);
        }
        if (fControls.PhaseSeries) {
            fControls.PhaseSeries->data()->set(pts, true);
            fControls.PhaseSeries->setName(pv.Name + QStringLiteral(" vs ") + sv.Name);
        }
        if (hi > lo && fControls.IdealSeries) {
            fControls.IdealSeries->addData(0, 0.95 * lo, 0.95 * lo);
            fControls.IdealSeries->addData(1, 1.05 * hi, 1.05 * hi);
        }
        SetLabel(fControls.StatusLabel,
                 FormatC("Фазовый портрет | %d точек",
                         fControls.PhaseSeries ? fControls.PhaseSeries->dataCount() : 0),
                 Qt::black);
        chart->rescaleAxes();
    }
    if (fOnAfterDraw) fOnAfterDraw();
}

void TOverviewController::ShowTag(const QString &AName, bool AAnnounce)
{
    fAppState->SetSeparateCharts(true);
    ShowWidget(fControls.Chart, false);
    // The charts take the whole area; an empty-state text or an accepted warning left
    // under them would show through between the rows.
    ShowWidget(fControls.MessageLabel, false);
    ShowWidget(fControls.SeparateBox, true);
    ShowTagCharts(AName);
    if (AAnnounce && fOnLogInfo) fOnLogInfo(QStringLiteral("Тег ") + AName + QStringLiteral(": PV/SV/MV отображены"));
}

void TOverviewController::ShowOverview(bool AAnnounce)
{
    fAppState->SetSeparateCharts(true);
    ShowWidget(fControls.Chart, false);
    ShowWidget(fControls.MessageLabel, false);
    ShowWidget(fControls.SeparateBox, true);
    ShowAllObjectsCharts();
    if (AAnnounce && fOnLogInfo)
        fOnLogInfo(QStringLiteral("Общий вид: ") +
                   QString::number(fAppState->SelectedVars ? fAppState->SelectedVars->size() : 0) +
                   QStringLiteral(" активных серий"));
}

void TOverviewController::ClearRow(PTagRowControls ARow)
{
    if (!ARow || !ARow->Chart) return;
    SetAxisMarkSource(ARow->Chart->xAxis, PDateTimeMarkSource());
    ARow->Chart->clearPlottables();
    ARow->Chart->legend->setVisible(false);
}

void TOverviewController::ShowTagCharts(const QString &AName)
{
    const TLoadedSeriesArray series = fAppState->GetSeries();
    const int pvI = SeriesIndexIn(series, AName + QStringLiteral(".PV"));
    const int svI = SeriesIndexIn(series, AName + QStringLiteral(".SV"));
    const int mvI = SeriesIndexIn(series, AName + QStringLiteral(".MV"));
    TActiveInterval iv;
    fAppState->GetActiveInterval(iv);
    TAppConfig cfg;
    fAppState->GetAppConfig(cfg);

    if (fControls.ErrorRow) ShowWidget(fControls.ErrorRow->Panel, false);
    if (fControls.SeparatePanel) fControls.SeparatePanel->setFixedHeight(668);
    const PTagRowControls rows[3] = {fControls.PVRow, fControls.SVRow, fControls.MVRow};
    static const char *const suffix[3] = {".PV", ".SV", ".MV"};
    for (int r = 0; r < 3; ++r) {
        if (!rows[r]) continue;
        SetChartTitle(rows[r]->Chart, AName + QLatin1String(suffix[r]));
        ClearRow(rows[r]);
    }
    auto fillRow = [&](PTagRowControls ARow, int AIndex, const QColor &AColor, bool ADashed, const QString &ATitle) {
        if (!ARow || !ARow->Chart) return;
        if (AIndex >= 0) {
            const TLoadedSeries &s = series[AIndex];
            AddRowSeries(ARow->Chart, s, AColor, 2, ADashed, ATitle, iv, cfg, ARow->TimeSource);
            FillValueGrid(ARow->Grid, s.Values, ValidCount(s) - 1);
        } else {
            FillValueGrid(ARow->Grid, {}, -1);
        }
    };
    fillRow(fControls.PVRow, pvI, QColor(255, 0, 0), false, QStringLiteral("PV"));
    fillRow(fControls.SVRow, svI, QColor(0, 0, 255), true, QStringLiteral("SV"));
    if (fControls.SVRow && fControls.SVRow->Chart && pvI >= 0 && svI >= 0) {
        const TLoadedSeries &pv = series[pvI];
        const TLoadedSeries &sv = series[svI];
        const QColor orange(255, 136, 0);
        QCPGraph *g = NewLineSeries(fControls.SVRow->Chart, orange, 2, false, QStringLiteral("Ош."));
        const int n = std::min(ValidCount(pv), ValidCount(sv));
        const int start = WindowStartIndex(pv.Times, n, iv, cfg);
        SetSeriesMarkers(g, n - start <= 300, orange);
        fControls.SVRow->Chart->legend->setVisible(true);
        AddDifferenceSeries(g, pv, sv, start, n, iv);
    }
    fillRow(fControls.MVRow, mvI, QColor(51, 170, 51), false, QStringLiteral("MV"));
    QVector<QCustomPlot *> charts;
    for (PTagRowControls r : rows)
        if (r && r->Chart) {
            ResetChartZoom(r->Chart);
            charts.append(r->Chart);
        }
    if (fControls.PVRow) ChooseTimeAxisFormat(fControls.PVRow->TimeSource, charts);
}

void TOverviewController::ShowAllObjectsCharts()
{
    if (fControls.ErrorRow) ShowWidget(fControls.ErrorRow->Panel, true);
    if (fControls.SeparatePanel) fControls.SeparatePanel->setFixedHeight(892);
    const PTagRowControls rows[4] = {fControls.PVRow, fControls.SVRow, fControls.MVRow, fControls.ErrorRow};
    static const char *const titles[4] = {"PV — все объекты", "SV — все объекты", "MV — все объекты",
                                          "Ошибка (PV−SV) — все объекты"};
    for (int r = 0; r < 4; ++r) {
        if (!rows[r] || !rows[r]->Chart) continue;
        QCustomPlot *c = rows[r]->Chart;
        SetAxisMarkSource(c->xAxis, PDateTimeMarkSource());
        c->clearPlottables();
        c->legend->setVisible(true);
        SetChartTitle(c, QString::fromUtf8(titles[r]));
    }
    // Objects of the ticked variables, sorted without regard to case, without duplicates.
    QStringList objects;
    if (fAppState->SelectedVars)
        for (const QString &v : *fAppState->SelectedVars) {
            if (v.indexOf(QLatin1Char('.')) < 0) continue;
            const QString obj = VariableObject(v);
            if (!objects.contains(obj, Qt::CaseInsensitive)) objects.append(obj);
        }
    std::sort(objects.begin(), objects.end(),
              [](const QString &a, const QString &b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; });

    const TLoadedSeriesArray series = fAppState->GetSeries();
    TActiveInterval iv;
    fAppState->GetActiveInterval(iv);
    TAppConfig cfg;
    fAppState->GetAppConfig(cfg);
    static const char *const roles[3] = {"PV", "SV", "MV"};
    for (int k = 0; k < objects.size(); ++k) {
        const QColor colour = ObjectPaletteColor(k);
        const QString &obj = objects[k];
        for (int r = 0; r < 3; ++r) {
            const QString name = obj + QLatin1Char('.') + QLatin1String(roles[r]);
            const int idx = SeriesIndexIn(series, name);
            if (idx < 0 || !IsTicked(name) || !rows[r] || !rows[r]->Chart) continue;
            const TLoadedSeries &s = series[idx];
            const int count = ValidCount(s);
            QCPGraph *g = NewLineSeries(rows[r]->Chart, colour, 2, r == 1, name);
            SetSeriesMarkers(g, count - WindowStartIndex(s.Times, count, iv, cfg) <= 300, colour);
            SetAxisMarkSource(rows[r]->Chart->xAxis, rows[r]->TimeSource);
            AddDecimatedSeries(g, s, WindowStartIndex(s.Times, count, iv, cfg), iv);
        }
        const int pvI = SeriesIndexIn(series, obj + QStringLiteral(".PV"));
        const int svI = SeriesIndexIn(series, obj + QStringLiteral(".SV"));
        if (pvI >= 0 && svI >= 0 && rows[3] && rows[3]->Chart) {
            const TLoadedSeries &pv = series[pvI];
            const TLoadedSeries &sv = series[svI];
            const int n = std::min(ValidCount(pv), ValidCount(sv));
            const int start = WindowStartIndex(pv.Times, n, iv, cfg);
            QCPGraph *g = NewLineSeries(rows[3]->Chart, colour, 2, false, obj + QStringLiteral(" Ошибка"));
            SetSeriesMarkers(g, n - start <= 300, colour);
            SetAxisMarkSource(rows[3]->Chart->xAxis, rows[3]->TimeSource);
            AddDifferenceSeries(g, pv, sv, start, n, iv);
        }
    }
    for (int r = 0; r < 3; ++r)
        if (rows[r]) FillValueGrid(rows[r]->Grid, {}, -1);
    QVector<QCustomPlot *> charts;
    for (PTagRowControls r : rows)
        if (r && r->Chart) {
            ResetChartZoom(r->Chart);
            charts.append(r->Chart);
        }
    if (fControls.PVRow) ChooseTimeAxisFormat(fControls.PVRow->TimeSource, charts);
}

void TOverviewController::AxisMarkToText(QCPAxis *ASender, QString &AText, double AMark)
{
    const int blank = AText.indexOf(QLatin1Char(' '));
    if (blank >= 0) {
        const QString date = AText.left(blank);
        const QString time = AText.mid(blank + 1);
        if (time != QLatin1String("00:00:00") && time != QLatin1String("00:00") && time != QLatin1String("0:00"))
            AText = date + QLatin1Char('\n') + time;
        else
            AText = date;
        return;
    }
    if (!ASender) return;
    auto t = ASender->ticker().dynamicCast<TChartAxisTicker>();
    if (!t || t->Marks().isEmpty()) return;
    if (AMark == t->Marks().first())
        AText = FormatDateTime(QStringLiteral("dd.mm.yy"), AMark) + QLatin1Char('\n') + AText;
}

void TOverviewController::Guarded(const std::function<void()> &AAction)
{
    // A redraw started by a control must not let an error leave the event handler.
    try {
        AAction();
    } catch (const std::exception &e) {
        if (fOnLogWarning) fOnLogWarning(QStringLiteral("Обзор: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        if (fOnLogWarning) fOnLogWarning(QStringLiteral("Обзор: ошибка при построении графика"));
    }
}

void TOverviewController::LayoutComboChange() { Guarded([this] { Refresh(); }); }
void TOverviewController::TrendButtonClick() { Guarded([this] { SetChartMode(cmTrend, true); }); }
void TOverviewController::PhaseButtonClick() { Guarded([this] { SetChartMode(cmPhase, true); }); }
void TOverviewController::BuildAnywayClick() { Guarded([this] { AcceptLargeData(); }); }

// ---- building the "Обзор" chart area -------------------------------------------------------

namespace {

void BuildOverviewRow(TTagRowControls &ARow, QWidget *AParent, const QString &AName, const QColor &AColor,
                      const PDateTimeMarkSource &ATimeSource, const TOverviewChartHook &AOnChart)
{
    auto *frame = new QFrame(AParent);
    frame->setFrameShape(QFrame::Panel);
    frame->setFrameShadow(QFrame::Sunken);
    ARow.Panel = frame;
    ARow.Panel->setFixedHeight(220);
    auto *lay = new QHBoxLayout(ARow.Panel);
    lay->setContentsMargins(2, 2, 2, 2);
    lay->setSpacing(3);
    ARow.Chart = new QCustomPlot(ARow.Panel);
    ARow.Chart->legend->setVisible(false);
    ARow.Chart->setBackground(Qt::white);
    SetChartTitle(ARow.Chart, AName);
    // Left-aligned, clear of the coloured row name in the panel's corner.
    const int captionWidth = std::max(28, int(AName.toUtf8().size()) * 8);
    if (QCPTextElement *title = FindTitle(ARow.Chart)) {
        title->setTextFlags(Qt::AlignLeft | Qt::AlignVCenter);
        title->setMargins(QMargins(captionWidth + 6, 2, 2, 2));
    }
    ARow.Chart->yAxis->setLabel(AName);
    QFont small = ARow.Chart->xAxis->tickLabelFont();
    small.setPointSize(7);
    ARow.Chart->xAxis->setTickLabelFont(small);
    SetAxisMarkTextEvent(ARow.Chart->xAxis, &TOverviewController::AxisMarkToText);
    ARow.TimeSource = ATimeSource;
    ARow.Grid = new QTableWidget(ARow.Panel);
    ARow.Grid->setFixedWidth(160);
    InitValueGrid(ARow.Grid);
    lay->addWidget(ARow.Chart, 1);
    lay->addWidget(ARow.Grid);
    auto *caption = new QLabel(AName, ARow.Panel);
    QFont bold = caption->font();
    bold.setBold(true);
    caption->setFont(bold);
    QPalette p = caption->palette();
    p.setColor(QPalette::WindowText, AColor);
    caption->setPalette(p);
    caption->setGeometry(2, 2, captionWidth, 18);
    if (AOnChart) AOnChart(ARow.Chart, &ARow);
}

} // namespace

void BuildOverviewArea(QWidget *AArea, TOverviewControls &AControls, TTagRowControls &APVRow,
                       TTagRowControls &ASVRow, TTagRowControls &AMVRow, TTagRowControls &AErrorRow,
                       const TOverviewChartHook &AOnChart)
{
    auto *grid = new QGridLayout(AArea);
    grid->setContentsMargins(0, 0, 0, 0);
    auto *chart = new QCustomPlot(AArea);
    chart->legend->setVisible(true);
    chart->setBackground(Qt::white);
    AControls.TimeSource = PDateTimeMarkSource::create();
    AControls.Chart = chart;
    AControls.SVSeries = NewLineSeries(chart, QColor(0, 0, 255), 2, true, QStringLiteral("SV (задание)"));
    SetSeriesMarkers(AControls.SVSeries, true, QColor(0, 0, 255));
    AControls.PVSeries = NewLineSeries(chart, QColor(255, 0, 0), 2, false, QStringLiteral("PV (факт)"));
    SetSeriesMarkers(AControls.PVSeries, true, QColor(255, 0, 0));
    AControls.IdealSeries = new QCPCurve(chart->xAxis, chart->yAxis);
    AControls.IdealSeries->setName(QStringLiteral("Идеал (SV=PV)"));
    AControls.IdealSeries->setPen(QPen(QColor(192, 192, 192), 1, Qt::DotLine));
    AControls.PhaseSeries = new QCPCurve(chart->xAxis, chart->yAxis);
    AControls.PhaseSeries->setName(QStringLiteral("SV vs PV"));
    AControls.PhaseSeries->setPen(QPen(QColor(204, 136, 0), 0));
    AControls.PhaseSeries->setScatterStyle(
        QCPScatterStyle(QCPScatterStyle::ssCircle, QColor(204, 136, 0), QColor(204, 136, 0), 4));
    SetSeriesActive(AControls.IdealSeries, false);
    SetSeriesActive(AControls.PhaseSeries, false);
    if (AOnChart) AOnChart(chart, nullptr);
    grid->addWidget(chart, 0, 0);

    auto *message = new QLabel(
        QStringLiteral("Нет данных для отображения.\nНажмите «▶ Пуск» или откройте проект с историей в БД."), AArea);
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    QFont mf = message->font();
    mf.setPointSize(12);
    message->setFont(mf);
    QPalette mp = message->palette();
    mp.setColor(QPalette::WindowText, QColor(128, 128, 128));
    message->setPalette(mp);
    grid->addWidget(message, 0, 0);
    AControls.MessageLabel = message;

    auto *build = new QPushButton(QStringLiteral("Построить график"), AArea);
    build->resize(200, 30);
    build->hide();
    AControls.BuildButton = build;

    auto *box = new QScrollArea(AArea);
    box->setFrameShape(QFrame::NoFrame);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setWidgetResizable(true);
    auto *panel = new QWidget;
    panel->setFixedHeight(668);
    auto *rows = new QVBoxLayout(panel);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);
    BuildOverviewRow(AMVRow, panel, QStringLiteral("MV"), QColor(51, 170, 51), AControls.TimeSource, AOnChart);
    BuildOverviewRow(ASVRow, panel, QStringLiteral("SV"), QColor(0, 0, 255), AControls.TimeSource, AOnChart);
    BuildOverviewRow(APVRow, panel, QStringLiteral("PV"), QColor(255, 0, 0), AControls.TimeSource, AOnChart);
    BuildOverviewRow(AErrorRow, panel, QStringLiteral("Ошибка (PV−SV)"), QColor(255, 136, 0), AControls.TimeSource,
                     AOnChart);
    for (TTagRowControls *r : {&AMVRow, &ASVRow, &APVRow, &AErrorRow}) rows->addWidget(r->Panel);
    rows->addStretch(1);
    AErrorRow.Panel->hide();
    box->setWidget(panel);
    box->hide();
    grid->addWidget(box, 0, 0);
    chart->hide();
    message->show();
    message->raise();

    AControls.SeparateBox = box;
    AControls.SeparatePanel = panel;
    AControls.PVRow = &APVRow;
    AControls.SVRow = &ASVRow;
    AControls.MVRow = &AMVRow;
    AControls.ErrorRow = &AErrorRow;
}

void TOverviewController::ShowEmpty()
{
    fDrawnView.clear();
    for (PTagRowControls r : {fControls.PVRow, fControls.SVRow, fControls.MVRow, fControls.ErrorRow}) {
        if (!r || !r->Chart) continue;
        ClearRow(r);
        r->Chart->replot(QCustomPlot::rpQueuedReplot);
    }
    for (QCPGraph *g : {fControls.SVSeries, fControls.PVSeries})
        if (g) g->data()->clear();
    for (QCPCurve *c : {fControls.PhaseSeries, fControls.IdealSeries})
        if (c) c->data()->clear();
    if (fControls.Chart) fControls.Chart->replot(QCustomPlot::rpQueuedReplot);
    SetLabel(fControls.StatusLabel, QString(), kGrey);
    ShowWidget(fControls.BuildButton, false);
    ShowWidget(fControls.SeparateBox, false);
    UpdateEmptyState();
}
