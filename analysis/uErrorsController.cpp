/*
 * Drives the events tab: it builds the widgets, lists every tag of the current project with a tick
 * box, and runs a search in two steps. First it counts each ticked loop's stored rows in time
 * windows and asks before a large read; then it loads each loop's columns and runs the event
 * detection over them. Found events collect in fAllRows, and the level and type combos pick
 * fShownRows out of them for the grid and the summary line. Long steps hand the event loop turns
 * through one progress dialog, and searches, filter changes, list refreshes and navigation run
 * inside Guarded.
 */
#include "analysis/uErrorsController.h"
#include "model/uProjectData.h"
#include "model/uTextUtils.h"
#include "store/uDatabase.h"
#include "ui/uProgress.h"
#include "ui/uPrompt.h"
#include <QApplication>
#include <QScopeGuard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

namespace {

// Item data roles under which each list row keeps its installation name, tag name and the address
// of its tag config; that address is compared against the project before it is ever followed.
constexpr int kInstallationRole = Qt::UserRole;
constexpr int kTagNameRole = Qt::UserRole + 1;
constexpr int kTagPtrRole = Qt::UserRole + 2;

// Threshold on the summed counts of all ticked loops, above which the search asks before reading.
constexpr qint64 kLargeReadPoints = 500000;

int BaseHeight(QWidget *AParent)
{
    // Measured on a bitmap so that it does not depend on the sheet being shown.
    QPixmap pm(1, 1);
    QFontMetrics fm(AParent ? AParent->font() : QApplication::font(), &pm);
    const int h = fm.boundingRect(QStringLiteral("Wg")).height();
    return h < 8 ? 15 : h;
}

void SetFlatButton(QPushButton *AButton, const QString &AStyle)
{
    AButton->setFlat(true);
    AButton->setAutoFillBackground(true);
    AButton->setStyleSheet(AStyle);
}

// Text colour of a grid row: grey for info, olive for warnings, dark red for critical, and black
// for any value outside the enum.
QColor SeverityColor(TEventSeverity ASeverity)
{
    switch (ASeverity) {
    case sevInfo: return QColor(128, 128, 128);
    case sevWarning: return QColor(128, 128, 0);
    case sevCritical: return QColor(128, 0, 0);
    }
    return QColor(0, 0, 0);
}

// Whether ATag still belongs to the project (an item may outlive a tree edit).
bool TagInProject(const TTagConfig *ATag)
{
    // Compares addresses only, so a stale pointer is never read; the walk is linear in the number
    // of tags of all installations.
    if (!CurrentProject || !ATag) return false;
    for (const auto &inst : CurrentProject->Installations)
        for (const auto &tag : inst->TagConfigs)
            if (tag.get() == ATag) return true;
    return false;
}

}  // namespace

// Indexes follow the combo boxes. Level 1 keeps critical only, 2 keeps warnings and critical. Type
// 1 keeps deviation, 2 the four limit kinds, 3 bad measurement, freeze and acceleration, 4 data
// gaps. Any other index keeps all, so a warning ekFreze passes (2, 3) but not (1, 3).
bool ErrRowPassesFilter(const TPIDEvent &AEvent, int ALevelIndex, int ATypeIndex)
{
    switch (ALevelIndex) {
    case 1:
        if (AEvent.Severity != sevCritical) return false;
        break;
    case 2:
        if (AEvent.Severity != sevWarning && AEvent.Severity != sevCritical) return false;
        break;
    default: break;
    }
    switch (ATypeIndex) {
    case 1: return AEvent.Kind == ekErrDev;
    case 2:
        return AEvent.Kind == ekValidH || AEvent.Kind == ekValidL || AEvent.Kind == ekControlMax ||
               AEvent.Kind == ekControlMin;
    case 3: return AEvent.Kind == ekBadMeas || AEvent.Kind == ekFreze || AEvent.Kind == ekAcceleration;
    case 4: return AEvent.Kind == ekDataGap;
    default: return true;
    }
}

