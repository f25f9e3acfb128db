/*
 * Runs the overview tab, where the selected series are shown either on one combined chart (a trend
 * or a phase portrait) or on separate PV, SV, MV and error rows. Refresh compares a state
 * signature with the one kept in the app state and redraws only when it differs. A view signature,
 * which leaves out sample counts, decides whether the redraw is announced and whether the user's
 * zoom on the combined chart is kept. Above 50000 points a warning with a build button is shown in
 * place of the chart until the user accepts it for the current interval key. BuildOverviewArea
 * creates the widgets and fills a TOverviewControls, the kind of value SetControls takes; the
 * handlers for the controls run through Guarded.
 */
#include "analysis/uOverviewController.h"
#include "model/uDateUtils.h"
#include "model/uTextUtils.h"
#include <QAbstractButton>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <exception>

// ---- the "Обзор" tab ------------------------------------------------------------------------

namespace {
// Colour of the status hints shown when nothing can be drawn.
const QColor kGrey(128, 128, 128);

// Sets the status text together with its WindowText colour; a null label is ignored, so a missing
// status control costs nothing.
void SetLabel(QLabel *ALabel, const QString &AText, const QColor &AColor)
{
    if (!ALabel) return;
    ALabel->setText(AText);
    QPalette p = ALabel->palette();
    p.setColor(QPalette::WindowText, AColor);
    ALabel->setPalette(p);
}

// Shows which chart-mode button is active by making its font bold; a null button is ignored.
void SetBold(QAbstractButton *AButton, bool ABold)
{
    if (!AButton) return;
    QFont f = AButton->font();
    f.setBold(ABold);
    AButton->setFont(f);
}

// Null-tolerant, so any control that was not built is simply skipped.
void ShowWidget(QWidget *AWidget, bool AShown)
{
    if (AWidget) AWidget->setVisible(AShown);
}
} // namespace

// Only the callbacks are stored here; fControls stays empty until SetControls is called.
TOverviewController::TOverviewController(TAppState *AAppState, TLogProc AOnLogInfo, TLogProc AOnLogWarning,
                                         TBoolFunc AIsGeneralView, TVoidProc AOnAfterDraw)
    : fAppState(AAppState), fOnLogInfo(std::move(AOnLogInfo)), fOnLogWarning(std::move(AOnLogWarning)),
      fIsGeneralView(std::move(AIsGeneralView)), fOnAfterDraw(std::move(AOnAfterDraw))
{
}

TOverviewController::~TOverviewController()
{
    // The range lambdas capture this, so they are disconnected here and cannot run on a destroyed
    // controller.
    for (const QMetaObject::Connection &c : fRangeWatch) QObject::disconnect(c);
}

void TOverviewController::SetControls(const TOverviewControls &AControls)
{
    // Connections to an earlier chart are dropped first, so a second call leaves no old watch that
    // could set the zoom flag.
    for (const QMetaObject::Connection &c : fRangeWatch) QObject::disconnect(c);
    fControls = AControls;
    if (QCustomPlot *c = fControls.Chart) {
        // A range set outside a redraw is the user's zoom or pan.
        const auto byUser = [this] {
            // fDrawingCombined is raised by ShowWholeCombined and DrawCombined while they set
            // ranges themselves, so only range changes made outside them mark the view as zoomed.
            if (!fDrawingCombined) fCombinedZoomed = true;
        };
        // Slot 0 watches the x axis and slot 1 the y axis; both slots are disconnected together.
        fRangeWatch[0] = QObject::connect(c->xAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), byUser);
        fRangeWatch[1] = QObject::connect(c->yAxis, qOverload<const QCPRange &>(&QCPAxis::rangeChanged), byUser);
    }
    // Wide antialiased polylines are stroked segment by segment otherwise: ten times slower.
    QVector<QCustomPlot *> charts = {fControls.Chart};
    // The row controls may be absent, so a null row adds no chart.
    for (PTagRowControls r : {fControls.PVRow, fControls.SVRow, fControls.MVRow, fControls.ErrorRow})
        if (r) charts.append(r->Chart);
    for (QCustomPlot *c : charts)
        if (c) c->setPlottingHint(QCP::phFastPolylines, true);
}

// Drops the user's zoom and fits the combined chart to its data again.
void TOverviewController::ShowWholeCombined()
{
    fCombinedZoomed = false;
    if (QCustomPlot *c = fControls.Chart) {
        // The flag is raised around the rescale so that the rangeChanged signals it emits are not
        // taken as a user zoom.
        fDrawingCombined = true;
        // With true, QCustomPlot rescales to the visible plottables only, so the inactive trend or
        // phase series do not widen the ranges.
        c->rescaleAxes(true);
        fDrawingCombined = false;
        c->replot(QCustomPlot::rpQueuedReplot);
    }
}

void TOverviewController::SetCallbacks(TVoidProc AOnBeforeRefresh, TVoidProc AOnAfterRefresh)
{
    fOnBeforeRefresh = std::move(AOnBeforeRefresh);
    fOnAfterRefresh = std::move(AOnAfterRefresh);
}

QString TOverviewController::StateSignature() const
{
    // With the sample counts: it changes on every appended sample and decides whether Refresh
    // redraws.
    return Signature(true);
}

QString TOverviewController::ViewSignature() const
{
    // Without the counts: it changes only when what is shown changes, and decides announcing and
    // zoom resets.
    return Signature(false);
}

