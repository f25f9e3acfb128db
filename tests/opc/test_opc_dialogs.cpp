// The connection dialog, the binding dialog and the tag picker, driven through their code;
// connect and disconnect go to the node-opcua test server through libopen62541.so.
#include "model/uTextUtils.h"
#include "opc/uOPCDialogForm.h"
#include "opc/uOPCEndpointPolicy.h"
#include "opc/uOPCMappingDialog.h"
#include "opc/uOPCTagPickerDialog.h"
#include "opc/uOPCUAClient.h"
#include "opcua_server_suite.h"
#include "tcp_proxy.h"
#include "tests/modal_answer.h"
#include "ui/uProgress.h"
#include "ui/uPrompt.h"
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

// Reads the label's WindowText palette role, so the colour checks below hold for colours the forms
// set through the label's palette.
QColor TextColor(const QLabel *ALabel) { return ALabel->palette().color(QPalette::WindowText); }

// ============================== tag picker ==============================

QStringList Shown(const TTagPickerForm &AForm)
{
    // Collects the texts of the rows the list now holds, in list order. The filter rebuilds the
    // list, so rows it rules out are absent and are not counted here (see the count of 3 below).
    QStringList s;
    for (int i = 0; i < AForm.CheckList->count(); ++i) s << AForm.CheckList->item(i)->text();
    return s;
}

// Only the rows on show are looked at, so ticks hidden by the filter are missing here, while
// f.Ticked() still returns them.
QStringList ShownTicked(const TTagPickerForm &AForm)
{
    QStringList s;
    for (int i = 0; i < AForm.CheckList->count(); ++i)
        if (AForm.CheckList->item(i)->checkState() == Qt::Checked) s << AForm.CheckList->item(i)->text();
    return s;
}

// Five ids in an unsorted order, mixed in Latin case (Loop1 against LOOP2) and with one numeric
// id. The picker keeps this order on screen, while Ticked() returns its result sorted.
const QStringList kAvailable = {"ns=1;s=Loop1.SV", "ns=1;s=Loop1.PV", "ns=2;i=1001", "ns=1;s=LOOP2.PV",
                                "ns=1;s=Types.Double"};

// With nothing pre-selected, every row starts ticked and shows in the given order. The count label
// reads 5 of 5.
TEST(TagPicker, EmptySelectionTicksEveryItem)
{
    TTagPickerForm f(nullptr);
    f.Load(kAvailable, {});
    EXPECT_EQ(Shown(f), kAvailable);
    EXPECT_EQ(ShownTicked(f), kAvailable);
    EXPECT_EQ(f.CountLabel->text(), "Отмечено: 5 из 5");
}

// Pre-selection is matched against the available ids with Latin case ignored, so "NS=1;S=loop1.pv"
// ticks Loop1.PV. An id the server does not offer ("ns=9;s=Gone") is dropped, and the result
// carries the server's spelling, not the selection's.
TEST(TagPicker, PreTicksOnlyAvailableIdsIgnoringCase)
{
    TTagPickerForm f(nullptr);
    f.Load(kAvailable, {"NS=1;S=loop1.pv", "ns=9;s=Gone", "ns=2;i=1001"});
    EXPECT_EQ(ShownTicked(f), QStringList({"ns=1;s=Loop1.PV", "ns=2;i=1001"}));
    EXPECT_EQ(f.Ticked(), QStringList({"ns=1;s=Loop1.PV", "ns=2;i=1001"}));
    // The count's second number is the size of the whole available list, not of the selection.
    EXPECT_EQ(f.CountLabel->text(), "Отмечено: 2 из 5");
}

// The filter ignores Latin case and surrounding blanks. TickVisible reaches only rows on show, and
// ticks made earlier survive while their rows are filtered out.
TEST(TagPicker, FilterIgnoresLatinCaseAndKeepsHiddenTicks)
{
    TTagPickerForm f(nullptr);
    f.Load(kAvailable, {"ns=1;s=Types.Double", "ns=1;s=Loop1.SV"});
    // Setting the text fires the form's change handler, so the filter is applied without a call to
    // ApplyFilter.
    f.FilterEdit->setText("  loop2 ");   // the change handler trims
    EXPECT_EQ(Shown(f), QStringList({"ns=1;s=LOOP2.PV"}));
    // Only LOOP2.PV is on show, so it alone gets ticked. The two pre-ticked ids stay ticked though
    // hidden.
    f.TickVisible();
    f.FilterEdit->setText("pv");
    EXPECT_EQ(Shown(f), QStringList({"ns=1;s=Loop1.PV", "ns=1;s=LOOP2.PV"}));
    // Loop1.PV shows again but stays unticked, because the earlier TickVisible never reached it.
    EXPECT_EQ(ShownTicked(f), QStringList({"ns=1;s=LOOP2.PV"}));
    // ticks hidden by the filter are part of the result, sorted with the others
    EXPECT_EQ(f.Ticked(), QStringList({"ns=1;s=Loop1.SV", "ns=1;s=LOOP2.PV", "ns=1;s=Types.Double"}));
    // The count includes the two ticks the filter hides: 1 shown plus 2 hidden gives 3 of 5. The
    // sort above puts Loop1.SV before LOOP2.PV, which a case-sensitive order would reverse.
    EXPECT_EQ(f.CountLabel->text(), "Отмечено: 3 из 5");
}

// ApplyFilter is called directly here. "loop" matches Loop1.SV, Loop1.PV and LOOP2.PV, and
// unticking them leaves the numeric id and Types.Double ticked.
TEST(TagPicker, UntickVisibleTouchesOnlyShownRows)
{
    TTagPickerForm f(nullptr);
    f.Load(kAvailable, {});
    f.ApplyFilter("loop");
    // The three rows are Loop1.SV, Loop1.PV and LOOP2.PV, which shows the match ignores Latin
    // case.
    ASSERT_EQ(f.CheckList->count(), 3);
    f.UntickVisible();
    EXPECT_EQ(f.CountLabel->text(), "Отмечено: 2 из 5");
    f.ApplyFilter("");
    // An empty filter brings back all five rows, and the two ticks left appear in kAvailable
    // order.
    EXPECT_EQ(ShownTicked(f), QStringList({"ns=2;i=1001", "ns=1;s=Types.Double"}));
}

// A check-state change made on a list item is taken into the form's own record of ticks, so it
// outlives the rebuild the next filter does.
TEST(TagPicker, TickByHandFollowsTheRow)
{
    TTagPickerForm f(nullptr);
    f.Load(kAvailable, {"ns=2;i=1001"});
    f.ApplyFilter("loop1");
    // Row 1 is Loop1.PV because rows keep kAvailable order: Loop1.SV comes first among the "loop1"
    // matches.
    f.CheckList->item(1)->setCheckState(Qt::Checked);   // ns=1;s=Loop1.PV, as a click would
    EXPECT_EQ(f.Ticked(), QStringList({"ns=1;s=Loop1.PV", "ns=2;i=1001"}));
    EXPECT_EQ(f.CountLabel->text(), "Отмечено: 2 из 5");
    // After refiltering, row 0 holds the numeric id. Unticking it must reach that id, not whatever
    // id row 0 held before.
    f.ApplyFilter("1001");
    f.CheckList->item(0)->setCheckState(Qt::Unchecked);
    // Loop1.PV, ticked by hand under the earlier filter, is still in the result.
    EXPECT_EQ(f.Ticked(), QStringList({"ns=1;s=Loop1.PV"}));
}

// ShowTagPicker writes the ticks back into the caller's list only when the dialog is accepted.
TEST(TagPicker, ShowTagPickerReturnsTicksOnApplyOnly)
{
    // "elsewhere" is not among the available ids, so an accepted pick cannot keep it.
    QStringList selected = {"ns=2;i=1001", "elsewhere"};
    // The handler is handed the picker dialog that ShowTagPicker opens, and drives it as a user
    // would.
    OnModal([](QWidget *w) {
        auto *f = dynamic_cast<TTagPickerForm *>(w);
        ASSERT_NE(f, nullptr);
        f->TickVisible();
        f->reject();
    });
    // A rejected dialog returns false even though every row was ticked in it.
    EXPECT_FALSE(ShowTagPicker(nullptr, kAvailable, selected));
    // The caller's list is left exactly as given, including the id the server does not offer.
    EXPECT_EQ(selected, QStringList({"ns=2;i=1001", "elsewhere"}));

    OnModal([](QWidget *w) {
        auto *f = dynamic_cast<TTagPickerForm *>(w);
        ASSERT_NE(f, nullptr);
        // Of the five ids, "loop1" shows Loop1.SV and Loop1.PV. The pre-ticked numeric id stays
        // ticked behind the filter.
        f->ApplyFilter("loop1");
        f->TickVisible();
        f->accept();
    });
    EXPECT_TRUE(ShowTagPicker(nullptr, kAvailable, selected));
    // The result is sorted, keeps the hidden pre-tick and drops "elsewhere", because only
    // available ids can be ticked.
    EXPECT_EQ(selected, QStringList({"ns=1;s=Loop1.PV", "ns=1;s=Loop1.SV", "ns=2;i=1001"}));
}

// ============================== binding dialog ==============================

TEST(BindingLines, SplitInstallationTag)
{
    // Each case lists a line, whether it splits, and the two parts expected on success.
    struct Case {
        QString line;
        bool ok;
        QString inst, tag;
    } cases[] = {
        {"Plant 1|TIC-101", true, "Plant 1", "TIC-101"},
        {"  Plant 1 | TIC-101  ", true, "Plant 1", "TIC-101"},
        {"Plant|A|B", true, "Plant", "A|B"},
        {"|TIC-101", false, "", "TIC-101"},
        {"Plant|", false, "Plant", ""},
        {" |TIC", false, "", "TIC"},
        {"no bar", false, "", ""},
    };
    // The line is split at its first bar, and each part is trimmed. So "Plant|A|B" gives the tag
    // "A|B", while a part left empty after trimming (" |TIC", "Plant|") or a line with no bar
    // fails.
    for (const Case &c : cases) {
        QString inst, tag;
        EXPECT_EQ(SplitInstallationTag(c.line, inst, tag), c.ok) << c.line.toStdString();
        // The outputs are checked only for lines that split. After a failure, the values left in
        // inst and tag are not part of the contract checked here.
        if (c.ok) {
            EXPECT_EQ(inst, c.inst);
            EXPECT_EQ(tag, c.tag);
        }
    }
}

