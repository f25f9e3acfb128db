#pragma once
// The "Обзор" tab and the chart routines the analysis tabs share: the analysis window,
// min/max decimation, time axes with their date caption, and the small value grids.
#include "analysis/uLineSeries.h"
#include "model/uAppState.h"
#include <QColor>
#include <QSharedPointer>
#include <QString>
#include <QVector>
#include <functional>
#include <qcustomplot.h>
#include <vector>

class QComboBox;
class QLabel;
class QAbstractButton;
class QScrollArea;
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

// ---- decimation ---------------------------------------------------------------------------
struct TChartPoint {
    double X;
    double Y;
};
using TChartPoints = std::vector<TChartPoint>;

// Points of ASeries from AStart on, at most two per min/max bucket once the window holds
// more than 3600 samples; samples outside an active interval are skipped. Where two
// consecutive samples drawn lie more than five times the median spacing apart, a point of
// no value (NaN) between them breaks the line, and a bucket ends there.
void DecimateSeries(TChartPoints &AOut, const TLoadedSeries &ASeries, int AStart,
                    const TActiveInterval &AInterval);
// The same for PV - SV, samples paired by index, from AStart to ACount - 1.
void DecimateDifference(TChartPoints &AOut, const TLoadedSeries &APV, const TLoadedSeries &ASV,
                        int AStart, int ACount, const TActiveInterval &AInterval);

// Appends the points to a line series (x = time in days).
void AppendPoints(QCPGraph *AGraph, const TChartPoints &APoints);
void AddDecimatedSeries(QCPGraph *AGraph, const TLoadedSeries &ASeries, int AStart,
                        const TActiveInterval &AInterval);
void AddDifferenceSeries(QCPGraph *AGraph, const TLoadedSeries &APV, const TLoadedSeries &ASV,
                         int AStart, int ACount, const TActiveInterval &AInterval);

// ---- time axes ----------------------------------------------------------------------------
// Date-time labels shared by several axes. Without a fixed format each step size has its own.
class TDateTimeMarkSource {
public:
    QString DateTimeFormat;                              // set by ChooseTimeAxisFormat
    QString MonthFormat = QStringLiteral("mm.yyyy");
    QString DayFormat = QStringLiteral("dd.mm");         // weeks and days
    QString HourFormat = QStringLiteral("hh:nn");        // hours and minutes
    QString SecondFormat = QStringLiteral("hh:nn:ss");
    QString MSecFormat = QStringLiteral("ss.zzz");

    // A calendar-friendly step (days) giving about ATarget marks over ASpan days.
    static double ChooseStep(double ASpan, int ATarget);
    // Mark values at whole steps (calendar months for steps of a month or more).
    static QVector<double> MakeMarks(double ALow, double AHigh, double AStep);
    QString LabelText(double AValue, double AStep) const;
};
using PDateTimeMarkSource = QSharedPointer<TDateTimeMarkSource>;

// Mark-text event of an axis: the label text of a mark may be changed in place.
using TMarkTextEvent = std::function<void(QCPAxis *ASender, QString &AText, double AMark)>;

// Ticker of our own: date-time marks from a mark source, plain numbers without one.
class TChartAxisTicker : public QCPAxisTicker {
public:
    explicit TChartAxisTicker(QCPAxis *AAxis) : fAxis(AAxis) {}
    PDateTimeMarkSource Source;
    TMarkTextEvent OnGetMarkText;
    QCPAxis *Axis() const { return fAxis; }
    const QVector<double> &Marks() const { return fMarks; }   // of the last labelling
    QVector<QString> MarkTexts(const QVector<double> &AMarks);  // labels with the event applied

protected:
    double getTickStep(const QCPRange &ARange) override;
    int getSubTickCount(double ATickStep) override;
    QVector<double> createTickVector(double ATickStep, const QCPRange &ARange) override;
    QVector<QString> createLabelVector(const QVector<double> &ATicks, const QLocale &ALocale,
                                       QChar AFormatChar, int APrecision) override;

private:
    QCPAxis *fAxis;
    QVector<double> fMarks;
    double fDateStep = 0;
    QLocale fLocale;
    QChar fFormatChar = QLatin1Char('g');
    int fPrecision = 6;
};

// True when a shown series of the axis' chart, drawn along it, holds points.
bool AxisHasData(QCPAxis *AAxis);
// The axis' own ticker, installed when the axis has another one.
TChartAxisTicker *AxisTicker(QCPAxis *AAxis);
// Mark source of an axis; none gives number marks.
void SetAxisMarkSource(QCPAxis *AAxis, const PDateTimeMarkSource &ASource);
PDateTimeMarkSource AxisMarkSource(QCPAxis *AAxis);
void SetAxisMarkTextEvent(QCPAxis *AAxis, const TMarkTextEvent &AEvent);

// Picks the label format from the span of the charts' data and writes the date caption
// under them.
void ChooseTimeAxisFormat(const PDateTimeMarkSource &ASource, const QVector<QCustomPlot *> &ACharts);
// Union of the key ranges of every plottable holding points; false when none holds any.
bool ChartDataExtent(QCustomPlot *AChart, double &ALeft, double &ARight);

