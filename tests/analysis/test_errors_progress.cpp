// The "Ошибки" search as long work: its progress goes tag by tag and row by row, and Cancel
// stops it with what the loops scanned before gave.
#include "errors_tuning_host.h"
#include "model/uProjectData.h"
#include "store/uDatabase.h"
#include "tests/history_fill.h"
#include "ui/uProgress.h"
#include "ui/uPrompt.h"
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMap>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

constexpr int kLoops = 5;
constexpr int kRows = 20000;   // several read-hook stretches a loop
const TDateTime kStart = EncodeDateTime(2024, 3, 5, 10, 0, 0);

struct TUpdate {
    qint64 Value = 0;
    QString Text;
    bool Shown = false;
};

class ErrorsProgress : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("plant.vreldata.db"));
        ASSERT_TRUE(HistoryDB->Open(path));
        CurrentProject->Clear();
        TInstallation *inst = CurrentProject->NewInstallation(QStringLiteral("U1"));
        for (int k = 1; k <= kLoops; ++k) {
            const QString name = QStringLiteral("L%1").arg(k);
            TTagVariable *v = inst->AddTagConfig(name)->Variable.get();
            TVarCheck pv = v->GetCheck(rolePV);
            pv.usevalid = true;
            pv.validh = 100;
            pv.validl = 0;
            v->SetCheck(rolePV, pv);
            // Loop k leaves its range k times, early and late in its rows.
            ASSERT_TRUE(FillHistory(path, name, kStart, kRows, [k](int i) {
                TFillRow r;
                for (int e = 0; e < k; ++e)
                    if (i >= 100 + e * 4000 && i < 105 + e * 4000) r.PV = r.SV = 130;
                return r;
            }));
        }
        SetPromptHandler([](const TPromptRequest &) { return TPromptAnswer(); });
        oldTiming = TProgress::Timing;
        // Every tick an update, the dialog at once: the steps do not depend on the machine.
        TProgress::Timing = {0, 0};
        TProgress::SetUpdateHook([this](TProgress &AProgress) {
            updates.append({AProgress.Value(), AProgress.Text(), AProgress.Shown()});
            title = AProgress.Dialog()->windowTitle();
            maximum = AProgress.Maximum();
            if (onUpdate) onUpdate(AProgress);
        });
        host = std::make_unique<TErrorsTuningHost>();
    }
    void TearDown() override
    {
        host.reset();
        TProgress::SetUpdateHook({});
        TProgress::Timing = oldTiming;
        SetPromptHandler({});
        HistoryDB->Close();
        CurrentProject->Clear();
    }
    TErrorsController &Tab() { return *host->Errors; }
    QMap<QString, int> RowsPerTag()
    {
        QMap<QString, int> m;
        for (const TErrRow &r : Tab().AllRows()) ++m[r.TagName];
        return m;
    }

    QTemporaryDir dir;
    TProgress::TTiming oldTiming;
    std::unique_ptr<TErrorsTuningHost> host;
    QVector<TUpdate> updates;
    QString title;
    qint64 maximum = 0;
    std::function<void(TProgress &)> onUpdate;
};

}  // namespace

