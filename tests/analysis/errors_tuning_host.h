#pragma once
// A small stand-in for the main window around the "Ошибки" and "Подбор настроек" tabs: it
// owns the state the tabs reach through TAppState and records what their callbacks get.
// Used by the tests and the screenshots.
#include "analysis/uErrorsController.h"
#include "analysis/uTuningTab.h"
#include <QStringList>
#include <QTabWidget>
#include <memory>

class TErrorsTuningHost {
public:
    TErrorsTuningHost();
    ~TErrorsTuningHost();

    // Main window state.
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

    // What the callbacks received.
    QStringList InfoLog, WarningLog, ErrorLog;
    struct TNavCall {
        QString Tag;
        TDateTime From, To;
    };
    QVector<TNavCall> NavCalls;
    QVector<QCustomPlot *> ChartsWithTools;

    QTabWidget *Pages = nullptr;
    QWidget *ErrorsSheet = nullptr;
    QWidget *TuningSheet = nullptr;
    std::unique_ptr<TErrorsController> Errors;
    std::unique_ptr<TTuningTab> Tuning;

    TLoadedSeries &AddSeries(const QString &AName, const QVector<TDateTime> &ATimes, const QVector<double> &AValues);
    void Show() { Pages->show(); }
};
