// One session of the program on the server through every kind of loss: a relay that holds
// everything (a pulled cable), the client's own socket shut down under it (as `ss -K` does), a
// disconnect or a connect during an outage on a server that takes one session. Also the cut
// that meets a one-node Read, a reset just before a poll, the search's findings across a
// restore, the probe's naming of what the search found, and the session timeout asked and kept
// alive. The library's timeout
// is cut to a second so that the losses are short.
#include "model/uDateUtils.h"
#include "opc/uOPCUAClient.h"
#include "opcua_test_server.h"
#include "tcp_proxy.h"
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr UA_UInt32 ShortTimeoutMs = 1000;
constexpr int PollMs = 250;
constexpr UA_StatusCode BadDecodingError = 0x80070000u;

// The library's default configuration, with the short timeout while ShortTimeout is on.
std::atomic<bool> ShortTimeout{false};
OPCUA::TUA_ClientConfig_setDefault LibrarySetDefault = nullptr;
UA_StatusCode ShortTimeoutSetDefault(UA_ClientConfig *AConfig)
{
    const UA_StatusCode status = LibrarySetDefault(AConfig);
    if (status == UA_STATUSCODE_GOOD && ShortTimeout) AConfig->timeout = ShortTimeoutMs;
    return status;
}

// Cuts the client's connection (its socket to CutPort shut down) just before each of the next
// CutsLeft Reads of polled nodes (namespace 1, not the link's read of the server's clock),
// after SkipReads such Reads; then fails the next FailConnects connects as a server out of
// reach would.
std::atomic<int> CutPort{0};
std::atomic<int> SkipReads{0};
std::atomic<int> CutsLeft{0};
std::atomic<int> FailConnects{0};

// Connects of the library counted while Counting is on; the start of the last one.
std::atomic<bool> Counting{false};
std::atomic<int> ConnectCalls{0};
std::atomic<TDateTime> LastConnectAt{0};
OPCUA::TUA_Client_connect LibraryConnect = nullptr;
UA_StatusCode CountedConnect(UA_Client *AClient, const char *AUrl)
{
    if (Counting) ++ConnectCalls;
    LastConnectAt = NowDateTime();
    if (CutsLeft == 0 && FailConnects > 0) {
        --FailConnects;
        return UA_STATUSCODE_BADCONNECTIONCLOSED;
    }
    return LibraryConnect(AClient, AUrl);
}

int ShutDownSocketsTo(int APort);

OPCUA::TUA_Client_Service LibraryService = nullptr;
void CuttingService(UA_Client *AClient, const void *ARequest, const UA_DataType *ARequestType, void *AResponse,
                    const UA_DataType *AResponseType)
{
    const auto *read = ARequestType == OPCUA::UATypes.ReadRequest ? static_cast<const UA_ReadRequest *>(ARequest) : nullptr;
    if (read && read->nodesToReadSize > 0 && read->nodesToRead[0].nodeId.namespaceIndex == 1 && CutsLeft > 0) {
        if (SkipReads > 0) {
            --SkipReads;
        } else {
            ShutDownSocketsTo(CutPort);
            --CutsLeft;
        }
    }
    LibraryService(AClient, ARequest, ARequestType, AResponse, AResponseType);
}

struct TRecorder {
    QStringList Lines;
    QVector<TOPCTagArray> Polls;
    QVector<TOPCItemFailures> Failures;
    void Attach(TOPCClientBase &AClient)
    {
        AClient.OnLog = [this](const QString &AMsg, const QString &) { Lines << AMsg; };
        AClient.OnData = [this](const TOPCTagArray &AValues) { Polls.append(AValues); };
    }
    int Count(const QString &APrefix) const
    {
        return int(std::count_if(Lines.cbegin(), Lines.cend(), [&](const QString &l) { return l.startsWith(APrefix); }));
    }
};

void RunEventLoop(int AMs)
{
    QEventLoop loop;
    QTimer::singleShot(AMs, &loop, &QEventLoop::quit);
    loop.exec();
}

