/*
 * Tests for the store's history database, run against real files in a temporary folder: its time
 * and number text, opening and closing, the schema, writing, reading, deleting and counting, and
 * how it behaves beside other connections and processes. The DatabaseTest fixture opens a fresh
 * store on history.db for each test. TRawDb opens a second SQLite connection on the same file,
 * either to read what the store wrote or to plant rows, triggers and views the store would never
 * write. The checkpoint tests start a peer program and a test VFS scope that can fail writes, slow
 * syncs and report the thread's waits, then compare those waits with fixed millisecond limits.
 * Several tests change the static DeleteBatchRows and set it back before they end.
 */
#include "store/uDatabase.h"
#include "store/uWalCheckpointer.h"
#include "model/uDateUtils.h"
#include "tests/loop_stall.h"
#include "tests/store/fault_vfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <cfloat>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <thread>
#include <utility>
#include <unistd.h>

namespace {

// Every row time in these tests falls on one fixed day and differs only in hour, minute, second
// and millisecond. The store's zero-padded time text therefore sorts in the same order as the
// values, and the tests rely on that when they look for "newest" and "oldest".
TDateTime T(int AHour, int AMinute, int ASecond = 0, int AMSec = 0)
{
    return EncodeDateTime(2024, 3, 5, AHour, AMinute, ASecond, AMSec);
}

// The store's own text for a time. It is used in the DatabaseText expectations and in failure
// messages, so an output shows the stored form rather than a raw day fraction.
QString Text(TDateTime AValue) { return TVrelDatabase::DateTimeToDb(AValue); }

// A second connection to the same file, to look at what the store wrote or to plant rows
// and schema the store would never write itself.
class TRawDb {
public:
    // Opens the file read-write and creates it if it is missing. The result is not checked, so a
    // failed open only shows up later as failing Exec calls or empty Scalar results.
    explicit TRawDb(const QString &APath)
    {
        sqlite3_open_v2(APath.toUtf8().constData(), &FDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr);
    }
    ~TRawDb() { sqlite3_close(FDb); }
    // Runs one or more statements. Any error becomes a non-fatal test failure carrying the SQL and
    // SQLite's message, and the returned bool lets a caller ASSERT on it when the rest of the test
    // depends on the statement.
    bool Exec(const char *ASql)
    {
        char *err = nullptr;
        const int rc = sqlite3_exec(FDb, ASql, nullptr, nullptr, &err);
        if (rc != SQLITE_OK) ADD_FAILURE() << ASql << ": " << (err ? err : "");
        sqlite3_free(err);
        return rc == SQLITE_OK;
    }
    // Returns the first column of the first row as text. It returns an empty string when the
    // statement does not prepare or yields no row. A REAL value comes back in SQLite's text form,
    // so 2 reads as "2.0".
    QString Scalar(const char *ASql)
    {
        sqlite3_stmt *s = nullptr;
        QString r;
        if (sqlite3_prepare_v2(FDb, ASql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            r = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
        return r;
    }
    // An empty or non-numeric result reads as 0, so a count query that failed looks the same as a
    // count of zero.
    int Int(const char *ASql) { return Scalar(ASql).toInt(); }

private:
    // The connection stays open as long as the object. A TRawDb kept in scope is therefore a live
    // second reader or writer on the file while the store works on it.
    sqlite3 *FDb = nullptr;
};

// Times are formatted with milliseconds so that order and exact millisecond rounding can be
// compared as string lists.
QStringList Times(const TDBSnapshotArray &ARows)
{
    QStringList r;
    for (const TDBSnapshot &s : ARows) r << FormatDateTime("hh:nn:ss.zzz", s.Time);
    return r;
}

class DatabaseTest : public ::testing::Test {
protected:
    // An ASSERT in SetUp stops the test before its body runs if the temporary folder or the store
    // cannot be opened.
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        FPath = FDir.filePath("history.db");
        ASSERT_TRUE(FDb.Open(FPath));
    }
    // Rows of tag A and B at 10:00 .. 10:05, values 1..6 (SV = 10 * PV, MV = -PV).
    void AddSixRows(const QString &ATag)
    {
        // Minute m gets PV m+1, so 10:03 holds PV 4, SV 40 and MV -4. Later tests use these values
        // to tell which rows a call read or left behind.
        for (int m = 0; m < 6; ++m) FDb.InsertSnapshot(ATag, T(10, m), m + 1, 10.0 * (m + 1), -(m + 1.0));
    }
    // LoadLast with a limit of 1000 is far above any row count used here, so this lists all of the
    // tag's rows, oldest first, to the minute.
    QStringList TagTimes(const QString &ATag)
    {
        TDBSnapshotArray rows;
        FDb.LoadLast(ATag, 1000, rows);
        QStringList r;
        for (const TDBSnapshot &s : rows) r << FormatDateTime("hh:nn", s.Time);
        return r;
    }
    QTemporaryDir FDir;
    QString FPath;
    // Opened in SetUp on history.db inside FDir. Each test has its own folder, so no test sees
    // rows left by another.
    TVrelDatabase FDb;
};

// ---- time and number text ----

TEST(DatabaseText, TimeTextRoundsToTheNearestMillisecond)
{
    // Every field is zero padded, the date and time are separated by one space, and the
    // milliseconds always take three digits.
    EXPECT_EQ(Text(EncodeDateTime(2024, 3, 5, 7, 4, 9, 250)), "2024-03-05 07:04:09.250");
    const double ms = 1.0 / MSecsPerDay;
    // 249 ms plus 0.6 ms is 249.6 ms. That rounds up to 250 rather than being cut down to 249.
    EXPECT_EQ(Text(EncodeDateTime(2024, 3, 5, 7, 4, 9, 249) + 0.6 * ms), "2024-03-05 07:04:09.250");
    // Rounding 23:59:59.999 up by 0.6 ms carries through the seconds, minutes, hours, day, month
    // and year in a single step.
    EXPECT_EQ(Text(EncodeDateTime(2024, 12, 31, 23, 59, 59, 999) + 0.6 * ms), "2025-01-01 00:00:00.000");
}

TEST(DatabaseText, ReadingTimeTexts)
{
    // Only "yyyy-mm-dd hh:nn:ss", with an optional millisecond part of exactly three digits, is
    // accepted. Missing fields, two or four fraction digits, a T, a leading space, a comma, an
    // unpadded month, a letter among the digits, out-of-range fields and 29 February of a non-leap
    // year all read as 0.
    struct Case { const char *text; TDateTime expected; } cases[] = {
        {"2024-03-05 07:04:09.250", EncodeDateTime(2024, 3, 5, 7, 4, 9, 250)},
        {"2024-03-05 07:04:09", EncodeDateTime(2024, 3, 5, 7, 4, 9, 0)},
        {"1850-06-01 12:00:00.000", EncodeDateTime(1850, 6, 1, 12, 0, 0, 0)},
        {"", 0},
        {"garbage", 0},
        {"2024-03-05", 0},
        {"2024-03-05 07:04", 0},
        {"2024-03-05 07:04:09.25", 0},
        {"2024-03-05 07:04:09.2500", 0},
        {"2024-03-05T07:04:09.250", 0},
        {" 2024-03-05 07:04:09", 0},
        {"2023-02-29 00:00:00", 0},
        {"2024-03-05 24:00:00", 0},
        {"2024-03-05 07:60:00", 0},
        {"2024-03-05 07:04:09,250", 0},
        {"2024-3-05 07:04:09.250", 0},
        {"2024-03-05 07:04:0x.250", 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TVrelDatabase::DbToDateTime(QString::fromUtf8(c.text)), c.expected) << c.text;
        // viaBytes starts at -1 so an accepted text must really write its value. The byte parser's
        // value counts only when it returns true, and it must then agree with what DbToDateTime
        // gives for the same text.
        TDateTime viaBytes = -1;
        const bool ok = TryStrToDateTimeFixed(QByteArrayView(c.text), viaBytes);
        EXPECT_EQ(ok ? viaBytes : 0, c.expected) << c.text;
    }
    // Non-ASCII digits are not digits of the time text.
    TDateTime r;
    // Both the QStringView overload and the byte overload must refuse these non-ASCII forms.
    EXPECT_FALSE(TryStrToDateTimeFixed(QStringView(u"２024-03-05 07:04:09"), r));
    EXPECT_FALSE(TryStrToDateTimeFixed(QByteArrayView("\xd9\xa2\xd9\xa0""24-03-05 07:04:09"), r));
}

TEST(DatabaseText, ReadingNumberTexts)
{
    // A comma is taken as a decimal separator just like a dot, spaces around the number are
    // dropped, and exponents are read. A second separator, an inner space, "nan", "inf", blanks
    // and letters all read as 0.
    struct Case { const char *text; double expected; } cases[] = {
        {"1.5", 1.5}, {"1,5", 1.5}, {"  -2,25 ", -2.25}, {"3", 3}, {"1E-5", 1e-5}, {"2.5e3", 2500},
        {"", 0}, {"   ", 0}, {"abc", 0}, {"1.2.3", 0}, {"1,2,3", 0}, {"nan", 0}, {"inf", 0},
        {"1 000", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TVrelDatabase::FieldToFloat(QString::fromUtf8(c.text)), c.expected) << c.text;
}

// ---- opening and closing ----

TEST_F(DatabaseTest, OpenCreatesTheSchemaInWalMode)
{
    EXPECT_TRUE(FDb.Opened());
    EXPECT_EQ(FDb.DbFileName(), FPath);
    EXPECT_TRUE(QFile::exists(FPath));
    TRawDb raw(FPath);
    // SQLite reports the journal mode by name in lower case, so "wal" shows that Open switched the
    // new file to write-ahead logging.
    EXPECT_EQ(raw.Scalar("PRAGMA journal_mode;"), "wal");
    // Each of the three tables and four indexes must exist exactly once under its own name.
    for (const char *name : {"tags", "pid_data", "tag_extra", "idx_pid_tag_ts", "idx_pid_unique",
                             "idx_tag_extra_lookup", "idx_tag_extra_unique"}) {
        const QByteArray sql = QByteArray("SELECT count(*) FROM sqlite_master WHERE name = '") + name + "';";
        EXPECT_EQ(raw.Int(sql.constData()), 1) << name;
    }
    EXPECT_EQ(FDb.CountAll(), 0);
}

// The file's schema is the one other tools and older files share, to the letter.
TEST_F(DatabaseTest, SchemaIsStoredAsWritten)
{
    // Each entry is compared with the exact CREATE text SQLite keeps in sqlite_master, spacing
    // included. Any change to a column's name, type or default, or even to its spacing, fails
    // here.
    struct Case { const char *name, *sql; } cases[] = {
        {"tags", "CREATE TABLE tags (  tag_name    TEXT PRIMARY KEY NOT NULL,  description TEXT NOT NULL DEFAULT '',  created_at  TEXT NOT NULL)"},
        {"pid_data", "CREATE TABLE pid_data (  id         INTEGER PRIMARY KEY AUTOINCREMENT,  tag_name   TEXT    NOT NULL,  ts         TEXT    NOT NULL,  pv         REAL    NOT NULL DEFAULT 0,  sv         REAL    NOT NULL DEFAULT 0,  mv         REAL    NOT NULL DEFAULT 0)"},
        {"idx_pid_tag_ts", "CREATE INDEX idx_pid_tag_ts ON pid_data (tag_name, ts)"},
        {"idx_pid_unique", "CREATE UNIQUE INDEX idx_pid_unique ON pid_data (tag_name, ts)"},
        {"tag_extra", "CREATE TABLE tag_extra (  id       INTEGER PRIMARY KEY AUTOINCREMENT,  tag_name TEXT NOT NULL,  var_name TEXT NOT NULL,  ts       TEXT NOT NULL,  value    REAL NOT NULL DEFAULT 0)"},
        {"idx_tag_extra_lookup", "CREATE INDEX idx_tag_extra_lookup ON tag_extra (tag_name, var_name, ts)"},
        {"idx_tag_extra_unique", "CREATE UNIQUE INDEX idx_tag_extra_unique ON tag_extra (tag_name, var_name, ts)"},
    };
    TRawDb raw(FPath);
    for (const Case &c : cases) {
        const QByteArray sql = QByteArray("SELECT sql FROM sqlite_master WHERE name = '") + c.name + "';";
        EXPECT_EQ(raw.Scalar(sql.constData()), QString::fromUtf8(c.sql)) << c.name;
    }
    // Tables and indexes in the order they are created.
    EXPECT_EQ(raw.Scalar("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
                         "WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid);"),
              "tags,pid_data,idx_pid_tag_ts,idx_pid_unique,tag_extra,idx_tag_extra_lookup,idx_tag_extra_unique");
}

TEST_F(DatabaseTest, ReopenKeepsRowsAndAddsMissingTables)
{
    // This row also registers FIC101 in tags. It must survive the close, the dropped table and the
    // reopen.
    FDb.InsertSnapshot("FIC101", T(10, 0), 1, 2, 3);
    FDb.Close();
    {
        TRawDb raw(FPath);
        // Removes a table the store needs, as an older or foreign file might lack it. Open must
        // then create it again without touching the rows in pid_data.
        raw.Exec("DROP TABLE tag_extra;");
    }
    ASSERT_TRUE(FDb.Open(FPath));
    EXPECT_EQ(FDb.CountAll(), 1);
    // Writing an extra through the store shows that the recreated table is usable.
    FDb.InsertExtra("FIC101", "KP", T(10, 0), 1.5);
    TRawDb raw(FPath);
    EXPECT_EQ(raw.Int("SELECT count(*) FROM tag_extra;"), 1);
}

TEST_F(DatabaseTest, CloseLeavesTheCompleteDatabaseInItsMainFile)
{
    AddSixRows("A");
    FDb.InsertExtra("A", "KP", T(10, 0), 2);
    // After writes in WAL mode the log file exists next to the main file, so its absence after
    // Close is a real result and not a file that never existed.
    ASSERT_TRUE(QFile::exists(FPath + "-wal"));
    FDb.Close();
    EXPECT_FALSE(FDb.Opened());
    EXPECT_FALSE(QFile::exists(FPath + "-wal"));
    EXPECT_FALSE(QFile::exists(FPath + "-shm"));
    // The main file alone, moved elsewhere, holds everything.
    const QString moved = FDir.filePath("moved.db");
    // Only the main file is moved, away from any log. It still holds six snapshot rows, one extra
    // and one registration, so Close folded everything into it.
    ASSERT_TRUE(QFile::rename(FPath, moved));
    TRawDb raw(moved);
    EXPECT_EQ(raw.Int("SELECT count(*) FROM pid_data;"), 6);
    EXPECT_EQ(raw.Int("SELECT count(*) FROM tag_extra;"), 1);
    EXPECT_EQ(raw.Int("SELECT count(*) FROM tags;"), 1);
}

TEST_F(DatabaseTest, CheckpointEmptiesTheLogAndStaysOpen)
{
    AddSixRows("A");
    // Checkpoint truncates the log to zero bytes rather than only copying it back. It also leaves
    // the connection open with all six rows readable.
    FDb.Checkpoint();
    EXPECT_EQ(QFileInfo(FPath + "-wal").size(), 0);
    EXPECT_TRUE(FDb.Opened());
    EXPECT_EQ(FDb.CountAll(), 6);
}

// Rows left in the log only are told: another process reading an older snapshot, or a file
// that cannot be written. Once that is over the next checkpoint folds everything in.
TEST(DatabaseCheckpoint, SaysWhenTheLogCouldNotBeFoldedIn)
{
    // Two ways to block folding the log are tried: a peer process holding a read snapshot, or the
    // fault VFS failing writes with SQLITE_IOERR_WRITE.
    for (const bool reader : {true, false}) {
        SCOPED_TRACE(reader ? "another process reading" : "write fault");
        QTemporaryDir dir;
        const QString path = dir.filePath("h.db");
        TFaultVfsScope fault;
        TVrelDatabase db;
        ASSERT_TRUE(db.Open(path));
        db.InsertSnapshot("A", T(10, 0), 1, 1, 1);
        // The first checkpoint succeeds while nothing blocks it, so the false result further down
        // comes from the reader or the failing writes alone.
        EXPECT_TRUE(db.Checkpoint());
        QProcess peer;
        if (reader) {
            // The peer opens the file for reading, keeps it for up to 120000 ms and writes the row
            // count it sees. "1" shows that its snapshot was taken before the second row.
            peer.start(MOVRIX_DB_PEER, {"read", path, "120000"});
            ASSERT_TRUE(peer.waitForReadyRead(30000));
            EXPECT_EQ(peer.readAllStandardOutput().trimmed(), "1");
        }
        db.InsertSnapshot("A", T(10, 1), 2, 2, 2);
        if (!reader) fault.Fail(SQLITE_IOERR_WRITE);
        // The checkpoint reports false, yet the store stays open and the new row stays in the log,
        // which is still not empty.
        EXPECT_FALSE(db.Checkpoint());
        EXPECT_TRUE(db.Opened());
        EXPECT_GT(QFileInfo(path + "-wal").size(), 0);
        if (reader) {
            peer.kill();
            peer.waitForFinished(30000);
        } else {
            fault.Heal();
        }
        // Once the reader is killed or the writes heal, the next checkpoint folds both rows in and
        // truncates the log to zero.
        EXPECT_TRUE(db.Checkpoint());
        EXPECT_EQ(QFileInfo(path + "-wal").size(), 0);
        EXPECT_EQ(db.CountAll(), 2);
        EXPECT_TRUE(db.Close());
    }
}

// Rows in the main file alone, as a copy of it without its log shows them.
int RowsInMainFile(const QString &APath, const QString &ACopy)
{
    // The old copy is removed first because QFile::copy does not overwrite; -1 reports a failed
    // copy. The log is not copied, so TRawDb on the copy counts only the rows folded into the main
    // file.
    QFile::remove(ACopy);
    if (!QFile::copy(APath, ACopy)) return -1;
    TRawDb raw(ACopy);
    return raw.Int("SELECT count(*) FROM pid_data;");
}

// The checkpoint of Stop and Save while another program holds the write lock or reads an old
// snapshot: the window's thread does not wait for it (the store's own checkpoint waited its
// busy timeout, 300 ms, at least once), and once the other program lets go the next one
// folds every row into the main file.
TEST(DatabaseCheckpoint, AskedForItWaitsForNoLockOfAnotherProgram)
{
    // "hold" keeps the write lock for 1500 ms; "read" keeps an old snapshot for the same time.
    for (const char *mode : {"hold", "read"}) {
        SCOPED_TRACE(mode);
        QTemporaryDir dir;
        const QString path = dir.filePath("h.db");
        TFaultVfsScope vfs;   // charges the window's lock waits to it
        TVrelDatabase db;
        ASSERT_TRUE(db.Open(path));
        db.InsertSnapshot("A", T(10, 0), 1, 1, 1);
        // A clean fold first, so the log afterwards holds only what is written below.
        ASSERT_TRUE(db.Checkpoint());
        QProcess peer;
        peer.start(MOVRIX_DB_PEER, {mode, path, "1500"});
        ASSERT_TRUE(peer.waitForReadyRead(30000));
        // The busy timeout is raised so the inserts wait out the read peer's settling instead of
        // failing.
        db.SetBusyTimeout(2000);   // the peer's snapshot of "read" takes a moment to settle
        // Minutes 1 to 19 go in before the checkpoints only in read mode. In hold mode the peer's
        // write lock would make these inserts fail, so they are written after it lets go.
        for (int m = 1; m < 20; ++m)
            if (std::strcmp(mode, "read") == 0) db.InsertSnapshot("A", T(10, m), m, m, m);
        // Set back to the 300 ms that a blocking checkpoint would have waited, so such a wait
        // would show in the stall measure.
        db.SetBusyTimeout(300);
        TLoopStall stall;
        // Two requests from the event loop, 50 ms apart; the second comes while the first may
        // still be blocked by the peer.
        QTimer::singleShot(0, [&] { db.RequestCheckpoint(); });
        QTimer::singleShot(50, [&] { db.RequestCheckpoint(); });
        // Turns the event loop for 400 ms while TLoopStall records the longest time the thread was
        // held. That must stay under 200 ms, and the wall-clock figure is printed on failure.
        SpinAndMeasureStall(400);
        EXPECT_LT(stall.LongestHeldMs(), 200) << "wall " << stall.LongestMs() << " ms";
        ASSERT_TRUE(peer.waitForFinished(30000));
        if (std::strcmp(mode, "hold") == 0)
            for (int m = 1; m < 20; ++m) db.InsertSnapshot("A", T(10, m), m, m, m);
        db.RequestCheckpoint();
        // CheckpointIdle waits up to 30000 ms for the requested fold to end. The copy without the
        // log must then hold all 20 rows: the first one plus minutes 1 to 19.
        EXPECT_TRUE(db.CheckpointIdle(30000));
        EXPECT_EQ(RowsInMainFile(path, dir.filePath("copy.db")), 20);
        EXPECT_TRUE(db.Close());
    }
}

// Many commits in a row, never pausing, also when every sync takes 100 ms (a loaded disk): no
// commit folds the log, starts it over (a sync of its header) or waits for the checkpoint
// thread, so none holds the window's thread 100 ms (a commit past the limit waited 50 ms for
// the thread and then folded, with the syncs). A fold behind them cannot catch up: at its
// hard limit the thread holds the writes (at once, nothing written) until it has folded the
// log and started it over, so the log stays under that limit and one commit.
TEST(DatabaseCheckpoint, TheLogStaysBoundedWhileRowsAreWritten)
{
    // Polls is the number of committed writes in each case. The slow case makes fewer, since each
    // of its syncs costs 100 ms.
    const struct { const char *Name; int SyncMs, Polls; } cases[] = {{"fast disk", 0, 8000}, {"slow syncs", 100, 2500}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        QTemporaryDir dir;
        const QString path = dir.filePath("h.db");
        TFaultVfsScope vfs;
        vfs.SlowSyncs(c.SyncMs);
        TVrelDatabase db;
        ASSERT_TRUE(db.Open(path));
        long long longestUs = 0;
        int slow = 0, held = 0;
        qint64 longestLog = 0;
        // i counts only committed polls. A deferred poll is tried again with the same i after a 1
        // ms sleep, so each case ends with exactly Polls rows in each table, which the counts at
        // the end check.
        for (int i = 0; i < c.Polls;) {
            const long long before = ThreadHeldUs();
            bool wrote = true;
            try {
                db.WriteTransaction([&] {
                    // i / 86400.0 of a day is i seconds, so every poll gets its own time and the
                    // unique indexes drop none of them.
                    db.InsertSnapshot("A", T(10, 0) + i / 86400.0, i, i, i);
                    db.InsertExtra("A", "KP", T(10, 0) + i / 86400.0, i);
                });
            } catch (const EDatabaseDeferred &) {
                wrote = false;
            }
            // How long the commit held this thread, as ThreadHeldUs reports it. This is measured
            // for deferred attempts as well as committed ones.
            const long long took = ThreadHeldUs() - before;
            longestUs = std::max(longestUs, took);
            slow += took >= 100000 ? 1 : 0;
            if (wrote) {
                ++i;
            } else {
                ++held;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));   // a poll waiting in memory
            }
            // The log size is sampled every hundred committed polls. A deferred poll at such a
            // count only takes the same sample again.
            if (i % 100 == 0) longestLog = std::max(longestLog, QFileInfo(path + "-wal").size());
        }
        EXPECT_LT(longestUs / 1000, 100) << slow << " commits held the thread 100 ms or more";
        RecordProperty(std::string(c.Name) + " held writes", held);
        EXPECT_TRUE(db.CheckpointIdle(60000));
        // Unfolded, the log holds about eight pages per commit (some 62000 for 8000).
        const qint64 frameBytes = 4096 + 24;
        longestLog = std::max(longestLog, QFileInfo(path + "-wal").size());
        // The largest log seen, counted in frames, must stay below the thread's hard limit plus 16
        // frames of slack for the commit in progress.
        EXPECT_LT(longestLog / frameBytes, TWalCheckpointer::WalHardLimitPages + 16) << longestLog / frameBytes;
        EXPECT_EQ(db.CountAll(), c.Polls);
        vfs.SlowSyncs(0);
        EXPECT_TRUE(db.Close());
        // Counting the extras through a raw connection after Close shows that the final fold lost
        // none of the polls.
        TRawDb raw(path);
        EXPECT_EQ(raw.Int("SELECT count(*) FROM tag_extra;"), c.Polls);
    }
}

// A write that is not a poll (a tag's registration, a row written on its own) meeting the
// checkpoint thread's start of the log, whose sync a slow disk stretches past the busy timeout:
// it waits for the thread rather than failing with "database is locked".
TEST(DatabaseCheckpoint, AWriteOutsideAPollWaitsOutTheThreadsStartOfTheLog)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("h.db");
    TFaultVfsScope vfs;
    // Each sync takes 100 ms, five times the 20 ms busy timeout set below.
    vfs.SlowSyncs(100);
    TVrelDatabase db;
    ASSERT_TRUE(db.Open(path));
    db.SetBusyTimeout(20);   // a busy moment of another program's, shorter than one sync
    const int rows = 3000;
    // 3000 separate inserts outside any WriteTransaction. None may throw, even when one meets the
    // checkpoint thread's slow sync.
    for (int i = 0; i < rows; ++i)
        ASSERT_NO_THROW(db.InsertSnapshot("A", T(10, 0) + i / 86400.0, i, i, i)) << i;
    EXPECT_TRUE(db.CheckpointIdle(60000));
    EXPECT_EQ(db.CountAll(), rows);
    vfs.SlowSyncs(0);
    EXPECT_TRUE(db.Close());
}

