#include "store/uDatabase.h"
#include "store/uWalCheckpointer.h"
#include "store/uStoreErrorText.h"
#include "model/uTextUtils.h"

#include <sqlite3.h>
#include <QFile>
#include <QScopeGuard>
#include <QFileInfo>
#include <QStringList>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>
#include <limits>

TVrelDatabase *HistoryDB = nullptr;

namespace {
// Created before the main window and freed at exit, like the project.
struct HistoryLifetime {
    TVrelDatabase store;
    HistoryLifetime() { HistoryDB = &store; }
    ~HistoryLifetime() { HistoryDB = nullptr; }
} g_historyLifetime;

// The log first: a new file's tables are then made in it, with no sync for each statement.
const char *const SchemaStatements[] = {
    "PRAGMA journal_mode=WAL;",
    "PRAGMA synchronous=NORMAL;",
    "CREATE TABLE IF NOT EXISTS tags (  tag_name    TEXT PRIMARY KEY NOT NULL,  description TEXT NOT NULL DEFAULT '',  created_at  TEXT NOT NULL);",
    "CREATE TABLE IF NOT EXISTS pid_data (  id         INTEGER PRIMARY KEY AUTOINCREMENT,  tag_name   TEXT    NOT NULL,  ts         TEXT    NOT NULL,  pv         REAL    NOT NULL DEFAULT 0,  sv         REAL    NOT NULL DEFAULT 0,  mv         REAL    NOT NULL DEFAULT 0);",
    "CREATE INDEX IF NOT EXISTS idx_pid_tag_ts ON pid_data (tag_name, ts);",
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_pid_unique ON pid_data (tag_name, ts);",
    "CREATE TABLE IF NOT EXISTS tag_extra (  id       INTEGER PRIMARY KEY AUTOINCREMENT,  tag_name TEXT NOT NULL,  var_name TEXT NOT NULL,  ts       TEXT NOT NULL,  value    REAL NOT NULL DEFAULT 0);",
    "CREATE INDEX IF NOT EXISTS idx_tag_extra_lookup ON tag_extra (tag_name, var_name, ts);",
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_tag_extra_unique ON tag_extra (tag_name, var_name, ts);",
};

// Positions in SchemaStatements of the two unique indexes.
const int UniquePidIndex = 5, UniqueExtraIndex = 8;

const int BusyTimeoutMs = 300;

#define SNAPSHOT_COLUMNS "SELECT ts, pv, sv, mv FROM pid_data "

// Indexed by TVrelDatabase::TStmt. Every value is a bound parameter.
const char *const StatementTexts[] = {
    "INSERT OR IGNORE INTO tags (tag_name, description, created_at) VALUES (?1, '', ?2);",
    // The check holds the rule of one row per tag and time also in a file whose unique index
    // could not be made (rows of another program, see Open).
    "INSERT OR IGNORE INTO pid_data (tag_name, ts, pv, sv, mv) SELECT ?1, ?2, ?3, ?4, ?5 "
    "WHERE NOT EXISTS (SELECT 1 FROM pid_data WHERE tag_name = ?1 AND ts = ?2);",
    "INSERT OR REPLACE INTO tag_extra (tag_name, var_name, ts, value) VALUES (?1, ?2, ?3, ?4);",
    SNAPSHOT_COLUMNS "WHERE tag_name = ?1 AND ts >= ?2 AND ts <= ?3 ORDER BY ts ASC;",
    SNAPSHOT_COLUMNS "WHERE tag_name = ?1 ORDER BY ts DESC LIMIT ?2;",
    SNAPSHOT_COLUMNS "WHERE tag_name = ?1 AND ts >= ?2 ORDER BY ts ASC LIMIT ?3;",
    SNAPSHOT_COLUMNS "WHERE tag_name = ?1 AND ts < ?2 ORDER BY ts DESC LIMIT 1;",
    SNAPSHOT_COLUMNS "WHERE tag_name = ?1 ORDER BY ts ASC;",
    // Per-tag subqueries give what a grouped left join gives, but MIN and MAX come straight
    // from the (tag_name, ts) index instead of a walk over every row.
    "SELECT t.tag_name AS tag_name, t.description AS description, "
    "(SELECT MIN(p.ts) FROM pid_data p WHERE p.tag_name = t.tag_name) AS first_ts, "
    "(SELECT MAX(p.ts) FROM pid_data p WHERE p.tag_name = t.tag_name) AS last_ts, "
    "(SELECT COUNT(*) FROM pid_data p WHERE p.tag_name = t.tag_name) AS rec_cnt "
    "FROM tags t ORDER BY t.tag_name ASC;",
    "DELETE FROM pid_data WHERE tag_name = ?1 AND ts = ?2;",
    // Long deletions go in batches (see DeleteByLimit and DeleteByWindows): ?9 is the
    // batch's number of rows and ?7 the last id to take, or ?8 and ?9 bound a window of ids.
    "DELETE FROM pid_data WHERE id IN (SELECT id FROM pid_data WHERE tag_name = ?1 AND ts < ?2 AND id <= ?7 LIMIT ?9);",
    "DELETE FROM pid_data WHERE id IN "
    "(SELECT id FROM pid_data WHERE tag_name = ?1 AND ts >= ?2 AND ts <= ?3 AND id <= ?7 LIMIT ?9);",
    // The rows from the newest past the N kept of the tag on, which ?2 and ?6 name (ts, id).
    "SELECT ts, id FROM pid_data WHERE tag_name = ?1 ORDER BY ts DESC, id DESC LIMIT 1 OFFSET ?2;",
    "DELETE FROM pid_data WHERE id IN "
    "(SELECT id FROM pid_data WHERE tag_name = ?1 AND ts <= ?2 AND (ts < ?2 OR id <= ?6) AND id <= ?7 LIMIT ?9);",
    // No index leads to a time of every tag: these walk windows of ids, each scanned once.
    "DELETE FROM pid_data WHERE id >= ?8 AND id <= ?9 AND ts < ?1;",
    "DELETE FROM pid_data WHERE id >= ?8 AND id <= ?9 AND ts >= ?1 AND ts <= ?2;",
    "SELECT id FROM pid_data WHERE id >= ?1 ORDER BY id LIMIT 1 OFFSET ?2;",
    "SELECT max(id) FROM pid_data;",
    "SELECT max(id) FROM tag_extra;",
    "DELETE FROM pid_data WHERE id IN (SELECT id FROM pid_data WHERE id <= ?7 LIMIT ?9);",
    "DELETE FROM tag_extra WHERE id IN (SELECT id FROM tag_extra WHERE id <= ?7 LIMIT ?9);",
    "DELETE FROM pid_data WHERE id IN (SELECT id FROM pid_data WHERE tag_name = ?1 AND id <= ?7 LIMIT ?9);",
    "DELETE FROM tag_extra WHERE id IN (SELECT id FROM tag_extra WHERE tag_name = ?1 AND id <= ?7 LIMIT ?9);",
    "DELETE FROM tags WHERE tag_name = ?1;",
    "SELECT COUNT(*) AS cnt FROM pid_data WHERE tag_name = ?1;",
    "SELECT COUNT(*) AS cnt FROM pid_data WHERE tag_name = ?1 AND ts < ?2;",
    "SELECT COUNT(*) AS cnt FROM pid_data WHERE tag_name = ?1 AND ts >= ?2 AND ts <= ?3;",
    "SELECT COUNT(*) AS cnt FROM pid_data WHERE ts < ?1;",
    "SELECT COUNT(*) AS cnt FROM pid_data WHERE ts >= ?1 AND ts <= ?2;",
    "SELECT COUNT(*) AS cnt FROM pid_data;",
    "BEGIN TRANSACTION;",
    "BEGIN IMMEDIATE;",
    "COMMIT;",
    "ROLLBACK;",
};

// Resets the statement however the operation ends, so the next use starts clean and no
// read transaction is left open.
struct TStmtUse {
    sqlite3_stmt *S;
    ~TStmtUse()
    {
        sqlite3_reset(S);
        sqlite3_clear_bindings(S);
    }
};

void BindText(sqlite3_stmt *S, int AIndex, const QString &AText)
{
    const QByteArray b = AText.toUtf8();
    sqlite3_bind_text(S, AIndex, b.constData(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
}

void BindTime(sqlite3_stmt *S, int AIndex, TDateTime AValue)
{
    BindText(S, AIndex, TVrelDatabase::DateTimeToDb(AValue));
}

// A stored value keeps what its number text would: at most 15 significant digits. A value
// without a number text is refused before anything is written.
double DbValue(double AValue)
{
    if (!std::isfinite(AValue))
        throw EDatabaseError(QStringLiteral("Значение не является конечным числом: %1")
                                 .arg(FloatToStrDot(AValue)));
    double r;
    return TryStrToFloatDot(FloatToStrDot(AValue), r) ? r : AValue;
}

QString ColumnText(sqlite3_stmt *S, int ACol)
{
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(S, ACol));
    return p ? QString::fromUtf8(p, sqlite3_column_bytes(S, ACol)) : QString();
}

TDateTime ColumnTime(sqlite3_stmt *S, int ACol)
{
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(S, ACol));
    TDateTime r = 0;
    if (!p || !TryStrToDateTimeFixed(QByteArrayView(p, sqlite3_column_bytes(S, ACol)), r)) return 0;
    return r;
}

// Numbers stored as numbers are taken as they are; text goes through the number text rule.
// An infinity (only another program can have stored one) has no number text: it reads as 0.
double ColumnValue(sqlite3_stmt *S, int ACol)
{
    switch (sqlite3_column_type(S, ACol)) {
    case SQLITE_FLOAT: {
        const double v = sqlite3_column_double(S, ACol);
        return std::isfinite(v) ? v : 0;
    }
    case SQLITE_INTEGER:
        return sqlite3_column_double(S, ACol);
    default:
        return TVrelDatabase::FieldToFloat(ColumnText(S, ACol));
    }
}
} // namespace

