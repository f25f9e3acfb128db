// The OPC UA client through libopen62541.so (the stand-in, or a real 1.3 build on the
// loader's path) against the node-opcua test server.
#include "opc/uOPCUAClient.h"
#include "opcua_server_suite.h"
#include "tcp_proxy.h"
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <cmath>
#include <csignal>
#include <mutex>
#include <set>
#include <gtest/gtest.h>
#include <optional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Recorder {
    QStringList lines, levels;
    QVector<TOPCTagArray> polls;
    void Attach(TOPCClientBase &c)
    {
        c.OnLog = [this](const QString &m, const QString &l) {
            lines << m;
            levels << l;
        };
        c.OnData = [this](const TOPCTagArray &v) { polls.append(v); };
    }
    QHash<QString, double> LastValues() const
    {
        QHash<QString, double> m;
        if (!polls.isEmpty())
            for (const TOPCTagValue &v : polls.last()) m.insert(v.ItemID, v.Value);
        return m;
    }
};

TOPCConnectionParams ParamsFor(const TOPCUATestServer &AServer, const QString &AUser = QString(),
                               const QString &APassword = QString())
{
    TOPCConnectionParams p;
    p.Protocol = protoUA;
    p.Host = "127.0.0.1";
    p.Port = AServer.Port;
    p.User = AUser;
    p.Password = APassword;
    return p;
}