// Closing while another program holds the write lock or reads an old snapshot: the window's
// thread waits for it CloseLockWaitMs at most in all (it waited its busy timeout, 300 ms, for
// the writer and again for the reader). What it could not fold in stays in the log; every
// row is there for the next connection, and once the other program is gone the file is whole.
TEST(DatabaseCheckpoint, ClosingWaitsBrieflyForAnotherProgramAndKeepsEveryRow)
{
    for (const char *mode : {"hold", "read"}) {
        SCOPED_TRACE(mode);
        QTemporaryDir dir;
        const QString path = dir.filePath("h.db");
        TFaultVfsScope vfs;   // charges the lock waits to this thread
        TVrelDatabase db;
        ASSERT_TRUE(db.Open(path));
        db.InsertSnapshot("A", T(10, 0), 0, 0, 0);
        ASSERT_TRUE(db.Checkpoint());
        const bool reader = std::strcmp(mode, "read") == 0;
        // In hold mode the rows are written before the peer takes the write lock. In read mode
        // they are written after its snapshot, so they stay in the log the reader pins.
        if (!reader)
            for (int m = 1; m < 20; ++m) db.InsertSnapshot("A", T(10, m), m, m, m);
        QProcess peer;
        // The peer keeps its lock or snapshot for up to 120000 ms, far longer than Close may wait,
        // and is killed later.
        peer.start(MOVRIX_DB_PEER, {mode, path, "120000"});
        ASSERT_TRUE(peer.waitForReadyRead(30000));
        if (reader) {
            db.SetBusyTimeout(2000);   // the peer's snapshot takes a moment to settle
            for (int m = 1; m < 20; ++m) db.InsertSnapshot("A", T(10, m), m, m, m);
        }
        const long long before = ThreadHeldUs(), sleptBefore = fault_vfs::SleptUs();
        const long long syncedBefore = fault_vfs::ThreadSyncUs();
        // Close returns false because the log could not be fully folded in, yet the store still
        // ends closed.
        EXPECT_FALSE(db.Close());
        // The wait for the other program is bounded; the fold's own syncs are the disk's (off
        // the window's thread at a switch, where the checkpoint thread folds first).
        EXPECT_LT((ThreadHeldUs() - before - (fault_vfs::ThreadSyncUs() - syncedBefore)) / 1000, 200);
        EXPECT_GT(fault_vfs::SleptUs(), sleptBefore);   // it did wait a little
        EXPECT_FALSE(db.Opened());
        QProcess other;
        // In "count" mode the peer prints the row count it reads from the file and its log: 20,
        // the first row plus minutes 1 to 19.
        other.start(MOVRIX_DB_PEER, {"count", path});
        ASSERT_TRUE(other.waitForFinished(30000));
        EXPECT_EQ(other.readAllStandardOutput().trimmed(), "20");
        {
            TVrelDatabase next;   // reads the rows that are still in the log
            ASSERT_TRUE(next.Open(path));
            EXPECT_EQ(next.CountAll(), 20);
            // A busy timeout of zero keeps this second store's close from waiting on the peer at
            // all.
            next.SetBusyTimeout(0);
            next.Close();
        }
        peer.kill();
        ASSERT_TRUE(peer.waitForFinished(30000));
        // With the peer gone, a plain open and close folds the rest of the log and removes the log
        // file. The integrity check then reads "ok".
        TVrelDatabase last;
        ASSERT_TRUE(last.Open(path));
        EXPECT_TRUE(last.Close());
        EXPECT_FALSE(QFile::exists(path + "-wal"));
        TRawDb raw(path);
        EXPECT_EQ(raw.Scalar("PRAGMA integrity_check;"), "ok");
        EXPECT_EQ(raw.Int("SELECT count(*) FROM pid_data;"), 20);
    }
}

