// The tree's editing commands on a small project in a real main window: the dialogs are
// answered by the test, the names and texts checked as the user sees them.
#include "app/desktop.h"
#include "desktop_fixture.h"
#include "model/uProjectData.h"
#include "ui/uTreeController.h"
#include <QAction>
#include <QFile>
#include <QMenu>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

// One recorded call of the combo input dialog. The items are copied so tests can compare them
// after the dialog has returned, and a null item list is stored as an empty one.
struct TComboCall {
    QString Caption, Prompt;
    QStringList Items;
};

// Fixture holding a small project: "Unit A" with FIC101 and TIC102, and a Cyrillic-named
// installation with PIC201. The window's combo and attribute dialogs are replaced by recording
// lambdas, and tests reach nodes through their visible texts.
class TreeCommandsTest : public DesktopTest {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        // Text input answers too: the value typed, or a cancel.
        SetPromptHandler([this](const TPromptRequest &ARequest) {
            // Every prompt is stored before it is answered, so tests can check its kind, title,
            // text, icon and default value afterwards.
            Prompts.append(ARequest);
            TPromptAnswer a;
            // Text input gets Ok or Cancel, but NextInput is returned either way. A cancelled case
            // can therefore carry a real name, such as "Unit B", and still expect nothing to
            // change.
            if (ARequest.Kind == TPromptRequest::pkInputText) {
                a.Button = InputCancelled ? QMessageBox::Cancel : QMessageBox::Ok;
                a.Value = NextInput;
            } else {
                // Message boxes and questions all get NextAnswer, which tests set to Yes or No
                // before a command that asks for confirmation.
                a.Button = NextAnswer;
            }
            return a;
        });
        // The project is filled before Create(), so the window starts with it. The dialog hooks
        // are installed afterwards because they are members of Window.
        TInstallation *u1 = CurrentProject->NewInstallation("Unit A");
        u1->AddTagConfig("FIC101");
        u1->AddTagConfig("TIC102");
        CurrentProject->NewInstallation("Котельная")->AddTagConfig("PIC201");
        Create();
        Window->Dialogs.ComboInput = [this](QWidget *, const QString &ACaption, const QString &APrompt,
                                            const QStringList *AItems, QString &AValue) {
            // The recorded items are what the window offered, in its order. A null list and an
            // empty list both record as empty.
            ComboCalls.append({ACaption, APrompt, AItems ? *AItems : QStringList()});
            // A cancel or a blank answer returns false, as a dismissed dialog would. Otherwise the
            // trimming happens here, so "  Unit B " reaches the window as "Unit B".
            if (ComboCancelled || ComboAnswer.trimmed().isEmpty()) return false;
            AValue = ComboAnswer.trimmed();
            return true;
        };
        // Records which tag the window opened the dialog for and answers AttrConfirmed, without
        // editing any attribute.
        Window->Dialogs.EditTagAttributes = [this](QWidget *, TTagConfig *ATag) {
            AttrTags.append(ATag);
            return AttrConfirmed;
        };
        // The tree is rebuilt once the hooks are in place, so its nodes reflect the installations
        // added above.
        Window->TreeCtrl->RebuildTree();
    }

    // Selects the node reached by the texts below the root ("" for the root itself).
    void Select(const QStringList &APath)
    {
        // The walk starts at the single top-level item. Each path text picks the child whose
        // column-0 text matches exactly, and since the loop does not break, a duplicated text
        // selects the last match.
        QTreeWidgetItem *node = Window->TreeView2->topLevelItem(0);
        for (const QString &text : APath) {
            QTreeWidgetItem *next = nullptr;
            for (int i = 0; node && i < node->childCount(); ++i)
                if (node->child(i)->text(0) == text) next = node->child(i);
            // An unmatched text leaves node null, and the `node &&` guard keeps it null for every
            // later step.
            node = next;
        }
        // A failed ASSERT only returns from this helper, so the calling test carries on with
        // whatever item was current before.
        ASSERT_NE(node, nullptr) << APath.join('/').toStdString();
        // The window's commands act on the current item, which is how each test chooses the
        // command's target.
        Window->TreeView2->setCurrentItem(node);
    }

    // Same walk as Select but without the assertion: a path that is not found yields an empty
    // list.
    QStringList Children(const QStringList &APath) const
    {
        QTreeWidgetItem *node = Window->TreeView2->topLevelItem(0);
        for (const QString &text : APath) {
            QTreeWidgetItem *next = nullptr;
            for (int i = 0; node && i < node->childCount(); ++i)
                if (node->child(i)->text(0) == text) next = node->child(i);
            node = next;
        }
        QStringList r;
        for (int i = 0; node && i < node->childCount(); ++i) r << node->child(i)->text(0);
        return r;
    }

    // Reads the model, not the tree: one name per tag config in stored order. An unknown
    // installation gives an empty list, and comparing this with Children checks that the tree
    // matches the model.
    QStringList ObjectNames(const QString &AInstallation) const
    {
        QStringList r;
        if (TInstallation *i = CurrentProject->FindInstallation(AInstallation))
            for (const auto &t : i->TagConfigs) r << t->Variable->name();
        return r;
    }

    QStringList InstallationNames() const
    {
        QStringList r;
        for (const auto &i : CurrentProject->Installations) r << i->Name;
        return r;
    }

    // The messages shown, not the questions.
    QStringList Messages() const
    {
        QStringList r;
        for (const TPromptRequest &p : Prompts)
            if (p.Kind == TPromptRequest::pkMessage && p.Icon != QMessageBox::Question) r << p.Text;
        return r;
    }

    QStringList Questions() const
    {
        QStringList r;
        for (const TPromptRequest &p : Prompts)
            if (p.Kind == TPromptRequest::pkMessage && p.Icon == QMessageBox::Question) r << p.Text;
        return r;
    }

    // Writes tags.txt into the fixture's directory, where AddObject looks for names to suggest.
    // The file is closed when f goes out of scope.
    void WriteTagsFile(const QByteArray &AText)
    {
        QFile f(Dir.filePath("tags.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(AText);
    }

    // These answers and flags persist from one loop case to the next, so each looped test sets
    // them again per case.
    QVector<TComboCall> ComboCalls;
    QString ComboAnswer;
    bool ComboCancelled = false;
    QVector<TTagConfig *> AttrTags;
    bool AttrConfirmed = true;
    QString NextInput;
    bool InputCancelled = false;
};

// Expected refusal for a name containing "|" or "=". It is shared by the installation and object
// commands.
const QString kBadChars = QString::fromUtf8("Имя не может содержать символы «|» и «=».");

}  // namespace

