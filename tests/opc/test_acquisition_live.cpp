// Acquisition in a stand-in window against the node-opcua test server through
// libopen62541.so (the stand-in, or a real 1.3 build on the loader's path): connect, pick items
// from a browse, start, poll, stop, and the server killed while acquisition runs (and started
// again on its port: the link comes back by itself).
#include "acquisition_host.h"
#include "opc/uOPCDialogForm.h"
#include "opc/uOPCUAClient.h"
#include "opcua_test_server.h"
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cmath>
#include <csignal>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include "tests/loop_stall.h"
#include "tests/sqlite_count.h"

namespace {

const QStringList LoopItems = {"ns=1;s=Loop1.PV", "ns=1;s=Loop1.SV", "ns=1;s=Loop1.MV", "ns=1;s=Loop1.KP",
                               "ns=1;s=Loop1.KI", "ns=1;s=Loop1.Mod"};

struct DbRows {
    qint64 count = 0;
    double lastPV = 0, lastSV = 0;
    QString lastTs;
};

DbRows ReadRows(const QString &APath)
{
    DbRows r;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(APath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return r;
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*), (SELECT pv FROM pid_data ORDER BY ts DESC LIMIT 1),"
                           " (SELECT sv FROM pid_data ORDER BY ts DESC LIMIT 1), max(ts)"
                           " FROM pid_data WHERE tag_name = 'L1'",
                       -1, &s, nullptr);
    if (s && sqlite3_step(s) == SQLITE_ROW) {
        r.count = sqlite3_column_int64(s, 0);
        r.lastPV = sqlite3_column_double(s, 1);
        r.lastSV = sqlite3_column_double(s, 2);
        if (sqlite3_column_text(s, 3)) r.lastTs = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 3)));
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return r;
}

qint64 ExtraCount(const QString &APath)
{
    return std::max<qint64>(0, SqliteCount(APath, "SELECT count(*) FROM tag_extra WHERE tag_name = 'L1' AND var_name = 'MOD'"));
}

struct LiveFixture : ::testing::Test {
    TOPCUATestServer Server;
    TGlobalsScope G;
    TAcqHost H;

    void SetUp() override
    {
        QString err;
        ASSERT_TRUE(Server.Start(err, {"--speed", "20", "--sv-period", "20"})) << err.toStdString();
        G.OpenDB();
        // The loop L1 with its gains and mode; bound through the binding dialog's result below.
        TInstallation *inst = G.Project.NewInstallation("U1");
        inst->AddTagConfig("L1");
        H.InstTags = {"U1|L1"};
        H.A.OPCParams.Protocol = protoUA;
        H.A.OPCParams.Host = "127.0.0.1";
        H.A.OPCParams.Port = Server.Port;
        H.A.OPCParams.PollInterval = 200;
        H.AppConfig.ChartRefreshMs = 100;
        // The connection dialog's part: a new client on the edited parameters.
        H.Cb.ShowOPCDialog = [](TOPCConnectionParams &AParams, std::function<void()> AChoose) {
            auto *c = new TOPCUAClient;
            ReplaceOPCClient(c);
            const bool ok = c->Connect(AParams);
            if (ok) AChoose();
            return ok;
        };
        H.Cb.ShowTagPicker = [](const QStringList &AAvailable, QStringList &ATicked) {
            ATicked.clear();
            for (const QString &id : LoopItems)
                if (AAvailable.contains(id)) ATicked << id;
            return true;
        };
        H.Cb.ShowMappingDialog = [](const QStringList &, const QStringList &, const QStringList &AServer,
                                    TBindingChangeList &AChanges, bool &AAdd) {
            const char *roles[] = {"ProcPV", "ProcSV", "ProcMV", "KP", "KI", "Mod"};
            for (int i = 0; i < LoopItems.size(); ++i)
                if (AServer.contains(LoopItems[i])) AChanges.append({"U1", "L1", roles[i], LoopItems[i]});
            AAdd = true;
            return true;
        };
        H.Make();
    }

