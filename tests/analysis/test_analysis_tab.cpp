// The "Анализ" tab in its host: single and general views, histograms and Q-Q plots, the
// large-data warning and the enlarged chart.
#include "analysis/uAnalysisController.h"
#include "model/uTextUtils.h"
#include "tab_fixtures.h"
#include "tabs_host.h"
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// A fixed start keeps every test's timestamps the same.
const TDateTime kStart = EncodeDateTime(2024, 3, 5, 8, 0, 0);

// ACount timestamps one second (1/86400 of a day) apart, the spacing MakeLoop uses by default.
QVector<TDateTime> Times(int ACount)
{
    QVector<TDateTime> t;
    for (int i = 0; i < ACount; ++i) t.append(kStart + i / 86400.0);
    return t;
}

class AnalysisTab : public ::testing::Test {
protected:
    // A dot separator lets expected cells such as "2.5" compare the same on any locale; TearDown
    // resets it.
    void SetUp() override { SetScreenDecimalSeparator(QLatin1Char('.')); }
    void TearDown() override { SetScreenDecimalSeparator(QChar()); }

    TAnalysisController &Tab() { return *host.Analysis; }
    void Add(const QString &AName, const QVector<double> &AValues) { host.AddSeries(AName, Times(AValues.size()), AValues); }
    // Adds the three series under the names OBJ.PV, OBJ.SV and OBJ.MV.
    void AddLoop(const QString &AObj, int ACount)
    {
        const TLoopData d = MakeLoop(ACount, kStart);
        host.AddSeries(AObj + ".PV", d.Times, d.PV);
        host.AddSeries(AObj + ".SV", d.Times, d.SV);
        host.AddSeries(AObj + ".MV", d.Times, d.MV);
    }
    static QCPAbstractPlottable *Plottable(QCustomPlot *AChart, const QString &AName)
    {
        for (int i = 0; i < AChart->plottableCount(); ++i)
            if (AChart->plottable(i)->name() == AName) return AChart->plottable(i);
        return nullptr;
    }
    // Returns -1 when the plottable is missing or has no 1D data, so any count check against it
    // fails.
    static int Points(QCustomPlot *AChart, const QString &AName)
    {
        QCPAbstractPlottable *p = Plottable(AChart, AName);
        return p && p->interface1D() ? p->interface1D()->dataCount() : -1;
    }
    // Row 1, column 5 of a statistics grid, which the tests read as the sample count or "—".
    static QString Count(QTableWidget *AGrid) { return GridCell(AGrid, 1, 5); }
    template <class T>
    QList<T *> Rows(const char *AName)
    {
        // Only direct children of GeneralContent, picked by their object name ("caption",
        // "density", "qq", "svpanel").
        return Tab().GeneralContent->findChildren<T *>(AName, Qt::FindDirectChildrenOnly);
    }

    TTabsHost host;
};

TEST_F(AnalysisTab, NothingWithoutData)
{
    // Both halves need an empty signature: DataLoaded set with no series, then a series with
    // DataLoaded cleared.
    host.DataLoaded = true;   // an empty series array
    Tab().Refresh();
    EXPECT_TRUE(host.State.AnalysisSignature.isEmpty());
    Add("A.PV", {1, 2, 3, 4});
    host.DataLoaded = false;
    Tab().Refresh();
    EXPECT_TRUE(host.State.AnalysisSignature.isEmpty());
}

