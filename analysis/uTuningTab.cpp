/*
 * Builds and drives the tuning tab, which fits a k/(Ts+1) object model to recorded data and shows
 * recommended PID gains. RunIdentify reads Kp, Ki and the optional k/T bounds from the edits,
 * takes the shown object's PV and SV series from the application state, and cuts them to the
 * window and active interval. It shifts both series to start at zero and passes them to
 * IdentifyModel; the results go to the value cards, and the measured PV, the model and three
 * preview responses are drawn on one chart. RefreshTuningTab loads a tag's stored gains only when
 * the shown object changes, and leaving a gain edit writes a valid positive value back to that
 * tag. Handlers run through Guarded, so exceptions become status text; RunIdentify uses the
 * widgets unchecked, so BuildTuningTab must run first.
 */
#include "analysis/uTuningTab.h"
#include "analysis/uLineGaps.h"
#include "analysis/uChartHelpers.h"
#include "analysis/uPIDIdentify.h"
#include "model/uProjectData.h"
#include "model/uTextUtils.h"
#include <QCheckBox>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>
#include <exception>
#include <qcustomplot.h>

namespace {

// Shown wherever a value is absent.
const QString kDash = QStringLiteral("—");
const QColor kGrey(128, 128, 128);
const QColor kSilver(211, 211, 211);
const QColor kDimmed(170, 170, 170);

// Legend is the check box caption, Title the graph name.
struct TCurveDef {
    const char *Legend;
    const char *Title;
    QColor Color;
    Qt::PenStyle Style;
    int Width;
};

// The order is the curve index used everywhere: 0 the measured PV, 1 the model, 2 to 4 the
// previews that PreviewCheckClick pairs with the value cards from viKpAperiodic on.
const TCurveDef kCurves[TTuningTab::CurveCount] = {
    {"Реальный", "PV, реальный (отклонение от старта окна)", QColor(255, 0, 0), Qt::SolidLine, 2},
    {"Модель (текущие)", "PV, модель (по найденным k, T)", QColor(15, 110, 86), Qt::DashLine, 2},
    {"Апериодический", "Предпросмотр: апериодический", QColor(0, 0, 255), Qt::DotLine, 1},
    {"Перерег. 20%", "Предпросмотр: перерегулирование 20%", QColor(255, 128, 0), Qt::DotLine, 1},
    {"Мин. время", "Предпросмотр: мин. время регулирования", QColor(128, 0, 128), Qt::DotLine, 1},
};

// Leaving an edit, as the user does it: a window losing focus or a popup is no exit.
class TEditExitFilter : public QObject {
public:
    std::function<void(QObject *)> OnExit;

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override
    {
        // Focus lost because the window was deactivated or a popup opened is ignored, so switching
        // windows does not store a half-typed gain.
        if (AEvent->type() == QEvent::FocusOut && OnExit) {
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(AEvent)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) OnExit(AWatched);
        }
        // Returning false lets the edit still receive its own focus-out.
        return false;
    }
};

// Both roles are set so the colour applies to labels and check boxes (WindowText) as well as edits
// (Text).
void SetTextColor(QWidget *AWidget, const QColor &AColor)
{
    QPalette p = AWidget->palette();
    p.setColor(QPalette::WindowText, AColor);
    p.setColor(QPalette::Text, AColor);
    AWidget->setPalette(p);
}

void SetBackground(QWidget *AWidget, const QColor &AColor)
{
    // Without auto-fill the Window colour would not be painted.
    AWidget->setAutoFillBackground(true);
    QPalette p = AWidget->palette();
    p.setColor(QPalette::Window, AColor);
    AWidget->setPalette(p);
}

// The Base colour is used as the card background.
QColor WindowColor(QWidget *AWidget) { return AWidget->palette().color(QPalette::Base); }
QColor WindowTextColor(QWidget *AWidget) { return AWidget->palette().color(QPalette::Text); }

QFrame *NewCard(QWidget *AParent, int AHeight)
{
    auto *card = new QFrame(AParent);
    card->setFrameShape(QFrame::Box);
    // Only the height is fixed; the column layout sets the width.
    card->setFixedHeight(AHeight);
    SetBackground(card, WindowColor(AParent));
    return card;
}

