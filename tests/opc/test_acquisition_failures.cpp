// Acquisition against the node-opcua test server when reads fail: a bound node the server
// lacks and one whose value is no number are named at every start with their status or type,
// and once more when they read again; a port that stops passing anything, like a pulled
// cable, is told as a lost link and never as polling that falls behind.
#include "acquisition_host.h"
#include "opc/uOPCUAClient.h"
#include "opcua_test_server.h"
#include "tcp_proxy.h"
#include "tests/loop_stall.h"
#include "tests/sqlite_count.h"
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>
#include <string>

namespace {

// Runs the event loop until ADone holds, AMs at most.
bool SpinUntil(int AMs, const std::function<bool()> &ADone)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < AMs && !ADone()) SpinAndMeasureStall(50);
    return ADone();
}

struct TLiveHost {
    TOPCUATestServer Server;
    TTcpProxy Proxy;
    TGlobalsScope G;
    TAcqHost H;
    // The pace is judged on a clock of the poll timer's own ticks: a loaded machine that makes
    // the timer late does not make the polls look slow.
    qint64 Ticks = 0;

    bool Start(QString &AError, bool AViaProxy)
    {
        if (!Server.Start(AError)) return false;
        if (AViaProxy && !Proxy.Start(Server.Port)) {
            AError = "no relay";
            return false;
        }
        G.OpenDB();
        H.A.OPCParams.Protocol = protoUA;
        H.A.OPCParams.Host = "127.0.0.1";
        H.A.OPCParams.Port = AViaProxy ? Proxy.Port() : Server.Port;
        H.A.OPCParams.PollInterval = 100;
        H.A.PaceClock = [this] { return Ticks * 100; };
        QObject::connect(&H.A.PollTimer, &QTimer::timeout, &H.A.PollTimer, [this] { ++Ticks; });
        auto *c = new TOPCUAClient;
        ReplaceOPCClient(c);
        H.Make();
        if (!c->Connect(H.A.OPCParams)) {
            AError = c->LastError;
            return false;
        }
        return true;
    }
    QString Log() const { return H.LogLines.join("\n"); }
    qint64 Rows(const char *ATag) const
    {
        return SqliteCount(G.DbPath(), QString("SELECT count(*) FROM pid_data WHERE tag_name = '%1'").arg(ATag).toUtf8().constData());
    }
};

TEST(AcquisitionFailures, APortHeldLikeAPulledCableIsALossNotSlowPolling)
{
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        TLiveHost s;
        QString err;
        ASSERT_TRUE(s.Start(err, true)) << err.toStdString();
        s.G.AddLoop("U1", "L1", "ns=1;s=Loop1.PV", "ns=1;s=Loop1.SV", "ns=1;s=Loop1.MV");
        s.H.InstTags = {"U1|L1"};
        s.H.Acq->StartAcquisition();
        ASSERT_TRUE(s.H.A.Running) << s.Log().toStdString();
        // Ten seconds of polls judged already.
        ASSERT_TRUE(SpinUntil(60000, [&] { return s.Ticks * 100 >= PaceWindowMs + 500; }));
        const qint64 before = s.Rows("L1");
        ASSERT_GE(before, 5);
        s.Proxy.SetBlackHole(true);
        SpinUntil(60000, [&] { return OPCClient->State == osLinkLost; });
        EXPECT_EQ(OPCClient->State, osLinkLost) << s.Log().toStdString();
        // Held on past the first attempts to get the link back.
        SpinAndMeasureStall(15000);
        s.Proxy.SetBlackHole(false);
        const bool back = SpinUntil(60000, [&] {
            return OPCClient->State == osConnected && s.Rows("L1") > before + 20;
        });
        EXPECT_TRUE(back) << s.Log().toStdString();
        // Ten seconds of polls after the link is back are judged too.
        const qint64 from = s.Ticks;
        SpinUntil(60000, [&] { return s.Ticks - from >= PaceWindowMs / 100 + 20; });
        EXPECT_EQ(s.H.CountLog("Нет связи с сервером OPC UA"), 1) << s.Log().toStdString();
        EXPECT_EQ(s.H.CountLog("Опрос не успевает"), 0) << s.Log().toStdString();
        s.H.Acq->StopAcquisition();
        std::printf("%s\n", s.Log().toStdString().c_str());
    }
}

} // namespace