// Lines take the form installation|tag|role=id. They are split at the first "=", so ";" and "="
// later in the id stay in it, and lines lacking "=" or the second bar are skipped.
TEST(BindingLines, FindBoundItemIDWithRealNodeIds)
{
    // The lines mix bad shapes, role aliases, lower-case names, a GUID id, a second ProcPV for
    // Plant|TIC and a Cyrillic tag with blanks around every part.
    const QStringList lines = {
        "junk without equals",
        "NoBar=ns=1;s=X",
        "Plant|NoSecondBar=ns=1;s=X",
        "Plant|TIC|ProcPV=ns=2;s=TIC.PV",
        "Plant|TIC|SV=  ns=3;i=1001  ",
        "plant|tic|procmv=ns=4;g=09087e75-8e5e-499b-954f-f2a9603db28a",
        "Plant|TIC|KP=ns=2;s=Ctrl;Gain=Kp=1",
        "Plant|TIC|ProcPV=ns=9;s=Second.Match",
        "Plant|FIC|ProcPV=ns=2;s=FIC.PV",
        " Plant | Уровень | Mod =ns=2;s=Режим",
    };
    // Each case asks for one role of one object; "want" is the id expected, and empty means no
    // line matches.
    struct Case {
        QString inst, tag, role, want;
    } cases[] = {
        {"Plant", "TIC", "ProcPV", "ns=2;s=TIC.PV"},   // the first matching line wins
        {"Plant", "TIC", "PV", "ns=2;s=TIC.PV"},       // an alias of the role
        {"PLANT", "tic", "ProcSV", "ns=3;i=1001"},     // Latin case ignored, id trimmed
        {"Plant", "TIC", "MV", "ns=4;g=09087e75-8e5e-499b-954f-f2a9603db28a"},
        {"Plant", "TIC", "KP", "ns=2;s=Ctrl;Gain=Kp=1"},   // ";" and "=" stay in the id
        {"Plant", "TIC", "KI", ""},
        {"Plant", "FIC", "ProcPV", "ns=2;s=FIC.PV"},
        {"Plant", "Уровень", "mod", "ns=2;s=Режим"},
        {"Plant", "уровень", "Mod", ""},   // Cyrillic case counts
        {"Other", "TIC", "ProcPV", ""},
    };
    // The cases establish several rules. The first matching line wins; short and long role names
    // (PV and ProcPV, MV and procmv) are the same role; Latin letters match in any case; Cyrillic
    // letters must match exactly; blanks around parts and the id are dropped.
    for (const Case &c : cases)
        EXPECT_EQ(FindBoundItemID(lines, c.inst, c.tag, c.role), c.want)
            << c.inst.toStdString() << "|" << c.tag.toStdString() << "|" << c.role.toStdString();
}

// Each test gets a fresh mapping form with no parent. Any message the form would pop up goes to a
// handler that records it and answers Ok, so nothing blocks.
class MappingForm : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every request is kept in order, so the tests can count the messages and read their title
        // and text.
        SetPromptHandler([this](const TPromptRequest &r) {
            prompts.append(r);
            return TPromptAnswer{QMessageBox::Ok, {}, {}};
        });
    }
    // The handler is cleared so that later tests see the default prompt behaviour again.
    void TearDown() override { SetPromptHandler({}); }

    // Columns 0 to 4 hold installation, tag, role, item id and the status word, as the checks
    // below read them.
    QString Cell(int ARow, int AColumn) const { return form.Grid->item(ARow, AColumn)->text(); }
    int RowOf(const QString &ATag, const QString &ARole) const
    {
        for (int i = 0; i < form.Rows.size(); ++i)
            if (form.Rows[i].Tag == ATag && form.Rows[i].Role == ARole) return i;
        return -1;
    }
    // Typing into the item-id cell goes through the form's item-change handling, which updates
    // CurrentIDs and the statuses; a direct write to CurrentIDs would skip that.
    void Edit(int ARow, const QString &AText) { form.Grid->item(ARow, TMappingForm::colItemID)->setText(AText); }

    // The fixture is rebuilt for every test, so each test starts from an empty form that it fills
    // with Setup.
    TMappingForm form{nullptr};
    QVector<TPromptRequest> prompts;
};

// "bad line" has no bar and yields no rows, so two objects times seven roles give 14 rows. The
// first three roles of each object are required.
TEST_F(MappingForm, RowsPerRoleAndStatusesOfUnboundObject)
{
    // The binding line uses the alias "PV", yet it lands on the ProcPV row.
    form.Setup({"Plant|TIC", "bad line", "Plant|FIC"}, {"Plant|TIC|PV=ns=2;s=TIC.PV"}, {});
    ASSERT_EQ(form.Rows.size(), 14);
    ASSERT_EQ(form.Grid->rowCount(), 14);
    const QStringList roles = {"ProcPV", "ProcSV", "ProcMV", "KP", "KI", "KD", "Mod"};
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(Cell(i, 0), "Plant");
        EXPECT_EQ(Cell(i, 1), i < 7 ? "TIC" : "FIC");
        EXPECT_EQ(Cell(i, 2), roles[i % 7]);
        // i % 7 < 3 marks ProcPV, ProcSV and ProcMV as the required roles of each object.
        EXPECT_EQ(form.Rows[i].Required, i % 7 < 3);
    }
    EXPECT_EQ(Cell(0, 3), "ns=2;s=TIC.PV");
    EXPECT_EQ(form.Statuses[0], "OK");
    EXPECT_EQ(Cell(0, 4), "определен");
    for (int i = 7; i < 14; ++i) {
        // FIC's unbound rows show REQ for the three required roles (rows 7 to 9) and EMPTY for the
        // optional four. Both read as undefined in the status column.
        EXPECT_EQ(form.Statuses[i], i < 10 ? "REQ" : "EMPTY");
        EXPECT_EQ(Cell(i, 4), "не определен");
    }
    // Five required roles are unset: TIC's SV and MV plus FIC's three. One id is bound, out of 14
    // rows.
    EXPECT_EQ(form.SummaryLabel->text(), "Сопоставлено 1 из 14   •   не заданы обязательные: 5");
    // A missing required role turns the summary dark red. The duplicates test below shows the
    // plain text colour when none is missing.
    EXPECT_EQ(TextColor(form.SummaryLabel), QColor(128, 0, 0));

    // what the grid draws for them: pink for a missing required role, grey for an optional one
    form.resize(940, 620);
    // Making row 0 current gives its item-id cell the highlight checked last.
    form.Grid->setCurrentCell(0, 0);
    const QImage img = form.Grid->viewport()->grab().toImage();
    // The sample is taken 3 px in from the right and 2 px up from the bottom of the cell, where no
    // text is drawn, so it reads the fill colour alone.
    auto fillAt = [&](int ARow, int AColumn) {
        const QRect r = form.Grid->visualRect(form.Grid->model()->index(ARow, AColumn));
        return img.pixelColor(r.right() - 3, r.bottom() - 2);
    };
    // Row 7 is FIC's ProcPV, a missing required role, drawn pink.
    EXPECT_EQ(fillAt(7, 0), QColor(245, 208, 208));
    // Row 10 is FIC's KP, an empty optional role, drawn grey.
    EXPECT_EQ(fillAt(10, 2), QColor(244, 244, 244));
    // Row 0 is current, so its item-id cell is light blue regardless of its status.
    EXPECT_EQ(fillAt(0, 3), QColor(224, 240, 255));   // the item id cell of the current row
}

// Duplicate ids are found with Latin case and surrounding blanks ignored. Edits re-run the check
// over all rows, so a row's status can change when another row is edited.
TEST_F(MappingForm, DuplicatesIgnoreCaseAndBlanks)
{
    form.Setup({"Plant|TIC", "Plant|FIC"},
               {"Plant|TIC|ProcPV=ns=2;s=Shared", "Plant|TIC|ProcSV=ns=2;s=TIC.SV", "Plant|TIC|ProcMV=ns=2;s=TIC.MV",
                "Plant|FIC|ProcPV=NS=2;S=shared", "Plant|FIC|ProcSV=ns=2;s=FIC.SV", "Plant|FIC|ProcMV=ns=2;s=FIC.MV"},
               {});
    // "ns=2;s=Shared" and "NS=2;S=shared" count as one id, so both ProcPV rows are DUP.
    EXPECT_EQ(form.Statuses[0], "DUP");
    EXPECT_EQ(form.Statuses[7], "DUP");
    EXPECT_EQ(Cell(7, 4), "дублир.");
    // Six of the 14 rows are bound and two rows share an id. With no required role missing, that
    // part of the summary is absent.
    EXPECT_EQ(form.SummaryLabel->text(), "Сопоставлено 6 из 14   •   повторяющихся Item ID: 2");
    // Duplicates alone leave the summary in the normal text colour; only missing required roles
    // redden it.
    EXPECT_EQ(TextColor(form.SummaryLabel), form.palette().color(QPalette::WindowText));

    // Row 3 is TIC's KP.
    Edit(3, "  ns=2;s=TIC.SV ");   // KP of TIC takes the SV's id, blanks around it
    EXPECT_EQ(form.CurrentIDs[3], "ns=2;s=TIC.SV");
    // TIC's ProcSV, untouched, becomes DUP because another row now holds its id.
    EXPECT_EQ(form.Statuses[1], "DUP");
    EXPECT_EQ(form.Statuses[3], "DUP");
    // Seven bound, and now four rows sit in duplicate pairs: both PVs plus TIC's SV and KP.
    EXPECT_EQ(form.SummaryLabel->text(), "Сопоставлено 7 из 14   •   повторяющихся Item ID: 4");

    // Row 7 is FIC's ProcPV.
    Edit(7, "");   // FIC's PV emptied: TIC's PV is alone again, FIC misses a required role
    EXPECT_EQ(form.Statuses[0], "OK");
    EXPECT_EQ(form.Statuses[7], "REQ");
    // The parts of the summary come in a fixed order: bound count, missing required roles, then
    // duplicates.
    EXPECT_EQ(form.SummaryLabel->text(),
              "Сопоставлено 6 из 14   •   не заданы обязательные: 1   •   повторяющихся Item ID: 2");
}

// Changes are judged against the bindings given to Setup. Only a real difference counts, and the
// list follows row order and uses the full role names.
TEST_F(MappingForm, ChangesIgnoreLatinCaseOnly)
{
    form.Setup({"Plant|TIC"}, {"Plant|TIC|PV=ns=2;s=A", "Plant|TIC|SV=ns=2;s=Б", "Plant|TIC|KP=ns=2;s=Kp"}, {});
    // Differs from "ns=2;s=A" only in Latin case, so it is no change.
    Edit(0, "NS=2;S=a");   // Latin case only: no change
    // Б and б differ only in Cyrillic case, which counts, so this row is reported.
    Edit(1, "ns=2;s=б");   // Cyrillic case: a change
    // Row 3 is KP; emptying a bound row is reported as a change with an empty id.
    Edit(3, "");           // removed
    // Row 4 is KI, unbound at the start, so a new id is a change.
    Edit(4, "ns=2;s=Ki=1"); // added
    TRoleMappingList changes;
    form.CollectChanges(&changes);
    // A null target is accepted and leaves the list gathered just before as it was.
    form.CollectChanges(nullptr);
    // Exactly three changes, from the SV, KP and KI rows.
    ASSERT_EQ(changes.size(), 3u);
    // The binding line said "SV", but the change carries the full role name "ProcSV".
    EXPECT_EQ(changes[0]->Role, "ProcSV");
    EXPECT_EQ(changes[0]->ItemID, "ns=2;s=б");
    EXPECT_EQ(changes[1]->Installation, "Plant");
    EXPECT_EQ(changes[1]->Tag, "TIC");
    EXPECT_EQ(changes[1]->Role, "KP");
    EXPECT_EQ(changes[1]->ItemID, "");
    EXPECT_EQ(changes[2]->Role, "KI");
    EXPECT_EQ(changes[2]->ItemID, "ns=2;s=Ki=1");
}

