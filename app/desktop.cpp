#include "app/desktop.h"
#include "analysis/uAnalysisController.h"
#include "analysis/uErrorsController.h"
#include "analysis/uStatisticsController.h"
#include "analysis/uTuningTab.h"
#include "opc/OPCUA.h"
#include "opc/uManualItemIDsDialog.h"
#include "opc/uOPCDialogForm.h"
#include "store/uDatabaseViewDialog.h"
#include "ui/uDateTimeDialog.h"
#include "opc/uOPCMappingDialog.h"
#include "opc/uOPCTagPickerDialog.h"
#include "ui/uAboutBox.h"
#include "ui/uComboInputDialog.h"
#include "ui/uConfigDialog.h"
#include "ui/uHtmlReport.h"
#include "ui/uIntervalController.h"
#include "ui/uTagAttrDialog.h"
#include "ui/uIntervalSelectOverlay.h"
#include "ui/uTreeController.h"
#include "model/uProjectData.h"
#include "model/uTextUtils.h"
#include "model/uUserInput.h"
#include "opc/uOPCDialog.h"
#include "opc/uOPCUALink.h"
#include "store/uDatabase.h"
#include "store/uStoreErrorText.h"
#include "ui/uProgress.h"
#include "ui/uPrompt.h"
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDialog>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryFile>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>
#include <exception>

namespace {

// The working database file and an older file name set the same way, both deleted at start.
const QString kWorkingDBName = QStringLiteral("movrix.db");
const QString kOldWorkingDBName = QStringLiteral("didovodudodize.db");
// The close's last try at what waits for the store: bounded, the window waits for it.
constexpr int kCloseTryMs = 100;

bool DirWritable(const QString &ADir)
{
    if (ADir.isEmpty() || !QFileInfo(ADir).isDir()) return false;
    // A probe file says more than the permission bits (read-only mounts, ACLs).
    QTemporaryFile probe(QDir(ADir).filePath(QStringLiteral(".movrix-probe-XXXXXX")));
    return probe.open();
}

}  // namespace

TfMain::TfMain(const QString &AAppDir, QWidget *AParent) : QMainWindow(AParent)
{
    AppDir = AAppDir.isEmpty() ? QCoreApplication::applicationDirPath() : AAppDir;
    // The file dialogs start in the project's folder.
    SetProjectFileSource([this] { return ProjectFileName; });

    // Defaults: the configuration and the OPC connection.
    View.DataLoaded = false;
    View.SeparateCharts = false;
    View.CurrentTag.clear();
    View.ActiveInterval = TActiveInterval();
    View.StepWindowLead = 0;
    View.AppConfig = TAppConfig();
    Acq.OPCParams = TOPCConnectionParams();

    // The first client is the DA placeholder; the connection dialog may replace it.
    ReplaceOPCClient(new TOPCDirectClient);
    Dialogs.SelectIntervalOnChart = &::SelectIntervalOnChart;
    Dialogs.ComboInput = &::ComboInputQuery;
    Dialogs.EditTagAttributes = &::EditTagAttributes;
    Dialogs.Config = &::ShowConfigDialog;
    Dialogs.About = &::ShowAboutBox;
    Dialogs.OPCConnection = &::ShowOPCDialog;
    Dialogs.SelectDateTime = &::SelectDateTime;
    Dialogs.DatabaseView = [this](QWidget *AOwner, std::function<void(const QString &, TDateTime, TDateTime)> AShow) {
        ::ShowDatabaseView(AOwner, std::move(AShow), InfoProc());
    };
    Dialogs.TagPicker = &::ShowTagPicker;
    Dialogs.Mapping = &::ShowMappingDialog;
    // The acquisition's running flag is the one the view state reports.
    View.State.BindFlags(&View.SeparateCharts, &Acq.Running);
    Acq.RedrawTimer.setInterval(std::max(View.AppConfig.ChartRefreshMs, 50));
    AnalysisTimer = new QTimer(this);
    AnalysisTimer->setSingleShot(true);
    AnalysisTimer->setInterval(200);
    connect(AnalysisTimer, &QTimer::timeout, this, [this] { Guarded(QString(), [this] { AnalysisTimerTick(); }); });

    setWindowTitle(QStringLiteral("Movrix"));
    BuildDesignedPart();

    // The event log's look.
    memLog->clear();
    QFont logFont(QStringLiteral("Consolas"), 9);
    logFont.setStyleHint(QFont::TypeWriter);
    memLog->setFont(logFont);
    QPalette lp = memLog->palette();
    lp.setColor(QPalette::Base, QColor(250, 250, 248));
    lp.setColor(QPalette::Text, QColor(44, 44, 42));
    memLog->setPalette(lp);
    memLog->setReadOnly(true);
    memLog->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    BuildMainUI();
    CreateTreeController();
    InitSeriesValueGrid();
    InitSeriesPeriodGrid();
    CreateIntervalController();
    CreateAcquisition();
    // A connect, a browse or a probe waits for the client's thread behind a progress dialog,
    // which keeps the user's input from the windows behind it (the connection dialog's
    // buttons included) from the wait's first moment.
    SetOPCWaitHook([this](const QString &ATitle, const std::function<bool()> &ADone) {
        // Over the connection dialog when that is what waits.
        QWidget *modal = QApplication::activeModalWidget();
        return WaitWithProgress(modal ? modal : this, ATitle, ADone);
    });
    OverviewCtrl->SetChartMode(cmTrend, false);
    BuildMenu();
    OpenWorkingDatabase();
    CheckOPCUALibrary();
    // What long work held back is drawn as soon as it is over, by the event loop it returns
    // to: the work's own caller finishes its state first.
    // Acquisition polls on during long work, its redraws wait for the end.
    TProgress::SetStartHook([this] {
        if (Acquisition) Acquisition->SetLongWork(true);
    });
    TProgress::SetEndHook([this] {
        if (Acquisition) Acquisition->SetLongWork(false);
        QTimer::singleShot(0, this, [this] { Guarded(QString(), [this] { DrawHeldBackViews(); }); });
    });
    // A logout reaching the dialog of work that cannot stop closes this window after it.
    TProgress::SetCloseRequestHook([this] { CloseAfterWork(); });
}

