// What the mouse does on the window's charts: zoom by a left drag, pan by a right drag, full
// extent on a double click, the point hint; and the interval chosen on the charts.
#include "app/desktop.h"
#include "analysis/uAxisRange.h"
#include "model/uTextUtils.h"
#include "store/uDataLoader.h"
#include "ui/uIntervalController.h"
#include "ui/uPrompt.h"
#include <QCheckBox>
#include <QEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTabWidget>
#include <QToolTip>
#include <cmath>

namespace {

// Compared as a squared pixel distance, so a point counts when it lies within this Euclidean
// radius of the cursor; graphs also use it to narrow the key range they scan.
constexpr double kGrabRadius = 12;   // pixels

// The tools of one chart; owned by the chart.
class TChartTools : public QObject {
public:
    // The chart is the parent, so the tools are deleted with it. A left drag draws a zoom
    // rectangle and wheel zoom is off. Mouse tracking delivers moves with no button held, which
    // the hint needs. The filter sees the chart's events before the chart does.
    TChartTools(QCustomPlot *AChart, TfMain *AWindow) : QObject(AChart), fChart(AChart), fWindow(AWindow)
    {
        AChart->setSelectionRectMode(QCP::srmZoom);
        AChart->setInteraction(QCP::iRangeZoom, false);
        AChart->setMouseTracking(true);
        AChart->installEventFilter(this);
    }
    // Copied from the window's PointHintsOn by ApplyPointHints and checked on each mouse move.
    bool HintsEnabled = true;
    void HideHint()
    {
        // QToolTip::hideText hides whatever tooltip is shown, so it is called only when this tool
        // put one up, to leave other widgets' tooltips alone.
        if (fHintShown) QToolTip::hideText();
        fHintShown = false;
    }

protected:
    // Returning true swallows the event so the chart does not act on it. False passes it on: a
    // left press and release, for example, reach the chart and its zoom rectangle.
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override
    {
        if (AWatched != fChart) return false;
        switch (AEvent->type()) {
        case QEvent::MouseButtonPress: {
            auto *me = static_cast<QMouseEvent *>(AEvent);
            // The zoom rectangle is the left button's; the middle button does nothing.
            if (me->button() == Qt::MiddleButton) return true;
            // A right press starts a pan. The press pixel and both axis ranges are kept so each
            // move offsets from the state at the press rather than adding up shifts.
            if (me->button() == Qt::RightButton) {
                fPanning = true;
                fPanStart = me->position();
                fXRange = fChart->xAxis->range();
                fYRange = fChart->yAxis->range();
                return true;
            }
            break;
        }
        case QEvent::MouseMove: {
            auto *me = static_cast<QMouseEvent *>(AEvent);
            if (fPanning) {
                // Example: an x axis of 0..100 over 500 pixels dragged 50 pixels right gives dx =
                // -10, so the range becomes -10..90 and the data follows the cursor.
                const double dx = fChart->xAxis->pixelToCoord(fPanStart.x()) - fChart->xAxis->pixelToCoord(me->position().x());
                const double dy = fChart->yAxis->pixelToCoord(fPanStart.y()) - fChart->yAxis->pixelToCoord(me->position().y());
                fChart->xAxis->setRange(fXRange.lower + dx, fXRange.upper + dx);
                fChart->yAxis->setRange(fYRange.lower + dy, fYRange.upper + dy);
                // A queued replot merges a burst of moves into one repaint.
                fChart->replot(QCustomPlot::rpQueuedReplot);
                return true;
            }
            // Hints are shown only with no button held, so none appear during a zoom drag.
            if (HintsEnabled && me->buttons() == Qt::NoButton) ShowHintAt(me->position(), me->globalPosition().toPoint());
            break;
        }
        case QEvent::MouseButtonRelease: {
            auto *me = static_cast<QMouseEvent *>(AEvent);
            // Only a right release that ends a pan is swallowed; other releases go on to the
            // chart.
            if (me->button() == Qt::RightButton && fPanning) {
                fPanning = false;
                return true;
            }
            break;
        }
        // Swallowed and handed to the window, which shows the chart whole.
        case QEvent::MouseButtonDblClick:
            fWindow->ChartDblClick(fChart);
            return true;
        // Leaving any chart hides the hints of every chart; the event still reaches the chart.
        case QEvent::Leave:
            fWindow->ChartMouseLeave();
            break;
        default:
            break;
        }
        return false;
    }

private:
    // The nearest point of a shown series within the grab radius, as TAChart's hint tool does.
    void ShowHintAt(const QPointF &APos, const QPoint &AGlobal)
    {
        // Starting at the squared radius admits only points inside it. Because of "<=", a later
        // point at an equal distance replaces an earlier one. If no point qualifies, text stays
        // empty.
        double best = kGrabRadius * kGrabRadius;
        QString text;
        auto consider = [&](const QCPAbstractPlottable *APlottable, double AKey, double AValue) {
            // Non-finite keys or values are skipped and never produce a hint.
            if (!std::isfinite(AKey) || !std::isfinite(AValue)) return;
            const QPointF p = APlottable->coordsToPixels(AKey, AValue);
            const double d = (p.x() - APos.x()) * (p.x() - APos.x()) + (p.y() - APos.y()) * (p.y() - APos.y());
            if (d <= best) {
                best = d;
                text = TfMain::DataPointHint(APlottable->name(), AKey, AValue);
            }
        };
        for (int i = 0; i < fChart->plottableCount(); ++i) {
            QCPAbstractPlottable *pl = fChart->plottable(i);
            if (!pl->visible() || !pl->keyAxis() || !pl->valueAxis()) continue;
            if (auto *g = qobject_cast<QCPGraph *>(pl)) {
                // Sorted by key: only the points within the radius along the key axis.
                const double k1 = g->keyAxis()->pixelToCoord(APos.x() - kGrabRadius);
                const double k2 = g->keyAxis()->pixelToCoord(APos.x() + kGrabRadius);
                // k1 and k2 are ordered with min and max because on a reversed axis k1 exceeds k2.
                auto it = g->data()->findBegin(std::min(k1, k2), false);
                const auto end = g->data()->findEnd(std::max(k1, k2), false);
                for (; it != end; ++it) consider(g, it->key, it->value);
            } else if (auto *c = qobject_cast<QCPCurve *>(pl)) {
                for (auto it = c->data()->constBegin(); it != c->data()->constEnd(); ++it)
                    consider(c, it->key, it->value);
            }
        }
        if (text.isEmpty()) {
            HideHint();
            return;
        }
        QToolTip::showText(AGlobal, text, fChart);
        fHintShown = true;
    }

