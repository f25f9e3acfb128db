// Long work in the real window: acquisition polls and stores while the "Ошибки" search reads
// a large history, and no command starts inside the search.
#include "analysis/uErrorsController.h"
#include "desktop_fixture.h"
#include "opc/uOPCDialog.h"
#include "store/uDatabase.h"
#include "tests/history_fill.h"
#include "ui/uProgress.h"
#include "ui/uTreeController.h"
#include <QAction>
#include <QApplication>
#include <QSet>
#include <QThread>

namespace {

// Connected at once; every poll hands over one PV, SV and MV of the loop P, a second apart.
class TTickClient : public TOPCClientBase {
public:
    bool Connect(const TOPCConnectionParams &) override
    {
        SetState(osConnected);
        return true;
    }
    void Disconnect() override { SetState(osDisconnected); }
    void Poll() override
    {
        if (State != osConnected || !OnData) return;
        const TDateTime t = Start + Polls / 86400.0;
        ++Polls;
        TOPCTagArray a;
        for (const char *id : {"P.PV", "P.SV", "P.MV"}) {
            TOPCTagValue v;
            v.ItemID = QString::fromLatin1(id);
            v.Value = Polls;
            v.Quality = 192;
            v.Timestamp = t;
            a.append(v);
        }
        OnData(a);
    }
    void AddTag(const QString &AItemID) override { AddTagToList(AItemID); }
    void RemoveTag(const QString &AItemID) override { RemoveTagFromList(AItemID); }
    bool Browse(QStringList &AList) override
    {
        AList.clear();
        return false;
    }
    bool SetTags(const QStringList &AList, QString &AError) override
    {
        Tags = AList;
        AError.clear();
        return true;
    }
    int Polls = 0;
    TDateTime Start = EncodeDateTime(2026, 12, 2, 8);
};

constexpr int kLoops = 4;
constexpr int kRows = 20000;

}  // namespace

TEST_F(DesktopTest, AcquisitionStoresPollsWhileALongSearchRuns)
{
    Create();
    const QString db = HistoryDB->DbFileName();
    TInstallation *inst = CurrentProject->NewInstallation("U1");
    for (int k = 1; k <= kLoops; ++k) {
        const QString name = QStringLiteral("L%1").arg(k);
        TTagVariable *v = inst->AddTagConfig(name)->Variable.get();
        TVarCheck pv = v->GetCheck(rolePV);
        pv.usevalid = true;
        pv.validh = 100;
        v->SetCheck(rolePV, pv);
        ASSERT_TRUE(FillHistory(db, name, EncodeDateTime(2026, 11, 1), kRows, [](int i) {
            TFillRow r;
            if (i % 5000 == 10) r.PV = r.SV = 150;
            return r;
        }));
    }
    TTagConfig *p = inst->AddTagConfig("P");
    p->Binding.OpcPV = "P.PV";
    p->Binding.OpcSV = "P.SV";
    p->Binding.OpcMV = "P.MV";
    // The rebuilt tree refills the errors list (all ticked) and the active bindings.
    Window->TreeCtrl->RebuildTree();
    ASSERT_EQ(Window->ErrorsCtrl->TagList->count(), kLoops + 1);

    auto *client = new TTickClient;
    ReplaceOPCClient(client);
    Window->Acquisition->InstallClientHandlers();
    client->Connect(TOPCConnectionParams());
    Window->Acq.Running = true;
    Window->Acq.PollTimer.setInterval(1);
    Window->Acq.PollTimer.start();
    Window->Acq.RedrawTimer.setInterval(1);
    Window->Acq.RedrawTimer.start();

    int viewers = 0;
    Window->Dialogs.DatabaseView = [&](QWidget *, std::function<void(const QString &, TDateTime, TDateTime)>) {
        ++viewers;
    };
    const TProgress::TTiming oldTiming = TProgress::Timing;
    TProgress::Timing = {0, 0};
    int updates = 0, pollsAtFirst = -1, pollsAtLast = -1;
    bool commandsTried = false;
    TProgress::SetUpdateHook([&](TProgress &) {
        ++updates;
        if (pollsAtFirst < 0) pollsAtFirst = client->Polls;
        pollsAtLast = client->Polls;
        // The poll timer is due by the turn that follows.
        QThread::msleep(3);
        if (!commandsTried && updates == 3) {
            commandsTried = true;
            Window->OpenAction->trigger();
            Window->SaveAsAction->trigger();
            Window->DatabaseAction->trigger();
        }
    });
    Window->ErrorsCtrl->FindErrors();
    TProgress::SetUpdateHook({});
    TProgress::Timing = oldTiming;
    Window->Acq.PollTimer.stop();
    Window->Acq.RedrawTimer.stop();
    Window->Acq.Running = false;

    // The search ran in full, row by row with turns of the event loop.
    ASSERT_GE(updates, kLoops * 4);
    QSet<QString> scanned;
    for (const TErrRow &r : Window->ErrorsCtrl->AllRows()) scanned << r.TagName;
    EXPECT_EQ(scanned, QSet<QString>({"L1", "L2", "L3", "L4"}));
    EXPECT_FALSE(Window->ErrorsCtrl->CutShort());

    // Polls went on inside the search, and every one of them is in memory and in the file.
    EXPECT_GE(pollsAtLast - pollsAtFirst, updates / 2);
    const int polls = client->Polls;
    EXPECT_EQ(SqliteCount(db, "SELECT COUNT(*) FROM pid_data WHERE tag_name = 'P'"), polls);
    const int pv = Window->Acq.SeriesIndex.IndexOf("P.PV");
    ASSERT_GE(pv, 0);
    EXPECT_EQ(Window->View.Series[pv].Count, polls);

    // No command started inside it: none asked for a file or opened a dialog.
    EXPECT_TRUE(commandsTried);
    EXPECT_TRUE(Prompts.isEmpty());
    EXPECT_EQ(viewers, 0);
    EXPECT_FALSE(ProgressBusy());
    ReplaceOPCClient(nullptr);
}

