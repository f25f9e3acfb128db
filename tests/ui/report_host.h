#pragma once
// A stand-in for the main window's share of the report: the view state, the two tab
// controllers whose sections the report takes, and a project.
#include "analysis/uAnalysisController.h"
#include "analysis/uStatisticsController.h"
#include "model/uMainWindowState.h"
#include "model/uProjectData.h"
#include <QComboBox>
#include <QWidget>

inline TDateTime ReportT0() { return EncodeDateTime(2024, 3, 5, 7, 8, 9); }
inline TDateTime ReportSec(int ASeconds) { return ReportT0() + ASeconds / 86400.0; }

struct TReportHost : TMainWindowState {
    TReportHost()
        : Stats(&Owner, &StatsSheet, &State, nullptr, nullptr, nullptr, nullptr, nullptr),
          Analysis(&Owner, &AnalysisSheet, &State, nullptr, nullptr)
    {
        Stats.BuildUI();
    }

    // Samples one second apart from ReportT0().
    void Add(const QString &AName, const QVector<double> &AValues, int AFirstSecond = 0)
    {
        QVector<TDateTime> t;
        for (int i = 0; i < AValues.size(); ++i) t.append(ReportSec(AFirstSecond + i));
        AddSeries(AName, t, AValues);
    }

    void AddObject(const QString &AInstallation, const QString &AName)
    {
        TInstallation *inst = Project.FindInstallation(AInstallation);
        if (!inst) inst = Project.NewInstallation(AInstallation);
        inst->AddTagConfig(AName);
    }

    QWidget Owner;
    QWidget StatsSheet;
    QWidget AnalysisSheet;
    TStatisticsController Stats;
    TAnalysisController Analysis;
    TProjectData Project;
};
