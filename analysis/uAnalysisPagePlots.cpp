#include "analysis/uAnalysisPagePlots.h"
#include "analysis/uAxisRange.h"
#include "model/uFragmentData.h"
#include "model/uTextUtils.h"
#include <QTableWidget>
#include <QHeaderView>
#include <qcustomplot.h>
#include <algorithm>
#include <cmath>

namespace {

const int BinCount = 12;

// Bin of one value; the quotient is clamped before it becomes an integer, so a value that
// overflows the division cannot turn into an arbitrary index.
int BinOf(double AX, double ALo, double AW)
{
    double d = AX - ALo;
    if (std::isinf(d)) d = (AX / 2 - ALo / 2) * 2;   // two far values: their halves' distance
    double k = std::trunc(d / AW);
    if (!(k >= 0)) k = 0;
    if (k > BinCount - 1) k = BinCount - 1;
    return static_cast<int>(k);
}

// The width of a bin over [ALo, AHi], also where AHi − ALo overflows.
double BinWidth(double ALo, double AHi)
{
    const double w = (AHi - ALo) / BinCount;
    return std::isinf(w) ? AHi / BinCount - ALo / BinCount : w;
}

void FillBins(QCPBars *ABars, const QVector<double> &AX, double ALo, double AW)
{
    int counts[BinCount] = {};
    for (double x : AX) ++counts[BinOf(x, ALo, AW)];
    const double n = static_cast<double>(AX.size());
    for (int i = 0; i < BinCount; ++i)
        ABars->addData(ALo + (i + 0.5) * AW, counts[i] / (n * AW));
}

void MinMax(const QVector<double> &AX, double &ALo, double &AHi)
{
    const auto [lo, hi] = std::minmax_element(AX.begin(), AX.end());
    ALo = *lo;
    AHi = *hi;
}

// Axes around everything on the chart. Left alone, the value axis ends exactly at the highest
// bar, whose top then lies on the edge of the plot and is lost there: a tenth more room above
// (also enough for the SV mean line the tab draws to 1.1 times the curve's peak).
void FitAxes(QCustomPlot *AChart)
{
    RescaleAxesWithin(AChart);
    const QCPRange r = AChart->yAxis->range();
    if (r.upper > 0) SetAxisRangeWithin(AChart->yAxis, std::min(r.lower, 0.0), r.upper * 1.1);
}

QCPGraph *AddLine(QCustomPlot *AChart, const QString &AName, const QPen &APen)
{
    QCPGraph *g = AChart->addGraph(AChart->xAxis, AChart->yAxis);
    g->setName(AName);
    g->setPen(APen);
    g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssNone));
    return g;
}

QTableWidgetItem *Cell(QTableWidget *AGrid, int ARow, int ACol)
{
    if (ARow >= AGrid->rowCount() || ACol >= AGrid->columnCount()) return nullptr;
    QTableWidgetItem *item = AGrid->item(ARow, ACol);
    if (!item) {
        item = new QTableWidgetItem();
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        AGrid->setItem(ARow, ACol, item);
    }
    return item;
}

void SetCell(QTableWidget *AGrid, int ARow, int ACol, const QString &AText)
{
    if (QTableWidgetItem *item = Cell(AGrid, ARow, ACol)) item->setText(AText);
}

} // namespace

QColor ColorToQColor(TColor AColor)
{
    return QColor(ColorRed(AColor), ColorGreen(AColor), ColorBlue(AColor));
}

TColor QColorToColor(const QColor &AColor)
{
    return RGBToColor(AColor.red(), AColor.green(), AColor.blue());
}

void StyleChart(QCustomPlot *AChart, const QString &ATitle, const QString &AXTitle,
                const QString &AYTitle)
{
    if (!AChart) return;
    // The title lives in a row of its own above the axis rect; a second call reuses it.
    QCPTextElement *title = nullptr;
    QCPLayoutGrid *layout = AChart->plotLayout();
    if (layout->rowCount() > 0 && layout->hasElement(0, 0))
        title = qobject_cast<QCPTextElement *>(layout->element(0, 0));
    if (!title) {
        layout->insertRow(0);
        title = new QCPTextElement(AChart);
        layout->addElement(0, 0, title);
    }
    QFont font = title->font();
    font.setPointSize(9);
    title->setFont(font);
    title->setText(ATitle);
    title->setVisible(true);
    if (AChart->legend) AChart->legend->setVisible(false);
    AChart->setBackground(QBrush(Qt::white));
    if (AChart->axisRect()) AChart->axisRect()->setBackground(QBrush(Qt::white));
    AChart->xAxis->setLabel(AXTitle);
    AChart->yAxis->setLabel(AYTitle);
}