TEST_F(AnalysisTab, SingleViewChartsAndGrids)
{
    AddLoop("TIC1", 400);
    // Counts of 300 and the SV mean over indices 100 to 399 show the window keeps the last 300 of
    // the 400 samples.
    host.AppConfig.WindowSize = 300;
    host.CurrentTag = "TIC1";
    Tab().Refresh();
    EXPECT_EQ(Tab().TitleLabel->text(), QStringLiteral("TIC1"));
    EXPECT_FALSE(Tab().SingleBox->isHidden());
    EXPECT_TRUE(Tab().GeneralBox->isHidden());
    EXPECT_TRUE(Tab().SeriesCombo->isHidden());
    EXPECT_EQ(Count(Tab().PVGrid), QStringLiteral("300"));
    EXPECT_EQ(Count(Tab().MVGrid), QStringLiteral("300"));
    EXPECT_EQ(Count(Tab().ErrGrid), QStringLiteral("300"));
    EXPECT_EQ(Count(Tab().SVGrid), QStringLiteral("300"));
    EXPECT_EQ(Points(Tab().PVDensityChart, "Частота"), 12);
    EXPECT_EQ(Points(Tab().PVDensityChart, "Норм. распр."), 81);
    EXPECT_EQ(Points(Tab().ErrQQChart, "Q-Q"), 300);
    EXPECT_EQ(Points(Tab().MVQQChart, "Идеал"), 2);
    // The SV overlay on the PV chart.
    EXPECT_EQ(Points(Tab().PVDensityChart, "SV"), 12);
    ASSERT_NE(Tab().SVMeanLine, nullptr);
    EXPECT_EQ(Tab().SVMeanLine->name(), QStringLiteral("SV (ср.)"));
    EXPECT_EQ(Tab().SVMeanLine->pen().color(), QColor(135, 206, 250));
    double mean = 0;
    // Series[1] is TIC1.SV, the second series AddLoop adds.
    for (int i = 100; i < 400; ++i) mean += host.Series[1].Values[i];
    mean /= 300;
    // The mean line is drawn at the SV mean on the value axis, so its first key must equal the
    // mean.
    EXPECT_DOUBLE_EQ(Tab().SVMeanLine->data()->at(0)->key, mean);
    EXPECT_EQ(Tab().PVDensityChart->width(), 350);
    EXPECT_EQ(Tab().PVDensityChart->height(), 262);
}

TEST_F(AnalysisTab, OnlyPVAndSVLeaveMVEmpty)
{
    Add("A.PV", {1, 0, 3, 4, 5, 6});
    Add("A.SV", {0, 2, 2, 2, 3, 3});
    host.CurrentTag = "A";
    Tab().Refresh();
    EXPECT_EQ(Tab().MVDensityChart->plottableCount(), 0);
    for (int r = 1; r <= 5; ++r) EXPECT_EQ(GridCell(Tab().MVGrid, 1, r), QStringLiteral("—"));
    EXPECT_EQ(Count(Tab().PVGrid), QStringLiteral("5"));   // the zero PV is left out
    EXPECT_EQ(Count(Tab().SVGrid), QStringLiteral("6"));   // SV zeros stay
    // Error pairs by sample index; the pair whose PV is 0 is dropped: 1-0, 3-2, 4-2, 5-3, 6-3.
    EXPECT_EQ(Count(Tab().ErrGrid), QStringLiteral("5"));
    // The error mean is (1+1+2+2+3)/5 = 1.8, formatted with up to four decimals.
    EXPECT_EQ(GridCell(Tab().ErrGrid, 1, 1), FormatFloat("0.####", (1 + 1 + 2 + 2 + 3) / 5.0));
}

TEST_F(AnalysisTab, ObjectNameDoesNotMatchALongerObject)
{
    Add("TIC10.PV", {9, 9, 9, 9, 9, 9, 9, 9});
    Add("TIC1.PV", {1, 2, 3, 4});
    Add("TIC1.SV", {1, 1, 1, 1});
    host.CurrentTag = "TIC1";
    Tab().Refresh();
    // TIC10.PV must not count for TIC1: four values with mean (1+2+3+4)/4 = 2.5, and the signature
    // has two "|D" entries, for TIC1.PV and TIC1.SV.
    EXPECT_EQ(Count(Tab().PVGrid), QStringLiteral("4"));
    EXPECT_EQ(GridCell(Tab().PVGrid, 1, 1), QStringLiteral("2.5"));
    EXPECT_EQ(Tab().StateSignature().count("|D"), 2);
}

