#pragma once
// The main window. One class spread over several files by concern: desktop.cpp (life cycle,
// event log, busy cursor, lazy redraw, menu, the controllers), desktop_layout.cpp (the controls
// built in code), desktop_charts.cpp (chart interaction), desktop_project.cpp (project commands)
// and desktop_tree.cpp (tree editing commands).
#include "analysis/uOverviewController.h"
#include "model/uMainWindowState.h"
#include "opc/uAcquisition.h"
#include "opc/uOPCTypesCommon.h"
#include "store/uDatabase.h"
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <memory>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QSplitter;
class QTabWidget;
class QTableWidget;
class QTimer;
class QToolButton;
class QTreeWidget;
class QAction;
class TAnalysisController;
class TErrorsController;
class TStatisticsController;
class TTuningTab;
class TTreeController;
class TIntervalController;
class TInstallation;

class TTagConfig;

// Charts handed to the interval overlay.
using TChartArray = QVector<QCustomPlot *>;

// The modal dialogs the window opens; the real ones unless a test puts its own in.
struct TDialogHooks {
    std::function<bool(QWidget *, const QString &ACaption, const QString &APrompt, const QStringList *AItems,
                       QString &AValue)>
        ComboInput;
    std::function<bool(QWidget *, TTagConfig *)> EditTagAttributes;
    std::function<bool(QWidget *, TAppConfig &)> Config;
    std::function<void(QWidget *)> About;
    std::function<bool(const QVector<QCustomPlot *> &ACharts, TDateTime &AFrom, TDateTime &ATo)> SelectIntervalOnChart;
    std::function<bool(QWidget *, TOPCConnectionParams &, TOPCClientBase *&AClient, TNotifyEvent AOnChooseVariables)>
        OPCConnection;
    std::function<bool(QWidget *, const QStringList &AAvailable, QStringList &ASelected)> TagPicker;
    std::function<bool(QWidget *, const QStringList &AInstallationTags, const QStringList &ABindingLines,
                       const QStringList &AServerTags, std::vector<std::unique_ptr<class TRoleMapping>> &AChanges,
                       bool &AAddMissing)>
        Mapping;
    std::function<bool(QWidget *, const QString &ACaption, TDateTime &ADateTime)> SelectDateTime;
    std::function<void(QWidget *, std::function<void(const QString &, TDateTime, TDateTime)> AOnShowPoint)>
        DatabaseView;
};

class TfMain : public QMainWindow {
public:
    // AAppDir stands for the executable's directory (tests give a temporary copy of it).
    explicit TfMain(const QString &AAppDir = QString(), QWidget *AParent = nullptr);
    ~TfMain() override;
    TfMain(const TfMain &) = delete;
    TfMain &operator=(const TfMain &) = delete;

    // ---- event log ----
    // "[hh:nn:ss] [LEVEL  ] message": the level padded to seven characters, never cut.
    static QString EventLogLine(const QTime &ATime, const QString &ALevel, const QString &AMessage);
    void LogMessage(const QString &AMessage, const QString &ALevel);
    void LogInfo(const QString &AMessage) { LogMessage(AMessage, QStringLiteral("INFO")); }
    void LogWarning(const QString &AMessage) { LogMessage(AMessage, QStringLiteral("WARNING")); }
    void LogError(const QString &AMessage) { LogMessage(AMessage, QStringLiteral("ERROR")); }
    // The entry points as the callbacks the controllers take.
    TLogProc InfoProc() { return [this](const QString &AMessage) { LogInfo(AMessage); }; }
    TLogProc WarningProc() { return [this](const QString &AMessage) { LogWarning(AMessage); }; }
    TLogProc ErrorProc() { return [this](const QString &AMessage) { LogError(AMessage); }; }

    // ---- busy cursor ----
    void BeginBusy();
    void EndBusy();
    TVoidProc BeginBusyProc() { return [this] { BeginBusy(); }; }
    TVoidProc EndBusyProc() { return [this] { EndBusy(); }; }