void InitStatsGrid(QTableWidget *AGrid, const QString &ACaption)
{
    if (!AGrid) return;
    AGrid->clear();
    AGrid->setRowCount(6);
    AGrid->setColumnCount(2);
    // Row 0 and column 0 play the fixed cells: captions in their own colour, not selectable.
    AGrid->horizontalHeader()->setVisible(false);
    AGrid->verticalHeader()->setVisible(false);
    AGrid->setColumnWidth(0, 105);
    AGrid->setColumnWidth(1, 80);
    AGrid->verticalHeader()->setDefaultSectionSize(22);
    for (int r = 0; r < 6; ++r) AGrid->setRowHeight(r, 22);
    AGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    const QString captions[6] = {ACaption,
                                 QStringLiteral("Среднее (μ)"),
                                 QStringLiteral("СКО (σ)"),
                                 QStringLiteral("Асимметрия"),
                                 QStringLiteral("Эксцесс"),
                                 QStringLiteral("Точек")};
    const QBrush fixed(QColor(232, 238, 241));
    for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < 2; ++c) {
            auto *item = new QTableWidgetItem();
            if (r == 0 || c == 0) {
                item->setFlags(Qt::ItemIsEnabled);
                item->setBackground(fixed);
            } else {
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            }
            AGrid->setItem(r, c, item);
        }
        AGrid->item(r, 0)->setText(captions[r]);
    }
    AGrid->item(0, 1)->setText(QStringLiteral("Значение"));
}

void FillStatsGrid(QTableWidget *AGrid, const QVector<double> &AValues)
{
    if (!AGrid) return;
    for (int r = 1; r <= 5; ++r) SetCell(AGrid, r, 1, QStringLiteral("—"));
    const QVector<double> x = FiniteValues(AValues);
    if (x.size() < 2) return;
    double mean, sd, skew, kurt;
    ComputeMoments(x, static_cast<int>(x.size()), mean, sd, skew, kurt);
    SetCell(AGrid, 1, 1, FormatFloat(QStringLiteral("0.####"), mean));
    SetCell(AGrid, 2, 1, FormatFloat(QStringLiteral("0.####"), sd));
    SetCell(AGrid, 3, 1, FormatFloat(QStringLiteral("0.####"), skew));
    SetCell(AGrid, 4, 1, FormatFloat(QStringLiteral("0.####"), kurt));
    SetCell(AGrid, 5, 1, QString::number(x.size()));
}

double DrawDensityWithNormal(QCustomPlot *AChart, const QVector<double> &AValues)
{
    if (!AChart) return 0;
    AChart->clearPlottables();
    const QVector<double> x = FiniteValues(AValues);
    const int n = static_cast<int>(x.size());
    if (n < 4) return 0;
    double mean, sd, skew, kurt;
    ComputeMoments(x, n, mean, sd, skew, kurt);
    if (!(sd >= 1e-10)) return 0;   // also stops on a spread that is not a number
    double lo, hi;
    MinMax(x, lo, hi);
    const double cLo = std::min(lo, mean - 3 * sd);
    const double cHi = std::max(hi, mean + 3 * sd);
    const double w = BinWidth(lo, hi);

    auto *bars = new QCPBars(AChart->xAxis, AChart->yAxis);
    bars->setName(QStringLiteral("Частота"));
    bars->setBrush(QColor(224, 208, 192));
    bars->setPen(QPen(QColor(204, 184, 160), 1));
    if (!(w >= 1e-10)) {
        FitAxes(AChart);
        return 0;
    }
    bars->setWidth(0.85 * w);
    FillBins(bars, x, lo, w);

    QCPGraph *curve = AddLine(AChart, QStringLiteral("Норм. распр."), QPen(QColor(204, 85, 0), 3));
    QPen dashed(QColor(128, 128, 128), 1);
    dashed.setStyle(Qt::DashLine);
    QCPGraph *meanLine = AddLine(AChart, QStringLiteral("Среднее"), dashed);

    const double peak = 1 / (sd * std::sqrt(2 * M_PI));
    const double step = (cHi - cLo) / 80;
    // A spread or range past what a double holds has no curve to draw: the bars alone.
    if (!std::isfinite(step) || !(peak > 0)) {
        FitAxes(AChart);
        return 0;
    }
    // A fixed count of points placed by index: adding the step to a large x with a tiny
    // spread would never get past the end.
    for (int i = 0; i <= 80; ++i) {
        const double px = cLo + i * step;
        const double z = (px - mean) / sd;
        curve->addData(px, peak * std::exp(-(z * z) / 2));
    }
    meanLine->addData(mean, 0);
    meanLine->addData(mean, peak);
    FitAxes(AChart);
    return peak;
}