// Polls every PollMs (a poll still on its way is not sent again) until ADone or AMs pass.
bool PollUntil(TOPCUAClient &AClient, int AMs, const std::function<bool()> &ADone = [] { return false; })
{
    QElapsedTimer t;
    t.start();
    while (!ADone() && t.elapsed() < AMs) {
        AClient.Poll();
        RunEventLoop(PollMs);
    }
    return ADone();
}

TOPCConnectionParams ParamsFor(int APort)
{
    TOPCConnectionParams p;
    p.Protocol = protoUA;
    p.Host = "127.0.0.1";
    p.Port = APort;
    return p;
}

// The most sessions the test server had open at once, from its "SESSIONS <n>" lines.
int MostSessions(const QString &AOutput)
{
    int most = 0;
    static const QRegularExpression line(QStringLiteral("^SESSIONS (\\d+)$"), QRegularExpression::MultilineOption);
    for (auto m = line.globalMatch(AOutput); m.hasNext();) most = std::max(most, m.next().captured(1).toInt());
    return most;
}
int LastSessions(const QString &AOutput)
{
    const qsizetype at = AOutput.lastIndexOf(QStringLiteral("SESSIONS "));
    return at < 0 ? -1 : AOutput.mid(at + 9, AOutput.indexOf('\n', at) - at - 9).toInt();
}

// Shuts down every TCP socket of this process whose peer is APort on the loopback, as `ss -K`
// kills a connection under its owner; the number shut down.
int ShutDownSocketsTo(int APort)
{
    int done = 0;
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir) return 0;
    while (dirent *e = ::readdir(dir)) {
        const int fd = std::atoi(e->d_name);
        if (fd <= 2) continue;
        sockaddr_in peer{};
        socklen_t len = sizeof(peer);
        if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len) != 0 || peer.sin_family != AF_INET) continue;
        if (ntohs(peer.sin_port) != APort) continue;
        if (::shutdown(fd, SHUT_RDWR) == 0) ++done;
    }
    ::closedir(dir);
    return done;
}

class OPCUASessions : public ::testing::Test {
protected:
    // The entry points are wrapped once, before any link thread runs: a link's thread may still
    // be inside the library after its test (it ends within the library's timeout).
    static void SetUpTestSuite()
    {
        if (!LoadOpen62541() || LibrarySetDefault) return;
        LibrarySetDefault = OPCUA::UA_ClientConfig_setDefault;
        OPCUA::UA_ClientConfig_setDefault = ShortTimeoutSetDefault;
        LibraryConnect = OPCUA::UA_Client_connect;
        OPCUA::UA_Client_connect = CountedConnect;
        LibraryService = OPCUA::UA_Client_Service;
        OPCUA::UA_Client_Service = CuttingService;
    }
    void SetUp() override
    {
        ASSERT_TRUE(LibrarySetDefault != nullptr);
        ShortTimeout = true;
        CutsLeft = 0;
        SkipReads = 0;
        FailConnects = 0;
    }
    // Starts the server (with AArgs) and the relay in front of it.
    void Start(const QStringList &AArgs = {})
    {
        QString err;
        ASSERT_TRUE(Server.Start(err, AArgs)) << err.toStdString();
        ASSERT_TRUE(Proxy.Start(Server.Port));
        WarmUp();
    }
    // A freshly started server is slow to open its first session: one connect under the
    // library's own timeout, before the short one.
    void WarmUp()
    {
        ShortTimeout = false;
        {
            TOPCUAClient warm;
            EXPECT_TRUE(warm.Connect(ParamsFor(Server.Port))) << warm.LastError.toStdString();
            warm.Disconnect();
        }
        ShortTimeout = true;
    }
    TOPCUATestServer Server;
    TTcpProxy Proxy;
};

const QStringList LoopTags = {"ns=1;s=Loop1.KP", "ns=1;s=Loop1.PV", "ns=1;s=Loop1.SV"};

