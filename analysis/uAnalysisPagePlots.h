#pragma once
// Distribution charts and the statistics grid of the "Анализ" tab and the report:
// density histogram with the fitted normal curve, overlay histogram, normal Q-Q plot.
// Values that are not finite are left out of every chart and of the grid.
#include "analysis/uAnalysisPage.h"
#include <QColor>
#include <functional>
#include <QString>
#include <QVector>

class QCustomPlot;
class QTableWidget;

QColor ColorToQColor(TColor AColor);
TColor QColorToColor(const QColor &AColor);

// Title (font size 9), no legend, white background, axis titles shown when not empty.
void StyleChart(QCustomPlot *AChart, const QString &ATitle, const QString &AXTitle,
                const QString &AYTitle);

// 6 x 2 grid; row 0 and column 0 are the fixed cells (captions).
void InitStatsGrid(QTableWidget *AGrid, const QString &ACaption);
void FillStatsGrid(QTableWidget *AGrid, const QVector<double> &AValues);

// Clears the chart, draws the 12-bin density histogram "Частота", the normal curve
// "Норм. распр." and the mean line "Среднее"; returns the curve's peak, 0 when none.
double DrawDensityWithNormal(QCustomPlot *AChart, const QVector<double> &AValues);
// Adds one more density histogram (lightened colour) without clearing the chart.
void DrawHistogram(QCustomPlot *AChart, const QVector<double> &AValues, const QColor &AColor,
                   const QString &ATitle);
// Clears the chart and draws the normal Q-Q plot: "Идеал" line and "Q-Q" points. AOnTurn,
// when given, is called once the values are sorted (the report's progress turn).
void DrawNormalQQ(QCustomPlot *AChart, const QVector<double> &AValues, const std::function<void()> &AOnTurn = {});
