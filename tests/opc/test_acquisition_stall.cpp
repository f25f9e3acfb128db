// Acquisition at a 100 ms poll against the node-opcua test server through a relay that can
// fail the way a plant network does (a server that stops answering, a pulled cable, a slow
// link): the event loop of the window's process never waits on the link, and polling goes on
// as soon as the link allows. The same host shows what a slow link must not lose: the poll on
// its way at a stop, and a node that feeds two loops.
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
#include <ostream>
#include <string>

namespace {

qint64 RowCount(const QString &APath)
{
    return SqliteCount(APath, "SELECT count(*) FROM pid_data WHERE tag_name = 'L1'");
}

enum TFault { fStopped, fBlackHole, fSlowLink };

const QString Behind = QString::fromUtf8("Опрос не успевает за периодом 100 мс: за последние 10 с выполнено");
const QString CaughtUp = QString::fromUtf8("Опрос снова успевает за периодом.");

// Runs the event loop until ADone holds, AMs at most; answers the longest stall meanwhile.
qint64 SpinUntil(int AMs, const std::function<bool()> &ADone)
{
    QElapsedTimer t;
    t.start();
    qint64 longest = 0;
    while (t.elapsed() < AMs && !ADone()) longest = std::max(longest, SpinAndMeasureStall(100));
    return longest;
}

struct TStallHost {
    TOPCUATestServer Server;
    TTcpProxy Proxy;
    TGlobalsScope G;
    TAcqHost H;