// ---- installations ----

TEST_F(TreeCommandsTest, AddInstallationOffersTheNamesAndAddsANewOne)
{
    // An empty path selects the root, where adding an installation is allowed.
    Select({});
    ComboAnswer = "  Unit B ";
    Window->AddInstallation();
    ASSERT_EQ(ComboCalls.size(), 1);
    EXPECT_EQ(ComboCalls[0].Caption, QString::fromUtf8("Новая установка"));
    EXPECT_EQ(ComboCalls[0].Prompt, QString::fromUtf8("Имя установки:"));
    // The existing installations are offered in project order.
    EXPECT_EQ(ComboCalls[0].Items, QStringList({"Unit A", QString::fromUtf8("Котельная")}));
    EXPECT_EQ(InstallationNames(), QStringList({"Unit A", QString::fromUtf8("Котельная"), "Unit B"}));
    EXPECT_EQ(Children({}), InstallationNames());
    EXPECT_TRUE(LogText().contains(QString::fromUtf8("Добавлена установка: Unit B")));
    EXPECT_TRUE(Messages().isEmpty());

    // A full stop is refused: the errors tab names a tag "installation.tag".
    ComboAnswer = QString::fromUtf8("Уст. 3");
    // Prompts were not cleared, but the first addition showed no message, so exactly one message
    // is expected here.
    Window->AddInstallation();
    EXPECT_EQ(InstallationNames().last(), "Unit B");
    EXPECT_EQ(Messages(), QStringList(QString::fromUtf8("Имя установки не может содержать точку.")));
}

