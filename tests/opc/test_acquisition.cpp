// Acquisition against a scripted client: the intake's rows and series, trimming, gains, the
// start and stop checks, the timers' guards and every source of the polled items.
#include "acquisition_host.h"
#include "tests/tag_value.h"
#include "opc/uManualItemIDsDialog.h"
#include "tests/store/fault_vfs.h"
#include "model/uTextUtils.h"
#include "tests/store/db_peer_client.h"
#include "tests/loop_stall.h"
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScopeGuard>
#include <algorithm>
#include <sys/stat.h>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <sqlite3.h>

namespace {

// A client that is connected at once, accepts item ids unless they begin with "bad" and hands
// each poll the next scripted batch.
class TScriptClient : public TOPCClientBase {
public:
    bool Connect(const TOPCConnectionParams &AParams) override
    {
        Params = AParams;
        SetState(osConnected);
        return true;
    }
    void Disconnect() override { SetState(osDisconnected); }
    void Poll() override
    {
        ++Polls;
        if (DuringPoll) DuringPoll();
        if (State != osConnected || Batches.isEmpty() || (Deferred && Pending)) return;
        const TOPCTagArray b = Batches.takeFirst();
        if (Deferred) {
            Held = b;
            Pending = true;
            return;
        }
        if (OnData) OnData(b);
    }
    // The answer to the poll on its way, as a client's thread delivers it later.
    void Answer()
    {
        Pending = false;
        const TOPCTagArray b = Held;
        Held.clear();
        if (OnData) OnData(b);
    }
    // The same with the items that gave no value, as the OPC UA client hands them first.
    void AnswerWith(const TOPCItemFailures &AFailed)
    {
        Pending = false;
        const TOPCTagArray b = Held;
        Held.clear();
        if (OnReadFailures) OnReadFailures(AFailed);
        if (!b.isEmpty() && OnData) OnData(b);
    }
    void AddTag(const QString &AItemID) override { AddTagToList(AItemID); }
    void RemoveTag(const QString &AItemID) override { RemoveTagFromList(AItemID); }
    bool Browse(QStringList &AList) override
    {
        AList = BrowseResult;
        ++Browses;
        return !AList.isEmpty();
    }
    bool SetTags(const QStringList &AList, QString &AError) override
    {
        SetTagsCalls.append(AList);
        AError.clear();
        Tags.clear();
        QStringList refused;
        for (const QString &s : AList) (s.startsWith("bad") ? refused : Tags).append(s);
        if (!refused.isEmpty()) AError = "refused: " + refused.join("; ");
        return !Tags.isEmpty();
    }
    QVector<TOPCTagArray> Batches;
    QStringList BrowseResult;
    QVector<QStringList> SetTagsCalls;
    std::function<void()> DuringPoll;
    int Polls = 0, Browses = 0;
    bool Pending = false;   // the last poll's answer has not come
    bool Deferred = false;  // a poll's answer waits for Answer()
    TOPCTagArray Held;
    bool PollPending() const override { return Pending; }
};

struct Row {
    QString tag, ts;
    double pv, sv, mv;
};

// Reads the store's file with sqlite3 itself.
QVector<Row> PidRows(const QString &APath)
{
    QVector<Row> rows;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(APath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return rows;
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db, "SELECT tag_name, ts, pv, sv, mv FROM pid_data ORDER BY id", -1, &s, nullptr);
    while (s && sqlite3_step(s) == SQLITE_ROW)
        rows.append({QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0))),
                     QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 1))),
                     sqlite3_column_double(s, 2), sqlite3_column_double(s, 3), sqlite3_column_double(s, 4)});
    sqlite3_finalize(s);
    sqlite3_close(db);
    return rows;
}

QStringList ExtraRows(const QString &APath)
{
    QStringList rows;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(APath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return rows;
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db, "SELECT tag_name, var_name, value FROM tag_extra ORDER BY id", -1, &s, nullptr);
    while (s && sqlite3_step(s) == SQLITE_ROW)
        rows << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0))) + "|" +
                    QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 1))) + "|" +
                    QString::number(sqlite3_column_double(s, 2));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return rows;
}

const TDateTime T0 = 46000.5;   // 2025-12-09 12:00
const double Ms = 1.0 / 86400000.0;

struct AcqFixture : ::testing::Test {
    TGlobalsScope G;
    TAcqHost H;
    TScriptClient *Client = nullptr;
    void SetUp() override
    {
        auto *c = new TScriptClient;
        ReplaceOPCClient(c);
        Client = c;
        H.Make();
    }
    void Connect() { Client->Connect(TOPCConnectionParams()); }
    // Loop A fully bound with string ids, Mod and the gains as extra variables.
    TTagConfig *BindLoopA()
    {
        TTagConfig *a = G.AddLoop("U1", "A", "ns=2;s=A.PV", "ns=2;s=A.SV", "ns=2;s=A.MV");
        a->SetExtra("Mod", "ns=2;s=A.Mod");
        a->SetExtra("KP", "ns=2;s=A.KP");
        a->SetExtra("KI", "ns=2;s=A.KI");
        a->SetExtra("KD", "ns=2;s=A.KD");
        return a;
    }
    void RunDirect()   // running without the start checks: the intake alone
    {
        H.Acq->RebuildActiveBindings();
        H.A.Running = true;
    }
};

} // namespace

// ---- intake ----

TEST_F(AcqFixture, OneBatchGivesOnePidRowExtrasAndGains)
{
    G.OpenDB();
    TTagConfig *a = BindLoopA();
    G.AddLoop("U2", "B", "ns=3;i=7", "", "");
    RunDirect();
    H.Acq->OPCDataReceived({Val("ns=2;s=A.SV", 40, T0), Val("ns=2;s=A.MV", 7, T0 + Ms),
                            Val("NS=2;S=a.pv", 12.5, T0 + 2 * Ms), Val("ns=2;s=A.Mod", 1, T0 + 3 * Ms), Val("ns=2;s=A.KP", 0.8, T0 + 4 * Ms),
                            Val("ns=2;s=A.KI", 0.05, T0 + 5 * Ms), Val("ns=2;s=A.KD", 0.01, T0 + 6 * Ms),
                            Val("ns=9;s=Unbound", 5, T0), Val(" ns=3;i=7 ", 3.25, T0 + 7 * Ms)});

    const QVector<Row> rows = PidRows(G.DbPath());
    ASSERT_EQ(rows.size(), 2);
    // Sorted by object; the time is that of the loop's last PV/SV/MV value, a role not bound is 0.
    EXPECT_EQ(rows[0].tag, "A");
    EXPECT_EQ(rows[0].ts, TVrelDatabase::DateTimeToDb(T0 + 2 * Ms));
    EXPECT_EQ(rows[0].pv, 12.5);
    EXPECT_EQ(rows[0].sv, 40);
    EXPECT_EQ(rows[0].mv, 7);
    EXPECT_EQ(rows[1].tag, "B");
    EXPECT_EQ(rows[1].pv, 3.25);
    EXPECT_EQ(rows[1].sv, 0);
    EXPECT_EQ(ExtraRows(G.DbPath()), QStringList({"A|MOD|1"}));

    EXPECT_EQ(a->Variable->kp, 0.8);
    EXPECT_EQ(a->Variable->ki, 0.05);
    EXPECT_EQ(a->Variable->kd, 0.01);
    EXPECT_EQ(a->FindExtra("Mod")->OpcItem, "ns=2;s=A.Mod");

    ASSERT_NE(H.Find("A.PV"), nullptr);
    EXPECT_EQ(H.Find("A.PV")->Count, 1);
    EXPECT_EQ(H.Find("A.PV")->Values[0], 12.5);
    EXPECT_EQ(H.Find("A.Mod")->Count, 1);
    EXPECT_EQ(H.Find("B.PV")->Count, 1);
    EXPECT_EQ(H.Find("A.KP"), nullptr);   // gains go into the project only
    EXPECT_TRUE(H.DataLoaded);
    EXPECT_TRUE(H.A.RefreshPending);
    EXPECT_EQ(H.RefreshValuesCount, 1);
    EXPECT_EQ(H.RedrawCount, 0);   // drawing is the redraw timer's
}

TEST_F(AcqFixture, GainsOnlyWarnOncePerRunOfUnmappedBatches)
{
    G.OpenDB();
    TTagConfig *a = BindLoopA();
    RunDirect();
    QLabel label("A");
    QLineEdit kp, ki;
    H.Cb.TuningObjectLabel = [&] { return &label; };
    H.Cb.TuningKpEdit = [&] { return &kp; };
    H.Cb.TuningKiEdit = [&] { return &ki; };
    H.Make();
    RunDirect();
    const QString warn = "ни один Item ID не сопоставлен";
    const TOPCTagArray gains{Val("ns=2;s=A.KP", 1.23456, T0), Val("ns=2;s=A.KI", 0.5, T0), Val("ns=2;s=A.KD", 2, T0)};
    H.Acq->OPCDataReceived(gains);
    H.Acq->OPCDataReceived(gains);
    EXPECT_EQ(H.CountLog(warn), 1);
    EXPECT_EQ(a->Variable->kp, 1.23456);
    EXPECT_EQ(a->Variable->kd, 2);
    EXPECT_EQ(kp.text(), FormatFloat("0.####", 1.2346));
    EXPECT_EQ(ki.text(), FormatFloat("0.####", 0.5));
    EXPECT_TRUE(H.Series.isEmpty());
    EXPECT_TRUE(PidRows(G.DbPath()).isEmpty());
    EXPECT_FALSE(H.DataLoaded);
    EXPECT_FALSE(H.A.RefreshPending);

    H.Acq->OPCDataReceived({Val("ns=2;s=A.PV", 1, T0)});   // a mapped batch clears the flag
    H.Acq->OPCDataReceived({Val("ns=9;s=X", 1, T0)});
    EXPECT_EQ(H.CountLog(warn), 2);
}

TEST_F(AcqFixture, ProbeLearnsNamesAndStoresNothing)
{
    G.OpenDB();
    TTagConfig *a = BindLoopA();
    H.Acq->RebuildActiveBindings();
    Connect();
    Client->Batches = {{Val("ns=2;s=A.PV", 1, T0), Val("ns=2;s=A.KP", 3, T0)}};
    H.Acq->ProbePoll();
    ASSERT_NE(H.Find("A.PV"), nullptr);
    EXPECT_EQ(H.Find("A.PV")->Count, 0);
    EXPECT_EQ(a->Variable->kp, 3);
    EXPECT_FALSE(H.DataLoaded);
    EXPECT_FALSE(H.A.RefreshPending);
    EXPECT_FALSE(H.A.Probing);
    EXPECT_FALSE(H.A.InPoll);
    EXPECT_TRUE(PidRows(G.DbPath()).isEmpty());
}

TEST_F(AcqFixture, ProbeHoldsThePollGuardAndBringsItsOwnHandler)
{
    BindLoopA();
    H.Acq->RebuildActiveBindings();
    Connect();
    Client->OnData = nullptr;   // a client the connection dialog has just made
    int nestedPolls = -1;
    Client->DuringPoll = [&] {
        if (nestedPolls >= 0) return;
        nestedPolls = 0;
        const int before = Client->Polls;
        H.Acq->PollTimerTick();   // a timer tick arriving inside the probe
        nestedPolls = Client->Polls - before;
    };
    Client->Batches = {{Val("ns=2;s=A.SV", 1, T0)}, {Val("ns=2;s=A.MV", 1, T0)}};
    H.Acq->ProbePoll();
    EXPECT_EQ(nestedPolls, 0);
    EXPECT_NE(H.Find("A.SV"), nullptr);
    EXPECT_EQ(Client->Batches.size(), 1);   // no sample of a timer poll was swallowed
}

