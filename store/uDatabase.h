#pragma once
// The history store: every acquired sample in one SQLite file at a time, served back to the
// main window, the errors tab, the database viewer and the cleanup dialog.
#include "model/uDateUtils.h"
#include <QByteArray>
#include <QScopeGuard>
#include <QString>
#include <QVector>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
class TWalCheckpointer;

// Error of the history store; the message is the store's own or SQLite's. Code is SQLite's
// result code when SQLite refused (0: the store's own), for StoreErrorText; Translated: the
// message says SQLite's reason in Russian already.
class EDatabaseError : public std::runtime_error {
public:
    explicit EDatabaseError(const QString &AMessage, int ACode = 0, bool ATranslated = false)
        : std::runtime_error(AMessage.toStdString()), Message(AMessage), Code(ACode), Translated(ATranslated) {}
    QString Message;
    int Code = 0;
    bool Translated = false;
};

// A write the store did not try because its checkpoint thread holds the log for a moment; not
// a failure of the store.
class EDatabaseDeferred : public EDatabaseError {
public:
    EDatabaseDeferred() : EDatabaseError(QStringLiteral("Запись в БД отложена: журнал БД переносится в файл.")) {}
};

struct TDBSnapshot {
    TDateTime Time = 0;
    double PV = 0;
    double SV = 0;
    double MV = 0;
};
using TDBSnapshotArray = QVector<TDBSnapshot>;

struct TDBTagInfo {
    QString TagName;
    QString Description;
    TDateTime FirstTime = 0;
    TDateTime LastTime = 0;
    qint32 RecordCount = 0;
};
using TDBTagInfoArray = QVector<TDBTagInfo>;

// While the store is not open every operation except Open returns at once: nothing is
// written or deleted, loads give 0 entries, counts 0. Failing statements raise
// EDatabaseError; a failed transaction is rolled back first.
class TVrelDatabase {
public:
    TVrelDatabase();
    ~TVrelDatabase();
    TVrelDatabase(const TVrelDatabase &) = delete;
    TVrelDatabase &operator=(const TVrelDatabase &) = delete;

    // Creates the file when missing; raises "Ошибка открытия БД "<path>": <cause>" and stays
    // closed on failure. With ANoFollow a symbolic link in place of the file is refused.
    bool Open(const QString &AFileName, bool ANoFollow = false);
    // A file made ready for Open on any thread, with the syncs that costs: a missing file made
    // (the log's mode, the tables) and its log started. Its connection stays until this is
    // gone, after Open, so that the log stays and Open only reads and appends to it. Never
    // raises: what cannot be made ready is left for Open to meet and tell.
    class TPreparedFile {
    public:
        explicit TPreparedFile(const QString &AFileName);
        ~TPreparedFile();
        TPreparedFile(const TPreparedFile &) = delete;
        TPreparedFile &operator=(const TPreparedFile &) = delete;

    private:
        sqlite3 *FDb = nullptr;
    };
    // Folds the write-ahead log into the file and empties it (TRUNCATE) on this thread; never
    // raises. It waits for another process's lock up to the busy timeout, once for a writer and
    // once more for a reader, and syncs the file (and the next write starts the log again, with
    // a sync): for tests. The checkpoint thread ends for the while (its snapshot would keep the
    // log from being emptied). False when it could not fold all of it (another process reading
    // or writing, an error): committed rows may then still be in the log only, where every
    // connection still finds them.
    bool Checkpoint();
    // Checkpoint, waiting for another process's locks AMs at most in all (what Close does);
    // below 0: the busy timeout's wait for each lock.
    bool CheckpointWithin(int AMs);
    static constexpr int CloseLockWaitMs = 150;
    // Asks for a fold of the log on the store's checkpoint thread (its own connection, PASSIVE:
    // no wait for any lock, the copy and its syncs off this thread) and returns at once; what a
    // reader of another program still needs stays in the log. Commits ask for one as the log
    // grows, and the thread alone starts the log over and cuts it back (see TWalCheckpointer
    // for the policy and its bounds): no commit on this thread folds or waits for the thread.
    void RequestCheckpoint();
    // A checkpoint is asked for or under way: writers that can wait (the history writer's
    // catch-up) let it finish first, so that the log can start over.
    bool CheckpointRunning() const;
    // Waits at most AMs for the checkpoint thread to have nothing asked or under way (true);
    // true at once while the store is closed. For tests and benchmarks, and writes the thread
    // held (EDatabaseDeferred) that wait for it.
    bool CheckpointIdle(int AMs);
    // Ends the checkpoint thread until the guard goes, when it starts again if the store is
    // still open and none runs: meanwhile no write is held for it and nothing folds the log
    // (the last writes before a close or a switch, which the close's own fold takes in). It
    // waits for the thread's fold under way, if any (a request not yet begun is dropped), with
    // ATurn run every 10 ms meanwhile when given.
    [[nodiscard]] auto WithoutCheckpointer(const std::function<void()> &ATurn = {})
    {
        EndCheckpointer(ATurn);
        return qScopeGuard([this] { ResumeCheckpointer(); });
    }
    // Ends the checkpoint thread (waiting for the checkpoint under way, if any), checkpoints
    // (waiting CloseLockWaitMs at most in all for another process's locks), then closes;
    // returns what the checkpoint did. Rows it could not fold in stay in the log, which the
    // next connection to the file reads (and the last one to close folds in). Only when it
    // returns true and no other process has the file open is the complete database in the
    // main file. Raises
    // (as Open does, before it closes anything) while a read with a read hook runs: the hook
    // may run anything, but not take the statement it is inside away.
    bool Close();
    bool Opened() const { return FOpened; }
    // What the last Open has to say about the file although it opened (empty: nothing): a
    // file whose rows break the rule of one row per tag and time opens without that index.
    const QString &OpenNotice() const { return FOpenNotice; }
    // APath is the open database or one of its journal files (compared as files, so a link
    // or another spelling of the name counts). Nothing of this process may open, replace or
    // remove such a file while the store is open: closing any descriptor of it drops every
    // lock the connection holds, and another process may then remove the journal.
    bool IsOwnFile(const QString &APath) const;
    // Another process has a connection open on the file. Only for a file this process holds
    // no connection on (the look itself opens and closes a descriptor of it).
    static bool InUseElsewhere(const QString &AFileName);
    const QString &DbFileName() const { return FDbFileName; }
    // How long a statement waits for another process's lock before it fails, in ms, until
    // set again (Open sets the store's own); returns the wait it replaces.
    int SetBusyTimeout(int AMs);
    int BusyTimeout() const { return FBusyTimeoutMs; }

