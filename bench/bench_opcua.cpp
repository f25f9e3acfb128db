// Time of one poll of 300 Double nodes through TOPCUAClient (one Read request on the client's
// thread, its answer taken from the event loop), beside a bare loop of the same 300 reads made
// one by one on the library's entry points and a bare single Read of all 300, in the same run
// against the same node-opcua test server. The library is the one on the loader's path (the stand-in unless
// LD_LIBRARY_PATH already names another directory).
#include "opc/uOPCUAClient.h"
#include "opcua_test_server.h"
#include <QCoreApplication>
#include <QEventLoop>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

TOPCUATestServer *Server = nullptr;
constexpr int NodeCount = 300;

QStringList BenchTags()
{
    QStringList tags;
    for (int i = 0; i < NodeCount; ++i) tags << QString("ns=1;s=Bench.D%1").arg(i, 3, 10, QChar('0'));
    return tags;
}

void BM_ClientPoll300(benchmark::State &state)
{
    TOPCUAClient c;
    TOPCConnectionParams p;
    p.Host = "127.0.0.1";
    p.Port = Server->Port;
    if (!c.Connect(p)) {
        state.SkipWithError(c.LastError.toStdString().c_str());
        return;
    }
    QString err;
    c.SetTags(BenchTags(), err);
    qsizetype delivered = 0;
    c.OnData = [&](const TOPCTagArray &v) { delivered = v.size(); };
    for (auto _ : state) {
        c.Poll();
        while (c.PollPending()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        benchmark::DoNotOptimize(delivered);
    }
    if (delivered != NodeCount) state.SkipWithError("not every node was delivered");
    state.SetItemsProcessed(state.iterations() * NodeCount);
}

// A session of the library's own client with the node ids of the 300 nodes, for the bare reads;
// the ids are freed and the session closed when it goes.
struct TBareClient {
    UA_Client *Client = nullptr;
    QVector<UA_NodeId> Ids;

    // False when the library does not load, or (the benchmark skipped) when the connection fails.
    bool Connect(benchmark::State &AState)
    {
        if (!LoadOpen62541()) return false;
        Client = OPCUA::UA_Client_new();
        OPCUA::UA_ClientConfig_setDefault(OPCUA::UA_Client_getConfig(Client));
        const QByteArray url = Server->Endpoint().toUtf8();
        if (OPCUA::UA_Client_connect(Client, url.constData()) != UA_STATUSCODE_GOOD) {
            OPCUA::UA_Client_delete(Client);
            Client = nullptr;
            AState.SkipWithError("connect failed");
            return false;
        }
        for (const QString &t : BenchTags()) Ids << StringNodeId(1, t.mid(7));
        return true;
    }
    ~TBareClient()
    {
        for (UA_NodeId &id : Ids) ClearNodeId(id);
        if (!Client) return;
        OPCUA::UA_Client_disconnect(Client);
        OPCUA::UA_Client_delete(Client);
    }
};

// One poll's reads timed on a bare session: ARead reads every node, adds the values to the sum
// it is given and returns how many came back.
template <class TRead>
void TimeBareReads(benchmark::State &state, TRead ARead)
{
    TBareClient bare;
    if (!bare.Connect(state)) return;
    double sum = 0;
    int good = 0;
    for (auto _ : state) {
        good = ARead(bare.Client, bare.Ids, sum);
        benchmark::DoNotOptimize(sum);
    }
    if (good != NodeCount) state.SkipWithError("not every read succeeded");
    state.SetItemsProcessed(state.iterations() * NodeCount);
}

void BM_BareReads300(benchmark::State &state)
{
    TimeBareReads(state, [](UA_Client *client, const QVector<UA_NodeId> &ids, double &sum) {
        int good = 0;
        for (const UA_NodeId &id : ids) {
            UA_Variant v;
            std::memset(&v, 0, sizeof(v));
            if (OPCUA::UA_Client_readAttribute(client, &id, UA_ATTRIBUTEID_VALUE, &v, OPCUA::UATypes.Variant) ==
                    UA_STATUSCODE_GOOD &&
                v.data) {
                sum += *static_cast<const double *>(v.data);
                ++good;
            }
            OPCUA::UA_clear(&v, OPCUA::UATypes.Variant);
        }
        return good;
    });
}

void BM_BareSingleRead300(benchmark::State &state)
{
    TimeBareReads(state, [](UA_Client *client, const QVector<UA_NodeId> &ids, double &sum) {
        int good = 0;
        UA_ReadResponse resp = ReadValuesService(client, ids.data(), size_t(ids.size()));
        for (size_t i = 0; resp.responseHeader.serviceResult == UA_STATUSCODE_GOOD && i < resp.resultsSize; ++i)
            if (resp.results[i].value.data) {
                sum += *static_cast<const double *>(resp.results[i].value.data);
                ++good;
            }
        ClearReadResponse(resp);
        return good;
    });
}

BENCHMARK(BM_ClientPoll300)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_BareReads300)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_BareSingleRead300)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

int main(int argc, char **argv)
{
    // The loader reads its search path at start: put the stand-in's directory on it and start again.
    if (!std::getenv("LD_LIBRARY_PATH") || !*std::getenv("LD_LIBRARY_PATH")) {
        setenv("LD_LIBRARY_PATH", MOVRIX_OPCUA_LIB_DIR, 1);
        execv("/proc/self/exe", argv);
    }
    QCoreApplication app(argc, argv);
    TOPCUATestServer server;
    QString err;
    if (!server.Start(err)) {
        std::fprintf(stderr, "%s\n", err.toUtf8().constData());
        return 1;
    }
    Server = &server;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Server = nullptr;
    return 0;
}
