// New, Open, Save and Save As on real .mrx and database files in a temporary directory.
#include "app/desktop.h"
#include "analysis/uAnalysisController.h"
#include "analysis/uErrorsController.h"
#include "analysis/uStatisticsController.h"
#include "analysis/uTuningTab.h"
#include "desktop_fixture.h"
#include "model/uProjectData.h"
#include "store/uDatabase.h"
#include "ui/uIntervalController.h"
#include "tests/store/fault_vfs.h"
#include "tests/store/db_peer_client.h"
#include "tests/history_fill.h"
#include <QComboBox>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QTableWidget>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

namespace {

qint64 CountPidRows(const QString &APath)
{
    return SqliteCount(APath, "SELECT COUNT(*) FROM pid_data");
}

const TDateTime kT0 = EncodeDateTime(2026, 11, 20, 8);

class ProjectCommandsTest : public DesktopTest {
protected:
    // A project of one installation with two loops, saved to AFile, with ARows rows per loop
    // in its database.
    QString MakeProjectFile(const QString &AName, int ARows)
    {
        TProjectData p;
        TInstallation *inst = p.NewInstallation("Установка 1");
        inst->AddTagConfig("FIC101");
        inst->AddTagConfig("TIC102");
        p.OPCParams.Server = "Srv";
        p.OPCParams.Host = "plc1";
        p.Config.MaxPointsPerTag = 300;
        const QString file = Dir.filePath(AName);
        p.SaveToFile(file);
        TVrelDatabase db;
        db.Open(TfMain::ProjectDBPath(file));
        for (int i = 0; i < ARows; ++i) {
            db.InsertSnapshot("FIC101", kT0 + i / 86400.0, 10 + i, 20, 30);
            db.InsertSnapshot("TIC102", kT0 + i / 86400.0, 1, 2, 3);
        }
        db.Close();
        return file;
    }
    void OpenFile(const QString &AFile)
    {
        NextFileName = AFile;
        Window->OpenProject();
    }
    QStringList TreeTexts() const
    {
        QStringList r;
        std::function<void(QTreeWidgetItem *, int)> walk = [&](QTreeWidgetItem *AItem, int ADepth) {
            r << QString(ADepth * 2, ' ') + AItem->text(0);
            for (int i = 0; i < AItem->childCount(); ++i) walk(AItem->child(i), ADepth + 1);
        };
        for (int i = 0; i < Window->TreeView2->topLevelItemCount(); ++i) walk(Window->TreeView2->topLevelItem(i), 0);
        return r;
    }
};

}  // namespace

TEST(ProjectDBPath, ExtensionFromTheLastFullStop)
{
    EXPECT_EQ(TfMain::ProjectDBPath("/d/plant.mrx"), "/d/plant.vreldata.db");
    EXPECT_EQ(TfMain::ProjectDBPath("/d/plant.v2.mrx"), "/d/plant.v2.vreldata.db");
    EXPECT_EQ(TfMain::ProjectDBPath("/d/plant"), "/d/plant.vreldata.db");
    EXPECT_EQ(TfMain::ProjectDBPath("/d.x/plant"), "/d.x/plant.vreldata.db");
}

TEST_F(ProjectCommandsTest, OpenLoadsTheProjectItsDatabaseAndTheNewestRows)
{
    const QString file = MakeProjectFile("plant.mrx", 500);
    Create();
    OpenFile(file);
    EXPECT_EQ(Window->windowTitle(), "Movrix — plant.mrx");
    EXPECT_EQ(Window->ProjectFileName, file);
    EXPECT_EQ(HistoryDB->DbFileName(), TfMain::ProjectDBPath(file));
    EXPECT_EQ(Window->Acq.OPCParams.Server, "Srv");
    EXPECT_EQ(Window->View.AppConfig.MaxPointsPerTag, 300);
    // The newest 300 rows of each loop, oldest first; the first loop ticked.
    const int pv = Window->Acq.SeriesIndex.IndexOf("FIC101.PV");
    ASSERT_GE(pv, 0);
    const TLoadedSeries &s = Window->View.Series[pv];
    ASSERT_EQ(s.Count, 300);
    EXPECT_DOUBLE_EQ(s.Values[0], 10 + 200);
    EXPECT_DOUBLE_EQ(s.Values[299], 10 + 499);
    EXPECT_TRUE(Window->View.DataLoaded);
    EXPECT_EQ(Window->View.SelectedVars, QStringList({"FIC101.PV", "FIC101.SV"}));
    EXPECT_TRUE(LogText().contains("Проект открыт: " + file));
    EXPECT_TRUE(LogText().contains("Настройки OPC загружены: Srv @ plc1. Для подключения используйте Настройки → Подключение OPC."));
    EXPECT_TRUE(LogText().contains("История проекта загружена из БД."));
    const QStringList tree = TreeTexts();
    EXPECT_TRUE(tree.contains("  Установка 1")) << tree.join('\n').toStdString();
    EXPECT_TRUE(tree.contains("    FIC101")) << tree.join('\n').toStdString();
}

