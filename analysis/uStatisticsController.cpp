/*
 * Builds the statistics page of one control loop and renders its figures as HTML report tables.
 * BuildUI creates, inside a scroll area, a column of panels: PV/SV/MV role buttons, metric cards
 * laid out from a static table, a footer with the period caption and the aggregation combo, then
 * the basic-statistics cards and a general panel. Each card's value label is stored under its key
 * in MetricLabels or BasicLabels, and the Show* methods later find labels by those keys. Refresh
 * recomputes only when the state signature differs from the one kept in the app state. The report
 * builders read series from the app state; the only UI state they read is the combo's mode.
 */
#include "analysis/uStatisticsController.h"
#include "analysis/uPIDMetrics.h"
#include "model/uFragmentData.h"
#include "model/uTextUtils.h"
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <exception>
#include <span>

namespace {

// Grey used for card captions and units, so the bold value stands out.
const QColor kGrey(128, 128, 128);
// Placeholder put on every value label before each recompute; it stays wherever a figure is
// invalid or was skipped.
const QString kDash = QStringLiteral("—");

// One metric card: Key finds its value label in MetricLabels, Left/Top is its pixel position in
// MetricsPanel, and the Hint lines are joined into the tooltip.
struct MetricCardDef {
    const char *Key;
    const char *Caption;
    const char *Unit;
    int Left, Top;
    QStringList Hint;
};

// Built once, on the first call. Columns step by 184 px (a 176 px card plus an 8 px gap) and rows
// step by 100 px (Top 8, 108, 208). The keys must match the ones ShowMetrics writes.
const QList<MetricCardDef> &MetricCards()
{
    static const QList<MetricCardDef> cards = {
        {"sigma", "СКО ошибки (σ)", "", 8, 8,
         {"Стандартное отклонение ошибки регулирования e = SV − PV.",
          "Насколько сильно PV в среднем отклоняется от уставки.", "Меньше — стабильнее держится процесс."}},
        {"maxerr", "Макс. |ошибка|", "", 192, 8,
         {"Наибольшее по модулю отклонение PV от SV за период.", "Худший единичный промах регулятора."}},
        {"iae", "IAE", "", 376, 8,
         {"Интегральная абсолютная ошибка: ∑|e|·dt.", "Суммарная величина отклонения за весь период.",
          "Штрафует все отклонения одинаково. Меньше — лучше настроен регулятор."}},
        {"ise", "ISE", "", 560, 8,
         {"Интеграл квадрата ошибки: ∑e²·dt.", "Большие отклонения штрафуются сильнее (из-за квадрата).",
          "Чувствителен к крупным выбросам, почти не замечает мелкий шум."}},
        {"itae", "ITAE", "", 744, 8,
         {"Интеграл ошибки, взвешенной временем: ∑t·|e|·dt.",
          "Ранние отклонения штрафуются слабо, затянувшиеся — сильно.",
          "Показывает, как быстро процесс успокаивается. Большое значение = долгий «хвост»."}},
        {"tp", "Время нарастания tp", "с", 8, 108,
         {"Время от скачка уставки до первого достижения нового значения SV.",
          "Считается по автоматически найденным переходным процессам (скачкам SV).",
          "Меньше — быстрее реакция регулятора."}},
        {"settle", "Время установления", "с", 192, 108,
         {"Время от скачка SV до момента, когда PV окончательно вошёл в узкую",
          "полосу (±5%) вокруг новой уставки и больше из неё не выходит.",
          "Мера того, как долго процесс «успокаивается» после возмущения."}},
        {"over", "Перерегулирование", "%", 376, 108,
         {"На сколько PV «проскочил» мимо уставки после скачка,",
          "в процентах от величины скачка. Классический горб выше SV.",
          "Большое перерегулирование = склонность к колебаниям."}},
        {"psi", "Затухание ψ (скачок SV)", "", 560, 108,
         {"Степень затухания колебаний при скачке уставки: ψ = 1 − A₃/A₁,",
          "где A₁ и A₃ — первый и третий пики ошибки одного знака (через период).",
          "Ближе к 1 — колебания быстро гаснут; ближе к 0 — долго раскачиваются."}},
        {"m", "Колебательность (SV=const)", "", 744, 108,
         {"Показатель колебательности при постоянной уставке: 1 − A₃/A₁",
          "по колебаниям PV вокруг неизменного SV (A₁, A₃ — пики одного знака).",
          "Ближе к 1 — колебания затухают быстро; ближе к 0 — процесс склонен раскачиваться."}},
        {"cross", "Пересечений уставки", "", 8, 208,
         {"Сколько раз PV пересёк линию SV (ошибка сменила знак) за период.",
          "Мера колебательности: много пересечений = процесс дёргается вокруг уставки."}},
        {"mvtrav", "Износ MV (Σ|ΔMV|)", "", 192, 208,
         {"Суммарный ход управляющего сигнала: сумма модулей всех изменений MV.",
          "Показывает, насколько активно «дёргается» регулятор/клапан.",
          "Большое значение = быстрее вырабатывается исполнительный механизм."}},
        {"steps", "Переходных найдено", "", 376, 208,
         {"Сколько скачков SV детектировано как переходные процессы за период.",
          "По ним считаются tp, время установления, перерегулирование и ψ."}},
        {"steady1", "Установившееся, метод 1", "%", 560, 208,
         {"Доля времени периода, когда сигнал признан установившимся по",
          "приращению скользящего среднего: |ŷ(k)−ŷ(k−1)| ≤ 1% от ŷ(k),",
          "окно N=10 отсчётов. Метод по методичке «Детектирование",
          "установившегося состояния», алгоритм 1."}},
        {"steady2", "Установившееся, метод 2", "%", 744, 208,
         {"Доля времени периода, когда сигнал признан установившимся по",
          "скользящему СКО: |σ(k)−σ(k−1)| ≤ 1% от ŷ(k), то же окно N=10, что",
          "и в методе 1 — сравнение с ПРЕДЫДУЩИМ σ, а не абсолютный порог.",
          "Разброс перестал меняться — похоже на реальное установившееся",
          "состояние; продолжает скакать — похоже на шум или ещё идущий", "переходный процесс."}},
    };
    return cards;
}

// Like MetricCardDef but without a unit; its keys match the ones ShowSeriesDetails fills.
struct BasicCardDef {
    const char *Key;
    const char *Caption;
    int Left, Top;
    QStringList Hint;
};

// Two rows of four cards; the second row ends at 108 + 92 = 200, which is why 208 is the
// basic-area height passed to LayoutContent.
const QList<BasicCardDef> &BasicCards()
{
    static const QList<BasicCardDef> cards = {
        {"count", "Значений", 8, 8, {"Число точек выбранной серии, попавших в текущий период (окно/интервал)."}},
        {"min", "Минимум", 192, 8, {"Наименьшее значение выбранной серии за период."}},
        {"max", "Максимум", 376, 8, {"Наибольшее значение выбранной серии за период."}},
        {"range", "Размах", 560, 8,
         {"Разница между максимумом и минимумом (Макс − Мин).", "Полный диапазон, в котором гулял сигнал за период."}},
        {"mean", "Среднее", 8, 108, {"Среднее арифметическое значений серии за период."}},
        {"median", "Медиана", 192, 108,
         {"Значение, делящее выборку пополам (50% точек ниже, 50% выше).", "Устойчивее среднего к редким выбросам."}},
        {"stddev", "СКО", 376, 108,
         {"Стандартное отклонение — мера разброса значений вокруг среднего.",
          "Больше — сигнал сильнее «шумит»/колеблется."}},
        {"var", "Вариация", 560, 108,
         {"Коэффициент вариации — СКО, отнесённое к среднему.",
          "Относительный разброс, удобно сравнивать сигналы разного масштаба."}},
    };
    return cards;
}

// Tooltip of AggCombo. Item 0 means averages and item 1 means worst; the code tests currentIndex()
// == 1 for amWorst.
const QStringList kAggHint = {"Как показывать метрики переходных процессов, если за период",
                              "найдено несколько скачков уставки:",
                              "  • Средние — усреднение по всем переходам («типичный» переход);",
                              "  • Худшие — самое плохое значение каждого показателя за период",
                              "    (макс. время нарастания/установления и перерегулирование,",
                              "    мин. затухание ψ). Показатели могут относиться к разным переходам."};

// Only the WindowText role is changed, and labels draw their text in that role.
void SetColor(QWidget *AWidget, const QColor &AColor)
{
    QPalette p = AWidget->palette();
    p.setColor(QPalette::WindowText, AColor);
    AWidget->setPalette(p);
}

// APointSize of 0 or less keeps the current size. Bold is always set, so passing false clears it;
// UpdateRoleButtons relies on this to un-bold the buttons.
void SetFont(QWidget *AWidget, int APointSize, bool ABold)
{
    QFont f = AWidget->font();
    if (APointSize > 0) f.setPointSize(APointSize);
    f.setBold(ABold);
    AWidget->setFont(f);
}

// Plain child widget; each caller sets its height and adds it to the column layout.
QWidget *NewPanel(QWidget *AParent)
{
    auto *p = new QWidget(AParent);
    return p;
}

// Shared number format: at most three decimals, as used by most cards.
QString Num(double AValue) { return FormatFloat(QStringLiteral("0.###"), AValue); }

} // namespace

