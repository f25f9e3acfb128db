// What the mouse does on the window's charts: zoom by a left drag, pan by a right drag, full
// extent on a double click, the point hint; and the interval chosen on the charts.
#include "app/desktop.h"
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

constexpr double kGrabRadius = 12;   // pixels

// The tools of one chart; owned by the chart.
class TChartTools : public QObject {
public:
    TChartTools(QCustomPlot *AChart, TfMain *AWindow) : QObject(AChart), fChart(AChart), fWindow(AWindow)
    {
        AChart->setSelectionRectMode(QCP::srmZoom);
        AChart->setInteraction(QCP::iRangeZoom, false);
        AChart->setMouseTracking(true);
        AChart->installEventFilter(this);
    }
    bool HintsEnabled = true;
    void HideHint()
    {
        if (fHintShown) QToolTip::hideText();
        fHintShown = false;
    }

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override
    {
        if (AWatched != fChart) return false;
        switch (AEvent->type()) {
        case QEvent::MouseButtonPress: {
            auto *me = static_cast<QMouseEvent *>(AEvent);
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
                const double dx = fChart->xAxis->pixelToCoord(fPanStart.x()) - fChart->xAxis->pixelToCoord(me->position().x());
                const double dy = fChart->yAxis->pixelToCoord(fPanStart.y()) - fChart->yAxis->pixelToCoord(me->position().y());
                fChart->xAxis->setRange(fXRange.lower + dx, fXRange.upper + dx);
                fChart->yAxis->setRange(fYRange.lower + dy, fYRange.upper + dy);
                fChart->replot(QCustomPlot::rpQueuedReplot);
                return true;
            }
            if (HintsEnabled && me->buttons() == Qt::NoButton) ShowHintAt(me->position(), me->globalPosition().toPoint());
            break;
        }
        case QEvent::MouseButtonRelease: {
            auto *me = static_cast<QMouseEvent *>(AEvent);
            if (me->button() == Qt::RightButton && fPanning) {
                fPanning = false;
                return true;
            }
            break;
        }
        case QEvent::MouseButtonDblClick:
            ResetChartZoom(fChart);
            return true;
        case QEvent::Leave:
            fWindow->HidePointHints();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void ShowHintAt(const QPointF &APos, const QPoint &AGlobal)
    {
        double best = kGrabRadius * kGrabRadius;
        QString text;
        for (int i = 0; i < fChart->graphCount(); ++i) {
            QCPGraph *g = fChart->graph(i);
            if (!g->visible() || g->data()->isEmpty()) continue;
            const double key = g->keyAxis()->pixelToCoord(APos.x());
            auto it = g->data()->findBegin(key, true);
            for (int k = 0; k < 2 && it != g->data()->constEnd(); ++k, ++it) {
                const double px = g->keyAxis()->coordToPixel(it->key);
                const double py = g->valueAxis()->coordToPixel(it->value);
                const double d = (px - APos.x()) * (px - APos.x()) + (py - APos.y()) * (py - APos.y());
                if (d <= best) {
                    best = d;
                    text = TfMain::DataPointHint(g->name(), it->key, it->value);
                }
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

}  // namespace

void TfMain::SetupChartTools(QCustomPlot *AChart)
{
    if (!AChart || ChartsWithTools.contains(AChart)) return;
    ChartsWithTools.append(AChart);
    PointHintTools.append(new TChartTools(AChart, this));
}

QString TfMain::DataPointHint(const QString &ATitle, double AKey, double AValue)
{
    return ATitle + QLatin1Char('\n') + FormatDateTime(QStringLiteral("dd.mm.yy hh:nn:ss"), AKey) +
           QStringLiteral("\nЗначение: ") + FormatFloat(QStringLiteral("0.###"), AValue);
}

void TfMain::ApplyPointHints()
{
    for (QObject *o : PointHintTools) static_cast<TChartTools *>(o)->HintsEnabled = PointHintsOn;
}

void TfMain::HidePointHints()
{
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

QVector<QCustomPlot *> TfMain::VisibleCharts() const
{
    QVector<QCustomPlot *> result;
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
    TDateTime value = TDataLoader::ParseDateTime(AEdit->text().trimmed());
    if (!Dialogs.SelectDateTime || !Dialogs.SelectDateTime(this, QStringLiteral("Выбор даты и времени"), value)) return;
    AEdit->setText(FormatDateTime(QStringLiteral("dd.mm.yy hh:nn:ss"), value));
}

void TfMain::SelectOnChartClick()
{
    const QVector<QCustomPlot *> charts = VisibleCharts();
    if (charts.isEmpty()) {
        ShowMessage(this, QStringLiteral("Movrix"),
                    QStringLiteral("Нет доступного графика для выбора — откройте вкладку «Обзор»."));
        return;
    }
    for (QCustomPlot *c : charts) ResetChartZoom(c);
    TDateTime from = 0, to = 0;
    if (!Dialogs.SelectIntervalOnChart || !Dialogs.SelectIntervalOnChart(charts, from, to)) return;
    const QString a = FormatDateTime(QStringLiteral("dd.mm.yy hh:nn:ss"), from);
    const QString b = FormatDateTime(QStringLiteral("dd.mm.yy hh:nn:ss"), to);
    StartEdit->setText(a);
    EndEdit->setText(b);
    IntervalCtrl->SetInterval(NameEdit->text().trimmed(), from, to);
    LogInfo(QStringLiteral("Интервал выбран протяжкой по графику: ") + a + QStringLiteral(" — ") + b + QLatin1Char('.'));
}