TEST_F(ProjectCommandsTest, AFileThatCannotBeReadLeavesEverythingAsItWas)
{
    const QString good = MakeProjectFile("good.mrx", 10);
    Create();
    OpenFile(good);
    const QString db = HistoryDB->DbFileName();
    const int series = Window->View.Series.size();
    const QStringList tree = TreeTexts();

    const QString bad = Dir.filePath("bad.mrx");
    {
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<Movrix><Installation name=\"x\">");
    }
    for (const QString &file : {bad, Dir.filePath("missing.mrx")}) {
        Prompts.clear();
        OpenFile(file);
        ASSERT_EQ(Prompts.size(), 3) << file.toStdString();   // the question, the file dialog, the error
        EXPECT_TRUE(Prompts[2].Text.startsWith("Ошибка открытия: ")) << Prompts[2].Text.toStdString();
        EXPECT_EQ(Window->ProjectFileName, good);
        EXPECT_EQ(HistoryDB->DbFileName(), db);
        EXPECT_EQ(Window->View.Series.size(), series);
        EXPECT_EQ(TreeTexts(), tree);
        ASSERT_EQ(CurrentProject->Installations.size(), 1u);
        EXPECT_EQ(Window->windowTitle(), "Movrix — good.mrx");
    }
}

TEST_F(ProjectCommandsTest, OpenAsksFirstAndAnythingButYesKeepsTheUnsavedProject)
{
    const QString saved = MakeProjectFile("plant.mrx", 10);
    const QString other = MakeProjectFile("other.mrx", 10);
    Create();
    OpenFile(saved);
    // An unsaved change: a loop added after the open.
    CurrentProject->Installations[0]->AddTagConfig("PIC103");
    const QString db = HistoryDB->DbFileName();
    const int series = Window->View.Series.size();
    for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Cancel, QMessageBox::NoButton}) {
        SCOPED_TRACE(int(answer));
        Prompts.clear();
        NextAnswer = answer;
        OpenFile(other);
        ASSERT_EQ(Prompts.size(), 1);   // the question only: no file dialog
        EXPECT_EQ(Prompts[0].Kind, TPromptRequest::pkMessage);
        EXPECT_EQ(Prompts[0].Text, "Открыть другой проект? Несохранённые данные будут потеряны.");
        EXPECT_EQ(Prompts[0].Icon, QMessageBox::Question);
        EXPECT_EQ(Prompts[0].Buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(Window->ProjectFileName, saved);
        ASSERT_EQ(CurrentProject->Installations.size(), 1u);
        EXPECT_EQ(CurrentProject->Installations[0]->TagConfigs.size(), 3u);
        EXPECT_EQ(HistoryDB->DbFileName(), db);
        EXPECT_EQ(Window->View.Series.size(), series);
        EXPECT_EQ(Window->windowTitle(), "Movrix — plant.mrx");
    }

    Prompts.clear();
    NextAnswer = QMessageBox::Yes;
    OpenFile(other);
    ASSERT_EQ(Prompts.size(), 2);   // the question before the file dialog
    EXPECT_EQ(Prompts[0].Kind, TPromptRequest::pkMessage);
    EXPECT_EQ(Prompts[1].Kind, TPromptRequest::pkOpenFile);
    EXPECT_EQ(Window->ProjectFileName, other);
    EXPECT_EQ(CurrentProject->Installations[0]->TagConfigs.size(), 2u);
}

// The largest limit the configuration takes, over a short history: the load allocates what
// the rows take, not what the limit would allow.
TEST_F(ProjectCommandsTest, OpenAtTheLargestLimitAllocatesOnlyTheRowsRead)
{
    constexpr int kRows = 20000;
    TProjectData p;
    p.NewInstallation("Установка 1")->AddTagConfig("FIC101");
    p.Config.MaxPointsPerTag = kMaxPointsPerTagBound;
    const QString file = Dir.filePath("large.mrx");
    p.SaveToFile(file);
    {
        TVrelDatabase db;
        db.Open(TfMain::ProjectDBPath(file));
    }
    ASSERT_TRUE(FillHistory(TfMain::ProjectDBPath(file), "FIC101", kT0, kRows, [](int i) {
        TFillRow r;
        r.PV = i;
        return r;
    }));
    Create();
    OpenFile(file);
    ASSERT_EQ(Window->View.AppConfig.MaxPointsPerTag, kMaxPointsPerTagBound);
    for (const char *name : {"FIC101.PV", "FIC101.SV", "FIC101.MV"}) {
        const int i = Window->Acq.SeriesIndex.IndexOf(name);
        ASSERT_GE(i, 0) << name;
        const TLoadedSeries &s = Window->View.Series[i];
        EXPECT_EQ(s.Count, kRows) << name;
        EXPECT_EQ(s.Times.capacity(), kRows) << name;
        EXPECT_EQ(s.Values.capacity(), kRows) << name;
    }
    const TLoadedSeries &pv = Window->View.Series[Window->Acq.SeriesIndex.IndexOf("FIC101.PV")];
    EXPECT_EQ(pv.Values[kRows - 1], kRows - 1);
}

