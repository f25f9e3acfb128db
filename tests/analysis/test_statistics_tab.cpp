// The "Статистика" tab in its host: metric cards, basic statistics, the general view.
#include "analysis/uPIDMetrics.h"
#include "analysis/uStatisticsController.h"
#include "model/uFragmentData.h"
#include "model/uTextUtils.h"
#include "tab_fixtures.h"
#include "tabs_host.h"
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <gtest/gtest.h>

namespace {

// Every loop the tests build starts at this instant, so sample times are the same from run to run
// and can be indexed directly, as the interval tests do with Times[10] and Times[250].
const TDateTime kStart = EncodeDateTime(2024, 3, 5, 8, 0, 0);

class StatisticsTab : public ::testing::Test {
protected:
    // Numbers on the cards must show a comma as the decimal separator; FormatFloat in the
    // expectations uses the same setting, so both sides of each comparison agree.
    void SetUp() override { SetScreenDecimalSeparator(QLatin1Char(',')); }
    // Clearing the separator after each test keeps the comma from reaching other suites that
    // format numbers.
    void TearDown() override { SetScreenDecimalSeparator(QChar()); }

    TStatisticsController &Tab() { return *host.Statistics; }
    // The key must be one the tab built a card for, because the label found is used without a
    // check.
    QString Metric(const char *AKey) { return Tab().MetricLabels.value(AKey)->text(); }
    QString Basic(const char *AKey) { return Tab().BasicLabels.value(AKey)->text(); }
    // Builds a loop long enough for the longest of the three counts, then cuts each series to its
    // own count, so PV and SV can differ in length (150 against 140 below). MV is added only when
    // AMV is above zero.
    void AddLoop(const QString &AObj, int APV, int ASV, int AMV = 0, int AHold = 300)
    {
        const TLoopData d = MakeLoop(std::max({APV, ASV, AMV}), kStart, 1.0, {50, 60, 55, 65}, AHold);
        host.AddSeries(AObj + ".PV", d.Times.mid(0, APV), d.PV.mid(0, APV));
        host.AddSeries(AObj + ".SV", d.Times.mid(0, ASV), d.SV.mid(0, ASV));
        if (AMV > 0) host.AddSeries(AObj + ".MV", d.Times.mid(0, AMV), d.MV.mid(0, AMV));
    }
    // Block captions and their first value of the general view, in order.
    QStringList Blocks()
    {
        QStringList r;
        for (QObject *o : Tab().GeneralPanel->children()) {
            if (auto *l = qobject_cast<QLabel *>(o)) r << l->text();
            if (auto *w = qobject_cast<QWidget *>(o); w && w->objectName() == "block") {
                QList<QLabel *> values = w->findChildren<QLabel *>("value");
                r << (values.isEmpty() ? QString() : values.first()->text());
            }
        }
        return r;
    }
    // Half-open range: Slice(v, 40, 140) gives the 100 values at indexes 40..139.
    static QVector<double> Slice(const QVector<double> &A, int AFrom, int ATo) { return A.mid(AFrom, ATo - AFrom); }