// One transaction for all that the body writes: a failure in it leaves nothing of it.
TEST_F(DatabaseTest, AWriteTransactionIsStoredWholeOrNotAtAll)
{
    // The third insert has a NaN PV, which the store refuses. The exception leaves the body, and
    // the two earlier writes of the same transaction are rolled back.
    EXPECT_THROW(FDb.WriteTransaction([&] {
        FDb.InsertSnapshot("A", T(10, 0), 1, 2, 3);
        FDb.InsertExtra("A", "KP", T(10, 0), 1);
        FDb.InsertSnapshot("A", T(10, 1), NAN, 2, 3);
    }),
                 EDatabaseError);
    EXPECT_EQ(FDb.CountAll(), 0);
    TRawDb other(FPath);
    EXPECT_EQ(other.Int("SELECT count(*) FROM tag_extra;"), 0);
    // The raw connection takes the write lock. With a 20 ms busy timeout the store's transaction
    // cannot begin, so WriteTransaction throws.
    ASSERT_TRUE(other.Exec("BEGIN IMMEDIATE;"));
    FDb.SetBusyTimeout(20);
    EXPECT_THROW(FDb.WriteTransaction([&] { FDb.InsertSnapshot("A", T(10, 0), 1, 2, 3); }), EDatabaseError);
    other.Exec("COMMIT;");
    // After the other connection commits, the same body succeeds and both rows are visible to it.
    FDb.WriteTransaction([&] {
        FDb.InsertSnapshot("A", T(10, 0), 1, 2, 3);
        FDb.InsertExtra("A", "KP", T(10, 0), 1);
    });
    EXPECT_EQ(FDb.CountAll(), 1);
    EXPECT_EQ(other.Int("SELECT count(*) FROM tag_extra;"), 1);
}

TEST_F(DatabaseTest, OpeningAnotherFileClosesTheFirst)
{
    AddSixRows("A");
    const QString second = FDir.filePath("second.db");
    // Opening a second file closes the first properly, leaving no log or shared-memory file, and
    // the six rows stay in it.
    ASSERT_TRUE(FDb.Open(second));
    EXPECT_EQ(FDb.DbFileName(), second);
    EXPECT_EQ(FDb.CountAll(), 0);
    EXPECT_FALSE(QFile::exists(FPath + "-wal"));
    EXPECT_FALSE(QFile::exists(FPath + "-shm"));
    TRawDb raw(FPath);
    EXPECT_EQ(raw.Int("SELECT count(*) FROM pid_data;"), 6);
}

TEST_F(DatabaseTest, FailedOpenRaisesAndLeavesTheStoreClosed)
{
    AddSixRows("A");
    QFile junk(FDir.filePath("junk.db"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // 8192 bytes of 'x' make a file that exists but is not a SQLite database.
    junk.write(QByteArray(8192, 'x'));
    junk.close();
    // Three ways for Open to fail: a path in a folder that does not exist, a file that is not a
    // database, and a folder where a file is expected.
    const QString paths[] = {FDir.filePath("missing/dir/x.db"), junk.fileName(), FDir.path()};
    for (const QString &path : paths) {
        // The good file is reopened before each attempt, which shows that a failed Open also
        // closes whatever was open before it.
        ASSERT_TRUE(FDb.Open(FPath));
        // The message must start with a localized prefix naming the path, and continue with the
        // cause.
        const QString prefix = QStringLiteral("Ошибка открытия БД \"%1\": ").arg(path);
        try {
            FDb.Open(path);
            ADD_FAILURE() << "no error for " << path.toStdString();
        } catch (const EDatabaseError &e) {
            EXPECT_TRUE(e.Message.startsWith(prefix)) << e.Message.toStdString();
            EXPECT_GT(e.Message.size(), prefix.size()) << "cause missing";
        }
        EXPECT_FALSE(FDb.Opened());
        // The failed path is kept as the store's file name even though the store is closed.
        EXPECT_EQ(FDb.DbFileName(), path);
        EXPECT_EQ(FDb.CountAll(), 0);
    }
    EXPECT_FALSE(QFile::exists(FDir.filePath("missing")));
    // The file that was open before was closed properly.
    EXPECT_FALSE(QFile::exists(FPath + "-wal"));
}

TEST_F(DatabaseTest, NamesThatLookLikeUrisArePlainFiles)
{
    const QString old = QDir::currentPath();
    // The relative name is resolved against the current folder. It is set to the test folder here
    // and set back before any expectation is checked.
    ASSERT_TRUE(QDir::setCurrent(FDir.path()));
    TVrelDatabase db;
    bool opened = false;
    try {
        // SQLite can read names starting with "file:" as URIs carrying options such as mode=ro.
        // Here the store must instead open the name as a plain relative file and be able to write
        // to it.
        opened = db.Open("file:uri.db?mode=ro");
        db.InsertSnapshot("A", T(10, 0), 1, 2, 3);
        db.Close();
    } catch (const EDatabaseError &e) {
        ADD_FAILURE() << e.Message.toStdString();
    }
    QDir::setCurrent(old);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(QFile::exists(FDir.filePath("file:uri.db?mode=ro")));
    EXPECT_FALSE(QFile::exists(FDir.filePath("uri.db")));
}

TEST(DatabaseClosed, EveryOperationReturnsAtOnce)
{
    TVrelDatabase db;
    EXPECT_FALSE(db.Opened());
    // The arrays start non-empty so that each read on the closed store is seen to clear them.
    TDBSnapshotArray rows{TDBSnapshot{1, 2, 3, 4}};
    EXPECT_EQ(db.LoadRange("A", 0, 1e6, rows), 0);
    EXPECT_TRUE(rows.isEmpty());
    rows = {TDBSnapshot{}};
    EXPECT_EQ(db.LoadLast("A", 10, rows), 0);
    EXPECT_TRUE(rows.isEmpty());
    rows = {TDBSnapshot{}};
    // On a closed store a negative count returns 0, while an open store throws for it (see
    // LoadLastGivesTheNewestRowsOldestFirst).
    EXPECT_EQ(db.LoadLast("A", -1, rows), 0);
    rows = {TDBSnapshot{}};
    EXPECT_EQ(db.LoadFromOrBefore("A", 10, 0, rows), 0);
    EXPECT_TRUE(rows.isEmpty());
    TDBTagInfoArray infos{TDBTagInfo{}};
    EXPECT_EQ(db.GetTagInfos(infos), 0);
    EXPECT_TRUE(infos.isEmpty());
    // No write, deletion, checkpoint or close throws on a closed store, not even a NaN value that
    // an open store refuses.
    EXPECT_NO_THROW({
        db.InsertSnapshot("A", 1, 1, 2, 3);
        db.InsertSnapshot("A", 1, NAN, 2, 3);
        db.InsertExtra("A", "KP", 1, 1);
        db.EnsureTag("A");
        db.DeleteRecords("A", {1.0});
        db.DeleteOlderThan("A", 1);
        db.DeleteRange("A", 0, 1);
        db.KeepLastN("A", 0);
        db.DeleteAllOlderThan(1);
        db.DeleteAllRange(0, 1);
        db.KeepLastNEveryTag(0);
        db.WipeAll();
        db.DeleteTag("A");
        db.Checkpoint();
        db.Close();
    });
    EXPECT_EQ(db.CountTag("A"), 0);
    EXPECT_EQ(db.CountTagOlderThan("A", 1), 0);
    EXPECT_EQ(db.CountTagRange("A", 0, 1), 0);
    EXPECT_EQ(db.CountAllOlderThan(1), 0);
    EXPECT_EQ(db.CountAllRange(0, 1), 0);
    EXPECT_EQ(db.CountAll(), 0);
}

TEST(DatabaseGlobal, HistoryDBExistsClosedAtStart)
{
    // HistoryDB exists before any test code opens it, and it starts closed.
    ASSERT_NE(HistoryDB, nullptr);
    EXPECT_FALSE(HistoryDB->Opened());
}

// ---- writing ----

TEST_F(DatabaseTest, SameMillisecondKeepsTheFirstSnapshotAndTheLastExtra)
{
    // 0.4 ms later still rounds to the same millisecond text, so both pairs below share one time
    // under the unique (tag, time) indexes.
    const double halfMs = 0.4 / MSecsPerDay;
    FDb.InsertSnapshot("A", T(10, 0, 0, 500), 1, 2, 3);
    // The second snapshot at that millisecond is dropped, so the row keeps PV 1, SV 2 and MV 3.
    FDb.InsertSnapshot("A", T(10, 0, 0, 500) + halfMs, 7, 8, 9);
    FDb.InsertExtra("A", "KP", T(10, 0, 0, 500), 1);
    // The second extra at that millisecond replaces the first, so KP reads 2 afterwards.
    FDb.InsertExtra("A", "KP", T(10, 0, 0, 500) + halfMs, 2);
    // KI is another variable at the same time, so tag_extra ends with two rows and tags with a
    // single registration.
    FDb.InsertExtra("A", "KI", T(10, 0, 0, 500), 5);
    TDBSnapshotArray rows;
    ASSERT_EQ(FDb.LoadLast("A", 10, rows), 1);
    EXPECT_EQ(rows[0].PV, 1);
    EXPECT_EQ(rows[0].SV, 2);
    EXPECT_EQ(rows[0].MV, 3);
    EXPECT_EQ(rows[0].Time, T(10, 0, 0, 500));
    TRawDb raw(FPath);
    EXPECT_EQ(raw.Int("SELECT count(*) FROM tag_extra WHERE var_name = 'KP';"), 1);
    EXPECT_EQ(raw.Scalar("SELECT value FROM tag_extra WHERE var_name = 'KP';"), "2.0");
    EXPECT_EQ(raw.Scalar("SELECT ts FROM tag_extra WHERE var_name = 'KP';"), "2024-03-05 10:00:00.500");
    EXPECT_EQ(raw.Int("SELECT count(*) FROM tag_extra;"), 2);
    EXPECT_EQ(raw.Int("SELECT count(*) FROM tags;"), 1);
}

TEST_F(DatabaseTest, RegistrationKeepsItsFirstTimeAndDescription)
{
    // A first registration without any rows. created_at must be the current time within a minute,
    // and the description is empty.
    FDb.EnsureTag("A");
    TRawDb raw(FPath);
    const QString created = raw.Scalar("SELECT created_at FROM tags WHERE tag_name = 'A';");
    EXPECT_LT(std::fabs(TVrelDatabase::DbToDateTime(created) - NowDateTime()), 60.0 / 86400);
    EXPECT_EQ(raw.Scalar("SELECT description FROM tags;"), "");
    // These planted values must not be overwritten by the writes and the repeated EnsureTag that
    // follow.
    raw.Exec("UPDATE tags SET description = 'Расход', created_at = '2000-01-01 00:00:00.000';");
    FDb.InsertSnapshot("A", T(10, 0), 1, 2, 3);
    FDb.InsertExtra("A", "KP", T(10, 0), 1);
    FDb.EnsureTag("A");
    EXPECT_EQ(raw.Int("SELECT count(*) FROM tags;"), 1);
    EXPECT_EQ(raw.Scalar("SELECT created_at FROM tags;"), "2000-01-01 00:00:00.000");
    TDBTagInfoArray infos;
    ASSERT_EQ(FDb.GetTagInfos(infos), 1);
    EXPECT_EQ(infos[0].Description, "Расход");
}

TEST_F(DatabaseTest, ValuesKeepFifteenSignificantDigits)
{
    // Values keep fifteen significant digits: 0.1 + 0.2 comes back as 0.3, and
    // -123456.789012345678 as -123456.789012346. EXPECT_EQ treats -0.0 as equal to 0.0, so the
    // sign of zero is not checked here.
    struct Case { double in, out; } cases[] = {
        {0.1 + 0.2, 0.3},
        {1.0 / 3, 0.333333333333333},
        {-123456.789012345678, -123456.789012346},
        {1e-300, 1e-300},
        {DBL_MAX, DBL_MAX},
        {-0.0, 0.0},
        {42, 42},
    };
    // Snapshot i is written at minute i and its extra at minute i+1, because minute is incremented
    // in between. The earliest extra, at 10:01, therefore holds 0.1 + 0.2.
    int minute = 0;
    for (const Case &c : cases) {
        FDb.InsertSnapshot("A", T(10, minute++), c.in, c.in, c.in);
        FDb.InsertExtra("A", "KP", T(10, minute), c.in);
    }
    TDBSnapshotArray rows;
    ASSERT_EQ(FDb.LoadLast("A", 100, rows), static_cast<int>(std::size(cases)));
    for (int i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].PV, cases[i].out) << i;
        EXPECT_EQ(rows[i].SV, cases[i].out) << i;
        EXPECT_EQ(rows[i].MV, cases[i].out) << i;
    }
    TRawDb raw(FPath);
    EXPECT_EQ(raw.Scalar("SELECT value FROM tag_extra ORDER BY ts LIMIT 1;"), "0.3");
}

