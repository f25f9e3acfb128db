#pragma once
// The main window's acquisition: start and stop, the poll, redraw and clock timers, the probe
// poll, the sample intake into the in-memory series and the history store, the choice of the
// polled items and the binding dialog's result. A companion of the main window: it works on
// the window's TAcquisitionState and TMainWindowState and reaches the rest of the window only
// through TAcquisitionCallbacks.
#include "model/uMainWindowState.h"
#include "opc/uOPCBindings.h"
#include "opc/uOPCTypesCommon.h"
#include "store/uHistoryWriter.h"
#include <QMap>
#include <QSet>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QWidget;
class TProjectData;
class TVrelDatabase;

// The acquisition fields of the main window (it owns one record and binds TAppState's running
// flag to Running).
struct TAcquisitionState {
    TAcquisitionState();
    TAcquisitionState(const TAcquisitionState &) = delete;
    TAcquisitionState &operator=(const TAcquisitionState &) = delete;

    bool Running = false;
    bool Probing = false;          // the poll under way only learns names
    bool InPoll = false;           // re-entrancy guard of the poll
    bool RefreshPending = false;   // samples arrived since the last periodic redraw
    bool UnmappedWarned = false;
    bool LongWork = false;         // the window's long work runs: redraws wait
    QTimer PollTimer;              // OPC poll period, on only while running
    QTimer RedrawTimer;            // max(ChartRefreshMs, 50) ms, on only while running
    QTimer ActiveTimeTimer;        // 1000 ms, on only while running
    TDateTime AcquisitionStart = 0;
    TOPCConnectionParams OPCParams;
    QStringList PolledItemIDs;     // last set the client accepted, in order
    QStringList BrowsedItemIDs;    // found by the last browse that found any
    TActiveBindingList ActiveBindings;
    TSeriesIndex SeriesIndex;      // names of TMainWindowState::Series
    THistoryWriter HistoryWriter;  // the polls' rows, with those the store has not taken yet
    // Values skipped for the store, by key: what is named when it is written again, and for
    // how many polls it was skipped.
    QMap<QString, QPair<QString, qint64>> SkipRuns;
    // The pace of polling: a monotonic clock in ms (tests set their own), when each poll of the
    // last PaceWindowMs started, since when the client has been connected, and whether the log
    // said that polling falls behind.
    std::function<qint64()> PaceClock;
    QVector<qint64> PollStarts;
    qint64 PaceSince = 0;
    bool PaceWarned = false;
    quint64 PaceBreaks = 0;        // the client's LinkBreaks at the last reset of the pace
    // The last answer failed as a link that is lost does (timeout, closed channel, an answer
    // that could not be decoded) and brought no value: an outage, whatever the link says later.
    bool AnswerLikeOutage = false;
    // The log's last word on the link of the running acquisition is that it waits for it.
    bool WaitingTold = false;
    // The connection dialog is open, and its client left the connected state meanwhile.
    bool InOPCDialog = false;
    bool LinkEndedInDialog = false;
    // The client whose poll was on its way when acquisition stopped: that poll belongs to the
    // run, and its answer is taken in when it comes. With the number of series then: series
    // emptied since (another project) take nothing of it.
    TOPCClientBase *StopPollClient = nullptr;
    qsizetype StopPollSeries = 0;
    // Bound items whose read failed this run, by Latin-lowered item id, and what the log said
    // of them. The same fault of the same variables is not said again until the next start,
    // nor is an item that fails on and off said to read again more than once.
    struct TItemFault {
        QString ItemID;
        QSet<QString> Said;      // "fault\nvariables" named: the status text or the value's type,
                                 // and "Контур A, PV" of every variable the item feeds
        bool Failing = true;     // in the last answer
        bool BackTold = false;   // "… снова читается." said
    };
    QMap<QString, TItemFault> ItemFaults;
    // The Latin-lowered variables whose read failed in the poll being answered.
    QSet<QString> FailedVars;
};

// Polls falling behind their period are judged over this stretch.
constexpr int PaceWindowMs = 10000;

// A value of a poll that the store does not get, with the line that says so.
struct THistorySkip {
    QString Key;     // Latin-lowered "Object" for a loop's row, "Object.Role" for another value
    QString Label;   // "Строка A", "Значение A.Mod"
    QString Text;
};

