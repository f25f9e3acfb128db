#pragma once
// "Составить отчёт": the intervals, objects and sections that go into the HTML report.
#include "model/uAppState.h"
#include <QDialog>
#include <QStringList>
#include <QVector>

class QCheckBox;
class QListWidget;
class QScrollArea;
class QWidget;
class TProjectData;

// One interval of the report. The active-interval fields come first, so the report sections
// take it as a TActiveInterval; Active False is the whole data period.
struct TReportInterval : TActiveInterval {
    QString Caption;   // the text of the report heading
};
using TReportIntervalArray = QVector<TReportInterval>;

class TReportDialogForm : public QDialog {
public:
    explicit TReportDialogForm(QWidget *AOwner);

    // Fills the interval and object lists; AProject and ATicked may be null.
    void LoadLists(const TProjectData *AProject, const TActiveInterval &AActive, const QStringList *ATicked);
    void ReadResults(TReportIntervalArray &AIntervals, QStringList &AObjects, bool &AQuality, bool &ABasicStats,
                     bool &ADistribution, bool &ACharts) const;

    QScrollArea *ScrollBox = nullptr;
    QWidget *BottomPanel = nullptr;
    QListWidget *IntervalList = nullptr;
    QListWidget *TagList = nullptr;
    QCheckBox *QualityCheck = nullptr;
    QCheckBox *BasicStatsCheck = nullptr;
    QCheckBox *DistributionCheck = nullptr;
    QCheckBox *ChartsCheck = nullptr;
    TReportIntervalArray OfferedIntervals;   // one per IntervalList item, by index
};

// Shows the dialog modally; true when "Сформировать" was pressed. The outputs are emptied
// (flags False) first; the object list changes only on "Сформировать".
bool ShowReportDialog(QWidget *AOwner, const TProjectData *AProject, const TActiveInterval &AActive,
                      const QStringList *ATicked, TReportIntervalArray &AIntervals, QStringList &AObjects,
                      bool &AQuality, bool &ABasicStats, bool &ADistribution, bool &ACharts);
