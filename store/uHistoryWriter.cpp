#include "store/uHistoryWriter.h"
#include "model/uTextUtils.h"
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <optional>
#include <utility>
#include <cmath>

namespace {
const QString LvInfo = QStringLiteral("INFO");
const QString LvWarning = QStringLiteral("WARNING");
const QString LvError = QStringLiteral("ERROR");

// A poll's write waits THistoryWriter::WriteWaitMs at most for another program's lock (the
// poll timer runs on the same thread); what is refused waits in memory. Other statements keep
// the store's wait.
// The short wait for the writer's own statements; the wait before is back afterwards (a poll
// may arrive inside a long read, which goes on with its own).
struct TShortWait {
    TVrelDatabase *DB;
    int Before;
    explicit TShortWait(TVrelDatabase *ADB)
        : DB(ADB), Before(ADB ? ADB->SetBusyTimeout(THistoryWriter::WriteWaitMs) : 0) {}
    ~TShortWait()
    {
        if (DB) DB->SetBusyTimeout(Before);
    }
    TShortWait(const TShortWait &) = delete;
    TShortWait &operator=(const TShortWait &) = delete;
};

QString TimeText(TDateTime ATime) { return FormatDateTime(QStringLiteral("dd.mm.yy hh:nn:ss"), ATime); }

bool Finite(const THistoryRow &R)
{
    return std::isfinite(R.PV) && (!R.Var.isEmpty() || (std::isfinite(R.SV) && std::isfinite(R.MV)));
}
} // namespace

// The log lets timer events in; a poll arriving there must find the queue whole, so what is
// to be said waits until the work is done.
struct THistoryWriterScope {
    THistoryWriter &W;
    QVector<QPair<QString, QString>> &Said;
    bool &Busy;
    bool Outer;
    THistoryWriterScope(THistoryWriter &AW, QVector<QPair<QString, QString>> &ASaid, bool &ABusy)
        : W(AW), Said(ASaid), Busy(ABusy), Outer(!ABusy)
    {
        Busy = true;
    }
    ~THistoryWriterScope()
    {
        if (!Outer) return;
        Busy = false;
        const auto said = std::exchange(Said, {});
        if (W.OnLog)
            for (const auto &m : said) W.OnLog(m.first, m.second);
    }
};

void THistoryWriter::Say(const QString &AMessage, const QString &ALevel) { FSaid.append({AMessage, ALevel}); }

QString THistoryWriter::PendingSpan() const
{
    TDateTime first = 0, last = 0;
    bool any = false;
    for (const THistoryPoll &p : FQueue)
        for (int i = p.Written; i < p.Rows.size(); ++i) {
            const TDateTime t = p.Rows[i].Time;
            if (!any || t < first) first = t;
            if (!any || t > last) last = t;
            any = true;
        }
    return any ? TimeText(first) + QStringLiteral(" — ") + TimeText(last) : QString();
}

namespace {
// The rows of a poll not yet in the store, inside the caller's transaction. The store refuses
// a value that is not a number; such a row must not hold up the rest.
void InsertRows(TVrelDatabase *ADB, const THistoryPoll &APoll)
{
    for (int i = APoll.Written; i < APoll.Rows.size(); ++i) {
        const THistoryRow &r = APoll.Rows[i];
        if (!Finite(r)) continue;
        if (r.Var.isEmpty()) ADB->InsertSnapshot(r.Tag, r.Time, r.PV, r.SV, r.MV);
        else ADB->InsertExtra(r.Tag, r.Var, r.Time, r.PV);
    }
}
} // namespace

bool THistoryWriter::Transaction(TVrelDatabase *ADB, const std::function<void()> &ABody)
{
    try {
        ADB->WriteTransaction(ABody);
        return true;
    } catch (const EDatabaseDeferred &) {
        FDeferred = true;   // nothing written, nothing failed
    } catch (const std::exception &e) {
        // Rolled back: what it held is tried again whole.
        if (!FFailing) {
            FFailing = true;
            FLate = 0;
            FDropped = 0;
            FOverflowSaid = false;
            Say(QStringLiteral("Ошибка записи в БД: ") + QString::fromUtf8(e.what()), LvError);
        }
    }
    return false;
}

bool THistoryWriter::WritePoll(TVrelDatabase *ADB, THistoryPoll &APoll)
{
    bool any = false;
    for (int i = APoll.Written; i < APoll.Rows.size() && !any; ++i) any = Finite(APoll.Rows[i]);
    if (any && !Transaction(ADB, [&] { InsertRows(ADB, APoll); })) return false;
    APoll.Written = int(APoll.Rows.size());
    return true;
}

THistoryWriter::TFlushEnd THistoryWriter::WriteSlice(TVrelDatabase *ADB, int ABudgetMs)
{
    if (FQueue.empty()) return TFlushEnd::Empty;
    if (!ADB || !ADB->Opened()) return TFlushEnd::Refused;
    size_t taken = 0;
    const bool written = Transaction(ADB, [&] {
        taken = 0;
        QElapsedTimer clock;
        clock.start();
        while (taken < FQueue.size()) {
            InsertRows(ADB, FQueue[taken++]);
            if (ABudgetMs > 0 && clock.elapsed() >= ABudgetMs) break;
        }
    });
    if (!written) return TFlushEnd::Refused;
    for (; taken > 0; --taken) {
        FQueue.pop_front();
        ++FLate;
    }
    return FQueue.empty() ? TFlushEnd::Empty : TFlushEnd::Budget;
}

