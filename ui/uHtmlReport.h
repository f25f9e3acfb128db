#pragma once
// "Отчёт HTML...": one self-contained HTML file with the chosen sections of the chosen
// objects, per chosen interval.
#include "analysis/uChartHelpers.h"
#include "ui/uReportDialog.h"
#include <QStringList>
#include <functional>

class TAnalysisController;
class TProjectData;
class TStatisticsController;
class QWidget;

struct TReportChoice {
    TReportIntervalArray Intervals;
    QStringList Objects;
    bool Quality = false;
    bool BasicStats = false;
    bool Distribution = false;
    bool Charts = false;
};

// The objects of the ticked "object.role" variables: sorted, each once, empty names left out.
QStringList ReportCandidateObjects(const QStringList &ATickedVars);
// "Movrix_yyyymmdd_hhnn.html" for the given local time.
QString ReportFileNameProposal(TDateTime ANow);
// The whole document, each line ended by "\n". Section errors (a chart that cannot be
// rendered) propagate.
QString BuildHtmlReport(const TStatisticsController &AStatistics, const TAnalysisController &AAnalysis,
                        const TReportChoice &AChoice, TDateTime ANow);
// Called before each section with the sections done, their number and what comes next; its
// false stops the build with EReportCancelled.
using TReportStep = std::function<bool(int ADone, int ATotal, const QString &AWhat)>;
struct EReportCancelled {};
// The same document as the UTF-8 bytes the file gets, built without a UTF-16 copy of the
// chart images. AOnObject is called before each object of a section (one section may take
// seconds at plant sizes); its false stops the build with EReportCancelled as well. AOnTurn
// is called between the pieces of one object's chart images (a turn of the event loop).
QByteArray BuildHtmlReportUtf8(const TStatisticsController &AStatistics, const TAnalysisController &AAnalysis,
                               const TReportChoice &AChoice, TDateTime ANow, const TReportStep &AOnStep = {},
                               const TBoolFunc &AOnObject = {}, const TVoidProc &AOnTurn = {});

// The menu command. Asks for the content and the file name, builds the document and writes
// it in one piece; the result goes to the log, a build error to a message box. A progress
// dialog shows the sections built and turns once per object; its Cancel leaves no file. The busy
// callbacks bracket the long work; a call while one runs returns at once. True when a file
// was written.
bool ExecuteHtmlReport(QWidget *AOwner, const TProjectData *AProject, TAppState *AAppState,
                       const TStatisticsController *AStatistics, const TAnalysisController *AAnalysis,
                       TLogProc AOnLogInfo, TLogProc AOnLogWarning, TLogProc AOnLogError, TVoidProc ABeginBusy,
                       TVoidProc AEndBusy);
