/*
 * Shared chart and grid helpers. They cover palette colours from byte-packed values, the start
 * index of a series' analysis window, counts of selected points, decimated points added to
 * QCustomPlot graphs, chart titles, series visibility and markers, widgets kept at a parent's
 * right edge, the small value grid and splitting variable names. AddRowSeries ties several
 * together. It creates a line via NewLineSeries, finds the window start with WindowStartIndex,
 * shows markers only for short windows, and appends the decimated points through
 * AddDecimatedSeries and AppendPoints. CountSelectedPoints applies the same window start to every
 * selected series.
 */
#include "analysis/uChartHelpers.h"
#include "analysis/uAxisRange.h"
#include "analysis/uKeptSamples.h"
#include "analysis/uLineSeries.h"
#include "model/uDateUtils.h"
#include "model/uFragmentData.h"
#include "model/uTextUtils.h"
#include <QEvent>
#include <QHeaderView>
#include <QTableWidget>
#include <QWidget>
#include <algorithm>
#include <climits>

// ---- colours ------------------------------------------------------------------------------

QColor ColorFromBGR(quint32 AValue)
{
    // The low byte is red, the next green and the third blue; higher bits are ignored, so 0x0000FF
    // gives pure red.
    return QColor(int(AValue & 0xFF), int((AValue >> 8) & 0xFF), int((AValue >> 16) & 0xFF));
}

// Both tables hold values in the byte order ColorFromBGR reads.
static const quint32 kErrorPalette[5] = {0x008000, 0x008080, 0x808000, 0x800080, 0x000080};
static const quint32 kObjectPalette[6] = {0x0000FF, 0x0088FF, 0x33AA33, 0xCC6600, 0x9900CC, 0xCC0099};

QColor ErrorPaletteColor(int AIndex)
{
    // The double modulo maps any index, negative ones too, into 0..4: for -1, -1 % 5 is -1, plus 5
    // is 4, then % 5 keeps 4, the last entry.
    return ColorFromBGR(kErrorPalette[((AIndex % 5) + 5) % 5]);
}

QColor ObjectPaletteColor(int AIndex)
{
    // Same wrap over six entries: index 7 gives entry 1, index -1 gives entry 5.
    return ColorFromBGR(kObjectPalette[((AIndex % 6) + 6) % 6]);
}

// ---- the analysis window ------------------------------------------------------------------

int WindowStartIndex(const TDateTime *ATimes, int ACount, const TActiveInterval &AInterval,
                     const TAppConfig &AConfig)
{
    // An active interval, an empty series or no times at all put the window start at the first
    // point.
    if (AInterval.Active || ACount <= 0 || !ATimes) return 0;
    float perDay = 0;
    // Only the hour and minute units make the window a span of time; any other unit treats
    // WindowSize as a number of points, handled by the fallback below.
    if (SameTextLatin(AConfig.WindowUnit, QStringLiteral("часов"))) perDay = 24.0f;
    else if (SameTextLatin(AConfig.WindowUnit, QStringLiteral("минут"))) perDay = 1440.0f;
    if (perDay > 0) {
        // The length is a single-precision quotient, widened afterwards.
        const float lenF = static_cast<float>(AConfig.WindowSize) / perDay;
        // The times are counted in days here: WindowSize 6 in hours gives lenF 0.25, so the window
        // reaches a quarter day back from the last time.
        const double threshold = ATimes[ACount - 1] - static_cast<double>(lenF);
        int i = ACount - 1;
        while (i > 0 && ATimes[i - 1] >= threshold) --i;
        return i;
    }
    // Point-count window: 1000 points with WindowSize 300 start at 700; a series no longer than
    // the window starts at 0.
    return ACount > AConfig.WindowSize ? ACount - AConfig.WindowSize : 0;
}

int WindowStartIndex(const QVector<TDateTime> &ATimes, int ACount, const TActiveInterval &AInterval,
                     const TAppConfig &AConfig)
{
    // The count is cut to the vector's size so the pointer overload never reads past the stored
    // times.
    return WindowStartIndex(ATimes.constData(), std::min<int>(ACount, ATimes.size()), AInterval, AConfig);
}