// Only stores the collaborators; no widget exists until BuildUI runs. The signature and log
// callbacks may be empty, and StateSignature and Guarded check them before calling.
TStatisticsController::TStatisticsController(QWidget *AOwner, QWidget *AParent, TAppState *AAppState,
                                             TLogProc AOnLogInfo, TLogProc AOnLogWarning, TLogProc AOnLogError,
                                             TStringFunc AGetOverviewSignature, TBoolFunc AIsGeneralView)
    : Owner(AOwner), Parent(AParent), fAppState(AAppState), fOnLogInfo(std::move(AOnLogInfo)),
      fOnLogWarning(std::move(AOnLogWarning)), fOnLogError(std::move(AOnLogError)),
      fGetOverviewSignature(std::move(AGetOverviewSignature)), fIsGeneralView(std::move(AIsGeneralView))
{
}

// The controls belong to the window; only the lookup tables are ours.
TStatisticsController::~TStatisticsController() = default;

// Builds a 92 px high card: caption at y 6, value at y 42, optional unit at y 72. The value label
// is handed back through AValue so the caller can register it under a key. Every child gets the
// tooltip as well, so hovering anywhere on the card shows the hint.
QFrame *TStatisticsController::AddCard(QWidget *AParent, int ALeft, int ATop, int AWidth, const QString &ACaption,
                                       const QString &AUnit, const QString &AHint, bool AMetric, QLabel *&AValue)
{
    auto *card = new QFrame(AParent);
    card->setGeometry(ALeft, ATop, AWidth, 92);
    card->setFrameShape(QFrame::Box);
    // Auto-fill is needed for the Window colour below to be painted. Using the Base colour sets
    // the card off from the panel behind it.
    card->setAutoFillBackground(true);
    QPalette pal = card->palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Base));
    card->setPalette(pal);
    card->setToolTip(AHint);
    auto *caption = new QLabel(ACaption, card);
    SetColor(caption, kGrey);
    // Some metric captions are long, so they get a 30 px wrapped area; basic captions fit on a
    // single 20 px line.
    if (AMetric) {
        caption->setGeometry(8, 6, AWidth - 16, 30);
        caption->setWordWrap(true);
    } else {
        caption->setGeometry(8, 6, AWidth - 16, 20);
    }
    caption->setToolTip(AHint);
    AValue = new QLabel(kDash, card);
    AValue->setGeometry(8, 42, AWidth - 16, 28);
    SetFont(AValue, 16, true);
    AValue->setToolTip(AHint);
    if (!AUnit.isEmpty()) {
        auto *unit = new QLabel(AUnit, card);
        unit->setGeometry(8, 72, AWidth - 16, 16);
        SetColor(unit, kGrey);
        unit->setToolTip(AHint);
    }
    return card;
}