TfMain::~TfMain()
{
    FormDestroy();
}

void TfMain::FormDestroy()
{
    if (fDestroyed) return;
    fDestroyed = true;
    SetProjectFileSource({});
    SetOPCWaitHook(nullptr);
    TProgress::SetStartHook(nullptr);
    TProgress::SetEndHook(nullptr);
    TProgress::SetCloseRequestHook({});
    if (IntervalCtrl) IntervalCtrl->RemoveHintHook();
    // Timers first: nothing may tick into half-freed controllers.
    for (QTimer *t : findChildren<QTimer *>()) t->stop();
    Acq.PollTimer.stop();
    Acq.RedrawTimer.stop();
    Acq.ActiveTimeTimer.stop();
    StatisticsCtrl.reset();
    ErrorsCtrl.reset();
    AnalysisCtrl.reset();
    TreeCtrl.reset();
    IntervalCtrl.reset();
    TuningTab.reset();
    OverviewCtrl.reset();
    if (OPCClient) {
        // Its events point at the acquisition companion, freed with the window.
        OPCClient->OnData = nullptr;
        OPCClient->OnLog = nullptr;
        OPCClient->OnStateChange = nullptr;
        OPCClient->Disconnect();
        ReplaceOPCClient(nullptr);
    }
    // Destroyed without the exit's own end (a test, or main never got there): what waits is
    // written now, with no wait for a poll on its way.
    CloseStore();
}

void TfMain::FinishAfterClose()
{
    if (fFinished || fDestroyed) return;
    fFinished = true;
    hide();
    if (Acquisition) {
        Acquisition->StopForExit();
        // The answer to the poll on its way comes as an event from the link's thread; the
        // library's timeout ends that poll at the latest.
        QElapsedTimer clock;
        clock.start();
        QTimer wake;   // the deadline is looked at even while no event comes
        wake.start(50);
        while (Acquisition->LastPollOnItsWay() && clock.elapsed() < OPCUALinkExitWaitMs)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
    }
    CloseStore(true);
}

void TfMain::StoreTurn() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

void TfMain::CloseStore(bool ATurns)
{
    if (Acquisition)
        Acquisition->FlushHistory(QStringLiteral("при закрытии программы"),
                                  ATurns ? std::function<void()>(&TfMain::StoreTurn) : std::function<void()>());
    if (HistoryDB) {
        try {
            HistoryDB->Close();
        } catch (const EDatabaseError &) {
            // Only inside a read, which no close reaches (see closeEvent); the store's own
            // end closes it then.
        }
    }
}

// ---------------------------------------------------------------- event log