TEST_F(TreeCommandsTest, AddInstallationCancelledOrRefused)
{
    // A null message means one of two things: if the answer holds "|" or "=", the bad-characters
    // text is expected; otherwise no message at all. For example, "A|B" falls to kBadChars, while
    // "" and the cancelled "Unit B" expect silence.
    struct Case { const char *answer; bool cancel; const char *message; };
    // An empty answer makes the stub return false, so it behaves like a cancel. "unit a" and "UNIT
    // A" clash with "Unit A" because Latin case is ignored.
    const Case cases[] = {
        {"", false, nullptr},
        {"Unit B", true, nullptr},
        {"unit a", false, "Установка \"unit a\" уже существует."},
        {"UNIT A", false, "Установка \"UNIT A\" уже существует."},
        {"A|B", false, nullptr},
        {"A=B", false, nullptr},
        {"Уст. 3", false, "Имя установки не может содержать точку."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        // Clearing per case keeps Messages() to this case's own prompts.
        Prompts.clear();
        ComboAnswer = QString::fromUtf8(c.answer);
        ComboCancelled = c.cancel;
        // Log snapshot: a refused or cancelled addition must not write to the log.
        const QString log = LogText();
        Window->AddInstallation();
        EXPECT_EQ(InstallationNames(), QStringList({"Unit A", QString::fromUtf8("Котельная")}));
        EXPECT_EQ(LogText(), log);
        const QString answer = QString::fromUtf8(c.answer);
        if (c.message) EXPECT_EQ(Messages(), QStringList(QString::fromUtf8(c.message)));
        else if (answer.contains('|') || answer.contains('=')) EXPECT_EQ(Messages(), QStringList(kBadChars));
        else EXPECT_TRUE(Messages().isEmpty());
    }
    // Cyrillic letters are not folded: another case is another name.
    ComboCancelled = false;
    ComboAnswer = QString::fromUtf8("КОТЕЛЬНАЯ");
    Window->AddInstallation();
    // Three installations prove the upper-case Cyrillic name was added next to the existing one.
    EXPECT_EQ(InstallationNames().size(), 3u);
}

// Renaming uses the text input prompt. The prompt stub returns NextInput untrimmed, so the "Unit
// B" result shows the window trims it itself.
TEST_F(TreeCommandsTest, RenameInstallation)
{
    Select({"Unit A"});
    NextInput = " Unit B  ";
    Window->RenameInstallation();
    ASSERT_EQ(Prompts.size(), 1);
    EXPECT_EQ(Prompts[0].Kind, TPromptRequest::pkInputText);
    EXPECT_EQ(Prompts[0].Title, QString::fromUtf8("Переименовать"));
    EXPECT_EQ(Prompts[0].Text, QString::fromUtf8("Новое имя:"));
    // The prompt's default value is the current name.
    EXPECT_EQ(Prompts[0].Value, "Unit A");
    // The renamed installation keeps its place at index 0.
    EXPECT_EQ(InstallationNames(), QStringList({"Unit B", QString::fromUtf8("Котельная")}));
    EXPECT_EQ(Children({}), InstallationNames());
    // The objects go with it.
    EXPECT_EQ(Children({"Unit B"}), QStringList({"FIC101", "TIC102"}));
}

TEST_F(TreeCommandsTest, RenameInstallationRefusedOrNothingToDo)
{
    // Own name unchanged (" Unit A ") is a silent no-op, but the same name in other Latin case is
    // refused as existing. A Cyrillic name differing only in case is accepted.
    struct Case { const char *input; bool cancel; const char *message; };
    const Case cases[] = {
        {"Unit B", true, nullptr},                                              // cancelled: the default comes back
        {"   ", false, nullptr},                                                // blank
        {" Unit A ", false, nullptr},                                           // its own name
        {"UNIT A", false, "Установка \"UNIT A\" уже существует."},              // own name, other case
        {"котельная", false, nullptr},                                          // Cyrillic case counts
        {"A|B", false, nullptr},
        {"A=B", false, nullptr},
        {"Unit.A", false, "Имя установки не может содержать точку."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        // The Cyrillic case is another name and is renamed: start each case afresh.
        CurrentProject->Installations[0]->Name = "Unit A";
        Window->TreeCtrl->RebuildTree();
        Select({"Unit A"});
        Prompts.clear();
        NextInput = QString::fromUtf8(c.input);
        InputCancelled = c.cancel;
        Window->RenameInstallation();
        const QString input = QString::fromUtf8(c.input);
        // The accepted case has no message to check, so the loop moves on.
        if (input == QString::fromUtf8("котельная")) {
            EXPECT_EQ(InstallationNames()[0], input);
            continue;
        }
        EXPECT_EQ(InstallationNames()[0], "Unit A");
        QStringList shown = Messages();
        if (c.message) EXPECT_EQ(shown, QStringList(QString::fromUtf8(c.message)));
        else if (input.contains('|') || input.contains('=')) EXPECT_EQ(shown, QStringList(kBadChars));
        else EXPECT_TRUE(shown.isEmpty());
    }
    // To the name of another installation, in other Latin case.
    CurrentProject->NewInstallation("Unit C");
    // Rebuilt so the new installation has a node and the tree matches the model.
    Window->TreeCtrl->RebuildTree();
    Select({"Unit A"});
    Prompts.clear();
    InputCancelled = false;
    // "unit c" differs from "Unit C" only in Latin case, which counts as the same name.
    NextInput = "unit c";
    Window->RenameInstallation();
    EXPECT_EQ(Messages(), QStringList(QString::fromUtf8("Установка \"unit c\" уже существует.")));
    EXPECT_EQ(InstallationNames()[0], "Unit A");
}

// AddLoop gives FIC101 series. Deleting the installation must leave the loaded series and the
// selected variables in place.
TEST_F(TreeCommandsTest, DeleteInstallationAsksAndKeepsTheSeries)
{
    AddLoop("FIC101", 100);
    Select({"Unit A"});
    // Answering No to the question leaves both installations.
    NextAnswer = QMessageBox::No;
    Window->DeleteInstallation();
    EXPECT_EQ(Questions(), QStringList(QString::fromUtf8("Удалить установку \"Unit A\" со всеми тегами?")));
    EXPECT_EQ(InstallationNames().size(), 2u);

    // Reselected before the second attempt so the command again targets Unit A's node.
    Select({"Unit A"});
    NextAnswer = QMessageBox::Yes;
    Window->DeleteInstallation();
    EXPECT_EQ(InstallationNames(), QStringList(QString::fromUtf8("Котельная")));
    EXPECT_EQ(Children({}), InstallationNames());
    // Still three series after the installation and its tags are gone.
    EXPECT_EQ(Window->View.Series.size(), 3);
    EXPECT_TRUE(Window->View.SelectedVars.contains("FIC101.PV"));
}

// The model can hold names differing only in case, which the commands refuse. Deletion must follow
// the selected node rather than a case-insensitive name lookup.
TEST_F(TreeCommandsTest, DeleteInstallationTakesTheOneSelectedAmongNamesInOtherCase)
{
    // A file may hold names the commands would refuse; the node's own installation goes.
    CurrentProject->NewInstallation("UNIT A");
    Window->TreeCtrl->RebuildTree();
    Select({"Unit A"});
    // NextAnswer keeps the fixture's default, which the expected result shows lets the deletion go
    // ahead.
    Window->DeleteInstallation();
    EXPECT_EQ(InstallationNames(), QStringList({QString::fromUtf8("Котельная"), "UNIT A"}));
}

// ---- objects ----

TEST_F(TreeCommandsTest, AddObjectOffersTagsFileThenIndexThenSeriesNames)
{
    // The name offered is the text after the first "=", cut at its first ".". For example,
    // "ns=2;s=Line.1 = LIC301.PV" gives "2;s=Line". Blank values are skipped, repeats in any Latin
    // case are skipped, and names this installation already has are skipped.
    WriteTagsFile("# comment without the sign\n"
                  "ns=2;s=Line.1 = LIC301.PV\n"   // after the first "=": "2;s=Line.1 = LIC301.PV"
                  "X1 = LIC302.SV\n"
                  "X2 =   \n"                      // blank after "="
                  "X3 = LIC302.MV\n"              // the same object again
                  "X4 = fic101.PV\n"              // the installation has it (other case)
                  "X5 = PIC201\n"                 // another installation's object
                  "X6=lic302\n"                   // another case of one already offered
                  "\n");
    // Added after ZZ9, AA1 is still offered before it. MEM7 exists only in View.Series and comes
    // last. TIC102 is not offered because Unit A has it.
    Window->FindOrAddSeries("ZZ9.PV");
    Window->FindOrAddSeries("AA1.SV");
    Window->FindOrAddSeries("TIC102.PV");
    Window->View.AddSeries("MEM7.PV", {}, {});
    Select({"Unit A"});
    ComboAnswer = "LIC302";
    // The attribute dialog is declined, yet the object must stay.
    AttrConfirmed = false;
    Window->AddObject();

    ASSERT_EQ(ComboCalls.size(), 1);
    EXPECT_EQ(ComboCalls[0].Caption, QString::fromUtf8("Новый объект"));
    EXPECT_EQ(ComboCalls[0].Prompt, QString::fromUtf8("Имя объекта:"));
    EXPECT_EQ(ComboCalls[0].Items, QStringList({"2;s=Line", "LIC302", "PIC201", "AA1", "ZZ9", "MEM7"}));

    // Added, and kept although its attributes were not confirmed.
    EXPECT_EQ(ObjectNames("Unit A"), QStringList({"FIC101", "TIC102", "LIC302"}));
    ASSERT_EQ(AttrTags.size(), 1);
    // The dialog opened for the newly created tag config.
    EXPECT_EQ(AttrTags[0], CurrentProject->FindInstallation("Unit A")->FindTagConfig("LIC302"));
    EXPECT_EQ(Children({"Unit A"}), ObjectNames("Unit A"));
    // The new object's node lists its three role variables, named from the object.
    EXPECT_EQ(Children({"Unit A", "LIC302"}), QStringList({"LIC302.PV", "LIC302.SV", "LIC302.MV"}));
    EXPECT_TRUE(LogText().contains(QString::fromUtf8("Добавлен объект: LIC302")));
    EXPECT_TRUE(Messages().isEmpty());
}

TEST_F(TreeCommandsTest, AddObjectWithoutTagsFileOrSeriesOffersNothing)
{
    Select({QString::fromUtf8("Котельная")});
    ComboAnswer = "FIC101";   // another installation's name is free here
    Window->AddObject();
    ASSERT_EQ(ComboCalls.size(), 1);
    // With no tags.txt in the directory and no series loaded, the combo opens with an empty list.
    EXPECT_TRUE(ComboCalls[0].Items.isEmpty());
    // The new object is appended after the existing one.
    EXPECT_EQ(ObjectNames(QString::fromUtf8("Котельная")), QStringList({"PIC201", "FIC101"}));
}

TEST_F(TreeCommandsTest, AddObjectRefusals)
{
    const QString dot = QString::fromUtf8("Имя объекта не может содержать точку.");
    // The icon separates an invalid name (Critical) from a duplicate (Information). Duplicates are
    // found regardless of Latin case, so "fic101" is refused.
    struct Case { const char *answer; bool cancel; QString message; QMessageBox::Icon icon; };
    const Case cases[] = {
        {"", false, QString(), QMessageBox::NoIcon},
        {"NEW1", true, QString(), QMessageBox::NoIcon},
        {"FIC.101", false, dot, QMessageBox::Critical},
        {".", false, dot, QMessageBox::Critical},
        {"A|B", false, kBadChars, QMessageBox::Critical},
        {"A=B", false, kBadChars, QMessageBox::Critical},
        {"fic101", false, QString::fromUtf8("Объект \"fic101\" уже существует в этой установке."),
         QMessageBox::Information},
        {"TIC102", false, QString::fromUtf8("Объект \"TIC102\" уже существует в этой установке."),
         QMessageBox::Information},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        Prompts.clear();
        AttrTags.clear();
        Select({"Unit A"});
        ComboAnswer = QString::fromUtf8(c.answer);
        ComboCancelled = c.cancel;
        const QString log = LogText();
        Window->AddObject();
        // Nothing is added, the attribute dialog never opens and the log is untouched.
        EXPECT_EQ(ObjectNames("Unit A"), QStringList({"FIC101", "TIC102"}));
        EXPECT_TRUE(AttrTags.isEmpty());
        EXPECT_EQ(LogText(), log);
        if (c.message.isEmpty()) {
            EXPECT_TRUE(Messages().isEmpty());
        } else {
            // ASSERT first, so Prompts.last() is not read from an empty list.
            ASSERT_EQ(Messages(), QStringList(c.message));
            EXPECT_EQ(Prompts.last().Icon, c.icon);
        }
    }
}

// The stored tag name is 300 'N', and the answer is 280 'n'. The expected refusal implies both
// names are cut to the same stored length and then clash ignoring case.
TEST_F(TreeCommandsTest, AnObjectNameIsCheckedAsItWillBeStored)
{
    // A name longer than a variable keeps is cut; the cut name must still be unique.
    TInstallation *inst = CurrentProject->FindInstallation("Unit A");
    inst->AddTagConfig(QString(300, 'N'));
    Window->TreeCtrl->RebuildTree();
    Select({"Unit A"});
    ComboAnswer = QString(280, 'n');
    Window->AddObject();
    // Three tags are the original two plus the long one: the answer was not added.
    EXPECT_EQ(inst->TagConfigs.size(), 3u);
    EXPECT_EQ(Messages().size(), 1);
}

TEST_F(TreeCommandsTest, UnreadableTagsFileStopsAddingWithAnError)
{
    // A directory named tags.txt exists but cannot be read as a file.
    ASSERT_TRUE(Dir.mkdir("tags.txt"));   // there, but no file to read
    Select({"Unit A"});
    // TreePopup builds the menu for the current node. The action is found by its caption and
    // triggered as a user would.
    Window->TreeCtrl->TreePopup();
    QAction *add = nullptr;
    for (QAction *a : Window->TreeCtrl->PopupMenu->actions())
        if (a->text() == QString::fromUtf8("Добавить объект")) add = a;
    ASSERT_NE(add, nullptr);
    ComboAnswer = "NEW1";
    add->trigger();
    // The read error stops the command before the combo dialog opens, and the error is logged with
    // the file's name.
    EXPECT_TRUE(ComboCalls.isEmpty());
    EXPECT_EQ(ObjectNames("Unit A").size(), 2);
    EXPECT_TRUE(LogText().contains("[ERROR  ]"));
    EXPECT_TRUE(LogText().contains("tags.txt"));
}

TEST_F(TreeCommandsTest, EditObjectAttributesOpensTheDialogOnlyOnAnObject)
{
    Select({"Unit A", "TIC102"});
    QTreeWidgetItem *node = Window->TreeView2->currentItem();
    const QString log = LogText();
    Window->EditObjectAttributes();
    ASSERT_EQ(AttrTags.size(), 1);
    EXPECT_EQ(AttrTags[0], CurrentProject->FindInstallation("Unit A")->FindTagConfig("TIC102"));
    // No rebuild, no log.
    EXPECT_EQ(Window->TreeView2->currentItem(), node);
    EXPECT_EQ(LogText(), log);

    // A variable node and an installation node must not open the dialog, so the count stays 1.
    Select({"Unit A", "TIC102", "TIC102.PV"});
    Window->EditObjectAttributes();
    Select({"Unit A"});
    Window->EditObjectAttributes();
    EXPECT_EQ(AttrTags.size(), 1);
}

TEST_F(TreeCommandsTest, RenameObjectAsksAndKeepsTheOldVariables)
{
    AddLoop("FIC101", 50);
    Select({"Unit A", "FIC101"});
    NextInput = "  FIC201 ";
    NextAnswer = QMessageBox::Yes;
    Window->RenameObject();
    // Two prompts: the new name first, then the confirmation question.
    ASSERT_EQ(Prompts.size(), 2);
    EXPECT_EQ(Prompts[0].Kind, TPromptRequest::pkInputText);
    EXPECT_EQ(Prompts[0].Title, QString::fromUtf8("Переименовать объект"));
    EXPECT_EQ(Prompts[0].Text, QString::fromUtf8("Новое имя:"));
    EXPECT_EQ(Prompts[0].Value, "FIC101");
    EXPECT_EQ(Questions(), QStringList(QString::fromUtf8(
                               "Переименовать \"FIC101\" в \"FIC201\"?\n"
                               "Уже записанные в базу данные останутся под прежним именем.")));
    EXPECT_EQ(ObjectNames("Unit A"), QStringList({"FIC201", "TIC102"}));
    EXPECT_EQ(Children({"Unit A", "FIC201"}), QStringList({"FIC201.PV", "FIC201.SV", "FIC201.MV"}));
    EXPECT_TRUE(LogText().contains(QString::fromUtf8("Объект переименован: FIC101 → FIC201")));
    // The loaded series keeps the old variable name, as the question warns.
    EXPECT_EQ(Window->View.Series[0].Name, "FIC101.PV");
    EXPECT_TRUE(Window->View.SelectedVars.contains("FIC101.PV"));

    // "No" keeps the name.
    Prompts.clear();
    // The renamed node is selected again by its new text.
    Select({"Unit A", "FIC201"});
    NextInput = "FIC301";
    NextAnswer = QMessageBox::No;
    Window->RenameObject();
    // Prompts were cleared, so exactly one question was asked before No kept the name.
    EXPECT_EQ(Questions().size(), 1);
    EXPECT_EQ(ObjectNames("Unit A")[0], "FIC201");
}

// Every refusal here is Critical, duplicates included, and the duplicate wording differs from
// AddObject's.
TEST_F(TreeCommandsTest, RenameObjectRefusals)
{
    const QString dot = QString::fromUtf8("Имя объекта не может содержать точку.");
    struct Case { const char *input; bool cancel; QString message; };
    const Case cases[] = {
        {"NEW1", true, QString()},
        {"  ", false, QString()},
        {" FIC101 ", false, QString()},
        {"FIC.1", false, dot},
        {"A|B", false, kBadChars},
        {"A=B", false, kBadChars},
        {"fic101", false, QString::fromUtf8("Объект с именем \"fic101\" в этой установке уже есть.")},
        {"tic102", false, QString::fromUtf8("Объект с именем \"tic102\" в этой установке уже есть.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        Prompts.clear();
        Select({"Unit A", "FIC101"});
        NextInput = QString::fromUtf8(c.input);
        InputCancelled = c.cancel;
        const QString log = LogText();
        Window->RenameObject();
        EXPECT_EQ(ObjectNames("Unit A"), QStringList({"FIC101", "TIC102"}));
        // A refused or unchanged name never reaches the confirmation question.
        EXPECT_TRUE(Questions().isEmpty());
        EXPECT_EQ(LogText(), log);
        if (c.message.isEmpty()) {
            EXPECT_TRUE(Messages().isEmpty());
        } else {
            ASSERT_EQ(Messages(), QStringList(c.message));
            EXPECT_EQ(Prompts.last().Icon, QMessageBox::Critical);
        }
    }
    // Another installation's object name is free.
    Prompts.clear();
    InputCancelled = false;
    Select({"Unit A", "FIC101"});
    NextInput = "PIC201";
    Window->RenameObject();
    // The renamed object stays first in Unit A.
    EXPECT_EQ(ObjectNames("Unit A")[0], "PIC201");
}

TEST_F(TreeCommandsTest, DeleteObjectAsksAndKeepsTheSeries)
{
    AddLoop("TIC102", 50);
    Select({"Unit A", "TIC102"});
    NextAnswer = QMessageBox::No;
    // Answering No keeps both objects.
    Window->DeleteObject();
    EXPECT_EQ(Questions(), QStringList(QString::fromUtf8("Удалить объект \"TIC102\"?")));
    EXPECT_EQ(ObjectNames("Unit A").size(), 2);

    Select({"Unit A", "TIC102"});
    NextAnswer = QMessageBox::Yes;
    Window->DeleteObject();
    EXPECT_EQ(ObjectNames("Unit A"), QStringList("FIC101"));
    EXPECT_EQ(Children({"Unit A"}), QStringList("FIC101"));
    // The series of the deleted object stay loaded.
    EXPECT_EQ(Window->View.Series.size(), 3);
}

TEST_F(TreeCommandsTest, CommandsOnTheWrongNodeDoNothing)
{
    // Checks that no prompt or combo appeared and that both the installations and Unit A's objects
    // are unchanged.
    const auto untouched = [&] {
        EXPECT_TRUE(Prompts.isEmpty());
        EXPECT_TRUE(ComboCalls.isEmpty());
        EXPECT_EQ(InstallationNames().size(), 2u);
        EXPECT_EQ(ObjectNames("Unit A").size(), 2);
    };
    // Object node: installation commands and AddObject must do nothing.
    Select({"Unit A", "FIC101"});
    Window->RenameInstallation();
    Window->DeleteInstallation();
    Window->AddObject();
    untouched();
    // Installation node: object commands must do nothing.
    Select({"Unit A"});
    Window->RenameObject();
    Window->DeleteObject();
    untouched();
    // Variable node: neither object nor installation commands apply.
    Select({"Unit A", "FIC101", "FIC101.PV"});
    Window->RenameObject();
    Window->DeleteObject();
    Window->RenameInstallation();
    untouched();
    // With the selection cleared, the deletes have no target.
    Window->TreeView2->clearSelection();
    Window->DeleteObject();
    Window->DeleteInstallation();
    untouched();
}

TEST_F(TreeCommandsTest, TheContextMenuReachesTheWindowsCommands)
{
    // The menu is rebuilt for the current node on each call, and the first action with that
    // caption is triggered. Returns false when the node's menu has no such caption.
    const auto trigger = [&](const QString &ACaption) {
        Window->TreeCtrl->TreePopup();
        for (QAction *a : Window->TreeCtrl->PopupMenu->actions())
            if (a->text() == ACaption) {
                a->trigger();
                return true;
            }
        return false;
    };
    Select({"Unit A", "FIC101"});
    NextInput = "FIC111";
    // The same caption renames an object or an installation, depending on the selected node.
    ASSERT_TRUE(trigger(QString::fromUtf8("Переименовать")));
    EXPECT_EQ(ObjectNames("Unit A")[0], "FIC111");

    Select({"Unit A"});
    NextInput = "Unit Z";
    ASSERT_TRUE(trigger(QString::fromUtf8("Переименовать")));
    EXPECT_EQ(InstallationNames()[0], "Unit Z");

    // The installation's new name is used, because the tree now shows "Unit Z".
    Select({"Unit Z", "TIC102"});
    ASSERT_TRUE(trigger(QString::fromUtf8("Редактировать атрибуты...")));
    EXPECT_EQ(AttrTags.size(), 1);
    // Deletion goes ahead on the fixture's default answer, leaving only the renamed object.
    ASSERT_TRUE(trigger(QString::fromUtf8("Удалить объект")));
    EXPECT_EQ(ObjectNames("Unit Z"), QStringList("FIC111"));

    Select({});
    ComboAnswer = "Unit Y";
    // From the root node the menu offers adding an installation, which lands last.
    ASSERT_TRUE(trigger(QString::fromUtf8("Добавить установку")));
    EXPECT_EQ(InstallationNames().last(), "Unit Y");
}