// What the acquisition needs from the rest of the main window. Every one may be left unset.
struct TAcquisitionCallbacks {
    std::function<void(const QString &AMessage, const QString &ALevel)> LogMessage;
    // The tree controller's Installation|Tag lines.
    std::function<QStringList()> InstallationTagList;
    std::function<void()> RefreshValues;        // tree: repaint the values
    std::function<void()> RebuildTree;          // tree: rebuild (and the active bindings with it)
    std::function<void()> RefreshRootCaption;
    std::function<void()> UpdateEmptyState;     // "Обзор": its no-data notice
    // Redraws "Обзор", "Статистика" or "Анализ" when shown, and the two value grids when visible.
    std::function<void()> RedrawShownViews;
    std::function<void()> FollowNewestStep;     // step window
    std::function<void()> ClearIntervalFromDB;
    // The tuning tab's object label and Kp/Ki edits (null while the tab is not built).
    std::function<QLabel *()> TuningObjectLabel;
    std::function<QLineEdit *()> TuningKpEdit;
    std::function<QLineEdit *()> TuningKiEdit;
    // The binding dialog's readiness check: false when nothing can be acquired; true with an
    // explanation when some bindings are missing.
    std::function<bool(const QStringList &AInstTags, const QStringList &ABindingLines, QString &AExplanation)>
        CheckMappingReady;
    // The connection dialog on OPCParams and OPCClient; AChooseVariables is its
    // "Выбрать переменные…" button. True on OK.
    std::function<bool(TOPCConnectionParams &AParams, std::function<void()> AChooseVariables)> ShowOPCDialog;
    // The tag picker: ATicked in, the confirmed choice out. True on "Применить".
    std::function<bool(const QStringList &AAvailable, QStringList &ATicked)> ShowTagPicker;
    // The binding dialog: the changed rows and the choice to create missing variables.
    std::function<bool(const QStringList &AInstTags, const QStringList &ABindingLines,
                       const QStringList &AServerItems, TBindingChangeList &AChanges, bool &AAddMissing)>
        ShowMappingDialog;
    // Item ids typed by hand: true when confirmed with OK (AList may then be empty);
    // unset: nothing can be typed.
    std::function<bool(QStringList &AList)> AskManualItemIDs;
    // A message box with "OK", and a question answered "Да" (true) or "Нет".
    std::function<void(const QString &ACaption, const QString &AText, QMessageBox::Icon AIcon)> ShowMessage;
    std::function<bool(const QString &ACaption, const QString &AText)> Confirm;
};

// ---- the intake's steps, also used by the history loading ----

// Index of the series named AName; appends an empty one and registers it when there is none.
int FindOrAddSeries(TLoadedSeriesArray &ASeries, TSeriesIndex &AIndex, const QString &AName);
// The most samples a series holds before AppendSample trims it (64-bit: a limit near the int
// range must not wrap).
qint64 SeriesTrimThreshold(int AMaxPoints);
// Appends one sample; trims back to AMaxPoints once the series exceeds it by
// max(AMaxPoints / 10, 50) samples. With AKeepFrom set (the start of the interval that is on)
// the trim keeps every sample at or after it, however many there are.
void AppendSample(TLoadedSeries &ASeries, TDateTime ATime, double AValue, int AMaxPoints,
                  TDateTime AKeepFrom = 0);
// The rows of a mapped batch ("Object.Role" names): one pid_data row per object whose PV came
// as a number (a role that did not come is 0), one tag_extra row per other role. A loop whose
// PV is missing, or one of whose values is no number, has no row; other values that are no
// number have none either; each of these goes to ASkips.
// ABound, when given, holds the Latin-lowered "object.role" names that are bound: a bound SV
// or MV that did not come (its read failed) leaves its loop without a row, as a missing PV does.
// AFailed, when given, holds the Latin-lowered names whose failed read the log names by item:
// a row left out only for them is not named again.
THistoryPoll HistoryRowsOf(const TOPCTagArray &AValues, QVector<THistorySkip> *ASkips = nullptr,
                           const QSet<QString> *ABound = nullptr, const QSet<QString> *AFailed = nullptr);
// Writes those rows at once. Nothing while the store is closed. Errors of the store raise.
void StoreSamples(TVrelDatabase *ADB, const TOPCTagArray &AValues);

