#pragma once
// Chart routines and small helpers the analysis tabs share: the callbacks into the main
// window, colours, the analysis window, decimated and styled series, chart titles, the
// top-right anchor, the value grids and the parts of variable names.
#include "analysis/uDecimation.h"
#include "analysis/uAxisRange.h"
#include "analysis/uTimeAxis.h"
#include "model/uAppState.h"
#include <QColor>
#include <QString>
#include <QVector>
#include <functional>
#include <qcustomplot.h>

class QTableWidget;
class QWidget;

// Callbacks into the main window.
using TLogProc = std::function<void(const QString &)>;
using TStringFunc = std::function<QString()>;
using TBoolFunc = std::function<bool()>;
using TVoidProc = std::function<void()>;

// ---- colours ------------------------------------------------------------------------------
// Colour values are packed $00BBGGRR (red in the low byte); bits above 24 are dropped.
QColor ColorFromBGR(quint32 AValue);
QColor ErrorPaletteColor(int AIndex);    // entry AIndex mod 5
QColor ObjectPaletteColor(int AIndex);   // entry AIndex mod 6

// ---- the analysis window ------------------------------------------------------------------
// First sample of the window of a series when no interval is active.
int WindowStartIndex(const TDateTime *ATimes, int ACount, const TActiveInterval &AInterval,
                     const TAppConfig &AConfig);
int WindowStartIndex(const QVector<TDateTime> &ATimes, int ACount, const TActiveInterval &AInterval,
                     const TAppConfig &AConfig);
// Samples of the selected series that the tabs would draw: inside the interval when it is
// on, from the window's start otherwise; at most INT_MAX.
int CountSelectedPoints(const TAppState &AState);

// ---- decimated series ----------------------------------------------------------------------
// Appends the points to a line series (x = time in days).
void AppendPoints(QCPGraph *AGraph, const TChartPoints &APoints);
void AddDecimatedSeries(QCPGraph *AGraph, const TLoadedSeries &ASeries, int AStart,
                        const TActiveInterval &AInterval);
void AddDifferenceSeries(QCPGraph *AGraph, const TLoadedSeries &APV, const TLoadedSeries &ASV,
                         int AStart, int ACount, const TActiveInterval &AInterval);

// ---- small chart helpers -------------------------------------------------------------------
void SetChartTitle(QCustomPlot *AChart, const QString &ATitle, int APointSize = 10, bool ABold = true);
QString ChartTitle(QCustomPlot *AChart);
// The chart's title element, none when it has no title.
QCPTextElement *FindTitle(QCustomPlot *AChart);
// An inactive series is neither drawn nor listed in the legend.
void SetSeriesActive(QCPAbstractPlottable *ASeries, bool AActive);
void SetSeriesMarkers(QCPGraph *AGraph, bool AShown, const QColor &AColor, double ASize = 2);
// A line series of AChart in the given colour and width.
QCPGraph *NewLineSeries(QCustomPlot *AChart, const QColor &AColor, int AWidth, bool ADashed,
                        const QString &ATitle);
// Removes every plottable of the chart except those listed.
void RemoveSeriesExcept(QCustomPlot *AChart, const QVector<QCPAbstractPlottable *> &AKeep);
// The chart's axes follow its data again.
void ResetChartZoom(QCustomPlot *AChart);

// A styled line series of one variable, with markers up to 300 samples in the window.
QCPGraph *AddRowSeries(QCustomPlot *AChart, const TLoadedSeries &ASeries, const QColor &AColor,
                       int AWidth, bool ADashed, const QString &ATitle,
                       const TActiveInterval &AInterval, const TAppConfig &AConfig,
                       const PDateTimeMarkSource &ASource);

// Keeps a child at its present distance from the right edge of its parent when the
// parent is resized (a control anchored to the top and right edges).
void AnchorTopRight(QWidget *AChild);

// ---- value grids ---------------------------------------------------------------------------
// A string grid of fixed rows and columns: cell (column, row).
QString GridCell(QTableWidget *AGrid, int ACol, int ARow);
void SetGridCell(QTableWidget *AGrid, int ACol, int ARow, const QString &AText);
void InitValueGrid(QTableWidget *AGrid);
// Last, minimum, maximum, mean and standard deviation of AValues[0..ALastIndex].
void FillValueGrid(QTableWidget *AGrid, const QVector<double> &AValues, int ALastIndex);

// ---- names ---------------------------------------------------------------------------------
// Object part (before the first full stop) and role part (after it) of a variable name.
QString VariableObject(const QString &AName);
// Role after the first full stop, at most 10 characters, Latin letters upper-cased; empty
// when the name has no full stop.
QString VariableRole(const QString &AName);
// The interval part of the large-data confirmation keys: its bounds, or "full".
QString IntervalKeyPart(const TActiveInterval &AInterval);