// The grid's filter hides rows rather than removing them, so rowCount stays 14 and the statuses
// and summary stay as they were.
TEST_F(MappingForm, FilterHidesRowsWithoutTouchingStatuses)
{
    form.Setup({"Plant|TIC", "Печь|Уровень"}, {"Plant|TIC|KP=ns=2;s=Gain"}, {});
    const QString summary = form.SummaryLabel->text();
    // Lists Tag.Role for the rows not hidden, in grid order.
    auto visible = [&] {
        QStringList v;
        for (int i = 0; i < form.Grid->rowCount(); ++i)
            if (!form.Grid->isRowHidden(i)) v << form.Rows[i].Tag + "." + form.Rows[i].Role;
        return v;
    };
    // Blanks are trimmed and Latin case is ignored, so " kp " matches the KP role of both objects.
    form.FilterEdit->setText(" kp ");
    EXPECT_EQ(visible(), QStringList({"TIC.KP", "Уровень.KP"}));
    // Only TIC's KP has the id "ns=2;s=Gain", so matching the current id picks out that one row.
    form.FilterEdit->setText("GAIN");   // the current item id takes part
    EXPECT_EQ(visible(), QStringList({"TIC.KP"}));
    // Cyrillic case is not folded: "уровень" matches nothing in "Уровень".
    form.FilterEdit->setText("уровень");   // Cyrillic: letter case counts
    EXPECT_TRUE(visible().isEmpty());
    form.FilterEdit->setText("Уровень");
    // All seven roles of the "Уровень" object match on the tag column.
    EXPECT_EQ(visible().size(), 7);
    form.FilterEdit->setText("");
    EXPECT_EQ(visible().size(), 14);
    // Filtering left the summary text untouched.
    EXPECT_EQ(form.SummaryLabel->text(), summary);
}

// PickTags stands in for the tag picker, so the test sees what the form offers and pre-ticks, and
// can answer as the picker would.
TEST_F(MappingForm, PickTakesTheFirstTickedId)
{
    const QStringList server = {"ns=1;s=Loop1.PV", "ns=1;s=Loop1.SV", "ns=1;s=Loop1.MV"};
    form.Setup({"Plant|TIC"}, {"Plant|TIC|SV=ns=1;s=Loop1.SV"}, server);
    // With a server list given, the pick button is enabled and its tooltip counts the server's
    // tags: 3 here.
    EXPECT_TRUE(form.PickButton->isEnabled());
    EXPECT_EQ(form.PickButton->toolTip(), "Выбрать Item ID из списка сервера (доступно тегов: 3)");

    QStringList offered, preTicked;
    QStringList answer;
    bool confirm = true;
    // The lambda records what it was offered and pre-ticked, and replaces the selection only when
    // it confirms.
    form.PickTags = [&](QWidget *, const QStringList &AAvailable, QStringList &ASelected) {
        offered = AAvailable;
        preTicked = ASelected;
        if (confirm) ASelected = answer;
        return confirm;
    };
    // Row 1 is TIC's ProcSV, bound to Loop1.SV.
    form.Grid->setCurrentCell(1, 3);
    confirm = false;
    answer = {"ns=1;s=Loop1.PV"};
    form.PickButtonClick();
    // The current id of the row is offered as the pre-tick.
    EXPECT_EQ(preTicked, QStringList({"ns=1;s=Loop1.SV"}));
    EXPECT_EQ(form.CurrentIDs[1], "ns=1;s=Loop1.SV");   // cancelled: unchanged

    confirm = true;
    // Three ids are ticked on purpose, to reach the one-id-per-role rule.
    answer = {"ns=1;s=Loop1.MV", "ns=1;s=Loop1.PV", "ns=1;s=Loop1.SV"};
    form.Grid->setCurrentCell(0, 3);
    form.PickButtonClick();
    EXPECT_EQ(offered, server);
    EXPECT_TRUE(preTicked.isEmpty());
    // The first id in the picker's answer is taken: Loop1.MV, though the role is ProcPV.
    EXPECT_EQ(Cell(0, 3), "ns=1;s=Loop1.MV");
    EXPECT_EQ(form.CurrentIDs[0], "ns=1;s=Loop1.MV");
    ASSERT_EQ(prompts.size(), 1);
    EXPECT_EQ(prompts[0].Title, "Определить связи OPC");
    // One message says several were ticked and names the id taken.
    EXPECT_EQ(prompts[0].Text, "Отмечено несколько тегов — для роли берётся первый: ns=1;s=Loop1.MV");

    // A confirmed pick with nothing ticked clears the row. No message comes, since no choice had
    // to be made.
    answer = {};
    form.PickButtonClick();
    EXPECT_EQ(form.CurrentIDs[0], "");
    EXPECT_EQ(form.Statuses[0], "REQ");
    // Still one prompt, so an empty answer raised none.
    EXPECT_EQ(prompts.size(), 1);

    // Row 1's current cell is in column 0, yet Clear acts on that row's id, so any column of the
    // row will do.
    form.Grid->setCurrentCell(1, 0);
    form.ClearButtonClick();
    EXPECT_EQ(Cell(1, 3), "");
    EXPECT_EQ(form.Statuses[1], "REQ");
}

// Item-id cells get a plain line edit without a server list and an editable combo with one. The
// role and name columns get no editor at all.
TEST_F(MappingForm, ItemIdEditorFollowsTheServerList)
{
    // Asks the grid's delegate for the editor it would open on row 0 in the given column.
    auto editorFor = [&](int AColumn) {
        const QModelIndex idx = form.Grid->model()->index(0, AColumn);
        return form.Grid->itemDelegate()->createEditor(form.Grid->viewport(), QStyleOptionViewItem(), idx);
    };
    form.Setup({"Plant|TIC"}, {}, {});
    EXPECT_FALSE(form.PickButton->isEnabled());
    // With no server list the hint turns dark red and, per the check below, opens with a no-link
    // notice.
    EXPECT_EQ(TextColor(form.HintLabel), QColor(128, 0, 0));
    EXPECT_TRUE(form.HintLabel->text().startsWith("Нет связи с OPC-сервером"));
    // Column 0 yields no editor, so the installation cannot be edited in the grid.
    EXPECT_EQ(editorFor(0), nullptr);
    QWidget *plain = editorFor(3);
    EXPECT_NE(qobject_cast<QLineEdit *>(plain), nullptr);
    // The editor is created by hand outside the grid's editing, so the test frees it itself.
    delete plain;

    TMappingForm withList(nullptr);
    // A second form with two server ids, built separately from the fixture's form.
    withList.Setup({"Plant|TIC"}, {}, {"ns=1;s=A", "ns=1;s=B"});
    const QModelIndex idx = withList.Grid->model()->index(0, 3);
    QWidget *e = withList.Grid->itemDelegate()->createEditor(withList.Grid->viewport(), QStyleOptionViewItem(), idx);
    auto *combo = qobject_cast<QComboBox *>(e);
    ASSERT_NE(combo, nullptr);
    EXPECT_TRUE(combo->isEditable());
    // Three entries: an empty one first, then the two server ids in the given order.
    EXPECT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(0), "");
    EXPECT_EQ(combo->itemText(2), "ns=1;s=B");
    EXPECT_EQ(combo->maxVisibleItems(), 20);
    // Text not on the server's list can be typed in and is stored as it stands.
    combo->setEditText("ns=5;s=Typed");
    withList.Grid->itemDelegate()->setModelData(combo, withList.Grid->model(), idx);
    EXPECT_EQ(withList.CurrentIDs[0], "ns=5;s=Typed");
    // Row 0 is ProcPV, a required role, and now holds an id, so its status is OK.
    EXPECT_EQ(withList.Statuses[0], "OK");
    delete e;
}

// With no objects at all, the dialog answers false and posts one explanatory message. There is
// nothing to map.
TEST_F(MappingForm, ShowMappingDialogWithoutObjects)
{
    TRoleMappingList changes;
    bool addMissing = false;
    // The single binding line is ignored, since there is no object to bind it to.
    EXPECT_FALSE(ShowMappingDialog(nullptr, {}, {"Plant|TIC|PV=x"}, {}, changes, addMissing));
    // addMissing goes in false and comes out true.
    EXPECT_TRUE(addMissing);
    ASSERT_EQ(prompts.size(), 1);
    EXPECT_EQ(prompts[0].Title, "Определить связи OPC");
    EXPECT_TRUE(prompts[0].Text.startsWith("В проекте нет ни одного тега. Сначала заведи"));
}

// Changes and the add-missing flag reach the caller only when the dialog is accepted.
TEST_F(MappingForm, ShowMappingDialogReturnsChangesOnApplyOnly)
{
    TRoleMappingList changes;
    bool addMissing = true;
    OnModal([](QWidget *w) {
        auto *f = dynamic_cast<TMappingForm *>(w);
        ASSERT_NE(f, nullptr);
        // SetItemID sets row 0, ProcPV, the way an edit would.
        f->SetItemID(0, "ns=1;s=Loop1.PV");
        f->reject();
    });
    // The edit made before rejecting is not handed back.
    EXPECT_FALSE(ShowMappingDialog(nullptr, {"Plant|TIC"}, {}, {}, changes, addMissing));
    EXPECT_TRUE(changes.empty());

    OnModal([](QWidget *w) {
        auto *f = dynamic_cast<TMappingForm *>(w);
        ASSERT_NE(f, nullptr);
        f->SetItemID(0, "ns=1;s=Loop1.PV");
        // Unticking the box is passed back to the caller through addMissing.
        f->AddMissingCheck->setChecked(false);
        f->accept();
    });
    EXPECT_TRUE(ShowMappingDialog(nullptr, {"Plant|TIC"}, {}, {}, changes, addMissing));
    // addMissing went in true and comes out false, the box's state at accept.
    EXPECT_FALSE(addMissing);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0]->Role, "ProcPV");
    EXPECT_EQ(changes[0]->ItemID, "ns=1;s=Loop1.PV");
}

