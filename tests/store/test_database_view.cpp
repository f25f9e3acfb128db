/*
 * Drives the history database viewer and its CSV export end to end: each case plants rows through
 * HistoryDB or raw SQL, opens a TDatabaseViewForm, selects tree nodes or presses buttons, and
 * checks tree captions, grid cells, status texts and the prompts the fixture records. The ViewTest
 * fixture switches the default locale to Russian and the screen decimal separator to a comma
 * before any form exists, so screen numbers carry a decimal comma while CSV text keeps a dot.
 * Prompts collects each message and file dialog the form raises, Answer sets the reply to
 * questions, and SaveName sets the file dialog's result (empty cancels). Groups cover the tree,
 * single-tag and merged grids, search, popup commands and deletion, then CSV export with
 * cancellation, failing disks and file-name rules.
 */
#include "dbui_fixture.h"
#include "model/uTextUtils.h"
#include "store/uDatabaseCleanupDialog.h"
#include "store/uDatabaseViewDialog.h"
#include "tests/disk_faults.h"
#include "tests/loop_stall.h"
#include "ui/uProgress.h"

#include <QAction>
#include <cfloat>
#include <limits>
#include <QAbstractButton>
#include <QButtonGroup>
#include <QMenu>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <cstdlib>

namespace {

// A Russian screen: decimal comma, and no grouping anywhere.
class ViewTest : public THistoryFixture {
protected:
    // The base SetUp runs first, then the Russian locale and the comma separator are applied, so
    // every form opened afterwards formats screen numbers with a comma: 12.5 shows as "12,5" and
    // 1234567.25 as "1234567,25", with no grouping.
    void SetUp() override
    {
        THistoryFixture::SetUp();
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        SetScreenDecimalSeparator(',');
    }
    // Undoes SetUp in reverse order: an empty QChar clears the separator override and the C locale
    // returns, so a following suite does not inherit Russian formatting.
    void TearDown() override
    {
        SetScreenDecimalSeparator(QChar());
        QLocale::setDefault(QLocale::c());
        THistoryFixture::TearDown();
    }
    // Adds an installation to the current project and attaches tag configs to it; nothing is
    // stored, so such a tag counts in the tree only once the history file holds it (an
    // installation whose tags were never stored shows "(0 тег., 0)").
    static void AddProjectTags(const QString &AInstallation, const QStringList &ATags)
    {
        TInstallation *inst = CurrentProject->NewInstallation(AInstallation);
        for (const QString &t : ATags) inst->AddTagConfig(t);
    }
    // Rows planted directly in one statement: ACount rows a second apart from 05.03.2024 00:00.
    void PlantRows(const QString &ATag, int ACount)
    {
        // The tag is registered first so it exists in the tags table; the rows are then inserted
        // straight into pid_data, bypassing HistoryDB's insert path.
        HistoryDB->EnsureTag(ATag);
        TRawDb raw(FPath);
        // The recursive CTE yields i from 0 to ACount-1, so exactly ACount rows; ts is the base
        // time plus i seconds with %f giving milliseconds, pv = i, sv = i + 0.5, mv = -i. For
        // ACount 5000 the last row is 01:23:19.000 with 4999;4999.5;-4999. The strftime markers
        // carry letters, not digits, so QString::arg fills only %1 and %2.
        ASSERT_TRUE(raw.Exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                            "INSERT INTO pid_data (tag_name, ts, pv, sv, mv) SELECT '%2', "
                                            "strftime('%Y-%m-%d %H:%M:%f', '2024-03-05 00:00:00', '+' || i || ' seconds'), "
                                            "i, i + 0.5, -i FROM n;")
                                 .arg(ACount - 1)
                                 .arg(ATag)));
    }
    // The form has no parent and is owned by the returned pointer; it reads the store when
    // constructed, so rows planted after Open appear only after Refresh.
    std::unique_ptr<TDatabaseViewForm> Open() { return std::make_unique<TDatabaseViewForm>(nullptr); }
    // Walks every item depth-first and returns the first whose column-0 text equals the caption;
    // on a miss it records a failure yet keeps going and returns null.
    static QTreeWidgetItem *Node(TDatabaseViewForm &F, const QString &ACaption)
    {
        for (QTreeWidgetItemIterator it(F.Tree); *it; ++it)
            if ((*it)->text(0) == ACaption) return *it;
        ADD_FAILURE() << "no node " << ACaption.toStdString();
        return nullptr;
    }
    // Looks only among the tag node's direct children (PV, SV, MV); null when the tag node or the
    // child is missing.
    static QTreeWidgetItem *VarNode(TDatabaseViewForm &F, const QString &ATagCaption, const QString &AVar)
    {
        QTreeWidgetItem *tag = Node(F, ATagCaption);
        for (int i = 0; tag && i < tag->childCount(); ++i)
            if (tag->child(i)->text(0) == AVar) return tag->child(i);
        return nullptr;
    }
    // Making a node current fires the form's selection handling, which reloads the grid and status
    // for that node.
    static void Select(TDatabaseViewForm &F, QTreeWidgetItem *ANode) { F.Tree->setCurrentItem(ANode); }
    static QStringList Captions(const QTreeWidgetItem *ANode)
    {
        QStringList r;
        for (int i = 0; i < ANode->childCount(); ++i) r << ANode->child(i)->text(0);
        return r;
    }
    static QStringList Heads(const QTableWidget *G)
    {
        QStringList r;
        for (int c = 0; c < G->columnCount(); ++c) r << G->horizontalHeaderItem(c)->text();
        return r;
    }
    // A cell without an item reads as an empty string, so rows with gaps still compare position by
    // position.
    static QStringList Row(const QTableWidget *G, int ARow)
    {
        QStringList r;
        for (int c = 0; c < G->columnCount(); ++c) r << (G->item(ARow, c) ? G->item(ARow, c)->text() : QString());
        return r;
    }
    // Clears the selection, then adds each listed row as a whole-row selection; the current cell
    // is left where it was.
    static void SelectRows(TDatabaseViewForm &F, std::initializer_list<int> ARows)
    {
        F.Grid->clearSelection();
        for (int r : ARows)
            F.Grid->selectionModel()->select(F.Grid->model()->index(r, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // A missing file reads as "<missing>" rather than empty, so a comparison with expected content
    // fails visibly.
    QByteArray ReadFile(const QString &APath)
    {
        QFile f(APath);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
};

// ---- tree ----

TEST_F(ViewTest, TreeGroupsStoredTagsByInstallationWithCounts)
{
    AddProjectTags("Котельная", {"tic101", "PIC102"});   // PIC102 never stored; tic101 stored in capitals
    AddProjectTags("Насосная", {"fic101"});
    AddProjectTags("Пустая", {"X1"});
    // Stored as "TIC101" while the project names "tic101"; with only one spelling stored it is
    // still placed under Котельная.
    AddRows("TIC101", At(5, 10, 0), 3);
    AddRows("FIC101", At(5, 10, 0), 2);
    // Both "FIC101" and "fic101" are stored; the exact spelling claims Насосная's slot and the
    // capital one falls to the group of tags no installation claims.
    AddRows("fic101", At(5, 10, 0), 4);
    // Registered without rows: counted as a tag (4 in total) and listed with 0 rows.
    HistoryDB->EnsureTag("ZZZ");   // registered, no rows
    auto f = Open();
    // 4 registered tags; rows 3 + 2 + 4 + 0 = 9.
    EXPECT_EQ(f->InfoLabel->text(), QStringLiteral("Файл: %1   |   тегов: 4   |   всего записей: 9").arg(FPath));
    ASSERT_EQ(f->Tree->topLevelItemCount(), 1);
    QTreeWidgetItem *root = f->Tree->topLevelItem(0);
    EXPECT_EQ(root->text(0), QStringLiteral("Все теги (4)"));
    // The root's tag list is in code-unit order, so capitals come before lowercase: FIC101,
    // TIC101, ZZZ, fic101.
    EXPECT_EQ(TDatabaseViewForm::NodeInfo(root)->Tags, (QStringList{"FIC101", "TIC101", "ZZZ", "fic101"}));
    // Caption is "(tags tег., rows)" per installation; Пустая lists X1 in the project but nothing
    // stored, hence 0 and 0, and the last group gathers FIC101 (2 rows) and ZZZ (none).
    EXPECT_EQ(Captions(root), (QStringList{"Котельная (1 тег., 3)", "Насосная (1 тег., 4)", "Пустая (0 тег., 0)",
                                           "Без установки (2 тег., 2)"}));
    // Nodes carry the stored spelling and its own count.
    EXPECT_EQ(Captions(root->child(0)), QStringList{"TIC101 (3)"});
    EXPECT_EQ(TDatabaseViewForm::NodeInfo(root->child(0)->child(0))->TagName, "TIC101");
    EXPECT_EQ(Captions(root->child(1)), QStringList{"fic101 (4)"});
    EXPECT_EQ(Captions(root->child(3)), (QStringList{"FIC101 (2)", "ZZZ (0)"}));
    // Every tag node carries PV, SV and MV children in this order, each holding tag and variable
    // names in its node info.
    EXPECT_EQ(Captions(root->child(3)->child(0)), (QStringList{"PV", "SV", "MV"}));
    TDBNodeInfo *sv = TDatabaseViewForm::NodeInfo(root->child(3)->child(0)->child(1));
    EXPECT_EQ(sv->Kind, nkVariable);
    EXPECT_EQ(sv->TagName, "FIC101");
    EXPECT_EQ(sv->VarName, "SV");
    // This tag node starts expanded, and no node is selected after opening.
    EXPECT_TRUE(root->child(3)->child(0)->isExpanded());
    EXPECT_TRUE(f->Tree->selectedItems().isEmpty());
    EXPECT_EQ(f->StatusLabel->text(), QStringLiteral("Выберите тег, переменную или установку слева, чтобы увидеть записи."));
    // With nothing selected the grid still carries the four single-tag headings and one row.
    EXPECT_EQ(Heads(f->Grid), (QStringList{"Время", "PV", "SV", "MV"}));
    EXPECT_EQ(f->Grid->rowCount(), 1);

    // Both spellings show their own rows, and deleting acts on the one shown.
    Select(*f, Node(*f, "FIC101 (2)"));
    // Each spelling loads only its own rows: 2 for FIC101, then 4 for fic101.
    EXPECT_EQ(f->Grid->rowCount(), 2);
    Select(*f, Node(*f, "fic101 (4)"));
    EXPECT_EQ(f->Grid->rowCount(), 4);
    // CurrentTag keeps the stored lowercase spelling, so later deletion targets exactly the shown
    // tag.
    EXPECT_EQ(f->CurrentTag, "fic101");
}

// A closed store still lists the project's installations, with zero counts.
TEST_F(ViewTest, WithoutOrphansThereIsNoSuchNodeAndAClosedStoreShowsInstallationsOnly)
{
    AddProjectTags("Котельная", {"TIC101"});
    AddRows("TIC101", At(5, 10, 0), 1);
    {
        // Scoped so this form is destroyed before the store is closed.
        auto f = Open();
        EXPECT_EQ(Captions(f->Tree->topLevelItem(0)), QStringList{"Котельная (1 тег., 1)"});
    }
    // After Close, a fresh form reports that no database is open and the root counts 0 tags.
    HistoryDB->Close();
    auto f = Open();
    EXPECT_EQ(f->InfoLabel->text(), QStringLiteral("База данных не открыта."));
    EXPECT_EQ(f->Tree->topLevelItem(0)->text(0), QStringLiteral("Все теги (0)"));
    EXPECT_EQ(Captions(f->Tree->topLevelItem(0)), QStringList{"Котельная (0 тег., 0)"});
    // Selecting a node without tags puts the explanatory text in the status line instead of
    // loading a grid.
    Select(*f, f->Tree->topLevelItem(0));
    EXPECT_EQ(f->StatusLabel->text(), QStringLiteral("У «Все теги (0)» пока нет ни одного тега с записями в базе — либо "
                                                     "теги ещё не добавлены в проекте, либо по ним ещё не поступали "
                                                     "данные (OPC/симуляция/импорт)."));
    // Export with no tag chosen raises exactly one prompt, titled like the export.
    f->ExportButton->click();
    EXPECT_TRUE(Prompts.size() == 1u && Prompts[0].Title == QStringLiteral("Экспорт в CSV"));
}

// ---- single tag ----

TEST_F(ViewTest, TagGridShowsRowsWithScreenNumbersAndFollowsTheVariableFilter)
{
    // The 250 ms offset and the values probe screen formatting: decimal comma, no grouping for
    // 1234567,25, and exponent form for 1e-20.
    HistoryDB->InsertSnapshot("A", At(5, 10, 0, 0, 250), 12.5, 1234567.25, -0.001);
    HistoryDB->InsertSnapshot("A", At(5, 10, 0, 1), 1e-20, 13, 47.25);
    auto f = Open();
    Select(*f, Node(*f, "A (2)"));
    EXPECT_EQ(f->CurrentTag, "A");
    // The tag period is shown to the second, dd.MM.yy, from oldest to newest stored row.
    EXPECT_EQ(f->PeriodLabel->text(), QStringLiteral("Период тега: 05.03.24 10:00:00 — 05.03.24 10:00:01"));
    EXPECT_EQ(Heads(*&f->Grid), (QStringList{"Время", "PV", "SV", "MV"}));
    // Time column 150 px wide, value columns 90 px.
    EXPECT_EQ(f->Grid->columnWidth(0), 150);
    EXPECT_EQ(f->Grid->columnWidth(3), 90);
    ASSERT_EQ(f->Grid->rowCount(), 2);
    // Grid times keep milliseconds; a whole second shows ".000".
    EXPECT_EQ(Row(f->Grid, 0), (QStringList{"05.03.24 10:00:00.250", "12,5", "1234567,25", "-0,001"}));
    EXPECT_EQ(Row(f->Grid, 1), (QStringList{"05.03.24 10:00:01.000", "1E-20", "13", "47,25"}));
    // RowTimes holds each grid row's exact stored time, one per row in grid order; deletion and
    // chart hand-over work from these rather than from the cell text.
    EXPECT_EQ(f->RowTimes, (QVector<TDateTime>{At(5, 10, 0, 0, 250), At(5, 10, 0, 1)}));
    EXPECT_EQ(f->StatusLabel->text(),
              QStringLiteral("A — показано записей: 2 (последние, с 05.03.24 10:00:00 по 05.03.24 10:00:01)"));

    // Selecting the SV variable node switches the variable combo to SV only and cuts the grid to
    // Время plus SV.
    Select(*f, VarNode(*f, "A (2)", "SV"));
    EXPECT_EQ(f->VarCombo->currentText(), QStringLiteral("Только SV"));
    EXPECT_EQ(Heads(f->Grid), (QStringList{"Время", "SV"}));
    EXPECT_EQ(Row(f->Grid, 0), (QStringList{"05.03.24 10:00:00.250", "1234567,25"}));
    // Going back to the tag node keeps the SV filter: the combo, not the node, decides the
    // columns.
    Select(*f, Node(*f, "A (2)"));
    EXPECT_EQ(f->VarCombo->currentText(), QStringLiteral("Только SV"));
    EXPECT_EQ(Heads(f->Grid), (QStringList{"Время", "SV"}));
    // Index 3 selects MV alone and index 0 restores all three variables.
    f->VarCombo->setCurrentIndex(3);
    EXPECT_EQ(Heads(f->Grid), (QStringList{"Время", "MV"}));
    f->VarCombo->setCurrentIndex(0);
    EXPECT_EQ(Heads(f->Grid), (QStringList{"Время", "PV", "SV", "MV"}));
}

// Beyond a thousand rows only the newest thousand are loaded, oldest of them at the top.
TEST_F(ViewTest, ManyRowsShowTheNewestThousandAndTagsWithoutRowsSaySo)
{
    PlantRows("A", 5000);
    HistoryDB->EnsureTag("E");
    auto f = Open();
    Select(*f, Node(*f, "A (5000)"));
    // 5000 rows planted with pv 0..4999: the grid runs from pv 4000 to 4999.
    ASSERT_EQ(f->Grid->rowCount(), 1000);
    EXPECT_EQ(f->Grid->item(0, 1)->text(), "4000");
    EXPECT_EQ(f->Grid->item(999, 1)->text(), "4999");
    EXPECT_EQ(f->RowTimes.size(), 1000);
    // A registered tag without rows empties the grid and says so in the status line.
    Select(*f, Node(*f, "E (0)"));
    EXPECT_EQ(f->Grid->rowCount(), 0);
    EXPECT_EQ(f->StatusLabel->text(), QStringLiteral("E — записей пока нет."));
    EXPECT_TRUE(f->PeriodLabel->text().isEmpty() || f->PeriodLabel->text().startsWith("Период"));
}

TEST_F(ViewTest, FindByDate)
{
    AddRows("A", At(5, 10, 0), 5);   // 10:00 .. 10:04
    HistoryDB->EnsureTag("E");
    auto f = Open();
    // No tag selected: the search refuses with a single prompt naming the one-tag rule.
    f->FindButton->click();
    ASSERT_EQ(Prompts.size(), 1u);
    EXPECT_EQ(LastText(), QStringLiteral("Поиск по дате работает для одного тега — выберите тег или PV/SV/MV слева."));

    Select(*f, Node(*f, "A (5)"));
    // Surrounding spaces are trimmed and the short dd.MM.yy hh:mm form parses with seconds 0.
    f->DateEdit->setText(" 05.03.24 10:02 ");
    f->FindButton->click();
    EXPECT_TRUE(f->FromDateMode);
    // FromDate holds exactly 10:02:00.000, the lower bound of the rows shown.
    EXPECT_EQ(TVrelDatabase::DateTimeToDb(f->FromDate), "2024-03-05 10:02:00.000");
    // Rows at or after 10:02 are 10:02, 10:03 and 10:04; the first found row becomes current and
    // selected.
    ASSERT_EQ(f->Grid->rowCount(), 3);
    EXPECT_EQ(f->Grid->item(0, 0)->text(), "05.03.24 10:02:00.000");
    EXPECT_EQ(f->Grid->currentRow(), 0);
    EXPECT_TRUE(f->Grid->selectionModel()->isRowSelected(0, QModelIndex()));
    EXPECT_EQ(f->StatusLabel->text(), QStringLiteral("A — от 05.03.24 10:02:00, показано записей: 3 (с 05.03.24 10:02:00 "
                                                     "по 05.03.24 10:04:00)"));
    // After the last row: the newest one before the date.
    f->DateEdit->setText("06.03.2024");
    // A four-digit year parses too; past the last row the newest row before the date (10:04) is
    // shown.
    f->FindButton->click();
    ASSERT_EQ(f->Grid->rowCount(), 1);
    EXPECT_EQ(f->Grid->item(0, 0)->text(), "05.03.24 10:04:00.000");

    // Day 32 fails to parse: a format hint is shown and the grid keeps its previous single row.
    f->DateEdit->setText("32.03.2024");
    Prompts.clear();
    f->FindButton->click();
    EXPECT_EQ(LastText(), QStringLiteral("Неверный формат даты/времени. Используйте, например: 01.01.26 08:30"));
    EXPECT_EQ(f->Grid->rowCount(), 1);

    // LastButton leaves the from-date mode and reloads the newest rows, all 5 here.
    f->LastButton->click();
    EXPECT_FALSE(f->FromDateMode);
    EXPECT_EQ(f->Grid->rowCount(), 5);

    // For a tag without rows the status names the searched time instead of showing an empty grid
    // silently.
    Select(*f, Node(*f, "E (0)"));
    f->DateEdit->setText("05.03.24 10:00");
    f->FindButton->click();
    EXPECT_EQ(f->StatusLabel->text(), QStringLiteral("E — записей на 05.03.24 10:00:00 или позже не найдено."));
}

TEST_F(ViewTest, DoubleClickOnTheDateEditOpensThePicker)
{
    auto f = Open();
    f->DateEdit->setText("05.03.24 10:02");
    // AnswerPicker runs the callback when the picker opens: the edit's text arrives as the
    // dialog's initial time, and OK writes back the time with the seconds set to 17.
    AnswerPicker([](TDateTimeDialog *d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Выбор даты и времени"));
        EXPECT_EQ(d->DateTime(), At(5, 10, 2));
        d->SecondEdit->setValue(17);
        d->OKButton->click();
    });
    // A double-click on the date edit opens the picker; the edit then shows seconds as well.
    QTest::mouseDClick(f->DateEdit, Qt::LeftButton);
    EXPECT_EQ(f->DateEdit->text(), "05.03.24 10:02:17");
}

// ---- merged ----

TEST_F(ViewTest, MergedTableAlignsTagsBySecond)
{
    // Merged view of an installation: one row per second, one PV/SV/MV column trio per tag.
    AddProjectTags("Цех", {"A", "B", "C"});
    // A at .100 and B at .900 fall in the same second 10:00:00, so they share one grid row.
    HistoryDB->InsertSnapshot("A", At(5, 10, 0, 0, 100), 1, 2, 3);
    HistoryDB->InsertSnapshot("B", At(5, 10, 0, 0, 900), 4, 5, 6);
    HistoryDB->InsertSnapshot("B", At(5, 10, 0, 0, 950), 7.25, 8, 9);   // later in the same second wins
    HistoryDB->InsertSnapshot("A", At(5, 10, 0, 1), 10, 11, 12);
    HistoryDB->EnsureTag("C");
    auto f = Open();
    // Selecting an installation clears CurrentTag and RowTimes, since no single tag is shown.
    Select(*f, Node(*f, "Цех (3 тег., 4)"));
    EXPECT_TRUE(f->CurrentTag.isEmpty());
    EXPECT_TRUE(f->RowTimes.isEmpty());
    // Tags in name order A, B, C; C has no rows but still gets its three columns.
    EXPECT_EQ(Heads(f->Grid), (QStringList{"Время", "A.PV", "A.SV", "A.MV", "B.PV", "B.SV", "B.MV", "C.PV", "C.SV", "C.MV"}));
    ASSERT_EQ(f->Grid->rowCount(), 2);
    // Merged numbers carry three decimals ("1,000"); a tag without a value in that second shows an
    // em dash, and B's row is its later .950 snapshot.
    EXPECT_EQ(Row(f->Grid, 0), (QStringList{"05.03.24 10:00:00", "1,000", "2,000", "3,000", "7,250", "8,000", "9,000", "—",
                                            "—", "—"}));
    EXPECT_EQ(Row(f->Grid, 1), (QStringList{"05.03.24 10:00:01", "10,000", "11,000", "12,000", "—", "—", "—", "—", "—", "—"}));
    EXPECT_EQ(f->StatusLabel->text(),
              QStringLiteral("Цех (3 тег., 4) — объединённый вид: 3 тег(ов), 2 строк (сведено по секунде опроса)"));
    // No period line in the merged view when more than one tag takes part.
    EXPECT_TRUE(f->PeriodLabel->text().isEmpty());

    // Combo index 2 restricts every tag to its SV column.
    f->VarCombo->setCurrentIndex(2);
    EXPECT_EQ(Heads(f->Grid), (QStringList{"Время", "A.SV", "B.SV", "C.SV"}));
    // Merged state: no popup commands and no export.
    SelectRows(*f, {0});
    // With a merged view shown, deletion stays disabled even with a row selected, and export asks
    // for a single tag.
    EXPECT_FALSE(f->DeleteAction->isEnabled());
    f->ExportButton->click();
    ASSERT_EQ(Prompts.size(), 1u);
    EXPECT_TRUE(Prompts[0].Text.startsWith(QStringLiteral("Выберите в дереве слева один тег")));
}

// The merged view keeps the newest 1000 seconds across all its tags.
TEST_F(ViewTest, MergedTableKeepsTheNewestThousandSecondsAndOneTagShowsItsPeriod)
{
    // 1500 rows a second apart from 00:00:00; the newest thousand start at second 500, so the
    // first cell is pv 500.
    PlantRows("A", 1500);
    auto f = Open();
    Select(*f, f->Tree->topLevelItem(0));
    ASSERT_EQ(f->Grid->rowCount(), 1000);   // A's newest 1000 rows, one per second
    EXPECT_EQ(f->Grid->item(0, 1)->text(), "500,000");
    // With only one tag stored, the merged view still shows that tag's period.
    EXPECT_EQ(f->PeriodLabel->text(), QStringLiteral("Период тега: 05.03.24 00:00:00 — 05.03.24 00:24:59"));

    HistoryDB->InsertSnapshot("B", At(4, 0, 0), 1, 1, 1);   // an older second of another tag is dropped
    // Refresh rebuilds the tree and drops the selection, so the status asks for a choice again.
    f->RefreshButton->click();
    EXPECT_EQ(f->StatusLabel->text(), QStringLiteral("Выберите тег, переменную или установку слева, чтобы увидеть записи."));
    Select(*f, f->Tree->topLevelItem(0));
    ASSERT_EQ(f->Grid->rowCount(), 1000);
    // B's older second is cut off by the 1000-second limit; the first row is 500 s after midnight,
    // 00:08:20.
    EXPECT_EQ(f->Grid->item(0, 0)->text(), "05.03.24 00:08:20");
    // Two tags now take part, so the period line is empty.
    EXPECT_TRUE(f->PeriodLabel->text().isEmpty());
}

// An installation whose tags were never stored shows only the time column and one row.
TEST_F(ViewTest, InstallationWithoutStoredTagsShowsTheNoTagsText)
{
    AddProjectTags("Пустая", {"X1"});
    auto f = Open();
    Select(*f, Node(*f, "Пустая (0 тег., 0)"));
    // Only the Время heading remains, as no tag contributes columns.
    EXPECT_EQ(Heads(f->Grid), QStringList{"Время"});
    EXPECT_EQ(f->Grid->rowCount(), 1);
    EXPECT_TRUE(f->StatusLabel->text().startsWith(QStringLiteral("У «Пустая (0 тег., 0)» пока нет ни одного тега")));
}

// ---- search ----

TEST_F(ViewTest, SearchMatchesLatinWithoutCaseAndCyrillicExactly)
{
    AddProjectTags("Котельная", {"TIC101", "TIC102"});
    AddRows("TIC101", At(5, 10, 0), 1);
    AddRows("TIC102", At(5, 10, 0), 2);
    auto f = Open();
    // Text is trimmed and Latin letters match without case, so " tic " finds both TIC nodes; the
    // first match is selected right away.
    f->SearchEdit->setText(" tic ");
    ASSERT_EQ(f->Matches.size(), 2);
    EXPECT_EQ(f->MatchIndex, 0);
    EXPECT_EQ(f->Tree->currentItem()->text(0), "TIC101 (1)");
    EXPECT_EQ(f->CurrentTag, "TIC101");
    // Next steps through Matches and wraps from the last match back to the first.
    f->NextButton->click();
    EXPECT_EQ(f->CurrentTag, "TIC102");
    f->NextButton->click();
    EXPECT_EQ(f->MatchIndex, 0);
    EXPECT_EQ(f->CurrentTag, "TIC101");

    // Cyrillic is compared exactly: lowercase "котельная" misses and MatchIndex returns to -1.
    f->SearchEdit->setText(QStringLiteral("котельная"));
    EXPECT_TRUE(f->Matches.isEmpty());
    EXPECT_EQ(f->MatchIndex, -1);
    // The exact spelling finds the installation node, and selecting it shows the merged view.
    f->SearchEdit->setText(QStringLiteral("Котельная"));
    ASSERT_EQ(f->Matches.size(), 1);
    EXPECT_TRUE(f->StatusLabel->text().contains(QStringLiteral("объединённый вид")));
}

// ---- popup commands ----

TEST_F(ViewTest, RightClickSelectsTheRowUnlessItIsInTheSelection)
{
    AddRows("A", At(5, 10, 0), 5);
    auto f = Open();
    // Shown and sized so rowViewportPosition and the viewport height give real positions.
    f->resize(900, 500);
    f->show();
    // Disabled before any tag is selected; enabled once rows of a single tag are selected.
    EXPECT_FALSE(f->DeleteAction->isEnabled());
    Select(*f, Node(*f, "A (5)"));
    SelectRows(*f, {1, 3});
    EXPECT_TRUE(f->DeleteAction->isEnabled());
    // A point 2 px below the top edge of the given row, inside its first column.
    auto at = [&](int ARow) { return QPoint(10, f->Grid->rowViewportPosition(ARow) + 2); };
    // A right-click inside the current selection keeps both selected rows.
    emit f->Grid->customContextMenuRequested(at(3));
    f->PopupMenu->hide();
    EXPECT_EQ(f->Grid->selectionModel()->selectedRows().size(), 2);
    // A right-click outside the selection replaces it with that row and makes it current.
    emit f->Grid->customContextMenuRequested(at(2));
    f->PopupMenu->hide();
    ASSERT_EQ(f->Grid->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(f->Grid->currentRow(), 2);
    EXPECT_TRUE(f->ShowPointAction->isEnabled());
    // Below the last row: ignored.
    emit f->Grid->customContextMenuRequested(QPoint(10, f->Grid->viewport()->height() - 2));
    f->PopupMenu->hide();
    EXPECT_EQ(f->Grid->currentRow(), 2);
}

TEST_F(ViewTest, ShowOnChartHandsOverTheEarliestAndLatestSelectedTimes)
{
    AddRows("A", At(5, 10, 0), 5);
    auto f = Open();
    Select(*f, Node(*f, "A (5)"));
    // With OnShowPoint unset, the chart command only reports that it is unavailable here.
    SelectRows(*f, {3});
    f->ShowPointAction->trigger();
    EXPECT_EQ(LastText(), QStringLiteral("Показ на графике недоступен в этом контексте."));

    QString tag;
    TDateTime from = 0, to = 0;
    // The handler receives the tag and the earliest and latest times among the selected rows.
    f->OnShowPoint = [&](const QString &ATag, TDateTime AFrom, TDateTime ATo) {
        tag = ATag;
        from = AFrom;
        to = ATo;
    };
    // Selected from the bottom up.
    f->Grid->setCurrentCell(4, 0);
    // Rows chosen as 4, 1, 2: from is row 1's 10:01 and to is row 4's 10:04 whatever the selection
    // order.
    f->Grid->selectionModel()->select(f->Grid->model()->index(4, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    f->Grid->selectionModel()->select(f->Grid->model()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    f->Grid->selectionModel()->select(f->Grid->model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    f->ShowPointAction->trigger();
    EXPECT_EQ(tag, "A");
    EXPECT_EQ(from, At(5, 10, 1));
    EXPECT_EQ(to, At(5, 10, 4));
    // After handing the range over, the viewer closes itself as accepted.
    EXPECT_EQ(f->result(), QDialog::Accepted);
}

TEST_F(ViewTest, DeletingSelectedRows)
{
    // "A" and "a" hold rows at identical times, so deletion must match the tag name exactly as
    // well as the time.
    AddRows("A", At(5, 10, 0, 0, 333), 5);
    AddRows("a", At(5, 10, 0, 0, 333), 5);
    auto f = Open();
    Select(*f, Node(*f, "A (5)"));
    SelectRows(*f, {0, 2});
    // Answering No shows the warning with Yes/No and deletes nothing.
    Answer = QMessageBox::No;
    f->DeleteAction->trigger();
    ASSERT_EQ(Prompts.size(), 1u);
    EXPECT_EQ(Prompts[0].Title, QStringLiteral("Удаление записей"));
    EXPECT_EQ(Prompts[0].Text, QStringLiteral("Удалить 2 запис(ей) тега A? Это необратимо."));
    EXPECT_EQ(Prompts[0].Icon, QMessageBox::Warning);
    EXPECT_EQ(Prompts[0].Buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(HistoryDB->CountTag("A"), 5);

    // Answering Yes removes the selected rows 0 and 2 (10:00 and 10:02), leaving 3.
    Answer = QMessageBox::Yes;
    f->DeleteAction->trigger();
    EXPECT_EQ(Prompts.size(), 2u);   // no message: both rows went
    TRawDb raw(FPath);
    EXPECT_EQ(raw.Int("SELECT count(*) FROM pid_data WHERE tag_name = 'A'"), 3);
    EXPECT_EQ(raw.Int("SELECT count(*) FROM pid_data WHERE tag_name = 'a'"), 5);
    // The row is matched by its full stored time including milliseconds.
    EXPECT_EQ(raw.Int("SELECT count(*) FROM pid_data WHERE tag_name = 'A' AND ts = '2024-03-05 10:00:00.333'"), 0);
    EXPECT_EQ(f->Grid->rowCount(), 3);
    // The grid reloads: 10:01 is now the first row, and the tree caption drops to (3).
    EXPECT_EQ(f->Grid->item(0, 0)->text(), "05.03.24 10:01:00.333");
    EXPECT_EQ(Node(*f, "A (3)")->text(0), "A (3)");

    // A row gone behind the viewer's back: the shortfall is reported.
    raw.Exec("DELETE FROM pid_data WHERE tag_name = 'A' AND ts = '2024-03-05 10:01:00.333';");
    // All three shown rows are selected, but one was already removed by the raw DELETE, so 2 of 3
    // go and a shortfall message follows.
    SelectRows(*f, {0, 1, 2});
    f->DeleteAction->trigger();
    ASSERT_EQ(Prompts.size(), 4u);
    // The count and total appear in the message; the tag is left with 0 rows and says so.
    EXPECT_EQ(Prompts[3].Text, QStringLiteral("Удалено записей: 2 из 3 — остальные в базе не найдены."));
    EXPECT_EQ(f->StatusLabel->text(), QStringLiteral("A — записей пока нет."));
    EXPECT_EQ(Node(*f, "A (0)")->text(0), "A (0)");
    // The lowercase tag's 5 rows are untouched throughout.
    EXPECT_EQ(raw.Int("SELECT count(*) FROM pid_data WHERE tag_name = 'a'"), 5);
}

TEST_F(ViewTest, DeletionInFindByDateModeStaysInThatMode)
{
    AddRows("A", At(5, 10, 0), 5);
    auto f = Open();
    Select(*f, Node(*f, "A (5)"));
    // From 10:03 two rows are found; the first is selected automatically, so deletion needs no
    // explicit selection.
    f->DateEdit->setText("05.03.24 10:03");
    f->FindButton->click();
    ASSERT_EQ(f->Grid->rowCount(), 2);
    f->DeleteAction->trigger();   // the first found row is selected
    EXPECT_TRUE(f->FromDateMode);
    // After deletion the grid reloads from the same date and shows only 10:04.
    ASSERT_EQ(f->Grid->rowCount(), 1);
    EXPECT_EQ(f->Grid->item(0, 0)->text(), "05.03.24 10:04:00.000");
}

TEST_F(ViewTest, StoreErrorsGoToAMessageBoxAndTheViewerStaysUsable)
{
    AddRows("A", At(5, 10, 0), 3);
    auto f = Open();
    Select(*f, Node(*f, "A (3)"));
    SelectRows(*f, {0});
    {
        // A second connection holds an exclusive transaction with a write, so the viewer's delete
        // hits a locked database.
        TRawDb locker(FPath);
        ASSERT_TRUE(locker.Exec("BEGIN EXCLUSIVE; INSERT INTO tags (tag_name, created_at) VALUES ('L', '');"));
        f->DeleteAction->trigger();
        // The confirmation and then the error box titled База данных with the store's message.
        ASSERT_EQ(Prompts.size(), 2u);
        EXPECT_EQ(Prompts[1].Title, QStringLiteral("База данных"));
        EXPECT_TRUE(Prompts[1].Text.startsWith(QStringLiteral("Ошибка базы данных: "))) << Prompts[1].Text.toStdString();
        // Rolling back releases the lock; the grid and CurrentTag are as before the failed
        // attempt.
        locker.Exec("ROLLBACK;");
    }
    EXPECT_EQ(f->Grid->rowCount(), 3);
    EXPECT_EQ(f->CurrentTag, "A");
    // With the lock gone the same selection deletes, leaving 2 rows.
    f->DeleteAction->trigger();
    EXPECT_EQ(f->Grid->rowCount(), 2);
}

TEST_F(ViewTest, CleanupButtonRunsTheDialogAndResetsTheView)
{
    AddRows("A", At(5, 10, 0), 3);
    auto f = Open();
    Select(*f, Node(*f, "A (3)"));
    // AnswerWhenShown drives the cleanup dialog as soon as it opens: delete-tag mode, tag at combo
    // index 1, delete, close.
    AnswerWhenShown<TDatabaseCleanupForm>([](TDatabaseCleanupForm *d) {
        d->ModeGroup->button(cmDeleteTag)->click();
        d->TagCombo->setCurrentIndex(1);
        d->DeleteButton->click();
        d->CloseButton->click();
    });
    // After the dialog returns the view is rebuilt from scratch: no current tag, the root shows no
    // tags, and the status asks for a choice.
    f->CleanupButton->click();
    EXPECT_TRUE(f->CurrentTag.isEmpty());
    EXPECT_EQ(f->Tree->topLevelItem(0)->text(0), QStringLiteral("Все теги (0)"));
    EXPECT_EQ(f->StatusLabel->text(), QStringLiteral("Выберите тег, переменную или установку слева, чтобы увидеть записи."));
}

// ---- CSV export ----

// The save dialog opens in the project's folder with the tag's file name, later in the folder
// chosen in it last.
TEST_F(ViewTest, CsvExportProposesTheProjectsFolderThenTheChosenOne)
{
    HistoryDB->InsertSnapshot("A", At(5, 14, 7, 9), 1, 2, 3);
    // Remembered dialog folders are forgotten, so the first proposal comes from the project file's
    // folder.
    ForgetFileDialogFolders();
    QTemporaryDir project, other;
    const QString plant = QDir(project.path()).filePath("plant.mrx");
    // The project file source returns a path inside the temporary project folder; the file itself
    // need not exist.
    SetProjectFileSource([plant] { return plant; });
    auto f = Open();
    Select(*f, Node(*f, "A (1)"));
    // The user picks a file in another folder; that folder becomes the next proposal.
    SaveName = QDir(other.path()).filePath("a.csv");
    f->ExportButton->click();
    // An empty name cancels the second export, yet its dialog is still recorded with its proposed
    // path.
    SaveName.clear();
    f->ExportButton->click();
    SetProjectFileSource({});
    ForgetFileDialogFolders();
    ASSERT_EQ(Prompts.size(), 3u);   // the first export's "Сохранено" between the two
    // First proposal: project folder plus the tag's file name.
    EXPECT_EQ(Prompts[0].Text, QDir(project.path()).filePath("A.csv"));
    // Second proposal: the folder chosen last, still with the tag's file name.
    EXPECT_EQ(Prompts[2].Text, QDir(other.path()).filePath("A.csv"));
}

TEST_F(ViewTest, CsvExportWritesEveryRowWithDotDecimals)
{
    HistoryDB->InsertSnapshot("A", At(5, 14, 7, 9, 250), 12.5, 13, 47.25);
    // Export covers every stored row, not only the newest thousand or those up to now: the 2099
    // row is written too.
    HistoryDB->InsertSnapshot("A", EncodeDateTime(2099, 1, 2, 3, 4, 5, 6), -0.001, 1e21, 1234567.5);   // far ahead
    HistoryDB->InsertSnapshot("A", At(5, 14, 7, 8), 0, 1e-7, -3);
    // A lowercase "a" row at the same time is left out: only the exact tag is exported.
    HistoryDB->InsertSnapshot("a", At(5, 14, 7, 8), 99, 99, 99);
    auto f = Open();
    Select(*f, Node(*f, "A (3)"));
    // A name typed without an extension gets ".csv" appended.
    SaveName = FDir.filePath("out");   // no extension typed
    f->ExportButton->click();
    ASSERT_EQ(Prompts.size(), 2u);
    EXPECT_EQ(Prompts[0].Kind, TPromptRequest::pkSaveFile);
    EXPECT_EQ(Prompts[0].Title, QStringLiteral("Экспорт в CSV"));
    EXPECT_EQ(QFileInfo(Prompts[0].Text).fileName(), "A.csv");
    EXPECT_EQ(Prompts[0].Filter, QStringLiteral("CSV файлы (*.csv)"));
    EXPECT_EQ(Prompts[1].Title, QStringLiteral("Экспорт в CSV"));
    EXPECT_EQ(Prompts[1].Text, QStringLiteral("Сохранено: 3 строк.\n%1").arg(FDir.filePath("out.csv")));
    // Header line, then rows oldest first, times with a four-digit year and milliseconds, values
    // with a dot and no grouping; 1e21 becomes "1E21" and 1e-7 becomes "1E-7".
    EXPECT_EQ(ReadFile(FDir.filePath("out.csv")),
              QByteArray("\xD0\x92\xD1\x80\xD0\xB5\xD0\xBC\xD1\x8F;PV;SV;MV\n"
                         "05.03.2024 14:07:08.000;0;1E-7;-3\n"
                         "05.03.2024 14:07:09.250;12.5;13;47.25\n"
                         "02.01.2099 03:04:05.006;-0.001;1E21;1234567.5\n"));

    // The MV node exports only the time and MV columns.
    Select(*f, VarNode(*f, "A (3)", "MV"));
    SaveName = FDir.filePath("mv.csv");
    f->ExportButton->click();
    EXPECT_EQ(ReadFile(SaveName), QByteArray("\xD0\x92\xD1\x80\xD0\xB5\xD0\xBC\xD1\x8F;MV\n"
                                             "05.03.2024 14:07:08.000;-3\n"
                                             "05.03.2024 14:07:09.250;47.25\n"
                                             "02.01.2099 03:04:05.006;1234567.5\n"));
}

// The ends of the double range leave the export as texts that read back as the stored values,
// by this program's reader and by a C library's (a script or spreadsheet reading the file).
TEST_F(ViewTest, CsvExportKeepsTheEndsOfTheRange)
{
    // Both ends of the double range: the largest finite values, the smallest subnormal 5e-324, the
    // double just below DBL_MAX, and a value given with 14 digits.
    const double values[][3] = {{DBL_MAX, -DBL_MAX, 5e-324}, {-5e-324, std::nextafter(DBL_MAX, 0.0), 1.7976931348623e308}};
    for (int i = 0; i < 2; ++i) HistoryDB->InsertSnapshot("A", At(5, 14, 7, i), values[i][0], values[i][1], values[i][2]);
    qint64 rows = 0;
    QString error;
    const QString name = FDir.filePath("range.csv");
    // Called directly with an empty variable, meaning all three variables.
    ASSERT_TRUE(ExportTagToCsv(*HistoryDB, "A", "", name, rows, error)) << error.toStdString();
    const QList<QByteArray> lines = ReadFile(name).split('\n');
    // Header, two rows, and the empty piece after the final newline.
    ASSERT_EQ(lines.size(), 4);
    // DBL_MAX takes 17 significant digits to read back, while the subnormal reads back from 15.
    EXPECT_EQ(lines[1], "05.03.2024 14:07:00.000;1.7976931348623157E308;-1.7976931348623157E308;4.94065645841247E-324");
    for (int i = 0; i < 2; ++i) {
        const QList<QByteArray> fields = lines[i + 1].split(';');
        ASSERT_EQ(fields.size(), 4);
        for (int v = 0; v < 3; ++v) {
            SCOPED_TRACE(fields[v + 1].toStdString());
            double back = 0;
            ASSERT_TRUE(TryStrToFloatDot(QString::fromLatin1(fields[v + 1]), back));
            // Both this program's parser and strtod must return each value bit for bit.
            EXPECT_EQ(back, values[i][v]);
            EXPECT_EQ(std::strtod(fields[v + 1].constData(), nullptr), values[i][v]);
        }
    }
}

// Stored rows of every kind the export meets: times without milliseconds or unreadable,
// the first and last year, values at the ends of the double range, negative zero, text and
// integer values, numbers that take the exponent form. The text is the one the export has
// always written (its time and number helpers); only the largest doubles, whose 15 digits
// read back as no number at all, now carry the digits that read back.
TEST_F(ViewTest, CsvExportTextOfOddRowsIsAsBefore)
{
    // Rows are written with raw sqlite so integer and text values and odd time strings reach
    // pid_data untouched.
    HistoryDB->EnsureTag("Odd");
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(FPath.toUtf8().constData(), &db), SQLITE_OK);
        sqlite3_stmt *s = nullptr;
        // One prepared statement reused for every row: time as ?1, PV, SV and MV as ?2 to ?4.
        ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO pid_data (tag_name, ts, pv, sv, mv) VALUES ('Odd', ?1, ?2, ?3, ?4);",
                                     -1, &s, nullptr),
                  SQLITE_OK);
        // Each value is stored as a real, an integer or text, chosen per cell.
        struct TValue {
            enum { kReal, kInt, kText } Kind;
            double Number = 0;
            const char *Text = nullptr;
        };
        // Short builders: r for a real, i for an integer taken from the double, t for text.
        auto r = [](double v) { return TValue{TValue::kReal, v}; };
        auto i = [](double v) { return TValue{TValue::kInt, v}; };
        auto t = [](const char *v) { return TValue{TValue::kText, 0, v}; };
        const struct {
            const char *Ts;
            TValue V[3];
        } rows[] = {
            {"0001-01-01 00:00:00.000", {r(DBL_MAX), r(-DBL_MAX), r(std::numeric_limits<double>::denorm_min())}},
            {"2024-03-05 14:07:09.250", {r(0.1 + 0.2), r(-0.0), r(1e15)}},
            {"2024-03-05 14:07:10", {r(1e16), r(123456789012345678.0), r(1e-5)}},
            {"2024-03-05 14:07:11.999", {t("12,5"), t(" 7 "), t("abc")}},
            {"2024-03-05 23:59:59.999", {i(42), r(1.5e-300), r(99999999999999.9)}},
            {"9999-12-31 23:59:59.999", {r(2.2250738585072014e-308), r(1.0 / 3), r(-47.25)}},
            {"garbage", {i(1), r(-2e-7), r(3e21)}},
        };
        for (const auto &row : rows) {
            // SQLITE_STATIC is enough because the strings are literals that outlive the statement.
            sqlite3_bind_text(s, 1, row.Ts, -1, SQLITE_STATIC);
            for (int c = 0; c < 3; ++c) {
                const TValue &v = row.V[c];
                // Columns 2 to 4 get their value by kind, so the stored type differs per cell.
                if (v.Kind == TValue::kReal) sqlite3_bind_double(s, c + 2, v.Number);
                else if (v.Kind == TValue::kInt) sqlite3_bind_int64(s, c + 2, static_cast<sqlite3_int64>(v.Number));
                else sqlite3_bind_text(s, c + 2, v.Text, -1, SQLITE_STATIC);
            }
            ASSERT_EQ(sqlite3_step(s), SQLITE_DONE) << row.Ts;
            // Reset lets the same statement bind and insert the next row.
            sqlite3_reset(s);
        }
        sqlite3_finalize(s);
        sqlite3_close(db);
    }
    // What each odd row becomes: a time without milliseconds gets .000; -0.0 prints as 0; 0.1+0.2
    // as 0.3; 15 significant digits, so 123456789012345678 becomes 1.23456789012346E17; text
    // "12,5" reads as 12.5, " 7 " as 7 and "abc" as 0; the unreadable time prints as 30.12.1899
    // 00:00:00.000.
    const QByteArray expected("\xD0\x92\xD1\x80\xD0\xB5\xD0\xBC\xD1\x8F;PV;SV;MV\n"
                              "01.01.0001 00:00:00.000;1.7976931348623157E308;-1.7976931348623157E308;4.94065645841247E-324\n"
                              "05.03.2024 14:07:09.250;0.3;0;1E15\n"
                              "05.03.2024 14:07:10.000;1E16;1.23456789012346E17;1E-5\n"
                              "05.03.2024 14:07:11.999;12.5;7;0\n"
                              "05.03.2024 23:59:59.999;42;1.5E-300;99999999999999.9\n"
                              "31.12.9999 23:59:59.999;2.2250738585072E-308;0.333333333333333;-47.25\n"
                              "30.12.1899 00:00:00.000;1;-2E-7;3E21\n");
    const QString out = FDir.filePath("odd.csv");
    qint64 n = 0;
    QString error;
    // Rows come out in time order: year 1 first, the unreadable time last.
    ASSERT_TRUE(ExportTagToCsv(*HistoryDB, "Odd", "", out, n, error)) << error.toStdString();
    EXPECT_EQ(n, 7);
    EXPECT_EQ(ReadFile(out), expected);
    // With SV only, each line carries the time and SV alone.
    ASSERT_TRUE(ExportTagToCsv(*HistoryDB, "Odd", "SV", out, n, error));
    EXPECT_EQ(ReadFile(out), QByteArray("\xD0\x92\xD1\x80\xD0\xB5\xD0\xBC\xD1\x8F;SV\n"
                                        "01.01.0001 00:00:00.000;-1.7976931348623157E308\n"
                                        "05.03.2024 14:07:09.250;0\n"
                                        "05.03.2024 14:07:10.000;1.23456789012346E17\n"
                                        "05.03.2024 14:07:11.999;7\n"
                                        "05.03.2024 23:59:59.999;1.5E-300\n"
                                        "31.12.9999 23:59:59.999;0.333333333333333\n"
                                        "30.12.1899 00:00:00.000;-2E-7\n"));

    // The shared time and number texts of each stored row give the same lines, but for the
    // largest doubles; those read back as what the store hands out.
    TDBSnapshotArray stored;
    // A chunk size of 100 delivers all seven rows in one call.
    HistoryDB->LoadAllChunked("Odd", 100, [&](const TDBSnapshotArray &AChunk) { stored += AChunk; });
    ASSERT_EQ(stored.size(), 7);
    const QList<QByteArray> lines = expected.split('\n');
    // Starts at the second row to skip the largest doubles; lines[k + 1] because lines[0] is the
    // header.
    for (int k = 1; k < stored.size(); ++k) {
        const TDBSnapshot &x = stored[k];
        // "nn" is the minutes marker of FormatDateTime; time and numbers built with the shared
        // helpers must equal the exported line byte for byte.
        const QString line = FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn:ss.zzz"), x.Time) + ";" +
                             FloatToStrDot(x.PV) + ";" + FloatToStrDot(x.SV) + ";" + FloatToStrDot(x.MV);
        EXPECT_EQ(line.toLatin1(), lines[k + 1]);
    }
    // The first row's 17-digit texts read back equal to the values the store hands out.
    const QList<QByteArray> first = lines[1].split(';');
    for (int c = 0; c < 3; ++c) {
        double back = 0;
        ASSERT_TRUE(TryStrToFloatDot(QString::fromLatin1(first[c + 1]), back));
        EXPECT_EQ(back, c == 0 ? stored[0].PV : c == 1 ? stored[0].SV : stored[0].MV);
    }
}

TEST_F(ViewTest, CsvExportOfManyRowsAndCancel)
{
    PlantRows("A", 5000);
    auto f = Open();
    Select(*f, Node(*f, "A (5000)"));
    // SaveName is empty, so the dialog counts as cancelled and only its prompt is recorded.
    f->ExportButton->click();   // cancelled: empty name
    ASSERT_EQ(Prompts.size(), 1u);
    SaveName = FDir.filePath("a.csv");
    f->ExportButton->click();
    const QList<QByteArray> lines = ReadFile(SaveName).split('\n');
    // 5000 rows plus the header and the empty piece after the last newline give 5002.
    ASSERT_EQ(lines.size(), 5002);   // header, 5000 rows, and the empty text after the last LF
    EXPECT_EQ(lines[1], "05.03.2024 00:00:00.000;0;0.5;0");
    // Row 4999 sits 4999 s after midnight, 01:23:19, with pv 4999, sv 4999.5, mv -4999.
    EXPECT_EQ(lines[5000], "05.03.2024 01:23:19.000;4999;4999.5;-4999");
    EXPECT_TRUE(lines[5001].isEmpty());
}

TEST_F(ViewTest, CancelledExportLeavesNoFile)
{
    // 5 × 4096 + 7 rows, so the export runs through six chunks of 4096 rows.
    constexpr int kRows = 5 * 4096 + 7;   // several chunks
    PlantRows("A", kRows);
    auto f = Open();
    Select(*f, Node(*f, QStringLiteral("A (%1)").arg(kRows)));
    // Zero timing makes the progress dialog appear and update from the start; the old timing is
    // put back after the last export.
    const TProgress::TTiming oldTiming = TProgress::Timing;
    TProgress::Timing = {0, 0};
    // A file in place with known content, to show that a cancelled export over it leaves it as it
    // was.
    const QString old = FDir.filePath("old.csv");
    {
        QFile o(old);
        ASSERT_TRUE(o.open(QIODevice::WriteOnly));
        o.write("old\n");
    }
    QStringList logged;
    // Log messages are captured to check the single cancellation notice.
    f->OnLogInfo = [&](const QString &AMessage) { logged << AMessage; };
    struct Case {
        const char *name;
        QString file;
        bool button;       // the dialog's "Отмена", else the progress object
        qint64 afterRows;  // cancelled at the first update past this many rows
    } cases[] = {
        {"new file, after the first chunk, by the button", FDir.filePath("new.csv"), true, 1},
        {"new file, just before the last chunk", FDir.filePath("new.csv"), false, 4 * 4096},
        {"a file in place stays as it was", old, true, 2 * 4096},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Prompts.clear();
        SaveName = c.file;
        logged.clear();
        QStringList texts;
        QString title;
        qint64 written = 0;
        // Runs on every progress update: records text and title, and cancels once, at the first
        // update whose value reaches afterRows.
        TProgress::SetUpdateHook([&](TProgress &AProgress) {
            texts << AProgress.Text();
            title = AProgress.Dialog()->windowTitle();
            // written guards the cancellation so it happens at most once per case.
            if (written || AProgress.Value() < c.afterRows) return;
            written = AProgress.Value();
            // The rows are in the file being written, under some other name.
            if (c.button) AProgress.Dialog()->findChild<QPushButton *>()->click();
            else AProgress.Cancel();
        });
        // The export returns only after the cancellation has been handled.
        f->ExportButton->click();
        TProgress::SetUpdateHook({});
        // Cancelled after at least one row and before the last.
        ASSERT_GT(written, 0);
        EXPECT_LT(written, kRows);
        EXPECT_EQ(title, QStringLiteral("Экспорт в CSV"));
        // The progress text showed the row count at the moment of cancelling.
        EXPECT_TRUE(texts.contains(QStringLiteral("A: записано строк %1").arg(written)));
        // Only the file dialog: no "Сохранено", no error.
        ASSERT_EQ(Prompts.size(), 1u);
        EXPECT_EQ(Prompts[0].Kind, TPromptRequest::pkSaveFile);
        // The log says so.
        EXPECT_EQ(logged, QStringList({QStringLiteral("Выгрузка отменена, файл не записан.")}));
        // Neither a new file nor a change to the old one remains.
        EXPECT_FALSE(QFile::exists(FDir.filePath("new.csv")));
        EXPECT_EQ(ReadFile(old), QByteArray("old\n"));
        // Nothing half-written left beside it either.
        const QStringList files = QDir(FDir.path()).entryList(QDir::Files);
        // Only the history database files and old.csv are in the folder, so no temporary file
        // survives.
        for (const QString &name : files) EXPECT_TRUE(name.startsWith("history.vreldata.db") || name == "old.csv") << name.toStdString();
        // The progress object is no longer busy after a cancelled export.
        EXPECT_FALSE(ProgressBusy());
    }
    // The same export run to its end writes every row.
    SaveName = FDir.filePath("new.csv");
    logged.clear();
    f->ExportButton->click();
    TProgress::Timing = oldTiming;
    EXPECT_TRUE(logged.isEmpty());
    EXPECT_EQ(ReadFile(SaveName).count('\n'), kRows + 1);
    EXPECT_EQ(LastText(), QStringLiteral("Сохранено: %1 строк.\n%2").arg(kRows).arg(SaveName));
}

// A large export gives the window its turns all along, at its own pace: no stretch of the
// window's own time, its work or a wait for the disk (the file's writing out and its sync
// before the save included), is long.
TEST_F(ViewTest, ALargeExportKeepsEveryStretchShort)
{
    // 400000 rows, enough that the text is handed to the disk in pieces during the export.
    constexpr int kRows = 400000;   // about 19 MB of text: pieces handed to the disk on the way
    PlantRows("A", kRows);
    auto f = Open();
    Select(*f, Node(*f, QStringLiteral("A (%1)").arg(kRows)));
    SaveName = FDir.filePath("a.csv");
    // TLoopStall measures the gaps between event-loop turns while the export runs.
    TLoopStall stall;
    f->ExportButton->click();
    // LongestHeldMs is the value checked against 100 ms; the wall figure is only recorded and
    // printed.
    const qint64 longest = stall.LongestHeldMs();
    RecordProperty("longest_wall_stretch_ms", int(stall.LongestMs()));
    EXPECT_LT(longest, 100) << "wall " << stall.LongestMs() << " ms, " << stall.Ticks << " turns";
    EXPECT_EQ(LastText(), QStringLiteral("Сохранено: %1 строк.\n%2").arg(kRows).arg(SaveName));
    const QByteArray text = ReadFile(SaveName);
    EXPECT_EQ(text.count('\n'), kRows + 1);
    // The last row is pv 399999, sv 399999.5, mv -399999.
    EXPECT_TRUE(text.endsWith(QByteArray::number(kRows - 1) + ".5;-" + QByteArray::number(kRows - 1) + "\n"));
}

// The proposed file name keeps a tag from naming a path.
TEST_F(ViewTest, CsvFileNameCannotPointElsewhere)
{
    // Slashes, backslashes and control characters (newline, tab, DEL) each become an underscore;
    // dots, spaces and Cyrillic stay, and ".csv" is appended, so "../x" becomes ".._x.csv".
    const struct {
        QString Tag, Name;
    } cases[] = {
        {"FIC101", "FIC101.csv"},
        {"../x", ".._x.csv"},
        {"/etc/passwd", "_etc_passwd.csv"},
        {"a\\b", "a_b.csv"},
        {QStringLiteral("line\nbreak\t\x7f"), "line_break__.csv"},
        {QStringLiteral("Насос 1"), QStringLiteral("Насос 1.csv")},
    };
    for (const auto &c : cases) EXPECT_EQ(CsvFileNameForTag(c.Tag), c.Name) << c.Tag.toStdString();
}

// A missing target folder fails the export with an error prompt and leaves no file.
TEST_F(ViewTest, FailedExportLeavesNoFileAndTheOldOneIntact)
{
    AddRows("A", At(5, 10, 0), 2);
    auto f = Open();
    Select(*f, Node(*f, "A (2)"));
    // The folder path does not exist, so the file cannot be created.
    SaveName = FDir.filePath("missing/dir/a.csv");
    f->ExportButton->click();
    ASSERT_EQ(Prompts.size(), 2u);
    // Prompts: the file dialog, then the failure message.
    EXPECT_TRUE(Prompts[1].Text.startsWith(QStringLiteral("Не удалось сохранить файл: "))) << Prompts[1].Text.toStdString();
    EXPECT_FALSE(QFile::exists(SaveName));

    // A store failing in the middle keeps the previous file as it was.
    const QString old = FDir.filePath("old.csv");
    {
        QFile o(old);
        ASSERT_TRUE(o.open(QIODevice::WriteOnly));
        o.write("old\n");
    }
    // -1 shows that a successful export sets the row count, here to 0.
    qint64 rows = -1;
    QString error;
    TVrelDatabase broken;   // never opened: nothing to read, so the export still succeeds empty
    EXPECT_TRUE(ExportTagToCsv(broken, "A", "", FDir.filePath("empty.csv"), rows, error));
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(ReadFile(FDir.filePath("empty.csv")), QByteArray("\xD0\x92\xD1\x80\xD0\xB5\xD0\xBC\xD1\x8F;PV;SV;MV\n"));
    TRawDb raw(FPath);
    // Dropping the table makes reading fail; the export returns false with an error text.
    raw.Exec("DROP INDEX idx_pid_tag_ts; DROP INDEX idx_pid_unique; DROP TABLE pid_data;");
    EXPECT_FALSE(ExportTagToCsv(*HistoryDB, "A", "", old, rows, error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(ReadFile(old), QByteArray("old\n"));
    // Exactly one file name contains "old", so no temporary named after it is left.
    EXPECT_EQ(QDir(FDir.path()).entryList(QDir::Files).filter("old").size(), 1);   // no temporary left
}

// The disk under the export: a sync that fails (a stick's writeback error, a share's quota at
// the sync), a disk that fills, and a slow stick. A failed sync fails the export like a failed
// write; a slow disk holds the window no stretch over 100 ms and the file is whole.
TEST_F(ViewTest, CsvExportOnAFailingFullOrSlowDisk)
{
    // 250000 rows, about 12 MB, so at least one piece is range-synced on the way.
    constexpr int kRows = 250000;   // about 12 MB: a piece's range sync on the way
    PlantRows("A", kRows);
    auto f = Open();
    Select(*f, Node(*f, QStringLiteral("A (%1)").arg(kRows)));
    // A small mounted disk for the full-disk case; when it cannot be mounted, that case fails and
    // is skipped.
    TSmallDisk small(FDir.filePath("small"), "4m");
    // Each case picks one fault: an errno for a sync step given by Which, a full disk, or a slow
    // folder.
    struct TCase {
        const char *Name;
        int Errno;
        unsigned Which;
        bool Full, Slow;
    } cases[] = {
        {"piece's range sync fails", EIO, DiskFaults::Range, false, false},
        {"file's sync fails", EIO, DiskFaults::FileData, false, false},
        {"folder's sync fails", ENOSPC, DiskFaults::Folder, false, false},
        {"disk fills", 0, 0, true, false},
        {"slow stick", 0, 0, false, true},
    };
    // Every case gets its own folder, so a fault set for one does not touch the next.
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // Without the small disk the full case records a failure and moves on.
        if (c.Full && !small.Mounted) {
            ADD_FAILURE() << "no small disk: " << small.Why.toStdString();
            continue;
        }
        const QString folder = c.Full ? small.Path : FDir.filePath(QStringLiteral("out-%1").arg(c.Name));
        QDir().mkpath(folder);
        // Declared anew in each case, so it lives for that case only.
        DiskFaults::TFault mend;
        // Slow and Fail apply to the case's folder only.
        if (c.Slow) DiskFaults::Slow(folder, 16e6);
        else if (c.Errno) DiskFaults::Fail(folder, c.Errno, c.Which);
        // Each case starts with an empty prompt list, so the checks see only its dialog and
        // result.
        Prompts.clear();
        SaveName = folder + "/a.csv";
        TLoopStall stall;
        f->ExportButton->click();
        const qint64 held = stall.LongestHeldMs();
        // The file dialog and the result message.
        ASSERT_EQ(Prompts.size(), 2u);
        // The slow case must finish whole, keep every loop stretch under 100 ms and still reach
        // the folder's sync.
        if (c.Slow) {
            EXPECT_LT(held, 100);
            EXPECT_EQ(LastText(), QStringLiteral("Сохранено: %1 строк.\n%2").arg(kRows).arg(SaveName));
            EXPECT_EQ(ReadFile(SaveName).count('\n'), kRows + 1);
            EXPECT_GE(DiskFaults::Seen(DiskFaults::Folder), 1);
            continue;
        }
        // The message ends with the C library text for the errno; the full disk uses ENOSPC.
        const QString why = c.Full ? QString::fromLocal8Bit(strerror(ENOSPC)) : QString::fromLocal8Bit(strerror(c.Errno));
        EXPECT_EQ(LastText(), QStringLiteral("Не удалось сохранить файл: ") + why);
        // Nothing half-written beside it.
        if (c.Which != DiskFaults::Folder) {
            // Checked only when the fault is not at the folder's sync: the folder must hold no
            // file at all.
            EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList());
        }
    }
}

// Writing over the open history file, or its -wal or -shm companion, is refused before anything is
// touched.
TEST_F(ViewTest, ExportOntoTheHistoryFileItselfIsRefused)
{
    AddRows("A", At(5, 10, 0), 3);
    for (const QString &target : {FPath, FPath + "-wal", FPath + "-shm"}) {
        SCOPED_TRACE(target.toStdString());
        qint64 rows = -1;
        QString error;
        EXPECT_FALSE(ExportTagToCsv(*HistoryDB, "A", "", target, rows, error));
        // The refusal text names the open history database.
        EXPECT_TRUE(error.contains(QStringLiteral("открытой базы истории")));
    }
    // The store keeps its rows and still accepts writes, which reach the file (4 rows).
    EXPECT_EQ(HistoryDB->CountTag("A"), 3);
    HistoryDB->InsertSnapshot("A", At(5, 11, 0), 1, 1, 1);
    EXPECT_EQ(TRawDb(FPath).Int("SELECT COUNT(*) FROM pid_data"), 4);
}

}  // namespace