QLabel *NewLabel(QWidget *AParent, const QString &AText, int ALeft, int ATop, bool ABold = false)
{
    auto *l = new QLabel(AText, AParent);
    if (ABold) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }
    // No geometry is given, so the label is sized to its text before being placed.
    l->adjustSize();
    l->move(ALeft, ATop);
    return l;
}

QLabel *NewHeading(QWidget *AParent, const QString &AText, int ALeft, int ATop)
{
    auto *l = new QLabel(AText, AParent);
    QFont f = l->font();
    f.setPointSize(8);
    l->setFont(f);
    SetTextColor(l, kGrey);
    l->adjustSize();
    l->move(ALeft, ATop);
    return l;
}

QLineEdit *NewEdit(QWidget *AParent, int ALeft, int ATop, int AWidth, const QString &AHint = QString())
{
    auto *e = new QLineEdit(AParent);
    // Every edit is 24 px high.
    e->setGeometry(ALeft, ATop, AWidth, 24);
    if (!AHint.isEmpty()) e->setToolTip(AHint);
    return e;
}

// The object part of a variable name: the text before its first full stop.
QString ObjectOfVariable(const QString &AName)
{
    // A name without a full stop is its own object.
    const int dot = AName.indexOf(QLatin1Char('.'));
    return dot < 0 ? AName : AName.left(dot);
}

int UsableCount(const TLoadedSeries &ASeries)
{
    // The smallest of Count and the two array lengths, never below zero, so indexing Times and
    // Values below it stays in range.
    return std::max(0, std::min<int>(ASeries.Count, std::min(ASeries.Times.size(), ASeries.Values.size())));
}

}  // namespace

TTuningTab::TTuningTab(QWidget *AOwner, QWidget *ASheet, TAppState *AAppState, TChartToolsProc ASetupChartTools)
    : Owner(AOwner), Sheet(ASheet), fAppState(AAppState), fSetupChartTools(std::move(ASetupChartTools))
{
}

TTuningTab::~TTuningTab()
{
    // Destroying the filter takes it off the edits that still exist.
    delete fExitFilter;
}

bool TTuningTab::ReadEditNumber(const QString &AText, double &AValue)
{
    // Only the first comma becomes a point, so "1,5" and "1.5" read the same.
    QString t = TrimCtl(AText);
    const int comma = t.indexOf(QLatin1Char(','));
    if (comma >= 0) t[comma] = QLatin1Char('.');
    return TryStrToFloatDot(t, AValue);
}

QFrame *TTuningTab::AddValueCard(QWidget *AParent, int AIndex, int ALeft, int ATop, const QString &ACaption,
                                 const QString &AHint)
{
    auto *card = new QFrame(AParent);
    card->setFrameShape(QFrame::Box);
    card->setGeometry(ALeft, ATop, 150, 72);
    SetBackground(card, WindowColor(AParent));
    card->setToolTip(AHint);
    auto *caption = new QLabel(ACaption, card);
    SetTextColor(caption, kGrey);
    caption->setGeometry(8, 6, 136, 18);
    caption->setToolTip(AHint);
    auto *value = new QLabel(kDash, card);
    QFont f = value->font();
    f.setPointSize(14);
    f.setBold(true);
    value->setFont(f);
    value->setGeometry(8, 28, 136, 36);
    value->setToolTip(AHint);
    // Kept by index so RunIdentify can fill the value and PreviewCheckClick can dim the card and
    // caption.
    ValueCards[AIndex] = card;
    ValueCaptions[AIndex] = caption;
    ValueLabels[AIndex] = value;
    return card;
}

