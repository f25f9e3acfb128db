// Long work in the real window: acquisition polls and stores while the "Ошибки" search reads
// a large history, and no command starts inside the search.
#include <QApplication>
#include "analysis/uErrorsController.h"
#include "desktop_fixture.h"
#include "model/uSecretStore.h"
#include "model/uUserInput.h"
#include "opc/uOPCDialog.h"
#include "store/uDatabase.h"
#include "tests/history_fill.h"
#include "tests/loop_stall.h"
#include "tests/tick_client.h"
#include <QElapsedTimer>
#include "ui/uHtmlReport.h"
#include "ui/uIntervalController.h"
#include "ui/uProgress.h"
#include "ui/uTreeController.h"
#include <QAction>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <QRegularExpression>
#include <QSet>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <cmath>

namespace {

constexpr int kLoops = 4;
constexpr int kRows = 20000;

// kLoops loops L1.. of AInst with ARows stored rows each, PV valid up to 100, and a point out
// of it every 5000 rows: what the search finds.
void AddSearchedLoops(TInstallation *AInst, const QString &ADb, int ARows)
{
    for (int k = 1; k <= kLoops; ++k) {
        const QString name = QStringLiteral("L%1").arg(k);
        TTagVariable *v = AInst->AddTagConfig(name)->Variable.get();
        TVarCheck pv = v->GetCheck(rolePV);
        pv.usevalid = true;
        pv.validh = 100;
        v->SetCheck(rolePV, pv);
        ASSERT_TRUE(FillHistory(ADb, name, EncodeDateTime(2026, 11, 1), ARows, [](int i) {
            TFillRow r;
            if (i % 5000 == 10) r.PV = r.SV = 150;
            return r;
        }));
    }
}

// A loop of AInst whose PV, SV and MV the tick client serves as "<name>.PV" and so on.
TTagConfig *AddPolledLoop(TInstallation *AInst, const QString &AName)
{
    TTagConfig *t = AInst->AddTagConfig(AName);
    t->Binding.OpcPV = AName + ".PV";
    t->Binding.OpcSV = AName + ".SV";
    t->Binding.OpcMV = AName + ".MV";
    return t;
}

}  // namespace