// CheckMappingReady overwrites the message in every case, so "stale" never survives. It is empty
// only for a ready, complete mapping.
TEST(CheckMappingReady, Cases)
{
    // The message shared by the cases where no listed object has any binding.
    const QString nothing = "Ни одна переменная не сопоставлена с OPC-сервером — принимать нечего.\n\nОткрой "
                            "Настройки → Определить связи OPC и назначь Item ID хотя бы для ProcPV / ProcSV / ProcMV "
                            "одного объекта.";
    struct Case {
        const char *what;
        QStringList objects, lines;
        bool ready;
        QString message;
    } cases[] = {
        {"no objects", {}, {"Plant|TIC|PV=a"}, false,
         "В проекте нет ни одного тега. Заведи в дереве установку и объект, затем сопоставь переменные с "
         "OPC-сервером (Настройки → Определить связи OPC)."},
        {"nothing bound", {"Plant|TIC"}, {}, false, nothing},
        {"bound only outside the list", {"Plant|TIC", "bad"}, {"Plant|FIC|PV=ns=2;s=F", "Other|TIC|SV=ns=2;s=S"},
         false, nothing},
        {"complete", {"Plant|TIC"}, {"Plant|TIC|PV=ns=2;s=P", "Plant|TIC|KP=ns=2;s=K"}, true, ""},
        {"only a KP", {"Plant|TIC", "Plant|FIC"}, {"Plant|FIC|KP=ns=2;s=Kp", "Plant|TIC|MV=ns=2;i=7"}, true,
         "Приём возможен (сопоставлено переменных: 2), но у 1 объектов не задана ни одна из обязательных ролей "
         "ProcPV / ProcSV / ProcMV: Plant.FIC.\n\nТакие данные запишутся в базу, но графики и статистика контура по "
         "ним не построятся."},
        {"two without required", {"A|X", "A|Y"}, {"A|X|Mod=m", "A|Y|KI=i", "A|Y|KD=d"}, true,
         "Приём возможен (сопоставлено переменных: 3), но у 2 объектов не задана ни одна из обязательных ролей "
         "ProcPV / ProcSV / ProcMV: A.X, A.Y.\n\nТакие данные запишутся в базу, но графики и статистика контура по "
         "ним не построятся."},
    };
    // An object counts only through lines that name it; unlisted objects ("Plant|FIC",
    // "Other|TIC") and malformed object lines ("bad") add nothing. Mapping is ready once any
    // listed object has a binding, and the text warns about objects lacking all three required
    // roles. Their names are joined with "." and the count is of bound lines for listed objects,
    // e.g. 2 for FIC's KP plus TIC's MV.
    for (const Case &c : cases) {
        // Seeded so that the test sees whether the call writes the message even when ready.
        QString message = "stale";
        EXPECT_EQ(CheckMappingReady(c.objects, c.lines, message), c.ready) << c.what;
        EXPECT_EQ(message, c.message) << c.what;
    }
}

// ============================== connection dialog ==============================

class ConnectionForm : public ::testing::Test {
protected:
    // Each test opens the form on a fresh DA client and the default settings held in params.
    // OKClick writes back into that same params, which PollUnitConversions relies on.
    void SetUp() override
    {
        client = new TOPCDirectClient;
        form.Execute(client, params);
    }
    // The test owns the client it made, so it frees it here.
    void TearDown() override { delete client; }
    QString Memo() const { return form.LogMemo->toPlainText(); }

    TOPCConnectionParams params;
    TOPCClientBase *client = nullptr;
    TOPCDialogForm form{nullptr};
};

// Opened on defaults, the form shows DA, localhost, port 4840, a 1000 ms poll and a 10 s timeout,
// in grey as not connected.
TEST_F(ConnectionForm, BuiltStateFromDefaults)
{
    EXPECT_EQ(form.windowTitle(), "Подключение OPC");
    EXPECT_TRUE(form.RadioDA->isChecked());
    EXPECT_EQ(form.HostEdit->text(), "localhost");
    EXPECT_EQ(form.PortSpin->value(), 4840);
    EXPECT_EQ(form.PollSpin->value(), 1000);
    EXPECT_EQ(form.TimeoutSpin->value(), 10);
    EXPECT_EQ(form.StatusLabel->text(), "Не подключено");
    EXPECT_EQ(TextColor(form.StatusLabel), QColor(128, 128, 128));
    EXPECT_EQ(form.ConnectButton->text(), "Подключить");
    EXPECT_TRUE(form.ConnectButton->isEnabled());
    EXPECT_FALSE(form.ChooseVariablesButton->isEnabled());
    // DA: no port, no login
    EXPECT_FALSE(form.PortSpin->isEnabled());
    EXPECT_FALSE(form.AuthGroup->isEnabled());
    EXPECT_EQ(form.ServerEdit->placeholderText(), "ProgID, напр.: Matrikon.OPC.Simulation.1");
    EXPECT_EQ(form.PasswordEdit->echoMode(), QLineEdit::Password);
    // click() goes through the radio's signal, so the form's protocol handling runs as it would
    // for the user.
    form.RadioUA->click();
    EXPECT_TRUE(form.PortSpin->isEnabled());
    EXPECT_TRUE(form.UserEdit->isEnabled());
    EXPECT_TRUE(form.PortDefaultLabel->isEnabled());
    EXPECT_TRUE(form.ServerEdit->placeholderText().startsWith("opc.tcp://"));
}

// Loading clamps numbers into the spin ranges. Saving trims the names but keeps the password
// exactly as typed.
TEST_F(ConnectionForm, SaveTrimsNamesButNotThePassword)
{
    TOPCConnectionParams in;
    in.Protocol = protoUA;
    in.Host = "10.0.0.7";
    in.Server = "urn:plant";
    in.Port = 70000;       // outside the spin edit: brought into it
    in.PollInterval = 50;  // likewise
    in.Timeout = 30;
    in.User = "op";
    in.Password = "pw";
    form.LoadParamsToControls(in);
    EXPECT_TRUE(form.RadioUA->isChecked());
    // 70000 is above the spin box's maximum, so it becomes 65535.
    EXPECT_EQ(form.PortSpin->value(), 65535);
    EXPECT_EQ(form.PollSpin->value(), 100);

    form.HostEdit->setText("  plc-1\t");
    form.ServerEdit->setText(" urn:x ");
    // A user name of blanks trims to empty, which saves as an anonymous login.
    form.UserEdit->setText("   ");
    form.PasswordEdit->setText("  pass word  ");
    TOPCConnectionParams out;
    form.SaveControlsToParams(out);
    EXPECT_EQ(out.Protocol, protoUA);
    EXPECT_EQ(out.Host, "plc-1");
    EXPECT_EQ(out.Server, "urn:x");
    // An empty user means anonymous, even though a password is set.
    EXPECT_EQ(out.User, "");   // anonymous
    EXPECT_EQ(out.Password, "  pass word  ");
    EXPECT_EQ(out.Port, 65535);
    EXPECT_EQ(out.Timeout, 30);

    // Characters the project file cannot hold go when typed, so the file, the connection and
    // the password's key all see one host and one user.
    form.HostEdit->setText(QStringLiteral("a\x01" "a"));
    form.UserEdit->setText(QStringLiteral(" \x01op\uFFFF "));
    form.SaveControlsToParams(out);
    // The control character between the two a's is removed, so they join.
    EXPECT_EQ(out.Host, "aa");
    EXPECT_EQ(out.User, "op");
}

// Switching the poll unit converts the value and changes the spin's range and step. OK stores
// milliseconds whichever unit is shown.
TEST_F(ConnectionForm, PollUnitConversions)
{
    // Each case gives a value in ms and the whole seconds the spin should show after the switch.
    struct Case {
        int ms, seconds;
    } toSeconds[] = {{2500, 2}, {1500, 2}, {3500, 4}, {400, 1}, {100, 1}, {60000, 60}, {1000, 1}};
    // Each case starts in milliseconds, since the previous case left the form in seconds.
    for (const Case &c : toSeconds) {
        form.PollUnitCombo->setCurrentIndex(0);
        form.PollUnitChange();
        form.PollSpin->setValue(c.ms);
        form.PollUnitCombo->setCurrentIndex(1);
        form.PollUnitChange();
        EXPECT_TRUE(form.PollInSeconds);
        EXPECT_EQ(form.PollSpin->value(), c.seconds) << c.ms;
        // In seconds the spin runs 1 to 60 in steps of 1. So 400 ms and 100 ms show 1, not 0,
        // while halves go to the even neighbour: 1500 and 2500 both give 2, and 3500 gives 4.
        EXPECT_EQ(form.PollSpin->minimum(), 1);
        EXPECT_EQ(form.PollSpin->maximum(), 60);
        EXPECT_EQ(form.PollSpin->singleStep(), 1);
    }
    // Going back multiplies by 1000, so 3 s shows 3000 ms in steps of 100.
    form.PollSpin->setValue(3);
    form.PollUnitCombo->setCurrentIndex(0);
    form.PollUnitChange();
    EXPECT_FALSE(form.PollInSeconds);
    // 3 s become exactly 3000 ms, because the seconds value is whole.
    EXPECT_EQ(form.PollSpin->value(), 3000);
    EXPECT_EQ(form.PollSpin->singleStep(), 100);

    form.PollUnitCombo->setCurrentIndex(1);
    form.PollUnitChange();
    form.PollSpin->setValue(5);
    // 5 s shown in seconds is stored as 5000 ms.
    form.OKClick();
    EXPECT_EQ(params.PollInterval, 5000);
    // loading settings again returns to milliseconds
    form.LoadParamsToControls(params);
    // Reloading settings resets the unit to milliseconds.
    EXPECT_EQ(form.PollUnitCombo->currentIndex(), 0);
    EXPECT_FALSE(form.PollInSeconds);
    EXPECT_EQ(form.PollSpin->value(), 5000);
}

TEST_F(ConnectionForm, HostFieldTakesAPastedEndpointApart)
{
    // "logged" is whether the parse writes its INFO line to the dialog's log.
    struct Case {
        QString typed, host;
        int port;
        bool logged;
    } cases[] = {
        {"opc.tcp://10.1.2.3:4841/UA/Server", "10.1.2.3", 4841, true},
        {"  OPC.TCP://plc.local : 48010 ", "plc.local", 48010, true},
        {"opc.tcp://plc-7/path", "plc-7", 4840, false},
        {"opc.tcp://plc-7:70000", "opc.tcp://plc-7:70000", 4840, false},
        {"opc.tcp://plc-7:abc", "opc.tcp://plc-7:abc", 4840, false},
        {"opc.tcp://:4841", "opc.tcp://:4841", 4840, false},
        {"opc.tcp://", "opc.tcp://", 4840, false},
        {"plc-7:4841", "plc-7:4841", 4840, false},
    };
    // The cases establish several rules. The scheme matches in any case; blanks around the text
    // and around ":" are dropped; a path is cut off. With no port, the host alone is taken and
    // nothing is logged. A port beyond 65535, a non-numeric port, an empty host, or no scheme
    // leaves the text as typed.
    for (const Case &c : cases) {
        form.LogMemo->clear();
        // Reset before each case, so a port left by the previous case cannot pass for a parsed
        // one.
        form.PortSpin->setValue(4840);
        form.HostEdit->setText(c.typed);
        // The exit handler is called directly, the same step as the field losing focus.
        form.HostEditExit();
        EXPECT_EQ(form.HostEdit->text(), c.host) << c.typed.toStdString();
        EXPECT_EQ(form.PortSpin->value(), c.port) << c.typed.toStdString();
        if (c.logged)
            EXPECT_EQ(Memo(), QString("[INFO] Адрес разобран из поля «Хост / IP»: хост=%1, порт=%2.").arg(c.host).arg(c.port));
        else
            EXPECT_EQ(Memo(), "") << c.typed.toStdString();
    }
}