// Marks the statement a read steps while its hook may run foreign code (a progress turn:
// polls, timers, a close request); nothing of that code may close the store under it.
struct THookedRead {
    // AForeign: the read hands its rows to a callback, which is foreign code as a hook is.
    THookedRead(TVrelDatabase &ADB, sqlite3_stmt *AStmt, bool AForeign = false) : DB(ADB), Outer(ADB.FHookedStmt)
    {
        if ((AForeign || DB.FReadHook) && !Outer) DB.FHookedStmt = AStmt;
    }
    ~THookedRead() { DB.FHookedStmt = Outer; }
    TVrelDatabase &DB;
    sqlite3_stmt *Outer;
};

TVrelDatabase::TVrelDatabase() = default;

void TVrelDatabase::RefuseWhileHookedRead(const QString &AWhat) const
{
    if (FHookedStmt)
        throw EDatabaseError(QStringLiteral("База данных занята чтением истории: ") + AWhat +
                             QStringLiteral(" сейчас нельзя."));
}

void TVrelDatabase::RefuseWhileDeleting(const QString &AWhat) const
{
    if (FDeleting)
        throw EDatabaseError(QStringLiteral("База данных занята удалением записей: ") + AWhat +
                             QStringLiteral(" сейчас нельзя."));
}

TVrelDatabase::~TVrelDatabase()
{
    try {
        Close();
    } catch (...) {
    }
    FinalizeAll();
}

