// Binding lines, active bindings, manual item-id entry, "opctags.txt" lines and the binding
// dialog's changes applied to the project, with node ids in every form a server uses.
#include "model/uProjectData.h"
#include "opc/uOPCBindings.h"
#include <gtest/gtest.h>

namespace {

// Node ids of every form, some with ";", "=" and "|" inside the string part.
const QString kString = "ns=2;s=L1.PV";
const QString kNumeric = "ns=3;i=1001";
const QString kGuid = "ns=1;g=72962B91-FA75-4AE6-8D28-B404DC7DAF63";
const QString kTricky = "ns=2;s=Line 1;Temp=A|B";

struct ProjectFixture : ::testing::Test {
    TProjectData P;
    TTagConfig *AddTag(const QString &AInst, const QString &ATag)
    {
        TInstallation *i = P.FindInstallation(AInst);
        if (!i) i = P.NewInstallation(AInst);
        return i->AddTagConfig(ATag);
    }
};

} // namespace

TEST(BindingLine, RoundTripsEveryNodeIdForm)
{
    for (const QString &id : {kString, kNumeric, kGuid, kTricky, QString("  ns=2;s=Blank  ")}) {
        const QString line = BindingLine("Уст1", "FIC101", "PV", id);
        EXPECT_EQ(line, "Уст1|FIC101|ProcPV=" + id);
        TBindingLineParts parts;
        ASSERT_TRUE(ParseBindingLine(line, parts)) << line.toStdString();
        EXPECT_EQ(parts.Installation, "Уст1");
        EXPECT_EQ(parts.Tag, "FIC101");
        EXPECT_EQ(parts.Role, "ProcPV");
        EXPECT_EQ(parts.ItemID, id);
    }
    TBindingLineParts parts;
    EXPECT_FALSE(ParseBindingLine("no bars=here", parts));
    EXPECT_FALSE(ParseBindingLine("A|B|no equals", parts));
    EXPECT_TRUE(ParseBindingLine("A|B|Mod=", parts));
    EXPECT_EQ(parts.ItemID, "");
}

TEST_F(ProjectFixture, BindingLinesAndBoundIdsInProjectOrder)
{
    TTagConfig *a = AddTag("U1", "A");
    a->Binding.OpcPV = kString;
    a->Binding.OpcMV = kNumeric;        // no SV
    a->SetExtra("Mod", kGuid);
    a->SetExtra("KP", "   ");           // blank: no binding
    AddTag("U1", "Empty");              // nothing bound
    TTagConfig *b = AddTag("U2", "B");
    b->Binding.OpcSV = "  " + kTricky + " ";

    QStringList lines;
    CollectBindingLines(&P, lines);
    EXPECT_EQ(lines, QStringList({"U1|A|ProcPV=" + kString, "U1|A|ProcMV=" + kNumeric, "U1|A|Mod=" + kGuid,
                                  "U2|B|ProcSV=  " + kTricky + " "}));
    QStringList ids;
    CollectBoundItemIDs(&P, ids);
    EXPECT_EQ(ids, QStringList({kString, kNumeric, kGuid, kTricky}));

    CollectBindingLines(nullptr, lines);
    EXPECT_TRUE(lines.isEmpty());
}

TEST_F(ProjectFixture, ActiveBindingsMapEveryNodeIdForm)
{
    TTagConfig *a = AddTag("U1", "A");
    a->Binding.OpcPV = kString;
    a->Binding.OpcSV = kNumeric;
    a->Binding.OpcMV = kGuid;
    a->SetExtra("Mod", " " + kTricky);
    TActiveBindingList list;
    BuildActiveBindings(&P, list);
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(ActiveItemIDs(list), QStringList({kString, kNumeric, kGuid, kTricky}));

    struct Case { QString id; QString var; } cases[] = {
        {kString, "A.PV"},
        {kNumeric, "A.SV"},
        {kGuid, "A.MV"},
        {kTricky, "A.Mod"},
        {"  " + kString + "\t", "A.PV"},                          // trimmed before the lookup
        {"NS=2;S=l1.pv", "A.PV"},                                 // Latin case ignored
        {"ns=1;g=72962b91-fa75-4ae6-8d28-b404dc7daf63", "A.MV"},
        {"ns=2;s=L1", ""},                                        // a prefix is no match
        {"ns=2", ""},
        {"", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(ItemIDToVarName(list, c.id), c.var) << c.id.toStdString();
}

TEST_F(ProjectFixture, LaterBindingOfTheSameItemWinsAndKeepsThePlace)
{
    AddTag("U1", "First")->Binding.OpcPV = kString;
    AddTag("U1", "Other")->Binding.OpcPV = kNumeric;
    AddTag("U2", "Last")->Binding.OpcSV = "NS=2;s=l1.PV";   // same id, other Latin case
    TActiveBindingList list;
    BuildActiveBindings(&P, list);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].ItemID, kString);
    EXPECT_EQ(list[0].VarName, "Last.SV");
    EXPECT_EQ(ItemIDToVarName(list, kString), "Last.SV");
    EXPECT_EQ(ItemIDToVarName(list, kNumeric), "Other.PV");
    // Every variable bound to the id still gets its values, in project order.
    EXPECT_EQ(ItemIDToVarNames(list, " ns=2;S=L1.pv "), QStringList({"First.PV", "Last.SV"}));
    EXPECT_EQ(ItemIDToVarNames(list, kNumeric), QStringList({"Other.PV"}));
    EXPECT_TRUE(ItemIDToVarNames(list, "ns=9;i=1").isEmpty());
}