qint64 CountTagRangeInPieces(TVrelDatabase &ADb, const QString &ATagName, TDateTime AFrom, TDateTime ATo,
                             const std::function<bool()> &ATurn, int APieceUs)
{
    // An empty, reversed or NaN range is counted in one call, with no turns.
    if (!(AFrom < ATo)) return ADb.CountTagRange(ATagName, AFrom, ATo);
    // TDateTime counts days, so one second is 1/86400 and the first window is ten minutes long.
    constexpr double kSecond = 1.0 / 86400;
    double span = 600 * kSecond;
    qint64 total = 0, atLow = 0;   // atLow: the rows at the window's lower bound, counted before
    TDateTime low = AFrom, jumpTo = 0;
    // Where the next window ends after one with no row inside: at the first row after AAt
    // (the window up to it holds only the rows at its time), at the range's end when no row
    // follows (the rows before AAt are what the store hands back then), else nowhere known.
    auto nextRow = [&](TDateTime AAt) {
        TDBSnapshotArray r;
        if (ADb.LoadFromOrBefore(ATagName, 1, AAt, r) <= 0 || r[0].Time < AAt) return ATo;
        return r[0].Time > AAt ? r[0].Time : 0.0;
    };
    // Starting with a jump skips an empty stretch at the range's start; with no rows at all the
    // first window already reaches ATo.
    jumpTo = nextRow(AFrom);
    QElapsedTimer clock;
    for (;;) {
        const bool jumped = jumpTo > low;
        TDateTime high = jumped ? jumpTo : low + span;
        jumpTo = 0;
        // Written as !(high < ATo) so that a NaN bound also ends the loop.
        const bool last = !(high < ATo);
        if (last) high = ATo;
        clock.start();
        const qint64 rows = ADb.CountTagRange(ATagName, low, high);
        if (last) return total + rows - atLow;
        const qint64 atHigh = ADb.CountTagRange(ATagName, high, high);
        // Time of both counts in microseconds, at least 1 so the ratio below never divides by
        // zero.
        const qint64 took = std::max<qint64>(clock.nsecsElapsed() / 1000, 1);
        // Bounds are inclusive, and rows exactly at high fall in this window and the next one. If
        // [low, high] holds 10 rows with 2 at high, it adds 10; a next window of 5 rows, those 2
        // among them, adds 3.
        total += rows - atLow;
        // No row lies strictly between low and high, so the next stored row after high is looked
        // up as a jump target.
        if (rows - atLow - atHigh == 0) jumpTo = nextRow(high);
        // The next window as long as this one would take the time of a piece, at most four
        // times as long; a gap passed by a jump says nothing of the rows after it.
        if (!jumped && jumpTo == 0) span = std::max(span * std::clamp(double(APieceUs) / double(took), 0.25, 4.0), kSecond);
        low = high;
        atLow = atHigh;
        if (ATurn && !ATurn()) return -1;
    }
}

TDateTime IncYearDateTime(TDateTime AValue)
{
    TDateTimeFields f;
    if (!TryDecodeDateTime(AValue, f)) return AValue;
    ++f.Year;
    if (f.Month == 2 && f.Day == 29 && !IsValidDate(f.Year, 2, 29)) f.Day = 28;
    TDateTime r;
    return TryEncodeDateTime(f, r) ? r : AValue;
}

TErrorsController::TErrorsController(QWidget *AOwner, QWidget *AParent, TAppState *AAppState,
                                     TErrLogProc AOnLogInfo, TErrLogProc AOnLogWarning,
                                     TErrLogProc AOnLogError, TErrNavProc AOnNavigate)
    : Owner(AOwner), Parent(AParent), fAppState(AAppState), fOnLogInfo(std::move(AOnLogInfo)),
      fOnLogWarning(std::move(AOnLogWarning)), fOnLogError(std::move(AOnLogError)),
      fOnNavigate(std::move(AOnNavigate))
{
}

