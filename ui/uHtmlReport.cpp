/*
 * Builds a quality-control HTML report and saves it to disk. ExecuteHtmlReport collects the
 * choices through the report dialog and asks for a file name. It then calls BuildHtmlReportUtf8,
 * which walks the chosen intervals and sections, gets their HTML from the statistics and analysis
 * controllers, and reports progress through callbacks that can cancel the build by throwing
 * EReportCancelled. The finished document is written through QSaveFile in pieces, with a progress
 * turn between pieces, so the file appears only once everything is written. A file-level flag
 * keeps a second report from starting while one is in progress.
 */
#include "ui/uHtmlReport.h"
#include "analysis/uAnalysisController.h"
#include "analysis/uStatisticsController.h"
#include "model/uDiskSync.h"
#include "model/uProjectData.h"
#include "model/uTextUtils.h"
#include "store/uDatabase.h"
#include "ui/uProgress.h"
#include "ui/uPrompt.h"
#include <QScopeGuard>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <exception>

namespace {

// One CSS rule per entry; each is written on its own line inside the style element.
const QString kStyle[] = {
    QStringLiteral("body{font-family:Segoe UI,Arial,sans-serif;margin:32px;color:#222}"),
    QStringLiteral("h1{font-size:20px;margin-bottom:4px}"),
    QStringLiteral("h2{font-size:16px;margin-top:32px;border-bottom:2px solid #888;padding-bottom:4px}"),
    QStringLiteral("h3{font-size:14px;margin-top:18px;border-bottom:1px solid #ccc;padding-bottom:4px}"),
    QStringLiteral("h4{font-size:13px;margin-top:14px;color:#555}"),
    QStringLiteral("table{border-collapse:collapse;margin-top:10px;font-size:13px}"),
    QStringLiteral("th,td{border:1px solid #bbb;padding:4px 8px;text-align:left}"),
    QStringLiteral("th{background:#eee}"),
    QStringLiteral("table.charts td{border:none;padding:6px 10px 6px 0;text-align:center}"),
    QStringLiteral("table.charts th{border:none;background:transparent;text-align:center}"),
    QStringLiteral(".meta{color:#555;font-size:13px;line-height:1.6}"),
    QStringLiteral("@media print{body{margin:0}}"),
};

const QString kNoData = QStringLiteral("<p>Нет данных по выбранным тегам в этом интервале.</p>");

QString Dates(TDateTime AStart, TDateTime AEnd)
{
    // The pattern letters follow FormatDateTime, where "nn" stands for minutes and "mm" in the
    // date part for the month.
    const QString p = QStringLiteral("dd.mm.yyyy hh:nn:ss");
    return QStringLiteral(" (") + FormatDateTime(p, AStart) + QStringLiteral(" — ") + FormatDateTime(p, AEnd) +
           QStringLiteral(")");
}

// Set for the whole of ExecuteHtmlReport; while the progress window lets the event loop run, a
// second call sees it and returns false.
bool g_running = false;

} // namespace

QStringList ReportCandidateObjects(const QStringList &ATickedVars)
{
    QStringList r;
    for (const QString &v : ATickedVars) {
        // The object is the text before the first dot, or the whole name when there is no dot. For
        // example, "Boiler1.PV", "Boiler1.SV" and "Pump" give "Boiler1" and "Pump".
        const int dot = v.indexOf(QLatin1Char('.'));
        const QString obj = dot >= 0 ? v.left(dot) : v;
        // Empty object names are skipped, and duplicates are found with the same comparison
        // IndexOfLatin uses.
        if (obj.isEmpty() || IndexOfLatin(r, obj) >= 0) continue;
        r.append(obj);
    }
    std::sort(r.begin(), r.end(), [](const QString &A, const QString &B) { return CompareTextLatin(A, B) < 0; });
    return r;
}

