#include "store/uWalCheckpointer.h"
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <algorithm>
#include <iterator>
#include <chrono>
#include <string>
#include <utility>

namespace {
bool Exec(sqlite3 *ADb, const char *ASql) { return sqlite3_exec(ADb, ASql, nullptr, nullptr, nullptr) == SQLITE_OK; }

sqlite3_vfs *VfsOf(sqlite3 *ADb)
{
    sqlite3_vfs *vfs = nullptr;
    sqlite3_file_control(ADb, "main", SQLITE_FCNTL_VFS_POINTER, &vfs);
    return vfs;
}

// Waits for a lock until a time, however many locks the statement needs (the busy timeout
// waits that long for each of them). Sleeps through the connection's file system.
struct TLockDeadline {
    std::chrono::steady_clock::time_point End;
    sqlite3_vfs *Vfs = nullptr;
    static int Wait(void *ASelf, int)
    {
        auto *self = static_cast<TLockDeadline *>(ASelf);
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(self->End - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !self->Vfs) return 0;
        self->Vfs->xSleep(self->Vfs, int(std::min<long long>(left.count(), 5000)));
        return 1;
    }
};
} // namespace

bool TWalCheckpointer::FoldAndEmpty(sqlite3 *ADb, int AMs)
{
    if (!ADb) return true;
    TLockDeadline deadline;
    if (AMs >= 0) {
        deadline.End = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMs);
        deadline.Vfs = VfsOf(ADb);
        sqlite3_busy_handler(ADb, &TLockDeadline::Wait, &deadline);
    }
    // SQLITE_BUSY: a reader or writer of another connection kept part of the log out.
    const int rc = sqlite3_wal_checkpoint_v2(ADb, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    if (AMs >= 0) sqlite3_busy_handler(ADb, nullptr, nullptr);
    return rc == SQLITE_OK;
}

int TWalCheckpointer::WaitForLock(sqlite3 *ADb, int ACount, int ATimeoutMs, const TWalCheckpointer *AThread,
                                  bool AWriting, int &AOwnWaits, bool &AMetOwnLock)
{
    if (ACount == 0) AOwnWaits = 0;
    if (AThread && AThread->OwnsWriteLock()) {
        if (AWriting) {
            AMetOwnLock = true;
            return 0;
        }
        // The thread holds it only for its start of the log, one commit and its sync, which a
        // slow disk may stretch past the busy timeout.
        static const int ownWaitTries = 5000;   // of 2 ms
        if (AOwnWaits < ownWaitTries) {
            ++AOwnWaits;
            if (sqlite3_vfs *vfs = VfsOf(ADb)) vfs->xSleep(vfs, 2000);
            return 1;
        }
    }
    ACount -= AOwnWaits;
    static const int delays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    static const int totals[] = {0, 1, 3, 8, 18, 33, 53, 78, 103, 128, 178, 228};
    const int last = int(std::size(delays)) - 1;
    int delay = delays[std::min(ACount, last)];
    const int prior = ACount <= last ? totals[ACount] : totals[last] + delay * (ACount - last);
    if (prior + delay > ATimeoutMs) delay = ATimeoutMs - prior;
    sqlite3_vfs *vfs = delay > 0 ? VfsOf(ADb) : nullptr;
    if (!vfs) return 0;
    vfs->xSleep(vfs, delay * 1000);
    return 1;
}

TWalCheckpointer::TWalCheckpointer(sqlite3 *AStore, const QByteArray &AFileName, int AFlags)
    : FStore(AStore), FFileName(AFileName), FFlags(AFlags), FThread([this] { Run(); })
{
    MeasureRoom();   // before the first commit asks
    sqlite3_wal_hook(
        FStore,
        [](void *ASelf, sqlite3 *, const char *, int APages) {
            static_cast<TWalCheckpointer *>(ASelf)->Committed(APages);
            return SQLITE_OK;
        },
        this);
}

TWalCheckpointer::~TWalCheckpointer()
{
    sqlite3_wal_hook(FStore, nullptr, nullptr);
    {
        const std::lock_guard<std::mutex> l(FLock);
        FQuit = true;
    }
    FWake.notify_all();
    FThread.join();
    CloseConnections();   // an anchor kept and not taken
}

void TWalCheckpointer::AskToEnd(bool AKeepAnchor)
{
    {
        const std::lock_guard<std::mutex> l(FLock);
        FQuit = true;
        FKeepAnchor = FKeepAnchor || AKeepAnchor;
    }
    FWake.notify_all();
}