    void InsertSnapshot(const QString &ATagName, TDateTime ATime, double APV, double ASV,
                        double AMV);
    void InsertExtra(const QString &ATagName, const QString &AVarName, TDateTime ATime,
                     double AValue);
    void EnsureTag(const QString &ATagName);
    // Runs ABody in one write transaction (BEGIN IMMEDIATE, so the lock is waited for before
    // anything is written) and commits it; when ABody or the commit raises, the transaction is
    // rolled back and the error passes on. Not inside another transaction. Raises
    // EDatabaseDeferred, writing nothing and waiting for nothing, while the checkpoint thread
    // holds the log (at its hard limit, or starting it over): the caller tries again shortly.
    void WriteTransaction(const std::function<void()> &ABody);

    // Each load replaces AResult and returns its number of entries, oldest first.
    int LoadRange(const QString &ATagName, TDateTime AFrom, TDateTime ATo,
                  TDBSnapshotArray &AResult);
    // The rows of LoadRange read straight into four columns, each replaced (their memory is
    // kept for reuse). AExpectedRows, when known (CountTagRange), sizes them once; more or
    // fewer rows are still read in full.
    int LoadRangeColumns(const QString &ATagName, TDateTime AFrom, TDateTime ATo,
                         QVector<TDateTime> &ATimes, QVector<double> &APV, QVector<double> &ASV,
                         QVector<double> &AMV, qint64 AExpectedRows = 0);
    int LoadLast(const QString &ATagName, int AN, TDBSnapshotArray &AResult);
    int LoadFromOrBefore(const QString &ATagName, int AN, TDateTime ATime,
                         TDBSnapshotArray &AResult);
    int GetTagInfos(TDBTagInfoArray &AResult);
    // Every row of the tag whatever its time, oldest first, handed over AChunk rows at a
    // time so that no more than one chunk is held; returns the number of rows.
    qint64 LoadAllChunked(const QString &ATagName, int AChunk,
                          const std::function<void(const TDBSnapshotArray &)> &AConsume);

    // Called between two rows of a long read (LoadRange, LoadRangeColumns, LoadLast, every
    // kReadHookRows rows), so that a progress display can give the event loop a turn; other
    // statements (a poll storing its samples) may run inside it. Returning false ends the
    // read there, keeping the rows read so far. Also called between two batches of a long
    // deletion, which goes on whatever it returns. Empty for none; returns the one replaced.
    using TReadHook = std::function<bool()>;
    static constexpr int kReadHookRows = 4096;
    TReadHook SetReadHook(TReadHook AHook);
    // Sets the hook until the guard it returns goes, then gives the one before back.
    [[nodiscard]] auto HookReads(TReadHook AHook)
    {
        return qScopeGuard([this, outer = SetReadHook(std::move(AHook))]() mutable { SetReadHook(std::move(outer)); });
    }
    // A read with a read hook (or LoadAllChunked, whose consumer may turn the event loop) is
    // stepping its statement: Open, Close and another use of that statement raise
    // EDatabaseError until it ends.
    bool HookedReadRunning() const { return FHookedStmt != nullptr; }

    // The deletions below but DeleteRecords run in statements of at most DeleteBatchRows
    // rows each, with a turn of the read hook between two; rows stored meanwhile are not
    // theirs to remove. A failing statement ends one, keeping what the statements before it
    // removed. Until it ends, another deletion, Open and Close raise EDatabaseError. Tests
    // set their own batch.
    static inline int DeleteBatchRows = 5000;

