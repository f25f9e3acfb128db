/*
 * Builds and drives an analysis tab of density histograms with a fitted normal curve, normal Q-Q
 * plots and moment tables for MV, PV, SV and the error PV - SV, and writes the same figures into
 * an HTML report. BuildUI must run first, because it creates every widget the other methods touch.
 * Refresh is the single entry point: it compares a state signature kept in the app state, then
 * either returns, shows the large-data warning, builds the one-object sheet or rebuilds the
 * multi-row sheet. The handlers run Refresh through Guarded. The report path selects kept samples
 * with SelectKept, renders charts off screen and appends UTF-8 pieces.
 */
#include "analysis/uAnalysisController.h"
#include "analysis/uAnalysisPagePlots.h"
#include "analysis/uKeptSamples.h"
#include "model/uTextUtils.h"
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtDebug>
#include <exception>
#include <stdexcept>

namespace {

// One colour for everything SV: the histogram overlay, the mean lines and, through the SV check
// box, the SV panels.
const QColor kSVColour(135, 206, 250);
const QString kExpand = QStringLiteral("Развернуть график на всю вкладку");

// A point size of 0 or less keeps the widget's current size, but the bold flag is always applied,
// so passing false also clears bold.
void SetFont(QWidget *AWidget, int APointSize, bool ABold)
{
    QFont f = AWidget->font();
    if (APointSize > 0) f.setPointSize(APointSize);
    f.setBold(ABold);
    AWidget->setFont(f);
}

// Hands AF the kept values in order, PV and MV without those exactly 0 (ADropZeros).
template <class F> void ForKeptValues(std::span<const double> AValues, bool ADropZeros, F &&AF)
{
    for (double v : AValues)
        if (!ADropZeros || v != 0) AF(v);
}

// PV - SV paired by the kept index, so that a left-out zero PV never shifts the pairs after it.
template <class F> void ForKeptErrors(std::span<const double> APV, std::span<const double> ASV, F &&AF)
{
    // ASV is indexed by APV's positions, so it must be at least as long as APV; the callers pass
    // the two arrays of one selection. A PV of exactly 0 drops the pair: PV {5, 0, 7} with SV {4,
    // 4, 4} gives {1, 3}.
    for (size_t i = 0; i < APV.size(); ++i)
        if (APV[i] != 0) AF(APV[i] - ASV[i]);
}

// The kept values into AOut, which keeps its memory from one call to the next.
void KeptValuesInto(TDoubleArrLocal &AOut, std::span<const double> AValues, bool ADropZeros)
{
    // Cleared first, so an empty source leaves AOut empty rather than holding an earlier object's
    // values.
    AOut.clear();
    AOut.reserve(qsizetype(AValues.size()));   // at most all of them: the array never grows by reallocation
    ForKeptValues(AValues, ADropZeros, [&AOut](double AV) { AOut.append(AV); });
}

void KeptErrorsInto(TDoubleArrLocal &AOut, std::span<const double> APV, std::span<const double> ASV)
{
    // Same reuse rule as KeptValuesInto: cleared, then filled with at most APV.size() errors.
    AOut.clear();
    AOut.reserve(qsizetype(APV.size()));
    ForKeptErrors(APV, ASV, [&AOut](double AV) { AOut.append(AV); });
}

TDoubleArrLocal KeptValues(std::span<const double> AValues, bool ADropZeros)
{
    // A fresh array per call; the Into forms serve callers that keep one array across calls.
    TDoubleArrLocal r;
    KeptValuesInto(r, AValues, ADropZeros);
    return r;
}

TDoubleArrLocal KeptErrors(std::span<const double> APV, std::span<const double> ASV)
{
    TDoubleArrLocal r;
    KeptErrorsInto(r, APV, ASV);
    return r;
}

void Replot(QCustomPlot *AChart)
{
    // A queued replot waits for the event loop, so several requests for one chart before then end
    // in one repaint; a null chart is skipped.
    if (AChart) AChart->replot(QCustomPlot::rpQueuedReplot);
}

} // namespace

TAnalysisController::TAnalysisController(QWidget *AOwner, QWidget *AParent, TAppState *AAppState,
                                         TStringFunc AGetOverviewSignature, TBoolFunc AIsGeneralView)
    : Owner(AOwner), Parent(AParent), fAppState(AAppState), fGetOverviewSignature(std::move(AGetOverviewSignature)),
      fIsGeneralView(std::move(AIsGeneralView))
{
}

QCustomPlot *TAnalysisController::PlaceChart(QWidget *AParent, int ALeft, int ATop, int AWidth, int AHeight,
                                             const QString &ATitle, const QString &AXTitle, const QString &AYTitle)
{
    // The chart is a child of AParent, so Qt deletes it with that parent; geometry is in AParent's
    // coordinates.
    auto *chart = new QCustomPlot(AParent);
    chart->setGeometry(ALeft, ATop, AWidth, AHeight);
    StyleChart(chart, ATitle, AXTitle, AYTitle);
    AddMaximiseButton(chart);
    return chart;
}

void TAnalysisController::AddMaximiseButton(QCustomPlot *AChart)
{
    // A 22 x 22 button 2 px from the chart's top right corner; ToggleMaximise later finds the
    // chart as this button's parent widget.
    auto *b = new QPushButton(QStringLiteral("+"), AChart);
    b->setObjectName(QStringLiteral("maximise"));
    b->setToolTip(kExpand);
    b->setGeometry(AChart->width() - 22 - 2, 2, 22, 22);
    AnchorTopRight(b);
    QObject::connect(b, &QPushButton::clicked, [this, b] { ToggleMaximise(b); });
}

