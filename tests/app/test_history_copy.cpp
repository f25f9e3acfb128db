// The copy of the history at Save As onto another file system (a rename cannot move it): long
// work behind a progress with "Отмена" that holds the window no stretch over 200 ms; a cancel,
// a full target or a sync that fails leaves the project as it was, with no file left on the
// target; on a slow stick the copy and its waits for the disk are not the window's.
#include "desktop_fixture.h"
#include "tests/tag_value.h"
#include "model/uProjectData.h"
#include "store/uDatabase.h"
#include "store/uHistoryCopy.h"
#include "store/uHistoryWriter.h"
#include "tests/disk_faults.h"
#include "tests/loop_stall.h"
#include "ui/uProgress.h"
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProgressDialog>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

namespace {

const TDateTime kT0 = EncodeDateTime(2026, 12, 1, 8);
const double kSec = 1.0 / 86400.0;
constexpr qint64 kMiB = 1 << 20;

QStringList Entries(const QString &ADir)
{
    return QDir(ADir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// Another file system: a tmpfs of its own, mounted for the test (root only), with nothing
// of the store left on it at the end.
struct TTmpfs : TSmallDisk {
    using TSmallDisk::TSmallDisk;
    ~TTmpfs()
    {
        if (HistoryDB && HistoryDB->DbFileName().startsWith(Path)) {
            try {
                HistoryDB->Close();
            } catch (...) {
            }
        }
    }
};

// The copy's own progress (others run before it: the store's checkpoint is let finish).
bool IsCopy(TProgress &AProgress)
{
    return AProgress.Dialog() && AProgress.Dialog()->windowTitle() == QStringLiteral("Копирование истории проекта…");
}

#define REQUIRE_TMPFS(T)                                                                   \
    if (!(T).Mounted) GTEST_SKIP() << "another file system is needed: " << (T).Why.toStdString()

class HistoryCopyTest : public DesktopTest {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        SavedTiming = TProgress::Timing;
    }
    void TearDown() override
    {
        TProgress::SetUpdateHook(nullptr);
        TProgress::Timing = SavedTiming;
        DesktopTest::TearDown();
    }
    // The working history: ten polls of loop L1 (running, the intake alone), then the file
    // grown to ABytes (a sparse tail past the database's own pages, which SQLite leaves alone).
    void History(qint64 ABytes)
    {
        Create();
        Working = HistoryDB->DbFileName();
        TTagConfig *t = CurrentProject->NewInstallation("Установка 1")->AddTagConfig("L1");
        t->Binding.OpcPV = "ns=1;s=L1.PV";
        t->Binding.OpcSV = "ns=1;s=L1.SV";
        t->Binding.OpcMV = "ns=1;s=L1.MV";
        Window->Acquisition->RebuildActiveBindings();
        Window->Acq.Running = true;
        for (int i = 1; i <= 10; ++i) Poll(i);
        HistoryDB->Close();
        QFile f(Working);
        ASSERT_TRUE(f.resize(ABytes));
        ASSERT_TRUE(HistoryDB->Open(Working));
        ASSERT_EQ(QFileInfo(Working).size(), ABytes);
        Title = Window->windowTitle();
    }
    void Poll(int I)
    {
        const TDateTime t = kT0 + I * kSec;
        Window->Acquisition->OPCDataReceived(
            {Val("ns=1;s=L1.PV", I, t), Val("ns=1;s=L1.SV", 2.0 * I, t), Val("ns=1;s=L1.MV", 3.0 * I, t)});
    }
    void SpinUntilWritten()
    {
        QElapsedTimer clock;
        clock.start();
        while ((Window->Acq.HistoryWriter.Pending() > 0 || Window->Acq.HistoryWriter.FlushingInTurns())
               && clock.elapsed() < 60000) {
            QEventLoop loop;
            QTimer::singleShot(5, &loop, &QEventLoop::quit);
            loop.exec();
        }
    }
    // The Save As did not take place: name, title, store and rows as they were, nothing on
    // the target.
    void ExpectUnchanged(const QString &ATarget, int ARows)
    {
        EXPECT_TRUE(Window->ProjectFileName.isEmpty());
        EXPECT_EQ(Window->windowTitle(), Title);
        EXPECT_TRUE(HistoryDB->Opened());
        EXPECT_EQ(HistoryDB->DbFileName(), Working);
        EXPECT_EQ(Entries(QFileInfo(ATarget).absolutePath()), QStringList());
        EXPECT_FALSE(LogText().contains("Проект сохранён как"));
        SpinUntilWritten();
        EXPECT_EQ(HistoryDB->CountAll(), ARows);
    }

    TProgress::TTiming SavedTiming;
    QString Working, Title;
};

}  // namespace

// A gigabyte of history onto another file system: the copy goes in chunks behind the progress,
// the window's thread is held no stretch over 200 ms, a poll during the copy waits for the new
// file and reaches it, and the project is on the copy afterwards.
TEST_F(HistoryCopyTest, SaveAsOfAGigabyteOntoAnotherFileSystemKeepsTheWindowTurning)
{
    TTmpfs stick(Dir.filePath("stick"), "1100m");
    REQUIRE_TMPFS(stick);
    History(1024 * kMiB);
    const QString target = stick.Path + "/p.mrx";
    const QString newDb = TfMain::ProjectDBPath(target);
    NextFileName = target;
    QString caption;
    int updates = 0;
    bool cancellable = true;
    TProgress::SetUpdateHook([&](TProgress &AProgress) {
        if (!IsCopy(AProgress)) return;
        if (++updates == 1) Poll(11);
        caption = AProgress.Dialog()->windowTitle();
        cancellable = cancellable && AProgress.CanCancel();
    });
    qint64 held = 0;
    {
        TLoopStall stall;
        ASSERT_TRUE(Window->SaveProjectAs());
        held = stall.LongestHeldMs();
    }
    RecordProperty("longest held ms between turns", int(held));
    EXPECT_LT(held, 200);
    EXPECT_GT(updates, 2);
    EXPECT_EQ(caption, "Копирование истории проекта…");
    EXPECT_TRUE(cancellable);
    EXPECT_EQ(Window->ProjectFileName, target);
    EXPECT_EQ(HistoryDB->DbFileName(), newDb);
    EXPECT_GE(QFileInfo(newDb).size(), 1024 * kMiB);
    SpinUntilWritten();
    EXPECT_EQ(HistoryDB->CountAll(), 11);
    EXPECT_TRUE(QFileInfo::exists(target));
    EXPECT_FALSE(LogText().contains("Опрос не записан в БД"));
}

// "Отмена" during the copy, and a target that fills up: the Save As does not take place, the
// log (and for the full disk a box) says so, and the poll that came meanwhile is in the old file.
TEST_F(HistoryCopyTest, ACancelledOrFailedCopyLeavesTheProjectAsItWas)
{
    struct TCase {
        const char *Name;
        const char *Size;   // of the target's file system
        bool Cancel;
        const char *Log;
        int SyncErrno = 0;   // the file's own sync fails so
    };
    const TCase cases[] = {
        {"cancel", "200m", true, "отменено: проект не сохранён, данные остаются в "},
        {"full target", "40m", false, "Не удалось скопировать историю в "},
        {"the file's sync fails", "200m", false, "Не удалось скопировать историю в ", EIO},
    };
    for (const TCase &k : cases) {
        SCOPED_TRACE(k.Name);
        TTmpfs stick(Dir.filePath(QStringLiteral("stick-%1").arg(k.Cancel)), k.Size);
        REQUIRE_TMPFS(stick);
        TProgress::Timing.TurnMs = 0;   // an update at every turn
        History(64 * kMiB);
        // A stick of 32 MB/s: the copy lasts a few turns of the window's. Its sync fails once
        // the project file is written.
        DiskFaults::TFault mend;
        DiskFaults::Slow(stick.Path, 32e6);
        const QString target = stick.Path + "/p.mrx";
        NextFileName = target;
        Prompts.clear();
        int updates = 0;
        TProgress::SetUpdateHook([&](TProgress &AProgress) {
            if (!IsCopy(AProgress)) return;
            if (++updates == 1) {
                Poll(11);
                if (k.SyncErrno) DiskFaults::Fail(stick.Path, k.SyncErrno, DiskFaults::FileData, 32e6);
            }
            if (updates == 3 && k.Cancel) AProgress.Cancel();
        });
        EXPECT_FALSE(Window->SaveProjectAs());
        TProgress::SetUpdateHook(nullptr);
        EXPECT_GE(updates, 3);
        EXPECT_TRUE(LogText().contains(QString::fromUtf8(k.Log) + (k.Cancel ? Working : QString())))
            << LogText().toStdString();
        // The file dialog, and for the full disk the warning.
        ASSERT_EQ(Prompts.size(), k.Cancel ? 1 : 2);
        if (!k.Cancel) {
            EXPECT_TRUE(Prompts[1].Text.startsWith("Не удалось скопировать историю в "));
            if (k.SyncErrno) {
                EXPECT_TRUE(Prompts[1].Text.contains(QString::fromLocal8Bit(strerror(k.SyncErrno))))
                    << Prompts[1].Text.toStdString();
            }
        }
        ExpectUnchanged(target, 11);
        EXPECT_EQ(QFileInfo(Working).size(), 64 * kMiB);
        Window.reset();
        CurrentProject->Clear();
    }
}

// A stick that writes 16 MB/s: the copy's writes and its waits for the disk are not the
// window's, whose thread is held no stretch over 100 ms, and the copy ends on the disk (its
// own sync and its folder's).
TEST_F(HistoryCopyTest, SaveAsOntoASlowStickHoldsTheWindowNoStretchOver100Ms)
{
    TTmpfs stick(Dir.filePath("stick"), "200m");
    REQUIRE_TMPFS(stick);
    History(48 * kMiB);
    const QString target = stick.Path + "/p.mrx";
    const QString newDb = TfMain::ProjectDBPath(target);
    NextFileName = target;
    DiskFaults::TFault mend;
    DiskFaults::Slow(stick.Path, 16e6);
    int updates = 0;
    TProgress::SetUpdateHook([&](TProgress &AProgress) {
        if (IsCopy(AProgress) && ++updates == 1) Poll(11);
    });
    qint64 held = 0;
    {
        TLoopStall stall;
        ASSERT_TRUE(Window->SaveProjectAs());
        held = stall.LongestHeldMs();
    }
    RecordProperty("longest held ms between turns", int(held));
    EXPECT_LT(held, 100);
    EXPECT_GT(updates, 2);
    EXPECT_GE(DiskFaults::Seen(DiskFaults::Range), 5);
    EXPECT_GE(DiskFaults::Seen(DiskFaults::FileData), 1);
    EXPECT_GE(DiskFaults::Seen(DiskFaults::Folder), 1);
    EXPECT_EQ(Window->ProjectFileName, target);
    EXPECT_EQ(HistoryDB->DbFileName(), newDb);
    EXPECT_EQ(QFileInfo(newDb).size(), 48 * kMiB);
    SpinUntilWritten();
    EXPECT_EQ(HistoryDB->CountAll(), 11);
}

// The project file's own sync fails (the target folder's disk): the Save As does not take
// place, nothing is moved and no project file is left under the new name.
TEST_F(HistoryCopyTest, SaveAsWhoseProjectFileSyncFailsDoesNotTakePlace)
{
    History(1 * kMiB);
    const struct {
        const char *Name;
        unsigned Which;
    } cases[] = {{"the file's sync", DiskFaults::FileData}, {"the folder's sync", DiskFaults::Folder}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const QString folder = Dir.filePath(QStringLiteral("to-%1").arg(c.Which));
        QDir().mkpath(folder);
        NextFileName = folder + "/p.mrx";
        DiskFaults::TFault mend;
        DiskFaults::Fail(folder, EIO, c.Which);
        EXPECT_THROW(Window->SaveProjectAs(), EProjectFileError);
        DiskFaults::Mend();
        ExpectUnchanged(NextFileName, 10);
    }
}

// Every sync of the copy is looked at: one that fails (a stick's writeback error, a share's
// quota at the sync) fails the copy, and nothing is left under the name nor aside.
TEST(HistoryCopy, ASyncThatFailsFailsTheCopy)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("a.db");
    QFile f(src);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(3 * HistoryCopySyncBytes + 5));
    f.close();
    const struct {
        const char *Name;
        int Errno;
        unsigned Which;
    } cases[] = {
        {"a piece's range sync", EIO, DiskFaults::Range},
        {"the file's own sync", EIO, DiskFaults::FileData},
        {"the folder's sync after the rename", ENOSPC, DiskFaults::Folder},
        {"a quota at the file's sync", EDQUOT, DiskFaults::FileData},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const QString to = dir.filePath(QString::fromUtf8(c.Name));
        QDir().mkpath(to);
        DiskFaults::TFault mend;
        DiskFaults::Fail(to, c.Errno, c.Which);
        QString error;
        EXPECT_EQ(CopyHistoryFile(src, to + "/b.db", error), THistoryCopyEnd::Failed);
        EXPECT_EQ(error, QString::fromLocal8Bit(strerror(c.Errno)));
        EXPECT_GE(DiskFaults::Seen(DiskFaults::TSync(c.Which)), 1);
        EXPECT_EQ(Entries(to), QStringList());
        DiskFaults::Mend();
        EXPECT_EQ(CopyHistoryFile(src, to + "/b.db", error), THistoryCopyEnd::Copied) << error.toStdString();
        EXPECT_EQ(QFileInfo(to + "/b.db").size(), 3 * HistoryCopySyncBytes + 5);
    }
    // A file of that name before a copy whose sync fails stays as it was.
    const QString to = dir.filePath("kept");
    QDir().mkpath(to);
    QFile old(to + "/b.db");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    DiskFaults::TFault mend;
    DiskFaults::Fail(to, EIO, DiskFaults::FileData);
    QString error;
    EXPECT_EQ(CopyHistoryFile(src, to + "/b.db", error), THistoryCopyEnd::Failed);
    EXPECT_EQ(Entries(to), QStringList{"b.db"});
    EXPECT_EQ(QFileInfo(to + "/b.db").size(), 3);
}

// The copy alone: the same bytes, and nothing of it on a cancel.
TEST(HistoryCopy, CopiesWholeOrLeavesNothing)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("a.db");
    QByteArray bytes(5 * HistoryCopyChunk / 2, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 31 + 7) % 253);
    QFile f(src);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    QDir().mkpath(dir.filePath("to"));
    QString error;
    const QString dst = dir.filePath("to/b.db");
    int chunks = 0;
    EXPECT_EQ(CopyHistoryFile(src, dst, error, [&](qint64, qint64 ATotal) {
                  EXPECT_EQ(ATotal, bytes.size());
                  return ++chunks < 2;
              }),
              THistoryCopyEnd::Cancelled);
    EXPECT_EQ(Entries(dir.filePath("to")), QStringList());
    EXPECT_EQ(CopyHistoryFile(src, dst, error), THistoryCopyEnd::Copied) << error.toStdString();
    QFile g(dst);
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    EXPECT_EQ(g.readAll(), bytes);
    EXPECT_EQ(CopyHistoryFile(dir.filePath("missing.db"), dir.filePath("to/c.db"), error), THistoryCopyEnd::Copied);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("to/c.db")));
}