    // Returns the number of rows deleted (times match the stored text to the millisecond).
    int DeleteRecords(const QString &ATagName, const std::vector<TDateTime> &ATimes);
    // Each returns the pid_data rows it removed (tag_extra rows not counted).
    qint64 DeleteOlderThan(const QString &ATagName, TDateTime ATime);
    qint64 DeleteRange(const QString &ATagName, TDateTime AFrom, TDateTime ATo);
    qint64 KeepLastN(const QString &ATagName, int AN);
    qint64 DeleteAllOlderThan(TDateTime ATime);
    qint64 DeleteAllRange(TDateTime AFrom, TDateTime ATo);
    qint64 KeepLastNEveryTag(int AN);
    qint64 WipeAll();
    qint64 DeleteTag(const QString &ATagName);

    qint64 CountTag(const QString &ATagName);
    qint64 CountTagOlderThan(const QString &ATagName, TDateTime ATime);
    qint64 CountTagRange(const QString &ATagName, TDateTime AFrom, TDateTime ATo);
    qint64 CountAllOlderThan(TDateTime ATime);
    qint64 CountAllRange(TDateTime AFrom, TDateTime ATo);
    qint64 CountAll();

    // Time text of the store: local "yyyy-mm-dd hh:nn:ss.zzz", to the nearest millisecond.
    static QString DateTimeToDb(TDateTime AValue);
    // The zero date-time for an empty or unreadable text; a text without milliseconds reads.
    static TDateTime DbToDateTime(const QString &AText);
    // Number text as stored: blanks trimmed, "," read as ".", 0 when empty or not a number.
    static double FieldToFloat(const QString &AText);

private:
    enum TStmt {
        sEnsureTag, sInsertSnapshot, sInsertExtra,
        sLoadRange, sLoadLast, sLoadFrom, sLoadBefore, sLoadAll, sTagInfos,
        sDeleteRecord, sDeleteOlderThan, sDeleteRange, sKeepThreshold, sKeepLastN,
        sDeleteAllOlderThan, sDeleteAllRange, sIdWindowEnd, sLastDataId, sLastExtraId, sWipeData, sWipeExtra,
        sDeleteTagData, sDeleteTagExtra, sDeleteTagRow,
        sCountTag, sCountTagOlderThan, sCountTagRange, sCountAllOlderThan, sCountAllRange,
        sCountAll,
        sBegin, sBeginImmediate, sCommit, sRollback,
        sStmtCount
    };
    sqlite3_stmt *Prepared(TStmt AStmt);
    void FinalizeAll();
    [[noreturn]] void RaiseLastError() const;
    void RunToEnd(sqlite3_stmt *AStmt);
    qint64 RunCount(sqlite3_stmt *AStmt);
    int ReadSnapshots(sqlite3_stmt *AStmt, TDBSnapshotArray &AResult);
    bool ReadGoesOn(int ARows) { return !FReadHook || ARows % kReadHookRows != 0 || FReadHook(); }
    template <class F> void InTransaction(F ABody, TStmt ABegin = sBegin);
    void RefuseWhileHookedRead(const QString &AWhat) const;
    void RefuseWhileDeleting(const QString &AWhat) const;
    qint64 Deletion(const std::function<qint64()> &ABody);
    void DeletionTurn();
    // The greatest id of a table, or the least id there is when it holds no row.
    qint64 LastId(TStmt AStmt);
    // Runs AStmt with ?7 the last id to take and ?9 the batch until it removes fewer rows
    // than that; a batch below 0 removes all at once.
    qint64 DeleteByLimit(TStmt AStmt, qint64 ALastId, const std::function<void(sqlite3_stmt *)> &ABind = {},
                         int ABatch = DeleteBatchRows);
    // Runs AStmt over windows of ids (?8 to ?9) of DeleteBatchRows rows each, oldest first,
    // up to the last id of pid_data.
    qint64 DeleteByWindows(TStmt AStmt, const std::function<void(sqlite3_stmt *)> &ABind);
    friend struct THookedRead;

    bool FoldWithin(int AMs);
    void StartCheckpointer();
    void EndCheckpointer(const std::function<void()> &ATurn);
    void ResumeCheckpointer();
    void LetGoOfAnchor();
    void InstallBusyWait();

    sqlite3 *FDataset = nullptr;
    std::unique_ptr<TWalCheckpointer> FCheckpointer;   // ended before FDataset is closed
    sqlite3 *FAnchor = nullptr;   // its snapshot while it is ended for the last writes
    QByteArray FCheckpointName;
    int FCheckpointFlags = 0;
    bool FWriting = false, FMetOwnLock = false;   // inside WriteTransaction; it met the thread's lock
    int FOwnLockWaits = 0;   // busy calls of the statement spent on the checkpoint thread's lock
    QString FDbFileName;
    QString FOpenNotice;
    bool FOpened = false;
    int FBusyTimeoutMs = 0;
    sqlite3_stmt *FStmts[sStmtCount] = {};
    TReadHook FReadHook;
    sqlite3_stmt *FHookedStmt = nullptr;   // the statement a hooked read is stepping
    bool FDeleting = false;
};

// The process-wide store: created when the program starts (not open), freed at exit.
extern TVrelDatabase *HistoryDB;
