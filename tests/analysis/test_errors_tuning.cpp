// The "Ошибки" tab over real history files and the "Подбор настроек" tab, each in the host.
#include "analysis/uErrorDetect.h"
#include "analysis/uPIDIdentify.h"
#include "errors_tuning_host.h"
#include "model/uProjectData.h"
#include "model/uTextUtils.h"
#include "store/uDatabase.h"
#include "ui/uPrompt.h"
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSet>
#include <QTableWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <qcustomplot.h>
#include <sqlite3.h>
#include <clocale>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>

// Readable failures for texts.
inline void PrintTo(const QString &AText, std::ostream *AOut) { *AOut << AText.toStdString(); }

namespace {

// Fixed base time for every stored sample. TDateTime counts days, so kT0 + 10 * kSec lies ten
// seconds after it.
const TDateTime kT0 = EncodeDateTime(2024, 3, 5, 10, 0, 0);
// One second as a fraction of a day. For example, 60 * kSec is 1/1440, one minute.
constexpr double kSec = 1.0 / 86400.0;

// Runs one or more SQL statements on its own connection to the history file, so a test can change
// the schema under the open HistoryDB. Any failure is reported through ADD_FAILURE with the
// statement and the SQLite message, and the result tells whether it succeeded.
bool Exec(const QString &APath, const char *ASql)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(APath.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    char *err = nullptr;
    const int rc = sqlite3_exec(db, ASql, nullptr, nullptr, &err);
    // err can stay null, hence the empty-text fallback in the failure message.
    if (rc != SQLITE_OK) ADD_FAILURE() << ASql << ": " << (err ? err : "");
    // sqlite3_free accepts a null pointer, so err is freed whether or not a message was set.
    sqlite3_free(err);
    sqlite3_close(db);
    return rc == SQLITE_OK;
}

// Every test gets an open history file of its own and an empty project.
class WithStore : public ::testing::Test {
protected:
    // Order matters here. The temporary directory must be valid before its path is used, and the
    // store is opened on that fresh file. The project is then cleared, numbers are shown with a
    // point, and every prompt is answered from the fixture.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        dbPath = dir.filePath(QStringLiteral("plant.vreldata.db"));
        ASSERT_TRUE(HistoryDB->Open(dbPath));
        CurrentProject->Clear();
        // The expected texts below are written with a point. Tests that switch to a comma rely on
        // TearDown resetting it.
        SetScreenDecimalSeparator(QLatin1Char('.'));
        // Every prompt request is recorded in prompts and answered with the button held in answer.
        // The default is No, so a question is declined unless the test sets Yes first.
        SetPromptHandler([this](const TPromptRequest &r) {
            prompts.append(r);
            TPromptAnswer a;
            a.Button = answer;
            return a;
        });
    }
    // Undoes SetUp in reverse. HistoryDB, CurrentProject, the prompt handler and the separator are
    // globals, and they would otherwise carry over into the next test.
    void TearDown() override
    {
        SetPromptHandler({});
        SetScreenDecimalSeparator(QChar());
        HistoryDB->Close();
        CurrentProject->Clear();
    }
    // Reuses the installation of that name or creates it, then adds the tag and returns its
    // variable. Two calls with the same installation therefore put both tags in one installation.
    TTagVariable *AddTag(const QString &AInstallation, const QString &ATag)
    {
        TInstallation *inst = CurrentProject->FindInstallation(AInstallation);
        if (!inst) inst = CurrentProject->NewInstallation(AInstallation);
        return inst->AddTagConfig(ATag)->Variable.get();
    }

    // Removed together with the fixture, so each test's history file disappears after the test.
    QTemporaryDir dir;
    QString dbPath;
    QVector<TPromptRequest> prompts;
    // The button the prompt handler answers with; No declines the large-read question.
    QMessageBox::StandardButton answer = QMessageBox::No;
};

// ---- the "Ошибки" tab ------------------------------------------------------------------------

struct TStoredLoop {
    QVector<TDateTime> Times;
    QVector<double> PV, SV, MV;
};

class ErrorsTab : public WithStore {
protected:
    // Builds three tags in two installations with their checks, writes their history, and only
    // then creates the host, so its tag list sees the finished project.
    void SetUp() override
    {
        WithStore::SetUp();
        // An installation whose name has a full stop in it.
        TTagVariable *tic = AddTag(QStringLiteral("Цех 1.2"), QStringLiteral("TIC101"));
        // PV hard range 0..100 with a time limit. A run above 100 that outlasts the limit is
        // expected as a critical bad measurement; a shorter run is expected as a warning.
        TVarCheck pv = tic->GetCheck(rolePV);
        pv.usevalid = true;
        pv.validh = 100;
        pv.validl = 0;
        // The grid later shows this time limit, 0.05, as the threshold of the bad-measurement row.
        pv.timelimit = 0.05;   // 3 s
        tic->SetCheck(rolePV, pv);
        TVarCheck mv = tic->GetCheck(roleMV);
        // MV rate check. The 30 to 35 jump within one second is 5 per second, or 300 per minute,
        // which is the peak shown against the threshold of 100.
        mv.useaccel = true;
        mv.maxdev = 100;       // per minute
        tic->SetCheck(roleMV, mv);
        // Control deviation measured in units, not percent, with limit 30 and no hold time. So SV
        // 82 against PV 50 already gives a deviation of 32.
        tic->errdevpercent = false;
        tic->SetErrDev(30);
        tic->SetErrTime(0);
        // FIC202 gets no checks and only one stored row, so it is counted as scanned but yields no
        // event.
        AddTag(QStringLiteral("Цех 1.2"), QStringLiteral("FIC202"));
        TTagVariable *lic = AddTag(QStringLiteral("Котельная"), QStringLiteral("LIC301"));
        TVarCheck lpv = lic->GetCheck(rolePV);
        // Engineering limits 20..80. The single sample of 90 becomes a zero-length warning with
        // peak 90 and threshold 80.
        lpv.uselimit = true;
        lpv.limitmax = 80;
        lpv.limitmin = 20;
        lic->SetCheck(rolePV, lpv);

        // TIC101: a short and a long hard-range run, a control deviation, an MV jump, a gap.
        for (int i = 0; i < 70; ++i) {
            // Samples 0..59 are one second apart, and samples 60..69 sit at 80..89 s. That leaves
            // a 21 s hole after 59 s, which appears as the data-gap row "21 c" with threshold 5.
            const TDateTime t = kT0 + (i < 60 ? i : i + 20) * kSec;
            double p = 50, s = 50, m = 30;
            // Two samples above 100, at 10 s and 11 s, make a 1 s run with peak 125. This is
            // shorter than the 3 s limit, so it stays a hard-range warning.
            if (i == 10) p = s = 120;
            if (i == 11) p = s = 125;
            // Five samples at 130 span 20..24 s, which is 4 s and longer than the 3 s limit, so
            // this run is the critical bad measurement.
            if (i >= 20 && i <= 24) p = s = 130;
            // SV rises to 82 for 40..44 s and peaks at 85.26 at 42 s. The deviation from PV 50
            // peaks at 35.26, which the grid rounds to 35.3.
            if (i >= 40 && i <= 44) s = i == 42 ? 85.26 : 82;
            // One MV sample of 35 at 50 s, the only change in MV.
            if (i == 50) m = 35;
            tic101.Times << t;
            tic101.PV << p;
            tic101.SV << s;
            tic101.MV << m;
            // Each sample is written to the store as well, so the tab reads back the same values
            // the arrays hold.
            HistoryDB->InsertSnapshot(QStringLiteral("TIC101"), t, p, s, m);
        }
        // FIC202: one row only.
        HistoryDB->InsertSnapshot(QStringLiteral("FIC202"), kT0, 1, 1, 1);
        // LIC301: one sample above the engineering maximum.
        for (int i = 0; i < 10; ++i)
            HistoryDB->InsertSnapshot(QStringLiteral("LIC301"), kT0 + i * kSec, i == 3 ? 90 : 50, 50, 10);
        // Created last, so the tag list it builds includes all three tags.
        host = std::make_unique<TErrorsTuningHost>();
    }
    void TearDown() override
    {
        host.reset();
        WithStore::TearDown();
    }
    // The errors controller owned by the host.
    TErrorsController &Tab() { return *host->Errors; }
    // Looks up a list item by its exact "Installation.Tag" text and returns null when there is
    // none.
    QListWidgetItem *Item(const QString &AText)
    {
        const auto found = Tab().TagList->findItems(AText, Qt::MatchExactly);
        return found.isEmpty() ? nullptr : found.first();
    }
    // Each list item's text followed by "+" when ticked and "-" otherwise, in list order.
    QStringList ItemStates()
    {
        QStringList r;
        for (int i = 0; i < Tab().TagList->count(); ++i)
            r << Tab().TagList->item(i)->text() + (Tab().TagList->item(i)->checkState() == Qt::Checked ? "+" : "-");
        return r;
    }
    // Texts of one grid row, with an empty string for a cell that holds no item.
    QStringList GridRow(int ARow)
    {
        QStringList r;
        for (int c = 0; c < Tab().Grid->columnCount(); ++c)
            r << (Tab().Grid->item(ARow, c) ? Tab().Grid->item(ARow, c)->text() : QString());
        return r;
    }
    // Index of the first shown row of that kind, or -1. Tests use this index as the grid row,
    // which relies on the grid listing ShownRows in order.
    int FindRow(TPIDEventKind AKind)
    {
        for (int i = 0; i < Tab().ShownRows().size(); ++i)
            if (Tab().ShownRows()[i].Event.Kind == AKind) return i;
        return -1;
    }