TEST_F(OPCUASessions, ARelayHeldTwelveSecondsIsRiddenOutOnTheOneSession)
{
    Start();
    TOPCUAClient c;
    TRecorder r;
    r.Attach(c);
    QString err;
    ASSERT_TRUE(c.Connect(ParamsFor(Proxy.Port()))) << c.LastError.toStdString();
    ASSERT_TRUE(c.SetTags(LoopTags, err));
    c.SetAutoReconnect(true);
    ASSERT_TRUE(PollUntil(c, 20000, [&] { return r.Polls.size() >= 3; }));

    Proxy.SetBlackHole(true);
    // Polls go on through the hole: the loss, then attempts that the relay holds too.
    PollUntil(c, 12000);
    EXPECT_EQ(c.State, osLinkLost);
    Proxy.SetBlackHole(false);
    ASSERT_TRUE(PollUntil(c, 30000, [&] { return c.State == osConnected; })) << r.Lines.join("\n").toStdString();
    // The restored link brings data with its first answered poll.
    const qsizetype before = r.Polls.size();
    int sent = 0;
    QElapsedTimer t;
    t.start();
    while (r.Polls.size() == before && t.elapsed() < 20000) {
        if (c.State == osConnected && !c.PollPending()) {
            c.Poll();
            ++sent;
        }
        RunEventLoop(PollMs);
    }
    ASSERT_GT(r.Polls.size(), before) << r.Lines.join("\n").toStdString();
    EXPECT_LE(sent, 2);
    EXPECT_EQ(r.Polls.last().size(), LoopTags.size());
    PollUntil(c, 2000);
    EXPECT_EQ(r.Count(QString::fromUtf8("Нет связи с сервером OPC UA")), 1) << r.Lines.join("\n").toStdString();
    EXPECT_EQ(r.Count(QString::fromUtf8("Связь с сервером OPC UA восстановлена.")), 1);
    EXPECT_EQ(MostSessions(Server.OutputText()), 1) << Server.OutputText().toStdString();
}

// The client's socket shut down under it, several times, and a one-node poll among them.
TEST_F(OPCUASessions, AResetOfTheClientsOwnSocketKeepsTheSessionAndReadsTheNodeAgain)
{
    QString err;
    ASSERT_TRUE(Server.Start(err)) << err.toStdString();
    WarmUp();
    for (const QStringList &tags : {LoopTags, QStringList{"ns=1;s=Loop1.KP"}}) {
        SCOPED_TRACE(tags.size());
        TOPCUAClient c;
        TRecorder r;
        r.Attach(c);
        c.OnReadFailures = [&r](const TOPCItemFailures &AFailed) {
            if (!AFailed.isEmpty()) r.Failures.append(AFailed);
        };
        ASSERT_TRUE(c.Connect(ParamsFor(Server.Port))) << c.LastError.toStdString();
        ASSERT_TRUE(c.SetTags(tags, err));
        c.SetAutoReconnect(true);
        ASSERT_TRUE(PollUntil(c, 20000, [&] { return r.Polls.size() >= 2; }));
        for (int cut = 0; cut < 3; ++cut) {
            SCOPED_TRACE(cut);
            // Past the interval after the last attempt: the poll that meets the cut reopens at once.
            PollUntil(c, TOPCUALink::ReconnectIntervalMs + 500);
            const qsizetype before = r.Polls.size();
            ASSERT_EQ(ShutDownSocketsTo(Server.Port), 1);
            ASSERT_TRUE(PollUntil(c, 20000, [&] { return r.Polls.size() >= before + 2; })) << r.Lines.join("\n").toStdString();
            EXPECT_EQ(r.Polls.last().size(), tags.size());
        }
        EXPECT_TRUE(r.Failures.isEmpty()) << r.Failures.first().first().ItemID.toStdString() << " "
                                          << r.Failures.first().first().Status;
        EXPECT_EQ(c.State, osConnected);
        c.Disconnect();
    }
    EXPECT_EQ(MostSessions(Server.OutputText()), 1) << Server.OutputText().toStdString();
}

