// The "Ошибки" tab's search over 50 loops x one week at 1 s (604800 rows each, written in
// acquisition order), beside the bare reads of the same rows with raw SQLite plus
// DetectEvents on them: paired in one benchmark, and each on its own. Also: the tab's
// loading as it was (snapshot array, then four copies), the store's column loading alone,
// and the tab's count pass and grid on their own.
#include "bench_history_files.h"
#include "errors_tuning_host.h"
#include "analysis/uErrorDetect.h"
#include "model/uProjectData.h"
#include "store/uDatabase.h"
#include "ui/uPrompt.h"

#include <QListWidget>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace {

using namespace bench_history;

constexpr int Tags = 50;
constexpr long long Polls = 604800;

struct TSetup {
    std::unique_ptr<TErrorsTuningHost> Host;
    TDateTime From = 0, To = 0;
    QVector<const TTagVariable *> Vars;
};

TSetup &Setup()
{
    static TSetup s = [] {
        TSetup r;
        HistoryDB->Open(AcquisitionFile(QStringLiteral("acq_50x%1").arg(Polls), Tags, Polls), true);
        CurrentProject->Clear();
        TInstallation *inst = CurrentProject->NewInstallation(QStringLiteral("Цех 1"));
        for (int t = 0; t < Tags; ++t) {
            TTagVariable &v = *inst->AddTagConfig(TagName(t))->Variable;
            ConfigureChecks(v);
            r.Vars << &v;
        }
        // "Будет прочитано около ... точек" is answered Yes.
        SetPromptHandler([](const TPromptRequest &) {
            TPromptAnswer a;
            a.Button = QMessageBox::Yes;
            return a;
        });
        r.Host = std::make_unique<TErrorsTuningHost>();
        r.Host->Errors->GetCheckInterval(r.From, r.To);
        return r;
    }();
    return s;
}

long StatusKb(const char *AKey)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    const std::string key = AKey;
    while (std::getline(f, line))
        if (line.compare(0, key.size(), key) == 0) return std::stol(line.substr(key.size()));
    return -1;
}

// Peak resident growth of one search: freed memory goes back first, and the high-water mark
// restarts at the resident size.
struct TPeak {
    long Start = 0, Max = 0;
    void Begin()
    {
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        Start = StatusKb("VmRSS:");
    }
    void End() { Max = std::max(Max, StatusKb("VmHWM:") - Start); }
};

// Runs AWork once an iteration and measures the peak of each run outside the timing.
template <class TWork>
TPeak EachWithPeak(benchmark::State &AState, TWork AWork)
{
    TPeak peak;
    for (auto _ : AState) {
        AState.PauseTiming();
        peak.Begin();
        AState.ResumeTiming();
        AWork();
        AState.PauseTiming();
        peak.End();
        AState.ResumeTiming();
    }
    return peak;
}

// The benchmarks' argument: how many of the 50 loops are searched (50 for the figures).
int LoopsOf(const benchmark::State &AState) { return static_cast<int>(AState.range(0)); }

void Report(benchmark::State &AState, long long AEvents, const TPeak &APeak)
{
    AState.counters["rows"] = double(LoopsOf(AState) * Polls);
    AState.counters["events"] = double(AEvents);
    AState.counters["peak_MB"] = APeak.Max / 1024.0;
}

// The events the tab found, by number of loops searched; the other figures must find as many.
std::map<int, long long> g_tabEvents;
int g_lastLoops = 0;   // loops of the tab's last search

void CheckEvents(benchmark::State &AState, long long AEvents)
{
    const auto it = g_tabEvents.find(LoopsOf(AState));
    if (it != g_tabEvents.end() && AEvents != it->second) AState.SkipWithError("not the tab's events");
}