// Open and Save As start in the user's documents folder for a new project, in the project's
// folder once one is open (Save As on the project's file itself), or where the user chose last.
TEST_F(ProjectCommandsTest, OpenAndSaveAsStartInTheProjectsFolder)
{
    const QString documents = [] {
        const QString d = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        return !d.isEmpty() && QDir(d).exists() ? d : QDir::homePath();
    }();
    const QString file = MakeProjectFile("plant.mrx", 10);
    Create();
    NextFileName.clear();
    Window->OpenProject();
    Window->SaveProjectAs();
    ASSERT_EQ(Prompts.size(), 2);
    EXPECT_EQ(Prompts[0].Title, "Открыть проект");
    EXPECT_EQ(Prompts[0].Text, documents);
    EXPECT_EQ(Prompts[1].Title, "Сохранить проект как");
    EXPECT_EQ(Prompts[1].Text, documents);
    EXPECT_EQ(FileDialogFolder("Сохранить отчёт"), documents);
    EXPECT_EQ(FileDialogFolder("Экспорт в CSV"), documents);

    OpenFile(file);
    Prompts.clear();
    NextFileName.clear();
    Window->SaveProjectAs();
    ASSERT_EQ(Prompts.size(), 1);
    EXPECT_EQ(Prompts[0].Text, file);
    // The report's and the export's dialogs, not used yet: the project's folder.
    EXPECT_EQ(FileDialogFolder("Сохранить отчёт"), Dir.path());
    EXPECT_EQ(FileDialogFolder("Экспорт в CSV"), Dir.path());

    // A new project: Open where the user chose last, the others in the documents folder.
    NextAnswer = QMessageBox::Yes;
    Window->NewProject();
    Prompts.clear();
    NextFileName.clear();
    Window->OpenProject();
    ASSERT_FALSE(Prompts.isEmpty());
    EXPECT_EQ(Prompts.last().Title, "Открыть проект");
    EXPECT_EQ(Prompts.last().Text, Dir.path());
    EXPECT_EQ(FileDialogFolder("Сохранить отчёт"), documents);
}

TEST_F(ProjectCommandsTest, OpenWithoutAnInstallationDoesNotAsk)
{
    const QString file = MakeProjectFile("plant.mrx", 10);
    Create();
    NextAnswer = QMessageBox::No;   // a question would stop the open
    OpenFile(file);
    ASSERT_EQ(Prompts.size(), 1);
    EXPECT_EQ(Prompts[0].Kind, TPromptRequest::pkOpenFile);
    EXPECT_EQ(Window->ProjectFileName, file);
}

TEST_F(ProjectCommandsTest, NewAsksThenEmptiesAndReturnsToTheWorkingDatabase)
{
    const QString file = MakeProjectFile("plant.mrx", 10);
    Create();
    const QString working = HistoryDB->DbFileName();
    OpenFile(file);
    NextAnswer = QMessageBox::No;
    Window->NewProject();
    EXPECT_EQ(CurrentProject->Installations.size(), 1u);

    NextAnswer = QMessageBox::Yes;
    Window->NewProject();
    EXPECT_TRUE(CurrentProject->Installations.empty());
    EXPECT_TRUE(Window->ProjectFileName.isEmpty());
    EXPECT_TRUE(Window->View.Series.isEmpty());
    EXPECT_EQ(Window->Acq.SeriesIndex.Count(), 0);
    EXPECT_FALSE(Window->View.DataLoaded);
    EXPECT_EQ(Window->windowTitle(), "Movrix");
    EXPECT_EQ(HistoryDB->DbFileName(), working);
    EXPECT_EQ(Window->Acq.OPCParams.Server, "Srv");      // the settings stay
    EXPECT_TRUE(LogText().contains("[INFO   ] Новый проект"));
    // Series that come back start again at index 0.
    EXPECT_EQ(Window->FindOrAddSeries("TIC102.PV"), 0);
}

TEST_F(ProjectCommandsTest, SaveOfANewProjectAsksForTheNameAndCancelWritesNothing)
{
    Create();
    CurrentProject->NewInstallation("Установка 1");
    NextFileName.clear();
    EXPECT_FALSE(Window->SaveProject());
    ASSERT_EQ(Prompts.size(), 1);
    EXPECT_EQ(Prompts[0].Kind, TPromptRequest::pkSaveFile);
    EXPECT_EQ(Prompts[0].Title, "Сохранить проект как");
    EXPECT_EQ(Dir.entryList({"*.mrx"}), QStringList());
}

TEST_F(ProjectCommandsTest, SaveAsMovesTheWorkingDatabaseWithEveryRow)
{
    Create();
    const QString working = HistoryDB->DbFileName();
    CurrentProject->NewInstallation("Установка 1")->AddTagConfig("FIC101");
    for (int i = 0; i < 250; ++i) HistoryDB->InsertSnapshot("FIC101", kT0 + i / 86400.0, i, 0, 0);
    // A stale journal of the target name must not be taken for the moved file's.
    const QString target = Dir.filePath("new.mrx");
    {
        QFile f(TfMain::ProjectDBPath(target) + "-wal");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    }
    NextFileName = Dir.filePath("new");       // no extension: ".mrx" is added
    ASSERT_TRUE(Window->SaveProjectAs());
    EXPECT_EQ(Window->ProjectFileName, target);
    EXPECT_TRUE(QFileInfo::exists(target));
    EXPECT_EQ(HistoryDB->DbFileName(), TfMain::ProjectDBPath(target));
    EXPECT_FALSE(QFileInfo::exists(working));
    EXPECT_FALSE(QFileInfo::exists(working + "-wal"));
    EXPECT_EQ(HistoryDB->CountAll(), 250);
    HistoryDB->Close();
    EXPECT_EQ(CountPidRows(TfMain::ProjectDBPath(target)), 250);
    EXPECT_EQ(Window->windowTitle(), "Movrix — new.mrx");
    EXPECT_TRUE(LogText().contains("Проект сохранён как: " + target));
}