// A reset of the client's socket 10-20 ms before a poll: the poll's Read meets it in its send,
// after which the library still calls its channel open and its session activated. It costs one
// retry at most, at a slow poll and a fast one, on the one session; with the library's own
// timeout, which such a reset would otherwise wait out.
TEST_F(OPCUASessions, AResetJustBeforeAPollCostsOneRetryAtMost)
{
    QString err;
    ASSERT_TRUE(Server.Start(err)) << err.toStdString();
    WarmUp();
    ShortTimeout = false;
    for (const int period : {500, 100}) {
        SCOPED_TRACE(period);
        TOPCUAClient c;
        TRecorder r;
        r.Attach(c);
        QElapsedTimer clock;
        clock.start();
        QVector<qint64> arrivals;
        c.OnData = [&](const TOPCTagArray &AValues) {
            r.Polls.append(AValues);
            arrivals.append(clock.elapsed());
        };
        ASSERT_TRUE(c.Connect(ParamsFor(Server.Port))) << c.LastError.toStdString();
        ASSERT_TRUE(c.SetTags(LoopTags, err));
        c.SetAutoReconnect(true);
        // Polls on a timer of the period, as acquisition sends them.
        QTimer poll;
        poll.setTimerType(Qt::PreciseTimer);
        poll.setInterval(period);
        qint64 lastTick = 0;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            lastTick = clock.elapsed();
            c.Poll();
        });
        poll.start();
        RunEventLoop(1000);
        ASSERT_FALSE(arrivals.isEmpty()) << r.Lines.join("\n").toStdString();
        for (int reset = 0; reset < 5; ++reset) {
            SCOPED_TRACE(reset);
            // Past the interval after the last attempt, so that the reopen may come at once.
            RunEventLoop(TOPCUALink::ReconnectIntervalMs + 500);
            // Just after a tick, then to 15 ms before the next.
            const qint64 tick = lastTick;
            QElapsedTimer wait;
            wait.start();
            while (lastTick == tick && wait.elapsed() < 5000) RunEventLoop(1);
            const qint64 resetAt = lastTick + period - 15;
            while (clock.elapsed() < resetAt) RunEventLoop(1);
            const qint64 at = clock.elapsed();
            ASSERT_EQ(ShutDownSocketsTo(Server.Port), 1);
            const auto after = [&] { return std::any_of(arrivals.cbegin(), arrivals.cend(), [at](qint64 t) { return t > at; }); };
            wait.start();
            while (!after() && wait.elapsed() < 15000) RunEventLoop(10);
            ASSERT_TRUE(after()) << r.Lines.join("\n").toStdString();
            const qint64 back = *std::find_if(arrivals.cbegin(), arrivals.cend(), [at](qint64 t) { return t > at; });
            EXPECT_LE(back - at, 2500) << r.Lines.join("\n").toStdString();
            EXPECT_EQ(r.Polls.last().size(), LoopTags.size());
        }
        poll.stop();
        EXPECT_EQ(c.State, osConnected);
        c.Disconnect();
    }
    EXPECT_EQ(MostSessions(Server.OutputText()), 1) << Server.OutputText().toStdString();
}