QString TVrelDatabase::DateTimeToDb(TDateTime AValue)
{
    return FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss.zzz"), AValue);
}

TDateTime TVrelDatabase::DbToDateTime(const QString &AText)
{
    TDateTime r = 0;
    return TryStrToDateTimeFixed(QStringView(AText), r) ? r : 0;
}

double TVrelDatabase::FieldToFloat(const QString &AText)
{
    QString t = TrimCtl(AText);
    if (t.isEmpty()) return 0;
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    double r;
    return TryStrToFloatDot(t, r) ? r : 0;
}

// ---- connection ----

bool TVrelDatabase::Open(const QString &AFileName, bool ANoFollow)
{
    RefuseWhileHookedRead(QStringLiteral("открыть другой файл"));
    RefuseWhileDeleting(QStringLiteral("открыть другой файл"));
    Close();
    FinalizeAll();
    FDbFileName = AFileName;
    // SQLite's reason in Russian, its own text after it.
    auto fail = [&](int ACode, const QString &ACause) {
        FinalizeAll();
        FOpened = false;
        return EDatabaseError(
            QStringLiteral("Ошибка открытия БД \"%1\": %2").arg(AFileName, StoreReasonText(ACode, ACause)), ACode, true);
    };
    QByteArray name = AFileName.toUtf8();
    // This SQLite reads "file:" names as URIs; a relative name must stay a plain path.
    if (name.startsWith("file:")) name.prepend("./");
    // One thread uses the connection, so it needs no locking of its own.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (ANoFollow) flags |= SQLITE_OPEN_NOFOLLOW;
    int rc = sqlite3_open_v2(name.constData(), &FDataset, flags, nullptr);
    if (rc != SQLITE_OK)
        throw fail(rc, FDataset ? QString::fromUtf8(sqlite3_errmsg(FDataset))
                                : QString::fromUtf8(sqlite3_errstr(rc)));
    // A file that comes with a project may have been made by anyone.
    if (sqlite3_db_config(FDataset, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) != SQLITE_OK
        || sqlite3_db_config(FDataset, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr) != SQLITE_OK)
        throw fail(sqlite3_extended_errcode(FDataset), QString::fromUtf8(sqlite3_errmsg(FDataset)));
    // Another process holding the file for a moment (a backup, the sqlite3 shell) is waited
    // out; the wait stays short because every call comes from the GUI thread.
    FBusyTimeoutMs = BusyTimeoutMs;
    InstallBusyWait();
    FOpened = true;
    FOpenNotice.clear();
    for (int i = 0; i < int(std::size(SchemaStatements)); ++i) {
        sqlite3_stmt *s = nullptr;
        rc = sqlite3_prepare_v2(FDataset, SchemaStatements[i], -1, &s, nullptr);
        if (rc == SQLITE_OK)
            while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            }
        // A file written by another program may hold two rows of one tag and time: it is
        // opened as it is, and nothing of it is deleted unasked.
        if ((rc & 0xff) == SQLITE_CONSTRAINT && (i == UniquePidIndex || i == UniqueExtraIndex)) {
            sqlite3_finalize(s);
            FOpenNotice += QStringLiteral("%1В БД \"%2\" в таблице %3 есть строки одного тега с одинаковым временем: "
                                          "уникальный индекс не создан, база открыта с ними, ничего не удалено.")
                               .arg(FOpenNotice.isEmpty() ? QString() : QStringLiteral(" "), AFileName,
                                    QLatin1String(i == UniquePidIndex ? "pid_data" : "tag_extra"));
            continue;
        }
        if (rc != SQLITE_OK && rc != SQLITE_DONE) {
            const QString cause = QString::fromUtf8(sqlite3_errmsg(FDataset));
            const int code = sqlite3_extended_errcode(FDataset);
            sqlite3_finalize(s);
            throw fail(code, cause);
        }
        sqlite3_finalize(s);
    }
    // An empty log starts here, with its sync, rather than in the first poll's commit; a file
    // that cannot be written or is locked just goes without (no wait).
    sqlite3_busy_timeout(FDataset, 0);
    TWalCheckpointer::StartLog(FDataset);
    InstallBusyWait();
    FCheckpointName = name;
    FCheckpointFlags = flags & ~SQLITE_OPEN_CREATE;
    StartCheckpointer();
    return true;
}

TVrelDatabase::TPreparedFile::TPreparedFile(const QString &AFileName)
{
    QByteArray name = AFileName.toUtf8();
    if (name.startsWith("file:")) name.prepend("./");
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(name.constData(), &FDb, flags, nullptr) != SQLITE_OK
        || sqlite3_db_config(FDb, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) != SQLITE_OK
        || sqlite3_db_config(FDb, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr) != SQLITE_OK)
        return;
    // What fails here (an index kept from being made, a lock) Open meets again and tells.
    for (const char *statement : SchemaStatements) sqlite3_exec(FDb, statement, nullptr, nullptr, nullptr);
    TWalCheckpointer::StartLog(FDb);
}