void DrawHistogram(QCustomPlot *AChart, const QVector<double> &AValues, const QColor &AColor,
                   const QString &ATitle)
{
    if (!AChart) return;
    const QVector<double> x = FiniteValues(AValues);
    if (x.size() < 2) return;
    double lo, hi;
    MinMax(x, lo, hi);
    if (hi - lo < 1e-9) {
        lo -= 0.5;
        hi += 0.5;
    }
    const double w = BinWidth(lo, hi);
    auto *bars = new QCPBars(AChart->xAxis, AChart->yAxis);
    bars->setName(ATitle);
    bars->setBrush(QBrush(ColorToQColor(LightenColor(QColorToColor(AColor), 55)), Qt::SolidPattern));
    bars->setPen(QPen(AColor, 1));
    bars->setWidth(0.7 * w);
    FillBins(bars, x, lo, w);
    FitAxes(AChart);
}

void DrawNormalQQ(QCustomPlot *AChart, const QVector<double> &AValues, const std::function<void()> &AOnTurn)
{
    if (!AChart) return;
    AChart->clearPlottables();
    QVector<double> x = FiniteValues(AValues);
    const int n = static_cast<int>(x.size());
    if (n < 4) return;
    QCPGraph *ideal = AddLine(AChart, QStringLiteral("Идеал"), QPen(QColor(204, 68, 0), 2, Qt::SolidLine));
    QCPGraph *qq = AChart->addGraph(AChart->xAxis, AChart->yAxis);
    qq->setName(QStringLiteral("Q-Q"));
    const QColor qqColor(204, 136, 0);
    qq->setPen(QPen(qqColor, 0));
    // Points only; the marks reach 3 px to either side of the point.
    qq->setLineStyle(QCPGraph::lsNone);
    qq->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssSquare, qqColor, qqColor, 7));

    double mean, sd, skew, kurt;
    ComputeMoments(x, n, mean, sd, skew, kurt);
    if (!(sd >= 1e-10)) return;
    SortDoubles(x.data(), 0, n - 1);
    if (AOnTurn) AOnTurn();

    const double c0 = 2.515517, c1 = 0.802853, c2 = 0.010328;
    const double d1 = 1.432788, d2 = 0.189269, d3 = 0.001308;
    double zMin = 1e38, zMax = -1e38;
    // The points go to the graph in one call: a million of them one by one took a report's
    // chart longer than the window may go without a turn.
    QVector<double> zs(n);
    for (int i = 0; i < n; ++i) {
        const double p = (i + 0.5) / n;
        const double q = p < 0.5 ? p : 1 - p;
        const double t = std::sqrt(-2 * std::log(q));
        double z = t - (c0 + c1 * t + c2 * t * t) / (1 + d1 * t + d2 * t * t + d3 * t * t * t);
        if (p < 0.5) z = -z;
        zs[i] = z;
        if (z < zMin) zMin = z;
        if (z > zMax) zMax = z;
    }
    qq->setData(zs, x, /*alreadySorted=*/true);   // z rises with the rank
    ideal->addData(zMin, mean + sd * zMin);
    ideal->addData(zMax, mean + sd * zMax);
    RescaleAxesWithin(AChart);
}