// "Опрос OPC UA" given up while a timer poll is on its way: the probe sends nothing, the
// dialog does not come again, and that poll and every later one are stored.
TEST_F(AcqFixture, AProbeGivenUpDuringAcquisitionLeavesEveryPollStored)
{
    G.OpenDB();
    G.AddLoop("U1", "A", "ns=2;s=A.PV", "ns=2;s=A.SV", "ns=2;s=A.MV");
    Connect();
    H.Acq->StartAcquisition();
    ASSERT_TRUE(H.A.Running);
    Client->Deferred = true;
    int n = 0;
    auto poll = [&] {
        ++n;
        const TDateTime t = T0 + n * 1000 * Ms;
        Client->Batches = {{Val("ns=2;s=A.PV", n, t), Val("ns=2;s=A.SV", 50, t), Val("ns=2;s=A.MV", 10, t)}};
    };
    // Each wait the probe opens, answered as the test says: the answer on its way comes in
    // (or not), then the wait ends (true) or is given up (false).
    struct TWait {
        bool Answer, Done;
    };
    QVector<TWait> script;
    int waits = 0;
    SetOPCWaitHook([&](const QString &ATitle, const std::function<bool()> &ADone) {
        EXPECT_EQ(ATitle, "Опрос OPC UA");
        const TWait w = waits < script.size() ? script[waits] : TWait{true, true};
        ++waits;
        if (w.Answer) Client->Answer();
        return w.Done && ADone();
    });
    const auto guard = qScopeGuard([] { SetOPCWaitHook(nullptr); });
    const struct Case {
        const char *Name;
        QVector<TWait> Script;
        int Waits;
        bool ProbeSent;
    } cases[] = {
        {"given up while the timer poll waits", {{false, false}}, 1, false},
        {"the timer poll answered, the probe's own wait given up", {{true, true}, {false, false}}, 2, true},
        {"both answered", {{true, true}, {true, true}}, 2, true},
    };
    int stored = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        poll();
        H.Acq->PollTimerTick();
        ASSERT_TRUE(Client->PollPending());
        const int timerPoll = n;
        script = c.Script;
        waits = 0;
        const int polls = Client->Polls;
        poll();   // what a probe's poll would read
        H.Acq->ProbePoll();
        EXPECT_EQ(waits, c.Waits);
        EXPECT_EQ(Client->Polls - polls, c.ProbeSent ? 1 : 0);
        EXPECT_FALSE(H.A.Probing);
        EXPECT_FALSE(H.A.InPoll);
        // Whatever is still on its way comes after the probe ended and is stored.
        if (Client->PollPending()) Client->Answer();
        // The next timer poll is stored as well.
        poll();
        H.Acq->PollTimerTick();
        Client->Answer();
        QVector<double> pvs;
        for (const Row &r : PidRows(G.DbPath())) pvs << r.pv;
        EXPECT_TRUE(pvs.contains(timerPoll)) << timerPoll;
        EXPECT_TRUE(pvs.contains(n)) << n;
        // Only an answered probe keeps its poll from the store.
        EXPECT_EQ(pvs.contains(timerPoll + 1), !c.Script.isEmpty() && c.Script.size() > 1 && !c.Script[1].Done);
        stored += 2 + (pvs.contains(timerPoll + 1) ? 1 : 0);
        EXPECT_EQ(pvs.size(), stored);
    }
    H.Acq->StopAcquisition();
}

TEST_F(AcqFixture, NonFiniteValuesAreNeitherStoredNorAppended)
{
    G.OpenDB();
    BindLoopA();
    RunDirect();
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    H.Acq->OPCDataReceived({Val("ns=2;s=A.PV", nan, T0), Val("ns=2;s=A.SV", 40, T0), Val("ns=2;s=A.Mod", -inf, T0),
                            Val("ns=2;s=A.KP", inf, T0)});
    // No row under an invented PV, and each skipped value named once.
    EXPECT_TRUE(PidRows(G.DbPath()).isEmpty());
    EXPECT_TRUE(ExtraRows(G.DbPath()).isEmpty());
    EXPECT_EQ(H.CountLog("Строка A за " + TVrelDatabase::DateTimeToDb(T0) + " не записана в БД: A.PV = "), 1);
    EXPECT_EQ(H.CountLog("Значение A.Mod = "), 1);
    EXPECT_EQ(H.CountLog("Значение A.KP = "), 1);
    EXPECT_EQ(H.Find("A.PV"), nullptr);
    ASSERT_NE(H.Find("A.SV"), nullptr);
    EXPECT_EQ(H.Find("A.SV")->Count, 1);
    EXPECT_EQ(CurrentProject->LocateTag("A")->Variable->kp, 0);
    // Still no number: counted, not said again; no unmapped warning.
    H.Acq->OPCDataReceived({Val("ns=2;s=A.PV", nan, T0 + Ms), Val("ns=2;s=A.SV", 41, T0 + Ms)});
    H.Acq->OPCDataReceived({Val("ns=2;s=A.PV", nan, T0 + 2 * Ms)});
    EXPECT_EQ(H.CountLog("не записана в БД"), 1);
    EXPECT_EQ(H.CountLog("ни один Item ID"), 0);
    // A number again: the row is written and the run of skipped polls counted.
    H.Acq->OPCDataReceived({Val("ns=2;s=A.PV", 5, T0 + 3 * Ms), Val("ns=2;s=A.SV", 42, T0 + 3 * Ms),
                            Val("ns=2;s=A.MV", 3, T0 + 3 * Ms)});
    const QVector<Row> rows = PidRows(G.DbPath());
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].pv, 5);
    EXPECT_EQ(rows[0].sv, 42);
    EXPECT_EQ(rows[0].ts, TVrelDatabase::DateTimeToDb(T0 + 3 * Ms));
    EXPECT_EQ(H.CountLog("Строка A снова записывается; пропущено опросов: 3."), 1);
}

TEST_F(AcqFixture, PollWithoutPVWritesNoRow)
{
    G.OpenDB();
    BindLoopA();
    RunDirect();
    // The PV read failed: the client hands only SV and MV.
    H.Acq->OPCDataReceived({Val("ns=2;s=A.SV", 40, T0), Val("ns=2;s=A.MV", 7, T0)});
    EXPECT_TRUE(PidRows(G.DbPath()).isEmpty());
    EXPECT_EQ(H.CountLog("в опросе нет PV"), 1);
    EXPECT_EQ(H.Find("A.SV")->Count, 1);   // the series still get what came
    EXPECT_TRUE(H.A.RefreshPending);
    H.Acq->OPCDataReceived({Val("ns=2;s=A.PV", 1, T0 + Ms), Val("ns=2;s=A.SV", 40, T0 + Ms),
                            Val("ns=2;s=A.MV", 2, T0 + Ms)});
    const QVector<Row> rows = PidRows(G.DbPath());
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].pv, 1);
    EXPECT_EQ(rows[0].mv, 2);
    EXPECT_EQ(H.CountLog("снова записывается; пропущено опросов: 1."), 1);
}

TEST_F(AcqFixture, ABoundSetpointOrOutputThatDidNotComeLeavesNoRow)
{
    // A bound SV or MV whose read failed would be stored as 0 and read as a step to 0.
    struct Case {
        const char *sv, *mv;        // bound item ids ("" unbound)
        QVector<TOPCTagValue> poll;
        bool row;
        const char *log;            // said once when there is no row
        double sv0, mv0;            // the row's SV and MV
    } cases[] = {
        {"ns=2;s=C.SV", "ns=2;s=C.MV", {Val("ns=2;s=C.PV", 1, T0), Val("ns=2;s=C.MV", 4, T0)}, false,
         "в опросе нет SV (значение не пришло)", 0, 0},
        {"ns=2;s=C.SV", "ns=2;s=C.MV", {Val("ns=2;s=C.PV", 1, T0), Val("ns=2;s=C.SV", 4, T0)}, false,
         "в опросе нет MV (значение не пришло)", 0, 0},
        {"ns=2;s=C.SV", "ns=2;s=C.MV", {Val("ns=2;s=C.PV", 1, T0)}, false, "в опросе нет SV и MV", 0, 0},
        {"", "", {Val("ns=2;s=C.PV", 1, T0)}, true, "", 0, 0},
        {"ns=2;s=C.SV", "", {Val("ns=2;s=C.PV", 1, T0), Val("ns=2;s=C.SV", 4, T0)}, true, "", 4, 0},
        {"ns=2;s=C.SV", "ns=2;s=C.MV",
         {Val("ns=2;s=C.PV", 1, T0), Val("ns=2;s=C.SV", 4, T0), Val("ns=2;s=C.MV", 5, T0)}, true, "", 4, 5},
    };
    for (const Case &k : cases) {
        TGlobalsScope g;
        TAcqHost h;
        auto *c = new TScriptClient;
        ReplaceOPCClient(c);
        h.Make();
        g.OpenDB();
        g.AddLoop("U1", "C", "ns=2;s=C.PV", k.sv, k.mv);
        h.Acq->RebuildActiveBindings();
        h.A.Running = true;
        h.Acq->OPCDataReceived(k.poll);
        const QVector<Row> rows = PidRows(g.DbPath());
        SCOPED_TRACE(std::string(k.sv) + "/" + k.mv + " " + std::to_string(k.poll.size()));
        ASSERT_EQ(rows.size(), k.row ? 1 : 0);
        if (k.row) {
            EXPECT_EQ(rows[0].sv, k.sv0);
            EXPECT_EQ(rows[0].mv, k.mv0);
        } else {
            EXPECT_EQ(h.CountLog(QString::fromUtf8(k.log)), 1);
            EXPECT_EQ(h.Find("C.PV")->Count, 1);   // the series still get what came
        }
    }
}

TEST(SampleIntake, StoreRefusesAValueThatIsNoNumber)
{
    QTemporaryDir dir;
    TVrelDatabase db;
    db.Open(dir.filePath("s.db"));
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (double bad : {nan, inf, -inf}) {
        EXPECT_THROW(db.InsertSnapshot("A", T0, bad, 1, 1), EDatabaseError);
        EXPECT_THROW(db.InsertSnapshot("A", T0, 1, bad, 1), EDatabaseError);
        EXPECT_THROW(db.InsertExtra("A", "MOD", T0, bad), EDatabaseError);
    }
    EXPECT_EQ(db.CountAll(), 0);
}

// ---- the history file held, unwritable or read beside the program ----

