// The history store at a switch of the project's database: Save As onto a name whose database
// cannot be opened, and Open and New with a long backlog of polls waiting for the store.
#include "desktop_fixture.h"
#include "tests/tag_value.h"
#include "store/uDatabase.h"
#include "store/uHistoryWriter.h"
#include "tests/sqlite_count.h"
#include "tests/store/fault_vfs.h"
#include "tests/thread_time.h"
#include "ui/uProgress.h"
#include <QEventLoop>
#include <QFile>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <ctime>
#include <gtest/gtest.h>

namespace {

const TDateTime kT0 = EncodeDateTime(2026, 11, 20, 8);
const double kSec = 1.0 / 86400.0;

qint64 PidRows(const QString &APath) { return SqliteCount(APath, "SELECT COUNT(*) FROM pid_data"); }

// The main thread's held time in ms (thread_time.h): wall time less its run-queue wait.
double ThreadHeldMs() { return ThreadHeldUs() / 1000.0; }

// The longest the main thread is held between two turns of its event loop while it lives
// (a 10 ms timer notes each turn).
struct THeldStall {
    QTimer Timer;
    double Last = ThreadHeldMs(), Longest = 0;
    THeldStall()
    {
        Timer.setInterval(10);
        QObject::connect(&Timer, &QTimer::timeout, [this] { Note(); });
        Timer.start();
    }
    void Note()
    {
        const double now = ThreadHeldMs();
        Longest = std::max(Longest, now - Last);
        Last = now;
    }
};

void SpinUntil(const std::function<bool()> &ADone, int AMaxMs = 120000)
{
    QElapsedTimer clock;
    clock.start();
    while (!ADone() && clock.elapsed() < AMaxMs) {
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

class StoreSwitchTest : public DesktopTest {
protected:
    // A project of one loop L1 bound to three items, running (the intake alone, no client).
    void RunLoop()
    {
        TTagConfig *t = CurrentProject->NewInstallation("Установка 1")->AddTagConfig("L1");
        t->Binding.OpcPV = "ns=1;s=L1.PV";
        t->Binding.OpcSV = "ns=1;s=L1.SV";
        t->Binding.OpcMV = "ns=1;s=L1.MV";
        Window->Acquisition->RebuildActiveBindings();
        Window->Acq.Running = true;
    }
    void Poll(int I)
    {
        const TDateTime t = kT0 + I * kSec;
        Window->Acquisition->OPCDataReceived(
            {Val("ns=1;s=L1.PV", I, t), Val("ns=1;s=L1.SV", 2.0 * I, t), Val("ns=1;s=L1.MV", 3.0 * I, t)});
    }
    QString MakeProject(const QString &AName)
    {
        TProjectData p;
        p.NewInstallation("Установка 2")->AddTagConfig("FIC101");
        const QString file = Dir.filePath(AName);
        p.SaveToFile(file);
        return file;
    }
    // Another connection takes the write lock after the first slice and lets it go 400 ms
    // later (ForAWhile), or only once the slices' tries are over and the progress is gone, in
    // the last try's first wait (PastTheRetries).
    enum class TLock { None, ForAWhile, PastTheRetries };
    // ASlowDisk: from the switch on every sync takes 100 ms more.
    void BacklogAtASwitch(bool AOpen, TLock ALock = TLock::None, bool ASlowDisk = false);
};

}  // namespace

// Save As onto a name whose database is a folder or random bytes while acquisition runs: the
// Save As does not take place (no project file, the name, title and store as they were), the
// user is told why in Russian with SQLite's own text, and no poll before, during or after it
// is lost.
TEST_F(StoreSwitchTest, SaveAsOntoADatabaseThatCannotBeOpenedDoesNotTakePlace)
{
    struct TCase {
        const char *Name;
        bool Folder;
        const char *Reason;   // in the box and the log, when fixed
    };
    const TCase cases[] = {
        {"folder", true, nullptr},
        {"random bytes", false, "файл не является базой данных (file is not a database)"},
    };
    for (const TCase &k : cases) {
        SCOPED_TRACE(k.Name);
        TFaultVfsScope fault;
        Create();
        const QString working = HistoryDB->DbFileName();
        const QString title = Window->windowTitle();
        RunLoop();
        int i = 0;
        while (i < 10) Poll(++i);
        fault.Fail(SQLITE_FULL);   // five polls wait in memory at the Save As
        while (i < 15) Poll(++i);
        ASSERT_EQ(Window->Acq.HistoryWriter.Pending(), 5);
        fault.Heal();
        const QString target = Dir.filePath(QString::fromUtf8(k.Name) + ".mrx");
        const QString targetDb = TfMain::ProjectDBPath(target);
        if (k.Folder) {
            ASSERT_TRUE(QDir().mkpath(targetDb));
        } else {
            QFile junk(targetDb);
            ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
            QByteArray bytes(100 * 1024, Qt::Uninitialized);
            for (int b = 0; b < bytes.size(); ++b) bytes[b] = char((b * 7919 + 13) % 251);
            junk.write(bytes);
        }
        NextFileName = target;
        Prompts.clear();
        const int logFrom = LogText().size();
        EXPECT_FALSE(Window->SaveProjectAs());
        EXPECT_TRUE(Window->ProjectFileName.isEmpty());
        EXPECT_EQ(Window->windowTitle(), title);
        EXPECT_FALSE(QFileInfo::exists(target));
        EXPECT_TRUE(HistoryDB->Opened());
        EXPECT_EQ(HistoryDB->DbFileName(), working);
        const QString log = LogText().mid(logFrom);
        ASSERT_EQ(Prompts.size(), 2);   // the file dialog, then the warning
        EXPECT_TRUE(Prompts[1].Text.startsWith("Не удалось открыть базу данных проекта " + targetDb))
            << Prompts[1].Text.toStdString();
        EXPECT_TRUE(log.contains("Не удалось открыть базу данных проекта: ")) << log.toStdString();
        EXPECT_TRUE(log.contains("Данные остаются в " + working));
        EXPECT_FALSE(log.contains("Проект сохранён как")) << log.toStdString();
        if (k.Reason) {
            EXPECT_TRUE(Prompts[1].Text.contains(QString::fromUtf8(k.Reason))) << Prompts[1].Text.toStdString();
            EXPECT_TRUE(log.contains(QString::fromUtf8(k.Reason))) << log.toStdString();
        }
        while (i < 20) Poll(++i);
        SpinUntil([&] { return Window->Acq.HistoryWriter.Pending() == 0 && !Window->Acq.HistoryWriter.FlushingInTurns(); });
        EXPECT_EQ(PidRows(working), 20);
        EXPECT_FALSE(LogText().contains("Опрос не записан в БД"));
        Window.reset();
        CurrentProject->Clear();
    }
}

// Polls that meet a closed store are skipped, and the log says so once for the stretch.
TEST_F(StoreSwitchTest, PollsSkippedWhileTheStoreIsClosedAreSaidOnce)
{
    Create();
    const QString working = HistoryDB->DbFileName();
    RunLoop();
    Poll(1);
    HistoryDB->Close();
    for (int i = 2; i <= 4; ++i) Poll(i);
    EXPECT_EQ(LogText().count("Опрос не записан в БД: БД проекта не открыта."), 1);
    ASSERT_TRUE(HistoryDB->Open(working));
    Poll(5);
    HistoryDB->Close();
    Poll(6);
    EXPECT_EQ(LogText().count("Опрос не записан в БД: БД проекта не открыта."), 2);
    EXPECT_EQ(PidRows(working), 2);
}

// Polls the store refuses at "■ Останов" reach the file by themselves once it heals, with
// acquisition stopped and nothing else done in the window.
TEST_F(StoreSwitchTest, PollsRefusedAtTheStopReachTheFileOnceTheStoreHeals)
{
    TFaultVfsScope fault;
    Create();
    const QString working = HistoryDB->DbFileName();
    RunLoop();
    int i = 0;
    while (i < 5) Poll(++i);
    fault.Fail(SQLITE_IOERR_WRITE);
    while (i < 10) Poll(++i);
    Window->StopAcquisition();
    ASSERT_FALSE(Window->Acq.Running);
    EXPECT_EQ(Window->Acq.HistoryWriter.Pending(), 5);
    EXPECT_EQ(LogText().count("В БД пока не записаны 5 опросов ("), 1) << LogText().toStdString();
    fault.Heal();
    SpinUntil([&] { return Window->Acq.HistoryWriter.Pending() == 0; });
    EXPECT_EQ(PidRows(working), 10);
    EXPECT_EQ(LogText().count("Запись в БД восстановлена, опросов записано с опозданием: 5."), 1);
    EXPECT_EQ(LogText().count("В БД пока не записаны"), 1);
}

// Open and New after a long outage of the store (the whole queue, 20000 polls): the backlog
// goes into the database being left in slices, with the event loop's turn after each, before
// the store is switched. The window's thread is held (wall time less its run-queue wait: work,
// sleeps, lock waits, syncs) far below 200 ms between two turns (all of it at once took seconds).
void StoreSwitchTest::BacklogAtASwitch(bool AOpen, TLock ALock, bool ASlowDisk)
{
    const bool foreignLock = ALock != TLock::None;
    TFaultVfsScope fault;
    Create();
    const QString working = HistoryDB->DbFileName();
    const QString file = MakeProject("next.mrx");
    THistoryWriter &w = Window->Acq.HistoryWriter;
    ASSERT_EQ(w.Limit(), 20000);
    // The whole queue; on the slow disk a few slices do.
    const int polls = ASlowDisk ? 2000 : w.Limit();
    fault.Fail(SQLITE_FULL);
    for (int i = 1; i <= polls; ++i) {
        THistoryPoll p;
        p.Rows.append({"L1", QString(), kT0 + i * kSec, double(i), 0, 0});
        w.Write(HistoryDB, std::move(p));
    }
    ASSERT_EQ(w.Pending(), polls);
    fault.Heal();
    if (!AOpen) {
        // New leaves a project's database: Save As first puts the project on a file of its own.
        NextFileName = Dir.filePath("first.mrx");
        ASSERT_TRUE(Window->SaveProjectAs());
        // Its first slice went into the moved file; the rest waits.
        ASSERT_GT(w.Pending(), 0);
    }
    const QString left = HistoryDB->DbFileName();
    sqlite3 *foreign = nullptr;
    if (foreignLock) {
        ASSERT_EQ(sqlite3_open(left.toUtf8().constData(), &foreign), SQLITE_OK);
    }
    const auto closeForeign = qScopeGuard([&] { sqlite3_close(foreign); });
    bool locked = false, released = false;
    QTimer release;   // gone with the test, whatever happened
    release.setSingleShot(true);
    QObject::connect(&release, &QTimer::timeout,
                     [&] { released = sqlite3_exec(foreign, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK; });
    int updates = 0;
    TProgress::SetUpdateHook([&](TProgress &) {
        ++updates;
        if (!foreign || locked) return;
        // The first slice is in: the second meets the lock.
        locked = sqlite3_exec(foreign, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (ALock == TLock::ForAWhile) release.start(400);
    });
    // A lock wait of the window's thread with no progress left: the last try's.
    const auto mainThread = QThread::currentThread();
    if (ALock == TLock::PastTheRetries)
        fault_vfs::OnSleep() = [&] {
            if (QThread::currentThread() != mainThread || !locked || released || TProgress::Current()) return;
            released = sqlite3_exec(foreign, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
        };
    double longest = 0;
    const auto fastAgain = qScopeGuard([] { fault_vfs::SyncDelayMs() = 0; });
    if (ASlowDisk) fault_vfs::SyncDelayMs() = 100;
    {
        THeldStall stall;
        if (AOpen) {
            NextFileName = file;
            Window->OpenProject();
        } else {
            Window->NewProject();
        }
        stall.Note();
        longest = stall.Longest;
    }
    TProgress::SetUpdateHook(nullptr);
    fault_vfs::OnSleep() = nullptr;
    RecordProperty("longest held ms between turns", int(longest));
    if (foreignLock) {
        EXPECT_TRUE(locked);
        EXPECT_TRUE(released);
    }
    EXPECT_LT(longest, 200);
    EXPECT_GT(updates, 1);
    EXPECT_EQ(w.Pending(), 0);
    EXPECT_EQ(HistoryDB->DbFileName(), AOpen ? TfMain::ProjectDBPath(file) : working);
    EXPECT_EQ(PidRows(left), polls);
    EXPECT_FALSE(LogText().contains("Не записаны в БД и потеряны"));
    EXPECT_EQ(LogText().count("Запись в БД восстановлена, опросов записано с опозданием: "), 1);
}

TEST_F(StoreSwitchTest, OpenWritesALongBacklogInTurnsBeforeTheSwitch) { BacklogAtASwitch(true); }

TEST_F(StoreSwitchTest, NewWritesALongBacklogInTurnsBeforeTheSwitch) { BacklogAtASwitch(false); }

// The same when another program holds the write lock from the second slice on for a while:
// the slices are tried again behind the progress and every poll goes in.
TEST_F(StoreSwitchTest, OpenWritesALongBacklogInTurnsThroughAForeignLock) { BacklogAtASwitch(true, TLock::ForAWhile); }

TEST_F(StoreSwitchTest, NewWritesALongBacklogInTurnsThroughAForeignLock) { BacklogAtASwitch(false, TLock::ForAWhile); }

// A lock that outlasts the slices' tries and is let go in the last try's wait: what is left
// goes in slices too (all at once it held the window over a second).
TEST_F(StoreSwitchTest, OpenWritesInSlicesWhatALockLetGoAfterTheTriesLeft)
{
    BacklogAtASwitch(true, TLock::PastTheRetries);
}

TEST_F(StoreSwitchTest, NewWritesInSlicesWhatALockLetGoAfterTheTriesLeft)
{
    BacklogAtASwitch(false, TLock::PastTheRetries);
}

// On a disk whose syncs take 100 ms the switch's syncs (the file left folded, the next one made
// and its log started) are not the window's: none of them holds it.
TEST_F(StoreSwitchTest, OpenOntoASlowDiskKeepsItsSyncsOffTheWindow) { BacklogAtASwitch(true, TLock::None, true); }

TEST_F(StoreSwitchTest, NewOntoASlowDiskKeepsItsSyncsOffTheWindow) { BacklogAtASwitch(false, TLock::None, true); }
