/*
 * Implements the name index of series and the view object's accessors. TSeriesIndex keys a QMap by
 * the Latin-lowered name and keeps, for each key, the name as first given and its series index.
 * TAppState reaches the window's own variables through pointers set by Bind and BindFlags. While a
 * pointer is null, its getter returns an empty, false or 0 value and its setter does nothing, so
 * calls made before binding read defaults and change nothing.
 */
#include "model/uAppState.h"
#include "model/uTextUtils.h"
#include <algorithm>

int TSeriesIndex::IndexOf(const QString &AName) const
{
    // Names that differ only in Latin letter case, such as "tic1.pv" and "TIC1.PV", lower to one
    // key and find the same item.
    auto it = fItems.constFind(LatinLower(AName));
    return it == fItems.constEnd() ? -1 : it->Index;
}

bool TSeriesIndex::Add(const QString &AName, int ASeriesIndex)
{
    const QString key = LatinLower(AName);
    // The first name added wins: a later one that differs only in Latin case keeps the first one's
    // spelling and index.
    if (fItems.contains(key)) return false;
    fItems.insert(key, Item{AName, ASeriesIndex});
    return true;
}

QStringList TSeriesIndex::Names() const
{
    QStringList r;
    // QMap iterates in key order, so the names come sorted by their lowered keys, not by their
    // spelling as given.
    for (const Item &i : fItems) r << i.Name;
    return r;
}

void TAppState::Bind(PLoadedSeriesArray ASeries, PActiveInterval AInterval, PAppConfig AConfig,
                     QStringList *ASelectedVars, bool *ADataLoaded, QString *ACurrentTag,
                     QString *ACurrentSeries, bool *AStepWindowOn, int *AStepWindowLead,
                     bool *AAnalysisForceRedraw)
{
    // Only the pointers are stored. The window's variables must outlive this object, or be bound
    // again.
    SeriesRef = ASeries;
    ActiveIntervalRef = AInterval;
    AppConfigRef = AConfig;
    SelectedVars = ASelectedVars;
    DataLoadedRef = ADataLoaded;
    CurrentTagRef = ACurrentTag;
    CurrentSeriesRef = ACurrentSeries;
    StepWindowOnRef = AStepWindowOn;
    StepWindowLeadRef = AStepWindowLead;
    AnalysisForceRedrawRef = AAnalysisForceRedraw;
}

void TAppState::BindFlags(bool *ASeparateCharts, bool *ARunning)
{
    // This is bound apart from Bind. Until it is called, GetSeparateCharts and IsRunning read
    // false.
    SeparateChartsRef = ASeparateCharts;
    RunningRef = ARunning;
}

int ValidCount(const TLoadedSeries &S)
{
    // The count is clamped to both arrays: Count 10 with 8 times and 9 values gives 8, and a
    // negative Count gives 0.
    return std::max(0, std::min({S.Count, int(S.Times.size()), int(S.Values.size())}));
}

int SeriesIndexIn(const TLoadedSeriesArray &ASeries, const QString &AName)
{
    // This is a linear scan that returns the first match, so a later series with the same folded
    // name is never found.
    for (int i = 0; i < ASeries.size(); ++i)
        if (SameTextLatin(ASeries[i].Name, AName)) return i;
    return -1;
}

TLoadedSeriesArray TAppState::GetSeries() const { return SeriesRef ? *SeriesRef : TLoadedSeriesArray(); }

void TAppState::GetActiveInterval(TActiveInterval &AInterval) const
{
    // When nothing is bound, AInterval keeps whatever the caller put in it.
    if (ActiveIntervalRef) AInterval = *ActiveIntervalRef;
}

void TAppState::GetAppConfig(TAppConfig &AConfig) const
{
    if (AppConfigRef) AConfig = *AppConfigRef;
}

bool TAppState::DataLoaded() const { return DataLoadedRef && *DataLoadedRef; }
QString TAppState::GetCurrentTag() const { return CurrentTagRef ? *CurrentTagRef : QString(); }
void TAppState::SetCurrentTag(const QString &AName) { if (CurrentTagRef) *CurrentTagRef = AName; }
QString TAppState::GetCurrentSeries() const { return CurrentSeriesRef ? *CurrentSeriesRef : QString(); }
void TAppState::SetCurrentSeries(const QString &ARole) { if (CurrentSeriesRef) *CurrentSeriesRef = ARole; }
bool TAppState::StepWindowOn() const { return StepWindowOnRef && *StepWindowOnRef; }
int TAppState::StepWindowLead() const { return StepWindowLeadRef ? *StepWindowLeadRef : 0; }
bool TAppState::GetAnalysisForceRedraw() const { return AnalysisForceRedrawRef && *AnalysisForceRedrawRef; }
void TAppState::SetAnalysisForceRedraw(bool AValue) { if (AnalysisForceRedrawRef) *AnalysisForceRedrawRef = AValue; }
bool TAppState::GetSeparateCharts() const { return SeparateChartsRef && *SeparateChartsRef; }
void TAppState::SetSeparateCharts(bool AValue) { if (SeparateChartsRef) *SeparateChartsRef = AValue; }
bool TAppState::IsRunning() const { return RunningRef && *RunningRef; }

bool TAppState::IsSelected(const QString &AName) const
{
    // This uses QStringList's case-insensitive rule, not the Latin-only rule that TSeriesIndex
    // uses, so the two can disagree on non-Latin names.
    return SelectedVars && SelectedVars->contains(AName, Qt::CaseInsensitive);
}
