// The main window's controls: the designed part (menu, tree, log) and what is built in code
// at start-up (header with the interval bar and tool panel, the five tabs, the "Обзор" charts).
#include "app/desktop.h"
#include "ui/uProgress.h"
#include "analysis/uAnalysisController.h"
#include "analysis/uErrorsController.h"
#include "analysis/uStatisticsController.h"
#include "analysis/uTuningTab.h"
#include "model/uTextUtils.h"
#include "ui/uDialogUtils.h"
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

// The grey that GreyLabel gives its text through the palette's WindowText role.
const QColor kGrey(128, 128, 128);

// The flat light-grey buttons of the header and "Обзор".
void StyleSpeedButton(QPushButton *AButton, bool ABold)
{
    // The flat look and the auto-filled background, together with the style sheet, give the
    // header's light-grey buttons. ABold only picks the font weight put into %1 of the sheet.
    AButton->setFlat(true);
    AButton->setAutoFillBackground(true);
    // The disabled rule greys the text of buttons that start disabled, such as PrevStepButton and
    // NextStepButton.
    AButton->setStyleSheet(QStringLiteral("QPushButton { background: rgb(211,211,211); color: rgb(44,44,42);"
                                          " border: 1px solid rgb(180,180,180); font-weight: %1; }"
                                          "QPushButton:disabled { color: rgb(150,150,150); }")
                               .arg(ABold ? QStringLiteral("bold") : QStringLiteral("normal")));
}

// The label is owned by AParent. An APointSize of zero or less keeps the inherited font size, as
// StepStatusLabel does by passing 0.
QLabel *GreyLabel(const QString &AText, QWidget *AParent, int APointSize)
{
    auto *l = new QLabel(AText, AParent);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, kGrey);
    l->setPalette(p);
    if (APointSize > 0) {
        QFont f = l->font();
        f.setPointSize(APointSize);
        l->setFont(f);
    }
    return l;
}

// A line edit whose double click reaches the window (the calendar).
class TDateLineEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    // When set, this handler replaces QLineEdit's own double-click handling entirely. When empty,
    // the edit behaves as a plain QLineEdit.
    std::function<void(QLineEdit *)> OnDoubleClick;

protected:
    void mouseDoubleClickEvent(QMouseEvent *AEvent) override
    {
        if (OnDoubleClick) OnDoubleClick(this);
        else QLineEdit::mouseDoubleClickEvent(AEvent);
    }
};

// The header band in a window narrower than the interval bar: it scrolls sideways, and grows
// by the scroll bar's height while the bar shows, so that nothing of the band is covered.
class THeaderScroll : public QScrollArea {
public:
    // The widget is resizable, so the header panel takes the viewport's width. There is no
    // vertical bar because FitHeight sizes the area to the panel instead.
    explicit THeaderScroll(QWidget *AParent) : QScrollArea(AParent)
    {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        viewport()->setAutoFillBackground(false);
    }
    // The band is narrow when the panel's minimum width exceeds the area's own width. Example:
    // with a 126-high panel of minimum width 1068, an area 900 wide is 126 plus the scroll bar's
    // hinted height; one 1200 wide is exactly 126.
    void FitHeight()
    {
        if (!widget()) return;
        const bool narrow = widget()->minimumWidth() > width();
        setFixedHeight(widget()->height() + (narrow ? horizontalScrollBar()->sizeHint().height() : 0));
    }

protected:
    // Refitting on each resize makes the extra height appear and vanish together with the
    // horizontal scroll bar.
    void resizeEvent(QResizeEvent *AEvent) override
    {
        QScrollArea::resizeEvent(AEvent);
        FitHeight();
    }
};

}  // namespace