int CountSelectedPoints(const TAppState &AState)
{
    TActiveInterval iv;
    AState.GetActiveInterval(iv);
    TAppConfig cfg;
    AState.GetAppConfig(cfg);
    // Summed in 64 bits and capped at INT_MAX on return, so many long series cannot overflow the
    // int result.
    long long total = 0;
    const TLoadedSeriesArray series = AState.GetSeries();
    for (const TLoadedSeries &s : series) {
        const int count = ValidCount(s);
        if (count <= 0 || !AState.IsSelected(s.Name)) continue;
        // Each selected series adds the Count of the run FindKeptRun returns between its window
        // start and its valid count under the interval.
        total += FindKeptRun(s.Times.constData(), WindowStartIndex(s.Times, count, iv, cfg), count, iv).Count;
    }
    return int(std::min<long long>(total, INT_MAX));
}

// ---- decimated series ----------------------------------------------------------------------

void AppendPoints(QCPGraph *AGraph, const TChartPoints &APoints)
{
    if (!AGraph || APoints.empty()) return;
    QVector<QCPGraphData> data;
    data.reserve(int(APoints.size()));
    for (const TChartPoint &p : APoints) data.append(QCPGraphData(p.X, p.Y));
    // The sorted check lets add skip its own sort when the decimated keys already rise.
    const bool sorted = std::is_sorted(data.cbegin(), data.cend(),
                                       [](const QCPGraphData &a, const QCPGraphData &b) { return a.key < b.key; });
    AGraph->data()->add(data, sorted);
}

void AddDecimatedSeries(QCPGraph *AGraph, const TLoadedSeries &ASeries, int AStart,
                        const TActiveInterval &AInterval)
{
    TChartPoints pts;
    // The points are built from AStart on and added to whatever the graph already holds, not put
    // in its place.
    DecimateSeries(pts, ASeries, AStart, AInterval);
    AppendPoints(AGraph, pts);
}

void AddDifferenceSeries(QCPGraph *AGraph, const TLoadedSeries &APV, const TLoadedSeries &ASV,
                         int AStart, int ACount, const TActiveInterval &AInterval)
{
    TChartPoints pts;
    // The PV and SV series are combined by DecimateDifference with AStart and ACount, and the
    // result is appended like any other series.
    DecimateDifference(pts, APV, ASV, AStart, ACount, AInterval);
    AppendPoints(AGraph, pts);
}

// ---- small chart helpers -------------------------------------------------------------------

QCPTextElement *FindTitle(QCustomPlot *AChart)
{
    QCPLayoutGrid *g = AChart->plotLayout();
    // The first text element found anywhere in the layout counts as the title, so with several of
    // them the earliest one is used.
    for (int i = 0; i < g->elementCount(); ++i)
        if (auto *t = qobject_cast<QCPTextElement *>(g->elementAt(i))) return t;
    return nullptr;
}

void SetChartTitle(QCustomPlot *AChart, const QString &ATitle, int APointSize, bool ABold)
{
    if (!AChart) return;
    QCPTextElement *t = FindTitle(AChart);
    // The font starts from the chart's own font, so only the size and weight differ from it.
    QFont f = AChart->font();
    f.setPointSize(APointSize);
    f.setBold(ABold);
    if (!t) {
        // A new row 0 above the plot holds the title, and later calls find and update that element
        // instead of adding more rows.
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
    // Hiding a series also takes it out of the legend and showing puts it back, so series switched
    // through here appear in the legend only while visible.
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
    // Walks from the end so that removing a plottable does not shift the indices still to be
    // visited.
    for (int i = AChart->plottableCount() - 1; i >= 0; --i) {
        QCPAbstractPlottable *p = AChart->plottable(i);
        if (!AKeep.contains(p)) AChart->removePlottable(p);
    }
}

void ResetChartZoom(QCustomPlot *AChart)
{
    if (!AChart) return;
    RescaleAxesWithin(AChart);
    // A queued replot draws once even when several changes in a row ask for one.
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
    // Markers appear only when the window holds at most 300 points: a window of 250 gets circles,
    // one of 301 does not.
    SetSeriesMarkers(g, count - start <= 300, AColor);
    AChart->legend->setVisible(true);
    AddDecimatedSeries(g, ASeries, start, AInterval);
    // The x axis gets a mark source only when one is given; otherwise the axis is left as it is.
    if (ASource) SetAxisMarkSource(AChart->xAxis, ASource);
    return g;
}

namespace {
// Keeps a child widget at a fixed distance from its parent's right edge. The distance is measured
// once, when the anchor is made, and each resize of the parent moves the child horizontally to
// keep it. The anchor is a QObject child of the widget, so it is deleted with it.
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
        // Returning false lets the resize go on to the parent's own handling.
        return false;
    }

private:
    QWidget *fChild;
    int fRight;
};
} // namespace