// Runs the event loop (and so the client's timers) for AMs milliseconds.
void RunEventLoop(int AMs)
{
    QEventLoop loop;
    QTimer::singleShot(AMs, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until ADone holds or AMs pass; true when it held.
bool RunEventLoopUntil(int AMs, const std::function<bool()> &ADone)
{
    QElapsedTimer t;
    t.start();
    while (!ADone() && t.elapsed() < AMs) RunEventLoop(100);
    return ADone();
}

// One poll, waited for: its answer comes from the client's thread as an event.
void PollNow(TOPCUAClient &AClient)
{
    AClient.Poll();
    QElapsedTimer t;
    t.start();
    while (AClient.PollPending() && t.elapsed() < 20000) RunEventLoop(5);
}

// Puts an entry point of the bound library back when the test ends, however it ends.
template <typename T> class TEntryPointSwap {
public:
    TEntryPointSwap(T &AEntry, T AReplacement) : Entry(AEntry), Saved(AEntry) { Entry = AReplacement; }
    ~TEntryPointSwap() { Entry = Saved; }
    T &Entry;
    T Saved;
};

// ---- the library itself ----

TEST(OPCUALibrary, BindsOnceAndFindsItsTypeDescriptions)
{
    const int before = Open62541UseCount();
    ASSERT_TRUE(LoadOpen62541());
    EXPECT_EQ(Open62541UseCount(), before + 1);
    ASSERT_TRUE(LoadOpen62541());   // already bound: only counted
    EXPECT_EQ(Open62541UseCount(), before + 2);

    struct Want {
        const UA_DataType *Type;
        uint32_t Id;
        int Kind;
        unsigned Size;
    } wants[] = {
        {OPCUA::UATypes.ByteString, 15, UA_DATATYPEKIND_BYTESTRING, 16},
        {OPCUA::UATypes.NodeId, 17, UA_DATATYPEKIND_NODEID, 24},
        {OPCUA::UATypes.ExtensionObject, 22, UA_DATATYPEKIND_EXTENSIONOBJECT, 48},
        {OPCUA::UATypes.Variant, 24, UA_DATATYPEKIND_VARIANT, 48},
        {OPCUA::UATypes.UserNameIdentityToken, 322, UA_DATATYPEKIND_STRUCTURE, 64},
        {OPCUA::UATypes.BrowseRequest, 525, UA_DATATYPEKIND_STRUCTURE, 176},
        {OPCUA::UATypes.BrowseResponse, 528, UA_DATATYPEKIND_STRUCTURE, 168},
    };
    for (const Want &w : wants) {
        ASSERT_NE(w.Type, nullptr) << w.Id;
        const auto offset = reinterpret_cast<const char *>(w.Type) - reinterpret_cast<const char *>(OPCUA::UA_TYPES);
        EXPECT_EQ(offset % 72, 0) << w.Id;
        EXPECT_EQ(w.Type->typeId.identifier.numeric, w.Id);
        EXPECT_EQ(UADataTypeKindOf(w.Type), w.Kind) << w.Id;
        EXPECT_EQ(UADataTypeMemSize(w.Type), w.Size) << w.Id;
    }
}

TEST(OPCUALibrary, StringsAndNodeIds)
{
    ASSERT_TRUE(LoadOpen62541());
    UA_String empty = UAStringFromText(QString());
    EXPECT_EQ(empty.length, 0u);
    EXPECT_EQ(empty.data, nullptr);

    const QString text = QString::fromUtf8("Line 1;Temp=A Ä");
    UA_NodeId id = StringNodeId(7, text);
    EXPECT_EQ(id.namespaceIndex, 7);
    EXPECT_EQ(id.identifierType, UA_NODEIDTYPE_STRING);
    EXPECT_EQ(UAStringToText(id.identifier.string.length, id.identifier.string.data), text);
    EXPECT_EQ(id.identifier.string.length, size_t(text.toUtf8().size()));
    ClearNodeId(id);
    EXPECT_EQ(id.identifier.string.data, nullptr);

    TOPCUAClient c;
    UA_NodeId parsed;
    ASSERT_TRUE(c.ParseNodeId("ns=2;s=Line 1;Temp=A", parsed));
    EXPECT_EQ(parsed.namespaceIndex, 2);
    EXPECT_EQ(UAStringToText(parsed.identifier.string.length, parsed.identifier.string.data), "Line 1;Temp=A");
    ClearNodeId(parsed);
    ASSERT_TRUE(c.ParseNodeId("NS=3;I=1001", parsed));
    EXPECT_EQ(parsed.identifierType, UA_NODEIDTYPE_NUMERIC);
    EXPECT_EQ(parsed.identifier.numeric, 1001u);
    EXPECT_FALSE(c.ParseNodeId("ns=1;x=5", parsed));
    EXPECT_EQ(parsed.namespaceIndex, 0);
    EXPECT_EQ(parsed.identifier.numeric, 0u);
    EXPECT_EQ(UAStringToText(0, reinterpret_cast<const UA_Byte *>("x")), QString());
}

TEST(OPCUALibrary, StatusCodeText)
{
    ASSERT_TRUE(LoadOpen62541());
    EXPECT_EQ(StatusCodeText(0x801F0000u), "($801F0000) BadUserAccessDenied");
    EXPECT_EQ(StatusCodeText(0), "($00000000) Good");
    EXPECT_EQ(StatusCodeText(0x80020000u), "($80020000) BadInternalError");
}

UA_StatusCode ConfigOutOfMemory(UA_ClientConfig *) { return 0x80030000u; }

TEST(OPCUALibrary, FailedDefaultConfigurationFailsTheConnect)
{
    ASSERT_TRUE(LoadOpen62541());
    TOPCUAClient c;
    Recorder r;
    r.Attach(c);
    TOPCConnectionParams p;
    p.Host = "127.0.0.1";
    p.Port = FreeTcpPort();
    {
        TEntryPointSwap swap(OPCUA::UA_ClientConfig_setDefault, OPCUA::TUA_ClientConfig_setDefault(ConfigOutOfMemory));
        EXPECT_FALSE(c.Connect(p));
    }
    EXPECT_EQ(c.State, osError);
    EXPECT_EQ(c.LastError, QString::fromUtf8("Подключение не удалось: ($80030000) BadOutOfMemory"));
    EXPECT_EQ(r.lines, QStringList({c.LastError}));   // before the endpoint is dialled
    EXPECT_EQ(r.levels, QStringList({"ERROR"}));
}

TEST(OPCUALibrary, RefusedConnectionLeavesNoClient)
{
    TOPCUAClient c;
    Recorder r;
    r.Attach(c);
    TOPCConnectionParams p;
    p.Host = "127.0.0.1";
    p.Port = FreeTcpPort();   // nobody listens there
    EXPECT_FALSE(c.Connect(p));
    EXPECT_EQ(c.State, osError);
    EXPECT_TRUE(c.LastError.startsWith(QString::fromUtf8("Подключение не удалось: ($8"))) << c.LastError.toStdString();
    EXPECT_TRUE(c.LibLoaded);
    ASSERT_EQ(r.lines.size(), 2);
    EXPECT_EQ(r.lines[0], QString::fromUtf8("Подключение к OPC UA: opc.tcp://127.0.0.1:%1").arg(p.Port));
    EXPECT_EQ(r.levels, QStringList({"INFO", "ERROR"}));
    EXPECT_EQ(r.lines[1], c.LastError);
}

// ---- against the test server ----

TEST_F(OPCUAServer, ConnectAnonymousRebuildsNodeIdsAndLogs)
{
    TOPCUAClient c;
    Recorder r;
    r.Attach(c);
    QString err;
    ASSERT_TRUE(c.SetTags({"ns=1;s=Loop1.PV", "ns=1;s=Loop1.SV"}, err));
    c.AddTag("bogus");   // AddTag takes any text; the rebuild refuses it
    const int before = Open62541UseCount();
    ASSERT_TRUE(c.Connect(ParamsFor(*Server))) << c.LastError.toStdString();
    EXPECT_EQ(c.State, osConnected);
    EXPECT_EQ(c.NodeIds.size(), 2);
    EXPECT_EQ(r.lines, QStringList({QString::fromUtf8("Подключение к OPC UA: ") + Server->Endpoint(),
                                    QString::fromUtf8("Не удалось разобрать NodeId: bogus"),
                                    QString::fromUtf8("Подключено к OPC UA, тегов в опросе: 2")}));
    EXPECT_EQ(r.levels, QStringList({"INFO", "WARN", "INFO"}));
    EXPECT_LE(Open62541UseCount(), before + 1);

    c.Disconnect();
    EXPECT_EQ(c.State, osDisconnected);
    EXPECT_TRUE(c.NodeIds.isEmpty());
    EXPECT_EQ(c.TagCount(), 3);   // the tags stay

    // The same object connects again without binding the library again.
    const int count = Open62541UseCount();
    ASSERT_TRUE(c.Connect(ParamsFor(*Server)));
    EXPECT_EQ(Open62541UseCount(), count);

    // A second client object binds once more: only the count rises.
    TOPCUAClient second;
    ASSERT_TRUE(second.Connect(ParamsFor(*Server)));
    EXPECT_EQ(Open62541UseCount(), count + 1);
    EXPECT_TRUE(second.LibLoaded);
}

TEST_F(OPCUAServer, PollDeliversEveryNumericTypeAndSkipsTheRest)
{
    TOPCUAClient c;
    Recorder r;
    r.Attach(c);
    ASSERT_TRUE(c.Connect(ParamsFor(*Server))) << c.LastError.toStdString();
    struct Num {
        const char *Id;
        double Value;
    } numbers[] = {
        {"ns=1;s=Types.Boolean", 1},
        {"ns=1;s=Types.BooleanFalse", 0},
        {"ns=1;s=Types.SByte", -100},
        {"ns=1;s=Types.Byte", 200},
        {"ns=1;s=Types.Int16", -30000},
        {"ns=1;s=Types.UInt16", 60000},
        {"ns=1;s=Types.Int32", -2000000000},
        {"ns=1;s=Types.UInt32", 4000000000.0},
        {"ns=1;s=Types.Int64", -1234567890123.0},
        {"ns=1;s=Types.UInt64", 18446744073709551615.0},
        {"ns=1;s=Types.Float", 1.25},
        {" ns=1;s=Types.Double ", -3.5e-7},   // the item id stays as given
        {"ns=1;s=Types.DoubleArray", 7.5},    // first element
        {"ns=1;i=5001", 42.5},
        {"ns=1;s=Loop1.KP", 0.8},
    };
    const char *skipped[] = {
        "ns=1;s=Types.EmptyArray", "ns=1;s=Types.String", "ns=1;s=Types.DateTime",
        "i=2256",                 // the server status: a structure
        "ns=0;i=2255",            // the namespace array: texts
        "ns=1;s=NoSuchNode",      // the read fails
    };
    QStringList tags;
    for (const Num &n : numbers) tags << n.Id;
    for (const char *s : skipped) tags << s;
    QString err;
    ASSERT_TRUE(c.SetTags(tags, err));
    EXPECT_TRUE(err.isEmpty());
    EXPECT_EQ(c.NodeIds.size(), tags.size());
    r.lines.clear();

    const TDateTime before = NowDateTime();
    PollNow(c);
    const TDateTime after = NowDateTime();
    ASSERT_EQ(r.polls.size(), 1);
    const TOPCTagArray &values = r.polls[0];
    ASSERT_EQ(values.size(), int(std::size(numbers)));
    for (int i = 0; i < values.size(); ++i) {
        EXPECT_EQ(values[i].ItemID, QString::fromUtf8(numbers[i].Id));
        EXPECT_EQ(values[i].Value, numbers[i].Value) << numbers[i].Id;
        EXPECT_EQ(values[i].Quality, 192);
        EXPECT_GE(values[i].Timestamp, before);
        EXPECT_LE(values[i].Timestamp, after);
    }
    EXPECT_TRUE(r.lines.isEmpty());   // failed reads are not logged

    // Only things that are no numbers: no data event at all.
    ASSERT_TRUE(c.SetTags({"ns=1;s=Types.String", "ns=1;s=NoSuchNode"}, err));
    PollNow(c);
    EXPECT_EQ(r.polls.size(), 1);
}

TEST_F(OPCUAServer, ANodesOwnBadStatusSkipsOnlyThatNode)
{
    TOPCUAClient c;
    Recorder r;
    r.Attach(c);
    ASSERT_TRUE(c.Connect(ParamsFor(*Server))) << c.LastError.toStdString();
    QString err;
    // The server answers these at once with the node's status (its device offline or slow).
    ASSERT_TRUE(c.SetTags({"ns=1;s=Faults.Offline", "ns=1;s=Loop1.KP", "ns=1;s=Faults.Slow", "ns=1;s=Faults.NotConnected",
                           "ns=1;s=Loop1.KI"},
                          err));
    r.lines.clear();
    for (int poll = 0; poll < 2; ++poll) {
        PollNow(c);
        ASSERT_EQ(r.polls.size(), poll + 1);
        EXPECT_EQ(r.LastValues(), (QHash<QString, double>{{"ns=1;s=Loop1.KP", 0.8}, {"ns=1;s=Loop1.KI", 0.05}}));
    }
    EXPECT_TRUE(r.lines.isEmpty()) << r.lines.join(" | ").toStdString();
}

TEST_F(OPCUAServer, TagChangesWhileConnectedRebuildTheNodeIds)
{
    TOPCUAClient c;
    Recorder r;
    r.Attach(c);
    ASSERT_TRUE(c.Connect(ParamsFor(*Server)));
    EXPECT_TRUE(c.NodeIds.isEmpty());
    PollNow(c);
    EXPECT_TRUE(r.polls.isEmpty());
    c.AddTag("ns=1;s=Loop1.KI");
    c.AddTag("ns=1;s=Loop1.KD");
    c.AddTag("NS=1;S=LOOP1.KI");   // already there
    EXPECT_EQ(c.NodeIds.size(), 2);
    PollNow(c);
    ASSERT_EQ(r.polls.size(), 1);
    EXPECT_EQ(r.LastValues(), (QHash<QString, double>{{"ns=1;s=Loop1.KI", 0.05}, {"ns=1;s=Loop1.KD", 0}}));
    c.RemoveTag("ns=1;s=loop1.ki");
    EXPECT_EQ(c.NodeIds.size(), 1);
    PollNow(c);
    EXPECT_EQ(r.LastValues(), (QHash<QString, double>{{"ns=1;s=Loop1.KD", 0}}));
    c.ClearTags();
    EXPECT_TRUE(c.NodeIds.isEmpty());
}

TEST_F(OPCUAServer, BrowseListsVariablesWithinTheDepthLimitOnce)
{
    TOPCUAClient c;
    Recorder r;
    r.Attach(c);
    ASSERT_TRUE(c.Connect(ParamsFor(*Server)));
    r.lines.clear();
    r.levels.clear();
    QStringList list{"stale"};
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(c.Browse(list));
    EXPECT_EQ(r.lines, QStringList({QString::fromUtf8("Обзор OPC UA: найдено переменных — %1").arg(list.size())}));
    EXPECT_EQ(r.levels, QStringList({"INFO"}));
    EXPECT_EQ(list.size(), QSet<QString>(list.begin(), list.end()).size());   // each once
    EXPECT_FALSE(list.contains("stale"));

    for (const char *want : {"ns=1;s=Loop1.PV", "ns=1;s=Loop1.Mod", "ns=1;s=Types.UInt64", "ns=1;s=Types.String",
                             "ns=1;i=5001", "ns=0;i=2255", "ns=1;s=Bench.D000", "ns=1;s=Bench.D299"})
        EXPECT_TRUE(list.contains(want)) << want;
    // Deep.L1 is at depth 1: its variables are listed down to depth 6.
    for (int d = 1; d <= 9; ++d)
        EXPECT_EQ(list.contains(QString("ns=1;s=Deep.V%1").arg(d)), d <= 6) << d;
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(list.contains(QString("ns=1;s=Mesh.F%1.V").arg(i))) << i;
    for (const QString &item : list) EXPECT_FALSE(item.contains("g=")) << item.toStdString();   // GUID ids give none
    EXPECT_LT(list.indexOf("ns=1;s=Loop1.PV"), list.indexOf("ns=1;s=Loop1.SV"));
    EXPECT_LT(list.indexOf("ns=1;s=Loop1.Mod"), list.indexOf("ns=1;s=Types.Boolean"));
    EXPECT_LT(list.indexOf("ns=1;s=Deep.V1"), list.indexOf("ns=1;s=Deep.V2"));
    // Cycle.N (depth 1) -> Cycle.A -> back to Cycle.N, deeper and deeper: walked path by path, the
    // deepest Cycle.N lists V1 before the deeper Cycle.A reaches Cycle.B and its V3.
    EXPECT_LT(list.indexOf("ns=1;s=Cycle.V1"), list.indexOf("ns=1;s=Cycle.V3"));
    EXPECT_GE(list.indexOf("ns=1;s=Cycle.V1"), 0);
    // Every one of the 300 large-folder entries, in the server's order.
    const int first = list.indexOf("ns=1;s=Bench.D000");
    for (int i = 0; i < 300; ++i) EXPECT_EQ(list.value(first + i), QString("ns=1;s=Bench.D%1").arg(i, 3, 10, QChar('0')));
}

// The walk path by path with nothing remembered, which defines the list and its order.
void WalkEveryPath(UA_Client *AClient, const UA_NodeId &ANode, int ADepth, QStringList &AList)
{
    if (ADepth > 6 || AList.size() >= 5000) return;
    UA_BrowseDescription d;
    InitBrowseDescription(d);
    d.nodeId = ANode;
    d.includeSubtypes = 1;
    d.resultMask = UA_BROWSERESULTMASK_ALL;
    UA_BrowseRequest q;
    InitBrowseRequest(q);
    q.nodesToBrowse = &d;
    q.nodesToBrowseSize = 1;
    UA_BrowseResponse a = BrowseService(AClient, q);
    for (size_t i = 0; a.responseHeader.serviceResult == 0 && i < a.resultsSize; ++i)
        for (size_t k = 0; a.results[i].statusCode == 0 && k < a.results[i].referencesSize; ++k) {
            const UA_ReferenceDescription &ref = a.results[i].references[k];
            const UA_NodeId &n = ref.nodeId.nodeId;
            if (ref.nodeClass == UA_NODECLASS_VARIABLE) {
                QString item;
                if (n.identifierType == UA_NODEIDTYPE_STRING)
                    item = QString("ns=%1;s=%2").arg(n.namespaceIndex).arg(UAStringToText(n.identifier.string.length, n.identifier.string.data));
                else if (n.identifierType == UA_NODEIDTYPE_NUMERIC)
                    item = QString("ns=%1;i=%2").arg(n.namespaceIndex).arg(n.identifier.numeric);
                if (!item.isEmpty() && !AList.contains(item)) AList.append(item);
            } else if (ref.nodeClass == UA_NODECLASS_OBJECT && AList.size() < 5000) {
                WalkEveryPath(AClient, n, ADepth + 1, AList);
            }
        }
    ClearBrowseResponse(a);
}

TEST_F(OPCUAServer, BrowseListsInTheOrderOfAWalkPathByPath)
{
    struct Start {
        const char *Node;
        int Depth;
    } starts[] = {{"Cycle.N", 1}, {"Mesh.F0", 4}, {"Mesh", 3}, {"Deep.L1", 1}, {"Loop1", 1}};
    ASSERT_TRUE(LoadOpen62541());
    for (const Start &k : starts) {
        // A library client of its own on this thread: nothing remembered from another walk.
        UA_Client *ua = OPCUA::UA_Client_new();
        ASSERT_NE(ua, nullptr);
        ASSERT_EQ(OPCUA::UA_ClientConfig_setDefault(OPCUA::UA_Client_getConfig(ua)), 0u);
        ASSERT_EQ(OPCUA::UA_Client_connect(ua, Server->Endpoint().toUtf8().constData()), 0u);
        UA_NodeId id = StringNodeId(1, k.Node);
        QStringList want;
        const QStringList got = BrowseWalkFrom(ua, id, k.Depth);
        WalkEveryPath(ua, id, k.Depth, want);
        ClearNodeId(id);
        OPCUA::UA_Client_disconnect(ua);
        OPCUA::UA_Client_delete(ua);
        EXPECT_FALSE(want.isEmpty()) << k.Node;
        EXPECT_EQ(got, want) << k.Node;
    }
}

// Counts the browse service calls per node, passing each on to the library.
QHash<QString, int> BrowsedNodes;
OPCUA::TUA_Client_Service LibraryService = nullptr;
void CountingService(UA_Client *AClient, const void *ARequest, const UA_DataType *ARequestType, void *AResponse,
                     const UA_DataType *AResponseType)
{
    const auto *req = static_cast<const UA_BrowseRequest *>(ARequest);
    for (size_t i = 0; i < req->nodesToBrowseSize; ++i) {
        const UA_NodeId &n = req->nodesToBrowse[i].nodeId;
        const QString key = n.identifierType == UA_NODEIDTYPE_STRING
                                ? QString("%1;s=%2").arg(n.namespaceIndex).arg(UAStringToText(n.identifier.string.length, n.identifier.string.data))
                                : QString("%1;t%2;i=%3").arg(n.namespaceIndex).arg(n.identifierType).arg(n.identifier.numeric);
        ++BrowsedNodes[key];
    }
    LibraryService(AClient, ARequest, ARequestType, AResponse, AResponseType);
}

TEST_F(OPCUAServer, BrowseVisitsEachNodeOncePerDepthAtMost)
{
    TOPCUAClient c;
    ASSERT_TRUE(c.Connect(ParamsFor(*Server)));
    LibraryService = OPCUA::UA_Client_Service;
    OPCUA::UA_Client_Service = CountingService;
    BrowsedNodes.clear();
    QStringList list;
    const bool found = c.Browse(list);
    OPCUA::UA_Client_Service = LibraryService;
    ASSERT_TRUE(found);
    int calls = 0;
    for (auto it = BrowsedNodes.cbegin(); it != BrowsedNodes.cend(); ++it) {
        calls += it.value();
        EXPECT_LE(it.value(), 7) << it.key().toStdString();   // depths 0 to 6
    }
    // The mesh of 8 folders linked each to each: once per path would be over 20000 calls.
    for (int i = 0; i < 8; ++i) EXPECT_LE(BrowsedNodes.value(QString("1;s=Mesh.F%1").arg(i)), 5) << i;
    EXPECT_EQ(BrowsedNodes.value("0;t0;i=85"), 1);
    EXPECT_LT(calls, 3 * BrowsedNodes.size());
}

// Watches the library's housekeeping calls and the service calls (a poll's Read is one),
// passing both on to the library. They run on the client's thread.
struct THousekeepingWatch {
    std::atomic<int> Calls{0}, Depth{0}, MaxDepth{0}, Reads{0};
    std::atomic<UA_StatusCode> Answer{0};   // given instead of the library's status when not good
    OPCUA::TUA_Client_run_iterate Iterate = nullptr;
    OPCUA::TUA_Client_Service Service = nullptr;
    void Enter()
    {
        const int d = ++Depth;
        int m = MaxDepth;
        while (d > m && !MaxDepth.compare_exchange_weak(m, d)) {
        }
    }
};
THousekeepingWatch Watch;

UA_StatusCode WatchedIterate(UA_Client *AClient, UA_UInt32 ATimeout)
{
    ++Watch.Calls;
    Watch.Enter();
    const UA_StatusCode status = Watch.Iterate(AClient, ATimeout);
    --Watch.Depth;
    return Watch.Answer ? UA_StatusCode(Watch.Answer) : status;
}

void WatchedService(UA_Client *AClient, const void *ARequest, const UA_DataType *ARequestType, void *AResponse,
                    const UA_DataType *AResponseType)
{
    if (ARequestType == OPCUA::UATypes.ReadRequest) ++Watch.Reads;
    Watch.Enter();
    Watch.Service(AClient, ARequest, ARequestType, AResponse, AResponseType);
    --Watch.Depth;
}

TEST_F(OPCUAServer, HousekeepingRunsBetweenReadsOnlyAndStopsAtDisconnect)
{
    ASSERT_TRUE(LoadOpen62541());
    Watch.Calls = 0;
    Watch.Depth = 0;
    Watch.MaxDepth = 0;
    Watch.Reads = 0;
    Watch.Answer = 0;
    Watch.Iterate = OPCUA::UA_Client_run_iterate;
    Watch.Service = OPCUA::UA_Client_Service;
    TEntryPointSwap iterate(OPCUA::UA_Client_run_iterate, OPCUA::TUA_Client_run_iterate(WatchedIterate));
    TEntryPointSwap service(OPCUA::UA_Client_Service, OPCUA::TUA_Client_Service(WatchedService));
    const int period = TOPCUALink::HousekeepingIntervalMs;

    TOPCUAClient c;
    Recorder r;
    r.Attach(c);
    ASSERT_TRUE(c.Connect(ParamsFor(*Server))) << c.LastError.toStdString();
    RunEventLoop(period * 5 / 2);
    EXPECT_GE(Watch.Calls, 2);

    // Polls with a data handler that runs the event loop: the housekeeping goes on meanwhile,
    // never alongside a call into the library.
    QString err;
    ASSERT_TRUE(c.SetTags({"ns=1;s=Loop1.KP", "ns=1;s=Loop1.KI"}, err));
    int callsInHandler = -1;
    c.OnData = [&](const TOPCTagArray &AValues) {
        r.polls.append(AValues);
        const int before = Watch.Calls;
        RunEventLoop(period * 5 / 2);
        callsInHandler = Watch.Calls - before;
    };
    PollNow(c);
    ASSERT_EQ(r.polls.size(), 1);
    EXPECT_EQ(r.polls[0].size(), 2);
    EXPECT_GE(callsInHandler, 1);
    EXPECT_EQ(Watch.Reads, 1);
    EXPECT_EQ(Watch.MaxDepth, 1);
    c.OnData = [&](const TOPCTagArray &AValues) { r.polls.append(AValues); };

    // A bad status: reported once, with that status.
    r.lines.clear();
    r.levels.clear();
    Watch.Answer = 0x80AE0000u;
    ASSERT_TRUE(RunEventLoopUntil(period * 6, [&] { return c.State == osLinkLost; }));
    RunEventLoop(period * 2);
    EXPECT_EQ(r.lines, QStringList({QString::fromUtf8("Нет связи с сервером OPC UA: ($80AE0000) BadConnectionClosed")}));
    EXPECT_EQ(r.levels, QStringList({"WARN"}));
    EXPECT_EQ(Watch.MaxDepth, 1);
    // The broken link is let go: nothing of the library runs until it is connected again.
    const int atLoss = Watch.Calls;
    RunEventLoop(period * 3);
    EXPECT_EQ(Watch.Calls, atLoss);
    Watch.Answer = 0;

    // Disconnected, and another one freed while connected: nothing runs after either.
    c.Disconnect();
    auto *other = new TOPCUAClient;
    ASSERT_TRUE(other->Connect(ParamsFor(*Server)));
    RunEventLoop(period * 5 / 2);
    EXPECT_GE(Watch.Calls, atLoss + 1);
    delete other;
    RunEventLoop(100);
    const int atDisconnect = Watch.Calls;
    RunEventLoop(period * 5 / 2);
    EXPECT_EQ(Watch.Calls, atDisconnect);
}

TEST_F(OPCUAServer, APollIsOneReadForAllItsNodesInOrder)
{
    ASSERT_TRUE(LoadOpen62541());
    Watch.Reads = 0;
    Watch.Depth = 0;
    Watch.MaxDepth = 0;
    Watch.Service = OPCUA::UA_Client_Service;
    TEntryPointSwap service(OPCUA::UA_Client_Service, OPCUA::TUA_Client_Service(WatchedService));
    TOPCUAClient c;
    Recorder r;
    r.Attach(c);
    ASSERT_TRUE(c.Connect(ParamsFor(*Server))) << c.LastError.toStdString();
    QStringList ids;
    for (int i = 299; i >= 0; --i) ids << QString("ns=1;s=Bench.D%1").arg(i, 3, 10, QChar('0'));
    ids.insert(150, "ns=1;s=Faults.Offline");   // a bad node's own status costs only that node
    QString err;
    ASSERT_TRUE(c.SetTags(ids, err));
    PollNow(c);
    EXPECT_EQ(Watch.Reads, 1);
    ASSERT_EQ(r.polls.size(), 1);
    ASSERT_EQ(r.polls[0].size(), 300);
    for (int i = 0; i < 300; ++i) {
        const int n = 299 - i;
        EXPECT_EQ(r.polls[0][i].ItemID, QString("ns=1;s=Bench.D%1").arg(n, 3, 10, QChar('0'))) << i;
        EXPECT_EQ(r.polls[0][i].Value, n * 0.5) << i;
    }
    EXPECT_EQ(c.State, osConnected);
}

TEST_F(OPCUAServer, UserNameLogin)
{
    TOPCUAClient c;
    Recorder r;
    r.Attach(c);
    ASSERT_TRUE(c.Connect(ParamsFor(*Server, QString(" ") + USER + " ", PASSWORD))) << c.LastError.toStdString();
    EXPECT_EQ(c.State, osConnected);
    QString err;
    ASSERT_TRUE(c.SetTags({"ns=1;s=Loop1.KP"}, err));
    PollNow(c);
    EXPECT_EQ(r.LastValues().value("ns=1;s=Loop1.KP"), 0.8);
    for (const QString &line : r.lines) EXPECT_FALSE(line.contains(PASSWORD)) << line.toStdString();
}

TEST_F(OPCUAServer, WrongPasswordOrUserFailsWithTheStatusText)
{
    const QString denied = QString::fromUtf8("Подключение не удалось: ($801F0000) BadUserAccessDenied");
    struct Case {
        const char *User, *Password;
        bool Denied;   // else some other refusal of the server
    } cases[] = {{USER, "wrong", true}, {"intruder", PASSWORD, true}, {USER, "", false}};
    for (const Case &k : cases) {
        TOPCUAClient c;
        Recorder r;
        r.Attach(c);
        EXPECT_FALSE(c.Connect(ParamsFor(*Server, k.User, k.Password)));
        EXPECT_EQ(c.State, osError);
        if (k.Denied) {
            EXPECT_EQ(c.LastError, denied) << k.User << ": " << c.LastError.toStdString();
        } else {
            EXPECT_TRUE(c.LastError.startsWith(QString::fromUtf8("Подключение не удалось: ($8")));
        }
        EXPECT_EQ(r.levels, QStringList({"INFO", "ERROR"}));
        EXPECT_EQ(r.lines.value(1), c.LastError);
        if (*k.Password) {
            for (const QString &line : r.lines) EXPECT_FALSE(line.contains(k.Password));
        }
    }
}

// ---- a server of its own per test ----

class OPCUAServerAlone : public ::testing::Test {
protected:
    TOPCUATestServer Server;
};

TEST_F(OPCUAServerAlone, ControlLoopStepsAndFollows)
{
    QString err;
    // One simulated minute per real second, SV steps every 60 simulated seconds.
    ASSERT_TRUE(Server.Start(err, {"--speed", "60", "--sv-period", "60"})) << err.toStdString();
    TOPCUAClient c;
    Recorder r;
    r.Attach(c);
    ASSERT_TRUE(c.Connect(ParamsFor(Server)));
    ASSERT_TRUE(c.SetTags({"ns=1;s=Loop1.SV", "ns=1;s=Loop1.PV", "ns=1;s=Loop1.MV", "ns=1;s=Loop1.Mod"}, err));
    QSet<double> svs;
    double lastPv = 0;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 2600) {
        PollNow(c);
        ASSERT_FALSE(r.polls.isEmpty());
        const auto v = r.LastValues();
        ASSERT_EQ(v.size(), 4);
        svs.insert(v.value("ns=1;s=Loop1.SV"));
        lastPv = v.value("ns=1;s=Loop1.PV");
        EXPECT_EQ(v.value("ns=1;s=Loop1.Mod"), 1);
        QThread::msleep(100);
    }
    EXPECT_TRUE(svs.contains(40) && svs.contains(60));
    EXPECT_GT(lastPv, 20);   // the plant follows the setpoint
}

TEST_F(OPCUAServerAlone, ServerStoppedDuringPollingMakesReadsFail)
{
    QString err;
    ASSERT_TRUE(Server.Start(err)) << err.toStdString();
    TOPCUAClient c;
    Recorder r;
    r.Attach(c);
    ASSERT_TRUE(c.Connect(ParamsFor(Server)));
    ASSERT_TRUE(c.SetTags({"ns=1;s=Loop1.KP", "ns=1;s=Loop1.KI"}, err));
    PollNow(c);
    ASSERT_EQ(r.polls.size(), 1);

    r.lines.clear();
    r.levels.clear();
    Server.Stop();
    for (int i = 0; i < 3; ++i) EXPECT_NO_THROW(PollNow(c));
    EXPECT_EQ(r.polls.size(), 1);         // nothing more delivered
    EXPECT_EQ(c.State, osLinkLost);       // not connected, and nobody asked it to reconnect
    EXPECT_FALSE(c.Reconnecting());
    // Reported once, with the library's status.
    ASSERT_EQ(r.lines.size(), 1);
    EXPECT_TRUE(r.lines[0].startsWith(QString::fromUtf8("Нет связи с сервером OPC UA: ($8"))) << r.lines[0].toStdString();
    EXPECT_EQ(r.levels, QStringList({"WARN"}));
    QStringList list;
    EXPECT_FALSE(c.Browse(list));
    EXPECT_TRUE(list.isEmpty());
    c.Disconnect();
    EXPECT_EQ(c.State, osDisconnected);
}

TEST_F(OPCUAServerAlone, ServerThatStopsAnsweringNeverHoldsThePollerAndIsATimeout)
{
    QString err;
    ASSERT_TRUE(Server.Start(err)) << err.toStdString();
    TOPCUAClient c;
    Recorder r;
    r.Attach(c);
    ASSERT_TRUE(c.Connect(ParamsFor(Server)));
    ASSERT_TRUE(c.SetTags({"ns=1;s=Loop1.KP", "ns=1;s=Loop1.KI", "ns=1;s=Loop1.KD"}, err));
    r.lines.clear();
    Server.Pause();
    QElapsedTimer t;
    t.start();
    c.Poll();
    EXPECT_LT(t.elapsed(), 500);   // the read waits on the client's thread
    EXPECT_TRUE(c.PollPending());
    c.Poll();                      // not stacked on the one under way
    // The event loop keeps turning while the read waits for the library's timeout.
    QElapsedTimer gap;
    gap.start();
    qint64 longest = 0;
    while (c.PollPending() && t.elapsed() < 20000) {
        RunEventLoop(10);
        longest = std::max(longest, gap.restart());
    }
    EXPECT_LT(longest, 1000);
    EXPECT_FALSE(c.PollPending());
    EXPECT_TRUE(r.polls.isEmpty());
    EXPECT_EQ(c.State, osLinkLost);
    // A peer that stopped answering is a timeout, whatever the library makes of the channel.
    EXPECT_EQ(r.lines, QStringList({QString::fromUtf8("Нет связи с сервером OPC UA: ($800A0000) BadTimeout")}));
    Server.Resume();
    c.Disconnect();
}

TEST_F(OPCUAServerAlone, LostLinkComesBackByItselfWhileAskedTo)
{
    QString err;
    ASSERT_TRUE(Server.Start(err)) << err.toStdString();
    TOPCUAClient c;
    Recorder r;
    r.Attach(c);
    QVector<TOPCState> states;
    c.OnStateChange = [&](void *) { states.append(c.State); };
    ASSERT_TRUE(c.Connect(ParamsFor(Server)));
    ASSERT_TRUE(c.SetTags({"ns=1;s=Loop1.KP", "ns=1;s=Loop1.KI"}, err));
    c.SetAutoReconnect(true);
    EXPECT_FALSE(c.Reconnecting());   // nothing to restore yet
    PollNow(c);
    ASSERT_EQ(r.polls.size(), 1);

    states.clear();
    r.lines.clear();
    r.levels.clear();
    ::kill(pid_t(Server.ProcessId()), SIGKILL);
    ASSERT_TRUE(RunEventLoopUntil(10000, [&] {
        PollNow(c);
        return c.State != osConnected;
    }));
    EXPECT_EQ(c.State, osLinkLost);
    EXPECT_TRUE(c.NodeIds.isEmpty());
    EXPECT_TRUE(c.LastError.startsWith(QString::fromUtf8("Нет связи с сервером OPC UA: ($8"))) << c.LastError.toStdString();
    ASSERT_EQ(r.lines.size(), 1);
    EXPECT_EQ(r.lines[0], c.LastError);
    EXPECT_EQ(r.levels, QStringList({"WARN"}));
    QStringList list;
    EXPECT_FALSE(c.Browse(list));   // not connected
    r.lines.clear();
    r.levels.clear();

    // Nothing on the port: the attempts fail quietly, one at a time, and polls read nothing.
    RunEventLoop(TOPCUAClient::ReconnectIntervalMs + 1500);
    PollNow(c);
    EXPECT_EQ(c.State, osLinkLost);
    EXPECT_TRUE(c.Reconnecting());
    EXPECT_TRUE(r.lines.isEmpty()) << r.lines.join("\n").toStdString();
    EXPECT_EQ(r.polls.size(), 1);

    // Back on its port: the same endpoint and items, without a Connect.
    ASSERT_TRUE(Server.Restart(err)) << err.toStdString();
    EXPECT_TRUE(RunEventLoopUntil(15000, [&] { return c.State == osConnected; }));
    EXPECT_EQ(r.lines, QStringList({QString::fromUtf8("Связь с сервером OPC UA восстановлена.")}));
    EXPECT_EQ(r.levels, QStringList({"INFO"}));
    EXPECT_EQ(states, QVector<TOPCState>({osLinkLost, osConnected}));
    EXPECT_TRUE(c.LastError.isEmpty());
    EXPECT_FALSE(c.Reconnecting());
    PollNow(c);
    ASSERT_EQ(r.polls.size(), 2);
    EXPECT_EQ(r.LastValues().value("ns=1;s=Loop1.KP"), 0.8);
    EXPECT_EQ(r.LastValues().value("ns=1;s=Loop1.KI"), 0.05);

    // A second loss is reported again, once.
    Server.Stop();
    RunEventLoopUntil(10000, [&] {
        PollNow(c);
        return c.State != osConnected;
    });
    EXPECT_EQ(c.State, osLinkLost);
    EXPECT_EQ(r.lines.size(), 2);
    // Switched off, the attempts end; a disconnect leaves nothing scheduled either.
    c.SetAutoReconnect(false);
    EXPECT_FALSE(c.Reconnecting());
    c.SetAutoReconnect(true);
    EXPECT_TRUE(c.Reconnecting());
    c.Disconnect();
    EXPECT_EQ(c.State, osDisconnected);
    EXPECT_FALSE(c.Reconnecting());
    RunEventLoop(500);
    EXPECT_EQ(c.State, osDisconnected);
}

// Counts connects and whether two ever overlap; they run on the client's thread.
struct TConnectWatch {
    std::atomic<int> Calls{0}, Depth{0}, MaxDepth{0};
    OPCUA::TUA_Client_connect Connect = nullptr;
};
TConnectWatch ConnectWatch;

UA_StatusCode WatchedConnect(UA_Client *AClient, const char *AUrl)
{
    ++ConnectWatch.Calls;
    const int d = ++ConnectWatch.Depth;
    if (d > ConnectWatch.MaxDepth) ConnectWatch.MaxDepth = d;
    const UA_StatusCode status = ConnectWatch.Connect(AClient, AUrl);
    --ConnectWatch.Depth;
    return status;
}

TEST_F(OPCUAServerAlone, ReconnectAttemptsNeverNestWaitTheirTurnAndHoldNothing)
{
    QString err;
    ASSERT_TRUE(Server.Start(err)) << err.toStdString();
    ASSERT_TRUE(LoadOpen62541());
    // Watched before the client's thread exists: it never meets the entry point changing.
    ConnectWatch.Depth = 0;
    ConnectWatch.Connect = OPCUA::UA_Client_connect;
    TEntryPointSwap swap(OPCUA::UA_Client_connect, OPCUA::TUA_Client_connect(WatchedConnect));
    TOPCUAClient c;
    Recorder r;
    r.Attach(c);
    ASSERT_TRUE(c.Connect(ParamsFor(Server)));
    ASSERT_TRUE(c.SetTags({"ns=1;s=Loop1.KP"}, err));
    c.SetAutoReconnect(true);
    r.lines.clear();
    // A server that stops answering: every attempt waits for the library's timeout.
    Server.Pause();
    ASSERT_TRUE(RunEventLoopUntil(20000, [&] {
        c.Poll();
        return c.State == osLinkLost;
    }));

    ConnectWatch.Calls = 0;
    ConnectWatch.MaxDepth = 0;
    QElapsedTimer t, gap;
    t.start();
    gap.start();
    qint64 longest = 0;
    while (ConnectWatch.Calls < 3 && t.elapsed() < 30000) {
        c.Poll();   // does nothing while the link is lost
        RunEventLoop(10);
        longest = std::max(longest, gap.restart());
    }
    const qint64 took = t.elapsed();
    EXPECT_LT(longest, 1000);   // the attempts never hold the event loop
    EXPECT_EQ(ConnectWatch.MaxDepth, 1);
    ASSERT_GE(ConnectWatch.Calls, 3);
    // Started at least the interval apart (the first came at once).
    EXPECT_GE(took, TOPCUAClient::ReconnectIntervalMs);
    EXPECT_EQ(c.State, osLinkLost);
    EXPECT_EQ(r.lines.size(), 1) << r.lines.join("\n").toStdString();   // the loss; failed attempts say nothing

    // Answering again: the next attempt brings the link back, within one attempt.
    Server.Resume();
    QElapsedTimer back;
    back.start();
    ASSERT_TRUE(RunEventLoopUntil(15000, [&] { return c.State == osConnected; }));
    EXPECT_LT(back.elapsed(), TOPCUAClient::ReconnectIntervalMs + 6000);
    PollNow(c);
    EXPECT_EQ(r.LastValues().value("ns=1;s=Loop1.KP"), 0.8);
    c.Disconnect();
}

TEST_F(OPCUAServerAlone, PollsGoOnAcrossSecureChannelRenewals)
{
    QString err;
    // The shortest token the server grants: the channel is renewed every 1.9 s or so.
    ASSERT_TRUE(Server.Start(err, {"--token-lifetime", "2500"})) << err.toStdString();
    TOPCUAClient c;
    Recorder r;
    r.Attach(c);
    ASSERT_TRUE(c.Connect(ParamsFor(Server)));
    ASSERT_TRUE(c.SetTags({"ns=1;s=Loop1.KP"}, err));
    QElapsedTimer t;
    t.start();
    int polls = 0;
    while (t.elapsed() < 7000) {
        PollNow(c);
        ++polls;
        QThread::msleep(200);
    }
    EXPECT_EQ(r.polls.size(), polls);
    EXPECT_TRUE(r.lines.filter("Нет связи").isEmpty());
    // node-opcua still answers on an expired token, but says so.
    EXPECT_FALSE(Server.OutputText().contains("has really expired"));
}

// Keeps one client from the library's housekeeping: it shows what an idle client without it meets.
std::atomic<UA_Client *> Starved{nullptr};
UA_Client *LastMade = nullptr;
OPCUA::TUA_Client_new LibraryNew = nullptr;
UA_Client *NoteNew()
{
    LastMade = LibraryNew();
    return LastMade;
}
OPCUA::TUA_Client_run_iterate LibraryIterate = nullptr;
UA_StatusCode IterateExceptStarved(UA_Client *AClient, UA_UInt32 ATimeout)
{
    return AClient == Starved ? 0 : LibraryIterate(AClient, ATimeout);
}

TEST_F(OPCUAServerAlone, IdleLongerThanTheTokenLifetimeKeepsTheConnection)
{
    QString err;
    // node-opcua's shortest token; it drops a token 1.25 lifetimes after issuing it.
    ASSERT_TRUE(Server.Start(err, {"--token-lifetime", "2500"})) << err.toStdString();
    ASSERT_TRUE(LoadOpen62541());
    LibraryIterate = OPCUA::UA_Client_run_iterate;
    TEntryPointSwap iterate(OPCUA::UA_Client_run_iterate, OPCUA::TUA_Client_run_iterate(IterateExceptStarved));

    const QString expired = "Security token has really expired";
    TOPCUAClient c, starved;
    Recorder r, rs;
    r.Attach(c);
    rs.Attach(starved);
    // With its housekeeping: two token lifetimes idle, the server never lets a token run out.
    ASSERT_TRUE(c.Connect(ParamsFor(Server))) << c.LastError.toStdString();
    ASSERT_TRUE(c.SetTags({"ns=1;s=Loop1.KP", "ns=1;s=Loop1.KI"}, err));
    r.lines.clear();
    RunEventLoop(5000);
    PollNow(c);
    ASSERT_EQ(r.polls.size(), 1);
    EXPECT_EQ(r.LastValues(), (QHash<QString, double>{{"ns=1;s=Loop1.KP", 0.8}, {"ns=1;s=Loop1.KI", 0.05}}));
    EXPECT_TRUE(r.lines.isEmpty()) << r.lines.join(" | ").toStdString();
    EXPECT_FALSE(Server.OutputText().contains(expired)) << Server.OutputText().toStdString();
    c.Disconnect();

    // The control: the same idle time without it lets the token run out on the server, with
    // either library (what the read then meets depends on the library's timing).
    {
        LibraryNew = OPCUA::UA_Client_new;
        TEntryPointSwap made(OPCUA::UA_Client_new, OPCUA::TUA_Client_new(NoteNew));
        ASSERT_TRUE(starved.Connect(ParamsFor(Server))) << starved.LastError.toStdString();
    }
    Starved = LastMade;
    ASSERT_TRUE(starved.SetTags({"ns=1;s=Loop1.KP", "ns=1;s=Loop1.KI"}, err));
    rs.lines.clear();
    // Past the token's end (3.1 s) but short of the link's own clock read after 5 s of silence,
    // so the poll, not that read, is the first to meet the closed channel.
    RunEventLoop(4000);
    PollNow(starved);
    Starved = nullptr;
    EXPECT_TRUE(Server.OutputText().contains(expired)) << Server.OutputText().toStdString();
    // The stand-in meets it as the 1.3 library does when the server refuses the overdue token:
    // the channel closes, and the server, there at once, takes the same session on a new one,
    // so the poll still brings its values and no loss is told.
    if (qgetenv("MOVRIX_OPCUA_LIB_KIND") != "real") {
        EXPECT_EQ(rs.polls.size(), 1);
        EXPECT_TRUE(rs.lines.isEmpty()) << rs.lines.join(" | ").toStdString();
    }
}

// Whether this machine has an IPv6 loopback address to listen on.
bool HaveIpv6Loopback()
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
    ::close(fd);
    return ok;
}

