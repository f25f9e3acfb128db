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
    // How often the log has exactly this line at this level.
    int CountLine(const QString &ALine, const char *ALevel) const
    {
        int n = 0;
        for (int i = 0; i < H.LogLines.size(); ++i)
            if (H.LogLines[i] == ALine && H.LogLevels[i] == ALevel) ++n;
        return n;
    }
    qint64 Rows(const char *ATag) const
    {
        return SqliteCount(G.DbPath(), QString("SELECT count(*) FROM pid_data WHERE tag_name = '%1'").arg(ATag).toUtf8().constData());
    }
};

// L1's PV is a node the server lacks and its SV a text; L2's PV a device that comes online.
TEST(AcquisitionFailures, FailedNodesAreNamedAtEveryStartAndWhenTheyReadAgain)
{
    TLiveHost s;
    QString err;
    ASSERT_TRUE(s.Start(err, false)) << err.toStdString();
    s.G.AddLoop("U1", "L1", "ns=1;s=Loop1.Missing", "ns=1;s=Types.String", "ns=1;s=Loop1.MV");
    s.G.AddLoop("U1", "L2", "ns=1;s=Faults.Recovering", "ns=1;s=Loop1.SV", "ns=1;s=Loop1.KP");
    s.H.InstTags = {"U1|L1", "U1|L2"};
    const QString missing = "Контур L1, PV: узел ns=1;s=Loop1.Missing не прочитан: ($80340000) BadNodeIdUnknown";
    const QString text = "Контур L1, SV: значение узла ns=1;s=Types.String не число (String).";
    const QString offline = "Контур L2, PV: узел ns=1;s=Faults.Recovering не прочитан: ($80050000) BadCommunicationError";
    const QString online = "Контур L2, PV: узел ns=1;s=Faults.Recovering снова читается.";
    auto count = [&](const QString &ALine, const char *ALevel) { return s.CountLine(ALine, ALevel); };
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        s.H.Acq->StartAcquisition();
        ASSERT_TRUE(s.H.A.Running) << s.Log().toStdString();
        const bool named = SpinUntil(30000, [&] {
            return count(missing, "WARN") == start && count(text, "WARN") == start &&
                   (start == 2 || count(online, "INFO") == 1);
        });
        EXPECT_TRUE(named) << s.Log().toStdString();
        SpinAndMeasureStall(500);
        s.H.Acq->StopAcquisition();
        SpinAndMeasureStall(300);
        EXPECT_EQ(count(missing, "WARN"), start) << s.Log().toStdString();
        EXPECT_EQ(count(text, "WARN"), start);
        // The device failed only during the first run, and read again within it.
        EXPECT_EQ(count(offline, "WARN"), 1) << s.Log().toStdString();
        EXPECT_EQ(count(online, "INFO"), 1);
        // No row without its PV and SV, and no second line for the same fault.
        EXPECT_EQ(s.Rows("L1"), 0);
        EXPECT_GT(s.Rows("L2"), 0);
        EXPECT_EQ(s.H.CountLog("Строка L1"), 0) << s.Log().toStdString();
        EXPECT_EQ(s.H.CountLog("ns=1;s=Loop1.Missing"), start);
        EXPECT_EQ(s.H.CountLog("ns=1;s=Types.String"), start);
    }
}

