// The main window built for real from a temporary copy of the executable's directory.
#include "app/desktop.h"
#include "desktop_fixture.h"
#include "model/uProjectData.h"
#include "opc/OPCUA.h"
#include "opc/uOPCDialog.h"
#include "store/uDatabase.h"
#include "ui/uPrompt.h"
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

// Creates or overwrites APath with AData. ASSERT_TRUE inside this void helper only leaves the
// helper on failure, so the calling test goes on and reports its own failures afterwards.
void WriteFile(const QString &APath, const QByteArray &AData)
{
    QFile f(APath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(AData);
}

}  // namespace

// Each expected line is "[hh:mm:ss] [LEVEL] text", with the level left-aligned and space-padded to
// seven characters. "INFO" gains three spaces and "WARNING" fits exactly. The thirteen-character
// "VERYLONGLEVEL" stays whole and widens the brackets instead of being cut. The time 9:5:7 shows
// as 09:05:07.
TEST(EventLogLine, LevelPaddedToSevenNeverCut)
{
    struct Case {
        const char *Level;
        const char *Expected;
    };
    const Case cases[] = {
        {"INFO", "[09:05:07] [INFO   ] текст"},
        {"WARN", "[09:05:07] [WARN   ] текст"},
        {"WARNING", "[09:05:07] [WARNING] текст"},
        {"ERROR", "[09:05:07] [ERROR  ] текст"},
        {"VERYLONGLEVEL", "[09:05:07] [VERYLONGLEVEL] текст"},
    };
    // Streaming c.Level into the expectation names the failing case in the output.
    for (const Case &c : cases)
        EXPECT_EQ(TfMain::EventLogLine(QTime(9, 5, 7), QString::fromUtf8(c.Level), QStringLiteral("текст")),
                  QString::fromUtf8(c.Expected))
            << c.Level;
}

// The start is expected to empty the working database rather than keep its contents. A row written
// beforehand must be gone, and didovodudodize.db with its -wal and -shm files must be deleted.
TEST_F(DesktopTest, StartDeletesOldWorkingFilesAndOpensAFreshDatabase)
{
    // An old working database with rows, and stale journal files of both names.
    {
        // The inner scope closes and destroys this store before Create opens the same file, so the
        // start never meets an open handle on it.
        TVrelDatabase old;
        old.Open(Dir.filePath("movrix.db"));
        // One row is enough: a count of zero after the start proves the old contents were not
        // kept.
        old.InsertSnapshot("T1", EncodeDateTime(2026, 1, 1), 1, 2, 3);
        old.Close();
    }
    // Junk journal files beside the working database; the start must still end with an opened,
    // empty store.
    WriteFile(Dir.filePath("movrix.db-wal"), "junk");
    WriteFile(Dir.filePath("movrix.db-shm"), "junk");
    WriteFile(Dir.filePath("didovodudodize.db"), "junk");
    WriteFile(Dir.filePath("didovodudodize.db-wal"), "junk");
    WriteFile(Dir.filePath("didovodudodize.db-shm"), "junk");

    Create();
    EXPECT_TRUE(HistoryDB->Opened());
    // Both sides pass through canonicalFilePath, so the comparison holds even when the temporary
    // directory is reached through a symbolic link.
    EXPECT_EQ(QFileInfo(HistoryDB->DbFileName()).canonicalFilePath(), QFileInfo(Dir.filePath("movrix.db")).canonicalFilePath());
    EXPECT_EQ(HistoryDB->CountAll(), 0);
    for (const char *gone : {"didovodudodize.db", "didovodudodize.db-wal", "didovodudodize.db-shm"})
        EXPECT_FALSE(QFileInfo::exists(Dir.filePath(gone))) << gone;
    // The INFO tag is padded to seven as EventLogLine lays it out, followed by the full path of
    // the opened database.
    EXPECT_TRUE(LogText().contains("[INFO   ] База данных открыта: " + HistoryDB->DbFileName())) << LogText().toStdString();
}