    void ConnectPickBindStart()
    {
        H.Acq->MenuItem5Click();
        ASSERT_TRUE(OPCClient && OPCClient->State == osConnected) << H.LogLines.join("\n").toStdString();
        ASSERT_EQ(H.A.PolledItemIDs, LoopItems) << H.LogLines.join("\n").toStdString();
        H.Acq->DefineOPCLinksClick();
        ASSERT_EQ(H.A.ActiveBindings.size(), 6);
        H.Acq->ProbePoll();
        ASSERT_NE(H.Find("L1.PV"), nullptr);   // learned by the probe, nothing stored
        EXPECT_EQ(H.Find("L1.PV")->Count, 0);
        EXPECT_EQ(ReadRows(G.DbPath()).count, 0);
        H.Acq->StartAcquisition();
        ASSERT_TRUE(H.A.Running) << H.LogLines.join("\n").toStdString();
        EXPECT_TRUE(H.Prompts.isEmpty());
    }
};

} // namespace

TEST_F(LiveFixture, PollsIntoTheSeriesAndTheStore)
{
    ASSERT_NO_FATAL_FAILURE(ConnectPickBindStart());
    SpinAndMeasureStall(3000);
    H.Acq->StopAcquisition();
    EXPECT_FALSE(H.A.Running);

    const DbRows rows = ReadRows(G.DbPath());
    EXPECT_GE(rows.count, 8);
    const TLoadedSeries *pv = H.Find("L1.PV");
    const TLoadedSeries *sv = H.Find("L1.SV");
    ASSERT_TRUE(pv && sv);
    EXPECT_GE(pv->Count, rows.count);
    EXPECT_EQ(H.Find("L1.Mod")->Count, pv->Count);
    EXPECT_EQ(ExtraCount(G.DbPath()), H.Find("L1.Mod")->Values.isEmpty() ? 0 : qint64(H.Find("L1.Mod")->Count));
    // The newest row holds the newest values the series got (the store keeps 15 digits).
    EXPECT_NEAR(rows.lastPV, pv->Values[pv->Count - 1], 1e-12 * std::abs(rows.lastPV));
    EXPECT_EQ(rows.lastSV, sv->Values[sv->Count - 1]);
    EXPECT_TRUE(rows.lastSV == 40 || rows.lastSV == 60);
    EXPECT_GT(pv->Values[pv->Count - 1], 0);   // the loop has moved off zero
    EXPECT_EQ(CurrentProject->LocateTag("L1")->Variable->kp, 0.8);
    EXPECT_EQ(CurrentProject->LocateTag("L1")->Variable->ki, 0.05);
    EXPECT_EQ(H.Find("L1.KP"), nullptr);
    EXPECT_TRUE(H.DataLoaded);
    EXPECT_GT(H.RedrawCount, 3);   // the redraw timer turned arrivals into redraws
    EXPECT_EQ(H.CountLog("Приём данных остановлен."), 1);
    EXPECT_EQ(H.CountLog("Ошибка"), 0) << H.LogLines.join("\n").toStdString();
}

