/*
 * Assembles the host window: a QTabWidget with three sheets, the "Обзор" toolbar and chart area,
 * and three controllers wired to the shared State and to the host's logs and counters. The order
 * in the constructor matters: Overview must exist before either overviewSignature lambda can run,
 * and BuildOverview fills Controls before SetControls hands them to the controller. The destructor
 * releases the controllers before deleting Pages, which frees every sheet and control built here.
 */
#include "tabs_host.h"
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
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

    // These lambdas capture this and read GeneralMode and Overview when they are called, so the
    // host must outlive the controllers.
    auto isGeneral = [this] { return GeneralMode; };
    // The analysis and statistics tabs both receive this; SignatureHook runs first so a test can
    // make the signature throw.
    auto overviewSignature = [this] {
        if (SignatureHook) SignatureHook();
        return Overview->StateSignature();
    };
    // Info and warning text go to the logs; the after-draw callback counts each draw and then runs
    // the optional test hook.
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
    // Begin and end callbacks; BusyDepth returns to 0 only when every begin has its matching end.
    Overview->SetCallbacks([this] { ++BusyDepth; ++BusyBegins; }, [this] { --BusyDepth; });
    Overview->SetChartMode(cmTrend, false);
}

TTabsHost::~TTabsHost()
{
    // The controllers refer to controls that the window frees.
    Analysis.reset();
    Statistics.reset();
    Overview.reset();
    // Pages owns the sheets, so this frees all the widgets created in BuildOverview.
    delete Pages;
}

void TTabsHost::ClearSignatures()
{
    // With the stored signatures emptied, the next Refresh of each tab cannot match them and so
    // redraws instead of skipping.
    State.OverviewSignature.clear();
    State.StatisticsSignature.clear();
    State.AnalysisSignature.clear();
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

    // The trend and phase buttons start hidden; the controller receives them through Controls
    // below.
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
    // Set before the connect, so choosing "Раздельный" as the default does not call
    // LayoutComboChange.
    LayoutCombo->setCurrentIndex(1);
    QObject::connect(LayoutCombo, &QComboBox::currentIndexChanged, [this](int) { Overview->LayoutComboChange(); });

    // The chart area is built the way the main window builds it.
    BuildOverviewArea(OverviewArea, Controls, PVRow, SVRow, MVRow, ErrorRow);
    MessageLabel = Controls.MessageLabel;
    // static_cast to QPushButton so the clicked signal can be connected to BuildAnywayClick.
    BuildButton = static_cast<QPushButton *>(Controls.BuildButton);
    QObject::connect(BuildButton, &QPushButton::clicked, [this] { Overview->BuildAnywayClick(); });

    // The toolbar widgets join the Controls that BuildOverviewArea filled, before the constructor
    // passes them to SetControls.
    Controls.StatusLabel = StatusLabel;
    Controls.TrendButton = TrendButton;
    Controls.PhaseButton = PhaseButton;
    Controls.LayoutCombo = LayoutCombo;
}