// A device on a flaky field bus fails in every other 300 ms: per start it is named once with
// its fault and said to read again once at most, however often it changes.
TEST(AcquisitionFailures, AnItemThatFailsOnAndOffIsNamedOncePerStart)
{
    TLiveHost s;
    QString err;
    ASSERT_TRUE(s.Start(err, false)) << err.toStdString();
    s.G.AddLoop("U1", "L2", "ns=1;s=Faults.Flapping", "ns=1;s=Loop1.SV", "ns=1;s=Loop1.MV");
    s.H.InstTags = {"U1|L2"};
    const QString offline = "Контур L2, PV: узел ns=1;s=Faults.Flapping не прочитан: ($80050000) BadCommunicationError";
    const QString online = "Контур L2, PV: узел ns=1;s=Faults.Flapping снова читается.";
    auto count = [&](const QString &ALine, const char *ALevel) { return s.CountLine(ALine, ALevel); };
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        const qint64 rows = s.Rows("L2");
        s.H.Acq->StartAcquisition();
        ASSERT_TRUE(s.H.A.Running) << s.Log().toStdString();
        // Thirty polls and more: several failures and reads again.
        const qint64 from = s.Ticks;
        ASSERT_TRUE(SpinUntil(30000, [&] { return s.Ticks - from >= 30 && s.Rows("L2") - rows >= 8; }))
            << s.Log().toStdString();
        s.H.Acq->StopAcquisition();
        SpinAndMeasureStall(300);
        EXPECT_EQ(count(offline, "WARN"), start) << s.Log().toStdString();
        EXPECT_LE(count(online, "INFO"), start) << s.Log().toStdString();
        EXPECT_GE(count(online, "INFO"), start - 1);
        EXPECT_EQ(s.H.CountLog("ns=1;s=Faults.Flapping"), count(offline, "WARN") + count(online, "INFO"));
    }
}

// Three runs, each a case of its own so that they may run side by side.
class PulledCable : public ::testing::TestWithParam<int> {};

TEST_P(PulledCable, APortHeldLikeAPulledCableIsALossNotSlowPolling)
{
    {
        SCOPED_TRACE(GetParam());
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
    }
}
INSTANTIATE_TEST_SUITE_P(Runs, PulledCable, ::testing::Range(0, 3));

// A node the library cannot decode (a Variant in a Variant) bound as L1's MV beside a good loop:
// after the link has found it, L2 keeps its polls, and the node is named once, with its status.
TEST(AcquisitionFailures, ANodeTheLibraryCannotDecodeCostsOnlyItself)
{
    TLiveHost s;
    QString err;
    ASSERT_TRUE(s.Start(err, false)) << err.toStdString();
    s.H.A.OPCParams.PollInterval = 500;
    s.G.AddLoop("U1", "L1", "ns=1;s=Loop1.PV", "ns=1;s=Loop1.SV", "ns=1;s=Odd.VariantInVariant");
    s.G.AddLoop("U1", "L2", "ns=1;s=Loop1.MV", "ns=1;s=Loop1.SV", "ns=1;s=Loop1.KP");
    s.H.InstTags = {"U1|L1", "U1|L2"};
    s.H.Acq->StartAcquisition();
    ASSERT_TRUE(s.H.A.Running) << s.Log().toStdString();
    // The first 10 s (20 ticks) are the search's; the next 10 s must be polled as usual.
    ASSERT_TRUE(SpinUntil(120000, [&] { return s.Ticks >= 20; }));
    const qint64 rows0 = s.Rows("L2");
    const qint64 ticks0 = s.Ticks;
    ASSERT_TRUE(SpinUntil(120000, [&] { return s.Ticks - ticks0 >= 20; }));
    const qint64 rows = s.Rows("L2") - rows0;
    const qint64 ticks = s.Ticks - ticks0;
    s.H.Acq->StopAcquisition();
    SpinAndMeasureStall(300);
    EXPECT_GE(rows * 5, ticks * 4) << rows << " rows in " << ticks << " ticks\n" << s.Log().toStdString();
    EXPECT_EQ(s.H.CountLog("ns=1;s=Odd.VariantInVariant"), 1) << s.Log().toStdString();
    EXPECT_EQ(s.H.CountLog("Контур L1, MV: узел ns=1;s=Odd.VariantInVariant не прочитан: ($80070000) BadDecodingError"), 1)
        << s.Log().toStdString();
    EXPECT_EQ(s.H.CountLog("Нет связи с сервером OPC UA"), 0) << s.Log().toStdString();
    EXPECT_EQ(s.Rows("L1"), 0);
}

} // namespace