void TTuningTab::BuildTuningTab()
{
    auto *fill = new QVBoxLayout(Sheet);
    fill->setContentsMargins(0, 0, 0, 0);
    ScrollBox = new QScrollArea(Sheet);
    ScrollBox->setFrameShape(QFrame::NoFrame);
    ScrollBox->setWidgetResizable(true);
    fill->addWidget(ScrollBox);

    ContentPanel = new QWidget;
    // Below 1004 by 560 px the scroll area shows scroll bars instead of shrinking the tab.
    ContentPanel->setMinimumSize(1004, 560);
    ScrollBox->setWidget(ContentPanel);
    auto *content = new QHBoxLayout(ContentPanel);
    content->setContentsMargins(0, 0, 0, 0);
    auto *splitter = new QSplitter(Qt::Horizontal, ContentPanel);
    splitter->setHandleWidth(4);
    splitter->setChildrenCollapsible(false);
    content->addWidget(splitter);

    LeftColumn = new QWidget(splitter);
    LeftColumn->setMinimumWidth(200);
    auto *column = new QVBoxLayout(LeftColumn);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(8);

    // Legend: one ticked, coloured box per curve, wrapped into rows.
    LegendPanel = NewCard(LeftColumn, 64);
    column->addWidget(LegendPanel);
    {
        // Rows wrap against the left column's initial 680 px less its 8 px margins on each side,
        // not against the panel's live width.
        const int panelWidth = 680 - 16;
        QFont bold = LegendPanel->font();
        bold.setBold(true);
        const QFontMetrics fm(bold);
        int x = 12, y = 10;
        for (int i = 0; i < CurveCount; ++i) {
            const QString caption = QString::fromUtf8(kCurves[i].Legend);
            const int width = fm.horizontalAdvance(caption) + 58;
            // A box moves to a new row only when it is not first in its row, so a caption wider
            // than the panel still gets a row to itself.
            if (x > 12 && x + width > panelWidth - 28) {
                x = 12;
                y += 24;
            }
            auto *square = new QFrame(LegendPanel);
            square->setGeometry(x, y + 4, 12, 12);
            SetBackground(square, kCurves[i].Color);
            auto *box = new QCheckBox(caption, LegendPanel);
            box->setFont(bold);
            SetTextColor(box, kCurves[i].Color);
            box->setChecked(true);
            box->setProperty("tag", i);
            box->setGeometry(x + 16, y, width - 16, 20);
            // The index is captured so each box toggles its own curve.
            QObject::connect(box, &QCheckBox::toggled, [this, i](bool) { PreviewCheckClick(i); });
            PreviewChecks[i] = box;
            x += width + 24;
        }
    }

    // Current controller settings and the search bounds.
    auto *settings = NewCard(LeftColumn, 124);
    column->addWidget(settings);
    NewHeading(settings, QStringLiteral("ТЕКУЩИЕ НАСТРОЙКИ РЕГУЛЯТОРА"), 12, 8);
    NewLabel(settings, QStringLiteral("Kp (текущий):"), 12, 32);
    TuningKpEdit = NewEdit(settings, 96, 28, 70);
    NewLabel(settings, QStringLiteral("Ki (текущий):"), 176, 32);
    TuningKiEdit = NewEdit(settings, 260, 28, 70);
    IdentifyButton = new QPushButton(QStringLiteral("Идентифицировать"), settings);
    IdentifyButton->setGeometry(344, 27, 160, 28);
    IdentifyButton->setFlat(true);
    IdentifyButton->setAutoFillBackground(true);
    // Like a speed button it takes no focus, so pressing it does not leave the Kp/Ki edit.
    IdentifyButton->setFocusPolicy(Qt::NoFocus);
    IdentifyButton->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: rgb(211, 211, 211); color: rgb(44, 44, 42); font-weight: bold; border: none; }"));
    QObject::connect(IdentifyButton, &QPushButton::clicked, [this] { IdentifyClick(); });
    NewHeading(settings, QStringLiteral("ГРАНИЦЫ ПОИСКА k И T (ПУСТО — АВТО)"), 12, 64);
    NewLabel(settings, QStringLiteral("k мин:"), 12, 88);
    KMinEdit = NewEdit(settings, 68, 84, 65, QStringLiteral("Нижняя граница k. Пусто — авто (0.001)."));
    NewLabel(settings, QStringLiteral("k макс:"), 140, 88);
    KMaxEdit = NewEdit(settings, 208, 84, 65, QStringLiteral("Верхняя граница k. Пусто — авто (50)."));
    NewLabel(settings, QStringLiteral("T мин, с:"), 280, 88);
    TMinEdit = NewEdit(settings, 348, 84, 65, QStringLiteral("Нижняя граница T. Пусто — авто (3×шаг данных)."));
    NewLabel(settings, QStringLiteral("T макс, с:"), 420, 88);
    TMaxEdit = NewEdit(settings, 492, 84, 65, QStringLiteral("Верхняя граница T. Пусто — авто (2000)."));

    auto *filter = new TEditExitFilter;
    // One filter serves both edits; the watched object tells which gain to store.
    filter->OnExit = [this](QObject *AEdit) {
        if (AEdit == TuningKpEdit) KpEditExit();
        else if (AEdit == TuningKiEdit) KiEditExit();
    };
    // Kept only so the destructor can delete it.
    fExitFilter = filter;
    TuningKpEdit->installEventFilter(filter);
    TuningKiEdit->installEventFilter(filter);

    // Object and status line.
    StatusPanel = new QFrame(LeftColumn);
    StatusPanel->setFrameShape(QFrame::Box);
    StatusPanel->setFixedHeight(76);
    SetBackground(StatusPanel, kSilver);
    column->addWidget(StatusPanel);
    NewLabel(StatusPanel, QStringLiteral("Тег:"), 12, 8, true);
    TuningObjectLabel = NewLabel(StatusPanel, kDash, 64, 8, true);
    TuningObjectLabel->setFixedWidth(580);
    NewLabel(StatusPanel, QStringLiteral("Статус:"), 12, 32, true);
    StatusLabel = new QLabel(kDash, StatusPanel);
    // The status wraps to two lines within the 36 px label.
    StatusLabel->setWordWrap(true);
    StatusLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    StatusLabel->setGeometry(76, 32, 570, 36);

    // Model and recommendations.
    auto *results = NewCard(LeftColumn, 216);
    column->addWidget(results);
    NewHeading(results, QStringLiteral("ПАРАМЕТРЫ ОБЪЕКТА (МОДЕЛЬ k/(Ts+1))"), 12, 8);
    AddValueCard(results, viK, 12, 26, QStringLiteral("k"),
                 QStringLiteral("k — коэффициент передачи объекта в модели k/(Ts+1)."));
    AddValueCard(results, viT, 170, 26, QStringLiteral("T, с"), QStringLiteral("T — постоянная времени объекта, секунд."));
    AddValueCard(results, viRMSE, 328, 26, QStringLiteral("RMSE"),
                 QStringLiteral("Качество подбора — среднеквадратичная ошибка модели относительно реального PV."));
    NewHeading(results, QStringLiteral("РЕКОМЕНДУЕМЫЕ НАСТРОЙКИ ПИД"), 12, 110);
    AddValueCard(results, viKi, 12, 128, QStringLiteral("Ki"),
                 QStringLiteral("Ki = 1/k — общий интегральный коэффициент для всех трёх вариантов настройки."));
    AddValueCard(results, viKpAperiodic, 170, 128, QStringLiteral("Kp, апериодич."),
                 QStringLiteral("Апериодический процесс без перерегулирования: Kp = 0,6·T/k."));
    AddValueCard(results, viKpOvershoot20, 328, 128, QStringLiteral("Kp, перерег. 20%"),
                 QStringLiteral("Перерегулирование 20%: Kp = 0,7·T/k."));
    AddValueCard(results, viKpMinTime, 486, 128, QStringLiteral("Kp, мин. время"),
                 QStringLiteral("Минимальное время регулирования: Kp = T/k."));
    column->addStretch(1);

    // The chart: recorded PV against the simulated responses, x in seconds.
    Chart = new QCustomPlot(splitter);
    Chart->setBackground(Qt::white);
    Chart->legend->setVisible(false);
    // Graphs are added in kCurves order, so Curves[i] is the graph of entry i.
    for (int i = 0; i < CurveCount; ++i) {
        QCPGraph *g = Chart->addGraph();
        QPen pen(kCurves[i].Color);
        pen.setWidth(kCurves[i].Width);
        pen.setStyle(kCurves[i].Style);
        g->setPen(pen);
        g->setName(QString::fromUtf8(kCurves[i].Title));
        g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssNone));
        Curves[i] = g;
    }
    splitter->addWidget(LeftColumn);
    splitter->addWidget(Chart);
    // Extra width on resize goes to the chart; the left column keeps its size.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({680, 320});
    // Zoom, pan and point hints are the main window's.
    if (fSetupChartTools) fSetupChartTools(Chart);
}