// Lays out the tab on Parent: a fixed-height top strip with absolutely placed controls, then the
// tag list beside the grid. It ends by filling the list from the current project.
void TErrorsController::BuildUI()
{
    const int h = BaseHeight(Parent);
    auto *sheet = new QVBoxLayout(Parent);
    sheet->setContentsMargins(0, 0, 0, 0);
    sheet->setSpacing(0);

    TopPanel = new QWidget(Parent);
    // Tall enough for the summary line below the buttons (2h + 18 would cut it off).
    TopPanel->setFixedHeight(2 * h + 26);
    sheet->addWidget(TopPanel);

    FindButton = new QPushButton(QStringLiteral("Найти ошибки"), TopPanel);
    // Positions are in units of h. The combos start 8 pixels after the previous control (9h+14,
    // then 23h+22). The summary sits at y h+22, 4 pixels under the buttons' bottom at h+18, and
    // ends at 2h+24, inside the 2h+26 panel.
    FindButton->setGeometry(6, 6, 9 * h, h + 12);
    SetFlatButton(FindButton, QStringLiteral(
        "QPushButton { background-color: rgb(15, 110, 86); color: white; font-weight: bold; border: none; }"
        "QPushButton:hover { color: black; }"));
    QObject::connect(FindButton, &QPushButton::clicked, [this] { FindErrors(); });

    LevelCombo = new QComboBox(TopPanel);
    LevelCombo->setGeometry(9 * h + 14, 6, 14 * h, h + 12);
    LevelCombo->addItems({QStringLiteral("Все уровни"), QStringLiteral("Только критичные"),
                          QStringLiteral("Критичные и предупреждения")});
    LevelCombo->setCurrentIndex(0);

    TypeCombo = new QComboBox(TopPanel);
    TypeCombo->setGeometry(23 * h + 22, 6, 14 * h, h + 12);
    TypeCombo->addItems({QStringLiteral("Все типы"), QStringLiteral("Отклонение регулирования"),
                         QStringLiteral("Выход за границы"), QStringLiteral("Критич. состояние переменной"),
                         QStringLiteral("Разрывы данных")});
    TypeCombo->setCurrentIndex(0);

    SummaryLabel = new QLabel(QStringLiteral("Отметьте теги и нажмите «Найти ошибки»."), TopPanel);
    SummaryLabel->setGeometry(6, h + 22, 50 * h, h + 2);

    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    sheet->addLayout(body, 1);

    LeftPanel = new QWidget(Parent);
    LeftPanel->setFixedWidth(14 * h);
    body->addWidget(LeftPanel);
    auto *left = new QVBoxLayout(LeftPanel);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);

    LeftCaption = new QLabel(QStringLiteral("Проверять теги:"), LeftPanel);
    QFont bold = LeftCaption->font();
    bold.setBold(true);
    LeftCaption->setFont(bold);
    LeftCaption->setContentsMargins(4, 4, 4, 4);
    left->addWidget(LeftCaption);

    TagList = new QListWidget(LeftPanel);
    auto *listBox = new QVBoxLayout;
    listBox->setContentsMargins(3, 3, 3, 3);
    listBox->addWidget(TagList);
    left->addLayout(listBox, 1);

    const QString selectStyle = QStringLiteral(
        "QPushButton { background-color: rgb(241, 240, 238); color: rgb(44, 44, 42); border: none; }");
    CheckAllButton = new QPushButton(QStringLiteral("Отметить все"), LeftPanel);
    UncheckAllButton = new QPushButton(QStringLiteral("Снять все"), LeftPanel);
    for (QPushButton *b : {CheckAllButton, UncheckAllButton}) {
        b->setFixedHeight(h + 12);
        SetFlatButton(b, selectStyle);
        auto *box = new QVBoxLayout;
        box->setContentsMargins(3, 3, 3, 3);
        box->addWidget(b);
        left->addLayout(box);
    }
    QObject::connect(CheckAllButton, &QPushButton::clicked, [this] { CheckAll(true); });
    QObject::connect(UncheckAllButton, &QPushButton::clicked, [this] { CheckAll(false); });

    Grid = new QTableWidget(Parent);
    body->addWidget(Grid, 1);
    Grid->setColumnCount(8);
    Grid->setRowCount(0);
    Grid->setHorizontalHeaderLabels({QStringLiteral("Начало"), QStringLiteral("Длит."),
                                     QStringLiteral("Установка. Тег"), QStringLiteral("Перем."),
                                     QStringLiteral("Событие"), QStringLiteral("Пик"), QStringLiteral("Порог"),
                                     QStringLiteral("Уровень")});
    // Column widths in units of h; with h at 15 the start column is 165 pixels wide.
    const int widths[8] = {11, 6, 12, 4, 16, 6, 6, 9};
    for (int c = 0; c < 8; ++c) Grid->setColumnWidth(c, widths[c] * h);
    Grid->verticalHeader()->setVisible(false);
    Grid->verticalHeader()->setDefaultSectionSize(h + 6);
    Grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    Grid->horizontalHeader()->setHighlightSections(false);
    Grid->horizontalHeader()->setStyleSheet(
        QStringLiteral("QHeaderView::section { background-color: rgb(232, 238, 241); }"));
    Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    Grid->setSelectionMode(QAbstractItemView::SingleSelection);
    Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid->setShowGrid(true);
    Grid->setWordWrap(false);
    // The column is ignored: any cell opens the current row's event.
    QObject::connect(Grid, &QTableWidget::cellDoubleClicked, [this](int, int) { NavigateToEvent(); });

    QObject::connect(LevelCombo, &QComboBox::currentIndexChanged, [this](int) { Guarded([this] { ApplyFilter(); }); });
    QObject::connect(TypeCombo, &QComboBox::currentIndexChanged, [this](int) { Guarded([this] { ApplyFilter(); }); });

    RefreshTagList();
}