TEST_F(DatabaseTest, NonFiniteValuesAreRefusedAndAddNoRow)
{
    const double bad[] = {NAN, INFINITY, -INFINITY};
    for (const double v : bad) {
        // A non-finite value in any of the three columns, or in the extra's value, throws before
        // anything is written. No row, no extra and no tag registration results.
        EXPECT_THROW(FDb.InsertSnapshot("A", T(10, 0), v, 1, 1), EDatabaseError);
        EXPECT_THROW(FDb.InsertSnapshot("A", T(10, 0), 1, v, 1), EDatabaseError);
        EXPECT_THROW(FDb.InsertSnapshot("A", T(10, 0), 1, 1, v), EDatabaseError);
        EXPECT_THROW(FDb.InsertExtra("A", "KP", T(10, 0), v), EDatabaseError);
    }
    TRawDb raw(FPath);
    EXPECT_EQ(raw.Int("SELECT count(*) FROM pid_data;"), 0);
    EXPECT_EQ(raw.Int("SELECT count(*) FROM tag_extra;"), 0);
    EXPECT_EQ(raw.Int("SELECT count(*) FROM tags;"), 0);
    FDb.InsertSnapshot("A", T(10, 0), 1, 1, 1);
    EXPECT_EQ(FDb.CountAll(), 1);
}

TEST_F(DatabaseTest, NamesWithQuotesAndSqlAreOrdinaryNames)
{
    // Names with quotes, text shaped like SQL, double quotes, Cyrillic, LIKE wildcards and an
    // embedded NUL (five characters in all). Each must work as a plain tag name in writes, reads,
    // counts and deletions.
    const QString names[] = {"FIC'101", "x'); DROP TABLE pid_data; --", "\"LIC\"", "Насос 1", "a%_",
                             "' OR '1'='1", QString::fromUtf8("nul\0x", 5)};
    AddSixRows("plain");
    for (const QString &name : names) {
        FDb.InsertSnapshot(name, T(11, 0), 1, 2, 3);
        FDb.InsertSnapshot(name, T(11, 1), 4, 5, 6);
        FDb.InsertExtra(name, "KP'", T(11, 0), 7);
    }
    TDBTagInfoArray infos;
    // One registration per name, plus "plain".
    EXPECT_EQ(FDb.GetTagInfos(infos), static_cast<int>(std::size(names)) + 1);
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        TDBSnapshotArray rows;
        EXPECT_EQ(FDb.LoadLast(name, 10, rows), 2);
        EXPECT_EQ(FDb.LoadRange(name, T(11, 0), T(11, 1), rows), 2);
        EXPECT_EQ(FDb.CountTag(name), 2);
        FDb.DeleteRecords(name, {T(11, 0)});
        EXPECT_EQ(FDb.CountTag(name), 1);
        FDb.DeleteTag(name);
        EXPECT_EQ(FDb.CountTag(name), 0);
    }
    // Only the six "plain" rows remain, and DeleteTag also removed every name's extra row.
    EXPECT_EQ(FDb.CountAll(), 6);
    EXPECT_EQ(FDb.GetTagInfos(infos), 1);
    TRawDb raw(FPath);
    EXPECT_EQ(raw.Int("SELECT count(*) FROM tag_extra;"), 0);
}

TEST_F(DatabaseTest, NamesCompareExactly)
{
    FDb.InsertSnapshot("FIC101", T(10, 0), 1, 2, 3);
    TDBSnapshotArray rows;
    // A change of case, a trailing or leading space, or a shorter prefix each names a different
    // tag. Deleting those names leaves FIC101 alone.
    for (const char *other : {"fic101", "FIC101 ", " FIC101", "FIC10"}) {
        EXPECT_EQ(FDb.LoadLast(other, 10, rows), 0) << other;
        EXPECT_EQ(FDb.CountTag(other), 0) << other;
        FDb.DeleteTag(other);
    }
    EXPECT_EQ(FDb.CountTag("FIC101"), 1);
}

// ---- reading ----

TEST_F(DatabaseTest, LoadLastGivesTheNewestRowsOldestFirst)
{
    for (int m = 0; m < 4; ++m) FDb.InsertSnapshot("A", T(10, m), m, 0, 0);
    FDb.InsertSnapshot("B", T(10, 5), 9, 9, 9);
    struct Case { int n; QStringList times; } cases[] = {
        {3, {"10:01:00.000", "10:02:00.000", "10:03:00.000"}},
        {1, {"10:03:00.000"}},
        {0, {}},
        {10, {"10:00:00.000", "10:01:00.000", "10:02:00.000", "10:03:00.000"}},
        {INT_MAX, {"10:00:00.000", "10:01:00.000", "10:02:00.000", "10:03:00.000"}},
    };
    for (const Case &c : cases) {
        // Prefilled with one row to show that LoadLast replaces the array rather than appending to
        // it.
        TDBSnapshotArray rows{TDBSnapshot{}};
        EXPECT_EQ(FDb.LoadLast("A", c.n, rows), c.times.size()) << c.n;
        EXPECT_EQ(Times(rows), c.times) << c.n;
    }
    TDBSnapshotArray rows;
    FDb.LoadLast("A", 2, rows);
    EXPECT_EQ(rows[1].PV, 3);
    // A negative limit is an error on an open store.
    EXPECT_THROW(FDb.LoadLast("A", -1, rows), EDatabaseError);
}

// Rows written out of time order: everything that picks "newest" or "oldest" goes by the
// time text, not by the order of writing.
TEST_F(DatabaseTest, TimeOrderIsTheTextOrderNotTheWritingOrder)
{
    // Written with 10:03 first and 10:02 last, so row ids and times disagree.
    for (const int m : {3, 0, 5, 1, 4, 2}) FDb.InsertSnapshot("A", T(10, m), m, 0, 0);
    TDBSnapshotArray rows;
    ASSERT_EQ(FDb.LoadLast("A", 3, rows), 3);
    EXPECT_EQ(Times(rows), QStringList({"10:03:00.000", "10:04:00.000", "10:05:00.000"}));
    EXPECT_EQ(rows[0].PV, 3);
    ASSERT_EQ(FDb.LoadRange("A", T(10, 1), T(10, 4), rows), 4);
    EXPECT_EQ(Times(rows), QStringList({"10:01:00.000", "10:02:00.000", "10:03:00.000", "10:04:00.000"}));
    // From 10:00:30 with n = 2 the rows that follow are 10:01 and 10:02. The 10:00 row lies before
    // the start and is not included.
    FDb.LoadFromOrBefore("A", 2, T(10, 0, 30), rows);
    EXPECT_EQ(Times(rows), QStringList({"10:01:00.000", "10:02:00.000"}));
    TDBTagInfoArray infos;
    ASSERT_EQ(FDb.GetTagInfos(infos), 1);
    EXPECT_EQ(infos[0].FirstTime, T(10, 0));
    EXPECT_EQ(infos[0].LastTime, T(10, 5));
    // Keeps the two newest by time, 10:04 and 10:05, and not the two written last, 10:04 and
    // 10:02.
    FDb.KeepLastN("A", 2);
    EXPECT_EQ(TagTimes("A"), QStringList({"10:04", "10:05"}));
    FDb.DeleteRecords("A", {T(10, 4)});
    // After 10:04 is removed and 09:00 is added, the rows are 09:00 and 10:05.
    FDb.InsertSnapshot("A", T(9, 0), 9, 0, 0);
    // From 10:04:30 only 10:05 follows. When at least one row follows, no earlier row is added,
    // even though fewer than n came back.
    FDb.LoadFromOrBefore("A", 2, T(10, 4, 30), rows);
    EXPECT_EQ(Times(rows), QStringList({"10:05:00.000"}));
    // From 11:00 nothing follows, so the single row before that time, 10:05, is returned.
    FDb.LoadFromOrBefore("A", 2, T(11, 0), rows);
    EXPECT_EQ(Times(rows), QStringList({"10:05:00.000"}));
    FDb.KeepLastNEveryTag(1);
    EXPECT_EQ(TagTimes("A"), QStringList({"10:05"}));
}