QFrame *TAnalysisController::AddStatsPanel(QWidget *AParent, int ALeft, int ATop, const QString &ALabel,
                                           const QString &ACaption, QTableWidget *&AGrid)
{
    // A fixed 210 x 180 sunken panel holding an 18 px bold centred label and, from y=24, the grid;
    // AGrid is an out parameter so the caller gets the grid as well as the panel that owns it.
    auto *panel = new QFrame(AParent);
    panel->setGeometry(ALeft, ATop, 210, 180);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    auto *label = new QLabel(ALabel, panel);
    label->setGeometry(4, 4, 202, 18);
    label->setAlignment(Qt::AlignCenter);
    SetFont(label, 0, true);
    AGrid = new QTableWidget(panel);
    AGrid->setGeometry(4, 24, 202, 152);
    InitStatsGrid(AGrid, ACaption);
    return panel;
}

void TAnalysisController::BuildUI()
{
    // A vertical column on Parent: the fixed 40 px strip on top, then the area that takes all
    // remaining height (stretch 1).
    auto *column = new QVBoxLayout(Parent);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    TopPanel = new QWidget(Parent);
    TopPanel->setFixedHeight(40);
    column->addWidget(TopPanel);
    TitleLabel = new QLabel(TopPanel);
    TitleLabel->setGeometry(8, 8, 200, 24);
    TitleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    SetFont(TitleLabel, 11, true);
    SeriesCombo = new QComboBox(TopPanel);
    SeriesCombo->setGeometry(216, 7, 130, 26);
    // The order matters: RefreshMulti reads index 0 as MV, 1 as PV and 2 as the error. The combo
    // stays hidden until the general view is shown.
    SeriesCombo->addItems({QStringLiteral("MV"), QStringLiteral("PV"), QStringLiteral("Ошибка")});
    SeriesCombo->setCurrentIndex(0);
    SeriesCombo->hide();
    ShowSVCheck = new QCheckBox(QStringLiteral("Показывать SV"), TopPanel);
    ShowSVCheck->setGeometry(356, 10, 130, 22);
    ShowSVCheck->setChecked(true);

    // The two views and the warning fill the same area below the strip.
    auto *area = new QWidget(Parent);
    column->addWidget(area, 1);
    // The two scroll boxes and the warning all sit in cell (0, 0) of one grid, so they overlap;
    // Refresh and the warning show one by hiding the others.
    auto *stack = new QGridLayout(area);
    stack->setContentsMargins(0, 0, 0, 0);
    auto makeBox = [area, stack](QWidget *&AContent) {
        auto *box = new QScrollArea(area);
        box->setFrameShape(QFrame::NoFrame);
        box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // With widgetResizable off, the content keeps the size set by resize() and scrolls
        // vertically when it is taller than the box.
        box->setWidgetResizable(false);
        // Created without a parent; setWidget hands it to the scroll box.
        AContent = new QWidget;
        box->setWidget(AContent);
        stack->addWidget(box, 0, 0);
        return box;
    };
    SingleBox = makeBox(SingleContent);
    GeneralBox = makeBox(GeneralContent);
    GeneralBox->hide();

    WarningPanel = new QWidget(area);
    auto *wl = new QVBoxLayout(WarningPanel);
    // The 40 px top margin and the trailing stretch keep the text near the top; the button is
    // placed by hand at y=110 and centred later, in ShowLargeDataWarning.
    wl->setContentsMargins(0, 40, 0, 0);
    WarningLabel = new QLabel(WarningPanel);
    WarningLabel->setFixedHeight(60);
    WarningLabel->setAlignment(Qt::AlignCenter);
    WarningLabel->setWordWrap(true);
    QPalette wp = WarningLabel->palette();
    wp.setColor(QPalette::WindowText, QColor(128, 128, 128));
    WarningLabel->setPalette(wp);
    SetFont(WarningLabel, 11, false);
    wl->addWidget(WarningLabel);
    wl->addStretch(1);
    BuildAnywayButton = new QPushButton(QStringLiteral("Построить графики"), WarningPanel);
    BuildAnywayButton->setGeometry(0, 110, 200, 30);
    QObject::connect(BuildAnywayButton, &QPushButton::clicked, [this] { BuildAnywayClick(); });
    stack->addWidget(WarningPanel, 0, 0);
    WarningPanel->hide();

    // No chart starts enlarged; ToggleMaximise and RefreshMulti read both fields.
    MaximisedChart = nullptr;
    SavedParent = nullptr;
    // h = 350 * 3 / 4 = 262 in integer arithmetic. Rows start at 8, 278 and 548, 270 apart (a
    // chart height plus 8 px); columns at 8 and 366 (8 + 350 + 8) hold density and Q-Q, and x=724
    // holds the tables.
    const int w = 350, h = w * 3 / 4;
    MVDensityChart = PlaceChart(SingleContent, 8, 8, w, h, "MV", "MV", "Плотность");
    PVDensityChart = PlaceChart(SingleContent, 8, 278, w, h, "PV", "PV", "Плотность");
    ErrDensityChart = PlaceChart(SingleContent, 8, 548, w, h, "Ошибка (PV−SV)", "Ошибка", "Плотность");
    MVQQChart = PlaceChart(SingleContent, 366, 8, w, h, "Q-Q: MV", "Теор. квантили", "Набл. квантили");
    PVQQChart = PlaceChart(SingleContent, 366, 278, w, h, "Q-Q: PV", "Теор. квантили", "Набл. квантили");
    ErrQQChart = PlaceChart(SingleContent, 366, 548, w, h, "Q-Q: Ошибка", "Теор. квантили", "Набл. квантили");
    AddStatsPanel(SingleContent, 724, 8, "MV", "MV", MVGrid);
    AddStatsPanel(SingleContent, 724, 278, "PV", "PV", PVGrid);
    // Only the SV panel is kept, because ShowSVChange toggles its visibility; it sits beside the
    // PV panel at x=938.
    SVPanel = AddStatsPanel(SingleContent, 938, 278, "SV", "SV", SVGrid);
    AddStatsPanel(SingleContent, 724, 548, "Ошибка (PV−SV)", "Ошибка", ErrGrid);
    // 938 + 210 + 8 = 1156 wide and 548 + 262 + 8 = 818 high: the right and bottom edges of the
    // last widgets plus an 8 px margin.
    SingleContent->resize(938 + 210 + 8, 548 + h + 8);

    // Connected last, so that the setCurrentIndex and setChecked calls above never reach Refresh
    // before every widget exists.
    QObject::connect(SeriesCombo, &QComboBox::currentIndexChanged, [this](int) { SeriesComboChange(); });
    QObject::connect(ShowSVCheck, &QCheckBox::toggled, [this](bool) { ShowSVChange(); });
}