sqlite3 *TWalCheckpointer::TakeAnchor()
{
    const std::lock_guard<std::mutex> l(FLock);
    if (!FEnded) return nullptr;
    return std::exchange(FAnchor, nullptr);
}

bool TWalCheckpointer::WaitEnded(int AMs)
{
    std::unique_lock<std::mutex> l(FLock);
    return FDone.wait_for(l, std::chrono::milliseconds(AMs < 0 ? 0 : AMs), [this] { return FEnded; });
}

// ---- the store's side ----

void TWalCheckpointer::Committed(int APages)
{
    const int usual = FUsual.load();
    if (APages < FLastPages) FAskedAt = FHardFrom = 0;   // the thread started the log over
    FLastPages = APages;
    // Held writes go on once the thread has tried; what another program's reader kept in the
    // log stays there, and the limit moves on by one usual size.
    if (FHeld && !FHold.load()) {
        FHeld = false;
        FHardFrom = std::max(FHardFrom, APages + usual - WalHardLimitFactor * usual);
    }
    // Once per usual size, so that a log a reader of another program keeps long does not ask
    // at every commit.
    if (FAskNext || APages >= FAskedAt + usual) {
        FAskNext = false;
        FAskedAt = APages;
        Request();
    }
    if (APages >= FHardFrom + WalHardLimitFactor * usual && !FHeld) {
        FHeld = true;
        FHold = true;
        Request();
    }
}

void TWalCheckpointer::WriteFailed()
{
    FAskNext = true;
    Request();
}

void TWalCheckpointer::Request()
{
    {
        const std::lock_guard<std::mutex> l(FLock);
        FAsked = true;
    }
    FWake.notify_all();
}

bool TWalCheckpointer::WaitIdle(int AMs)
{
    std::unique_lock<std::mutex> l(FLock);
    return FDone.wait_for(l, std::chrono::milliseconds(AMs < 0 ? 0 : AMs), [this] { return !FAsked && !FRunning; });
}

bool TWalCheckpointer::Busy() const
{
    const std::lock_guard<std::mutex> l(FLock);
    return FAsked || FRunning;
}

int TWalCheckpointer::Runs() const
{
    const std::lock_guard<std::mutex> l(FLock);
    return FRuns;
}

bool TWalCheckpointer::LastFolded() const
{
    const std::lock_guard<std::mutex> l(FLock);
    return FLastFolded;
}

bool TWalCheckpointer::StartLog(sqlite3 *ADb) { return Exec(ADb, "BEGIN IMMEDIATE;") && RewriteVersion(ADb); }

bool TWalCheckpointer::RewriteVersion(sqlite3 *ADb)
{
    sqlite3_stmt *s = nullptr;
    long long version = 0;
    bool ok = sqlite3_prepare_v2(ADb, "PRAGMA user_version;", -1, &s, nullptr) == SQLITE_OK &&
              sqlite3_step(s) == SQLITE_ROW;
    if (ok) version = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    // A pragma takes no bound value; the number is the file's own.
    ok = ok && Exec(ADb, ("PRAGMA user_version = " + std::to_string(version) + ";").c_str()) && Exec(ADb, "COMMIT;");
    if (!ok && !sqlite3_get_autocommit(ADb)) Exec(ADb, "ROLLBACK;");
    return ok;
}

// ---- the thread ----

void TWalCheckpointer::Run()
{
    std::unique_lock<std::mutex> l(FLock);
    for (;;) {
        FWake.wait(l, [this] { return FQuit || FAsked; });
        if (FQuit) break;
        FAsked = false;
        FRunning = true;
        l.unlock();
        const bool held = FHold.load();
        const bool folded = FoldOnce(held);
        if (held) FHold = false;
        l.lock();
        FRunning = false;
        FLastFolded = folded;
        ++FRuns;
        FDone.notify_all();
    }
    const bool keepAnchor = FKeepAnchor;
    l.unlock();
    if (keepAnchor) {
        if (FDb) sqlite3_close_v2(FDb);
        FDb = nullptr;
    } else {
        CloseConnections();
    }
    l.lock();
    FEnded = true;
    FDone.notify_all();
}