// Joins the mode, the layout index, the general-view flag, the tag, the interval or window and the
// selected series names with '|' separators. For a window of size 10 with unit m the interval part
// reads W10m|. With ACounts each name takes :Count, so a series A holding 100 samples appends
// A:100;.
QString TOverviewController::Signature(bool ACounts) const
{
    QString r = QString::number(int(ChartMode)) + QLatin1Char('|');
    if (fControls.LayoutCombo) r += QString::number(fControls.LayoutCombo->currentIndex()) + QLatin1Char('|');
    r += GeneralView() ? QStringLiteral("1|") : QStringLiteral("0|");
    r += fAppState->GetCurrentTag() + QLatin1Char('|');
    TActiveInterval iv;
    fAppState->GetActiveInterval(iv);
    TAppConfig cfg;
    fAppState->GetAppConfig(cfg);
    if (iv.Active) {
        r += QLatin1Char('I') + FloatToStrDot(iv.StartTime);
        // The end of a step window on the newest step follows every sample: the view is the
        // same step until the start moves.
        if (ACounts || !(fAppState->StepWindowOn() && iv.FollowsNewest))
            r += QLatin1Char('-') + FloatToStrDot(iv.EndTime);
        // Without an active interval, the window size and unit stand for the range.
        r += QLatin1Char('|');
    } else {
        r += QLatin1Char('W') + QString::number(cfg.WindowSize) + cfg.WindowUnit + QLatin1Char('|');
    }
    // Only selected series count, in the order of the loaded array.
    const TLoadedSeriesArray series = fAppState->GetSeries();
    for (const TLoadedSeries &s : series) {
        if (!fAppState->IsSelected(s.Name)) continue;
        r += s.Name;
        if (ACounts) r += QLatin1Char(':') + QString::number(s.Count);
        r += QLatin1Char(';');
    }
    return r;
}

// Key under which the user's acceptance of a large draw holds: the selection, the mode, the
// layout, the view kind and the interval part.
QString TOverviewController::IntervalKey() const
{
    QString r = fAppState->SelectedVars ? fAppState->SelectedVars->join(QLatin1Char(',')) : QString();
    r += QLatin1Char('|') + QString::number(int(ChartMode)) + QLatin1Char('|');
    if (fControls.LayoutCombo) r += QString::number(fControls.LayoutCombo->currentIndex()) + QLatin1Char('|');
    r += GeneralView() ? QStringLiteral("multi|") : QStringLiteral("single|");
    TActiveInterval iv;
    fAppState->GetActiveInterval(iv);
    return r + IntervalKeyPart(iv);
}

int TOverviewController::CountPointsInRange() const { return CountSelectedPoints(*fAppState); }

// Has a side effect: a new interval key resets the acceptance. During acquisition no warning is
// given. For example, 60000 points under a new key give true until AcceptLargeData sets the flag.
bool TOverviewController::NeedsLargeDataWarning()
{
    if (fAppState->IsRunning()) return false;
    const QString key = IntervalKey();
    if (key != LastIntervalKey) {
        LastIntervalKey = key;
        LargeDataAccepted = false;
    }
    return !LargeDataAccepted && CountPointsInRange() > 50000;
}

// Hides both chart views, shows the point count with a hint, and places the build button by hand,
// since the button is not in any layout.
void TOverviewController::ShowLargeDataWarning()
{
    ShowWidget(fControls.Chart, false);
    ShowWidget(fControls.SeparateBox, false);
    if (fControls.MessageLabel) {
        fControls.MessageLabel->setText(FormatC("Выбрано %d точек — построение займёт время.", CountPointsInRange()) +
                                        QLatin1Char('\n') +
                                        QStringLiteral("Сузьте интервал или постройте график как есть."));
        fControls.MessageLabel->show();
    }
    if (QAbstractButton *b = fControls.BuildButton) {
        if (QWidget *parent = b->parentWidget()) {
            const QRect client = parent->contentsRect();
            const int left = (client.width() - b->width()) / 2;
            // Line height of the label font, measured on text with an ascender and a descender; it
            // falls back to 16 when there is no label or the height is zero.
            int h = fControls.MessageLabel ? QFontMetrics(fControls.MessageLabel->font()).boundingRect(QStringLiteral("Wg")).height() : 0;
            if (h < 1) h = 16;
            // The button is centred horizontally and set below the middle: for a 600×400 client, a
            // 200-wide button and h = 16, it goes to x 200, y 200 + 32 + 24 = 256.
            b->move(left, client.height() / 2 + 2 * h + 24);
        }
        b->show();
        b->raise();
    }
}

void TOverviewController::AcceptLargeData()
{
    LargeDataAccepted = true;
    ShowWidget(fControls.BuildButton, false);
    // The warning path stored the current signature, so Refresh would return at once; an emptied
    // signature also counts as a change and brings back the whole combined view.
    fAppState->OverviewSignature.clear();
    Refresh();
}