// Builds a vertical splitter with the tree and main panel above and the log below. BuildMainUI
// later lays out PanelMain, so this must run before it.
void TfMain::BuildDesignedPart()
{
    auto *central = new QWidget(this);
    setCentralWidget(central);
    auto *outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    // Splitter2: the log band at the bottom of the window.
    auto *vsplit = new QSplitter(Qt::Vertical, central);
    outer->addWidget(vsplit);

    Splitter1 = new QSplitter(Qt::Horizontal, vsplit);
    PanelTree = new QWidget(Splitter1);
    // The tree panel is clamped between 200 and 300 pixels, so the 300 asked by setSizes is also
    // its widest.
    PanelTree->setMinimumWidth(200);
    PanelTree->setMaximumWidth(300);
    auto *treeLay = new QVBoxLayout(PanelTree);
    treeLay->setContentsMargins(2, 2, 2, 2);
    Label2 = new QLabel(QStringLiteral("Структура "), PanelTree);
    QFont bold = Label2->font();
    bold.setBold(true);
    Label2->setFont(bold);
    treeLay->addWidget(Label2);
    TreeView2 = new QTreeWidget(PanelTree);
    TreeView2->setHeaderHidden(true);
    TreeView2->setIconSize(QSize(32, 32));
    treeLay->addWidget(TreeView2, 1);

    PanelMain = new QWidget(Splitter1);
    // Stretch goes to index 1, PanelMain, so a wider window widens the main panel, not the tree.
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({300, 1200});

    PanelLog = new QWidget(vsplit);
    auto *logLay = new QVBoxLayout(PanelLog);
    logLay->setContentsMargins(2, 0, 2, 2);
    logLay->setSpacing(0);
    logLay->addWidget(new QLabel(QStringLiteral("Журнал событий"), PanelLog));
    memLog = new QPlainTextEdit(PanelLog);
    memLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    logLay->addWidget(memLog, 1);
    // Only the upper part stretches, so the log keeps its height as the window grows, starting
    // from 150 of the 800.
    vsplit->setStretchFactor(0, 1);
    vsplit->setSizes({650, 150});
}

// Builds the menu bar: one menu for file commands and one for settings, with About as a direct
// action on the bar.
void TfMain::BuildMenu()
{
    QMenuBar *bar = menuBar();
    FileMenu = bar->addMenu(QStringLiteral("&Файл"));
    OpenAction = FileMenu->addAction(QStringLiteral("Открыть"));
    NewAction = FileMenu->addAction(QStringLiteral("Новый"));
    SaveAction = FileMenu->addAction(QStringLiteral("Сохранить"));
    SaveAsAction = FileMenu->addAction(QStringLiteral("Сохранить как"));
    ReportAction = FileMenu->addAction(QStringLiteral("Отчёт HTML..."));

    SettingsMenu = bar->addMenu(QStringLiteral("&Настройки"));
    ConfigAction = SettingsMenu->addAction(QStringLiteral("Конфигурация..."));
    DefineLinksAction = SettingsMenu->addAction(QStringLiteral("Определить связи OPC..."));
    DatabaseAction = SettingsMenu->addAction(QStringLiteral("База данных..."));
    OPCConnectAction = SettingsMenu->addAction(QStringLiteral("Подключение OPC"));

    // About sits on the bar itself, not in a menu, so one click triggers it.
    AboutAction = bar->addAction(QStringLiteral("О программе"));

    // Every action checks ProgressBusy when it is triggered and runs its handler through Guarded
    // with AWhat. Only Configuration passes a non-empty AWhat.
    auto bind = [this](QAction *AAction, const QString &AWhat, std::function<void()> AHandler) {
        // No command starts inside long work (its progress lets events in).
        connect(AAction, &QAction::triggered, this, [this, AWhat, AHandler] {
            if (!ProgressBusy()) Guarded(AWhat, AHandler);
        });
    };
    bind(OpenAction, QString(), [this] { OpenProject(); });
    bind(NewAction, QString(), [this] { NewProject(); });
    bind(SaveAction, QString(), [this] { SaveProject(); });
    bind(SaveAsAction, QString(), [this] { SaveProjectAs(); });
    bind(ReportAction, QString(), [this] { ReportHTMLClick(); });
    bind(ConfigAction, QStringLiteral("Конфигурация"), [this] { ConfigClick(); });
    // Acquisition is read through this when the action fires, not when it is bound.
    bind(DefineLinksAction, QString(), [this] { Acquisition->DefineOPCLinksClick(); });
    bind(DatabaseAction, QString(), [this] { DatabaseClick(); });
    bind(OPCConnectAction, QString(), [this] { Acquisition->MenuItem5Click(); });
    bind(AboutAction, QString(), [this] { AboutClick(); });
}

