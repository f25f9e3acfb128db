#include "tabs_host.h"
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>
#include "analysis/uStatisticsController.h"
#include "analysis/uAnalysisController.h"

TTabsHost::TTabsHost()
{
    Pages = new QTabWidget;
    Pages->resize(1280, 900);
    OverviewSheet = new QWidget;
    AnalysisSheet = new QWidget;
    StatisticsSheet = new QWidget;
    Pages->addTab(OverviewSheet, QStringLiteral("Обзор"));
    Pages->addTab(AnalysisSheet, QStringLiteral("Анализ"));
    Pages->addTab(StatisticsSheet, QStringLiteral("Статистика"));

    auto isGeneral = [this] { return GeneralMode; };
    auto overviewSignature = [this] {
        if (SignatureHook) SignatureHook();
        return Overview->StateSignature();
    };
    Overview = std::make_shared<TOverviewController>(
        &State, [this](const QString &m) { InfoLog << m; }, [this](const QString &m) { WarningLog << m; },
        isGeneral, [this] {
            ++AfterDrawCount;
            if (AfterDrawHook) AfterDrawHook();
        });
    BuildOverview();
    Analysis = std::make_shared<TAnalysisController>(Pages, AnalysisSheet, &State,
                                                     overviewSignature, isGeneral);
    Analysis->BuildUI();
    Statistics = std::make_shared<TStatisticsController>(
        Pages, StatisticsSheet, &State, [this](const QString &m) { InfoLog << m; },
        [this](const QString &m) { WarningLog << m; }, [this](const QString &m) { ErrorLog << m; },
        overviewSignature, isGeneral);
    Statistics->BuildUI();
    Overview->SetControls(Controls);
    Overview->SetCallbacks([this] { ++BusyDepth; ++BusyBegins; }, [this] { --BusyDepth; });
    Overview->SetChartMode(cmTrend, false);
}

TTabsHost::~TTabsHost()
{
    // The controllers refer to controls that the window frees.
    Analysis.reset();
    Statistics.reset();
    Overview.reset();
    delete Pages;
}

void TTabsHost::ClearSignatures()
{
    State.OverviewSignature.clear();
    State.StatisticsSignature.clear();
    State.AnalysisSignature.clear();
}

void TTabsHost::BuildRow(TTagRowControls &ARow, QWidget *AParent, const QString &AName, const QColor &AColor)
{
    ARow.Panel = new QWidget(AParent);
    ARow.Panel->setFixedHeight(220);
    auto *lay = new QHBoxLayout(ARow.Panel);
    lay->setContentsMargins(2, 2, 2, 2);
    lay->setSpacing(3);
    ARow.Chart = new QCustomPlot(ARow.Panel);
    ARow.Chart->legend->setVisible(false);
    SetChartTitle(ARow.Chart, AName);
    ARow.Chart->yAxis->setLabel(AName);
    QFont small = ARow.Chart->xAxis->tickLabelFont();
    small.setPointSize(7);
    ARow.Chart->xAxis->setTickLabelFont(small);
    SetAxisMarkTextEvent(ARow.Chart->xAxis, &TOverviewController::AxisMarkToText);
    ARow.TimeSource = Controls.TimeSource;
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
    caption->setGeometry(2, 2, std::max(28, int(AName.toUtf8().size()) * 8), 18);
}