    bool Start(QString &AError)
    {
        if (!Server.Start(AError)) return false;
        if (!Proxy.Start(Server.Port)) {
            AError = "no relay";
            return false;
        }
        G.OpenDB();
        G.AddLoop("U1", "L1", "ns=1;s=Loop1.PV", "ns=1;s=Loop1.SV", "ns=1;s=Loop1.MV");
        H.InstTags = {"U1|L1"};
        H.A.OPCParams.Protocol = protoUA;
        H.A.OPCParams.Host = "127.0.0.1";
        H.A.OPCParams.Port = Proxy.Port();
        H.A.OPCParams.PollInterval = 100;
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
    void Fault(TFault AFault, bool AOn)
    {
        switch (AFault) {
        case fStopped: AOn ? Server.Pause() : Server.Resume(); break;
        case fBlackHole: Proxy.SetBlackHole(AOn); break;
        case fSlowLink: Proxy.SetDelayMs(AOn ? 300 : 0); break;
        }
    }
};

struct TStallCase {
    const char *Name;
    TFault Fault;
    int FaultMs;
};
void PrintTo(const TStallCase &ACase, std::ostream *AOut) { *AOut << ACase.Name; }

// Each case a test of its own, so that they may run side by side.
class AcquisitionStallCase : public ::testing::TestWithParam<TStallCase> {};

TEST_P(AcquisitionStallCase, TheLinkNeverHoldsTheWindowAndPollingGoesOnAfterIt)
{
    // A longer outage by hand: MOVRIX_STALL_FAULT_MS=180000.
    const int faultMs = qEnvironmentVariableIntValue("MOVRIX_STALL_FAULT_MS");
    {
        TStallCase k = GetParam();
        if (faultMs > 0) k.FaultMs = faultMs;
        SCOPED_TRACE(k.Name);
        TStallHost s;
        QString err;
        ASSERT_TRUE(s.Start(err)) << err.toStdString();
        // An outage strikes a run whose pace is judged already (10 s of polls behind it).
        SpinAndMeasureStall(k.Fault == fSlowLink ? 1500 : PaceWindowMs + 500);
        const qint64 before = RowCount(s.G.DbPath());
        ASSERT_GE(before, 5);

        s.Fault(k.Fault, true);
        const qint64 during = SpinAndMeasureStall(k.FaultMs);
        const qint64 inFault = RowCount(s.G.DbPath()) - before;
        s.Fault(k.Fault, false);
        RecordProperty(std::string(k.Name) + ": longest stall ms", int(during));
        // The fault froze the window about 5 s per read or attempt; a loaded machine keeps this.
        EXPECT_LT(during, 1000) << k.Name;

        if (k.Fault == fSlowLink) {
            // One round trip per poll: about a poll each 0.6 s, not one per six round trips.
            EXPECT_GE(inFault, 10) << inFault;
            EXPECT_EQ(s.H.CountLog(Behind), 1) << s.H.LogLines.join("\n").toStdString();
            EXPECT_EQ(s.H.CountLog("Нет связи"), 0);
        } else {
            EXPECT_EQ(s.H.CountLog("Нет связи с сервером OPC UA: ($800A0000) BadTimeout"), 1)
                << s.H.LogLines.join("\n").toStdString();
        }
        // The link is back within one attempt and the loop is polled again; a slow link that
        // is fast again says so once its last 10 s hold the polls due.
        const qint64 after = SpinUntil(k.Fault == fSlowLink ? 16000 : 9000, [&] {
            return OPCClient->State == osConnected && RowCount(s.G.DbPath()) > before + inFault + 10 &&
                   (k.Fault != fSlowLink || s.H.CountLog(CaughtUp) > 0);
        });
        EXPECT_LT(after, 1000);
        EXPECT_EQ(OPCClient->State, osConnected) << s.H.LogLines.join("\n").toStdString();
        EXPECT_GT(RowCount(s.G.DbPath()), before + inFault + 10);
        // An outage is told as a loss, never as slow polling.
        EXPECT_EQ(s.H.CountLog("Опрос не успевает"), k.Fault == fSlowLink ? 1 : 0)
            << s.H.LogLines.join("\n").toStdString();
        EXPECT_EQ(s.H.CountLog(CaughtUp), k.Fault == fSlowLink ? 1 : 0) << s.H.LogLines.join("\n").toStdString();
        s.H.Acq->StopAcquisition();
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, AcquisitionStallCase,
                         ::testing::Values(TStallCase{"server stopped", fStopped, 30000},
                                           TStallCase{"port black-holed", fBlackHole, 9000},
                                           TStallCase{"300 ms each way", fSlowLink, 12000}));

// "■ Останов" while a poll is on its way over a slow link: its answer comes later and is
// stored, and nothing after it.
TEST(AcquisitionStall, ThePollOnItsWayAtTheStopIsStored)
{
    TStallHost s;
    QString err;
    ASSERT_TRUE(s.Start(err)) << err.toStdString();
    SpinAndMeasureStall(1000);
    s.Fault(fSlowLink, true);
    SpinUntil(3000, [&] { return s.H.Find("L1.PV") && OPCClient->PollPending(); });
    ASSERT_NE(s.H.Find("L1.PV"), nullptr);
    ASSERT_TRUE(OPCClient->PollPending());
    const int series = s.H.Find("L1.PV")->Count;
    s.H.Acq->StopAcquisition();
    const qint64 rows = RowCount(s.G.DbPath());
    SpinUntil(5000, [&] { return !OPCClient->PollPending(); });
    EXPECT_FALSE(OPCClient->PollPending());
    SpinAndMeasureStall(300);
    EXPECT_EQ(s.H.Find("L1.PV")->Count, series + 1);
    EXPECT_EQ(RowCount(s.G.DbPath()), rows + 1) << s.H.LogLines.join("\n").toStdString();
    SpinAndMeasureStall(1000);
    EXPECT_EQ(s.H.Find("L1.PV")->Count, series + 1);
    EXPECT_EQ(RowCount(s.G.DbPath()), rows + 1);
}

} // namespace

namespace {

// A cascade on the test server's loop: L2 reads L1's SV as its PV and L1's MV as its SV.
TEST(AcquisitionStall, ANodeBoundToTwoLoopsFeedsBoth)
{
    TStallHost s;
    QString err;
    ASSERT_TRUE(s.Start(err)) << err.toStdString();
    s.H.Acq->StopAcquisition();
    s.G.AddLoop("U1", "L2", "ns=1;s=Loop1.SV", "ns=1;s=Loop1.MV", "ns=1;s=Loop1.KP");
    s.H.InstTags << "U1|L2";
    s.H.Acq->StartAcquisition();
    ASSERT_TRUE(s.H.A.Running) << s.H.LogLines.join("\n").toStdString();
    EXPECT_EQ(s.H.CountLog("Определить связи OPC: активных привязок 4"), 1) << s.H.LogLines.join("\n").toStdString();
    SpinAndMeasureStall(2000);
    s.H.Acq->StopAcquisition();
    SpinAndMeasureStall(300);   // the poll on its way at the stop
    const QString db = s.G.DbPath();
    const qint64 l1 = SqliteCount(db, "SELECT count(*) FROM pid_data WHERE tag_name = 'L1'");
    const qint64 l2 = SqliteCount(db, "SELECT count(*) FROM pid_data WHERE tag_name = 'L2'");
    EXPECT_GE(l1, 10);
    EXPECT_GE(l2, 10);
    // The rows of one poll follow one another: L2's values are L1's of the same poll.
    EXPECT_EQ(SqliteCount(db, "SELECT count(*) FROM pid_data a JOIN pid_data b ON b.id = a.id + 1"
                              " WHERE a.tag_name = 'L1' AND b.tag_name = 'L2' AND b.pv = a.sv AND b.sv = a.mv"),
              l2);
    const TLoadedSeries *mv = s.H.Find("L1.MV");
    const TLoadedSeries *sv = s.H.Find("L2.SV");
    ASSERT_TRUE(mv && sv);
    EXPECT_EQ(sv->Count, mv->Count);
    EXPECT_GT(sv->Count, 0);
    if (sv->Count > 0 && mv->Count > 0) {
        EXPECT_EQ(sv->Values[sv->Count - 1], mv->Values[mv->Count - 1]);
    }
}

} // namespace
