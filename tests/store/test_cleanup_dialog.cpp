/*
 * Tests TDatabaseCleanupForm against a real history file. Tag A gets 1500 rows a minute apart from
 * 05.03.2024 00:00, tag B gets 10 rows from 10:00, and A gets one extra row. Each test opens a
 * form, picks a tag and mode through Choose, and fills the mode's edits. It then presses Estimate
 * or Delete and checks the preview label, the prompts the fixture's handler recorded, and row
 * counts read through a second sqlite3 connection. The later tests shrink
 * TVrelDatabase::DeleteBatchRows, zero the progress timing and hook every progress update. They
 * inject failures or polls between batches and check that the reported count equals the rows
 * really removed.
 */
#include "dbui_fixture.h"
#include "store/uDatabaseCleanupDialog.h"
#include "ui/uProgress.h"
#include "store/uHistoryWriter.h"
#include "tests/loop_stall.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

namespace {

const QString kFirstPreview = QStringLiteral("Нажмите «Посчитать», чтобы увидеть, сколько записей будет затронуто.");

// Tag A: 1500 rows a minute apart from 05.03.2024 00:00; tag B: 10 rows from 10:00.
class CleanupTest : public THistoryFixture {
protected:
    void SetUp() override
    {
        THistoryFixture::SetUp();
        // A second connection on the file the fixture has already opened through HistoryDB, used
        // for the bulk insert below.
        TRawDb raw(FPath);
        HistoryDB->EnsureTag("A");
        HistoryDB->EnsureTag("B");
        // Written directly: the store's own inserts commit one by one.
        ASSERT_TRUE(raw.Exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1499) "
                             "INSERT INTO pid_data (tag_name, ts, pv, sv, mv) SELECT 'A', "
                             "strftime('%Y-%m-%d %H:%M:%f', '2024-03-05 00:00:00', '+' || i || ' minutes'), i, 0, 0 FROM n;"));
        // B's PV runs 1..10 at 10:00..10:09, which overlaps the A rows of those minutes for the
        // all-tag cases.
        AddRows("B", At(5, 10, 0), 10);
        // The tag_extra row tells whether deleting the tag or the wipe also removes extras.
        HistoryDB->InsertExtra("A", "KP", At(5, 1, 0), 2.5);
    }
    std::unique_ptr<TDatabaseCleanupForm> Open()
    {
        return std::make_unique<TDatabaseCleanupForm>(nullptr);
    }
    static void Choose(TDatabaseCleanupForm &F, const QString &ATag, TCleanupMode AMode)
    {
        // An empty ATag picks index 0, the all-tags entry that heads the combo.
        F.TagCombo->setCurrentIndex(ATag.isEmpty() ? 0 : F.TagCombo->findText(ATag));
        F.ModeGroup->button(AMode)->click();
    }
    static QStringList Items(const QComboBox *C)
    {
        QStringList r;
        for (int i = 0; i < C->count(); ++i) r << C->itemText(i);
        return r;
    }
};

TEST_F(CleanupTest, OpensWithTheTagsAndTheFirstMode)
{
    auto f = Open();
    EXPECT_EQ(f->windowTitle(), QStringLiteral("Очистка базы данных"));
    EXPECT_EQ(f->InfoLabel->text(), QStringLiteral("Файл: history.vreldata.db   |   записей: 1510"));
    EXPECT_EQ(Items(f->TagCombo), (QStringList{"Все теги", "A", "B"}));
    EXPECT_EQ(f->TagCombo->currentIndex(), 0);
    EXPECT_EQ(f->ModeGroup->checkedId(), cmOlderThan);
    EXPECT_EQ(f->PreviewLabel->text(), kFirstPreview);
    EXPECT_EQ(f->KeepEdit->text(), "1000");
    EXPECT_FALSE(f->WipeCheck->isChecked());
    // The date edit starts at now: today's date in its first ten characters, sixteen characters
    // with hours and minutes.
    EXPECT_EQ(f->OlderEdit->text().left(10), FormatDateTime("dd.mm.yyyy", NowDateTime()));
    EXPECT_EQ(f->OlderEdit->text().size(), 16);
    EXPECT_EQ(f->OlderEdit->toolTip(), QStringLiteral("Двойной клик — выбрать календарём."));
    // The panels are indexed by mode id, so exactly the chosen mode's panel must be visible after
    // each click.
    for (int m = cmOlderThan; m <= cmWipeAll; ++m) {
        f->ModeGroup->button(m)->click();
        for (int p = 0; p < 5; ++p) EXPECT_EQ(!f->ModePanels[p]->isHidden(), p == m) << m << " " << p;
    }
}