// «Имя / URL» with OPC UA chosen and «Хост / IP» empty: an endpoint typed there goes into the
// host and port fields as the host field takes one; in every other case the field keeps its
// meaning and the connect goes where the host field says.
TEST_F(ConnectionForm, ServerFieldEndpointFillsAnEmptyHost)
{
    // Each case sets the protocol, the host and the server field, then checks the host and port
    // fields, the log and the endpoint the saved settings yield.
    struct Case {
        const char *What;
        bool UA;
        QString Host, Server, HostAfter;
        int PortAfter;
        bool Logged;
        QString Endpoint;   // where a connect goes
    } cases[] = {
        {"an endpoint, the host empty", true, "", "opc.tcp://10.1.2.3:4841/UA/Server", "10.1.2.3", 4841, true,
         "opc.tcp://10.1.2.3:4841"},
        {"blanks around, upper case, a host of blanks", true, "  ", " OPC.TCP://plc.local:48010 ", "plc.local", 48010,
         true, "opc.tcp://plc.local:48010"},
        {"no port", true, "", "opc.tcp://plc-7", "plc-7", 4840, false, "opc.tcp://plc-7:4840"},
        {"a port out of range: the whole text is the endpoint", true, "", "opc.tcp://plc-7:70000",
         "opc.tcp://plc-7:70000", 4840, false, "opc.tcp://plc-7:70000"},
        {"the host not empty", true, "plc-1", "opc.tcp://10.1.2.3:4841", "plc-1", 4840, false, "opc.tcp://plc-1:4840"},
        {"no opc.tcp:// prefix", true, "", "urn:plant:server", "", 4840, false, "opc.tcp://localhost:4840"},
        {"host and port without the scheme", true, "", "10.1.2.3:4841", "", 4840, false, "opc.tcp://localhost:4840"},
        {"OPC DA chosen", false, "", "opc.tcp://10.1.2.3:4841", "", 4840, false, "opc.tcp://localhost:4840"},
    };
    // An endpoint in the server field fills host and port only under UA with the host empty or
    // blank. A port out of range copies the whole text into the host field, and that text is then
    // the endpoint. In all other cases the host field decides, and an empty host gives
    // localhost:4840.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        form.LogMemo->clear();
        (c.UA ? form.RadioUA : form.RadioDA)->click();
        form.HostEdit->setText(c.Host);
        form.PortSpin->setValue(4840);
        form.ServerEdit->setText(c.Server);
        // No focus change happens in the test, so the signal is raised by hand.
        emit form.ServerEdit->editingFinished();   // the field is left
        EXPECT_EQ(form.HostEdit->text(), c.HostAfter);
        EXPECT_EQ(form.PortSpin->value(), c.PortAfter);
        // The server field keeps its text; only the host and port fields are filled from it.
        EXPECT_EQ(form.ServerEdit->text(), c.Server);
        if (c.Logged)
            EXPECT_EQ(Memo(), QString("[INFO] Адрес разобран из поля «Хост / IP»: хост=%1, порт=%2.")
                                  .arg(c.HostAfter)
                                  .arg(c.PortAfter));
        else
            EXPECT_EQ(Memo(), "");
        // The endpoint is worked out from the saved settings, the same as a connect would use.
        TOPCConnectionParams saved;
        form.SaveControlsToParams(saved);
        EXPECT_EQ(EndpointUrlFor(saved), c.Endpoint);
    }
}

// A DA connect is refused here: the status shows the client's own error in red, and the button
// stays a connect button.
TEST_F(ConnectionForm, DAConnectShowsTheRefusal)
{
    form.ConnectButtonClick();
    // The status line shows the client's LastError after the "Ошибка: " prefix.
    EXPECT_EQ(form.StatusLabel->text(), "Ошибка: " + client->LastError);
    EXPECT_EQ(TextColor(form.StatusLabel), QColor(255, 0, 0));
    EXPECT_TRUE(Memo().startsWith("[ERROR] OPC DA (COM) недоступен"));
    EXPECT_EQ(form.ConnectButton->text(), "Подключить");
}

// The handler is handed the dialog itself as its sender.
TEST_F(ConnectionForm, ChooseVariablesCallsBackWithTheDialog)
{
    void *sender = nullptr;
    form.OnChooseVariables = [&](void *ASender) { sender = ASender; };
    // Calling the click handler directly reaches the callback, although the button is disabled in
    // this state.
    form.ChooseVariablesButtonClick();
    EXPECT_EQ(sender, &form);
}

// The notice that the login goes in clear shows only under UA with a user name typed. isVisibleTo
// is used because the form is never shown on screen.
TEST_F(ConnectionForm, LoginInClearIsSaidPlainly)
{
    form.RadioUA->click();
    // UA with an empty user keeps the notice hidden.
    EXPECT_FALSE(form.PlainLoginLabel->isVisibleTo(&form));
    form.UserEdit->setText("operator");
    EXPECT_TRUE(form.PlainLoginLabel->isVisibleTo(&form));
    EXPECT_TRUE(form.PlainLoginLabel->text().contains("не шифруется"));
    // Back on DA the notice hides again, although the user name is still there.
    form.RadioDA->click();
    EXPECT_FALSE(form.PlainLoginLabel->isVisibleTo(&form));
}

// The dialog reads its client's state when it opens. Connected locks the connection fields and
// leaves poll and timeout editable; error shows the client's message; no client disables connect.
TEST(ConnectionDialog, OpenedWhileConnectedOrFailed)
{
    TOPCConnectionParams params;
    TOPCClientBase *client = new TOPCDirectClient;
    client->Params.Server = "urn:plant";
    // The state is set directly, so no network is involved.
    client->SetState(osConnected);
    {
        TOPCDialogForm f(nullptr);
        f.Execute(client, params);
        EXPECT_EQ(f.StatusLabel->text(), "Подключено: urn:plant");
        EXPECT_EQ(TextColor(f.StatusLabel), QColor(0, 100, 0));
        EXPECT_EQ(f.ConnectButton->text(), "Отключить");
        // The disconnect button's colour is kept in ConnectButtonColor, which the test reads
        // instead of rendering.
        EXPECT_EQ(f.ConnectButtonColor, QColor(163, 45, 45));
        EXPECT_TRUE(f.ChooseVariablesButton->isEnabled());
        for (QWidget *w : std::initializer_list<QWidget *>{f.RadioDA, f.RadioUA, f.HostEdit, f.ServerEdit, f.PortSpin,
                                                           f.UserEdit, f.PasswordEdit, f.AuthGroup})
            EXPECT_FALSE(w->isEnabled());
        // Poll and timeout stay editable while connected; the fields that choose the server do
        // not.
        EXPECT_TRUE(f.PollSpin->isEnabled());
        EXPECT_TRUE(f.TimeoutSpin->isEnabled());
    }
    // The text shown under an error is the client's LastError.
    client->LastError = "нет ответа";
    client->SetState(osError);
    {
        TOPCDialogForm f(nullptr);
        f.Execute(client, params);
        EXPECT_EQ(f.StatusLabel->text(), "Ошибка: нет ответа");
        EXPECT_EQ(TextColor(f.StatusLabel), QColor(255, 0, 0));
        EXPECT_FALSE(f.ChooseVariablesButton->isEnabled());
    }
    delete client;
    // without a client nothing can connect
    TOPCClientBase *none = nullptr;
    // Opened with a null client, the dialog has nothing to connect.
    TOPCDialogForm f(nullptr);
    f.Execute(none, params);
    EXPECT_FALSE(f.ConnectButton->isEnabled());
    // Clicking with no client does no harm, and the check below shows the variable still holds
    // null afterwards.
    f.ConnectButtonClick();
    EXPECT_EQ(none, nullptr);
}

// A link kept from another project's settings: the fields keep the settings given and the
// status line names where the link goes, so "OK" with nothing edited keeps the project's server.
TEST(ConnectionDialog, KeepsTheSettingsAndNamesALinkElsewhere)
{
    // The project's settings differ from those of the client already connected: other host, port
    // and poll.
    TOPCConnectionParams project;
    project.Protocol = protoUA;
    project.Host = "::1";
    project.Port = 4854;
    project.PollInterval = 500;
    auto connected = [] {
        TOPCClientBase *c = new TOPCDirectClient;
        c->Params.Protocol = protoUA;
        c->Params.Host = "127.0.0.1";
        c->Params.Port = 4853;
        c->Params.PollInterval = 2000;
        c->SetState(osConnected);
        return c;
    };
    // The status names the client's endpoint, so the user sees that the link does not go to the
    // project's server.
    const QString elsewhere = "Подключено к opc.tcp://127.0.0.1:4853, а не к серверу проекта";
    TOPCClientBase *client = connected();
    {
        TOPCDialogForm f(nullptr);
        // The fields show the project's settings, not the connected client's.
        f.Execute(client, project);
        EXPECT_EQ(f.HostEdit->text(), "::1");
        EXPECT_EQ(f.PortSpin->value(), 4854);
        EXPECT_TRUE(f.RadioUA->isChecked());
        EXPECT_EQ(f.PollSpin->value(), 500);
        EXPECT_EQ(f.StatusLabel->text(), elsewhere);
        // Orange marks a link that is live but not to the project's server.
        EXPECT_EQ(TextColor(f.StatusLabel), QColor(190, 90, 0));
        EXPECT_EQ(f.ConnectButton->text(), "Отключить");
        // The watch timer keeps saying so while nothing changes.
        f.ShowClientState();
        // A repeat of the state check keeps the warning while nothing has changed.
        EXPECT_EQ(f.StatusLabel->text(), elsewhere);
        f.ConnectButtonClick();
        // Disconnect acts on the client; the fields keep the project's values.
        EXPECT_EQ(client->State, osDisconnected);
        EXPECT_EQ(f.StatusLabel->text(), "Отключено");
        EXPECT_EQ(f.HostEdit->text(), "::1");
        EXPECT_EQ(f.PortSpin->value(), 4854);
        f.OKClick();
        // An IPv6 host is put in brackets in the endpoint.
        EXPECT_EQ(EndpointUrlFor(project), "opc.tcp://[::1]:4854");
    }
    delete client;
    // A second connected client, for the case where OK is pressed with nothing touched.
    client = connected();
    {
        TOPCDialogForm f(nullptr);
        f.Execute(client, project);
        f.OKClick();
        EXPECT_EQ(EndpointUrlFor(project), "opc.tcp://[::1]:4854");
        // OK with no edits stores the fields, so the project keeps its 500 ms poll, not the
        // client's 2000.
        EXPECT_EQ(project.PollInterval, 500);
    }
    // The same server in another form of the settings is the project's.
    project.Host = "localhost";
    project.Port = 4853;
    {
        TOPCDialogForm f(nullptr);
        f.Execute(client, project);
        EXPECT_EQ(f.HostEdit->text(), "localhost");
        // The plain green connected status, with no elsewhere warning.
        EXPECT_TRUE(f.StatusLabel->text().startsWith("Подключено: "));
        EXPECT_EQ(TextColor(f.StatusLabel), QColor(0, 100, 0));
    }
    delete client;
}

// The dialog follows its client while open: a state changed elsewhere shows within a few
// turns of its watch timer.
void WaitForTheDialog()
{
    // Runs a local event loop for three watch intervals, so the dialog's watch timer gets to fire
    // and pick up a state set from outside.
    QEventLoop loop;
    // The loop quits itself after three watch intervals.
    QTimer::singleShot(TOPCDialogForm::StateWatchIntervalMs * 3, &loop, &QEventLoop::quit);
    loop.exec();
}

