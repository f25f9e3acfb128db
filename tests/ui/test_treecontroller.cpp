/*
 * Exercises the tree controller on a real tree widget, with a host state whose callbacks record
 * their names, senders, log lines and errors, so each test can check what the controller told the
 * main window. Tests fill the global current project, call RebuildTree, then use clicks, right
 * clicks or TreePopup and compare the nodes, the host's selected variables, current tag and log,
 * and the menu's captions. SetUp must run SetupTree before any test acts, and TearDown empties the
 * shared project and OPC client so each test starts from the same global state.
 */
#include "ui/uTreeController.h"
#include "model/uMainWindowState.h"
#include "model/uProjectData.h"
#include "opc/uOPCDialog.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <stdexcept>

// Readable failures.
void PrintTo(const QString &AText, std::ostream *AOut) { *AOut << '"' << AText.toStdString() << '"'; }

namespace {
// A client that only reports a state, for the root caption.
class TStateOnlyClient : public TOPCClientBase {
public:
    // Every override does nothing; tests only set the inherited State before handing the client to
    // ReplaceOPCClient.
    bool Connect(const TOPCConnectionParams &) override { return true; }
    void Disconnect() override {}
    void Poll() override {}
    void AddTag(const QString &) override {}
    void RemoveTag(const QString &) override {}
    bool Browse(QStringList &) override { return false; }
    bool SetTags(const QStringList &, QString &) override { return true; }
};

// A 32x32 single-colour icon lets a test sample one pixel to tell which of the two icons a node
// carries: blue for index 0, red for index 1.
QIcon SolidIcon(const QColor &AColor)
{
    QPixmap p(32, 32);
    p.fill(AColor);
    return QIcon(p);
}

// The main window's share of the state and what the tree told it.
struct TTreeHost : TMainWindowState {
    // Messages from the log sink, in order; tests read the last one after each toggle.
    QStringList Log;
    QStringList Errors;
    QStringList Calls;               // callback names in call order
    // The sender given to each Named callback, kept in step with Calls; for menu commands this is
    // the triggered QAction.
    QList<void *> Senders;
    // Installations passed to the installation-click callback, which also appends its own name to
    // Calls.
    QList<TInstallation *> Clicked;
    // Returned by the server-name callback; the root caption uses it only while a connected client
    // is present and the name is not blank.
    QString ServerName;
};

struct TreeFixture : ::testing::Test {
    TTreeHost host;
    QWidget window;
    QTreeWidget *tree = nullptr;
    std::unique_ptr<TTreeController> ctrl;

    // Builds a callback that appends AName to Calls and the sender to Senders. AName must be a
    // string literal, because the lambda keeps only the pointer and runs long after this returns.
    TNotifyEvent Named(const char *AName)
    {
        return [this, AName](void *ASender) {
            host.Calls << QString::fromLatin1(AName);
            host.Senders << ASender;
        };
    }

    // The controller gets two icons (containers, variables), the host's state, log and error
    // sinks, the server-name getter and one recording callback per command; the argument after the
    // log sink is left as an empty TLogProc.
    void SetUp() override
    {
        // Clearing first keeps anything a previous test left in the global project from showing
        // under the root.
        CurrentProject->Clear();
        tree = new QTreeWidget(&window);
        // Both are 600 pixels tall so the few rows leave empty space at the bottom of the
        // viewport, which the empty-space tests rely on.
        tree->resize(300, 600);
        window.resize(300, 600);
        ctrl = std::make_unique<TTreeController>(
            &window, tree, QList<QIcon>{SolidIcon(Qt::blue), SolidIcon(Qt::red)}, &host.State,
            [this](const QString &AMsg) { host.Log << AMsg; }, TLogProc(),
            [this](const QString &AMsg) { host.Errors << AMsg; }, [this] { return host.ServerName; },
            Named("SelectionChange"),
            [this](TInstallation *AInst) { host.Clicked << AInst; host.Calls << "InstallationClick"; },
            Named("RebuildBindings"), Named("RebuildErrorsList"), Named("AddInstallation"),
            Named("RenameInstallation"), Named("DeleteInstallation"), Named("AddObject"),
            Named("EditAttributes"), Named("RenameObject"), Named("DeleteObject"));
        // The window's designed click handler forwards every click.
        QObject::connect(tree, &QTreeWidget::itemClicked, [this] { ctrl->NodeClick(); });
        // Creates the root node and the popup menu; the first test checks both before any rebuild.
        ctrl->SetupTree();
    }