    // The samples written for TIC101 in SetUp.
    TStoredLoop tic101;
    std::unique_ptr<TErrorsTuningHost> host;
};

// Checks the tab as built, before any search: combo sizes, headers and an empty grid.
TEST_F(ErrorsTab, BuiltControls)
{
    EXPECT_EQ(Tab().FindButton->text(), QStringLiteral("Найти ошибки"));
    ASSERT_EQ(Tab().LevelCombo->count(), 3);
    EXPECT_EQ(Tab().LevelCombo->itemText(2), QStringLiteral("Критичные и предупреждения"));
    ASSERT_EQ(Tab().TypeCombo->count(), 5);
    EXPECT_EQ(Tab().TypeCombo->itemText(3), QStringLiteral("Критич. состояние переменной"));
    EXPECT_EQ(Tab().SummaryLabel->text(), QStringLiteral("Отметьте теги и нажмите «Найти ошибки»."));
    ASSERT_EQ(Tab().Grid->columnCount(), 8);
    const QStringList headers = {"Начало", "Длит.", "Установка. Тег", "Перем.", "Событие", "Пик", "Порог", "Уровень"};
    for (int c = 0; c < 8; ++c) EXPECT_EQ(Tab().Grid->horizontalHeaderItem(c)->text(), headers[c]);
    EXPECT_EQ(Tab().Grid->rowCount(), 0);
}