int TAnalysisController::FindSeriesNoCase(const TLoadedSeriesArray &ASeries, const QString &AName)
{
    // The first case-insensitive match wins and -1 means none, so names differing only in case
    // resolve to the earlier series.
    for (int i = 0; i < ASeries.size(); ++i)
        if (QString::compare(ASeries[i].Name, AName, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

QString TAnalysisController::CurrentTagName() const
{
    // Fallback order: the current tag as it is; else the first selected variable; else the first
    // loaded series. The last two go through VariableObject, and with none of them VariableObject
    // gets an empty string.
    const QString tag = fAppState->GetCurrentTag();
    if (!tag.isEmpty()) return tag;
    QString name;
    if (!fAppState->SelectedVars || fAppState->SelectedVars->isEmpty()) {
        const TLoadedSeriesArray s = fAppState->GetSeries();
        if (!s.isEmpty()) name = s.first().Name;
    } else {
        name = fAppState->SelectedVars->first();
    }
    return VariableObject(name);
}

QString TAnalysisController::StateSignature() const
{
    // Joins everything that changes what the tab shows: the overview signature when given, the
    // tag, the view mode, the combo index (-1 before BuildUI), the SV box, and the name and count
    // of each series under the current object. Example: empty tag, single view, combo 0, SV on,
    // object TIC1 with TIC1.PV of 500 samples gives "…|A|M0|V0|SV1|DTIC1.PV:500".
    QString r = fGetOverviewSignature ? fGetOverviewSignature() : QString();
    r += QStringLiteral("|A") + fAppState->GetCurrentTag();
    r += GeneralView() ? QStringLiteral("|M1") : QStringLiteral("|M0");
    r += QStringLiteral("|V") + QString::number(SeriesCombo ? SeriesCombo->currentIndex() : -1);
    r += ShowSVCheck && ShowSVCheck->isChecked() ? QStringLiteral("|SV1") : QStringLiteral("|SV0");
    const QString prefix = CurrentTagName() + QLatin1Char('.');
    const TLoadedSeriesArray series = fAppState->GetSeries();
    for (const TLoadedSeries &s : series)
        if (s.Name.startsWith(prefix)) r += QStringLiteral("|D") + s.Name + QLatin1Char(':') + QString::number(s.Count);
    return r;
}

QString TAnalysisController::IntervalKey() const
{
    // Changes when the selected variables, the view mode or the active interval change;
    // NeedsLargeDataWarning uses it to forget an earlier "build anyway".
    QString r = fAppState->SelectedVars ? fAppState->SelectedVars->join(QLatin1Char(',')) : QString();
    r += QLatin1Char('|');
    r += GeneralView() ? QStringLiteral("multi|") : QStringLiteral("single|");
    TActiveInterval iv;
    fAppState->GetActiveInterval(iv);
    return r + IntervalKeyPart(iv);
}

int TAnalysisController::CountPointsInRange() const { return CountSelectedPoints(*fAppState); }

bool TAnalysisController::NeedsLargeDataWarning()
{
    // While IsRunning is true no warning is asked for, and the acceptance state is left untouched.
    if (fAppState->IsRunning()) return false;
    const QString key = IntervalKey();
    // A new key resets the acceptance, so a confirmation holds only for the interval and selection
    // it was given for.
    if (key != LastIntervalKey) {
        LastIntervalKey = key;
        LargeDataAccepted = false;
    }
    // Strictly more than 70000 points warns; exactly 70000 does not.
    return !LargeDataAccepted && CountPointsInRange() > 70000;
}

void TAnalysisController::ShowLargeDataWarning()
{
    SingleBox->hide();
    GeneralBox->hide();
    WarningLabel->setText(FormatC("Выбрано %d точек — расчёт гистограмм и Q-Q займёт время.", CountPointsInRange()) +
                          QLatin1Char('\n') + QStringLiteral("Сузьте интервал или постройте графики как есть."));
    WarningPanel->show();
    WarningPanel->raise();
    // Centred on the panel's current width; its y from BuildUI is kept.
    BuildAnywayButton->move((WarningPanel->width() - BuildAnywayButton->width()) / 2, BuildAnywayButton->y());
}

void TAnalysisController::HideLargeDataWarning() { WarningPanel->hide(); }

void TAnalysisController::Refresh()
{
    const TLoadedSeriesArray series = fAppState->GetSeries();
    // Nothing happens until data is loaded and at least one series exists; the previous drawing
    // stays.
    if (!fAppState->DataLoaded() || series.isEmpty()) return;
    const QString sig = StateSignature();
    // An unchanged signature without a forced redraw returns at once; every other path stores the
    // signature and clears the force flag, so the next call with the same state does nothing.
    if (!fAppState->GetAnalysisForceRedraw() && sig == fAppState->AnalysisSignature) return;
    if (NeedsLargeDataWarning()) {
        // The signature is stored even though nothing is drawn, so later refreshes with the same
        // state keep the warning without recounting; BuildAnywayClick clears it.
        fAppState->AnalysisSignature = sig;
        fAppState->SetAnalysisForceRedraw(false);
        ShowLargeDataWarning();
        return;
    }
    HideLargeDataWarning();
    fAppState->AnalysisSignature = sig;
    fAppState->SetAnalysisForceRedraw(false);
    if (GeneralView()) {
        SeriesCombo->show();
        SingleBox->hide();
        GeneralBox->show();
        RefreshMulti();
    } else {
        SeriesCombo->hide();
        GeneralBox->hide();
        SingleBox->show();
        RefreshSingle(CurrentTagName());
    }
}

TDoubleArrLocal TAnalysisController::WindowValues(const TLoadedSeries &ASeries, bool ADropZeros) const
{
    // The interval and config are read on each call, so each series uses the current window.
    TActiveInterval iv;
    fAppState->GetActiveInterval(iv);
    TAppConfig cfg;
    fAppState->GetAppConfig(cfg);
    const int count = ValidCount(ASeries);
    TKeptSamples kept;
    // SelectKept reads from the window start up to the valid count, keeping samples inside the
    // interval; one value array goes in, so Arrays[0] holds them.
    SelectKept(kept, ASeries.Times.constData(), WindowStartIndex(ASeries.Times, count, iv, cfg), count, iv,
               {ASeries.Values.constData()});
    return KeptValues(kept.Arrays[0], ADropZeros);
}

TDoubleArrLocal TAnalysisController::ErrorValues(const TLoadedSeries &APV, const TLoadedSeries &ASV) const
{
    // Pair first, then drop: a left-out PV sample must not shift the pairs after it.
    TActiveInterval iv;
    fAppState->GetActiveInterval(iv);
    TAppConfig cfg;
    fAppState->GetAppConfig(cfg);
    // n is the shorter valid count; both value arrays go through one SelectKept call, so Arrays[0]
    // and Arrays[1] stay aligned index by index before zero-PV pairs are dropped.
    const int n = std::min(ValidCount(APV), ValidCount(ASV));
    TKeptSamples kept;
    SelectKept(kept, APV.Times.constData(), WindowStartIndex(APV.Times, ValidCount(APV), iv, cfg), n, iv,
               {APV.Values.constData(), ASV.Values.constData()});
    return KeptErrors(kept.Arrays[0], kept.Arrays[1]);
}

void TAnalysisController::RefreshSingle(const QString &AName)
{
    TitleLabel->setText(AName);
    const TLoadedSeriesArray series = fAppState->GetSeries();
    TDoubleArrLocal pv, sv, mv, err;
    int pvIdx = -1, svIdx = -1;
    int mvIdx = -1;
    // The object's own series only (the exact name, or the name and a full stop), so that
    // TIC1 never takes TIC10's samples; the first of each role counts.
    const QString prefix = AName + QLatin1Char('.');
    for (int i = 0; i < series.size(); ++i) {
        const TLoadedSeries &s = series[i];
        if (s.Name != AName && !s.Name.startsWith(prefix)) continue;
        const QString role = VariableRole(s.Name);
        // PV and MV drop exact zeros, SV keeps them; a later series with an already found role is
        // ignored.
        if (role == QLatin1String("PV") && pvIdx < 0) { pv = WindowValues(s, true); pvIdx = i; }
        else if (role == QLatin1String("SV") && svIdx < 0) { sv = WindowValues(s, false); svIdx = i; }
        else if (role == QLatin1String("MV") && mvIdx < 0) { mv = WindowValues(s, true); mvIdx = i; }
    }
    // The error is built only when both PV and SV were found; otherwise err stays empty and its
    // charts and grid get an empty array.
    if (pvIdx >= 0 && svIdx >= 0) err = ErrorValues(series[pvIdx], series[svIdx]);
    const int lead = fAppState->StepWindowLead();
    // With the step window on, the first lead values come off each array, but only from arrays
    // longer than lead: with lead 5, 10 values become 5 and 3 values stay whole.
    if (fAppState->StepWindowOn() && lead > 0)
        for (TDoubleArrLocal *a : {&pv, &sv, &mv, &err})
            if (a->size() > lead) a->remove(0, lead);

    DrawDensityWithNormal(MVDensityChart, mv);
    // The PV density peak is kept to size the SV mean line.
    const double peak = DrawDensityWithNormal(PVDensityChart, pv);
    DrawDensityWithNormal(ErrDensityChart, err);
    DrawNormalQQ(MVQQChart, mv);
    DrawNormalQQ(PVQQChart, pv);
    DrawNormalQQ(ErrQQChart, err);
    SVMeanLine = nullptr;   // went with the chart's series
    if (!sv.isEmpty() && ShowSVCheck->isChecked()) {
        DrawHistogram(PVDensityChart, sv, kSVColour, QStringLiteral("SV"));
        double sum = 0;
        for (double v : sv) sum += v;
        const double mean = sum / sv.size();
        // The line reaches 1.1 × the peak, or 1.1 when the peak is below 1e-10, so it has height
        // over a flat or empty density: a peak of 0.4 gives 0.44.
        const double top = 1.1 * (peak < 1e-10 ? 1.0 : peak);
        SVMeanLine = new QCPCurve(PVDensityChart->xAxis, PVDensityChart->yAxis);
        SVMeanLine->setName(QStringLiteral("SV (ср.)"));
        SVMeanLine->setPen(QPen(kSVColour, 2, Qt::DashLine));
        SVMeanLine->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssNone));
        // QCPCurve orders points by their first parameter, so these two points draw one vertical
        // segment at x = mean from 0 to top.
        SVMeanLine->addData(0, mean, 0);
        SVMeanLine->addData(1, mean, top);
    }
    // Replots are queued after all drawing; the grids are filled afterwards from the same arrays.
    for (QCustomPlot *c : {MVDensityChart, PVDensityChart, ErrDensityChart, MVQQChart, PVQQChart, ErrQQChart}) Replot(c);
    FillStatsGrid(PVGrid, pv);
    FillStatsGrid(MVGrid, mv);
    FillStatsGrid(ErrGrid, err);
    FillStatsGrid(SVGrid, sv);
}

void TAnalysisController::RefreshMulti()
{
    const int item = SeriesCombo->currentIndex();
    // -1 means the combo has no current item; the sheet is left as it is.
    if (item < 0) return;
    // Items 1 and 2 both pick PV series; item 2 shows PV - SV for them instead of PV.
    const QString role = item == 0 ? QStringLiteral("MV") : QStringLiteral("PV");
    const bool errorMode = item == 2;

    GeneralBox->hide();
    // The box is hidden and updates are off while rows are deleted and rebuilt, so a half-built
    // sheet is never painted.
    GeneralContent->setUpdatesEnabled(false);
    if (MaximisedChart && SavedParent == GeneralContent) {
        // The enlarged chart stands on the sheet for now but belongs to the old rows.
        delete MaximisedChart;
        MaximisedChart = nullptr;
        SavedParent = nullptr;
    }
    // Deletes the direct children (captions, charts, panels) and with them their own children; the
    // enlarged chart was handled above because it now sits on Parent and would not be found here.
    qDeleteAll(GeneralContent->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    // top is the y of the next row; each AddRow adds 22 + 240 + 20 = 282, so three rows end at 10
    // + 3 × 282 = 856.
    int top = 10;
    const TLoadedSeriesArray series = fAppState->GetSeries();
    for (const TLoadedSeries &s : series) {
        if (!fAppState->IsSelected(s.Name) || VariableRole(s.Name) != role) continue;
        const QString obj = VariableObject(s.Name);
        TDoubleArrLocal values;
        QString caption = s.Name;
        if (errorMode) {
            // The SV partner is found case-insensitively as object + ".SV"; a PV without one gets
            // no row in error mode.
            const int svI = FindSeriesNoCase(series, obj + QStringLiteral(".SV"));
            if (svI < 0) continue;
            values = ErrorValues(s, series[svI]);
            caption = obj + QStringLiteral(" Ошибка (PV−SV)");
        } else {
            values = WindowValues(s, true);
        }
        // Fewer than 4 values give no row.
        if (values.size() < 4) continue;
        bool hasMean = false;
        double mean = 0;
        TDoubleArrLocal svValues;
        // The SV overlay belongs to plain PV mode only; when the SV window has no values the mean
        // is 0 while hasMean stays true.
        if (role == QLatin1String("PV") && !errorMode) {
            const int svI = FindSeriesNoCase(series, obj + QStringLiteral(".SV"));
            if (svI >= 0) {
                hasMean = true;
                svValues = WindowValues(series[svI], false);
                double sum = 0;
                for (double v : svValues) sum += v;
                mean = svValues.isEmpty() ? 0 : sum / svValues.size();
            }
        }
        AddRow(caption, values, hasMean, mean, svValues, top);
    }
    // The sheet is a fixed 1100 px wide and as tall as the rows built.
    GeneralContent->resize(1100, top);
    GeneralContent->setUpdatesEnabled(true);
    GeneralBox->show();
}

void TAnalysisController::AddRow(const QString &ACaption, const TDoubleArrLocal &AValues, bool AHasSVMean,
                                 double ASVMean, const TDoubleArrLocal &ASVValues, int &ATop)
{
    auto *label = new QLabel(ACaption, GeneralContent);
    label->setObjectName(QStringLiteral("caption"));
    SetFont(label, 10, true);
    label->adjustSize();
    label->move(10, ATop);
    // Widgets added to a parent that has already been shown stay hidden until show() is called on
    // them.
    label->show();
    ATop += 22;
    // The bottom title of the density chart is the caption's first two characters.
    QCustomPlot *density = PlaceChart(GeneralContent, 10, ATop, 320, 240, QStringLiteral("Норм. распр."),
                                      ACaption.left(2), QStringLiteral("Плотность"));
    density->setObjectName(QStringLiteral("density"));
    DrawDensityWithNormal(density, AValues);
    if (AHasSVMean) {
        // A straight line through (mean, 0) and (mean, 1) is vertical at the mean across the whole
        // chart; its visibility follows the SV box at build time.
        auto *line = new QCPItemStraightLine(density);
        line->setObjectName(QStringLiteral("SV (ср.)"));
        line->point1->setCoords(ASVMean, 0);
        line->point2->setCoords(ASVMean, 1);
        line->setPen(QPen(kSVColour, 3, Qt::DashLine));
        line->setVisible(ShowSVCheck->isChecked());
    }
    QCustomPlot *qq = PlaceChart(GeneralContent, 340, ATop, 320, 240, QStringLiteral("Q-Q"),
                                 QStringLiteral("Теор. квантили"), QStringLiteral("Набл. квантили"));
    qq->setObjectName(QStringLiteral("qq"));
    DrawNormalQQ(qq, AValues);
    QTableWidget *grid = nullptr;
    // The value panel goes at x=670 and the optional SV panel at x=884, both level with the
    // charts.
    QFrame *stats = AddStatsPanel(GeneralContent, 670, ATop, ACaption, ACaption, grid);
    FillStatsGrid(grid, AValues);
    if (AHasSVMean) {
        QTableWidget *svGrid = nullptr;
        QFrame *svPanel = AddStatsPanel(GeneralContent, 884, ATop, QStringLiteral("SV"), QStringLiteral("SV"), svGrid);
        svPanel->setObjectName(QStringLiteral("svpanel"));
        svPanel->setVisible(ShowSVCheck->isChecked());
        FillStatsGrid(svGrid, ASVValues);
        // The SV histogram goes on the density chart after the density and its normal curve.
        DrawHistogram(density, ASVValues, kSVColour, QStringLiteral("SV"));
    }
    for (QWidget *w : {static_cast<QWidget *>(density), static_cast<QWidget *>(qq), static_cast<QWidget *>(stats)})
        w->show();
    Replot(density);
    Replot(qq);
    // The next row starts 20 px below these charts.
    ATop += 240 + 20;
}

void TAnalysisController::ToggleMaximise(QAbstractButton *AButton)
{
    // Only a button whose parent is a QCustomPlot, as AddMaximiseButton makes it, acts; anything
    // else does nothing.
    auto *chart = AButton ? qobject_cast<QCustomPlot *>(AButton->parentWidget()) : nullptr;
    if (!chart) return;
    // One chart at a time: while one is enlarged, clicks on the buttons of other charts do
    // nothing.
    if (!MaximisedChart) {
        MaximisedChart = chart;
        SavedParent = chart->parentWidget();
        SavedBounds = chart->geometry();
        const int top = TopPanel->height();
        // Moved onto Parent to cover everything below the top strip; setParent hides a widget,
        // hence show(), and raise() puts it above the views.
        chart->setParent(Parent);
        chart->setGeometry(0, top, Parent->contentsRect().width(), Parent->contentsRect().height() - top);
        chart->show();
        chart->raise();
        // The chart is wider now, so the button moves to the new right edge and becomes "-".
        AButton->move(chart->width() - 22 - 2, 2);
        AButton->setText(QStringLiteral("-"));
        AButton->setToolTip(QStringLiteral("Свернуть обратно"));
    } else if (MaximisedChart == chart) {
        // Back to the saved parent and geometry; every button inside the chart returns to "+" at
        // the restored right edge.
        chart->setParent(SavedParent);
        chart->setGeometry(SavedBounds);
        chart->show();
        MaximisedChart = nullptr;
        SavedParent = nullptr;
        for (QAbstractButton *b : chart->findChildren<QAbstractButton *>()) {
            b->move(chart->width() - 22 - 2, 2);
            b->setText(QStringLiteral("+"));
            b->setToolTip(kExpand);
        }
    }
}

void TAnalysisController::Guarded(const std::function<void()> &AAction)
{
    // Nothing may leave a control's handler: the tab keeps what it showed and says why.
    try {
        AAction();
    } catch (const std::exception &e) {
        // Only a log line; the tab keeps whatever it last drew.
        qWarning("Анализ: %s", e.what());
    } catch (...) {
        qWarning("Анализ: ошибка при построении графиков");
    }
}

void TAnalysisController::SeriesComboChange()
{
    Guarded([this] {
        // Refresh runs only once data is loaded.
        if (fAppState->DataLoaded()) Refresh();
    });
}

void TAnalysisController::ShowSVChange()
{
    Guarded([this] {
        // Toggles the single view's SV panel; Refresh then redraws because the signature carries
        // the SV flag.
        SVPanel->setVisible(ShowSVCheck->isChecked());
        Refresh();
    });
}

void TAnalysisController::BuildAnywayClick()
{
    Guarded([this] {
        // Accepting, then clearing the signature and forcing a redraw, lets Refresh pass its
        // signature test; NeedsLargeDataWarning returns false until the interval key changes.
        LargeDataAccepted = true;
        HideLargeDataWarning();
        fAppState->AnalysisSignature.clear();
        fAppState->SetAnalysisForceRedraw(true);
        Refresh();
    });
}

// ---- Report section ----

namespace {

// Four decimal places for every moment in the report table.
QString Moment(double AValue) { return FormatFloat(QStringLiteral("0.0000"), AValue); }

// A row of the moments of the values AForEach hands on (see MomentsOf).
template <class TForEach> QString MomentsRow(const QString &ALabel, const TForEach &AForEach)
{
    double mean = 0, sd = 0, skew = 0, kurt = 0;
    // MomentsOf walks the values through AForEach and returns how many it saw, which fills the
    // count column.
    const qsizetype count = MomentsOf(AForEach, mean, sd, skew, kurt);
    return QStringLiteral("<tr><td>") + HtmlEscape(ALabel) + QStringLiteral("</td><td>") + QString::number(count) +
           QStringLiteral("</td><td>") + Moment(mean) + QStringLiteral("</td><td>") + Moment(sd) +
           QStringLiteral("</td><td>") + Moment(skew) + QStringLiteral("</td><td>") + Moment(kurt) +
           QStringLiteral("</td></tr>");
}

// The kept values of ASeries (none without it) into AOut, read in place where they lie together.
void SelectReportValues(TKeptSamples &AOut, const TLoadedSeries *ASeries, const TActiveInterval &AInterval)
{
    // Without a series the selection is empty, so Arrays[0] is empty. Reading starts at index 0,
    // not at a window start as in WindowValues.
    if (!ASeries)
        SelectKept(AOut, nullptr, 0, 0, AInterval, {});
    else
        SelectKept(AOut, ASeries->Times.constData(), 0, ValidCount(*ASeries), AInterval,
                   {ASeries->Values.constData()});
}

// The kept PV and SV values paired by index (none without both).
void SelectReportPairs(TKeptSamples &AOut, const TLoadedSeries *APV, const TLoadedSeries *ASV,
                       const TActiveInterval &AInterval)
{
    // Both series are needed; the count is the shorter valid count, so the two arrays stay
    // aligned.
    if (!APV || !ASV)
        SelectKept(AOut, nullptr, 0, 0, AInterval, {});
    else
        SelectKept(AOut, APV->Times.constData(), 0, std::min(ValidCount(*APV), ValidCount(*ASV)), AInterval,
                   {APV->Values.constData(), ASV->Values.constData()});
}

} // namespace

QString TAnalysisController::ChartImageHtml(const QString &ATitle, const QString &ASeriesLabel,
                                            const TDoubleArrLocal &AValues, bool AQQ)
{
    // The <img> text is base64 and fixed ASCII, so Latin-1 decoding is exact.
    return QString::fromLatin1(ChartImageBytes(ATitle, ASeriesLabel, AValues, AQQ));
}

QByteArray TAnalysisController::ChartImageBytes(const QString &ATitle, const QString &ASeriesLabel,
                                                const TDoubleArrLocal &AValues, bool AQQ, const TVoidProc &AOnTurn)
{
    // Drawn off screen and kept in memory: no temporary file another user could replace.
    QCustomPlot chart;
    // Fixed 480 x 300 and on the stack, so the chart goes away on return.
    chart.resize(ReportChartWidth, ReportChartHeight);
    if (AQQ) {
        DrawNormalQQ(&chart, AValues, AOnTurn);
        StyleChart(&chart, QStringLiteral("Q-Q: ") + ASeriesLabel, QStringLiteral("Теор. квантили"),
                   QStringLiteral("Набл. квантили"));
    } else {
        DrawDensityWithNormal(&chart, AValues);
        StyleChart(&chart, ATitle, ASeriesLabel, QStringLiteral("Плотность"));
    }
    // Called after drawing and before rendering, each of which goes over all the values.
    if (AOnTurn) AOnTurn();
    const QImage image = chart.toPixmap(ReportChartWidth, ReportChartHeight, 1.0).toImage();
    QByteArray bmp;
    QBuffer buffer(&bmp);
    // A null image, a wrong size, a buffer that will not open, a failed BMP save or empty bytes
    // all throw, naming the chart title.
    if (image.isNull() || image.width() != ReportChartWidth || image.height() != ReportChartHeight ||
        !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "BMP") || bmp.isEmpty())
        throw std::runtime_error(
            (QStringLiteral("не удалось построить изображение графика «") + ATitle + QStringLiteral("»"))
                .toStdString());
    const QByteArray base64 = bmp.toBase64();
    QByteArray r;
    // The fixed text is 32 bytes before the data and 27 after with three-digit sizes, so 80 extra
    // bytes are enough.
    r.reserve(base64.size() + 80);   // one allocation: the image text is large
    r += "<img src=\"data:image/bmp;base64,";
    r += base64;
    r += "\" width=\"" + QByteArray::number(ReportChartWidth) + "\" height=\"" +
         QByteArray::number(ReportChartHeight) + "\">";
    return r;
}

QString TAnalysisController::BuildReportHtml(const QStringList &AObjects, const TActiveInterval &AInterval,
                                             bool ACharts) const
{
    QByteArrayList parts;
    // The pieces are joined once and decoded as UTF-8.
    AppendReportHtml(parts, AObjects, AInterval, ACharts);
    return QString::fromUtf8(parts.join());
}

bool TAnalysisController::AppendReportHtml(QByteArrayList &AOut, const QStringList &AObjects,
                                           const TActiveInterval &AInterval, bool ACharts,
                                           const TBoolFunc &AOnObject, const TVoidProc &AOnTurn) const
{
    // Pieces joined once at the end: the chart images make the text large.
    const qsizetype before = AOut.size();
    // before is taken first so the pieces can be taken back to it; an empty object list appends
    // nothing.
    if (AObjects.isEmpty()) return false;
    const TLoadedSeriesArray series = fAppState->GetSeries();
    auto line = [&AOut](const QString &AText) {
        AOut << AText.toUtf8();
        AOut << QByteArray("\n");
    };
    TKeptSamples kept;
    TDoubleArrLocal pv, mv, err;
    for (const QString &obj : AObjects) {
        // Asked before each object; false truncates AOut to before, so the section leaves nothing
        // behind.
        if (AOnObject && !AOnObject()) {
            AOut.resize(before);
            return false;
        }
        const int pvI = SeriesIndexIn(series, obj + QStringLiteral(".PV"));
        const int svI = SeriesIndexIn(series, obj + QStringLiteral(".SV"));
        const int mvI = SeriesIndexIn(series, obj + QStringLiteral(".MV"));
        // An object with none of the three series adds nothing.
        if (pvI < 0 && svI < 0 && mvI < 0) continue;
        const TLoadedSeries *pvS = pvI >= 0 ? &series[pvI] : nullptr;
        const TLoadedSeries *svS = svI >= 0 ? &series[svI] : nullptr;
        const TLoadedSeries *mvS = mvI >= 0 ? &series[mvI] : nullptr;
        line(QStringLiteral("<h4>") + HtmlEscape(obj) + QStringLiteral("</h4>"));
        line(QStringLiteral("<table>"));
        line(QStringLiteral("<tr><th>Серия</th><th>Точек</th><th>Среднее (&#956;)</th><th>СКО (&#963;)</th>"
                            "<th>Асимметрия</th><th>Эксцесс</th></tr>"));
        // The moments read the kept samples in place. Only the charts need arrays of the values
        // (none for SV): copied out, into arrays kept from object to object, before the next
        // selection reuses the memory a view may point into.
        auto valuesRow = [&](const TLoadedSeries *AS, bool ADropZeros, const QString &ALabel, TDoubleArrLocal *ACopy) {
            // kept is reused: each selection overwrites it, and v is a view into it.
            SelectReportValues(kept, AS, AInterval);
            const std::span<const double> v = kept.Arrays[0];
            line(MomentsRow(ALabel, [v, ADropZeros](auto &&AF) { ForKeptValues(v, ADropZeros, AF); }));
            // Copied only when charts are wanted and a target array is given.
            if (ACharts && ACopy) KeptValuesInto(*ACopy, v, ADropZeros);
        };
        valuesRow(mvS, true, QStringLiteral("MV"), &mv);
        valuesRow(pvS, true, QStringLiteral("PV"), &pv);
        valuesRow(svS, false, QStringLiteral("SV"), nullptr);
        SelectReportPairs(kept, pvS, svS, AInterval);
        // These views are used by the next two steps, before the next object's selection
        // overwrites kept.
        const std::span<const double> pvK = kept.Arrays[0], svK = kept.Arrays[1];
        line(MomentsRow(QStringLiteral("Ошибка (PV−SV)"), [pvK, svK](auto &&AF) { ForKeptErrors(pvK, svK, AF); }));
        // Refilled even when a series is missing, so no earlier object's errors remain.
        if (ACharts) KeptErrorsInto(err, pvK, svK);
        line(QStringLiteral("</table>"));
        if (!ACharts) continue;
        line(QStringLiteral("<table class=\"charts\"><tr><th>Гистограмма</th><th>Q-Q</th></tr>"));
        // The three charts read the arrays filled above; a missing series gives an empty array,
        // because the Into helpers clear first.
        const struct { QString Title, Label; const TDoubleArrLocal *Values; } charts[] = {
            {QStringLiteral("MV"), QStringLiteral("MV"), &mv},
            {QStringLiteral("PV"), QStringLiteral("PV"), &pv},
            {QStringLiteral("Ошибка (PV−SV)"), QStringLiteral("Ошибка"), &err}};
        auto turn = [&AOnTurn] {
            if (AOnTurn) AOnTurn();
        };
        for (const auto &c : charts) {
            turn();
            // The density image is made first into a local, so its turns come before the Q-Q
            // image's.
            QByteArray density = ChartImageBytes(c.Title, c.Label, *c.Values, false, AOnTurn);
            turn();
            AOut << QByteArray("<tr><td>") << density << QByteArray("</td><td>")
                 << ChartImageBytes(c.Title, c.Label, *c.Values, true, AOnTurn) << QByteArray("</td></tr>\n");
        }
        line(QStringLiteral("</table>"));
    }
    // True only when something was appended; when every object was skipped, AOut is unchanged and
    // the result is false.
    return AOut.size() > before;
}

void TAnalysisController::ShowEmpty()
{
    // Before BuildUI these widgets do not exist, so nothing is done.
    if (!SingleBox || !GeneralBox || !WarningPanel) return;
    HideLargeDataWarning();
    if (SeriesCombo) SeriesCombo->hide();
    GeneralBox->hide();
    SingleBox->show();
    // The empty name clears the title, and the charts and grids are redrawn for whatever series
    // that empty name selects.
    RefreshSingle(QString());
}