// With no store open, the estimate reports its error in the preview, while Delete reports it
// through a single message box.
TEST_F(CleanupTest, ClosedStoreRefusesEverything)
{
    HistoryDB->Close();
    auto f = Open();
    EXPECT_EQ(f->InfoLabel->text(), QStringLiteral("База данных не открыта."));
    EXPECT_EQ(Items(f->TagCombo), QStringList{"Все теги"});
    f->EstimateButton->click();
    EXPECT_EQ(f->PreviewLabel->text(), QStringLiteral("Ошибка: База данных не открыта."));
    f->DeleteButton->click();
    ASSERT_EQ(Prompts.size(), 1u);
    EXPECT_EQ(LastText(), QStringLiteral("База данных не открыта."));
}

struct EstimateCase {
    const char *Name;
    QString Tag;
    TCleanupMode Mode;
    QString Edit1, Edit2;   // the mode's date or N edits
    QString Preview;
};

TEST_F(CleanupTest, EstimatesOfEachMode)
{
    const QString bad = QStringLiteral("Ошибка: Неверный формат даты.");
    const QString badN = QStringLiteral("Ошибка: Введите неотрицательное целое число.");
    const QString count = QStringLiteral("Будет затронуто примерно записей: %1");
    // Worked counts: before 05.03 10:00, A has minutes 0..599, which gives 600. B starts at 10:00
    // and is not older, so all tags also give 600. Adding one second takes in the 10:00 row,
    // giving 601. A date alone means midnight: 24·60 = 1440. A range includes both ends, so equal
    // ends give 1, and 10:00..10:05 gives 6 from A plus 6 from B, so 12. Keeping 1000 of A's 1500
    // drops 500.
    const EstimateCase cases[] = {
        {"older, tag", "A", cmOlderThan, "05.03.2024 10:00", "", count.arg(600)},
        {"older, all", "", cmOlderThan, "05.03.2024 10:00", "", count.arg(600)},
        {"older, two-digit year, blanks", "A", cmOlderThan, "  05.03.24 10:00 ", "", count.arg(600)},
        {"older, date alone is midnight", "A", cmOlderThan, "06.03.2024", "", count.arg(1440)},
        {"older, seconds", "A", cmOlderThan, "05.03.2024 10:00:01", "", count.arg(601)},
        {"older, bad date", "A", cmOlderThan, "32.13.2024", "", bad},
        {"older, empty", "", cmOlderThan, "", "", bad},
        {"range, equal ends", "A", cmDateRange, "05.03.2024 10:00", "05.03.2024 10:00", count.arg(1)},
        {"range, all", "", cmDateRange, "05.03.2024 10:00", "05.03.2024 10:05", count.arg(12)},
        {"range, reversed", "A", cmDateRange, "05.03.2024 10:05", "05.03.2024 10:00",
         QStringLiteral("Ошибка: «По» должно быть не раньше «С».")},
        {"range, bad end", "A", cmDateRange, "05.03.2024 10:05", "вчера", bad},
        {"keep, tag", "A", cmKeepLastN, " 1000 ", "", count.arg(500)},
        {"keep, more than held", "A", cmKeepLastN, "2000", "", count.arg(0)},
        {"keep, zero", "B", cmKeepLastN, "0", "", count.arg(10)},
        {"keep, all tags", "", cmKeepLastN, "1000", "",
         QStringLiteral("Сейчас в базе 1510 записей по всем тегам. Точное число удалённых записей будет показано "
                        "после выполнения (операция применяется к каждому тегу отдельно).")},
        {"keep, negative", "A", cmKeepLastN, "-1", "", badN},
        {"keep, fraction", "A", cmKeepLastN, "1.5", "", badN},
        {"keep, text", "A", cmKeepLastN, "abc", "", badN},
        {"delete tag", "A", cmDeleteTag, "", "", count.arg(1500)},
        {"delete tag, all", "", cmDeleteTag, "", "",
         QStringLiteral("Ошибка: Выберите конкретный тег — «Все теги» для этого действия не подходит.")},
        {"wipe, tag ignored", "B", cmWipeAll, "", "", count.arg(1510)},
    };
    for (const EstimateCase &c : cases) {
        auto f = Open();
        Choose(*f, c.Tag, c.Mode);
        if (c.Mode == cmOlderThan) f->OlderEdit->setText(c.Edit1);
        if (c.Mode == cmDateRange) {
            f->FromEdit->setText(c.Edit1);
            f->ToEdit->setText(c.Edit2);
        }
        if (c.Mode == cmKeepLastN) f->KeepEdit->setText(c.Edit1);
        f->EstimateButton->click();
        EXPECT_EQ(f->PreviewLabel->text(), c.Preview) << c.Name;
    }
    // Estimating never asks anything and never deletes.
    EXPECT_TRUE(Prompts.empty());
    EXPECT_EQ(HistoryDB->CountAll(), 1510);
}