// OverviewCtrl is created before the header and Overview sheet are built, and receives
// OverviewControls only after BuildOverviewSheet has filled them.
void TfMain::BuildMainUI()
{
    auto *mainLay = new QVBoxLayout(PanelMain);
    mainLay->setContentsMargins(0, 0, 0, 0);
    mainLay->setSpacing(0);

    auto *headerScroll = new THeaderScroll(PanelMain);
    HeaderScroll = headerScroll;
    // HeaderPanel has no parent until setWidget puts it into the scroll area. Its fixed 126 covers
    // the interval bar (y 4 to 74) and the tool panel (y 78 to 118).
    HeaderPanel = new QWidget;
    HeaderPanel->setFixedHeight(126);
    // The interval bar's width: a narrower window scrolls the band instead of cutting it.
    HeaderPanel->setMinimumWidth(4 + 1060 + 4);
    headerScroll->setWidget(HeaderPanel);
    // Called once here so the area has its height before it receives any resize event.
    headerScroll->FitHeight();
    mainLay->addWidget(headerScroll);

    // The tab order fixes the indexes: Overview 0, Analysis 1, Statistics 2, Errors 3, Tuning 4.
    Pages = new QTabWidget(PanelMain);
    mainLay->addWidget(Pages, 1);
    OverviewSheet = new QWidget;
    AnalysisSheet = new QWidget;
    StatisticsSheet = new QWidget;
    ErrorsSheet = new QWidget;
    TuningSheet = new QWidget;
    Pages->addTab(OverviewSheet, QStringLiteral("Обзор"));
    Pages->addTab(AnalysisSheet, QStringLiteral("Анализ"));
    Pages->addTab(StatisticsSheet, QStringLiteral("Статистика"));
    Pages->addTab(ErrorsSheet, QStringLiteral("Ошибки"));
    Pages->addTab(TuningSheet, QStringLiteral("Подбор настроек"));
    Pages->setCurrentWidget(OverviewSheet);
    // Connected after the tabs exist and Overview is current, so building the tabs never runs
    // PageControlChange.
    connect(Pages, &QTabWidget::currentChanged, this, [this](int) { PageControlChange(); });

    // The three log procedures are fetched once and shared by all the controllers made below.
    const TLogProc logInfo = InfoProc(), logWarning = WarningProc(), logError = ErrorProc();
    auto isGeneral = [this] { return IsGeneralMode(); };
    OverviewCtrl = std::make_unique<TOverviewController>(&AppState(), logInfo, logWarning, isGeneral,
                                                         [this] { ApplyPointHints(); });

    BuildHeader();
    BuildOverviewSheet();

    // Returns an empty string while OverviewCtrl is null. The Analysis and Statistics controllers
    // take it as their signature source.
    auto signature = [this] { return OverviewCtrl ? OverviewCtrl->StateSignature() : QString(); };
    AnalysisCtrl = std::make_unique<TAnalysisController>(this, AnalysisSheet, &AppState(), signature, isGeneral);
    AnalysisCtrl->BuildUI();
    StatisticsCtrl = std::make_unique<TStatisticsController>(this, StatisticsSheet, &AppState(), logInfo, logWarning,
                                                             logError, signature, isGeneral);
    StatisticsCtrl->BuildUI();
    ErrorsCtrl = std::make_unique<TErrorsController>(
        this, ErrorsSheet, &AppState(), logInfo, logWarning, logError,
        [this](const QString &ATag, TDateTime AFrom, TDateTime ATo) { ShowFromDBView(ATag, AFrom, ATo); });
    ErrorsCtrl->BuildUI();

    TuningTab = std::make_unique<TTuningTab>(this, TuningSheet, &AppState(),
                                             [this](QCustomPlot *AChart) { SetupChartTools(AChart); });
    TuningTab->BuildTuningTab();

    // Only now is OverviewControls complete: BuildOverviewSheet added the toolbar's widgets after
    // BuildOverviewArea.
    OverviewCtrl->SetControls(OverviewControls);
    OverviewCtrl->SetCallbacks(BeginBusyProc(), EndBusyProc());
}