    void TearDown() override
    {
        // Releases the controller, then empties the shared project and removes any client a test
        // installed, so later tests see no leftovers.
        ctrl.reset();
        CurrentProject->Clear();
        ReplaceOPCClient(nullptr);
    }

    // A (X with gains and mode bound, Y), B (Z).
    void BuildProject()
    {
        // TIC101 gets four bound extras, of which only Mod becomes a variable node because the
        // exact gain keys are left out. Calls and Senders are cleared after the rebuild so tests
        // see only what their own actions cause.
        TInstallation *a = CurrentProject->NewInstallation(QStringLiteral("Котельная"));
        TTagConfig *x = a->AddTagConfig(QStringLiteral("TIC101"));
        for (const char *n : {"KP", "KI", "KD", "Mod"}) x->SetExtra(n, QStringLiteral("ns=2;s=%1").arg(n));
        a->AddTagConfig(QStringLiteral("FIC2"));
        CurrentProject->NewInstallation(QStringLiteral("B"))->AddTagConfig(QStringLiteral("Z"));
        ctrl->RebuildTree();
        host.Calls.clear();
        host.Senders.clear();
    }

    // Returns the first node at any depth whose column-0 text matches exactly, or null; texts in
    // these projects are unique, so the first match is the node.
    QTreeWidgetItem *Node(const QString &AText) const
    {
        const auto found = tree->findItems(AText, Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.first();
    }

    void Show()
    {
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Clicks the centre of the node's row, so the tree selects it and emits itemClicked, which the
    // SetUp connection turns into NodeClick; the row must be on screen, so tests call Show first.
    void Click(QTreeWidgetItem *ANode)
    {
        ASSERT_NE(ANode, nullptr);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(ANode).center());
    }

    // A right press and the context-menu event the platform makes of it.
    void RightClick(const QPoint &APos)
    {
        // The synthetic right press only changes the selection; the event sent next carries both
        // the viewport point and its global position so the tree's context-menu handling can open
        // the menu there.
        QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, APos);
        QContextMenuEvent ev(QContextMenuEvent::Mouse, APos, tree->viewport()->mapToGlobal(APos));
        QApplication::sendEvent(tree->viewport(), &ev);
    }

    QStringList ChildTexts(const QTreeWidgetItem *ANode) const
    {
        QStringList r;
        for (int i = 0; i < ANode->childCount(); ++i) r << ANode->child(i)->text(0);
        return r;
    }

    QStringList MenuCaptions() const
    {
        QStringList r;
        // Separators are written as "-" so a test can check where they fall between commands.
        for (QAction *a : ctrl->PopupMenu->actions()) r << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return r;
    }
};
} // namespace