// ---- small chart helpers -------------------------------------------------------------------
void SetChartTitle(QCustomPlot *AChart, const QString &ATitle, int APointSize = 10, bool ABold = true);
QString ChartTitle(QCustomPlot *AChart);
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

// ---- the "Обзор" tab ------------------------------------------------------------------------
enum TChartMode { cmTrend = 0, cmPhase = 1 };

struct TTagRowControls {
    QWidget *Panel = nullptr;
    QCustomPlot *Chart = nullptr;
    PDateTimeMarkSource TimeSource;
    QTableWidget *Grid = nullptr;
};
using PTagRowControls = TTagRowControls *;

struct TOverviewControls {
    QCustomPlot *Chart = nullptr;
    QCPGraph *PVSeries = nullptr;
    QCPGraph *SVSeries = nullptr;
    QCPCurve *IdealSeries = nullptr;
    QCPCurve *PhaseSeries = nullptr;     // drawn in sample order
    QScrollArea *SeparateBox = nullptr;
    QWidget *SeparatePanel = nullptr;
    QLabel *StatusLabel = nullptr;
    QLabel *MessageLabel = nullptr;
    QAbstractButton *BuildButton = nullptr;   // may be absent
    QAbstractButton *TrendButton = nullptr;
    QAbstractButton *PhaseButton = nullptr;
    QComboBox *LayoutCombo = nullptr;         // may be absent
    PDateTimeMarkSource TimeSource;
    PTagRowControls PVRow = nullptr;
    PTagRowControls SVRow = nullptr;
    PTagRowControls MVRow = nullptr;
    PTagRowControls ErrorRow = nullptr;
};

// Called for every chart BuildOverviewArea makes: the combined one (ARow null) and each
// separate row's, so that a window can add its own chart tools and buttons.
using TOverviewChartHook = std::function<void(QCustomPlot *AChart, TTagRowControls *ARow)>;

// Builds the chart area of "Обзор" into AArea: the combined chart with its four series, the
// message, "Построить график" (hidden; the caller connects it) and the scroll box of the
// separate rows MV, SV, PV and error with their value grids, all sharing one grid cell.
// Fills the area's fields of AControls (chart, series, time source, separate box and panel,
// message, build button, the four row pointers); the toolbar's fields are the caller's.
void BuildOverviewArea(QWidget *AArea, TOverviewControls &AControls, TTagRowControls &APVRow,
                       TTagRowControls &ASVRow, TTagRowControls &AMVRow, TTagRowControls &AErrorRow,
                       const TOverviewChartHook &AOnChart = {});

class TOverviewController {
public:
    TOverviewController(TAppState *AAppState, TLogProc AOnLogInfo, TLogProc AOnLogWarning,
                        TBoolFunc AIsGeneralView, TVoidProc AOnAfterDraw);

    void SetControls(const TOverviewControls &AControls);
    void SetCallbacks(TVoidProc AOnBeforeRefresh, TVoidProc AOnAfterRefresh);
    void Refresh();
    void SetChartMode(TChartMode AMode, bool AAnnounce);
    void UpdateEmptyState();
    // Another project: every chart emptied, the separate charts hidden and the no-data
    // notice shown as the state asks.
    void ShowEmpty();
    QString StateSignature() const;
    // The signature without the sample counts: what the tab shows, not how much of it.
    QString ViewSignature() const;

    // Handlers bound by the main window; they catch what a redraw raises and log it.
    void LayoutComboChange();
    void TrendButtonClick();
    void PhaseButtonClick();
    void BuildAnywayClick();
    static void AxisMarkToText(QCPAxis *ASender, QString &AText, double AMark);

    TChartMode ChartMode = cmTrend;
    bool LargeDataAccepted = false;
    QString LastIntervalKey;

    int CountPointsInRange() const;
    QString IntervalKey() const;
    bool NeedsLargeDataWarning();
    const TOverviewControls &Controls() const { return fControls; }

private:
    void DrawCombined();
    // AAnnounce: log the view's announcement.
    void ShowTag(const QString &AName, bool AAnnounce);
    void ShowOverview(bool AAnnounce);
    void ShowTagCharts(const QString &AName);
    void ShowAllObjectsCharts();
    void ClearRow(PTagRowControls ARow);
    void ShowLargeDataWarning();
    void AcceptLargeData();
    bool IsTicked(const QString &AName) const;
    bool GeneralView() const { return fIsGeneralView && fIsGeneralView(); }
    void Guarded(const std::function<void()> &AAction);
    QString Signature(bool ACounts) const;

    TAppState *fAppState;
    TOverviewControls fControls;
    TLogProc fOnLogInfo;
    TLogProc fOnLogWarning;
    TBoolFunc fIsGeneralView;
    TVoidProc fOnAfterDraw;
    TVoidProc fOnBeforeRefresh;
    TVoidProc fOnAfterRefresh;
    QString fDrawnView;   // the view signature of the last redraw
};

// Object part (before the first full stop) and role part (after it) of a variable name.
// The interval part of the large-data confirmation keys: its bounds, or "full".
QString IntervalKeyPart(const TActiveInterval &AInterval);
QString VariableObject(const QString &AName);
// Role after the first full stop, at most 10 characters, Latin letters upper-cased; empty
// when the name has no full stop.
QString VariableRole(const QString &AName);