namespace {
const double Sec = 1.0 / 86400.0;

// Poll I of loop A: PV = I, SV = I + 0.5, MV = -I, read at T0 + I s.
TOPCTagArray LoopPoll(int I)
{
    const TDateTime t = T0 + I * Sec;
    return {Val("ns=2;s=A.PV", I, t), Val("ns=2;s=A.SV", I + 0.5, t), Val("ns=2;s=A.MV", -I, t)};
}

// Every poll 0..ALast is in pid_data once, with its own time and the values served.
void ExpectEveryPoll(const QString &APath, int ALast)
{
    const QVector<Row> rows = PidRows(APath);
    ASSERT_EQ(rows.size(), ALast + 1);
    QVector<Row> sorted = rows;
    std::sort(sorted.begin(), sorted.end(), [](const Row &A, const Row &B) { return A.ts < B.ts; });
    for (int i = 0; i <= ALast; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sorted[i].tag, "A");
        EXPECT_EQ(sorted[i].ts, TVrelDatabase::DateTimeToDb(T0 + i * Sec));
        EXPECT_EQ(sorted[i].pv, i);
        EXPECT_EQ(sorted[i].sv, i + 0.5);
        EXPECT_EQ(sorted[i].mv, -i);
    }
}
} // namespace

TEST_F(AcqFixture, WriteLockHeldTenSecondsByAnotherProcessLosesNoPoll)
{
    G.OpenDB();
    BindLoopA();
    RunDirect();
    int i = 0;
    H.Acq->OPCDataReceived(LoopPoll(i));
    QProcess holder;
    holder.start(MOVRIX_DB_PEER, {"hold", G.DbPath(), "10000"});
    ASSERT_TRUE(holder.waitForReadyRead(30000));
    ASSERT_EQ(holder.readLine().trimmed(), "locked");
    while (holder.state() != QProcess::NotRunning) {
        H.Acq->OPCDataReceived(LoopPoll(++i));
        EXPECT_EQ(H.Find("A.PV")->Count, i + 1);   // the series do not wait for the store
        holder.waitForFinished(400);
    }
    ASSERT_EQ(holder.exitCode(), 0);
    for (int k = 0; k < 2; ++k) H.Acq->OPCDataReceived(LoopPoll(++i));
    EXPECT_EQ(H.A.HistoryWriter.Pending(), 0);
    ExpectEveryPoll(G.DbPath(), i);
    EXPECT_EQ(H.CountLog("Ошибка записи в БД: database is locked"), 1);
    EXPECT_EQ(H.CountLog("Запись в БД восстановлена, опросов записано с опозданием: "), 1);
    EXPECT_EQ(H.CountLog("Ошибка опроса"), 0);
}

// The poll timer at 100 ms while another process holds the write lock for 3 s: a poll waits
// for the lock only briefly, so every configured poll is still taken, and all of them reach
// the file afterwards in poll order.
TEST_F(AcqFixture, WriteLockOfAnotherProcessKeepsThePollRate)
{
    G.OpenDB();
    BindLoopA();
    Connect();
    H.A.OPCParams.PollInterval = 100;
    int next = 0;
    Client->DuringPoll = [&] { Client->Batches.append(LoopPoll(next++)); };
    QProcess holder;
    holder.start(MOVRIX_DB_PEER, {"hold", G.DbPath(), "3000"});
    ASSERT_TRUE(holder.waitForReadyRead(30000));
    ASSERT_EQ(holder.readLine().trimmed(), "locked");
    TLoopStall stall;
    QElapsedTimer held;
    held.start();
    H.Acq->StartAcquisition();
    ASSERT_TRUE(H.A.Running);
    {
        QEventLoop wait;
        QObject::connect(&holder, &QProcess::finished, &wait, &QEventLoop::quit);
        QTimer::singleShot(30000, &wait, &QEventLoop::quit);
        wait.exec();
    }
    const qint64 heldMs = held.elapsed();
    const int pollsHeld = next;
    const qint64 longest = stall.LongestMs();
    ASSERT_EQ(holder.exitCode(), 0);
    // The polls that waited go with the following ones, however long that takes here.
    {
        QElapsedTimer catchUp;
        catchUp.start();
        do {
            QEventLoop wait;
            QTimer::singleShot(200, &wait, &QEventLoop::quit);
            wait.exec();
        } while (H.A.HistoryWriter.Pending() > 0 && catchUp.elapsed() < 60000);
    }
    H.Acq->StopAcquisition();
    // A wait of the store's whole busy timeout in each poll let about a quarter of them through.
    EXPECT_GE(pollsHeld, int(heldMs / 100 * 7 / 10)) << "in " << heldMs << " ms";
    EXPECT_LT(longest, 1000);
    EXPECT_EQ(H.A.HistoryWriter.Pending(), 0);
    const QVector<Row> rows = PidRows(G.DbPath());
    ASSERT_EQ(rows.size(), next);
    for (int i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].ts, TVrelDatabase::DateTimeToDb(T0 + i * Sec)) << i;
    ExpectEveryPoll(G.DbPath(), next - 1);
    EXPECT_EQ(H.CountLog("Ошибка записи в БД: database is locked"), 1);
    EXPECT_EQ(H.CountLog("Запись в БД восстановлена, опросов записано с опозданием: "), 1);
}

TEST_F(AcqFixture, HistoryFileUnwritableForAWhileLosesNoPollAcrossAStop)
{
    TFaultVfsScope fault;
    G.OpenDB();
    BindLoopA();
    RunDirect();
    H.Acq->OPCDataReceived(LoopPoll(0));
    fault.Fail(SQLITE_IOERR_WRITE);
    for (int i = 1; i <= 4; ++i) H.Acq->OPCDataReceived(LoopPoll(i));
    EXPECT_EQ(H.CountLog("Ошибка записи в БД: disk I/O error"), 1);
    EXPECT_EQ(H.Find("A.SV")->Count, 5);
    // A stop tries once more and says what still waits.
    H.Acq->StopAcquisition();
    EXPECT_EQ(H.CountLog("В БД пока не записаны 4 опросов"), 1);
    fault.Heal();
    RunDirect();
    H.Acq->OPCDataReceived(LoopPoll(5));
    ExpectEveryPoll(G.DbPath(), 5);
    EXPECT_EQ(H.CountLog("опросов записано с опозданием: 4."), 1);
    EXPECT_EQ(H.CountLog("Ошибка записи в БД"), 1);
}

// "■ Останов" once the store takes rows again after a long outage (the whole queue, 20000
// polls, waiting): the backlog goes in slices with the event loop's turns between them, so the
// window never stalls 200 ms (written at once it took seconds); every poll once, in poll order.
TEST_F(AcqFixture, StopAfterALongStoreOutageWritesTheBacklogWithoutAStall)
{
    TFaultVfsScope fault;
    G.OpenDB();
    BindLoopA();
    RunDirect();
    const int polls = 20000;
    fault.Fail(SQLITE_FULL);
    for (int i = 0; i < polls; ++i) H.Acq->OPCDataReceived(LoopPoll(i));
    ASSERT_EQ(H.A.HistoryWriter.Limit(), polls);
    ASSERT_EQ(H.A.HistoryWriter.Pending(), polls);
    fault.Heal();
    TLoopStall stall;
    QTimer::singleShot(0, [&] { H.Acq->StopAcquisition(); });
    QElapsedTimer clock;
    clock.start();
    do {
        QEventLoop turn;
        QTimer::singleShot(5, &turn, &QEventLoop::quit);
        turn.exec();
    } while ((H.A.Running || H.A.HistoryWriter.Pending() > 0 || H.A.HistoryWriter.FlushingInTurns()) &&
             clock.elapsed() < 120000);
    // The thread's own time in a stretch: the work of one slice, whatever the disk's pace.
    const qint64 longest = stall.LongestHeldMs();
    RecordProperty("longest stall ms", int(longest));
    RecordProperty("longest wall stall ms", int(stall.LongestMs()));
    EXPECT_LT(longest, 200) << "wall " << stall.LongestMs() << " ms";
    ASSERT_EQ(H.A.HistoryWriter.Pending(), 0);
    const QVector<Row> rows = PidRows(G.DbPath());
    ASSERT_EQ(rows.size(), polls);
    for (int i = 0; i < polls; ++i)
        if (rows[i].ts != TVrelDatabase::DateTimeToDb(T0 + i * Sec)) {
            ADD_FAILURE() << "row " << i << " out of order: " << rows[i].ts.toStdString();
            break;
        }
    ExpectEveryPoll(G.DbPath(), polls - 1);
    EXPECT_EQ(H.CountLog("Ошибка записи в БД: database or disk is full"), 1);
    EXPECT_EQ(H.CountLog(QString("опросов записано с опозданием: %1.").arg(polls)), 1);
    EXPECT_EQ(H.CountLog("В БД пока не записаны"), 0);
    EXPECT_EQ(H.CountLog("Приём данных остановлен."), 1);
}

// An outside sqlite3 connection in another process opens and closes the file again and again
// while polls are written: the journal stays the one the store writes, and the other process
// sees every row.
TEST_F(AcqFixture, OutsideReaderOpeningAndClosingTheFileLosesNothing)
{
    G.OpenDB();
    BindLoopA();
    RunDirect();
    int i = 0;
    H.Acq->OPCDataReceived(LoopPoll(i));
    const QString wal = G.DbPath() + "-wal";
    const ino_t walInode = Inode(wal), dbInode = Inode(G.DbPath());
    ASSERT_NE(walInode, 0u);
    QProcess peer;
    peer.start(MOVRIX_DB_PEER, {"touch", G.DbPath(), "8", "100"});
    ASSERT_TRUE(peer.waitForStarted(30000));
    while (peer.state() != QProcess::NotRunning) {
        H.Acq->OPCDataReceived(LoopPoll(++i));
        EXPECT_EQ(Inode(wal), walInode) << "the journal was removed while the store had it open";
        peer.waitForFinished(60);
    }
    ASSERT_EQ(peer.exitCode(), 0);
    const QList<QByteArray> seen = peer.readAllStandardOutput().trimmed().split('\n');
    EXPECT_EQ(seen.size(), 8);
    for (int k = 1; k < seen.size(); ++k) EXPECT_GE(seen[k].toLongLong(), seen[k - 1].toLongLong());
    H.Acq->OPCDataReceived(LoopPoll(++i));
    EXPECT_EQ(Inode(wal), walInode);
    EXPECT_EQ(Inode(G.DbPath()), dbInode);
    EXPECT_EQ(PeerCount(G.DbPath()), i + 1);
    EXPECT_EQ(H.CountLog("Ошибка записи в БД"), 0);
    ExpectEveryPoll(G.DbPath(), i);
}

TEST_F(AcqFixture, ClosedStoreStillFeedsTheSeries)
{
    BindLoopA();
    RunDirect();
    H.Acq->OPCDataReceived({Val("ns=2;s=A.PV", 1, T0)});
    EXPECT_EQ(H.Find("A.PV")->Count, 1);
    EXPECT_TRUE(H.A.RefreshPending);
    EXPECT_TRUE(H.DataLoaded);
}

TEST_F(AcqFixture, NothingArrivesWhileStopped)
{
    BindLoopA();
    H.Acq->RebuildActiveBindings();
    H.Acq->OPCDataReceived({Val("ns=2;s=A.PV", 1, T0)});
    EXPECT_TRUE(H.Series.isEmpty());
}

