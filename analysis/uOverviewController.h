#pragma once
// The "Обзор" tab: its chart area, the combined trend or phase chart and the separate rows
// with their value grids.
#include "analysis/uChartHelpers.h"
#include "model/uAppState.h"
#include <QString>
#include <functional>
#include <qcustomplot.h>

class QComboBox;
class QLabel;
class QAbstractButton;
class QScrollArea;
class QTableWidget;
class QWidget;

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

    ~TOverviewController();
    TOverviewController(const TOverviewController &) = delete;
    TOverviewController &operator=(const TOverviewController &) = delete;

    void SetControls(const TOverviewControls &AControls);
    // The combined chart's double click: its whole extent again, and the redraws follow the
    // data once more instead of keeping the user's zoom.
    void ShowWholeCombined();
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
    // The user zoomed or panned the combined chart: its redraws keep the ranges while the
    // view stays the same (fCombinedView).
    bool fCombinedZoomed = false;
    bool fDrawingCombined = false;
    QString fCombinedView;
    QMetaObject::Connection fRangeWatch[2];
};