// "Найти ошибки": counts, the question, the loops' rows and events, the log, filter and grid.
void BM_ErrorsSearch_Tab(benchmark::State &AState)
{
    TSetup &s = Setup();
    TErrorsController &tab = *s.Host->Errors;
    const int loops = LoopsOf(AState);
    for (int i = 0; i < tab.TagList->count(); ++i)
        tab.TagList->item(i)->setCheckState(i < loops ? Qt::Checked : Qt::Unchecked);
    const TPeak peak = EachWithPeak(AState, [&] { tab.FindErrors(); });
    const QString want = QStringLiteral("Ошибки: проверено тегов %1, найдено событий %2.").arg(loops).arg(tab.AllRows().size());
    if (!s.Host->ErrorLog.isEmpty() || s.Host->InfoLog.isEmpty() || s.Host->InfoLog.last() != want)
        AState.SkipWithError("search failed");
    g_tabEvents[loops] = tab.AllRows().size();
    g_lastLoops = loops;
    Report(AState, tab.AllRows().size(), peak);
}

// The same rows with raw SQLite (the store's flags and pragmas, the store's statement, the
// same time reading) into four arrays sized once, then DetectEvents on them.
class TBareScan {
public:
    explicit TBareScan(const TSetup &ASetup) : S(ASetup)
    {
        Db = RawOpenLikeStore(HistoryDB->DbFileName());
        Q = RawPrepare(Db, "SELECT ts, pv, sv, mv FROM pid_data WHERE tag_name = ?1 AND ts >= ?2 "
                           "AND ts <= ?3 ORDER BY ts ASC;");
        From = TVrelDatabase::DateTimeToDb(S.From).toUtf8();
        To = TVrelDatabase::DateTimeToDb(S.To).toUtf8();
    }
    ~TBareScan()
    {
        sqlite3_finalize(Q);
        sqlite3_close(Db);
    }
    // The number of events of the first ALoops loops.
    long long Run(int ALoops)
    {
        long long events = 0;
        QVector<TDateTime> t;
        QVector<double> pv, sv, mv;
        for (QVector<double> *c : {&t, &pv, &sv, &mv}) c->reserve(Polls);
        TPIDEventArray ev;
        for (int k = 0; k < ALoops; ++k) {
            const QByteArray name = S.Vars[k]->name().toUtf8();
            sqlite3_bind_text(Q, 1, name.constData(), int(name.size()), SQLITE_STATIC);
            sqlite3_bind_text(Q, 2, From.constData(), int(From.size()), SQLITE_STATIC);
            sqlite3_bind_text(Q, 3, To.constData(), int(To.size()), SQLITE_STATIC);
            for (QVector<double> *c : {&t, &pv, &sv, &mv}) c->clear();
            while (sqlite3_step(Q) == SQLITE_ROW) {
                TDateTime tm = 0;
                const auto *ts = reinterpret_cast<const char *>(sqlite3_column_text(Q, 0));
                if (!TryStrToDateTimeFixed(QByteArrayView(ts, sqlite3_column_bytes(Q, 0)), tm)) tm = 0;
                t.append(tm);
                pv.append(sqlite3_column_double(Q, 1));
                sv.append(sqlite3_column_double(Q, 2));
                mv.append(sqlite3_column_double(Q, 3));
            }
            sqlite3_reset(Q);
            DetectEvents(ev, t, pv, sv, 0, mv, int(t.size()), S.Vars[k]);
            events += ev.size();
        }
        return events;
    }

private:
    const TSetup &S;
    sqlite3 *Db = nullptr;
    sqlite3_stmt *Q = nullptr;
    QByteArray From, To;
};

void BM_ErrorsSearch_Bare(benchmark::State &AState)
{
    TBareScan bare(Setup());
    long long events = 0;
    const TPeak peak = EachWithPeak(AState, [&] { events = bare.Run(LoopsOf(AState)); });
    CheckEvents(AState, events);
    Report(AState, events, peak);
}

