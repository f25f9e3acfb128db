#pragma once
// Writes each poll's rows to the history store, one transaction per poll, and keeps what the
// store refuses (busy, locked, full, read-only, I/O error) in memory, in poll order, until it
// takes them again. A poll that waits is written before any newer one, each row with its own
// time; a poll is in the store whole or not at all.
#include "store/uDatabase.h"
#include <QString>
#include <QVector>
#include <deque>
#include <functional>
#include <memory>

class QTimer;

// One row of a poll: a pid_data row when Var is empty, else a tag_extra row holding PV.
struct THistoryRow {
    QString Tag;
    QString Var;
    TDateTime Time = 0;
    double PV = 0, SV = 0, MV = 0;
};

struct THistoryPoll {
    QVector<THistoryRow> Rows;
    int Written = 0;   // rows already in the store: the writer leaves them out
};

class THistoryWriter {
public:
    using TLogProc = std::function<void(const QString &AMessage, const QString &ALevel)>;

    THistoryWriter();
    ~THistoryWriter();
    THistoryWriter(const THistoryWriter &) = delete;
    THistoryWriter &operator=(const THistoryWriter &) = delete;

    TLogProc OnLog;
    // At most this many polls wait; past it the oldest are dropped (counted and said).
    void SetLimit(int AMaxPolls) { FLimit = AMaxPolls < 1 ? 1 : AMaxPolls; }
    int Limit() const { return FLimit; }

    // Writes waiting polls until the queue is empty or CatchUpBudgetMs have gone (checked
    // after each poll), then APoll; what the store refuses waits.
    // Each poll's BEGIN waits for another program's write lock WriteWaitMs at most; its inserts
    // and commit then wait for no lock. The time is the disk's own pace otherwise (with
    // synchronous NORMAL a commit syncs nothing; the log is folded and started over on the
    // store's thread). A write the store holds for its checkpoint thread (EDatabaseDeferred)
    // waits too, without a word, and a turn writes it a few ms later. While ADB is closed the
    // poll is skipped (SkipClosed).
    void Write(TVrelDatabase *ADB, THistoryPoll APoll);
    static constexpr int WriteWaitMs = 20;
    static constexpr int CatchUpBudgetMs = 50;
    // Writes what waits now, in one go (at most ABudgetMs of work, checked after each poll,
    // when above 0); true when nothing is left. Writes the store holds for its checkpoint
    // thread wait for that thread here (HeldWaitMs at most each, three holds in a row) and go
    // on, unless AWaitHeld is false: then a hold ends it (HeldByCheckpoint tells).
    bool Flush(TVrelDatabase *ADB, int ABudgetMs = 0, bool AWaitHeld = true);
    // The last write met the checkpoint thread's hold: nothing failed, the store is not
    // refusing.
    bool HeldByCheckpoint() const { return FDeferred; }
    // Writes what waits in slices of SliceMs (checked after each poll; a slice also ends when
    // the checkpoint thread is at work, and the next one waits a few ms), the first one before
    // it returns, each further one from a zero timer once the event loop has had its turn (no
    // nested loop: input and timers run between two slices in the main loop). It ends when
    // nothing is left (then a checkpoint is asked for), when the store refuses a poll or is
    // closed. Polls written meanwhile go behind the waiting ones as always. At a refusal the log
    // says once how many polls still wait, and the turns go on by themselves every RetryMs (no
    // poll may come: acquisition may be stopped), without a word, until the store takes them
    // (said once), is closed or switched.
    void FlushInTurns(TVrelDatabase *ADB);
    static constexpr int SliceMs = 40;
    static constexpr int RetryMs = 1000;
    // The turn after a write the store held, and how long Flush waits for its checkpoint
    // thread at most.
    static constexpr int HeldRetryMs = 5, HeldWaitMs = 5000;
    // Turns back to back are under way (not the wait between two tries after a refusal).
    bool FlushingInTurns() const;
    bool Retrying() const;
    // One slice of FlushInTurns for a caller that gives the event loop its turns itself (a
    // progress before a switch): true while more is to be written; false once nothing is left,
    // the store refuses a poll or is closed. The turns of FlushInTurns stop. A refusal is not
    // said here: the caller gives up what is left with FlushOrDiscard.
    bool FlushSlice(TVrelDatabase *ADB);
    // A last try before the store is closed or switched. The store's checkpoint thread ends
    // first (the close waits for it anyway), so no write is held for it; what waits then goes
    // in on the store's own connection. With ATurn (a turn of the event loop) it writes in
    // slices of SliceMs, one transaction each (a poll each after a refused slice, until one
    // goes in), with a turn after each one (polls arriving meanwhile go behind), and another
    // program's lock is tried in short waits with turns between for the store's busy timeout
    // in all; without, all at once. What the store itself still refuses (locked past that,
    // full, read-only) is named in the log and given up.
    void FlushOrDiscard(TVrelDatabase *ADB, const QString &AWhere, const std::function<void()> &ATurn = {});

    // A poll skipped because the store is not open: the log says so once until a poll
    // reaches an open store again.
    void SkipClosed();
    // While held (the store is away for a while: its file being copied at a Save As), polls
    // wait in memory, up to the limit, instead of being skipped; nothing is written. They go
    // into the store it comes back on.
    void SetHeld(bool AHeld) { FHeld = AHeld; }
    bool Held() const { return FHeld; }

    int Pending() const { return int(FQueue.size()); }
    // "first — last" time of the rows that wait ("dd.mm.yy hh:nn:ss"), empty when none.
    QString PendingSpan() const;
    bool Failing() const { return FFailing; }
    qint64 Dropped() const { return FDropped; }

private:
    enum class TFlushEnd { Empty, Budget, Refused };
    // ABody in one write transaction; false when the store held it (FDeferred) or refused it.
    bool Transaction(TVrelDatabase *ADB, const std::function<void()> &ABody);
    bool WritePoll(TVrelDatabase *ADB, THistoryPoll &APoll);
    // Waiting polls in one transaction, until ABudgetMs have gone (0: all of them).
    TFlushEnd WriteSlice(TVrelDatabase *ADB, int ABudgetMs);
    void Enqueue(THistoryPoll &&APoll);
    TFlushEnd FlushWork(TVrelDatabase *ADB, int ABudgetMs, bool AYieldToCheckpoint = false, bool AWaitHeld = false);
    void EnsureTurn();
    void TurnSoon(TVrelDatabase *ADB);
    void Slice();
    void SayRecovered();
    void SayClosed();
    void Say(const QString &AMessage, const QString &ALevel);

    std::deque<THistoryPoll> FQueue;
    QVector<QPair<QString, QString>> FSaid;   // said after the work, so no log call runs inside it
    bool FBusy = false;
    bool FHeld = false;
    bool FFailing = false;
    bool FOverflowSaid = false;
    bool FClosedSaid = false;
    bool FRetrying = false;      // FTurn waits RetryMs after a refusal
    bool FRefusalSaid = false;   // the turns' refusal was said; said again after the next stop
    bool FDeferred = false;      // the last write was held by the store's checkpoint thread
    int FLimit = 20000;
    qint64 FLate = 0;      // polls of this failure written late so far
    qint64 FDropped = 0;   // polls of this failure dropped past the limit
    std::unique_ptr<QTimer> FTurn;   // the zero timer of FlushInTurns, made at its first use
    TVrelDatabase *FTurnDB = nullptr;
};