// Before any rebuild only the root exists; afterwards installations, objects and variables appear
// in project order, each node giving back its model pointer.
TEST_F(TreeFixture, SetupShowsTheRootOnlyAndARebuildShowsTheProject)
{
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "Movrix");
    EXPECT_EQ(tree->topLevelItem(0)->childCount(), 0);
    EXPECT_EQ(tree->editTriggers(), QAbstractItemView::NoEditTriggers);
    ASSERT_NE(ctrl->PopupMenu, nullptr);
    EXPECT_EQ(ctrl->PopupMenu->parent(), &window);

    TInstallation *a = CurrentProject->NewInstallation(QStringLiteral("Котельная"));
    TTagConfig *x = a->AddTagConfig(QStringLiteral("TIC101"));
    for (const char *n : {"KP", "KI", "KD", "Mod"}) x->SetExtra(n, QStringLiteral("ns=2;s=%1").arg(n));
    // Extras whose value is blank or empty count as unbound, so neither Blank nor Unbound appears
    // among the variables checked below.
    x->SetExtra("Blank", "  \t");
    x->SetExtra("Unbound", "");
    // Only the exact gain keys are left out (a file edited by hand can hold both spellings).
    x->Extras.push_back(std::make_unique<TTagExtraVar>("kp", "ns=2;s=kp"));
    TTagConfig *y = a->AddTagConfig(QStringLiteral("FIC2"));
    TInstallation *b = CurrentProject->NewInstallation(QStringLiteral("B"));
    ctrl->RebuildTree();

    // One rebuild calls the bindings and errors-list callbacks once each, in that order.
    EXPECT_EQ(host.Calls, (QStringList{"RebuildBindings", "RebuildErrorsList"}));
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem *root = tree->topLevelItem(0);
    EXPECT_EQ(ChildTexts(root), (QStringList{"Котельная", "B"}));
    EXPECT_EQ(TTreeController::NodeInstallation(root->child(0)), a);
    EXPECT_EQ(TTreeController::NodeInstallation(root->child(1)), b);
    QTreeWidgetItem *xNode = root->child(0)->child(0);
    EXPECT_EQ(ChildTexts(root->child(0)), (QStringList{"TIC101", "FIC2"}));
    EXPECT_EQ(TTreeController::NodeTagConfig(xNode), x);
    EXPECT_EQ(TTreeController::NodeTagConfig(root->child(0)->child(1)), y);
    EXPECT_EQ(TTreeController::NodeTagConfig(root->child(0)), nullptr);
    EXPECT_EQ(TTreeController::NodeInstallation(xNode), nullptr);
    // Every object gets PV, SV and MV, then its bound extras except the exact KP, KI and KD keys,
    // each prefixed with the object name and a dot.
    EXPECT_EQ(ChildTexts(xNode), (QStringList{"TIC101.PV", "TIC101.SV", "TIC101.MV", "TIC101.Mod", "TIC101.kp"}));
    EXPECT_EQ(ChildTexts(root->child(0)->child(1)), (QStringList{"FIC2.PV", "FIC2.SV", "FIC2.MV"}));
    EXPECT_EQ(root->child(1)->childCount(), 0);

    // Levels count from the root: root 0, installation 1, object 2, variable 3.
    EXPECT_EQ(TTreeController::NodeLevel(root), 0);
    EXPECT_EQ(TTreeController::NodeLevel(xNode->child(0)), 3);
    // Containers carry image 0, variables image 1.
    const auto colourOf = [](QTreeWidgetItem *n) { return n->icon(0).pixmap(32, 32).toImage().pixelColor(5, 5); };
    EXPECT_EQ(colourOf(root), QColor(Qt::blue));
    EXPECT_EQ(colourOf(xNode), QColor(Qt::blue));
    EXPECT_EQ(colourOf(xNode->child(3)), QColor(Qt::red));
    // Root, installation and object nodes are left expanded, so variables are visible without user
    // action.
    for (QTreeWidgetItem *n : {root, root->child(0), xNode}) EXPECT_TRUE(n->isExpanded());
    EXPECT_EQ(ctrl->SelectedNode(), nullptr);
}

// Although the rebuild drops an existing selection, it emits no itemSelectionChanged and leaves
// updates enabled afterwards.
TEST_F(TreeFixture, RebuildIsSilentTowardsTheTreeSignalsAndLeavesNothingSelected)
{
    BuildProject();
    Node("FIC2.SV")->setSelected(true);
    QSignalSpy changed(tree, &QTreeWidget::itemSelectionChanged);
    ctrl->RebuildTree();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(ctrl->SelectedNode(), nullptr);
    EXPECT_TRUE(tree->updatesEnabled());
}

TEST_F(TreeFixture, NoProjectShowsTheRootAndAnEmptyList)
{
    TProjectData *saved = CurrentProject;
    saved->NewInstallation("A")->AddTagConfig("X");
    CurrentProject = nullptr;
    ctrl->RebuildTree();
    QStringList list{"stale"};
    ctrl->InstallationTagList(list);
    // Restored before the checks so TearDown finds the project to clear even if an expectation
    // fails.
    CurrentProject = saved;
    EXPECT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->childCount(), 0);
    EXPECT_TRUE(list.isEmpty());
}