QString TTuningTab::TuningObjectName() const
{
    // The current tag comes first, then the object part of the first ticked variable that has one,
    // then the part before the full stop of the first series name that holds one; otherwise the
    // name is empty.
    if (!fAppState) return QString();
    const QString current = fAppState->GetCurrentTag();
    if (!current.isEmpty()) return current;
    if (fAppState->SelectedVars)
        for (const QString &v : *fAppState->SelectedVars) {
            const QString name = ObjectOfVariable(v);
            if (!name.isEmpty()) return name;
        }
    const TLoadedSeriesArray series = fAppState->GetSeries();
    for (const TLoadedSeries &s : series) {
        const int dot = s.Name.indexOf(QLatin1Char('.'));
        if (dot >= 0) return s.Name.left(dot);
    }
    return QString();
}

void TTuningTab::RefreshTuningTab()
{
    Guarded([this] {
        if (!TuningObjectLabel) return;
        const QString name = TuningObjectName();
        // The label always shows the current object, but the edits are reloaded only when it
        // changes, so typed values stay across refreshes of the same object.
        TuningObjectLabel->setText(name);
        if (name == TuningShownObject) return;
        const TTagConfig *tag = CurrentProject ? CurrentProject->LocateTag(name) : nullptr;
        const TTagVariable *var = tag ? tag->Variable.get() : nullptr;
        // A missing tag or a gain of zero or below leaves the edit empty; otherwise up to four
        // decimals are shown.
        TuningKpEdit->setText(var && var->kp > 0 ? FormatFloat(QStringLiteral("0.####"), var->kp) : QString());
        TuningKiEdit->setText(var && var->ki > 0 ? FormatFloat(QStringLiteral("0.####"), var->ki) : QString());
        TuningShownObject = name;
    });
}