    QCustomPlot *fChart;
    TfMain *fWindow;
    bool fPanning = false;
    bool fHintShown = false;
    QPointF fPanStart;
    QCPRange fXRange, fYRange;
};

// The full extent of what the chart shows; hidden series (the tuning tab's switched-off
// curves) do not widen it.
void ZoomFull(QCustomPlot *AChart)
{
    if (!AChart) return;
    // Uses the shared rescale helper, then a queued replot.
    RescaleAxesWithin(AChart, true);
    AChart->replot(QCustomPlot::rpQueuedReplot);
}

}  // namespace

void TfMain::ChartDblClick(QObject *ASender)
{
    // Anything other than a chart is ignored.
    if (auto *chart = qobject_cast<QCustomPlot *>(ASender)) ShowWholeChart(chart);
}

void TfMain::ShowWholeChart(QCustomPlot *AChart)
{
    // The combined chart keeps a zoom through its redraws until it is shown whole again.
    if (AChart && AChart == OverviewChart && OverviewCtrl) OverviewCtrl->ShowWholeCombined();
    else ZoomFull(AChart);
}

void TfMain::ChartMouseLeave()
{
    HidePointHints();
}

void TfMain::SetupChartTools(QCustomPlot *AChart)
{
    if (!AChart) return;
    for (const QObject *t : PointHintTools)
        if (t->parent() == AChart) return;
    PointHintTools.append(new TChartTools(AChart, this));
}