// Places the tool panel and interval caption by fixed geometry inside HeaderPanel, under the
// interval bar that BuildIntervalBar makes first.
void TfMain::BuildHeader()
{
    BuildIntervalBar();

    ToolPanel = new QWidget(HeaderPanel);
    // The tool panel starts at y 78, just below the bar's bottom edge at 74.
    ToolPanel->setGeometry(4, 78, 384, 40);
    StartButton = new QPushButton(QStringLiteral("▶ Пуск"), ToolPanel);
    StartButton->setGeometry(2, 4, 150, 32);
    StartButton->setToolTip(QStringLiteral("Начать/остановить приём данных по OPC"));
    StyleSpeedButton(StartButton, true);
    // The Start button runs StartStopClick through Guarded.
    connect(StartButton, &QPushButton::clicked, this,
            [this] { Guarded(QString(), [this] { StartStopClick(); }); });

    DisplayModeCombo = new QComboBox(ToolPanel);
    DisplayModeCombo->setGeometry(160, 7, 140, 26);
    DisplayModeCombo->addItems({QStringLiteral("Объект"), QStringLiteral("Общие")});
    DisplayModeCombo->setCurrentIndex(0);
    DisplayModeCombo->setToolTip(QStringLiteral(
        "Режим отображения — общий сразу для вкладок «Обзор», «Анализ» и «Статистика».\n\n«Объект» — только "
        "тег, выбранный в дереве слева (или открытый кликом по папке на Анализе): его PV/SV/MV.\n«Общие» — "
        "сразу все переменные, отмеченные галочками в дереве, по всем тегам вместе."));
    // Only the user's choice runs the handler; code sets the combo under a signal blocker.
    connect(DisplayModeCombo, &QComboBox::currentIndexChanged, this, [this](int) { DisplayModeChange(); });

    // The acquisition clock, shown as 00:00:00 until there is time to show.
    Label3 = new QLabel(QStringLiteral("00:00:00"), ToolPanel);
    Label3->setGeometry(306, 10, 74, 20);
    Label3->setAlignment(Qt::AlignCenter);
    QFont cf = Label3->font();
    // A pixel size, not a point size, keeps the clock text inside its fixed 74×20 box.
    cf.setPixelSize(13);
    cf.setBold(false);
    Label3->setFont(cf);
    Label3->setToolTip(QStringLiteral("Активное время приёма данных — считается с момента \"Пуск\""));

    CaptionLabel = GreyLabel(QStringLiteral("интервал не задан"), HeaderPanel, 9);
    // x 398 is 10 pixels right of the tool panel's edge at 4 + 384.
    CaptionLabel->setGeometry(398, 88, 620, 20);
}

