// The main window's close: a save that fails keeps the window and the project; the warning
// about polls waiting for the store names only what the store still refuses; the exit stores
// the answer to the poll on its way and what waited, after the window is gone.
#include "desktop_acquisition_drive.h"
#include "desktop_fixture.h"
#include "opcua_test_server.h"
#include "store/uDatabase.h"
#include "tcp_proxy.h"
#include "tests/store/fault_vfs.h"
#include "ui/uTreeController.h"
#include <QAction>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>

namespace {

const QString kSaveQuestion = QStringLiteral("Сохранить изменения в проекте перед выходом?");

class CloseTest : public DesktopTest {
protected:
    // From here on each prompt gets the next of Buttons (Cancel when none is left), a save
    // dialog FileName.
    void AnswerInTurn()
    {
        SetPromptHandler([this](const TPromptRequest &ARequest) {
            Prompts.append(ARequest);
            TPromptAnswer a;
            a.Button = Buttons.isEmpty() ? QMessageBox::Cancel : Buttons.takeFirst();
            if (ARequest.Kind == TPromptRequest::pkSaveFile) a.FileName = FileName;
            return a;
        });
    }
    QList<QMessageBox::StandardButton> Buttons;
    QString FileName;
};

// "Да" at the save question and the save fails (the project's folder is gone): the window stays
// with the project as it was, the error is shown, and the next close asks again.
TEST_F(CloseTest, AFailedSaveKeepsTheWindowAndAsksAgain)
{
    struct TCase {
        const char *Name;
        bool Named;   // the project has a file name (Save), or not (Save As)
    };
    for (const TCase &k : {TCase{"save", true}, TCase{"save as", false}}) {
        SCOPED_TRACE(k.Name);
        Create();
        Window->show();
        CurrentProject->NewInstallation("Установка 1")->AddTagConfig("FIC101");
        const QString gone = Dir.filePath(QStringLiteral("нет такой папки/проект.mrx"));
        if (k.Named) Window->ProjectFileName = gone;
        Buttons = {QMessageBox::Yes};
        FileName = gone;
        AnswerInTurn();
        Prompts.clear();

        EXPECT_FALSE(Window->close());
        EXPECT_TRUE(Window->isVisible());
        ASSERT_GE(Prompts.size(), 2);
        EXPECT_EQ(Prompts.first().Text, kSaveQuestion);
        const TPromptRequest &box = Prompts.last();
        EXPECT_EQ(box.Kind, TPromptRequest::pkMessage);
        EXPECT_EQ(box.Icon, QMessageBox::Critical);
        EXPECT_TRUE(box.Text.startsWith(QStringLiteral("Не удалось сохранить проект: "))) << box.Text.toStdString();
        EXPECT_EQ(Prompts.size(), k.Named ? 2 : 3);   // Save As asked for the file first
        EXPECT_EQ(Window->ProjectFileName, k.Named ? gone : QString());
        ASSERT_EQ(CurrentProject->Installations.size(), 1u);
        EXPECT_EQ(CurrentProject->Installations[0]->Name, "Установка 1");
        EXPECT_FALSE(QFileInfo::exists(gone));
        EXPECT_TRUE(HistoryDB->Opened());

        // Asked again; "Нет" closes.
        Prompts.clear();
        Buttons = {QMessageBox::No};
        EXPECT_TRUE(Window->close());
        ASSERT_EQ(Prompts.size(), 1);
        EXPECT_EQ(Prompts[0].Text, kSaveQuestion);
        Window.reset();
        CurrentProject->Clear();
    }
}

// Polls that waited through an outage the store is over by the close: nothing is said about
// them, and the exit stores every one (a backlog longer than the close's own try too).
// "Да" at the save question on a project without a name: only the user's own Cancel of the
// Save As dialog closes the window; a Save As that refuses the name picked (the open history
// file) or cannot open its database keeps it, with the project unsaved and asked for again.
TEST_F(CloseTest, OnlyTheUsersCancelOfSaveAsClosesTheWindow)
{
    enum class TPick { Cancel, HistoryFile, FolderDatabase };
    struct TCase {
        const char *Name;
        TPick Pick;
        bool Closes;
        const char *Warning;   // the start of the box Save As shows, if any
    };
    const TCase cases[] = {
        {"cancel", TPick::Cancel, true, nullptr},
        {"open history file", TPick::HistoryFile, false, "Это файл открытой базы истории"},
        {"folder database", TPick::FolderDatabase, false, "Не удалось открыть базу данных проекта "},
    };
    for (const TCase &k : cases) {
        SCOPED_TRACE(k.Name);
        Create();
        Window->show();
        CurrentProject->NewInstallation("Установка 1")->AddTagConfig("FIC101");
        const QString history = HistoryDB->DbFileName();
        const QString project = Dir.filePath("p.mrx");
        FileName = k.Pick == TPick::Cancel ? QString() : k.Pick == TPick::HistoryFile ? history : project;
        if (k.Pick == TPick::FolderDatabase) {
            ASSERT_TRUE(QDir().mkpath(TfMain::ProjectDBPath(project)));
        }
        Buttons = {QMessageBox::Yes};
        AnswerInTurn();
        Prompts.clear();

        EXPECT_EQ(Window->close(), k.Closes);
        ASSERT_GE(Prompts.size(), 2);
        EXPECT_EQ(Prompts[0].Text, kSaveQuestion);
        EXPECT_EQ(Prompts[1].Kind, TPromptRequest::pkSaveFile);
        if (k.Warning) {
            ASSERT_EQ(Prompts.size(), 3);
            EXPECT_TRUE(Prompts[2].Text.startsWith(QString::fromUtf8(k.Warning))) << Prompts[2].Text.toStdString();
            EXPECT_TRUE(Window->isVisible());
            EXPECT_TRUE(Window->ProjectFileName.isEmpty());
            EXPECT_FALSE(QFileInfo::exists(project));
            EXPECT_EQ(HistoryDB->DbFileName(), history);
            // Asked again; "Нет" closes.
            Prompts.clear();
            Buttons = {QMessageBox::No};
            EXPECT_TRUE(Window->close());
            ASSERT_EQ(Prompts.size(), 1);
            EXPECT_EQ(Prompts[0].Text, kSaveQuestion);
        } else {
            EXPECT_EQ(Prompts.size(), 2);
        }
        Window.reset();
        CurrentProject->Clear();
        QDir(TfMain::ProjectDBPath(project)).removeRecursively();
    }
}

TEST_F(CloseTest, AfterAHealedOutageTheCloseWarnsOfNothingAndTheExitStoresAll)
{
    for (const int polls : {5, 3000}) {
        SCOPED_TRACE(polls);
        TFaultVfsScope fault;
        Create();
        Window->show();
        const QString db = HistoryDB->DbFileName();
        fault.Fail(SQLITE_FULL);
        const TDateTime t0 = EncodeDateTime(2026, 12, 1, 10);
        for (int i = 0; i < polls; ++i) {
            THistoryPoll poll;
            poll.Rows.append({"FIC101", QString(), t0 + i / 86400.0, 1, 2, 3});
            Window->Acq.HistoryWriter.Write(HistoryDB, poll);
        }
        ASSERT_EQ(Window->Acq.HistoryWriter.Pending(), polls);
        fault.Heal();
        Prompts.clear();

        EXPECT_TRUE(Window->close());
        EXPECT_TRUE(Prompts.isEmpty()) << (Prompts.isEmpty() ? "" : Prompts[0].Text.toStdString());
        EXPECT_FALSE(Window->isVisible());
        Window->FinishAfterClose();
        EXPECT_FALSE(HistoryDB->Opened());
        EXPECT_EQ(Window->Acq.HistoryWriter.Pending(), 0);
        EXPECT_EQ(SqliteCount(db, "SELECT COUNT(*) FROM pid_data"), polls);
        EXPECT_FALSE(LogText().contains(QStringLiteral("потеряны"))) << LogText().toStdString();
        Window.reset();
    }
}

// A close after an outage of the store whose backlog brought the log to its hard limit, on a
// disk whose syncs take 3 s: the checkpoint thread holds the poll writes while it folds, longer
// than any wait of the close's. Held polls are not refused: the close warns of nothing, and the
// exit, which waits for that thread anyway, ends it first and stores every poll.
TEST_F(CloseTest, PollsTheCheckpointThreadHoldsAtTheCloseAreAllStored)
{
    TFaultVfsScope fault;
    Create();
    Window->show();
    const QString db = HistoryDB->DbFileName();
    THistoryWriter &w = Window->Acq.HistoryWriter;
    const TDateTime t0 = EncodeDateTime(2026, 12, 1, 10);
    int polls = 0;
    auto poll = [&] {
        THistoryPoll p;
        p.Rows.append({"FIC101", QString(), t0 + polls++ / 86400.0, 1, 2, 3});
        w.Write(HistoryDB, p);
    };
    fault.Fail(SQLITE_FULL);
    while (polls < 3000) poll();
    fault.Heal();
    fault.SlowSyncs(3000);
    // The backlog's catch-up, poll after poll, outruns the thread's fold to the log's limit.
    while (!w.HeldByCheckpoint() && polls < 20000) poll();
    ASSERT_TRUE(w.HeldByCheckpoint());
    ASSERT_GT(w.Pending(), 0);
    RecordProperty("polls held at the close", w.Pending());
    Prompts.clear();

    EXPECT_TRUE(Window->close());
    EXPECT_TRUE(Prompts.isEmpty()) << (Prompts.isEmpty() ? "" : Prompts[0].Text.toStdString());
    Window->FinishAfterClose();
    EXPECT_FALSE(HistoryDB->Opened());
    EXPECT_EQ(w.Pending(), 0);
    fault.SlowSyncs(0);
    EXPECT_EQ(SqliteCount(db, "SELECT COUNT(*) FROM pid_data"), polls);
    EXPECT_FALSE(LogText().contains(QStringLiteral("потеряны"))) << LogText().toStdString();
}

// A store that still refuses at the close: the warning counts what waits, and "Да" gives it up
// at the exit, named in the log.
TEST_F(CloseTest, AStoreStillRefusingIsWarnedOfAndTheExitNamesTheLoss)
{
    TFaultVfsScope fault;
    Create();
    Window->show();
    const QString db = HistoryDB->DbFileName();
    fault.Fail(SQLITE_FULL);
    for (int i = 0; i < 4; ++i) {
        THistoryPoll poll;
        poll.Rows.append({"FIC101", QString(), EncodeDateTime(2026, 12, 1, 10) + i / 86400.0, 1, 2, 3});
        Window->Acq.HistoryWriter.Write(HistoryDB, poll);
    }
    Prompts.clear();
    NextAnswer = QMessageBox::Yes;
    EXPECT_TRUE(Window->close());
    ASSERT_EQ(Prompts.size(), 1);
    EXPECT_EQ(Prompts[0].Text,
              "В памяти остаются не записанные в БД опросы: 4. При выходе они будут потеряны. Выйти?");
    Window->FinishAfterClose();
    EXPECT_TRUE(LogText().contains(QStringLiteral("Не записаны в БД и потеряны при закрытии программы: 4 опросов")))
        << LogText().toStdString();
    fault.Heal();
    EXPECT_EQ(SqliteCount(db, "SELECT COUNT(*) FROM pid_data"), 0);
}

// Runs the event loop until ADone holds, AMs at most.
bool SpinUntil(int AMs, const std::function<bool()> &ADone)
{
    QElapsedTimer t;
    t.start();
    while (!ADone() && t.elapsed() < AMs) QTest::qWait(20);
    return ADone();
}

// Acquisition in the window against the node-opcua test server through a relay that can slow
// the link down.
class CloseAcquisition : public CloseTest {
protected:
    void SetUp() override
    {
        CloseTest::SetUp();
        QString err;
        ASSERT_TRUE(Server.Start(err)) << err.toStdString();
        ASSERT_TRUE(Proxy.Start(Server.Port));
        Create();
        Window->show();
        CurrentProject->NewInstallation("U1")->AddTagConfig("L1");
        Window->TreeCtrl->RebuildTree();
        Drive.Port = [this] { return Proxy.Port(); };
        Drive.Install(Window.get());
    }
    void TearDown() override
    {
        Window.reset();
        CloseTest::TearDown();
    }

