// The history writer: polls the store refuses wait and are written in order, each row with
// its own time; the log says once when writing fails and once when it works again.
#include "fault_vfs.h"
#include "store/uHistoryWriter.h"
#include "model/uDateUtils.h"
#include "tests/loop_stall.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <QScopeGuard>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <thread>

namespace {

const TDateTime T0 = 46000.5;
const double Sec = 1.0 / 86400.0;

// Poll I: loop A (PV = I, SV = 2 I, MV = 3 I) and A's extra "MOD" = -I, at T0 + I s.
THistoryPoll Poll(int I)
{
    THistoryPoll p;
    p.Rows.append({"A", "MOD", T0 + I * Sec, double(-I), 0, 0});
    p.Rows.append({"A", QString(), T0 + I * Sec, double(I), 2.0 * I, 3.0 * I});
    return p;
}

struct TLogged {
    QStringList Lines, Levels;
    int Count(const QString &AText) const
    {
        int n = 0;
        for (const QString &l : Lines) n += l.contains(AText) ? 1 : 0;
        return n;
    }
};

// pid_data of the file as another connection reads it: "ts pv sv mv" per row, oldest first
// (or in the order they were written).
QStringList Rows(const QString &APath, bool AByWriting = false)
{
    QStringList r;
    sqlite3 *db = nullptr;
    sqlite3_open_v2(APath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db, AByWriting ? "SELECT ts, pv, sv, mv FROM pid_data ORDER BY id"
                                      : "SELECT ts, pv, sv, mv FROM pid_data ORDER BY ts, id",
                       -1, &s, nullptr);
    while (s && sqlite3_step(s) == SQLITE_ROW)
        r << QString("%1 %2 %3 %4")
                 .arg(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)))
                 .arg(sqlite3_column_double(s, 1))
                 .arg(sqlite3_column_double(s, 2))
                 .arg(sqlite3_column_double(s, 3));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return r;
}

QStringList Expected(int AFrom, int ATo)
{
    QStringList r;
    for (int i = AFrom; i <= ATo; ++i)
        r << QString("%1 %2 %3 %4").arg(TVrelDatabase::DateTimeToDb(T0 + i * Sec)).arg(i).arg(2 * i).arg(3 * i);
    return r;
}

// Another process takes the file's write lock for AMs; true once it holds it.
bool HoldWriteLock(QProcess &AHolder, const QString &APath, int AMs)
{
    AHolder.start(MOVRIX_DB_PEER, {"hold", APath, QString::number(AMs)});
    return AHolder.waitForReadyRead(30000) && AHolder.readLine().trimmed() == "locked";
}

struct WriterTest : ::testing::Test {
    QTemporaryDir Dir;
    TVrelDatabase DB;
    THistoryWriter W;
    TLogged Log;
    QString Path() const { return Dir.filePath("h.db"); }
    void SetUp() override
    {
        W.OnLog = [this](const QString &AMsg, const QString &ALevel) {
            Log.Lines << AMsg;
            Log.Levels << ALevel;
        };
    }
};

} // namespace

// A store that cannot write for a while, for each way a write fails: every poll arrives
// afterwards, in order, with its own time; the failure and the recovery are said once each.
TEST_F(WriterTest, FaultsForAWhileLoseNoPoll)
{
    const struct {
        int Code;
        const char *Text;
    } cases[] = {
        {SQLITE_FULL, "database or disk is full"},
        {SQLITE_IOERR_WRITE, "disk I/O error"},
        {SQLITE_READONLY, "readonly"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Text);
        QTemporaryDir dir;
        const QString path = dir.filePath("h.db");
        Log = {};
        {
            TFaultVfsScope fault;
            TVrelDatabase db;
            ASSERT_TRUE(db.Open(path));
            THistoryWriter w;
            w.OnLog = [this](const QString &AMsg, const QString &ALevel) {
                Log.Lines << AMsg;
                Log.Levels << ALevel;
            };
            w.Write(&db, Poll(0));
            fault.Fail(c.Code);
            for (int i = 1; i <= 5; ++i) w.Write(&db, Poll(i));
            EXPECT_EQ(w.Pending(), 5);
            EXPECT_TRUE(w.Failing());
            fault.Heal();
            w.Write(&db, Poll(6));
            EXPECT_EQ(w.Pending(), 0);
            w.Write(&db, Poll(7));
            db.Close();
        }
        EXPECT_EQ(Rows(path), Expected(0, 7));
        ASSERT_EQ(Log.Count("Ошибка записи в БД: "), 1);
        EXPECT_EQ(Log.Count(c.Text), 1);
        EXPECT_EQ(Log.Levels.value(Log.Lines.indexOf(QRegularExpression("^Ошибка записи.*"))), "ERROR");
        EXPECT_EQ(Log.Count("Запись в БД восстановлена, опросов записано с опозданием: 5."), 1);
        EXPECT_EQ(Log.Lines.size(), 2);
    }
}