TVrelDatabase::TPreparedFile::~TPreparedFile() { sqlite3_close_v2(FDb); }

void TVrelDatabase::StartCheckpointer()
{
    FCheckpointer = std::make_unique<TWalCheckpointer>(FDataset, FCheckpointName, FCheckpointFlags);
}

void TVrelDatabase::EndCheckpointer(const std::function<void()> &ATurn)
{
    if (!FCheckpointer) return;
    // Its snapshot stays: with no reader the store's next commit could start the log over,
    // and sync it, on this thread.
    FCheckpointer->AskToEnd(true);
    while (!FCheckpointer->WaitEnded(10))
        if (ATurn) ATurn();
    LetGoOfAnchor();
    FAnchor = FCheckpointer->TakeAnchor();
    FCheckpointer.reset();
}

void TVrelDatabase::ResumeCheckpointer()
{
    if (FOpened && !FCheckpointer) StartCheckpointer();
    LetGoOfAnchor();
}

void TVrelDatabase::LetGoOfAnchor()
{
    if (FAnchor) sqlite3_close_v2(FAnchor);
    FAnchor = nullptr;
}

void TVrelDatabase::InstallBusyWait()
{
    sqlite3_busy_handler(
        FDataset,
        [](void *ASelf, int ACount) {
            auto *self = static_cast<TVrelDatabase *>(ASelf);
            return TWalCheckpointer::WaitForLock(self->FDataset, ACount, self->FBusyTimeoutMs, self->FCheckpointer.get(),
                                                 self->FWriting, self->FOwnLockWaits, self->FMetOwnLock);
        },
        this);
}

namespace {
bool SameNode(const struct stat &A, const QString &APath)
{
    struct stat b {};
    return ::stat(QFile::encodeName(APath).constData(), &b) == 0 && A.st_dev == b.st_dev && A.st_ino == b.st_ino;
}
} // namespace

bool TVrelDatabase::IsOwnFile(const QString &APath) const
{
    if (!FOpened || APath.isEmpty()) return false;
    const QStringList own = {FDbFileName, FDbFileName + QStringLiteral("-wal"), FDbFileName + QStringLiteral("-shm"),
                             FDbFileName + QStringLiteral("-journal")};
    struct stat st {};
    if (::stat(QFile::encodeName(APath).constData(), &st) == 0) {
        for (const QString &f : own)
            if (SameNode(st, f)) return true;
        return false;
    }
    // Not there yet (a journal comes and goes): the name decides.
    const QFileInfo fi(APath);
    const QString dir = QFileInfo(fi.absolutePath()).canonicalFilePath();
    for (const QString &f : own) {
        const QFileInfo o(f);
        if (o.fileName() == fi.fileName() && QFileInfo(o.absolutePath()).canonicalFilePath() == dir) return true;
    }
    return false;
}

