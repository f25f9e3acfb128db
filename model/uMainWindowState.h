#pragma once
// The main window's share of the view state, bound to a TAppState once; the window owns one,
// and the stand-in hosts of the tests derive from it so that both bind alike.
#include "model/uAppState.h"
#include <QStringList>
#include <algorithm>

struct TMainWindowState {
    TMainWindowState()
    {
        State.Bind(&Series, &ActiveInterval, &AppConfig, &SelectedVars, &DataLoaded, &CurrentTag,
                   &CurrentSeries, &StepWindowOn, &StepWindowLead, &AnalysisForceRedraw);
        State.BindFlags(&SeparateCharts, &Running);
    }
    TMainWindowState(const TMainWindowState &) = delete;
    TMainWindowState &operator=(const TMainWindowState &) = delete;

    // Appends a series of samples and marks the data as loaded.
    TLoadedSeries &AddSeries(const QString &AName, const QVector<TDateTime> &ATimes,
                             const QVector<double> &AValues)
    {
        TLoadedSeries s;
        s.Name = AName;
        s.Times = ATimes;
        s.Values = AValues;
        s.Count = int(std::min(ATimes.size(), AValues.size()));
        Series.append(s);
        DataLoaded = true;
        return Series.last();
    }

    TLoadedSeriesArray Series;
    TActiveInterval ActiveInterval;
    TAppConfig AppConfig;
    QStringList SelectedVars;
    bool DataLoaded = false;
    QString CurrentTag;
    QString CurrentSeries;
    bool StepWindowOn = false;
    int StepWindowLead = 0;
    bool AnalysisForceRedraw = false;
    bool SeparateCharts = false;
    bool Running = false;
    TAppState State;
};