void TErrorsController::UpdateTagList()
{
    Guarded([this] { RefreshTagList(); });
}

void TErrorsController::RefreshTagList()
{
    if (!TagList) return;
    // Ticks are carried over by the visible text Installation.Tag, since the items are rebuilt.
    QStringList ticked;
    for (int i = 0; i < TagList->count(); ++i)
        if (TagList->item(i)->checkState() == Qt::Checked) ticked << TagList->item(i)->text();

    TagList->setUpdatesEnabled(false);
    TagList->clear();
    if (CurrentProject) {
        for (const auto &inst : CurrentProject->Installations) {
            for (const auto &tag : inst->TagConfigs) {
                const QString tagName = tag->Variable ? tag->Variable->name() : QString();
                auto *item = new QListWidgetItem(inst->Name + QLatin1Char('.') + tagName, TagList);
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
                item->setData(kInstallationRole, inst->Name);
                item->setData(kTagNameRole, tagName);
                item->setData(kTagPtrRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(tag.get())));
                // An empty tick set ticks every row, whether the list was empty or every row had
                // been unticked; otherwise the text match ignores case.
                const bool wasTicked = ticked.isEmpty() || ticked.contains(item->text(), Qt::CaseInsensitive);
                item->setCheckState(wasTicked ? Qt::Checked : Qt::Unchecked);
            }
        }
    }
    TagList->setUpdatesEnabled(true);
}

void TErrorsController::CheckAll(bool AChecked)
{
    if (!TagList) return;
    for (int i = 0; i < TagList->count(); ++i)
        TagList->item(i)->setCheckState(AChecked ? Qt::Checked : Qt::Unchecked);
}

// ARow must be a row of TagList. Returns the tag config only while it is still in the project and
// has a variable, else null; AInstallation is set either way.
const TTagConfig *TErrorsController::ItemTag(int ARow, QString &AInstallation) const
{
    const QListWidgetItem *item = TagList->item(ARow);
    AInstallation = item->data(kInstallationRole).toString();
    const auto *tag = reinterpret_cast<const TTagConfig *>(item->data(kTagPtrRole).value<quintptr>());
    // A tag removed since the list was filled counts as none.
    if (!TagInProject(tag) || !tag->Variable) return nullptr;
    return tag;
}

