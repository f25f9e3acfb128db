/*
 * Tests TIntervalController through TIntervalHost, a harness that holds the controller's bar
 * widgets, loaded series, store flags and active interval. The harness records host callbacks as
 * names in Calls and messages in Info, Errors and Warnings. The fixture clears the project and
 * routes every prompt into Prompts, answering with whatever Answer holds, so confirmations can be
 * steered. Groups cover duration splitting, the caption, typed intervals, the rule choosing
 * between refreshing from memory and loading from the history store, the saved-interval popup
 * list, and the step window mode built from jumps in an object's SV series. Looping tests call
 * TearDown and SetUp by hand so each case starts clean.
 */
#include "interval_host.h"
#include "model/uProjectData.h"
#include "model/uTextUtils.h"
#include "store/uDatabase.h"
#include "ui/uPrompt.h"
#include <QApplication>
#include <QCursor>
#include <QHelpEvent>
#include <QToolTip>
#include <QTableWidget>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// One second as a fraction of a day, the unit TDateTime counts in.
constexpr double kSec = 1.0 / 86400.0;
const TDateTime T0 = EncodeDateTime(2024, 3, 1, 8, 30, 0);

// AN samples one second apart from AStart; SecondTimes(3) gives T0, T0+1 s and T0+2 s.
QVector<TDateTime> SecondTimes(int AN, TDateTime AStart = T0)
{
    QVector<TDateTime> t(AN);
    for (int i = 0; i < AN; ++i) t[i] = AStart + i * kSec;
    return t;
}

// SV at 10, jumping by 10 at each listed sample.
QVector<double> StepValues(int AN, const QVector<int> &AJumps)
{
    // A jump takes effect from the listed sample on; StepValues(5, {2}) gives 10, 10, 20, 20, 20.
    QVector<double> v(AN);
    double level = 10;
    for (int i = 0; i < AN; ++i) {
        if (AJumps.contains(i)) level += 10;
        v[i] = level;
    }
    return v;
}

// The host H and the temporary folder belong to each test, while CurrentProject and HistoryDB live
// outside the fixture and are reset in SetUp and TearDown.
class IntervalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CurrentProject->Clear();
        // Each prompt's text is recorded and answered with the button Answer holds at that moment,
        // so a test can change Answer between calls.
        SetPromptHandler([this](const TPromptRequest &R) {
            Prompts << R.Text;
            TPromptAnswer a;
            a.Button = Answer;
            return a;
        });
    }
    void TearDown() override
    {
        // The handler captures this, so it is removed before the fixture is destroyed.
        SetPromptHandler({});
        HistoryDB->Close();
        CurrentProject->Clear();
    }
    // The store is opened only on request inside Dir. The loading rule also looks at whether the
    // project has an installation, which AWithInstallation=false leaves out.
    void OpenStore(bool AWithInstallation = true)
    {
        ASSERT_TRUE(Dir.isValid());
        ASSERT_TRUE(HistoryDB->Open(Dir.filePath(QStringLiteral("h.db"))));
        if (AWithInstallation) CurrentProject->NewInstallation(QStringLiteral("Цех"));
    }
    QString Caption() const { return H.Bar.CaptionLabel->text(); }

    TIntervalHost H;
    QStringList Prompts;
    QMessageBox::StandardButton Answer = QMessageBox::Yes;
    QTemporaryDir Dir;
};

// ---- durations ----------------------------------------------------------------------------