TEST_F(ErrorsProgress, GoesTagByTagAndRowByRow)
{
    Tab().FindErrors();

    // Each loop's start, and a turn every few thousand rows inside its read.
    ASSERT_GE(updates.size(), kLoops * (1 + kRows / TVrelDatabase::kReadHookRows - 1));
    EXPECT_EQ(title, QStringLiteral("Поиск ошибок"));
    EXPECT_EQ(maximum, qint64(kLoops) * kRows);
    QStringList tagTexts;
    for (int i = 0; i < updates.size(); ++i) {
        if (i > 0) {
            EXPECT_GE(updates[i].Value, updates[i - 1].Value) << i;
        }
        EXPECT_LE(updates[i].Value, maximum);
        EXPECT_TRUE(updates[i].Shown) << i;
        if (tagTexts.isEmpty() || tagTexts.last() != updates[i].Text) tagTexts << updates[i].Text;
    }
    EXPECT_EQ(tagTexts, QStringList({"Тег 1 из 5: U1.L1", "Тег 2 из 5: U1.L2", "Тег 3 из 5: U1.L3",
                                     "Тег 4 из 5: U1.L4", "Тег 5 из 5: U1.L5"}));
    // Inside a loop the position moves with the rows read.
    int inside = 0;
    for (int i = 1; i < updates.size(); ++i)
        if (updates[i].Text == updates[i - 1].Text && updates[i].Value > updates[i - 1].Value) ++inside;
    EXPECT_GE(inside, kLoops * 2);

    // Over: no dialog left, nothing busy, the whole result.
    EXPECT_FALSE(ProgressBusy());
    for (QWidget *w : QApplication::topLevelWidgets()) EXPECT_EQ(qobject_cast<QProgressDialog *>(w), nullptr);
    EXPECT_FALSE(Tab().CutShort());
    const QMap<QString, int> rows = RowsPerTag();
    ASSERT_EQ(rows.size(), kLoops);
    for (int k = 1; k <= kLoops; ++k) EXPECT_GE(rows.value(QStringLiteral("L%1").arg(k)), k);
    EXPECT_TRUE(Tab().SummaryLabel->text().startsWith(QStringLiteral("Показано ")));
    EXPECT_TRUE(host->WarningLog.isEmpty());
}