    TOPCUATestServer Server;
    TTcpProxy Proxy;
    TDrivenDialogs Drive;
};

// The close while a poll is on its way: the window goes at once, and its answer reaches the
// store before the store is closed.
TEST_F(CloseAcquisition, TheLastPollBeforeTheCloseIsStored)
{
    Window->OPCConnectAction->trigger();
    ASSERT_TRUE(OPCClient && OPCClient->State == osConnected) << LogText().toStdString();
    Window->DefineLinksAction->trigger();
    ASSERT_FALSE(Window->Acq.ActiveBindings.isEmpty()) << LogText().toStdString();
    Window->StartButton->click();
    ASSERT_TRUE(Window->Acq.Running) << LogText().toStdString();
    const QString db = HistoryDB->DbFileName();
    const auto rows = [&] { return SqliteCount(db, "SELECT COUNT(*) FROM pid_data WHERE tag_name = 'L1'"); };
    ASSERT_TRUE(SpinUntil(20000, [&] { return rows() >= 3; })) << LogText().toStdString();

    // Every answer now takes a while: one is on its way at the close.
    Proxy.SetDelayMs(300);
    ASSERT_TRUE(SpinUntil(5000, [&] { return OPCClient->PollPending(); }));
    NextAnswer = QMessageBox::No;
    Prompts.clear();
    EXPECT_TRUE(Window->close());
    EXPECT_FALSE(Window->isVisible());
    ASSERT_EQ(Prompts.size(), 1);
    EXPECT_EQ(Prompts[0].Text, kSaveQuestion);
    ASSERT_TRUE(OPCClient->PollPending());
    const qint64 atClose = rows();

    Window->FinishAfterClose();
    EXPECT_FALSE(HistoryDB->Opened());
    EXPECT_EQ(rows(), atClose + 1) << LogText().toStdString();
    // No poll after it.
    QTest::qWait(500);
    EXPECT_EQ(rows(), atClose + 1);
}

// The close while no poll is on its way waits for nothing.
TEST_F(CloseAcquisition, WithNoPollOnItsWayTheExitWaitsForNothing)
{
    Window->OPCConnectAction->trigger();
    ASSERT_TRUE(OPCClient && OPCClient->State == osConnected) << LogText().toStdString();
    Window->DefineLinksAction->trigger();
    Window->StartButton->click();
    ASSERT_TRUE(Window->Acq.Running);
    const QString db = HistoryDB->DbFileName();
    const auto rows = [&] { return SqliteCount(db, "SELECT COUNT(*) FROM pid_data WHERE tag_name = 'L1'"); };
    ASSERT_TRUE(SpinUntil(20000, [&] { return rows() >= 2; })) << LogText().toStdString();
    // "■ Останов", its poll answered: the close that follows has nothing on its way.
    Window->StartButton->click();
    ASSERT_TRUE(SpinUntil(5000, [&] { return !OPCClient->PollPending(); }));
    QTest::qWait(100);
    const qint64 stopped = rows();
    NextAnswer = QMessageBox::No;
    EXPECT_TRUE(Window->close());
    EXPECT_FALSE(Window->Acquisition->LastPollOnItsWay());
    Window->FinishAfterClose();
    EXPECT_FALSE(HistoryDB->Opened());
    EXPECT_EQ(rows(), stopped);
}

} // namespace
