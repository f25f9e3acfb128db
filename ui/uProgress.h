#pragma once
// Long work on the GUI thread: a modal progress dialog over the owner that appears only when
// the work lasts, is updated and gives the event loop a turn every few hundredths of a second
// (so the window repaints and acquisition's timers keep polling and storing), and
// offers Cancel where stopping loses nothing. While one runs, ProgressBusy() is true: commands
// and tree clicks that arrive meanwhile are dropped, and redraws are held back until it is over.
// From its first moment the user's input (mouse, keys, wheel, shortcuts) goes only to its own
// dialog, or to a dialog opened over it meanwhile: whatever is sent to the windows behind is
// dropped, never delivered after the work. Close requests still reach every window.
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <functional>

class QProgressDialog;
class QWidget;

class TProgress {
public:
    // Work shorter than ShowAfterMs shows nothing. TurnMs is the stretch of work between two
    // updates with an event-loop turn: a turn comes at the call that finds the stretch so far
    // and one more piece of work as long as the last (the time since the call before) reaching
    // it. Tests and screenshots set their own.
    struct TTiming {
        int ShowAfterMs = 500;
        int TurnMs = 50;
    };
    static TTiming Timing;

    // ACanCancel offers "Отмена"; without it closing and Esc are refused too. AMaximum 0
    // shows a bar without a known end.
    TProgress(QWidget *AOwner, const QString &ATitle, bool ACanCancel, qint64 AMaximum = 0);
    ~TProgress();
    TProgress(const TProgress &) = delete;
    TProgress &operator=(const TProgress &) = delete;

    void SetMaximum(qint64 AMaximum);
    // Takes the position and the text, shown at the next update. False once cancelled.
    bool Step(qint64 AValue, const QString &AText);
    bool Step(qint64 AValue);
    // When due: shows the dialog (after ShowAfterMs), updates it and runs pending events.
    // Cheap otherwise, so it may be called every few thousand rows; the work between two calls
    // is a piece of a stretch, which ought to take a few milliseconds. False once cancelled.
    bool Tick();
    // An update and an event-loop turn now, whatever the time.
    bool Flush();

    bool Cancelled() const { return fCancelled; }
    // What "Отмена" does; also for tests.
    void Cancel();
    bool CanCancel() const { return fCanCancel; }
    bool Shown() const;
    qint64 Value() const { return fValue; }
    qint64 Maximum() const { return fMaximum; }
    QString Text() const { return fText; }
    // Updates shown so far (each one an event-loop turn).
    int Updates() const { return fUpdates; }
    QProgressDialog *Dialog() const;

    // The progress running now, or null.
    static TProgress *Current();
    // Called at every update of any progress (tests drive Cancel from it).
    static void SetUpdateHook(std::function<void(TProgress &)> AHook);
    // Called when the outermost progress begins (ProgressBusy() is true from here on); what it
    // meets does not leave it.
    static void SetStartHook(std::function<void()> AHook);
    // Called when the outermost progress has ended (ProgressBusy() is false again); what it
    // meets does not leave it.
    static void SetEndHook(std::function<void()> AHook);
    // Called when a close request (a session logout, closing all windows) reaches a progress
    // dialog, which refuses it (and cancels where it can): the program's window is to close
    // after the work. The dialog shows no close button, so no click of the user's comes here.
    static void SetCloseRequestHook(std::function<void()> AHook);

    // Whether input sent to AReceiver may reach it now (always, when no progress runs).
    static bool InputReaches(QObject *AReceiver);

private:
    void Update();

    QPointer<QProgressDialog> fDialog;
    QPointer<QWidget> fBehind;   // the modal dialog the work was started from, if any
    QElapsedTimer fClock;
    qint64 fLastTurnUs = -1000000000, fLastTickUs = 0;
    qint64 fValue = 0, fMaximum = 0;
    QString fText;
    bool fCanCancel;
    bool fCancelled = false;
    bool fInUpdate = false;
    bool fCursorSet = false;
    int fUpdates = 0;
    TProgress *fOuter;
};

// True while a progress runs: no other command may start.
bool ProgressBusy();

// Waits until ADone is true behind a progress (over AOwner) with "Отмена", running the event
// loop; false when cancelled. The OPC client waits (connect, browse, probe) go through it.
bool WaitWithProgress(QWidget *AOwner, const QString &ATitle, const std::function<bool()> &ADone);