// All metric cards are 176 px wide. The hint lines are joined with CR LF into one tooltip, and the
// value label is registered under AKey.
void TStatisticsController::AddMetricCard(const QString &AKey, const QString &ACaption, const QString &AUnit,
                                          int ALeft, int ATop, const QStringList &AHint)
{
    QLabel *value = nullptr;
    AddCard(MetricsPanel, ALeft, ATop, 176, ACaption, AUnit, AHint.join(QStringLiteral("\r\n")), true, value);
    MetricLabels.insert(AKey, value);
}

void TStatisticsController::AddBasicCard(const QString &AKey, const QString &ACaption, int ALeft, int ATop,
                                         const QStringList &AHint)
{
    QLabel *value = nullptr;
    AddCard(BasicPanel, ALeft, ATop, 176, ACaption, QString(), AHint.join(QStringLiteral("\r\n")), false, value);
    BasicLabels.insert(AKey, value);
}

// Must run once before Refresh and the handlers; until then the panel pointers are null, and the
// methods that check them return early. The content panel has a fixed 1078 px width. Top to bottom
// it holds header, metrics, footer, basic and general panels, in the order they are added to the
// column.
void TStatisticsController::BuildUI()
{
    MetricLabels.clear();
    ScrollBox = new QScrollArea(Parent);
    ScrollBox->setFrameShape(QFrame::NoFrame);
    // With a non-resizable widget, the content keeps the size LayoutContent gives it, so the
    // scroll bars appear instead of the fixed-position cards being squeezed.
    ScrollBox->setWidgetResizable(false);
    ScrollBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ScrollBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *fill = new QVBoxLayout(Parent);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(ScrollBox);
    ContentPanel = new QWidget;
    ContentPanel->resize(1078, 600);
    auto *column = new QVBoxLayout(ContentPanel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    HeaderPanel = NewPanel(ContentPanel);
    HeaderPanel->setFixedHeight(36);
    column->addWidget(HeaderPanel);
    auto *title = new QLabel(QStringLiteral("Базовая статистика по серии:"), HeaderPanel);
    SetFont(title, 0, true);
    title->setGeometry(8, 8, 220, 20);
    // Starts on PV, so PVButton is shown bold and the basic cards describe PV.
    fAppState->SetCurrentSeries(QStringLiteral("PV"));
    struct { QPushButton **Button; const char *Caption; int Left; int Tag; } buttons[] = {
        {&PVButton, "PV", 232, 0}, {&SVButton, "SV", 290, 1}, {&MVButton, "MV", 348, 2}};
    for (auto &b : buttons) {
        *b.Button = new QPushButton(QString::fromLatin1(b.Caption), HeaderPanel);
        (*b.Button)->setGeometry(b.Left, 4, 56, 26);
        (*b.Button)->setProperty("tag", b.Tag);
        // The tag is copied into a local so the lambda captures a plain value, not the loop's
        // array element.
        const int tag = b.Tag;
        QObject::connect(*b.Button, &QPushButton::clicked, [this, tag] { RoleButtonClick(tag); });
    }

    MetricsPanel = NewPanel(ContentPanel);
    MetricsPanel->setFixedHeight(200);
    column->addWidget(MetricsPanel);
    for (const MetricCardDef &c : MetricCards()) {
        AddMetricCard(QString::fromLatin1(c.Key), QString::fromUtf8(c.Caption), QString::fromUtf8(c.Unit), c.Left,
                      c.Top, c.Hint);
        // The panel starts 200 px high and grows to 308 px once a card sits in the second row.
        // Cards at Top 208 end at 300, inside 308.
        if (c.Top == 108) MetricsPanel->setFixedHeight(308);
    }

    FooterPanel = NewPanel(ContentPanel);
    FooterPanel->setFixedHeight(34);
    // Resized here so that width() already reads 1078 before any layout pass. The right-side
    // controls are placed from it: the label at 1078 − 428 = 650 and the combo from 758 to 1058.
    FooterPanel->resize(ContentPanel->width(), 34);
    column->addWidget(FooterPanel);
    PeriodLabel = new QLabel(FooterPanel);
    PeriodLabel->setGeometry(8, 9, 420, 20);
    const int footerWidth = FooterPanel->width();
    auto *aggLabel = new QLabel(QStringLiteral("Расчет итога:"), FooterPanel);
    aggLabel->setGeometry(footerWidth - 428, 9, 100, 20);
    AnchorTopRight(aggLabel);
    AggCombo = new QComboBox(FooterPanel);
    AggCombo->setGeometry(footerWidth - 320, 4, 300, 26);
    AggCombo->addItems({QStringLiteral("Средние по переходным режимам"), QStringLiteral("Худшие за период")});
    AggCombo->setCurrentIndex(0);
    AggCombo->setToolTip(kAggHint.join(QStringLiteral("\r\n")));
    AnchorTopRight(AggCombo);
    // The new index is ignored; AggComboChange reads currentIndex() itself.
    QObject::connect(AggCombo, &QComboBox::currentIndexChanged, [this](int) { AggComboChange(); });

    BasicPanel = NewPanel(ContentPanel);
    // Both bottom panels stretch. The general panel stays hidden until UpdateView switches to the
    // general view.
    column->addWidget(BasicPanel, 1);
    GeneralPanel = NewPanel(ContentPanel);
    column->addWidget(GeneralPanel, 1);
    GeneralPanel->hide();

    BasicLabels.clear();
    for (const BasicCardDef &c : BasicCards())
        AddBasicCard(QString::fromLatin1(c.Key), QString::fromUtf8(c.Caption), c.Left, c.Top, c.Hint);
    ScrollBox->setWidget(ContentPanel);
    LayoutContent(208);
}

// Total height = AHeight + header 36 + footer 34, plus 308 for the metrics panel unless it is
// hidden. Example: 208 + 36 + 34 + 308 = 586. The fixed size makes the scroll area scroll rather
// than shrink the content. isHidden is used because it reflects the hide call even while no parent
// is shown yet.
void TStatisticsController::LayoutContent(int AHeight)
{
    if (!ContentPanel || !ScrollBox || !HeaderPanel || !FooterPanel) return;
    int h = AHeight + HeaderPanel->height() + FooterPanel->height();
    if (MetricsPanel && !MetricsPanel->isHidden()) h += MetricsPanel->height();
    ContentPanel->setGeometry(0, 0, 1078, h);
    ContentPanel->setFixedSize(1078, h);
}

// Concatenates the overview signature, the current role (|S), the view mode (|M0 or |M1), and,
// when no variables are selected but a tag is, "|D<name>:<count>" for each series of that tag.
// Example: "…|SPV|M0|DT1.PV:500". New samples on such a series change the count, and therefore the
// signature.
QString TStatisticsController::StateSignature() const
{
    QString r = fGetOverviewSignature ? fGetOverviewSignature() : QString();
    r += QStringLiteral("|S") + fAppState->GetCurrentSeries();
    r += GeneralView() ? QStringLiteral("|M1") : QStringLiteral("|M0");
    const QString tag = fAppState->GetCurrentTag();
    if ((!fAppState->SelectedVars || fAppState->SelectedVars->isEmpty()) && !tag.isEmpty()) {
        const QString prefix = tag + QLatin1Char('.');
        const TLoadedSeriesArray series = fAppState->GetSeries();
        for (const TLoadedSeries &s : series)
            if (s.Name.startsWith(prefix, Qt::CaseSensitive))
                r += QStringLiteral("|D") + s.Name + QLatin1Char(':') + QString::number(s.Count);
    }
    return r;
}

void TStatisticsController::Refresh()
{
    // Nothing is computed before data is loaded. The signature is kept in the app state, so an
    // unchanged state makes repeated calls skip the recompute.
    if (!fAppState->DataLoaded()) return;
    const QString sig = StateSignature();
    if (sig == fAppState->StatisticsSignature) return;
    fAppState->StatisticsSignature = sig;
    UpdateView();
}

// In the general view only the per-series table is rebuilt. Otherwise the metric and basic cards
// are filled, and the height is reset for the two-row basic area.
void TStatisticsController::UpdateView()
{
    const bool g = GeneralView();
    if (MetricsPanel) MetricsPanel->setVisible(!g);
    if (BasicPanel) BasicPanel->setVisible(!g);
    if (GeneralPanel) GeneralPanel->setVisible(g);
    UpdateRoleButtons();
    if (g) {
        ShowBasicTable();
    } else {
        ShowMetrics();
        ShowSeriesDetails();
        LayoutContent(208);
    }
}

// Un-bolds all three buttons, then bolds the one whose caption equals the current series. Any
// other series name leaves all three plain.
void TStatisticsController::UpdateRoleButtons()
{
    if (!PVButton || !SVButton || !MVButton) return;
    const QString current = fAppState->GetCurrentSeries();
    for (QPushButton *b : {PVButton, SVButton, MVButton}) SetFont(b, 0, false);
    for (QPushButton *b : {PVButton, SVButton, MVButton})
        if (b->text() == current) SetFont(b, 0, true);
}

void TStatisticsController::SetPeriodCaption()
{
    if (!PeriodLabel) return;
    TActiveInterval iv;
    fAppState->GetActiveInterval(iv);
    // The caption names the selected interval when one is active; otherwise it names the window
    // size and unit from the config.
    if (iv.Active) {
        PeriodLabel->setText(QStringLiteral("Период: выделенный интервал"));
    } else {
        TAppConfig cfg;
        fAppState->GetAppConfig(cfg);
        PeriodLabel->setText(FormatC("Период: окно %d %s", cfg.WindowSize, cfg.WindowUnit.toUtf8().constData()));
    }
}

// Order of choice: the current tag, then the object of the first selected variable that has one,
// then the object of the first loaded series whose name contains a dot. An empty result makes
// callers leave their dashes.
QString TStatisticsController::CurrentObjectName() const
{
    const QString tag = fAppState->GetCurrentTag();
    if (!tag.isEmpty()) return tag;
    if (fAppState->SelectedVars)
        for (const QString &v : *fAppState->SelectedVars) {
            const QString obj = VariableObject(v);
            if (!obj.isEmpty()) return obj;
        }
    const TLoadedSeriesArray series = fAppState->GetSeries();
    for (const TLoadedSeries &s : series)
        if (s.Name.contains(QLatin1Char('.'))) return VariableObject(s.Name);
    return QString();
}

// The smallest of the declared count and the two array lengths, never below 0. Indexes 0..result−1
// are therefore valid in both Times and Values.
static int SeriesCount(const TLoadedSeries &S)
{
    return std::max(0, std::min({S.Count, int(S.Times.size()), int(S.Values.size())}));
}

// The PV times and the PV, SV and MV values the interval keeps, paired by index (MV only when
// the object has one).
static void SelectMetricsSamples(TKeptSamples &AOut, const TLoadedSeries &APV, const TLoadedSeries &ASV,
                                 const TLoadedSeries *AMV, int AFrom, int AN, const TActiveInterval &AInterval)
{
    // The array order is fixed: callers pass Arrays[0..3] to CalcPIDMetrics as times, PV, SV and
    // MV. When there is no MV, a null pointer is passed in the MV slot.
    SelectKept(AOut, APV.Times.constData(), AFrom, AN, AInterval,
               {APV.Times.constData(), APV.Values.constData(), ASV.Values.constData(),
                AMV ? AMV->Values.constData() : nullptr});
}

// Resets every card first, so any figure skipped below shows a dash. The sample count is the
// shortest of PV, SV and, when present, MV, which keeps paired indexes valid in every array.
void TStatisticsController::ShowMetrics()
{
    for (QLabel *l : std::as_const(MetricLabels)) l->setText(kDash);
    SetPeriodCaption();
    const QString obj = CurrentObjectName();
    if (obj.isEmpty()) return;
    const TLoadedSeriesArray series = fAppState->GetSeries();
    const int pvI = SeriesIndexIn(series, obj + QStringLiteral(".PV"));
    const int svI = SeriesIndexIn(series, obj + QStringLiteral(".SV"));
    const int mvI = SeriesIndexIn(series, obj + QStringLiteral(".MV"));
    if (pvI < 0 || svI < 0) {
        // The sigma card is the first card, so it carries the message that PV or SV is missing for
        // the object.
        if (QLabel *l = MetricLabels.value(QStringLiteral("sigma"))) l->setText(QStringLiteral("нет PV/SV"));
        return;
    }
    const TLoadedSeries &pv = series[pvI];
    const TLoadedSeries &sv = series[svI];
    int n = std::min(SeriesCount(pv), SeriesCount(sv));
    if (mvI >= 0) n = std::min(n, SeriesCount(series[mvI]));
    // With one sample or none, the cards keep their dashes.
    if (n <= 1) return;
    TActiveInterval iv;
    fAppState->GetActiveInterval(iv);
    TAppConfig cfg;
    fAppState->GetAppConfig(cfg);
    const int start = WindowStartIndex(pv.Times, n, iv, cfg);
    TKeptSamples in;
    SelectMetricsSamples(in, pv, sv, mvI >= 0 ? &series[mvI] : nullptr, start, n, iv);
    const int k = in.Count;
    if (k < 2) return;
    int stepStart = 0;
    const int lead = fAppState->StepWindowLead();
    // The step lead is skipped only for the step metrics, and it is capped so that at least two
    // samples follow it. Example: k = 10 and lead = 15 give stepStart = 8.
    if (fAppState->StepWindowOn() && lead > 0) stepStart = lead <= k - 2 ? lead : (k > 1 ? k - 2 : 0);
    TPIDMetrics M;
    CalcPIDMetrics(M, in.Arrays[0], in.Arrays[1], in.Arrays[2], in.Arrays[3], k, stepStart,
                       AggCombo && AggCombo->currentIndex() == 1 ? amWorst : amAverage);

    // A key with no registered label is ignored.
    auto put = [this](const char *AKey, const QString &AText) {
        if (QLabel *l = MetricLabels.value(QString::fromLatin1(AKey))) l->setText(AText);
    };
    put("sigma", Num(M.Sigma));
    put("maxerr", Num(M.MaxAbsErr));
    // IAE, ISE and ITAE appear only when IntegralsValid is set. Rise, settle and overshoot appear
    // together under HasSteps. Decay has its own flag, because it also needs A1 and A3 to be
    // measured.
    if (M.IntegralsValid) {
        put("iae", FormatFloat(QStringLiteral("0.##"), M.IAE));
        put("ise", FormatFloat(QStringLiteral("0.##"), M.ISE));
        put("itae", FormatFloat(QStringLiteral("0.##"), M.ITAE));
    }
    // The step and crossing counts are always written, zero included.
    put("steps", QString::number(M.StepCount));
    if (M.HasSteps) {
        put("tp", FormatFloat(QStringLiteral("0.##"), M.RiseTime));
        put("settle", FormatFloat(QStringLiteral("0.##"), M.SettleTime));
        put("over", FormatFloat(QStringLiteral("0.#"), M.Overshoot));
    }
    if (M.DecayValid) put("psi", Num(M.Decay));
    if (M.OscillationValid) put("m", Num(M.Oscillation));
    if (M.Steady1Valid) put("steady1", FormatFloat(QStringLiteral("0.#"), M.Steady1));
    if (M.Steady2Valid) put("steady2", FormatFloat(QStringLiteral("0.#"), M.Steady2));
    put("cross", QString::number(M.Crossings));
    if (M.MVWearValid) put("mvtrav", FormatFloat(QStringLiteral("0.##"), M.MVWear));
}

// Selects the window or interval values of one series. The returned span is taken from AOwn's
// arrays, so AOwn must outlive it. With the step window on, the lead samples are dropped only if
// fewer than the kept count. Example: lead 20 of 100 values leaves 80, while lead 100 keeps all
// 100. This differs from ShowMetrics, which caps the lead instead.
std::span<const double> TStatisticsController::WindowValues(const TLoadedSeries &ASeries, TKeptSamples &AOwn) const
{
    TActiveInterval iv;
    fAppState->GetActiveInterval(iv);
    TAppConfig cfg;
    fAppState->GetAppConfig(cfg);
    const int count = SeriesCount(ASeries);
    const int start = WindowStartIndex(ASeries.Times, count, iv, cfg);
    SelectKept(AOwn, ASeries.Times.constData(), start, count, iv, {ASeries.Values.constData()});
    std::span<const double> r = AOwn.Arrays[0];
    const int lead = fAppState->StepWindowLead();
    if (fAppState->StepWindowOn() && lead > 0 && size_t(lead) < r.size()) r = r.subspan(size_t(lead));
    return r;
}

// Fills the basic cards for "<object>.<current role>". With no values left after trimming, the
// cards keep their dashes.
void TStatisticsController::ShowSeriesDetails()
{
    UpdateRoleButtons();
    for (QLabel *l : std::as_const(BasicLabels)) l->setText(kDash);
    const QString obj = CurrentObjectName();
    if (obj.isEmpty()) return;
    const TLoadedSeriesArray series = fAppState->GetSeries();
    const int idx = SeriesIndexIn(series, obj + QLatin1Char('.') + fAppState->GetCurrentSeries());
    if (idx < 0) {
        if (QLabel *l = BasicLabels.value(QStringLiteral("count"))) l->setText(QStringLiteral("нет серии"));
        return;
    }
    TKeptSamples own;
    const std::span<const double> values = WindowValues(series[idx], own);
    if (values.empty()) return;
    const TSeriesStatistic st = ComputeSeriesStatistic(values.data(), int(values.size()), QString());
    auto put = [this](const char *AKey, const QString &AText) {
        if (QLabel *l = BasicLabels.value(QString::fromLatin1(AKey))) l->setText(AText);
    };
    // The count is taken after lead trimming, so it can be smaller than the samples in the window.
    put("count", QString::number(values.size()));
    put("min", Num(st.Min));
    put("max", Num(st.Max));
    put("range", Num(st.Max - st.Min));
    put("mean", Num(st.Mean));
    put("median", Num(st.Median));
    put("stddev", Num(st.StdDev));
    put("var", Num(st.CV));
}

// Each cell is 128 px wide; AddBlock places cells 134 px apart. Eight cells end at 7·134 + 128 =
// 1066 px, inside the 1072 px row.
void TStatisticsController::AddStatCell(QWidget *ARow, int AX, const QString &ACaption, const QString &AValue)
{
    auto *cell = new QFrame(ARow);
    cell->setGeometry(AX, 0, 128, 58);
    cell->setFrameShape(QFrame::Box);
    cell->setAutoFillBackground(true);
    QPalette pal = cell->palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Base));
    cell->setPalette(pal);
    auto *caption = new QLabel(ACaption, cell);
    caption->setGeometry(6, 4, 116, 16);
    SetColor(caption, kGrey);
    auto *value = new QLabel(AValue, cell);
    value->setObjectName(QStringLiteral("value"));
    value->setGeometry(6, 26, 116, 26);
    SetFont(value, 13, true);
}