THistoryWriter::THistoryWriter() = default;
THistoryWriter::~THistoryWriter() = default;

void THistoryWriter::Enqueue(THistoryPoll &&APoll)
{
    if (APoll.Written >= APoll.Rows.size()) return;
    FQueue.push_back(std::move(APoll));
    while (int(FQueue.size()) > FLimit) {
        FQueue.pop_front();
        ++FDropped;
        if (!FOverflowSaid) {
            FOverflowSaid = true;
            Say(FormatC("Очередь записи в БД заполнена (%d опросов): самые старые опросы отбрасываются.", FLimit),
                LvWarning);
        }
    }
}

THistoryWriter::TFlushEnd THistoryWriter::FlushWork(TVrelDatabase *ADB, int ABudgetMs, bool AYieldToCheckpoint,
                                                    bool AWaitHeld)
{
    FDeferred = false;
    if (!ADB || !ADB->Opened()) return FQueue.empty() ? TFlushEnd::Empty : TFlushEnd::Refused;
    QElapsedTimer clock;
    clock.start();
    int waits = 0;
    while (!FQueue.empty()) {
        if (!WritePoll(ADB, FQueue.front())) {
            if (!FDeferred) return TFlushEnd::Refused;
            if (!AWaitHeld || ++waits > 3 || !ADB->CheckpointIdle(HeldWaitMs)) return TFlushEnd::Budget;
            continue;
        }
        FQueue.pop_front();
        ++FLate;
        waits = 0;   // the bound is on holds in a row without a poll written, not per flush
        if (ABudgetMs > 0 && clock.elapsed() >= ABudgetMs) break;
        // A checkpoint under way is let finish, so that the log can start over.
        if (AYieldToCheckpoint && ADB->CheckpointRunning()) break;
    }
    return FQueue.empty() ? TFlushEnd::Empty : TFlushEnd::Budget;
}

void THistoryWriter::SayRecovered()
{
    if (!FFailing || !FQueue.empty()) return;
    FFailing = false;
    QString text = FormatC("Запись в БД восстановлена, опросов записано с опозданием: %lld.",
                           static_cast<long long>(FLate));
    if (FDropped > 0)
        text += FormatC(" Потеряно опросов (очередь была заполнена): %lld.", static_cast<long long>(FDropped));
    Say(text, FDropped > 0 ? LvWarning : LvInfo);
    FLate = 0;
    FDropped = 0;
}

bool THistoryWriter::Flush(TVrelDatabase *ADB, int ABudgetMs, bool AWaitHeld)
{
    THistoryWriterScope scope(*this, FSaid, FBusy);
    if (!scope.Outer) return FQueue.empty();
    const TShortWait wait(ADB);
    FlushWork(ADB, ABudgetMs, false, AWaitHeld);
    SayRecovered();
    return FQueue.empty();
}

void THistoryWriter::Write(TVrelDatabase *ADB, THistoryPoll APoll)
{
    THistoryWriterScope scope(*this, FSaid, FBusy);
    if (FHeld) {
        Enqueue(std::move(APoll));
        return;
    }
    if (!ADB) return;
    if (!ADB->Opened()) {
        SayClosed();
        return;
    }
    FClosedSaid = false;
    const TShortWait wait(ADB);
    // Arrived while waiting polls are being written: it goes behind them. The catch-up is
    // spread over the polls so that a long backlog does not freeze the window.
    if (!scope.Outer || FlushWork(ADB, CatchUpBudgetMs) != TFlushEnd::Empty || !WritePoll(ADB, APoll))
        Enqueue(std::move(APoll));
    if (FDeferred) TurnSoon(ADB);
    SayRecovered();
}

void THistoryWriter::SayClosed()
{
    if (FClosedSaid) return;
    FClosedSaid = true;
    Say(QStringLiteral("Опрос не записан в БД: БД проекта не открыта."), LvWarning);
}

void THistoryWriter::SkipClosed()
{
    THistoryWriterScope scope(*this, FSaid, FBusy);
    SayClosed();
}

void THistoryWriter::EnsureTurn()
{
    if (!FTurn) {
        FTurn = std::make_unique<QTimer>();
        FTurn->setSingleShot(true);
        FTurn->setInterval(0);
        QObject::connect(FTurn.get(), &QTimer::timeout, FTurn.get(), [this] {
            try {
                Slice();
            } catch (...) {
                // Nothing may leave a timer event; what is left waits for the next write.
            }
        });
    }
}

void THistoryWriter::TurnSoon(TVrelDatabase *ADB)
{
    EnsureTurn();
    if (FTurn->isActive()) return;   // turns or their tries are under way already
    FTurnDB = ADB;
    FRetrying = false;
    FTurn->start(HeldRetryMs);
}