QString TfMain::DataPointHint(const QString &ATitle, double AKey, double AValue)
{
    // Three lines: the series title, the key formatted as a date and time, and the value.
    return ATitle + QLatin1Char('\n') + FormatDateTime(QStringLiteral("dd.mm.yy hh:nn:ss"), AKey) +
           QStringLiteral("\nЗначение: ") + FormatFloat(QStringLiteral("0.###"), AValue);
}

void TfMain::ApplyPointHints()
{
    // The static_cast holds because SetupChartTools appends only TChartTools.
    for (QObject *o : PointHintTools) static_cast<TChartTools *>(o)->HintsEnabled = PointHintsOn;
}

void TfMain::HidePointHints()
{
    // Each tooltip is hidden. ApplyPointHints then resets every flag from PointHintsOn, so the
    // next mouse move can show a hint again if the check is on.
    for (QObject *o : PointHintTools) {
        auto *t = static_cast<TChartTools *>(o);
        t->HideHint();
        t->HintsEnabled = false;
    }
    ApplyPointHints();
}

void TfMain::PointHintsCheckClick()
{
    PointHintsOn = PointHintsCheck->isChecked();
    ApplyPointHints();
}

TChartArray TfMain::VisibleCharts() const
{
    TChartArray result;
    // Empty unless the "Обзор" sheet is the current tab. In separate mode the list holds each
    // visible PV, SV and MV chart, plus the error chart only when both its panel and the chart are
    // visible. Otherwise it holds the combined chart alone.
    if (!Pages || Pages->currentWidget() != OverviewSheet) return result;
    if (View.SeparateCharts) {
        for (const TTagRowControls *r : {&PVRow, &SVRow, &MVRow})
            if (r->Chart && r->Chart->isVisible()) result << r->Chart;
        if (ErrorRow.Panel && ErrorRow.Panel->isVisible() && ErrorRow.Chart->isVisible()) result << ErrorRow.Chart;
    } else if (OverviewChart && OverviewChart->isVisible()) {
        result << OverviewChart;
    }
    return result;
}

void TfMain::DateEditDblClick(QLineEdit *AEdit)
{
    if (!AEdit) return;
    // The edit's current text is the dialog's starting value. If the hook is unset or the dialog
    // is declined, the text stays as it was.
    TDateTime value = TDataLoader::ParseDateTime(AEdit->text().trimmed());
    if (!Dialogs.SelectDateTime || !Dialogs.SelectDateTime(this, QStringLiteral("Выбор даты и времени"), value)) return;
    AEdit->setText(FormatDateTime(QStringLiteral("dd.mm.yy hh:nn:ss"), value));
}

void TfMain::SelectOnChartClick()
{
    const TChartArray charts = VisibleCharts();
    if (charts.isEmpty()) {
        ShowMessage(this, QStringLiteral("Movrix"),
                    QStringLiteral("Нет доступного графика для выбора — откройте вкладку «Обзор»."));
        return;
    }
    // Each chart is shown whole first, so the selection can reach the whole extent of the data.
    for (QCustomPlot *c : charts) ShowWholeChart(c);
    TDateTime from = 0, to = 0;
    // When the hook is unset or the selection is cancelled, neither the edits nor the interval
    // change.
    if (!Dialogs.SelectIntervalOnChart || !Dialogs.SelectIntervalOnChart(charts, from, to)) return;
    const QString a = FormatDateTime(QStringLiteral("dd.mm.yy hh:nn:ss"), from);
    const QString b = FormatDateTime(QStringLiteral("dd.mm.yy hh:nn:ss"), to);
    StartEdit->setText(a);
    EndEdit->setText(b);
    // The interval takes its name from the name edit, trimmed.
    IntervalCtrl->SetInterval(NameEdit->text().trimmed(), from, to);
    LogInfo(QStringLiteral("Интервал выбран протяжкой по графику: ") + a + QStringLiteral(" — ") + b + QLatin1Char('.'));
}