TEST_F(CleanupTest, ChangingTagModeOrRefreshingResetsThePreview)
{
    auto f = Open();
    // Each change is made after an estimate, so a reset to the first hint is visible.
    const std::function<void()> changes[] = {
        [&] { f->TagCombo->setCurrentIndex(2); },
        [&] { f->ModeGroup->button(cmWipeAll)->click(); },
        [&] { f->RefreshButton->click(); },
    };
    for (const auto &change : changes) {
        f->EstimateButton->click();
        ASSERT_NE(f->PreviewLabel->text(), kFirstPreview);
        change();
        EXPECT_EQ(f->PreviewLabel->text(), kFirstPreview);
    }
}

TEST_F(CleanupTest, RefreshKeepsTheChosenTagWhileItExists)
{
    auto f = Open();
    f->TagCombo->setCurrentIndex(2);
    // The new tag can change B's position in the combo, so B is checked by its text after the
    // refresh. Once B is deleted, the choice falls back to index 0.
    HistoryDB->InsertSnapshot("0first", At(5, 0, 0), 1, 1, 1);
    f->RefreshButton->click();
    EXPECT_EQ(f->TagCombo->currentText(), "B");
    EXPECT_EQ(f->InfoLabel->text(), QStringLiteral("Файл: history.vreldata.db   |   записей: 1511"));
    HistoryDB->DeleteTag("B");
    f->RefreshButton->click();
    EXPECT_EQ(f->TagCombo->currentIndex(), 0);
}

struct DeleteCase {
    const char *Name;
    QString Tag;
    TCleanupMode Mode;
    QString Edit1, Edit2;
    QString Question;
    int Removed;
    int RowsOfA, RowsOfB;   // afterwards, counted by sqlite3
};

