#pragma once
// The "Подбор настроек" tab: the plant k/(Ts+1) of the shown object is identified from the
// samples in memory under the controller's current Kp and Ki; the tab shows the model, the
// recommended settings and the recorded PV against the simulated responses. A companion of
// the main window: it works on the window's state through TAppState.
#include "model/uAppState.h"
#include <QString>
#include <functional>

class QCheckBox;
class QCPGraph;
class QCustomPlot;
class QFrame;
class QLabel;
class QLineEdit;
class QObject;
class QPushButton;
class QScrollArea;
class QWidget;

// Gives a chart the main window's zoom, pan and point-hint tools.
using TChartToolsProc = std::function<void(QCustomPlot *AChart)>;

enum TTuningStatusKind { tsNeutral = 0, tsSuccess = 1, tsWarning = 2, tsError = 3 };

class TTuningTab {
public:
    static constexpr int CurveCount = 5;
    static constexpr int ValueCount = 7;
    enum TValueIndex { viK, viT, viRMSE, viKi, viKpAperiodic, viKpOvershoot20, viKpMinTime };

    TTuningTab(QWidget *AOwner, QWidget *ASheet, TAppState *AAppState, TChartToolsProc ASetupChartTools);
    ~TTuningTab();
    TTuningTab(const TTuningTab &) = delete;
    TTuningTab &operator=(const TTuningTab &) = delete;

    void BuildTuningTab();
    // Runs whenever the tab is shown: the object label, and Kp/Ki when the object changed.
    void RefreshTuningTab();

    // Handlers; nothing they meet leaves them.
    void KpEditExit();
    void KiEditExit();
    void IdentifyClick();
    void PreviewCheckClick(int AIndex);
    void SetTuningStatus(const QString &AText, int AKind);
    // Another project: no result, no status and the object shown afresh at the next refresh.
    void ResetResults();

    // The object the tab works on: the current tag, else that of the first selected
    // variable, else that of the first in-memory series with a full stop.
    QString TuningObjectName() const;
    // Trimmed, the first comma read as the decimal point; false unless a finite number.
    static bool ReadEditNumber(const QString &AText, double &AValue);

    QWidget *Owner;
    QWidget *Sheet;
    QScrollArea *ScrollBox = nullptr;
    QWidget *ContentPanel = nullptr;
    QWidget *LeftColumn = nullptr;
    QFrame *LegendPanel = nullptr;
    QCheckBox *PreviewChecks[CurveCount] = {};
    QLabel *TuningObjectLabel = nullptr;
    QLineEdit *TuningKpEdit = nullptr;
    QLineEdit *TuningKiEdit = nullptr;
    QLineEdit *KMinEdit = nullptr;
    QLineEdit *KMaxEdit = nullptr;
    QLineEdit *TMinEdit = nullptr;
    QLineEdit *TMaxEdit = nullptr;
    QPushButton *IdentifyButton = nullptr;
    QFrame *StatusPanel = nullptr;
    QLabel *StatusLabel = nullptr;
    QFrame *ValueCards[ValueCount] = {};
    QLabel *ValueCaptions[ValueCount] = {};
    QLabel *ValueLabels[ValueCount] = {};
    QCustomPlot *Chart = nullptr;
    QCPGraph *Curves[CurveCount] = {};
    QString TuningShownObject;

private:
    void RunIdentify();
    void StoreGain(QLineEdit *AEdit, bool AKp);
    void ClearResults();
    void RescaleChart();
    QFrame *AddValueCard(QWidget *AParent, int AIndex, int ALeft, int ATop, const QString &ACaption,
                         const QString &AHint);
    void Guarded(const std::function<void()> &AAction);

    TAppState *fAppState;
    TChartToolsProc fSetupChartTools;
    QObject *fExitFilter = nullptr;
};