class TAcquisition {
public:
    // Connects the three timers of AState to the handlers below.
    TAcquisition(TAcquisitionState &AState, TMainWindowState &AView, TAcquisitionCallbacks ACallbacks,
                 QWidget *AOwner = nullptr, QAbstractButton *AStartButton = nullptr, QLabel *AClockLabel = nullptr);
    TAcquisition(const TAcquisition &) = delete;
    TAcquisition &operator=(const TAcquisition &) = delete;
    ~TAcquisition();

    // Points the live client's data, log and state events here (after the client was created
    // or replaced).
    void InstallClientHandlers();
    // The client's state changed: the tree's root caption follows, and a link lost while
    // running is said to hold the acquisition up.
    void ClientStateChanged();
    void TellWaiting();
    // After the connection dialog, with acquisition running on a connected client.
    void TellLinkAfterDialog(bool AReconnected);

    // Control.
    void StartStopClick();
    void StartAcquisition();
    void StopAcquisition();
    // The window is gone: no poll is sent any more and nothing is drawn; the poll on its way
    // is the run's last, and its answer is stored when it comes.
    void StopForExit();
    // That answer (or the one to the poll on its way at the last stop) may still come.
    bool LastPollOnItsWay() const;
    enum class TProbeOutcome { Done, Cancelled, NotSent };
    // Cancelled: the user gave up its wait (or the wait for the poll before it).
    TProbeOutcome ProbePoll();
    // The window's long work begins or ends: redraws wait for its end (polling goes on).
    void SetLongWork(bool AOn);
    void PollTimerTick();
    void RedrawTimerTick();
    void ActiveTimeTick();
    void RefreshViews();
    void OPCLogReceived(const QString &AMsg, const QString &ALevel);
    // A poll was answered without losing the link: AFailed holds its items that gave no value.
    // Each bound one is named once per run and fault; once more when it reads again.
    void OPCReadFailures(const TOPCItemFailures &AFailed);

    // Intake.
    void OPCDataReceived(const TOPCTagArray &AValues);
    int FindOrAddSeries(const QString &AName);
    // Writes the rows still waiting for the store. With AWhere empty (stop, Save As) in slices
    // with event-loop turns between them: what the store refuses keeps waiting and the log
    // says so once; otherwise (the store is about to be closed or switched: AWhere says when)
    // the last try (THistoryWriter::FlushOrDiscard, in slices with ATurn between them when
    // given), and what is left is named in the log and given up.
    void FlushHistory(const QString &AWhere, const std::function<void()> &ATurn = {});

    // Binding lines and active bindings.
    void RebuildActiveBindings();
    QString ItemIDToVarName(const QString &AItemID) const;

    // Polled items.
    bool LoadOpcTagsFile(QStringList &AList);
    void SelectTagsAfterConnect();
    void ChooseVariablesClick();
    void MenuItem5Click();
    void DefineOPCLinksClick();
    void ApplyMappingResult(const TBindingChangeList &AChanges, bool AAddMissing);

    // Where "opctags.txt" is looked for: the executable's directory unless set.
    QString AppDir;

private:
    void Log(const QString &AMessage, const QString &ALevel);
    void Tell(const QString &ACaption, const QString &AText, QMessageBox::Icon AIcon);
    // SetTags with the warning for refused entries; on success PolledItemIDs takes what the
    // client really polls.
    bool HandOver(const QStringList &AIds, const QString &AErrorPrefix, QString &AError);
    void ReportSkips(const QVector<THistorySkip> &ASkips, const QSet<QString> &AFine);
    // Judges the pace of the polls started up to ANowMs; says once when they fall behind.
    void CheckPace(qint64 ANowMs);
    void ResetPace(qint64 ANowMs);
    qint64 PaceNow() const;
    void ShowGain(const QString &AObject, const QString &ARole, double AValue);
    // The answer coming now is the one to the poll on its way at the last stop.
    bool StopPollAnswered() const;
    void Guarded(const char *AWhat, const std::function<void()> &AAction);

    TAcquisitionState &S;
    TMainWindowState &V;
    TAcquisitionCallbacks C;
    QMetaObject::Connection TimerTicks[3];
    QWidget *Owner;
    QAbstractButton *StartButton;
    QLabel *ClockLabel;
};