// Every session asks the server for a timeout of a few minutes, so that one the program could
// not close (the process killed, a power cut) holds a place on the server that long at most;
// a connected link that polls nothing keeps its session alive with a request well within it.
TEST_F(OPCUASessions, ASessionAsksAFewMinutesAndAnIdleLinkKeepsItAlive)
{
    // The server cuts every session's timeout to 8 s: only a request within that keeps it.
    QString err;
    ASSERT_TRUE(Server.Start(err, {"--max-session-timeout", "8000"})) << err.toStdString();
    WarmUp();
    TOPCUAClient c;
    TRecorder r;
    r.Attach(c);
    ASSERT_TRUE(c.Connect(ParamsFor(Server.Port))) << c.LastError.toStdString();
    ASSERT_TRUE(c.SetTags(LoopTags, err));
    c.SetAutoReconnect(true);
    ASSERT_TRUE(PollUntil(c, 20000, [&] { return r.Polls.size() >= 1; }));
    RunEventLoop(20000);
    const qsizetype before = r.Polls.size();
    EXPECT_TRUE(PollUntil(c, 5000, [&] { return r.Polls.size() > before; })) << r.Lines.join("\n").toStdString();
    EXPECT_EQ(r.Count(QString::fromUtf8("Нет связи с сервером OPC UA")), 0) << r.Lines.join("\n").toStdString();
    c.Disconnect();
    // The warm-up's session and this one, each asked for the same timeout.
    QStringList asked;
    static const QRegularExpression line(QStringLiteral("^SESSION TIMEOUT (\\d+)$"), QRegularExpression::MultilineOption);
    for (auto m = line.globalMatch(Server.OutputText()); m.hasNext();) asked << m.next().captured(1);
    const QString minutes = QString::number(TOPCUALink::SessionTimeoutMs);
    EXPECT_EQ(asked.join(' ').toStdString(), QStringList({minutes, minutes}).join(' ').toStdString());
    EXPECT_GE(TOPCUALink::SessionTimeoutMs, 2 * 60 * 1000);
    EXPECT_LE(TOPCUALink::SessionTimeoutMs, 5 * 60 * 1000);
}

// On a server that takes one session: a disconnect while the relay holds everything leaves
// a session the server still keeps; it is closed once the server answers, and a connect after
// the outage gets the one session there is room for. A connect during the outage, the same.
TEST_F(OPCUASessions, OnAOneSessionServerADisconnectOrConnectDuringAnOutageLeavesNoSessionBehind)
{
    Start({"--max-sessions", "1"});
    for (const bool connectDuring : {false, true}) {
        SCOPED_TRACE(connectDuring);
        TOPCUAClient c;
        TRecorder r;
        r.Attach(c);
        QString err;
        ASSERT_TRUE(c.Connect(ParamsFor(Proxy.Port()))) << c.LastError.toStdString();
        ASSERT_TRUE(c.SetTags(LoopTags, err));
        c.SetAutoReconnect(true);
        ASSERT_TRUE(PollUntil(c, 20000, [&] { return r.Polls.size() >= 2; }));
        Proxy.SetBlackHole(true);
        ASSERT_TRUE(PollUntil(c, 20000, [&] { return c.State == osLinkLost; }));
        if (connectDuring) {
            EXPECT_FALSE(c.Connect(ParamsFor(Proxy.Port())));
        }
        c.Disconnect();
        Proxy.SetBlackHole(false);
        // The session left behind is closed by itself once the server answers.
        QElapsedTimer t;
        t.start();
        while (LastSessions(Server.OutputText()) != 0 && t.elapsed() < 20000) RunEventLoop(100);
        EXPECT_EQ(LastSessions(Server.OutputText()), 0) << Server.OutputText().toStdString();
        ASSERT_TRUE(c.Connect(ParamsFor(Proxy.Port()))) << c.LastError.toStdString();
        ASSERT_TRUE(c.SetTags(LoopTags, err));
        const qsizetype before = r.Polls.size();
        EXPECT_TRUE(PollUntil(c, 20000, [&] { return r.Polls.size() > before; }));
        c.Disconnect();
        t.start();
        while (LastSessions(Server.OutputText()) != 0 && t.elapsed() < 20000) RunEventLoop(100);
    }
    EXPECT_EQ(MostSessions(Server.OutputText()), 1) << Server.OutputText().toStdString();
}

// A connect to the same endpoint right after the outage takes up the session left behind.
TEST_F(OPCUASessions, AConnectAfterAnOutageTakesUpTheSessionLeftBehind)
{
    Start({"--max-sessions", "1"});
    TOPCUAClient c;
    TRecorder r;
    r.Attach(c);
    QString err;
    ASSERT_TRUE(c.Connect(ParamsFor(Proxy.Port()))) << c.LastError.toStdString();
    ASSERT_TRUE(c.SetTags(LoopTags, err));
    ASSERT_TRUE(PollUntil(c, 20000, [&] { return r.Polls.size() >= 2; }));
    Proxy.SetBlackHole(true);
    ASSERT_TRUE(PollUntil(c, 20000, [&] { return c.State == osLinkLost; }));
    c.Disconnect();
    Proxy.SetBlackHole(false);
    ASSERT_TRUE(c.Connect(ParamsFor(Proxy.Port()))) << c.LastError.toStdString();
    ASSERT_TRUE(c.SetTags(LoopTags, err));
    const qsizetype before = r.Polls.size();
    EXPECT_TRUE(PollUntil(c, 20000, [&] { return r.Polls.size() > before; }));
    EXPECT_EQ(MostSessions(Server.OutputText()), 1) << Server.OutputText().toStdString();
    EXPECT_EQ(LastSessions(Server.OutputText()), 1);
}

