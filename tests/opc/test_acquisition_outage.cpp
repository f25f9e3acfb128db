// Acquisition at a 100 ms poll against the node-opcua test server through the outages a plant
// network has, each several times in a run: a pulled cable (the relay holds everything), the
// server's port dropped by the firewall, a reset of the client's own connection and a channel
// the server drops. The order in which the link's news comes differs from run to run; in none
// may a poll of the outage count as polling that falls behind: the pace is judged anew after
// each outage. The library's timeout is cut to 1 s, so that each outage is short.
#include "acquisition_host.h"
#include "opc/OPCUA.h"
#include "opc/uOPCUAClient.h"
#include "opcua_test_server.h"
#include "tcp_proxy.h"
#include "tests/loop_stall.h"
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr UA_UInt32 kLibraryTimeoutMs = 1000;

OPCUA::TUA_ClientConfig_setDefault LibrarySetDefault = nullptr;
UA_StatusCode ShortTimeoutSetDefault(UA_ClientConfig *AConfig)
{
    const UA_StatusCode status = LibrarySetDefault(AConfig);
    if (AConfig) AConfig->timeout = kLibraryTimeoutMs;
    return status;
}

// Runs the event loop until ADone holds, AMs at most.
bool SpinUntil(int AMs, const std::function<bool()> &ADone)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < AMs && !ADone()) SpinAndMeasureStall(20);
    return ADone();
}

// The sockets of this process connected to 127.0.0.1:APort.
QVector<int> SocketsTo(int APort)
{
    QVector<int> found;
    for (const QString &name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System)) {
        bool ok = false;
        const int fd = name.toInt(&ok);
        if (!ok) continue;
        int type = 0;
        socklen_t len = sizeof type;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) continue;
        sockaddr_in peer{};
        socklen_t plen = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &plen) != 0 || peer.sin_family != AF_INET) continue;
        if (ntohs(peer.sin_port) == APort && ntohl(peer.sin_addr.s_addr) == INADDR_LOOPBACK) found << fd;
    }
    return found;
}

bool RunTool(const QString &AProgram, const QStringList &AArgs)
{
    QProcess p;
    p.start(AProgram, AArgs);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A firewall rule that drops what is sent to a port of this host; always removed at the end.
class TFirewallDrop {
public:
    explicit TFirewallDrop(int APort) : Rule({"INPUT", "-p", "tcp", "--dport", QString::number(APort), "-m", "comment",
                                              "--comment", "movrix-outage-test", "-j", "DROP"}) {}
    ~TFirewallDrop() { Set(false); }
    // Only root can set rules, and only where iptables is installed.
    static bool Usable() { return geteuid() == 0 && RunTool("iptables", {"-w", "-n", "-L", "INPUT"}); }
    bool Set(bool AOn)
    {
        if (AOn == On) return true;
        if (!RunTool("iptables", QStringList{"-w", AOn ? "-I" : "-D"} + Rule)) return false;
        On = AOn;
        return true;
    }

private:
    QStringList Rule;
    bool On = false;
};

enum TOutage { oCable, oFirewall, oReset, oChannelDrop };

struct TOutageHost {
    TOPCUATestServer Server;
    std::unique_ptr<TTcpProxy> Proxy;
    TGlobalsScope G;
    TAcqHost H;
    QElapsedTimer Clock;
    int Port = 0;   // where the client connects

    bool Start(bool AViaRelay, QString &AError)
    {
        if (!Server.Start(AError)) return false;
        Port = Server.Port;
        if (AViaRelay) {
            Proxy = std::make_unique<TTcpProxy>();
            if (!Proxy->Start(Server.Port)) {
                AError = "no relay";
                return false;
            }
            Port = Proxy->Port();
        }
        G.OpenDB();
        G.AddLoop("U1", "L1", "ns=1;s=Loop1.PV", "ns=1;s=Loop1.SV", "ns=1;s=Loop1.MV");
        H.InstTags = {"U1|L1"};
        H.A.OPCParams.Protocol = protoUA;
        H.A.OPCParams.Host = "127.0.0.1";
        H.A.OPCParams.Port = Port;
        H.A.OPCParams.PollInterval = 100;
        Clock.start();
        H.A.PaceClock = [this] { return Clock.elapsed(); };
        auto *c = new TOPCUAClient;
        ReplaceOPCClient(c);
        H.Make();
        if (!c->Connect(H.A.OPCParams)) {
            AError = c->LastError;
            return false;
        }
        H.Acq->StartAcquisition();
        if (!H.A.Running) AError = H.LogLines.join("\n");
        return H.A.Running;
    }
    int Samples() const
    {
        const TLoadedSeries *s = H.Find("L1.PV");
        return s ? s->Count : 0;
    }
    QString Log() const { return H.LogLines.join("\n"); }
};

// The outages of one run, one after the other, each several times.
struct TBlow {
    const char *Name;
    TOutage Outage;
    int Repeats;
    int HoldMs;   // how long the cable or the firewall holds; 0: a single blow
};

class AcquisitionOutage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(LoadOpen62541());
        if (OPCUA::UA_ClientConfig_setDefault != &ShortTimeoutSetDefault) {
            LibrarySetDefault = OPCUA::UA_ClientConfig_setDefault;
            OPCUA::UA_ClientConfig_setDefault = &ShortTimeoutSetDefault;
        }
    }
    static void TearDownTestSuite()
    {
        if (LibrarySetDefault) OPCUA::UA_ClientConfig_setDefault = LibrarySetDefault;
        LibrarySetDefault = nullptr;
    }
};