TEST_F(WriterTest, PastTheLimitTheOldestPollsAreDroppedAndCounted)
{
    TFaultVfsScope fault;
    ASSERT_TRUE(DB.Open(Path()));
    W.SetLimit(3);
    fault.Fail(SQLITE_FULL);
    for (int i = 1; i <= 5; ++i) W.Write(&DB, Poll(i));
    EXPECT_EQ(W.Pending(), 3);
    EXPECT_EQ(Log.Count("Очередь записи в БД заполнена (3 опросов)"), 1);
    fault.Heal();
    W.Write(&DB, Poll(6));
    DB.Close();
    EXPECT_EQ(Rows(Path()), Expected(3, 6));
    EXPECT_EQ(Log.Count("опросов записано с опозданием: 3. Потеряно опросов (очередь была заполнена): 2."), 1);
}

TEST_F(WriterTest, LastTryBeforeASwitchNamesWhatIsLost)
{
    TFaultVfsScope fault;
    ASSERT_TRUE(DB.Open(Path()));
    fault.Fail(SQLITE_IOERR_WRITE);
    W.Write(&DB, Poll(1));
    W.Write(&DB, Poll(2));
    W.FlushOrDiscard(&DB, "при смене базы данных");
    EXPECT_EQ(W.Pending(), 0);
    EXPECT_FALSE(W.Failing());
    EXPECT_EQ(Log.Count("Не записаны в БД и потеряны при смене базы данных: 2 опросов (" +
                        FormatDateTime("dd.mm.yy hh:nn:ss", T0 + Sec) + " — " +
                        FormatDateTime("dd.mm.yy hh:nn:ss", T0 + 2 * Sec) + ")."),
              1);
    // Healed before the last try: nothing is lost and nothing is said about a loss.
    W.Write(&DB, Poll(3));
    fault.Heal();
    W.FlushOrDiscard(&DB, "при смене базы данных");
    EXPECT_EQ(Log.Count("потеряны"), 1);
    DB.Close();
    EXPECT_EQ(Rows(Path()), Expected(3, 3));
}