TEST_F(OPCUAServerAlone, ConnectsToAnIpv6HostInBrackets)
{
    if (!HaveIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
    QString err;
    ASSERT_TRUE(Server.Start(err, {"--host", "::1"})) << err.toStdString();
    TOPCUAClient c;
    Recorder r;
    r.Attach(c);
    TOPCConnectionParams p = ParamsFor(Server);
    p.Host = "::1";
    ASSERT_TRUE(c.Connect(p)) << c.LastError.toStdString();
    EXPECT_EQ(r.lines.value(0), QString::fromUtf8("Подключение к OPC UA: opc.tcp://[::1]:%1").arg(Server.Port));
    ASSERT_TRUE(c.SetTags({"ns=1;s=Loop1.KP"}, err));
    PollNow(c);
    EXPECT_EQ(r.LastValues().value("ns=1;s=Loop1.KP"), 0.8);
}


// ---- statuses, parts and times of a poll ----

TEST_F(OPCUAServer, AValueOfGoodSeverityIsTakenWhateverItsSubcodeOrInfoBits)
{
    TOPCUAClient c;
    Recorder r;
    r.Attach(c);
    ASSERT_TRUE(c.Connect(ParamsFor(*Server))) << c.LastError.toStdString();
    QString err;
    // Good_LocalOverride (0x00960000), Good with the overflow and limit bits (0x00000680) and
    // UncertainLastUsableValue (0x40900000), each with a value.
    ASSERT_TRUE(c.SetTags({"ns=1;s=Status.LocalOverride", "ns=1;s=Status.GoodOverflowLimit", "ns=1;s=Status.Uncertain",
                           "ns=1;s=Loop1.KP"},
                          err));
    r.lines.clear();
    PollNow(c);
    ASSERT_EQ(r.polls.size(), 1);
    EXPECT_EQ(r.LastValues(), (QHash<QString, double>{{"ns=1;s=Status.LocalOverride", 11.5},
                                                       {"ns=1;s=Status.GoodOverflowLimit", 12.5},
                                                       {"ns=1;s=Loop1.KP", 0.8}}));
    EXPECT_TRUE(r.lines.isEmpty()) << r.lines.join(" | ").toStdString();
}

TEST_F(OPCUAServerAlone, ASplitPollGivesAllItsPartsOneTime)
{
    QString err;
    // At most two nodes per Read, behind a link with 60 ms each way: the parts come 120 ms apart.
    ASSERT_TRUE(Server.Start(err, {"--max-nodes-per-read", "2"})) << err.toStdString();
    TTcpProxy proxy;
    ASSERT_TRUE(proxy.Start(Server.Port));
    TOPCUAClient c;
    Recorder r;
    r.Attach(c);
    TOPCConnectionParams p = ParamsFor(Server);
    p.Port = proxy.Port();
    ASSERT_TRUE(c.Connect(p)) << c.LastError.toStdString();
    ASSERT_TRUE(c.SetTags({"ns=1;s=Loop1.PV", "ns=1;s=Loop1.SV", "ns=1;s=Loop1.MV", "ns=1;s=Loop1.KP", "ns=1;s=Loop1.KI",
                           "ns=1;s=Loop1.KD"},
                          err));
    r.lines.clear();
    proxy.SetDelayMs(60);
    for (int poll = 0; poll < 2; ++poll) {   // the first one finds the limit, the second knows it
        PollNow(c);
        ASSERT_EQ(r.polls.size(), poll + 1);
        const TOPCTagArray &values = r.polls.last();
        ASSERT_EQ(values.size(), 6) << poll;
        for (const TOPCTagValue &v : values) EXPECT_EQ(v.Timestamp, values[0].Timestamp) << v.ItemID.toStdString();
    }
    EXPECT_EQ(c.State, osConnected);
    EXPECT_TRUE(r.lines.isEmpty()) << r.lines.join(" | ").toStdString();
}

// Gives the chosen status as the service result of every Read of more than one node (a poll,
// not the link's own read of the server's clock), or throws instead.
struct TReadFault {
    std::atomic<UA_StatusCode> Status{0};
    std::atomic<bool> Throw{false};
    OPCUA::TUA_Client_Service Service = nullptr;
};
TReadFault ReadFault;

void FaultyService(UA_Client *AClient, const void *ARequest, const UA_DataType *ARequestType, void *AResponse,
                   const UA_DataType *AResponseType)
{
    const bool poll = ARequestType == OPCUA::UATypes.ReadRequest &&
                      static_cast<const UA_ReadRequest *>(ARequest)->nodesToReadSize > 1;
    if (ReadFault.Throw && (poll || ARequestType == OPCUA::UATypes.BrowseRequest)) throw std::runtime_error("injected");
    ReadFault.Service(AClient, ARequest, ARequestType, AResponse, AResponseType);
    if (poll && ReadFault.Status != 0) {
        auto &resp = *static_cast<UA_ReadResponse *>(AResponse);
        ClearReadResponse(resp);
        resp.responseHeader.serviceResult = ReadFault.Status;
    }
}

// A client connected through a service call the test can make fail or throw.
class OPCUAFaultyService : public OPCUAServer {
protected:
    void SetUp() override
    {
        OPCUAServer::SetUp();
        ASSERT_TRUE(LoadOpen62541());
        ReadFault.Service = OPCUA::UA_Client_Service;
        ReadFault.Status = 0;
        ReadFault.Throw = false;
        service.emplace(OPCUA::UA_Client_Service, OPCUA::TUA_Client_Service(FaultyService));
        c.emplace();
        r.Attach(*c);
        ASSERT_TRUE(c->Connect(ParamsFor(*Server))) << c->LastError.toStdString();
        QString err;
        ASSERT_TRUE(c->SetTags({"ns=1;s=Loop1.KP", "ns=1;s=Loop1.KI"}, err));
        r.lines.clear();
    }
    void TearDown() override
    {
        c.reset();   // while the service is still the faulty one
        service.reset();
    }
    std::optional<TEntryPointSwap<OPCUA::TUA_Client_Service>> service;
    std::optional<TOPCUAClient> c;
    Recorder r;
};

TEST_F(OPCUAFaultyService, AFailedPartIsLoggedOncePerCauseAndOnceWhenTheReadIsWholeAgain)
{
    r.levels.clear();
    const QString tooLarge = QString::fromUtf8("Часть опроса OPC UA не прочитана: ($80B90000) BadResponseTooLarge");
    const QString unsupported = QString::fromUtf8("Часть опроса OPC UA не прочитана: ($800B0000) BadServiceUnsupported");
    const QString whole = QString::fromUtf8("Опрос OPC UA снова прочитан полностью.");
    struct Step {
        UA_StatusCode Status;
        int Polls;
    } steps[] = {{0x80B90000u, 3}, {0x800B0000u, 2}, {0x80B90000u, 2}, {0, 3}, {0x800B0000u, 2}, {0, 2}};
    for (const Step &k : steps) {
        ReadFault.Status = k.Status;
        for (int i = 0; i < k.Polls; ++i) PollNow(*c);
    }
    EXPECT_EQ(r.lines, QStringList({tooLarge, unsupported, whole, unsupported, whole})) << r.lines.join("\n").toStdString();
    EXPECT_EQ(r.levels, QStringList({"WARN", "WARN", "INFO", "WARN", "INFO"}));
    EXPECT_EQ(r.polls.size(), 5);   // the whole polls
    EXPECT_EQ(c->State, osConnected);
}

TEST_F(OPCUAFaultyService, AJobThatThrowsStillAnswers)
{
    ReadFault.Throw = true;
    c->Poll();
    EXPECT_TRUE(RunEventLoopUntil(5000, [&] { return !c->PollPending(); }));
    EXPECT_EQ(r.lines, QStringList({QString::fromUtf8("Часть опроса OPC UA не прочитана: ($80020000) BadInternalError")}));
    QStringList list;
    bool answered = false;
    SetOPCWaitHook([&](const QString &, const std::function<bool()> &ADone) {
        const bool done = RunEventLoopUntil(5000, ADone);
        answered = done;
        return done;
    });
    EXPECT_FALSE(c->Browse(list));
    SetOPCWaitHook(nullptr);
    EXPECT_TRUE(answered);
    ReadFault.Throw = false;
    PollNow(*c);
    EXPECT_EQ(r.LastValues(), (QHash<QString, double>{{"ns=1;s=Loop1.KP", 0.8}, {"ns=1;s=Loop1.KI", 0.05}}));
    EXPECT_EQ(c->State, osConnected);
}

// Gives BadConnectionClosed for every housekeeping call while on.
std::atomic<bool> IterateBroken{false};
OPCUA::TUA_Client_run_iterate IterateOfLibrary = nullptr;
UA_StatusCode BreakableIterate(UA_Client *AClient, UA_UInt32 ATimeout)
{
    const UA_StatusCode status = IterateOfLibrary(AClient, ATimeout);
    return IterateBroken ? UA_StatusCode(0x80AE0000u) : status;
}

TEST_F(OPCUAServer, AReadOnALinkTheThreadKnowsIsLostAnswersWithTheLoss)
{
    ASSERT_TRUE(LoadOpen62541());
    IterateOfLibrary = OPCUA::UA_Client_run_iterate;
    IterateBroken = true;
    TEntryPointSwap iterate(OPCUA::UA_Client_run_iterate, OPCUA::TUA_Client_run_iterate(BreakableIterate));
    TOPCUAClient c;
    Recorder r;
    r.Attach(c);
    QString err;
    ASSERT_TRUE(c.SetTags({"ns=1;s=Loop1.KP"}, err));
    // The connect's wait goes on after its answer, long enough for the housekeeping to find the
    // link lost while the client still says "connecting": that news is lost on it.
    SetOPCWaitHook([](const QString &, const std::function<bool()> &ADone) {
        const bool done = RunEventLoopUntil(20000, ADone);
        RunEventLoop(TOPCUALink::HousekeepingIntervalMs * 3);
        return done;
    });
    const bool connected = c.Connect(ParamsFor(*Server));
    SetOPCWaitHook(nullptr);
    ASSERT_TRUE(connected) << c.LastError.toStdString();
    EXPECT_EQ(c.State, osConnected);
    r.lines.clear();
    r.levels.clear();
    PollNow(c);
    EXPECT_EQ(c.State, osLinkLost);
    EXPECT_EQ(r.lines, QStringList({QString::fromUtf8("Нет связи с сервером OPC UA: ($80AE0000) BadConnectionClosed")}));
    EXPECT_EQ(r.levels, QStringList({"WARN"}));
    EXPECT_TRUE(r.polls.isEmpty());
    IterateBroken = false;
    c.Disconnect();
}

// Notes when each connect starts; connects run on the client's thread.
struct TConnectStarts {
    std::mutex M;
    std::vector<qint64> At;
    QElapsedTimer Clock;
    OPCUA::TUA_Client_connect Connect = nullptr;
};
TConnectStarts ConnectStarts;

UA_StatusCode NotedConnect(UA_Client *AClient, const char *AUrl)
{
    {
        std::lock_guard<std::mutex> lock(ConnectStarts.M);
        ConnectStarts.At.push_back(ConnectStarts.Clock.elapsed());
    }
    return ConnectStarts.Connect(AClient, AUrl);
}

TEST_F(OPCUAServerAlone, AServerThatDropsEachChannelAtItsFirstReadIsTriedNoFasterThanTheInterval)
{
    QString err;
    ASSERT_TRUE(Server.Start(err, {"--drop-at-first-read"})) << err.toStdString();
    ASSERT_TRUE(LoadOpen62541());
    ConnectStarts.Connect = OPCUA::UA_Client_connect;
    ConnectStarts.At.clear();
    ConnectStarts.Clock.start();
    TEntryPointSwap swap(OPCUA::UA_Client_connect, OPCUA::TUA_Client_connect(NotedConnect));
    {
        TOPCUAClient c;
        Recorder r;
        r.Attach(c);
        ASSERT_TRUE(c.Connect(ParamsFor(Server))) << c.LastError.toStdString();
        ASSERT_TRUE(c.SetTags({"ns=1;s=Loop1.KP"}, err));
        c.SetAutoReconnect(true);
        r.lines.clear();
        r.levels.clear();
        // Polled at 100 ms, as acquisition does, for four intervals.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < TOPCUAClient::ReconnectIntervalMs * 4) {
            c.Poll();
            RunEventLoop(100);
        }
        ASSERT_EQ(r.lines.size(), 1) << r.lines.join("\n").toStdString();
        EXPECT_TRUE(r.lines[0].startsWith(QString::fromUtf8("Нет связи с сервером OPC UA: ($8"))) << r.lines[0].toStdString();
        EXPECT_EQ(r.levels, QStringList({"WARN"}));
        EXPECT_TRUE(r.polls.isEmpty());
        c.Disconnect();
    }
    std::vector<qint64> at;
    {
        std::lock_guard<std::mutex> lock(ConnectStarts.M);
        at = ConnectStarts.At;
    }
    // The connect and the attempts after the loss, each at least the interval after the one before.
    ASSERT_GE(at.size(), 3u);
    EXPECT_LE(at.size(), 6u);
    for (size_t i = 1; i < at.size(); ++i)
        EXPECT_GE(at[i] - at[i - 1], TOPCUAClient::ReconnectIntervalMs - 20) << i;
    EXPECT_GE(Server.OutputText().count("DROPPED CHANNEL AT READ"), 3);
}

