#include "store/uWalCheckpointer.h"
#include <sqlite3.h>
#include <chrono>

TWalCheckpointer::TWalCheckpointer(const QByteArray &AFileName, int AFlags)
    : FFileName(AFileName), FFlags(AFlags), FThread([this] { Run(); })
{
}

TWalCheckpointer::~TWalCheckpointer()
{
    {
        const std::lock_guard<std::mutex> l(FLock);
        FQuit = true;
    }
    FWake.notify_all();
    FThread.join();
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

void TWalCheckpointer::Run()
{
    std::unique_lock<std::mutex> l(FLock);
    for (;;) {
        FWake.wait(l, [this] { return FQuit || FAsked; });
        if (FQuit) break;
        FAsked = false;
        FRunning = true;
        l.unlock();
        const bool folded = CheckpointOnce();
        l.lock();
        FRunning = false;
        FLastFolded = folded;
        ++FRuns;
        FDone.notify_all();
    }
    FDone.notify_all();
    l.unlock();
    if (FDb) sqlite3_close_v2(FDb);
    FDb = nullptr;
}

bool TWalCheckpointer::CheckpointOnce()
{
    if (!FDb) {
        const int flags = (FFlags & ~SQLITE_OPEN_CREATE) | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(FFileName.constData(), &FDb, flags, nullptr) != SQLITE_OK) {
            sqlite3_close_v2(FDb);
            FDb = nullptr;
            return false;
        }
        sqlite3_db_config(FDb, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_db_config(FDb, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        // A connection learns that the file is in WAL mode (and maps its log) only with its
        // first read; a checkpoint before it does nothing. The wait is this thread's, and it
        // ends at once when the store closes, which joins this thread.
        sqlite3_busy_handler(
            FDb,
            [](void *ASelf, int ACount) {
                auto *self = static_cast<TWalCheckpointer *>(ASelf);
                std::unique_lock<std::mutex> l(self->FLock);
                if (self->FQuit || ACount >= 200) return 0;
                self->FWake.wait_for(l, std::chrono::milliseconds(5), [self] { return self->FQuit; });
                return self->FQuit ? 0 : 1;
            },
            this);
        sqlite3_wal_autocheckpoint(FDb, 0);
        if (sqlite3_exec(FDb, "SELECT 1 FROM sqlite_master LIMIT 1;", nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_close_v2(FDb);   // opened again at the next request
            FDb = nullptr;
            return false;
        }
    }
    int logFrames = -1, folded = -1;
    const int rc = sqlite3_wal_checkpoint_v2(FDb, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames, &folded);
    return rc == SQLITE_OK && logFrames >= 0 && folded == logFrames;
}