TEST_F(DatabaseTest, LoadFromOrBeforeTakesFollowingRowsElseTheOneBefore)
{
    for (int m = 0; m < 4; ++m) FDb.InsertSnapshot("A", T(10, m), m, 0, 0);
    // Up to n rows from the given time on: 10:01:30 gives 10:02 and 10:03. When nothing follows,
    // the last row before the time is given. An n of 0 or below still yields one row.
    struct Case { int n; TDateTime at; QStringList times; } cases[] = {
        {2, T(9, 0), {"10:00:00.000", "10:01:00.000"}},
        {10, T(9, 0), {"10:00:00.000", "10:01:00.000", "10:02:00.000", "10:03:00.000"}},
        {2, T(10, 1), {"10:01:00.000", "10:02:00.000"}},
        {2, T(10, 1, 30), {"10:02:00.000", "10:03:00.000"}},
        {5, T(10, 3), {"10:03:00.000"}},
        {5, T(11, 0), {"10:03:00.000"}},
        {0, T(9, 0), {"10:00:00.000"}},
        {-4, T(9, 0), {"10:00:00.000"}},
    };
    for (const Case &c : cases) {
        TDBSnapshotArray rows;
        EXPECT_EQ(FDb.LoadFromOrBefore("A", c.n, c.at, rows), c.times.size());
        EXPECT_EQ(Times(rows), c.times) << c.n << " " << Text(c.at).toStdString();
    }
    TDBSnapshotArray rows{TDBSnapshot{}};
    EXPECT_EQ(FDb.LoadFromOrBefore("none", 5, T(10, 0), rows), 0);
    EXPECT_TRUE(rows.isEmpty());
}

TEST_F(DatabaseTest, LoadRangeIncludesBothBoundsAndReplacesTheArray)
{
    AddSixRows("A");
    AddSixRows("B");
    TDBSnapshotArray rows{TDBSnapshot{}, TDBSnapshot{}};
    // Both bounds are included: 10:01 to 10:03 gives three rows. The first is minute 1, with PV 2,
    // SV 20 and MV -2 from AddSixRows.
    EXPECT_EQ(FDb.LoadRange("A", T(10, 1), T(10, 3), rows), 3);
    EXPECT_EQ(Times(rows), QStringList({"10:01:00.000", "10:02:00.000", "10:03:00.000"}));
    EXPECT_EQ(rows[0].PV, 2);
    EXPECT_EQ(rows[0].SV, 20);
    EXPECT_EQ(rows[0].MV, -2);
    // Bounds a millisecond inside leave the edge rows out.
    const double ms = 1.0 / MSecsPerDay;
    EXPECT_EQ(FDb.LoadRange("A", T(10, 1) + ms, T(10, 3) - ms, rows), 1);
    // Reversed bounds select nothing; equal bounds select the single row at that time.
    EXPECT_EQ(FDb.LoadRange("A", T(10, 3), T(10, 1), rows), 0);
    EXPECT_EQ(FDb.LoadRange("A", T(10, 2), T(10, 2), rows), 1);
}

TEST_F(DatabaseTest, LoadRangeReadsManyRows)
{
    TRawDb raw(FPath);
    // 3000 rows one second apart are planted directly. strftime's %f writes the seconds with three
    // decimals, matching the store's time text, so the last row is 2999 s after 10:00, at
    // 10:49:59.
    raw.Exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999) "
             "INSERT INTO pid_data (tag_name, ts, pv, sv, mv) SELECT 'A', "
             "strftime('%Y-%m-%d %H:%M:%f', '2024-03-05 10:00:00', '+' || i || ' seconds'), i, 0, 0 FROM n;");
    TDBSnapshotArray rows;
    ASSERT_EQ(FDb.LoadRange("A", T(0, 0), T(23, 0), rows), 3000);
    for (int i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i].PV, i);
    EXPECT_EQ(rows.last().Time, T(10, 49, 59));
}

// Inside a hooked read (a progress turn of the history load or the search) the store refuses
// to close, to switch files and to run the read's own statement again, each with an error;
// writes (a poll storing) go on, and the read ends whole.
TEST_F(DatabaseTest, AHookedReadRefusesCloseSwitchAndReuseOfItsStatement)
{
    TRawDb raw(FPath);
    // 10000 rows for tag A, enough for the read to call its hook at least twice.
    raw.Exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999) "
             "INSERT INTO pid_data (tag_name, ts, pv, sv, mv) SELECT 'A', "
             "strftime('%Y-%m-%d %H:%M:%f', '2024-03-05 10:00:00', '+' || i || ' seconds'), i, 0, 0 FROM n;");
    const QString other = FDir.filePath("other.db");
    struct TCase {
        const char *What;
        std::function<void()> Try;
    };
    TDBSnapshotArray inner;
    QVector<TDateTime> t;
    QVector<double> pv, sv, mv;
    // Each attempt must be refused while the hook runs: closing, opening another file, and
    // starting a read that uses the same statement, as rows or as columns.
    const std::vector<TCase> attempts = {
        {"close", [&] { FDb.Close(); }},
        {"switch", [&] { FDb.Open(other); }},
        {"reuse", [&] { FDb.LoadRange("A", T(0, 0), T(23, 0), inner); }},
        {"reuse columns", [&] { FDb.LoadRangeColumns("A", T(0, 0), T(23, 0), t, pv, sv, mv); }},
    };
    for (const char *road : {"rows", "columns", "last"}) {
        SCOPED_TRACE(road);
        int hooks = 0, refused = 0;
        FDb.SetReadHook([&] {
            EXPECT_TRUE(FDb.HookedReadRunning());
            for (const TCase &c : attempts) {
                SCOPED_TRACE(c.What);
                // For the LoadLast read the two reuse attempts are not expected to be refused, so
                // they are skipped there.
                if (QByteArray(road) == "last" && QByteArray(c.What).startsWith("reuse")) continue;
                try {
                    c.Try();
                    ADD_FAILURE() << "not refused";
                } catch (const EDatabaseError &e) {
                    ++refused;
                    EXPECT_TRUE(e.Message.startsWith(QStringLiteral("База данных занята чтением истории: ")));
                }
            }
            // Each hook call writes a row for tag P at 09:00 plus that many seconds, and
            // afterwards the count of P must equal the number of calls.
            FDb.InsertSnapshot("P", T(9, 0, hooks), hooks, 0, 0);   // a poll stores its row
            ++hooks;
            return true;
        });
        TDBSnapshotArray rows;
        QVector<TDateTime> ct;
        QVector<double> cpv, csv, cmv;
        int n = 0;
        if (QByteArray(road) == "rows") n = FDb.LoadRange("A", T(0, 0), T(23, 0), rows);
        else if (QByteArray(road) == "columns") n = FDb.LoadRangeColumns("A", T(0, 0), T(23, 0), ct, cpv, csv, cmv);
        else n = FDb.LoadLast("A", 100000, rows);
        // Clearing the hook before the checks keeps the CountTag and DeleteTag below from calling
        // it.
        FDb.SetReadHook({});
        EXPECT_EQ(n, 10000);
        EXPECT_GE(hooks, 2);
        // Close and switch are refused on every call, so the refusals are at least twice the
        // number of calls.
        EXPECT_GE(refused, hooks * 2);
        EXPECT_TRUE(FDb.Opened());
        EXPECT_EQ(FDb.DbFileName(), FPath);
        EXPECT_FALSE(FDb.HookedReadRunning());
        // The refused switch did not create other.db.
        EXPECT_FALSE(QFileInfo::exists(other));
        EXPECT_EQ(FDb.CountTag("P"), hooks);
        FDb.DeleteTag("P");
    }
    // A chunked read hands rows to foreign code as well.
    EXPECT_EQ(FDb.LoadAllChunked("A", 4096, [&](const TDBSnapshotArray &) {
        // Closing from inside the chunk callback is refused with an error as well.
        EXPECT_THROW(FDb.Close(), EDatabaseError);
    }), 10000);
    // Once the read is over, all of it is allowed again.
    EXPECT_EQ(FDb.LoadRange("A", T(0, 0), T(23, 0), inner), 10000);
    // Close and the switch to other.db succeed once no read is running.
    EXPECT_TRUE(FDb.Close());
    EXPECT_TRUE(FDb.Open(other));
}

// The column load gives exactly what LoadRange gives, split by column, whatever size it is
// told to expect, and replaces what the columns held.
TEST_F(DatabaseTest, LoadRangeColumnsMatchesLoadRangeColumnByColumn)
{
    TRawDb raw(FPath);
    // Planted rows with odd content: comma and padded decimals, letters, an empty string, a value
    // too large for a double, a time with a letter in it, and a lower-case tag 'a'.
    raw.Exec("INSERT INTO pid_data (tag_name, ts, pv, sv, mv) VALUES "
             "('A', '2024-03-05 10:00:00', '1,5', ' 2.5 ', 'abc'), "
             "('A', '2024-03-05 10:00:01.250', '-3,25E2', '', 7), "
             "('A', '2024-03-05 10:00:02.000', 9e999, 0.1, 3), "
             "('A', '2024-03-05 10:30:00.000', 1, 2, 3), "
             "('A', '2024-03-05 10:00:0x.000', 4, 5, 6), "
             "('a', '2024-03-05 10:00:03.000', 8, 8, 8);");
    // 2500 rows every 0.25 s from 10:01, the last at 10:11:24.750. Tag A then holds 2505 rows in
    // all.
    for (int i = 0; i < 2500; ++i)
        FDb.InsertSnapshot("A", T(10, 1) + i * 0.25 / 86400, std::sin(i * 0.01) * 1e3 / 3, 50 + i % 7, i / 9.0);

    struct TCase {
        TDateTime From, To;
        qint64 Expected;
    };
    // The third field is only the size the call is told to expect: 0, too small, exact, huge or
    // unrelated. The results must not depend on it. The range from 10:00:01.250 to 10:30 leaves
    // out only the 10:00:00 row, giving 2504.
    const TCase cases[] = {
        {T(0, 0), T(23, 0), 0},       {T(0, 0), T(23, 0), 10},   {T(0, 0), T(23, 0), 2505},
        {T(0, 0), T(23, 0), 1000000}, {T(10, 0, 1, 250), T(10, 30), 2504}, {T(10, 30), T(10, 0), 5},
        {T(10, 0, 0, 1), T(10, 0, 2), 0},
    };
    for (const TCase &c : cases) {
        TDBSnapshotArray rows;
        const int n = FDb.LoadRange("A", c.From, c.To, rows);
        // The columns are prefilled with unequal sizes (3, 1, 2 and 4000). All of them must end
        // with exactly n entries.
        QVector<TDateTime> t{1, 2, 3};
        QVector<double> pv{1}, sv{1, 2}, mv(4000, 9.0);
        ASSERT_EQ(FDb.LoadRangeColumns("A", c.From, c.To, t, pv, sv, mv, c.Expected), n) << c.Expected;
        ASSERT_EQ(t.size(), n);
        ASSERT_EQ(pv.size(), n);
        ASSERT_EQ(sv.size(), n);
        ASSERT_EQ(mv.size(), n);
        for (int i = 0; i < n; ++i) {
            // Bit for bit: the same reading of every column.
            ASSERT_EQ(std::memcmp(&t[i], &rows[i].Time, sizeof(double)), 0) << i;
            ASSERT_EQ(std::memcmp(&pv[i], &rows[i].PV, sizeof(double)), 0) << i;
            ASSERT_EQ(std::memcmp(&sv[i], &rows[i].SV, sizeof(double)), 0) << i;
            ASSERT_EQ(std::memcmp(&mv[i], &rows[i].MV, sizeof(double)), 0) << i;
        }
    }
    QVector<TDateTime> t;
    QVector<double> pv, sv, mv;
    ASSERT_EQ(FDb.LoadRangeColumns("A", T(0, 0), T(23, 0), t, pv, sv, mv), 2505);
    // '1,5' reads as 1.5 and 'abc' reads as 0, the same as in LoadRange.
    EXPECT_EQ(pv[0], 1.5);
    EXPECT_EQ(mv[0], 0);
    EXPECT_EQ(t[1], T(10, 0, 1, 250));
    // SQLite turns 9e999 into an infinity, which reads as 0 as InfiniteStoredValuesReadAsZero
    // requires.
    EXPECT_EQ(pv[2], 0);
    // "10:00:0x" sorts after "10:00:02" because 'x' comes after '2', and before the 10:01 rows
    // because its minute is 00. That makes it the fourth row.
    EXPECT_EQ(t[3], 0);   // the unreadable time text, in its text order
    EXPECT_EQ(t.last(), T(10, 30));
    // Lower-case 'a' is a tag of its own, holding its single planted row.
    EXPECT_EQ(FDb.LoadRangeColumns("a", T(0, 0), T(23, 0), t, pv, sv, mv), 1);
    EXPECT_EQ(pv, QVector<double>{8});
}