TEST_F(AcquisitionOutage, NoPollOfAnOutageCountsAsSlowPolling)
{
    const TBlow blows[] = {
        {"pulled cable", oCable, 2, 1500},
        {"port dropped by the firewall", oFirewall, 2, 1500},
        {"reset of the client's connection", oReset, 4, 0},
        {"channel dropped by the server", oChannelDrop, 3, 0},
    };
    TOutageHost s;
    QString err;
    ASSERT_TRUE(s.Start(true, err)) << err.toStdString();
    TFirewallDrop firewall(s.Port);
    const bool firewallUsable = TFirewallDrop::Usable();
    if (!firewallUsable) std::printf("The port dropped by the firewall is not tried: it needs root and iptables.\n");
    ASSERT_TRUE(SpinUntil(5000, [&] { return s.Samples() >= 5; })) << s.Log().toStdString();
    int drops = 0;
    for (const TBlow &k : blows) {
        if (k.Outage == oFirewall && !firewallUsable) continue;
        for (int rep = 0; rep < k.Repeats; ++rep) {
            SCOPED_TRACE(std::string(k.Name) + ", blow " + std::to_string(rep + 1));
            // Every other blow comes soon after the last restore, the rest when the link has
            // been quiet for a while: the link's news then come in other orders.
            SpinAndMeasureStall(rep % 2 == 0 ? 1000 : 200);
            const qint64 faultAt = s.Clock.elapsed();
            switch (k.Outage) {
            case oCable:
                s.Proxy->SetBlackHole(true);
                SpinAndMeasureStall(k.HoldMs);
                s.Proxy->SetBlackHole(false);
                break;
            case oFirewall:
                ASSERT_TRUE(firewall.Set(true));
                SpinAndMeasureStall(k.HoldMs);
                ASSERT_TRUE(firewall.Set(false));
                break;
            case oReset: {
                // The client's connection killed under it: by `ss -K` where root may, else
                // shut down from inside the process as `ss -K` does.
                const QVector<int> fds = SocketsTo(s.Port);
                ASSERT_FALSE(fds.isEmpty());
                const bool killed = rep % 2 == 1 && geteuid() == 0 &&
                                    RunTool("ss", {"-K", "dst", "127.0.0.1", "dport", "=", QString::number(s.Port)});
                if (!killed)
                    for (int fd : fds) ::shutdown(fd, SHUT_RDWR);
                break;
            }
            case oChannelDrop:
                ASSERT_EQ(::kill(pid_t(s.Server.ProcessId()), SIGUSR2), 0);
                ++drops;
                SpinUntil(3000, [&] { return s.Server.OutputText().count("DROPPED CHANNEL AT READ") >= drops; });
                ASSERT_EQ(s.Server.OutputText().count("DROPPED CHANNEL AT READ"), drops);
                break;
            }
            // Polling goes on once the link allows, and the pace is judged from after the outage on.
            const int before = s.Samples();
            EXPECT_TRUE(SpinUntil(15000, [&] { return OPCClient->State == osConnected && s.Samples() >= before + 5; }))
                << s.Log().toStdString();
            EXPECT_GE(s.H.A.PaceSince, faultAt) << s.Log().toStdString();
        }
    }
    // A whole window of the pace after the last outage: an outage is told as a loss, never as
    // slow polling.
    SpinAndMeasureStall(PaceWindowMs + 1000);
    EXPECT_EQ(s.H.CountLog("Опрос не успевает"), 0) << s.Log().toStdString();
    EXPECT_EQ(OPCClient->State, osConnected);
    s.H.Acq->StopAcquisition();
}

} // namespace