TEST_F(AnalysisTab, VariableNodeShowsOnlyThatVariable)
{
    AddLoop("TIC1", 50);
    host.CurrentTag = "TIC1.PV";
    Tab().Refresh();
    EXPECT_EQ(Tab().TitleLabel->text(), QStringLiteral("TIC1.PV"));
    EXPECT_EQ(Count(Tab().PVGrid), QStringLiteral("50"));
    EXPECT_EQ(Count(Tab().ErrGrid), QStringLiteral("—"));
    EXPECT_EQ(Count(Tab().SVGrid), QStringLiteral("—"));
    EXPECT_EQ(Count(Tab().MVGrid), QStringLiteral("—"));
    EXPECT_EQ(Tab().SVMeanLine, nullptr);
}

struct LeadCase {
    int Values;
    const char *Count;
};

class AnalysisLead : public AnalysisTab, public ::testing::WithParamInterface<LeadCase> {};

// With a lead of 3, ten values leave 10−3 = 7 and five leave 2; four leave a single value, shown
// as "—"; three values, no more than the lead, are all kept.
TEST_P(AnalysisLead, StepWindowLeadDropsLeadingValues)
{
    QVector<double> pv;
    for (int i = 0; i < GetParam().Values; ++i) pv.append(10 + i);
    Add("A.PV", pv);
    host.CurrentTag = "A";
    host.StepWindowOn = true;
    host.StepWindowLead = 3;
    Tab().Refresh();
    EXPECT_EQ(Count(Tab().PVGrid), QString::fromUtf8(GetParam().Count));
}

INSTANTIATE_TEST_SUITE_P(Leads, AnalysisLead,
                         ::testing::Values(LeadCase{3, "3"}, LeadCase{4, "—"}, LeadCase{5, "2"}, LeadCase{10, "7"}));

TEST_F(AnalysisTab, UntickingShowSVHidesTheOverlay)
{
    AddLoop("A", 60);
    host.CurrentTag = "A";
    Tab().Refresh();
    ASSERT_NE(Plottable(Tab().PVDensityChart, "SV"), nullptr);
    Tab().ShowSVCheck->setChecked(false);
    EXPECT_TRUE(Tab().SVPanel->isHidden());
    EXPECT_EQ(Plottable(Tab().PVDensityChart, "SV"), nullptr);
    EXPECT_EQ(Plottable(Tab().PVDensityChart, "SV (ср.)"), nullptr);
    EXPECT_EQ(Tab().SVMeanLine, nullptr);
    Tab().ShowSVCheck->setChecked(true);
    EXPECT_FALSE(Tab().SVPanel->isHidden());
    EXPECT_NE(Plottable(Tab().PVDensityChart, "SV (ср.)"), nullptr);
}

TEST_F(AnalysisTab, SignatureAndForcedRedraw)
{
    AddLoop("A", 20);
    host.CurrentTag = "A";
    // The signature is the overview signature plus the analysis fields and one "|D<name>:<count>"
    // per series of the object.
    EXPECT_EQ(Tab().StateSignature(),
              host.Overview->StateSignature() + "|AA|M0|V0|SV1|DA.PV:20|DA.SV:20|DA.MV:20");
    Tab().Refresh();
    // The hand-set text survives the second Refresh because the signature has not changed.
    Tab().TitleLabel->setText("x");
    Tab().Refresh();
    EXPECT_EQ(Tab().TitleLabel->text(), QStringLiteral("x"));   // skipped
    // A forced redraw runs despite the equal signature, and Refresh clears the flag.
    host.AnalysisForceRedraw = true;
    Tab().Refresh();
    EXPECT_EQ(Tab().TitleLabel->text(), QStringLiteral("A"));
    EXPECT_FALSE(host.AnalysisForceRedraw);
}

struct LargeCase {
    int Points;
    bool Running;
    bool Warns;
};

class AnalysisLargeData : public AnalysisTab, public ::testing::WithParamInterface<LargeCase> {};