// The status follows the client while the dialog is open. A lost link keeps the fields locked and
// the button on disconnect, and the status words depend on AutoReconnect.
TEST(ConnectionDialog, LostLinkIsShownAndFollowedWhileOpen)
{
    TOPCConnectionParams params;
    TOPCClientBase *client = new TOPCDirectClient;
    client->Params.Server = "urn:plant";
    client->LastError = "Нет связи с сервером OPC UA: ($80AE0000) BadConnectionClosed";
    client->AutoReconnect = true;
    // Lost link with reconnecting on.
    client->SetState(osLinkLost);
    TOPCDialogForm f(nullptr);
    f.Execute(client, params);
    // Not connected, and the client is bound to its settings: "Отключить" ends the attempts.
    EXPECT_EQ(f.StatusLabel->text(), "Нет связи с сервером, переподключение…");
    // A lost link shows in orange; the connect state below says the client is still bound to its
    // settings.
    EXPECT_EQ(TextColor(f.StatusLabel), QColor(190, 90, 0));
    EXPECT_EQ(f.ConnectButton->text(), "Отключить");
    EXPECT_FALSE(f.ChooseVariablesButton->isEnabled());
    EXPECT_FALSE(f.HostEdit->isEnabled());

    // Changed behind the dialog's back; only its watch timer can notice.
    client->SetState(osConnected);   // the link came back
    WaitForTheDialog();
    EXPECT_EQ(f.StatusLabel->text(), "Подключено: urn:plant");
    EXPECT_EQ(TextColor(f.StatusLabel), QColor(0, 100, 0));
    client->SetState(osLinkLost);
    client->AutoReconnect = false;   // acquisition stopped: nobody retries
    WaitForTheDialog();
    // Without reconnecting, the status drops the reconnecting part.
    EXPECT_EQ(f.StatusLabel->text(), "Нет связи с сервером");
    EXPECT_EQ(f.ConnectButton->text(), "Отключить");

    // Disconnect ends the lost state and unlocks the fields.
    f.ConnectButtonClick();
    EXPECT_EQ(client->State, osDisconnected);
    EXPECT_EQ(f.StatusLabel->text(), "Отключено");
    EXPECT_EQ(f.ConnectButton->text(), "Подключить");
    // The host field is editable again once disconnected.
    EXPECT_TRUE(f.HostEdit->isEnabled());
    // Disconnect changes the client's state but keeps the same client object in place.
    EXPECT_TRUE(dynamic_cast<TOPCDirectClient *>(client));   // disconnected, not replaced
    WaitForTheDialog();
    EXPECT_EQ(f.StatusLabel->text(), "Отключено");
    delete client;
}

// Wraps greedily at single spaces to a pixel width. A word wider than the width keeps a line of
// its own.
TEST(ConnectionDialog, WrapTextToWidth)
{
    const QFont font;
    const QFontMetrics fm(font);
    const QString text = "Порт отдельно указывать не обязательно: адрес вида opc.tcp://host:port заполняет оба поля сразу";
    // The width of the first three words, so the text must break into several lines.
    const int width = fm.horizontalAdvance("Порт отдельно указывать");
    const QString wrapped = WrapTextToWidth(fm, text, width);
    const QStringList lines = wrapped.split('\n');
    // More than two lines, so the wrap actually happened several times.
    EXPECT_GT(lines.size(), 2);
    EXPECT_FALSE(wrapped.endsWith('\n'));
    // Joining the lines with one space gives the text back, so only the spaces at breaks are
    // removed and nothing else changes.
    EXPECT_EQ(lines.join(' '), text);
    for (int i = 0; i < lines.size(); ++i) {
        // Only lines of more than one word are bound by the width. A single word too wide cannot
        // be broken.
        if (lines[i].contains(' ')) {
            EXPECT_LE(fm.horizontalAdvance(lines[i]), width) << lines[i].toStdString();
        }
        // greedy: the next word would not have fitted
        if (i + 1 < lines.size()) {
            // Greedy: adding the next line's first word to this line would have exceeded the
            // width.
            EXPECT_GT(fm.horizontalAdvance(lines[i] + ' ' + lines[i + 1].section(' ', 0, 0)), width);
        }
    }
    // A 10 px width: the long host name exceeds it but stays whole, and "x" goes onto the next
    // line.
    EXPECT_EQ(WrapTextToWidth(fm, "opc.tcp://a-very-long-host-name.example:4840 x", 10),
              "opc.tcp://a-very-long-host-name.example:4840\nx");
    // An empty text gives an empty result with no newline.
    EXPECT_EQ(WrapTextToWidth(fm, "", 100), "");
}

// ---- against the test server ----

class ConnectionServer : public OPCUAServer {
protected:
    // The base fixture starts the test server. These settings then point a UA connect at its port.
    void SetUp() override
    {
        OPCUAServer::SetUp();
        // The base's SetUp can fail fatally, e.g. with no server, and then Server must not be
        // read.
        if (HasFatalFailure()) return;
        params.Protocol = protoUA;
        params.Host = "127.0.0.1";
        params.Port = Server->Port;
    }

    TOPCConnectionParams params;
};

// Switching protocol and connecting replaces the caller's client with a UA client, even when the
// dialog is cancelled. Settings are stored only by OK.
TEST_F(ConnectionServer, SwitchToUAConnectsAndCancelKeepsTheClient)
{
    // The main window's DA client, with its log handler and the timers' view of the variable.
    struct Watched : TOPCDirectClient {
        // Var points at the caller's variable, so the destructor can see what it holds at that
        // moment.
        TOPCClientBase **Var = nullptr;
        bool *FreedAfterSwap = nullptr;
        // True when the variable already held another client as this one was freed, i.e. the new
        // client was stored before the old one was deleted.
        ~Watched() override { *FreedAfterSwap = *Var != this; }
    };
    TOPCClientBase *client = nullptr;
    bool freedAfterSwap = false;
    // Starts as the caller's DA client.
    auto *da = new Watched;
    da->Var = &client;
    da->FreedAfterSwap = &freedAfterSwap;
    client = da;
    QStringList mainLog;
    // The caller's log handler; the checks below show it ends up on the UA client that replaces
    // this one.
    client->OnLog = [&](const QString &m, const QString &l) { mainLog << l + ": " + m; };

    // The stored settings keep their defaults throughout the cancelled dialog.
    TOPCConnectionParams stored;   // the caller's record: DA defaults
    const TOPCConnectionParams before = stored;
    bool chooseEnabled = true;
    // The first dialog switches to UA, pastes an endpoint into the host field, connects and
    // cancels.
    OnModal([&](QWidget *w) {
        auto *f = dynamic_cast<TOPCDialogForm *>(w);
        ASSERT_NE(f, nullptr);
        // A disconnected DA client leaves variable choice off.
        chooseEnabled = f->ChooseVariablesButton->isEnabled();
        f->RadioUA->click();
        f->HostEdit->setText("opc.tcp://127.0.0.1:" + QString::number(params.Port));
        // Splits the pasted endpoint into host and the server's port.
        f->HostEditExit();
        f->ServerEdit->setText("urn:test");
        // A real connect to the test server through the new UA client.
        f->ConnectButtonClick();
        EXPECT_EQ(f->StatusLabel->text(), "Подключено: urn:test") << f->LogMemo->toPlainText().toStdString();
        EXPECT_EQ(f->ConnectButton->text(), "Отключить");
        EXPECT_FALSE(f->HostEdit->isEnabled());
        EXPECT_TRUE(f->LogMemo->toPlainText().contains("[INFO] Подключено к OPC UA"));
        // Cancelled, although the link is up.
        f->reject();
    });
    // Cancel answers false, yet the variable now holds the connected UA client.
    EXPECT_FALSE(ShowOPCDialog(nullptr, stored, client, {}));
    EXPECT_FALSE(chooseEnabled);
    // The DA client was freed after the variable took the UA client.
    EXPECT_TRUE(freedAfterSwap);
    // The client in the variable is now the UA client.
    auto *ua = dynamic_cast<TOPCUAClient *>(client);
    ASSERT_NE(ua, nullptr);
    EXPECT_EQ(ua->State, osConnected);
    // the settings stay as they were; the caller's log handler is back
    EXPECT_EQ(stored.Protocol, before.Protocol);
    EXPECT_EQ(stored.Host, before.Host);
    EXPECT_EQ(stored.Port, before.Port);
    mainLog.clear();
    // Log goes through the handler the caller had set, so output lands in the caller's log once
    // more.
    ua->Log("after", "INFO");
    EXPECT_EQ(mainLog, QStringList({"INFO: after"}));

    // opened again while connected (the stored settings still say DA): the fields show the
    // stored settings, the status line the link's UA endpoint; "Отключить" only disconnects
    // the UA client, then OK stores the fields
    OnModal([&](QWidget *w) {
        // The second dialog opens on the connected UA client while the stored settings still say
        // DA.
        auto *f = dynamic_cast<TOPCDialogForm *>(w);
        ASSERT_NE(f, nullptr);
        chooseEnabled = f->ChooseVariablesButton->isEnabled();
        EXPECT_TRUE(f->RadioDA->isChecked());
        EXPECT_EQ(f->HostEdit->text(), before.Host);
        // The status names the UA endpoint of the link, not the stored DA server.
        EXPECT_EQ(f->StatusLabel->text(),
                  QString("Подключено к opc.tcp://127.0.0.1:%1, а не к серверу проекта").arg(params.Port));
        EXPECT_EQ(f->ConnectButton->text(), "Отключить");
        // Disconnect acts on the UA client alone and leaves the DA fields as they were.
        f->ConnectButtonClick();
        EXPECT_TRUE(f->RadioDA->isChecked());
        EXPECT_EQ(f->HostEdit->text(), before.Host);
        EXPECT_EQ(f->StatusLabel->text(), "Отключено");
        EXPECT_EQ(TextColor(f->StatusLabel), QColor(128, 128, 128));
        EXPECT_TRUE(f->LogMemo->toPlainText().endsWith("[INFO] Соединение разорвано."));
        EXPECT_EQ(f->ConnectButton->text(), "Подключить");
        // The connect button's colour once the dialog is back to disconnected.
        EXPECT_EQ(f->ConnectButtonColor, QColor(15, 110, 86));
        EXPECT_TRUE(f->HostEdit->isEnabled());
        // The variable choice button's state was settled when the dialog opened connected, and
        // disconnecting leaves it so.
        EXPECT_TRUE(f->ChooseVariablesButton->isEnabled());   // set when the dialog opened
        // New UA settings are typed and then stored by OK.
        f->RadioUA->click();
        f->HostEdit->setText("127.0.0.1");
        f->PortSpin->setValue(params.Port);
        f->OKClick();
    });
    // OK answers true.
    EXPECT_TRUE(ShowOPCDialog(nullptr, stored, client, {}));
    EXPECT_TRUE(chooseEnabled);
    // OK with other settings does not swap the client: the same UA object, now disconnected.
    EXPECT_EQ(client, ua);
    EXPECT_EQ(ua->State, osDisconnected);
    EXPECT_EQ(stored.Protocol, protoUA);
    EXPECT_EQ(stored.Port, params.Port);
    delete client;
}