TEST_F(CleanupTest, ConfirmedDeletionsOfEachMode)
{
    // Worked counts: older than 10:05 over all tags is A's 605 plus B's 5, leaving 895 and 5. The
    // range 10:00..10:09 over all tags is 10 + 10 = 20. Keeping 4 of each drops 1496 + 6 = 1502.
    const DeleteCase cases[] = {
        {"older, tag", "A", cmOlderThan, " 05.03.2024 10:00 ", "",
         "Удалить записи тега \"A\" старше  05.03.2024 10:00 ?", 600, 900, 10},
        {"older, all", "", cmOlderThan, "05.03.2024 10:05", "",
         "Удалить записи по всем тегам старше 05.03.2024 10:05?", 610, 895, 5},
        {"range, tag", "B", cmDateRange, "05.03.2024 10:02", "05.03.2024 10:04",
         "Удалить записи тега \"B\" за период 05.03.2024 10:02 — 05.03.2024 10:04?", 3, 1500, 7},
        {"range, all", "", cmDateRange, "05.03.2024 10:00", "05.03.2024 10:09",
         "Удалить записи по всем тегам за период 05.03.2024 10:00 — 05.03.2024 10:09?", 20, 1490, 0},
        {"keep, tag", "A", cmKeepLastN, "1000", "",
         "Оставить только последние 1000 записей тега \"A\"? Остальное будет удалено.", 500, 1000, 10},
        {"keep, each tag", "", cmKeepLastN, "4", "",
         "Оставить только последние 4 записей по каждому тегу? Остальное будет удалено.", 1502, 4, 4},
        {"keep zero", "B", cmKeepLastN, "0", "",
         "Оставить только последние 0 записей тега \"B\"? Остальное будет удалено.", 10, 1500, 0},
        {"delete tag", "A", cmDeleteTag, "", "",
         "Полностью удалить тег \"A\" и все его данные (1500 записей)?", 1500, 0, 10},
    };
    for (const DeleteCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case starts from a fresh file. The store is closed, the file removed and the
        // fixture's SetUp run again, so every case sees the same 1510 rows.
        HistoryDB->Close();
        QFile::remove(FPath);
        SetUp();
        auto f = Open();
        Choose(*f, c.Tag, c.Mode);
        if (c.Mode == cmOlderThan) f->OlderEdit->setText(c.Edit1);
        if (c.Mode == cmDateRange) {
            f->FromEdit->setText(c.Edit1);
            f->ToEdit->setText(c.Edit2);
        }
        if (c.Mode == cmKeepLastN) f->KeepEdit->setText(c.Edit1);

        // The first click is answered No, which shows that the question comes before any deletion.
        // The second click, answered Yes, performs it.
        Answer = QMessageBox::No;
        Prompts.clear();
        f->DeleteButton->click();
        ASSERT_EQ(Prompts.size(), 1u);
        EXPECT_EQ(Prompts[0].Text, c.Question);
        // A question before deleting: the warning box with Yes and No.
        EXPECT_EQ(Prompts[0].Icon, QMessageBox::Warning);
        EXPECT_EQ(Prompts[0].Buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(HistoryDB->CountAll(), 1510);

        Answer = QMessageBox::Yes;
        f->DeleteButton->click();
        EXPECT_EQ(f->PreviewLabel->text(), QStringLiteral("Готово. Удалено записей: %1.").arg(c.Removed));
        TRawDb raw(FPath);
        EXPECT_EQ(raw.Int("SELECT count(*) FROM pid_data WHERE tag_name = 'A'"), c.RowsOfA);
        EXPECT_EQ(raw.Int("SELECT count(*) FROM pid_data WHERE tag_name = 'B'"), c.RowsOfB);
        EXPECT_EQ(f->InfoLabel->text(),
                  QStringLiteral("Файл: history.vreldata.db   |   записей: %1").arg(c.RowsOfA + c.RowsOfB));
        // Deleting the tag also removes its row in tags and its extra, and the combo drops A and
        // returns to all tags. The other modes keep both tag rows and the chosen tag.
        if (c.Mode == cmDeleteTag) {
            EXPECT_EQ(raw.Int("SELECT count(*) FROM tags WHERE tag_name = 'A'"), 0);
            EXPECT_EQ(raw.Int("SELECT count(*) FROM tag_extra"), 0);
            EXPECT_EQ(Items(f->TagCombo), (QStringList{"Все теги", "B"}));
            EXPECT_EQ(f->TagCombo->currentIndex(), 0);
        } else {
            EXPECT_EQ(raw.Int("SELECT count(*) FROM tags"), 2);
            EXPECT_EQ(f->TagCombo->currentText(), c.Tag.isEmpty() ? QStringLiteral("Все теги") : c.Tag);
        }
    }
}

// Without the tick, Delete only shows a message. After a confirmed wipe the tick is cleared again,
// so a second wipe needs it anew. The tags table survives the wipe, so A and B stay in the combo.
TEST_F(CleanupTest, WipeNeedsTheTickEachTime)
{
    auto f = Open();
    Choose(*f, "", cmWipeAll);
    f->DeleteButton->click();
    ASSERT_EQ(Prompts.size(), 1u);
    EXPECT_EQ(LastText(), QStringLiteral("Отметьте флажок подтверждения — это действие необратимо."));
    EXPECT_EQ(HistoryDB->CountAll(), 1510);

    f->WipeCheck->setChecked(true);
    Prompts.clear();
    f->DeleteButton->click();
    ASSERT_EQ(Prompts.size(), 1u);
    EXPECT_EQ(LastText(), QStringLiteral("Полностью очистить базу — удалить ВСЕ 1510 записей ВСЕХ тегов?"));
    EXPECT_EQ(Prompts[0].Icon, QMessageBox::Warning);
    EXPECT_EQ(Prompts[0].Buttons, QMessageBox::Yes | QMessageBox::No);
    // Only pid_data rows are counted, though the extra row went too.
    EXPECT_EQ(f->PreviewLabel->text(), QStringLiteral("Готово. Удалено записей: 1510."));
    EXPECT_FALSE(f->WipeCheck->isChecked());
    TRawDb raw(FPath);
    EXPECT_EQ(raw.Int("SELECT count(*) FROM pid_data"), 0);
    EXPECT_EQ(raw.Int("SELECT count(*) FROM tag_extra"), 0);
    EXPECT_EQ(Items(f->TagCombo), (QStringList{"Все теги", "A", "B"}));

    Prompts.clear();
    f->DeleteButton->click();
    ASSERT_EQ(Prompts.size(), 1u);
    EXPECT_EQ(LastText(), QStringLiteral("Отметьте флажок подтверждения — это действие необратимо."));
}

// An unsuitable tag or a bad N produces only its message, with no Yes/No question and no deletion.
TEST_F(CleanupTest, RefusalsOfDeletionAskNothing)
{
    auto f = Open();
    Choose(*f, "", cmDeleteTag);
    f->DeleteButton->click();
    Choose(*f, "A", cmKeepLastN);
    f->KeepEdit->setText("x");
    f->DeleteButton->click();
    ASSERT_EQ(Prompts.size(), 2u);
    EXPECT_EQ(Prompts[0].Text, QStringLiteral("Выберите конкретный тег — «Все теги» для этого действия не подходит."));
    EXPECT_EQ(Prompts[1].Text, QStringLiteral("Введите неотрицательное целое число."));
    EXPECT_EQ(HistoryDB->CountAll(), 1510);
}

// The other connection holds an exclusive transaction with a pending write, so the store's
// deletion fails. The second prompt is the error following the confirmation, and the preview keeps
// the earlier estimate. After the rollback, the same deletion removes 500.
TEST_F(CleanupTest, FailingDeletionIsReportedAndTheDialogStaysUsable)
{
    auto f = Open();
    Choose(*f, "A", cmKeepLastN);
    f->EstimateButton->click();
    const QString preview = f->PreviewLabel->text();
    {
        TRawDb locker(FPath);
        ASSERT_TRUE(locker.Exec("BEGIN EXCLUSIVE; INSERT INTO tags (tag_name, created_at) VALUES ('L', '');"));
        f->DeleteButton->click();
        ASSERT_EQ(Prompts.size(), 2u);
        EXPECT_TRUE(Prompts[1].Text.startsWith(QStringLiteral("Ошибка при удалении: "))) << Prompts[1].Text.toStdString();
        EXPECT_EQ(f->PreviewLabel->text(), preview);
        locker.Exec("ROLLBACK;");
    }
    f->DeleteButton->click();
    EXPECT_EQ(f->PreviewLabel->text(), QStringLiteral("Готово. Удалено записей: 500."));
}

// The batches before a failing one stay deleted: the dialog shows what is left.
TEST_F(CleanupTest, ADeletionFailingHalfWayShowsWhatIsLeft)
{
    const int oldBatch = TVrelDatabase::DeleteBatchRows;
    const auto restore = qScopeGuard([oldBatch] { TVrelDatabase::DeleteBatchRows = oldBatch; });
    // With batches of 100 taken oldest first, rows 0..699 go in seven batches. The eighth batch
    // holds the row at 11:40, minute 700, and the trigger aborts it. A keeps 800, plus B's 10,
    // which makes 810.
    TVrelDatabase::DeleteBatchRows = 100;
    TRawDb raw(FPath);
    ASSERT_TRUE(raw.Exec("CREATE TRIGGER late BEFORE DELETE ON pid_data WHEN old.ts = '2024-03-05 11:40:00.000' "
                         "BEGIN SELECT RAISE(ABORT, 'row kept'); END;"));
    auto f = Open();
    Choose(*f, "A", cmOlderThan);
    f->OlderEdit->setText("01.01.2030 00:00");
    f->DeleteButton->click();
    ASSERT_EQ(Prompts.size(), 2u);
    EXPECT_EQ(Prompts[1].Text, QStringLiteral("Ошибка при удалении: row kept"));
    EXPECT_EQ(f->InfoLabel->text(), QStringLiteral("Файл: history.vreldata.db   |   записей: 810"));
    EXPECT_EQ(f->TagCombo->currentText(), "A");
}

TEST_F(CleanupTest, DoubleClickOnADateEditOpensThePicker)
{
    auto f = Open();
    f->ModeGroup->button(cmDateRange)->click();
    f->FromEdit->setText("05.03.2024 10:07");
    // The picker opens on the edit's current value. The chosen day is combined with the kept time
    // of 10:07, and the edit shows no seconds. Cancelling leaves even an unreadable text as it
    // was.
    AnswerPicker([](TDateTimeDialog *d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Выбор даты и времени"));
        EXPECT_EQ(d->DateTime(), At(5, 10, 7));
        d->Calendar->setSelectedDate(QDate(2024, 2, 29));
        d->SecondEdit->setValue(30);
        d->OKButton->click();
    });
    QTest::mouseDClick(f->FromEdit, Qt::LeftButton);
    EXPECT_EQ(f->FromEdit->text(), "29.02.2024 10:07");   // seconds dropped

    f->ToEdit->setText("not a date");
    AnswerPicker([](TDateTimeDialog *d) { d->CancelButton->click(); });
    QTest::mouseDClick(f->ToEdit, Qt::LeftButton);
    EXPECT_EQ(f->ToEdit->text(), "not a date");
}

}  // namespace