TEST_F(TreeFixture, RootCaptionShowsTheServerOnlyWhileConnected)
{
    struct Case { bool client; TOPCState state; const char *server; const char *caption; };
    const Case cases[] = {
        {false, osConnected, "Srv", "Movrix"},
        {true, osDisconnected, "Srv", "Movrix"},
        {true, osError, "Srv", "Movrix"},
        {true, osLinkLost, "Srv", "Movrix"},
        {true, osConnected, "  ", "Movrix"},
        {true, osConnected, "", "Movrix"},
        {true, osConnected, " Srv ", " Srv "},
    };
    // Each row installs a new client, or none, sets the server name and checks both RootCaption
    // and the root text after RefreshRootCaption. The name replaces the default caption only for a
    // connected client and a name with non-blank text, and it is then shown untrimmed, as " Srv "
    // shows.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.server);
        TStateOnlyClient *client = c.client ? new TStateOnlyClient : nullptr;
        if (client) client->State = c.state;
        ReplaceOPCClient(client);
        host.ServerName = QString::fromLatin1(c.server);
        EXPECT_EQ(ctrl->RootCaption(), c.caption);
        ctrl->RefreshRootCaption();
        EXPECT_EQ(tree->topLevelItem(0)->text(0), c.caption);
    }
    // With no server-name getter at all the default caption is used.
    ctrl->GetServerName = nullptr;
    EXPECT_EQ(ctrl->RootCaption(), "Movrix");
}

TEST_F(TreeFixture, ClickingAnObjectSwitchesAllItsVariablesAndMakesItCurrent)
{
    BuildProject();
    Show();
    host.SelectedVars = QStringList{"tic101.sv", "Other.PV"};   // the list compares without case
    Click(Node("TIC101"));
    EXPECT_EQ(host.CurrentTag, "TIC101");
    // SV was already listed as tic101.sv, so only the three missing names are appended; with some
    // variables on but not all, the click turns all of them on.
    EXPECT_EQ(host.SelectedVars, (QStringList{"tic101.sv", "Other.PV", "TIC101.PV", "TIC101.MV", "TIC101.Mod"}));
    EXPECT_EQ(host.Log.last(), "TIC101 — все переменные включены");
    EXPECT_TRUE(host.Calls.contains("SelectionChange"));

    // Clearing CurrentTag shows that the second click sets it again; since all four variables are
    // now listed, this click removes every TIC101 name, matching without case.
    host.CurrentTag.clear();
    Click(Node("TIC101"));
    EXPECT_EQ(host.CurrentTag, "TIC101");
    EXPECT_EQ(host.SelectedVars, (QStringList{"Other.PV"}));
    EXPECT_EQ(host.Log.last(), "TIC101 — все переменные отключены");
}

TEST_F(TreeFixture, ClickingAVariableTogglesOnlyIt)
{
    BuildProject();
    Show();
    host.CurrentTag = "FIC2";
    // The variable's object is not FIC2, yet a variable click toggles only its own name and leaves
    // CurrentTag alone.
    Click(Node("TIC101.Mod"));
    EXPECT_EQ(host.SelectedVars, (QStringList{"TIC101.Mod"}));
    EXPECT_EQ(host.Log.last(), "TIC101.Mod включена");
    EXPECT_EQ(host.CurrentTag, "FIC2");
    EXPECT_TRUE(host.Calls.contains("SelectionChange"));

    host.SelectedVars << "x" << "tic101.mod";   // listed twice in other case: both go
    Click(Node("TIC101.Mod"));
    EXPECT_EQ(host.SelectedVars, (QStringList{"x"}));
    EXPECT_EQ(host.Log.last(), "TIC101.Mod отключена");
}