TEST_F(OPCUAServerAlone, AnIdleClientStaysConnectedThroughLongWorkOfTheWindow)
{
    QString err;
    // The server closes a channel that says nothing for 8 s (node-opcua's own is 3 min).
    ASSERT_TRUE(Server.Start(err, {"--channel-timeout", "8000"})) << err.toStdString();
    TOPCUAClient c;
    Recorder r;
    r.Attach(c);
    ASSERT_TRUE(c.Connect(ParamsFor(Server))) << c.LastError.toStdString();
    ASSERT_TRUE(c.SetTags({"ns=1;s=Loop1.KP"}, err));
    r.lines.clear();
    // Nothing polled: an idle stretch, then the window busy without a turn of its event loop
    // (a large history loading), each longer than the server's patience.
    RunEventLoop(9000);
    QThread::msleep(9000);
    RunEventLoop(300);
    EXPECT_EQ(c.State, osConnected);
    EXPECT_TRUE(r.lines.isEmpty()) << r.lines.join("\n").toStdString();
    QElapsedTimer t;
    t.start();
    PollNow(c);
    EXPECT_LT(t.elapsed(), 2000);
    ASSERT_EQ(r.polls.size(), 1);
    EXPECT_EQ(r.LastValues().value("ns=1;s=Loop1.KP"), 0.8);
}

