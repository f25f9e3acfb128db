#include "ui/uProgress.h"
#include "model/uUserInput.h"
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QProgressDialog>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <climits>
#include <exception>

namespace {

TProgress *g_current = nullptr;
std::function<void(TProgress &)> g_updateHook;
std::function<void()> g_startHook;
std::function<void()> g_endHook;
std::function<void()> g_closeRequestHook;

constexpr int kBarSteps = 1000;

// Installed on the application while a progress runs: what goes to the windows behind it is
// dropped, what goes to its own dialog reaches it.
TUserInputGuard *g_inputGuard = nullptr;

// The dialog shows no close button: "Отмена" (and Esc) stop the work where that loses nothing.
// A close request that still comes (a logout closes every window, this modal one first) is
// meant for the program: what can stop is cancelled, and the window closes after the work.
class TProgressDialog : public QProgressDialog {
public:
    TProgressDialog(QWidget *AOwner, bool ACanCancel) : QProgressDialog(AOwner), fCanCancel(ACanCancel) {}

protected:
    void closeEvent(QCloseEvent *AEvent) override
    {
        AEvent->ignore();
        if (fCanCancel) emit canceled();
        if (g_closeRequestHook) g_closeRequestHook();
    }
    // Esc: the same as "Отмена" when there is one.
    void reject() override
    {
        if (fCanCancel) emit canceled();
    }

private:
    bool fCanCancel;
};

}  // namespace

TProgress::TTiming TProgress::Timing;

TProgress::TProgress(QWidget *AOwner, const QString &ATitle, bool ACanCancel, qint64 AMaximum)
    : fBehind(QApplication::activeModalWidget()), fMaximum(std::max<qint64>(AMaximum, 0)), fCanCancel(ACanCancel),
      fOuter(g_current)
{
    auto *dlg = new TProgressDialog(AOwner, ACanCancel);
    fDialog = dlg;
    dlg->setWindowTitle(ATitle);
    dlg->setWindowModality(Qt::ApplicationModal);
    dlg->setAutoReset(false);
    dlg->setAutoClose(false);
    // Shown by Update only: the dialog's own estimate would show it at unpredictable times.
    dlg->setMinimumDuration(INT_MAX);
    dlg->setMinimumWidth(420);
    if (ACanCancel) dlg->setCancelButtonText(QStringLiteral("Отмена"));
    else dlg->setCancelButton(nullptr);
    dlg->setWindowFlag(Qt::WindowCloseButtonHint, false);
    dlg->setRange(0, fMaximum > 0 ? kBarSteps : 0);
    dlg->setValue(0);
    dlg->hide();
    QObject::connect(dlg, &QProgressDialog::canceled, [this] {
        if (fCanCancel) fCancelled = true;
    });
    g_current = this;
    fClock.start();
    if (!fOuter && !g_inputGuard && QCoreApplication::instance()) {
        g_inputGuard = new TUserInputGuard([](QObject *AReceiver) { return TProgress::InputReaches(AReceiver); });
    }
    if (!fOuter && g_startHook) {
        try {
            g_startHook();
        } catch (...) {
        }
    }
}

TProgress::~TProgress()
{
    if (!fOuter && g_inputGuard) {
        // Input that came since the last turn is taken from the queue and dropped now: left
        // there, it would reach the windows once the work is over.
        if (!std::uncaught_exceptions()) g_inputGuard->DropQueued();
        delete g_inputGuard;   // removes itself from the application
        g_inputGuard = nullptr;
    }
    g_current = fOuter;
    if (fCursorSet) QApplication::restoreOverrideCursor();
    delete fDialog.data();
    if (!g_current && g_endHook) {
        try {
            g_endHook();
        } catch (...) {
        }
    }
}

void TProgress::SetMaximum(qint64 AMaximum)
{
    fMaximum = std::max<qint64>(AMaximum, 0);
}

bool TProgress::Step(qint64 AValue, const QString &AText)
{
    fText = AText;
    return Step(AValue);
}

bool TProgress::Step(qint64 AValue)
{
    fValue = AValue;
    return Tick();
}

bool TProgress::Tick()
{
    if (fCancelled) return false;
    // The turn comes before the piece that would carry the stretch past TurnMs, not after it.
    const qint64 now = fClock.nsecsElapsed() / 1000;
    const qint64 piece = now - fLastTickUs;
    fLastTickUs = now;
    if (now - fLastTurnUs + piece >= qint64(Timing.TurnMs) * 1000) Update();
    return !fCancelled;
}