bool TVrelDatabase::InUseElsewhere(const QString &AFileName)
{
    // Only a file this process holds no connection on may be looked at: closing the descriptor
    // used here would drop every lock of such a connection.
    auto locked = [](const QString &APath, off_t AStart, off_t ALength) {
        const int fd = ::open(QFile::encodeName(APath).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return false;
        struct flock l {};
        l.l_type = F_WRLCK;
        l.l_whence = SEEK_SET;
        l.l_start = AStart;
        l.l_len = ALength;
        const bool taken = ::fcntl(fd, F_GETLK, &l) == 0 && l.l_type != F_UNLCK;
        ::close(fd);
        return taken;
    };
    // A connection in WAL mode holds a read lock on the -shm "DMS" byte while it is open; in
    // the other modes its locks sit at the lock bytes of the main file.
    return locked(AFileName + QStringLiteral("-shm"), 128, 1) || locked(AFileName, 0x40000000, 512 + 2);
}

int TVrelDatabase::SetBusyTimeout(int AMs)
{
    const int old = FBusyTimeoutMs;
    FBusyTimeoutMs = AMs;
    return old;
}

// The thread's snapshot would keep the log from being emptied: it ends for the while.
bool TVrelDatabase::Checkpoint() { return CheckpointWithin(-1); }

bool TVrelDatabase::CheckpointWithin(int AMs)
{
    if (!FOpened) return true;
    FCheckpointer.reset();
    LetGoOfAnchor();
    const bool folded = FoldWithin(AMs);
    StartCheckpointer();
    return folded;
}

bool TVrelDatabase::FoldWithin(int AMs)
{
    const bool folded = TWalCheckpointer::FoldAndEmpty(FDataset, AMs);
    InstallBusyWait();
    return folded;
}

bool TVrelDatabase::CheckpointRunning() const { return FCheckpointer && FCheckpointer->Busy(); }

void TVrelDatabase::RequestCheckpoint()
{
    if (FOpened && FCheckpointer) FCheckpointer->Request();
}

bool TVrelDatabase::CheckpointIdle(int AMs)
{
    return !FCheckpointer || FCheckpointer->WaitIdle(AMs);
}

bool TVrelDatabase::Close()
{
    if (!FOpened) return true;
    RefuseWhileHookedRead(QStringLiteral("закрыть её"));
    RefuseWhileDeleting(QStringLiteral("закрыть её"));
    // The thread's checkpoint waits for no lock, so joining it waits at most for its copy.
    FCheckpointer.reset();
    LetGoOfAnchor();
    const bool folded = FoldWithin(CloseLockWaitMs);
    FOpened = false;
    FinalizeAll();
    return folded;
}

void TVrelDatabase::FinalizeAll()
{
    FCheckpointer.reset();
    LetGoOfAnchor();
    for (auto &s : FStmts) {
        sqlite3_finalize(s);
        s = nullptr;
    }
    if (FDataset) {
        // The last connection to close folds the log in and removes -wal and -shm.
        if (sqlite3_close(FDataset) != SQLITE_OK) sqlite3_close_v2(FDataset);
        FDataset = nullptr;
    }
}

sqlite3_stmt *TVrelDatabase::Prepared(TStmt AStmt)
{
    static_assert(std::size(StatementTexts) == sStmtCount);
    sqlite3_stmt *&s = FStmts[AStmt];
    if (s && s == FHookedStmt) RefuseWhileHookedRead(QStringLiteral("этот запрос уже выполняется, начать его снова"));
    if (!s && sqlite3_prepare_v3(FDataset, StatementTexts[AStmt], -1, SQLITE_PREPARE_PERSISTENT, &s,
                                 nullptr) != SQLITE_OK) {
        sqlite3_finalize(s);
        s = nullptr;
        RaiseLastError();
    }
    return s;
}

void TVrelDatabase::RaiseLastError() const
{
    throw EDatabaseError(QString::fromUtf8(sqlite3_errmsg(FDataset)), sqlite3_extended_errcode(FDataset));
}

void TVrelDatabase::RunToEnd(sqlite3_stmt *AStmt)
{
    int rc;
    while ((rc = sqlite3_step(AStmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) RaiseLastError();
}

qint64 TVrelDatabase::RunCount(sqlite3_stmt *AStmt)
{
    TStmtUse use{AStmt};
    const int rc = sqlite3_step(AStmt);
    if (rc == SQLITE_DONE) return 0;
    if (rc != SQLITE_ROW) RaiseLastError();
    return sqlite3_column_int64(AStmt, 0);
}

int TVrelDatabase::ReadSnapshots(sqlite3_stmt *AStmt, TDBSnapshotArray &AResult)
{
    TStmtUse use{AStmt};
    THookedRead hooked(*this, AStmt);
    int rc;
    while ((rc = sqlite3_step(AStmt)) == SQLITE_ROW) {
        AResult.append(TDBSnapshot{ColumnTime(AStmt, 0), ColumnValue(AStmt, 1), ColumnValue(AStmt, 2),
                                   ColumnValue(AStmt, 3)});
        if (!ReadGoesOn(int(AResult.size()))) return static_cast<int>(AResult.size());
    }
    if (rc != SQLITE_DONE) {
        AResult.clear();
        RaiseLastError();
    }
    return static_cast<int>(AResult.size());
}

TVrelDatabase::TReadHook TVrelDatabase::SetReadHook(TReadHook AHook)
{
    std::swap(FReadHook, AHook);
    return AHook;
}

template <class F>
void TVrelDatabase::InTransaction(F ABody, TStmt ABegin)
{
    {
        sqlite3_stmt *s = Prepared(ABegin);
        TStmtUse use{s};
        RunToEnd(s);
    }
    try {
        ABody();
        sqlite3_stmt *s = Prepared(sCommit);
        TStmtUse use{s};
        RunToEnd(s);
    } catch (...) {
        if (!sqlite3_get_autocommit(FDataset)) {
            try {
                sqlite3_stmt *s = Prepared(sRollback);
                TStmtUse use{s};
                RunToEnd(s);
            } catch (...) {
            }
        }
        throw;
    }
}

// ---- writing ----

void TVrelDatabase::EnsureTag(const QString &ATagName)
{
    if (!FOpened) return;
    sqlite3_stmt *s = Prepared(sEnsureTag);
    TStmtUse use{s};
    BindText(s, 1, ATagName);
    BindTime(s, 2, NowDateTime());
    RunToEnd(s);
}

void TVrelDatabase::WriteTransaction(const std::function<void()> &ABody)
{
    if (!FOpened) return;
    // A poll during a long deletion goes in: the deletion's batches wait for the thread instead.
    if (!FDeleting && FCheckpointer && FCheckpointer->HoldsWrites()) throw EDatabaseDeferred();
    FWriting = true;
    FMetOwnLock = false;
    const auto over = qScopeGuard([this] { FWriting = false; });
    try {
        InTransaction(ABody, sBeginImmediate);
    } catch (const EDatabaseError &) {
        if (FMetOwnLock) throw EDatabaseDeferred();
        // A full disk, say: the log is folded and cut back as soon as it can be.
        if (FCheckpointer) FCheckpointer->WriteFailed();
        throw;
    }
}

void TVrelDatabase::InsertSnapshot(const QString &ATagName, TDateTime ATime, double APV, double ASV,
                                   double AMV)
{
    if (!FOpened) return;
    const double pv = DbValue(APV), sv = DbValue(ASV), mv = DbValue(AMV);
    EnsureTag(ATagName);
    sqlite3_stmt *s = Prepared(sInsertSnapshot);
    TStmtUse use{s};
    BindText(s, 1, ATagName);
    BindTime(s, 2, ATime);
    sqlite3_bind_double(s, 3, pv);
    sqlite3_bind_double(s, 4, sv);
    sqlite3_bind_double(s, 5, mv);
    RunToEnd(s);
}

void TVrelDatabase::InsertExtra(const QString &ATagName, const QString &AVarName, TDateTime ATime,
                                double AValue)
{
    if (!FOpened) return;
    const double v = DbValue(AValue);
    EnsureTag(ATagName);
    sqlite3_stmt *s = Prepared(sInsertExtra);
    TStmtUse use{s};
    BindText(s, 1, ATagName);
    BindText(s, 2, AVarName);
    BindTime(s, 3, ATime);
    sqlite3_bind_double(s, 4, v);
    RunToEnd(s);
}

// ---- reading ----

int TVrelDatabase::LoadRange(const QString &ATagName, TDateTime AFrom, TDateTime ATo,
                             TDBSnapshotArray &AResult)
{
    AResult.clear();
    if (!FOpened) return 0;
    sqlite3_stmt *s = Prepared(sLoadRange);
    BindText(s, 1, ATagName);
    BindTime(s, 2, AFrom);
    BindTime(s, 3, ATo);
    AResult.reserve(1024);
    const int n = ReadSnapshots(s, AResult);
    AResult.squeeze();
    return n;
}

int TVrelDatabase::LoadRangeColumns(const QString &ATagName, TDateTime AFrom, TDateTime ATo,
                                    QVector<TDateTime> &ATimes, QVector<double> &APV,
                                    QVector<double> &ASV, QVector<double> &AMV, qint64 AExpectedRows)
{
    QVector<double> *const cols[4] = {&ATimes, &APV, &ASV, &AMV};
    for (QVector<double> *c : cols) c->clear();
    if (!FOpened) return 0;
    sqlite3_stmt *s = Prepared(sLoadRange);
    TStmtUse use{s};
    THookedRead hooked(*this, s);
    BindText(s, 1, ATagName);
    BindTime(s, 2, AFrom);
    BindTime(s, 3, ATo);
    const qsizetype cap = AExpectedRows > 0 ? qsizetype(std::min<qint64>(AExpectedRows, INT_MAX)) : 1024;
    for (QVector<double> *c : cols) c->reserve(cap);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        ATimes.append(ColumnTime(s, 0));
        APV.append(ColumnValue(s, 1));
        ASV.append(ColumnValue(s, 2));
        AMV.append(ColumnValue(s, 3));
        if (!ReadGoesOn(int(ATimes.size()))) break;
    }
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
        for (QVector<double> *c : cols) c->clear();
        RaiseLastError();
    }
    return static_cast<int>(ATimes.size());
}

int TVrelDatabase::LoadLast(const QString &ATagName, int AN, TDBSnapshotArray &AResult)
{
    AResult.clear();
    if (!FOpened) return 0;
    if (AN < 0)
        throw EDatabaseError(QStringLiteral("Недопустимое число записей: %1").arg(AN));
    if (AN == 0) return 0;
    sqlite3_stmt *s = Prepared(sLoadLast);
    BindText(s, 1, ATagName);
    sqlite3_bind_int64(s, 2, AN);
    // Sized from the rows read, not from N: a large limit over a short history allocates
    // only what the rows take (the array grows by doubling past its first chunk).
    AResult.reserve(std::min(AN, 1 << 16));
    const int n = ReadSnapshots(s, AResult);
    if (AResult.capacity() > 2 * qsizetype(n) + 1024) AResult.squeeze();
    // Rows come newest first; the caller gets them oldest first.
    std::reverse(AResult.begin(), AResult.end());
    return n;
}

int TVrelDatabase::LoadFromOrBefore(const QString &ATagName, int AN, TDateTime ATime,
                                    TDBSnapshotArray &AResult)
{
    AResult.clear();
    if (!FOpened) return 0;
    sqlite3_stmt *s = Prepared(sLoadFrom);
    BindText(s, 1, ATagName);
    BindTime(s, 2, ATime);
    sqlite3_bind_int64(s, 3, AN <= 0 ? 1 : AN);
    if (ReadSnapshots(s, AResult) > 0) return static_cast<int>(AResult.size());
    s = Prepared(sLoadBefore);
    BindText(s, 1, ATagName);
    BindTime(s, 2, ATime);
    return ReadSnapshots(s, AResult);
}

qint64 TVrelDatabase::LoadAllChunked(const QString &ATagName, int AChunk,
                                     const std::function<void(const TDBSnapshotArray &)> &AConsume)
{
    if (!FOpened) return 0;
    if (AChunk <= 0) AChunk = 1;
    sqlite3_stmt *s = Prepared(sLoadAll);
    TStmtUse use{s};
    THookedRead hooked(*this, s, true);
    BindText(s, 1, ATagName);
    TDBSnapshotArray chunk;
    chunk.reserve(AChunk);
    qint64 total = 0;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        chunk.append(TDBSnapshot{ColumnTime(s, 0), ColumnValue(s, 1), ColumnValue(s, 2), ColumnValue(s, 3)});
        if (chunk.size() == AChunk) {
            AConsume(chunk);
            total += chunk.size();
            chunk.clear();
        }
    }
    if (rc != SQLITE_DONE) RaiseLastError();
    if (!chunk.isEmpty()) {
        AConsume(chunk);
        total += chunk.size();
    }
    return total;
}