TEST(ActiveBindings, CyrillicCaseIsNotFolded)
{
    TActiveBindingList list;
    AddActiveBinding(list, "ns=2;s=Насос.PV", "N.PV");
    AddActiveBinding(list, "ns=2;s=НАСОС.PV", "M.PV");
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(ItemIDToVarName(list, "ns=2;s=Насос.PV"), "N.PV");
    EXPECT_EQ(ItemIDToVarName(list, "ns=2;s=НАСОС.PV"), "M.PV");
    EXPECT_EQ(ItemIDToVarName(list, "ns=2;s=насос.pv"), "");
}

TEST(ManualItemIDs, SplitsAtSeparatorsButKeepsNodeIdsWhole)
{
    struct Case { QString text; QStringList ids; } cases[] = {
        {"a;b, c\nd", {"a", "b", "c", "d"}},
        {"ns=2;s=X", {"ns=2;s=X"}},
        {"ns=2;s=A;ns=3;i=5\r\nns=1;g=72962B91-FA75-4AE6-8D28-B404DC7DAF63",
         {"ns=2;s=A", "ns=3;i=5", "ns=1;g=72962B91-FA75-4AE6-8D28-B404DC7DAF63"}},
        {" NS = 4 ;s=Tank level , x", {"NS = 4 ;s=Tank level", "x"}},
        {"ns=2;s=a=b", {"ns=2;s=a=b"}},
        {"tag with blanks", {"tag with blanks"}},
        {"ns=x;s=1", {"ns=x", "s=1"}},
        {" ;,\n\r; ", {}},
        {"", {}},
    };
    for (const Case &c : cases) EXPECT_EQ(SplitManualItemIDs(c.text), c.ids) << c.text.toStdString();
}

TEST(OpcTagsLines, TrimsAndDropsCommentsAndBlanks)
{
    QStringList lines{"# header", "  ns=2;s=A  ", "", "   ", "  # indented comment", "ns=3;i=7\r", "x#y"};
    CleanOpcTagsLines(lines);
    EXPECT_EQ(lines, QStringList({"ns=2;s=A", "ns=3;i=7", "x#y"}));
    QStringList only{"#a", " ", "\t#b"};
    CleanOpcTagsLines(only);
    EXPECT_TRUE(only.isEmpty());
}

// The same list saved with a byte order mark, Windows or old Mac line ends gives the same items
// as with plain LF.
TEST(OpcTagsLines, ByteOrderMarkAndLineEndsGiveTheSameItems)
{
    const QStringList expected{"ns=2;s=A.PV", "ns=2;s=Котёл.SV", "ns=3;i=7"};
    const struct { const char *Name; QByteArray Text; } cases[] = {
        {"LF", "# ids\nns=2;s=A.PV\n\nns=2;s=\xD0\x9A\xD0\xBE\xD1\x82\xD1\x91\xD0\xBB.SV\n  ns=3;i=7\n"},
        {"CRLF", "# ids\r\nns=2;s=A.PV\r\n\r\nns=2;s=\xD0\x9A\xD0\xBE\xD1\x82\xD1\x91\xD0\xBB.SV\r\n  ns=3;i=7\r\n"},
        {"CR", "# ids\rns=2;s=A.PV\r\rns=2;s=\xD0\x9A\xD0\xBE\xD1\x82\xD1\x91\xD0\xBB.SV\r  ns=3;i=7"},
        {"BOM LF", "\xEF\xBB\xBFns=2;s=A.PV\nns=2;s=\xD0\x9A\xD0\xBE\xD1\x82\xD1\x91\xD0\xBB.SV\nns=3;i=7"},
        {"BOM CRLF", "\xEF\xBB\xBFns=2;s=A.PV\r\nns=2;s=\xD0\x9A\xD0\xBE\xD1\x82\xD1\x91\xD0\xBB.SV\r\nns=3;i=7\r\n"},
        {"BOM CR", "\xEF\xBB\xBF# ids\rns=2;s=A.PV\rns=2;s=\xD0\x9A\xD0\xBE\xD1\x82\xD1\x91\xD0\xBB.SV\rns=3;i=7\r"},
        {"mixed", "ns=2;s=A.PV\r\nns=2;s=\xD0\x9A\xD0\xBE\xD1\x82\xD1\x91\xD0\xBB.SV\rns=3;i=7\n"},
    };
    for (const auto &c : cases) {
        QStringList lines = OpcTagsFileLines(c.Text);
        CleanOpcTagsLines(lines);
        EXPECT_EQ(lines, expected) << c.Name;
    }
    // A BOM alone, or a file of blank lines, holds no item.
    for (const QByteArray &empty : {QByteArray("\xEF\xBB\xBF"), QByteArray("\r\n\r\r\n"), QByteArray()}) {
        QStringList lines = OpcTagsFileLines(empty);
        CleanOpcTagsLines(lines);
        EXPECT_TRUE(lines.isEmpty());
    }
}