// Open keeps the connection: a project whose settings name another server ([::1] on another
// port) gets nothing of the live link at "▶ Пуск", and the box says why; once connected to
// its own server it is polled.
TEST_F(LiveFixture, AStartOnAnotherProjectsServerStoresNothing)
{
    TOPCUATestServer other;
    QString err;
    ASSERT_TRUE(other.Start(err, {"--host", "::1"})) << err.toStdString();
    ASSERT_NO_FATAL_FAILURE(ConnectPickBindStart());
    SpinAndMeasureStall(600);
    H.Acq->StopAcquisition();
    SpinAndMeasureStall(300);   // the poll on its way at the stop
    const qint64 rows = ReadRows(G.DbPath()).count;
    const int samples = H.Find("L1.PV")->Count;
    ASSERT_GT(rows, 0);
    // The other project's settings, as Open puts them in place.
    H.A.OPCParams.Host = "::1";
    H.A.OPCParams.Port = other.Port;
    H.Prompts.clear();
    H.Acq->StartAcquisition();
    EXPECT_FALSE(H.A.Running);
    ASSERT_EQ(H.Prompts.size(), 1);
    EXPECT_EQ(H.Prompts[0].Title, "Нельзя начать приём");
    EXPECT_EQ(H.Prompts[0].Text, QString("Клиент OPC подключён к opc.tcp://127.0.0.1:%1, а в настройках проекта указан "
                                         "opc.tcp://[::1]:%2. Подключитесь к серверу проекта: Настройки → Подключение OPC.")
                                     .arg(Server.Port)
                                     .arg(other.Port));
    SpinAndMeasureStall(1000);
    EXPECT_EQ(ReadRows(G.DbPath()).count, rows);
    EXPECT_EQ(H.Find("L1.PV")->Count, samples);
    EXPECT_EQ(OPCClient->State, osConnected);   // the connection is not touched
    // The dialog the box names, "OK" with nothing edited: its fields hold the project's
    // settings, its status line the server connected; the project keeps its server, and the
    // next start is refused again.
    const auto connectDialog = H.Cb.ShowOPCDialog;
    QString status;
    H.Cb.ShowOPCDialog = [&status](TOPCConnectionParams &AParams, std::function<void()>) {
        TOPCDialogForm form(nullptr);
        form.Execute(OPCClient, AParams);
        status = form.StatusLabel->text();
        form.OKClick();
        return form.result() == QDialog::Accepted;
    };
    H.Make();
    H.Acq->MenuItem5Click();
    EXPECT_EQ(status, QString("Подключено к opc.tcp://127.0.0.1:%1, а не к серверу проекта").arg(Server.Port));
    EXPECT_EQ(EndpointUrlFor(H.A.OPCParams), QString("opc.tcp://[::1]:%1").arg(other.Port));
    H.Acq->StartAcquisition();
    EXPECT_FALSE(H.A.Running);
    EXPECT_EQ(H.Prompts.size(), 2);
    EXPECT_EQ(ReadRows(G.DbPath()).count, rows);
    // Connected to the project's own server, the start goes ahead.
    H.Cb.ShowOPCDialog = connectDialog;
    H.Make();
    H.Acq->MenuItem5Click();
    ASSERT_EQ(OPCClient->State, osConnected) << H.LogLines.join("\n").toStdString();
    H.Acq->StartAcquisition();
    ASSERT_TRUE(H.A.Running) << H.LogLines.join("\n").toStdString();
    SpinAndMeasureStall(1000);
    H.Acq->StopAcquisition();
    EXPECT_GT(ReadRows(G.DbPath()).count, rows);
    EXPECT_EQ(H.Prompts.size(), 2);
}

TEST_F(LiveFixture, ServerKilledWhileRunning)
{
    ASSERT_NO_FATAL_FAILURE(ConnectPickBindStart());
    SpinAndMeasureStall(1500);
    ASSERT_GT(H.Find("L1.PV")->Count, 2);
    const qint64 pid = Server.ProcessId();
    ASSERT_GT(pid, 0);
    ::kill(pid_t(pid), SIGKILL);
    const int seriesAtKill = H.Find("L1.PV")->Count;
    const qint64 worstGap = SpinAndMeasureStall(2500);

    EXPECT_TRUE(H.A.Running);
    EXPECT_LE(H.Find("L1.PV")->Count, seriesAtKill + 1);
    EXPECT_EQ(H.CountLog("Нет связи с сервером OPC UA"), 1) << H.LogLines.join("\n").toStdString();
    // The library's timeout (5 s by default) bounds each poll; a refused link fails at once.
    EXPECT_LT(worstGap, 6000);
    const DbRows afterKill = ReadRows(G.DbPath());
    EXPECT_GE(afterKill.count, 2);
    EXPECT_GE(qint64(H.Find("L1.PV")->Count), afterKill.count);

    // The server returns; a new connection through the dialog works and acquisition goes on.
    QString err;
    ASSERT_TRUE(Server.Start(err, {"--speed", "20"})) << err.toStdString();
    H.A.OPCParams.Port = Server.Port;
    H.Acq->MenuItem5Click();
    ASSERT_TRUE(OPCClient && OPCClient->State == osConnected);
    EXPECT_TRUE(H.A.Running);
    H.Acq->StopAcquisition();
    H.Acq->StartAcquisition();
    ASSERT_TRUE(H.A.Running);
    SpinAndMeasureStall(1500);
    H.Acq->StopAcquisition();
    const DbRows end = ReadRows(G.DbPath());
    EXPECT_GT(end.count, afterKill.count + 2);
    EXPECT_GT(end.lastTs, afterKill.lastTs);
}