TEST_P(AnalysisLargeData, WarningThreshold)
{
    const LargeCase &c = GetParam();
    // A huge window puts every point in range, so the count equals c.Points.
    host.AppConfig.WindowSize = 1000000;
    QVector<double> v(c.Points, 1.0);
    host.AddSeries("A.PV", Times(c.Points), v);
    host.SelectedVars = {"A.PV"};
    host.Running = c.Running;
    Tab().Refresh();
    EXPECT_EQ(Tab().CountPointsInRange(), c.Points);
    EXPECT_EQ(Tab().WarningPanel->isHidden(), !c.Warns);
    EXPECT_EQ(Tab().SingleBox->isHidden(), c.Warns);
    if (c.Warns) {
        EXPECT_EQ(Tab().WarningLabel->text(),
                  QString("Выбрано %1 точек — расчёт гистограмм и Q-Q займёт время.\nСузьте интервал или постройте графики как есть.")
                      .arg(c.Points));
    }
}

// The warning appears above 70000 points, and not at all while Running, even at 80000.
INSTANTIATE_TEST_SUITE_P(Thresholds, AnalysisLargeData,
                         ::testing::Values(LargeCase{70000, false, false}, LargeCase{70001, false, true},
                                           LargeCase{80000, true, false}));

TEST_F(AnalysisTab, BuildAnywayHoldsUntilTheIntervalChanges)
{
    host.AppConfig.WindowSize = 1000000;
    const TLoopData d = MakeLoop(70001, kStart);
    host.AddSeries("A.PV", d.Times, d.PV);
    host.SelectedVars = {"A.PV"};
    Tab().Refresh();
    ASSERT_FALSE(Tab().WarningPanel->isHidden());
    Tab().BuildAnywayButton->click();
    EXPECT_TRUE(Tab().WarningPanel->isHidden());
    EXPECT_FALSE(Tab().SingleBox->isHidden());
    EXPECT_EQ(Count(Tab().PVGrid), QStringLiteral("70001"));
    EXPECT_FALSE(host.AnalysisForceRedraw);

    // One more second of data changes the count but not the interval, so the earlier build-anyway
    // choice still holds.
    host.Series[0].Times.append(d.Times.last() + 1.0 / 86400);   // new samples, same key: no question
    host.Series[0].Values.append(50);
    host.Series[0].Count++;
    Tab().Refresh();
    EXPECT_TRUE(Tab().WarningPanel->isHidden());
    EXPECT_EQ(Count(Tab().PVGrid), QStringLiteral("70002"));

    // A different interval brings the warning back.
    host.ActiveInterval.Active = true;   // another interval: asked again
    host.ActiveInterval.StartTime = d.Times[0];
    host.ActiveInterval.EndTime = d.Times.last();
    Tab().Refresh();
    EXPECT_FALSE(Tab().WarningPanel->isHidden());
}