    // ---- lazy redraw ----
    void MarkAllTabsDirty();
    void RefreshActiveTab();
    void RefreshViews();
    void RedrawShownViews();
    // Draws at once what was held back while long work ran.
    void DrawHeldBackViews();
    void PageControlChange();
    void DisplayModeChange();
    void AnalysisTimerTick();
    void RefreshTuningTab();
    bool IsGeneralMode() const;
    void ShowAllInstallationTags(TInstallation *AInstallation);
    QString GetOPCServerName() const { return Acq.OPCParams.Server; }

    // ---- menu commands ----
    void ConfigClick();
    void AboutClick();
    void ReportHTMLClick();
    void StartStopClick();
    void StopAcquisition();
    void ShowFromDBView(const QString &ATag, TDateTime AFrom, TDateTime ATo);

    // ---- project commands (desktop_project.cpp) ----
    static QString ProjectDBPath(const QString &AProjectFile);
    // The history file copied where a rename cannot move it, behind a progress with "Отмена";
    // polls meanwhile wait in memory. False when cancelled or failed (said why), with no file
    // left at ADst.
    bool CopyHistory(const QString &ASrc, const QString &ADst);
    // Says so and answers true when AFile is the open history file or one of its journals.
    bool RefuseHistoryFile(const QString &AFile);
    void LogOpenNotice();   // the store's notice on the file just opened, as a warning
    void SwitchProjectDB(const QString &AProjectFile);
    // AKeepFrom > 0: samples of the series from then on that are newer than the loaded rows stay
    // after them (polls stored while the read gave the event loop a turn).
    void LoadObjectSeries(const QString &AObject, const TDBSnapshotArray &ASnapshots, int ACount,
                          TDateTime AKeepFrom = 0);
    int FindOrAddSeries(const QString &AName);
    void LoadHistoryFromDB();
    void LoadIntervalFromDB(TDateTime AStart, TDateTime AEnd);
    void SyncWithDB();
    void NewProject();
    void OpenProject();
    // How a save ended: the file written; the user cancelled the Save As dialog; or refused or
    // failed on its way (said why), the project, its name and its database as they were.
    enum class TSaveEnd { Saved, Cancelled, Refused };
    TSaveEnd SaveProjectEnd();
    TSaveEnd SaveProjectAsEnd();
    bool SaveProject() { return SaveProjectEnd() == TSaveEnd::Saved; }
    bool SaveProjectAs() { return SaveProjectAsEnd() == TSaveEnd::Saved; }
    void DatabaseClick();
    void ClearSignatures();
    // Empties every view of what the previous project or database showed: the charts, the
    // statistics cards, the tuning result, the "Ошибки" list and summary, the value grids;
    // with AKeepInterval false the interval and the step window are switched off as well.
    void ResetProjectViews(bool AKeepInterval);

    // ---- working database ----
    // The directory of the working database: the executable's when it can be written, else
    // the user's data directory.
    static QString WorkingDBDir(const QString &AAppDir);
    QString WorkingDBPath() const;
    static void DeleteDatabaseFiles(const QString &APath);

    // ---- layout (desktop_layout.cpp) ----
    void BuildMainUI();
    // The "+" button that maximizes a separate row's chart over the whole sheet.
    void AddMaximizeButton(QCustomPlot *AChart);
    void ChartMaximizeClick(QToolButton *AButton);
    void InitSeriesValueGrid();
    void InitSeriesPeriodGrid();
    void FillSeriesValueGrid();
    void FillSeriesPeriodGrid();
    void SetupChartTools(QCustomPlot *AChart);
    void ApplyPointHints();
    void HidePointHints();