// An installation click calls only the installation callback with its model pointer; a click on
// the root calls nothing.
TEST_F(TreeFixture, ClickingAnInstallationOnlyHandsItOver)
{
    BuildProject();
    Show();
    Click(Node("B"));
    EXPECT_EQ(host.Calls, (QStringList{"InstallationClick"}));
    ASSERT_EQ(host.Clicked.size(), 1);
    EXPECT_EQ(host.Clicked.first(), CurrentProject->Installations[1].get());
    EXPECT_TRUE(host.SelectedVars.isEmpty());
    EXPECT_TRUE(host.CurrentTag.isEmpty());
    EXPECT_TRUE(host.Log.isEmpty());

    host.Calls.clear();
    Click(tree->topLevelItem(0));
    EXPECT_TRUE(host.Calls.isEmpty());
    EXPECT_TRUE(host.SelectedVars.isEmpty());
}

TEST_F(TreeFixture, PressOnEmptySpaceClearsTheSelectionAndTheMenuOffersOnlyAnInstallation)
{
    BuildProject();
    Show();
    Click(Node("FIC2"));
    ASSERT_EQ(ctrl->SelectedNode(), Node("FIC2"));
    const QStringList before = host.SelectedVars;
    // Five pixels above the bottom of a 600-pixel viewport lies below the last row, which the
    // assertion confirms.
    const QPoint empty(150, tree->viewport()->height() - 5);
    ASSERT_EQ(tree->itemAt(empty), nullptr);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, empty);
    EXPECT_EQ(ctrl->SelectedNode(), nullptr);
    ctrl->NodeClick();   // a click that follows does nothing
    EXPECT_EQ(host.SelectedVars, before);

    RightClick(empty);
    EXPECT_EQ(ctrl->SelectedNode(), nullptr);
    // With nothing selected the menu holds the single add-installation command and is shown.
    EXPECT_EQ(MenuCaptions(), (QStringList{"Добавить установку"}));
    EXPECT_TRUE(ctrl->PopupMenu->isVisible());
    ctrl->PopupMenu->hide();
}

TEST_F(TreeFixture, ContextMenuPerNodeKindCallsItsCommands)
{
    BuildProject();
    struct Case { const char *node; QStringList captions; QStringList calls; };
    const Case cases[] = {
        {nullptr, {"Добавить установку"}, {"AddInstallation"}},
        {"Movrix", {"Добавить установку"}, {"AddInstallation"}},
        {"B", {"Добавить объект", "-", "Переименовать", "Удалить установку"},
         {"AddObject", "RenameInstallation", "DeleteInstallation"}},
        {"Z", {"Редактировать атрибуты...", "Переименовать", "-", "Удалить объект"},
         {"EditAttributes", "RenameObject", "DeleteObject"}},
        {"Z.PV", {}, {}},
    };
    // TreePopup rebuilds the menu for whatever is selected without a mouse event; a variable node
    // gives an empty menu, and the root gives the same menu as nothing selected.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.node ? c.node : "none");
        tree->clearSelection();
        if (c.node) Node(QString::fromUtf8(c.node))->setSelected(true);
        ctrl->TreePopup();
        EXPECT_EQ(MenuCaptions(), c.captions);
        host.Calls.clear();
        host.Senders.clear();
        QList<void *> items;
        // Triggering each non-separator action in order must run exactly the case's callbacks,
        // each receiving its own action as sender.
        for (QAction *a : ctrl->PopupMenu->actions())
            if (!a->isSeparator()) {
                items << a;
                a->trigger();
            }
        EXPECT_EQ(host.Calls, c.calls);
        EXPECT_EQ(host.Senders, items);   // the sender is the menu item
    }
}

TEST_F(TreeFixture, MenuOnAVariableDoesNotOpen)
{
    BuildProject();
    Show();
    ctrl->TreePopup();
    ASSERT_FALSE(ctrl->PopupMenu->actions().isEmpty());   // items of an earlier opening
    Click(Node("Z.SV"));
    RightClick(tree->visualItemRect(Node("Z.SV")).center());
    // The items from the earlier opening are gone, so no command for the previous node is left
    // reachable, and the menu is not shown.
    EXPECT_TRUE(ctrl->PopupMenu->actions().isEmpty());
    EXPECT_FALSE(ctrl->PopupMenu->isVisible());
}