TEST_F(DesktopTest, HistoryLoadShowsProgressTagByTagWithoutCancel)
{
    Create();
    const QString db = HistoryDB->DbFileName();
    TInstallation *inst = CurrentProject->NewInstallation("U1");
    for (int k = 1; k <= kLoops; ++k) {
        const QString name = QStringLiteral("L%1").arg(k);
        inst->AddTagConfig(name);
        ASSERT_TRUE(FillHistory(db, name, EncodeDateTime(2026, 11, 1), kRows, [k](int i) {
            TFillRow r;
            r.PV = k * 100000 + i;
            return r;
        }));
    }
    Window->TreeCtrl->RebuildTree();
    Window->View.AppConfig.MaxPointsPerTag = kRows;

    const TProgress::TTiming oldTiming = TProgress::Timing;
    TProgress::Timing = {0, 0};
    QStringList texts;
    bool cancellable = true;
    int inRead = 0;
    TProgress::SetUpdateHook([&](TProgress &AProgress) {
        if (texts.isEmpty() || texts.last() != AProgress.Text()) texts << AProgress.Text();
        else ++inRead;
        cancellable = AProgress.CanCancel();
        AProgress.Cancel();   // refused: a history loaded in part would look whole
    });
    Window->LoadHistoryFromDB();
    TProgress::SetUpdateHook({});
    TProgress::Timing = oldTiming;

    EXPECT_EQ(texts, QStringList({"Тег 1 из 4: L1", "Тег 2 из 4: L2", "Тег 3 из 4: L3", "Тег 4 из 4: L4"}));
    EXPECT_GE(inRead, kLoops * 2);
    EXPECT_FALSE(cancellable);
    for (int k = 1; k <= kLoops; ++k) {
        const int s = Window->Acq.SeriesIndex.IndexOf(QStringLiteral("L%1.PV").arg(k));
        ASSERT_GE(s, 0);
        ASSERT_EQ(Window->View.Series[s].Count, kRows);
        EXPECT_EQ(Window->View.Series[s].Values[kRows - 1], k * 100000 + kRows - 1);
    }
    EXPECT_TRUE(LogText().contains("История проекта загружена из БД."));
    EXPECT_FALSE(ProgressBusy());
}

TEST_F(DesktopTest, PollsDuringAHistoryLoadStayInMemory)
{
    Create();
    const QString db = HistoryDB->DbFileName();
    TInstallation *inst = CurrentProject->NewInstallation("U1");
    TTagConfig *p = inst->AddTagConfig("P");
    p->Binding.OpcPV = "P.PV";
    p->Binding.OpcSV = "P.SV";
    p->Binding.OpcMV = "P.MV";
    ASSERT_TRUE(FillHistory(db, "P", EncodeDateTime(2026, 11, 1), kRows, [](int i) {
        TFillRow r;
        r.PV = -i;
        return r;
    }));
    Window->TreeCtrl->RebuildTree();
    Window->View.AppConfig.MaxPointsPerTag = 4 * kRows;

    auto *client = new TTickClient;
    client->Start = NowDateTime() + 1.0 / 86400;
    ReplaceOPCClient(client);
    Window->Acquisition->InstallClientHandlers();
    client->Connect(TOPCConnectionParams());
    Window->Acq.Running = true;
    Window->Acq.PollTimer.setInterval(1);
    Window->Acq.PollTimer.start();

    const TProgress::TTiming oldTiming = TProgress::Timing;
    TProgress::Timing = {0, 0};
    TProgress::SetUpdateHook([](TProgress &) { QThread::msleep(3); });
    Window->LoadHistoryFromDB();
    TProgress::SetUpdateHook({});
    TProgress::Timing = oldTiming;
    Window->Acq.PollTimer.stop();
    Window->Acq.Running = false;

    // The polls that ran inside the read follow the loaded rows, in order, none twice.
    const int polls = client->Polls;
    ASSERT_GT(polls, 0);
    const TLoadedSeries &pv = Window->View.Series[Window->Acq.SeriesIndex.IndexOf("P.PV")];
    EXPECT_EQ(pv.Count, SqliteCount(db, "SELECT COUNT(*) FROM pid_data WHERE tag_name = 'P'"));
    EXPECT_EQ(pv.Count, kRows + polls);
    EXPECT_EQ(pv.Values[pv.Count - 1], polls);
    for (int i = 1; i < pv.Count; ++i) ASSERT_LT(pv.Times[i - 1], pv.Times[i]) << i;
    ReplaceOPCClient(nullptr);
}