TEST_F(ErrorsProgress, CancelKeepsTheLoopsScannedBefore)
{
    Tab().FindErrors();
    const QMap<QString, int> full = RowsPerTag();
    ASSERT_EQ(full.size(), kLoops);

    struct Case {
        const char *name;
        enum { Button, Object, Escape } how;   // "Отмена", the progress object, Esc
        QString tagText;      // cancelled at the first update of this loop past AAfterRows
        qint64 afterRows;
        int scanned;
    } cases[] = {
        {"in the third loop's read, by the button", Case::Button, "Тег 3 из 5: U1.L3", 2 * kRows + 1, 2},
        {"in the third loop's read, by the object", Case::Object, "Тег 3 из 5: U1.L3", 2 * kRows + 1, 2},
        {"in the second loop's read, by Esc", Case::Escape, "Тег 2 из 5: U1.L2", kRows + 1, 1},
        {"at the first loop's start", Case::Button, "Тег 1 из 5: U1.L1", 0, 0},
        {"at the last loop's start", Case::Object, "Тег 5 из 5: U1.L5", 0, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host->InfoLog.clear();
        host->WarningLog.clear();
        bool done = false;
        QString cancelButtonText;
        onUpdate = [&](TProgress &AProgress) {
            if (done || AProgress.Text() != c.tagText || AProgress.Value() < c.afterRows) return;
            done = true;
            if (c.how == Case::Object) {
                AProgress.Cancel();
                return;
            }
            if (c.how == Case::Escape) {
                AProgress.Dialog()->reject();
                return;
            }
            QPushButton *b = AProgress.Dialog()->findChild<QPushButton *>();
            ASSERT_NE(b, nullptr);
            cancelButtonText = b->text();
            b->click();
        };
        Tab().FindErrors();
        onUpdate = nullptr;
        ASSERT_TRUE(done);
        if (c.how == Case::Button) {
            EXPECT_EQ(cancelButtonText, QStringLiteral("Отмена"));
        }

        EXPECT_TRUE(Tab().CutShort());
        EXPECT_FALSE(ProgressBusy());
        // Exactly the events of the loops finished before the stop.
        QMap<QString, int> expected;
        for (int k = 1; k <= c.scanned; ++k) expected[QStringLiteral("L%1").arg(k)] = full.value(QStringLiteral("L%1").arg(k));
        EXPECT_EQ(RowsPerTag(), expected);
        const QString prefix = QStringLiteral("Поиск прерван (проверено тегов %1 из 5). ").arg(c.scanned);
        EXPECT_EQ(Tab().SummaryLabel->text().left(prefix.size()), prefix) << Tab().SummaryLabel->text().toStdString();
        if (c.scanned == 0) {
            EXPECT_EQ(Tab().SummaryLabel->text(), prefix + QStringLiteral("Событий не найдено."));
        }
        EXPECT_EQ(Tab().Grid->rowCount(), int(Tab().AllRows().size()));
        ASSERT_EQ(host->InfoLog.size(), 1);
        EXPECT_EQ(host->InfoLog[0], QStringLiteral("Ошибки: проверено тегов %1, найдено событий %2.")
                                        .arg(c.scanned)
                                        .arg(Tab().AllRows().size()));
        EXPECT_EQ(host->WarningLog,
                  QStringList{QStringLiteral("Ошибки: поиск прерван, проверено тегов %1 из 5.").arg(c.scanned)});
        // The filters keep saying so.
        Tab().LevelCombo->setCurrentIndex(2);
        EXPECT_TRUE(Tab().SummaryLabel->text().startsWith(prefix));
        Tab().LevelCombo->setCurrentIndex(0);
    }

    // A search run to its end says nothing of the earlier stop.
    Tab().FindErrors();
    EXPECT_FALSE(Tab().CutShort());
    EXPECT_EQ(RowsPerTag(), full);
    EXPECT_TRUE(Tab().SummaryLabel->text().startsWith(QStringLiteral("Показано ")));
}

TEST_F(ErrorsProgress, NoSecondSearchInsideTheFirst)
{
    // A click that reaches the tab while the search runs starts nothing.
    int inner = 0;
    onUpdate = [&](TProgress &) {
        const int before = int(updates.size());
        Tab().FindErrors();
        inner += int(updates.size()) - before;
    };
    Tab().FindErrors();
    onUpdate = nullptr;
    EXPECT_EQ(inner, 0);
    EXPECT_EQ(host->InfoLog.size(), 1);
    EXPECT_EQ(RowsPerTag().size(), kLoops);
}

// One loop long enough for the event detection to go in several chunks: the progress turns
// inside it (the position stays where the read ended), and "Отмена" there drops the loop.
TEST_F(ErrorsProgress, EventDetectionTurnsAndStopsInside)
{
    const int rows = 3 * TDetectTurn().Samples + 5;
    TTagVariable *v = CurrentProject->FindInstallation(QStringLiteral("U1"))->AddTagConfig(QStringLiteral("L9"))->Variable.get();
    TVarCheck pv = v->GetCheck(rolePV);
    pv.usevalid = true;
    pv.validh = 100;
    pv.validl = 0;
    v->SetCheck(rolePV, pv);
    ASSERT_TRUE(FillHistory(HistoryDB->DbFileName(), QStringLiteral("L9"), kStart, rows, [](int i) {
        TFillRow r;
        if (i % 50000 < 3) r.PV = 130;
        return r;
    }));
    Tab().UpdateTagList();
    for (int i = 0; i < Tab().TagList->count(); ++i) {
        QListWidgetItem *item = Tab().TagList->item(i);
        item->setCheckState(item->text() == QStringLiteral("U1.L9") ? Qt::Checked : Qt::Unchecked);
    }
    const qint64 readEnd = rows / TVrelDatabase::kReadHookRows * TVrelDatabase::kReadHookRows;
    auto turnsAfterTheRead = [&] {
        int n = 0;
        for (const TUpdate &u : updates) n += u.Value == readEnd ? 1 : 0;
        return n - 1;   // the read's own last update
    };
    Tab().FindErrors();
    EXPECT_GE(turnsAfterTheRead(), 3);
    EXPECT_GE(RowsPerTag().value(QStringLiteral("L9")), 4);
    EXPECT_FALSE(Tab().CutShort());

    updates.clear();
    int seen = 0;
    onUpdate = [&](TProgress &AProgress) {
        if (AProgress.Value() == readEnd && ++seen == 3) AProgress.Cancel();
    };
    Tab().FindErrors();
    onUpdate = nullptr;
    EXPECT_EQ(seen, 3);
    EXPECT_TRUE(Tab().CutShort());
    EXPECT_TRUE(Tab().AllRows().isEmpty());
}

// The count of each loop's points before the reads: one count at a time, with a turn of the
// event loop before each (the bar has no end yet).
TEST_F(ErrorsProgress, CountsTurnBetweenTwoLoops)
{
    int inCounts = 0;
    onUpdate = [&](TProgress &AProgress) {
        if (AProgress.Maximum() == 0) ++inCounts;
    };
    Tab().FindErrors();
    onUpdate = nullptr;
    EXPECT_GE(inCounts, kLoops);
    EXPECT_EQ(RowsPerTag().size(), kLoops);
}

// The count in pieces of time adds up to the one count of the range whatever lies at the
// windows' bounds: rows at the bounds (a jump's window ends on a row, the range's bounds on
// rows), times stored without milliseconds or with other fractions, a gap of months passed by
// a jump, windows of a second and of a few ms. Its turn comes between two windows, and a false
// one ends the count.
TEST_F(ErrorsProgress, CountsInPiecesAddUpToTheWholeCount)
{
    const QString path = HistoryDB->DbFileName();
    ASSERT_TRUE(FillHistory(path, QStringLiteral("W"), EncodeDateTime(2024, 3, 5, 10, 0, 0), 3600, nullptr));
    ASSERT_TRUE(FillHistory(path, QStringLiteral("W"), EncodeDateTime(2024, 6, 1, 0, 0, 0), 600, nullptr));
    for (const char *ts : {"2024-03-05 10:30:00", "2024-03-05 10:30:00.5", "2024-03-05 10:30:00.0001",
                           "2024-03-05 10:30:00.9995", "2024-03-05 10:59:59.9"}) {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        const QByteArray sql = QByteArray("INSERT INTO pid_data (tag_name, ts, pv, sv, mv) VALUES ('W', '") + ts +
                               "', 1, 1, 1)";
        EXPECT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK) << ts;
        sqlite3_close(db);
    }
    const struct {
        const char *name;
        TDateTime from, to;
        int pieceUs;
    } cases[] = {
        {"the search's whole range, windows of a second", EncodeDateTime(1900, 1, 1), EncodeDateTime(2100, 1, 1), 1},
        {"the search's whole range, pieces of a few ms", EncodeDateTime(1900, 1, 1), EncodeDateTime(2100, 1, 1), 4000},
        {"bounds on rows", EncodeDateTime(2024, 3, 5, 10, 0, 7), EncodeDateTime(2024, 6, 1, 0, 5, 0), 1},
        {"inside the first hour", EncodeDateTime(2024, 3, 5, 10, 20, 0, 500), EncodeDateTime(2024, 3, 5, 10, 40, 0), 1},
        {"in the gap", EncodeDateTime(2024, 4, 1), EncodeDateTime(2024, 5, 1), 1},
        {"one instant", EncodeDateTime(2024, 3, 5, 10, 0, 9), EncodeDateTime(2024, 3, 5, 10, 0, 9), 1},
        {"upside down", EncodeDateTime(2024, 6, 1), EncodeDateTime(2024, 3, 1), 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int turns = 0;
        const qint64 whole = HistoryDB->CountTagRange(QStringLiteral("W"), c.from, c.to);
        EXPECT_EQ(CountTagRangeInPieces(*HistoryDB, QStringLiteral("W"), c.from, c.to, [&] { return ++turns > 0; },
                                        c.pieceUs),
                  whole);
        if (c.pieceUs == 1 && whole > 1000) {
            EXPECT_GT(turns, whole / 10);   // windows of a few seconds
        }
    }
    EXPECT_EQ(HistoryDB->CountTagRange(QStringLiteral("W"), EncodeDateTime(1900, 1, 1), EncodeDateTime(2100, 1, 1)),
              3600 + 600 + 5);
    int turns = 0;
    EXPECT_EQ(CountTagRangeInPieces(*HistoryDB, QStringLiteral("W"), EncodeDateTime(1900, 1, 1),
                                    EncodeDateTime(2100, 1, 1), [&] { return ++turns < 3; }, 1),
              -1);
    EXPECT_EQ(turns, 3);
}