// Every width and position is a multiple of one base height, derived back from the "Перем." column
// being 4h wide.
TEST_F(ErrorsTab, GridColumnsFollowTheBaseHeight)
{
    // Widths in units of the base height h; "Перем." is 4h.
    const int h = Tab().Grid->columnWidth(3) / 4;
    // Keeps the unit big enough that the multiples below are meaningful.
    ASSERT_GE(h, 8);
    // Column widths in units of h. They total 70h.
    const int units[8] = {11, 6, 12, 4, 16, 6, 6, 9};
    for (int c = 0; c < 8; ++c) EXPECT_EQ(Tab().Grid->columnWidth(c), units[c] * h) << c;
    EXPECT_EQ(Tab().LeftPanel->width(), 14 * h);
    // The button sits at 6,6 and is 9h wide and h + 12 high. The level combo starts 8 after it at
    // 9h + 14. The type combo at 23h + 22 implies a level combo 14h wide plus an 8 gap.
    EXPECT_EQ(Tab().FindButton->geometry(), QRect(6, 6, 9 * h, h + 12));
    EXPECT_EQ(Tab().LevelCombo->x(), 9 * h + 14);
    EXPECT_EQ(Tab().TypeCombo->x(), 23 * h + 22);
    // The summary label starts at h + 22, which is 4 below the button's bottom edge of 6 + h + 12.
    EXPECT_EQ(Tab().SummaryLabel->geometry(), QRect(6, h + 22, 50 * h, h + 2));
    EXPECT_EQ(Tab().Grid->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_TRUE(Tab().Grid->showGrid());
}

// Items list installations in project order, then their tags, each text joined by a dot, and all
// are ticked at first. UserRole keeps the installation name even when that name contains a dot.
TEST_F(ErrorsTab, ObjectListKeepsTicksAcrossRebuild)
{
    EXPECT_EQ(ItemStates(), QStringList({"Цех 1.2.TIC101+", "Цех 1.2.FIC202+", "Котельная.LIC301+"}));
    EXPECT_EQ(Item("Цех 1.2.TIC101")->data(Qt::UserRole).toString(), QStringLiteral("Цех 1.2"));

    // One tick cleared, one tag added and one tag renamed, then the list is rebuilt. The tag added
    // afterwards comes back unticked, and ticks follow names regardless of case.
    Item("Цех 1.2.FIC202")->setCheckState(Qt::Unchecked);
    CurrentProject->FindInstallation(QStringLiteral("Котельная"))->AddTagConfig(QStringLiteral("PIC404"));
    // A rename that changes only the case keeps the tick.
    CurrentProject->LocateTag(QStringLiteral("LIC301"))->Variable->SetName(QStringLiteral("lic301"));
    Tab().UpdateTagList();
    EXPECT_EQ(ItemStates(), QStringList({"Цех 1.2.TIC101+", "Цех 1.2.FIC202-", "Котельная.lic301+",
                                         "Котельная.PIC404-"}));

    // With every tick cleared, the rebuild comes back with every item ticked.
    Tab().CheckAll(false);
    Tab().UpdateTagList();
    EXPECT_EQ(ItemStates(), QStringList({"Цех 1.2.TIC101+", "Цех 1.2.FIC202+", "Котельная.lic301+",
                                         "Котельная.PIC404+"}));
    // The two buttons tick and untick the whole list.
    Tab().UncheckAllButton->click();
    EXPECT_EQ(ItemStates().filter("+").size(), 0);
    Tab().CheckAllButton->click();
    EXPECT_EQ(ItemStates().filter("-").size(), 0);
}

// A full search over all three tags: one info line, no warnings or errors, and a summary whose
// counts leave one info-level row beside the critical and warning ones.
TEST_F(ErrorsTab, SearchFindsTheDetectedEventsWithLogAndSummary)
{
    Tab().FindErrors();
    ASSERT_EQ(host->InfoLog, QStringList({"Ошибки: проверено тегов 3, найдено событий 8."}));
    EXPECT_TRUE(host->WarningLog.isEmpty());
    EXPECT_TRUE(host->ErrorLog.isEmpty());
    EXPECT_EQ(Tab().SummaryLabel->text(), QStringLiteral("Показано 8 из 8: критичных 2, предупреждений 5."));

    // The rows of TIC101 are what event detection finds in the stored samples.
    TPIDEventArray expected;
    // Runs detection directly on the arrays that were stored, with the same variable, so the tab's
    // first rows can be matched one by one.
    DetectEvents(expected, tic101.Times, tic101.PV, tic101.SV, 0, tic101.MV, int(tic101.Times.size()),
                 CurrentProject->LocateTag(QStringLiteral("TIC101"))->Variable.get());
    ASSERT_EQ(expected.size(), 7);
    ASSERT_EQ(Tab().AllRows().size(), 8);
    // Rows come tag by tag in list order, so the seven TIC101 events come first.
    for (int i = 0; i < expected.size(); ++i) {
        const TErrRow &r = Tab().AllRows()[i];
        EXPECT_EQ(r.TagName, QStringLiteral("TIC101"));
        EXPECT_EQ(r.InstallationName, QStringLiteral("Цех 1.2"));
        EXPECT_EQ(r.Event.Kind, expected[i].Kind) << i;
        // 1e-9 days is about 86 µs, well inside the millisecond the store keeps.
        EXPECT_NEAR(r.Event.StartTime, expected[i].StartTime, 1e-9) << i;
        // The store keeps times to the millisecond, so rates and gaps may differ in the last bits.
        EXPECT_NEAR(r.Event.Value, expected[i].Value, 1e-6 * std::abs(expected[i].Value)) << i;
    }
    // The eighth row is the single event of LIC301.
    const TErrRow &last = Tab().AllRows().last();
    EXPECT_EQ(last.TagName, QStringLiteral("LIC301"));
    EXPECT_EQ(last.InstallationName, QStringLiteral("Котельная"));
    EXPECT_EQ(last.Event.Kind, ekControlMax);
    EXPECT_EQ(Tab().Grid->rowCount(), 8);
}

// Each event kind is checked for its cell texts and for its text colour, which follows the level:
// olive for warnings, dark red for critical, grey for info.
TEST_F(ErrorsTab, GridTextsAndRowColours)
{
    Tab().FindErrors();
    struct TCase {
        TPIDEventKind Kind;
        QStringList Cells;
        QColor Color;
    };
    // Worked values: the bad measurement lasts from 20 s to 24 s ("4 c") with the time limit 0.05
    // as threshold, and the gap is 21 s against a threshold of 5.
    const TCase cases[] = {
        {ekValidH,
         {"05.03.24 10:00:10", "1 c", "Цех 1.2.TIC101", "PV", "Выше жёсткой границы", "125", "100", "Предупреждение"},
         QColor(128, 128, 0)},
        {ekBadMeas,
         {"05.03.24 10:00:20", "4 c", "Цех 1.2.TIC101", "PV", "Недостоверное измерение", "130", "0.05", "Критично"},
         QColor(128, 0, 0)},
        {ekErrDev,
         {"05.03.24 10:00:40", "4 c", "Цех 1.2.TIC101", "PV", "Отклонение регулирования", "35.3", "30",
          "Предупреждение"},
         QColor(128, 128, 0)},
        {ekAcceleration,
         {"05.03.24 10:00:49", "1 c", "Цех 1.2.TIC101", "MV", "Скорость изменения выше нормы", "300", "100",
          "Предупреждение"},
         QColor(128, 128, 0)},
        {ekDataGap,
         {"05.03.24 10:00:59", "21 c", "Цех 1.2.TIC101", "PV", "Разрыв данных", "21", "5", "Инфо"},
         QColor(128, 128, 128)},
        {ekControlMax,
         {"05.03.24 10:00:03", "0 c", "Котельная.LIC301", "PV", "Выше инж. максимума", "90", "80", "Предупреждение"},
         QColor(128, 128, 0)},
    };
    // Every one of the eight cells in the row must carry the level's colour.
    for (const TCase &c : cases) {
        const int row = FindRow(c.Kind);
        ASSERT_GE(row, 0) << c.Kind;
        EXPECT_EQ(GridRow(row), c.Cells) << c.Kind;
        for (int col = 0; col < 8; ++col)
            EXPECT_EQ(Tab().Grid->item(row, col)->foreground().color(), c.Color) << c.Kind << " " << col;
    }
}

// The C library's numeric locale follows the user's; the grid's numbers keep their point.
TEST_F(ErrorsTab, GridNumbersIgnoreTheNumericLocale)
{
    // setlocale may overwrite the text behind the pointer it returns on the next call, so the
    // current name is copied before switching.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    const char *comma = nullptr;
    // Uses the first installed locale from the list; each of them writes numbers with a decimal
    // comma.
    for (const char *name : {"ru_RU.UTF-8", "ru_RU.utf8", "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
        if (std::setlocale(LC_NUMERIC, name)) {
            comma = name;
            break;
        }
    if (!comma) GTEST_SKIP() << "no locale with a decimal comma installed";
    // The search runs under the comma locale, and the locale is restored before the checks so the
    // rest of the run is unaffected.
    Tab().FindErrors();
    std::setlocale(LC_NUMERIC, saved.c_str());
    const int bad = FindRow(ekBadMeas);
    const int dev = FindRow(ekErrDev);
    ASSERT_GE(bad, 0);
    ASSERT_GE(dev, 0);
    EXPECT_EQ(Tab().Grid->item(bad, 6)->text(), QStringLiteral("0.05")) << comma;
    EXPECT_EQ(Tab().Grid->item(dev, 5)->text(), QStringLiteral("35.3")) << comma;
}

TEST_F(ErrorsTab, LevelAndTypeFilters)
{
    Tab().FindErrors();
    struct TCase {
        int Level, Type, Shown, Critical, Warnings;
    };
    // For example, level 2 with any type shows 7, which is the 8 rows minus the single info row.
    // Type 4 alone keeps one row that is neither critical nor warning.
    const TCase cases[] = {
        {0, 0, 8, 2, 5}, {1, 0, 2, 2, 0}, {2, 0, 7, 2, 5}, {0, 1, 1, 0, 1}, {0, 2, 3, 1, 2},
        {0, 3, 3, 1, 2}, {0, 4, 1, 0, 0}, {1, 4, 0, 0, 0}, {1, 2, 1, 1, 0}, {1, 3, 1, 1, 0},
        {2, 1, 1, 0, 1}, {2, 4, 0, 0, 0}, {1, 1, 0, 0, 0},
    };
    for (const TCase &c : cases) {
        Tab().LevelCombo->setCurrentIndex(c.Level);
        Tab().TypeCombo->setCurrentIndex(c.Type);
        EXPECT_EQ(Tab().ShownRows().size(), c.Shown) << c.Level << "/" << c.Type;
        EXPECT_EQ(Tab().Grid->rowCount(), c.Shown) << c.Level << "/" << c.Type;
        EXPECT_EQ(Tab().SummaryLabel->text(), FormatC("Показано %d из 8: критичных %d, предупреждений %d.", c.Shown,
                                                      c.Critical, c.Warnings))
            << c.Level << "/" << c.Type;
        // Every shown row must also pass the standalone filter, so the grid and ErrRowPassesFilter
        // cannot disagree.
        for (const TErrRow &r : Tab().ShownRows())
            EXPECT_TRUE(ErrRowPassesFilter(r.Event, c.Level, c.Type));
    }
}

// Opening an event asks the host to show its tag over a stretch padded around the event.
TEST_F(ErrorsTab, NavigationMargins)
{
    Tab().FindErrors();
    // Without a callback nothing happens; with one the stretch gets a quarter of the event's
    // length on each side, or a minute for an event without length.
    const int valid = FindRow(ekValidH);
    // Emitting the double-click signal directly takes the same route as a user's double-click.
    Tab().Grid->setCurrentCell(valid, 0);
    emit Tab().Grid->cellDoubleClicked(valid, 0);
    ASSERT_EQ(host->NavCalls.size(), 1);
    EXPECT_EQ(host->NavCalls[0].Tag, QStringLiteral("TIC101"));
    // The hard-range run lasts from 10 s to 11 s, so a quarter of its 1 s length, 0.25 s, is added
    // before and after it.
    EXPECT_NEAR((host->NavCalls[0].From - (kT0 + 10 * kSec)) * 86400, -0.25, 1e-4);
    EXPECT_NEAR((host->NavCalls[0].To - (kT0 + 11 * kSec)) * 86400, 0.25, 1e-4);

    const int single = FindRow(ekControlMax);
    Tab().Grid->setCurrentCell(single, 0);
    Tab().NavigateToEvent();
    ASSERT_EQ(host->NavCalls.size(), 2);
    EXPECT_EQ(host->NavCalls[1].Tag, QStringLiteral("LIC301"));
    // The engineering-limit event has no length, so one minute, 60 s, is added on each side of the
    // 3 s sample.
    EXPECT_NEAR((host->NavCalls[1].From - (kT0 + 3 * kSec)) * 86400, -60, 1e-4);
    EXPECT_NEAR((host->NavCalls[1].To - (kT0 + 3 * kSec)) * 86400, 60, 1e-4);

    // No current row: no call.
    Tab().Grid->setCurrentCell(-1, -1);
    Tab().NavigateToEvent();
    EXPECT_EQ(host->NavCalls.size(), 2);
}

// With no active interval the search runs from 1900-01-01 to about a year after now, checked as
// between 364 and 367 days ahead.
TEST_F(ErrorsTab, SearchIntervalFollowsTheActiveInterval)
{
    TDateTime from, to;
    Tab().GetCheckInterval(from, to);
    EXPECT_EQ(from, EncodeDateTime(1900, 1, 1));
    EXPECT_GT(to, NowDateTime() + 364);
    EXPECT_LT(to, NowDateTime() + 367);

    // A switched-on interval from 30 s to 55 s becomes the search range as given.
    host->ActiveInterval = {true, kT0 + 30 * kSec, kT0 + 55 * kSec, QString()};
    Tab().GetCheckInterval(from, to);
    EXPECT_EQ(from, kT0 + 30 * kSec);
    Tab().FindErrors();
    // Only the deviation and the MV jump lie inside; LIC301 keeps no rows, FIC202 none.
    EXPECT_EQ(host->InfoLog.last(), QStringLiteral("Ошибки: проверено тегов 3, найдено событий 3."));

    // An interval that is on but reversed is not used.
    host->ActiveInterval = {true, kT0 + 55 * kSec, kT0 + 30 * kSec, QString()};
    Tab().GetCheckInterval(from, to);
    EXPECT_EQ(from, EncodeDateTime(1900, 1, 1));

    // Adding a year to 29 February gives 28 February, with the time of day kept.
    EXPECT_EQ(IncYearDateTime(EncodeDateTime(2024, 2, 29, 13, 30)), EncodeDateTime(2025, 2, 28, 13, 30));
    EXPECT_EQ(IncYearDateTime(EncodeDateTime(2023, 7, 1)), EncodeDateTime(2024, 7, 1));
}

// Unticked items are not scanned: without LIC301, 2 tags give the 7 TIC101 events.
TEST_F(ErrorsTab, UntickedAndRemovedObjectsAreNotScanned)
{
    Item("Котельная.LIC301")->setCheckState(Qt::Unchecked);
    Tab().FindErrors();
    EXPECT_EQ(host->InfoLog.last(), QStringLiteral("Ошибки: проверено тегов 2, найдено событий 7."));
    // A tag deleted while the list still shows it counts as an item without a tag.
    CurrentProject->FindInstallation(QStringLiteral("Цех 1.2"))->DeleteTagConfig(QStringLiteral("TIC101"));
    Tab().FindErrors();
    EXPECT_EQ(host->InfoLog.last(), QStringLiteral("Ошибки: проверено тегов 1, найдено событий 0."));
    EXPECT_EQ(Tab().SummaryLabel->text(), QStringLiteral("Событий не найдено."));
}

// An empty project gives an empty list, and a search over it still logs zero tags and sets the
// no-events summary.
TEST_F(ErrorsTab, NoObjectsAndClosedStore)
{
    CurrentProject->Clear();
    Tab().UpdateTagList();
    EXPECT_EQ(Tab().TagList->count(), 0);
    Tab().FindErrors();
    EXPECT_EQ(host->InfoLog, QStringList({"Ошибки: проверено тегов 0, найдено событий 0."}));
    EXPECT_EQ(Tab().SummaryLabel->text(), QStringLiteral("Событий не найдено."));

    // With the store closed the search stops after a warning. It adds no info line and leaves the
    // summary untouched, which the placeholder "x" proves.
    HistoryDB->Close();
    Tab().SummaryLabel->setText(QStringLiteral("x"));
    Tab().FindErrors();
    EXPECT_EQ(host->WarningLog, QStringList({"Ошибки: база данных не открыта."}));
    EXPECT_EQ(host->InfoLog.size(), 1);
    EXPECT_EQ(Tab().SummaryLabel->text(), QStringLiteral("x"));
}

// A store failure is logged as an error while the grid and summary keep the previous result.
TEST_F(ErrorsTab, StoreErrorIsLoggedAndTheGridKeepsItsRows)
{
    Tab().FindErrors();
    ASSERT_EQ(Tab().Grid->rowCount(), 8);
    const QString summary = Tab().SummaryLabel->text();
    // pid_data becomes a view that counts fine but fails when its rows are read.
    Exec(dbPath, "ALTER TABLE pid_data RENAME TO pid_rows;"
                 "CREATE VIEW pid_data AS SELECT id, tag_name, ts, pv, sv, "
                 "abs(-9223372036854775807 - 1) AS mv FROM pid_rows;");
    Tab().FindErrors();
    ASSERT_EQ(host->ErrorLog.size(), 1);
    // Raised while the rows were read, that is under the busy cursor.
    EXPECT_TRUE(host->ErrorLog[0].startsWith(QStringLiteral("Ошибки: "))) << host->ErrorLog[0].toStdString();
    EXPECT_TRUE(host->ErrorLog[0].contains(QStringLiteral("integer overflow"))) << host->ErrorLog[0].toStdString();
    // The busy cursor is removed even when reading fails.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(Tab().Grid->rowCount(), 8);
    EXPECT_EQ(Tab().SummaryLabel->text(), summary);
    EXPECT_EQ(host->InfoLog.size(), 1);

    // A store that cannot even count.
    Exec(dbPath, "DROP VIEW pid_data;");
    Tab().FindErrors();
    EXPECT_EQ(host->ErrorLog.size(), 2);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(Tab().Grid->rowCount(), 8);
}

// 500000 points are read without asking; one more asks first.
TEST_F(WithStore, ErrorsLargeReadQuestion)
{
    AddTag(QStringLiteral("Цех"), QStringLiteral("A"));
    AddTag(QStringLiteral("Цех"), QStringLiteral("B"));
    HistoryDB->EnsureTag(QStringLiteral("A"));
    HistoryDB->EnsureTag(QStringLiteral("B"));
    // The recursive CTE yields i = 0..249999, which is 250000 one-second rows per tag, or 500000
    // in total for A and B.
    ASSERT_TRUE(Exec(dbPath,
                     "BEGIN;"
                     "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 249999) "
                     "INSERT INTO pid_data (tag_name, ts, pv, sv, mv) "
                     "SELECT t.name, strftime('%Y-%m-%d %H:%M:%f', '2024-01-01', '+' || i || ' seconds'), 50, 50, 30 "
                     "FROM n, (SELECT 'A' AS name UNION ALL SELECT 'B') t;"
                     "COMMIT;"));
    TErrorsTuningHost host;
    TErrorsController &tab = *host.Errors;
    tab.FindErrors();
    // Exactly at the limit, so no question is asked.
    EXPECT_TRUE(prompts.isEmpty());
    EXPECT_EQ(host.InfoLog.last(), QStringLiteral("Ошибки: проверено тегов 2, найдено событий 0."));

    // Leave one event to show, then cross the limit.
    HistoryDB->InsertSnapshot(QStringLiteral("A"), EncodeDateTime(2024, 6, 1), 50, 50, 30);
    tab.FindErrors();
    ASSERT_EQ(prompts.size(), 1);
    EXPECT_EQ(prompts[0].Title, QStringLiteral("Ошибки"));
    EXPECT_EQ(prompts[0].Text, QStringLiteral("Будет прочитано около 500001 точек. Это может занять время.\nПродолжить?"));
    EXPECT_EQ(prompts[0].Buttons, QMessageBox::Yes | QMessageBox::No);
    // Declining reads nothing and logs nothing, and the summary stays at no events.
    EXPECT_EQ(host.InfoLog.size(), 1);   // declined: nothing read
    EXPECT_EQ(tab.SummaryLabel->text(), QStringLiteral("Событий не найдено."));

    // With Yes the read goes ahead and finds only that gap.
    answer = QMessageBox::Yes;
    tab.FindErrors();
    EXPECT_EQ(prompts.size(), 2);
    ASSERT_EQ(host.InfoLog.size(), 2);
    // The late row is a gap after the quarter million seconds of A.
    EXPECT_EQ(host.InfoLog.last(), QStringLiteral("Ошибки: проверено тегов 2, найдено событий 1."));
    EXPECT_EQ(tab.Grid->rowCount(), 1);

    // Declining after a result: the rows are dropped, the grid and summary still show them
    // until the next filter change.
    answer = QMessageBox::No;
    const QString summary = tab.SummaryLabel->text();
    tab.FindErrors();
    EXPECT_EQ(prompts.size(), 3);
    EXPECT_EQ(host.InfoLog.size(), 2);
    EXPECT_TRUE(tab.AllRows().isEmpty());
    EXPECT_EQ(tab.Grid->rowCount(), 1);
    EXPECT_EQ(tab.SummaryLabel->text(), summary);
    tab.LevelCombo->setCurrentIndex(2);
    EXPECT_EQ(tab.SummaryLabel->text(), QStringLiteral("Событий не найдено."));
    EXPECT_EQ(tab.Grid->rowCount(), 0);
}

// Loops written as acquisition writes them (one row per loop per poll) give the events that
// detection finds in the rows LoadRange hands back, to the last bit of every field.
TEST_F(WithStore, ErrorsSearchGivesExactlyTheEventsOfTheLoadedRows)
{
    // The apostrophe in the second name puts a quote character into the tag name used against the
    // store.
    const QStringList names = {QStringLiteral("FIC101"), QStringLiteral("TIC'102")};
    for (const QString &name : names) {
        TTagVariable *v = AddTag(QStringLiteral("Цех"), name);
        // Every role gets the same checks: hard range 0..100, engineering limits 42..58, a 0.5
        // time limit, the freeze and rate settings, and all four check flags on.
        for (int r = 0; r < TagRoleCount; ++r) {
            TVarCheck c = v->GetCheck(static_cast<TTagRole>(r));
            c.usevalid = c.uselimit = c.usefreze = c.useaccel = true;
            c.validl = 0;
            c.validh = 100;
            c.limitmin = 42;
            c.limitmax = 58;
            c.timelimit = 0.5;
            c.mindev = 1e-4;
            c.timermindev = 2;
            c.maxdev = 40;
            v->SetCheck(static_cast<TTagRole>(r), c);
        }
        v->errdevpercent = false;
        v->SetErrDev(3);
        v->SetErrTime(0.2);
        v->timed = 1;
    }
    // A noisy PI loop per tag, the setpoint stepping every 1000 s, a spike above the hard
    // range, a stuck transmitter and a missed stretch of polls.
    double y[2] = {40, 41}, integral[2] = {0, 0};
    unsigned seed = 7;
    // 6000 polls with 3000..3039 skipped leave 5960 rows per tag, the count LoadedRowsEvents must
    // return.
    for (int p = 0; p < 6000; ++p) {
        if (p >= 3000 && p < 3040) continue;
        // Offsets of 0, 0.4 and 0.8 ms go below the millisecond the store keeps, so stored times
        // differ from the generated ones.
        const TDateTime t = kT0 + p * kSec + (p % 3) * 0.0004 * kSec;
        for (int k = 0; k < 2; ++k) {
            // SV switches every 1000 polls. Tag 0 steps between 43 and 57.5 and tag 1 between 44
            // and 56.5, both just inside the 42..58 limits.
            const double sv = (p / 1000) % 2 ? 57.5 - k : 43.0 + k;
            // A linear congruential step. Bits 16..30 scaled by 1/32768 and shifted give noise in
            // [-0.5, 0.5).
            seed = seed * 1103515245u + 12345u;
            const double noise = ((seed >> 16) & 0x7FFF) / 32768.0 - 0.5;
            const double e = sv - y[k];
            integral[k] += e;
            // PI output with gains 1.2 and 0.04 drives a first-order plant of gain 2 that moves
            // 1/45 of the way each poll.
            const double u = 1.2 * e + 0.04 * integral[k];
            y[k] += (2 * u - y[k]) / 45;
            double pv = y[k] + 0.08 * noise;
            // 40 polls near 130, above the hard maximum of 100: at 2000 for tag 0 and at 2700 for
            // tag 1.
            if (p >= 2000 + 700 * k && p < 2040 + 700 * k) pv = 130 + noise;
            // Tag 1 holds exactly 50.125 for 400 polls, the stuck transmitter.
            if (p >= 4000 && p < 4400 && k == 1) pv = 50.125;
            // MV is stored as a third of the controller output.
            HistoryDB->InsertSnapshot(names[k], t, pv, sv, u / 3);
        }
    }
    TErrorsTuningHost host;
    host.Errors->FindErrors();
    // 11920 points is far below the limit, so no question is asked.
    ASSERT_TRUE(prompts.isEmpty());

    TPIDEventArray expected;
    for (const QString &name : names) {
        TPIDEventArray ev;
        // The range from 0 to a day after kT0 covers every stored row of the tag.
        ASSERT_EQ(LoadedRowsEvents(name, 0, kT0 + 1, CurrentProject->LocateTag(name)->Variable.get(), ev), 5960);
        expected += ev;
    }
    const TErrRowArray &got = host.Errors->AllRows();
    ASSERT_EQ(got.size(), expected.size());
    QSet<int> kinds;
    for (int i = 0; i < got.size(); ++i) {
        const TPIDEvent &a = got[i].Event, &b = expected[i];
        kinds.insert(a.Kind);
        EXPECT_EQ(a.Kind, b.Kind) << i;
        EXPECT_EQ(a.Series, b.Series) << i;
        EXPECT_EQ(a.Severity, b.Severity) << i;
        EXPECT_EQ(a.FirstIndex, b.FirstIndex) << i;
        EXPECT_EQ(a.LastIndex, b.LastIndex) << i;
        // memcmp compares the doubles bit for bit, which is stricter than ==.
        for (auto f : {&TPIDEvent::StartTime, &TPIDEvent::EndTime, &TPIDEvent::Duration, &TPIDEvent::Value,
                       &TPIDEvent::Threshold})
            EXPECT_EQ(std::memcmp(&(a.*f), &(b.*f), sizeof(double)), 0) << i;
    }
    // The data above hold every kind but a low hard-range run, so the comparison covers them.
    for (TPIDEventKind k : {ekValidH, ekControlMax, ekControlMin, ekBadMeas, ekFreze, ekAcceleration, ekErrDev,
                            ekDataGap})
        EXPECT_TRUE(kinds.contains(k)) << k;
    // Rows come in list order: FIC101 first, TIC'102 last.
    EXPECT_EQ(got.first().TagName, names[0]);
    EXPECT_EQ(got.last().TagName, names[1]);
}

// ---- the "Подбор настроек" tab ---------------------------------------------------------------

// A PI loop around k = 2, T = 60 s, sampled every second: SV steps by 10 after 20 s.
struct TClosedLoop {
    QVector<TDateTime> Times;
    QVector<double> PV, SV;
};

// SV deviation is 0 for the first 20 samples and 10 after that. The simulated response y is stored
// with offsets as PV 40 + y and SV 50 + deviation, one sample per second.
TClosedLoop SimulatedLoop(int AN, double AKp, double AKi, double AK = 2, double AT = 60)
{
    TClosedLoop d;
    QVector<double> svDev(AN), y;
    for (int i = 0; i < AN; ++i) svDev[i] = i < 20 ? 0 : 10;
    SimulateClosedLoop(svDev, AN, y, AK, AT, AKp, AKi, 1.0);
    for (int i = 0; i < AN; ++i) {
        d.Times << kT0 + i * kSec;
        d.SV << 50 + svDev[i];
        d.PV << 40 + y[i];
    }
    return d;
}

// TIC101 carries Kp 1.5 and Ki 0.05, and FIC202 keeps its defaults. A window of 1000 does not cut
// the 600-sample loops.
class TuningTab : public WithStore {
protected:
    void SetUp() override
    {
        WithStore::SetUp();
        tic = AddTag(QStringLiteral("Цех 1"), QStringLiteral("TIC101"));
        tic->kp = 1.5;
        tic->ki = 0.05;
        fic = AddTag(QStringLiteral("Цех 1"), QStringLiteral("FIC202"));
        host = std::make_unique<TErrorsTuningHost>();
        host->AppConfig.WindowSize = 1000;
    }
    void TearDown() override
    {
        host.reset();
        WithStore::TearDown();
    }
    TTuningTab &Tab() { return *host->Tuning; }
    // Adds PV and SV series named after the object, simulated with the same Kp and Ki that TIC101
    // carries.
    void AddLoop(const QString &AObj, int AN = 600)
    {
        const TClosedLoop d = SimulatedLoop(AN, 1.5, 0.05);
        host->AddSeries(AObj + ".PV", d.Times, d.PV);
        host->AddSeries(AObj + ".SV", d.Times, d.SV);
    }
    // Parses a value label with the point-only parser after removing the " с" unit that the T
    // label carries. A label that fails to parse is flagged and yields NaN.
    double Value(int AIndex)
    {
        double v = NAN;
        QString t = Tab().ValueLabels[AIndex]->text();
        t.remove(QStringLiteral(" с"));
        EXPECT_TRUE(TryStrToFloatDot(t, v)) << t.toStdString();
        return v;
    }
    QString Status() { return Tab().StatusLabel->text(); }
    // Sends a focus-out event with the given reason without moving real focus, which triggers what
    // the edit does when it is left.
    static void Leave(QLineEdit *AEdit, Qt::FocusReason AReason = Qt::TabFocusReason)
    {
        QFocusEvent e(QEvent::FocusOut, AReason);
        QApplication::sendEvent(AEdit, &e);
    }
    // Types Kp and Ki and presses the button, as a user would.
    void Identify(const QString &AKp = "1.5", const QString &AKi = "0.05")
    {
        Tab().TuningKpEdit->setText(AKp);
        Tab().TuningKiEdit->setText(AKi);
        Tab().IdentifyButton->click();
    }

    TTagVariable *tic = nullptr;
    TTagVariable *fic = nullptr;
    std::unique_ptr<TErrorsTuningHost> host;
};

// The host is handed the tab's chart once for its tools. The chart carries five named curves with
// matching legend boxes, all ticked, and each box's "tag" property holds its curve index.
TEST_F(TuningTab, BuiltControlsAndChartHook)
{
    ASSERT_EQ(host->ChartsWithTools.size(), 1);
    EXPECT_EQ(host->ChartsWithTools[0], Tab().Chart);
    EXPECT_EQ(Tab().Chart->graphCount(), 5);
    const char *titles[5] = {"PV, реальный (отклонение от старта окна)", "PV, модель (по найденным k, T)",
                             "Предпросмотр: апериодический", "Предпросмотр: перерегулирование 20%",
                             "Предпросмотр: мин. время регулирования"};
    const char *legend[5] = {"Реальный", "Модель (текущие)", "Апериодический", "Перерег. 20%", "Мин. время"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Tab().Curves[i]->name(), QString::fromUtf8(titles[i]));
        EXPECT_EQ(Tab().PreviewChecks[i]->text(), QString::fromUtf8(legend[i]));
        EXPECT_TRUE(Tab().PreviewChecks[i]->isChecked());
        EXPECT_EQ(Tab().PreviewChecks[i]->property("tag").toInt(), i);
    }
    EXPECT_EQ(Tab().Curves[0]->pen().color(), QColor(255, 0, 0));
    EXPECT_EQ(Tab().Curves[1]->pen().style(), Qt::DashLine);
    EXPECT_EQ(Tab().Curves[4]->pen().style(), Qt::DotLine);
    EXPECT_FALSE(Tab().Chart->legend->visible());
    EXPECT_EQ(Tab().TuningObjectLabel->text(), QStringLiteral("—"));
    EXPECT_EQ(Tab().StatusLabel->text(), QStringLiteral("—"));
    for (QLabel *l : Tab().ValueLabels) EXPECT_EQ(l->text(), QStringLiteral("—"));
    EXPECT_EQ(Tab().KMinEdit->toolTip(), QStringLiteral("Нижняя граница k. Пусто — авто (0.001)."));
    EXPECT_EQ(Tab().ContentPanel->minimumSize(), QSize(1004, 560));
}

// Each curve's pen must match its legend box colour. A 12 x 12 square of that colour sits just
// left of the box, and the boxes wrap into rows.
TEST_F(TuningTab, CurvesAndLegendBoxes)
{
    struct TCase {
        QColor Color;
        Qt::PenStyle Style;
        int Width;
    };
    const TCase cases[5] = {{QColor(255, 0, 0), Qt::SolidLine, 2},
                            {QColor(15, 110, 86), Qt::DashLine, 2},
                            {QColor(0, 0, 255), Qt::DotLine, 1},
                            {QColor(255, 128, 0), Qt::DotLine, 1},
                            {QColor(128, 0, 128), Qt::DotLine, 1}};
    // Only direct children of the legend panel are searched for the colour squares.
    const QList<QFrame *> squares = Tab().LegendPanel->findChildren<QFrame *>(QString(), Qt::FindDirectChildrenOnly);
    int lastY = -1, rowRight = 0;
    for (int i = 0; i < 5; ++i) {
        const TCase &c = cases[i];
        EXPECT_EQ(Tab().Curves[i]->pen().color(), c.Color) << i;
        EXPECT_EQ(Tab().Curves[i]->pen().style(), c.Style) << i;
        EXPECT_EQ(Tab().Curves[i]->pen().width(), c.Width) << i;
        EXPECT_EQ(Tab().Curves[i]->scatterStyle().shape(), QCPScatterStyle::ssNone) << i;
        QCheckBox *box = Tab().PreviewChecks[i];
        EXPECT_TRUE(box->font().bold()) << i;
        EXPECT_EQ(box->palette().color(QPalette::WindowText), c.Color) << i;
        // A 12 x 12 square of the colour just before the box.
        bool square = false;
        for (QFrame *f : squares)
            if (f->size() == QSize(12, 12) && f->palette().color(QPalette::Window) == c.Color &&
                f->x() < box->x() && box->x() - f->x() <= 20 && std::abs(f->y() - box->y()) <= 6)
                square = true;
        EXPECT_TRUE(square) << i;
        // Rows start at x = 12, 24 apart from y = 10; a row never runs past the panel's width - 28
        // unless the item is its first.
        const int left = box->x() - 16;
        if (box->y() != lastY) {
            EXPECT_EQ(left, 12) << i;
            EXPECT_EQ(box->y(), lastY < 0 ? 10 : lastY + 24) << i;
            lastY = box->y();
        } else {
            EXPECT_EQ(left, rowRight + 24) << i;
            EXPECT_LE(box->x() + box->width(), 664 - 28) << i;
        }
        rowRight = box->x() + box->width();
    }
}

// The loop was simulated with k = 2 and T = 60, so identification must recover them. The settings
// shown are derived from those values.
TEST_F(TuningTab, IdentifiesASimulatedLoopAndShowsRecommendedSettings)
{
    AddLoop("TIC101");
    host->CurrentTag = QStringLiteral("TIC101");
    Tab().RefreshTuningTab();
    // Refreshing fills Kp and Ki from the tag's stored values.
    EXPECT_EQ(Tab().TuningKpEdit->text(), QStringLiteral("1.5"));
    EXPECT_EQ(Tab().TuningKiEdit->text(), QStringLiteral("0.05"));
    Tab().IdentifyButton->click();

    EXPECT_TRUE(Status().startsWith(QStringLiteral("Готово, "))) << Status().toStdString();
    EXPECT_TRUE(Status().endsWith(QStringLiteral(" итераций уточнения."))) << Status().toStdString();
    EXPECT_EQ(Tab().StatusPanel->palette().color(QPalette::Window), QColor(224, 245, 228));
    EXPECT_EQ(Tab().StatusLabel->palette().color(QPalette::WindowText), QColor(30, 110, 60));
    EXPECT_NEAR(Value(TTuningTab::viK), 2, 1e-3);
    EXPECT_NEAR(Value(TTuningTab::viT), 60, 0.05);
    EXPECT_TRUE(Tab().ValueLabels[TTuningTab::viT]->text().endsWith(QStringLiteral(" с")));
    EXPECT_LT(Value(TTuningTab::viRMSE), 1e-3);
    EXPECT_NEAR(Value(TTuningTab::viKi), 0.5, 1e-3);
    EXPECT_NEAR(Value(TTuningTab::viKpAperiodic), 18, 0.02);
    EXPECT_NEAR(Value(TTuningTab::viKpOvershoot20), 21, 0.02);
    EXPECT_NEAR(Value(TTuningTab::viKpMinTime), 30, 0.03);

    // Five curves over the 600 samples, x in seconds from the first, PV as its deviation.
    for (QCPGraph *g : Tab().Curves) ASSERT_EQ(g->dataCount(), 600);
    // x counts seconds from the first sample, so it runs 0..599, and PV is shown as its deviation
    // from the first sample, which makes the first value 0.
    EXPECT_EQ(Tab().Curves[0]->data()->at(0)->key, 0);
    EXPECT_NEAR(Tab().Curves[0]->data()->at(599)->key, 599, 1e-3);
    EXPECT_EQ(Tab().Curves[0]->data()->at(0)->value, 0);
    EXPECT_NEAR(Tab().Curves[1]->data()->at(599)->value, Tab().Curves[0]->data()->at(599)->value, 1e-2);
    // Kp and Ki are not stored by identifying.
    EXPECT_EQ(tic->kp, 1.5);
}

// What the tab shows is the identification of the kept samples as deviations, under the
// typed Kp, Ki and bounds: the same status, the seven labels in their patterns, the curves.
TEST_F(TuningTab, ShowsTheIdentificationOfTheKeptSamples)
{
    const TClosedLoop d = SimulatedLoop(600, 1.5, 0.05);
    host->AddSeries("TIC101.PV", d.Times, d.PV);
    host->AddSeries("TIC101.SV", d.Times, d.SV);
    host->CurrentTag = QStringLiteral("TIC101");
    // The screen separator is a comma here, yet " 0.05" with a point is still accepted for Ki.
    SetScreenDecimalSeparator(QLatin1Char(','));
    struct TCase {
        const char *KMin, *KMax, *TMin, *TMax;
        double B[4];
        int First, Last;   // kept samples; an interval when First > 0
        int Kind;
    };
    // Kind 1 is success without a warning, 2 is success with a warning, 3 is failure. Bounds that
    // are blank or ≤ 0 mean automatic, so the second case equals the first. The min 3 above the
    // max 2 fails. The last case keeps samples 10..400.
    const TCase cases[] = {
        {"", "", "", "", {0, 0, 0, 0}, 0, 599, 1},
        {"-1", "0", " ", "-5", {0, 0, 0, 0}, 0, 599, 1},
        {"", "1,5", "", "", {0, 1.5, 0, 0}, 0, 599, 2},
        {"0,9", "", "", "", {0.9, 0, 0, 0}, 0, 599, 2},
        {"", "", "70", "", {0, 0, 70, 0}, 0, 599, 2},
        {"", "", "", "61", {0, 0, 0, 61}, 0, 599, 2},
        {"3", "2", "", "", {3, 2, 0, 0}, 0, 599, 3},
        {"", "", "", "", {0, 0, 0, 0}, 10, 400, 1},
    };
    for (const TCase &c : cases) {
        // The interval is switched on only when First > 0; otherwise the whole series is used.
        host->ActiveInterval = {c.First > 0, d.Times[c.First], d.Times[c.Last], QString()};
        Tab().KMinEdit->setText(c.KMin);
        Tab().KMaxEdit->setText(c.KMax);
        Tab().TMinEdit->setText(c.TMin);
        Tab().TMaxEdit->setText(c.TMax);
        Identify(QStringLiteral("1,5"), QStringLiteral(" 0.05"));

        QVector<TDateTime> t;
        QVector<double> pv, sv;
        // Rebuilds what the tab should feed in: the kept samples as deviations from the first kept
        // sample.
        for (int j = c.First; j <= c.Last; ++j) {
            t << d.Times[j];
            pv << d.PV[j] - d.PV[c.First];
            sv << d.SV[j] - d.SV[c.First];
        }
        TIdentifyResult r;
        // The expected result comes from the same identification call with the bounds as numbers.
        IdentifyModel(r, t, sv, pv, 1.5, 0.05, c.B[0], c.B[1], c.B[2], c.B[3], int(t.size()));
        const QString at = QStringLiteral("%1/%2/%3/%4 %5").arg(c.KMin, c.KMax, c.TMin, c.TMax).arg(c.First);
        if (c.Kind == 3) {
            ASSERT_FALSE(r.Ok) << at.toStdString();
            EXPECT_EQ(Status(), r.ErrorText) << at.toStdString();
            EXPECT_EQ(Tab().StatusPanel->palette().color(QPalette::Window), QColor(253, 236, 234));
            for (QLabel *l : Tab().ValueLabels) EXPECT_EQ(l->text(), QStringLiteral("—"));
            for (QCPGraph *g : Tab().Curves) EXPECT_EQ(g->dataCount(), 0);
            continue;
        }
        ASSERT_TRUE(r.Ok) << at.toStdString() << " " << r.ErrorText.toStdString();
        ASSERT_EQ(r.WarningText.isEmpty(), c.Kind == 1) << at.toStdString() << " " << r.WarningText.toStdString();
        EXPECT_EQ(Status(), c.Kind == 1 ? FormatC("Готово, %d итераций уточнения.", r.Iterations)
                                        : FormatC("Готово, %d итераций. ⚠ %s", r.Iterations,
                                                  r.WarningText.toUtf8().constData()))
            << at.toStdString();
        // Label patterns: k, Ki and the three Kp values use four decimals, T uses three plus " с",
        // and RMSE uses five.
        const QString labels[7] = {FormatFloat("0.####", r.K),           FormatFloat("0.###", r.T) + " с",
                                   FormatFloat("0.#####", r.RMSE),       FormatFloat("0.####", r.Ki),
                                   FormatFloat("0.####", r.KpAperiodic), FormatFloat("0.####", r.KpOvershoot20),
                                   FormatFloat("0.####", r.KpMinTime)};
        for (int i = 0; i < 7; ++i) EXPECT_EQ(Tab().ValueLabels[i]->text(), labels[i]) << at.toStdString() << " " << i;
        const QVector<double> *ys[5] = {&pv, &r.CurveCurrent, &r.CurveAperiodic, &r.CurveOvershoot20, &r.CurveMinTime};
        for (int g = 0; g < 5; ++g) {
            ASSERT_EQ(Tab().Curves[g]->dataCount(), t.size()) << at.toStdString() << " " << g;
            // Every 37th point is sampled; keys are seconds from the first kept sample.
            for (int i = 0; i < t.size(); i += 37) {
                EXPECT_NEAR(Tab().Curves[g]->data()->at(i)->key, (t[i] - t[0]) * 86400.0, 1e-9);
                EXPECT_EQ(Tab().Curves[g]->data()->at(i)->value, (*ys[g])[i]) << at.toStdString() << " " << g;
            }
        }
    }
}

// An upper T bound of 61, just above the true 60, lets the fit land on the bound. The warning is
// appended to the status, which turns amber.
TEST_F(TuningTab, AWarningGoesIntoTheStatusLine)
{
    AddLoop("TIC101");
    host->CurrentTag = QStringLiteral("TIC101");
    Tab().TMaxEdit->setText(QStringLiteral("61"));
    Identify();
    EXPECT_TRUE(Status().startsWith(QStringLiteral("Готово, "))) << Status().toStdString();
    EXPECT_TRUE(Status().contains(QStringLiteral(" итераций. ⚠ Подбор лёг на верхнюю границу T (61 с)."))) << Status().toStdString();
    EXPECT_EQ(Tab().StatusPanel->palette().color(QPalette::Window), QColor(255, 244, 214));
    EXPECT_EQ(Tab().StatusLabel->palette().color(QPalette::WindowText), QColor(133, 90, 0));
}

// Accepts a point or a comma, surrounding spaces and exponents. It rejects more than one
// separator, an empty text, inf, nan, values that overflow such as 1e400, and inner spaces.
TEST_F(TuningTab, ReadingEditNumbers)
{
    struct TCase {
        const char *Text;
        bool Ok;
        double Value;
    };
    const TCase cases[] = {
        {"1,5", true, 1.5}, {" 2.25 ", true, 2.25}, {"1e-3", true, 0.001}, {"-3", true, -3}, {"0", true, 0},
        {"1,5,0", false, 0}, {"1.5,0", false, 0}, {"", false, 0}, {"abc", false, 0}, {"inf", false, 0},
        {"nan", false, 0}, {"1e400", false, 0}, {"1 5", false, 0},
    };
    for (const TCase &c : cases) {
        double v = 0;
        EXPECT_EQ(TTuningTab::ReadEditNumber(QString::fromUtf8(c.Text), v), c.Ok) << c.Text;
        if (c.Ok) {
            EXPECT_EQ(v, c.Value) << c.Text;
        }
    }
}

// Each bad entry only sets the red status line, and no curve is drawn. Kp and Ki must be finite
// and above zero, and a bound text that is not empty must parse.
TEST_F(TuningTab, InputErrorsChangeOnlyTheStatusLine)
{
    AddLoop("TIC101");
    host->CurrentTag = QStringLiteral("TIC101");
    struct TCase {
        const char *Kp, *Ki, *KMin, *KMax, *TMin, *TMax, *Message;
    };
    const TCase cases[] = {
        {"", "0.05", "", "", "", "", "Введите корректный Kp (> 0)."},
        {"0", "0.05", "", "", "", "", "Введите корректный Kp (> 0)."},
        {"-1", "0.05", "", "", "", "", "Введите корректный Kp (> 0)."},
        {"1,5,0", "0.05", "", "", "", "", "Введите корректный Kp (> 0)."},
        {"inf", "0.05", "", "", "", "", "Введите корректный Kp (> 0)."},
        {"nan", "0.05", "", "", "", "", "Введите корректный Kp (> 0)."},
        {"1.5", "", "", "", "", "", "Введите корректный Ki (> 0)."},
        {"1.5", "1e999", "", "", "", "", "Введите корректный Ki (> 0)."},
        {"1.5", "0.05", "abc", "", "", "", "Некорректное значение «k мин»."},
        {"1.5", "0.05", "", "x", "", "", "Некорректное значение «k макс»."},
        {"1.5", "0.05", "", "", "abc", "", "Некорректное значение «T мин»."},
        {"1.5", "0.05", "", "", "", "1,2,3", "Некорректное значение «T макс»."},
        {"1.5", "0.05", "", "", "", "inf", "Некорректное значение «T макс»."},
    };
    for (const TCase &c : cases) {
        Tab().KMinEdit->setText(c.KMin);
        Tab().KMaxEdit->setText(c.KMax);
        Tab().TMinEdit->setText(c.TMin);
        Tab().TMaxEdit->setText(c.TMax);
        Identify(c.Kp, c.Ki);
        EXPECT_EQ(Status(), QString::fromUtf8(c.Message)) << c.Kp << " " << c.Ki;
        EXPECT_EQ(Tab().StatusPanel->palette().color(QPalette::Window), QColor(253, 236, 234));
        EXPECT_EQ(Tab().Curves[0]->dataCount(), 0);
    }
    // A bound error comes before any data is looked at; a bound of 0 or below is automatic.
    host->CurrentTag.clear();
    host->Series.clear();
    Tab().TMaxEdit->clear();
    Tab().TMinEdit->setText(QStringLiteral("abc"));
    Identify();
    EXPECT_EQ(Status(), QStringLiteral("Некорректное значение «T мин»."));
    Tab().TMinEdit->setText(QStringLiteral("-5"));
    Identify();
    EXPECT_EQ(Status(), QStringLiteral("Нет выбранного тега."));
    EXPECT_EQ(Tab().TuningObjectLabel->text(), QString());
}

// Missing SV, a one-point SV, and intervals with too few samples each give their own message.
TEST_F(TuningTab, MissingSeriesAndTooFewPoints)
{
    host->CurrentTag = QStringLiteral("TIC101");
    const TClosedLoop d = SimulatedLoop(600, 1.5, 0.05);
    host->AddSeries("TIC101.PV", d.Times, d.PV);
    Identify();
    EXPECT_EQ(Status(), QStringLiteral("У тега нет PV/SV."));
    // Names compare without the case of Latin letters.
    host->AddSeries("tic101.sv", d.Times.mid(0, 1), d.SV.mid(0, 1));
    Identify();
    EXPECT_EQ(Status(), QStringLiteral("Нет данных по тегу."));
    // Copies PV's times so SV has full length, then puts the SV values in.
    host->Series[1] = host->Series[0];
    host->Series[1].Name = QStringLiteral("tic101.sv");
    host->Series[1].Values = d.SV;

    // A successful fit first, then an interval with five samples, then one with none.
    Identify();
    ASSERT_TRUE(Status().startsWith(QStringLiteral("Готово"))) << Status().toStdString();
    // The interval 100..104 s takes 5 samples inclusive, under the minimum of 10. Labels and
    // curves are cleared after the earlier success.
    host->ActiveInterval = {true, kT0 + 100 * kSec, kT0 + 104 * kSec, QString()};
    Identify();
    EXPECT_EQ(Status(), QStringLiteral("Слишком мало точек в выбранном интервале (5), нужно минимум 10."));
    for (QLabel *l : Tab().ValueLabels) EXPECT_EQ(l->text(), QStringLiteral("—"));
    for (QCPGraph *g : Tab().Curves) EXPECT_EQ(g->dataCount(), 0);

    // One to two days after kT0 lies past the 600 s of data, so no sample falls inside.
    host->ActiveInterval = {true, kT0 + 1, kT0 + 2, QString()};
    Identify();
    EXPECT_EQ(Status(), QStringLiteral("Слишком мало точек в выбранном интервале (0), нужно минимум 10."));
    for (QCPGraph *g : Tab().Curves) EXPECT_EQ(g->dataCount(), 0);
}

// The window caps how many samples are used: 9 falls below the minimum of 10, and 590 gives 590
// plotted points.
TEST_F(TuningTab, TheWindowLimitsTheSamples)
{
    AddLoop("TIC101");
    host->CurrentTag = QStringLiteral("TIC101");
    host->AppConfig.WindowSize = 9;
    Identify();
    EXPECT_EQ(Status(), QStringLiteral("Слишком мало точек в выбранном интервале (9), нужно минимум 10."));
    host->AppConfig.WindowSize = 590;
    Identify();
    ASSERT_TRUE(Status().startsWith(QStringLiteral("Готово"))) << Status().toStdString();
    EXPECT_EQ(Tab().Curves[0]->dataCount(), 590);
}

// Minutes without samples break every curve of the chart there, and nowhere else.
TEST_F(TuningTab, AGapBreaksEveryCurveAtTheGapOnly)
{
    // Samples from 400 on are shifted 10 minutes later (10/1440 day).
    TClosedLoop d = SimulatedLoop(600, 1.5, 0.05);
    for (int i = 400; i < d.Times.size(); ++i) d.Times[i] += 10.0 / 1440;
    host->AddSeries("TIC101.PV", d.Times, d.PV);
    host->AddSeries("TIC101.SV", d.Times, d.SV);
    host->CurrentTag = QStringLiteral("TIC101");
    Identify();
    ASSERT_TRUE(Status().startsWith(QStringLiteral("Готово"))) << Status().toStdString();
    const double before = (d.Times[399] - d.Times[0]) * 86400, after = (d.Times[400] - d.Times[0]) * 86400;
    for (int c = 0; c < TTuningTab::CurveCount; ++c) {
        QCPGraph *g = Tab().Curves[c];
        // 600 samples plus one NaN point that breaks the line.
        ASSERT_EQ(g->dataCount(), 601) << c;
        QVector<double> breaks;
        for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it)
            if (std::isnan(it->value)) breaks << it->key;
        ASSERT_EQ(breaks.size(), 1) << c;
        // The break lies strictly between the last sample before the gap and the first after it.
        EXPECT_GT(breaks[0], before) << c;
        EXPECT_LT(breaks[0], after) << c;
        // The final point still carries the key of sample 599, so the break is inserted and does
        // not replace a sample.
        EXPECT_NEAR(g->data()->at(600)->key, (d.Times[599] - d.Times[0]) * 86400, 1e-6) << c;
    }
    bool found = false;
    const QCPRange y = Tab().Curves[0]->getValueRange(found);
    // The value range ignores the NaN point and stays finite.
    EXPECT_TRUE(found && std::isfinite(y.lower) && std::isfinite(y.upper));
}

// The shown object is chosen in order. First comes the current tag. Next comes the first selected
// name whose part before the dot is non-empty, or which has no dot at all. Last comes the first
// series name that has a dot. Otherwise it is empty.
TEST_F(TuningTab, WhichObject)
{
    struct TCase {
        const char *CurrentTag;
        QStringList Selected;
        QStringList SeriesNames;
        const char *Expected;
    };
    const TCase cases[] = {
        {"TIC101", {"FIC202.PV"}, {"LIC301.PV"}, "TIC101"},
        {"", {"", ".PV", "FIC202.PV"}, {"LIC301.PV"}, "FIC202"},
        {"", {"PIC404"}, {}, "PIC404"},
        {"", {}, {"NoDot", "LIC301.SV"}, "LIC301"},
        {"", {}, {"NoDot"}, ""},
    };
    for (const TCase &c : cases) {
        host->CurrentTag = QString::fromUtf8(c.CurrentTag);
        host->SelectedVars = c.Selected;
        host->Series.clear();
        for (const QString &n : c.SeriesNames) host->AddSeries(n, {kT0}, {1});
        EXPECT_EQ(Tab().TuningObjectName(), QString::fromUtf8(c.Expected)) << c.Expected;
        Tab().RefreshTuningTab();
        EXPECT_EQ(Tab().TuningObjectLabel->text(), QString::fromUtf8(c.Expected));
    }
}

// Kp and Ki are filled only when the shown object changes, so a typed 7 survives a refresh. Kp 0
// is shown empty, and 0.12346 is shown with four decimals as 0.1235.
TEST_F(TuningTab, RefreshFillsKpKiOnlyWhenTheObjectChanges)
{
    fic->kp = 0;
    fic->ki = 0.12346;
    host->CurrentTag = QStringLiteral("TIC101");
    Tab().RefreshTuningTab();
    EXPECT_EQ(Tab().TuningKpEdit->text(), QStringLiteral("1.5"));
    Tab().TuningKpEdit->setText(QStringLiteral("7"));
    Tab().RefreshTuningTab();
    EXPECT_EQ(Tab().TuningKpEdit->text(), QStringLiteral("7"));

    host->CurrentTag = QStringLiteral("FIC202");
    Tab().RefreshTuningTab();
    EXPECT_EQ(Tab().TuningKpEdit->text(), QString());
    EXPECT_EQ(Tab().TuningKiEdit->text(), QStringLiteral("0.1235"));
    EXPECT_EQ(Tab().TuningShownObject, QStringLiteral("FIC202"));

    host->CurrentTag = QStringLiteral("TIC101");
    SetScreenDecimalSeparator(QLatin1Char(','));
    // Showing the tab refreshes it.
    host->Pages->setCurrentWidget(host->TuningSheet);
    EXPECT_EQ(Tab().TuningKpEdit->text(), QStringLiteral("1,5"));
    EXPECT_EQ(Tab().TuningKiEdit->text(), QStringLiteral("0,05"));
}

// Leaving the Kp edit stores a finite value above zero; zero, negative, text, nan, inf and 1e400
// leave 2.5 in place.
TEST_F(TuningTab, KpKiAreStoredOnLeavingTheEdit)
{
    host->CurrentTag = QStringLiteral("TIC101");
    Tab().RefreshTuningTab();
    struct TCase {
        const char *Text;
        double Kp;
    };
    const TCase cases[] = {{"2,5", 2.5}, {"0", 2.5}, {"-1", 2.5}, {"abc", 2.5}, {"nan", 2.5},
                           {"inf", 2.5}, {"1e400", 2.5}, {" 3.75 ", 3.75}};
    for (const TCase &c : cases) {
        Tab().TuningKpEdit->setText(c.Text);
        Leave(Tab().TuningKpEdit);
        EXPECT_EQ(tic->kp, c.Kp) << c.Text;
        EXPECT_TRUE(std::isfinite(tic->kp));
    }
    Tab().TuningKiEdit->setText(QStringLiteral("0,2"));
    Leave(Tab().TuningKiEdit);
    EXPECT_EQ(tic->ki, 0.2);
    // Only the shown tag's values change.
    EXPECT_EQ(fic->kp, 0);

    // The window losing focus is no exit; a value typed and never left is used but not stored.
    Tab().TuningKpEdit->setText(QStringLiteral("9"));
    Leave(Tab().TuningKpEdit, Qt::ActiveWindowFocusReason);
    EXPECT_EQ(tic->kp, 3.75);
    Tab().TuningKpEdit->setText(QStringLiteral("0"));
    Tab().IdentifyButton->click();
    EXPECT_EQ(Status(), QStringLiteral("Введите корректный Kp (> 0)."));
    EXPECT_EQ(tic->kp, 3.75);
    // The button takes no focus, so clicking it does not make the edit lose focus.
    EXPECT_EQ(Tab().IdentifyButton->focusPolicy(), Qt::NoFocus);

    // No object shown: nothing stored anywhere.
    host->CurrentTag = QStringLiteral("Нет такого");
    Tab().RefreshTuningTab();
    Tab().TuningKpEdit->setText(QStringLiteral("4"));
    Leave(Tab().TuningKpEdit);
    EXPECT_EQ(tic->kp, 3.75);
    EXPECT_EQ(fic->kp, 0);
}

// Unticking a box hides only its curve. Boxes 2..4 also grey the matching recommendation card,
// viKpAperiodic + i - 2, and ticking restores it.
TEST_F(TuningTab, LegendShowsAndHidesCurves)
{
    AddLoop("TIC101");
    host->CurrentTag = QStringLiteral("TIC101");
    Identify();
    ASSERT_TRUE(Status().startsWith(QStringLiteral("Готово")));
    // The card colour before any box is unticked.
    const QColor window = Tab().ValueCards[TTuningTab::viK]->palette().color(QPalette::Window);
    for (int i = 0; i < 5; ++i) {
        Tab().PreviewChecks[i]->setChecked(false);
        EXPECT_FALSE(Tab().Curves[i]->visible()) << i;
        for (int j = 0; j < 5; ++j)
            if (j != i) {
                EXPECT_TRUE(Tab().Curves[j]->visible()) << i << " " << j;
            }
        if (i >= 2) {
            const int card = TTuningTab::viKpAperiodic + i - 2;
            EXPECT_EQ(Tab().ValueCards[card]->palette().color(QPalette::Window), QColor(211, 211, 211));
            EXPECT_EQ(Tab().ValueLabels[card]->palette().color(QPalette::WindowText), QColor(170, 170, 170));
            EXPECT_EQ(Tab().ValueCaptions[card]->palette().color(QPalette::WindowText), QColor(170, 170, 170));
        }
        Tab().PreviewChecks[i]->setChecked(true);
        EXPECT_TRUE(Tab().Curves[i]->visible());
        if (i >= 2) {
            const int card = TTuningTab::viKpAperiodic + i - 2;
            EXPECT_EQ(Tab().ValueCards[card]->palette().color(QPalette::Window), window);
            EXPECT_EQ(Tab().ValueCaptions[card]->palette().color(QPalette::WindowText), QColor(128, 128, 128));
        }
    }
    // The recommendation cards other than the unticked one stay as they were.
    Tab().PreviewChecks[3]->setChecked(false);
    EXPECT_EQ(Tab().ValueCards[TTuningTab::viKpAperiodic]->palette().color(QPalette::Window), window);
    EXPECT_EQ(Tab().ValueCards[TTuningTab::viKi]->palette().color(QPalette::Window), window);
}

// Kind 1 is green, 2 is amber, 3 is red, each with its panel and text colour.
TEST_F(TuningTab, StatusKinds)
{
    struct TCase {
        int Kind;
        QColor Panel, Text;
    };
    const TCase cases[] = {{1, QColor(224, 245, 228), QColor(30, 110, 60)},
                           {2, QColor(255, 244, 214), QColor(133, 90, 0)},
                           {3, QColor(253, 236, 234), QColor(163, 45, 45)}};
    for (const TCase &c : cases) {
        Tab().SetTuningStatus(QStringLiteral("s%1").arg(c.Kind), c.Kind);
        EXPECT_EQ(Status(), QStringLiteral("s%1").arg(c.Kind));
        EXPECT_EQ(Tab().StatusPanel->palette().color(QPalette::Window), c.Panel);
        EXPECT_EQ(Tab().StatusLabel->palette().color(QPalette::WindowText), c.Text);
    }
    // Any other kind changes only the text.
    Tab().SetTuningStatus(QStringLiteral("plain"), 0);
    EXPECT_EQ(Status(), QStringLiteral("plain"));
    EXPECT_EQ(Tab().StatusPanel->palette().color(QPalette::Window), QColor(253, 236, 234));
}

}  // namespace