void TErrorsController::GetCheckInterval(TDateTime &AFrom, TDateTime &ATo) const
{
    TActiveInterval iv;
    if (fAppState) fAppState->GetActiveInterval(iv);
    // The active interval is used only when it is active and has a positive start before its end;
    // otherwise the wide fallback range applies.
    if (iv.Active && iv.StartTime > 0 && iv.StartTime < iv.EndTime) {
        AFrom = iv.StartTime;
        ATo = iv.EndTime;
        return;
    }
    AFrom = EncodeDateTime(1900, 1, 1);
    ATo = IncYearDateTime(NowDateTime());
}

int TErrorsController::ScanTag(const QString &AInstallationName, const TTagConfig *ATag, TDateTime AFrom,
                               TDateTime ATo, qint64 AExpectedRows)
{
    if (!ATag || !ATag->Variable || !HistoryDB) return 0;
    const TTagVariable &var = *ATag->Variable;
    TScanColumns own;
    // During a search the columns belong to RunFind and keep their memory from loop to loop; a
    // call outside a search loads into temporaries freed on return.
    TScanColumns &c = fScan ? *fScan : own;
    // The rows go straight into the arrays the detection reads.
    const int n = HistoryDB->LoadRangeColumns(var.name(), AFrom, ATo, c.Times, c.PV, c.SV, c.MV, AExpectedRows);
    if (n < 2) return 0;
    TPIDEventArray events;
    // The detection of a long read turns the event loop too, through the search's progress;
    // a detection stopped by "Отмена" adds nothing.
    TDetectTurn turn;
    if (TProgress *progress = TProgress::Current()) turn.Turn = [progress] { return progress->Tick(); };
    // A minimum duration of 0 keeps events of any length. A detection cut short by the turn
    // appends nothing and reports 0.
    if (!DetectEvents(events, c.Times, c.PV, c.SV, 0, c.MV, n, &var, turn)) return 0;
    fAllRows.reserve(fAllRows.size() + events.size());
    const QString tagName = var.name();
    for (const TPIDEvent &e : events) fAllRows.append(TErrRow{tagName, AInstallationName, e});
    return int(events.size());
}

void TErrorsController::FindErrors()
{
    // Another long command is running; this one waits for the user to ask again.
    if (ProgressBusy()) return;
    // A failed search keeps the grid as it was; its partial rows are dropped.
    Guarded([this] {
        try {
            RunFind();
        } catch (...) {
            // Rethrown so that Guarded logs it; only the stored rows are dropped, and the grid and
            // summary are not redrawn.
            fAllRows.clear();
            throw;
        }
    });
}

