#pragma once
// Writes each poll's rows to the history store and keeps what the store refuses (busy,
// locked, full, read-only, I/O error) in memory, in poll order, until it takes them again.
// A poll that waits is written before any newer one, each row with its own time.
#include "store/uDatabase.h"
#include <QString>
#include <QVector>
#include <deque>
#include <functional>

// One row of a poll: a pid_data row when Var is empty, else a tag_extra row holding PV.
struct THistoryRow {
    QString Tag;
    QString Var;
    TDateTime Time = 0;
    double PV = 0, SV = 0, MV = 0;
};

struct THistoryPoll {
    QVector<THistoryRow> Rows;
    int Written = 0;   // rows already in the store (a poll may be cut by a failure)
};

class THistoryWriter {
public:
    using TLogProc = std::function<void(const QString &AMessage, const QString &ALevel)>;

    THistoryWriter() = default;
    THistoryWriter(const THistoryWriter &) = delete;
    THistoryWriter &operator=(const THistoryWriter &) = delete;

    TLogProc OnLog;
    // At most this many polls wait; past it the oldest are dropped (counted and said).
    void SetLimit(int AMaxPolls) { FLimit = AMaxPolls < 1 ? 1 : AMaxPolls; }
    int Limit() const { return FLimit; }

    // Writes the waiting polls, then APoll; what the store refuses waits. Another program's
    // lock is waited for about 20 ms at most. Nothing at all, not even waiting, while ADB is
    // closed.
    void Write(TVrelDatabase *ADB, THistoryPoll APoll);
    // Writes what waits (at most ABudgetMs of work when above 0); true when nothing is left.
    bool Flush(TVrelDatabase *ADB, int ABudgetMs = 0);
    // A last try before the store is closed or switched: what still cannot be written is
    // named in the log and given up.
    void FlushOrDiscard(TVrelDatabase *ADB, const QString &AWhere);

    int Pending() const { return int(FQueue.size()); }
    // "first — last" time of the rows that wait ("dd.mm.yy hh:nn:ss"), empty when none.
    QString PendingSpan() const;
    bool Failing() const { return FFailing; }
    qint64 Dropped() const { return FDropped; }

private:
    bool WritePoll(TVrelDatabase *ADB, THistoryPoll &APoll);
    void Enqueue(THistoryPoll &&APoll);
    bool FlushWork(TVrelDatabase *ADB, int ABudgetMs);
    void SayRecovered();
    void Say(const QString &AMessage, const QString &ALevel);

    std::deque<THistoryPoll> FQueue;
    QVector<QPair<QString, QString>> FSaid;   // said after the work, so no log call runs inside it
    bool FBusy = false;
    bool FFailing = false;
    bool FOverflowSaid = false;
    int FLimit = 20000;
    qint64 FLate = 0;      // polls of this failure written late so far
    qint64 FDropped = 0;   // polls of this failure dropped past the limit
};