void TOverviewController::Refresh()
{
    // Nothing is drawn before data is loaded, and nothing is redrawn while the state signature is
    // unchanged.
    if (!fAppState->DataLoaded()) return;
    const QString sig = StateSignature();
    if (sig == fAppState->OverviewSignature) return;
    // The views announce themselves when what they show changed, not when only samples were
    // added (every poll during acquisition); an emptied signature counts as a change.
    const QString view = ViewSignature();
    const bool announce = fAppState->OverviewSignature.isEmpty() || view != fDrawnView;
    // DrawCombined sees a view that differs from fCombinedView and resets the zoom.
    if (fAppState->OverviewSignature.isEmpty()) fCombinedView.clear();   // reloaded: the whole again
    fDrawnView = view;
    if (NeedsLargeDataWarning()) {
        // The signature is stored even under the warning, so the following polls with the same
        // state do not rebuild the warning.
        fAppState->OverviewSignature = sig;
        ShowLargeDataWarning();
        return;
    }
    fAppState->OverviewSignature = sig;
    ShowWidget(fControls.BuildButton, false);
    // The before and after callbacks bracket the drawing only while acquisition is not running.
    const bool busy = !fAppState->IsRunning();
    if (busy && fOnBeforeRefresh) fOnBeforeRefresh();
    // On an exception the after-callback still runs, and the exception is then passed on.
    try {
        // Without a layout combo the separate rows are used; index 1 selects them, any other index
        // the combined chart.
        const bool separate = !fControls.LayoutCombo || fControls.LayoutCombo->currentIndex() == 1;
        if (separate) {
            const QString tag = fAppState->GetCurrentTag();
            // Both the general view and the case with no current tag show all objects; otherwise
            // only the rows of that tag are shown.
            if (GeneralView() || tag.isEmpty()) ShowOverview(announce);
            else ShowTag(tag, announce);
        } else {
            // Cleared before DrawCombined, which reads this flag to decide whether to switch the
            // combined chart and the message on.
            fAppState->SetSeparateCharts(false);
            ShowWidget(fControls.SeparateBox, false);
            ShowWidget(fControls.Chart, true);
            DrawCombined();
        }
    } catch (...) {
        if (busy && fOnAfterRefresh) fOnAfterRefresh();
        throw;
    }
    if (busy && fOnAfterRefresh) fOnAfterRefresh();
}

// Switches the series pair, the x mark source, the axis labels and the bold button, then redraws
// the combined chart in any layout.
void TOverviewController::SetChartMode(TChartMode AMode, bool AAnnounce)
{
    ChartMode = AMode;
    const bool trend = AMode == cmTrend;
    // The trend uses the PV and SV graphs; the phase portrait uses the ideal and phase curves.
    SetSeriesActive(fControls.PVSeries, trend);
    SetSeriesActive(fControls.SVSeries, trend);
    SetSeriesActive(fControls.IdealSeries, !trend);
    SetSeriesActive(fControls.PhaseSeries, !trend);
    if (QCustomPlot *c = fControls.Chart) {
        if (trend) {
            SetAxisMarkSource(c->xAxis, fControls.TimeSource);
            c->xAxis->setLabel(QStringLiteral("Время"));
            c->yAxis->setLabel(QStringLiteral("Значение"));
        } else {
            // Along x the phase portrait shows SV values, not times, so the axis gets a
            // default-constructed source, as ClearRow also uses.
            SetAxisMarkSource(c->xAxis, PDateTimeMarkSource());
            c->xAxis->setLabel(QStringLiteral("SV (задание)"));
            c->yAxis->setLabel(QStringLiteral("PV (факт)"));
        }
    }
    SetBold(fControls.TrendButton, trend);
    SetBold(fControls.PhaseButton, !trend);
    if (AAnnounce && fOnLogInfo)
        fOnLogInfo(trend ? QStringLiteral("Режим: Тренд SV/PV по времени")
                         : QStringLiteral("Режим: Фазовый портрет SV vs PV"));
    const bool busy = !fAppState->IsRunning();
    if (busy && fOnBeforeRefresh) fOnBeforeRefresh();
    try {
        DrawCombined();
    } catch (...) {
        if (busy && fOnAfterRefresh) fOnAfterRefresh();
        throw;
    }
    if (busy && fOnAfterRefresh) fOnAfterRefresh();
}

// Shows the combined chart when data is loaded, acquisition runs or any variable is ticked;
// otherwise it shows the empty-state message. The build button is hidden in the first case.
void TOverviewController::UpdateEmptyState()
{
    const bool something = fAppState->DataLoaded() || fAppState->IsRunning() ||
                           (fAppState->SelectedVars && !fAppState->SelectedVars->isEmpty());
    ShowWidget(fControls.Chart, something);
    ShowWidget(fControls.MessageLabel, !something);
    if (something) ShowWidget(fControls.BuildButton, false);
}