int TVrelDatabase::GetTagInfos(TDBTagInfoArray &AResult)
{
    AResult.clear();
    if (!FOpened) return 0;
    sqlite3_stmt *s = Prepared(sTagInfos);
    TStmtUse use{s};
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        TDBTagInfo info;
        info.TagName = ColumnText(s, 0);
        info.Description = ColumnText(s, 1);
        info.FirstTime = ColumnTime(s, 2);
        info.LastTime = ColumnTime(s, 3);
        info.RecordCount = static_cast<qint32>(sqlite3_column_int64(s, 4));
        AResult.append(info);
    }
    if (rc != SQLITE_DONE) {
        AResult.clear();
        RaiseLastError();
    }
    return static_cast<int>(AResult.size());
}

// ---- deleting ----

int TVrelDatabase::DeleteRecords(const QString &ATagName, const std::vector<TDateTime> &ATimes)
{
    if (!FOpened || ATimes.empty()) return 0;
    RefuseWhileDeleting(QStringLiteral("начать другое удаление"));
    int deleted = 0;
    InTransaction([&] {
        sqlite3_stmt *s = Prepared(sDeleteRecord);
        for (const TDateTime t : ATimes) {
            TStmtUse use{s};
            BindText(s, 1, ATagName);
            BindTime(s, 2, t);
            RunToEnd(s);
            deleted += sqlite3_changes(FDataset);
        }
    });
    return deleted;
}