    // ---- chart interaction (desktop_charts.cpp) ----
    void PointHintsCheckClick();
    void DateEditDblClick(QLineEdit *AEdit);
    void SelectOnChartClick();
    TChartArray VisibleCharts() const;
    void ChartDblClick(QObject *ASender);
    // The chart's whole extent (a double click, and before a selection on the charts).
    void ShowWholeChart(QCustomPlot *AChart);
    void ChartMouseLeave();
    // Hint text of the point at (AKey, AValue) of the series titled ATitle.
    static QString DataPointHint(const QString &ATitle, double AKey, double AValue);

    // Shared view state (series, interval, configuration, selection, flags) and its view.
    TMainWindowState View;
    TAppState &AppState() { return View.State; }

    // Acquisition's fields (the OPC settings, timers, polled items, bindings, series index)
    // and the companion that works on them.
    TAcquisitionState Acq;
    std::unique_ptr<TAcquisition> Acquisition;
    QString AppDir;
    QString ProjectFileName;
    bool IntervalFromDB = false;
    bool OverviewDirty = false, StatisticsDirty = false, AnalysisDirty = false;
    bool PointHintsOn = true;
    int BusyDepth = 0;

    QTimer *AnalysisTimer = nullptr;

    // Designed part.
    QWidget *PanelTree = nullptr;
    QLabel *Label2 = nullptr;
    QTreeWidget *TreeView2 = nullptr;
    QSplitter *Splitter1 = nullptr;
    QWidget *PanelMain = nullptr;
    QWidget *PanelLog = nullptr;
    QPlainTextEdit *memLog = nullptr;
    QMenu *FileMenu = nullptr;
    QMenu *SettingsMenu = nullptr;
    QAction *OpenAction = nullptr, *NewAction = nullptr, *SaveAction = nullptr, *SaveAsAction = nullptr;
    QAction *ReportAction = nullptr, *ConfigAction = nullptr, *DefineLinksAction = nullptr;
    QAction *DatabaseAction = nullptr, *OPCConnectAction = nullptr, *AboutAction = nullptr;

    // Built in code.
    QWidget *HeaderPanel = nullptr;
    QScrollArea *HeaderScroll = nullptr;   // holds HeaderPanel; scrolls when the window is narrow
    QFrame *IntervalPanel = nullptr;
    QWidget *ToolPanel = nullptr;
    QPushButton *StartButton = nullptr;
    QComboBox *DisplayModeCombo = nullptr;
    QLabel *Label3 = nullptr;                 // acquisition clock
    QTabWidget *Pages = nullptr;
    QWidget *OverviewSheet = nullptr, *AnalysisSheet = nullptr, *StatisticsSheet = nullptr;
    QWidget *ErrorsSheet = nullptr, *TuningSheet = nullptr;
    QWidget *OverviewToolbar = nullptr;
    QWidget *OverviewArea = nullptr;          // below the toolbar: chart, rows and message overlap
    QWidget *GridPanel = nullptr;
    QWidget *GridSplitter = nullptr;
    QTableWidget *StringGrid1 = nullptr, *StringGrid2 = nullptr;
    QCustomPlot *OverviewChart = nullptr;
    QPushButton *SelectOnChartButton = nullptr;
    QCheckBox *PointHintsCheck = nullptr;
    QComboBox *LayoutCombo = nullptr;
    QLabel *StatusLabel = nullptr, *MessageLabel = nullptr;
    QPushButton *TrendButton = nullptr, *PhaseButton = nullptr, *BuildButton = nullptr;
    TTagRowControls PVRow, SVRow, MVRow, ErrorRow;
    TOverviewControls OverviewControls;
    QCustomPlot *MaximizedChart = nullptr;
    QWidget *MaximizedParent = nullptr;
    QVector<QObject *> PointHintTools;       // one per chart set up