void TOverviewController::DrawCombined()
{
    // Checked again because SetChartMode calls this directly; this path does not store a
    // signature.
    if (NeedsLargeDataWarning()) {
        ShowLargeDataWarning();
        return;
    }
    QCustomPlot *chart = fControls.Chart;
    if (!chart) return;
    // Its destructor queues a replot on every exit from here on, early returns and exceptions
    // included.
    struct Replot {
        QCustomPlot *c;
        ~Replot() { c->replot(QCustomPlot::rpQueuedReplot); }
    } replot{chart};
    // The user's zoom holds while only samples were added; another view shows its whole.
    const QString view = ViewSignature();
    // A new view clears the zoom flag; when only samples were added, the user's zoom survives.
    if (view != fCombinedView) {
        fCombinedView = view;
        fCombinedZoomed = false;
    }
    // Declared after Replot, so it is destroyed first: the saved ranges are restored before the
    // replot is queued, and the drawing flag is lowered on every exit.
    struct KeepZoom {
        TOverviewController *o;
        QCPRange x, y;
        ~KeepZoom()
        {
            if (o->fCombinedZoomed) {
                o->fControls.Chart->xAxis->setRange(x);
                o->fControls.Chart->yAxis->setRange(y);
            }
            o->fDrawingCombined = false;
        }
    } keepZoom{this, chart->xAxis->range(), chart->yAxis->range()};
    // Raised only after the ranges were saved, so the rescaling done while drawing does not count
    // as a user zoom.
    fDrawingCombined = true;

    // The four fixed series keep their objects and lose only their points; RemoveSeriesExcept then
    // drops the extra lines and error lines of the last draw.
    for (QCPGraph *g : {fControls.SVSeries, fControls.PVSeries})
        if (g) g->data()->clear();
    for (QCPCurve *c : {fControls.PhaseSeries, fControls.IdealSeries})
        if (c) c->data()->clear();
    // When the separate rows are active (SetChartMode in that layout), the visibility of the
    // widgets is left as it is.
    if (!fAppState->GetSeparateCharts()) {
        UpdateEmptyState();
        ShowWidget(fControls.SeparateBox, false);
    }
    RemoveSeriesExcept(chart, {fControls.PVSeries, fControls.SVSeries, fControls.IdealSeries, fControls.PhaseSeries});

    const TLoadedSeriesArray series = fAppState->GetSeries();
    if (!fAppState->DataLoaded() || series.isEmpty()) return;
    if (!fAppState->SelectedVars || fAppState->SelectedVars->isEmpty()) {
        SetLabel(fControls.StatusLabel, QStringLiteral("Выберите переменные в дереве (галочки)"), kGrey);
        return;
    }
    const QString tag = fAppState->GetCurrentTag();
    // With a specific tag in the non-general view, only variables whose object matches the tag
    // under SameTextLatin are drawn.
    const bool filterByTag = !GeneralView() && !tag.isEmpty();
    QVector<int> shown;
    for (int i = 0; i < series.size(); ++i) {
        if (!fAppState->IsSelected(series[i].Name)) continue;
        if (filterByTag && !SameTextLatin(VariableObject(series[i].Name), tag)) continue;
        shown.append(i);
    }
    if (shown.isEmpty()) {
        SetLabel(fControls.StatusLabel, QStringLiteral("Выбранные переменные не найдены в данных"), kGrey);
        return;
    }
    TActiveInterval iv;
    fAppState->GetActiveInterval(iv);
    TAppConfig cfg;
    fAppState->GetAppConfig(cfg);

    if (ChartMode == cmTrend) {
        // The first shown series goes to PVSeries and the second to SVSeries, whatever their
        // roles; each further series gets a new line.
        for (int k = 0; k < shown.size(); ++k) {
            const TLoadedSeries &s = series[shown[k]];
            const int count = ValidCount(s);
            const int start = WindowStartIndex(s.Times, count, iv, cfg);
            QCPGraph *g = nullptr;
            if (k < 2) {
                g = k == 0 ? fControls.PVSeries : fControls.SVSeries;
                if (!g) continue;
                // Markers are shown only for at most 300 points in the window: with count 1000 and
                // start 750, 250 points get markers.
                SetSeriesMarkers(g, count - start <= 300, g->pen().color());
            } else {
                // The colour value steps with k: k = 2 gives 0xCC6600 + 0x224554 = 0xEEAB54, which
                // ColorFromBGR turns into a colour.
                const quint32 v = 0xCC6600u + quint32(k) * 0x1122AAu;
                g = NewLineSeries(chart, ColorFromBGR(v), 2, false, s.Name);
            }
            AddDecimatedSeries(g, s, start, iv);
            g->setName(s.Name);
        }
        // Error lines: per object the first SV and the first PV among the shown variables.
        QStringList svObjects;             // in order of first appearance
        // Keyed by the lower-cased object, so case differences do not split an object; svObjects
        // keeps the order in which error colours are given.
        QMap<QString, int> firstSV, firstPV;
        for (int idx : shown) {
            const QString &name = series[idx].Name;
            // A name without a dot has no object or role, so it cannot be paired.
            if (name.indexOf(QLatin1Char('.')) < 0) continue;
            const QString role = VariableRole(name);
            const QString key = LatinLower(VariableObject(name));
            if (role == QLatin1String("SV") && !firstSV.contains(key)) {
                firstSV.insert(key, idx);
                svObjects.append(key);
            } else if (role == QLatin1String("PV") && !firstPV.contains(key)) {
                firstPV.insert(key, idx);
            }
        }
        // Counts only the error lines actually drawn, so the palette has no gaps.
        int e = 0;
        for (const QString &key : svObjects) {
            if (!firstPV.contains(key)) continue;
            const TLoadedSeries &pv = series[firstPV.value(key)];
            const TLoadedSeries &sv = series[firstSV.value(key)];
            // A difference needs both series, so only the shorter valid length is used; the window
            // start is taken from PV's times.
            const int n = std::min(ValidCount(pv), ValidCount(sv));
            const int start = WindowStartIndex(pv.Times, n, iv, cfg);
            if (n < 1) continue;
            QCPGraph *g = NewLineSeries(chart, ErrorPaletteColor(e), 2, false,
                                        VariableObject(pv.Name) + QStringLiteral(".Ош."));
            ++e;
            AddDifferenceSeries(g, pv, sv, start, n, iv);
        }
        // The point count shown is that of the first shown series, not a sum.
        SetLabel(fControls.StatusLabel,
                 FormatC("Тренд | %d активных серий | %d точек", int(shown.size()), series[shown[0]].Count),
                 Qt::black);
        ChooseTimeAxisFormat(fControls.TimeSource, {chart});
        RescaleAxesWithin(chart);
    } else {
        // The first SV and the first PV among the shown series are paired, whether or not they
        // belong to the same object.
        int svIdx = -1, pvIdx = -1;
        for (int idx : shown) {
            const QString role = VariableRole(series[idx].Name);
            if (role == QLatin1String("SV") && svIdx < 0) svIdx = idx;
            if (role == QLatin1String("PV") && pvIdx < 0) pvIdx = idx;
        }
        if (svIdx < 0 || pvIdx < 0) {
            if (fOnLogWarning) fOnLogWarning(QStringLiteral("Фазовый портрет: нужна хотя бы одна активная *.SV и одна *.PV"));
            SetLabel(fControls.StatusLabel, QStringLiteral("Фаза: выберите SV и PV одного тега"), kGrey);
            return;
        }
        const TLoadedSeries &sv = series[svIdx];
        const TLoadedSeries &pv = series[pvIdx];
        const int n = std::min(ValidCount(sv), ValidCount(pv));
        // The sentinels cover the SV values only; with n = 0 they stay crossed (lo > hi), and the
        // ideal line is skipped.
        double lo = 1e38, hi = -1e38;
        QVector<QCPCurveData> pts;
        pts.reserve(n);
        // The index serves as the curve's sort key, so the points keep their time order, with SV
        // on x and PV on y; set(pts, true) relies on that order.
        for (int i = 0; i < n; ++i) {
            pts.append(QCPCurveData(i, sv.Values[i], pv.Values[i]));
            lo = std::min(lo, sv.Values[i]);
            hi = std::max(hi, sv.Values[i]);
        }
        if (fControls.PhaseSeries) {
            fControls.PhaseSeries->data()->set(pts, true);
            fControls.PhaseSeries->setName(pv.Name + QStringLiteral(" vs ") + sv.Name);
        }
        // No ideal line where its ends would overflow.
        if (hi > lo && std::isfinite(1.05 * hi) && std::isfinite(0.95 * lo) && fControls.IdealSeries) {
            fControls.IdealSeries->addData(0, 0.95 * lo, 0.95 * lo);
            fControls.IdealSeries->addData(1, 1.05 * hi, 1.05 * hi);
        }
        SetLabel(fControls.StatusLabel,
                 FormatC("Фазовый портрет | %d точек",
                         fControls.PhaseSeries ? fControls.PhaseSeries->dataCount() : 0),
                 Qt::black);
        RescaleAxesWithin(chart);
    }
    // Reached only after a full draw; the early returns above skip this callback.
    if (fOnAfterDraw) fOnAfterDraw();
}