void TTuningTab::StoreGain(QLineEdit *AEdit, bool AKp)
{
    if (!AEdit || !TuningObjectLabel) return;
    // The object is taken from the label, that is the one last shown, not looked up again.
    const QString name = TuningObjectLabel->text();
    double v = 0;
    // Empty, unreadable or non-positive text, or no object, leaves the project unchanged without
    // any message.
    if (name.isEmpty() || !ReadEditNumber(AEdit->text(), v) || !(v > 0)) return;
    TTagConfig *tag = CurrentProject ? CurrentProject->LocateTag(name) : nullptr;
    if (!tag || !tag->Variable) return;
    if (AKp) tag->Variable->kp = v;
    else tag->Variable->ki = v;
}

void TTuningTab::KpEditExit()
{
    Guarded([this] { StoreGain(TuningKpEdit, true); });
}

void TTuningTab::KiEditExit()
{
    Guarded([this] { StoreGain(TuningKiEdit, false); });
}

void TTuningTab::SetTuningStatus(const QString &AText, int AKind)
{
    if (!StatusLabel) return;
    StatusLabel->setText(AText);
    QColor panel, text;
    // Any other kind sets the text only and keeps the current colours.
    switch (AKind) {
    case tsSuccess: panel = QColor(224, 245, 228); text = QColor(30, 110, 60); break;
    case tsWarning: panel = QColor(255, 244, 214); text = QColor(133, 90, 0); break;
    case tsError: panel = QColor(253, 236, 234); text = QColor(163, 45, 45); break;
    default: return;
    }
    SetBackground(StatusPanel, panel);
    SetTextColor(StatusLabel, text);
}

void TTuningTab::ClearResults()
{
    // Data is cleared but the graphs and their visibility stay.
    for (QLabel *l : ValueLabels)
        if (l) l->setText(kDash);
    for (QCPGraph *g : Curves)
        if (g) g->data()->clear();
    if (Chart) Chart->replot();
}

void TTuningTab::RescaleChart()
{
    if (!Chart) return;
    RescaleAxesWithin(Chart, true);
    Chart->replot();
}

void TTuningTab::IdentifyClick()
{
    Guarded([this] { RunIdentify(); });
}