// A wrong password fails with an error; the right one connects. The clear-login warning is logged
// for each attempt, and no password reaches any log.
TEST_F(ConnectionServer, UserLoginWarnsAndNeverShowsThePassword)
{
    TOPCClientBase *client = new TOPCUAClient;
    QStringList mainLog;
    client->OnLog = [&](const QString &m, const QString &l) { mainLog << "[" + l + "] " + m; };
    {
        TOPCDialogForm f(nullptr);
        // The program's log handler is given to the dialog, so what the dialog passes on shows up
        // in mainLog.
        f.CallerLog = client->OnLog;
        // USER and PASSWORD are the test server's login.
        params.User = USER;
        params.Password = "wrong";
        f.Execute(client, params);
        f.ConnectButtonClick();
        // A wrong password leaves the client in the error state.
        EXPECT_EQ(client->State, osError);
        EXPECT_EQ(f.StatusLabel->text(), "Ошибка: " + client->LastError);
        EXPECT_TRUE(f.LogMemo->toPlainText().contains("[ERROR] Подключение не удалось"));

        // The second attempt uses the password from the field, not from params.
        f.PasswordEdit->setText(PASSWORD);
        f.ConnectButtonClick();
        ASSERT_EQ(client->State, osConnected) << f.LogMemo->toPlainText().toStdString();
        const QString memo = f.LogMemo->toPlainText();
        // Two warnings, one for each attempt made with a user name.
        EXPECT_EQ(memo.count("[WARNING] Вход на сервер OPC UA по имени пользователя идёт по незашифрованному каналу"), 2);
        // The password appears in no log line, whether the login failed or succeeded.
        EXPECT_FALSE(memo.contains(PASSWORD));
        EXPECT_FALSE(memo.contains("wrong"));
        EXPECT_TRUE(f.PlainLoginLabel->isVisibleTo(&f));
        f.ConnectButtonClick();   // disconnect
    }
    client->OnLog = {};
    // Two lines reach the program's log, the first of them the warning; none contains the
    // password.
    ASSERT_EQ(mainLog.size(), 2);
    EXPECT_TRUE(mainLog[0].startsWith("[WARNING] Вход на сервер OPC UA по имени пользователя"));
    for (const QString &l : mainLog) EXPECT_FALSE(l.contains(PASSWORD));

    // anonymous: no warning
    TOPCDialogForm f(nullptr);
    // No user: the login is anonymous.
    params.User.clear();
    params.Password = PASSWORD;   // a password alone is not sent
    f.Execute(client, params);
    f.ConnectButtonClick();
    EXPECT_EQ(client->State, osConnected);
    // An anonymous login raises no warning, even though a password is set.
    EXPECT_FALSE(f.LogMemo->toPlainText().contains("WARNING"));
    EXPECT_FALSE(f.PlainLoginLabel->isVisibleTo(&f));
    client->Disconnect();
    client->OnLog = {};
    delete client;
}

// An endpoint typed into «Имя / URL» with «Хост / IP» left empty connects to that server, the
// field left before the click or not; with a host typed the connect goes where the host says.
// A server that takes the user name only encrypted (node-opcua's default): the refusal says
// why and what to do, in the status line and the dialog's log; anonymous access connects.
TEST(ConnectionDialogServer, AUserNameTakenOnlyEncryptedIsNamed)
{
    // This server accepts a user name only over an encrypted channel. The refusal gets a message
    // of its own, and anonymous access still connects.
    TOPCUATestServer server;
    QString err;
    // The option makes the test server refuse user names sent in clear.
    ASSERT_TRUE(server.Start(err, {"--user-name-encrypted-only"})) << err.toStdString();
    TOPCConnectionParams p;
    p.Protocol = protoUA;
    p.Host = "127.0.0.1";
    p.Port = server.Port;
    // A user is set, so the connect tries a user-name login and is refused.
    p.User = "operator";
    p.Password = "s3cret-Pa55";
    TOPCClientBase *client = new TOPCUAClient;
    {
        TOPCDialogForm f(nullptr);
        QStringList programLog;
        f.CallerLog = [&](const QString &AMessage, const QString &ALevel) { programLog << "[" + ALevel + "] " + AMessage; };
        f.Execute(client, p);
        // The refusal leaves the client in the error state.
        f.ConnectButtonClick();
        EXPECT_EQ(client->State, osError);
        // The explanatory text, followed by the status code the library gave.
        const QString expected = UserNameOnlyEncryptedText() + " ($80020000) BadInternalError";
        EXPECT_TRUE(programLog.contains("[ERROR] " + expected)) << programLog.join('\n').toStdString();
        EXPECT_EQ(client->LastError, expected);
        EXPECT_EQ(f.StatusLabel->text(), "Ошибка: " + expected);
        const QString memo = f.LogMemo->toPlainText();
        EXPECT_TRUE(memo.contains("[ERROR] " + expected)) << memo.toStdString();
        // The password is absent from the dialog's log.
        EXPECT_FALSE(memo.contains(p.Password));
        // Clearing the user turns the next connect into an anonymous one, which this server
        // accepts.
        f.UserEdit->clear();
        f.ConnectButtonClick();
        EXPECT_EQ(client->State, osConnected) << f.LogMemo->toPlainText().toStdString();
        f.ConnectButtonClick();
    }
    delete client;
}

// With the host empty, an endpoint in the server field is where the connect goes, whether or not
// the field was left before the click. A host typed in takes precedence.
TEST_F(ConnectionServer, ServerFieldEndpointWithoutAHostConnectsThere)
{
    // The server's port must differ from the default, or the default could pass for the parsed
    // port.
    ASSERT_NE(params.Port, 4840);
    auto *ua = new TOPCUAClient;
    TOPCClientBase *client = ua;
    // The expected endpoint has no path, although the field's text below carries one.
    const QString endpoint = QString("opc.tcp://127.0.0.1:%1").arg(params.Port);
    const QString parsed =
        QString("[INFO] Адрес разобран из поля «Хост / IP»: хост=127.0.0.1, порт=%1.").arg(params.Port);
    // Both orders: the field left before the click, and a click straight after typing.
    for (const bool leave : {false, true}) {
        SCOPED_TRACE(leave ? "the field left" : "a connect at once");
        TOPCConnectionParams stored = params;
        stored.Host.clear();
        // Host empty and port at the default, so only the server field can carry the server's
        // address.
        stored.Port = 4840;
        TOPCDialogForm f(nullptr);
        f.Execute(client, stored);
        f.ServerEdit->setText(endpoint + "/UA/Server");
        // Left only on the second pass; on the first, parsing is left to the connect.
        if (leave) emit f.ServerEdit->editingFinished();
        f.ConnectButtonClick();
        const QString memo = f.LogMemo->toPlainText();
        ASSERT_EQ(ua->State, osConnected) << memo.toStdString();
        // The endpoint used drops the path typed in the server field.
        EXPECT_EQ(ua->EndpointUrl(), endpoint);
        EXPECT_EQ(f.HostEdit->text(), "127.0.0.1");
        EXPECT_EQ(f.PortSpin->value(), params.Port);
        // Parsed exactly once, even when both leaving the field and the connect could parse it.
        EXPECT_EQ(memo.count(parsed), 1) << memo.toStdString();
        EXPECT_TRUE(memo.contains("[INFO] Подключение к OPC UA: " + endpoint)) << memo.toStdString();
        // The status line shows the server field's text with its path.
        EXPECT_EQ(f.StatusLabel->text(), "Подключено: " + endpoint + "/UA/Server");
        f.ConnectButtonClick();   // disconnect
        ASSERT_EQ(ua->State, osDisconnected);
    }
    // The host typed wins: the endpoint in «Имя / URL» names another port and is only shown.
    TOPCConnectionParams stored = params;
    // This dialog opens with the full settings, host included.
    TOPCDialogForm f(nullptr);
    f.Execute(client, stored);
    // Port 1 is never used: the host and port fields win over this text.
    f.ServerEdit->setText("opc.tcp://127.0.0.1:1");
    emit f.ServerEdit->editingFinished();
    f.ConnectButtonClick();
    const QString memo = f.LogMemo->toPlainText();
    ASSERT_EQ(ua->State, osConnected) << memo.toStdString();
    // The connect went to the host field's endpoint, not to port 1.
    EXPECT_EQ(ua->EndpointUrl(), endpoint);
    EXPECT_EQ(f.HostEdit->text(), "127.0.0.1");
    EXPECT_EQ(f.PortSpin->value(), params.Port);
    // The server field was not parsed, since the host was not empty.
    EXPECT_FALSE(memo.contains("Адрес разобран")) << memo.toStdString();
    ua->Disconnect();
    ua->OnLog = {};
    delete ua;
}

// The application's quit ends every event loop, the bare wait's too (and a loop started after
// it ends at once): no answer came, so a connect does not connect and a browse finds nothing.
TEST_F(ConnectionServer, AQuitDuringTheWaitIsNoAnswer)
{
    // The relay lets the test hold the connection so a wait can be interrupted.
    TTcpProxy proxy;
    ASSERT_TRUE(proxy.Start(Server->Port));
    // Connects go through the relay, not straight to the server.
    params.Port = proxy.Port();
    TOPCUAClient client;
    QStringList log;
    client.OnLog = [&](const QString &m, const QString &l) { log << "[" + l + "] " + m; };
    // As in the program: inside the application's own loop, which the quit ends too.
    auto insideTheApplication = [](const std::function<void()> &AWork) {
        // The work runs inside the application's own event loop, as it would in the program, and
        // the loop exits once the work returns.
        QTimer::singleShot(0, [&] {
            AWork();
            QCoreApplication::exit(0);
        });
        // Blocks until the work above has finished and called exit.
        QCoreApplication::exec();
    };
    // Seeded true so that a false can come only from the calls below.
    bool connected = true, waited = true;
    // A wait whose condition never holds, ended by a quit posted at 50 ms.
    insideTheApplication([&] {
        QTimer::singleShot(50, [] { QCoreApplication::quit(); });
        // The wait answers false, since its condition never held.
        waited = OPCWaitFor("Подключение к OPC UA", [] { return false; });
    });
    EXPECT_FALSE(waited);

    // With the relay holding all traffic, the connect cannot finish before the quit at 300 ms.
    proxy.SetBlackHole(true);
    insideTheApplication([&] {
        QTimer::singleShot(300, [] { QCoreApplication::quit(); });
        // Ended by the quit, so the result is false.
        connected = client.Connect(params);
    });
    EXPECT_FALSE(connected);
    EXPECT_EQ(client.State, osDisconnected);
    // The client stays disconnected and reports the cancel rather than a timeout.
    EXPECT_EQ(client.LastError, "Подключение отменено.");
    EXPECT_FALSE(log.join("\n").contains("Подключено к OPC UA")) << log.join("\n").toStdString();

    proxy.SetBlackHole(false);
    // The relay opens again, so a real connect succeeds; the browse below needs one.
    ASSERT_TRUE(client.Connect(params)) << client.LastError.toStdString();
    proxy.SetBlackHole(true);
    bool browsed = true;
    // Seeded with an entry, to show that an interrupted browse empties the list.
    QStringList found{"stale"};
    insideTheApplication([&] {
        QTimer::singleShot(300, [] { QCoreApplication::quit(); });
        browsed = client.Browse(found);
    });
    EXPECT_FALSE(browsed);
    // The interrupted browse leaves the list empty, dropping "stale".
    EXPECT_TRUE(found.isEmpty());
    EXPECT_EQ(client.LastError, "Обзор отменён.");
    proxy.SetBlackHole(false);
    client.Disconnect();
    client.OnLog = {};
}