// A poll whose Read meets a cut waits for the next attempt (up to the interval after the
// connect), opens the channel again and reads again: its values carry the time of that read,
// one time for the whole poll, also when the cut came between two parts of it.
void ExpectAPollReadAgainAfterACutStampedAfterTheReopen(int APort, const QStringList &ATags, int ASkipReads)
{
    TOPCUAClient c;
    TRecorder r;
    r.Attach(c);
    c.OnReadFailures = [&r](const TOPCItemFailures &AFailed) {
        if (!AFailed.isEmpty()) r.Failures.append(AFailed);
    };
    QString err;
    ASSERT_TRUE(c.Connect(ParamsFor(APort))) << c.LastError.toStdString();
    ASSERT_TRUE(c.SetTags(ATags, err));
    c.SetAutoReconnect(true);
    ASSERT_TRUE(PollUntil(c, 20000, [&] { return r.Polls.size() >= 2; }));
    CutPort = APort;
    SkipReads = ASkipReads;
    CutsLeft = 1;
    const qsizetype before = r.Polls.size();
    ASSERT_TRUE(PollUntil(c, 20000, [&] { return r.Polls.size() > before; })) << r.Lines.join("\n").toStdString();
    EXPECT_EQ(CutsLeft, 0);
    const TDateTime reopened = LastConnectAt;
    const TOPCTagArray &values = r.Polls[before];
    ASSERT_EQ(values.size(), ATags.size());
    for (const TOPCTagValue &v : values) {
        EXPECT_GE(v.Timestamp, reopened - 2.0 / 86400000) << v.ItemID.toStdString() << " stamped "
                                                          << (reopened - v.Timestamp) * 86400000 << " ms early";
        EXPECT_EQ(v.Timestamp, values[0].Timestamp) << v.ItemID.toStdString();
    }
    EXPECT_TRUE(r.Failures.isEmpty());
    EXPECT_EQ(c.State, osConnected);
}

TEST_F(OPCUASessions, APollReadAgainAfterACutCarriesTheTimeOfItsReadOnTheReopenedChannel)
{
    QString err;
    ASSERT_TRUE(Server.Start(err)) << err.toStdString();
    WarmUp();
    ExpectAPollReadAgainAfterACutStampedAfterTheReopen(Server.Port, LoopTags, 0);
}

TEST_F(OPCUASessions, APollInPartsCutBetweenTwoPartsIsReadAgainWholeWithOneTime)
{
    QString err;
    ASSERT_TRUE(Server.Start(err, {"--max-nodes-per-read", "2"})) << err.toStdString();
    WarmUp();
    const QStringList tags = {"ns=1;s=Loop1.PV", "ns=1;s=Loop1.SV", "ns=1;s=Loop1.MV",
                              "ns=1;s=Loop1.KP", "ns=1;s=Loop1.KI", "ns=1;s=Loop1.KD"};
    // The cut meets the third part, after two parts answered.
    ExpectAPollReadAgainAfterACutStampedAfterTheReopen(Server.Port, tags, 2);
}