TEST_F(ProjectCommandsTest, SaveAsToANameDifferingInCaseIsAnotherFile)
{
    const QString file = MakeProjectFile("plant.mrx", 40);
    Create();
    OpenFile(file);
    NextFileName = Dir.filePath("Plant.mrx");
    ASSERT_TRUE(Window->SaveProjectAs());
    EXPECT_EQ(HistoryDB->DbFileName(), Dir.filePath("Plant.vreldata.db"));
    EXPECT_FALSE(QFileInfo::exists(Dir.filePath("plant.vreldata.db")));
    EXPECT_EQ(HistoryDB->CountAll(), 80);
}

TEST_F(ProjectCommandsTest, SaveAsOntoAnExistingDatabaseUsesItUnchanged)
{
    const QString a = MakeProjectFile("a.mrx", 5);
    const QString b = MakeProjectFile("b.mrx", 7);
    Create();
    OpenFile(a);
    NextFileName = b;
    ASSERT_TRUE(Window->SaveProjectAs());
    EXPECT_EQ(HistoryDB->DbFileName(), TfMain::ProjectDBPath(b));
    EXPECT_EQ(HistoryDB->CountAll(), 14);
    EXPECT_EQ(CountPidRows(TfMain::ProjectDBPath(a)), 10);
    // What is in memory and on screen comes from that database now.
    const int pv = Window->Acq.SeriesIndex.IndexOf("FIC101.PV");
    ASSERT_GE(pv, 0);
    EXPECT_EQ(Window->View.Series[pv].Count, 7);
}

TEST_F(ProjectCommandsTest, SaveAsToTheSameNameKeepsTheStoreOpen)
{
    const QString file = MakeProjectFile("plant.mrx", 5);
    Create();
    OpenFile(file);
    HistoryDB->InsertSnapshot("FIC101", kT0 + 1, 1, 2, 3);
    NextFileName = file;
    ASSERT_TRUE(Window->SaveProjectAs());
    EXPECT_TRUE(HistoryDB->Opened());
    EXPECT_EQ(HistoryDB->CountAll(), 11);
    // Checkpointed, on a thread of its own: the main file alone holds every row.
    EXPECT_TRUE(HistoryDB->CheckpointIdle(30000));
    const QString copy = Dir.filePath("main-file-only.db");
    ASSERT_TRUE(QFile::copy(TfMain::ProjectDBPath(file), copy));
    EXPECT_EQ(CountPidRows(copy), 11);
}

TEST_F(ProjectCommandsTest, ADatabaseNameThatCannotBeOpenedKeepsTheRowsInTheOldFile)
{
    Create();
    const QString working = HistoryDB->DbFileName();
    CurrentProject->NewInstallation("Установка 1")->AddTagConfig("FIC101");
    HistoryDB->InsertSnapshot("FIC101", kT0, 1, 2, 3);
    // The project file can be written, its database cannot: a directory holds that name.
    const QString target = Dir.filePath("p.mrx");
    ASSERT_TRUE(QDir().mkpath(TfMain::ProjectDBPath(target)));
    NextFileName = target;
    Window->SaveProjectAs();
    // Nothing is moved onto a name that exists; opening it fails and the rows stay behind.
    EXPECT_TRUE(QFileInfo::exists(working));
    EXPECT_EQ(CountPidRows(working), 1);
}