TEST(SampleIntake, StoreSamplesGroupsObjectsAndKeepsLaterValues)
{
    QTemporaryDir dir;
    TVrelDatabase db;
    db.Open(dir.filePath("s.db"));
    StoreSamples(&db, {Val("b.PV", 1, T0), Val("A.SV", 2, T0 + Ms), Val("a.PV", 3, T0 + 2 * Ms),
                       Val("A.PV", 4, T0 + 3 * Ms), Val("A.tmp", 5, T0), Val(".PV", 6, T0), Val("NoDot", 7, T0)});
    db.Close();
    const QVector<Row> rows = PidRows(dir.filePath("s.db"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].tag, "A");
    EXPECT_EQ(rows[0].pv, 4);
    EXPECT_EQ(rows[0].sv, 2);
    EXPECT_EQ(rows[0].ts, TVrelDatabase::DateTimeToDb(T0 + 3 * Ms));
    EXPECT_EQ(rows[1].tag, "b");
    EXPECT_EQ(ExtraRows(dir.filePath("s.db")), QStringList({"A|TMP|5"}));
}

TEST(SampleIntake, TrimmingAtTheLimit)
{
    struct Case { int limit; int peak; } cases[] = {{100, 151}, {20000, 22001}, {1000, 1101}, {5, 56}};
    for (const Case &c : cases) {
        TLoadedSeries s;
        int peak = 0;
        for (int i = 0; i < c.peak + 30; ++i) {
            AppendSample(s, T0 + i * Ms, i, c.limit);
            peak = std::max(peak, s.Count);
            if (i == c.peak - 1) {
                // The sample that crossed the threshold is kept as the newest.
                EXPECT_EQ(s.Count, c.limit) << c.limit;
                EXPECT_EQ(s.Values[s.Count - 1], c.peak - 1) << c.limit;
                EXPECT_EQ(s.Values[0], c.peak - c.limit) << c.limit;
                EXPECT_EQ(s.Times[0], T0 + (c.peak - c.limit) * Ms) << c.limit;
            }
        }
        EXPECT_EQ(peak, c.peak - 1) << c.limit;
    }
}

TEST(SampleIntake, TrimmingUnderAnIntervalKeepsItsSamples)
{
    // 400 samples with the limit 100; the interval starts at sample `start`.
    struct Case {
        int start;   // first sample of the interval
        int count;   // samples left after the last one
    } cases[] = {{0, 400}, {150, 250}, {320, 145}, {1000, 145}};
    for (const Case &c : cases) {
        TLoadedSeries s;
        for (int i = 0; i < 400; ++i) AppendSample(s, T0 + i * Ms, i, 100, T0 + c.start * Ms);
        ASSERT_EQ(s.Count, c.count) << c.start;
        EXPECT_EQ(s.Values[0], 400 - c.count) << c.start;
        EXPECT_EQ(s.Values[s.Count - 1], 399) << c.start;
        // The interval off again: the next sample trims back to the limit.
        AppendSample(s, T0 + 400 * Ms, 400, 100);
        EXPECT_EQ(s.Count, c.count + 1 > 150 ? 100 : c.count + 1) << c.start;
        EXPECT_EQ(s.Values[s.Count - 1], 400) << c.start;
    }
}

TEST(SampleIntake, GrowthAndLimitsNearTheIntRange)
{
    TLoadedSeries s;
    AppendSample(s, T0, 1, 20000);
    EXPECT_EQ(s.Times.size(), 512);
    for (int i = 1; i < 513; ++i) AppendSample(s, T0, i, 20000);
    EXPECT_EQ(s.Times.size(), 1024);
    EXPECT_EQ(s.Count, 513);
    // Summed in 32 bits the threshold would wrap negative and trim every sample away.
    TLoadedSeries big;
    for (int i = 0; i < 3; ++i) AppendSample(big, T0, i, std::numeric_limits<int>::max());
    EXPECT_EQ(big.Count, 3);
    EXPECT_EQ(big.Values[2], 2);
}

TEST(SampleIntake, FindOrAddSeriesRegistersEachNameOnce)
{
    TLoadedSeriesArray series;
    TSeriesIndex index;
    EXPECT_EQ(FindOrAddSeries(series, index, "A.PV"), 0);
    EXPECT_EQ(FindOrAddSeries(series, index, "B.PV"), 1);
    EXPECT_EQ(FindOrAddSeries(series, index, "a.pv"), 0);
    EXPECT_EQ(FindOrAddSeries(series, index, "Насос.PV"), 2);
    EXPECT_EQ(FindOrAddSeries(series, index, "НАСОС.PV"), 3);
    EXPECT_EQ(series.size(), 4);
    EXPECT_EQ(series[1].Name, "B.PV");
    EXPECT_EQ(series[1].Count, 0);
}

// ---- control ----

TEST_F(AcqFixture, StartRefusedWithoutAConnection)
{
    BindLoopA();
    ReplaceOPCClient(new TOPCDirectClient);   // the DA placeholder never connects
    H.Acq->StartAcquisition();
    ASSERT_EQ(H.Prompts.size(), 1);
    EXPECT_EQ(H.Prompts[0].Text, "Сначала подключитесь к OPC: Настройки → OPC...");
    EXPECT_FALSE(H.A.Running);
    EXPECT_FALSE(H.A.PollTimer.isActive());
}

TEST_F(AcqFixture, StartRefusedWithoutBindings)
{
    Connect();
    G.AddLoop("U1", "A", "", "", "");
    H.Acq->StartAcquisition();
    ASSERT_EQ(H.Prompts.size(), 1);
    EXPECT_EQ(H.Prompts[0].Title, "Нельзя начать приём");
    EXPECT_EQ(H.CountLog("Приём не начат: ни одна переменная не сопоставлена с OPC-сервером."), 1);
    EXPECT_FALSE(H.A.Running);
}

// Connected to one server, the project names another (Open keeps the connection): nothing of
// the live link goes into this project's history, and the box says where each points.
TEST_F(AcqFixture, StartRefusedOnAnotherServerThanTheProjects)
{
    BindLoopA();
    TOPCConnectionParams live;
    live.Protocol = protoUA;
    live.Host = "127.0.0.1";
    live.Port = 4853;
    Client->Connect(live);
    Client->Batches = {LoopPoll(1)};
    H.A.OPCParams.Protocol = protoUA;
    H.A.OPCParams.Host = "::1";
    H.A.OPCParams.Port = 4854;
    H.Acq->StartAcquisition();
    ASSERT_EQ(H.Prompts.size(), 1);
    EXPECT_EQ(H.Prompts[0].Title, "Нельзя начать приём");
    EXPECT_EQ(H.Prompts[0].Text, "Клиент OPC подключён к opc.tcp://127.0.0.1:4853, а в настройках проекта указан "
                                 "opc.tcp://[::1]:4854. Подключитесь к серверу проекта: Настройки → Подключение OPC.");
    EXPECT_EQ(H.Prompts[0].Icon, QMessageBox::Warning);
    EXPECT_FALSE(H.A.Running);
    EXPECT_FALSE(H.A.PollTimer.isActive());
    EXPECT_TRUE(Client->SetTagsCalls.isEmpty());
    EXPECT_EQ(Client->Polls, 0);
    EXPECT_TRUE(H.Series.isEmpty());
    // The same server in other forms of its settings: the start goes ahead.
    struct Case {
        const char *Host;
        int Port;
    } same[] = {{"localhost", 4853}, {"opc.tcp://127.0.0.1:4853/", 1}, {"127.0.0.1", 4853}};
    for (const Case &k : same) {
        SCOPED_TRACE(k.Host);
        H.A.OPCParams.Host = k.Host;
        H.A.OPCParams.Port = k.Port;
        H.Acq->StartAcquisition();
        EXPECT_TRUE(H.A.Running);
        EXPECT_EQ(H.Prompts.size(), 1);
        H.Acq->StopAcquisition();
    }
}

TEST_F(AcqFixture, IncompleteBindingsAskFirst)
{
    Connect();
    G.AddLoop("U1", "A", "ns=2;s=A.PV", "ns=2;s=A.SV", "");
    H.Answer = QMessageBox::No;
    H.Acq->StartAcquisition();
    ASSERT_EQ(H.Prompts.size(), 1);
    EXPECT_EQ(H.Prompts[0].Title, "Предупреждение");
    EXPECT_TRUE(H.Prompts[0].Text.endsWith("\n\nНачать приём всё равно?"));
    EXPECT_FALSE(H.A.Running);
    EXPECT_TRUE(Client->SetTagsCalls.isEmpty());
    H.Answer = QMessageBox::Yes;
    H.Acq->StartAcquisition();
    EXPECT_TRUE(H.A.Running);
    EXPECT_TRUE(H.State.IsRunning());
}

TEST_F(AcqFixture, CompleteStartAndStop)
{
    BindLoopA();
    Connect();
    H.A.OPCParams.PollInterval = 250;
    H.AppConfig.ChartRefreshMs = 20;
    H.A.UnmappedWarned = true;
    H.Acq->StartAcquisition();
    EXPECT_TRUE(H.Prompts.isEmpty());
    ASSERT_TRUE(H.A.Running);
    ASSERT_EQ(Client->SetTagsCalls.size(), 1);
    EXPECT_EQ(Client->SetTagsCalls[0].size(), 7);
    EXPECT_EQ(H.A.PolledItemIDs, Client->SetTagsCalls[0]);
    EXPECT_EQ(H.A.PollTimer.interval(), 250);
    EXPECT_TRUE(H.A.PollTimer.isActive());
    EXPECT_EQ(H.A.RedrawTimer.interval(), 50);
    EXPECT_TRUE(H.A.RedrawTimer.isActive());
    EXPECT_TRUE(H.A.ActiveTimeTimer.isActive());
    EXPECT_FALSE(H.A.UnmappedWarned);
    EXPECT_EQ(H.IntervalClearCount, 1);
    EXPECT_EQ(H.EmptyStateCount, 1);
    EXPECT_EQ(H.Button.text(), "■ Останов");
    EXPECT_EQ(H.Clock.text(), "00:00:00");
    EXPECT_EQ(H.CountLog("Подписка на сервере обновлена: 7 тегов"), 1);
    EXPECT_EQ(H.LogLines.last(), "Приём данных запущен, интервал опроса 250 мс");

    Client->Batches = {{Val("ns=2;s=A.PV", 1, T0)}};
    H.Acq->PollTimerTick();
    EXPECT_TRUE(H.A.RefreshPending);
    H.Acq->StartStopClick();   // stop
    EXPECT_FALSE(H.A.Running);
    EXPECT_FALSE(H.A.PollTimer.isActive() || H.A.RedrawTimer.isActive() || H.A.ActiveTimeTimer.isActive());
    EXPECT_EQ(H.RedrawCount, 1);   // the last samples drawn once more
    EXPECT_FALSE(H.A.RefreshPending);
    EXPECT_EQ(H.Button.text(), "▶ Пуск");
    H.Acq->StopAcquisition();
    EXPECT_EQ(H.CountLog("Приём данных остановлен."), 1);
    EXPECT_EQ(H.RedrawCount, 1);
}