// Lays out the interval bar's controls by fixed coordinates inside a 1060×70 frame. The three text
// columns sit at x 10, 128 and 246, each 110 wide with 8-pixel gaps.
void TfMain::BuildIntervalBar()
{
    IntervalPanel = new QFrame(HeaderPanel);
    IntervalPanel->setGeometry(4, 4, 1060, 70);
    IntervalPanel->setFrameShape(QFrame::Box);
    IntervalPanel->setFrameShadow(QFrame::Plain);
    IntervalPanel->setAutoFillBackground(true);
    QPalette pp = IntervalPanel->palette();
    // The Window colour takes the Base colour, so the frame is filled like an edit field's
    // background.
    pp.setColor(QPalette::Window, pp.color(QPalette::Base));
    IntervalPanel->setPalette(pp);

    // Each caption sits on the top row at y 8, with the same x and width as the field below it.
    auto caption = [this](const QString &AText, int AX) {
        GreyLabel(AText, IntervalPanel, 8)->setGeometry(AX, 8, 110, 16);
    };
    // Each date field sits at y 27, is sized by FitDateTimeEdit, and hands a double click to
    // DateEditDblClick through Guarded.
    auto dateEdit = [this](int AX, const QString &AText, const QString &AHint) {
        auto *e = new TDateLineEdit(AText, IntervalPanel);
        e->setGeometry(AX, 27, 110, 24);
        e->setToolTip(AHint);
        FitDateTimeEdit(e);
        e->OnDoubleClick = [this](QLineEdit *AEdit) { Guarded(QString(), [&] { DateEditDblClick(AEdit); }); };
        return e;
    };
    // `now` is taken once, so both fields come from the same instant. As TDateTime counts in days,
    // `now - 1` starts the interval one day before its end.
    const TDateTime now = NowDateTime();
    caption(QStringLiteral("НАЧАЛО"), 10);
    StartEdit = dateEdit(10, FormatDateTime(QStringLiteral("dd.mm.yy hh:nn"), now - 1),
                         QStringLiteral("Формат: 01.01.22 08:30. Двойной клик — выбрать календарём."));
    caption(QStringLiteral("КОНЕЦ"), 128);
    EndEdit = dateEdit(128, FormatDateTime(QStringLiteral("dd.mm.yy hh:nn"), now),
                       QStringLiteral("Формат: 01.01.22 20:00. Двойной клик — выбрать календарём."));
    caption(QStringLiteral("ИМЯ ИНТЕРВАЛА"), 246);
    NameEdit = new QLineEdit(IntervalPanel);
    NameEdit->setGeometry(246, 27, 110, 24);

    // Only its look and tooltip are set here; no handler is connected to it in this method.
    StarButton = new QPushButton(QStringLiteral("★"), IntervalPanel);
    StarButton->setGeometry(364, 25, 42, 28);
    StarButton->setToolTip(QStringLiteral(
        "Клик — сохранить текущий интервал в список. Наведение — показать сохранённые интервалы."));
    StyleSpeedButton(StarButton, true);

    SelectOnChartButton = new QPushButton(QStringLiteral("Выделить на графике"), IntervalPanel);
    SelectOnChartButton->setGeometry(428, 8, 190, 43);
    SelectOnChartButton->setToolTip(QStringLiteral("Экран затемнится вокруг графика — протяните область прямо на нём"));
    StyleSpeedButton(SelectOnChartButton, true);
    connect(SelectOnChartButton, &QPushButton::clicked, this,
            [this] { Guarded(QString(), [this] { SelectOnChartClick(); }); });

    // As with StarButton, no handler is connected here.
    IntervalCheck = new QCheckBox(QStringLiteral("вкл."), IntervalPanel);
    IntervalCheck->setGeometry(626, 21, 60, 16);
    IntervalCheck->setToolTip(QStringLiteral("Включить/выключить применение интервала"));

    auto *line = new QFrame(IntervalPanel);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    // The height 70 − 12 = 58 runs the separator from y 6 to 64 inside the 70-high bar.
    line->setGeometry(697, 6, 10, 70 - 12);

    AutoSVCheck = new QCheckBox(QStringLiteral("Автоматически по SV"), IntervalPanel);
    AutoSVCheck->setGeometry(718, 5, 160, 16);
    AutoSVCheck->setToolTip(QStringLiteral(
        "Показывать окно фиксированного размера, привязанное к скачку SV выбранного объекта; листать ←/→"));
    PrevStepButton = new QPushButton(QStringLiteral("←"), IntervalPanel);
    PrevStepButton->setGeometry(718, 31, 40, 24);
    PrevStepButton->setToolTip(QStringLiteral("Предыдущий скачок SV"));
    // Both step buttons start disabled, so the style's disabled rule shows them grey until
    // enabled.
    PrevStepButton->setEnabled(false);
    StyleSpeedButton(PrevStepButton, false);
    NextStepButton = new QPushButton(QStringLiteral("→"), IntervalPanel);
    NextStepButton->setGeometry(762, 31, 40, 24);
    NextStepButton->setToolTip(QStringLiteral("Следующий скачок SV"));
    NextStepButton->setEnabled(false);
    StyleSpeedButton(NextStepButton, false);
    // The 0 point size keeps the default font size for this status line.
    StepStatusLabel = GreyLabel(QStringLiteral("скачки не найдены"), IntervalPanel, 0);
    StepStatusLabel->setGeometry(810, 35, 246, 20);
}