TEST_F(DesktopTest, WorkingDatabaseNeverFollowsALinkPlantedInItsPlace)
{
    // A link left where the working file goes is removed, not written through.
    QTemporaryDir other;
    // The link target lives in a second temporary directory, outside Dir, so only writing through
    // the link could change it.
    const QString victim = QDir(other.path()).filePath("victim.db");
    WriteFile(victim, "keep me");
    // Fatal if the link cannot be made, since everything after it would then test nothing.
    ASSERT_TRUE(QFile::link(victim, Dir.filePath("movrix.db")));
    Create();
    EXPECT_TRUE(HistoryDB->Opened());
    EXPECT_FALSE(QFileInfo(Dir.filePath("movrix.db")).isSymLink());
    QFile f(victim);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The bytes are compared with what was written; any write through the link would have altered
    // them.
    EXPECT_EQ(f.readAll(), QByteArray("keep me"));
}

TEST(WorkingDB, UnwritableDirectoryFallsBackToUserData)
{
    // Qt's test mode sends writable standard locations to a test folder, so the fallback directory
    // created here is not the user's real data folder.
    QStandardPaths::setTestModeEnabled(true);
    const QString missing = QStringLiteral("/nonexistent-movrix-dir/bin");
    // The input path does not exist. The result must be the per-user application data location,
    // and it must exist as a directory afterwards.
    const QString dir = TfMain::WorkingDBDir(missing);
    EXPECT_NE(dir, missing);
    EXPECT_EQ(dir, QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    EXPECT_TRUE(QFileInfo(dir).isDir());
}

TEST_F(DesktopTest, MenusInTheirOrder)
{
    Create();
    QStringList top;
    for (QAction *a : Window->menuBar()->actions()) top << a->text();
    // Texts are compared as stored, so the ampersand mnemonics are part of the expected strings.
    EXPECT_EQ(top, QStringList({"&Файл", "&Настройки", "О программе"}));
    auto texts = [](QMenu *AMenu) {
        QStringList r;
        for (QAction *a : AMenu->actions()) r << a->text();
        return r;
    };
    EXPECT_EQ(texts(Window->FileMenu), QStringList({"Открыть", "Новый", "Сохранить", "Сохранить как", "Отчёт HTML..."}));
    EXPECT_EQ(texts(Window->SettingsMenu),
              QStringList({"Конфигурация...", "Определить связи OPC...", "База данных...", "Подключение OPC"}));
    // All items start enabled, including those that later need an OPC connection.
    for (QAction *a : Window->FileMenu->actions()) EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
    for (QAction *a : Window->SettingsMenu->actions()) EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
}

TEST_F(DesktopTest, StartStateOfTheWindow)
{
    Create();
    QStringList tabs;
    for (int i = 0; i < Window->Pages->count(); ++i) tabs << Window->Pages->tabText(i);
    EXPECT_EQ(tabs, QStringList({"Обзор", "Анализ", "Статистика", "Ошибки", "Подбор настроек"}));
    EXPECT_EQ(Window->Pages->currentWidget(), Window->OverviewSheet);
    EXPECT_EQ(Window->windowTitle(), "Movrix");
    EXPECT_EQ(Window->StartButton->text(), "▶ Пуск");
    EXPECT_EQ(Window->DisplayModeCombo->currentText(), "Объект");
    EXPECT_EQ(Window->LayoutCombo->currentText(), "Раздельный");
    EXPECT_TRUE(Window->PointHintsCheck->isChecked());
    EXPECT_FALSE(Window->IntervalCheck->isChecked());
    EXPECT_FALSE(Window->AutoSVCheck->isChecked());
    EXPECT_FALSE(Window->PrevStepButton->isEnabled());
    EXPECT_FALSE(Window->NextStepButton->isEnabled());
    EXPECT_EQ(Window->StepStatusLabel->text(), "скачки не найдены");
    EXPECT_EQ(Window->CaptionLabel->text(), "интервал не задан");
    EXPECT_EQ(Window->Label3->text(), "00:00:00");
    // Visibility only means something once the window is shown; before show() every child reports
    // hidden.
    Window->show();
    EXPECT_FALSE(Window->GridPanel->isVisible());
    EXPECT_FALSE(Window->OverviewChart->isVisible());
    EXPECT_TRUE(Window->MessageLabel->isVisible());
    // isVisibleTo the panel's parent tests the panel's own hidden state, whether or not the errors
    // tab is on screen.
    EXPECT_FALSE(Window->ErrorRow.Panel->isVisibleTo(Window->ErrorRow.Panel->parentWidget()));
    // Yesterday at this time, and now.
    const TDateTime now = NowDateTime();
    // TDateTime counts days, so now - 1 is the same minute yesterday; the format carries minutes
    // but no seconds.
    EXPECT_EQ(Window->StartEdit->text(), FormatDateTime("dd.mm.yy hh:nn", now - 1));
    EXPECT_EQ(Window->EndEdit->text(), FormatDateTime("dd.mm.yy hh:nn", now));
    EXPECT_EQ(Window->memLog->font().family(), "Consolas");
    EXPECT_EQ(Window->memLog->palette().color(QPalette::Base), QColor(250, 250, 248));
    EXPECT_EQ(Window->memLog->palette().color(QPalette::Text), QColor(44, 44, 42));
    EXPECT_TRUE(Window->memLog->isReadOnly());
    // The redraw timer is set up at 500 ms but is not running before acquisition starts.
    EXPECT_EQ(Window->Acq.RedrawTimer.interval(), 500);
    EXPECT_FALSE(Window->Acq.RedrawTimer.isActive());
}

// Two BeginBusy calls need two EndBusy calls before the override cursor goes away. A third,
// unmatched EndBusy keeps the depth at zero and the cursor stack empty.
TEST_F(DesktopTest, BusyCursorNests)
{
    Create();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    Window->BeginBusy();
    Window->BeginBusy();
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    Window->EndBusy();
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    Window->EndBusy();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    Window->EndBusy();
    EXPECT_EQ(Window->BusyDepth, 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Guarded catches the exception thrown from the lambda and logs it as "<caption>: <message>" at
// ERROR level. It also drops the busy depth the lambda left raised, so the wait cursor does not
// stay on.
TEST_F(DesktopTest, GuardedHandlerLogsTheErrorAndEndsTheBusyState)
{
    Create();
    Window->Guarded("Команда", [&] {
        Window->BeginBusy();
        throw EDatabaseError("диск полон");
    });
    EXPECT_EQ(Window->BusyDepth, 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(LogText().contains("[ERROR  ] Команда: диск полон"));
}

// Marking all tabs dirty redraws only the current tab; a hidden tab keeps its dirty flag until it
// is shown. The signature strings serve as the probe: a redraw fills them, so an empty one means
// no redraw happened.
TEST_F(DesktopTest, HiddenDirtyTabRedrawsWhenShownAndOnlyOnce)
{
    Create();
    AddLoop("FIC101", 200);
    Window->View.CurrentTag = "FIC101";
    Window->MarkAllTabsDirty();
    // "Обзор" is shown: it redrew; the others wait.
    EXPECT_FALSE(Window->AppState().OverviewSignature.isEmpty());
    EXPECT_FALSE(Window->OverviewDirty);
    EXPECT_TRUE(Window->AppState().StatisticsSignature.isEmpty());
    EXPECT_TRUE(Window->StatisticsDirty);
    EXPECT_TRUE(Window->AnalysisDirty);

    Window->Pages->setCurrentWidget(Window->StatisticsSheet);
    EXPECT_FALSE(Window->AppState().StatisticsSignature.isEmpty());
    EXPECT_FALSE(Window->StatisticsDirty);
    EXPECT_TRUE(Window->AppState().AnalysisSignature.isEmpty());

    // Shown a second time without a change of data: no redraw.
    Window->AppState().StatisticsSignature.clear();
    Window->Pages->setCurrentWidget(Window->OverviewSheet);
    Window->Pages->setCurrentWidget(Window->StatisticsSheet);
    // The signature was cleared by hand before switching away and back; a redraw would have
    // refilled it, so it staying empty shows a clean tab is not drawn again.
    EXPECT_TRUE(Window->AppState().StatisticsSignature.isEmpty());
}

// A display mode change redraws the current tab (Analysis here) and also the Overview, even though
// it is hidden. It only marks the other hidden tabs dirty.
TEST_F(DesktopTest, DisplayModeChangeRedrawsTheShownTabAndOverview)
{
    Create();
    AddLoop("FIC101", 200);
    Window->View.CurrentTag = "FIC101";
    Window->Pages->setCurrentWidget(Window->AnalysisSheet);
    Window->AppState().OverviewSignature.clear();
    // Setting the index emits the combo's change signal, the same path a user's choice takes.
    Window->DisplayModeCombo->setCurrentIndex(1);   // as the user does
    EXPECT_TRUE(Window->IsGeneralMode());
    EXPECT_FALSE(Window->AnalysisDirty);
    EXPECT_TRUE(Window->StatisticsDirty);
    EXPECT_FALSE(Window->AppState().OverviewSignature.isEmpty());
}

// A resize arms the analysis timer only when Analysis is the current tab and a series is loaded.
// The timer is a 200 ms single shot.
TEST_F(DesktopTest, ResizeDebounceOnlyForAnalysisWithData)
{
    Create();
    Window->show();
    Window->resize(900, 700);
    EXPECT_FALSE(Window->AnalysisTimer->isActive());          // "Обзор" shown
    Window->Pages->setCurrentWidget(Window->AnalysisSheet);
    Window->resize(910, 700);
    EXPECT_FALSE(Window->AnalysisTimer->isActive());          // nothing loaded
    AddLoop("FIC101", 50);
    Window->resize(920, 700);
    EXPECT_TRUE(Window->AnalysisTimer->isActive());
    EXPECT_TRUE(Window->AnalysisTimer->isSingleShot());
    EXPECT_EQ(Window->AnalysisTimer->interval(), 200);
}

// Without loaded data the selection is kept and a warning is logged. With data, the selection
// becomes PV, SV and MV of every tag of the installation in configured order, TIC102 included
// though only FIC101 has data. The current tag is then cleared, the charts go separate, the
// display mode moves to index 1, and the log counts the two tags.
TEST_F(DesktopTest, ShowAllInstallationTags)
{
    Create();
    TInstallation *inst = CurrentProject->NewInstallation("Установка 1");
    inst->AddTagConfig("FIC101");
    inst->AddTagConfig("TIC102");
    Window->View.SelectedVars = QStringList{"X.PV"};
    Window->ShowAllInstallationTags(inst);
    EXPECT_EQ(Window->View.SelectedVars, QStringList{"X.PV"});        // nothing loaded yet
    EXPECT_TRUE(LogText().contains("[WARNING] Нет загруженных данных"));

    AddLoop("FIC101", 20);
    Window->View.CurrentTag = "FIC101";
    Window->ShowAllInstallationTags(inst);
    EXPECT_EQ(Window->View.SelectedVars,
              QStringList({"FIC101.PV", "FIC101.SV", "FIC101.MV", "TIC102.PV", "TIC102.SV", "TIC102.MV"}));
    EXPECT_TRUE(Window->View.CurrentTag.isEmpty());
    EXPECT_TRUE(Window->View.SeparateCharts);
    EXPECT_EQ(Window->DisplayModeCombo->currentIndex(), 1);
    EXPECT_TRUE(LogText().contains("Установка 1: показаны все теги установки (2 шт.)"));
}

// Cells are read as (row, column), and the expected values put A.PV, A.SV and A.MV in columns 1 to
// 3. With the comma set here, values show two decimals: the empty A.PV reads 0,00, 2.5 reads 2,50
// and 3.256 rounds to 3,26.
TEST_F(DesktopTest, SummaryGrids)
{
    SetScreenDecimalSeparator(QLatin1Char(','));
    Create();
    Window->View.AddSeries("A.PV", {}, {});
    Window->View.AddSeries("A.SV", {EncodeDateTime(2026, 1, 1, 10)}, {2.5});
    // A.MV runs from 10:00:00 on 1 January to 11:00:01 on 2 January, that is 25 h 0 min 1 s.
    Window->View.AddSeries("A.MV", {EncodeDateTime(2026, 1, 1, 10), EncodeDateTime(2026, 1, 2, 11, 0, 1)}, {1, 3.256});
    Window->FillSeriesValueGrid();
    Window->FillSeriesPeriodGrid();
    QTableWidget *v = Window->StringGrid1, *p = Window->StringGrid2;
    ASSERT_EQ(v->rowCount(), 4);
    EXPECT_EQ(GridCell(v, 1, 1), "0,00");
    EXPECT_EQ(GridCell(v, 2, 1), "0,00");
    EXPECT_EQ(GridCell(v, 3, 1), "0,00");
    EXPECT_EQ(GridCell(v, 3, 2), "2,50");
    EXPECT_EQ(GridCell(v, 2, 3), "3,26");
    // A.SV has a single sample: it shows 1 in the first row and a dash where its span would be.
    EXPECT_EQ(GridCell(p, 1, 2), "1");
    EXPECT_EQ(GridCell(p, 2, 2), "—");
    // A stretch of 25 hours reads in total hours, never as 01:00:01.
    EXPECT_EQ(GridCell(p, 2, 3), "25:00:01");
    SetScreenDecimalSeparator(QChar());
}

// The maximize button is the first QToolButton found under the chart. Maximizing moves the chart
// onto the overview sheet and turns its button to "-". While one chart is maximized, another
// chart's button does nothing, and a second click on the first chart puts it back under its former
// parent.
TEST_F(DesktopTest, MaximizeOneChartAtATime)
{
    Create();
    auto plus = [](const TTagRowControls &ARow) { return ARow.Chart->findChild<QToolButton *>(); };
    // The former parent is remembered so the restore can be checked against it.
    QWidget *mvParent = Window->MVRow.Chart->parentWidget();
    Window->ChartMaximizeClick(plus(Window->MVRow));
    EXPECT_EQ(Window->MaximizedChart, Window->MVRow.Chart);
    EXPECT_EQ(Window->MVRow.Chart->parentWidget(), Window->OverviewSheet);
    EXPECT_EQ(plus(Window->MVRow)->text(), "-");
    EXPECT_EQ(plus(Window->MVRow)->toolTip(), "Свернуть обратно");
    Window->ChartMaximizeClick(plus(Window->PVRow));
    EXPECT_EQ(Window->MaximizedChart, Window->MVRow.Chart);           // another one: nothing
    EXPECT_EQ(plus(Window->PVRow)->text(), "+");
    Window->ChartMaximizeClick(plus(Window->MVRow));
    EXPECT_EQ(Window->MaximizedChart, nullptr);
    EXPECT_EQ(Window->MVRow.Chart->parentWidget(), mvParent);
    EXPECT_EQ(plus(Window->MVRow)->text(), "+");
    EXPECT_EQ(plus(Window->MVRow)->toolTip(), "Развернуть график на всю вкладку");
}

// The hint has three lines: the caption, the time as dd.mm.yy hh:nn:ss, and the value to three
// decimals with the screen separator, so 12.34567 becomes 12,346.
TEST_F(DesktopTest, PointHintText)
{
    SetScreenDecimalSeparator(QLatin1Char(','));
    EXPECT_EQ(TfMain::DataPointHint("PV (факт)", EncodeDateTime(2026, 3, 4, 5, 6, 7), 12.34567),
              "PV (факт)\n04.03.26 05:06:07\nЗначение: 12,346");
    SetScreenDecimalSeparator(QChar());
}

// The save question appears only once the project holds an installation. The fixture records each
// prompt and answers with NextAnswer: Cancel keeps the window open and close() returns false,
// while No lets close() go through.
TEST_F(DesktopTest, CloseAsksOnlyWithInstallations)
{
    Create();
    Window->show();
    EXPECT_TRUE(Window->close());
    EXPECT_TRUE(Prompts.isEmpty());

    Window->show();
    CurrentProject->NewInstallation("Установка 1");
    NextAnswer = QMessageBox::Cancel;
    EXPECT_FALSE(Window->close());
    ASSERT_EQ(Prompts.size(), 1);
    EXPECT_EQ(Prompts[0].Text, "Сохранить изменения в проекте перед выходом?");
    EXPECT_TRUE(Window->isVisible());
    NextAnswer = QMessageBox::No;
    EXPECT_TRUE(Window->close());
}

// Destroying the window is the shutdown path. It must null the shared OPCClient, close HistoryDB
// and leave no -wal file beside the database.
TEST_F(DesktopTest, ShutdownStopsTimersFreesTheClientAndClosesTheStore)
{
    Create();
    Window->Acq.RedrawTimer.start();
    const QString db = HistoryDB->DbFileName();
    HistoryDB->InsertSnapshot("T1", EncodeDateTime(2026, 1, 1), 1, 2, 3);
    ASSERT_NE(OPCClient, nullptr);
    Window.reset();
    EXPECT_EQ(OPCClient, nullptr);
    EXPECT_FALSE(HistoryDB->Opened());
    // Checkpointed: everything in the main file, no journal left beside it.
    EXPECT_FALSE(QFileInfo::exists(db + "-wal"));
    // SqliteCount opens the file on its own connection, so the row must be in the main database
    // file itself.
    EXPECT_EQ(SqliteCount(db, "SELECT COUNT(*) FROM pid_data"), 1);
}

// Pressing start without an OPC connection shows one prompt pointing to the settings menu and
// leaves the button in its start state.
TEST_F(DesktopTest, StartWithoutConnectionIsRefused)
{
    Create();
    Window->StartButton->click();
    ASSERT_EQ(Prompts.size(), 1);
    EXPECT_EQ(Prompts[0].Text, "Сначала подключитесь к OPC: Настройки → OPC...");
    EXPECT_EQ(Window->StartButton->text(), "▶ Пуск");
}

// The Config hook replaces the dialog call. Returning true applies the edited values to
// View.AppConfig and the redraw timer and logs them, while returning false leaves both untouched.
TEST_F(DesktopTest, ConfigurationConfirmedIsLoggedAndSetsTheRedrawPeriod)
{
    Create();
    int shown = 0;
    Window->Dialogs.Config = [&](QWidget *, TAppConfig &AConfig) {
        ++shown;
        AConfig.WindowSize = 30;
        AConfig.WindowUnit = "минут";
        AConfig.ChartRefreshMs = 20;
        AConfig.MaxPointsPerTag = 5000;
        return true;
    };
    Window->ConfigAction->trigger();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(Window->View.AppConfig.MaxPointsPerTag, 5000);
    // The log line still quotes the requested 20 ms, while the timer runs at the clamped interval.
    EXPECT_EQ(Window->Acq.RedrawTimer.interval(), 50);       // never below 50 ms
    EXPECT_TRUE(LogText().contains("Конфигурация: окно=30 минут, перерисовка графика не чаще чем раз в 20 мс, в памяти "
                                   "не более 5000 точек на переменную"));
    // Cancelled: nothing changes, nothing is logged.
    Window->Dialogs.Config = [&](QWidget *, TAppConfig &) { return false; };
    const QString before = LogText();
    Window->ConfigAction->trigger();
    EXPECT_EQ(LogText(), before);
    EXPECT_EQ(Window->View.AppConfig.WindowSize, 30);
}

TEST_F(DesktopTest, AboutFromTheMenu)
{
    Create();
    QWidget *owner = nullptr;
    // The hook records the owner the About action passes, which must be the main window.
    Window->Dialogs.About = [&](QWidget *AOwner) { owner = AOwner; };
    Window->AboutAction->trigger();
    EXPECT_EQ(owner, Window.get());
}

// A throwing menu command is caught here. The message follows the level tag directly, with no
// caption before it, and no busy cursor is left on.
TEST_F(DesktopTest, AnExceptionInAMenuCommandIsLoggedNotRaised)
{
    Create();
    Window->Dialogs.About = [](QWidget *) { throw std::runtime_error("сбой"); };
    Window->AboutAction->trigger();
    EXPECT_TRUE(LogText().contains("[ERROR  ] сбой"));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Double-clicking a date field parses its text, so "01.01.22 08:30" becomes 1 January 2022 08:30,
// and hands that value to the picker with a fixed caption. A confirmed pick is written back with
// seconds, as dd.mm.yy hh:nn:ss.
TEST_F(DesktopTest, DateFieldOpensThePickerOnItsValue)
{
    Create();
    QString caption;
    TDateTime given = -1;
    Window->Dialogs.SelectDateTime = [&](QWidget *, const QString &ACaption, TDateTime &AValue) {
        caption = ACaption;
        given = AValue;
        AValue = EncodeDateTime(2026, 2, 3, 4, 5, 6);
        return true;
    };
    Window->StartEdit->setText("01.01.22 08:30");
    Window->DateEditDblClick(Window->StartEdit);
    EXPECT_EQ(caption, "Выбор даты и времени");
    EXPECT_DOUBLE_EQ(given, EncodeDateTime(2022, 1, 1, 8, 30));
    EXPECT_EQ(Window->StartEdit->text(), "03.02.26 04:05:06");
    // An empty field hands 0 over (the picker then starts from now); a cancel changes nothing.
    Window->EndEdit->clear();
    Window->Dialogs.SelectDateTime = [&](QWidget *, const QString &, TDateTime &AValue) {
        given = AValue;
        return false;
    };
    Window->DateEditDblClick(Window->EndEdit);
    EXPECT_EQ(given, 0);
    EXPECT_TRUE(Window->EndEdit->text().isEmpty());
}

TEST_F(DesktopTest, DatabaseViewerThenTheMemoryFollowsTheStore)
{
    Create();
    CurrentProject->NewInstallation("Установка 1")->AddTagConfig("FIC101");
    // i / 86400.0 adds i seconds, since TDateTime counts days.
    for (int i = 0; i < 10; ++i) HistoryDB->InsertSnapshot("FIC101", EncodeDateTime(2026, 1, 1) + i / 86400.0, i, 0, 0);
    Window->LoadHistoryFromDB();
    ASSERT_EQ(Window->View.Series[Window->Acq.SeriesIndex.IndexOf("FIC101.PV")].Count, 10);
    bool gotCallback = false;
    Window->Dialogs.DatabaseView = [&](QWidget *, std::function<void(const QString &, TDateTime, TDateTime)> AShow) {
        gotCallback = bool(AShow);
        // Deleting rows older than the start + 5 s removes i = 0 to 4 and keeps the row at the
        // cutoff. After the viewer returns, the reloaded PV series therefore holds 5 samples.
        HistoryDB->DeleteOlderThan("FIC101", EncodeDateTime(2026, 1, 1) + 5 / 86400.0);   // as the viewer may
    };
    Window->DatabaseAction->trigger();
    EXPECT_TRUE(gotCallback);
    EXPECT_EQ(Window->View.Series[Window->Acq.SeriesIndex.IndexOf("FIC101.PV")].Count, 5);
}

// The test is skipped only when the library did load (use count above zero) and the log lacks the
// missing-library warning. Otherwise the warning and its follow-up line must be logged, and the
// store must still be open.
TEST_F(DesktopTest, WithoutTheOPCUALibraryTheLogSaysWhyAndTheWindowWorks)
{
    Create();
    if (!LogText().contains("Не загружена библиотека") && Open62541UseCount() > 0)
        GTEST_SKIP() << "a libopen62541.so is on this loader's path";
    EXPECT_TRUE(LogText().contains("[WARNING] Не загружена библиотека libopen62541.so.")) << LogText().toStdString();
    EXPECT_TRUE(LogText().contains("Подключение по протоколу OPC UA не доступно."));
    EXPECT_TRUE(HistoryDB->Opened());
}
