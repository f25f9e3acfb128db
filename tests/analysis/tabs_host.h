#pragma once
// A small stand-in for the main window: holds the state the tab controllers read through
// TAppState, builds the "Обзор" controls the way the main window does and creates the
// controllers on their sheets. Used by the tests, the screenshots and the benchmark.
#include "analysis/uOverviewController.h"
#include "model/uMainWindowState.h"
#include <QStringList>
#include <QTabWidget>
#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QPushButton;
class TStatisticsController;
class TAnalysisController;

class TTabsHost : public TMainWindowState {
public:
    TTabsHost();
    ~TTabsHost();

    bool GeneralMode = false;

    // Run inside the after-draw callback and the overview signature the other tabs read;
    // a test makes them throw to see that no handler lets the error out.
    std::function<void()> AfterDrawHook;
    std::function<void()> SignatureHook;

    // What the callbacks received.
    QStringList InfoLog, WarningLog, ErrorLog;
    int AfterDrawCount = 0;
    int BusyDepth = 0, BusyBegins = 0;

    // Window and sheets.
    QTabWidget *Pages = nullptr;
    QWidget *OverviewSheet = nullptr;
    QWidget *AnalysisSheet = nullptr;
    QWidget *StatisticsSheet = nullptr;
    QWidget *OverviewArea = nullptr;     // below the toolbar: chart, rows and message overlap
    QComboBox *LayoutCombo = nullptr;
    QPushButton *TrendButton = nullptr;
    QPushButton *PhaseButton = nullptr;
    QPushButton *BuildButton = nullptr;
    QLabel *StatusLabel = nullptr;
    QLabel *MessageLabel = nullptr;
    TTagRowControls PVRow, SVRow, MVRow, ErrorRow;
    TOverviewControls Controls;

    std::shared_ptr<TOverviewController> Overview;
    std::shared_ptr<TStatisticsController> Statistics;
    std::shared_ptr<TAnalysisController> Analysis;

    // Appends a series (times in days, values) and notes it in memory.
    void Show() { Pages->show(); }
    // Every tab redraws next time (the window does this on New/Open).
    void ClearSignatures();

private:
    void BuildOverview();
};