    // Interval bar.
    QLineEdit *StartEdit = nullptr, *EndEdit = nullptr, *NameEdit = nullptr;
    QPushButton *StarButton = nullptr;
    QCheckBox *IntervalCheck = nullptr, *AutoSVCheck = nullptr;
    QPushButton *PrevStepButton = nullptr, *NextStepButton = nullptr;
    QLabel *StepStatusLabel = nullptr;
    QLabel *CaptionLabel = nullptr;

    std::unique_ptr<TOverviewController> OverviewCtrl;
    std::unique_ptr<TAnalysisController> AnalysisCtrl;
    std::unique_ptr<TStatisticsController> StatisticsCtrl;
    std::unique_ptr<TErrorsController> ErrorsCtrl;
    std::unique_ptr<TTuningTab> TuningTab;
    std::unique_ptr<TTreeController> TreeCtrl;
    std::unique_ptr<TIntervalController> IntervalCtrl;

    // ---- tree commands (desktop_tree.cpp) ----
    void AddInstallation();
    void RenameInstallation();
    void DeleteInstallation();
    void AddObject();
    void EditObjectAttributes();
    void RenameObject();
    void DeleteObject();
    void CollectObjectCandidates(const TInstallation *AInst, QStringList &AList) const;
    QStringList TagsFileObjects() const;       // object names of "tags.txt"
    TInstallation *SelectedInstallation() const;
    // True, with the reason shown, for a name the project cannot take.
    bool InstallationNameRefused(const QString &AName);
    bool ObjectNameRefused(const QString &AName);
    TTagConfig *SelectedObject(TInstallation **AInstallation = nullptr) const;
    void ProbePoll();

    TDialogHooks Dialogs;

    // A close asked for while long work runs: the work is cancelled where it can be, and the
    // window is closed (with its questions) once no work runs any more.
    void CloseAfterWork();
    bool ClosePending() const { return fClosePending; }
    // The end a signal asks for (a shutdown, kill): the close with no question, as if each
    // were answered "Нет"; a dialog open is closed as by its Cancel, work that can stop stops.
    void EndWithoutQuestions();
    // The exit's end, once the window has closed (main's exit path): hides it, takes in the
    // answer to the poll on its way (the library's timeout at most), writes what waits for
    // the store and closes it.
    void FinishAfterClose();

    // Runs AAction; an error it raises is logged instead of reaching the event loop, and a
    // busy section it left open is closed.
    void Guarded(const QString &AWhat, const std::function<void()> &AAction);

protected:
    void closeEvent(QCloseEvent *AEvent) override;
    void resizeEvent(QResizeEvent *AEvent) override;

private:
    bool FormCloseQuery();
    // The polls the store still refuses at the close, after one more bounded try.
    int CloseBacklogRefused();
    void FormDestroy();
    // The last writes, then the store closed; with ATurns the writes go in slices with the
    // event loop's turns (StoreTurn) between them.
    void CloseStore(bool ATurns = false);
    // A turn of the event loop between two slices of the store's last writes: timers and
    // painting run, user input waits until the work is done.
    static void StoreTurn();
    void BuildMenu();
    void CreateTreeController();
    void CreateIntervalController();
    void CreateAcquisition();
    void BuildDesignedPart();
    void BuildHeader();
    void BuildIntervalBar();
    void BuildOverviewSheet();
    void OpenWorkingDatabase();
    void CheckOPCUALibrary();
    void ClearSeries();
    void ApplyProjectSettings();
    void StoreProjectSettings();
    int LoadObjects(const std::function<int(const QString &, TDBSnapshotArray &)> &ALoad);
    // The tree and the saved-interval list after the project was swapped.
    void RebuildProjectViews();
    void TreeRefreshValues();
    void UpdateIntervalCaption();
    void RebuildActiveBindings();
    bool fDestroyed = false;
    bool fFinished = false;
    bool fClosePending = false;
    bool fEndWithoutQuestions = false;
    QTimer *fCloseRetryTimer = nullptr;
    bool fInRedraw = false;
    bool fTabRedrawHeld = false;   // the shown tab was to be drawn during long work
};