// A long deletion goes in statements of DeleteBatchRows rows with a turn of the read hook
// between two, so that acquisition keeps its period and its polls are stored meanwhile. One
// transaction for all of them would end in a commit and a checkpoint of the whole log, as
// long as the deletion itself. Rows stored during the turns are not the deletion's: only
// ids up to the last one at its start are taken (?7).
qint64 TVrelDatabase::Deletion(const std::function<qint64()> &ABody)
{
    if (!FOpened) return 0;
    RefuseWhileDeleting(QStringLiteral("начать другое удаление"));
    FDeleting = true;
    if (FCheckpointer) FCheckpointer->SetLongWrites(true);
    const auto over = qScopeGuard([this, c = FCheckpointer.get()] {
        FDeleting = false;
        if (c && c == FCheckpointer.get()) c->SetLongWrites(false);   // not one made meanwhile
    });
    return ABody();
}

void TVrelDatabase::DeletionTurn()
{
    // A deletion is not cancelled half way: what the hook answers is not asked. While the
    // checkpoint thread holds the log (at its hard limit) the next batch waits, turn by turn.
    if (!FReadHook) return;
    do
        FReadHook();
    while (FCheckpointer && FCheckpointer->HoldsWrites());
}

qint64 TVrelDatabase::LastId(TStmt AStmt)
{
    sqlite3_stmt *s = Prepared(AStmt);
    TStmtUse use{s};
    if (sqlite3_step(s) != SQLITE_ROW) RaiseLastError();
    return sqlite3_column_type(s, 0) == SQLITE_NULL ? std::numeric_limits<qint64>::min() : sqlite3_column_int64(s, 0);
}

qint64 TVrelDatabase::DeleteByLimit(TStmt AStmt, qint64 ALastId, const std::function<void(sqlite3_stmt *)> &ABind,
                                    int ABatch)
{
    sqlite3_stmt *s = Prepared(AStmt);
    qint64 removed = 0;
    for (;;) {
        qint64 n;
        {
            TStmtUse use{s};
            if (ABind) ABind(s);
            sqlite3_bind_int64(s, 7, ALastId);
            sqlite3_bind_int64(s, 9, ABatch);
            RunToEnd(s);
            n = sqlite3_changes64(FDataset);
        }
        removed += n;
        if (ABatch < 0 || n < ABatch) return removed;
        DeletionTurn();
    }
}

qint64 TVrelDatabase::DeleteByWindows(TStmt AStmt, const std::function<void(sqlite3_stmt *)> &ABind)
{
    const qint64 last = LastId(sLastDataId);
    sqlite3_stmt *w = Prepared(sIdWindowEnd);
    sqlite3_stmt *s = Prepared(AStmt);
    qint64 from = std::numeric_limits<qint64>::min(), removed = 0;
    while (from <= last) {
        // The first id past a window of DeleteBatchRows rows from "from", if any.
        qint64 next = 0;
        bool more = false;
        {
            TStmtUse use{w};
            sqlite3_bind_int64(w, 1, from);
            sqlite3_bind_int64(w, 2, DeleteBatchRows);
            const int rc = sqlite3_step(w);
            if (rc == SQLITE_ROW) {
                next = sqlite3_column_int64(w, 0);
                more = next <= last;
            } else if (rc != SQLITE_DONE) {
                RaiseLastError();
            }
        }
        {
            TStmtUse use{s};
            ABind(s);
            sqlite3_bind_int64(s, 8, from);
            sqlite3_bind_int64(s, 9, more ? next - 1 : last);
            RunToEnd(s);
            removed += sqlite3_changes64(FDataset);
        }
        if (!more) break;
        from = next;
        DeletionTurn();
    }
    return removed;
}

qint64 TVrelDatabase::DeleteOlderThan(const QString &ATagName, TDateTime ATime)
{
    return Deletion([&] {
        return DeleteByLimit(sDeleteOlderThan, LastId(sLastDataId), [&](sqlite3_stmt *s) {
            BindText(s, 1, ATagName);
            BindTime(s, 2, ATime);
        });
    });
}

qint64 TVrelDatabase::DeleteRange(const QString &ATagName, TDateTime AFrom, TDateTime ATo)
{
    return Deletion([&] {
        return DeleteByLimit(sDeleteRange, LastId(sLastDataId), [&](sqlite3_stmt *s) {
            BindText(s, 1, ATagName);
            BindTime(s, 2, AFrom);
            BindTime(s, 3, ATo);
        });
    });
}