TEST_F(AnalysisTab, GeneralViewRowsPerRole)
{
    AddLoop("A", 40);
    Add("B.PV", {5, 6, 7, 8, 9});   // no SV: no error row, no SV mean
    Add("C.PV", {1, 2, 0, 3});      // fewer than 4 non-zero values: no row
    host.SelectedVars = {"A.PV", "A.MV", "B.PV", "C.PV"};
    host.GeneralMode = true;
    Tab().Refresh();
    EXPECT_FALSE(Tab().SeriesCombo->isHidden());
    EXPECT_FALSE(Tab().GeneralBox->isHidden());
    auto captions = [this] {
        QStringList r;
        for (QLabel *l : Rows<QLabel>("caption")) r << l->text();
        return r;
    };
    // SeriesCombo item 0 lists MV rows, item 1 PV rows and item 2 error rows.
    EXPECT_EQ(captions(), QStringList{"A.MV"});   // item 0: MV

    Tab().SeriesCombo->setCurrentIndex(1);
    EXPECT_EQ(captions(), (QStringList{"A.PV", "B.PV"}));
    QList<QCustomPlot *> density = Rows<QCustomPlot>("density");
    ASSERT_EQ(density.size(), 2);
    EXPECT_EQ(density[0]->xAxis->label(), QStringLiteral("A."));   // the caption's first two characters
    EXPECT_EQ(density[0]->itemCount(), 1);   // the SV mean line of A
    EXPECT_EQ(density[1]->itemCount(), 0);
    EXPECT_NE(Plottable(density[0], "SV"), nullptr);
    EXPECT_EQ(Rows<QFrame>("svpanel").size(), 1);
    EXPECT_EQ(Rows<QCustomPlot>("qq")[1]->plottableCount(), 2);
    // Each row is 22 for its caption plus 260 for its charts, plus 10: 574 for two rows.
    EXPECT_EQ(Tab().GeneralContent->height(), 10 + 2 * (22 + 260));

    Tab().ShowSVCheck->setChecked(false);   // bars stay, line and SV panel hide
    density = Rows<QCustomPlot>("density");
    EXPECT_FALSE(density[0]->item(0)->visible());
    EXPECT_NE(Plottable(density[0], "SV"), nullptr);
    EXPECT_TRUE(Rows<QFrame>("svpanel")[0]->isHidden());

    Tab().SeriesCombo->setCurrentIndex(2);
    EXPECT_EQ(captions(), QStringList{"A Ошибка (PV−SV)"});
}

// Every histogram of the tab, single and general view, on the loop of the screenshots: the
// value axis ends above the highest bar and above every line, the SV mean line included.
TEST_F(AnalysisTab, EveryHistogramHoldsItsHighestBar)
{
    // The same hour-long loop that the screenshots use.
    const TLoopData d = MakeLoop(3600, kStart, 1.0, {50, 62, 56, 68, 58, 52}, 600, 1.0);
    host.AddSeries("TIC1.PV", d.Times, d.PV);
    host.AddSeries("TIC1.SV", d.Times, d.SV);
    host.AddSeries("TIC1.MV", d.Times, d.MV);
    host.AppConfig.WindowSize = 60;
    host.AppConfig.WindowUnit = QStringLiteral("минут");
    host.SelectedVars = {"TIC1.PV", "TIC1.SV", "TIC1.MV"};
    host.CurrentTag = "TIC1";
    // For each chart, finds the highest bar and the highest point of any plottable, then checks
    // that the axis top leaves 5% above the bar and covers every point.
    auto check = [](QCustomPlot *AChart) {
        SCOPED_TRACE(AChart->objectName().toStdString() + " " + AChart->xAxis->label().toStdString());
        double topBar = 0, top = 0;
        for (int i = 0; i < AChart->plottableCount(); ++i) {
            QCPAbstractPlottable *p = AChart->plottable(i);
            QCPPlottableInterface1D *data = p->interface1D();
            ASSERT_NE(data, nullptr);
            for (int k = 0; k < data->dataCount(); ++k) {
                top = std::max(top, data->dataMainValue(k));
                if (qobject_cast<QCPBars *>(p)) topBar = std::max(topBar, data->dataMainValue(k));
            }
        }
        // An ASSERT inside the lambda only returns from the lambda, so the loop goes on to the
        // next chart.
        ASSERT_GT(topBar, 0);
        EXPECT_GE(AChart->yAxis->range().upper, 1.05 * topBar);
        EXPECT_GE(AChart->yAxis->range().upper, top);
    };
    Tab().Refresh();
    for (QCustomPlot *c : {Tab().MVDensityChart, Tab().PVDensityChart, Tab().ErrDensityChart}) check(c);
    host.GeneralMode = true;
    // With only TIC1 selected, every combo item yields exactly one row.
    for (int item : {0, 1, 2}) {
        Tab().SeriesCombo->setCurrentIndex(item);
        Tab().Refresh();
        const QList<QCustomPlot *> density = Rows<QCustomPlot>("density");
        ASSERT_EQ(density.size(), 1);
        check(density[0]);
    }
}