void TTuningTab::RunIdentify()
{
    double kp = 0, ki = 0;
    // Both gains must be positive numbers before anything else is read.
    if (!ReadEditNumber(TuningKpEdit->text(), kp) || !(kp > 0)) {
        SetTuningStatus(QStringLiteral("Введите корректный Kp (> 0)."), tsError);
        return;
    }
    if (!ReadEditNumber(TuningKiEdit->text(), ki) || !(ki > 0)) {
        SetTuningStatus(QStringLiteral("Введите корректный Ki (> 0)."), tsError);
        return;
    }
    struct TBound { QLineEdit *Edit; const char *Name; double Value; };
    TBound bounds[4] = {{KMinEdit, "k мин", 0}, {KMaxEdit, "k макс", 0}, {TMinEdit, "T мин", 0},
                        {TMaxEdit, "T макс", 0}};
    for (TBound &b : bounds) {
        // An empty bound is skipped and passed on as 0.
        if (TrimCtl(b.Edit->text()).isEmpty()) continue;
        if (!ReadEditNumber(b.Edit->text(), b.Value)) {
            SetTuningStatus(QStringLiteral("Некорректное значение «") + QString::fromUtf8(b.Name) +
                                QStringLiteral("»."), tsError);
            return;
        }
    }

    // The object is looked up again and shown, so identification uses the current one even if no
    // refresh has run.
    const QString name = TuningObjectName();
    TuningObjectLabel->setText(name);
    if (name.isEmpty()) {
        SetTuningStatus(QStringLiteral("Нет выбранного тега."), tsError);
        return;
    }
    const TLoadedSeriesArray series = fAppState->GetSeries();
    // The series are found by the names "<object>.PV" and "<object>.SV".
    const int pvIndex = SeriesIndexIn(series, name + QStringLiteral(".PV"));
    const int svIndex = SeriesIndexIn(series, name + QStringLiteral(".SV"));
    if (pvIndex < 0 || svIndex < 0) {
        SetTuningStatus(QStringLiteral("У тега нет PV/SV."), tsError);
        return;
    }
    const TLoadedSeries &pvSeries = series[pvIndex];
    const TLoadedSeries &svSeries = series[svIndex];
    // Samples are paired by position; only the PV times are read, and both series are cut to the
    // shorter usable length, which must hold at least two samples.
    const int count = std::min(UsableCount(pvSeries), UsableCount(svSeries));
    if (count <= 1) {
        SetTuningStatus(QStringLiteral("Нет данных по тегу."), tsError);
        return;
    }

    TActiveInterval interval;
    TAppConfig config;
    fAppState->GetActiveInterval(interval);
    fAppState->GetAppConfig(config);
    const int start = WindowStartIndex(pvSeries.Times, count, interval, config);
    QVector<TDateTime> times;
    QVector<double> pv, sv;
    times.reserve(count - start);
    pv.reserve(count - start);
    sv.reserve(count - start);
    for (int j = start; j < count; ++j) {
        const TDateTime t = pvSeries.Times[j];
        // With an active interval, samples outside it are dropped, which can leave gaps in the
        // kept times.
        if (interval.Active && (t < interval.StartTime || t > interval.EndTime)) continue;
        times.append(t);
        pv.append(pvSeries.Values[j]);
        sv.append(svSeries.Values[j]);
    }
    // An interval that keeps no sample is left to the identification's too-few-points answer.
    if (!pv.isEmpty()) {
        // Both series become deviations from their first kept sample: PV values 50, 52, 55 become
        // 0, 2, 5.
        const double pv0 = pv[0], sv0 = sv[0];
        for (double &v : pv) v -= pv0;
        for (double &v : sv) v -= sv0;
    }
    const int kept = int(pv.size());

    TIdentifyResult res;
    IdentifyModel(res, times, sv, pv, kp, ki, bounds[0].Value, bounds[1].Value, bounds[2].Value,
                  bounds[3].Value, kept);
    if (!res.Ok) {
        SetTuningStatus(res.ErrorText, tsError);
        ClearResults();
        return;
    }
    // A warning still shows the results; only a failure clears them.
    if (!res.WarningText.isEmpty())
        SetTuningStatus(FormatC("Готово, %d итераций. ⚠ %s", int(res.Iterations), res.WarningText.toUtf8().constData()),
                        tsWarning);
    else
        SetTuningStatus(FormatC("Готово, %d итераций уточнения.", int(res.Iterations)), tsSuccess);

    ValueLabels[viK]->setText(FormatFloat(QStringLiteral("0.####"), res.K));
    ValueLabels[viT]->setText(FormatFloat(QStringLiteral("0.###"), res.T) + QStringLiteral(" с"));
    ValueLabels[viRMSE]->setText(FormatFloat(QStringLiteral("0.#####"), res.RMSE));
    ValueLabels[viKi]->setText(FormatFloat(QStringLiteral("0.####"), res.Ki));
    ValueLabels[viKpAperiodic]->setText(FormatFloat(QStringLiteral("0.####"), res.KpAperiodic));
    ValueLabels[viKpOvershoot20]->setText(FormatFloat(QStringLiteral("0.####"), res.KpOvershoot20));
    ValueLabels[viKpMinTime]->setText(FormatFloat(QStringLiteral("0.####"), res.KpMinTime));

    QVector<double> x(kept);
    // Keys are seconds from the first kept sample: a sample 0.001 day later sits at 86.4 s.
    for (int i = 0; i < kept; ++i) x[i] = (times[i] - times[0]) * 86400.0;
    // All the curves run over the kept samples' times: each breaks where no data was kept.
    const std::vector<int> breaks = LineBreaks(x.constData(), kept);
    const QVector<double> *ys[CurveCount] = {&pv, &res.CurveCurrent, &res.CurveAperiodic, &res.CurveOvershoot20,
                                             &res.CurveMinTime};
    for (int c = 0; c < CurveCount; ++c) {
        // Each curve is drawn only as far as both the kept samples and its own values reach.
        const int n = std::min<int>(kept, ys[c]->size());
        QVector<double> keys, values;
        keys.reserve(n + int(breaks.size()));
        values.reserve(n + int(breaks.size()));
        auto nextBreak = breaks.cbegin();
        for (int i = 0; i < n; ++i) {
            // Before each break index a NaN point is placed halfway between the neighbouring keys,
            // so the line is drawn with a gap there; the indices are consumed in order as i rises.
            if (nextBreak != breaks.cend() && *nextBreak == i) {
                keys.append(x[i - 1] + (x[i] - x[i - 1]) / 2);
                values.append(qQNaN());
                ++nextBreak;
            }
            keys.append(x[i]);
            values.append((*ys[c])[i]);
        }
        // The keys are passed as already sorted, so QCustomPlot does not sort them again.
        Curves[c]->setData(keys, values, true);
    }
    RescaleChart();
}