void TTabsHost::BuildOverview()
{
    auto *v = new QVBoxLayout(OverviewSheet);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto *toolbar = new QWidget(OverviewSheet);
    toolbar->setFixedHeight(40);
    v->addWidget(toolbar);
    OverviewArea = new QWidget(OverviewSheet);
    v->addWidget(OverviewArea, 1);

    TrendButton = new QPushButton(QStringLiteral("📈 Тренд SV/PV"), toolbar);
    TrendButton->setGeometry(164, 4, 140, 32);
    TrendButton->hide();
    PhaseButton = new QPushButton(QStringLiteral("⊕ Фазовый портрет"), toolbar);
    PhaseButton->setGeometry(308, 4, 160, 32);
    PhaseButton->hide();
    QObject::connect(TrendButton, &QPushButton::clicked, [this] { Overview->TrendButtonClick(); });
    QObject::connect(PhaseButton, &QPushButton::clicked, [this] { Overview->PhaseButtonClick(); });
    StatusLabel = new QLabel(toolbar);
    StatusLabel->setGeometry(480, 10, 400, 20);
    auto *chooser = new QLabel(QStringLiteral("Выбор графиков:"), toolbar);
    chooser->setGeometry(8, 12, 130, 20);
    LayoutCombo = new QComboBox(toolbar);
    LayoutCombo->setGeometry(148, 8, 130, 26);
    LayoutCombo->addItems({QStringLiteral("Совмещенный"), QStringLiteral("Раздельный")});
    LayoutCombo->setCurrentIndex(1);
    QObject::connect(LayoutCombo, &QComboBox::currentIndexChanged, [this](int) { Overview->LayoutComboChange(); });

    // Chart, separate rows and message fill the same area; the controller shows one of them.
    auto *grid = new QGridLayout(OverviewArea);
    grid->setContentsMargins(0, 0, 0, 0);
    QCustomPlot *chart = new QCustomPlot(OverviewArea);
    chart->legend->setVisible(true);
    Controls.TimeSource = PDateTimeMarkSource::create();
    Controls.Chart = chart;
    Controls.SVSeries = NewLineSeries(chart, QColor(0, 0, 255), 2, true, QStringLiteral("SV (задание)"));
    SetSeriesMarkers(Controls.SVSeries, true, QColor(0, 0, 255));
    Controls.PVSeries = NewLineSeries(chart, QColor(255, 0, 0), 2, false, QStringLiteral("PV (факт)"));
    SetSeriesMarkers(Controls.PVSeries, true, QColor(255, 0, 0));
    Controls.IdealSeries = new QCPCurve(chart->xAxis, chart->yAxis);
    Controls.IdealSeries->setName(QStringLiteral("Идеал (SV=PV)"));
    Controls.IdealSeries->setPen(QPen(QColor(192, 192, 192), 1, Qt::DotLine));
    Controls.PhaseSeries = new QCPCurve(chart->xAxis, chart->yAxis);
    Controls.PhaseSeries->setName(QStringLiteral("SV vs PV"));
    Controls.PhaseSeries->setPen(QPen(QColor(204, 136, 0), 0));
    Controls.PhaseSeries->setScatterStyle(
        QCPScatterStyle(QCPScatterStyle::ssCircle, QColor(204, 136, 0), QColor(204, 136, 0), 4));
    SetSeriesActive(Controls.IdealSeries, false);
    SetSeriesActive(Controls.PhaseSeries, false);
    grid->addWidget(chart, 0, 0);

    MessageLabel = new QLabel(QStringLiteral("Нет данных для отображения.\nНажмите «▶ Пуск» или откройте проект с историей в БД."),
                              OverviewArea);
    MessageLabel->setAlignment(Qt::AlignCenter);
    MessageLabel->setWordWrap(true);
    QFont mf = MessageLabel->font();
    mf.setPointSize(12);
    MessageLabel->setFont(mf);
    QPalette mp = MessageLabel->palette();
    mp.setColor(QPalette::WindowText, QColor(128, 128, 128));
    MessageLabel->setPalette(mp);
    grid->addWidget(MessageLabel, 0, 0);

    BuildButton = new QPushButton(QStringLiteral("Построить график"), OverviewArea);
    BuildButton->resize(200, 30);
    BuildButton->hide();
    QObject::connect(BuildButton, &QPushButton::clicked, [this] { Overview->BuildAnywayClick(); });

    auto *box = new QScrollArea(OverviewArea);
    box->setFrameShape(QFrame::NoFrame);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setWidgetResizable(true);
    auto *panel = new QWidget;
    panel->setFixedHeight(668);
    auto *rows = new QVBoxLayout(panel);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);
    BuildRow(MVRow, panel, QStringLiteral("MV"), QColor(51, 170, 51));
    BuildRow(SVRow, panel, QStringLiteral("SV"), QColor(0, 0, 255));
    BuildRow(PVRow, panel, QStringLiteral("PV"), QColor(255, 0, 0));
    BuildRow(ErrorRow, panel, QStringLiteral("Ошибка (PV−SV)"), QColor(255, 136, 0));
    for (TTagRowControls *r : {&MVRow, &SVRow, &PVRow, &ErrorRow}) rows->addWidget(r->Panel);
    rows->addStretch(1);
    ErrorRow.Panel->hide();
    box->setWidget(panel);
    box->hide();
    grid->addWidget(box, 0, 0);
    chart->hide();
    MessageLabel->show();

    Controls.SeparateBox = box;
    Controls.SeparatePanel = panel;
    Controls.StatusLabel = StatusLabel;
    Controls.MessageLabel = MessageLabel;
    Controls.BuildButton = BuildButton;
    Controls.TrendButton = TrendButton;
    Controls.PhaseButton = PhaseButton;
    Controls.LayoutCombo = LayoutCombo;
    Controls.PVRow = &PVRow;
    Controls.SVRow = &SVRow;
    Controls.MVRow = &MVRow;
    Controls.ErrorRow = &ErrorRow;
}