// Rows found before are cleared up front, so an unopened store is the only exit that keeps them.
// The counts size both the large-read question and the progress maximum; the progress then
// advances in rows read.
void TErrorsController::RunFind()
{
    if (!HistoryDB || !HistoryDB->Opened()) {
        if (fOnLogWarning) fOnLogWarning(QStringLiteral("Ошибки: база данных не открыта."));
        return;
    }
    fAllRows.clear();
    fCutShort = false;
    TDateTime from, to;
    GetCheckInterval(from, to);

    QVector<int> rows;   // the list rows to scan, in list order
    for (int i = 0; i < TagList->count(); ++i) {
        QString inst;
        if (TagList->item(i)->checkState() == Qt::Checked && ItemTag(i, inst)) rows << i;
    }
    auto stepText = [&](int AK) {
        return FormatC("Тег %d из %d: ", AK + 1, int(rows.size())) + TagList->item(rows[AK])->text();
    };
    int scanned = 0;
    {
        // The counts and the reads give the event loop its turns between pieces of a few
        // milliseconds (a few thousand rows): the window repaints, acquisition goes on
        // storing, and "Отмена" stops the search between two pieces.
        TProgress progress(Owner, QStringLiteral("Поиск ошибок"), true);
        qint64 total = 0;
        // Indexed by list row, not by position in rows, so the scan loop finds each loop's count
        // by its row.
        QVector<qint64> counts(TagList->count(), 0);
        if (!rows.isEmpty()) progress.Step(0, stepText(0));
        for (int i : rows) {
            if (!progress.Tick()) break;
            QString inst;
            if (const TTagConfig *tag = ItemTag(i, inst)) {
                counts[i] = CountTagRangeInPieces(*HistoryDB, tag->Variable->name(), from, to,
                                                  [&progress] { return progress.Tick(); });
                // -1 means the count was cancelled; the remaining loops are not counted.
                if (counts[i] < 0) break;
                total += counts[i];
            }
        }
        // A cancelled count skips the question; the scan loop then does not start, and the search
        // ends marked cut short.
        if (!progress.Cancelled() && total > kLargeReadPoints) {
            const QString text =
                FormatC("Будет прочитано около %lld точек. Это может занять время.", static_cast<long long>(total)) +
                QStringLiteral("\nПродолжить?");
            // Declining returns before any read, with no rows stored and the grid unchanged.
            if (AskQuestion(Owner, QStringLiteral("Ошибки"), text, QMessageBox::Yes | QMessageBox::No) !=
                QMessageBox::Yes)
                return;
        }
        progress.SetMaximum(total);
        // The cursor, the columns and the read hook are given back however the search ends.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const auto cursor = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
        TScanColumns columns;
        // ScanTag loads into these columns through fScan; the guard clears the pointer before
        // columns goes out of scope.
        fScan = &columns;
        const auto detach = qScopeGuard([this] { fScan = nullptr; });
        qint64 done = 0, inTag = 0, tagRows = 0;
        // The store calls this every kReadHookRows rows read. The position is capped at the loop's
        // counted rows, so rows stored after the count cannot push it into the next loop's share:
        // done 1000, tagRows 300 and inTag 400 show 1300.
        const auto unhook = HistoryDB->HookReads([&] {
            inTag += TVrelDatabase::kReadHookRows;
            return progress.Step(done + std::min(inTag, tagRows));
        });
        for (int k = 0; k < rows.size() && !progress.Cancelled(); ++k) {
            const int i = rows[k];
            QString inst;
            // Asked again because the event loop ran during the counts and the tag may have left
            // the project since; such rows are skipped and not counted as scanned.
            const TTagConfig *tag = ItemTag(i, inst);
            if (!tag) continue;
            inTag = 0;
            tagRows = counts[i];
            if (!progress.Step(done, stepText(k))) break;
            const qsizetype before = fAllRows.size();
            ScanTag(inst, tag, from, to, counts[i]);
            if (progress.Cancelled()) {
                // A loop read only in part would show events cut at the stop.
                fAllRows.resize(before);
                break;
            }
            // done advances by the counted rows, not the rows read, to match the progress maximum.
            done += counts[i];
            ++scanned;
        }
        // Read from the dialog, so a cancel during counting also marks the search cut short.
        fCutShort = progress.Cancelled();
        fScannedTags = scanned;
        fTagsToScan = int(rows.size());
        if (fOnLogInfo)
            fOnLogInfo(FormatC("Ошибки: проверено тегов %d, найдено событий %d.", scanned, int(fAllRows.size())));
        if (fCutShort && fOnLogWarning)
            fOnLogWarning(FormatC("Ошибки: поиск прерван, проверено тегов %d из %d.", scanned, fTagsToScan));
        // Many events make many cells: the grid is filled with the progress's turns too.
        ShowFiltered([&progress] { progress.Tick(); });
    }
}

void TErrorsController::ApplyFilter()
{
    ShowFiltered({});
}

void TErrorsController::ShowFiltered(const std::function<void()> &ATurn)
{
    if (!SummaryLabel) return;
    const int level = LevelCombo ? LevelCombo->currentIndex() : 0;
    const int type = TypeCombo ? TypeCombo->currentIndex() : 0;
    fShownRows.clear();
    int critical = 0, warnings = 0;
    for (const TErrRow &r : fAllRows) {
        if (!ErrRowPassesFilter(r.Event, level, type)) continue;
        fShownRows.append(r);
        if (r.Event.Severity == sevCritical) ++critical;
        else if (r.Event.Severity == sevWarning) ++warnings;
    }
    // Says no events only when the search found none; a filter that hides every row shows 0 of N.
    QString summary =
        fAllRows.isEmpty() ? QStringLiteral("Событий не найдено.")
                           : FormatC("Показано %d из %d: критичных %d, предупреждений %d.", int(fShownRows.size()),
                                     int(fAllRows.size()), critical, warnings);
    // The prefix stays on every refilter until the next search or Reset.
    if (fCutShort)
        summary = FormatC("Поиск прерван (проверено тегов %d из %d). ", fScannedTags, fTagsToScan) + summary;
    SummaryLabel->setText(summary);
    FillGrid(ATurn);
}