namespace {

const QString LossLine = QString::fromUtf8("Нет связи с сервером OPC UA: ");
const QString RestoreLine = QString::fromUtf8("Связь с сервером OPC UA восстановлена.");
const QString WaitLine = QString::fromUtf8("Приём данных ждёт восстановления связи с сервером OPC UA.");

// What the window shows of the link, sampled while the event loop runs.
struct TShownState {
    TOPCState State;
    bool LossLogged, RestoreLogged;
    QString DialogStatus;
};

// Spins until ADone holds or AMs pass; true when it held.
bool SpinUntil(int AMs, const std::function<bool()> &ADone)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < AMs) {
        if (ADone()) return true;
        SpinAndMeasureStall(200);
    }
    return ADone();
}

} // namespace

TEST_F(LiveFixture, ServerRestartedOnItsPortIsReconnectedWithoutTheUser)
{
    ASSERT_NO_FATAL_FAILURE(ConnectPickBindStart());
    QVector<TShownState> shown;
    QTimer sampler;
    sampler.setInterval(250);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        // The connection dialog as it would open now.
        TOPCDialogForm form(nullptr);
        form.Execute(OPCClient, H.A.OPCParams);
        shown.append({OPCClient ? OPCClient->State : osDisconnected, H.CountLog(LossLine) > 0,
                      H.CountLog(RestoreLine) > 0, form.StatusLabel->text()});
    });
    sampler.start();
    SpinAndMeasureStall(1500);
    ASSERT_GT(H.Find("L1.PV")->Count, 2);
    const int captionsBefore = H.RootCaptionCount;
    ::kill(pid_t(Server.ProcessId()), SIGKILL);
    ASSERT_TRUE(SpinUntil(10000, [&] { return H.CountLog(LossLine) > 0; })) << H.LogLines.join("\n").toStdString();
    // The first attempts find nothing on the port; none holds the window longer than the
    // library's timeout (5 s by default).
    EXPECT_LT(SpinAndMeasureStall(3500), 6000);

    ASSERT_TRUE(OPCClient);
    EXPECT_EQ(OPCClient->State, osLinkLost);
    EXPECT_TRUE(H.A.Running);
    EXPECT_EQ(H.Button.text(), QString::fromUtf8("■ Останов"));
    EXPECT_EQ(H.CountLog(WaitLine), 1) << H.LogLines.join("\n").toStdString();
    EXPECT_GT(H.RootCaptionCount, captionsBefore);   // the tree's caption follows
    const int seriesInOutage = H.Find("L1.PV")->Count;
    const DbRows rowsInOutage = ReadRows(G.DbPath());

    QString err;
    ASSERT_TRUE(Server.Restart(err, {"--speed", "20"})) << err.toStdString();
    QElapsedTimer back;
    back.start();
    const bool arrived = SpinUntil(15000, [&] {
        return ReadRows(G.DbPath()).count > rowsInOutage.count && H.Find("L1.PV")->Count > seriesInOutage;
    });
    const qint64 took = back.elapsed();
    sampler.stop();
    EXPECT_TRUE(arrived) << "no new rows within 15 s of the server's return:\n" << H.LogLines.join("\n").toStdString();
    EXPECT_LE(took, 15000);
    ASSERT_TRUE(OPCClient);
    EXPECT_EQ(OPCClient->State, osConnected);
    EXPECT_EQ(H.CountLog(LossLine), 1) << H.LogLines.join("\n").toStdString();
    EXPECT_EQ(H.CountLog(RestoreLine), 1) << H.LogLines.join("\n").toStdString();
    EXPECT_EQ(H.LogLines.count(RestoreLine), 1);   // the line exactly
    EXPECT_EQ(H.CountLog("Приём данных запущен"), 1);   // no start by hand

    // Nothing said connected from the loss line to the restore line.
    int inOutage = 0;
    for (const TShownState &st : shown) {
        if (!st.LossLogged || st.RestoreLogged) continue;
        ++inOutage;
        EXPECT_NE(st.State, osConnected);
        EXPECT_FALSE(st.DialogStatus.startsWith(QString::fromUtf8("Подключено"))) << st.DialogStatus.toStdString();
    }
    EXPECT_GT(inOutage, 5);

    // Polling goes on: newer rows, and the stop ends it all.
    SpinAndMeasureStall(1000);
    H.Acq->StopAcquisition();
    const DbRows end = ReadRows(G.DbPath());
    EXPECT_GT(end.count, rowsInOutage.count + 2);
    EXPECT_GT(end.lastTs, rowsInOutage.lastTs);
    EXPECT_GE(qint64(H.Find("L1.PV")->Count), end.count);
}