// A poll cut by a failure keeps only what was not written, so nothing is written twice even
// in a file without the unique indexes. The pid_data insert drops a row of a time already
// stored by itself; tag_extra has no such guard there, so its rows tell a repeat.
TEST_F(WriterTest, ACutPollIsFinishedNotRepeated)
{
    ASSERT_TRUE(DB.Open(Path()));
    THistoryPoll p = Poll(1);   // A's MOD, A's row
    p.Rows.append({"B", QString(), T0 + Sec, 5, 6, 7});
    p.Rows.append({"B", "MOD", T0 + Sec, -5, 0, 0});
    auto count = [this](const char *ASql) {
        sqlite3 *raw = nullptr;
        sqlite3_open_v2(Path().toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_stmt *s = nullptr;
        qint64 n = -1;
        if (sqlite3_prepare_v2(raw, ASql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            n = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        sqlite3_close(raw);
        return n;
    };
    {
        sqlite3 *raw = nullptr;
        sqlite3_open(Path().toUtf8().constData(), &raw);
        ASSERT_EQ(sqlite3_exec(raw, "DROP INDEX idx_pid_unique; DROP INDEX idx_tag_extra_unique;", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
        sqlite3_close(raw);
    }
    // The first two rows made it before the store failed.
    DB.InsertExtra("A", "MOD", T0 + Sec, -1);
    DB.InsertSnapshot("A", T0 + Sec, 1, 2, 3);
    ASSERT_EQ(count("SELECT COUNT(*) FROM tag_extra"), 1);
    THistoryPoll cut = p;
    cut.Written = 2;
    W.Write(&DB, cut);
    EXPECT_EQ(W.Pending(), 0);
    DB.Close();
    EXPECT_EQ(count("SELECT COUNT(*) FROM tag_extra WHERE tag_name = 'A'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tag_extra WHERE tag_name = 'B' AND value = -5"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pid_data WHERE tag_name = 'A'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pid_data WHERE tag_name = 'B' AND pv = 5 AND sv = 6 AND mv = 7"), 1);
}

// Another process holds the write lock: polls wait out the short busy timeout once each and
// are written as soon as the lock is gone.
TEST_F(WriterTest, AWriteLockOfAnotherProcessIsCaughtUp)
{
    ASSERT_TRUE(DB.Open(Path()));
    W.Write(&DB, Poll(0));
    QProcess holder;
    ASSERT_TRUE(HoldWriteLock(holder, Path(), 3000));
    int i = 0;
    while (holder.state() != QProcess::NotRunning) {
        W.Write(&DB, Poll(++i));
        holder.waitForFinished(100);
    }
    ASSERT_EQ(holder.exitCode(), 0);
    ASSERT_GT(i, 1);
    // The first write after it writes what waited (the last one in the loop may have come
    // after the lock went), as much as its catch-up budget lets it (a loaded machine writes
    // fewer in that time, at least the oldest one); the rest follows.
    const int waiting = W.Pending();
    W.Write(&DB, Poll(++i));
    EXPECT_LE(W.Pending(), waiting);
    if (W.Pending() > 0) {
        EXPECT_TRUE(W.Flush(&DB, 0));
    }
    EXPECT_EQ(W.Pending(), 0);
    DB.Close();
    EXPECT_EQ(Rows(Path()), Expected(0, i));
    EXPECT_EQ(Log.Count("Ошибка записи в БД: database is locked"), 1);
    EXPECT_EQ(Log.Count("Запись в БД восстановлена"), 1);
}

// The writer's short wait for a lock is its own: a statement of another caller right after a
// refused poll still waits out a lock held a moment longer.
TEST_F(WriterTest, OtherStatementsKeepTheStoresWaitForALock)
{
    ASSERT_TRUE(DB.Open(Path()));
    W.Write(&DB, Poll(0));
    QProcess holder;
    ASSERT_TRUE(HoldWriteLock(holder, Path(), 200));
    W.Write(&DB, Poll(1));
    EXPECT_EQ(W.Pending(), 1);
    EXPECT_NO_THROW(DB.DeleteOlderThan("A", T0));
    ASSERT_TRUE(holder.waitForFinished(30000));
    W.Write(&DB, Poll(2));
    DB.Close();
    EXPECT_EQ(Rows(Path()), Expected(0, 2));
}

namespace {
// Runs the event loop until ADone or 120 s.
void SpinUntil(const std::function<bool()> &ADone)
{
    QElapsedTimer clock;
    clock.start();
    while (!ADone() && clock.elapsed() < 120000) {
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

qint64 ExtraCount(const QString &APath)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(APath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *s = nullptr;
    qint64 n = -1;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM tag_extra", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
        n = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
}
} // namespace

// The backlog of a long outage of the store (the whole queue, 20000 polls) once the store
// takes rows again: written in slices with the event loop's turns between them, so the window
// never stalls 200 ms (all of it at once took seconds), every row once, in poll order.
TEST_F(WriterTest, ALongBacklogIsWrittenInTurnsWithoutAStall)
{
    TFaultVfsScope fault;
    ASSERT_TRUE(DB.Open(Path()));
    const int polls = W.Limit();
    ASSERT_EQ(polls, 20000);
    fault.Fail(SQLITE_FULL);
    for (int i = 1; i <= polls; ++i) W.Write(&DB, Poll(i));
    ASSERT_EQ(W.Pending(), polls);
    fault.Heal();
    TLoopStall stall;
    QTimer::singleShot(0, [this] { W.FlushInTurns(&DB); });
    SpinUntil([this] { return W.Pending() == 0 && !W.FlushingInTurns(); });
    // The window's own time in a stretch: a loaded machine or disk stretches the wall time.
    const qint64 longest = stall.LongestHeldMs();
    RecordProperty("longest stall ms", int(stall.LongestMs()));
    EXPECT_LT(longest, 200) << "wall " << stall.LongestMs() << " ms";
    ASSERT_EQ(W.Pending(), 0);
    EXPECT_TRUE(DB.CheckpointIdle(30000));
    DB.Close();
    EXPECT_EQ(Rows(Path(), true), Expected(1, polls));
    EXPECT_EQ(ExtraCount(Path()), polls);
    EXPECT_EQ(Log.Count("Ошибка записи в БД: database or disk is full"), 1);
    EXPECT_EQ(Log.Count(QString("Запись в БД восстановлена, опросов записано с опозданием: %1.").arg(polls)), 1);
    EXPECT_EQ(Log.Lines.size(), 2) << Log.Lines.join("\n").toStdString();
}

namespace {
// Poll I of three loops, each with an extra.
THistoryPoll ThreeLoops(int I)
{
    THistoryPoll p;
    for (const char *tag : {"L1", "L2", "L3"}) {
        p.Rows.append({tag, "KP", T0 + I * Sec, double(I), 0, 0});
        p.Rows.append({tag, QString(), T0 + I * Sec, double(I), 2.0 * I, 3.0 * I});
    }
    return p;
}

// Writes ABytes of zeros (all it can when below 0) to a new file; the bytes written.
qint64 FillFile(const QString &APath, qint64 ABytes)
{
    const int fd = ::open(QFile::encodeName(APath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    static const char block[4096] = {};
    qint64 done = 0;
    while (ABytes < 0 || done < ABytes) {
        const ssize_t n = ::write(fd, block, ABytes < 0 ? sizeof block : size_t(std::min<qint64>(sizeof block, ABytes - done)));
        if (n <= 0) break;
        done += n;
    }
    ::close(fd);
    return done;
}
} // namespace

// A project on a small file system that fills up (acquisition goes on, the polls wait in
// memory): once 1.8 MB are freed, every poll that waited goes in and writing goes on, without
// a new refusal. The log gives back what it took and stays within the room there is (it grew
// into the freed room, 16 pages a poll, was folded only at about 4 MB, and filled the disk
// again). A real file system of 3 MB, which only root may mount.
TEST_F(WriterTest, FreedRoomAfterAFullDiskTakesTheBacklogAndWritingGoesOn)
{
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a 3 MB file system needs root";
    QTemporaryDir mount;
    ASSERT_TRUE(mount.isValid());
    if (::mount("tmpfs", QFile::encodeName(mount.path()).constData(), "tmpfs", 0, "size=3m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    const auto unmount = qScopeGuard([&] {
        DB.Close();
        ::umount2(QFile::encodeName(mount.path()).constData(), MNT_DETACH);
    });
    const QString path = mount.filePath("h.db");
    ASSERT_TRUE(DB.Open(path));
    int polls = 0;
    // A poll a "second": the writer's turns and the checkpoint thread have their time between two.
    const auto poll = [&] {
        W.Write(&DB, ThreeLoops(polls++));
        SpinUntil([&] { return !W.FlushingInTurns() && !DB.CheckpointRunning(); });
    };
    ASSERT_EQ(FillFile(mount.filePath("freed-later"), 1800 * 1024), 1800 * 1024);
    for (int i = 0; i < 20; ++i) poll();
    ASSERT_EQ(W.Pending(), 0);
    FillFile(mount.filePath("rest"), -1);
    // What room the log gives back goes to the file first; then the polls wait.
    for (int i = 0; i < 5000 && W.Pending() < 120; ++i) poll();
    ASSERT_TRUE(W.Failing());
    const int waited = W.Pending();
    ASSERT_EQ(waited, 120);
    const int saidBefore = Log.Lines.size();
    ASSERT_TRUE(QFile::remove(mount.filePath("freed-later")));
    for (int i = 0; i < 300 && (i < 100 || W.Pending() > 0); ++i) poll();
    EXPECT_EQ(W.Pending(), 0) << "of " << waited;
    EXPECT_FALSE(W.Failing());
    // Once: no refusal again after the room was freed.
    const QStringList said = Log.Lines.mid(saidBefore);
    ASSERT_EQ(said.size(), 1) << said.join("\n").toStdString();
    EXPECT_TRUE(said[0].startsWith("Запись в БД восстановлена, опросов записано с опозданием")) << said[0].toStdString();
    EXPECT_LT(QFileInfo(path + "-wal").size(), 1024 * 1024);
    EXPECT_EQ(DB.CountAll(), 3 * polls);
}

// Polls written while the backlog goes out in turns go behind it; a store that refuses again
// half way ends the turns with one line saying what still waits, and the next write after it
// heals goes on from there: every poll once, in order.
TEST_F(WriterTest, TurnsKeepPollOrderAndStopAtARefusal)
{
    TFaultVfsScope fault;
    ASSERT_TRUE(DB.Open(Path()));
    fault.Fail(SQLITE_IOERR_WRITE);
    int next = 1;
    for (; next <= 3000; ++next) W.Write(&DB, Poll(next));
    fault.Heal();
    int turns = 0;
    QTimer during;
    QObject::connect(&during, &QTimer::timeout, [&] {
        if (!W.FlushingInTurns()) return;
        ++turns;
        // A poll a tick, and a bounded number of them: on a slow disk the checkpoint thread may
        // hold the writes for a while after the refusal begins, and a flood of polls meanwhile
        // would only meet the queue's limit, which is not what is tried here.
        if (turns <= 200) W.Write(&DB, Poll(next++));
        if (turns == 3) fault.Fail(SQLITE_FULL);
    });
    during.start(0);
    W.FlushInTurns(&DB);
    SpinUntil([&] { return !W.FlushingInTurns(); });
    during.stop();
    ASSERT_GE(turns, 3);
    ASSERT_GT(W.Pending(), 0);
    EXPECT_EQ(Log.Count(QString("В БД пока не записаны %1 опросов (").arg(W.Pending())), 1)
        << Log.Lines.join("\n").toStdString();
    fault.Heal();
    W.Write(&DB, Poll(next));
    // Each write catches up a slice; the next poll comes once the checkpoint thread is done.
    while (W.Pending() > 0) {
        W.Write(&DB, Poll(++next));
        DB.CheckpointIdle(30000);
    }
    DB.Close();
    EXPECT_EQ(Rows(Path(), true), Expected(1, next));
    // One failure from the first refusal until nothing waits: said once, and once its end.
    EXPECT_EQ(Log.Count("Ошибка записи в БД: "), 1);
    EXPECT_EQ(Log.Count("В БД пока не записаны"), 1);
    EXPECT_EQ(Log.Count("Запись в БД восстановлена"), 1);
}

// A poll is one transaction: a row the store refuses (here a rule of another program's in the
// file) takes the poll's other rows back with it, and the poll is written whole, once, when
// the store takes it.
TEST_F(WriterTest, APollIsStoredWholeOrNotAtAll)
{
    ASSERT_TRUE(DB.Open(Path()));
    {
        sqlite3 *raw = nullptr;
        sqlite3_open(Path().toUtf8().constData(), &raw);
        ASSERT_EQ(sqlite3_exec(raw,
                               "CREATE TABLE refuse (on_ INTEGER); INSERT INTO refuse VALUES (1);"
                               "CREATE TRIGGER no_b BEFORE INSERT ON pid_data WHEN NEW.tag_name = 'B' "
                               "AND (SELECT on_ FROM refuse) = 1 BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(raw);
    }
    THistoryPoll p = Poll(1);   // A's MOD, A's row
    p.Rows.append({"B", QString(), T0 + Sec, 5, 6, 7});
    W.Write(&DB, p);
    EXPECT_EQ(W.Pending(), 1);
    EXPECT_EQ(DB.CountAll(), 0);
    EXPECT_EQ(ExtraCount(Path()), 0);
    EXPECT_EQ(Log.Count("Ошибка записи в БД: refused"), 1);
    {
        sqlite3 *raw = nullptr;
        sqlite3_open(Path().toUtf8().constData(), &raw);
        ASSERT_EQ(sqlite3_exec(raw, "UPDATE refuse SET on_ = 0;", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(raw);
    }
    W.Write(&DB, Poll(2));
    EXPECT_EQ(W.Pending(), 0);
    DB.Close();
    EXPECT_EQ(Rows(Path(), true), QStringList({Expected(1, 1)[0], QString("%1 5 6 7").arg(TVrelDatabase::DateTimeToDb(T0 + Sec)),
                                               Expected(2, 2)[0]}));
    EXPECT_EQ(ExtraCount(Path()), 2);
}

// Polls the store refuses at the stop (a full disk, another program's write lock) are tried
// again by the writer itself, with no poll coming, and reach the file once the store takes
// them; the tries say nothing, the end of the failure is said once.
TEST_F(WriterTest, PollsRefusedAtTheStopAreWrittenByThemselvesOnceTheStoreHeals)
{
    enum class TWay { Full, Locked };
    const struct {
        TWay Way;
        const char *Error;
    } cases[] = {{TWay::Full, "Ошибка записи в БД: database or disk is full"},
                 {TWay::Locked, "Ошибка записи в БД: database is locked"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Error);
        QTemporaryDir dir;
        const QString path = dir.filePath("h.db");
        Log = {};
        TFaultVfsScope fault;
        TVrelDatabase db;
        ASSERT_TRUE(db.Open(path));
        THistoryWriter w;
        w.OnLog = [this](const QString &AMsg, const QString &ALevel) {
            Log.Lines << AMsg;
            Log.Levels << ALevel;
        };
        w.Write(&db, Poll(0));
        QProcess holder;
        if (c.Way == TWay::Full) fault.Fail(SQLITE_FULL);
        else ASSERT_TRUE(HoldWriteLock(holder, path, 600000));
        for (int i = 1; i <= 30; ++i) w.Write(&db, Poll(i));
        ASSERT_EQ(w.Pending(), 30);
        // The stop: the turns meet the refusal and say once what waits.
        w.FlushInTurns(&db);
        EXPECT_FALSE(w.FlushingInTurns());
        EXPECT_TRUE(w.Retrying());
        // Two tries at least while the store still refuses: nothing more in the log.
        QElapsedTimer clock;
        clock.start();
        SpinUntil([&] { return clock.elapsed() >= 2 * THistoryWriter::RetryMs + 500; });
        EXPECT_EQ(w.Pending(), 30);
        EXPECT_EQ(Log.Lines.size(), 2) << Log.Lines.join("\n").toStdString();
        if (c.Way == TWay::Full) {
            fault.Heal();
        } else {
            holder.kill();
            ASSERT_TRUE(holder.waitForFinished(30000));
        }
        SpinUntil([&] { return w.Pending() == 0; });
        EXPECT_EQ(w.Pending(), 0);
        EXPECT_FALSE(w.Retrying());
        // Another connection sees every row, acquisition never having written again.
        EXPECT_EQ(Rows(path), Expected(0, 30));
        EXPECT_EQ(Log.Count(c.Error), 1);
        EXPECT_EQ(Log.Count("В БД пока не записаны 30 опросов ("), 1);
        EXPECT_EQ(Log.Count("Запись в БД восстановлена, опросов записано с опозданием: 30."), 1);
        EXPECT_EQ(Log.Lines.size(), 3) << Log.Lines.join("\n").toStdString();
        db.Close();
    }
}

// The tries end with the store closed or switched: what waits there is the switch's to
// write or give up, not a timer's.
TEST_F(WriterTest, TheTriesStopWhenTheStoreIsClosedOrSwitched)
{
    TFaultVfsScope fault;
    ASSERT_TRUE(DB.Open(Path()));
    fault.Fail(SQLITE_FULL);
    for (int i = 1; i <= 3; ++i) W.Write(&DB, Poll(i));
    W.FlushInTurns(&DB);
    ASSERT_TRUE(W.Retrying());
    W.FlushOrDiscard(&DB, "при смене базы данных");
    EXPECT_FALSE(W.Retrying());
    EXPECT_EQ(W.Pending(), 0);
    for (int i = 4; i <= 6; ++i) W.Write(&DB, Poll(i));
    W.FlushInTurns(&DB);
    ASSERT_TRUE(W.Retrying());
    fault.Heal();
    DB.Close();
    QElapsedTimer clock;
    clock.start();
    SpinUntil([&] { return !W.Retrying() || clock.elapsed() > 3 * THistoryWriter::RetryMs; });
    EXPECT_FALSE(W.Retrying());
    EXPECT_EQ(W.Pending(), 3);
}

// A poll meeting a closed store is skipped, and the log says so once while it stays closed;
// a poll written in between starts a new count.
TEST_F(WriterTest, APollSkippedForAClosedStoreIsSaidOncePerClosedStretch)
{
    const QString text = "Опрос не записан в БД: БД проекта не открыта.";
    for (int i = 1; i <= 3; ++i) W.Write(&DB, Poll(i));
    W.SkipClosed();
    EXPECT_EQ(Log.Count(text), 1);
    EXPECT_EQ(Log.Levels.value(0), "WARNING");
    ASSERT_TRUE(DB.Open(Path()));
    W.Write(&DB, Poll(4));
    DB.Close();
    W.SkipClosed();
    W.Write(&DB, Poll(5));
    EXPECT_EQ(Log.Count(text), 2);
    EXPECT_EQ(W.Pending(), 0);
    EXPECT_EQ(Rows(Path()), Expected(4, 4));
}

namespace {
// The event loop's turn the last try is given (the window's: timers, no user input).
void Turn() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }
} // namespace

// Polls written back to back outrun the checkpoint thread on a disk whose syncs take 3 s, until
// the log reaches its hard limit and the thread holds the poll writes while it folds (longer
// than any wait of the last try's). The last try before a close, whose close waits for that
// thread anyway, ends it first and writes every poll on the store's own connection.
TEST_F(WriterTest, TheLastTryWritesThePollsTheCheckpointThreadHeld)
{
    TFaultVfsScope fault;
    ASSERT_TRUE(DB.Open(Path()));
    fault.SlowSyncs(3000);
    int i = 0;
    while (!W.HeldByCheckpoint() && i < 20000) W.Write(&DB, Poll(++i));
    ASSERT_TRUE(W.HeldByCheckpoint()) << i;
    for (const int last = i + 200; i < last;) W.Write(&DB, Poll(++i));
    ASSERT_GT(W.Pending(), 200);
    RecordProperty("polls held", W.Pending());
    TLoopStall stall;
    W.FlushOrDiscard(&DB, "при закрытии программы", Turn);
    // Its fold under way was let finish in the event loop's turns.
    EXPECT_LT(stall.LongestHeldMs(), 200);
    EXPECT_EQ(W.Pending(), 0);
    EXPECT_EQ(Log.Count("потеряны"), 0) << Log.Lines.join("\n").toStdString();
    fault.SlowSyncs(0);
    EXPECT_TRUE(DB.Close());
    const QStringList rows = Rows(Path(), true);
    EXPECT_EQ(rows.size(), i);
    EXPECT_TRUE(rows == Expected(1, i));
    EXPECT_EQ(ExtraCount(Path()), i);
}

// The last try with the whole queue waiting and another connection holding the write lock:
// let go during the try's first wait, every poll goes in, in slices with the event loop's
// turns between them (all at once held the thread over a second); held on, the try waits the
// store's busy timeout in short waits with turns between, and names what it gives up.
TEST_F(WriterTest, TheLastTryWritesInSlicesOnceALockIsLetGo)
{
    for (const bool letGo : {true, false}) {
        SCOPED_TRACE(letGo ? "let go" : "held on");
        QTemporaryDir dir;
        const QString path = dir.filePath("h.db");
        TFaultVfsScope fault;
        TVrelDatabase db;
        THistoryWriter w;
        TLogged log;
        w.OnLog = [&](const QString &AMsg, const QString &) { log.Lines << AMsg; };
        ASSERT_TRUE(db.Open(path));
        const int polls = w.Limit();
        fault.Fail(SQLITE_FULL);
        for (int i = 1; i <= polls; ++i) w.Write(&db, Poll(i));
        fault.Heal();
        ASSERT_EQ(w.Pending(), polls);
        sqlite3 *other = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &other), SQLITE_OK);
        const auto closeOther = qScopeGuard([&] { sqlite3_close(other); });
        ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
        int sleeps = 0;
        const auto mainThread = std::this_thread::get_id();
        fault_vfs::OnSleep() = [&] {
            if (std::this_thread::get_id() != mainThread) return;
            if (++sleeps == 1 && letGo) sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
        };
        const int lockWaitMs = db.BusyTimeout();
        QElapsedTimer clock;
        clock.start();
        TLoopStall stall;
        w.FlushOrDiscard(&db, "при смене базы данных", Turn);
        const qint64 longest = stall.LongestHeldMs(), took = clock.elapsed();
        fault_vfs::OnSleep() = nullptr;
        RecordProperty(letGo ? "let go: longest held ms" : "held on: longest held ms", int(longest));
        EXPECT_LT(longest, 200) << "wall " << stall.LongestMs() << " ms";
        EXPECT_GT(sleeps, 0);
        EXPECT_EQ(w.Pending(), 0);
        if (!letGo) sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
        EXPECT_TRUE(db.Close());
        const QStringList rows = Rows(path, true);
        EXPECT_EQ(rows.size(), letGo ? polls : 0);
        EXPECT_TRUE(rows == (letGo ? Expected(1, polls) : QStringList()));
        EXPECT_EQ(log.Count("Не записаны в БД и потеряны при смене базы данных: "), letGo ? 0 : 1)
            << log.Lines.join("\n").toStdString();
        if (letGo) {
            EXPECT_EQ(log.Count(QString("Запись в БД восстановлена, опросов записано с опозданием: %1.").arg(polls)), 1);
        } else {
            EXPECT_TRUE(log.Lines.last().contains(QString("%1 опросов").arg(polls))) << log.Lines.join("\n").toStdString();
            // The store's busy timeout in all, not once per try.
            EXPECT_GE(took, lockWaitMs);
        }
    }
}

// A log the checkpoint thread has just folded in whole: with no reader left once the thread
// ends, the last try's first commit would start the log over and sync it on the window's
// thread. The thread's snapshot stays for the last try, so no sync of a slow disk is the
// window's.
TEST_F(WriterTest, TheLastTryStartsNoLogOverOnTheWindowsThread)
{
    TFaultVfsScope fault;
    ASSERT_TRUE(DB.Open(Path()));
    for (int i = 1; i <= 50; ++i) W.Write(&DB, Poll(i));
    DB.RequestCheckpoint();
    ASSERT_TRUE(DB.CheckpointIdle(30000));
    W.SetHeld(true);
    for (int i = 51; i <= 150; ++i) W.Write(&DB, Poll(i));
    W.SetHeld(false);
    ASSERT_EQ(W.Pending(), 100);
    fault.SlowSyncs(300);
    const long long syncedBefore = fault_vfs::ThreadSyncUs();
    TLoopStall stall;
    W.FlushOrDiscard(&DB, "при закрытии программы", Turn);
    EXPECT_LT(stall.LongestHeldMs(), 200);
    EXPECT_EQ(fault_vfs::ThreadSyncUs(), syncedBefore);
    EXPECT_EQ(W.Pending(), 0);
    fault.SlowSyncs(0);
    EXPECT_TRUE(DB.Close());
    EXPECT_EQ(Rows(Path()), Expected(1, 150));
}
