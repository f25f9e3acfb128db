#pragma once
// Shared view state: the display configuration, the active interval, the in-memory series
// and the view object through which controllers reach the main window's state.
#include "model/uDateUtils.h"
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

struct TAppConfig {
    int WindowSize = 100;
    QString WindowUnit = QStringLiteral("значений");   // "значений", "минут" or "часов"
    int ChartRefreshMs = 500;
    int MaxPointsPerTag = 20000;
};

// The most samples kept in memory per variable: 16 bytes a sample, so about 18 MB per
// variable up to the trim, which a plant's hundreds of variables still leave room for.
constexpr int kMaxPointsPerTagBound = 1000000;

struct TActiveInterval {
    bool Active = false;
    TDateTime StartTime = 0;
    TDateTime EndTime = 0;
    QString Name;
    // The step window on the newest step: its end moves on with every new sample.
    bool FollowsNewest = false;
};

// Samples of one variable held in memory. Times/Values are implicitly shared, so a reader
// that took a copy of the array keeps valid storage while the writer appends or trims.
struct TLoadedSeries {
    QString Name;
    int Column = 0;
    QVector<TDateTime> Times;
    QVector<double> Values;
    int Count = 0;
};

// Samples both arrays of ASeries hold, at most Count and never below 0.
int ValidCount(const TLoadedSeries &ASeries);

using TLoadedSeriesArray = QVector<TLoadedSeries>;

// Index in ASeries of the first series named AName (only a-z folded to one case), -1 when
// none. A reader looks its indexes up in the one copy it reads: a poll that adds a series
// during a progress turn changes the window's array, not that copy.
int SeriesIndexIn(const TLoadedSeriesArray &ASeries, const QString &AName);
using PLoadedSeriesArray = TLoadedSeriesArray *;
using PActiveInterval = TActiveInterval *;
using PAppConfig = TAppConfig *;

// Sorted name list without duplicates; each name carries the index of its series.
// Names compare with the Latin-only case rule, so "Насос" and "НАСОС" stay apart.
class TSeriesIndex {
public:
    int IndexOf(const QString &AName) const;    // series index, -1 when absent
    bool Contains(const QString &AName) const { return IndexOf(AName) >= 0; }
    // Adds the name with its series index; a name already present is ignored (false).
    bool Add(const QString &AName, int ASeriesIndex);
    void Clear() { fItems.clear(); }
    int Count() const { return static_cast<int>(fItems.size()); }
    QStringList Names() const;                   // in sorted order

private:
    struct Item { QString Name; int Index; };
    QMap<QString, Item> fItems;                  // keyed by the Latin-lowered name
};

class TAppState {
public:
    void Bind(PLoadedSeriesArray ASeries, PActiveInterval AInterval, PAppConfig AConfig,
              QStringList *ASelectedVars, bool *ADataLoaded, QString *ACurrentTag,
              QString *ACurrentSeries, bool *AStepWindowOn, int *AStepWindowLead,
              bool *AAnalysisForceRedraw);
    void BindFlags(bool *ASeparateCharts, bool *ARunning);

    // A shallow copy: the samples are shared, not copied.
    TLoadedSeriesArray GetSeries() const;
    void GetActiveInterval(TActiveInterval &AInterval) const;
    void GetAppConfig(TAppConfig &AConfig) const;
    bool DataLoaded() const;
    QString GetCurrentTag() const;
    void SetCurrentTag(const QString &AName);
    QString GetCurrentSeries() const;
    void SetCurrentSeries(const QString &ARole);
    bool StepWindowOn() const;
    int StepWindowLead() const;
    bool GetAnalysisForceRedraw() const;
    void SetAnalysisForceRedraw(bool AValue);
    bool GetSeparateCharts() const;
    void SetSeparateCharts(bool AValue);
    bool IsRunning() const;
    // The name is in SelectedVars, by that list's own rule: letter case ignored under the
    // system's locale.
    bool IsSelected(const QString &AName) const;

    PLoadedSeriesArray SeriesRef = nullptr;
    PActiveInterval ActiveIntervalRef = nullptr;
    PAppConfig AppConfigRef = nullptr;
    QStringList *SelectedVars = nullptr;
    bool *DataLoadedRef = nullptr;
    QString *CurrentTagRef = nullptr;
    QString *CurrentSeriesRef = nullptr;
    bool *StepWindowOnRef = nullptr;
    int *StepWindowLeadRef = nullptr;
    QString StatisticsSignature;
    QString AnalysisSignature;
    bool *AnalysisForceRedrawRef = nullptr;
    QString OverviewSignature;
    bool *SeparateChartsRef = nullptr;
    bool *RunningRef = nullptr;
};