// A close of the window while long work runs, by its close button or by a logout (Qt closes
// every window, the progress dialog included): nothing of the close runs inside the work. The
// search is cancelled and the save question follows it; the history load, which cannot stop,
// runs to its end and the close comes after it.
TEST_F(DesktopTest, ACloseDuringLongWorkWaitsForItsEnd)
{
    enum TRoad { rCloseButton, rLogout };
    for (const bool search : {true, false})
        for (const TRoad road : {rCloseButton, rLogout}) {
            SCOPED_TRACE(std::string(search ? "search" : "history load") + (road == rLogout ? ", logout" : ", close"));
            Window.reset();
            CurrentProject->Clear();
            Create();
            const QString db = HistoryDB->DbFileName();
            TInstallation *inst = CurrentProject->NewInstallation("U1");
            for (int k = 1; k <= kLoops; ++k) {
                const QString name = QStringLiteral("L%1").arg(k);
                inst->AddTagConfig(name);
                ASSERT_TRUE(FillHistory(db, name, EncodeDateTime(2026, 11, 1), kRows, [](int i) {
                    TFillRow r;
                    if (i % 5000 == 10) r.PV = r.SV = 150;
                    return r;
                }));
            }
            Window->TreeCtrl->RebuildTree();
            Window->View.AppConfig.MaxPointsPerTag = kRows;
            Window->show();

            // What each question found: work still running, a read still stepping.
            struct TAsked {
                QString Text;
                bool InWork, InRead;
            };
            QList<TAsked> asked;
            SetPromptHandler([&](const TPromptRequest &ARequest) {
                asked.append({ARequest.Text, ProgressBusy(), HistoryDB->HookedReadRunning()});
                TPromptAnswer a;
                a.Button = QMessageBox::No;   // close without saving
                return a;
            });
            const TProgress::TTiming oldTiming = TProgress::Timing;
            TProgress::Timing = {0, 0};
            int updates = 0;
            bool requested = false;
            TProgress::SetUpdateHook([&](TProgress &) {
                if (++updates != 3) return;
                requested = true;
                if (road == rLogout) QApplication::closeAllWindows();
                else Window->close();
                EXPECT_TRUE(Window->isVisible());
                EXPECT_TRUE(Window->ClosePending());
            });
            if (search) Window->ErrorsCtrl->FindErrors();
            else Window->LoadHistoryFromDB();
            TProgress::SetUpdateHook({});
            TProgress::Timing = oldTiming;
            ASSERT_TRUE(requested);

            if (search) {
                EXPECT_TRUE(Window->ErrorsCtrl->CutShort());
                EXPECT_TRUE(LogText().contains("Ошибки: поиск прерван"));
            } else {
                for (int k = 1; k <= kLoops; ++k) {
                    const int s = Window->Acq.SeriesIndex.IndexOf(QStringLiteral("L%1.PV").arg(k));
                    ASSERT_GE(s, 0);
                    EXPECT_EQ(Window->View.Series[s].Count, kRows);
                }
                EXPECT_TRUE(LogText().contains("История проекта загружена из БД."));
            }
            for (int i = 0; i < 200 && Window->isVisible(); ++i) {
                QCoreApplication::processEvents();
                QThread::msleep(10);
            }
            EXPECT_FALSE(Window->isVisible());
            EXPECT_FALSE(Window->ClosePending());
            ASSERT_EQ(asked.size(), 1);
            EXPECT_EQ(asked[0].Text, "Сохранить изменения в проекте перед выходом?");
            EXPECT_FALSE(asked[0].InWork);
            EXPECT_FALSE(asked[0].InRead);
            EXPECT_TRUE(HistoryDB->Opened());
        }
}