bool TProgress::Flush()
{
    if (!fCancelled) Update();
    return !fCancelled;
}

void TProgress::Cancel()
{
    if (fCanCancel) fCancelled = true;
}

QProgressDialog *TProgress::Dialog() const
{
    return fDialog.data();
}

bool TProgress::Shown() const
{
    return fDialog && fDialog->isVisible();
}

void TProgress::Update()
{
    // A turn of the event loop may come back here through a timer; one update at a time.
    if (fInUpdate || !fDialog) return;
    fInUpdate = true;
    if (!Shown() && !fCancelled && fClock.elapsed() >= Timing.ShowAfterMs) {
        if (!fCursorSet) {
            // The arrow stays usable over "Отмена" while the work goes on.
            QApplication::setOverrideCursor(Qt::BusyCursor);
            fCursorSet = true;
        }
        fDialog->show();
    }
    if (fDialog->labelText() != fText) fDialog->setLabelText(fText);
    const int top = fMaximum > 0 ? kBarSteps : 0;
    if (fDialog->maximum() != top) fDialog->setRange(0, top);
    if (top > 0)
        fDialog->setValue(int(std::clamp<qint64>(fValue, 0, fMaximum) * kBarSteps / fMaximum));
    ++fUpdates;
    if (g_updateHook) g_updateHook(*this);
    // Timers (polling, storing), painting and the answers of other threads run; the user's
    // input is delivered too, and the input guard drops all of it but what goes to this
    // dialog ("Отмена", Esc): a click must not start a command inside this one.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    fLastTurnUs = fLastTickUs = fClock.nsecsElapsed() / 1000;
    fInUpdate = false;
}

TProgress *TProgress::Current()
{
    return g_current;
}

void TProgress::SetUpdateHook(std::function<void(TProgress &)> AHook)
{
    g_updateHook = std::move(AHook);
}

void TProgress::SetStartHook(std::function<void()> AHook)
{
    g_startHook = std::move(AHook);
}

void TProgress::SetEndHook(std::function<void()> AHook)
{
    g_endHook = std::move(AHook);
}

void TProgress::SetCloseRequestHook(std::function<void()> AHook)
{
    g_closeRequestHook = std::move(AHook);
}

bool TProgress::InputReaches(QObject *AReceiver)
{
    if (!g_current) return true;
    // A shortcut goes to a QShortcut or a QAction: it counts as input to the window above it.
    QObject *o = AReceiver;
    while (o && !o->isWidgetType() && !o->isWindowType()) o = o->parent();
    if (!o) return false;
    QWidget *top = o->isWidgetType() ? static_cast<QWidget *>(o)->window() : nullptr;
    QWindow *window = top ? nullptr : static_cast<QWindow *>(o);
    auto is = [&](QWidget *AWindow) { return AWindow && (top ? top == AWindow : AWindow->windowHandle() == window); };
    // A modal dialog opened during the work (a question it asks) takes input; the dialog the
    // work started from and the dialogs of outer progresses do not.
    auto openedMeanwhile = [](QWidget *AModal) {
        if (!AModal) return false;
        for (const TProgress *p = g_current; p; p = p->fOuter)
            if (AModal == p->fBehind || (p != g_current && AModal == p->Dialog())) return false;
        return true;
    };
    if (is(g_current->Dialog())) return true;
    QWidget *modal = QApplication::activeModalWidget();
    const bool modalLive = modal && modal != g_current->Dialog() && openedMeanwhile(modal);
    if (modalLive && is(modal)) return true;
    // A popup (a drop-down list) of a window that takes input.
    if (QWidget *popup = QApplication::activePopupWidget(); popup && is(popup)) {
        QWidget *owner = popup->parentWidget() ? popup->parentWidget()->window() : nullptr;
        return owner && (owner == g_current->Dialog() || (modalLive && owner == modal));
    }
    return false;
}

bool ProgressBusy()
{
    return g_current != nullptr;
}

bool WaitWithProgress(QWidget *AOwner, const QString &ATitle, const std::function<bool()> &ADone)
{
    TProgress progress(AOwner, ATitle, true);
    QTimer wake;   // the wait below returns at least this often
    wake.start(10);
    while (!ADone()) {
        if (!progress.Tick()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}