TEST_F(DatabaseTest, LoadRangeColumnsOnAClosedStoreOrAFailingReadLeavesThemEmpty)
{
    AddSixRows("A");
    QVector<TDateTime> t{1};
    QVector<double> pv{1}, sv{1}, mv{1};
    // A view that fails while its rows are read, after the first one.
    TRawDb raw(FPath);
    // The renamed table is read through a view whose mv is abs of the smallest 64-bit integer for
    // rows with pv above 1. SQLite raises an integer overflow error for that, so the read fails on
    // the second row (pv 2) after the first has been read.
    raw.Exec("ALTER TABLE pid_data RENAME TO pid_rows;"
             "CREATE VIEW pid_data AS SELECT id, tag_name, ts, pv, sv, "
             "CASE WHEN pv > 1 THEN abs(-9223372036854775807 - 1) ELSE mv END AS mv FROM pid_rows;");
    EXPECT_THROW(FDb.LoadRangeColumns("A", T(0, 0), T(23, 0), t, pv, sv, mv, 6), EDatabaseError);
    // A read that fails partway leaves all four columns empty, rather than keeping the rows read
    // before the error.
    EXPECT_TRUE(t.isEmpty() && pv.isEmpty() && sv.isEmpty() && mv.isEmpty());
    // The statement was reset: nothing is left half read.
    t = {1};
    // A range holding only the 10:00 row (pv 1) reads without error, which shows the failed
    // statement was reset.
    EXPECT_EQ(FDb.LoadRangeColumns("A", T(10, 0), T(10, 0), t, pv, sv, mv), 1);
    FDb.Close();
    pv = {1};
    // On a closed store the call returns 0 and empties the columns.
    EXPECT_EQ(FDb.LoadRangeColumns("A", T(0, 0), T(23, 0), t, pv, sv, mv, 6), 0);
    EXPECT_TRUE(t.isEmpty() && pv.isEmpty() && sv.isEmpty() && mv.isEmpty());
}

TEST_F(DatabaseTest, UnreadableStoredTimesAndValues)
{
    TRawDb raw(FPath);
    // Odd texts are planted: a text MV of '7' reads as 7. 'zz-broken' sorts after every date text,
    // so it comes last and its time reads as 0.
    raw.Exec("INSERT INTO pid_data (tag_name, ts, pv, sv, mv) VALUES "
             "('A', '2024-03-05 10:00:00', '1,5', ' 2.5 ', 'abc'), "
             "('A', '2024-03-05 10:00:01.250', '-3,25E2', '', '7'), "
             "('A', 'zz-broken', 1, 2, 3);");
    TDBSnapshotArray rows;
    ASSERT_EQ(FDb.LoadLast("A", 10, rows), 3);
    EXPECT_EQ(rows[0].Time, T(10, 0));
    EXPECT_EQ(rows[0].PV, 1.5);
    EXPECT_EQ(rows[0].SV, 2.5);
    EXPECT_EQ(rows[0].MV, 0);
    EXPECT_EQ(rows[1].Time, T(10, 0, 1, 250));
    EXPECT_EQ(rows[1].PV, -325);
    EXPECT_EQ(rows[1].SV, 0);
    EXPECT_EQ(rows[1].MV, 7);
    EXPECT_EQ(rows[2].Time, 0);
    EXPECT_EQ(rows[2].PV, 1);
    TDBTagInfoArray infos;
    // A registration with an unreadable created_at still lists the tag. LastTime is 0 because the
    // greatest time text is 'zz-broken', while FirstTime comes from the readable first row.
    raw.Exec("INSERT INTO tags (tag_name, created_at) VALUES ('A', 'x');");
    ASSERT_EQ(FDb.GetTagInfos(infos), 1);
    EXPECT_EQ(infos[0].FirstTime, T(10, 0));
    EXPECT_EQ(infos[0].LastTime, 0);
    EXPECT_EQ(infos[0].RecordCount, 3);
}

// A number the store cannot write as text (an infinity planted by another program) is as
// unreadable as any other and reads as 0.
TEST_F(DatabaseTest, InfiniteStoredValuesReadAsZero)
{
    TRawDb raw(FPath);
    // 9e999 and -9e999 are infinities to SQLite, and 'Inf' and '-Inf' are text. All four read as
    // 0, while the finite MV values still read.
    raw.Exec("INSERT INTO pid_data (tag_name, ts, pv, sv, mv) VALUES "
             "('A', '2024-03-05 10:00:00.000', 9e999, -9e999, 2.5), "
             "('A', '2024-03-05 10:00:01.000', 'Inf', '-Inf', 7);");
    TDBSnapshotArray rows;
    ASSERT_EQ(FDb.LoadRange("A", T(0, 0), T(23, 0), rows), 2);
    for (const TDBSnapshot &r : rows) {
        EXPECT_EQ(r.PV, 0);
        EXPECT_EQ(r.SV, 0);
    }
    EXPECT_EQ(rows[0].MV, 2.5);
    EXPECT_EQ(rows[1].MV, 7);
}

TEST_F(DatabaseTest, TagInfosInByteOrderWithCountsAndTimes)
{
    // In UTF-8 byte order "B" (0x42) sorts before "b" (0x62), then "extra only", and then the
    // Cyrillic "Б", whose bytes start above 0x7F.
    FDb.InsertSnapshot("b", T(10, 5), 1, 1, 1);
    FDb.InsertSnapshot("B", T(10, 1), 1, 1, 1);
    FDb.InsertSnapshot("B", T(10, 2), 1, 1, 1);
    FDb.InsertSnapshot("B", T(10, 0), 1, 1, 1);
    FDb.InsertSnapshot("Б", T(10, 0), 1, 1, 1);
    // A tag with only an extra row is registered and listed with zero rows and zero times.
    FDb.InsertExtra("extra only", "KP", T(10, 0), 1);
    TDBTagInfoArray infos;
    ASSERT_EQ(FDb.GetTagInfos(infos), 4);
    EXPECT_EQ(infos[0].TagName, "B");
    EXPECT_EQ(infos[1].TagName, "b");
    EXPECT_EQ(infos[2].TagName, "extra only");
    EXPECT_EQ(infos[3].TagName, "Б");
    EXPECT_EQ(infos[0].RecordCount, 3);
    EXPECT_EQ(infos[0].FirstTime, T(10, 0));
    EXPECT_EQ(infos[0].LastTime, T(10, 2));
    EXPECT_EQ(infos[0].Description, "");
    EXPECT_EQ(infos[2].RecordCount, 0);
    EXPECT_EQ(infos[2].FirstTime, 0);
    EXPECT_EQ(infos[2].LastTime, 0);
}

// ---- deleting and counting ----

struct DeleteCase {
    const char *name;
    std::function<qint64(TVrelDatabase &)> count;    // rows the deletion is to remove, or -1
    std::function<qint64(TVrelDatabase &)> remove;   // returns the rows it reports removed
    // The minute lists expected afterwards for A and B, as TagTimes returns them.
    QStringList leftA, leftB;
};

TEST_F(DatabaseTest, DeletionsRemoveWhatTheirCountsCount)
{
    const QStringList all = {"10:00", "10:01", "10:02", "10:03", "10:04", "10:05"};
    // For example, DeleteRecords given 10:01, 10:04, 09:00 and 10:01 again removes two rows.
    // KeepLastN with a negative n removes everything, as 0 does, and with more than the tag holds
    // it removes nothing. The All variants treat B the same as A.
    const DeleteCase cases[] = {
        {"DeleteRecords", nullptr,
         [](TVrelDatabase &d) -> qint64 { return d.DeleteRecords("A", {T(10, 1), T(10, 4), T(9, 0), T(10, 1)}); },
         {"10:00", "10:02", "10:03", "10:05"}, all},
        {"DeleteRecords empty", nullptr, [](TVrelDatabase &d) -> qint64 { return d.DeleteRecords("A", {}); }, all, all},
        {"DeleteOlderThan", [](TVrelDatabase &d) { return d.CountTagOlderThan("A", T(10, 2)); },
         [](TVrelDatabase &d) -> qint64 { return d.DeleteOlderThan("A", T(10, 2)); },
         {"10:02", "10:03", "10:04", "10:05"}, all},
        {"DeleteRange", [](TVrelDatabase &d) { return d.CountTagRange("A", T(10, 1), T(10, 3)); },
         [](TVrelDatabase &d) -> qint64 { return d.DeleteRange("A", T(10, 1), T(10, 3)); },
         {"10:00", "10:04", "10:05"}, all},
        {"KeepLastN 2", nullptr, [](TVrelDatabase &d) -> qint64 { return d.KeepLastN("A", 2); }, {"10:04", "10:05"}, all},
        {"KeepLastN 0", nullptr, [](TVrelDatabase &d) -> qint64 { return d.KeepLastN("A", 0); }, {}, all},
        {"KeepLastN negative", nullptr, [](TVrelDatabase &d) -> qint64 { return d.KeepLastN("A", -3); }, {}, all},
        {"KeepLastN more than held", nullptr, [](TVrelDatabase &d) -> qint64 { return d.KeepLastN("A", 100); }, all, all},
        {"DeleteAllOlderThan", [](TVrelDatabase &d) { return d.CountAllOlderThan(T(10, 2)); },
         [](TVrelDatabase &d) -> qint64 { return d.DeleteAllOlderThan(T(10, 2)); },
         {"10:02", "10:03", "10:04", "10:05"}, {"10:02", "10:03", "10:04", "10:05"}},
        {"DeleteAllRange", [](TVrelDatabase &d) { return d.CountAllRange(T(10, 1), T(10, 3)); },
         [](TVrelDatabase &d) -> qint64 { return d.DeleteAllRange(T(10, 1), T(10, 3)); },
         {"10:00", "10:04", "10:05"}, {"10:00", "10:04", "10:05"}},
        {"KeepLastNEveryTag", nullptr, [](TVrelDatabase &d) -> qint64 { return d.KeepLastNEveryTag(1); }, {"10:05"}, {"10:05"}},
        {"WipeAll", [](TVrelDatabase &d) { return d.CountAll(); }, [](TVrelDatabase &d) -> qint64 { return d.WipeAll(); }, {}, {}},
        {"DeleteTag", [](TVrelDatabase &d) { return d.CountTag("A"); },
         [](TVrelDatabase &d) -> qint64 { return d.DeleteTag("A"); }, {}, all},
    };
    // Whatever the batch: one row, a few (windows of ids mixing the tags), all at once.
    const int oldBatch = TVrelDatabase::DeleteBatchRows;
    const auto restore = qScopeGuard([oldBatch] { TVrelDatabase::DeleteBatchRows = oldBatch; });
    // Every case runs with the default batch size, with one row per batch, and with four rows per
    // batch.
    for (const int batch : {oldBatch, 1, 4})
    for (const DeleteCase &c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(batch);
        TVrelDatabase::DeleteBatchRows = batch;
        FDb.WipeAll();
        AddSixRows("A");
        // B's ids run against its times.
        for (int m = 5; m >= 0; --m) FDb.InsertSnapshot("B", T(10, m), m + 1, 10.0 * (m + 1), -(m + 1.0));
        FDb.InsertExtra("A", "KP", T(10, 0), 1);
        FDb.InsertExtra("A", "KI", T(10, 0), 1);
        // before counts pid_data rows only, so removed and counted are compared with pid_data
        // alone.
        const qint64 before = FDb.CountAll();
        const qint64 counted = c.count ? c.count(FDb) : -1;
        const qint64 removed = c.remove(FDb);
        EXPECT_EQ(TagTimes("A"), c.leftA);
        EXPECT_EQ(TagTimes("B"), c.leftB);
        // pid_data rows only: the extra row gone with WipeAll and DeleteTag is not counted.
        EXPECT_EQ(removed, before - FDb.CountAll());
        if (counted >= 0) {
            EXPECT_EQ(counted, before - FDb.CountAll());
        }
        TRawDb raw(FPath);
        const bool extraGone = QByteArray(c.name) == "WipeAll" || QByteArray(c.name) == "DeleteTag";
        EXPECT_EQ(raw.Int("SELECT count(*) FROM tag_extra;"), extraGone ? 0 : 2);
        EXPECT_EQ(raw.Int("SELECT count(*) FROM tags WHERE tag_name = 'A';"),
                  QByteArray(c.name) == "DeleteTag" ? 0 : 1);
        if (QByteArray(c.name) == "DeleteTag") FDb.EnsureTag("A");
    }
}

struct LongDeletionCase {
    const char *name;
    std::function<qint64(TVrelDatabase &)> remove;
    qint64 removed;
};

// Expected removals with both tags holding six rows: 10:00 to 10:04 is five rows per tag and ten
// for both, WipeAll removes twelve, and DeleteTag("A") removes six.
const LongDeletionCase kLongDeletions[] = {
    {"DeleteOlderThan", [](TVrelDatabase &d) { return d.DeleteOlderThan("A", T(10, 5)); }, 5},
    {"DeleteRange", [](TVrelDatabase &d) { return d.DeleteRange("A", T(10, 0), T(10, 4)); }, 5},
    {"KeepLastN", [](TVrelDatabase &d) { return d.KeepLastN("A", 1); }, 5},
    {"DeleteAllOlderThan", [](TVrelDatabase &d) { return d.DeleteAllOlderThan(T(10, 5)); }, 10},
    {"DeleteAllRange", [](TVrelDatabase &d) { return d.DeleteAllRange(T(10, 0), T(10, 4)); }, 10},
    {"WipeAll", [](TVrelDatabase &d) { return d.WipeAll(); }, 12},
    {"DeleteTag", [](TVrelDatabase &d) { return d.DeleteTag("A"); }, 6},
};