qint64 TVrelDatabase::KeepLastN(const QString &ATagName, int AN)
{
    return Deletion([&]() -> qint64 {
        // The newest row past the N kept: it and every row below it go. Its time is taken as
        // stored, whatever another program wrote there.
        sqlite3_value *ts = nullptr;
        qint64 id = 0;
        {
            sqlite3_stmt *t = Prepared(sKeepThreshold);
            TStmtUse use{t};
            BindText(t, 1, ATagName);
            sqlite3_bind_int64(t, 2, AN < 0 ? 0 : AN);
            const int rc = sqlite3_step(t);
            if (rc == SQLITE_DONE) return 0;
            if (rc != SQLITE_ROW) RaiseLastError();
            ts = sqlite3_value_dup(sqlite3_column_value(t, 0));
            if (!ts) throw EDatabaseError(QString::fromUtf8(sqlite3_errstr(SQLITE_NOMEM)));
            id = sqlite3_column_int64(t, 1);
        }
        const auto release = qScopeGuard([ts] { sqlite3_value_free(ts); });
        return DeleteByLimit(sKeepLastN, LastId(sLastDataId), [&](sqlite3_stmt *s) {
            BindText(s, 1, ATagName);
            sqlite3_bind_value(s, 2, ts);
            sqlite3_bind_int64(s, 6, id);
        });
    });
}

qint64 TVrelDatabase::DeleteAllOlderThan(TDateTime ATime)
{
    return Deletion([&] { return DeleteByWindows(sDeleteAllOlderThan, [&](sqlite3_stmt *s) { BindTime(s, 1, ATime); }); });
}

qint64 TVrelDatabase::DeleteAllRange(TDateTime AFrom, TDateTime ATo)
{
    return Deletion([&] {
        return DeleteByWindows(sDeleteAllRange, [&](sqlite3_stmt *s) {
            BindTime(s, 1, AFrom);
            BindTime(s, 2, ATo);
        });
    });
}

qint64 TVrelDatabase::KeepLastNEveryTag(int AN)
{
    if (!FOpened) return 0;
    TDBTagInfoArray infos;
    GetTagInfos(infos);
    qint64 removed = 0;
    // One run of writes for the checkpoint thread, not one per tag.
    if (FCheckpointer) FCheckpointer->SetLongWrites(true);
    const auto over = qScopeGuard([this, c = FCheckpointer.get()] { if (c && c == FCheckpointer.get()) c->SetLongWrites(false); });
    for (const TDBTagInfo &info : infos) removed += KeepLastN(info.TagName, AN);
    return removed;
}

qint64 TVrelDatabase::WipeAll()
{
    return Deletion([this] {
        const qint64 removed = DeleteByLimit(sWipeData, LastId(sLastDataId));
        DeleteByLimit(sWipeExtra, LastId(sLastExtraId));
        return removed;
    });
}

qint64 TVrelDatabase::DeleteTag(const QString &ATagName)
{
    return Deletion([&] {
        const auto byTag = [&](sqlite3_stmt *s) { BindText(s, 1, ATagName); };
        qint64 removed = DeleteByLimit(sDeleteTagData, LastId(sLastDataId), byTag);
        DeleteByLimit(sDeleteTagExtra, LastId(sLastExtraId), byTag);
        // The registration goes together with the rows polled since, all of them at once.
        constexpr qint64 anyId = std::numeric_limits<qint64>::max();
        InTransaction([&] {
            removed += DeleteByLimit(sDeleteTagData, anyId, byTag, -1);
            DeleteByLimit(sDeleteTagExtra, anyId, byTag, -1);
            sqlite3_stmt *s = Prepared(sDeleteTagRow);
            TStmtUse use{s};
            byTag(s);
            RunToEnd(s);
        });
        return removed;
    });
}

// ---- counting ----

qint64 TVrelDatabase::CountTag(const QString &ATagName)
{
    if (!FOpened) return 0;
    sqlite3_stmt *s = Prepared(sCountTag);
    BindText(s, 1, ATagName);
    return RunCount(s);
}

qint64 TVrelDatabase::CountTagOlderThan(const QString &ATagName, TDateTime ATime)
{
    if (!FOpened) return 0;
    sqlite3_stmt *s = Prepared(sCountTagOlderThan);
    BindText(s, 1, ATagName);
    BindTime(s, 2, ATime);
    return RunCount(s);
}

qint64 TVrelDatabase::CountTagRange(const QString &ATagName, TDateTime AFrom, TDateTime ATo)
{
    if (!FOpened) return 0;
    sqlite3_stmt *s = Prepared(sCountTagRange);
    BindText(s, 1, ATagName);
    BindTime(s, 2, AFrom);
    BindTime(s, 3, ATo);
    return RunCount(s);
}

qint64 TVrelDatabase::CountAllOlderThan(TDateTime ATime)
{
    if (!FOpened) return 0;
    sqlite3_stmt *s = Prepared(sCountAllOlderThan);
    BindTime(s, 1, ATime);
    return RunCount(s);
}

qint64 TVrelDatabase::CountAllRange(TDateTime AFrom, TDateTime ATo)
{
    if (!FOpened) return 0;
    sqlite3_stmt *s = Prepared(sCountAllRange);
    BindTime(s, 1, AFrom);
    BindTime(s, 2, ATo);
    return RunCount(s);
}

qint64 TVrelDatabase::CountAll()
{
    if (!FOpened) return 0;
    return RunCount(Prepared(sCountAll));
}
