// One poll's intake of 300 values: 100 loops with PV, SV and MV bound, each series held at the
// limit of 20000 samples so that trimming happens as in a long run. Beside it in the same run:
// the bare store inserts of the same 100 pid_data rows, and the intake with the store closed.
#include "acquisition_host.h"
#include <benchmark/benchmark.h>

namespace {

constexpr int Loops = 100;
constexpr int MaxPoints = 20000;
const TDateTime Base = EncodeDateTime(2024, 1, 1);
constexpr double Ms = 1.0 / 86400000.0;

QString Id(int ALoop, const char *ARole) { return QStringLiteral("ns=2;s=Plant.L%1.%2").arg(ALoop, 3, 10, QChar('0')).arg(ARole); }

struct TIntakeRig {
    TGlobalsScope G;
    TAcqHost H;
    TOPCTagArray Batch;
    explicit TIntakeRig(bool AOpenStore)
    {
        if (AOpenStore) G.OpenDB();
        TInstallation *inst = G.Project.NewInstallation("U1");
        for (int i = 0; i < Loops; ++i) {
            TTagConfig *t = inst->AddTagConfig(QStringLiteral("L%1").arg(i, 3, 10, QChar('0')));
            t->Binding.OpcPV = Id(i, "PV");
            t->Binding.OpcSV = Id(i, "SV");
            t->Binding.OpcMV = Id(i, "MV");
        }
        H.AppConfig.MaxPointsPerTag = MaxPoints;
        H.Make();
        H.Acq->RebuildActiveBindings();
        H.A.Running = true;
        for (int i = 0; i < Loops; ++i)
            for (const char *r : {"PV", "SV", "MV"}) {
                TOPCTagValue v;
                v.ItemID = Id(i, r);
                v.Value = i * 0.5;
                v.Quality = 192;
                Batch.append(v);
            }
        // Fill every series to the limit (in memory only) so the run trims as a long one does.
        const bool open = HistoryDB->Opened();
        if (open) HistoryDB->Close();
        for (int k = 0; k < MaxPoints; ++k) Poll(k);
        if (open) G.OpenDB();
    }
    void Poll(qint64 AN)
    {
        const TDateTime t = Base + double(AN) * 1000 * Ms;
        for (int j = 0; j < Batch.size(); ++j) Batch[j].Timestamp = t + j * 0.01 * Ms;
        H.Acq->OPCDataReceived(Batch);
    }
};

void BM_IntakeOnePoll(benchmark::State &AState)
{
    TIntakeRig rig(true);
    qint64 n = MaxPoints;
    for (auto _ : AState) rig.Poll(n++);
    AState.counters["values"] = 300;
}

void BM_IntakeStoreClosed(benchmark::State &AState)
{
    TIntakeRig rig(false);
    qint64 n = MaxPoints;
    for (auto _ : AState) rig.Poll(n++);
}

void BM_BareStoreInserts(benchmark::State &AState)
{
    TGlobalsScope g;
    g.OpenDB();
    QStringList names;
    for (int i = 0; i < Loops; ++i) names << QStringLiteral("L%1").arg(i, 3, 10, QChar('0'));
    qint64 n = 0;
    for (auto _ : AState) {
        const TDateTime t = Base + double(n++) * 1000 * Ms;
        for (int i = 0; i < Loops; ++i) g.DB.InsertSnapshot(names[i], t + (3 * i + 2) * 0.01 * Ms, i * 0.5, i * 0.5, i * 0.5);
    }
}

} // namespace

BENCHMARK(BM_IntakeOnePoll)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BareStoreInserts)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_IntakeStoreClosed)->Unit(benchmark::kMicrosecond)->UseRealTime();