// The Overview sheet is a 40-high toolbar above a row of three parts: the chart area, which takes
// all stretch, then a 4-pixel GridSplitter and a 300-wide grid panel, both hidden.
void TfMain::BuildOverviewSheet()
{
    auto *sheetLay = new QVBoxLayout(OverviewSheet);
    sheetLay->setContentsMargins(0, 0, 0, 0);
    sheetLay->setSpacing(0);

    OverviewToolbar = new QWidget(OverviewSheet);
    OverviewToolbar->setFixedHeight(40);
    sheetLay->addWidget(OverviewToolbar);

    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    sheetLay->addLayout(body, 1);
    OverviewArea = new QWidget(OverviewSheet);
    body->addWidget(OverviewArea, 1);

    // The right-hand column with the two summary grids, hidden at start.
    GridSplitter = new QWidget(OverviewSheet);
    GridSplitter->setFixedWidth(4);
    GridSplitter->hide();
    body->addWidget(GridSplitter);
    GridPanel = new QFrame(OverviewSheet);
    // GridPanel was just created as a QFrame, so these casts reach its frame setters.
    static_cast<QFrame *>(GridPanel)->setFrameShape(QFrame::Panel);
    static_cast<QFrame *>(GridPanel)->setFrameShadow(QFrame::Sunken);
    GridPanel->setFixedWidth(300);
    auto *gridLay = new QVBoxLayout(GridPanel);
    gridLay->setContentsMargins(1, 1, 1, 1);
    StringGrid1 = new QTableWidget(GridPanel);
    // The value grid keeps 160 pixels; the period grid gets the rest of the panel through stretch
    // 1.
    StringGrid1->setFixedHeight(160);
    StringGrid2 = new QTableWidget(GridPanel);
    gridLay->addWidget(StringGrid1);
    gridLay->addWidget(StringGrid2, 1);
    GridPanel->hide();
    body->addWidget(GridPanel);

    // The trend and phase buttons and the status label start hidden. They are handed to the
    // controller through OverviewControls at the end of this method.
    TrendButton = new QPushButton(QStringLiteral("📈 Тренд SV/PV"), OverviewToolbar);
    TrendButton->setGeometry(164, 4, 140, 32);
    TrendButton->hide();
    PhaseButton = new QPushButton(QStringLiteral("⊕ Фазовый портрет"), OverviewToolbar);
    PhaseButton->setGeometry(308, 4, 160, 32);
    PhaseButton->hide();
    // The lambdas dereference OverviewCtrl at click time; BuildMainUI creates it before this
    // method runs.
    connect(TrendButton, &QPushButton::clicked, this, [this] { OverviewCtrl->TrendButtonClick(); });
    connect(PhaseButton, &QPushButton::clicked, this, [this] { OverviewCtrl->PhaseButtonClick(); });
    StatusLabel = new QLabel(OverviewToolbar);
    StatusLabel->setGeometry(314, 10, 400, 20);
    StatusLabel->hide();
    (new QLabel(QStringLiteral("Выбор графиков:"), OverviewToolbar))->setGeometry(8, 12, 130, 20);
    LayoutCombo = new QComboBox(OverviewToolbar);
    LayoutCombo->setGeometry(148, 8, 130, 26);
    LayoutCombo->addItems({QStringLiteral("Совмещенный"), QStringLiteral("Раздельный")});
    // Index 1 makes the separate layout the default.
    LayoutCombo->setCurrentIndex(1);
    connect(LayoutCombo, &QComboBox::currentIndexChanged, this, [this](int) { OverviewCtrl->LayoutComboChange(); });
    // The flag and the check box start in agreement, both on.
    PointHintsOn = true;
    PointHintsCheck = new QCheckBox(QStringLiteral("Подсказки по точке"), OverviewToolbar);
    PointHintsCheck->setGeometry(294, 10, 150, 22);
    PointHintsCheck->setChecked(true);
    PointHintsCheck->setToolTip(QStringLiteral(
        "Значение точки при наведении мыши. Снимите, чтобы рисовать только линии — на больших наборах это заметно быстрее"));
    // `clicked` is emitted only by user interaction, never by setChecked, so code can set the box
    // without running PointHintsCheckClick.
    connect(PointHintsCheck, &QCheckBox::clicked, this, [this] { PointHintsCheckClick(); });

    // Chart, separate rows and message share the area; the controller shows one of them.
    // Every chart gets the window's tools, each separate row also its "+" button.
    BuildOverviewArea(OverviewArea, OverviewControls, PVRow, SVRow, MVRow, ErrorRow,
                      [this](QCustomPlot *AChart, TTagRowControls *ARow) {
                          // Only charts that come with a row (ARow non-null) also get the maximize
                          // button.
                          SetupChartTools(AChart);
                          if (ARow) AddMaximizeButton(AChart);
                      });
    OverviewChart = OverviewControls.Chart;
    MessageLabel = OverviewControls.MessageLabel;
    // OverviewControls.BuildButton is cast to QPushButton so it can take the speed-button style
    // and its click handler.
    BuildButton = static_cast<QPushButton *>(OverviewControls.BuildButton);
    StyleSpeedButton(BuildButton, true);
    connect(BuildButton, &QPushButton::clicked, this, [this] { OverviewCtrl->BuildAnywayClick(); });
    // Both null means no chart is maximized. ChartMaximizeClick uses this pair as its toggle
    // state.
    MaximizedChart = nullptr;
    MaximizedParent = nullptr;

    // Written after BuildOverviewArea has filled the rest of OverviewControls.
    OverviewControls.StatusLabel = StatusLabel;
    OverviewControls.TrendButton = TrendButton;
    OverviewControls.PhaseButton = PhaseButton;
    OverviewControls.LayoutCombo = LayoutCombo;
}