// Adds a name line (20 px) and a 58 px row of cells, and advances AY by 20 + 70 in total, so the
// caller's y always points below the last block. The widgets are shown explicitly because children
// added to an already visible parent stay hidden otherwise.
void TStatisticsController::AddBlock(const TLoadedSeries &ASeries, int &AY)
{
    auto *name = new QLabel(ASeries.Name, GeneralPanel);
    SetFont(name, 10, true);
    name->adjustSize();
    name->move(6, AY);
    name->show();
    AY += 20;
    auto *row = new QWidget(GeneralPanel);
    row->setObjectName(QStringLiteral("block"));
    row->setGeometry(6, AY, 1072, 58);
    TKeptSamples own;
    const std::span<const double> values = WindowValues(ASeries, own);
    if (!values.empty()) {
        const TSeriesStatistic st = ComputeSeriesStatistic(values.data(), int(values.size()), ASeries.Name);
        const QString texts[8] = {QString::number(values.size()), Num(st.Min), Num(st.Max), Num(st.Max - st.Min),
                                  Num(st.Mean), Num(st.Median), Num(st.StdDev), Num(st.CV)};
        const char *const captions[8] = {"Значений", "Минимум", "Максимум", "Размах",
                                         "Среднее", "Медиана", "СКО", "Вариация"};
        for (int i = 0; i < 8; ++i) AddStatCell(row, i * 134, QString::fromUtf8(captions[i]), texts[i]);
    } else {
        AddStatCell(row, 0, QStringLiteral("Значений"), QStringLiteral("нет данных"));
    }
    row->show();
    AY += 70;
}

