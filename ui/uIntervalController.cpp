/*
 * Drives the interval bar: the active time interval, a hover popup of the project's saved
 * intervals, and a step mode that windows the current object's setpoint jumps. Every interval
 * change goes through ApplyLoadingRule, which redraws from the loaded series or asks for a stretch
 * from the history store, and keeps the check box, caption and FromDB flag in step. The popup is
 * built on the first hover over the save button, filled from the project on each show, and hidden
 * by a 250 ms timer once the cursor leaves both the button and the popup. Step mode finds jumps in
 * "<object>.SV", pages through them and lets the newest one follow new data. Click handlers are
 * wired only by InstallHandlers and run inside Guarded, so an exception is logged rather than
 * reaching the event loop.
 */
#include "ui/uIntervalController.h"

#include "analysis/uPIDMetrics.h"
#include "model/uProjectData.h"
#include "model/uTextUtils.h"
#include "store/uDataLoader.h"
#include "store/uDatabase.h"
#include "ui/uPrompt.h"

#include <QScopeGuard>
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QEvent>
#include <QFrame>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>

namespace {

// Caption of every message box and question shown here.
const QString kTitle = QStringLiteral("Movrix");
// Seconds-level format for log lines, the saved-interval list and the date edits filled when a
// saved interval is applied.
const QString kShownFormat = QStringLiteral("dd.mm.yy hh:nn:ss");
// Shorter format without seconds, used only in the caption label.
const QString kCaptionFormat = QStringLiteral("dd.mm.yy hh:nn");
// One second as a fraction of a day; StepWindow adds it to the last sample time.
constexpr double kOneSecond = 1.0 / 86400.0;
// Most samples taken before a step into its window; the window also never reaches back past the
// previous step.
constexpr int kLeadMax = 10;

// All three text roles are set so the same call colours a check box, a button or a label.
void SetTextColor(QWidget *AWidget, const QColor &AColor)
{
    QPalette p = AWidget->palette();
    for (QPalette::ColorRole r : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        p.setColor(r, AColor);
    AWidget->setPalette(p);
}

void SetBold(QWidget *AWidget, bool ABold)
{
    QFont f = AWidget->font();
    f.setBold(ABold);
    AWidget->setFont(f);
}

// The flags leave out Qt::ItemIsEditable, so a cell stays read-only even if the table's edit
// triggers change.
QTableWidgetItem *ReadOnlyItem(const QString &AText)
{
    auto *item = new QTableWidgetItem(AText);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

} // namespace

TIntervalController::TIntervalController(QWidget *AOwner, TAppState *AAppState,
                                         const TIntervalBarControls &AControls, bool *AStepModeRef,
                                         int *AStepLeadRef, bool *AFromDBRef, TLogProc AOnLogInfo,
                                         TLogProc AOnLogWarning, TLogProc AOnLogError,
                                         TSimpleProc AOnRefresh, TSimpleProc AOnMarkDirty,
                                         TDateRangeProc AOnLoadInterval, TSimpleProc AOnLoadHistory,
                                         TSimpleProc AOnBeginBusy, TSimpleProc AOnEndBusy)
    : Owner(AOwner), AppState(AAppState), StartEdit(AControls.StartEdit), EndEdit(AControls.EndEdit),
      NameEdit(AControls.NameEdit), SaveButton(AControls.SaveButton),
      IntervalCheck(AControls.IntervalCheck), CaptionLabel(AControls.CaptionLabel),
      AutoSVCheck(AControls.AutoSVCheck), PrevButton(AControls.PrevButton),
      NextButton(AControls.NextButton), StepsLabel(AControls.StepsLabel), StepModeRef(AStepModeRef),
      StepLeadRef(AStepLeadRef), FromDBRef(AFromDBRef), OnLogInfo(std::move(AOnLogInfo)),
      OnLogWarning(std::move(AOnLogWarning)), OnLogError(std::move(AOnLogError)),
      OnRefresh(std::move(AOnRefresh)), OnMarkDirty(std::move(AOnMarkDirty)),
      OnLoadInterval(std::move(AOnLoadInterval)), OnLoadHistory(std::move(AOnLoadHistory)),
      OnBeginBusy(std::move(AOnBeginBusy)), OnEndBusy(std::move(AOnEndBusy))
{
    // Default prompt; it leaves AValue unchanged and returns false on Cancel. Rename calls it
    // through InputQuery, so another prompt can be put in its place.
    InputQuery = [](QWidget *AParent, const QString &ACaption, const QString &APrompt, QString &AValue) {
        bool ok = false;
        const QString text = QInputDialog::getText(AParent, ACaption, APrompt, QLineEdit::Normal, AValue, &ok);
        if (ok) AValue = text;
        return ok;
    };
    // Parented to the owner when there is one, else to the controller; the destructor deletes it
    // explicitly either way.
    PopupTimer = new QTimer(AOwner ? static_cast<QObject *>(AOwner) : this);
    // How often PopupTimerTick checks where the cursor is.
    PopupTimer->setInterval(250);
    // The timer starts only when the popup is shown and stops when it is hidden or found
    // invisible.
    connect(PopupTimer, &QTimer::timeout, this, [this] { PopupTimerTick(); });
}

TIntervalController::~TIntervalController()
{
    // Clears the flag first, so eventFilter no longer routes tooltips through AppShowHint.
    RemoveHintHook();
    delete PopupTimer;
    // The popup is created without a parent, so nothing else deletes it; its table and menu are
    // its children and go with it.
    delete PopupForm.data();
}

void TIntervalController::InstallHandlers()
{
    if (SaveButton) {
        // The clicked signal fires only on a user click, not on setChecked, so programmatic
        // changes elsewhere never re-enter these handlers.
        connect(SaveButton, &QAbstractButton::clicked, this, [this] { SaveIntervalToList(); });
        // The filter lets hovering the save button open the popup and lets its tooltip be placed
        // by AppShowHint.
        SaveButton->installEventFilter(this);
        fHintHook = true;
    }
    if (IntervalCheck)
        connect(IntervalCheck, &QAbstractButton::clicked, this, [this] { IntervalCheckChange(); });
    if (AutoSVCheck)
        connect(AutoSVCheck, &QAbstractButton::clicked, this, [this] { AutoSVCheckChange(); });
    if (PrevButton) connect(PrevButton, &QAbstractButton::clicked, this, [this] { PrevStepClick(); });
    if (NextButton) connect(NextButton, &QAbstractButton::clicked, this, [this] { NextStepClick(); });
}

void TIntervalController::RemoveHintHook() { fHintHook = false; }

// An Enter event on the save button or on the popup's table (re)opens and refills the popup. A
// tooltip event on the save button is consumed when AppShowHint shows it; everything else goes on
// to the default handling.
bool TIntervalController::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    if (AWatched == SaveButton || (ListView && AWatched == ListView)) {
        if (AEvent->type() == QEvent::Enter) StarMouseEnter();
        if (AWatched == SaveButton && fHintHook && AppShowHint(AWatched, AEvent)) return true;
    }
    return QObject::eventFilter(AWatched, AEvent);
}

// ---- plumbing ---------------------------------------------------------------------------------

void TIntervalController::Log(const TLogProc &AProc, const QString &AText) const
{
    // An unset callback makes logging a no-op.
    if (AProc) AProc(AText);
}

template <class F> void TIntervalController::Guarded(F ABody)
{
    // Handlers run from Qt's event loop, which must see no exception.
    try {
        // Everything a handler does, including nested calls to other Guarded bodies, runs inside
        // this try.
        ABody();
    } catch (const std::exception &e) {
        Log(OnLogError, QString::fromUtf8(e.what()));
    } catch (...) {
        Log(OnLogError, QStringLiteral("Неизвестная ошибка"));
    }
}

TActiveInterval &TIntervalController::Interval()
{
    // Without an app state or its interval reference, reads and writes go to fSpareInterval, so
    // callers always get a valid reference.
    return AppState && AppState->ActiveIntervalRef ? *AppState->ActiveIntervalRef : fSpareInterval;
}

bool TIntervalController::StoreUsable() const
{
    // Loading from the store needs an opened database and a project with at least one
    // installation.
    return HistoryDB && HistoryDB->Opened() && CurrentProject && !CurrentProject->Installations.empty();
}

void TIntervalController::RedrawFromMemory()
{
    // Order kept: refresh first, then mark the view dirty.
    if (OnRefresh) OnRefresh();
    if (OnMarkDirty) OnMarkDirty();
}

// Returns the first loaded series whose name matches by SameTextLatin, or null when there is none
// or nothing is loaded.
const TLoadedSeries *TIntervalController::FindSeries(const QString &AName) const
{
    if (!AppState || !AppState->SeriesRef) return nullptr;
    for (const TLoadedSeries &s : *AppState->SeriesRef)
        if (SameTextLatin(s.Name, AName)) return &s;
    return nullptr;
}

namespace {
int SampleCount(const TLoadedSeries &S)
{
    // The usable length is the smallest of Count (negative treated as 0) and the two array sizes,
    // so indexes below it are valid in both Times and Values. Example: Count 100, 98 times and 100
    // values give 98.
    return int(std::min<qsizetype>({qsizetype(std::max(S.Count, 0)), S.Times.size(), S.Values.size()}));
}
} // namespace

TDateTime TIntervalController::EarliestLoadedTime() const
{
    // Takes each series' first sample as its earliest, so it relies on times in ascending order.
    // It returns 0 when nothing is loaded, and ApplyLoadingRule treats 0 as no data.
    TDateTime r = 0;
    bool any = false;
    if (!AppState || !AppState->SeriesRef) return 0;
    for (const TLoadedSeries &s : *AppState->SeriesRef) {
        if (SampleCount(s) < 1) continue;
        if (!any || s.Times[0] < r) r = s.Times[0];
        any = true;
    }
    return r;
}

TDateTime TIntervalController::LatestLoadedTime() const
{
    // The mirror of EarliestLoadedTime: the greatest last sample time, or 0 when no series has
    // samples.
    TDateTime r = 0;
    bool any = false;
    if (!AppState || !AppState->SeriesRef) return 0;
    for (const TLoadedSeries &s : *AppState->SeriesRef) {
        const int n = SampleCount(s);
        if (n < 1) continue;
        if (!any || s.Times[n - 1] > r) r = s.Times[n - 1];
        any = true;
    }
    return r;
}

int TIntervalController::PointsInInterval(TDateTime AFrom, TDateTime ATo) const
{
    // Counts samples of the current tag's ".PV" series within the inclusive range. With no tag, or
    // no such series, the first loaded series is counted instead; with nothing loaded the count is
    // 0.
    if (!AppState || !AppState->SeriesRef || AppState->SeriesRef->isEmpty()) return 0;
    const QString tag = AppState->GetCurrentTag();
    const TLoadedSeries *s = tag.isEmpty() ? nullptr : FindSeries(tag + QStringLiteral(".PV"));
    if (!s) s = &AppState->SeriesRef->first();
    const int n = SampleCount(*s);
    int count = 0;
    for (int i = 0; i < n; ++i)
        if (s->Times[i] >= AFrom && s->Times[i] <= ATo) ++count;
    return count;
}

// ---- the interval -----------------------------------------------------------------------------

void TIntervalController::ApplyLoadingRule(TDateTime AStart, TDateTime AEnd)
{
    // Three outcomes. Memory covers the interval: it starts at or before AStart, and, if it came
    // from the store, it also ends at or after AEnd; then the view is redrawn. Otherwise a usable
    // store loads the interval. Otherwise whatever is loaded is redrawn. Example: memory from the
    // store spans 08:00–09:30 and 09:00–10:00 is asked, so the store is asked again. Nothing
    // loaded and no store means nothing happens.
    const bool loaded = AppState && AppState->DataLoaded();
    const TDateTime earliest = EarliestLoadedTime();
    // A stretch loaded from the store for another interval covers only its own range.
    const bool covered = loaded && earliest > 0 && earliest <= AStart &&
                         (!FromDB() || LatestLoadedTime() >= AEnd);
    if (covered) {
        RedrawFromMemory();
    } else if (StoreUsable()) {
        // The flag is set before the load callback so the loaded stretch counts as a store stretch
        // in later coverage checks.
        SetFromDB(true);
        if (OnLoadInterval) OnLoadInterval(AStart, AEnd);
    } else if (loaded) {
        RedrawFromMemory();
    }
}

void TIntervalController::StepModeOff()
{
    if (AutoSVCheck) {
        // The check is cleared with its signals blocked, so unchecking emits nothing.
        const QSignalBlocker block(AutoSVCheck);
        AutoSVCheck->setChecked(false);
    }
    SetStepMode(false);
    // A lead of 0 means no step window is shown.
    SetStepLead(0);
    if (PrevButton) PrevButton->setEnabled(false);
    if (NextButton) NextButton->setEnabled(false);
    UpdateStepStatus();
}

// Leaves step mode and forgets the found steps, then marks the interval inactive and the data as
// not from the store. It reloads and redraws nothing.
void TIntervalController::SwitchOff()
{
    if (StepMode()) StepModeOff();
    Steps.clear();
    StepIndex = -1;
    StepsObject.clear();
    UpdateStepStatus();
    Interval().Active = false;
    Interval().FollowsNewest = false;
    SetFromDB(false);
    if (IntervalCheck) {
        const QSignalBlocker block(IntervalCheck);
        IntervalCheck->setChecked(false);
    }
    IntervalCaption();
}

void TIntervalController::SetInterval(const QString &AName, TDateTime AFrom, TDateTime ATo)
{
    // The negated comparison also rejects equal times and a NaN on either side.
    if (!(ATo > AFrom)) {
        ShowMessage(Owner, kTitle, QStringLiteral("Конец интервала должен быть позже начала!"));
        return;
    }
    Guarded([&] {
        if (OnBeginBusy) OnBeginBusy();
        // The busy state ends however the block is left.
        const auto busy = qScopeGuard([this] {
            if (OnEndBusy) OnEndBusy();
        });
        // Step mode is left first, so its window cannot replace the interval set below.
        if (StepMode()) StepModeOff();
        TActiveInterval &iv = Interval();
        iv.Active = true;
        iv.StartTime = AFrom;
        iv.EndTime = ATo;
        iv.Name = AName;
        iv.FollowsNewest = false;
        if (IntervalCheck) {
            // The box is ticked without signals, so IntervalCheckChange does not re-read the date
            // edits.
            const QSignalBlocker block(IntervalCheck);
            IntervalCheck->setChecked(true);
        }
        // The caption is updated before loading, so it shows the new range even if the load is
        // slow or fails.
        IntervalCaption();
        ApplyLoadingRule(AFrom, ATo);
        Log(OnLogInfo, QStringLiteral("Интервал: ") + FormatDateTime(kShownFormat, AFrom) +
                           QStringLiteral(" — ") + FormatDateTime(kShownFormat, ATo));
    });
}

void TIntervalController::IntervalCaption()
{
    const TActiveInterval &iv = Interval();
    if (IntervalCheck) {
        SetTextColor(IntervalCheck, iv.Active ? QColor(51, 204, 51) : QColor(170, 170, 170));
        SetBold(IntervalCheck, iv.Active);
    }
    if (!CaptionLabel) return;
    if (!iv.Active) {
        CaptionLabel->setText(QStringLiteral("интервал не задан"));
        SetTextColor(CaptionLabel, QColor(128, 128, 128));
        return;
    }
    QString text;
    if (!iv.Name.isEmpty()) text = iv.Name + QStringLiteral("  ");
    const TDurationFields d = SplitDuration(iv.EndTime - iv.StartTime);
    text += FormatDateTime(kCaptionFormat, iv.StartTime) + QStringLiteral(" — ") +
            FormatDateTime(kCaptionFormat, iv.EndTime) +
            QStringLiteral("  (Δ%1ч%2м)").arg(d.Hours).arg(d.Minutes);
    CaptionLabel->setText(text);
    SetTextColor(CaptionLabel, Qt::black);
}

void TIntervalController::IntervalCheckChange()
{
    Guarded([&] {
        if (!IntervalCheck) return;
        TActiveInterval &iv = Interval();
        if (IntervalCheck->isChecked()) {
            // ParseDateTime's 0 is taken as "could not parse" by the check below.
            const TDateTime s = StartEdit ? TDataLoader::ParseDateTime(TrimCtl(StartEdit->text())) : 0;
            const TDateTime e = EndEdit ? TDataLoader::ParseDateTime(TrimCtl(EndEdit->text())) : 0;
            // Any bad input leaves the interval untouched and unticks the box again, so the box
            // never shows an interval that was not applied.
            if (s == 0 || e == 0 || !(s < e)) {
                ShowMessage(Owner, kTitle,
                            QStringLiteral("Задайте корректные даты интервала (Начало раньше Конца)."));
                const QSignalBlocker block(IntervalCheck);
                IntervalCheck->setChecked(false);
                return;
            }
            if (StepMode()) StepModeOff();
            iv.Active = true;
            iv.StartTime = s;
            iv.EndTime = e;
            // The name comes from the name edit after CleanTypedText; with no edit the interval
            // has no name.
            iv.Name = NameEdit ? CleanTypedText(NameEdit->text()) : QString();
            iv.FollowsNewest = false;
            IntervalCaption();
            ApplyLoadingRule(s, e);
        } else {
            iv.Active = false;
            IntervalCaption();
            // Turning the interval off after a store load brings back the full history: FromDB is
            // cleared first, then the history load runs, then the redraw. Without a store stretch
            // only the redraw runs.
            if (FromDB() && StoreUsable()) {
                SetFromDB(false);
                if (OnLoadHistory) OnLoadHistory();
                RedrawFromMemory();
            } else if (AppState && AppState->DataLoaded()) {
                RedrawFromMemory();
            }
        }
    });
}

void TIntervalController::SaveIntervalToList()
{
    Guarded([&] {
        const TActiveInterval &iv = Interval();
        TDateTime s = 0, e = 0;
        // Prefers the active interval. Only when it is off or empty are the date edits parsed.
        if (iv.Active && iv.EndTime > iv.StartTime) {
            s = iv.StartTime;
            e = iv.EndTime;
        } else {
            s = StartEdit ? TDataLoader::ParseDateTime(TrimCtl(StartEdit->text())) : 0;
            e = EndEdit ? TDataLoader::ParseDateTime(TrimCtl(EndEdit->text())) : 0;
        }
        if (s == 0 || e == 0 || !(s < e)) {
            ShowMessage(Owner, kTitle,
                        QStringLiteral("Сначала задайте корректный интервал (выделением, вводом или применением)."));
            return;
        }
        QString name = NameEdit ? CleanTypedText(NameEdit->text()) : QString();
        // An empty name becomes "Интервал" plus the start as day, month and time.
        if (name.isEmpty()) name = QStringLiteral("Интервал ") + FormatDateTime(QStringLiteral("dd.mm hh:nn"), s);
        // Without a project the interval is dropped without a message, after the checks above have
        // passed.
        if (!CurrentProject) return;
        CurrentProject->AddInterval(name, s, e);
        // The popup list is refreshed only if it has been built.
        FillSavedIntervalList();
        Log(OnLogInfo, QStringLiteral("Интервал сохранён в список: ") + name +
                           QStringLiteral(". Не забудьте сохранить проект."));
    });
}

// ---- saved-interval popup ---------------------------------------------------------------------

void TIntervalController::BuildSavedIntervalsPopup()
{
    // A frameless tool window that stays on top and never takes focus, so hovering the save button
    // does not pull focus away from the edits.
    auto *form = new QFrame(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                         Qt::WindowDoesNotAcceptFocus);
    // Showing the popup does not activate it, in keeping with the no-focus flag.
    form->setAttribute(Qt::WA_ShowWithoutActivating);
    form->setFrameStyle(QFrame::Box | QFrame::Plain);
    form->setLineWidth(1);
    QPalette pal = form->palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    form->setPalette(pal);
    form->setAutoFillBackground(true);
    // Fixed size; each side gets 1 px of the box frame and the layout margin.
    form->resize(616 + 2, 136 + 2);
    auto *layout = new QVBoxLayout(form);
    layout->setContentsMargins(1, 1, 1, 1);

    // Columns: name, start, end, duration and number of loaded points.
    ListView = new QTableWidget(0, 5, form);
    ListView->setHorizontalHeaderLabels({QStringLiteral("Имя"), QStringLiteral("Начало"),
                                         QStringLiteral("Конец"), QStringLiteral("Длительность"),
                                         QStringLiteral("Точек")});
    const int widths[5] = {170, 128, 128, 100, 70};
    for (int c = 0; c < 5; ++c) ListView->setColumnWidth(c, widths[c]);
    ListView->verticalHeader()->hide();
    // Rows get a fixed height of the font height plus 6 px.
    ListView->verticalHeader()->setDefaultSectionSize(ListView->fontMetrics().height() + 6);
    ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView->setShowGrid(true);
    ListView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ListView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette lp = ListView->palette();
    // The popup never has focus, so the inactive highlight is copied from the active one to keep
    // the selected row visibly marked.
    lp.setColor(QPalette::Inactive, QPalette::Highlight, lp.color(QPalette::Active, QPalette::Highlight));
    lp.setColor(QPalette::Inactive, QPalette::HighlightedText,
                lp.color(QPalette::Active, QPalette::HighlightedText));
    ListView->setPalette(lp);
    layout->addWidget(ListView);
    // A double click runs the same path as the "Применить" menu item.
    connect(ListView, &QTableWidget::cellDoubleClicked, this, [this] { ListDblClick(); });
    // The filter makes entering the table refill the list as well.
    ListView->installEventFilter(this);

    // The menu is a child of the popup, so it is deleted with it.
    ListMenu = new QMenu(form);
    connect(ListMenu->addAction(QStringLiteral("Применить")), &QAction::triggered, this,
            [this] { ApplySavedIntervalClick(); });
    connect(ListMenu->addAction(QStringLiteral("Переименовать…")), &QAction::triggered, this,
            [this] { RenameSavedIntervalClick(); });
    ListMenu->addSeparator();
    connect(ListMenu->addAction(QStringLiteral("Удалить")), &QAction::triggered, this,
            [this] { DeleteSavedIntervalClick(); });
    ListView->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu opens at the click point, mapped from the table's viewport to screen coordinates.
    connect(ListView, &QWidget::customContextMenuRequested, this, [this](const QPoint &APos) {
        ListMenu->popup(ListView->viewport()->mapToGlobal(APos));
    });
    form->hide();
    PopupForm = form;
}

void TIntervalController::StarMouseEnter()
{
    Guarded([&] { ShowSavedIntervals(); });
}

void TIntervalController::ShowSavedIntervals()
{
    // The popup is built only on first use, so ListView and ListMenu stay null until then.
    if (!PopupForm) BuildSavedIntervalsPopup();
    // Refilled on each show, so the point counts match the series loaded at that moment.
    FillSavedIntervalList();
    // Placed 2 px below the save button's lower-left corner.
    if (SaveButton) PopupForm->move(SaveButton->mapToGlobal(QPoint(0, SaveButton->height())) + QPoint(0, 2));
    PopupForm->show();
    PopupTimer->start();
}

void TIntervalController::HideSavedIntervals()
{
    PopupTimer->stop();
    if (PopupForm) PopupForm->hide();
}

void TIntervalController::PopupTimerTick()
{
    Guarded([&] {
        // Once the popup is hidden by other means, the timer stops itself.
        if (!PopupForm || !PopupForm->isVisible()) {
            PopupTimer->stop();
            return;
        }
        // The list's menu may reach past the popup; choosing from it must not lose the list.
        if (ListMenu && ListMenu->isVisible()) return;
        const QPoint p = QCursor::pos();
        bool overStar = false;
        if (SaveButton) {
            const QPoint tl = SaveButton->mapToGlobal(QPoint(0, 0));
            // The checks include the right and bottom edges, one pixel past the widget's width and
            // height.
            overStar = p.x() >= tl.x() && p.x() <= tl.x() + SaveButton->width() && p.y() >= tl.y() &&
                       p.y() <= tl.y() + SaveButton->height();
        }
        const QRect g = PopupForm->frameGeometry();
        const bool overPopup = p.x() >= g.left() && p.x() <= g.left() + g.width() && p.y() >= g.top() &&
                               p.y() <= g.top() + g.height();
        // The popup hides only when the cursor is over neither the button nor the popup at a tick.
        if (!overStar && !overPopup) HideSavedIntervals();
    });
}

void TIntervalController::FillSavedIntervalList()
{
    if (!ListView) return;
    // Updates are held off while all rows are rebuilt, so the table repaints once.
    ListView->setUpdatesEnabled(false);
    ListView->setRowCount(0);
    if (CurrentProject) {
        const auto &list = CurrentProject->Intervals;
        ListView->setRowCount(int(list.size()));
        for (int i = 0; i < int(list.size()); ++i) {
            const TSavedInterval &si = *list[size_t(i)];
            // The duration is clamped to 0, so a saved interval with its end before its start
            // shows 0:00:00.
            const TDurationFields d = SplitDuration(std::max(0.0, si.EndTime - si.StartTime));
            QTableWidgetItem *nameItem = ReadOnlyItem(si.Name);
            // Column 0 keeps the row's index in the project list; SelectedSavedIndex reads it
            // back.
            nameItem->setData(Qt::UserRole, i);
            ListView->setItem(i, 0, nameItem);
            ListView->setItem(i, 1, ReadOnlyItem(FormatDateTime(kShownFormat, si.StartTime)));
            ListView->setItem(i, 2, ReadOnlyItem(FormatDateTime(kShownFormat, si.EndTime)));
            // Hours unpadded, minutes and seconds padded to two digits; fields 1, 5 and 9 give
            // "1:05:09".
            ListView->setItem(i, 3, ReadOnlyItem(QStringLiteral("%1:%2:%3")
                                                     .arg(d.Hours)
                                                     .arg(d.Minutes, 2, 10, QLatin1Char('0'))
                                                     .arg(d.Seconds, 2, 10, QLatin1Char('0'))));
            ListView->setItem(i, 4, ReadOnlyItem(QString::number(PointsInInterval(si.StartTime, si.EndTime))));
        }
    }
    ListView->setUpdatesEnabled(true);
}

// Maps the selected row to an index in the project's list through column 0's stored index. It
// returns -1 when there is no table, project or selection, or when the index is outside the list.
int TIntervalController::SelectedSavedIndex() const
{
    if (!ListView || !CurrentProject) return -1;
    const QList<QTableWidgetItem *> sel = ListView->selectedItems();
    if (sel.isEmpty()) return -1;
    const QTableWidgetItem *item = ListView->item(sel.first()->row(), 0);
    if (!item) return -1;
    const int index = item->data(Qt::UserRole).toInt();
    return index >= 0 && index < int(CurrentProject->Intervals.size()) ? index : -1;
}

void TIntervalController::ListDblClick() { ApplySavedIntervalClick(); }

void TIntervalController::ApplySavedIntervalClick()
{
    Guarded([&] {
        const int index = SelectedSavedIndex();
        if (index < 0) return;
        // Copied by value before SetInterval runs its callbacks.
        const TSavedInterval si = *CurrentProject->Intervals[size_t(index)];
        // The edits are filled first, so the bar shows the applied range and the name.
        if (NameEdit) NameEdit->setText(si.Name);
        if (StartEdit) StartEdit->setText(FormatDateTime(kShownFormat, si.StartTime));
        if (EndEdit) EndEdit->setText(FormatDateTime(kShownFormat, si.EndTime));
        // SetInterval rejects an end not after the start with a message; the popup is hidden
        // either way.
        SetInterval(si.Name, si.StartTime, si.EndTime);
        HideSavedIntervals();
    });
}

void TIntervalController::RenameSavedIntervalClick()
{
    Guarded([&] {
        const int index = SelectedSavedIndex();
        if (index < 0) return;
        QString name = CurrentProject->Intervals[size_t(index)]->Name;
        // The prompt is modal, and a Cancel leaves the name unchanged.
        if (!InputQuery || !InputQuery(Owner, QStringLiteral("Переименовать интервал"),
                                       QStringLiteral("Новое имя:"), name))
            return;
        // The project may have changed while the prompt was open.
        if (!CurrentProject || index >= int(CurrentProject->Intervals.size())) return;
        // The entered name passes through CleanTypedText before it is stored.
        CurrentProject->Intervals[size_t(index)]->Name = CleanTypedText(name);
        FillSavedIntervalList();
        Log(OnLogInfo, QStringLiteral("Интервал переименован. Не забудьте сохранить проект."));
    });
}

void TIntervalController::DeleteSavedIntervalClick()
{
    Guarded([&] {
        const int index = SelectedSavedIndex();
        if (index < 0) return;
        // Only an explicit Yes deletes the interval.
        if (AskQuestion(Owner, kTitle, QStringLiteral("Удалить выбранный интервал из списка?"),
                        QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
            return;
        // The index is checked again, since the list may have changed while the question was open.
        if (!CurrentProject || index >= int(CurrentProject->Intervals.size())) return;
        CurrentProject->DeleteInterval(index);
        FillSavedIntervalList();
        Log(OnLogInfo, QStringLiteral("Интервал удалён из списка. Не забудьте сохранить проект."));
    });
}

bool TIntervalController::AppShowHint(QObject *AWatched, QEvent *AEvent)
{
    // Handles only tooltip events of the save button that have text; otherwise it returns false
    // and the event goes on to the default handling.
    if (!SaveButton || AWatched != SaveButton || AEvent->type() != QEvent::ToolTip) return false;
    const QString text = SaveButton->toolTip();
    if (text.isEmpty()) return false;
    const QPoint star = SaveButton->mapToGlobal(QPoint(0, 0));
    QToolTip::showText(star, text, SaveButton);
    // Above the star, clear of the saved-interval popup below it.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() != QLatin1String("qtooltip_label") || !w->isVisible()) continue;
        w->move(star.x(), star.y() - w->height() - 4);
    }
    // True makes eventFilter consume the event, so Qt does not place the tooltip again.
    return true;
}

// ---- setpoint-step window ---------------------------------------------------------------------

void TIntervalController::FindObjectSteps()
{
    // Every result is cleared first, so an empty tag, a missing ".SV" series or fewer than two
    // samples all end with no steps.
    Steps.clear();
    fStepTimes.clear();
    fStepsCount = 0;
    fStepsFirstTime = 0;
    StepsObject = AppState ? AppState->GetCurrentTag() : QString();
    if (StepsObject.isEmpty()) return;
    const TLoadedSeries *sv = FindSeries(StepsObject + QStringLiteral(".SV"));
    if (!sv) return;
    const int n = SampleCount(*sv);
    // The sample count and first time are recorded before the early returns; StepsStale compares
    // against them.
    fStepsCount = n;
    fStepsFirstTime = n > 0 ? sv->Times[0] : 0;
    if (n < 2) return;
    // A step is a change of at least 5 % of RobustRange between neighbouring samples. Example: a
    // range of 40 gives 2, so values 50, 50, 53, 53 give one step at index 2.
    const double threshold = 0.05 * RobustRange(sv->Values, n);
    // A flat series gives a threshold below 1e-9, and a NaN range fails the test too; both leave
    // no steps.
    if (!(threshold >= 1e-9)) return;
    for (int j = 1; j < n; ++j)
        if (std::fabs(sv->Values[j] - sv->Values[j - 1]) >= threshold) {
            Steps.append(j);
            fStepTimes.append(sv->Times[j]);
        }
}

bool TIntervalController::StepsStale() const
{
    // Trimming shifts every index; new samples may hold new steps.
    const TLoadedSeries *sv = FindSeries(StepsObject + QStringLiteral(".SV"));
    const int n = sv ? SampleCount(*sv) : 0;
    // A different sample count, or a different first time after trimming, means the stored indexes
    // no longer match the series.
    if (n != fStepsCount) return true;
    return n > 0 && sv->Times[0] != fStepsFirstTime;
}

void TIntervalController::StepWindow()
{
    const int i = StepIndex;
    const int last = int(Steps.size()) - 1;
    TActiveInterval &iv = Interval();
    // An index outside the found steps switches the window off rather than leaving the old one.
    if (Steps.isEmpty() || i < 0 || i > last) {
        iv.Active = false;
        iv.FollowsNewest = false;
        SetStepLead(0);
        UpdateStepStatus();
        return;
    }
    const TLoadedSeries *sv = FindSeries(StepsObject + QStringLiteral(".SV"));
    if (!sv) return;
    const int c = Steps[i];
    const int n = SampleCount(*sv);
    // The series is shorter than the stored step index, so the current interval is left as it is.
    if (c > n - 1) return;
    const int previous = i > 0 ? Steps[i - 1] : 0;
    // Example with steps 30, 35 and 80: step 35 starts at max(25, 30, 0) = 30, a lead of 5; step
    // 30 starts at max(20, 0, 0) = 20, a lead of 10.
    const int s = std::max({c - kLeadMax, previous, 0});
    SetStepLead(c - s);
    const TDateTime start = sv->Times[s];
    TDateTime end;
    if (i == last) {
        // The last step's window runs one second past the newest sample, so that sample falls
        // inside it.
        end = sv->Times[n - 1] + kOneSecond;
    } else {
        const int m = std::min(Steps[i + 1], n - 1);
        // Other windows end at the sample just before the next step, so the next jump stays out.
        // Example: next step 80 ends the window at sample 79. The next step is clamped to n - 1,
        // and when that is not past c the window ends at sample m itself.
        end = c < m ? sv->Times[m - 1] : sv->Times[m];
    }
    iv.Active = true;
    iv.StartTime = start;
    iv.EndTime = end;
    // Only the last step's window follows new data; FollowNewestStep keeps it there.
    iv.FollowsNewest = i == last;
    iv.Name = (i == last ? QStringLiteral("Переход %1/%2 (Действующий)") : QStringLiteral("Переход %1/%2"))
                  .arg(i + 1)
                  .arg(Steps.size());
    IntervalCaption();
    UpdateStepStatus();
    // The redraw runs only when data is loaded.
    if (AppState && AppState->DataLoaded()) RedrawFromMemory();
}

void TIntervalController::UpdateStepStatus()
{
    if (!StepsLabel) return;
    bool prev = false, next = false;
    if (!StepMode()) {
        StepsLabel->setText(QStringLiteral("режим выключен"));
        SetTextColor(StepsLabel, QColor(128, 128, 128));
    } else if (Steps.isEmpty()) {
        StepsLabel->setText(QStringLiteral("скачки не найдены"));
        SetTextColor(StepsLabel, QColor(128, 128, 128));
    } else {
        StepsLabel->setText(QStringLiteral("переход %1 из %2  (%3)")
                                .arg(StepIndex + 1)
                                .arg(Steps.size())
                                .arg(StepsObject));
        SetTextColor(StepsLabel, Qt::black);
        // Prev and Next are enabled only while there is a step in that direction.
        prev = StepIndex > 0;
        next = StepIndex < int(Steps.size()) - 1;
    }
    if (PrevButton) PrevButton->setEnabled(prev);
    if (NextButton) NextButton->setEnabled(next);
}

void TIntervalController::AutoSVCheckChange()
{
    Guarded([&] {
        // Without storage for the step-mode flag the check box does nothing.
        if (!StepModeRef) return;
        const bool on = AutoSVCheck && AutoSVCheck->isChecked();
        SetStepMode(on);
        if (on) {
            FindObjectSteps();
            if (!Steps.isEmpty()) {
                // Step mode opens on the newest step.
                StepIndex = int(Steps.size()) - 1;
                if (IntervalCheck && IntervalCheck->isChecked()) {
                    // The interval box is unticked without signals, since the step window takes
                    // over the interval.
                    const QSignalBlocker block(IntervalCheck);
                    IntervalCheck->setChecked(false);
                }
                StepWindow();
            } else {
                Log(OnLogWarning, QStringLiteral("Окно от скачка: у выбранного объекта не найдено скачков SV "
                                                 "(выберите объект на «Обзоре» и убедитесь, что SV меняется)."));
                if (PrevButton) PrevButton->setEnabled(false);
                if (NextButton) NextButton->setEnabled(false);
                UpdateStepStatus();
            }
        } else {
            if (PrevButton) PrevButton->setEnabled(false);
            if (NextButton) NextButton->setEnabled(false);
            // Leaving step mode clears the interval and its name and redraws. It loads nothing and
            // touches no manual interval.
            TActiveInterval &iv = Interval();
            iv.Active = false;
            iv.Name.clear();
            iv.FollowsNewest = false;
            SetStepLead(0);
            IntervalCaption();
            UpdateStepStatus();
            if (AppState && AppState->DataLoaded()) RedrawFromMemory();
        }
    });
}

void TIntervalController::PageSteps(bool APrev)
{
    if (!StepMode()) return;
    const QString current = AppState ? AppState->GetCurrentTag() : QString();
    // When another object is current, its steps are found again and paging starts from the end
    // that matches the direction.
    if (!SameTextLatin(current, StepsObject)) {
        FindObjectSteps();
        StepIndex = APrev ? int(Steps.size()) - 1 : 0;
    } else if (StepsStale()) {
        // The old indexes point at other samples now: find the shown step again by its time.
        const bool wasShown = StepIndex >= 0 && StepIndex < fStepTimes.size();
        // The time of the step shown before the rescan.
        const TDateTime shown = wasShown ? fStepTimes[StepIndex] : 0;
        FindObjectSteps();
        if (!wasShown) {
            StepIndex = APrev ? int(Steps.size()) - 1 : 0;
        } else {
            StepIndex = int(Steps.size()) - 1;
            // The first new step at or after the shown time becomes current, or the last step when
            // none is. Example: shown 10:05 and new steps 09:00, 10:05, 11:00 pick 10:05, and Next
            // then moves to 11:00.
            for (int k = 0; k < fStepTimes.size(); ++k)
                if (fStepTimes[k] >= shown) {
                    StepIndex = k;
                    break;
                }
        }
    }
    if (Steps.isEmpty()) {
        UpdateStepStatus();
        return;
    }
    // The index then moves one step, staying within the found steps.
    if (APrev && StepIndex > 0) --StepIndex;
    if (!APrev && StepIndex < int(Steps.size()) - 1) ++StepIndex;
    StepWindow();
}

void TIntervalController::PrevStepClick()
{
    Guarded([&] { PageSteps(true); });
}

void TIntervalController::NextStepClick()
{
    Guarded([&] { PageSteps(false); });
}

void TIntervalController::FollowNewestStep()
{
    Guarded([&] {
        if (!StepMode()) return;
        if (!AppState || AppState->GetCurrentTag().isEmpty()) return;
        // Acts only when no steps are known or the newest is shown, so a window paged back is left
        // alone.
        if (!Steps.isEmpty() && StepIndex != int(Steps.size()) - 1) return;
        // Steps are always found again here, so new samples can add a newer step to jump to.
        FindObjectSteps();
        if (!Steps.isEmpty()) {
            StepIndex = int(Steps.size()) - 1;
            StepWindow();
        } else {
            UpdateStepStatus();
        }
    });
}