// The 22-pixel button is placed 2 pixels from the chart's top-right corner: on a 600-wide chart
// its x is 600 − 24 = 576. Its later placement is left to AnchorTopRight.
void TfMain::AddMaximizeButton(QCustomPlot *AChart)
{
    auto *plus = new QToolButton(AChart);
    plus->setText(QStringLiteral("+"));
    plus->setGeometry(AChart->width() - 22 - 2, 2, 22, 22);
    plus->setToolTip(QStringLiteral("Развернуть график на всю вкладку"));
    AnchorTopRight(plus);
    connect(plus, &QToolButton::clicked, this, [this, plus] { ChartMaximizeClick(plus); });
}

// Toggles a chart between its row and the whole Overview sheet. A click on another chart while one
// is maximized matches neither branch and does nothing.
void TfMain::ChartMaximizeClick(QToolButton *AButton)
{
    // The button is a child of its chart, so the chart is found as the button's parent.
    auto *chart = qobject_cast<QCustomPlot *>(AButton->parentWidget());
    if (!chart) return;
    if (!MaximizedChart) {
        MaximizedChart = chart;
        MaximizedParent = chart->parentWidget();
        // setParent hides the widget, which is why show() follows. raise() puts the chart above
        // the sheet's other children.
        chart->setParent(OverviewSheet);
        chart->setGeometry(0, 0, OverviewSheet->width(), OverviewSheet->height());
        chart->show();
        chart->raise();
        AButton->setText(QStringLiteral("-"));
        AButton->setToolTip(QStringLiteral("Свернуть обратно"));
        chart->replot();
    } else if (MaximizedChart == chart) {
        chart->setParent(MaximizedParent);
        // The chart returns at index 0 with stretch 1, but only when the old parent's layout is a
        // QHBoxLayout.
        if (auto *lay = qobject_cast<QHBoxLayout *>(MaximizedParent->layout())) lay->insertWidget(0, chart, 1);
        chart->show();
        MaximizedChart = nullptr;
        MaximizedParent = nullptr;
        // Every direct tool-button child is reset, so the chart shows "+" again whichever button
        // was used.
        for (QToolButton *b : chart->findChildren<QToolButton *>(Qt::FindDirectChildrenOnly)) {
            b->setText(QStringLiteral("+"));
            b->setToolTip(QStringLiteral("Развернуть график на всю вкладку"));
        }
        chart->replot();
    }
}