TEST_F(LiveFixture, StopEndsTheAttemptsAndStartOnADeadLinkSaysSo)
{
    ASSERT_NO_FATAL_FAILURE(ConnectPickBindStart());
    SpinAndMeasureStall(1000);
    ::kill(pid_t(Server.ProcessId()), SIGKILL);
    ASSERT_TRUE(SpinUntil(10000, [&] { return OPCClient && OPCClient->State == osLinkLost; }));
    auto *ua = dynamic_cast<TOPCUAClient *>(OPCClient);
    ASSERT_TRUE(ua);
    H.Acq->StopAcquisition();
    EXPECT_FALSE(ua->Reconnecting());
    EXPECT_FALSE(ua->AutoReconnect);

    // Back on its port while stopped: nobody reconnects.
    QString err;
    ASSERT_TRUE(Server.Restart(err)) << err.toStdString();
    SpinAndMeasureStall(3500);
    EXPECT_EQ(OPCClient->State, osLinkLost);
    EXPECT_EQ(H.CountLog(RestoreLine), 0);
    {
        TOPCDialogForm form(nullptr);
        form.Execute(OPCClient, H.A.OPCParams);
        EXPECT_EQ(form.StatusLabel->text(), QString::fromUtf8("Нет связи с сервером"));
        EXPECT_EQ(form.ConnectButton->text(), QString::fromUtf8("Отключить"));
    }

    // A start says the link is down, then the link comes back and rows arrive.
    const int waitsBefore = H.CountLog(WaitLine);
    const DbRows before = ReadRows(G.DbPath());
    H.Acq->StartAcquisition();
    ASSERT_TRUE(H.A.Running);
    EXPECT_TRUE(H.Prompts.isEmpty());
    EXPECT_EQ(H.CountLog(WaitLine), waitsBefore + 1);
    ASSERT_FALSE(H.LogLines.isEmpty());
    EXPECT_TRUE(H.LogLines[H.LogLines.size() - 2].startsWith(QString::fromUtf8("Приём данных запущен")));
    EXPECT_EQ(H.LogLines.last(), WaitLine);
    EXPECT_TRUE(SpinUntil(15000, [&] { return ReadRows(G.DbPath()).count > before.count; }))
        << H.LogLines.join("\n").toStdString();
    EXPECT_EQ(OPCClient->State, osConnected);
    EXPECT_EQ(H.CountLog(RestoreLine), 1);
    EXPECT_EQ(H.CountLog(LossLine), 1);
    H.Acq->StopAcquisition();
}