TEST_F(ProjectCommandsTest, AMoveThatFailsKeepsTheOldDatabaseOpenAndSaysSo)
{
    Create();
    const QString working = HistoryDB->DbFileName();
    CurrentProject->NewInstallation("Установка 1")->AddTagConfig("FIC101");
    for (int i = 0; i < 30; ++i) HistoryDB->InsertSnapshot("FIC101", kT0 + i / 86400.0, i, 0, 0);
    // The target name is a link into a directory that does not exist: neither the rename nor
    // the copy can put the file there, and the Save As does not take place.
    const QString target = Dir.filePath("p.mrx");
    ASSERT_TRUE(QFile::link(Dir.filePath("no-such-dir/x.db"), TfMain::ProjectDBPath(target)));
    NextFileName = target;
    Prompts.clear();
    EXPECT_FALSE(Window->SaveProjectAs());
    EXPECT_TRUE(Window->ProjectFileName.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_TRUE(HistoryDB->Opened());
    EXPECT_EQ(HistoryDB->DbFileName(), working);
    EXPECT_EQ(HistoryDB->CountAll(), 30);
    ASSERT_EQ(Prompts.size(), 2);   // the file dialog, then the warning
    EXPECT_TRUE(Prompts[1].Text.startsWith("Не удалось скопировать историю в ")) << Prompts[1].Text.toStdString();
    EXPECT_TRUE(LogText().contains("Проект не сохранён, данные остаются в " + working));
}

TEST_F(ProjectCommandsTest, StoredStretchIsShownOnTheCharts)
{
    const QString file = MakeProjectFile("plant.mrx", 600);
    Create();
    OpenFile(file);
    Window->View.Series.clear();
    Window->Acq.SeriesIndex.Clear();
    Window->ShowFromDBView("TIC102.PV", kT0 + 300 / 86400.0, kT0 + 200 / 86400.0);
    // From after To: the four minutes around From.
    EXPECT_EQ(Window->Pages->currentWidget(), Window->OverviewSheet);
    EXPECT_EQ(Window->View.CurrentTag, "TIC102");
    EXPECT_TRUE(Window->View.ActiveInterval.Active);
    EXPECT_EQ(Window->View.ActiveInterval.Name, "Из просмотра БД");
    EXPECT_NEAR(Window->View.ActiveInterval.StartTime, kT0 + 180 / 86400.0, 1e-9);
    EXPECT_NEAR(Window->View.ActiveInterval.EndTime, kT0 + 420 / 86400.0, 1e-9);
    EXPECT_TRUE(Window->IntervalCheck->isChecked());
    EXPECT_TRUE(Window->IntervalFromDB);
    EXPECT_EQ(Window->NameEdit->text(), "Из просмотра БД");
    EXPECT_EQ(Window->StartEdit->text(), FormatDateTime("dd.mm.yy hh:nn:ss", kT0 + 180 / 86400.0));
    const int pv = Window->Acq.SeriesIndex.IndexOf("TIC102.PV");
    ASSERT_GE(pv, 0);
    EXPECT_EQ(Window->View.Series[pv].Count, 241);
    EXPECT_TRUE(LogText().contains("Показано из БД: TIC102 — "));
    EXPECT_TRUE(LogText().contains("из БД загружено данных по 2 тег(ам)."));
    // The "Обзор" rows drew the stretch.
    EXPECT_GT(Window->PVRow.Chart->graphCount(), 0);
}

TEST_F(ProjectCommandsTest, OpenAndNewStopAcquisitionBeforeTheDatabaseIsSwitched)
{
    const QString file = MakeProjectFile("plant.mrx", 3);
    Create();
    auto running = [&] {
        Window->Acq.Running = true;
        Window->Acq.PollTimer.start(1000);
    };
    running();
    OpenFile(file);
    EXPECT_FALSE(Window->Acq.Running);
    EXPECT_FALSE(Window->Acq.PollTimer.isActive());
    QString log = LogText();
    int stopped = log.indexOf("Приём данных остановлен.");
    int switched = log.indexOf("База данных проекта: ");
    ASSERT_GE(stopped, 0);
    ASSERT_GE(switched, 0);
    EXPECT_LT(stopped, switched);

    running();
    const int before = log.size();
    Window->NewProject();
    EXPECT_FALSE(Window->Acq.Running);
    log = LogText().mid(before);
    stopped = log.indexOf("Приём данных остановлен.");
    switched = log.indexOf("База данных проекта: ");
    ASSERT_GE(stopped, 0);
    ASSERT_GE(switched, 0);
    EXPECT_LT(stopped, switched);
}

// ---- the history file beside the program ----

// Opening the history file as a project, or saving a project over it or its journals, would
// read or replace the file under the store: refused, and the store keeps its locks (another
// process opening and closing the file afterwards finds the journal and every row).
TEST_F(ProjectCommandsTest, TheOpenHistoryFileIsNeitherOpenedNorSavedOverAsAProject)
{
    Create();
    const QString db = HistoryDB->DbFileName();
    CurrentProject->NewInstallation("Установка 1")->AddTagConfig("FIC101");
    int rows = 0;
    for (; rows < 5; ++rows) HistoryDB->InsertSnapshot("FIC101", kT0 + rows / 86400.0, rows, 0, 0);
    const ino_t wal = Inode(db + "-wal");
    ASSERT_NE(wal, 0u);
    const struct {
        bool Save;
        QString File;
    } cases[] = {{false, db}, {false, db + "-wal"}, {true, db}, {true, db + "-shm"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.File.toStdString());
        Prompts.clear();
        NextFileName = c.File;
        if (c.Save) EXPECT_FALSE(Window->SaveProjectAs());
        else Window->OpenProject();
        // Open asks first: the project holds an installation.
        ASSERT_EQ(Prompts.size(), c.Save ? 2 : 3);
        EXPECT_TRUE(Prompts.last().Text.contains("Это файл открытой базы истории")) << Prompts.last().Text.toStdString();
        EXPECT_TRUE(Window->ProjectFileName.isEmpty());
        HistoryDB->InsertSnapshot("FIC101", kT0 + rows / 86400.0, rows, 0, 0);
        ++rows;
        EXPECT_EQ(PeerCount(db), rows);
        EXPECT_EQ(Inode(db + "-wal"), wal);
    }
    EXPECT_EQ(HistoryDB->DbFileName(), db);
    EXPECT_EQ(HistoryDB->CountAll(), rows);
}

// A second copy of the program starting beside a working database in use leaves it alone.
TEST_F(ProjectCommandsTest, AWorkingDatabaseInUseByAnotherProcessIsNotDeletedAtStart)
{
    const QString db = Dir.filePath("movrix.db");
    {
        TVrelDatabase d;
        d.Open(db);
        for (int i = 0; i < 7; ++i) d.InsertSnapshot("FIC101", kT0 + i / 86400.0, i, 0, 0);
    }
    QProcess peer;
    peer.start(MOVRIX_DB_PEER, {"hold", db, "120000"});
    ASSERT_TRUE(peer.waitForReadyRead(30000));
    Create();
    EXPECT_TRUE(LogText().contains("Рабочая база данных открыта другой программой и не удалена: " + db));
    EXPECT_TRUE(HistoryDB->Opened());
    EXPECT_EQ(HistoryDB->CountAll(), 7);
    peer.kill();
    peer.waitForFinished(30000);
    // Nobody else on it: the next start begins empty, as always.
    Window.reset();
    Create();
    EXPECT_EQ(HistoryDB->CountAll(), 0);
}

// A project database of another program holding two rows of one tag with the same time.
TEST_F(ProjectCommandsTest, AnOldDatabaseWithTwoRowsOfOneTimeOpensAndSaysSo)
{
    const QString file = MakeProjectFile("old.mrx", 3);
    {
        sqlite3 *raw = nullptr;
        sqlite3_open(TfMain::ProjectDBPath(file).toUtf8().constData(), &raw);
        sqlite3_exec(raw,
                     "DROP INDEX idx_pid_unique; INSERT INTO pid_data (tag_name, ts, pv, sv, mv) "
                     "SELECT tag_name, ts, pv + 100, sv, mv FROM pid_data WHERE tag_name = 'FIC101' LIMIT 1;",
                     nullptr, nullptr, nullptr);
        sqlite3_close(raw);
    }
    Create();
    OpenFile(file);
    EXPECT_TRUE(LogText().contains("уникальный индекс не создан")) << LogText().toStdString();
    EXPECT_TRUE(LogText().contains("История проекта загружена из БД."));
    EXPECT_TRUE(HistoryDB->Opened());
    EXPECT_EQ(HistoryDB->CountTag("FIC101"), 4);   // nothing deleted
}

// Rows still waiting for a store that cannot write are tried once more before the project's
// database is switched; what still fails is named in the log, and none of it reaches the
// next project's database.
TEST_F(ProjectCommandsTest, RowsWaitingAtASwitchAreTriedOnceMoreThenNamed)
{
    const QString file = MakeProjectFile("next.mrx", 2);
    TFaultVfsScope fault;
    Create();
    THistoryPoll poll;
    poll.Rows.append({"FIC101", QString(), kT0 + 1, 1, 2, 3});
    fault.Fail(SQLITE_FULL);
    Window->Acq.HistoryWriter.Write(HistoryDB, poll);
    ASSERT_EQ(Window->Acq.HistoryWriter.Pending(), 1);
    OpenFile(file);
    EXPECT_EQ(Window->Acq.HistoryWriter.Pending(), 0);
    EXPECT_TRUE(LogText().contains("Ошибка записи в БД: database or disk is full"));
    EXPECT_TRUE(LogText().contains("Не записаны в БД и потеряны при смене базы данных: 1 опросов (")) << LogText().toStdString();
    fault.Heal();
    EXPECT_EQ(HistoryDB->DbFileName(), TfMain::ProjectDBPath(file));
    EXPECT_EQ(HistoryDB->CountTag("FIC101"), 2);
}

// Save As while rows are still in the log only, because another program reads an older
// snapshot of the history file or the file cannot be written: nothing is moved, the store
// goes on with the old file and its journal, the project keeps its name (a file under the
// new one would open without its history), and the log says why. Once that is over the next
// Save As moves every row.
TEST_F(ProjectCommandsTest, SaveAsWithRowsOnlyInTheLogKeepsTheOldFileAndItsJournal)
{
    for (const bool reader : {true, false}) {
        SCOPED_TRACE(reader ? "another process reading" : "write fault");
        TFaultVfsScope fault;
        Window.reset();
        Create();
        const QString working = HistoryDB->DbFileName();
        CurrentProject->NewInstallation("Установка 1")->AddTagConfig("FIC101");
        int rows = 0;
        for (; rows < 20; ++rows) HistoryDB->InsertSnapshot("FIC101", kT0 + rows / 86400.0, rows, 0, 0);
        HistoryDB->Checkpoint();
        QProcess peer;
        if (reader) {
            peer.start(MOVRIX_DB_PEER, {"read", working, "120000"});
            ASSERT_TRUE(peer.waitForReadyRead(30000));
            ASSERT_EQ(peer.readAllStandardOutput().trimmed(), "20");
        }
        for (; rows < 50; ++rows) HistoryDB->InsertSnapshot("FIC101", kT0 + rows / 86400.0, rows, 0, 0);
        if (!reader) fault.Fail(SQLITE_IOERR_WRITE);
        const ino_t wal = Inode(working + "-wal"), shm = Inode(working + "-shm");
        ASSERT_NE(wal, 0u);

        const QString target = Dir.filePath(reader ? "r.mrx" : "w.mrx");
        const QString newDb = TfMain::ProjectDBPath(target);
        NextFileName = target;
        Prompts.clear();
        const int before = LogText().size();
        const QString title = Window->windowTitle();
        EXPECT_FALSE(Window->SaveProjectAs());
        EXPECT_TRUE(Window->ProjectFileName.isEmpty());
        EXPECT_EQ(Window->windowTitle(), title);
        EXPECT_FALSE(QFileInfo::exists(target));
        EXPECT_FALSE(QFileInfo::exists(newDb));
        EXPECT_EQ(Inode(working + "-wal"), wal);
        EXPECT_EQ(Inode(working + "-shm"), shm);
        const QString why = reader ? "база данных открыта другой программой"
                                   : "журнал базы данных не перенесён в основной файл";
        EXPECT_TRUE(LogText().mid(before).contains("Не удалось перенести базу данных в " + newDb + ": " + why +
                                                   ". Данные остаются в " + working + ". Проект не сохранён как " + target))
            << LogText().mid(before).toStdString();
        EXPECT_FALSE(LogText().mid(before).contains("Проект сохранён как")) << LogText().mid(before).toStdString();
        ASSERT_EQ(Prompts.size(), 2);   // the file dialog, then the warning
        EXPECT_TRUE(Prompts[1].Text.startsWith("Не удалось перенести базу данных в ")) << Prompts[1].Text.toStdString();
        EXPECT_TRUE(Prompts[1].Text.endsWith("Проект не сохранён.")) << Prompts[1].Text.toStdString();

        if (reader) {
            EXPECT_TRUE(HistoryDB->Opened());
            EXPECT_EQ(HistoryDB->DbFileName(), working);
            EXPECT_EQ(HistoryDB->CountAll(), rows);
            peer.kill();
            peer.waitForFinished(30000);
        } else {
            fault.Heal();
            // Reopening may have failed on the broken file; the rows are in the old one.
            if (!HistoryDB->Opened()) HistoryDB->Open(working);
        }
        EXPECT_EQ(PeerCount(working), rows);

        // Nothing in the way any more: the next Save As moves the database with every row.
        Prompts.clear();
        NextFileName = target;
        ASSERT_TRUE(Window->SaveProjectAs());
        EXPECT_EQ(Prompts.size(), 1);
        EXPECT_EQ(HistoryDB->DbFileName(), newDb);
        EXPECT_FALSE(QFileInfo::exists(working));
        EXPECT_EQ(HistoryDB->CountAll(), rows);
        HistoryDB->Close();
        EXPECT_EQ(CountPidRows(newDb), rows);
    }
}

// New and Open leave no chart, card, result, list or interval of the project before; the
// "Ошибки" search right after runs over the new project's loops and the whole history.
TEST_F(ProjectCommandsTest, ASwitchLeavesNothingOfTheOtherProjectOnScreen)
{
    const QString a = MakeProjectFile("a.mrx", 400);
    TProjectData pb;
    pb.NewInstallation("U")->AddTagConfig("B1");
    const QString b = Dir.filePath("b.mrx");
    pb.SaveToFile(b);
    const QString dash = QStringLiteral("—");
    const struct {
        const char *name;
        bool open;
    } cases[] = {{"open", true}, {"new", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Create();
        OpenFile(a);
        ASSERT_TRUE(Window->View.DataLoaded);
        // Everything shows project a: events found, an interval on, every tab drawn.
        TTagVariable *v = CurrentProject->LocateTag("FIC101")->Variable.get();
        TVarCheck pv = v->GetCheck(rolePV);
        pv.usevalid = true;
        pv.validh = 100;
        v->SetCheck(rolePV, pv);
        Window->ErrorsCtrl->FindErrors();
        ASSERT_FALSE(Window->ErrorsCtrl->AllRows().isEmpty());
        Window->View.CurrentTag = "FIC101";
        Window->View.CurrentSeries = "PV";
        Window->IntervalCtrl->SetInterval("a", kT0, kT0 + 300 / 86400.0);
        for (QWidget *page : {Window->StatisticsSheet, Window->AnalysisSheet, Window->TuningSheet, Window->OverviewSheet}) {
            Window->Pages->setCurrentWidget(page);
            QCoreApplication::processEvents();
        }
        Window->TuningTab->ValueLabels[0]->setText("1,25");   // a result of "Идентифицировать"
        Window->TuningTab->SetTuningStatus("Модель найдена", tsSuccess);
        ASSERT_GT(Window->PVRow.Chart->plottableCount(), 0);
        ASSERT_NE(Window->StatisticsCtrl->BasicLabels.value("count")->text(), dash);
        ASSERT_EQ(Window->AnalysisCtrl->TitleLabel->text(), "FIC101");
        ASSERT_EQ(Window->TuningTab->TuningObjectLabel->text(), "FIC101");

        if (c.open) {
            OpenFile(b);
        } else {
            NextAnswer = QMessageBox::Yes;
            Window->NewProject();
        }
        QCoreApplication::processEvents();

        EXPECT_FALSE(Window->View.ActiveInterval.Active);
        EXPECT_FALSE(Window->IntervalCheck->isChecked());
        EXPECT_TRUE(Window->View.CurrentTag.isEmpty());
        for (TTagRowControls *r : {&Window->PVRow, &Window->SVRow, &Window->MVRow, &Window->ErrorRow})
            EXPECT_EQ(r->Chart->plottableCount(), 0);
        EXPECT_TRUE(Window->OverviewControls.SeparateBox->isHidden());
        EXPECT_TRUE(Window->OverviewControls.Chart->isHidden());
        EXPECT_FALSE(Window->OverviewControls.MessageLabel->isHidden());
        for (QLabel *l : Window->StatisticsCtrl->MetricLabels) EXPECT_EQ(l->text(), dash);
        for (QLabel *l : Window->StatisticsCtrl->BasicLabels) EXPECT_EQ(l->text(), dash);
        EXPECT_TRUE(Window->AnalysisCtrl->TitleLabel->text().isEmpty());
        for (QLabel *l : Window->TuningTab->ValueLabels) EXPECT_EQ(l->text(), dash);
        EXPECT_EQ(Window->TuningTab->StatusLabel->text(), dash);
        EXPECT_NE(Window->TuningTab->TuningObjectLabel->text(), "FIC101");
        EXPECT_TRUE(Window->ErrorsCtrl->AllRows().isEmpty());
        EXPECT_EQ(Window->ErrorsCtrl->Grid->rowCount(), 0);
        EXPECT_EQ(Window->ErrorsCtrl->SummaryLabel->text(), "Отметьте теги и нажмите «Найти ошибки».");
        ASSERT_EQ(Window->ErrorsCtrl->TagList->count(), c.open ? 1 : 0);
        if (c.open) {
            EXPECT_EQ(Window->ErrorsCtrl->TagList->item(0)->text(), "U.B1");
            EXPECT_EQ(Window->ErrorsCtrl->TagList->item(0)->checkState(), Qt::Checked);
        }
        TDateTime from = 0, to = 0;
        Window->ErrorsCtrl->GetCheckInterval(from, to);
        EXPECT_EQ(from, EncodeDateTime(1900, 1, 1));
        Window.reset();
        CurrentProject->Clear();
    }
}

// Polls still waiting in memory for a store that refuses them: the close first warns with
// their number; "Нет" keeps the window and the polls, "Да" goes on to the save question.
TEST_F(ProjectCommandsTest, ClosingWithPollsWaitingWarnsBeforeTheSaveQuestion)
{
    TFaultVfsScope fault;
    Create();
    Window->show();
    CurrentProject->NewInstallation("Установка 1")->AddTagConfig("FIC101");
    fault.Fail(SQLITE_FULL);
    for (int i = 0; i < 3; ++i) {
        THistoryPoll poll;
        poll.Rows.append({"FIC101", QString(), kT0 + i / 86400.0, 1, 2, 3});
        Window->Acq.HistoryWriter.Write(HistoryDB, poll);
    }
    ASSERT_EQ(Window->Acq.HistoryWriter.Pending(), 3);
    const QString warning =
        "В памяти остаются не записанные в БД опросы: 3. При выходе они будут потеряны. Выйти?";

    QList<QMessageBox::StandardButton> answers{QMessageBox::No};
    SetPromptHandler([&](const TPromptRequest &ARequest) {
        Prompts.append(ARequest);
        TPromptAnswer a;
        a.Button = answers.isEmpty() ? QMessageBox::Cancel : answers.takeFirst();
        return a;
    });
    EXPECT_FALSE(Window->close());
    ASSERT_EQ(Prompts.size(), 1);
    EXPECT_EQ(Prompts[0].Text, warning);
    EXPECT_EQ(Prompts[0].Icon, QMessageBox::Warning);
    EXPECT_EQ(Prompts[0].Buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_TRUE(Window->isVisible());
    EXPECT_EQ(Window->Acq.HistoryWriter.Pending(), 3);

    // "Да", then Cancel at the save question: still open, still waiting.
    Prompts.clear();
    answers = {QMessageBox::Yes, QMessageBox::Cancel};
    EXPECT_FALSE(Window->close());
    ASSERT_EQ(Prompts.size(), 2);
    EXPECT_EQ(Prompts[0].Text, warning);
    EXPECT_EQ(Prompts[1].Text, "Сохранить изменения в проекте перед выходом?");
    EXPECT_EQ(Window->Acq.HistoryWriter.Pending(), 3);

    // Once the store takes them, nothing is said about them.
    fault.Heal();
    ASSERT_TRUE(Window->Acq.HistoryWriter.Flush(HistoryDB));
    Prompts.clear();
    answers = {QMessageBox::No};
    EXPECT_TRUE(Window->close());
    ASSERT_EQ(Prompts.size(), 1);
    EXPECT_EQ(Prompts[0].Text, "Сохранить изменения в проекте перед выходом?");
    EXPECT_EQ(SqliteCount(HistoryDB->DbFileName(), "SELECT COUNT(*) FROM pid_data"), 3);
}