QString ReportFileNameProposal(TDateTime ANow)
{
    return QStringLiteral("Movrix_") + FormatDateTime(QStringLiteral("yyyymmdd_hhnn"), ANow) + QStringLiteral(".html");
}

QString BuildHtmlReport(const TStatisticsController &AStatistics, const TAnalysisController &AAnalysis,
                        const TReportChoice &AChoice, TDateTime ANow)
{
    // Builds through the UTF-8 builder with its default callbacks and decodes the bytes back into
    // a string.
    return QString::fromUtf8(BuildHtmlReportUtf8(AStatistics, AAnalysis, AChoice, ANow));
}

QByteArray BuildHtmlReportUtf8(const TStatisticsController &AStatistics, const TAnalysisController &AAnalysis,
                               const TReportChoice &AChoice, TDateTime ANow, const TReportStep &AOnStep,
                               const TBoolFunc &AOnObject, const TVoidProc &AOnTurn)
{
    // There is one progress step per chosen section per interval. For example, 2 intervals with
    // the quality and distribution sections give a total of 4.
    const int perInterval = int(AChoice.Quality) + int(AChoice.BasicStats) + int(AChoice.Distribution);
    const int total = int(AChoice.Intervals.size()) * perInterval;
    int done = 0;
    auto step = [&](const TReportInterval &AInterval, const QString &AWhat) {
        // The callback sees the count of steps already done, so the first step reports 0 of total.
        // A false answer cancels the whole build.
        if (AOnStep && !AOnStep(done, total, AInterval.Caption + QStringLiteral(": ") + AWhat))
            throw EReportCancelled{};
        ++done;
    };
    // A section stopped by the object callback returns what it has; the build ends after it.
    bool stopped = false;
    TBoolFunc onObject;
    // The wrapper latches the first refusal: once AOnObject returns false it is never asked again,
    // and every later call returns false. Without AOnObject, the sections get an empty function.
    if (AOnObject)
        onObject = [&] {
            if (!stopped && !AOnObject()) stopped = true;
            return !stopped;
        };
    auto endIfStopped = [&stopped] {
        // Runs after each section, so a section cut short still returns, but its partial text is
        // dropped with the rest of the document.
        if (stopped) throw EReportCancelled{};
    };
    // One scratch memory for the values and medians of every series of the report.
    TStatisticsController::TStatsWork statsWork;
    // Pieces joined once at the end; each line is followed by its own line feed.
    QByteArrayList parts;
    const QByteArray eol("\n");
    // Each line is stored as UTF-8 followed by its own line feed, so joining the parts needs no
    // separator.
    auto line = [&parts, &eol](const QString &AText) { parts << AText.toUtf8() << eol; };
    for (const QString &l : {QStringLiteral("<!DOCTYPE html>"), QStringLiteral("<html lang=\"ru\"><head><meta charset=\"utf-8\">"),
                             QStringLiteral("<title>Отчёт Movrix</title>"), QStringLiteral("<style>")})
        line(l);
    for (const QString &rule : kStyle) line(rule);
    line(QStringLiteral("</style></head><body>"));
    line(QStringLiteral("<h1>Отчёт по качеству регулирования</h1>"));
    line(QStringLiteral("<div class=\"meta\">"));
    line(QStringLiteral("Сформирован: ") + FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn"), ANow) +
         QStringLiteral("<br>"));
    line(QStringLiteral("Расчет итога: ") + HtmlEscape(AStatistics.AggModeText()) + QStringLiteral("<br>"));
    line(QStringLiteral("Объекты: ") + HtmlEscape(AChoice.Objects.join(QStringLiteral(", "))));
    line(QStringLiteral("</div>"));
    for (const TReportInterval &iv : AChoice.Intervals) {
        QString heading = iv.Caption;
        if (iv.Active) {
            heading += Dates(iv.StartTime, iv.EndTime);
        } else {
            // An interval that is not active has no times of its own, so the heading shows the
            // data period of the chosen objects. If they have none, the heading carries no dates.
            const TActiveInterval period = AStatistics.GetTagsDataPeriod(AChoice.Objects);
            if (period.Active) heading += Dates(period.StartTime, period.EndTime);
        }
        line(QStringLiteral("<h2>Интервал: ") + HtmlEscape(heading) + QStringLiteral("</h2>"));
        if (AChoice.Quality) {
            step(iv, QStringLiteral("показатели качества"));
            line(QStringLiteral("<h3>Показатели качества регулирования</h3>"));
            const QString s = AStatistics.BuildQualityHtml(AChoice.Objects, iv, onObject);
            endIfStopped();
            line(s.isEmpty() ? QStringLiteral("<p>Нет тегов с одновременно отмеченными PV и SV в этом интервале.</p>")
                             : s);
        }
        if (AChoice.BasicStats) {
            step(iv, QStringLiteral("базовая статистика"));
            line(QStringLiteral("<h3>Базовая статистика по переменным</h3>"));
            const QString s = AStatistics.BuildBasicStatsHtml(AChoice.Objects, iv, onObject, &statsWork);
            endIfStopped();
            line(s.isEmpty() ? kNoData : s);
        }
        if (AChoice.Distribution) {
            step(iv, QStringLiteral("анализ распределения"));
            line(AChoice.Charts ? QStringLiteral("<h3>Анализ: статистика распределения и графики</h3>")
                                : QStringLiteral("<h3>Анализ: статистика распределения</h3>"));
            // The analysis controller appends its HTML straight into parts. That is why only a
            // line feed is added when it produced something, and the no-data line otherwise.
            const bool any = AAnalysis.AppendReportHtml(parts, AChoice.Objects, iv, AChoice.Charts, onObject, AOnTurn);
            endIfStopped();
            if (any)
                parts << eol;
            else
                line(kNoData);
        }
    }
    line(QStringLiteral("</body></html>"));
    return parts.join();
}