// Notes every library client deleted; deletes run on either thread.
struct TDeleted {
    std::mutex M;
    std::set<UA_Client *> Clients;
    OPCUA::TUA_Client_delete Delete = nullptr;
};
TDeleted Deleted;
void NotedDelete(UA_Client *AClient)
{
    {
        std::lock_guard<std::mutex> lock(Deleted.M);
        Deleted.Clients.insert(AClient);
    }
    Deleted.Delete(AClient);
}

TEST(OPCUALink, AConnectStillQueuedWhenTheLinkGoesDeletesItsClient)
{
    ASSERT_TRUE(LoadOpen62541());
    Deleted.Delete = OPCUA::UA_Client_delete;
    TEntryPointSwap swap(OPCUA::UA_Client_delete, OPCUA::TUA_Client_delete(NotedDelete));
    ConnectWatch.Calls = 0;
    ConnectWatch.Depth = 0;
    ConnectWatch.MaxDepth = 0;
    ConnectWatch.Connect = OPCUA::UA_Client_connect;
    TEntryPointSwap connect(OPCUA::UA_Client_connect, OPCUA::TUA_Client_connect(WatchedConnect));
    // A port that takes the TCP connection and never answers: the first connect waits inside the
    // library while the second is queued behind it.
    const int hole = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(hole, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    ASSERT_EQ(::bind(hole, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    ASSERT_EQ(::listen(hole, 4), 0);
    ASSERT_EQ(::getsockname(hole, reinterpret_cast<sockaddr *>(&a), &len), 0);
    const int holePort = ntohs(a.sin_port);
    auto makeClient = [] {
        UA_Client *ua = OPCUA::UA_Client_new();
        OPCUA::UA_ClientConfig_setDefault(OPCUA::UA_Client_getConfig(ua));
        return ua;
    };
    UA_Client *first = makeClient();
    UA_Client *queued = makeClient();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(queued, nullptr);
    {
        TOPCUALink link;
        const TOPCUALink::TLogin login{QString("opc.tcp://127.0.0.1:%1").arg(holePort), QString(), QString()};
        link.Connect(login, first, [](quint64, UA_StatusCode) {});
        QThread::msleep(300);
        link.Connect(login, queued, [](quint64, UA_StatusCode) {});
        QThread::msleep(100);
        EXPECT_EQ(ConnectWatch.Depth, 1);   // the first still waits
        EXPECT_EQ(ConnectWatch.Calls, 1);
    }
    {
        std::lock_guard<std::mutex> lock(Deleted.M);
        EXPECT_EQ(Deleted.Clients.count(queued), 1u);
    }
    // The first goes too, once its connect has waited out the library's timeout.
    QElapsedTimer t;
    t.start();
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(Deleted.M);
            if (Deleted.Clients.count(first) || t.elapsed() > 15000) break;
        }
        QThread::msleep(50);
    }
    ::close(hole);
    std::lock_guard<std::mutex> lock(Deleted.M);
    EXPECT_EQ(Deleted.Clients.count(first), 1u);
}

} // namespace

