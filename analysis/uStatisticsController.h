#pragma once
// The "Статистика" tab: control-quality metric cards and basic statistics of one loop,
// or one block of basic statistics per ticked variable in the general view.
#include "analysis/uChartHelpers.h"
#include "analysis/uKeptSamples.h"
#include <QMap>
#include <QString>
#include <span>
#include <vector>

class QAbstractButton;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QWidget;

class TStatisticsController {
public:
    TStatisticsController(QWidget *AOwner, QWidget *AParent, TAppState *AAppState, TLogProc AOnLogInfo,
                          TLogProc AOnLogWarning, TLogProc AOnLogError, TStringFunc AGetOverviewSignature,
                          TBoolFunc AIsGeneralView);
    ~TStatisticsController();

    void BuildUI();
    void Refresh();
    void UpdateView();
    QString StateSignature() const;

    // Handlers; a failure inside is logged and goes no further.
    void RoleButtonClick(int ATag);
    void AggComboChange();

    // The shown object: the current tag, else the object of the first ticked variable, else
    // that of the first series with a full stop.
    QString CurrentObjectName() const;

    // Report sections. The report interval is read through its start, end and on flag only
    // (a whole-period interval is off); every section is one text of lines ended by "\n",
    // empty when no row was made. AOnObject, when given, is called before each object (a
    // progress turn at plant sizes); its false stops the section, which then returns empty.
    QString AggModeText() const;
    TActiveInterval GetTagsDataPeriod(const QStringList &AObjects) const;
    QString BuildQualityHtml(const QStringList &AObjects, const TActiveInterval &AInterval,
                             const TBoolFunc &AOnObject = {}) const;
    // AWork, when given, is the scratch memory of the series' values and medians, kept by the
    // caller from one section to the next.
    struct TStatsWork {
        TKeptSamples Values;
        std::vector<double> Order;
    };
    QString BuildBasicStatsHtml(const QStringList &AObjects, const TActiveInterval &AInterval,
                                const TBoolFunc &AOnObject = {}, TStatsWork *AWork = nullptr) const;

    QWidget *Owner;
    QWidget *Parent;
    QScrollArea *ScrollBox = nullptr;
    QWidget *ContentPanel = nullptr;
    QWidget *HeaderPanel = nullptr;
    QWidget *FooterPanel = nullptr;
    QLabel *PeriodLabel = nullptr;
    QWidget *MetricsPanel = nullptr;
    QMap<QString, QLabel *> MetricLabels;   // key -> value label of a metric card
    QWidget *BasicPanel = nullptr;
    QMap<QString, QLabel *> BasicLabels;    // key -> value label of a basic card
    QWidget *GeneralPanel = nullptr;
    QPushButton *PVButton = nullptr;
    QPushButton *SVButton = nullptr;
    QPushButton *MVButton = nullptr;
    QComboBox *AggCombo = nullptr;

private:
    QFrame *AddCard(QWidget *AParent, int ALeft, int ATop, int AWidth, const QString &ACaption,
                    const QString &AUnit, const QString &AHint, bool AMetric, QLabel *&AValue);
    void AddMetricCard(const QString &AKey, const QString &ACaption, const QString &AUnit, int ALeft,
                       int ATop, const QStringList &AHint);
    void AddBasicCard(const QString &AKey, const QString &ACaption, int ALeft, int ATop,
                      const QStringList &AHint);
    void AddStatCell(QWidget *ARow, int AX, const QString &ACaption, const QString &AValue);
    void AddBlock(const TLoadedSeries &ASeries, int &AY);
    void LayoutContent(int AHeight);
    void UpdateRoleButtons();
    void SetPeriodCaption();
    void ShowMetrics();
    void ShowSeriesDetails();
    void ShowBasicTable();
    // The chosen values of the series: a view into it, or into AOwn's copy when they must be gathered.
    std::span<const double> WindowValues(const TLoadedSeries &ASeries, TKeptSamples &AOwn) const;
    bool GeneralView() const { return fIsGeneralView && fIsGeneralView(); }
    void Guarded(const std::function<void()> &AAction);
    void AddStatsRow(QStringList &ALines, const TLoadedSeries &ASeries, const TActiveInterval &AInterval,
                     TStatsWork &AWork) const;
    bool IsStepWindow(const TActiveInterval &AInterval) const;

    TAppState *fAppState;
    TLogProc fOnLogInfo, fOnLogWarning, fOnLogError;
    TStringFunc fGetOverviewSignature;
    TBoolFunc fIsGeneralView;
};