    // gtest builds a new fixture for each test, so each test starts with an empty host.
    TTabsHost host;
};

TEST_F(StatisticsTab, BuiltControlsAndStartState)
{
    // Fifteen metric cards and eight basic cards; with no data a metric card shows a dash and the
    // period caption is empty.
    EXPECT_EQ(Tab().MetricLabels.size(), 15);
    EXPECT_EQ(Tab().BasicLabels.size(), 8);
    EXPECT_EQ(host.CurrentSeries, QStringLiteral("PV"));
    EXPECT_EQ(Metric("psi"), QStringLiteral("—"));
    EXPECT_TRUE(Tab().PeriodLabel->text().isEmpty());
    EXPECT_EQ(Tab().AggCombo->count(), 2);
    EXPECT_EQ(Tab().AggCombo->itemText(1), QStringLiteral("Худшие за период"));
    EXPECT_EQ(Tab().MetricsPanel->height(), 308);
    // The content height is the sum of the stacked panels, with 308 being the metrics panel
    // checked just above.
    EXPECT_EQ(Tab().ContentPanel->size(), QSize(1078, 208 + 36 + 34 + 308));
    EXPECT_EQ(Tab().ScrollBox->widget(), Tab().ContentPanel);
    // The aggregation choice keeps to the right edge of the footer.
    EXPECT_EQ(Tab().AggCombo->x(), Tab().FooterPanel->width() - 320);
}

TEST_F(StatisticsTab, MetricsPairByIndexOverTheWindowAndBasicsUseTheirOwnWindow)
{
    // PV has 150 samples and SV has 140. Metrics pair PV and SV by index, so only the first 140
    // can be used, and the 100-value window covers indexes 40..139. The basic cards look at PV
    // alone, so their window is the last 100 of 150, indexes 50..149.
    AddLoop("A", 150, 140);
    host.CurrentTag = "A";
    Tab().Refresh();
    EXPECT_EQ(Tab().PeriodLabel->text(), QStringLiteral("Период: окно 100 значений"));
    const TLoadedSeries &pv = host.Series[0], &sv = host.Series[1];
    TPIDMetrics M;
    CalcPIDMetrics(M, Slice(pv.Times, 40, 140), Slice(pv.Values, 40, 140), Slice(sv.Values, 40, 140), {}, 100, 0,
                   amAverage);
    EXPECT_EQ(Metric("sigma"), FormatFloat("0.###", M.Sigma));
    EXPECT_EQ(Metric("maxerr"), FormatFloat("0.###", M.MaxAbsErr));
    EXPECT_EQ(Metric("cross"), QString::number(M.Crossings));
    EXPECT_EQ(Metric("steps"), QString::number(M.StepCount));
    // The MV-travel card shows a dash because AddLoop added no MV series here.
    EXPECT_EQ(Metric("mvtrav"), QStringLiteral("—"));   // no MV

    const TSeriesStatistic st = ComputeSeriesStatistic(Slice(pv.Values, 50, 150), QString());
    EXPECT_EQ(Basic("count"), QStringLiteral("100"));
    EXPECT_EQ(Basic("min"), FormatFloat("0.###", st.Min));
    EXPECT_EQ(Basic("range"), FormatFloat("0.###", st.Max - st.Min));
    EXPECT_EQ(Basic("median"), FormatFloat("0.###", st.Median));
    // The "var" card shows the coefficient of variation, not the variance.
    EXPECT_EQ(Basic("var"), FormatFloat("0.###", st.CV));
    EXPECT_TRUE(Basic("mean").contains(QLatin1Char(',')));   // the screen's separator
    // The role button of the shown series is drawn bold; PV is the start role.
    EXPECT_TRUE(Tab().PVButton->font().bold());
    EXPECT_FALSE(Tab().SVButton->font().bold());
}

TEST_F(StatisticsTab, TransientCardsWithStepsAndWorstAggregation)
{
    // The window is larger than the 1200 samples, so the metrics cover the whole series from index
    // 0.
    host.AppConfig.WindowSize = 5000;
    AddLoop("A", 1200, 1200, 1200);
    host.CurrentTag = "A";
    Tab().Refresh();
    const TLoadedSeries &pv = host.Series[0], &sv = host.Series[1], &mv = host.Series[2];
    TPIDMetrics avg, worst;
    CalcPIDMetrics(avg, pv.Times, pv.Values, sv.Values, mv.Values, 1200, 0, amAverage);
    CalcPIDMetrics(worst, pv.Times, pv.Values, sv.Values, mv.Values, 1200, 0, amWorst);
    // Rise time, overshoot and settle time exist only when steps were found; without them the card
    // checks below would compare dashes.
    ASSERT_TRUE(avg.HasSteps);
    EXPECT_EQ(Metric("tp"), FormatFloat("0.##", avg.RiseTime));
    EXPECT_EQ(Metric("over"), FormatFloat("0.#", avg.Overshoot));
    EXPECT_EQ(Metric("settle"), FormatFloat("0.##", avg.SettleTime));
    EXPECT_EQ(Metric("mvtrav"), avg.MVWearValid ? FormatFloat("0.##", avg.MVWear) : QStringLiteral("—"));
    EXPECT_EQ(Metric("iae"), avg.IntegralsValid ? FormatFloat("0.##", avg.IAE) : QStringLiteral("—"));

    // While the general view is on, moving the combo to "worst" leaves the cards at the average
    // values.
    host.GeneralMode = true;   // in the general view the combo changes nothing
    Tab().AggCombo->setCurrentIndex(1);
    EXPECT_EQ(Metric("over"), FormatFloat("0.#", avg.Overshoot));
    host.GeneralMode = false;
    // The combo is still at index 1, so calling the handler directly after leaving the general
    // view picks it up and switches the transient cards to worst-case values.
    Tab().AggComboChange();
    EXPECT_EQ(Metric("over"), FormatFloat("0.#", worst.Overshoot));
    EXPECT_EQ(Metric("tp"), FormatFloat("0.##", worst.RiseTime));
}

struct LeadCase {
    int Samples;
    int Lead;
    // Index in the series where the metrics start, or -1 when too few samples remain for any
    // metrics.
    int ExpectedStart;   // -1: no metrics at all
};

// Reuses the StatisticsTab fixture, with one LeadCase per run.
class StatisticsLead : public StatisticsTab, public ::testing::WithParamInterface<LeadCase> {};

TEST_P(StatisticsLead, StepWindowLeadBecomesTheStartIndex)
{
    const LeadCase &c = GetParam();
    AddLoop("A", c.Samples, c.Samples);
    host.CurrentTag = "A";
    host.StepWindowOn = true;
    host.StepWindowLead = c.Lead;
    Tab().Refresh();
    // With one sample every metric card shows a dash, whatever the lead.
    if (c.ExpectedStart < 0) {
        EXPECT_EQ(Metric("sigma"), QStringLiteral("—"));
        EXPECT_EQ(Metric("cross"), QStringLiteral("—"));
        return;
    }
    const TLoadedSeries &pv = host.Series[0], &sv = host.Series[1];
    TPIDMetrics M;
    // Metrics are computed over the whole series from the expected start. In the cases given, the
    // start equals the lead capped at two samples before the end: 20 samples with lead 19 start at
    // 18, and 6 samples with lead 5 start at 4.
    CalcPIDMetrics(M, pv.Times, pv.Values, sv.Values, {}, c.Samples, c.ExpectedStart, amAverage);
    EXPECT_EQ(Metric("sigma"), FormatFloat("0.###", M.Sigma));
    EXPECT_EQ(Metric("maxerr"), FormatFloat("0.###", M.MaxAbsErr));
    // The basic cards drop the lead when fewer values than the lead would be left.
    const int dropped = c.Lead < c.Samples ? c.Lead : 0;
    EXPECT_EQ(Basic("count"), QString::number(c.Samples - dropped));
}

// Cases cover a lead below the cap, a lead at the cap, a lead past the cap, and too few samples.
INSTANTIATE_TEST_SUITE_P(Leads, StatisticsLead,
                         ::testing::Values(LeadCase{6, 5, 4}, LeadCase{20, 5, 5}, LeadCase{20, 18, 18},
                                           LeadCase{20, 19, 18}, LeadCase{1, 5, -1}));

TEST_F(StatisticsTab, ShownObjectAndMissingSeries)
{
    // A one-point series whose name has no full stop; the automatic choice must pass over it.
    host.AddSeries("Solo", {kStart}, {1});
    AddLoop("B", 30, 30);
    Tab().Refresh();   // nothing ticked, no tag: the first series with a full stop
    EXPECT_EQ(Tab().CurrentObjectName(), QStringLiteral("B"));
    EXPECT_NE(Metric("sigma"), QStringLiteral("—"));
    EXPECT_EQ(Basic("count"), QStringLiteral("30"));

    host.SelectedVars = {"Solo"};   // a ticked entry without a full stop counts whole
    EXPECT_EQ(Tab().CurrentObjectName(), QStringLiteral("Solo"));
    // UpdateView is called directly, so the redraw does not depend on Refresh's signature check.
    Tab().UpdateView();
    EXPECT_EQ(Metric("sigma"), QStringLiteral("нет PV/SV"));
    // "Solo" has no PV or SV child series, so the metrics report "no PV/SV" and the basic cards
    // "no series".
    EXPECT_EQ(Basic("count"), QStringLiteral("нет серии"));

    host.SelectedVars.clear();
    host.CurrentTag = "B.PV";   // a variable node: used unchanged, so no PV/SV
    Tab().UpdateView();
    EXPECT_EQ(Metric("sigma"), QStringLiteral("нет PV/SV"));
}

TEST_F(StatisticsTab, RoleButtonsAndInterval)
{
    AddLoop("A", 30, 30, 30);
    host.CurrentTag = "A";
    host.ActiveInterval.Active = true;
    // The interval runs from the time of index 10 to that of index 19 inclusive, giving the 10
    // values checked below.
    host.ActiveInterval.StartTime = host.Series[0].Times[10];
    host.ActiveInterval.EndTime = host.Series[0].Times[19];
    Tab().Refresh();
    EXPECT_EQ(Tab().PeriodLabel->text(), QStringLiteral("Период: выделенный интервал"));
    EXPECT_EQ(Basic("count"), QStringLiteral("10"));
    // Clicking MV changes the host's current role and the bold button. The basic cards then read
    // Series[2], which is MV because AddLoop adds PV, SV and MV in that order.
    Tab().MVButton->click();
    EXPECT_EQ(host.CurrentSeries, QStringLiteral("MV"));
    EXPECT_TRUE(Tab().MVButton->font().bold());
    EXPECT_FALSE(Tab().PVButton->font().bold());
    const TSeriesStatistic st = ComputeSeriesStatistic(Slice(host.Series[2].Values, 10, 20), QString());
    EXPECT_EQ(Basic("mean"), FormatFloat("0.###", st.Mean));
}

// The metrics read the chosen stretch in place when its samples lie together and gather
// them otherwise (times out of order); either way they are those of the gathered samples.
TEST_F(StatisticsTab, MetricsOfAnIntervalInPlaceOrGathered)
{
    AddLoop("A", 900, 900, 900);
    host.CurrentTag = "A";
    // A window of 800 out of 900 samples means indexes 100..899 are candidates.
    host.AppConfig.WindowSize = 800;
    // Keeps the window's indexes whose PV time lies in the interval, taking SV and MV at the same
    // indexes, and returns how many were kept. Only PV times decide, which matters once PV times
    // are swapped.
    auto gathered = [&](TPIDMetrics &M) {
        QVector<double> t, p, s, m;
        const TLoadedSeries &pv = host.Series[0];
        for (int i = 100; i < 900; ++i) {
            if (host.ActiveInterval.Active &&
                !(host.ActiveInterval.StartTime <= pv.Times[i] && pv.Times[i] <= host.ActiveInterval.EndTime))
                continue;
            t << pv.Times[i];
            p << pv.Values[i];
            s << host.Series[1].Values[i];
            m << host.Series[2].Values[i];
        }
        CalcPIDMetrics(M, t, p, s, m, int(t.size()), 0, amAverage);
        return t.size();
    };
    auto expectCards = [&](const TPIDMetrics &M) {
        EXPECT_EQ(Metric("sigma"), FormatFloat("0.###", M.Sigma));
        EXPECT_EQ(Metric("maxerr"), FormatFloat("0.###", M.MaxAbsErr));
        EXPECT_EQ(Metric("iae"), M.IntegralsValid ? FormatFloat("0.##", M.IAE) : QStringLiteral("—"));
        EXPECT_EQ(Metric("steps"), QString::number(M.StepCount));
        EXPECT_EQ(Metric("tp"), M.HasSteps ? FormatFloat("0.##", M.RiseTime) : QStringLiteral("—"));
        EXPECT_EQ(Metric("steady2"), M.Steady2Valid ? FormatFloat("0.#", M.Steady2) : QStringLiteral("—"));
        EXPECT_EQ(Metric("cross"), QString::number(M.Crossings));
        // MV travel is compared without a validity check, because this loop always has MV.
        EXPECT_EQ(Metric("mvtrav"), FormatFloat("0.##", M.MVWear));
        // The basic cards of PV take the same samples.
        QVector<double> values;
        const TLoadedSeries &pv = host.Series[0];
        // The interval is already active when the card checks run, so the filter needs no Active
        // test.
        for (int i = 100; i < 900; ++i)
            if (host.ActiveInterval.StartTime <= pv.Times[i] && pv.Times[i] <= host.ActiveInterval.EndTime)
                values << pv.Values[i];
        const TSeriesStatistic st = ComputeSeriesStatistic(values, QString());
        EXPECT_EQ(Basic("count"), QString::number(values.size()));
        EXPECT_EQ(Basic("mean"), FormatFloat("0.###", st.Mean));
        EXPECT_EQ(Basic("median"), FormatFloat("0.###", st.Median));
        EXPECT_EQ(Basic("stddev"), FormatFloat("0.###", st.StdDev));
    };
    host.ActiveInterval.Active = true;
    host.ActiveInterval.StartTime = host.Series[0].Times[250];
    host.ActiveInterval.EndTime = host.Series[0].Times[700];
    TPIDMetrics inPlace;
    // Indexes 250..700 inclusive: 700 − 250 + 1 = 451 samples.
    EXPECT_EQ(gathered(inPlace), 451);
    Tab().UpdateView();
    expectCards(inPlace);

    // Two PV times swapped, one out of the interval and one into it: the samples kept are no
    // longer one run of indexes.
    std::swap(host.Series[0].Times[300], host.Series[0].Times[710]);
    TPIDMetrics apart;
    EXPECT_EQ(gathered(apart), 451);   // 250..299, 301..700 and 710
    Tab().UpdateView();
    expectCards(apart);
}

TEST_F(StatisticsTab, SignatureAndRedrawSkip)
{
    AddLoop("A", 10, 10);
    host.CurrentTag = "A";
    const QString ov = host.Overview->StateSignature();
    // With nothing ticked, the tab adds the current tag's PV and SV, with their counts, to the
    // overview's signature.
    EXPECT_EQ(Tab().StateSignature(), ov + "|SPV|M0|DA.PV:10|DA.SV:10");
    host.SelectedVars = {"A.PV"};
    // Once a series is ticked, its entry leaves the tab's part of the signature; the next check
    // shows the overview's part then carries it.
    EXPECT_EQ(Tab().StateSignature(), host.Overview->StateSignature() + "|SPV|M0");
    Tab().Refresh();
    EXPECT_EQ(host.State.StatisticsSignature, Tab().StateSignature());
    // Overwriting a card marks whether the next Refresh redrew it.
    Tab().MetricLabels.value("sigma")->setText("x");
    Tab().Refresh();   // unchanged: nothing redrawn
    EXPECT_EQ(Metric("sigma"), QStringLiteral("x"));
    // Changing a ticked series' count changes the overview's signature, so Refresh redraws.
    host.Series[0].Count--;   // a ticked series changed: the overview part changes
    Tab().Refresh();
    EXPECT_NE(Metric("sigma"), QStringLiteral("x"));
    // Without loaded data, Refresh leaves the cards alone even when the stored signature has been
    // cleared.
    host.DataLoaded = false;
    host.State.StatisticsSignature.clear();
    Tab().MetricLabels.value("sigma")->setText("y");
    Tab().Refresh();
    EXPECT_EQ(Metric("sigma"), QStringLiteral("y"));
}

TEST_F(StatisticsTab, GeneralViewBlocksOfTheChosenRole)
{
    AddLoop("A", 30, 30);
    // A lower-case role suffix still counts as SV.
    host.AddSeries("B.sv", host.Series[1].Times, host.Series[1].Values);
    host.AddSeries("C.SV", {}, {});
    // C.SV has no points, so its block reads "no data".
    host.SelectedVars = {"A.PV", "A.SV", "B.sv", "C.SV"};
    host.GeneralMode = true;
    host.CurrentSeries = "SV";
    Tab().UpdateView();
    EXPECT_TRUE(Tab().MetricsPanel->isHidden());
    EXPECT_FALSE(Tab().GeneralPanel->isHidden());
    // Blocks follow the tick order, and only series with the chosen role appear.
    EXPECT_EQ(Blocks(), (QStringList{"A.SV", "30", "B.sv", "30", "C.SV", "нет данных"}));
    // Each of the three blocks adds 90 to the content height.
    EXPECT_EQ(Tab().ContentPanel->height(), 6 + 3 * 90 + 6 + 36 + 34);

    Tab().PVButton->click();
    EXPECT_EQ(Blocks(), (QStringList{"A.PV", "30"}));
}

TEST_F(StatisticsTab, GeneralViewFallsBackToTheCurrentTag)
{
    AddLoop("A", 30, 30);
    host.GeneralMode = true;
    // With nothing ticked, the general view uses the current tag, and "a" still finds object A.
    host.CurrentTag = "a";
    Tab().Refresh();
    EXPECT_EQ(Blocks(), (QStringList{"A.PV", "30"}));
    host.CurrentTag.clear();
    Tab().UpdateView();
    // With no ticks and no tag there is nothing to show.
    EXPECT_TRUE(Blocks().isEmpty());
}

} // namespace