// A cascade: the master's MV is the slave's SV, one node bound to both (and to an extra
// variable of a third loop): each of them gets every value, in the series and the store.
TEST_F(AcqFixture, OneNodeFeedsEveryVariableBoundToIt)
{
    G.OpenDB();
    G.AddLoop("U1", "M", "ns=2;s=M.PV", "ns=2;s=M.SV", "ns=2;s=Casc");
    G.AddLoop("U1", "S", "ns=2;s=S.PV", "NS=2;S=Casc", "ns=2;s=S.MV");   // the same id, other Latin case
    G.AddLoop("U2", "X", "ns=2;s=X.PV", "", "")->SetExtra("Out", " ns=2;s=Casc");
    RunDirect();
    EXPECT_EQ(H.A.ActiveBindings.size(), 6);   // one line per item id
    EXPECT_EQ(H.CountLog("Определить связи OPC: активных привязок 6"), 1);
    EXPECT_EQ(H.Acq->ItemIDToVarName("ns=2;s=Casc"), "X.Out");   // the line names the last
    Client->Batches = {{Val("ns=2;s=M.PV", 1, T0), Val("ns=2;s=M.SV", 2, T0), Val("ns=2;s=Casc", 37.5, T0),
                        Val("ns=2;s=S.PV", 4, T0), Val("ns=2;s=S.MV", 5, T0), Val("ns=2;s=X.PV", 6, T0)},
                       {Val("ns=2;s=M.PV", 1, T0 + 1000 * Ms), Val("ns=2;s=M.SV", 2, T0 + 1000 * Ms),
                        Val("ns=2;s=S.PV", 4, T0 + 1000 * Ms), Val("ns=2;s=S.MV", 5, T0 + 1000 * Ms),
                        Val("ns=2;s=X.PV", 6, T0 + 1000 * Ms)}};
    Connect();
    H.Acq->PollTimerTick();
    for (const char *name : {"M.MV", "S.SV", "X.Out"}) {
        ASSERT_NE(H.Find(name), nullptr) << name;
        EXPECT_EQ(H.Find(name)->Count, 1) << name;
        EXPECT_EQ(H.Find(name)->Values[0], 37.5) << name;
    }
    const QVector<Row> rows = PidRows(G.DbPath());
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].tag, "M");
    EXPECT_EQ(rows[0].mv, 37.5);
    EXPECT_EQ(rows[1].tag, "S");
    EXPECT_EQ(rows[1].sv, 37.5);
    EXPECT_EQ(rows[1].mv, 5);
    EXPECT_EQ(ExtraRows(G.DbPath()), QStringList({"X|OUT|37.5"}));
    // The node's read failed in the next poll: both loops it feeds miss a bound value.
    H.Acq->PollTimerTick();
    EXPECT_EQ(PidRows(G.DbPath()).size(), 4);   // X only
    EXPECT_EQ(H.CountLog("Строка M за"), 1);
    EXPECT_EQ(H.CountLog("Строка S за"), 1);
}