// Between two batches the event loop runs: polls stored there are not the deletion's to
// remove (but those of a tag deleted whole), and nothing may close the store under it.
TEST_F(DatabaseTest, ALongDeletionTurnsBetweenItsBatches)
{
    const int oldBatch = TVrelDatabase::DeleteBatchRows;
    const auto restore = qScopeGuard([&] {
        TVrelDatabase::DeleteBatchRows = oldBatch;
        FDb.SetReadHook({});
    });
    // Batches of two rows make every deletion take several batches, so the hook runs between them.
    TVrelDatabase::DeleteBatchRows = 2;
    const QString other = FDir.filePath("other.db");
    // Each of these must be refused while a deletion is between batches: deleting other rows,
    // deleting a tag, closing, and switching files.
    const std::vector<std::pair<const char *, std::function<void()>>> refused = {
        {"records", [&] { FDb.DeleteRecords("B", {T(10, 0)}); }},
        {"deletion", [&] { FDb.DeleteTag("B"); }},
        {"close", [&] { FDb.Close(); }},
        {"switch", [&] { FDb.Open(other); }},
    };
    for (const LongDeletionCase &c : kLongDeletions) {
        SCOPED_TRACE(c.name);
        FDb.WipeAll();
        AddSixRows("A");
        AddSixRows("B");
        int turns = 0;
        FDb.SetReadHook([&] {
            for (const auto &r : refused) {
                SCOPED_TRACE(r.first);
                try {
                    r.second();
                    ADD_FAILURE() << "not refused";
                } catch (const EDatabaseError &e) {
                    EXPECT_TRUE(e.Message.startsWith(QStringLiteral("База данных занята удалением записей: ")))
                        << e.Message.toStdString();
                }
            }
            // A poll, at a time each deletion's condition takes.
            FDb.InsertSnapshot("A", T(10, 2, 30 + turns), 1, 2, 3);
            FDb.InsertExtra("A", "KP", T(10, 2, 30 + turns), 1);
            ++turns;
            return false;   // not asked: the deletion goes to its end
        });
        const bool whole = QByteArray(c.name) == "DeleteTag";
        const qint64 removed = c.remove(FDb);
        // DeleteTag also removes the rows polled meanwhile, so its count grows by the number of
        // turns. The other deletions leave polled rows in place.
        EXPECT_EQ(removed, c.removed + (whole ? turns : 0));
        FDb.SetReadHook({});
        EXPECT_GE(turns, 2);
        // For example, DeleteOlderThan removes five of twelve rows and leaves 7 + turns.
        EXPECT_EQ(FDb.CountAll(), 12 - c.removed + (whole ? 0 : turns));
        TRawDb raw(FPath);
        // WipeAll takes tag_extra after pid_data, with what was polled until then.
        if (QByteArray(c.name) != "WipeAll") {
            EXPECT_EQ(raw.Int("SELECT count(*) FROM tag_extra;"), whole ? 0 : turns);
        }
        EXPECT_TRUE(FDb.Opened());
        EXPECT_EQ(FDb.DbFileName(), FPath);
        EXPECT_FALSE(QFileInfo::exists(other));
        // With the hook cleared, the first polled row can be deleted normally.
        EXPECT_NO_THROW(FDb.DeleteRecords("A", {T(10, 2, 30)}));
        // Clears the polled extras so the next case starts without any.
        raw.Exec("DELETE FROM tag_extra;");
    }
}

// A deletion failing in a late batch stops there: the error passes on, what the batches
// before removed stays removed, and the store goes on.
TEST_F(DatabaseTest, ALongDeletionFailingLateKeepsWhatItRemoved)
{
    const int oldBatch = TVrelDatabase::DeleteBatchRows;
    const auto restore = qScopeGuard([&] { TVrelDatabase::DeleteBatchRows = oldBatch; });
    // Batches of two rows. The trigger aborts when A's 10:04 row is deleted, which falls in the
    // third batch of every deletion listed.
    TVrelDatabase::DeleteBatchRows = 2;
    TRawDb raw(FPath);
    for (const LongDeletionCase &c : kLongDeletions) {
        SCOPED_TRACE(c.name);
        FDb.WipeAll();
        AddSixRows("A");
        AddSixRows("B");
        ASSERT_TRUE(raw.Exec("CREATE TRIGGER late BEFORE DELETE ON pid_data WHEN old.ts = '2024-03-05 10:04:00.000' "
                             "AND old.tag_name = 'A' BEGIN SELECT RAISE(ABORT, 'late row kept'); END;"));
        try {
            c.remove(FDb);
            ADD_FAILURE() << "no error";
        } catch (const EDatabaseError &e) {
            // The trigger's message passes through unchanged as the error message.
            EXPECT_EQ(e.Message, "late row kept");
        }
        ASSERT_TRUE(raw.Exec("DROP TRIGGER late;"));
        // Batches of two: A's rows at 10:00 to 10:03 went first, B's come after A's.
        EXPECT_EQ(FDb.CountTag("A"), 2);
        EXPECT_EQ(FDb.CountTag("B"), 6);
        // Both registrations remain, A's included, even under DeleteTag.
        EXPECT_EQ(raw.Int("SELECT count(*) FROM tags;"), 2);
        // The store still writes after the failed deletion.
        FDb.InsertSnapshot("A", T(11, 0), 1, 2, 3);
        EXPECT_EQ(FDb.CountTag("A"), 3);
    }
}

TEST_F(DatabaseTest, TagInfosAfterDeletions)
{
    AddSixRows("A");
    AddSixRows("B");
    AddSixRows("C");
    // KeepLastN 0 empties A but keeps its registration, while DeleteTag drops B from the list
    // altogether.
    FDb.KeepLastN("A", 0);
    FDb.DeleteTag("B");
    TDBTagInfoArray infos;
    ASSERT_EQ(FDb.GetTagInfos(infos), 2);
    EXPECT_EQ(infos[0].TagName, "A");
    EXPECT_EQ(infos[0].RecordCount, 0);
    EXPECT_EQ(infos[0].FirstTime, 0);
    EXPECT_EQ(infos[1].TagName, "C");
    EXPECT_EQ(infos[1].RecordCount, 6);
    // WipeAll removes rows but not registrations, so A and C stay listed with zero counts.
    FDb.WipeAll();
    ASSERT_EQ(FDb.GetTagInfos(infos), 2);
    for (const TDBTagInfo &i : infos) EXPECT_EQ(i.RecordCount, 0) << i.TagName.toStdString();
}

TEST_F(DatabaseTest, CountsFollowTheirConditions)
{
    AddSixRows("A");
    AddSixRows("B");
    EXPECT_EQ(FDb.CountAll(), 12);
    EXPECT_EQ(FDb.CountTag("A"), 6);
    EXPECT_EQ(FDb.CountTag("C"), 0);
    // Older-than is strict: nothing is older than 10:00, and three rows (10:00 to 10:02) are older
    // than 10:03.
    EXPECT_EQ(FDb.CountTagOlderThan("A", T(10, 0)), 0);
    EXPECT_EQ(FDb.CountTagOlderThan("A", T(10, 3)), 3);
    EXPECT_EQ(FDb.CountTagRange("A", T(10, 0), T(10, 5)), 6);
    // Range bounds are inclusive and reversed bounds count 0. A single time present in both tags
    // counts 2.
    EXPECT_EQ(FDb.CountTagRange("A", T(10, 5), T(10, 0)), 0);
    EXPECT_EQ(FDb.CountAllOlderThan(T(10, 3)), 6);
    EXPECT_EQ(FDb.CountAllRange(T(10, 2), T(10, 2)), 2);
}

// ---- failing writes ----

TEST_F(DatabaseTest, WriteToALockedFileRaisesAndTheStoreRecovers)
{
    AddSixRows("A");
    TRawDb other(FPath);
    // BEGIN IMMEDIATE takes the write lock, so every write and deletion below throws.
    ASSERT_TRUE(other.Exec("BEGIN IMMEDIATE;"));
    EXPECT_THROW(FDb.InsertSnapshot("A", T(11, 0), 1, 2, 3), EDatabaseError);
    EXPECT_THROW(FDb.InsertExtra("A", "KP", T(11, 0), 1), EDatabaseError);
    EXPECT_THROW(FDb.DeleteOlderThan("A", T(10, 3)), EDatabaseError);
    EXPECT_THROW(FDb.DeleteRecords("A", {T(10, 0)}), EDatabaseError);
    EXPECT_THROW(FDb.DeleteTag("A"), EDatabaseError);
    EXPECT_THROW(FDb.WipeAll(), EDatabaseError);
    // Reading still works while another connection writes.
    EXPECT_EQ(FDb.CountTag("A"), 6);
    other.Exec("COMMIT;");
    // After the commit, writes work again: one row is added at 11:00 and one removed at 10:00,
    // leaving six.
    FDb.InsertSnapshot("A", T(11, 0), 1, 2, 3);
    FDb.DeleteRecords("A", {T(10, 0)});
    EXPECT_EQ(FDb.CountTag("A"), 6);
    EXPECT_EQ(other.Int("SELECT count(*) FROM pid_data;"), 6);
}

// Another process writes for a moment: a short hold is waited out, a long one still fails
// with SQLite's own error. The other writer lives on a thread of its own with its own
// connection and lets go after the given time.
TEST_F(DatabaseTest, ALockHeldForAMomentIsWaitedOut)
{
    // The scope is entered before the reopen so that the store's connection uses the test VFS and
    // its sleeps can be watched.
    TFaultVfsScope vfs;   // for its sleeps
    ASSERT_TRUE(FDb.Open(FPath));
    AddSixRows("A");
    // A moment: the other writer lets go at the store's first sleep of its wait, however long
    // the machine takes for it; else it holds the lock until the store gave up.
    int minute = 0;
    for (const bool waitedOut : {true, false}) {
        SCOPED_TRACE(waitedOut ? "let go at the first sleep" : "held");
        std::promise<void> locked, letGo, gone;
        // The writer has its own connection on another thread, so the store's busy wait really
        // sleeps while the lock is held.
        std::thread writer([&] {
            sqlite3 *db = nullptr;
            sqlite3_open_v2(FPath.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
            const int rc = sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
            locked.set_value();
            if (rc == SQLITE_OK) {
                letGo.get_future().wait();
                sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
            }
            sqlite3_close(db);
            gone.set_value();
        });
        locked.get_future().wait();
        bool first = true;
        // On the store's first sleep, in the waited-out case only, the writer is told to commit
        // and the hook waits until it has closed. Later sleeps, and every sleep in the held case,
        // do nothing.
        fault_vfs::OnSleep() = [&] {
            if (!std::exchange(first, false) || !waitedOut) return;
            letGo.set_value();
            gone.get_future().wait();
        };
        // A new minute each round keeps the two rounds' rows from colliding.
        const TDateTime t = T(11, ++minute);
        QString error;
        try {
            FDb.InsertSnapshot("A", t, 1, 2, 3);
        } catch (const EDatabaseError &e) {
            error = e.Message;
        }
        fault_vfs::OnSleep() = nullptr;
        // In the held case the writer is released only after the store has given up.
        if (!waitedOut) letGo.set_value();
        writer.join();
        EXPECT_FALSE(first);   // the store did wait
        if (waitedOut) {
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        } else {
            EXPECT_EQ(error, "database is locked");
        }
        TDBSnapshotArray rows;
        // The row exists only when the wait succeeded.
        EXPECT_EQ(FDb.LoadRange("A", t, t, rows), waitedOut ? 1 : 0);
    }
}

TEST_F(DatabaseTest, FailingStepInATransactionRollsBackEverything)
{
    AddSixRows("A");
    FDb.InsertExtra("A", "KP", T(10, 0), 1);
    TRawDb raw(FPath);
    // Planted triggers: one aborts any deletion from tags, the other aborts deleting the 10:03
    // row.
    raw.Exec("CREATE TRIGGER keep_tag BEFORE DELETE ON tags BEGIN SELECT RAISE(ABORT, 'tag kept'); END;"
             "CREATE TRIGGER keep_row BEFORE DELETE ON pid_data WHEN old.ts = '2024-03-05 10:03:00.000' "
             "BEGIN SELECT RAISE(ABORT, 'row kept'); END;");
    try {
        // Four times in one call: the abort at 10:03 rolls back all of them, so six rows remain.
        FDb.DeleteRecords("A", {T(10, 1), T(10, 2), T(10, 3), T(10, 4)});
        ADD_FAILURE() << "no error";
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.Message, "row kept");
    }
    EXPECT_EQ(TagTimes("A").size(), 6);
    raw.Exec("DROP TRIGGER keep_row;");
    // The rows go in batches, polls keep coming between them; the registration goes in one
    // transaction with the rows polled since, or none of these does.
    const int oldBatch = TVrelDatabase::DeleteBatchRows;
    TVrelDatabase::DeleteBatchRows = 2;
    int polls = 0;
    // Each hook call writes a new row for A at 11:00 plus that many seconds.
    FDb.SetReadHook([&] {
        FDb.InsertSnapshot("A", T(11, 0, polls++), 1, 2, 3);
        return true;
    });
    try {
        FDb.DeleteTag("A");
        ADD_FAILURE() << "no error";
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.Message, "tag kept");
    }
    FDb.SetReadHook({});
    TVrelDatabase::DeleteBatchRows = oldBatch;
    EXPECT_GE(polls, 2);
    // A's original rows and its extra are gone, but the polled rows stay. The abort on tags keeps
    // A's registration.
    EXPECT_EQ(FDb.CountTag("A"), polls);
    EXPECT_EQ(raw.Int("SELECT count(*) FROM tag_extra;"), 0);
    EXPECT_EQ(raw.Int("SELECT count(*) FROM tags WHERE tag_name = 'A';"), 1);
    // The connection is usable again and not stuck in a transaction.
    FDb.DeleteRecords("A", {T(11, 0)});
    EXPECT_EQ(raw.Int("SELECT count(*) FROM pid_data;"), polls - 1);
}