bool ExecuteHtmlReport(QWidget *AOwner, const TProjectData *AProject, TAppState *AAppState,
                       const TStatisticsController *AStatistics, const TAnalysisController *AAnalysis,
                       TLogProc AOnLogInfo, TLogProc AOnLogWarning, TLogProc AOnLogError, TVoidProc ABeginBusy,
                       TVoidProc AEndBusy)
{
    // Returns false, without showing anything, while a report is already running or when a
    // required pointer is null.
    if (g_running || !AAppState || !AStatistics || !AAnalysis) return false;
    g_running = true;
    // The guard clears the flag on every way out, including exceptions.
    const auto reset = qScopeGuard([] { g_running = false; });
    try {
        const QStringList candidates =
            ReportCandidateObjects(AAppState->SelectedVars ? *AAppState->SelectedVars : QStringList());
        TActiveInterval active;
        AAppState->GetActiveInterval(active);
        TReportChoice choice;
        if (!ShowReportDialog(AOwner, AProject, active, &candidates, choice.Intervals, choice.Objects, choice.Quality,
                              choice.BasicStats, choice.Distribution, choice.Charts))
            return false;
        // The dialog can return with nothing chosen. In that case the user gets a message and no
        // file is asked for.
        if (choice.Intervals.isEmpty() || choice.Objects.isEmpty() ||
            !(choice.Quality || choice.BasicStats || choice.Distribution)) {
            if (AOnLogWarning) AOnLogWarning(QStringLiteral("Отчёт: не выбрано ни одного интервала, тега или раздела."));
            ShowMessage(AOwner, QStringLiteral("Отчёт"),
                        QStringLiteral("Нужно отметить хотя бы один интервал, один тег и хотя бы один раздел отчёта."),
                        QMessageBox::Information);
            return false;
        }
        QString fileName = AskSaveFileName(AOwner, QStringLiteral("Сохранить отчёт"),
                                           ReportFileNameProposal(NowDateTime()), QStringLiteral("HTML (*.html)"));
        if (fileName.isEmpty()) return false;
        // A name with no suffix gets ".html", so "report" becomes "report.html"; any suffix the
        // user typed is kept.
        if (QFileInfo(fileName).suffix().isEmpty()) fileName += QStringLiteral(".html");
        // Renamed over it, the history file would be gone under the store.
        if (HistoryDB && HistoryDB->IsOwnFile(fileName)) {
            if (AOnLogError)
                AOnLogError(QStringLiteral("Не удалось сохранить отчёт: это файл открытой базы истории: ") + fileName);
            return false;
        }

        // The busy state ends however the command leaves.
        if (ABeginBusy) ABeginBusy();
        // The guard is created right after the busy state begins, so the busy state always ends.
        // Guards run in reverse order: the progress window closes first, then the busy state ends,
        // then the running flag is cleared.
        const auto busy = qScopeGuard([&AEndBusy] {
            if (AEndBusy) AEndBusy();
        });
        // Between two sections, two objects and the pieces of a chart image the window repaints
        // and acquisition goes on; Cancel there loses nothing, as the file is written only once
        // the document is whole. Each chart piece of a large loop takes a good part of the
        // longest stretch allowed without a turn, so a turn comes before every one of them.
        TProgress progress(AOwner, QStringLiteral("Отчёт"), true);
        const auto cancelled = [&] {
            if (AOnLogInfo) AOnLogInfo(QStringLiteral("Отчёт отменён, файл не записан."));
            return false;
        };
        QByteArray text;
        try {
            text = BuildHtmlReportUtf8(
                *AStatistics, *AAnalysis, choice, NowDateTime(),
                [&progress](int ADone, int ATotal, const QString &AWhat) {
                    progress.SetMaximum(ATotal);
                    // The maximum is set on every step because the total is known only inside the
                    // builder.
                    return progress.Step(ADone, AWhat);
                },
                [&progress] { return progress.Tick(); }, [&progress] { progress.Flush(); });
        } catch (const EReportCancelled &) {
            // A cancelled build returns before any file is opened, so an existing file keeps its
            // contents.
            return cancelled();
        }
        // Written aside and renamed at the end: a failed save leaves an earlier file whole. A
        // report of many charts is hundreds of megabytes: written in pieces with a turn between.
        constexpr qsizetype kWritePiece = 16 << 20;
        QSaveFile file(fileName);
        bool ok = file.open(QIODevice::WriteOnly);
        for (qsizetype at = 0; ok && at < text.size(); at += kWritePiece) {
            // A turn comes before every piece except the first. Cancelling there discards the
            // temporary file, and the target file is left as it was.
            if (at > 0 && !progress.Flush()) {
                file.cancelWriting();
                return cancelled();
            }
            const qsizetype len = std::min(kWritePiece, text.size() - at);
            ok = file.write(text.constData() + at, len) == len;
        }
        QString err;
        if (!ok) {
            // The error text is taken before cancelWriting runs.
            err = file.errorString();
            file.cancelWriting();
        }
        // The log line shows err, which holds the write error when writing failed.
        if (!ok || !CommitToDisk(file, err)) {
            if (AOnLogError) AOnLogError(QStringLiteral("Не удалось сохранить отчёт: ") + err);
            return false;
        }
        if (AOnLogInfo) AOnLogInfo(QStringLiteral("Отчёт сохранён: ") + fileName);
        return true;
    } catch (const std::exception &e) {
        ShowMessage(AOwner, QStringLiteral("Отчёт"),
                    QStringLiteral("Отчёт не сформирован: ") + QString::fromUtf8(e.what()), QMessageBox::Critical);
    } catch (...) {
        ShowMessage(AOwner, QStringLiteral("Отчёт"), QStringLiteral("Отчёт не сформирован: неизвестная ошибка."),
                    QMessageBox::Critical);
    }
    return false;
}