TEST_F(DesktopTest, AcquisitionStoresPollsWhileALongSearchRuns)
{
    Create();
    const QString db = HistoryDB->DbFileName();
    TInstallation *inst = CurrentProject->NewInstallation("U1");
    ASSERT_NO_FATAL_FAILURE(AddSearchedLoops(inst, db, kRows));
    AddPolledLoop(inst, "P");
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

// A search of a long history gives the window its turns all along at the progress's own pace,
// alone and with acquisition polling, storing and appending beside it: no stretch of the
// window's own time (the counts, the reads, the detection, the turns' own work) is long.
TEST_F(DesktopTest, ALongSearchKeepsEveryStretchShort)
{
    constexpr int kLongRows = 150000;
    Create();
    const QString db = HistoryDB->DbFileName();
    TInstallation *inst = CurrentProject->NewInstallation("U1");
    ASSERT_NO_FATAL_FAILURE(AddSearchedLoops(inst, db, kLongRows));
    AddPolledLoop(inst, "P");
    Window->TreeCtrl->RebuildTree();
    auto *client = new TTickClient;
    ReplaceOPCClient(client);
    Window->Acquisition->InstallClientHandlers();
    client->Connect(TOPCConnectionParams());
    for (const bool acquiring : {false, true}) {
        SCOPED_TRACE(acquiring ? "acquisition runs" : "no acquisition");
        if (acquiring) {
            Window->Acq.Running = true;
            Window->Acq.PollTimer.start(20);
            Window->Acq.RedrawTimer.start(100);
        }
        const int pollsBefore = client->Polls;
        TLoopStall stall;
        Window->ErrorsCtrl->FindErrors();
        const qint64 longest = stall.LongestHeldMs();
        Window->Acq.PollTimer.stop();
        Window->Acq.RedrawTimer.stop();
        Window->Acq.Running = false;
        RecordProperty(acquiring ? "acquiring_wall_stretch_ms" : "wall_stretch_ms", int(stall.LongestMs()));

        EXPECT_LT(longest, 100) << "wall " << stall.LongestMs() << " ms, " << stall.Ticks << " turns";
        QSet<QString> scanned;
        for (const TErrRow &r : Window->ErrorsCtrl->AllRows()) scanned << r.TagName;
        EXPECT_EQ(scanned, QSet<QString>({"L1", "L2", "L3", "L4"}));
        EXPECT_FALSE(Window->ErrorsCtrl->CutShort());
        if (acquiring) {
            // Polls went on inside the search and were stored.
            EXPECT_GT(client->Polls, pollsBefore);
            EXPECT_EQ(SqliteCount(db, "SELECT COUNT(*) FROM pid_data WHERE tag_name = 'P'"), client->Polls);
        }
    }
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
    AddPolledLoop(inst, "P");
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

// A plant's week in memory, as a history load leaves it, and acquisition on at a 100 ms poll
// with the shown tab redrawn: the polls grow no series (the load leaves room up to the trim,
// and a week beyond the limit is trimmed by the first poll without growing first), and no
// stretch goes without an event-loop turn for long.
TEST_F(DesktopTest, PlantWeekInMemoryKeepsThePollPeriod)
{
    constexpr int kWeek = 604800, kPlant = 6;
    for (const int limit : {kWeek, kWeek * 10 / 11 - 1}) {
        SCOPED_TRACE(limit);
        Window.reset();
        CurrentProject->Clear();
        Create();
        Window->View.AppConfig.MaxPointsPerTag = limit;
        const TDateTime t0 = EncodeDateTime(2026, 11, 24);
        TDBSnapshotArray rows(kWeek);
        for (int i = 0; i < kWeek; ++i) rows[i] = {t0 + i / 86400.0, 50 + std::sin(i / 600.0), 50, 30};
        auto *client = new TTickClient;
        client->Loops.clear();
        client->Start = t0 + kWeek / 86400.0;
        TInstallation *inst = CurrentProject->NewInstallation("U1");
        for (int k = 1; k <= kPlant; ++k) {
            const QString name = QStringLiteral("L%1").arg(k);
            AddPolledLoop(inst, name);
            Window->LoadObjectSeries(name, rows, kWeek, 0);
            client->Loops << name;
        }
        rows.clear();
        Window->View.SelectedVars << "L1.PV" << "L1.SV";
        Window->View.DataLoaded = true;
        Window->TreeCtrl->RebuildTree();
        QVector<const double *> memory;
        for (const TLoadedSeries &s : Window->View.Series) memory << s.Times.constData() << s.Values.constData();

        ReplaceOPCClient(client);
        Window->Acquisition->InstallClientHandlers();
        client->Connect(TOPCConnectionParams());
        Window->Acq.Running = true;
        Window->Acq.PollTimer.setInterval(100);
        Window->Acq.PollTimer.start();
        Window->Acq.RedrawTimer.setInterval(500);
        Window->Acq.RedrawTimer.start();
        // Until 25 polls, however long a loaded machine takes for them; the window's own time
        // in a stretch is what a poll's work makes long.
        TLoopStall stall;
        QElapsedTimer clock;
        clock.start();
        while (client->Polls < 25 && clock.elapsed() < 120000) {
            QEventLoop wait;
            QTimer::singleShot(20, &wait, &QEventLoop::quit);
            wait.exec();
        }
        const qint64 longest = stall.LongestHeldMs();
        Window->Acq.PollTimer.stop();
        Window->Acq.RedrawTimer.stop();
        Window->Acq.Running = false;

        EXPECT_LT(longest, 1000) << "wall " << stall.LongestMs() << " ms";
        EXPECT_GE(client->Polls, 25);
        QVector<const double *> after;
        for (const TLoadedSeries &s : Window->View.Series) {
            after << s.Times.constData() << s.Values.constData();
            EXPECT_EQ(s.Count, limit == kWeek ? kWeek + client->Polls : limit + client->Polls - 1);
            EXPECT_EQ(s.Values[s.Count - 1], client->Polls);
        }
        EXPECT_EQ(after, memory);
        ReplaceOPCClient(nullptr);
    }
}

// Filling the series of a large loop is long work too: the load's progress turns between two
// chunks of it, after the read's own turns.
TEST_F(DesktopTest, HistoryLoadTurnsWhileItFillsTheSeries)
{
    Create();
    const QString db = HistoryDB->DbFileName();
    constexpr int kLarge = 4 << 16;
    CurrentProject->NewInstallation("U1")->AddTagConfig("L1");
    ASSERT_TRUE(FillHistory(db, "L1", EncodeDateTime(2026, 11, 1), kLarge, [](int i) {
        TFillRow r;
        r.PV = i;
        return r;
    }));
    Window->TreeCtrl->RebuildTree();
    Window->View.AppConfig.MaxPointsPerTag = kLarge;

    const TProgress::TTiming oldTiming = TProgress::Timing;
    TProgress::Timing = {0, 0};
    int updates = 0;
    TProgress::SetUpdateHook([&](TProgress &) { ++updates; });
    Window->LoadHistoryFromDB();
    TProgress::SetUpdateHook({});
    TProgress::Timing = oldTiming;

    // The tag's step, the read's turns, then at least one turn per chunk of each series.
    EXPECT_GE(updates, 1 + kLarge / TVrelDatabase::kReadHookRows + 3 * 3);
    const TLoadedSeries &pv = Window->View.Series[Window->Acq.SeriesIndex.IndexOf("L1.PV")];
    ASSERT_EQ(pv.Count, kLarge);
    for (int i = 0; i < kLarge; i += 997) ASSERT_EQ(pv.Values[i], i) << i;
    EXPECT_EQ(pv.Values[kLarge - 1], kLarge - 1);
}

TEST_F(DesktopTest, ViewsHeldBackDuringLongWorkAreDrawnWhenItEnds)
{
    // No acquisition runs, so no redraw tick would ever catch up.
    struct Case {
        const char *name;
        bool statistics;   // "Статистика" shown and marked dirty, else "Обзор" redrawn
    } cases[] = {{"overview", false}, {"statistics", true}};
    for (const Case &c : cases) {
        Create();
        const QString db = HistoryDB->DbFileName();
        TInstallation *inst = CurrentProject->NewInstallation("U1");
        inst->AddTagConfig("L1");
        ASSERT_TRUE(FillHistory(db, "L1", EncodeDateTime(2026, 11, 1), 2000, nullptr));
        Window->TreeCtrl->RebuildTree();
        AddLoop("M", 600);
        Window->View.CurrentTag = "M";
        Window->Pages->setCurrentWidget(c.statistics ? Window->StatisticsSheet : Window->OverviewSheet);
        QCoreApplication::processEvents();
        Window->ClearSignatures();
        QString &signature =
            c.statistics ? Window->AppState().StatisticsSignature : Window->AppState().OverviewSignature;

        const TProgress::TTiming oldTiming = TProgress::Timing;
        TProgress::Timing = {0, 0};
        bool asked = false, drawnInside = false;
        TProgress::SetUpdateHook([&](TProgress &) {
            drawnInside = drawnInside || !signature.isEmpty();
            if (asked) return;
            asked = true;
            if (c.statistics) Window->MarkAllTabsDirty();
            else Window->RefreshViews();
        });
        Window->ErrorsCtrl->FindErrors();
        TProgress::SetUpdateHook({});
        TProgress::Timing = oldTiming;
        ASSERT_TRUE(asked) << c.name;
        EXPECT_FALSE(drawnInside) << c.name;   // nothing drawn inside the search

        QCoreApplication::processEvents();
        EXPECT_FALSE(signature.isEmpty()) << c.name;
        Window.reset();
        CurrentProject->Clear();
    }
}

TEST_F(DesktopTest, AWeekIntervalStaysWholeWhileALoopAcquires)
{
    Create();
    const QString db = HistoryDB->DbFileName();
    TInstallation *inst = CurrentProject->NewInstallation("U1");
    AddPolledLoop(inst, "P");
    // Five minutes of rows each day of the week before the polls: far more than the limit.
    const TDateTime now = NowDateTime();
    const TDateTime weekStart = now - 7;
    for (int day = 0; day < 7; ++day) ASSERT_TRUE(FillHistory(db, "P", weekStart + day, 300, nullptr));
    Window->TreeCtrl->RebuildTree();
    Window->View.AppConfig.MaxPointsPerTag = 1000;

    auto *client = new TTickClient;
    client->Start = now + 1.0 / 86400;
    ReplaceOPCClient(client);
    Window->Acquisition->InstallClientHandlers();
    client->Connect(TOPCConnectionParams());
    Window->Acq.Running = true;

    const TDateTime from = weekStart, to = now + 1.0 / 24;
    Window->IntervalCtrl->SetInterval("Неделя", from, to);
    const int pv = Window->Acq.SeriesIndex.IndexOf("P.PV");
    ASSERT_GE(pv, 0);
    ASSERT_GT(Window->View.Series[pv].Count, 1100);
    for (int i = 0; i < 20; ++i) OPCClient->Poll();

    const qint64 rows = SqliteCount(db, "SELECT COUNT(*) FROM pid_data WHERE tag_name = 'P' AND ts >= ?1 AND ts <= ?2",
                                    {TVrelDatabase::DateTimeToDb(from), TVrelDatabase::DateTimeToDb(to)});
    EXPECT_EQ(Window->View.Series[pv].Count, rows);
    EXPECT_EQ(Window->View.Series[pv].Values[Window->View.Series[pv].Count - 1], 20);

    TReportChoice choice;
    TReportInterval iv;
    static_cast<TActiveInterval &>(iv) = Window->View.ActiveInterval;
    iv.Caption = "Неделя";
    choice.Intervals = {iv};
    choice.Objects = {"P"};
    choice.BasicStats = true;
    const QString html = BuildHtmlReport(*Window->StatisticsCtrl, *Window->AnalysisCtrl, choice, now);
    const QRegularExpressionMatch m = QRegularExpression("<td>P\\.PV</td>\\s*<td>(\\d+)</td>").match(html);
    ASSERT_TRUE(m.hasMatch()) << html.left(3000).toStdString();
    EXPECT_EQ(m.captured(1).toLongLong(), rows);

    // Once the interval is off, the next sample trims back to the limit.
    Window->View.ActiveInterval.Active = false;
    OPCClient->Poll();
    EXPECT_EQ(Window->View.Series[pv].Count, 1000);
    Window->Acq.Running = false;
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

namespace {

// What reaches a window: presses and keys.
class TInputCount : public QObject {
public:
    int Count = 0;

protected:
    bool eventFilter(QObject *, QEvent *AEvent) override
    {
        if (AEvent->type() == QEvent::MouseButtonPress || AEvent->type() == QEvent::KeyPress) ++Count;
        return false;
    }
};

void ClickAndType(QWidget *AWindow)
{
    QTest::mouseClick(AWindow->windowHandle(), Qt::LeftButton, {}, AWindow->rect().center());
    QTest::keyClick(AWindow->windowHandle(), Qt::Key_X);
}

}  // namespace

// An OPC client's wait (connect, browse, probe) in the real window: the user's clicks and keys
// sent to the window are dropped from the wait's first moment, also those still queued when
// it ends; its progress's "Отмена" gives it up, and a close of the window comes after it.
TEST_F(DesktopTest, AnOPCWaitKeepsTheUsersInputFromTheWindow)
{
    Create();
    Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
    TInputCount reached;
    Window->windowHandle()->installEventFilter(&reached);
    ClickAndType(Window.get());
    ASSERT_EQ(reached.Count, 2);   // it takes input outside a wait
    reached.Count = 0;

    const TProgress::TTiming oldTiming = TProgress::Timing;
    TProgress::Timing = {300, 50};
    bool done = false, shownAtFirst = true;
    QTimer::singleShot(50, [&] {
        shownAtFirst = TProgress::Current() && TProgress::Current()->Shown();
        ClickAndType(Window.get());
    });
    QTimer::singleShot(150, [&] {
        // still in the queue when the wait ends
        const QPointF at = Window->rect().center();
        QCoreApplication::postEvent(Window->windowHandle(), new QMouseEvent(QEvent::MouseButtonPress, at,
                                                                            Window->mapToGlobal(at), Qt::LeftButton,
                                                                            Qt::LeftButton, {}));
        QCoreApplication::postEvent(Window->windowHandle(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Y, {}, "y"));
        done = true;
    });
    EXPECT_TRUE(OPCWaitFor(QStringLiteral("Подключение к OPC UA"), [&] { return done; }));
    EXPECT_FALSE(shownAtFirst);
    EXPECT_FALSE(ProgressBusy());
    QCoreApplication::processEvents();
    EXPECT_EQ(reached.Count, 0);
    ClickAndType(Window.get());
    EXPECT_EQ(reached.Count, 2);   // over: input reaches the window again
    reached.Count = 0;

    // A wait that is never answered: "Отмена" gives it up.
    bool cancelShown = false;
    QTimer::singleShot(500, [&] {
        TProgress *p = TProgress::Current();
        if (!p || !p->Shown()) return;
        auto *cancel = p->Dialog()->findChild<QPushButton *>();
        if (!cancel) return;
        cancelShown = cancel->text() == "Отмена";
        ClickAndType(Window.get());   // held off by the shown dialog as well
        QTest::mouseClick(p->Dialog()->windowHandle(), Qt::LeftButton, {},
                          cancel->mapTo(p->Dialog(), cancel->rect().center()));
    });
    auto watchdog = [] {
        if (TProgress *p = TProgress::Current()) p->Cancel();   // only when the test failed
    };
    QTimer::singleShot(10000, watchdog);
    EXPECT_FALSE(OPCWaitFor(QStringLiteral("Подключение к OPC UA"), [] { return false; }));
    EXPECT_TRUE(cancelShown);
    // Closed while it waits: the close gives the wait up and comes after it.
    bool visibleAfterClose = false;
    QTimer::singleShot(100, [&] {
        Window->close();
        visibleAfterClose = Window->isVisible() && Window->ClosePending();
    });
    QTimer::singleShot(10000, watchdog);
    EXPECT_FALSE(OPCWaitFor(QStringLiteral("Подключение к OPC UA"), [] { return false; }));
    TProgress::Timing = oldTiming;
    EXPECT_TRUE(visibleAfterClose);
    EXPECT_EQ(reached.Count, 0);
    for (int i = 0; i < 200 && Window->isVisible(); ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    EXPECT_FALSE(Window->isVisible());
    EXPECT_FALSE(Window->ClosePending());
}

namespace {

// A secret service that answers every request LateMs later; just before it answers, Before
// runs (input that is still queued when the wait ends).
class SecretStoreWaitTest : public DesktopTest {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        SecretStore::ResetForTests();
        SecretStore::SetServiceForTests([this](SecretStore::TJobKind AKind, const QString &, const QString &,
                                               std::function<void(SecretStore::TJobResult, const QString &)> AAnswer) {
            if (AKind == SecretStore::TJobKind::Write) ++Writes;
            QTimer::singleShot(LateMs, [this, AAnswer] {
                if (Before) Before();
                AAnswer(SecretStore::TJobResult::Ok, QString());
            });
        });
    }
    void TearDown() override
    {
        DesktopTest::TearDown();
        SecretStore::SetServiceForTests({});
        SecretStore::ResetForTests();
    }
    void PostInput()
    {
        const QPointF at = Window->rect().center();
        QCoreApplication::postEvent(Window->windowHandle(), new QMouseEvent(QEvent::MouseButtonPress, at,
                                                                            Window->mapToGlobal(at), Qt::LeftButton,
                                                                            Qt::LeftButton, {}));
        QCoreApplication::postEvent(Window->windowHandle(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Y, {}, "y"));
    }

    static constexpr int LateMs = 300;
    int Writes = 0;
    std::function<void()> Before;
};

}  // namespace

// The secret store's wait at a save of a project with an OPC user: the user's clicks and keys
// sent to the window meanwhile are dropped, also those still queued when it ends; a close
// during it (the close button, a logout) comes after it, asked once. A close during the save
// that the close's own question started is that close.
TEST_F(SecretStoreWaitTest, ClicksAndACloseDuringItsWait)
{
    enum TRoad { rCloseButton, rLogout };
    for (const TRoad road : {rCloseButton, rLogout}) {
        SCOPED_TRACE(road == rLogout ? "logout" : "close button");
        Window.reset();
        CurrentProject->Clear();
        Create();
        CurrentProject->NewInstallation("Установка 1");
        Window->Acq.OPCParams.Host = "plc1";
        Window->Acq.OPCParams.User = "operator";
        Window->Acq.OPCParams.Password = "Pa55-word";
        Window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
        TInputCount reached;
        Window->windowHandle()->installEventFilter(&reached);
        Writes = 0;

        struct TAsked {
            QString Text;
            bool InWait;
        };
        QList<TAsked> asked;
        QMessageBox::StandardButton closeAnswer = QMessageBox::No;
        const QString file = Dir.filePath("plant.mrx");
        SetPromptHandler([&](const TPromptRequest &ARequest) {
            TPromptAnswer a;
            a.FileName = file;
            if (ARequest.Kind != TPromptRequest::pkMessage) return a;
            asked.append({ARequest.Text, TUserInputGuard::Active()});
            a.Button = closeAnswer;
            return a;
        });
        auto requestClose = [&] {
            if (road == rLogout) QApplication::closeAllWindows();
            else Window->close();
        };

        bool heldOff = false, visibleAfterClose = false;
        QTimer::singleShot(100, [&] {
            heldOff = TUserInputGuard::Active();
            ClickAndType(Window.get());
            requestClose();
            visibleAfterClose = Window->isVisible() && Window->ClosePending();
        });
        Before = [&] { PostInput(); };
        ASSERT_TRUE(Window->SaveProjectAs());
        Before = {};
        EXPECT_EQ(Writes, 1);
        EXPECT_TRUE(heldOff);
        EXPECT_TRUE(visibleAfterClose);
        QCoreApplication::processEvents();
        EXPECT_EQ(reached.Count, 0);
        for (int i = 0; i < 200 && Window->isVisible(); ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(10);
        }
        EXPECT_FALSE(Window->isVisible());
        EXPECT_FALSE(Window->ClosePending());
        ASSERT_EQ(asked.size(), 1);
        EXPECT_EQ(asked[0].Text, "Сохранить изменения в проекте перед выходом?");
        EXPECT_FALSE(asked[0].InWait);

        // Shown again: the close's question answered "Да" saves, and a second close during
        // that save's wait is the same close.
        Window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
        asked.clear();
        closeAnswer = QMessageBox::Yes;
        QTimer::singleShot(100, requestClose);
        EXPECT_TRUE(Window->close());
        EXPECT_EQ(Writes, 2);
        EXPECT_FALSE(Window->isVisible());
        for (int i = 0; i < 30; ++i) {   // several turns of the close's retry
            QCoreApplication::processEvents();
            QThread::msleep(10);
        }
        EXPECT_EQ(asked.size(), 1);
        EXPECT_EQ(Writes, 2);
        EXPECT_FALSE(Window->ClosePending());
    }
}