void TTuningTab::PreviewCheckClick(int AIndex)
{
    Guarded([this, AIndex] {
        if (AIndex < 0 || AIndex >= CurveCount || !PreviewChecks[AIndex]) return;
        const bool shown = PreviewChecks[AIndex]->isChecked();
        if (Curves[AIndex]) Curves[AIndex]->setVisible(shown);
        // Only the three preview curves have a card: index 2 pairs with viKpAperiodic, 3 with the
        // card after it, and a hidden preview greys its card.
        if (AIndex >= 2) {
            const int card = viKpAperiodic + (AIndex - 2);
            if (ValueCards[card]) {
                SetBackground(ValueCards[card], shown ? WindowColor(LeftColumn) : kSilver);
                SetTextColor(ValueLabels[card], shown ? WindowTextColor(LeftColumn) : kDimmed);
                SetTextColor(ValueCaptions[card], shown ? kGrey : kDimmed);
            }
        }
        // Rescaled so the axes fit only the curves still shown.
        RescaleChart();
    });
}

void TTuningTab::Guarded(const std::function<void()> &AAction)
{
    // Qt lets nothing pass a handler; a failure becomes the status line.
    try {
        AAction();
    } catch (const std::exception &e) {
        SetTuningStatus(QString::fromUtf8(e.what()), tsError);
    } catch (...) {
        // Exceptions that are not std::exception get a fixed message.
        SetTuningStatus(QStringLiteral("Ошибка идентификации."), tsError);
    }
}

void TTuningTab::ResetResults()
{
    ClearResults();
    if (StatusLabel) {
        StatusLabel->setText(kDash);
        // The status label returns to the default palette and the panel to silver.
        StatusLabel->setPalette(QPalette());
        SetBackground(StatusPanel, kSilver);
    }
    if (TuningObjectLabel) TuningObjectLabel->setText(kDash);
    if (TuningKpEdit) TuningKpEdit->clear();
    if (TuningKiEdit) TuningKiEdit->clear();
    // Cleared so the next RefreshTuningTab reloads the gains even for the same object.
    TuningShownObject.clear();
}