// The same with the channel of the next Read dropped by the server: every poll's values carry
// a time no earlier than the last reopen before its answer.
TEST_F(OPCUASessions, APollReadAgainAfterTheServerDroppedItsChannelCarriesTheTimeOfItsRead)
{
    QString err;
    ASSERT_TRUE(Server.Start(err)) << err.toStdString();
    WarmUp();
    TOPCUAClient c;
    TRecorder r;
    r.Attach(c);
    QVector<TDateTime> reopenedBefore;   // the start of the last connect when each poll's answer came
    c.OnData = [&](const TOPCTagArray &AValues) {
        r.Polls.append(AValues);
        reopenedBefore.append(LastConnectAt);
    };
    ASSERT_TRUE(c.Connect(ParamsFor(Server.Port))) << c.LastError.toStdString();
    ASSERT_TRUE(c.SetTags(LoopTags, err));
    c.SetAutoReconnect(true);
    ASSERT_TRUE(PollUntil(c, 20000, [&] { return r.Polls.size() >= 2; }));
    const qsizetype before = r.Polls.size();
    ASSERT_EQ(::kill(pid_t(Server.ProcessId()), SIGUSR2), 0);
    ASSERT_TRUE(PollUntil(c, 20000, [&] {
        return Server.OutputText().contains("DROPPED CHANNEL AT READ") && r.Polls.size() > before + 1;
    })) << r.Lines.join("\n").toStdString();
    for (qsizetype i = before; i < r.Polls.size(); ++i) {
        EXPECT_EQ(r.Polls[i].size(), LoopTags.size());
        for (const TOPCTagValue &v : std::as_const(r.Polls[i]))
            EXPECT_GE(v.Timestamp, reopenedBefore[i] - 2.0 / 86400000)
                << i - before << " " << v.ItemID.toStdString() << " stamped "
                << (reopenedBefore[i] - v.Timestamp) * 86400000 << " ms early";
    }
    EXPECT_EQ(c.State, osConnected);
}

// A good node whose reads meet cuts in a row (the poll's Read, the halves, the read again of
// the node alone; and the channel perhaps not opened again at once) may be judged undecodable,
// but it is read again alone after that poll or after the next restore of the link: its values
// keep coming.
TEST_F(OPCUASessions, AGoodNodeWhoseReadsMeetCutsInARowKeepsItsValuesComing)
{
    QString err;
    ASSERT_TRUE(Server.Start(err)) << err.toStdString();
    WarmUp();
    struct Case {
        const char *Name;
        QStringList Tags;
        int Cuts;
        int FailedConnects;   // after the last cut
    } cases[] = {
        {"one node, its read again cut", {"ns=1;s=Loop1.KP"}, 2, 0},
        {"one node, its read again cut, the channel out of reach a while", {"ns=1;s=Loop1.KP"}, 2, 1},
        {"three nodes, the half and the read again cut", LoopTags, 3, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.Name);
        TOPCUAClient c;
        TRecorder r;
        r.Attach(c);
        c.OnReadFailures = [](const TOPCItemFailures &) {};
        ASSERT_TRUE(c.Connect(ParamsFor(Server.Port))) << c.LastError.toStdString();
        ASSERT_TRUE(c.SetTags(k.Tags, err));
        c.SetAutoReconnect(true);
        ASSERT_TRUE(PollUntil(c, 20000, [&] { return r.Polls.size() >= 2; }));
        CutPort = Server.Port;
        CutsLeft = k.Cuts;
        FailConnects = k.FailedConnects;
        const qsizetype before = r.Polls.size();
        // Values of every node in three polls after the cuts.
        const auto whole = [&] {
            int n = 0;
            for (qsizetype i = before; i < r.Polls.size(); ++i) n += r.Polls[i].size() == k.Tags.size() ? 1 : 0;
            return n >= 3;
        };
        EXPECT_TRUE(PollUntil(c, 30000, whole)) << r.Lines.join("\n").toStdString();
        EXPECT_EQ(CutsLeft, 0);
        EXPECT_EQ(FailConnects, 0);
        EXPECT_EQ(c.State, osConnected);
        c.Disconnect();
    }
    EXPECT_EQ(MostSessions(Server.OutputText()), 1) << Server.OutputText().toStdString();
}