// ---------------------------------------------------------------- summary grids

void TfMain::InitSeriesValueGrid()
{
    // Headers live in row 0 as ordinary cells, the built-in headers being hidden. SetGridCell
    // takes the column before the row.
    StringGrid1->setRowCount(1);
    StringGrid1->setColumnCount(4);
    StringGrid1->horizontalHeader()->hide();
    StringGrid1->verticalHeader()->hide();
    const QStringList head{QStringLiteral("Серия"), QStringLiteral("Мин"), QStringLiteral("Макс"),
                           QStringLiteral("Последнее")};
    for (int c = 0; c < head.size(); ++c) SetGridCell(StringGrid1, c, 0, head[c]);
    // Ends with two rows: the header and one empty data row.
    StringGrid1->setRowCount(2);
}

void TfMain::InitSeriesPeriodGrid()
{
    StringGrid2->setRowCount(1);
    StringGrid2->setColumnCount(3);
    StringGrid2->horizontalHeader()->hide();
    StringGrid2->verticalHeader()->hide();
    const QStringList head{QStringLiteral("Серия"), QStringLiteral("Точек"), QStringLiteral("Период")};
    for (int c = 0; c < head.size(); ++c) SetGridCell(StringGrid2, c, 0, head[c]);
    StringGrid2->setRowCount(2);
}

void TfMain::FillSeriesValueGrid()
{
    // When nothing is loaded, the grid keeps whatever rows it already has.
    if (!View.DataLoaded) return;
    // One row per series plus the header row; three series give four rows.
    StringGrid1->setRowCount(int(View.Series.size()) + 1);
    for (int i = 0; i < View.Series.size(); ++i) {
        const TLoadedSeries &s = View.Series[i];
        double mn = 0, mx = 0, last = 0;
        // An empty series shows 0.00 for minimum, maximum and last value.
        if (s.Count > 0) {
            mn = mx = s.Values[0];
            for (int k = 1; k < s.Count; ++k) {
                mn = std::min(mn, s.Values[k]);
                mx = std::max(mx, s.Values[k]);
            }
            // Count, not Values.size(), bounds the samples: LoadObjectSeries can size Times and
            // Values beyond Count to leave room for the trim.
            last = s.Values[s.Count - 1];
        }
        SetGridCell(StringGrid1, 0, i + 1, s.Name);
        // The "0.00" pattern formats each value with two decimals.
        SetGridCell(StringGrid1, 1, i + 1, FormatFloat(QStringLiteral("0.00"), mn));
        SetGridCell(StringGrid1, 2, i + 1, FormatFloat(QStringLiteral("0.00"), mx));
        SetGridCell(StringGrid1, 3, i + 1, FormatFloat(QStringLiteral("0.00"), last));
    }
}

void TfMain::FillSeriesPeriodGrid()
{
    if (!View.DataLoaded) return;
    StringGrid2->setRowCount(int(View.Series.size()) + 1);
    for (int i = 0; i < View.Series.size(); ++i) {
        const TLoadedSeries &s = View.Series[i];
        SetGridCell(StringGrid2, 0, i + 1, s.Name);
        SetGridCell(StringGrid2, 1, i + 1, QString::number(s.Count));
        // The period is the span from first to last time, formatted by FormatElapsed. With Count
        // below 2 there is no span, so a dash is shown.
        SetGridCell(StringGrid2, 2, i + 1,
                    s.Count < 2 ? QStringLiteral("—")
                                : FormatElapsed(s.Times[s.Count - 1] - s.Times[0]));
    }
}