// The tab's search and the bare scan one right after the other (in turns which goes first),
// so that both meet the same load of the machine; the counters are their times in seconds
// and the ratio tab / bare of this pair.
void BM_ErrorsSearch_TabAndBarePaired(benchmark::State &AState)
{
    TSetup &s = Setup();
    TErrorsController &tab = *s.Host->Errors;
    const int loops = LoopsOf(AState);
    for (int i = 0; i < tab.TagList->count(); ++i)
        tab.TagList->item(i)->setCheckState(i < loops ? Qt::Checked : Qt::Unchecked);
    TBareScan bare(s);
    static int turn = 0;
    double tabSec = 0, bareSec = 0;
    long long bareEvents = 0;
    using TClock = std::chrono::steady_clock;
    for (auto _ : AState) {
        for (int half = 0; half < 2; ++half) {
            const auto t0 = TClock::now();
            if ((half + turn) % 2 == 0) {
                tab.FindErrors();
                tabSec = std::chrono::duration<double>(TClock::now() - t0).count();
            } else {
                bareEvents = bare.Run(loops);
                bareSec = std::chrono::duration<double>(TClock::now() - t0).count();
            }
        }
        ++turn;
    }
    g_lastLoops = loops;
    if (bareEvents != tab.AllRows().size()) AState.SkipWithError("not the same events");
    AState.counters["tab_s"] = tabSec;
    AState.counters["bare_s"] = bareSec;
    AState.counters["ratio"] = tabSec / bareSec;
    AState.counters["events"] = double(bareEvents);
}

// The tab's loading as it was: LoadRange into a snapshot array, split into four new arrays.
void BM_ErrorsScan_SnapshotCopies(benchmark::State &AState)
{
    TSetup &s = Setup();
    long long events = 0;
    const TPeak peak = EachWithPeak(AState, [&] {
        events = 0;
        for (int k = 0; k < LoopsOf(AState); ++k) {
            TPIDEventArray ev;
            LoadedRowsEvents(s.Vars[k]->name(), s.From, s.To, s.Vars[k], ev);
            events += ev.size();
        }
    });
    CheckEvents(AState, events);
    Report(AState, events, peak);
}

// The store's column loading and DetectEvents alone, as the tab now scans a loop (without
// its count pass, log and grid).
void BM_ErrorsScan_StoreColumns(benchmark::State &AState)
{
    TSetup &s = Setup();
    long long events = 0;
    const TPeak peak = EachWithPeak(AState, [&] {
        events = 0;
        {
            QVector<TDateTime> t;
            QVector<double> pv, sv, mv;
            TPIDEventArray ev;
            for (int k = 0; k < LoopsOf(AState); ++k) {
                const int n = HistoryDB->LoadRangeColumns(s.Vars[k]->name(), s.From, s.To, t, pv, sv, mv, Polls);
                DetectEvents(ev, t, pv, sv, 0, mv, n, s.Vars[k]);
                events += ev.size();
            }
        }
    });
    CheckEvents(AState, events);
    Report(AState, events, peak);
}

// The tab's count pass (CountTagRange of every loop) on its own.
void BM_ErrorsSearch_CountPass(benchmark::State &AState)
{
    TSetup &s = Setup();
    for (auto _ : AState) {
        qint64 total = 0;
        for (const TTagVariable *v : s.Vars) total += HistoryDB->CountTagRange(v->name(), s.From, s.To);
        if (total != Tags * Polls) AState.SkipWithError("wrong count");
    }
}

// The filter and the grid of the found rows on their own (what a combo box change costs).
void BM_ErrorsSearch_FilterAndGrid(benchmark::State &AState)
{
    TSetup &s = Setup();
    TErrorsController &tab = *s.Host->Errors;
    if (g_lastLoops != Tags) {
        tab.CheckAll(true);
        tab.FindErrors();
        g_lastLoops = Tags;
    }
    for (auto _ : AState) tab.ApplyFilter();
    AState.counters["rows_shown"] = double(tab.ShownRows().size());
}

BENCHMARK(BM_ErrorsSearch_Tab)->Arg(Tags)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ErrorsSearch_Bare)->Arg(Tags)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ErrorsScan_StoreColumns)->Arg(Tags)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ErrorsScan_SnapshotCopies)->Arg(Tags)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ErrorsSearch_TabAndBarePaired)->Arg(Tags)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ErrorsSearch_CountPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ErrorsSearch_FilterAndGrid)->Unit(benchmark::kMillisecond);
// Quicker checks on 5 loops (not the figures).
BENCHMARK(BM_ErrorsSearch_Tab)->Arg(5)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ErrorsSearch_Bare)->Arg(5)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ErrorsScan_StoreColumns)->Arg(5)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ErrorsSearch_TabAndBarePaired)->Arg(5)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