void TErrorsController::FillGrid(const std::function<void()> &ATurn)
{
    if (!Grid) return;
    Grid->setUpdatesEnabled(false);
    // Drawn once it is whole, whatever the turns inside.
    const auto enable = qScopeGuard([this] { Grid->setUpdatesEnabled(true); });
    Grid->clearContents();
    Grid->setRowCount(int(fShownRows.size()));
    for (int r = 0; r < fShownRows.size(); ++r) {
        // Turns come at rows 255, 511 and so on, and never for fewer than 256 rows.
        if (ATurn && r % 256 == 255) ATurn();
        const TErrRow &row = fShownRows[r];
        const TPIDEvent &e = row.Event;
        // Duration is shown in whole seconds, and the peak and threshold to three significant
        // digits.
        const QString cells[8] = {
            FormatDateTime(QStringLiteral("dd.mm.yy hh:nn:ss"), e.StartTime),
            FormatC("%.0f c", e.Duration),
            row.InstallationName + QLatin1Char('.') + row.TagName,
            TagRoleText(e.Series),
            EventKindText(e.Kind),
            FormatC("%.3g", e.Value),
            FormatC("%.3g", e.Threshold),
            SeverityText(e.Severity),
        };
        const QColor color = SeverityColor(e.Severity);
        for (int c = 0; c < 8; ++c) {
            auto *item = new QTableWidgetItem(cells[c]);
            item->setForeground(color);
            Grid->setItem(r, c, item);
        }
    }
}

// Asks the main window to show the selected event, widened by a quarter of its length on each
// side; it does nothing while a long command holds the progress.
void TErrorsController::NavigateToEvent()
{
    Guarded([this] {
        if (!fOnNavigate || !Grid || ProgressBusy()) return;
        const int row = Grid->currentRow();
        if (row < 0 || row >= fShownRows.size()) return;
        const TErrRow &r = fShownRows[row];
        // TDateTime is in days: an 8-minute event gets 2 minutes on each side, a 12-minute window.
        double margin = (r.Event.EndTime - r.Event.StartTime) / 4;
        // A zero, negative or NaN length uses one minute (1/1440 day) on each side.
        if (!(margin > 0)) margin = 1.0 / 1440.0;
        fOnNavigate(r.TagName, r.Event.StartTime - margin, r.Event.EndTime + margin);
    });
}

// Every exception of AAction is caught and logged with the tab's prefix; with no error-log
// callback it is dropped.
void TErrorsController::Guarded(const std::function<void()> &AAction)
{
    // Errors end here, in the error log: Qt lets nothing pass a slot.
    try {
        AAction();
    } catch (const EDatabaseError &e) {
        if (fOnLogError) fOnLogError(QStringLiteral("Ошибки: ") + e.Message);
    } catch (const std::exception &e) {
        if (fOnLogError) fOnLogError(QStringLiteral("Ошибки: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        if (fOnLogError) fOnLogError(QStringLiteral("Ошибки: ошибка поиска событий."));
    }
}

// fScannedTags and fTagsToScan keep their old values, but they are shown only while fCutShort is
// set.
void TErrorsController::Reset()
{
    fAllRows.clear();
    fShownRows.clear();
    fCutShort = false;
    FillGrid();
    if (SummaryLabel) SummaryLabel->setText(QStringLiteral("Отметьте теги и нажмите «Найти ошибки»."));
    if (TagList) TagList->clear();
}
