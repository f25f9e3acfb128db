#include "store/uHistoryWriter.h"
#include "model/uTextUtils.h"
#include <QElapsedTimer>
#include <algorithm>
#include <utility>
#include <cmath>

namespace {
const QString LvInfo = QStringLiteral("INFO");
const QString LvWarning = QStringLiteral("WARNING");
const QString LvError = QStringLiteral("ERROR");

// A poll's write waits this long at most for another program's lock (the poll timer runs on
// the same thread); what is refused waits in memory. Other statements keep the store's wait.
const int WriteWaitMs = 20;
// Catch-up work per poll: short enough that the poll timer keeps its period.
const int CatchUpBudgetMs = 50;

// The short wait for the writer's own statements; the wait before is back afterwards (a poll
// may arrive inside a long read, which goes on with its own).
struct TShortWait {
    TVrelDatabase *DB;
    int Before;
    explicit TShortWait(TVrelDatabase *ADB) : DB(ADB), Before(ADB ? ADB->SetBusyTimeout(WriteWaitMs) : 0) {}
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

bool THistoryWriter::WritePoll(TVrelDatabase *ADB, THistoryPoll &APoll)
{
    while (APoll.Written < APoll.Rows.size()) {
        const THistoryRow &r = APoll.Rows[APoll.Written];
        // The store refuses a value that is not a number; such a row must not hold up the rest.
        if (Finite(r)) {
            try {
                if (r.Var.isEmpty()) ADB->InsertSnapshot(r.Tag, r.Time, r.PV, r.SV, r.MV);
                else ADB->InsertExtra(r.Tag, r.Var, r.Time, r.PV);
            } catch (const std::exception &e) {
                if (!FFailing) {
                    FFailing = true;
                    FLate = 0;
                    FDropped = 0;
                    FOverflowSaid = false;
                    Say(QStringLiteral("Ошибка записи в БД: ") + QString::fromUtf8(e.what()), LvError);
                }
                return false;
            }
        }
        ++APoll.Written;
    }
    return true;
}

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

bool THistoryWriter::FlushWork(TVrelDatabase *ADB, int ABudgetMs)
{
    if (!ADB || !ADB->Opened()) return FQueue.empty();
    QElapsedTimer clock;
    clock.start();
    while (!FQueue.empty()) {
        if (!WritePoll(ADB, FQueue.front())) break;
        FQueue.pop_front();
        ++FLate;
        if (ABudgetMs > 0 && clock.elapsed() >= ABudgetMs) break;
    }
    return FQueue.empty();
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

bool THistoryWriter::Flush(TVrelDatabase *ADB, int ABudgetMs)
{
    THistoryWriterScope scope(*this, FSaid, FBusy);
    if (!scope.Outer) return FQueue.empty();
    const TShortWait wait(ADB);
    FlushWork(ADB, ABudgetMs);
    SayRecovered();
    return FQueue.empty();
}

void THistoryWriter::Write(TVrelDatabase *ADB, THistoryPoll APoll)
{
    THistoryWriterScope scope(*this, FSaid, FBusy);
    if (!ADB || !ADB->Opened()) return;
    const TShortWait wait(ADB);
    // Arrived while waiting polls are being written: it goes behind them. The catch-up is
    // spread over the polls so that a long backlog does not freeze the window.
    if (!scope.Outer || !FlushWork(ADB, CatchUpBudgetMs) || !WritePoll(ADB, APoll)) Enqueue(std::move(APoll));
    SayRecovered();
}

void THistoryWriter::FlushOrDiscard(TVrelDatabase *ADB, const QString &AWhere)
{
    THistoryWriterScope scope(*this, FSaid, FBusy);
    if (!scope.Outer) return;
    FlushWork(ADB, 0);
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
