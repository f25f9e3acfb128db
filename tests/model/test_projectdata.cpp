/*
 * Tests TProjectData's defaults, its name lookups and deletions, intervals and Clear, and the
 * rules for new names. Lookups fold Latin case only and take the first match, while deletions
 * remove the last match. SetExtra updates an extra of the same name or appends one, tag names are
 * cut to 255 UTF-8 bytes, and names holding a file separator are refused.
 */
#include "model/uProjectData.h"
#include <gtest/gtest.h>

TEST(ProjectModel, DefaultsOfANewProject)
{
    TProjectData p;
    EXPECT_EQ(p.OPCParams.Protocol, protoDA);
    EXPECT_EQ(p.OPCParams.Host, "localhost");
    EXPECT_EQ(p.OPCParams.Port, 4840);
    EXPECT_EQ(p.OPCParams.PollInterval, 1000);
    EXPECT_EQ(p.OPCParams.Timeout, 10);
    EXPECT_TRUE(p.OPCParams.User.isEmpty());
    EXPECT_EQ(p.Config.WindowSize, 100);
    EXPECT_EQ(p.Config.WindowUnit, QString::fromUtf8("значений"));
    EXPECT_EQ(p.Config.ChartRefreshMs, 500);
    EXPECT_EQ(p.Config.MaxPointsPerTag, 20000);
    // CurrentProject is not null once a project exists.
    ASSERT_NE(CurrentProject, nullptr);
}

TEST(ProjectModel, FindFirstDeleteLastWithLatinCaseRule)
{
    TProjectData p;
    TInstallation *a = p.NewInstallation("A");
    TInstallation *b = p.NewInstallation("a");
    p.NewInstallation(QString::fromUtf8("Котёл"));
    EXPECT_EQ(p.FindInstallation("A"), a);
    // Cyrillic case is not folded, so the upper-case spelling finds nothing.
    EXPECT_EQ(p.FindInstallation(QString::fromUtf8("КОТЁЛ")), nullptr);
    EXPECT_NE(p.FindInstallation(QString::fromUtf8("Котёл")), nullptr);
    // Two names match A; the later one, b, goes and a stays first.
    p.DeleteInstallation("A");
    ASSERT_EQ(p.Installations.size(), 2u);
    EXPECT_EQ(p.Installations[0].get(), a);
    (void)b;
    // Now only a matches, so it goes too; a name with no match changes nothing.
    p.DeleteInstallation("A");
    ASSERT_EQ(p.Installations.size(), 1u);
    p.DeleteInstallation("none");
    EXPECT_EQ(p.Installations.size(), 1u);

    TInstallation *i = p.NewInstallation("I");
    TTagConfig *t1 = i->AddTagConfig("TIC1");
    i->AddTagConfig("tic1");
    EXPECT_EQ(i->FindTagConfig("Tic1"), t1);
    i->DeleteTagConfig("TIC1");
    ASSERT_EQ(i->TagConfigs.size(), 1u);
    EXPECT_EQ(i->TagConfigs[0].get(), t1);
}

TEST(ProjectModel, LocateTagTakesTheEarlierInstallation)
{
    TProjectData p;
    p.NewInstallation("one")->AddTagConfig("X");
    TInstallation *two = p.NewInstallation("two");
    TTagConfig *inTwo = two->AddTagConfig("T");
    p.NewInstallation("three")->AddTagConfig("T");
    TInstallation *where = nullptr;
    // Installations are searched in order, two before three, and t finds T by the Latin rule.
    EXPECT_EQ(p.LocateTag("t", &where), inTwo);
    EXPECT_EQ(where, two);
    EXPECT_EQ(p.LocateTag("absent", &where), nullptr);
    // A miss also resets the out parameter to null.
    EXPECT_EQ(where, nullptr);
}

TEST(ProjectModel, SetExtraUpdatesOrAppends)
{
    TTagConfig t("T");
    t.SetExtra("KP", "ns=2;s=kp");
    // Same name by the Latin rule: the item is replaced and the first spelling, KP, is kept.
    TTagExtraVar *e = t.SetExtra("kp", "ns=2;s=kp2");
    ASSERT_EQ(t.Extras.size(), 1u);
    EXPECT_EQ(e->Name, "KP");
    EXPECT_EQ(e->OpcItem, "ns=2;s=kp2");
    t.SetExtra("Mod", "");
    EXPECT_EQ(t.Extras.size(), 2u);
    EXPECT_EQ(t.FindExtra("MOD")->OpcItem, "");
}

TEST(ProjectModel, IntervalsAndClear)
{
    TProjectData p;
    p.AddInterval("a", 1, 2);
    p.AddInterval("b", 3, 4);
    // Indexes -1 and 2 are outside the two intervals and are ignored.
    p.DeleteInterval(-1);
    p.DeleteInterval(2);
    EXPECT_EQ(p.Intervals.size(), 2u);
    p.DeleteInterval(0);
    ASSERT_EQ(p.Intervals.size(), 1u);
    EXPECT_EQ(p.Intervals[0]->Name, "b");

    p.OPCParams.Host = "plc7";
    p.NewInstallation("x");
    p.ActiveOPCItems << "ns=2;s=a";
    p.Clear();
    // Clear keeps the connection settings and empties the project's content.
    EXPECT_EQ(p.OPCParams.Host, "plc7");
    EXPECT_TRUE(p.Installations.empty());
    EXPECT_TRUE(p.Intervals.empty());
    EXPECT_TRUE(p.ActiveOPCItems.isEmpty());
}

TEST(ProjectModel, LongTagNamesAreCut)
{
    TInstallation i("I");
    const QString longName(300, 'n');
    TTagConfig *t = i.AddTagConfig(longName);
    // A 300-character name is cut to 255 bytes of UTF-8, so lookups must use the cut name.
    EXPECT_EQ(t->Variable->name().toUtf8().size(), 255);
    EXPECT_EQ(i.FindTagConfig(longName), nullptr);
    EXPECT_EQ(i.FindTagConfig(QString(255, 'n')), t);
}

// "|" and "=" split the binding lines and the Installation|Tag list, "." an object's variables.
TEST(ProjectModel, NewNamesNeverHoldASeparator)
{
    struct Case { const char *name; bool installation; bool object; };
    const Case cases[] = {
        {"Котельная 1", true, true},
        {"", true, true},
        {"A|B", false, false},
        {"A=B", false, false},
        {"|", false, false},
        {"TIC.1", true, false},
        {"ns=2;s=X", false, false},
    };
    for (const Case &c : cases) {
        const QString name = QString::fromUtf8(c.name);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InstallationNameAllowed(name), c.installation);
        EXPECT_EQ(ObjectNameAllowed(name), c.object);

        TProjectData p;
        // A refused name yields null and adds nothing.
        EXPECT_EQ(p.NewInstallation(name) != nullptr, c.installation);
        EXPECT_EQ(p.Installations.size(), c.installation ? 1u : 0u);
        TInstallation i("I");
        EXPECT_EQ(i.AddTagConfig(name) != nullptr, c.object);
        EXPECT_EQ(i.TagConfigs.size(), c.object ? 1u : 0u);
    }
}
