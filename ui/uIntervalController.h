#pragma once
// The analysis interval of the main window: the interval bar ("вкл.", caption, "★" with the
// saved-interval popup), the choice between samples in memory and a load from the history
// store, and the window around a setpoint step ("Автоматически по SV", "←", "→").
#include "model/uAppState.h"
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>
#include <functional>

class QAbstractButton;
class QCheckBox;
class QEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QTableWidget;
class QTimer;
class QWidget;

// Callbacks into the main window.
using TLogProc = std::function<void(const QString &)>;
using TSimpleProc = std::function<void()>;
using TDateRangeProc = std::function<void(TDateTime, TDateTime)>;
// Asks for a text (caption, prompt, value in and out); true when confirmed.
using TTextQueryFunc = std::function<bool(QWidget *, const QString &, const QString &, QString &)>;

// The interval bar's controls, built and laid out by the main window.
struct TIntervalBarControls {
    QLineEdit *StartEdit = nullptr;          // "НАЧАЛО"
    QLineEdit *EndEdit = nullptr;            // "КОНЕЦ"
    QLineEdit *NameEdit = nullptr;           // "ИМЯ ИНТЕРВАЛА"
    QAbstractButton *SaveButton = nullptr;   // "★"
    QCheckBox *IntervalCheck = nullptr;      // "вкл."
    QLabel *CaptionLabel = nullptr;          // the interval caption
    QCheckBox *AutoSVCheck = nullptr;        // "Автоматически по SV"
    QAbstractButton *PrevButton = nullptr;   // "←"
    QAbstractButton *NextButton = nullptr;   // "→"
    QLabel *StepsLabel = nullptr;            // step status
};

class TIntervalController : public QObject {
public:
    // AOwner owns the popup timer. The three references and every callback may be absent.
    TIntervalController(QWidget *AOwner, TAppState *AAppState, const TIntervalBarControls &AControls,
                        bool *AStepModeRef, int *AStepLeadRef, bool *AFromDBRef,
                        TLogProc AOnLogInfo, TLogProc AOnLogWarning, TLogProc AOnLogError,
                        TSimpleProc AOnRefresh, TSimpleProc AOnMarkDirty,
                        TDateRangeProc AOnLoadInterval, TSimpleProc AOnLoadHistory,
                        TSimpleProc AOnBeginBusy, TSimpleProc AOnEndBusy);
    ~TIntervalController() override;

    // Connects the bar's user signals to the handlers below and starts placing the star's
    // hint; RemoveHintHook stops the latter (before the window goes away).
    void InstallHandlers();
    void RemoveHintHook();

    void SetInterval(const QString &AName, TDateTime AFrom, TDateTime ATo);
    void IntervalCaption();
    void FillSavedIntervalList();
    // Another project: the interval and the step window are switched off without loading or
    // redrawing anything (the typed start, end and name stay in their edits).
    void SwitchOff();

    // Handlers of the interval bar (user changes only).
    void IntervalCheckChange();
    void SaveIntervalToList();
    void StarMouseEnter();
    void AutoSVCheckChange();
    void PrevStepClick();
    void NextStepClick();
    // Moves the star's hint above the star; true when it handled the event.
    bool AppShowHint(QObject *AWatched, QEvent *AEvent);

    // Redraw-timer step while the step window is on.
    void FollowNewestStep();

    // Saved-interval popup.
    void ShowSavedIntervals();
    void HideSavedIntervals();
    void PopupTimerTick();
    void ListDblClick();
    void ApplySavedIntervalClick();
    void RenameSavedIntervalClick();
    void DeleteSavedIntervalClick();

    TDateTime EarliestLoadedTime() const;
    TDateTime LatestLoadedTime() const;
    int PointsInInterval(TDateTime AFrom, TDateTime ATo) const;

    // The rename prompt; replaced by tests.
    TTextQueryFunc InputQuery;

    QWidget *Owner;
    TAppState *AppState;
    QLineEdit *StartEdit;
    QLineEdit *EndEdit;
    QLineEdit *NameEdit;
    QAbstractButton *SaveButton;
    QCheckBox *IntervalCheck;
    QLabel *CaptionLabel;
    QCheckBox *AutoSVCheck;
    QAbstractButton *PrevButton;
    QAbstractButton *NextButton;
    QLabel *StepsLabel;
    bool *StepModeRef;
    int *StepLeadRef;
    bool *FromDBRef;
    QPointer<QWidget> PopupForm;
    QTableWidget *ListView = nullptr;
    QMenu *ListMenu = nullptr;
    QTimer *PopupTimer = nullptr;
    QVector<int> Steps;
    int StepIndex = -1;
    QString StepsObject;
    TLogProc OnLogInfo, OnLogWarning, OnLogError;
    TSimpleProc OnRefresh, OnMarkDirty;
    TDateRangeProc OnLoadInterval;
    TSimpleProc OnLoadHistory, OnBeginBusy, OnEndBusy;

    // Step window internals.
    void FindObjectSteps();
    void StepWindow();
    void UpdateStepStatus();

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    void BuildSavedIntervalsPopup();
    void StepModeOff();
    void ApplyLoadingRule(TDateTime AStart, TDateTime AEnd);
    void RedrawFromMemory();
    bool StoreUsable() const;
    bool StepMode() const { return StepModeRef && *StepModeRef; }
    void SetStepMode(bool AValue) { if (StepModeRef) *StepModeRef = AValue; }
    void SetStepLead(int AValue) { if (StepLeadRef) *StepLeadRef = AValue; }
    bool FromDB() const { return FromDBRef && *FromDBRef; }
    void SetFromDB(bool AValue) { if (FromDBRef) *FromDBRef = AValue; }
    TActiveInterval &Interval();
    const TLoadedSeries *FindSeries(const QString &AName) const;
    bool StepsStale() const;
    void PageSteps(bool APrev);
    int SelectedSavedIndex() const;
    void Log(const TLogProc &AProc, const QString &AText) const;
    template <class F> void Guarded(F ABody);

    TActiveInterval fSpareInterval;     // written when the state carries no interval
    // The SV series as it was when the steps were found: count and first time.
    int fStepsCount = 0;
    TDateTime fStepsFirstTime = 0;
    QVector<TDateTime> fStepTimes;      // time of each step's sample at detection
    bool fHintHook = false;
};