TEST_F(AnalysisTab, EnlargeOneChartAtATime)
{
    AddLoop("A", 30);
    host.CurrentTag = "A";
    host.Show();
    Tab().Refresh();
    auto button = [](QCustomPlot *AChart) { return AChart->findChild<QPushButton *>("maximise"); };
    QPushButton *mv = button(Tab().MVDensityChart), *pv = button(Tab().PVQQChart);
    mv->click();
    EXPECT_EQ(Tab().MaximisedChart, Tab().MVDensityChart);
    // While enlarged, the chart is moved onto the sheet at y 40, spans its contents width and
    // keeps its button 24 px from the right edge.
    EXPECT_EQ(Tab().MVDensityChart->parentWidget(), host.AnalysisSheet);
    EXPECT_EQ(Tab().MVDensityChart->y(), 40);
    EXPECT_EQ(Tab().MVDensityChart->width(), host.AnalysisSheet->contentsRect().width());
    EXPECT_EQ(mv->text(), QStringLiteral("-"));
    EXPECT_EQ(mv->toolTip(), QStringLiteral("Свернуть обратно"));
    EXPECT_EQ(mv->x(), Tab().MVDensityChart->width() - 24);   // keeps to the right edge
    // While one chart is enlarged, another chart's button does nothing.
    pv->click();   // another chart is enlarged: nothing
    EXPECT_EQ(Tab().MaximisedChart, Tab().MVDensityChart);
    EXPECT_EQ(pv->text(), QStringLiteral("+"));
    mv->click();
    EXPECT_EQ(Tab().MaximisedChart, nullptr);
    EXPECT_EQ(Tab().MVDensityChart->parentWidget(), Tab().SingleContent);
    // Restored to its slot in SingleContent with the size checked in SingleViewChartsAndGrids.
    EXPECT_EQ(Tab().MVDensityChart->geometry(), QRect(8, 8, 350, 262));
    EXPECT_EQ(mv->text(), QStringLiteral("+"));
}

TEST_F(AnalysisTab, RebuildingTheGeneralViewDropsAnEnlargedRowChart)
{
    AddLoop("A", 40);
    host.SelectedVars = {"A.MV"};
    host.GeneralMode = true;
    Tab().Refresh();
    QCustomPlot *chart = Rows<QCustomPlot>("density").value(0);
    ASSERT_NE(chart, nullptr);
    chart->findChild<QPushButton *>("maximise")->click();
    ASSERT_EQ(Tab().MaximisedChart, chart);
    // Series[2] is A.MV; lowering its count changes the signature, which forces the general view
    // to rebuild, and the rebuild must let go of the enlarged chart and its saved parent.
    host.Series[2].Count--;
    Tab().Refresh();
    EXPECT_EQ(Tab().MaximisedChart, nullptr);
    EXPECT_EQ(Tab().SavedParent, nullptr);
    EXPECT_EQ(Rows<QCustomPlot>("density").size(), 1);
}

TEST_F(AnalysisTab, AFailingRedrawStaysInsideTheHandlers)
{
    AddLoop("A", 40);
    host.CurrentTag = "A";
    host.GeneralMode = true;
    host.SelectedVars = {"A.PV"};
    Tab().Refresh();
    // The hook throws from the overview signature that the analysis tab reads, so every handler
    // below meets the error.
    host.SignatureHook = [] { throw std::runtime_error("сбой"); };
    EXPECT_NO_THROW(Tab().SeriesCombo->setCurrentIndex(1));
    EXPECT_NO_THROW(Tab().ShowSVCheck->setChecked(false));
    // The SV panel still hides even though the redraw that follows fails.
    EXPECT_TRUE(Tab().SVPanel->isHidden());
    EXPECT_NO_THROW(Tab().BuildAnywayButton->click());
    host.SignatureHook = nullptr;
    Tab().Refresh();   // the forced redraw left pending by the failed one follows
    EXPECT_FALSE(host.AnalysisForceRedraw);
}

} // namespace