bool TWalCheckpointer::OpenConnections()
{
    if (FDb && FAnchor) return true;
    CloseConnections();
    const int flags = (FFlags & ~SQLITE_OPEN_CREATE) | SQLITE_OPEN_NOMUTEX;
    // Waits for another program, or the store's transaction under way, on this thread; it
    // ends at once when the store closes, which joins this thread.
    const auto wait = [](void *ASelf, int ACount) {
        auto *self = static_cast<TWalCheckpointer *>(ASelf);
        std::unique_lock<std::mutex> l(self->FLock);
        if (self->FQuit || ACount >= 200) return 0;
        self->FWake.wait_for(l, std::chrono::milliseconds(5), [self] { return self->FQuit; });
        return self->FQuit ? 0 : 1;
    };
    for (sqlite3 **db : {&FDb, &FAnchor}) {
        if (sqlite3_open_v2(FFileName.constData(), db, flags, nullptr) != SQLITE_OK) {
            CloseConnections();
            return false;
        }
        sqlite3_db_config(*db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_db_config(*db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        sqlite3_busy_handler(*db, wait, this);
        sqlite3_wal_autocheckpoint(*db, 0);
    }
    sqlite3_wal_hook(
        FDb,
        [](void *ASelf, sqlite3 *, const char *, int APages) {
            static_cast<TWalCheckpointer *>(ASelf)->FStartedPages = APages;
            return SQLITE_OK;
        },
        this);
    // A connection learns that the file is in WAL mode (and maps its log) only with its first
    // read; a checkpoint before it does nothing.
    sqlite3_stmt *s = nullptr;
    const bool read = sqlite3_prepare_v2(FDb, "PRAGMA page_size;", -1, &s, nullptr) == SQLITE_OK &&
                      sqlite3_step(s) == SQLITE_ROW;
    if (read) FPageBytes = std::max(512, sqlite3_column_int(s, 0));
    sqlite3_finalize(s);
    if (!read || !Exec(FDb, "SELECT 1 FROM sqlite_master LIMIT 1;")) {
        CloseConnections();   // opened again at the next request
        return false;
    }
    return true;
}

void TWalCheckpointer::CloseConnections()
{
    for (sqlite3 **db : {&FAnchor, &FDb}) {
        if (*db) sqlite3_close_v2(*db);
        *db = nullptr;
    }
}

bool TWalCheckpointer::Anchor()
{
    LetGoOfAnchor();
    if (!FAnchor || !Exec(FAnchor, "BEGIN;")) return false;
    if (Exec(FAnchor, "SELECT 1 FROM sqlite_master LIMIT 1;")) return true;
    LetGoOfAnchor();
    return false;
}

void TWalCheckpointer::LetGoOfAnchor()
{
    if (FAnchor && !sqlite3_get_autocommit(FAnchor)) Exec(FAnchor, "COMMIT;");
}

void TWalCheckpointer::MeasureRoom()
{
    // The log may take an eighth of what is free and of what it holds already.
    struct statvfs fs {};
    if (::statvfs(FFileName.constData(), &fs) != 0) return;
    struct stat log {};
    const long long logBytes = ::stat((FFileName + "-wal").constData(), &log) == 0 ? log.st_size : 0;
    const long long room = (long long)fs.f_bavail * (long long)fs.f_frsize + logBytes;
    FUsual = int(std::clamp<long long>(room / 8 / FPageBytes, WalMinPages, WalCheckpointPages));
    FLogBytes = logBytes;
}

bool TWalCheckpointer::FoldOnce(bool AHeld)
{
    if (!OpenConnections()) return false;
    // The snapshot kept moves to the log's end, so that the fold may take all of it.
    Anchor();
    int logFrames = -1, folded = -1;
    const int rc = sqlite3_wal_checkpoint_v2(FDb, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames, &folded);
    MeasureRoom();
    const bool all = rc == SQLITE_OK && logFrames >= 0 && folded == logFrames;
    // A log under its usual size is not begun again (its lock would only meet the store's next
    // writes), nor one that holds only the thread's own start.
    const long long usual = FUsual.load();
    const bool grown = logFrames >= usual || FLogBytes > usual * FPageBytes;
    if (all && logFrames > FStartedPages && (AHeld || (grown && FLongWrites.load() == 0))) {
        StartOver();
        // Written behind the store's commits rather than at the start: the log did not start over.
        if (FStartedPages >= logFrames) FStartedPages = -1;
    }
    return all;
}

bool TWalCheckpointer::StartOver()
{
    const std::string limit = "PRAGMA journal_size_limit = " + std::to_string((long long)FUsual.load() * FPageBytes) + ";";
    Exec(FDb, limit.c_str());
    bool ok = Exec(FDb, "BEGIN IMMEDIATE;");
    if (ok) {
        // The store's poll writes wait in memory meanwhile rather than for this lock.
        FOwnLock = true;
        // The anchor goes only now, when no other connection can write first and start the log
        // over in its own commit.
        LetGoOfAnchor();
        ok = RewriteVersion(FDb);
    }
    FOwnLock = false;
    Anchor();
    return ok;
}