// What the search found stays known across a restore of the link: the restored link's polls
// leave the node out at once, without opening the channel again for a search; the node is read
// again alone once after the first of them (a cut may have been judged undecodable), and stays
// out.
TEST_F(OPCUASessions, ANodeFoundUndecodableStaysLeftOutAcrossARestoreReadAloneOnce)
{
    Start();
    const QString odd = "ns=1;s=Odd.VariantInVariant";
    QStringList tags = LoopTags;
    tags.insert(1, odd);
    TOPCUAClient c;
    TRecorder r;
    r.Attach(c);
    c.OnReadFailures = [&r](const TOPCItemFailures &AFailed) { r.Failures.append(AFailed); };
    QString err;
    ASSERT_TRUE(c.Connect(ParamsFor(Proxy.Port()))) << c.LastError.toStdString();
    ASSERT_TRUE(c.SetTags(tags, err));
    c.SetAutoReconnect(true);
    ASSERT_TRUE(PollUntil(c, 30000, [&] { return r.Polls.size() >= 2; }));
    ASSERT_FALSE(r.Failures.isEmpty());
    ASSERT_EQ(r.Failures.last().size(), 1);
    EXPECT_EQ(r.Failures.last()[0].Status, BadDecodingError);

    Proxy.SetBlackHole(true);
    ASSERT_TRUE(PollUntil(c, 20000, [&] { return c.State == osLinkLost; }));
    Proxy.SetBlackHole(false);
    const bool back = PollUntil(c, 30000, [&] { return c.State == osConnected; });
    ConnectCalls = 0;
    Counting = true;
    const qsizetype before = r.Polls.size();
    const bool polled = PollUntil(c, 20000, [&] { return r.Polls.size() > before; });
    const int reopenedForThePoll = ConnectCalls;
    PollUntil(c, 20000, [&] { return r.Polls.size() > before + 4; });
    Counting = false;
    const int reopened = ConnectCalls;
    ASSERT_TRUE(back) << r.Lines.join("\n").toStdString();
    ASSERT_TRUE(polled);
    EXPECT_LE(reopenedForThePoll, 1);   // the read alone may follow at once
    EXPECT_GE(reopened, 1);
    EXPECT_LE(reopened, 2);             // and the round of reads alone, were it due meanwhile
    ASSERT_GT(r.Polls.size(), before + 4);
    for (qsizetype i = before; i < r.Polls.size(); ++i) EXPECT_EQ(r.Polls[i].size(), LoopTags.size()) << i - before;
    ASSERT_FALSE(r.Failures.isEmpty());
    ASSERT_EQ(r.Failures.last().size(), 1);
    EXPECT_EQ(r.Failures.last()[0].ItemID, odd);
    EXPECT_EQ(MostSessions(Server.OutputText()), 1) << Server.OutputText().toStdString();
}

// The probe (a poll whose failed items are listened to while no acquisition runs) names a node
// the link leaves out once; a running acquisition names it with its loop itself.
TEST_F(OPCUASessions, AProbeNamesANodeLeftOutOnce)
{
    QString err;
    ASSERT_TRUE(Server.Start(err)) << err.toStdString();
    WarmUp();
    const QString odd = "ns=1;s=Odd.VariantInVariant";
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running);
        TOPCUAClient c;
        TRecorder r;
        r.Attach(c);
        c.OnReadFailures = [](const TOPCItemFailures &) {};
        ASSERT_TRUE(c.Connect(ParamsFor(Server.Port))) << c.LastError.toStdString();
        ASSERT_TRUE(c.SetTags({odd, "ns=1;s=Loop1.KP"}, err));
        c.SetAutoReconnect(running);
        r.Lines.clear();
        ASSERT_TRUE(PollUntil(c, 30000, [&] { return r.Polls.size() >= 3; }));
        EXPECT_EQ(r.Count(QString::fromUtf8("Узел OPC UA ") + odd), running ? 0 : 1) << r.Lines.join("\n").toStdString();
        if (!running) {
            EXPECT_TRUE(r.Lines.contains(QString::fromUtf8("Узел OPC UA %1 не прочитан: ($80070000) BadDecodingError").arg(odd)));
        }
    }
}

} // namespace