// The most sessions the test server had open at once, from its "SESSIONS <n>" lines.
int MostSessions(const QString &AOutput)
{
    int most = 0;
    static const QRegularExpression line(QStringLiteral("^SESSIONS (\\d+)$"), QRegularExpression::MultilineOption);
    for (auto m = line.globalMatch(AOutput); m.hasNext();) most = std::max(most, m.next().captured(1).toInt());
    return most;
}

// Polls AClient every AEveryMs for AForMs; each answered poll's values go to ARecorder.
void PollFor(TOPCUAClient &AClient, int AForMs, int AEveryMs)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < AForMs) {
        AClient.Poll();
        RunEventLoop(AEveryMs);
    }
}

TEST_F(OPCUAServerAlone, ANodeWhoseAnswerCannotBeDecodedCostsOnlyThatNode)
{
    QString err;
    ASSERT_TRUE(Server.Start(err)) << err.toStdString();
    const QString odd = "ns=1;s=Odd.VariantInVariant";
    // A loop's sixteen tags with the odd one among them.
    QStringList tags;
    for (int i = 0; i < 15; ++i) tags << QString("ns=1;s=Bench.D%1").arg(i, 3, 10, QChar('0'));
    tags.insert(9, odd);
    TOPCUAClient c;
    Recorder r;
    r.Attach(c);
    QVector<TOPCItemFailures> failed;
    ASSERT_TRUE(c.Connect(ParamsFor(Server))) << c.LastError.toStdString();
    ASSERT_TRUE(c.SetTags(tags, err));
    c.SetAutoReconnect(true);
    r.lines.clear();
    r.levels.clear();
    // The first poll, as a probe without anyone naming failed items: the client names the node.
    PollNow(c);
    ASSERT_EQ(r.polls.size(), 1) << r.lines.join("\n").toStdString();
    EXPECT_EQ(r.polls[0].size(), 15);
    EXPECT_EQ(r.lines, QStringList({QString::fromUtf8("Узел OPC UA %1 не прочитан: ($80070000) BadDecodingError").arg(odd)}));
    EXPECT_EQ(r.levels, QStringList({"WARN"}));

    // From here on the acquisition side names them; the poll runs at 1 s.
    c.OnReadFailures = [&failed](const TOPCItemFailures &AFailed) { failed.append(AFailed); };
    r.polls.clear();
    r.lines.clear();
    PollFor(c, 10000, 1000);
    const qsizetype early = r.polls.size();
    PollFor(c, 10000, 1000);
    const QVector<TOPCTagArray> late = r.polls.mid(early);
    int whole = 0;
    for (const TOPCTagArray &p : late) whole += p.size() == 15 ? 1 : 0;
    EXPECT_GE(whole, 8) << "polls with all good nodes in the last 10 s";
    EXPECT_TRUE(r.lines.isEmpty()) << r.lines.join("\n").toStdString();   // no loss, no restore
    ASSERT_FALSE(failed.isEmpty());
    for (const TOPCItemFailures &f : failed) {
        ASSERT_EQ(f.size(), 1);
        EXPECT_EQ(f[0].ItemID, odd);
        EXPECT_EQ(f[0].Status, 0x80070000u);
    }
    EXPECT_LE(MostSessions(Server.OutputText()), 2) << Server.OutputText().toStdString();

    // New bindings ask for the node again; it is found and named again.
    failed.clear();
    r.polls.clear();
    ASSERT_TRUE(c.SetTags({odd, "ns=1;s=Loop1.KP"}, err));
    PollNow(c);
    ASSERT_EQ(r.polls.size(), 1);
    EXPECT_EQ(r.LastValues(), (QHash<QString, double>{{"ns=1;s=Loop1.KP", 0.8}}));
    ASSERT_EQ(failed.size(), 1);
    ASSERT_EQ(failed[0].size(), 1);
    EXPECT_EQ(failed[0][0].ItemID, odd);
    EXPECT_EQ(failed[0][0].Status, 0x80070000u);
    EXPECT_TRUE(r.lines.isEmpty()) << r.lines.join("\n").toStdString();
    EXPECT_EQ(c.State, osConnected);
}