TEST_F(CleanupTest, DeletionShowsProgressWithoutCancel)
{
    const TProgress::TTiming oldTiming = TProgress::Timing;
    // Zero timing lets the update hook run on every progress update of this deletion.
    TProgress::Timing = {0, 0};
    QStringList texts;
    bool cancellable = true;
    int buttons = -1;
    TProgress::SetUpdateHook([&](TProgress &AProgress) {
        texts << AProgress.Text();
        cancellable = AProgress.CanCancel();
        buttons = int(AProgress.Dialog()->findChildren<QPushButton *>().size());
        // Neither Esc nor closing stops it.
        AProgress.Dialog()->reject();
        AProgress.Dialog()->close();
    });
    auto f = Open();
    Choose(*f, "", cmKeepLastN);
    f->KeepEdit->setText("4");
    Answer = QMessageBox::Yes;
    f->DeleteButton->click();
    TProgress::SetUpdateHook({});
    TProgress::Timing = oldTiming;
    // Tag by tag, every tag kept to its newest rows.
    EXPECT_EQ(texts, (QStringList{"Удаление записей…", "Тег 1 из 2: A", "Тег 2 из 2: B"}));
    EXPECT_FALSE(cancellable);
    EXPECT_EQ(buttons, 0);
    EXPECT_EQ(f->PreviewLabel->text(), QStringLiteral("Готово. Удалено записей: 1502."));
    EXPECT_EQ(HistoryDB->CountAll(), 8);
    EXPECT_FALSE(ProgressBusy());
}