void THistoryWriter::FlushInTurns(TVrelDatabase *ADB)
{
    FTurnDB = ADB;
    EnsureTurn();
    FTurn->stop();
    FRetrying = false;
    FRefusalSaid = false;   // a stop of its own: what waits is said again
    Slice();
}

bool THistoryWriter::FlushingInTurns() const { return FTurn && FTurn->isActive() && !FRetrying; }

bool THistoryWriter::Retrying() const { return FTurn && FTurn->isActive() && FRetrying; }

void THistoryWriter::Slice()
{
    TVrelDatabase *db = FTurnDB;
    const bool retry = std::exchange(FRetrying, false);
    TFlushEnd end;
    {
        THistoryWriterScope scope(*this, FSaid, FBusy);
        if (!scope.Outer) {
            // Reached from a log call of the writer's own: the queue is in use, so next turn.
            FRetrying = retry;
            FTurn->start(retry ? RetryMs : 0);
            return;
        }
        if (!db || !db->Opened()) return;   // closed or switched: the rows wait for the next write
        if (retry && FQueue.empty()) return;   // the polls took them meanwhile
        const TShortWait wait(db);
        end = FlushWork(db, SliceMs, true);
        SayRecovered();
        if (FQueue.empty()) FRefusalSaid = false;
        if (end == TFlushEnd::Refused && !FRefusalSaid) {
            FRefusalSaid = true;
            Say(QStringLiteral("В БД пока не записаны %1 опросов (%2): они ждут в памяти и будут записаны, как только "
                               "БД снова примет запись.")
                    .arg(FQueue.size())
                    .arg(PendingSpan()),
                LvWarning);
        }
    }
    if (end == TFlushEnd::Budget) {
        // While the checkpoint thread works, the turns are a few ms apart rather than back to back.
        FTurn->start(db->CheckpointRunning() || FDeferred ? 2 : 0);
    } else if (end == TFlushEnd::Refused) {
        // Nothing else may come to try again (acquisition is stopped): the turns do, quietly.
        FRetrying = true;
        FTurn->start(RetryMs);
    } else if (end == TFlushEnd::Empty && db->Opened()) {
        // The rows written late reach the main file without a wait here.
        db->RequestCheckpoint();
    }
}

bool THistoryWriter::FlushSlice(TVrelDatabase *ADB)
{
    if (FTurn) FTurn->stop();
    FRetrying = false;
    THistoryWriterScope scope(*this, FSaid, FBusy);
    if (!scope.Outer || !ADB || !ADB->Opened()) return false;
    const TShortWait wait(ADB);
    const TFlushEnd end = FlushWork(ADB, SliceMs, true);
    SayRecovered();
    return end == TFlushEnd::Budget;
}

void THistoryWriter::FlushOrDiscard(TVrelDatabase *ADB, const QString &AWhere, const std::function<void()> &ATurn)
{
    THistoryWriterScope scope(*this, FSaid, FBusy);
    if (!scope.Outer) return;
    if (FTurn) FTurn->stop();
    FRetrying = false;
    FDeferred = false;
    if (!FQueue.empty() && ADB && ADB->Opened()) {
        // The close waits for the checkpoint thread anyway: it ends first, so that no write is
        // held for it (its fold under way finishes while the event loop turns, when it may).
        const auto alone = ADB->WithoutCheckpointer(ATurn);
        // The wait for another program's lock the caller allows, in short tries with turns
        // between when it may turn; a slice is one transaction, so the log, which nothing
        // folds meanwhile, grows by the pages a slice touches rather than a poll's each.
        const int lockWaitMs = ADB->BusyTimeout();
        std::optional<TShortWait> wait;
        if (ATurn) wait.emplace(ADB);
        const int budget = ATurn ? SliceMs : 0;
        QElapsedTimer refused;
        // After a refused slice, a transaction a poll: a disk just full may take a poll where
        // it refuses a slice.
        bool single = false;
        for (;;) {
            const int before = Pending();
            const TFlushEnd end = single ? FlushWork(ADB, budget) : WriteSlice(ADB, budget);
            if (end == TFlushEnd::Empty) break;
            if (Pending() < before) {
                single = false;
                refused.invalidate();
            } else if (!single) {
                single = true;
                continue;
            } else {
                if (!ATurn) break;
                if (!refused.isValid()) refused.start();
                if (!ADB->Opened() || refused.elapsed() >= lockWaitMs) break;
            }
            if (ATurn) ATurn();   // polls arriving meanwhile go behind the waiting ones
        }
    }
    SayRecovered();
    if (FQueue.empty()) return;
    QString text = QStringLiteral("Не записаны в БД и потеряны %1: %2 опросов (%3).")
                       .arg(AWhere)
                       .arg(FQueue.size())
                       .arg(PendingSpan());
    if (FDropped > 0)
        text += FormatC(" Ранее потеряно опросов (очередь была заполнена): %lld.", static_cast<long long>(FDropped));
    Say(text, LvError);
    FQueue.clear();
    FFailing = false;
    FLate = 0;
    FDropped = 0;
}
