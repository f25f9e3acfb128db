#include "ui/uProgress.h"
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QProgressDialog>
#include <algorithm>
#include <climits>

namespace {

TProgress *g_current = nullptr;
std::function<void(TProgress &)> g_updateHook;
std::function<void()> g_startHook;
std::function<void()> g_endHook;
std::function<void()> g_closeRequestHook;

constexpr int kBarSteps = 1000;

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
    : fMaximum(std::max<qint64>(AMaximum, 0)), fCanCancel(ACanCancel), fOuter(g_current)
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
    if (!fOuter && g_startHook) {
        try {
            g_startHook();
        } catch (...) {
        }
    }
}

TProgress::~TProgress()
{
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
    if (fClock.elapsed() - fLastTurnMs >= Timing.TurnMs) Update();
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
    // Until the dialog covers the window, input waits: a click must not start a command
    // inside this one. Timers (polling, storing) and painting run in any case.
    QCoreApplication::processEvents(Shown() ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    fLastTurnMs = fClock.elapsed();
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

bool ProgressBusy()
{
    return g_current != nullptr;
}