void TOverviewController::ShowTag(const QString &AName, bool AAnnounce)
{
    // Marks the separate layout as active, so a later DrawCombined leaves the visibility of the
    // widgets alone.
    fAppState->SetSeparateCharts(true);
    ShowWidget(fControls.Chart, false);
    // The charts take the whole area; an empty-state text or an accepted warning left
    // under them would show through between the rows.
    ShowWidget(fControls.MessageLabel, false);
    ShowWidget(fControls.SeparateBox, true);
    ShowTagCharts(AName);
    if (AAnnounce && fOnLogInfo) fOnLogInfo(QStringLiteral("Тег ") + AName + QStringLiteral(": PV/SV/MV отображены"));
}

void TOverviewController::ShowOverview(bool AAnnounce)
{
    // Same switch to the separate rows as ShowTag, but filled with every ticked object.
    fAppState->SetSeparateCharts(true);
    ShowWidget(fControls.Chart, false);
    ShowWidget(fControls.MessageLabel, false);
    ShowWidget(fControls.SeparateBox, true);
    ShowAllObjectsCharts();
    if (AAnnounce && fOnLogInfo)
        fOnLogInfo(QStringLiteral("Общий вид: ") +
                   QString::number(fAppState->SelectedVars ? fAppState->SelectedVars->size() : 0) +
                   QStringLiteral(" активных серий"));
}

// Empties a row chart: it drops its plottables, hides the legend and replaces the time marks with
// a default-constructed source.
void TOverviewController::ClearRow(PTagRowControls ARow)
{
    if (!ARow || !ARow->Chart) return;
    SetAxisMarkSource(ARow->Chart->xAxis, PDateTimeMarkSource());
    ARow->Chart->clearPlottables();
    ARow->Chart->legend->setVisible(false);
}

// Looks up <tag>.PV, .SV and .MV; a missing series (index -1) leaves its row empty and empties its
// value grid.
void TOverviewController::ShowTagCharts(const QString &AName)
{
    const TLoadedSeriesArray series = fAppState->GetSeries();
    const int pvI = SeriesIndexIn(series, AName + QStringLiteral(".PV"));
    const int svI = SeriesIndexIn(series, AName + QStringLiteral(".SV"));
    const int mvI = SeriesIndexIn(series, AName + QStringLiteral(".MV"));
    TActiveInterval iv;
    fAppState->GetActiveInterval(iv);
    TAppConfig cfg;
    fAppState->GetAppConfig(cfg);

    if (fControls.ErrorRow) ShowWidget(fControls.ErrorRow->Panel, false);
    // Three 220-pixel rows with 4-pixel spacing: 3 × 220 + 2 × 4 = 668.
    if (fControls.SeparatePanel) fControls.SeparatePanel->setFixedHeight(668);
    const PTagRowControls rows[3] = {fControls.PVRow, fControls.SVRow, fControls.MVRow};
    static const char *const suffix[3] = {".PV", ".SV", ".MV"};
    for (int r = 0; r < 3; ++r) {
        if (!rows[r]) continue;
        SetChartTitle(rows[r]->Chart, AName + QLatin1String(suffix[r]));
        ClearRow(rows[r]);
    }
    // The value grid gets the series values up to the last valid index, ValidCount − 1.
    auto fillRow = [&](PTagRowControls ARow, int AIndex, const QColor &AColor, bool ADashed, const QString &ATitle) {
        if (!ARow || !ARow->Chart) return;
        if (AIndex >= 0) {
            const TLoadedSeries &s = series[AIndex];
            AddRowSeries(ARow->Chart, s, AColor, 2, ADashed, ATitle, iv, cfg, ARow->TimeSource);
            FillValueGrid(ARow->Grid, s.Values, ValidCount(s) - 1);
        } else {
            FillValueGrid(ARow->Grid, {}, -1);
        }
    };
    fillRow(fControls.PVRow, pvI, QColor(255, 0, 0), false, QStringLiteral("PV"));
    fillRow(fControls.SVRow, svI, QColor(0, 0, 255), true, QStringLiteral("SV"));
    // The PV − SV difference is drawn in orange on the SV row, whose legend is switched on to name
    // it.
    if (fControls.SVRow && fControls.SVRow->Chart && pvI >= 0 && svI >= 0) {
        const TLoadedSeries &pv = series[pvI];
        const TLoadedSeries &sv = series[svI];
        const QColor orange(255, 136, 0);
        QCPGraph *g = NewLineSeries(fControls.SVRow->Chart, orange, 2, false, QStringLiteral("Ош."));
        const int n = std::min(ValidCount(pv), ValidCount(sv));
        const int start = WindowStartIndex(pv.Times, n, iv, cfg);
        SetSeriesMarkers(g, n - start <= 300, orange);
        fControls.SVRow->Chart->legend->setVisible(true);
        AddDifferenceSeries(g, pv, sv, start, n, iv);
    }
    fillRow(fControls.MVRow, mvI, QColor(51, 170, 51), false, QStringLiteral("MV"));
    QVector<QCustomPlot *> charts;
    // Every row shares the one TimeSource given by BuildOverviewArea, so the PV row's source sets
    // the time format for all rows.
    for (PTagRowControls r : rows)
        if (r && r->Chart) {
            ResetChartZoom(r->Chart);
            charts.append(r->Chart);
        }
    if (fControls.PVRow) ChooseTimeAxisFormat(fControls.PVRow->TimeSource, charts);
}

