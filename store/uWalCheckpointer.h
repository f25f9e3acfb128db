#pragma once
// Folds the history file's write-ahead log into the file on a thread and a connection of its
// own, so that neither the copy nor its fsync runs on the GUI thread. Its checkpoints are
// PASSIVE: they never wait for a lock (another program reading or writing, the store's own
// writes) and never keep a writer out (a TRUNCATE would, for its last step); what a reader
// still needs stays in the log for the next one. The log file is not emptied here: once all
// of it is in the file, the next write starts it over from its beginning. Plain SQLite and
// the standard library only: the thread touches nothing of Qt.
#include <QByteArray>
#include <condition_variable>
#include <mutex>
#include <thread>

struct sqlite3;

class TWalCheckpointer {
public:
    // AFileName (UTF-8) and AFlags as the store opened the file.
    TWalCheckpointer(const QByteArray &AFileName, int AFlags);
    // Tells the thread to end and joins it: it waits at most for the checkpoint under way
    // (a request not yet begun is dropped).
    ~TWalCheckpointer();
    TWalCheckpointer(const TWalCheckpointer &) = delete;
    TWalCheckpointer &operator=(const TWalCheckpointer &) = delete;

    // Asks for a checkpoint and returns at once; asked while one runs, one more follows it.
    void Request();
    // A checkpoint is asked for or under way.
    bool Busy() const;
    // Waits at most AMs for no checkpoint to be asked for or under way; true when none is.
    bool WaitIdle(int AMs);
    // Checkpoints done so far, and whether the last one folded the whole log in.
    int Runs() const;
    bool LastFolded() const;

private:
    void Run();
    bool CheckpointOnce();

    const QByteArray FFileName;
    const int FFlags;
    sqlite3 *FDb = nullptr;   // the thread's own
    mutable std::mutex FLock;
    std::condition_variable FWake, FDone;
    bool FAsked = false, FRunning = false, FQuit = false, FLastFolded = false;
    int FRuns = 0;
    std::thread FThread;   // last: starts once everything above is set
};