TEST(Durations, SplitRoundsToTheMillisecondAndKeepsTotalHours)
{
    // Days are rounded to the millisecond before splitting. An hour taken as a difference of day
    // values therefore reads 1:00:00, not 0:59:59. Hours are not wrapped at 24, so 25/24 of a day
    // gives 25 h. Negative and NaN inputs give all zeros.
    struct Case {
        double Days;
        qint64 H;
        int M, S, MS;
    } cases[] = {
        {EncodeDateTime(2024, 1, 1, 11) - EncodeDateTime(2024, 1, 1, 10), 1, 0, 0, 0},  // not 0:59:59
        {25.0 / 24, 25, 0, 0, 0},                                                       // not 01:00:00
        {1 + (2 * 3600 + 3 * 60 + 40.5) / 86400.0, 26, 3, 40, 500},
        {0.9999999 / 86400000.0, 0, 0, 0, 1},
        {-0.5, 0, 0, 0, 0},
        {std::nan(""), 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        const TDurationFields f = SplitDuration(c.Days);
        EXPECT_EQ(f.Hours, c.H) << c.Days;
        EXPECT_EQ(f.Minutes, c.M) << c.Days;
        EXPECT_EQ(f.Seconds, c.S) << c.Days;
        EXPECT_EQ(f.MSec, c.MS) << c.Days;
    }
}

// ---- caption ------------------------------------------------------------------------------

TEST_F(IntervalTest, CaptionShowsNameTimesAndLengthInTotalHours)
{
    // With no interval the caption is grey and the check is plain light grey. Setting an interval
    // turns the caption black and the check bold green.
    EXPECT_EQ(Caption(), "интервал не задан");
    EXPECT_EQ(H.Bar.CaptionLabel->palette().color(QPalette::WindowText), QColor(128, 128, 128));
    EXPECT_FALSE(H.Bar.IntervalCheck->font().bold());
    EXPECT_EQ(H.Bar.IntervalCheck->palette().color(QPalette::WindowText), QColor(170, 170, 170));

    const TDateTime from = EncodeDateTime(2024, 3, 1, 10, 0, 0);
    const TDateTime to = EncodeDateTime(2024, 3, 2, 12, 3, 40, 500);
    H.Ctrl->SetInterval(QStringLiteral("Пуск"), from, to);
    // The length 26 h 3 min 40.5 s shows as Δ26ч3м: total hours and minutes only, with the ends
    // shown to the minute.
    EXPECT_EQ(Caption(), "Пуск  01.03.24 10:00 — 02.03.24 12:03  (Δ26ч3м)");
    EXPECT_EQ(H.Bar.CaptionLabel->palette().color(QPalette::WindowText), QColor(Qt::black));
    EXPECT_TRUE(H.Bar.IntervalCheck->isChecked());
    EXPECT_TRUE(H.Bar.IntervalCheck->font().bold());
    EXPECT_EQ(H.Bar.IntervalCheck->palette().color(QPalette::WindowText), QColor(51, 204, 51));

    // An exact hour computed as a difference of day values.
    H.Ctrl->SetInterval(QString(), EncodeDateTime(2024, 3, 1, 10), EncodeDateTime(2024, 3, 1, 11));
    EXPECT_EQ(Caption(), "01.03.24 10:00 — 01.03.24 11:00  (Δ1ч0м)");
    // Info carries the ends to the second, unlike the caption.
    EXPECT_EQ(H.Info.last(), "Интервал: 01.03.24 10:00:00 — 01.03.24 11:00:00");
}

// ---- typed and given intervals ---------------------------------------------------------------

TEST_F(IntervalTest, SetIntervalRefusesAReversedRangeAndRunsInsideBusy)
{
    // Equal ends count as reversed: the prompt appears and no host call is made.
    H.Ctrl->SetInterval(QStringLiteral("x"), T0, T0);
    ASSERT_EQ(Prompts.size(), 1);
    EXPECT_EQ(Prompts[0], "Конец интервала должен быть позже начала!");
    EXPECT_FALSE(H.ActiveInterval.Active);
    EXPECT_TRUE(H.Calls.isEmpty());

    H.AddSeries(QStringLiteral("TIC1.PV"), SecondTimes(10), QVector<double>(10, 1));
    H.Ctrl->SetInterval(QStringLiteral("x"), T0, T0 + 5 * kSec);
    // With data in memory the refresh runs between BeginBusy and EndBusy.
    EXPECT_EQ(H.Calls, QStringList({"BeginBusy", "Refresh", "MarkDirty", "EndBusy"}));
    EXPECT_TRUE(H.ActiveInterval.Active);
    EXPECT_EQ(H.ActiveInterval.Name, "x");
}

TEST_F(IntervalTest, AFailingLoaderIsLoggedAndTheBusyCursorEnds)
{
    OpenStore();
    // The loader throws, yet EndBusy still follows and the exception text lands in Errors.
    H.OnLoad = [](TDateTime, TDateTime) { throw std::runtime_error("нет связи с БД"); };
    H.Ctrl->SetInterval(QString(), T0, T0 + 1);
    EXPECT_EQ(H.Calls, QStringList({"BeginBusy", "LoadInterval", "EndBusy"}));
    EXPECT_EQ(H.Errors, QStringList({"нет связи с БД"}));
}

TEST_F(IntervalTest, TypedIntervalIsCheckedBeforeItApplies)
{
    struct Case {
        const char *Start, *End;
    } bad[] = {{"01.03.24 08:30", "01.03.24 08:30"}, {"вчера", "01.03.24 08:30"}, {"02.03.24 08:30", "01.03.24 08:30"}};
    for (const Case &c : bad) {
        Prompts.clear();
        H.Bar.StartEdit->setText(QString::fromUtf8(c.Start));
        H.Bar.EndEdit->setText(QString::fromUtf8(c.End));
        QTest::mouseClick(H.Bar.IntervalCheck, Qt::LeftButton);
        EXPECT_EQ(Prompts, QStringList({"Задайте корректные даты интервала (Начало раньше Конца)."})) << c.Start;
        EXPECT_FALSE(H.Bar.IntervalCheck->isChecked());
        EXPECT_FALSE(H.ActiveInterval.Active);
    }
    // Without data or store only the caption changes.
    H.Bar.StartEdit->setText(QStringLiteral(" 01.03.24 08:30 "));
    H.Bar.EndEdit->setText(QStringLiteral("01.03.24 09:30"));
    H.Bar.NameEdit->setText(QStringLiteral("  утро "));
    H.Bar.IntervalCheck->click();
    EXPECT_TRUE(H.ActiveInterval.Active);
    EXPECT_EQ(H.ActiveInterval.Name, "утро");
    EXPECT_DOUBLE_EQ(H.ActiveInterval.StartTime, T0);
    EXPECT_EQ(Caption(), "утро  01.03.24 08:30 — 01.03.24 09:30  (Δ1ч0м)");
    EXPECT_TRUE(H.Calls.isEmpty());
    EXPECT_TRUE(H.Info.isEmpty());
}

// ---- the loading rule -----------------------------------------------------------------------

TEST_F(IntervalTest, LoadingRuleChoosesMemoryOrStore)
{
    // Each case sets the data in memory (samples at 0..99 s), the store, the installation and
    // whether the current data came from the store, then applies a typed interval and checks the
    // host calls. The store is used only when it is open and has an installation, and either
    // nothing is loaded or the start lies before memory. An end past memory alone still refreshes,
    // as "memory to now" shows, unless the current data is a stored stretch.
    struct Case {
        const char *Name;
        bool Data, Store, Installation, FromDB;
        double StartSec, EndSec;       // relative to the first sample (samples 0..99 s)
        QStringList Calls;
        bool FromDBAfter;
    } cases[] = {
        {"inside memory", true, true, true, false, 10, 50, {"Refresh", "MarkDirty"}, false},
        {"memory to now", true, true, true, false, 0, 500, {"Refresh", "MarkDirty"}, false},
        {"before memory, store", true, true, true, false, -60, 50, {"LoadInterval"}, true},
        {"before memory, no store", true, false, true, false, -60, 50, {"Refresh", "MarkDirty"}, false},
        {"store without installations", true, true, false, false, -60, 50, {"Refresh", "MarkDirty"}, false},
        {"nothing loaded, store", false, true, true, false, 10, 50, {"LoadInterval"}, true},
        {"nothing loaded, no store", false, false, false, false, 10, 50, {}, false},
        // A stretch from the store covers only its own range.
        {"stored stretch, inside", true, true, true, true, 10, 99, {"Refresh", "MarkDirty"}, true},
        {"stored stretch, later", true, true, true, true, 10, 400, {"LoadInterval"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        TearDown();
        SetUp();
        H.Series.clear();
        H.DataLoaded = false;
        if (c.Data) H.AddSeries(QStringLiteral("TIC1.PV"), SecondTimes(100), QVector<double>(100, 1));
        if (c.Store) OpenStore(c.Installation);
        H.IntervalFromDB = c.FromDB;
        H.Calls.clear();
        H.Bar.StartEdit->setText(FormatDateTime(QStringLiteral("dd.mm.yy hh:nn:ss"), T0 + c.StartSec * kSec));
        H.Bar.EndEdit->setText(FormatDateTime(QStringLiteral("dd.mm.yy hh:nn:ss"), T0 + c.EndSec * kSec));
        {
            // Unticking with signals blocked resets the check without running the controller, so
            // the click below always switches it on.
            const QSignalBlocker b(H.Bar.IntervalCheck);
            H.Bar.IntervalCheck->setChecked(false);
        }
        H.Bar.IntervalCheck->click();
        EXPECT_EQ(H.Calls, c.Calls);
        EXPECT_EQ(H.IntervalFromDB, c.FromDBAfter);
        if (c.Calls.contains("LoadInterval")) {
            // The loader gets exactly the typed range.
            EXPECT_NEAR(H.LoadFrom, T0 + c.StartSec * kSec, 1e-9);
            EXPECT_NEAR(H.LoadTo, T0 + c.EndSec * kSec, 1e-9);
        }
    }
}

TEST_F(IntervalTest, SwitchingOffReloadsHistoryOnlyAfterAStoredStretch)
{
    OpenStore();
    H.AddSeries(QStringLiteral("TIC1.PV"), SecondTimes(100), QVector<double>(100, 1));
    // A start one day before the first sample forces a store load and marks the data as coming
    // from the store.
    H.Ctrl->SetInterval(QString(), T0 - 1, T0 + 50 * kSec);   // before memory: from the store
    ASSERT_TRUE(H.IntervalFromDB);
    H.Calls.clear();
    H.Bar.IntervalCheck->click();
    EXPECT_FALSE(H.ActiveInterval.Active);
    EXPECT_FALSE(H.IntervalFromDB);
    // Switching off after a stored stretch first reloads the history, then refreshes.
    EXPECT_EQ(H.Calls, QStringList({"LoadHistory", "Refresh", "MarkDirty"}));
    EXPECT_EQ(Caption(), "интервал не задан");

    H.Ctrl->SetInterval(QString(), T0 + 10 * kSec, T0 + 50 * kSec);   // inside memory
    H.Calls.clear();
    H.Bar.IntervalCheck->click();
    EXPECT_EQ(H.Calls, QStringList({"Refresh", "MarkDirty"}));
    // Switching off keeps the interval's times and clears only Active.
    EXPECT_DOUBLE_EQ(H.ActiveInterval.StartTime, T0 + 10 * kSec);   // times stay
}

// ---- saved intervals ----------------------------------------------------------------------

TEST_F(IntervalTest, SavingTakesTheActiveIntervalOrTheEditsAndNamesItByItsStart)
{
    // An end before the start is refused with a prompt and nothing is saved.
    H.Bar.StartEdit->setText(QStringLiteral("01.03.24 08:30"));
    H.Bar.EndEdit->setText(QStringLiteral("01.03.24 08:00"));
    H.Bar.SaveButton->click();
    EXPECT_EQ(Prompts, QStringList({"Сначала задайте корректный интервал (выделением, вводом или применением)."}));
    EXPECT_TRUE(CurrentProject->Intervals.empty());

    H.Bar.EndEdit->setText(QStringLiteral("01.03.24 09:00"));
    H.Bar.SaveButton->click();
    ASSERT_EQ(CurrentProject->Intervals.size(), 1u);
    // With a blank name the saved interval is named after its start, as dd.mm hh:nn.
    EXPECT_EQ(CurrentProject->Intervals[0]->Name, "Интервал 01.03 08:30");
    EXPECT_EQ(H.Info.last(), "Интервал сохранён в список: Интервал 01.03 08:30. Не забудьте сохранить проект.");

    // An active interval is saved in place of the edits, under the trimmed name from NameEdit.
    H.Ctrl->SetInterval(QString(), T0 + 1, T0 + 2);   // the active interval wins over the edits
    H.Bar.NameEdit->setText(QStringLiteral(" смена "));
    H.Bar.SaveButton->click();
    ASSERT_EQ(CurrentProject->Intervals.size(), 2u);
    EXPECT_EQ(CurrentProject->Intervals[1]->Name, "смена");
    EXPECT_DOUBLE_EQ(CurrentProject->Intervals[1]->StartTime, T0 + 1);
}

// Two saved intervals, an MV series and a lower-case "pv" series for the current tag.
// StarMouseEnter builds the popup list, which SetUp asserts exists.
class SavedListTest : public IntervalTest {
protected:
    void SetUp() override
    {
        IntervalTest::SetUp();
        CurrentProject->AddInterval(QStringLiteral("длинный"), EncodeDateTime(2024, 3, 1, 10),
                                    EncodeDateTime(2024, 3, 2, 12, 3, 40, 500));
        CurrentProject->AddInterval(QStringLiteral("точки"), T0 + 10 * kSec, T0 + 20 * kSec);
        H.AddSeries(QStringLiteral("TIC1.MV"), SecondTimes(5), QVector<double>(5, 0));
        H.AddSeries(QStringLiteral("tic1.pv"), SecondTimes(100), QVector<double>(100, 0));
        H.CurrentTag = QStringLiteral("TIC1");
        H.Window.show();
        H.Ctrl->StarMouseEnter();
        ASSERT_TRUE(H.Ctrl->ListView);
    }
    QString Cell(int ARow, int ACol) const { return H.Ctrl->ListView->item(ARow, ACol)->text(); }
    void Select(int ARow) { H.Ctrl->ListView->selectRow(ARow); }
};

TEST_F(SavedListTest, ListShowsTimesDurationInTotalHoursAndPointsWithBothBounds)
{
    ASSERT_EQ(H.Ctrl->ListView->rowCount(), 2);
    EXPECT_EQ(Cell(0, 0), "длинный");
    EXPECT_EQ(Cell(0, 1), "01.03.24 10:00:00");
    EXPECT_EQ(Cell(0, 2), "02.03.24 12:03:40");
    // The duration is in total hours (26:03:40) and is not wrapped at a day. The short one shows
    // 0:00:10 with no leading zero on the hour.
    EXPECT_EQ(Cell(0, 3), "26:03:40");
    // The first interval lies outside the loaded samples, so its point count is 0.
    EXPECT_EQ(Cell(0, 4), "0");
    EXPECT_EQ(Cell(1, 3), "0:00:10");
    EXPECT_EQ(Cell(1, 4), "11");   // the current object's PV, samples at 10 s and 20 s included
    // Placed 2 px under the star's bottom-left corner.
    const QPoint star = H.Bar.SaveButton->mapToGlobal(QPoint(0, H.Bar.SaveButton->height()));
    EXPECT_EQ(H.Ctrl->PopupForm->pos(), star + QPoint(0, 2));
    EXPECT_TRUE(H.Ctrl->PopupForm->isVisible());
}

TEST_F(SavedListTest, PopupHidesOnceTheMouseIsOverNeitherStarNorList)
{
    const QPoint star = H.Bar.SaveButton->mapToGlobal(QPoint(0, 0));
    // The star's far corner, at (width, height), still counts as over the star, so the popup
    // stays.
    QCursor::setPos(star + QPoint(H.Bar.SaveButton->width(), H.Bar.SaveButton->height()));   // edge
    H.Ctrl->PopupTimerTick();
    EXPECT_TRUE(H.Ctrl->PopupForm->isVisible());
    // Over the list the popup stays. Away from both, it hides and the timer stops.
    QCursor::setPos(H.Ctrl->PopupForm->frameGeometry().center());
    H.Ctrl->PopupTimerTick();
    EXPECT_TRUE(H.Ctrl->PopupForm->isVisible());
    QCursor::setPos(star + QPoint(-50, -50));
    H.Ctrl->PopupTimerTick();
    EXPECT_FALSE(H.Ctrl->PopupForm->isVisible());
    EXPECT_FALSE(H.Ctrl->PopupTimer->isActive());
}

TEST_F(SavedListTest, ApplyingFillsTheEditsAndSetsTheInterval)
{
    // With no row selected, applying does nothing.
    H.Ctrl->ApplySavedIntervalClick();   // nothing selected
    EXPECT_FALSE(H.ActiveInterval.Active);
    Select(1);
    // A double-click applies the selected row: the edits get the ends to the second and the popup
    // closes.
    H.Ctrl->ListDblClick();
    EXPECT_EQ(H.Bar.NameEdit->text(), "точки");
    EXPECT_EQ(H.Bar.StartEdit->text(), "01.03.24 08:30:10");
    EXPECT_EQ(H.Bar.EndEdit->text(), "01.03.24 08:30:20");
    EXPECT_TRUE(H.ActiveInterval.Active);
    EXPECT_EQ(H.ActiveInterval.Name, "точки");
    EXPECT_TRUE(H.Bar.IntervalCheck->isChecked());
    EXPECT_FALSE(H.Ctrl->PopupForm->isVisible());
}

TEST_F(SavedListTest, RenameAcceptsBlanksAndDeleteAsksFirst)
{
    QStringList asked;
    // InputQuery is replaced so no dialog appears. It records what it is asked and answers with
    // blanks, which trim to an empty name that is still accepted.
    H.Ctrl->InputQuery = [&](QWidget *, const QString &ACaption, const QString &APrompt, QString &AValue) {
        asked << ACaption << APrompt << AValue;
        AValue = QStringLiteral("   ");
        return true;
    };
    Select(0);
    H.Ctrl->RenameSavedIntervalClick();
    EXPECT_EQ(asked, QStringList({"Переименовать интервал", "Новое имя:", "длинный"}));
    EXPECT_EQ(CurrentProject->Intervals[0]->Name, "");
    EXPECT_EQ(Cell(0, 0), "");
    EXPECT_EQ(H.Info.last(), "Интервал переименован. Не забудьте сохранить проект.");

    // With No the deletion is skipped. The row stays selected, so the next call, answered Yes,
    // deletes it.
    Answer = QMessageBox::No;
    Select(0);
    H.Ctrl->DeleteSavedIntervalClick();
    EXPECT_EQ(Prompts.last(), "Удалить выбранный интервал из списка?");
    EXPECT_EQ(CurrentProject->Intervals.size(), 2u);
    Answer = QMessageBox::Yes;
    H.Ctrl->DeleteSavedIntervalClick();
    ASSERT_EQ(CurrentProject->Intervals.size(), 1u);
    EXPECT_EQ(CurrentProject->Intervals[0]->Name, "точки");
    EXPECT_EQ(H.Ctrl->ListView->rowCount(), 1);
    EXPECT_EQ(H.Info.last(), "Интервал удалён из списка. Не забудьте сохранить проект.");
}

// A control character typed or pasted into an interval's name never reaches the project.
TEST_F(SavedListTest, ControlCharactersNeverReachTheName)
{
    H.Ctrl->InputQuery = [](QWidget *, const QString &, const QString &, QString &AValue) {
        // Control characters at the start, middle and end are dropped, and the space is kept.
        AValue = QString::fromUtf8("\x02Пуск\x01 2\x1b");
        return true;
    };
    Select(0);
    H.Ctrl->RenameSavedIntervalClick();
    EXPECT_EQ(CurrentProject->Intervals[0]->Name, QString::fromUtf8("Пуск 2"));

    H.Ctrl->SetInterval(QString(), T0 + 1, T0 + 2);
    // The literal is split so the \x0b escape stays apart from the "3", which would otherwise be
    // read as part of the hex escape. The vertical tab is then dropped like any control character.
    H.Bar.NameEdit->setText(QString::fromUtf8("смена\x07 \x0b" "3"));
    H.Bar.SaveButton->click();
    ASSERT_EQ(CurrentProject->Intervals.size(), 3u);
    EXPECT_EQ(CurrentProject->Intervals[2]->Name, QString::fromUtf8("смена 3"));
}

// ---- step window --------------------------------------------------------------------------

class StepTest : public IntervalTest {
protected:
    // PV and SV get the same step values, so the object's SV jumps at the given samples.
    void Load(int AN, const QVector<int> &AJumps, const QString &ATag = QStringLiteral("TIC1"))
    {
        H.AddSeries(ATag + ".PV", SecondTimes(AN), StepValues(AN, AJumps));
        H.AddSeries(ATag + ".SV", SecondTimes(AN), StepValues(AN, AJumps));
    }
    void AutoOn() { H.Bar.AutoSVCheck->click(); }
    // Time of sample AI.
    TDateTime Time(int AI) const { return T0 + AI * kSec; }
    QString Status() const { return H.Bar.StepsLabel->text(); }
};

TEST_F(StepTest, SingleJumpGivesTheNewestStepWindow)
{
    // One jump at 25: the window starts 10 samples back, at 15. Being the newest, it runs one
    // second past the last sample and is named "(Действующий)".
    Load(100, {25});
    // A lower-case tag still finds the TIC1 series, and the status shows the tag as typed.
    H.CurrentTag = QStringLiteral("tic1");
    AutoOn();
    EXPECT_TRUE(H.StepWindowOn);
    ASSERT_EQ(H.Ctrl->Steps, QVector<int>({25}));
    EXPECT_EQ(H.StepWindowLead, 10);
    EXPECT_TRUE(H.ActiveInterval.Active);
    EXPECT_NEAR(H.ActiveInterval.StartTime, Time(15), 1e-9);
    EXPECT_NEAR(H.ActiveInterval.EndTime, Time(99) + kSec, 1e-9);
    EXPECT_EQ(H.ActiveInterval.Name, "Переход 1/1 (Действующий)");
    EXPECT_EQ(Status(), "переход 1 из 1  (tic1)");
    EXPECT_FALSE(H.Bar.PrevButton->isEnabled());
    EXPECT_FALSE(H.Bar.NextButton->isEnabled());
    // Only a refresh follows, with no busy bracket or load.
    EXPECT_EQ(H.Calls, QStringList({"Refresh", "MarkDirty"}));
    EXPECT_TRUE(Caption().startsWith("Переход 1/1 (Действующий)  "));
}

TEST_F(StepTest, WindowsStartAtMostTenSamplesBackAndNeverBeforeThePreviousStep)
{
    // With jumps at 5 and 40, the first window can reach back only 5 samples, to 0. It ends on the
    // sample before the next jump, 39.
    Load(60, {5, 40});
    H.CurrentTag = QStringLiteral("TIC1");
    AutoOn();
    EXPECT_EQ(Status(), "переход 2 из 2  (TIC1)");
    EXPECT_TRUE(H.Bar.PrevButton->isEnabled());
    H.Bar.PrevButton->click();
    EXPECT_EQ(H.Ctrl->StepIndex, 0);
    EXPECT_EQ(H.StepWindowLead, 5);
    EXPECT_NEAR(H.ActiveInterval.StartTime, Time(0), 1e-9);
    EXPECT_NEAR(H.ActiveInterval.EndTime, Time(39), 1e-9);
    EXPECT_EQ(H.ActiveInterval.Name, "Переход 1/2");
    EXPECT_EQ(Status(), "переход 1 из 2  (TIC1)");
    EXPECT_FALSE(H.Bar.PrevButton->isEnabled());
    EXPECT_TRUE(H.Bar.NextButton->isEnabled());

    TearDown();
    SetUp();
    H.Series.clear();
    // With jumps 5 apart, the newest window starts at the previous jump, 30, rather than 10
    // samples back at 25, so the lead is 5.
    Load(60, {30, 35});
    H.Bar.AutoSVCheck->setChecked(false);
    AutoOn();
    EXPECT_EQ(H.Ctrl->StepIndex, 1);
    EXPECT_EQ(H.StepWindowLead, 5);
    EXPECT_NEAR(H.ActiveInterval.StartTime, Time(30), 1e-9);
}

TEST_F(StepTest, NoStepsWarnAndWait)
{
    struct Case {
        const char *Name;
        QString Tag;
        QVector<int> Jumps;
    } cases[] = {{"constant SV", QStringLiteral("TIC1"), {}}, {"no object", QString(), {25}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        TearDown();
        SetUp();
        H.Series.clear();
        H.Warnings.clear();
        Load(100, c.Jumps);
        H.CurrentTag = c.Tag;
        {
            const QSignalBlocker b(H.Bar.AutoSVCheck);
            H.Bar.AutoSVCheck->setChecked(false);
        }
        AutoOn();
        EXPECT_TRUE(H.StepWindowOn);
        EXPECT_TRUE(H.Bar.AutoSVCheck->isChecked());
        EXPECT_TRUE(H.Ctrl->Steps.isEmpty());
        EXPECT_EQ(Status(), "скачки не найдены");
        ASSERT_EQ(H.Warnings.size(), 1);
        EXPECT_TRUE(H.Warnings[0].startsWith("Окно от скачка: у выбранного объекта не найдено скачков SV"));
        EXPECT_FALSE(H.ActiveInterval.Active);
    }
}

TEST_F(StepTest, StepModeAndTypedIntervalsExcludeEachOther)
{
    Load(100, {25});
    H.CurrentTag = QStringLiteral("TIC1");
    // Switching step mode on after a typed interval unticks the interval check and refreshes,
    // without a busy bracket.
    H.Ctrl->SetInterval(QStringLiteral("typed"), T0, T0 + 1);
    H.Calls.clear();
    AutoOn();   // unticks "вкл." without reapplying the typed interval
    EXPECT_FALSE(H.Bar.IntervalCheck->isChecked());
    EXPECT_EQ(H.Calls, QStringList({"Refresh", "MarkDirty"}));
    EXPECT_EQ(H.ActiveInterval.Name, "Переход 1/1 (Действующий)");

    // The reverse also holds: applying a typed interval switches step mode off and resets the lead
    // and the status.
    H.Ctrl->SetInterval(QStringLiteral("typed"), T0, T0 + 1);
    EXPECT_FALSE(H.Bar.AutoSVCheck->isChecked());
    EXPECT_FALSE(H.StepWindowOn);
    EXPECT_EQ(H.StepWindowLead, 0);
    EXPECT_EQ(Status(), "режим выключен");
    EXPECT_FALSE(H.Bar.PrevButton->isEnabled());
    EXPECT_EQ(H.ActiveInterval.Name, "typed");

    AutoOn();
    H.Calls.clear();
    // Switching step mode off clears the interval entirely, name included.
    H.Bar.AutoSVCheck->click();   // off
    EXPECT_FALSE(H.ActiveInterval.Active);
    EXPECT_TRUE(H.ActiveInterval.Name.isEmpty());
    EXPECT_EQ(H.StepWindowLead, 0);
    EXPECT_EQ(Status(), "режим выключен");
    EXPECT_EQ(Caption(), "интервал не задан");
    EXPECT_EQ(H.Calls, QStringList({"Refresh", "MarkDirty"}));
}

TEST_F(StepTest, PagingAfterAnObjectChangeRestartsFromTheEnds)
{
    // Steps are recomputed when the tag differs from StepsObject. Prev on B starts from the newest
    // step (90) and goes one back to 60, so the window starts at 50. Next on A starts from the
    // oldest step (20) and goes to 50, giving a window from 40 to 79.
    Load(100, {20, 50, 80}, QStringLiteral("A"));
    Load(100, {30, 60, 90}, QStringLiteral("B"));
    H.CurrentTag = QStringLiteral("A");
    AutoOn();
    H.CurrentTag = QStringLiteral("B");
    H.Bar.PrevButton->click();
    EXPECT_EQ(H.Ctrl->StepsObject, "B");
    EXPECT_EQ(H.Ctrl->StepIndex, 1);   // the step before the newest
    EXPECT_NEAR(H.ActiveInterval.StartTime, Time(50), 1e-9);
    H.CurrentTag = QStringLiteral("A");
    H.Bar.NextButton->click();
    EXPECT_EQ(H.Ctrl->StepIndex, 1);   // the second step
    EXPECT_NEAR(H.ActiveInterval.StartTime, Time(40), 1e-9);
    EXPECT_NEAR(H.ActiveInterval.EndTime, Time(79), 1e-9);
}

TEST_F(StepTest, PagingAfterTrimmingFindsTheStepsAgain)
{
    Load(100, {20, 50, 80});
    H.CurrentTag = QStringLiteral("TIC1");
    AutoOn();
    H.Bar.PrevButton->click();   // step at 50
    ASSERT_EQ(H.Ctrl->StepIndex, 1);
    // Trim the first 30 samples: the steps now sit at 20 and 50.
    for (TLoadedSeries &s : H.Series) {
        s.Times.remove(0, 30);
        s.Values.remove(0, 30);
        s.Count -= 30;
    }
    // Prev goes from index 1 to 0, the step at trimmed sample 20. Its window runs from trimmed
    // sample 10 (40 s) to 49 (79 s).
    H.Bar.PrevButton->click();
    EXPECT_EQ(H.Ctrl->Steps, QVector<int>({20, 50}));
    EXPECT_EQ(H.Ctrl->StepIndex, 0);
    EXPECT_NEAR(H.ActiveInterval.StartTime, T0 + 40 * kSec, 1e-9);   // sample 10 of the trimmed series
    EXPECT_NEAR(H.ActiveInterval.EndTime, T0 + 79 * kSec, 1e-9);
    EXPECT_EQ(H.StepWindowLead, 10);
    EXPECT_EQ(Status(), "переход 1 из 2  (TIC1)");
}

TEST_F(StepTest, FollowingTheNewestStepOnlyWhileItIsShown)
{
    Load(60, {20});
    H.CurrentTag = QStringLiteral("TIC1");
    AutoOn();
    // New samples with a new step arrive.
    for (TLoadedSeries &s : H.Series) {
        s.Times = SecondTimes(100);
        s.Values = StepValues(100, {20, 70});
        s.Count = 100;
    }
    H.Calls.clear();
    // The window moves to the newest step only while the newest is shown. After Prev, or with the
    // mode off, nothing happens.
    H.Ctrl->FollowNewestStep();
    EXPECT_EQ(H.Ctrl->StepIndex, 1);
    EXPECT_EQ(H.ActiveInterval.Name, "Переход 2/2 (Действующий)");
    EXPECT_NEAR(H.ActiveInterval.EndTime, Time(99) + kSec, 1e-9);
    EXPECT_EQ(H.Calls, QStringList({"Refresh", "MarkDirty"}));

    H.Bar.PrevButton->click();
    const TActiveInterval before = H.ActiveInterval;
    H.Calls.clear();
    H.Ctrl->FollowNewestStep();
    EXPECT_TRUE(H.Calls.isEmpty());
    EXPECT_EQ(H.ActiveInterval.Name, before.Name);

    // Mode off: nothing at all.
    H.Bar.AutoSVCheck->click();
    H.Calls.clear();
    H.Ctrl->FollowNewestStep();
    EXPECT_TRUE(H.Calls.isEmpty());
}

TEST_F(StepTest, WithoutAModeReferenceTheSwitchDoesNothing)
{
    Load(100, {25});
    H.CurrentTag = QStringLiteral("TIC1");
    // Built over the same window, state and bar but with every other argument null or empty, this
    // controller finds no steps when switched on.
    TIntervalController c(&H.Window, &H.State, H.Bar, nullptr, nullptr, nullptr, {}, {}, {}, {}, {}, {}, {},
                          {}, {});
    H.Bar.AutoSVCheck->setChecked(true);
    c.AutoSVCheckChange();
    EXPECT_TRUE(c.Steps.isEmpty());
    EXPECT_FALSE(H.ActiveInterval.Active);
}

} // namespace

namespace {

TEST_F(IntervalTest, StarHintShowsAboveTheStar)
{
    H.Bar.SaveButton->setToolTip(QStringLiteral("Клик — сохранить текущий интервал в список."));
    H.Window.move(100, 300);
    H.Window.show();
    const QPoint star = H.Bar.SaveButton->mapToGlobal(QPoint(0, 0));
    // A tooltip help event is sent straight to the star. The shown tip is then found among the
    // top-level widgets by its "qtooltip_label" object name.
    QHelpEvent e(QEvent::ToolTip, QPoint(5, 5), star + QPoint(5, 5));
    QApplication::sendEvent(H.Bar.SaveButton, &e);
    QWidget *tip = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("qtooltip_label") && w->isVisible()) tip = w;
    ASSERT_NE(tip, nullptr);
    // The tip's left edge lines up with the star's, and its bottom sits 4 px above the star.
    EXPECT_EQ(tip->pos(), QPoint(star.x(), star.y() - tip->height() - 4));

    // Other controls' hints are left alone.
    QHelpEvent other(QEvent::ToolTip, QPoint(5, 5), QPoint(5, 5));
    // AppShowHint returns false for other widgets.
    EXPECT_FALSE(H.Ctrl->AppShowHint(H.Bar.NameEdit, &other));
    // Hidden so the tip does not outlast the test.
    QToolTip::hideText();
}

} // namespace