QString TfMain::EventLogLine(const QTime &ATime, const QString &ALevel, const QString &AMessage)
{
    return QStringLiteral("[%1] [%2] %3").arg(ATime.toString(QStringLiteral("hh:mm:ss")),
                                              ALevel.leftJustified(7, QLatin1Char(' ')), AMessage);
}

void TfMain::LogMessage(const QString &AMessage, const QString &ALevel)
{
    if (!memLog) return;
    memLog->appendPlainText(EventLogLine(QTime::currentTime(), ALevel, AMessage));
    QTextCursor c = memLog->textCursor();
    c.movePosition(QTextCursor::End);
    memLog->setTextCursor(c);
    memLog->verticalScrollBar()->setValue(memLog->verticalScrollBar()->maximum());
    // Timers may fire here; user input waits, so no command starts inside another.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// ---------------------------------------------------------------- busy cursor

void TfMain::BeginBusy()
{
    ++BusyDepth;
    if (BusyDepth == 1) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
}

void TfMain::EndBusy()
{
    if (BusyDepth <= 0) return;
    --BusyDepth;
    if (BusyDepth == 0) QApplication::restoreOverrideCursor();
}

void TfMain::Guarded(const QString &AWhat, const std::function<void()> &AAction)
{
    const int depth = BusyDepth;
    try {
        AAction();
    } catch (const std::exception &e) {
        while (BusyDepth > depth) EndBusy();
        LogError(AWhat.isEmpty() ? QString::fromUtf8(e.what()) : AWhat + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    } catch (...) {
        while (BusyDepth > depth) EndBusy();
        LogError(AWhat.isEmpty() ? QStringLiteral("Неизвестная ошибка") : AWhat);
    }
}

// ---------------------------------------------------------------- lazy redraw

bool TfMain::IsGeneralMode() const
{
    return DisplayModeCombo && DisplayModeCombo->currentIndex() == 1;
}

void TfMain::MarkAllTabsDirty()
{
    OverviewDirty = StatisticsDirty = AnalysisDirty = true;
    RefreshActiveTab();
}

void TfMain::RefreshActiveTab()
{
    // During long work the dirty flags stay set; the tab is drawn once the work is over.
    if (ProgressBusy()) fTabRedrawHeld = true;
    if (!Pages || fInRedraw || ProgressBusy()) return;
    fInRedraw = true;
    QWidget *page = Pages->currentWidget();
    Guarded(QString(), [&] {
        if (page == OverviewSheet) {
            if (OverviewDirty && OverviewCtrl) OverviewCtrl->Refresh();
            OverviewDirty = false;
        } else if (page == StatisticsSheet) {
            if (StatisticsDirty && StatisticsCtrl) StatisticsCtrl->Refresh();
            StatisticsDirty = false;
        } else if (page == AnalysisSheet) {
            if (AnalysisDirty && AnalysisCtrl) AnalysisCtrl->Refresh();
            AnalysisDirty = false;
        } else if (page == TuningSheet) {
            RefreshTuningTab();
        }
    });
    fInRedraw = false;
}

void TfMain::RefreshViews()
{
    if (OverviewCtrl) Guarded(QString(), [this] { OverviewCtrl->UpdateEmptyState(); });
    RedrawShownViews();
}

void TfMain::RedrawShownViews()
{
    // A redraw never runs inside another (the log and the busy cursor let timers in), nor
    // inside long work, whose data may be half loaded: it is drawn when the work is over.
    if (ProgressBusy()) {
        Acq.RefreshPending = true;
        return;
    }
    if (!Pages || fInRedraw) return;
    fInRedraw = true;
    Guarded(QString(), [this] {
        QWidget *page = Pages->currentWidget();
        if (page == OverviewSheet && OverviewCtrl) OverviewCtrl->Refresh();
        if (GridPanel && GridPanel->isVisible()) {
            FillSeriesValueGrid();
            FillSeriesPeriodGrid();
        }
        if (page == StatisticsSheet && StatisticsCtrl) StatisticsCtrl->Refresh();
        else if (page == AnalysisSheet && AnalysisCtrl) AnalysisCtrl->Refresh();
    });
    fInRedraw = false;
}

void TfMain::DrawHeldBackViews()
{
    if (ProgressBusy() || fDestroyed) return;
    // What the redraw timer would draw at its next tick, and the shown tab left dirty.
    if (Acq.RefreshPending && Acquisition) Acquisition->RedrawTimerTick();
    if (fTabRedrawHeld) {
        fTabRedrawHeld = false;
        RefreshActiveTab();
    }
}

void TfMain::PageControlChange()
{
    HidePointHints();
    RefreshActiveTab();
}

void TfMain::DisplayModeChange()
{
    StatisticsDirty = AnalysisDirty = true;
    Guarded(QString(), [this] {
        QWidget *page = Pages->currentWidget();
        if (page == StatisticsSheet) {
            StatisticsCtrl->UpdateView();
            StatisticsDirty = false;
        } else if (page == AnalysisSheet) {
            AnalysisCtrl->Refresh();
            AnalysisDirty = false;
        }
        if (View.DataLoaded) OverviewCtrl->Refresh();
    });
}

void TfMain::resizeEvent(QResizeEvent *AEvent)
{
    QMainWindow::resizeEvent(AEvent);
    if (View.DataLoaded && Pages && Pages->currentWidget() == AnalysisSheet) {
        AnalysisTimer->stop();
        AnalysisTimer->start();
    }
}

void TfMain::AnalysisTimerTick()
{
    AnalysisTimer->stop();
    if (ProgressBusy()) {
        AnalysisTimer->start();
        return;
    }
    if (View.DataLoaded && Pages->currentWidget() == AnalysisSheet) {
        View.AnalysisForceRedraw = true;
        AnalysisCtrl->Refresh();
    }
}

void TfMain::RefreshTuningTab()
{
    if (TuningTab) TuningTab->RefreshTuningTab();
}

void TfMain::ShowAllInstallationTags(TInstallation *inst)
{
    if (!inst) return;
    if (!View.DataLoaded) {
        LogWarning(QStringLiteral("Нет загруженных данных"));
        return;
    }
    View.SelectedVars.clear();
    for (const auto &tag : inst->TagConfigs) {
        for (const char *role : {".PV", ".SV", ".MV"})
            View.SelectedVars << tag->Variable->name() + QLatin1String(role);
    }
    View.CurrentTag.clear();
    View.SeparateCharts = true;
    {
        const QSignalBlocker block(DisplayModeCombo);
        DisplayModeCombo->setCurrentIndex(1);
    }
    TreeRefreshValues();
    RefreshViews();
    LogInfo(inst->Name + QStringLiteral(": показаны все теги установки (") + QString::number(inst->TagConfigs.size()) +
            QStringLiteral(" шт.)"));
}

// ---------------------------------------------------------------- commands

void TfMain::ConfigClick()
{
    if (!Dialogs.Config(this, View.AppConfig)) return;
    const TAppConfig &c = View.AppConfig;
    LogInfo(QStringLiteral("Конфигурация: окно=%1 %2, перерисовка графика не чаще чем раз в %3 мс, в памяти не более %4 "
                           "точек на переменную")
                .arg(c.WindowSize)
                .arg(c.WindowUnit)
                .arg(c.ChartRefreshMs)
                .arg(c.MaxPointsPerTag));
    Acq.RedrawTimer.setInterval(std::max(c.ChartRefreshMs, 50));
}

void TfMain::AboutClick()
{
    Dialogs.About(this);
}

void TfMain::ReportHTMLClick()
{
    ExecuteHtmlReport(
        this, CurrentProject, &AppState(), StatisticsCtrl.get(), AnalysisCtrl.get(), InfoProc(),
        WarningProc(), ErrorProc(), BeginBusyProc(),
        EndBusyProc());
}

void TfMain::StartStopClick()
{
    Acquisition->StartStopClick();
}

void TfMain::StopAcquisition()
{
    Acquisition->StopAcquisition();
}

void TfMain::ProbePoll()
{
    Acquisition->ProbePoll();
}

void TfMain::DatabaseClick()
{
    Dialogs.DatabaseView(this, [this](const QString &ATag, TDateTime AFrom, TDateTime ATo) {
        Guarded(QString(), [&] { ShowFromDBView(ATag, AFrom, ATo); });
    });
    // The viewer and its cleanup dialog may have deleted rows.
    SyncWithDB();
}

void TfMain::CreateTreeController()
{
    const QList<QIcon> images{style()->standardIcon(QStyle::SP_DirIcon), style()->standardIcon(QStyle::SP_FileIcon)};
    auto command = [this](void (TfMain::*AHandler)()) {
        return [this, AHandler](void *) {
            if (!ProgressBusy()) Guarded(QString(), [&] { (this->*AHandler)(); });
        };
    };
    TreeCtrl = std::make_unique<TTreeController>(
        this, TreeView2, images, &AppState(), InfoProc(),
        WarningProc(), ErrorProc(),
        [this] { return GetOPCServerName(); }, [this](void *) { RefreshViews(); },
        [this](TInstallation *AInst) { Guarded(QString(), [&] { ShowAllInstallationTags(AInst); }); },
        [this](void *) { RebuildActiveBindings(); },
        [this](void *) {
            if (ErrorsCtrl) ErrorsCtrl->UpdateTagList();
        },
        command(&TfMain::AddInstallation), command(&TfMain::RenameInstallation), command(&TfMain::DeleteInstallation),
        command(&TfMain::AddObject), command(&TfMain::EditObjectAttributes), command(&TfMain::RenameObject),
        command(&TfMain::DeleteObject));
    TreeCtrl->SetupTree();
    connect(TreeView2, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem *, int) {
                if (!ProgressBusy()) Guarded(QString(), [this] { TreeCtrl->NodeClick(); });
            });
}

void TfMain::CreateIntervalController()
{
    TIntervalBarControls bar;
    bar.StartEdit = StartEdit;
    bar.EndEdit = EndEdit;
    bar.NameEdit = NameEdit;
    bar.SaveButton = StarButton;
    bar.IntervalCheck = IntervalCheck;
    bar.CaptionLabel = CaptionLabel;
    bar.AutoSVCheck = AutoSVCheck;
    bar.PrevButton = PrevStepButton;
    bar.NextButton = NextStepButton;
    bar.StepsLabel = StepStatusLabel;
    IntervalCtrl = std::make_unique<TIntervalController>(
        this, &AppState(), bar, &View.StepWindowOn, &View.StepWindowLead, &IntervalFromDB,
        InfoProc(), WarningProc(),
        ErrorProc(), [this] { RefreshViews(); }, [this] { MarkAllTabsDirty(); },
        [this](TDateTime AFrom, TDateTime ATo) { LoadIntervalFromDB(AFrom, ATo); }, [this] { LoadHistoryFromDB(); },
        BeginBusyProc(), EndBusyProc());
    IntervalCtrl->InstallHandlers();
    IntervalCtrl->IntervalCaption();
}

void TfMain::RebuildActiveBindings()
{
    if (Acquisition) Acquisition->RebuildActiveBindings();
}

void TfMain::CreateAcquisition()
{
    TAcquisitionCallbacks c;
    c.LogMessage = [this](const QString &AMessage, const QString &ALevel) { LogMessage(AMessage, ALevel); };
    c.InstallationTagList = [this] {
        QStringList list;
        if (TreeCtrl) TreeCtrl->InstallationTagList(list);
        return list;
    };
    c.RefreshValues = [this] { TreeRefreshValues(); };
    c.RebuildTree = [this] {
        if (TreeCtrl) TreeCtrl->RebuildTree();
    };
    c.RefreshRootCaption = [this] {
        if (TreeCtrl) TreeCtrl->RefreshRootCaption();
    };
    c.UpdateEmptyState = [this] {
        if (OverviewCtrl) OverviewCtrl->UpdateEmptyState();
    };
    c.RedrawShownViews = [this] { RedrawShownViews(); };
    c.FollowNewestStep = [this] {
        if (IntervalCtrl) IntervalCtrl->FollowNewestStep();
    };
    c.ClearIntervalFromDB = [this] { IntervalFromDB = false; };
    c.TuningObjectLabel = [this]() -> QLabel * { return TuningTab ? TuningTab->TuningObjectLabel : nullptr; };
    c.TuningKpEdit = [this]() -> QLineEdit * { return TuningTab ? TuningTab->TuningKpEdit : nullptr; };
    c.TuningKiEdit = [this]() -> QLineEdit * { return TuningTab ? TuningTab->TuningKiEdit : nullptr; };
    c.CheckMappingReady = [](const QStringList &AInstTags, const QStringList &ALines, QString &AExplanation) {
        return ::CheckMappingReady(AInstTags, ALines, AExplanation);
    };
    c.ShowOPCDialog = [this](TOPCConnectionParams &AParams, std::function<void()> AChoose) {
        return Dialogs.OPCConnection(this, AParams, OPCClient, [AChoose](void *) {
            if (AChoose) AChoose();
        });
    };
    c.ShowTagPicker = [this](const QStringList &AAvailable, QStringList &ATicked) {
        return Dialogs.TagPicker(this, AAvailable, ATicked);
    };
    c.ShowMappingDialog = [this](const QStringList &AInstTags, const QStringList &ALines, const QStringList &AServer,
                                 TBindingChangeList &AChanges, bool &AAddMissing) {
        TRoleMappingList rows;
        if (!Dialogs.Mapping(this, AInstTags, ALines, AServer, rows, AAddMissing)) return false;
        AChanges.clear();
        for (const auto &r : rows) AChanges.append({r->Installation, r->Tag, r->Role, r->ItemID});
        return true;
    };
    c.AskManualItemIDs = [this](QStringList &AList) { return RunManualItemIDsDialog(this, AList); };
    c.ShowMessage = [this](const QString &ACaption, const QString &AText, QMessageBox::Icon AIcon) {
        ::ShowMessage(this, ACaption, AText, AIcon);
    };
    c.Confirm = [this](const QString &ACaption, const QString &AText) {
        return AskQuestion(this, ACaption, AText, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    Acquisition = std::make_unique<TAcquisition>(Acq, View, c, this, StartButton, Label3);
    Acquisition->AppDir = AppDir;
    Acquisition->InstallClientHandlers();
}

void TfMain::RebuildProjectViews()
{
    if (TreeCtrl) TreeCtrl->RebuildTree();
    if (IntervalCtrl) IntervalCtrl->FillSavedIntervalList();
}

void TfMain::TreeRefreshValues()
{
    if (TreeCtrl) TreeCtrl->RefreshValues();
}

void TfMain::UpdateIntervalCaption()
{
    if (IntervalCtrl) IntervalCtrl->IntervalCaption();
}

// ---------------------------------------------------------------- working database

QString TfMain::WorkingDBDir(const QString &AAppDir)
{
    if (DirWritable(AAppDir)) return AAppDir;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(data);
    return data;
}

QString TfMain::WorkingDBPath() const
{
    return QDir(WorkingDBDir(AppDir)).filePath(kWorkingDBName);
}

void TfMain::DeleteDatabaseFiles(const QString &APath)
{
    // A failed deletion is ignored: the store then opens the old file with its data.
    for (const char *suffix : {"", "-wal", "-shm"}) {
        const QString f = APath + QLatin1String(suffix);
        if (QFileInfo(f).exists() || QFileInfo(f).isSymLink()) QFile::remove(f);
    }
}

void TfMain::OpenWorkingDatabase()
{
    const QString dir = WorkingDBDir(AppDir);
    if (QDir(dir) != QDir(AppDir))
        LogWarning(QStringLiteral("Каталог программы недоступен для записи, рабочая база данных в ") + dir);
    const QString path = QDir(dir).filePath(kWorkingDBName);
    // Another copy of the program writing there would lose its journal under it.
    for (const QString &f : {path, QDir(dir).filePath(kOldWorkingDBName)}) {
        if (TVrelDatabase::InUseElsewhere(f))
            LogWarning(QStringLiteral("Рабочая база данных открыта другой программой и не удалена: ") + f);
        else
            DeleteDatabaseFiles(f);
    }
    try {
        HistoryDB->Open(path, /*ANoFollow=*/true);
        LogInfo(QStringLiteral("База данных открыта: ") + HistoryDB->DbFileName());
        LogOpenNotice();
    } catch (const std::exception &e) {
        LogWarning(QStringLiteral("Не удалось открыть базу данных: ") + StoreErrorText(e));
    }
}

void TfMain::LogOpenNotice()
{
    if (!HistoryDB->OpenNotice().isEmpty()) LogWarning(HistoryDB->OpenNotice());
}

void TfMain::CheckOPCUALibrary()
{
    // Said once at start, so a user without the library knows why OPC UA will not connect;
    // every connection attempt tries to load it again.
    try {
        LoadOpen62541();
    } catch (const EOPCUALibError &e) {
        LogWarning(QString(e.Message).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    }
}

// ---------------------------------------------------------------- closing

int TfMain::CloseBacklogRefused()
{
    // What waits is tried once more, in short steps so that the last one tells whether the
    // store still refuses: what it takes now the exit writes in full, after the window is gone.
    // Writes held for the checkpoint thread are not refused: the exit ends that thread first
    // and writes them, so they are not waited for here.
    THistoryWriter &w = Acq.HistoryWriter;
    QElapsedTimer clock;
    clock.start();
    while (w.Pending() > 0) {
        const int before = w.Pending();
        w.Flush(HistoryDB, 1, /*AWaitHeld=*/false);
        if (w.HeldByCheckpoint()) break;
        // Refused; a poll may have arrived meanwhile (the refusal's log line lets it in).
        if (w.Pending() >= before) return w.Pending();
        if (clock.elapsed() >= kCloseTryMs) break;
    }
    return 0;
}

bool TfMain::FormCloseQuery()
{
    if (const int waiting = CloseBacklogRefused(); waiting > 0) {
        const QString text = QStringLiteral("В памяти остаются не записанные в БД опросы: %1. При выходе они будут "
                                            "потеряны. Выйти?")
                                 .arg(waiting);
        if (AskWarningQuestion(this, QStringLiteral("Movrix"), text) != QMessageBox::Yes) return false;
    }
    if (CurrentProject->Installations.empty()) return true;
    const auto answer = AskQuestion(this, QStringLiteral("Movrix"),
                                    QStringLiteral("Сохранить изменения в проекте перед выходом?"),
                                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::Cancel) return false;
    // Only the user's own cancel of the "Save As" dialog still lets the window close; a save
    // refused or failed on its way keeps it, with the project as it was.
    if (answer == QMessageBox::Yes) {
        QString error;
        const int depth = BusyDepth;
        TSaveEnd end = TSaveEnd::Saved;
        try {
            end = SaveProjectEnd();
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
            if (error.isEmpty()) error = QStringLiteral("Неизвестная ошибка");
        } catch (...) {
            error = QStringLiteral("Неизвестная ошибка");
        }
        if (!error.isEmpty()) {
            while (BusyDepth > depth) EndBusy();
            const QString text = QStringLiteral("Не удалось сохранить проект: ") + error;
            LogError(text);
            ShowMessage(this, QStringLiteral("Movrix"), text, QMessageBox::Critical);
            return false;
        }
        // Refused on its way (the open history file picked, a database that cannot be opened,
        // a copy cancelled): it said why, and the project is still to be saved.
        if (end == TSaveEnd::Refused) return false;
    }
    return true;
}

void TfMain::CloseAfterWork()
{
    if (TProgress *p = TProgress::Current(); p && p->CanCancel()) p->Cancel();
    fClosePending = true;
    if (!fCloseRetryTimer) {
        fCloseRetryTimer = new QTimer(this);
        fCloseRetryTimer->setSingleShot(true);
        fCloseRetryTimer->setInterval(50);
        connect(fCloseRetryTimer, &QTimer::timeout, this, [this] {
            if (!fClosePending) return;
            // The work's own turns come here too; the close waits until it is over, and until
            // a dialog it ran in (the database viewer during an export) is closed.
            if (fEndWithoutQuestions && !ProgressBusy()) {
                // Nobody is there to answer: a dialog open goes as by its Cancel, and the code
                // that opened it goes on before the close.
                if (QWidget *modal = QApplication::activeModalWidget()) {
                    if (auto *dialog = qobject_cast<QDialog *>(modal)) dialog->reject();
                    else modal->close();
                }
            }
            if (ProgressBusy() || BusyDepth > 0 || QApplication::activeModalWidget()) {
                fCloseRetryTimer->start();
                return;
            }
            fClosePending = false;
            close();
        });
    }
    fCloseRetryTimer->start();
}

void TfMain::EndWithoutQuestions()
{
    if (fFinished || fDestroyed) return;
    fEndWithoutQuestions = true;
    CloseAfterWork();
}

void TfMain::closeEvent(QCloseEvent *AEvent)
{
    // Inside long work the close never runs: its save would close the store under the read
    // (or a statement the read is stepping). A logout's close of the progress dialog cancels
    // what can stop; this comes back once the work is over. The same during a wait that keeps
    // input out (the secret store's at a save or an open).
    if (ProgressBusy() || TUserInputGuard::Active()) {
        AEvent->ignore();
        CloseAfterWork();
        return;
    }
    fClosePending = false;
    if (fEndWithoutQuestions) {
        AEvent->accept();
        return;
    }
    // An error on the way keeps the window: what it would have saved is still there.
    bool allow = false;
    Guarded(QString(), [&] { allow = FormCloseQuery(); });
    if (allow) AEvent->accept();
    else AEvent->ignore();
}