// The answer to a poll on its way when "■ Останов" is pressed belongs to the run: it is
// stored when it comes; a new start takes it as its own, while a client that lost the poll,
// other bindings or emptied series (another project) take nothing of it.
TEST_F(AcqFixture, TheAnswerToThePollOnItsWayAtTheStopIsStored)
{
    G.OpenDB();
    G.AddLoop("U1", "A", "ns=2;s=A.PV", "ns=2;s=A.SV", "ns=2;s=A.MV");
    Connect();
    Client->Deferred = true;
    int n = 0;
    const struct Case {
        const char *Name;
        std::function<void()> Between;
        bool Stored;
    } cases[] = {
        {"nothing between", nullptr, true},
        {"a new start", [&] { H.Acq->StartAcquisition(); }, true},
        {"disconnected and connected again", [&] { Client->Disconnect(); Connect(); }, false},
        {"another client", [&] {
             auto *c = new TScriptClient;
             c->Deferred = true;
             c->Held = Client->Held;
             c->Pending = true;
             ReplaceOPCClient(c);
             Client = c;
             H.Acq->InstallClientHandlers();
             Connect();
         }, false},
        {"the bindings rebuilt", [&] { H.Acq->RebuildActiveBindings(); }, false},
        {"the series emptied", [&] {
             H.Series.clear();
             H.A.SeriesIndex.Clear();
         }, false},
        {"nothing between, again", nullptr, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        H.Acq->StartAcquisition();
        ASSERT_TRUE(H.A.Running) << H.LogLines.join("\n").toStdString();
        ++n;
        const TDateTime t = T0 + n * 1000 * Ms;
        Client->Batches = {{Val("ns=2;s=A.PV", n, t), Val("ns=2;s=A.SV", 50, t), Val("ns=2;s=A.MV", 10, t)}};
        H.Acq->PollTimerTick();
        ASSERT_TRUE(Client->PollPending());
        const int redraws = H.RedrawCount;
        H.Acq->StopAcquisition();
        if (c.Between) c.Between();
        Client->Answer();
        bool stored = false;
        for (const Row &r : PidRows(G.DbPath())) stored = stored || r.pv == n;
        EXPECT_EQ(stored, c.Stored);
        const TLoadedSeries *pv = H.Find("A.PV");
        EXPECT_EQ(pv && pv->Count > 0 && pv->Values[pv->Count - 1] == n, c.Stored);
        if (c.Stored && !H.A.Running) {
            EXPECT_GT(H.RedrawCount, redraws);   // drawn at once
        }
        H.Acq->StopAcquisition();
        // A stray answer afterwards is nobody's.
        Client->Held = {Val("ns=2;s=A.PV", -1, t + 500 * Ms)};
        Client->Answer();
        for (const Row &r : PidRows(G.DbPath())) EXPECT_NE(r.pv, -1);
    }
}

TEST_F(AcqFixture, LostLinkKeepsAcquisitionWaitingAndTheStartSaysSo)
{
    const QString waiting = "Приём данных ждёт восстановления связи с сервером OPC UA.";
    BindLoopA();
    Connect();
    H.Acq->StartAcquisition();
    ASSERT_TRUE(H.A.Running);
    EXPECT_TRUE(Client->AutoReconnect);   // the client keeps the link while running
    const int captions = H.RootCaptionCount;

    // The link goes: the running acquisition says it waits, the tree's caption follows.
    Client->SetState(osLinkLost);
    EXPECT_TRUE(H.A.Running);
    EXPECT_EQ(H.CountLog(waiting), 1);
    EXPECT_EQ(H.LogLevels.last(), "WARNING");
    EXPECT_EQ(H.RootCaptionCount, captions + 1);
    // A dialog closed on the lost link keeps acquisition running.
    H.Cb.ShowOPCDialog = [](TOPCConnectionParams &, std::function<void()>) { return true; };
    H.Make();
    H.Acq->MenuItem5Click();
    EXPECT_TRUE(H.A.Running);
    EXPECT_TRUE(Client->AutoReconnect);
    EXPECT_TRUE(H.Prompts.isEmpty());

    // A stop ends the attempts; a start on the lost link runs and says what it waits for.
    H.Acq->StopAcquisition();
    EXPECT_FALSE(Client->AutoReconnect);
    Client->SetState(osConnected);
    Client->SetState(osLinkLost);   // lost while stopped: nothing said about acquisition
    EXPECT_EQ(H.CountLog(waiting), 1);
    const int subscribed = H.CountLog("Подписка на сервере обновлена: 7 тегов");
    H.Acq->StartAcquisition();
    EXPECT_EQ(H.CountLog("Подписка на сервере обновлена: 7 тегов"), subscribed);   // the server was not reached
    ASSERT_TRUE(H.A.Running);
    EXPECT_TRUE(H.Prompts.isEmpty());
    EXPECT_TRUE(Client->AutoReconnect);
    ASSERT_GE(H.LogLines.size(), 2);
    EXPECT_TRUE(H.LogLines[H.LogLines.size() - 2].startsWith("Приём данных запущен"));
    EXPECT_EQ(H.LogLines.last(), waiting);
    EXPECT_EQ(H.LogLevels.last(), "WARNING");

    Client->SetState(osConnected);   // back: no more waiting lines
    EXPECT_EQ(H.CountLog(waiting), 2);
    H.Acq->StopAcquisition();
}

// What the connection dialog did to the link of a running acquisition ends as the log says:
// a reconnect during an outage is the link's restore, told once; a reconnect otherwise is
// said; a link left on another server than the settings stops the run.
TEST_F(AcqFixture, AReconnectFromTheDialogEndsAsTheLogSays)
{
    const QString waiting = "Приём данных ждёт восстановления связи с сервером OPC UA.";
    const QString restored = "Связь с сервером OPC UA восстановлена.";
    const QString again = "Клиент OPC подключён заново, приём данных продолжается.";
    BindLoopA();
    Connect();
    H.Acq->StartAcquisition();
    ASSERT_TRUE(H.A.Running);
    Client->SetState(osLinkLost);
    ASSERT_EQ(H.LogLines.last(), waiting);

    // "Отключить", the server back, "Подключить", OK.
    TOPCConnectionParams connectTo;
    bool answer = true;
    const auto reconnectInTheDialog = [&](TOPCConnectionParams &, std::function<void()>) {
        Client->Disconnect();
        Client->Connect(connectTo);
        return answer;
    };
    H.Cb.ShowOPCDialog = reconnectInTheDialog;
    H.Make();
    H.Acq->MenuItem5Click();
    EXPECT_TRUE(H.A.Running);
    EXPECT_TRUE(Client->AutoReconnect);
    EXPECT_EQ(H.CountLog(restored), 1);
    EXPECT_EQ(H.LogLines.last(), restored);
    EXPECT_EQ(H.CountLog(again), 0);

    // The same with the link up, cancelled: said, and acquisition goes on.
    answer = false;
    H.Acq->MenuItem5Click();
    EXPECT_TRUE(H.A.Running);
    EXPECT_EQ(H.LogLines.last(), again);
    EXPECT_EQ(H.CountLog(restored), 1);

    // A restore the client told itself while the dialog was open is not told twice.
    Client->SetState(osLinkLost);
    H.Cb.ShowOPCDialog = [&](TOPCConnectionParams &, std::function<void()>) {
        Client->SetState(osConnected);
        if (Client->OnLog) Client->OnLog(restored, "INFO");
        return true;
    };
    H.Make();
    H.Acq->MenuItem5Click();
    EXPECT_EQ(H.CountLog(restored), 2);
    EXPECT_TRUE(H.LogLines.last().startsWith("OPC: параметры сохранены"));
    EXPECT_TRUE(H.A.Running);

    // A dialog left open with nothing done says nothing.
    H.Cb.ShowOPCDialog = [](TOPCConnectionParams &, std::function<void()>) { return true; };
    H.Make();
    const int lines = int(H.LogLines.size());
    H.Acq->MenuItem5Click();
    EXPECT_EQ(int(H.LogLines.size()), lines + 1);   // "OPC: параметры сохранены (…)"
    EXPECT_TRUE(H.A.Running);

    // Connected to another server and cancelled: the settings name the old one, the run stops.
    connectTo.Protocol = protoUA;
    connectTo.Port = 4999;
    answer = false;
    H.Cb.ShowOPCDialog = reconnectInTheDialog;
    H.Make();
    H.Acq->MenuItem5Click();
    EXPECT_FALSE(H.A.Running);
    EXPECT_EQ(H.LogLines.last(), "Приём данных остановлен.");
    ASSERT_GE(H.LogLines.size(), 2);
    EXPECT_EQ(H.LogLines[H.LogLines.size() - 2],
              "Клиент OPC подключён к opc.tcp://localhost:4999, а в настройках проекта указан opc.tcp://localhost:4840: "
              "приём данных остановлен.");
    EXPECT_EQ(H.CountLog(again), 1);
}

TEST_F(AcqFixture, ServerRefusingEveryItemRefusesTheStart)
{
    G.AddLoop("U1", "A", "bad1", "bad2", "bad3");
    Connect();
    H.A.PolledItemIDs = {"before"};
    H.Acq->StartAcquisition();
    EXPECT_FALSE(H.A.Running);
    ASSERT_EQ(H.Prompts.size(), 1);
    EXPECT_EQ(H.Prompts[0].Text, "Сервер не принял список тегов:\nrefused: bad1; bad2; bad3");
    EXPECT_EQ(H.CountLog("SETTAGS перед приёмом: refused"), 1);
    EXPECT_EQ(H.A.PolledItemIDs, QStringList({"before"}));
}

TEST_F(AcqFixture, PartialRefusalIsAWarningAndCountsWhatIsPolled)
{
    G.AddLoop("U1", "A", "ns=2;s=A.PV", "bad-sv", "ns=2;s=A.MV");
    Connect();
    H.Acq->StartAcquisition();
    EXPECT_TRUE(H.A.Running);
    const int i = H.LogLines.indexOf("SETTAGS перед приёмом: refused: bad-sv");
    ASSERT_GE(i, 0);
    EXPECT_EQ(H.LogLevels[i], "WARNING");
    EXPECT_EQ(H.CountLog("Подписка на сервере обновлена: 2 тегов"), 1);
    EXPECT_EQ(H.A.PolledItemIDs, QStringList({"ns=2;s=A.PV", "ns=2;s=A.MV"}));
}

TEST_F(AcqFixture, PollGuardAndErrorsLeaveNoFlagSet)
{
    Connect();
    H.A.InPoll = true;
    H.Acq->PollTimerTick();
    EXPECT_EQ(Client->Polls, 0);
    H.A.InPoll = false;
    Client->DuringPoll = [] { throw std::runtime_error("boom"); };
    H.Acq->PollTimerTick();
    EXPECT_FALSE(H.A.InPoll);
    EXPECT_EQ(H.CountLog("boom"), 1);
    H.Acq->ProbePoll();
    EXPECT_FALSE(H.A.InPoll);
    EXPECT_FALSE(H.A.Probing);
}

TEST_F(AcqFixture, PollsNeverStackAndFallingBehindIsSaidOnce)
{
    Connect();
    H.A.OPCParams.PollInterval = 100;
    qint64 now = 0;
    H.A.PaceClock = [&] { return now; };
    // From 5 s on only every fifth tick finds the last answer in.
    for (now = 100; now <= 20000; now += 100) {
        Client->Pending = now >= 5000 && now % 500 != 0;
        H.Acq->PollTimerTick();
    }
    EXPECT_EQ(Client->Polls, 49 + 31);   // the ticks whose poll would have been stacked took none
    const QString behind = "Опрос не успевает за периодом 100 мс: за последние 10 с выполнено 60 опросов из 100.";
    EXPECT_EQ(H.CountLog(behind), 1) << H.LogLines.join("\n").toStdString();
    EXPECT_EQ(H.LogLevels.value(H.LogLines.indexOf(behind)), "WARNING");
    // Caught up: said once, when the last ten seconds hold the polls due again.
    for (; now <= 40000; now += 100) {
        Client->Pending = false;
        H.Acq->PollTimerTick();
    }
    EXPECT_EQ(H.CountLog("Опрос снова успевает за периодом."), 1);
    EXPECT_EQ(H.CountLog("Опрос не успевает"), 1);
    // A lost link is an outage, not slow polling: the judgement starts again when it is back.
    Client->State = osLinkLost;
    for (; now <= 60000; now += 100) H.Acq->PollTimerTick();
    EXPECT_EQ(H.CountLog("Опрос не успевает"), 1);
}

// An outage is not slow polling: a poll that is never answered, then the lost link and the
// attempts to restore it, leave the pace unjudged; polls answered late are judged.
TEST_F(AcqFixture, AnOutageIsNeverToldAsSlowPolling)
{
    for (const int period : {100, 250}) {
        SCOPED_TRACE(period);
        H.LogLines.clear();
        H.A.PaceWarned = false;
        Connect();
        Client->Pending = false;
        H.A.OPCParams.PollInterval = period;
        qint64 now = 0;
        H.A.PaceClock = [&] { return now; };
        H.A.PollStarts.clear();
        H.A.PaceSince = 0;
        auto ticks = [&](qint64 AUntil, const std::function<void()> &AEach) {
            for (; now < AUntil; now += period) {
                if (AEach) AEach();
                H.Acq->PollTimerTick();
            }
        };
        ticks(20000, nullptr);
        // The server stops answering: the poll on its way hangs up to the library's timeout,
        // then the link is lost and given back 30 s later.
        Client->Pending = true;
        ticks(25000, nullptr);
        Client->Pending = false;
        Client->State = osLinkLost;
        ticks(55000, nullptr);
        Client->State = osConnected;
        ticks(75000, nullptr);
        // Lost and back between two ticks: the hang before it is no slow polling either.
        Client->Pending = true;
        ticks(80000, nullptr);
        Client->Pending = false;
        Client->SetState(osLinkLost);
        Client->SetState(osConnected);
        ticks(95000, nullptr);
        EXPECT_EQ(H.CountLog("Опрос"), 0) << H.LogLines.join("\n").toStdString();
        // Answered, but each only after the library's timeout, with no loss: that is slow.
        ticks(140000, [&] { Client->Pending = now % 5000 != 0; });
        EXPECT_EQ(H.CountLog("Опрос не успевает"), 1) << H.LogLines.join("\n").toStdString();
        // A poll that hangs for good while connected is never judged either.
        H.LogLines.clear();
        Client->Pending = false;
        ticks(now + 30000, nullptr);
        EXPECT_EQ(H.CountLog("Опрос снова успевает за периодом."), 1);
        Client->Pending = true;
        ticks(now + 60000, nullptr);
        EXPECT_EQ(H.CountLog("Опрос не успевает"), 0) << H.LogLines.join("\n").toStdString();
        Client->Pending = false;
    }
}

TEST_F(AcqFixture, RedrawTimerAndStepWindow)
{
    H.Acq->RedrawTimerTick();
    EXPECT_EQ(H.RedrawCount, 0);
    H.A.RefreshPending = true;
    H.Acq->RedrawTimerTick();
    EXPECT_EQ(H.RedrawCount, 1);
    EXPECT_EQ(H.EmptyStateCount, 1);
    EXPECT_FALSE(H.A.RefreshPending);
    H.StepWindowOn = true;
    H.A.RefreshPending = true;
    H.Acq->RedrawTimerTick();
    EXPECT_EQ(H.FollowCount, 1);
    EXPECT_EQ(H.RedrawCount, 1);
}

TEST_F(AcqFixture, ClockCountsWholeHoursPastADay)
{
    struct Case { double seconds; const char *text; } cases[] = {
        {0, "00:00:00"}, {61, "00:01:01"}, {3599, "00:59:59"}, {25 * 3600 + 62, "25:01:02"}, {100 * 3600 + 5, "100:00:05"}};
    for (const Case &c : cases) {
        H.A.AcquisitionStart = NowDateTime() - c.seconds / 86400.0;
        H.Acq->ActiveTimeTick();
        EXPECT_EQ(H.Clock.text(), c.text);
    }
}

// ---- polled items ----

struct PolledFixture : AcqFixture {
    void SetUp() override
    {
        AcqFixture::SetUp();
        H.Acq->AppDir = G.Dir.path();
        Connect();
    }
    void WriteOpcTags(const QByteArray &AText)
    {
        QFile f(G.Dir.filePath("opctags.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(AText);
    }
    QStringList PickerAvailable, PickerTicked;
    int PickerShown = 0;
    void Picker(bool AConfirm, const QStringList &AChoice = {})
    {
        H.Cb.ShowTagPicker = [=, this](const QStringList &AAvail, QStringList &ATicked) {
            ++PickerShown;
            PickerAvailable = AAvail;
            PickerTicked = ATicked;
            if (AConfirm) ATicked = AChoice;
            return AConfirm;
        };
        H.Make();
        H.Acq->AppDir = G.Dir.path();
    }
};

TEST_F(PolledFixture, OpcTagsFileIsPolledAndProbed)
{
    BindLoopA();
    H.Acq->RebuildActiveBindings();
    WriteOpcTags("# ids\n ns=2;s=A.PV \r\n\nns=2;s=A.SV\n");
    Client->Batches = {{Val("ns=2;s=A.PV", 1, T0)}};
    H.Acq->SelectTagsAfterConnect();
    EXPECT_EQ(Client->SetTagsCalls.value(0), QStringList({"ns=2;s=A.PV", "ns=2;s=A.SV"}));
    EXPECT_EQ(H.A.PolledItemIDs, QStringList({"ns=2;s=A.PV", "ns=2;s=A.SV"}));
    EXPECT_EQ(H.CountLog("OPC: опрашиваю 2 тегов из opctags.txt."), 1);
    EXPECT_EQ(Client->Browses, 0);
    EXPECT_NE(H.Find("A.PV"), nullptr);   // the probe learned the name
}

TEST_F(PolledFixture, RefusedOpcTagsFileStopsWithoutBrowsing)
{
    WriteOpcTags("bad-one\n");
    H.Acq->SelectTagsAfterConnect();
    EXPECT_EQ(H.CountLog("SETTAGS (opctags.txt): refused: bad-one"), 1);
    EXPECT_EQ(Client->Browses, 0);
    EXPECT_TRUE(H.A.PolledItemIDs.isEmpty());
}

TEST_F(PolledFixture, CommentOnlyOpcTagsFileFallsBackToTheBrowse)
{
    WriteOpcTags("# nothing\n   \n#x\n");
    Client->BrowseResult = {"ns=1;s=X", "ns=1;s=Y", "ns=1;s=Z"};
    Picker(true, {"ns=1;s=Y", "ns=1;s=Z"});
    H.Acq->SelectTagsAfterConnect();
    EXPECT_EQ(Client->Browses, 1);
    EXPECT_EQ(PickerShown, 1);
    EXPECT_EQ(PickerAvailable, Client->BrowseResult);
    EXPECT_EQ(H.A.BrowsedItemIDs, Client->BrowseResult);
    EXPECT_EQ(G.Project.ActiveOPCItems, QStringList({"ns=1;s=Y", "ns=1;s=Z"}));
    EXPECT_EQ(H.A.PolledItemIDs, QStringList({"ns=1;s=Y", "ns=1;s=Z"}));
    EXPECT_EQ(H.CountLog("OPC: выбрано тегов для опроса: 2 из 3."), 1);
    EXPECT_EQ(H.CountLog("OPC: выполнен пробный опрос для обнаружения объектов (в БД не записан)."), 1);
}

// The probe after the picker given up ("Опрос OPC UA" cancelled) says so, not that it ran.
TEST_F(PolledFixture, AProbeGivenUpAfterThePickerSaysSo)
{
    const QString ran = "OPC: выполнен пробный опрос для обнаружения объектов (в БД не записан).";
    const QString cancelled = "OPC: пробный опрос отменён.";
    Client->BrowseResult = {"ns=1;s=X"};
    Picker(true, {"ns=1;s=X"});
    Client->Deferred = true;   // the probe's answer waits: the wait below decides
    bool giveUp = true;
    SetOPCWaitHook([&](const QString &, const std::function<bool()> &ADone) {
        if (!giveUp) Client->Answer();
        return !giveUp && ADone();
    });
    const auto guard = qScopeGuard([] { SetOPCWaitHook(nullptr); });
    Client->Batches = {{Val("ns=1;s=X", 1, T0)}};
    H.Acq->SelectTagsAfterConnect();
    EXPECT_EQ(H.CountLog(cancelled), 1) << H.LogLines.join("\n").toStdString();
    EXPECT_EQ(H.CountLog(ran), 0);
    if (Client->PollPending()) Client->Answer();
    giveUp = false;
    Client->Batches = {{Val("ns=1;s=X", 1, T0)}};
    H.Acq->SelectTagsAfterConnect();
    EXPECT_EQ(H.CountLog(ran), 1) << H.LogLines.join("\n").toStdString();
    EXPECT_EQ(H.CountLog(cancelled), 1);
}

// "opctags.txt" saved with a byte order mark, CRLF or lone-CR line ends reads as with LF.
TEST_F(PolledFixture, OpcTagsFileLineEndsAndByteOrderMark)
{
    const QByteArray variants[] = {"ns=2;s=A.PV\n# c\nns=2;s=A.SV\n", "ns=2;s=A.PV\r\n# c\r\nns=2;s=A.SV\r\n",
                                   "ns=2;s=A.PV\r# c\rns=2;s=A.SV\r", "\xEF\xBB\xBFns=2;s=A.PV\r\nns=2;s=A.SV",
                                   // two files saved with the mark, joined
                                   "\xEF\xBB\xBFns=2;s=A.PV\n\xEF\xBB\xBFns=2;s=A.SV\n",
                                   "ns=2;s=A.PV\r\n\xEF\xBB\xBF# c\r\n\xEF\xBB\xBFns=2;s=A.SV\r\n"};
    for (const QByteArray &text : variants) {
        WriteOpcTags(text);
        QStringList ids;
        EXPECT_TRUE(H.Acq->LoadOpcTagsFile(ids)) << text.toStdString();
        EXPECT_EQ(ids, QStringList({"ns=2;s=A.PV", "ns=2;s=A.SV"})) << text.toStdString();
    }
}

TEST_F(PolledFixture, PickerPrefillAndCancelRestoresTheSavedSelection)
{
    Client->BrowseResult = {"ns=1;s=X", "ns=1;s=Y"};
    G.Project.ActiveOPCItems = {"ns=1;s=Y"};
    Picker(false);
    H.Acq->SelectTagsAfterConnect();
    EXPECT_EQ(PickerTicked, QStringList({"ns=1;s=Y"}));
    EXPECT_EQ(H.CountLog("OPC: восстановлен прошлый выбор тегов: 1"), 1);
    EXPECT_EQ(Client->SetTagsCalls.value(0), QStringList({"ns=1;s=Y"}));
    EXPECT_EQ(H.CountLog("OPC: диалог отменён, опрос продолжается с прежним набором тегов."), 1);
    EXPECT_EQ(Client->Polls, 0);   // no probe
}

TEST_F(PolledFixture, PickerPrefilledWithBoundItems)
{
    Client->BrowseResult = {"ns=1;s=X"};
    BindLoopA();
    Picker(false);
    H.Acq->SelectTagsAfterConnect();
    EXPECT_EQ(PickerTicked.size(), 7);
    EXPECT_EQ(PickerTicked.first(), "ns=2;s=A.PV");
}

TEST_F(PolledFixture, EmptyBrowseTakesTheBoundItems)
{
    BindLoopA();
    H.Acq->SelectTagsAfterConnect();
    EXPECT_EQ(H.CountLog("BROWSE недоступен"), 1);
    EXPECT_EQ(Client->SetTagsCalls.value(0).size(), 7);
    EXPECT_EQ(H.CountLog("OPC: опрашиваю 7 тегов из проекта (диалог выбора пропущен)."), 1);
    EXPECT_TRUE(H.A.BrowsedItemIDs.isEmpty());
}

TEST_F(PolledFixture, ManualEntryWhenNothingElseHasItems)
{
    struct Case {
        bool confirm;
        QString text;
        QString log;
        QStringList polled;
    } cases[] = {
        {true, "ns=2;s=A.PV;ns=2;s=A.SV\nns=3;i=5", "", {"ns=2;s=A.PV", "ns=2;s=A.SV", "ns=3;i=5"}},
        {true, " ; ,\n", "Пустой список тегов — опрашивать нечего.", {}},
        {false, "x", "Ручной ввод тегов отменён — опрашивать нечего.", {}},
    };
    for (const Case &c : cases) {
        H.A.PolledItemIDs.clear();
        H.LogLines.clear();
        H.Cb.AskManualItemIDs = [&](QStringList &AList) {
            TManualItemIDsDialog dlg(nullptr);
            dlg.Memo->setPlainText(c.text);
            AList = dlg.ItemIDs();
            return c.confirm;
        };
        H.Make();
        H.Acq->AppDir = G.Dir.path();
        H.Acq->SelectTagsAfterConnect();
        EXPECT_EQ(H.CountLog("прошу ввести вручную"), 1);
        if (!c.log.isEmpty()) {
            EXPECT_EQ(H.CountLog(c.log), 1) << c.log.toStdString();
        }
        EXPECT_EQ(H.A.PolledItemIDs, c.polled);
    }
}

TEST_F(PolledFixture, BindingDialogResultReachesTheProject)
{
    G.AddLoop("U1", "A", "", "", "");
    H.InstTags = {"U1|A"};
    H.A.BrowsedItemIDs = {"ns=2;s=A.PV", "ns=2;s=A.Mod"};
    QStringList seenServer, seenLines;
    H.Cb.ShowMappingDialog = [&](const QStringList &AInst, const QStringList &ALines, const QStringList &AServer,
                                 TBindingChangeList &AChanges, bool &AAdd) {
        EXPECT_EQ(AInst, QStringList({"U1|A"}));
        seenLines = ALines;
        seenServer = AServer;
        AChanges = {{"U1", "A", "ProcPV", "ns=2;s=A.PV"}, {"U1", "A", "Mod", "ns=2;s=A.Mod"}, {"U1", "A", "KI", "k"}};
        AAdd = false;
        return true;
    };
    H.Make();
    H.Acq->DefineOPCLinksClick();
    EXPECT_TRUE(seenLines.isEmpty());
    EXPECT_EQ(seenServer, H.A.BrowsedItemIDs);
    EXPECT_EQ(H.RebuildTreeCount, 1);
    EXPECT_EQ(H.CountLog("Определить связи OPC: изменено привязок: 1."), 1);
    EXPECT_EQ(H.CountLog("Определить связи OPC: пропущено ролей, которых нет у тега: 2"), 1);
    EXPECT_EQ(H.Acq->ItemIDToVarName("ns=2;s=A.PV"), "A.PV");
    EXPECT_EQ(H.Acq->ItemIDToVarName("ns=2;s=A.Mod"), "");
    EXPECT_EQ(H.CountLog("Определить связи OPC: активных привязок 1"), 2);
}

TEST_F(PolledFixture, ConnectionDialogThatLeavesNoConnectionStopsAcquisition)
{
    BindLoopA();
    H.Acq->StartAcquisition();
    ASSERT_TRUE(H.A.Running);
    TScriptClient *fresh = nullptr;
    H.Cb.ShowOPCDialog = [&](TOPCConnectionParams &AParams, std::function<void()>) {
        AParams.Server = "Srv";
        AParams.Host = "plc";
        fresh = new TScriptClient;   // the dialog replaced the client and did not connect
        ReplaceOPCClient(fresh);
        return true;
    };
    H.Make();
    H.A.Running = true;
    const int captions = H.RootCaptionCount;
    H.Acq->MenuItem5Click();
    EXPECT_EQ(H.CountLog("OPC: параметры сохранены (Srv @ plc)"), 1);
    EXPECT_FALSE(H.A.Running);
    EXPECT_EQ(H.RootCaptionCount, captions + 1);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(bool(fresh->OnData));
    EXPECT_TRUE(bool(fresh->OnLog));
}

TEST_F(PolledFixture, ChooseVariablesOnANewClientLearnsNames)
{
    BindLoopA();
    H.Acq->RebuildActiveBindings();
    H.Cb.ShowOPCDialog = [&](TOPCConnectionParams &, std::function<void()> AChoose) {
        auto *c = new TScriptClient;
        c->Connect(TOPCConnectionParams());
        c->BrowseResult = {"ns=2;s=A.PV"};
        c->Batches = {{Val("ns=2;s=A.PV", 5, T0)}};
        ReplaceOPCClient(c);
        AChoose();
        return false;
    };
    Picker(true, {"ns=2;s=A.PV"});
    H.Cb.ShowOPCDialog = H.Cb.ShowOPCDialog;
    H.Acq->MenuItem5Click();
    EXPECT_NE(H.Find("A.PV"), nullptr);
}

// ---- read failures ----

namespace {

constexpr uint32_t BadNodeIdUnknown = 0x80340000u, BadNotReadable = 0x803A0000u, BadTimeout = 0x800A0000u,
                   BadDecodingError = 0x80070000u, BadConnectionClosed = 0x80AE0000u,
                   BadCommunicationError = 0x80050000u;

struct FailFixture : AcqFixture {
    int N = 0;
    void SetUp() override
    {
        AcqFixture::SetUp();
        G.OpenDB();
        G.AddLoop("U1", "A", "ns=2;s=A.PV", "ns=2;s=A.SV", "ns=2;s=A.MV");
        Connect();
        Client->Deferred = true;
    }
    // One poll: the values that came, then the items that gave none.
    void Poll(const QStringList &AGood, const TOPCItemFailures &AFailed)
    {
        ++N;
        const TDateTime t = T0 + N * 100 * Ms;
        TOPCTagArray b;
        for (const QString &id : AGood) b.append(Val(id, N, t));
        Client->Batches = {b};
        H.Acq->PollTimerTick();
        Client->AnswerWith(AFailed);
    }
    int Warned(const QString &AText) const
    {
        int n = 0;
        for (int i = 0; i < H.LogLines.size(); ++i)
            if (H.LogLines[i] == AText && H.LogLevels[i] == "WARN") ++n;
        return n;
    }
};

const QString PVMissing = "Контур A, PV: узел ns=2;s=A.PV не прочитан: ($80340000) ";
const QString SVString = "Контур A, SV: значение узла ns=2;s=A.SV не число (String).";

} // namespace

// A PV the server lacks and an SV that is a text: each named once per start with its status
// or type, the rows they keep out not named again, and each said once when it reads again.
TEST_F(FailFixture, AFailedBoundItemIsNamedAtEveryStartAndWhenItReadsAgain)
{
    const TOPCItemFailures both = {{"ns=2;s=A.PV", BadNodeIdUnknown, {}}, {"ns=2;s=A.SV", 0, "String"}};
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        H.Acq->StartAcquisition();
        ASSERT_TRUE(H.A.Running);
        for (int i = 0; i < 5; ++i) Poll({"ns=2;s=A.MV"}, both);
        EXPECT_EQ(Warned(PVMissing), start) << H.LogLines.join("\n").toStdString();
        EXPECT_EQ(Warned(SVString), start) << H.LogLines.join("\n").toStdString();
        // One line per item and fault: the row they keep out says nothing of its own.
        EXPECT_EQ(H.CountLog("Строка A"), 0) << H.LogLines.join("\n").toStdString();
        EXPECT_TRUE(PidRows(G.DbPath()).isEmpty());
        EXPECT_EQ(H.Find("A.MV")->Count, 5 * start);   // what came still reaches its series
        H.Acq->StopAcquisition();
    }
    H.Acq->StartAcquisition();
    Poll({"ns=2;s=A.MV"}, both);
    // Another fault of the same item is named; a fault that stays is not.
    Poll({"ns=2;s=A.MV"}, {{"ns=2;s=A.PV", BadNotReadable, {}}, {"ns=2;s=A.SV", 0, "String"}});
    EXPECT_EQ(H.CountLog("Контур A, PV: узел ns=2;s=A.PV не прочитан: ($803A0000)"), 1);
    EXPECT_EQ(Warned(SVString), 3);
    // The PV reads again: said once; the row still waits for the SV, and that is no new line.
    Poll({"ns=2;s=A.PV", "ns=2;s=A.MV"}, {{"ns=2;s=A.SV", 0, "String"}});
    Poll({"ns=2;s=A.PV", "ns=2;s=A.MV"}, {{"ns=2;s=A.SV", 0, "String"}});
    EXPECT_EQ(H.CountLog("Контур A, PV: узел ns=2;s=A.PV снова читается."), 1);
    EXPECT_EQ(H.LogLevels.value(H.LogLines.indexOf("Контур A, PV: узел ns=2;s=A.PV снова читается.")), "INFO");
    EXPECT_EQ(H.CountLog("Строка A"), 0) << H.LogLines.join("\n").toStdString();
    EXPECT_TRUE(PidRows(G.DbPath()).isEmpty());
    Poll({"ns=2;s=A.PV", "ns=2;s=A.SV", "ns=2;s=A.MV"}, {});
    EXPECT_EQ(H.CountLog("Контур A, SV: узел ns=2;s=A.SV снова читается."), 1);
    EXPECT_EQ(PidRows(G.DbPath()).size(), 1);
    Poll({"ns=2;s=A.PV", "ns=2;s=A.SV", "ns=2;s=A.MV"}, {});
    EXPECT_EQ(H.CountLog("снова читается"), 2);
    // Probes and polls of no run name nothing.
    H.Acq->StopAcquisition();
    const int lines = H.LogLines.size();
    Client->Deferred = false;
    Client->DuringPoll = [&] { if (Client->OnReadFailures) Client->OnReadFailures(both); };
    Client->Batches = {{Val("ns=2;s=A.MV", 1, T0)}};
    H.Acq->ProbePoll();
    Client->DuringPoll = nullptr;
    EXPECT_EQ(H.LogLines.size(), lines) << H.LogLines.join("\n").toStdString();
}

// A flaky field bus: the PV fails on and off. Each fault is named once per start and the
// item is said to read again once per start, not at every change.
TEST_F(FailFixture, AnItemThatFailsOnAndOffIsNamedOncePerStart)
{
    const TOPCItemFailures pv = {{"ns=2;s=A.PV", BadCommunicationError, {}}};
    const TOPCItemFailures other = {{"ns=2;s=A.PV", BadNotReadable, {}}};
    const QString offline = "Контур A, PV: узел ns=2;s=A.PV не прочитан: ($80050000) ";
    const QString notReadable = "Контур A, PV: узел ns=2;s=A.PV не прочитан: ($803A0000) ";
    const QString back = "Контур A, PV: узел ns=2;s=A.PV снова читается.";
    auto lines = [&](const QString &AText, const char *ALevel) {
        int n = 0;
        for (int i = 0; i < H.LogLines.size(); ++i)
            if (H.LogLines[i].startsWith(AText) && H.LogLevels[i] == ALevel) ++n;
        return n;
    };
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        H.Acq->StartAcquisition();
        ASSERT_TRUE(H.A.Running);
        for (int i = 0; i < 20; ++i) {
            if (i % 2 == 0) Poll({"ns=2;s=A.SV", "ns=2;s=A.MV"}, pv);
            else Poll({"ns=2;s=A.PV", "ns=2;s=A.SV", "ns=2;s=A.MV"}, {});
        }
        EXPECT_EQ(lines(offline, "WARN"), start) << H.LogLines.join("\n").toStdString();
        EXPECT_EQ(lines(back, "INFO"), start) << H.LogLines.join("\n").toStdString();
        // A fault of another kind is named once more, and still no second "reads again".
        for (int i = 0; i < 6; ++i) {
            if (i % 2 == 0) Poll({"ns=2;s=A.SV", "ns=2;s=A.MV"}, i == 2 ? other : pv);
            else Poll({"ns=2;s=A.PV", "ns=2;s=A.SV", "ns=2;s=A.MV"}, {});
        }
        EXPECT_EQ(lines(notReadable, "WARN"), start) << H.LogLines.join("\n").toStdString();
        EXPECT_EQ(lines(offline, "WARN"), start);
        EXPECT_EQ(lines(back, "INFO"), start);
        // The polls that read it are stored.
        EXPECT_EQ(PidRows(G.DbPath()).size(), 13 * start);
        H.Acq->StopAcquisition();
    }
}

// A failed item named with every variable it feeds, again when the bindings change while
// acquisition runs, and not as reading again when it is no longer bound.
TEST_F(FailFixture, AFailedItemFollowsTheBindingsWhileRunning)
{
    H.Acq->StartAcquisition();
    ASSERT_TRUE(H.A.Running);
    const TOPCItemFailures mv = {{"ns=2;s=A.MV", BadNotReadable, {}}};
    Poll({"ns=2;s=A.PV", "ns=2;s=A.SV"}, mv);
    EXPECT_EQ(H.CountLog("Контур A, MV: узел ns=2;s=A.MV не прочитан: ($803A0000)"), 1);
    // A cascade: the same node becomes B's SV too.
    G.AddLoop("U1", "B", "ns=2;s=B.PV", "ns=2;s=A.MV", "");
    H.Acq->RebuildActiveBindings();
    Poll({"ns=2;s=A.PV", "ns=2;s=A.SV", "ns=2;s=B.PV"}, mv);
    Poll({"ns=2;s=A.PV", "ns=2;s=A.SV", "ns=2;s=B.PV"}, mv);
    EXPECT_EQ(H.CountLog("Контур A, MV; контур B, SV: узел ns=2;s=A.MV не прочитан: ($803A0000)"), 1)
        << H.LogLines.join("\n").toStdString();
    // Unbound: it is not read, and nothing says it reads again.
    G.Project.Installations[0]->TagConfigs[0]->Binding.OpcMV.clear();
    G.Project.Installations[0]->TagConfigs[1]->Binding.OpcSV.clear();
    H.Acq->RebuildActiveBindings();
    Poll({"ns=2;s=A.PV", "ns=2;s=A.SV", "ns=2;s=B.PV"}, mv);
    Poll({"ns=2;s=A.PV", "ns=2;s=A.SV", "ns=2;s=B.PV"}, {});
    EXPECT_EQ(H.CountLog("снова читается"), 0) << H.LogLines.join("\n").toStdString();
    EXPECT_EQ(H.CountLog("ns=2;s=A.MV"), 2);
}

// The row warnings stay for what no item names, and are said at every start.
TEST_F(FailFixture, RowWarningsAreSaidAtEveryStart)
{
    for (int start = 1; start <= 2; ++start) {
        H.Acq->StartAcquisition();
        Poll({"ns=2;s=A.SV", "ns=2;s=A.MV"}, {});
        Poll({"ns=2;s=A.PV", "ns=2;s=A.SV", "ns=2;s=A.MV"}, {});
        Poll({"ns=2;s=A.PV", "ns=2;s=A.MV"}, {});
        Poll({"ns=2;s=A.PV", "ns=2;s=A.MV"}, {});
        H.Acq->StopAcquisition();
        EXPECT_EQ(H.CountLog("не записана в БД: в опросе нет PV"), start) << H.LogLines.join("\n").toStdString();
        EXPECT_EQ(H.CountLog("не записана в БД: в опросе нет SV (значение не пришло)."), start);
    }
}

// A poll answered as a lost link is answered (its whole Read timed out, its channel closed,
// its answer undecodable) is an outage, in whatever order the link's news comes: the hang
// before it never reads as polling that falls behind.
TEST_F(FailFixture, APollThatFailedAsALostLinkIsNoSlowPoll)
{
    struct Case {
        const char *Name;
        uint32_t Status;
        int Order;   // 0: the answer, ticks, then the loss; 1: the loss first; 2: the answer only
    } cases[] = {
        {"timeout, then ticks, then the loss", BadTimeout, 0},
        {"channel closed, loss first", BadConnectionClosed, 1},
        {"undecodable answer, no loss at all", BadDecodingError, 2},
        {"communication error, loss later", BadCommunicationError, 0},
    };
    H.A.OPCParams.PollInterval = 100;
    qint64 now = 0;
    H.A.PaceClock = [&] { return now; };
    H.Acq->StartAcquisition();
    ASSERT_TRUE(H.A.Running);
    const QStringList all = {"ns=2;s=A.PV", "ns=2;s=A.SV", "ns=2;s=A.MV"};
    const TOPCItemFailures none;
    auto good = [&](qint64 AUntil) {
        for (; now < AUntil; now += 100) Poll(all, none);
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.Name);
        good(now + 12000);
        // The poll sent now hangs for the library's 5 s.
        Client->Batches = {{}};
        H.Acq->PollTimerTick();
        ASSERT_TRUE(Client->PollPending());
        for (int i = 0; i < 50; ++i, now += 100) H.Acq->PollTimerTick();
        TOPCItemFailures failed;
        for (const QString &id : all) failed.append({id, k.Status, {}});
        if (k.Order == 1) {
            Client->SetState(osLinkLost);
            Client->Pending = false;   // the client drops the poll with the link
            for (int i = 0; i < 30; ++i, now += 100) H.Acq->PollTimerTick();
            Client->SetState(osConnected);
        } else {
            Client->AnswerWith(failed);
            for (int i = 0; i < 5; ++i, now += 100) {
                Client->Batches = {{}};
                H.Acq->PollTimerTick();
                Client->AnswerWith(failed);
            }
            if (k.Order == 0) {
                Client->SetState(osLinkLost);
                for (int i = 0; i < 30; ++i, now += 100) H.Acq->PollTimerTick();
                Client->SetState(osConnected);
            }
        }
        good(now + 15000);
        EXPECT_EQ(H.CountLog("Опрос не успевает"), 0) << H.LogLines.join("\n").toStdString();
    }
    // A node of a slow device that the server answers for at once is no outage: the polls
    // around it are judged as ever.
    H.LogLines.clear();
    const TOPCItemFailures slowNode = {{"ns=2;s=A.SV", BadTimeout, {}}};
    for (const qint64 until = now + 20000; now < until; now += 100) {
        if (now % 300 == 0) Poll({"ns=2;s=A.PV", "ns=2;s=A.MV"}, slowNode);
        else H.Acq->PollTimerTick();   // the answer has not come: no poll is stacked on it
        if (now % 300 == 200) Client->Pending = true;
    }
    EXPECT_EQ(H.CountLog("Опрос не успевает"), 1) << H.LogLines.join("\n").toStdString();
}