struct PollDuringCase {
    const char *Name;
    QString Tag;
    TCleanupMode Mode;
    QString Edit;
    QString PolledTag;   // where the polls during the turns store their rows
    int Removed;         // -1: as many as the polls put in reach of the deletion
};

// Acquisition stores polls during the progress turns, also between two batches of a
// deletion; the count reported is what the deletions removed, not the change of the store's
// size.
TEST_F(CleanupTest, PollsDuringTheDeletionDoNotChangeTheCount)
{
    const PollDuringCase cases[] = {
        // P, registered by the first poll, is cleaned in its turn as well.
        {"keep, each tag, another tag polled", "", cmKeepLastN, "4", "P", -1},
        // When B's turn comes it holds what was polled during A's.
        {"keep, each tag, a cleaned tag polled", "", cmKeepLastN, "4", "B", -1},
        {"older, all", "", cmOlderThan, "05.03.2024 10:05", "P", 610},
        {"range, tag", "B", cmDateRange, "05.03.2024 10:02", "B", 3},
        // The row polled before the deletion is one more to drop, those during it are not.
        {"keep, tag", "A", cmKeepLastN, "1000", "A", 501},
        {"delete tag", "B", cmDeleteTag, "", "P", 10},
        // The row polled before the wipe goes with it.
        {"wipe", "", cmWipeAll, "", "P", 1511},
    };
    const TProgress::TTiming oldTiming = TProgress::Timing;
    TProgress::Timing = {0, 0};
    const int oldBatch = TVrelDatabase::DeleteBatchRows;
    const auto restore = qScopeGuard([oldBatch] { TVrelDatabase::DeleteBatchRows = oldBatch; });
    // Batches of seven split every deletion into many progress turns, so polls land between
    // batches.
    TVrelDatabase::DeleteBatchRows = 7;
    for (const PollDuringCase &c : cases) {
        SCOPED_TRACE(c.Name);
        HistoryDB->Close();
        QFile::remove(FPath);
        SetUp();
        // A new writer per case, because the store was just reopened.
        THistoryWriter writer;
        QStringList logged;
        writer.OnLog = [&](const QString &AText, const QString &) { logged << AText; };
        int polled = 0;
        TProgress::SetUpdateHook([&](TProgress &) {
            // Newer than every row held, as a live poll is.
            THistoryPoll poll;
            // Each poll's time is one second later than the previous one, so no two polled rows
            // share a timestamp.
            poll.Rows.append({c.PolledTag, QString(), EncodeDateTime(2030, 1, 1) + polled / 86400.0, 1, 2, 3});
            writer.Write(HistoryDB, poll);
            // A poll that met the checkpoint thread starting the log over waits for it in
            // memory; it is written within this turn so that the counts stay exact.
            if (writer.Pending() > 0) writer.Flush(HistoryDB);
            EXPECT_EQ(writer.Pending(), 0);
            ++polled;
        });
        auto f = Open();
        Choose(*f, c.Tag, c.Mode);
        if (c.Mode == cmOlderThan) f->OlderEdit->setText(c.Edit);
        if (c.Mode == cmDateRange) {
            f->FromEdit->setText(c.Edit);
            f->ToEdit->setText(c.Edit.left(11) + "10:04");
        }
        if (c.Mode == cmKeepLastN) f->KeepEdit->setText(c.Edit);
        if (c.Mode == cmWipeAll) f->WipeCheck->setChecked(true);
        Answer = QMessageBox::Yes;
        f->DeleteButton->click();
        TProgress::SetUpdateHook({});
        EXPECT_GT(polled, 0);
        EXPECT_TRUE(logged.isEmpty()) << logged.join('\n').toStdString();
        const QString prefix = QStringLiteral("Готово. Удалено записей: ");
        ASSERT_TRUE(f->PreviewLabel->text().startsWith(prefix));
        // Takes the number after the prefix; chopped(1) drops the closing period.
        const int removed = f->PreviewLabel->text().mid(prefix.size()).chopped(1).toInt();
        if (c.Removed >= 0) {
            EXPECT_EQ(removed, c.Removed);
        }
        // The rows really removed: all that were there or came, less what is left.
        EXPECT_EQ(removed, 1510 + polled - HistoryDB->CountAll());
    }
    TProgress::Timing = oldTiming;
    EXPECT_FALSE(ProgressBusy());
}