void TOverviewController::ShowAllObjectsCharts()
{
    if (fControls.ErrorRow) ShowWidget(fControls.ErrorRow->Panel, true);
    // Four 220-pixel rows with 4-pixel spacing: 4 × 220 + 3 × 4 = 892.
    if (fControls.SeparatePanel) fControls.SeparatePanel->setFixedHeight(892);
    const PTagRowControls rows[4] = {fControls.PVRow, fControls.SVRow, fControls.MVRow, fControls.ErrorRow};
    static const char *const titles[4] = {"PV — все объекты", "SV — все объекты", "MV — все объекты",
                                          "Ошибка (PV−SV) — все объекты"};
    for (int r = 0; r < 4; ++r) {
        if (!rows[r] || !rows[r]->Chart) continue;
        QCustomPlot *c = rows[r]->Chart;
        SetAxisMarkSource(c->xAxis, PDateTimeMarkSource());
        c->clearPlottables();
        c->legend->setVisible(true);
        SetChartTitle(c, QString::fromUtf8(titles[r]));
    }
    // Objects of the ticked variables, sorted without regard to case, without duplicates.
    QStringList objects;
    if (fAppState->SelectedVars)
        for (const QString &v : *fAppState->SelectedVars) {
            if (v.indexOf(QLatin1Char('.')) < 0) continue;
            const QString obj = VariableObject(v);
            if (!objects.contains(obj, Qt::CaseInsensitive)) objects.append(obj);
        }
    std::sort(objects.begin(), objects.end(),
              [](const QString &a, const QString &b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; });

    const TLoadedSeriesArray series = fAppState->GetSeries();
    TActiveInterval iv;
    fAppState->GetActiveInterval(iv);
    TAppConfig cfg;
    fAppState->GetAppConfig(cfg);
    static const char *const roles[3] = {"PV", "SV", "MV"};
    for (int k = 0; k < objects.size(); ++k) {
        const QColor colour = ObjectPaletteColor(k);
        const QString &obj = objects[k];
        // Each role draws into its own row; the SV row (r == 1) draws dashed. A series missing
        // from the data, not ticked, or without a row is skipped.
        for (int r = 0; r < 3; ++r) {
            const QString name = obj + QLatin1Char('.') + QLatin1String(roles[r]);
            const int idx = SeriesIndexIn(series, name);
            if (idx < 0 || !fAppState->IsSelected(name) || !rows[r] || !rows[r]->Chart) continue;
            const TLoadedSeries &s = series[idx];
            const int count = ValidCount(s);
            QCPGraph *g = NewLineSeries(rows[r]->Chart, colour, 2, r == 1, name);
            SetSeriesMarkers(g, count - WindowStartIndex(s.Times, count, iv, cfg) <= 300, colour);
            // The time source is set only where a series is drawn, so rows left empty keep the
            // default source set above.
            SetAxisMarkSource(rows[r]->Chart->xAxis, rows[r]->TimeSource);
            AddDecimatedSeries(g, s, WindowStartIndex(s.Times, count, iv, cfg), iv);
        }
        // The error line needs both PV and SV loaded; IsSelected is not checked for it.
        const int pvI = SeriesIndexIn(series, obj + QStringLiteral(".PV"));
        const int svI = SeriesIndexIn(series, obj + QStringLiteral(".SV"));
        if (pvI >= 0 && svI >= 0 && rows[3] && rows[3]->Chart) {
            const TLoadedSeries &pv = series[pvI];
            const TLoadedSeries &sv = series[svI];
            const int n = std::min(ValidCount(pv), ValidCount(sv));
            const int start = WindowStartIndex(pv.Times, n, iv, cfg);
            QCPGraph *g = NewLineSeries(rows[3]->Chart, colour, 2, false, obj + QStringLiteral(" Ошибка"));
            SetSeriesMarkers(g, n - start <= 300, colour);
            SetAxisMarkSource(rows[3]->Chart->xAxis, rows[3]->TimeSource);
            AddDifferenceSeries(g, pv, sv, start, n, iv);
        }
    }
    // With many objects no single series fits the value grids, so they are emptied.
    for (int r = 0; r < 3; ++r)
        if (rows[r]) FillValueGrid(rows[r]->Grid, {}, -1);
    QVector<QCustomPlot *> charts;
    for (PTagRowControls r : rows)
        if (r && r->Chart) {
            ResetChartZoom(r->Chart);
            charts.append(r->Chart);
        }
    if (fControls.PVRow) ChooseTimeAxisFormat(fControls.PVRow->TimeSource, charts);
}