// ---- the user's input while a connect hangs ----

// A click as the window system hands it over.
void Click(QWidget *AWidget)
{
    // Sends the click to the top-level window at the widget's centre, so it passes through the
    // window system's delivery, modality included, rather than calling the button.
    QWidget *top = AWidget->window();
    // The centre is mapped into the top-level window's coordinates, since the event goes to that
    // window.
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, AWidget->mapTo(top, AWidget->rect().center()));
}

// Sends the key to the window, where the focused widget or the default button receives it.
void Key(QWidget *AWindow, Qt::Key AKey) { QTest::keyClick(AWindow->windowHandle(), AKey); }

// The waits a connect runs in: the window's, behind a progress dialog, and the bare one of a
// program without a window.
enum TWait { wtProgress, wtBare };

// Runs each test both with the wait behind a progress dialog and with the bare wait. A relay
// between the dialog and the server lets the connect hang while input arrives.
class HungConnect : public ConnectionServer, public ::testing::WithParamInterface<TWait> {
protected:
    void SetUp() override
    {
        ConnectionServer::SetUp();
        if (HasFatalFailure()) return;
        // The relay forwards to the test server, and the connects below go to the relay's port.
        ASSERT_TRUE(Proxy.Start(Server->Port));
        params.Port = Proxy.Port();
        // Only the progress variant installs the hook, so the bare variant waits with no window.
        if (GetParam() == wtProgress)
            SetOPCWaitHook([](const QString &ATitle, const std::function<bool()> &ADone) {
                // The progress is shown over the dialog that is modal at that moment.
                QWidget *modal = QApplication::activeModalWidget();
                return WaitWithProgress(modal, ATitle, ADone);
            });
        // Saved so that TearDown puts the progress timing back after Run changed it.
        oldTiming = TProgress::Timing;
    }
    void TearDown() override
    {
        // Removes the hook, so tests that follow wait in the default way.
        SetOPCWaitHook(nullptr);
        TProgress::SetUpdateHook({});
        TProgress::Timing = oldTiming;
        ConnectionServer::TearDown();
    }
    // Opens the dialog on a fresh UA client, connects through the held relay with a click, runs
    // AMeanwhile's steps (ms after the click) during the wait, lets the relay go at
    // AReleaseMs, and gives the dialog to AAfter once the click's connect has returned.
    void Run(const QList<QPair<int, std::function<void(TOPCDialogForm *)>>> &AMeanwhile, int AReleaseMs,
             const std::function<void(TOPCDialogForm *)> &AAfter)
    {
        // Set for the run, and restored by TearDown.
        TProgress::Timing = {300, 50};
        ProgressShown = false;
        // Records whether a progress was showing at any of its updates, which is what the release
        // timer waits for.
        TProgress::SetUpdateHook([this](TProgress &AProgress) { ProgressShown = ProgressShown || AProgress.Shown(); });
        // Shared so that the release timer's handler can hold the clock after Run has returned.
        auto clock = std::make_shared<QElapsedTimer>();
        TOPCConnectionParams stored = params;
        // Everything from the click to the check runs inside the modal dialog that ShowOPCDialog
        // opens.
        OnModal([&](QWidget *w) {
            auto *f = dynamic_cast<TOPCDialogForm *>(w);
            ASSERT_NE(f, nullptr);
            f->ServerEdit->setText("urn:test");
            // The relay holds the link before the click, so the connect hangs until it is
            // released.
            Proxy.SetBlackHole(true);
            for (const auto &step : AMeanwhile) {
                const auto action = step.second;
                // Steps are timed from about the moment of the click and run inside the connect's
                // wait.
                QTimer::singleShot(step.first, f, [f, action] { action(f); });
            }
            // The relay lets go at AReleaseMs, behind a progress not before it has shown.
            auto *release = new QTimer(f);
            // The release condition is checked every 20 ms.
            release->start(20);
            QObject::connect(release, &QTimer::timeout, [this, release, clock, AReleaseMs] {
                // Waits for AReleaseMs and, behind a progress, also until the progress has shown;
                // otherwise the progress variant might never show one.
                if (clock->elapsed() < AReleaseMs || (GetParam() == wtProgress && !ProgressShown)) return;
                Proxy.SetBlackHole(false);
                release->stop();
            });
            // A wait that is never answered (its client freed under it) ends here, not at
            // the test's time limit.
            QTimer::singleShot(AReleaseMs + 8000, f, [] {
                // A progress still open this late means the wait was never answered, so it is
                // cancelled to end the test.
                if (TProgress *p = TProgress::Current()) {
                    ADD_FAILURE() << "the connect's wait never ended";
                    p->Cancel();
                }
            });
            // Started right before the click, so step and release times count from the click.
            clock->start();
            // The click starts the connect and returns only once the connect's wait has ended.
            Click(f->ConnectButton);
            // The checks run after the click's connect has returned, with the dialog still open.
            AAfter(f);
            f->reject();
        });
        // The fixture's variable is passed, so a step that replaces the client is seen by the
        // dialog.
        ShowOPCDialog(nullptr, stored, client, {});
        TProgress::SetUpdateHook({});
    }

    TTcpProxy Proxy;
    // The client variable handed to the dialog; tests may replace what it holds during the wait.
    TOPCClientBase *client = nullptr;
    // Set by the update hook once a progress has shown.
    bool ProgressShown = false;
    TProgress::TTiming oldTiming;
};

// Clicks and keys sent during a hung connect are kept from the dialog. The connect finishes once,
// and the dialog stays open on UA.
TEST_P(HungConnect, InputDuringTheWaitNeverReachesTheDialog)
{
    using TSteps = QList<QPair<int, std::function<void(TOPCDialogForm *)>>>;
    // Clicks through the window system, as the user would.
    auto clickConnect = [](TOPCDialogForm *f) { Click(f->ConnectButton); };
    auto clickDA = [](TOPCDialogForm *f) { Click(f->RadioDA); };
    struct Case {
        const char *What;
        TSteps Steps;
    } cases[] = {
        {"a second click", {{100, clickConnect}, {700, clickConnect}}},
        // the connect button has the focus after its click; Return is the OK button's
        {"keys", {{100, [](TOPCDialogForm *f) { Key(f, Qt::Key_Space); }},
                  {150, [](TOPCDialogForm *f) { Key(f, Qt::Key_Return); }},
                  {700, [](TOPCDialogForm *f) { Key(f, Qt::Key_Space); }}}},
        {"OPC DA chosen and connected", {{100, clickDA}, {150, clickConnect}, {700, clickDA}, {750, clickConnect}}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.What);
        // A fresh UA client for each case, so the cases cannot share a connection.
        auto *ua = new TOPCUAClient;
        client = ua;
        // The relay releases at 1000 ms, after every step of every case, all of which fall between
        // 100 and 750 ms.
        Run(k.Steps, 1000, [&](TOPCDialogForm *f) {
            // Return, which the OK button takes, did not close the dialog.
            EXPECT_TRUE(f->isVisible());
            EXPECT_EQ(f->StatusLabel->text(), "Подключено: urn:test") << f->LogMemo->toPlainText().toStdString();
            EXPECT_EQ(TextColor(f->StatusLabel), QColor(0, 100, 0));
            EXPECT_EQ(f->ConnectButton->text(), "Отключить");
            // The DA radio clicked during the wait did not switch the protocol.
            EXPECT_TRUE(f->RadioUA->isChecked());
            const QString memo = f->LogMemo->toPlainText();
            // A single connect started, so neither the second click nor Space began another.
            EXPECT_EQ(memo.count("Подключение к OPC UA: "), 1) << memo.toStdString();
            EXPECT_EQ(memo.count("[INFO] Подключено к OPC UA"), 1) << memo.toStdString();
            EXPECT_FALSE(memo.contains("ERROR")) << memo.toStdString();
        });
        // A progress shows only in the progress variant.
        EXPECT_EQ(ProgressShown, GetParam() == wtProgress);
        // the client that connected is the one in the variable, connected once
        EXPECT_EQ(client, ua);
        // The one client in the variable ends up connected.
        EXPECT_EQ(client->State, osConnected);
        client->Disconnect();
        delete client;
        client = nullptr;
    }
}

// Something else replaces the client while its connect waits: the dialog shows the client in
// the variable and never reads the one that went. (The one that went is never answered: its
// wait ends with "Отмена" of its progress.)
TEST_P(HungConnect, ClientReplacedDuringTheWait)
{
    // Only a progress offers a cancel, so the bare variant skips this case.
    if (GetParam() == wtBare) GTEST_SKIP() << "a wait without a window cannot be given up";
    client = new TOPCUAClient;
    bool cancelled = false;
    // One step at 200 ms, well before the release at 500 ms.
    Run({{200,
          [&](TOPCDialogForm *f) {
              TOPCClientBase *old = client;
              client = new TOPCDirectClient;   // stored first, as every replacement does
              // The old client is freed while its connect still waits, which leaves that wait
              // unanswered.
              delete old;
              // the user gives the wait up once its progress shows
              auto *look = new QTimer(f);
              // Polls every 20 ms for a progress that has shown.
              look->start(20);
              QObject::connect(look, &QTimer::timeout, [&cancelled, look] {
                  TProgress *p = TProgress::Current();
                  // Keeps polling until a progress exists and has shown.
                  if (!p || !p->Shown()) return;
                  look->stop();
                  // The first push button in the progress dialog, used as its cancel button.
                  auto *cancel = p->Dialog()->findChild<QPushButton *>();
                  ASSERT_NE(cancel, nullptr);
                  Click(cancel);
                  // Whether the progress registered the cancel.
                  cancelled = p->Cancelled();
              });
          }}},
        500, [&](TOPCDialogForm *f) {
            // The dialog reads the client through the variable, so it sees the DA client that
            // replaced the UA one.
            EXPECT_TRUE(dynamic_cast<TOPCDirectClient *>(f->Client()));
            EXPECT_EQ(f->StatusLabel->text(), "Отключено");
            EXPECT_EQ(f->ConnectButton->text(), "Подключить");
            // The radios are editable again, since the new client is disconnected.
            EXPECT_TRUE(f->RadioUA->isEnabled());
        });
    // The only way the wait ended was the cancel.
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(client->State, osDisconnected);
    delete client;
    client = nullptr;
}

// Names the variants BehindProgress and Bare in the test names.
INSTANTIATE_TEST_SUITE_P(Waits, HungConnect, ::testing::Values(wtProgress, wtBare),
                         [](const ::testing::TestParamInfo<TWait> &AInfo) {
                             return std::string(AInfo.param == wtProgress ? "BehindProgress" : "Bare");
                         });

} // namespace
