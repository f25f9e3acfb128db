#pragma once
// The history file's write-ahead log and how it is kept bounded. The store's own connection
// (the window's thread) only writes: it never folds the log into the file and never waits for
// this class's thread, which folds it on connections of its own (the copy and its syncs off
// the window) and alone starts the log over (SQLite syncs the log's header when a log starts
// over; that sync is this thread's too).
//
// The policy: a commit asks for a fold each time the log has grown its usual size more
// (UsualPages: WalCheckpointPages, or less on a disk with little room left: an eighth of what
// the log could still take there). A fold that takes all of a log past its usual size starts
// the log over and cuts the log file back to that size, so that room it took goes back to
// the disk; a smaller log is only folded (Stop, Save, a failed write ask for that). Commits that
// never pause outrun a fold behind them: once the log reaches WalHardLimitFactor times its
// usual size, the store's poll writes are held (EDatabaseDeferred: they wait in memory, not on
// this thread) until the thread has folded and started it over, and go on at once if another
// program's reader keeps part of the log (the limit then moves on by one usual size). The log
// thus stays under that hard limit and one transaction, but while another program reads.
//
// While it is open the thread keeps a read snapshot on a second connection (the anchor),
// taken again just before each fold, so that no other connection of the file starts the log
// over (with that sync) while the thread is about to. Its checkpoints are PASSIVE: they never
// wait for a lock (another program reading or writing, the store's own writes); only the start
// of a new log waits, on the thread, for the store's transaction under way. Plain SQLite and
// the standard library only: the thread touches nothing of Qt.
#include <QByteArray>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

struct sqlite3;

class TWalCheckpointer {
public:
    // AFileName (UTF-8) and AFlags as the store opened the file on AStore, whose commits it
    // follows (a WAL hook, in place of SQLite's own checkpoint inside the commit that fills the
    // log) while it lives.
    TWalCheckpointer(sqlite3 *AStore, const QByteArray &AFileName, int AFlags);
    // Tells the thread to end and joins it: it waits at most for the fold under way (a request
    // not yet begun is dropped); a wait for a lock ends at once.
    ~TWalCheckpointer();
    TWalCheckpointer(const TWalCheckpointer &) = delete;
    TWalCheckpointer &operator=(const TWalCheckpointer &) = delete;

    static constexpr int WalCheckpointPages = 1000, WalMinPages = 32, WalHardLimitFactor = 4;
    static constexpr int WalHardLimitPages = WalHardLimitFactor * WalCheckpointPages;

    // ---- the store's side (its thread) ----
    // After each commit of the store's connection, with the log's length in frames (pages).
    void Committed(int APages);
    // A write of the store failed (a full disk, say): a fold is asked for now and again at the
    // next commit that works, so that the log gives back what it took.
    void WriteFailed();
    // The store's poll writes are to wait: the log is at its hard limit until the thread has
    // folded it, or the thread holds the write lock to start a new log.
    bool HoldsWrites() const { return FHold.load() || FOwnLock.load(); }
    bool OwnsWriteLock() const { return FOwnLock.load(); }
    // The store is at a long run of writes (a deletion in batches): the thread starts the log
    // over only when the log is at its hard limit (the run then waits for it), so that the
    // polls written between two batches seldom meet its lock.
    void SetLongWrites(bool AOn) { FLongWrites += AOn ? 1 : -1; }   // nested runs count
    // The log's usual size now, in pages.
    int UsualPages() const { return FUsual.load(); }

    // Asks for a fold and returns at once; asked while one runs, one more follows it.
    void Request();
    // A fold is asked for or under way.
    bool Busy() const;
    // Waits at most AMs for no fold to be asked for or under way; true when none is.
    bool WaitIdle(int AMs);
    // Tells the thread to end after the fold under way, if any (a request not yet begun is
    // dropped, a wait for a lock ends at once), and returns at once; WaitEnded waits at most
    // AMs for it to have ended (true), after which the destructor joins it at once. With
    // AKeepAnchor its snapshot stays (TakeAnchor hands it over), so that the store's own
    // commits meanwhile do not start the log over, with its sync, either.
    void AskToEnd(bool AKeepAnchor = false);
    bool WaitEnded(int AMs);
    // Once ended: the connection holding the snapshot, the caller's to close; null when none.
    sqlite3 *TakeAnchor();
    // Folds done so far, and whether the last one took the whole log in.
    int Runs() const;
    bool LastFolded() const;

    // Writes nothing but a transaction (the user version rewritten as it is) at once or not
    // at all (no wait for a lock), so that a log that is empty or all in the file starts over
    // now, with its sync, rather than in the next poll's commit. False when it could not.
    static bool StartLog(sqlite3 *ADb);
    // Folds the log into the file and empties it (TRUNCATE) on ADb's thread, with its syncs;
    // never raises. It waits for another process's locks AMs at most in all, or with ADb's own
    // busy handler when AMs is below 0 (ADb's handler is then replaced: set it again). False
    // when it could not fold all of it.
    static bool FoldAndEmpty(sqlite3 *ADb, int AMs);
    // The store's wait for another program's lock, as sqlite3_busy_timeout waits (ACount-th
    // try, ATimeoutMs in all), sleeping through ADb's file system; 0 once it is over. A poll's
    // write (AWriting) that meets AThread's own lock does not wait: it waits in memory
    // (AMetOwnLock set). Any other write waits that lock out, 10 s at most (AOwnWaits counts
    // the statement's tries spent on it), and ATimeoutMs counts for another program's alone.
    static int WaitForLock(sqlite3 *ADb, int ACount, int ATimeoutMs, const TWalCheckpointer *AThread, bool AWriting,
                           int &AOwnWaits, bool &AMetOwnLock);

private:
    // Inside a write transaction: rewrites the user version and commits (rolls back on failure).
    static bool RewriteVersion(sqlite3 *ADb);
    void Run();
    bool OpenConnections();
    void CloseConnections();
    bool Anchor();
    void LetGoOfAnchor();
    bool FoldOnce(bool AHeld);
    bool StartOver();
    void MeasureRoom();

    sqlite3 *const FStore;
    const QByteArray FFileName;
    const int FFlags;
    sqlite3 *FDb = nullptr;       // the thread's own: folds and starts the log over
    sqlite3 *FAnchor = nullptr;   // the thread's own: holds a read snapshot
    int FPageBytes = 4096;
    int FStartedPages = -1;       // the log's length after the thread's own start of it (-1: none)
    long long FLogBytes = 0;      // the log file's length at the last look
    mutable std::mutex FLock;
    std::condition_variable FWake, FDone;
    bool FAsked = false, FRunning = false, FQuit = false, FEnded = false, FKeepAnchor = false, FLastFolded = false;
    int FRuns = 0;
    std::atomic<bool> FHold{false}, FOwnLock{false};
    std::atomic<int> FLongWrites{0};
    std::atomic<int> FUsual{WalMinPages};   // until the thread has looked at the disk
    // The store's thread only.
    int FLastPages = 0, FAskedAt = 0, FHardFrom = 0;
    bool FHeld = false, FAskNext = false;
    std::thread FThread;   // last: starts once everything above is set
};