TEST_F(TreeFixture, AFailingCommandIsLoggedAndStaysInsideTheMenu)
{
    BuildProject();
    ctrl->OnAddInstallation = [](void *) { throw std::runtime_error("сбой"); };
    ctrl->TreePopup();
    ASSERT_EQ(ctrl->PopupMenu->actions().size(), 1);
    // The exception does not leave trigger; its message goes to the error sink instead.
    EXPECT_NO_THROW(ctrl->PopupMenu->actions().first()->trigger());
    EXPECT_EQ(host.Errors, (QStringList{"сбой"}));
}

TEST_F(TreeFixture, UnsetCallbacksAreSkipped)
{
    QTreeWidget bare;
    // Null window, no icons and every callback empty; the popup then takes the tree as its parent,
    // as the last check shows.
    TTreeController c(nullptr, &bare, {}, &host.State, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {});
    c.SetupTree();
    BuildProject();
    c.RebuildTree();
    bare.findItems("B", Qt::MatchExactly | Qt::MatchRecursive).first()->setSelected(true);
    EXPECT_NO_THROW(c.NodeClick());
    bare.clearSelection();
    bare.findItems("Z", Qt::MatchExactly | Qt::MatchRecursive).first()->setSelected(true);
    c.NodeClick();
    // Without any callbacks, an object click still switches all three of Z's variables on in the
    // shared state.
    EXPECT_EQ(host.SelectedVars, (QStringList{"Z.PV", "Z.SV", "Z.MV"}));
    c.TreePopup();
    for (QAction *a : c.PopupMenu->actions()) EXPECT_NO_THROW(a->trigger());
    EXPECT_EQ(c.PopupMenu->parent(), &bare);
}

TEST_F(TreeFixture, VariableColoursFollowTheSelectionList)
{
    BuildProject();
    Show();
    const QColor green(51, 204, 51), grey(170, 170, 170);
    host.SelectedVars = QStringList{"fic2.pv"};
    EXPECT_EQ(ctrl->NodeTextColor(Node("FIC2.PV")), green);
    EXPECT_EQ(ctrl->NodeTextColor(Node("FIC2.SV")), grey);
    // Root, installation and object nodes get an invalid colour, so the tree's default text colour
    // applies; only variables are coloured.
    for (const char *n : {"Movrix", "B", "FIC2"}) EXPECT_FALSE(ctrl->NodeTextColor(Node(n)).isValid()) << n;
    Node("FIC2.SV")->setSelected(true);
    // A selected variable uses the palette's highlighted-text colour instead of green or grey, so
    // it stays readable on the highlight.
    EXPECT_EQ(ctrl->NodeTextColor(Node("FIC2.SV")), tree->palette().color(QPalette::HighlightedText));
    tree->clearSelection();

    // What the screen shows: the green text appears in the row once the list changes and
    // the values are refreshed.
    const auto greenPixels = [&](const char *ANode) {
        const QRect r = tree->visualItemRect(Node(ANode));
        const QImage img = tree->viewport()->grab(r).toImage();
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                n += c.green() > 150 && c.red() < 120 && c.blue() < 120;
            }
        return n;
    };
    EXPECT_GT(greenPixels("FIC2.PV"), 0);
    EXPECT_EQ(greenPixels("FIC2.MV"), 0);
    host.SelectedVars << "FIC2.MV";
    // RefreshValues after changing the list, then processEvents so the repaint happens before the
    // row is grabbed.
    ctrl->RefreshValues();
    QApplication::processEvents();
    EXPECT_GT(greenPixels("FIC2.MV"), 0);
}

TEST_F(TreeFixture, InstallationTagListHasOneLinePerObject)
{
    BuildProject();
    QStringList list{"stale"};
    ctrl->InstallationTagList(list);
    // One "installation|object" line per object, in project order; the stale entry is replaced,
    // not kept.
    EXPECT_EQ(list, (QStringList{"Котельная|TIC101", "Котельная|FIC2", "B|Z"}));
    CurrentProject->Clear();
    CurrentProject->NewInstallation("Empty");
    // An installation with no objects adds no line, so the list ends up empty.
    ctrl->InstallationTagList(list);
    EXPECT_TRUE(list.isEmpty());
}