TEST_F(OPCUAServerAlone, OneSessionOnAServerThatDropsEachChannelAtItsFirstRead)
{
    QString err;
    ASSERT_TRUE(Server.Start(err, {"--drop-at-first-read"})) << err.toStdString();
    TOPCUAClient c;
    Recorder r;
    r.Attach(c);
    ASSERT_TRUE(c.Connect(ParamsFor(Server))) << c.LastError.toStdString();
    ASSERT_TRUE(c.SetTags({"ns=1;s=Loop1.KP"}, err));
    c.SetAutoReconnect(true);
    PollFor(c, 20000, 250);
    EXPECT_GE(Server.OutputText().count("DROPPED CHANNEL AT READ"), 4);
    EXPECT_LE(MostSessions(Server.OutputText()), 2) << Server.OutputText().toStdString();
    c.Disconnect();
}

TEST_F(OPCUAServerAlone, OneSessionThroughARestartAndARefusedSessionToldOnce)
{
    QString err;
    ASSERT_TRUE(Server.Start(err)) << err.toStdString();
    TOPCUAClient c, other;
    Recorder r, ro;
    r.Attach(c);
    ro.Attach(other);
    ASSERT_TRUE(c.Connect(ParamsFor(Server))) << c.LastError.toStdString();
    ASSERT_TRUE(c.SetTags({"ns=1;s=Loop1.KP"}, err));
    c.SetAutoReconnect(true);
    PollFor(c, 3000, 250);
    EXPECT_EQ(MostSessions(Server.OutputText()), 1) << Server.OutputText().toStdString();

    // The server restarts; it takes one session, and another client is there first.
    c.SetAutoReconnect(false);
    Server.Stop();
    PollFor(c, 1000, 250);
    ASSERT_EQ(c.State, osLinkLost);
    ASSERT_TRUE(Server.Restart(err, {"--max-sessions", "1"})) << err.toStdString();
    ASSERT_TRUE(other.Connect(ParamsFor(Server))) << other.LastError.toStdString();
    r.lines.clear();
    r.levels.clear();
    c.SetAutoReconnect(true);
    PollFor(c, TOPCUAClient::ReconnectIntervalMs * 3, 250);
    EXPECT_EQ(c.State, osLinkLost);
    EXPECT_EQ(r.lines, QStringList({QString::fromUtf8("Сервер OPC UA не открыл сеанс: ($80560000) BadTooManySessions")}));
    EXPECT_EQ(r.levels, QStringList({"WARN"}));

    // The other one leaves: the link comes back on the one session there is room for.
    other.Disconnect();
    r.lines.clear();
    r.polls.clear();
    ASSERT_TRUE(RunEventLoopUntil(TOPCUAClient::ReconnectIntervalMs * 3, [&] { return c.State == osConnected; }));
    PollFor(c, 3000, 250);
    EXPECT_FALSE(r.polls.isEmpty());
    EXPECT_EQ(r.lines, QStringList({QString::fromUtf8("Связь с сервером OPC UA восстановлена.")}));
    EXPECT_LE(MostSessions(Server.OutputText()), 1) << Server.OutputText().toStdString();
}