TEST_F(DatabaseTest, WriteToAReadOnlyFileRaises)
{
    AddSixRows("A");
    FDb.Close();
    // Makes the file read-only for owner and group.
    ASSERT_TRUE(QFile::setPermissions(FPath, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    QFile probe(FPath);
    // If the file still opens for writing, as it does for a user the permissions do not bind,
    // write permission is restored and the test is skipped.
    if (probe.open(QIODevice::ReadWrite)) {
        QFile::setPermissions(FPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        GTEST_SKIP() << "permissions do not bind this user";
    }
    ASSERT_TRUE(FDb.Open(FPath));
    EXPECT_THROW(FDb.InsertSnapshot("A", T(11, 0), 1, 2, 3), EDatabaseError);
    EXPECT_THROW(FDb.DeleteTag("A"), EDatabaseError);
    EXPECT_THROW(FDb.KeepLastN("A", 0), EDatabaseError);
    // Reading still works on the read-only file.
    EXPECT_EQ(FDb.CountTag("A"), 6);
    FDb.Close();
    // Write permission is restored so the temporary folder can be removed.
    QFile::setPermissions(FPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

TEST_F(DatabaseTest, SchemaOfAForeignFileIsNotTrusted)
{
    TRawDb raw(FPath);
    raw.Exec("CREATE TABLE spy (n); CREATE TRIGGER spy_insert AFTER INSERT ON pid_data BEGIN "
             "INSERT INTO spy SELECT count(*) FROM pragma_table_info('pid_data'); END;");
    FDb.Close();
    ASSERT_TRUE(FDb.Open(FPath));
    try {
        FDb.InsertSnapshot("A", T(10, 0), 1, 2, 3);
        ADD_FAILURE() << "the trigger ran";
    } catch (const EDatabaseError &e) {
        // The store's insert fails with SQLite's "unsafe use" error instead of running the
        // trigger, and spy stays empty.
        EXPECT_TRUE(e.Message.contains("unsafe use")) << e.Message.toStdString();
    }
    EXPECT_EQ(raw.Int("SELECT count(*) FROM spy;"), 0);
}

} // namespace

// ---- streamed reading and counted row deletion ----

namespace {

TEST_F(DatabaseTest, LoadAllChunkedHandsEveryRowOverInChunksWhateverItsTime)
{
    AddSixRows("A");
    AddSixRows("a");   // another tag: names compare exactly
    FDb.InsertSnapshot("A", EncodeDateTime(9999, 12, 31, 23, 59, 59), 99, 0, 0);   // far future
    FDb.InsertSnapshot("A", EncodeDateTime(1900, 1, 1), -7, 0, 0);                // long past
    // Eight rows, in time order. Chunk 3 gives chunks of 3, 3 and 2; chunk 100 gives one chunk of
    // 8.
    for (int chunk : {1, 3, 8, 100}) {
        QVector<int> sizes;
        QVector<double> pv;
        const qint64 n = FDb.LoadAllChunked("A", chunk, [&](const TDBSnapshotArray &ARows) {
            sizes << static_cast<int>(ARows.size());
            for (const TDBSnapshot &s : ARows) pv << s.PV;
        });
        EXPECT_EQ(n, 8) << chunk;
        EXPECT_EQ(pv, (QVector<double>{-7, 1, 2, 3, 4, 5, 6, 99})) << chunk;
        for (int i = 0; i < sizes.size(); ++i)
            EXPECT_EQ(sizes[i], i + 1 < sizes.size() ? chunk : 8 - chunk * (sizes.size() - 1)) << chunk;
    }
    int calls = 0;
    // For an unknown tag the callback is never called.
    EXPECT_EQ(FDb.LoadAllChunked("none", 10, [&](const TDBSnapshotArray &) { ++calls; }), 0);
    EXPECT_EQ(calls, 0);
}

TEST_F(DatabaseTest, LoadAllChunkedLetsAConsumerErrorThroughAndStaysUsable)
{
    AddSixRows("A");
    // The consumer's exception passes out of LoadAllChunked unchanged.
    EXPECT_THROW(FDb.LoadAllChunked("A", 2, [](const TDBSnapshotArray &) { throw std::runtime_error("disk"); }),
                 std::runtime_error);
    EXPECT_EQ(FDb.LoadAllChunked("A", 2, [](const TDBSnapshotArray &) {}), 6);
    FDb.InsertSnapshot("A", T(11, 0), 1, 1, 1);   // no read transaction was left open
    EXPECT_EQ(FDb.CountTag("A"), 7);
}

TEST_F(DatabaseTest, DeleteRecordsCountsTheRowsItMatched)
{
    AddSixRows("A");
    EXPECT_EQ(FDb.DeleteRecords("A", {T(10, 1), T(10, 4), T(9, 0), T(10, 1)}), 2);
    // A time one millisecond off matches nothing.
    EXPECT_EQ(FDb.DeleteRecords("A", {T(10, 2, 0, 1)}), 0);   // one millisecond off
    EXPECT_EQ(FDb.DeleteRecords("a", {T(10, 2)}), 0);
    EXPECT_EQ(FDb.DeleteRecords("A", {}), 0);
    EXPECT_EQ(FDb.CountTag("A"), 4);
}

// A file of another program in which one tag holds two rows with the same time: the unique
// indexes cannot be made, yet it opens, says so, loses nothing and gains no second copy.
TEST(DatabaseOldFiles, DuplicateTimesStillOpen)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("old.db");
    {
        TRawDb raw(path);
        // The same tables without the unique indexes, so that duplicate times can be planted.
        raw.Exec("CREATE TABLE tags (tag_name TEXT PRIMARY KEY NOT NULL, description TEXT NOT NULL DEFAULT '', "
                 "created_at TEXT NOT NULL);");
        raw.Exec("CREATE TABLE pid_data (id INTEGER PRIMARY KEY AUTOINCREMENT, tag_name TEXT NOT NULL, "
                 "ts TEXT NOT NULL, pv REAL NOT NULL DEFAULT 0, sv REAL NOT NULL DEFAULT 0, mv REAL NOT NULL DEFAULT 0);");
        raw.Exec("CREATE TABLE tag_extra (id INTEGER PRIMARY KEY AUTOINCREMENT, tag_name TEXT NOT NULL, "
                 "var_name TEXT NOT NULL, ts TEXT NOT NULL, value REAL NOT NULL DEFAULT 0);");
        raw.Exec("INSERT INTO tags VALUES ('A', 'old', '2024-03-05 09:00:00.000');");
        // Two rows for A at 10:00:00, and below two MOD extras at one time, make the unique
        // indexes impossible to build.
        raw.Exec("INSERT INTO pid_data (tag_name, ts, pv, sv, mv) VALUES "
                 "('A', '2024-03-05 10:00:00.000', 1, 1, 1), ('A', '2024-03-05 10:00:00.000', 2, 2, 2), "
                 "('A', '2024-03-05 10:00:01.000', 3, 3, 3);");
        raw.Exec("INSERT INTO tag_extra (tag_name, var_name, ts, value) VALUES "
                 "('A', 'MOD', '2024-03-05 10:00:00.000', 1), ('A', 'MOD', '2024-03-05 10:00:00.000', 2);");
    }
    TVrelDatabase db;
    ASSERT_TRUE(db.Open(path));
    EXPECT_TRUE(db.Opened());
    // Open succeeds, and OpenNotice names both tables and says nothing was deleted.
    EXPECT_TRUE(db.OpenNotice().contains("pid_data")) << db.OpenNotice().toStdString();
    EXPECT_TRUE(db.OpenNotice().contains("tag_extra"));
    EXPECT_TRUE(db.OpenNotice().contains("ничего не удалено"));
    EXPECT_EQ(db.CountTag("A"), 3);
    TDBSnapshotArray rows;
    EXPECT_EQ(db.LoadLast("A", 10, rows), 3);
    EXPECT_EQ(Times(rows).last(), "10:00:01.000");
    // Still one row per time for what the store writes.
    db.InsertSnapshot("A", T(10, 0, 1), 9, 9, 9);
    db.InsertSnapshot("A", T(10, 0, 2), 4, 4, 4);
    db.InsertSnapshot("A", T(10, 0, 2), 5, 5, 5);
    EXPECT_EQ(db.CountTag("A"), 4);
    EXPECT_EQ(db.LoadLast("A", 1, rows), 1);
    EXPECT_EQ(rows[0].PV, 4);
    db.Close();
    // A file that is in order opens without a notice.
    ASSERT_TRUE(db.Open(dir.filePath("new.db")));
    EXPECT_TRUE(db.OpenNotice().isEmpty());
    ASSERT_TRUE(db.Open(path));
    EXPECT_FALSE(db.OpenNotice().isEmpty());
    EXPECT_EQ(db.CountTag("A"), 4);
    db.Close();
    TRawDb raw(path);
    EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM tag_extra;"), 2);
    EXPECT_EQ(raw.Scalar("SELECT description FROM tags WHERE tag_name = 'A';"), "old");
}

// Every name under which the open file or its journals can be reached counts as the store's.
TEST(DatabaseOwnFiles, OwnFileByNameLinkAndJournal)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("h.db");
    TVrelDatabase db;
    EXPECT_FALSE(db.IsOwnFile(path));   // closed: nothing is its own
    ASSERT_TRUE(db.Open(path));
    db.InsertSnapshot("A", T(10, 0), 1, 1, 1);
    // A symbolic link to the open file. Names that reach the file through ".." or a link count as
    // its own, and so do the three journal names by name alone. Other extensions and other folders
    // do not.
    ASSERT_TRUE(QFile::link(path, dir.filePath("link.db")));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("sub")));
    const struct {
        QString Path;
        bool Own;
    } cases[] = {
        {path, true},
        {dir.filePath("sub/../h.db"), true},
        {dir.filePath("link.db"), true},
        {path + "-wal", true},
        {path + "-shm", true},
        {path + "-journal", true},   // not there: the name decides
        {dir.filePath("h.mrx"), false},
        {dir.filePath("h.db.csv"), false},
        {dir.filePath("sub/h.db"), false},
        {QString(), false},
    };
    for (const auto &c : cases) EXPECT_EQ(db.IsOwnFile(c.Path), c.Own) << c.Path.toStdString();
    db.Close();
    // After Close no name counts as the store's own.
    EXPECT_FALSE(db.IsOwnFile(path));
}

// A connection of another process on the file is seen; one's own closed file is not.
TEST(DatabaseOwnFiles, InUseElsewhereSeesAnotherProcess)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("h.db");
    {
        TVrelDatabase db;
        ASSERT_TRUE(db.Open(path));
        db.InsertSnapshot("A", T(10, 0), 1, 1, 1);
    }
    // Once the store is destroyed its file is not in use, and a missing file is not in use either.
    EXPECT_FALSE(TVrelDatabase::InUseElsewhere(path));
    EXPECT_FALSE(TVrelDatabase::InUseElsewhere(dir.filePath("missing.db")));
    QProcess peer;
    // The peer holds the file in "hold" mode for up to 60000 ms. Killing it frees the file again.
    peer.start(MOVRIX_DB_PEER, {"hold", path, "60000"});
    ASSERT_TRUE(peer.waitForReadyRead(30000));
    EXPECT_TRUE(TVrelDatabase::InUseElsewhere(path));
    peer.kill();
    peer.waitForFinished(30000);
    EXPECT_FALSE(TVrelDatabase::InUseElsewhere(path));
}

}  // namespace
