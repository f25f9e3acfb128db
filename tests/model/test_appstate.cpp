/*
 * Tests TAppState as a view over fields owned elsewhere: unbound it answers empty values and drops
 * writes, and bound through Bind and BindFlags it reads and writes those fields directly.
 * GetSeries hands out a copy that later changes to the bound array don't reach. Also tests
 * TSeriesIndex, a name-to-index map that folds Latin case but not Cyrillic case and hands back its
 * names sorted.
 */
#include "model/uAppState.h"
#include <gtest/gtest.h>

TEST(AppState, UnboundStateAnswersEmptyAndIgnoresSets)
{
    TAppState s;
    EXPECT_TRUE(s.GetSeries().isEmpty());
    EXPECT_FALSE(s.DataLoaded());
    EXPECT_FALSE(s.StepWindowOn());
    EXPECT_FALSE(s.GetAnalysisForceRedraw());
    EXPECT_FALSE(s.GetSeparateCharts());
    EXPECT_FALSE(s.IsRunning());
    EXPECT_EQ(s.StepWindowLead(), 0);
    s.SetCurrentTag("TIC1");
    s.SetCurrentSeries("PV");
    s.SetSeparateCharts(true);
    s.SetAnalysisForceRedraw(true);
    EXPECT_TRUE(s.GetCurrentTag().isEmpty());
    EXPECT_TRUE(s.GetCurrentSeries().isEmpty());
    TActiveInterval iv;
    iv.Name = "keep";
    // An unbound state leaves the caller's struct as it was rather than clearing it.
    s.GetActiveInterval(iv);
    EXPECT_EQ(iv.Name, "keep");
    TAppConfig cfg;
    cfg.WindowSize = 7;
    s.GetAppConfig(cfg);
    EXPECT_EQ(cfg.WindowSize, 7);
}

// The fixture owns every field the state points at; s is declared last, so it is destroyed before
// those fields.
struct BoundState : ::testing::Test {
    TLoadedSeriesArray series;
    TActiveInterval interval;
    TAppConfig config;
    QStringList selected;
    bool loaded = false, stepOn = false, force = false, separate = false, running = false;
    QString tag, role;
    int lead = 0;
    TAppState s;
    void SetUp() override
    {
        // The argument order must match Bind's parameters; swapping two of the bools or the two
        // strings would still compile.
        s.Bind(&series, &interval, &config, &selected, &loaded, &tag, &role, &stepOn, &lead, &force);
        s.BindFlags(&separate, &running);
    }
};

TEST_F(BoundState, WritesThroughToTheWindowFields)
{
    s.SetCurrentTag("TIC1");
    s.SetCurrentSeries("MV");
    s.SetSeparateCharts(true);
    s.SetAnalysisForceRedraw(true);
    EXPECT_EQ(tag, "TIC1");
    EXPECT_EQ(role, "MV");
    EXPECT_TRUE(separate);
    EXPECT_TRUE(force);
    // Changed behind the state's back: the getters read the live fields, not a copy taken at Bind.
    loaded = running = stepOn = true;
    lead = 12;
    config.MaxPointsPerTag = 5;
    interval.Active = true;
    EXPECT_TRUE(s.DataLoaded());
    EXPECT_TRUE(s.IsRunning());
    EXPECT_TRUE(s.StepWindowOn());
    EXPECT_EQ(s.StepWindowLead(), 12);
    TAppConfig c;
    s.GetAppConfig(c);
    EXPECT_EQ(c.MaxPointsPerTag, 5);
    TActiveInterval i;
    s.GetActiveInterval(i);
    EXPECT_TRUE(i.Active);
    EXPECT_EQ(s.SelectedVars, &selected);
}

TEST_F(BoundState, HeldSeriesStayValidWhileTheWindowChangesThem)
{
    TLoadedSeries a;
    a.Name = "TIC1.PV";
    a.Times = {1, 2, 3};
    a.Values = {10, 20, 30};
    a.Count = 3;
    series.append(a);
    // A copy: changing and then clearing series afterwards must not reach it.
    const TLoadedSeriesArray held = s.GetSeries();
    series[0].Values[0] = 99;    // the intake changes a sample
    series[0].Values.append(40);
    series.clear();              // a project command empties everything
    ASSERT_EQ(held.size(), 1);
    EXPECT_EQ(held[0].Values[0], 10);
    EXPECT_EQ(held[0].Count, 3);
}

TEST(SeriesIndex, LatinCaseRuleAndRebuild)
{
    TSeriesIndex idx;
    EXPECT_TRUE(idx.Add("TIC1.PV", 0));
    EXPECT_FALSE(idx.Add("tic1.pv", 1));   // same name by the Latin rule
    EXPECT_TRUE(idx.Add(QString::fromUtf8("Насос.PV"), 1));
    EXPECT_TRUE(idx.Add(QString::fromUtf8("НАСОС.PV"), 2));   // Cyrillic case counts
    EXPECT_EQ(idx.IndexOf("Tic1.Pv"), 0);
    EXPECT_EQ(idx.IndexOf(QString::fromUtf8("НАСОС.PV")), 2);
    EXPECT_EQ(idx.IndexOf("absent"), -1);
    EXPECT_EQ(idx.Count(), 3);
    idx.Clear();
    EXPECT_EQ(idx.Count(), 0);
    EXPECT_TRUE(idx.Add("TIC1.PV", 0));
    EXPECT_EQ(idx.IndexOf("TIC1.PV"), 0);
}

TEST(SeriesIndex, NamesAreSorted)
{
    TSeriesIndex idx;
    idx.Add("b.SV", 0);
    idx.Add("A.PV", 1);
    idx.Add("c.MV", 2);
    // Names come back sorted, not in the order added: b, A, c went in and A, b, c come out.
    EXPECT_EQ(idx.Names(), QStringList({"A.PV", "b.SV", "c.MV"}));
}