// Millions of rows take seconds to delete: the window keeps answering, polls keep their
// period and are stored meanwhile.
TEST_F(CleanupTest, ALargeDeletionKeepsTheWindowAnswering)
{
    constexpr int kRows = 2000000;
    {
        TRawDb raw(FPath);
        // Two million rows are inserted in one transaction of the raw connection, with the CTE
        // counting i from 0 to kRows − 1.
        ASSERT_TRUE(raw.Exec(QStringLiteral("BEGIN; WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                            "INSERT INTO pid_data (tag_name, ts, pv, sv, mv) SELECT 'A', "
                                            "strftime('%Y-%m-%d %H:%M:%f', '2024-01-01 00:00:00', '+' || i || ' seconds'), "
                                            "i, 0, 0 FROM n; COMMIT;").arg(kRows - 1)));
    }
    THistoryWriter writer;
    QStringList logged;
    writer.OnLog = [&](const QString &AText, const QString &) { logged << AText; };
    int polls = 0;
    QTimer poll;
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        THistoryPoll p;
        p.Rows.append({"P", QString(), EncodeDateTime(2030, 1, 1) + polls / 86400.0, double(polls), 0, 0});
        writer.Write(HistoryDB, p);
        ++polls;
    });
    auto f = Open();
    Choose(*f, "A", cmDeleteTag);
    Answer = QMessageBox::Yes;
    QElapsedTimer clock;
    clock.start();
    poll.start();
    TLoopStall stall;
    // polls > 0 below can only hold if the timer fires while this click is still running, that is,
    // if the deletion lets events be handled.
    f->DeleteButton->click();
    // The window's own time in a stretch: a loaded machine or disk stretches the wall time,
    // and with it the number of polls due.
    const qint64 longest = stall.LongestHeldMs(), took = clock.elapsed();
    poll.stop();
    RecordProperty("longest_stall_ms", int(stall.LongestMs()));
    RecordProperty("deletion_ms", int(took));
    EXPECT_LT(longest, 1000) << "deletion took " << took << " ms, wall stall " << stall.LongestMs() << " ms";
    // All of A goes: the two million bulk rows plus the fixture's 1500.
    EXPECT_EQ(f->PreviewLabel->text(), QStringLiteral("Готово. Удалено записей: %1.").arg(kRows + 1500));
    EXPECT_GT(polls, 0);
    // A poll that met the checkpoint thread starting the log over waits a few ms in memory.
    for (int i = 0; i < 200 && writer.Pending() > 0; ++i) QTest::qWait(10);
    EXPECT_EQ(writer.Pending(), 0);
    EXPECT_TRUE(logged.isEmpty()) << logged.join('\n').toStdString();
    // Each poll adds one row to P, so P's count equals the polls. Adding B's 10 rows gives
    // everything left in the store.
    EXPECT_EQ(HistoryDB->CountTag("P"), polls);
    EXPECT_EQ(HistoryDB->CountAll(), 10 + polls);
}