// A byte order mark behind blanks, control characters or another mark (files joined by a tool)
// is no part of the item id either.
TEST(OpcTagsLines, EveryLeadingByteOrderMarkGoes)
{
    const struct { const char *Name; QByteArray Text; QStringList Ids; } cases[] = {
        {"STX NUL mark", QByteArray("\x02\x00\xEF\xBB\xBF", 5) + "ns=2;s=A.PV", {"ns=2;s=A.PV"}},
        {"blank mark", " \xEF\xBB\xBFns=2;s=A.PV", {"ns=2;s=A.PV"}},
        {"tab mark", "\t\xEF\xBB\xBFns=2;s=A.PV", {"ns=2;s=A.PV"}},
        {"two marks", "\xEF\xBB\xBF\xEF\xBB\xBFns=2;s=A.PV", {"ns=2;s=A.PV"}},
        {"mark blank mark", "\xEF\xBB\xBF \xEF\xBB\xBF ns=2;s=A.PV", {"ns=2;s=A.PV"}},
        {"on a later line", "ns=3;i=7\r\n \xEF\xBB\xBFns=2;s=A.PV\r\n", {"ns=3;i=7", "ns=2;s=A.PV"}},
        {"comment behind one", "\x01\xEF\xBB\xBF# c\nns=2;s=A.PV", {"ns=2;s=A.PV"}},
        {"marks only", " \xEF\xBB\xBF\xEF\xBB\xBF\n", {}},
        // Inside the id a mark is the id's own.
        {"inside", "ns=2;s=A\xEF\xBB\xBF.PV", {QString("ns=2;s=A") + QChar(0xFEFF) + ".PV"}},
    };
    for (const auto &c : cases) {
        QStringList lines = OpcTagsFileLines(c.Text);
        CleanOpcTagsLines(lines);
        EXPECT_EQ(lines, c.Ids) << c.Name;
        for (const QString &id : lines) EXPECT_FALSE(id.startsWith(QChar(0xFEFF))) << c.Name;
    }
}

TEST_F(ProjectFixture, BindingChangesAppliedToTheProject)
{
    TTagConfig *a = AddTag("U1", "A");
    a->Binding.OpcPV = "old";
    a->SetExtra("KP", "kp-old");
    TBindingChangeList changes{
        {"u1", "a", "PV", kString},          // names compare without Latin case; alias of ProcPV
        {"U1", "A", "ProcSV", kTricky},
        {"U1", "A", "ProcMV", ""},           // clears
        {"U1", "A", "kp", kNumeric},         // existing extra updated
        {"U1", "A", "KI", kGuid},            // missing extra: skipped without AAddMissing
        {"U1", "A", "Mod", ""},              // removing a missing extra still counts
        {"U1", "Nobody", "PV", "x"},         // no object: not counted
        {"U9", "A", "PV", "x"},              // no installation: not counted
    };
    int changed = 0, skipped = 0;
    ApplyBindingChanges(&P, changes, false, changed, skipped);
    EXPECT_EQ(changed, 5);
    EXPECT_EQ(skipped, 1);
    EXPECT_EQ(a->Binding.OpcPV, kString);
    EXPECT_EQ(a->Binding.OpcSV, kTricky);
    EXPECT_EQ(a->Binding.OpcMV, "");
    ASSERT_NE(a->FindExtra("KP"), nullptr);
    EXPECT_EQ(a->FindExtra("KP")->OpcItem, kNumeric);
    EXPECT_EQ(a->FindExtra("KI"), nullptr);

    ApplyBindingChanges(&P, {{"U1", "A", "KI", kGuid}, {"U1", "A", "KP", " "}}, true, changed, skipped);
    EXPECT_EQ(changed, 2);
    EXPECT_EQ(skipped, 0);
    ASSERT_NE(a->FindExtra("KI"), nullptr);
    EXPECT_EQ(a->FindExtra("KI")->OpcItem, kGuid);
    EXPECT_EQ(a->FindExtra("KP"), nullptr);

    // An extra variable "Mod" gives the role key Mod and the variable "A.Mod".
    a->SetExtra("Mod", kString);
    QStringList lines;
    CollectBindingLines(&P, lines);
    EXPECT_TRUE(lines.contains("U1|A|Mod=" + kString));
}
