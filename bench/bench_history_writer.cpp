// The history writer's ways of writing a poll and the checkpoint of Stop and Save, on the GUI
// thread's side:
// - a poll of 10 loops (10 pid_data rows and 10 tag_extra rows) written as the writer writes
//   it (one transaction) against each row a statement of its own (autocommit, as before);
//   a backlog of N polls after a store outage takes N times the first;
// - the time the checkpoint of Stop and Save holds the calling thread after 200 such polls:
//   asked of the checkpoint thread against folded in on the caller (TRUNCATE).
#include "store/uDatabase.h"
#include "store/uHistoryWriter.h"
#include "model/uDateUtils.h"
#include "bench_turns.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <stdexcept>

namespace {

using namespace bench_turns;

constexpr int Loops = 10;
const TDateTime Base = EncodeDateTime(2024, 1, 1);

QTemporaryDir &Dir()
{
    static QTemporaryDir dir;
    return dir;
}

QString NewFile(const char *AName)
{
    static int n = 0;
    return Dir().filePath(QStringLiteral("%1_%2.db").arg(AName).arg(++n));
}

THistoryPoll MakePoll(long long AIndex)
{
    THistoryPoll p;
    const TDateTime t = Base + double(AIndex) / 86400000.0;   // 1 ms apart
    for (int i = 0; i < Loops; ++i) {
        const QString tag = QStringLiteral("FIC%1").arg(101 + i);
        p.Rows.append({tag, QStringLiteral("MOD"), t, 1, 0, 0});
        p.Rows.append({tag, QString(), t, 50.0 + i, 50.5, 33.25});
    }
    return p;
}

struct TPollWriter {
    TVrelDatabase DB;
    THistoryWriter W;
    long long Next = 0;
    explicit TPollWriter(const char *AName)
    {
        DB.Open(NewFile(AName));
        W.OnLog = [](const QString &AMsg, const QString &) { throw std::runtime_error(AMsg.toStdString()); };
    }
    void Transaction() { W.Write(&DB, MakePoll(Next++)); }
    void RowByRow()
    {
        const THistoryPoll p = MakePoll(Next++);
        for (const THistoryRow &r : p.Rows)
            if (r.Var.isEmpty()) DB.InsertSnapshot(r.Tag, r.Time, r.PV, r.SV, r.MV);
            else DB.InsertExtra(r.Tag, r.Var, r.Time, r.PV);
    }
};

// Time per poll of 20 rows: one transaction (the writer) against a statement per row.
void BM_WritePoll(benchmark::State &state)
{
    TPollWriter one("tx"), rows("rows");
    Turns(state, {{"transaction", [&] { one.Transaction(); }}, {"rowbyrow", [&] { rows.RowByRow(); }}}, "us");
}
BENCHMARK(BM_WritePoll)->Unit(benchmark::kMicrosecond);

// The caller's time of the checkpoint after 200 polls: arg 0 asked of the checkpoint thread
// (what Stop and Save do), arg 1 folded in on the caller (TRUNCATE, what they did).
void BM_StopCheckpoint(benchmark::State &state)
{
    TPollWriter w("ckpt");
    for (auto _ : state) {
        state.PauseTiming();
        w.DB.CheckpointIdle(60000);
        for (int i = 0; i < 200; ++i) w.Transaction();
        state.ResumeTiming();
        if (state.range(0) == 0) w.DB.RequestCheckpoint();
        else w.DB.Checkpoint();
    }
    w.DB.CheckpointIdle(60000);
}
BENCHMARK(BM_StopCheckpoint)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