// A label with a blank is split into a date line and a time line, and a midnight time is dropped:
// d 12:30 becomes d, a line break, then 12:30, while d 00:00 keeps only d.
void TOverviewController::AxisMarkToText(QCPAxis *ASender, QString &AText, double AMark)
{
    const int blank = AText.indexOf(QLatin1Char(' '));
    if (blank >= 0) {
        const QString date = AText.left(blank);
        const QString time = AText.mid(blank + 1);
        if (time != QLatin1String("00:00:00") && time != QLatin1String("00:00") && time != QLatin1String("0:00"))
            AText = date + QLatin1Char('\n') + time;
        else
            AText = date;
        return;
    }
    // For time-only labels, the first mark of a TChartAxisTicker is prefixed with its date, so the
    // date appears once on the axis; a ticker of any other type is left alone.
    if (!ASender) return;
    auto t = ASender->ticker().dynamicCast<TChartAxisTicker>();
    if (!t || t->Marks().isEmpty()) return;
    if (AMark == t->Marks().first())
        AText = FormatDateTime(QStringLiteral("dd.mm.yy"), AMark) + QLatin1Char('\n') + AText;
}

void TOverviewController::Guarded(const std::function<void()> &AAction)
{
    // A redraw started by a control must not let an error leave the event handler.
    try {
        // std::exception messages are logged with their text; any other exception gets a fixed
        // message.
        AAction();
    } catch (const std::exception &e) {
        if (fOnLogWarning) fOnLogWarning(QStringLiteral("Обзор: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        if (fOnLogWarning) fOnLogWarning(QStringLiteral("Обзор: ошибка при построении графика"));
    }
}

// Each control handler runs its redraw through Guarded.
void TOverviewController::LayoutComboChange() { Guarded([this] { Refresh(); }); }
void TOverviewController::TrendButtonClick() { Guarded([this] { SetChartMode(cmTrend, true); }); }
void TOverviewController::PhaseButtonClick() { Guarded([this] { SetChartMode(cmPhase, true); }); }
void TOverviewController::BuildAnywayClick() { Guarded([this] { AcceptLargeData(); }); }

// ---- building the "Обзор" chart area -------------------------------------------------------

namespace {

// Builds one 220-pixel framed row: the chart stretches, a 160-wide value grid sits to its right,
// and a coloured caption lies over the top-left corner.
void BuildOverviewRow(TTagRowControls &ARow, QWidget *AParent, const QString &AName, const QColor &AColor,
                      const PDateTimeMarkSource &ATimeSource, const TOverviewChartHook &AOnChart)
{
    auto *frame = new QFrame(AParent);
    frame->setFrameShape(QFrame::Panel);
    frame->setFrameShadow(QFrame::Sunken);
    ARow.Panel = frame;
    ARow.Panel->setFixedHeight(220);
    auto *lay = new QHBoxLayout(ARow.Panel);
    lay->setContentsMargins(2, 2, 2, 2);
    lay->setSpacing(3);
    ARow.Chart = new QCustomPlot(ARow.Panel);
    ARow.Chart->legend->setVisible(false);
    ARow.Chart->setBackground(Qt::white);
    SetChartTitle(ARow.Chart, AName);
    // Left-aligned, clear of the coloured row name in the panel's corner.
    const int captionWidth = std::max(28, int(AName.toUtf8().size()) * 8);
    if (QCPTextElement *title = FindTitle(ARow.Chart)) {
        title->setTextFlags(Qt::AlignLeft | Qt::AlignVCenter);
        title->setMargins(QMargins(captionWidth + 6, 2, 2, 2));
    }
    ARow.Chart->yAxis->setLabel(AName);
    QFont small = ARow.Chart->xAxis->tickLabelFont();
    small.setPointSize(7);
    ARow.Chart->xAxis->setTickLabelFont(small);
    // Date and time labels are split by AxisMarkToText.
    SetAxisMarkTextEvent(ARow.Chart->xAxis, &TOverviewController::AxisMarkToText);
    ARow.TimeSource = ATimeSource;
    ARow.Grid = new QTableWidget(ARow.Panel);
    ARow.Grid->setFixedWidth(160);
    InitValueGrid(ARow.Grid);
    lay->addWidget(ARow.Chart, 1);
    lay->addWidget(ARow.Grid);
    auto *caption = new QLabel(AName, ARow.Panel);
    QFont bold = caption->font();
    bold.setBold(true);
    caption->setFont(bold);
    QPalette p = caption->palette();
    p.setColor(QPalette::WindowText, AColor);
    caption->setPalette(p);
    // Set by geometry rather than by the layout, so the caption lies over the chart.
    caption->setGeometry(2, 2, captionWidth, 18);
    // The hook receives the row's chart and the row itself.
    if (AOnChart) AOnChart(ARow.Chart, &ARow);
}

} // namespace

// The combined chart, the empty-state message and the scroll box of rows share grid cell (0, 0);
// visibility decides which one is seen.
void BuildOverviewArea(QWidget *AArea, TOverviewControls &AControls, TTagRowControls &APVRow,
                       TTagRowControls &ASVRow, TTagRowControls &AMVRow, TTagRowControls &AErrorRow,
                       const TOverviewChartHook &AOnChart)
{
    auto *grid = new QGridLayout(AArea);
    grid->setContentsMargins(0, 0, 0, 0);
    auto *chart = new QCustomPlot(AArea);
    chart->legend->setVisible(true);
    chart->setBackground(Qt::white);
    // One time source, shared by the combined chart and all rows.
    AControls.TimeSource = PDateTimeMarkSource::create();
    AControls.Chart = chart;
    // SV is dashed and PV solid; both start with markers.
    AControls.SVSeries = NewLineSeries(chart, QColor(0, 0, 255), 2, true, QStringLiteral("SV (задание)"));
    SetSeriesMarkers(AControls.SVSeries, true, QColor(0, 0, 255));
    AControls.PVSeries = NewLineSeries(chart, QColor(255, 0, 0), 2, false, QStringLiteral("PV (факт)"));
    SetSeriesMarkers(AControls.PVSeries, true, QColor(255, 0, 0));
    AControls.IdealSeries = new QCPCurve(chart->xAxis, chart->yAxis);
    AControls.IdealSeries->setName(QStringLiteral("Идеал (SV=PV)"));
    AControls.IdealSeries->setPen(QPen(QColor(192, 192, 192), 1, Qt::DotLine));
    AControls.PhaseSeries = new QCPCurve(chart->xAxis, chart->yAxis);
    AControls.PhaseSeries->setName(QStringLiteral("SV vs PV"));
    AControls.PhaseSeries->setPen(QPen(QColor(204, 136, 0), 0));
    AControls.PhaseSeries->setScatterStyle(
        QCPScatterStyle(QCPScatterStyle::ssCircle, QColor(204, 136, 0), QColor(204, 136, 0), 4));
    // The phase curves stay inactive until SetChartMode switches to the phase portrait.
    SetSeriesActive(AControls.IdealSeries, false);
    SetSeriesActive(AControls.PhaseSeries, false);
    // The hook receives a null row for the combined chart.
    if (AOnChart) AOnChart(chart, nullptr);
    grid->addWidget(chart, 0, 0);

    auto *message = new QLabel(
        QStringLiteral("Нет данных для отображения.\nНажмите «▶ Пуск» или откройте проект с историей в БД."), AArea);
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    QFont mf = message->font();
    mf.setPointSize(12);
    message->setFont(mf);
    QPalette mp = message->palette();
    mp.setColor(QPalette::WindowText, QColor(128, 128, 128));
    message->setPalette(mp);
    grid->addWidget(message, 0, 0);
    AControls.MessageLabel = message;

    // Not placed in the grid; ShowLargeDataWarning moves it and shows it.
    auto *build = new QPushButton(QStringLiteral("Построить график"), AArea);
    build->resize(200, 30);
    build->hide();
    AControls.BuildButton = build;

    auto *box = new QScrollArea(AArea);
    box->setFrameShape(QFrame::NoFrame);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setWidgetResizable(true);
    auto *panel = new QWidget;
    // Starts at the height of the three-row tag view.
    panel->setFixedHeight(668);
    auto *rows = new QVBoxLayout(panel);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);
    // Rows go from top to bottom as MV, SV, PV, then error.
    BuildOverviewRow(AMVRow, panel, QStringLiteral("MV"), QColor(51, 170, 51), AControls.TimeSource, AOnChart);
    BuildOverviewRow(ASVRow, panel, QStringLiteral("SV"), QColor(0, 0, 255), AControls.TimeSource, AOnChart);
    BuildOverviewRow(APVRow, panel, QStringLiteral("PV"), QColor(255, 0, 0), AControls.TimeSource, AOnChart);
    BuildOverviewRow(AErrorRow, panel, QStringLiteral("Ошибка (PV−SV)"), QColor(255, 136, 0), AControls.TimeSource,
                     AOnChart);
    for (TTagRowControls *r : {&AMVRow, &ASVRow, &APVRow, &AErrorRow}) rows->addWidget(r->Panel);
    rows->addStretch(1);
    // The error row is shown only by ShowAllObjectsCharts.
    AErrorRow.Panel->hide();
    box->setWidget(panel);
    box->hide();
    grid->addWidget(box, 0, 0);
    // The tab opens on the empty-state message.
    chart->hide();
    message->show();
    message->raise();

    AControls.SeparateBox = box;
    AControls.SeparatePanel = panel;
    // The controls keep pointers to the caller's row structs, so those structs must outlive them.
    AControls.PVRow = &APVRow;
    AControls.SVRow = &ASVRow;
    AControls.MVRow = &AMVRow;
    AControls.ErrorRow = &AErrorRow;
}

// Clears both view signatures and the zoom flag, so the next draw is announced and shows its
// whole, then empties every row and fixed series and queues replots. The stored state signature is
// left alone.
void TOverviewController::ShowEmpty()
{
    fDrawnView.clear();
    fCombinedZoomed = false;
    fCombinedView.clear();
    for (PTagRowControls r : {fControls.PVRow, fControls.SVRow, fControls.MVRow, fControls.ErrorRow}) {
        if (!r || !r->Chart) continue;
        ClearRow(r);
        r->Chart->replot(QCustomPlot::rpQueuedReplot);
    }
    for (QCPGraph *g : {fControls.SVSeries, fControls.PVSeries})
        if (g) g->data()->clear();
    for (QCPCurve *c : {fControls.PhaseSeries, fControls.IdealSeries})
        if (c) c->data()->clear();
    if (fControls.Chart) fControls.Chart->replot(QCustomPlot::rpQueuedReplot);
    SetLabel(fControls.StatusLabel, QString(), kGrey);
    ShowWidget(fControls.BuildButton, false);
    ShowWidget(fControls.SeparateBox, false);
    // Decides last whether the combined chart or the message is shown.
    UpdateEmptyState();
}