// Deletes the previous blocks (the panel's direct children) and then rebuilds. Blocks are added
// for the selected dotted series whose role matches the current one. When none match, a single
// block is added for "<tag>.<role>". Updates are paused while building, so the panel repaints
// once. Example: two blocks give y = 6 + 90 + 90 = 186, and a height of 192.
void TStatisticsController::ShowBasicTable()
{
    if (!GeneralPanel) return;
    qDeleteAll(GeneralPanel->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    UpdateRoleButtons();
    SetPeriodCaption();
    if (!fAppState->DataLoaded()) return;
    GeneralPanel->setUpdatesEnabled(false);
    int y = 6;
    bool any = false;
    const QString role = fAppState->GetCurrentSeries();
    const TLoadedSeriesArray series = fAppState->GetSeries();
    for (const TLoadedSeries &s : series) {
        if (!fAppState->IsSelected(s.Name) || !s.Name.contains(QLatin1Char('.')) || VariableRole(s.Name) != role) continue;
        AddBlock(s, y);
        any = true;
    }
    const QString tag = fAppState->GetCurrentTag();
    if (!any && !tag.isEmpty()) {
        const int idx = SeriesIndexIn(series, tag + QLatin1Char('.') + role);
        if (idx >= 0) AddBlock(series[idx], y);
    }
    GeneralPanel->setUpdatesEnabled(true);
    LayoutContent(y + 6);
}

// Exceptions are turned into log messages through fOnLogError, when one is set; nothing is
// rethrown.
void TStatisticsController::Guarded(const std::function<void()> &AAction)
{
    // A failing computation must not leave the button or combo handler.
    try {
        AAction();
    } catch (const std::exception &e) {
        if (fOnLogError) fOnLogError(QStringLiteral("Статистика: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        if (fOnLogError) fOnLogError(QStringLiteral("Статистика: ошибка расчёта"));
    }
}

// A tag outside 0..2 keeps the current role but still refreshes. In the card view only the basic
// cards change, since the metric cards do not depend on the role.
void TStatisticsController::RoleButtonClick(int ATag)
{
    Guarded([this, ATag] {
        static const char *const roles[3] = {"PV", "SV", "MV"};
        if (ATag >= 0 && ATag <= 2) fAppState->SetCurrentSeries(QString::fromLatin1(roles[ATag]));
        if (GeneralView()) {
            UpdateRoleButtons();
            ShowBasicTable();
        } else {
            ShowSeriesDetails();
        }
    });
}

// The combo only affects the metric cards, which the general view does not show. The report
// builders read the combo at the moment they build.
void TStatisticsController::AggComboChange()
{
    Guarded([this] {
        if (!GeneralView()) ShowMetrics();
    });
}

// ---- Report sections ----

namespace {

// Inserts the text as it is; callers escape object and series names with HtmlEscape.
QString Cell(const QString &AText) { return QStringLiteral("<td>") + AText + QStringLiteral("</td>"); }

// Every line ends with a newline, the last one included.
QString JoinLines(const QStringList &ALines)
{
    QString r;
    for (const QString &l : ALines) r += l + QLatin1Char('\n');
    return r;
}

} // namespace

// Before BuildUI, or with no item selected, returns the text of the first combo item, the averages
// mode.
QString TStatisticsController::AggModeText() const
{
    if (!AggCombo || AggCombo->currentIndex() < 0) return QStringLiteral("Средние по переходным режимам");
    return AggCombo->currentText();
}

// Takes Times[0] and Times[n−1] of every existing PV, SV and MV series of the objects and keeps
// the earliest and the latest. Example: A.PV spans t1..t5 and B.SV spans t0..t4, giving t0..t5.
// Active stays false when no series has samples.
TActiveInterval TStatisticsController::GetTagsDataPeriod(const QStringList &AObjects) const
{
    TActiveInterval r;
    bool any = false;
    const TLoadedSeriesArray series = fAppState->GetSeries();
    for (const QString &obj : AObjects)
        for (const char *suffix : {".PV", ".SV", ".MV"}) {
            const int idx = SeriesIndexIn(series, obj + QLatin1String(suffix));
            if (idx < 0) continue;
            const TLoadedSeries &s = series[idx];
            const int n = SeriesCount(s);
            if (n < 1) continue;
            const TDateTime first = s.Times[0], last = s.Times[n - 1];
            if (!any || first < r.StartTime) r.StartTime = first;
            if (!any || last > r.EndTime) r.EndTime = last;
            any = true;
        }
    r.Active = any;
    return r;
}

// The lead before the step belongs to the step window: only a report interval that is the
// window itself (the main window's active interval while the window is on) skips it.
bool TStatisticsController::IsStepWindow(const TActiveInterval &AInterval) const
{
    // True only while the step window is on and AInterval equals the main active interval in
    // start, end and name.
    if (!fAppState->StepWindowOn() || !AInterval.Active) return false;
    TActiveInterval active;
    fAppState->GetActiveInterval(active);
    return active.Active && active.StartTime == AInterval.StartTime && active.EndTime == AInterval.EndTime &&
           active.Name == AInterval.Name;
}

QString TStatisticsController::BuildQualityHtml(const QStringList &AObjects, const TActiveInterval &AInterval,
                                               const TBoolFunc &AOnObject) const
{
    // Returns empty when there are no objects, when AOnObject returns false before any object, or
    // when no object produced a row. Unlike ShowMetrics, it reads all n samples from index 0
    // through AInterval, not the window start.
    if (AObjects.isEmpty()) return QString();
    const TMetricsAggMode mode = AggCombo && AggCombo->currentIndex() == 1 ? amWorst : amAverage;
    // Fourteen columns of large numbers fit a page 1280 pixels wide only with the long header
    // words wrapped: soft hyphens let them break there and show nothing otherwise.
    QStringList lines{QStringLiteral("<table>"),
                      QStringLiteral("<tr><th>Тег</th><th>СКО ошибки</th><th>Макс. |ошибка|</th><th>IAE</th>"
                                     "<th>ISE</th><th>ITAE</th><th>Переход&shy;ных</th><th>tp, с</th>"
                                     "<th>Установ&shy;ление, с</th><th>Пере&shy;рег., %</th><th>Зату&shy;хание &#968;</th>"
                                     "<th>Колеба&shy;тельность M</th><th>Пересе&shy;чений</th><th>Износ MV</th></tr>")};
    bool anyRow = false;
    const TLoadedSeriesArray series = fAppState->GetSeries();
    const bool stepWindow = IsStepWindow(AInterval);
    for (const QString &obj : AObjects) {
        // AOnObject runs before each object; returning false abandons the whole table.
        if (AOnObject && !AOnObject()) return QString();
        const int pvI = SeriesIndexIn(series, obj + QStringLiteral(".PV"));
        const int svI = SeriesIndexIn(series, obj + QStringLiteral(".SV"));
        const int mvI = SeriesIndexIn(series, obj + QStringLiteral(".MV"));
        // An object without PV or SV, or with fewer than two kept samples, gets no row.
        if (pvI < 0 || svI < 0) continue;
        const TLoadedSeries &pv = series[pvI];
        const TLoadedSeries &sv = series[svI];
        int n = std::min(SeriesCount(pv), SeriesCount(sv));
        if (mvI >= 0) n = std::min(n, SeriesCount(series[mvI]));
        if (n <= 1) continue;
        TKeptSamples in;
        SelectMetricsSamples(in, pv, sv, mvI >= 0 ? &series[mvI] : nullptr, 0, n, AInterval);
        const int k = in.Count;
        if (k < 2) continue;
        int stepStart = 0;
        const int lead = fAppState->StepWindowLead();
        // The lead is capped at k − 2 for the same reason as in ShowMetrics, and it applies only
        // when the interval is the step window itself.
        if (stepWindow && lead > 0) stepStart = lead <= k - 2 ? lead : k - 2;
        TPIDMetrics M;
        CalcPIDMetrics(M, in.Arrays[0], in.Arrays[1], in.Arrays[2], in.Arrays[3], k, stepStart, mode);
        const QString dash = kDash;
        auto f = [](const char *APattern, double AValue) { return FormatFloat(QString::fromLatin1(APattern), AValue); };
        // The cells follow the 14 header columns in order. Invalid figures print a dash; the step
        // and crossing counts are always printed.
        lines << QStringLiteral("<tr>") << Cell(HtmlEscape(obj)) << Cell(f("0.###", M.Sigma))
              << Cell(f("0.###", M.MaxAbsErr)) << Cell(M.IntegralsValid ? f("0.##", M.IAE) : dash)
              << Cell(M.IntegralsValid ? f("0.##", M.ISE) : dash) << Cell(M.IntegralsValid ? f("0.##", M.ITAE) : dash)
              << Cell(QString::number(M.StepCount)) << Cell(M.HasSteps ? f("0.##", M.RiseTime) : dash)
              << Cell(M.HasSteps ? f("0.##", M.SettleTime) : dash) << Cell(M.HasSteps ? f("0.#", M.Overshoot) : dash)
              << Cell(M.DecayValid ? f("0.###", M.Decay) : dash)
              << Cell(M.OscillationValid ? f("0.###", M.Oscillation) : dash) << Cell(QString::number(M.Crossings))
              << Cell(M.MVWearValid ? f("0.##", M.MVWear) : dash) << QStringLiteral("</tr>");
        anyRow = true;
    }
    if (!anyRow) return QString();
    lines << QStringLiteral("</table>");
    return JoinLines(lines);
}

// Uses AWork's buffers, so consecutive rows can reuse them. Unlike WindowValues, no step lead is
// dropped here. The row has nine cells, matching the header, and every figure is printed with
// three fixed decimals.
void TStatisticsController::AddStatsRow(QStringList &ALines, const TLoadedSeries &ASeries,
                                        const TActiveInterval &AInterval, TStatsWork &AWork) const
{
    // The values of the interval read in place when they lie together (times in order).
    SelectKept(AWork.Values, ASeries.Times.constData(), 0, SeriesCount(ASeries), AInterval,
               {ASeries.Values.constData()});
    const std::span<const double> values = AWork.Values.Arrays[0];
    const TSeriesStatistic st =
        ComputeSeriesStatistic(values.data(), int(values.size()), ASeries.Name, AWork.Order);
    ALines << QStringLiteral("<tr>") << Cell(HtmlEscape(st.Name)) << Cell(QString::number(st.Count));
    for (double v : {st.Min, st.Max, st.Mean, st.Median, st.Variance, st.StdDev, st.CV})
        ALines << Cell(FormatFloat(QStringLiteral("0.000"), v));
    ALines << QStringLiteral("</tr>");
}

QString TStatisticsController::BuildBasicStatsHtml(const QStringList &AObjects, const TActiveInterval &AInterval,
                                                   const TBoolFunc &AOnObject, TStatsWork *AWork) const
{
    if (AObjects.isEmpty()) return QString();
    // A local work buffer is used when the caller passes none. Passing one lets several tables
    // share its storage.
    TStatsWork own;
    TStatsWork &work = AWork ? *AWork : own;
    QStringList lines{QStringLiteral("<table>"),
                      QStringLiteral("<tr><th>Серия</th><th>Точек</th><th>Мин</th><th>Макс</th><th>Среднее</th>"
                                     "<th>Медиана</th><th>Дисперсия</th><th>СКО</th><th>Вариация</th></tr>")};
    bool anyRow = false;
    const TLoadedSeriesArray series = fAppState->GetSeries();
    for (const QString &obj : AObjects) {
        if (AOnObject && !AOnObject()) return QString();
        // Each existing PV, SV and MV series of an object gets its own row; missing ones are
        // skipped.
        for (const char *suffix : {".PV", ".SV", ".MV"}) {
            const int idx = SeriesIndexIn(series, obj + QLatin1String(suffix));
            if (idx < 0) continue;
            AddStatsRow(lines, series[idx], AInterval, work);
            anyRow = true;
        }
    }
    if (!anyRow) return QString();
    lines << QStringLiteral("</table>");
    return JoinLines(lines);
}