void AnchorTopRight(QWidget *AChild)
{
    // Without a parent there is no edge to follow, so nothing is installed; each call adds one
    // more anchor.
    if (AChild && AChild->parentWidget()) new TRightAnchor(AChild);
}

// ---- value grids ---------------------------------------------------------------------------

QString GridCell(QTableWidget *AGrid, int ACol, int ARow)
{
    // Takes the column before the row, the reverse of QTableWidget::item; a missing grid or cell
    // gives an empty string.
    QTableWidgetItem *it = AGrid ? AGrid->item(ARow, ACol) : nullptr;
    return it ? it->text() : QString();
}

void SetGridCell(QTableWidget *AGrid, int ACol, int ARow, const QString &AText)
{
    // Cells outside the grid are ignored rather than growing it.
    if (!AGrid || ARow < 0 || ACol < 0 || ARow >= AGrid->rowCount() || ACol >= AGrid->columnCount()) return;
    QTableWidgetItem *it = AGrid->item(ARow, ACol);
    if (!it) {
        it = new QTableWidgetItem(AText);
        // New cells are made read-only; existing ones keep their flags and get only the new text.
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
    // Captions run down column 0 from row 0, and row 0 also serves as the header row whose column
    // 1 gets its caption below.
    static const char *const names[] = {"Параметр", "Последнее", "Мин", "Макс", "Среднее", "СКО"};
    for (int r = 0; r < 6; ++r) {
        SetGridCell(AGrid, 0, r, QString::fromUtf8(names[r]));
        // item(r, 0) exists here because SetGridCell has just created it within the 6 x 2 grid.
        AGrid->item(r, 0)->setBackground(fixed);
    }
    SetGridCell(AGrid, 1, 0, QStringLiteral("Значение"));
    AGrid->item(0, 1)->setBackground(fixed);
}

void FillValueGrid(QTableWidget *AGrid, const QVector<double> &AValues, int ALastIndex)
{
    if (!AGrid) return;
    // ALastIndex is the last index included, so n is ALastIndex + 1 capped at the vector's size: 9
    // with 5 values gives 5, and a negative index gives dashes in every value row.
    const int n = std::min<int>(ALastIndex + 1, AValues.size());
    if (n <= 0) {
        for (int r = 1; r <= 5; ++r) SetGridCell(AGrid, 1, r, QStringLiteral("—"));
        return;
    }
    // The statistics cover the first n values, and the row after the caption shows the value at n
    // − 1.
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
    // The object part is what comes before the first dot, or the whole name when there is none:
    // "A.B.C" gives "A".
    const int dot = AName.indexOf(QLatin1Char('.'));
    return dot < 0 ? AName : AName.left(dot);
}

QString VariableRole(const QString &AName)
{
    const int dot = AName.indexOf(QLatin1Char('.'));
    if (dot < 0) return QString();
    // At most the first 10 characters after the first dot go through LatinUpper: "a.bcdefghijklm"
    // takes "bcdefghijk"; a name with no dot has no role.
    return LatinUpper(AName.mid(dot + 1).left(10));
}

QString IntervalKeyPart(const TActiveInterval &AInterval)
{
    // Without an active interval the key part is "full"; otherwise it is the start and end times
    // joined by a dash.
    if (!AInterval.Active) return QStringLiteral("full");
    return FormatDateTime(QStringLiteral("yyyymmddhhnnss"), AInterval.StartTime) + QLatin1Char('-') +
           FormatDateTime(QStringLiteral("yyyymmddhhnnss"), AInterval.EndTime);
}
