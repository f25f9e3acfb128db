/*
 * Tests saving and loading project files: a full round trip, the file's layout, tolerant reading
 * of odd or missing values, and refusal of broken or deeply nested files without touching the open
 * project. It also covers saves that keep the previous file whole when a write or sync fails, and
 * where the OPC password lives. FileFixture wraps a body in a root element and loads it into p.
 * Passwords go through SecretStore, reset before each test, to a Secret Service when the keyring
 * variable is set and to memory otherwise.
 */
#include "model/uProjectData.h"
#include "model/uSecretStore.h"
#include "tests/disk_faults.h"
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cerrno>
#include <cfloat>
#include <cstring>
#include <cmath>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {
// Reads the whole file as UTF-8; a file that won't open reads as empty.
QString ReadAll(const QString &APath)
{
    QFile f(APath);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

// Writes the text as UTF-8, replacing any file there; the ASSERT ends only this helper, not the
// calling test.
void WriteText(const QString &APath, const QString &AText)
{
    QFile f(APath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(AText.toUtf8());
}

// A project file wrapped around the given body, read into a fresh project.
struct FileFixture : ::testing::Test {
    QTemporaryDir dir;
    QString path;
    TProjectData p;
    void SetUp() override
    {
        // Drops stored passwords so one test's entries can't answer another's.
        SecretStore::ResetForTests();
        path = dir.filePath("p.mrx");
    }
    void Load(const QString &ABody)
    {
        WriteText(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Movrix>" + ABody + "</Movrix>");
        p.LoadFromFile(path);
    }
    // The variable of the first tag in the first installation, for files that hold one.
    TTagVariable &FirstTag() { return *p.Installations.at(0)->TagConfigs.at(0)->Variable; }
};

// Sets every saved field to a value other than its default, with quotes, ampersand, angle
// brackets, Cyrillic and a line break in names and texts, so the round trip catches any field
// dropped or mis-escaped.
void FillProject(TProjectData &p)
{
    p.OPCParams.Protocol = protoUA;
    p.OPCParams.Host = "10.0.0.5";
    p.OPCParams.Server = "Сервер";
    p.OPCParams.Port = 4841;
    p.OPCParams.PollInterval = 250;
    p.OPCParams.Timeout = 3;
    p.OPCParams.User = "operator";
    // Holds & and <, which would need escaping; the tests check it never reaches the file at all.
    p.OPCParams.Password = "s3cr&t<pw>";
    p.Config.WindowSize = 30;
    p.Config.WindowUnit = QString::fromUtf8("минут");
    p.Config.ChartRefreshMs = 1000;
    p.Config.MaxPointsPerTag = 5000;
    TInstallation *i = p.NewInstallation(QString::fromUtf8("Котельная \"1\" & <2>"));
    TTagConfig *t = i->AddTagConfig("TIC101");
    TTagVariable &v = *t->Variable;
    v.comment = QString::fromUtf8("Температура\nпара");
    v.kp = 1.25;
    v.ki = 0.1;
    v.kd = 1e-7;
    v.timed = 5;
    v.timemon = 15.5;
    v.svdev = 0.3;
    v.SetErrDev(2.5);
    v.SetErrTime(3);
    v.errdevpercent = false;
    // PV, SV and MV items in that order, as the round trip reads them back.
    t->Binding = {"ns=2;s=TIC101.PV", "ns=2;s=TIC101.SV", "ns=2;i=17"};
    // Each role gets different flags, limits and actions, so a check saved under the wrong role
    // shows up.
    for (int r = 0; r < 3; ++r) {
        TVarCheck c = v.GetCheck(static_cast<TTagRole>(r));
        c.usevalid = r == 0;
        c.uselimit = r == 1;
        c.usefreze = true;
        c.useaccel = r == 2;
        c.validh = 400 + r;
        c.validl = -10.5;
        c.limitmax = 300;
        c.limitmin = 20;
        c.timelimit = 5;
        c.mindev = 0.01;
        c.timermindev = 2;
        c.maxdev = 7;
        c.varessential = r != 1;
        c.wdaction = static_cast<TWDAction>(r);
        v.SetCheck(static_cast<TTagRole>(r), c);
    }
    t->SetExtra("KP", "ns=2;s=TIC101.KP");
    t->SetExtra("Mod", "ns=2;s=TIC101.Mod");
    i->AddTagConfig("FIC2");
    p.NewInstallation("Second");
    p.AddInterval(QString::fromUtf8("Пуск"), 45356.25, 45356.5);
    // The same item twice: both are kept, as the round trip's count of 2 shows.
    p.ActiveOPCItems << "ns=2;s=TIC101.PV" << "ns=2;s=TIC101.PV";
}
} // namespace

TEST_F(FileFixture, RoundTripKeepsEverything)
{
    TProjectData src;
    FillProject(src);
    src.SaveToFile(path);
    // Loads into the fixture's project, which starts from defaults.
    p.LoadFromFile(path);

    EXPECT_EQ(p.OPCParams.Protocol, protoUA);
    EXPECT_EQ(p.OPCParams.Host, "10.0.0.5");
    EXPECT_EQ(p.OPCParams.Server, QString::fromUtf8("Сервер"));
    EXPECT_EQ(p.OPCParams.Port, 4841);
    EXPECT_EQ(p.OPCParams.PollInterval, 250);
    EXPECT_EQ(p.OPCParams.Timeout, 3);
    EXPECT_EQ(p.OPCParams.User, "operator");
    EXPECT_EQ(p.OPCParams.Password, "s3cr&t<pw>");   // from the secret store (memory here)
    EXPECT_EQ(p.Config.WindowSize, 30);
    EXPECT_EQ(p.Config.WindowUnit, QString::fromUtf8("минут"));
    EXPECT_EQ(p.Config.ChartRefreshMs, 1000);
    EXPECT_EQ(p.Config.MaxPointsPerTag, 5000);

    ASSERT_EQ(p.Installations.size(), 2u);
    EXPECT_EQ(p.Installations[0]->Name, QString::fromUtf8("Котельная \"1\" & <2>"));
    ASSERT_EQ(p.Installations[0]->TagConfigs.size(), 2u);
    EXPECT_EQ(p.Installations[1]->Name, "Second");
    const TTagConfig &t = *p.Installations[0]->TagConfigs[0];
    const TTagVariable &v = *t.Variable;
    EXPECT_EQ(v.name(), "TIC101");
    EXPECT_EQ(v.comment, QString::fromUtf8("Температура\nпара"));
    EXPECT_EQ(v.kp, 1.25);
    EXPECT_EQ(v.ki, 0.1);
    EXPECT_EQ(v.kd, 1e-7);
    EXPECT_EQ(v.timed, 5);
    EXPECT_EQ(v.timemon, 15.5);
    EXPECT_EQ(v.svdev, 0.3);
    EXPECT_EQ(v.errdev(), 2.5);
    EXPECT_EQ(v.errtime(), 3);
    EXPECT_FALSE(v.errdevpercent);
    EXPECT_EQ(t.Binding.OpcPV, "ns=2;s=TIC101.PV");
    EXPECT_EQ(t.Binding.OpcMV, "ns=2;i=17");
    const TTagVariable &orig = *src.Installations[0]->TagConfigs[0]->Variable;
    for (int r = 0; r < 3; ++r) {
        const TVarCheck a = orig.GetCheck(static_cast<TTagRole>(r)), b = v.GetCheck(static_cast<TTagRole>(r));
        EXPECT_EQ(a.usevalid, b.usevalid);
        EXPECT_EQ(a.uselimit, b.uselimit);
        EXPECT_EQ(a.usefreze, b.usefreze);
        EXPECT_EQ(a.useaccel, b.useaccel);
        EXPECT_EQ(a.validh, b.validh);
        EXPECT_EQ(a.validl, b.validl);
        EXPECT_EQ(a.limitmax, b.limitmax);
        EXPECT_EQ(a.limitmin, b.limitmin);
        EXPECT_EQ(a.timelimit, b.timelimit);
        EXPECT_EQ(a.mindev, b.mindev);
        EXPECT_EQ(a.timermindev, b.timermindev);
        EXPECT_EQ(a.maxdev, b.maxdev);
        EXPECT_EQ(a.varessential, b.varessential);
        EXPECT_EQ(a.wdaction, b.wdaction);
    }
    ASSERT_EQ(t.Extras.size(), 2u);
    EXPECT_EQ(t.Extras[1]->Name, "Mod");
    EXPECT_EQ(t.Extras[1]->OpcItem, "ns=2;s=TIC101.Mod");
    ASSERT_EQ(p.Intervals.size(), 1u);
    EXPECT_EQ(p.Intervals[0]->StartTime, 45356.25);
    EXPECT_EQ(p.Intervals[0]->EndTime, 45356.5);
    EXPECT_EQ(p.ActiveOPCItems.size(), 2);
}

TEST_F(FileFixture, PasswordNeverInTheFileAndAttributesSorted)
{
    TProjectData src;
    FillProject(src);
    src.SaveToFile(path);
    const QString text = ReadAll(path);
    EXPECT_FALSE(text.contains("s3cr")) << text.toStdString();
    EXPECT_FALSE(text.contains("opcPassword"));
    EXPECT_TRUE(text.contains("errDevPercent=\"False\""));
    EXPECT_TRUE(text.contains("kd=\"1E-7\""));
    // Attribute names within every element ascend by character code (capitals first).
    const QRegularExpression elem("<(\\w+)((?:\\s+\\w+=\"[^\"]*\")*)\\s*/?>");
    const QRegularExpression attr("(\\w+)=\"");
    int elements = 0;
    for (auto m = elem.globalMatch(text); m.hasNext();) {
        const auto e = m.next();
        QStringList names;
        for (auto a = attr.globalMatch(e.captured(2)); a.hasNext();) names << a.next().captured(1);
        QStringList sorted = names;
        // std::sort on QString compares UTF-16 code units, so capitals come before lower case.
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(names, sorted) << e.captured(1).toStdString();
        ++elements;
    }
    // More than 8 start tags must match, so a pattern that matched nothing cannot pass.
    EXPECT_GT(elements, 8);
    // Sections appear in a fixed order: settings, installations, intervals, active items.
    EXPECT_LT(text.indexOf("<Settings"), text.indexOf("<Installation"));
    EXPECT_LT(text.indexOf("<Installation"), text.indexOf("<Interval"));
    EXPECT_LT(text.indexOf("<Interval"), text.indexOf("<ActiveOPCItem"));
}

TEST_F(FileFixture, NumbersUseDotWhateverTheLocale)
{
    // Russian uses a decimal comma; the default locale is set back to C before the file is read.
    QLocale::setDefault(QLocale(QLocale::Russian));
    TProjectData src;
    src.NewInstallation("I")->AddTagConfig("T")->Variable->kp = 0.5;
    src.SaveToFile(path);
    QLocale::setDefault(QLocale::c());
    EXPECT_TRUE(ReadAll(path).contains("kp=\"0.5\""));
}

TEST_F(FileFixture, CheckReplacesTheTagsPvRange)
{
    Load("<Installation name='I'><Tag name='T' validH='500'><Check role='PV'/></Tag>"
         "<Tag name='U' validH='500'/></Installation>");
    // A Check for PV replaces the tag's own range with the check's defaults (10000), while a tag
    // with no check keeps its 500.
    EXPECT_EQ(FirstTag().GetCheck(rolePV).validh, 10000);
    EXPECT_EQ(p.Installations[0]->TagConfigs[1]->Variable->GetCheck(rolePV).validh, 500);
}

TEST_F(FileFixture, LaterCheckOfTheSameRoleWinsAndMissingRolesKeepDefaults)
{
    Load("<Installation name='I'><Tag name='T' validH='500'>"
         "<Check role='SV' useValid='True' validH='70' maxDev='3'/><Check role='sv' validH='80'/>"
         "</Tag></Installation>");
    const TVarCheck sv = FirstTag().GetCheck(roleSV);
    EXPECT_EQ(sv.validh, 80);
    EXPECT_FALSE(sv.usevalid);   // the second check replaced every field
    EXPECT_EQ(sv.maxdev, 0);
    EXPECT_EQ(FirstTag().GetCheck(rolePV).validh, 500);   // PV: no check, the tag's range stays
    const TVarCheck mv = FirstTag().GetCheck(roleMV), mvDefault = DefaultVarCheck(roleMV);
    EXPECT_EQ(mv.validh, mvDefault.validh);
    EXPECT_EQ(mv.limitmax, mvDefault.limitmax);
    EXPECT_EQ(mv.timermindev, mvDefault.timermindev);
}

TEST_F(FileFixture, OddAttributeValues)
{
    // Empty names take defaults, timeD 300 reads as 44 and 'abc' as 1, errDev -4 as 0 and errTime
    // -1 as 1, an unknown role counts as PV, an unknown wdAction as ignore, and unknown elements
    // are skipped.
    Load("<Installation name=''><Tag timeD='300' errDevPercent='true' errDev='-4' errTime='-1'>"
         "<Check role='XX' useValid='TRUE' validH='50' wdAction='9'/><Check role='mv' timeLimit='-2'/>"
         "<Check role='SV' useLimit='1' validL='1,5'/></Tag>"
         "<Tag timeD='abc' errDevPercent='1'/><Tag/></Installation>"
         "<Interval/><ActiveOPCItem id=''/><ActiveOPCItem id='ns=1;i=5'/><Unknown a='b'/>");
    ASSERT_EQ(p.Installations.size(), 1u);
    // An empty name reads as the default installation name.
    EXPECT_EQ(p.Installations[0]->Name, QString::fromUtf8("Установка"));
    TTagVariable &a = FirstTag();
    EXPECT_EQ(a.name(), QString::fromUtf8("Тег"));
    EXPECT_EQ(a.timed, 44);
    EXPECT_TRUE(a.errdevpercent);
    EXPECT_EQ(a.errdev(), 0);
    EXPECT_EQ(a.errtime(), 1);
    EXPECT_TRUE(a.GetCheck(rolePV).usevalid);    // role XX means PV
    EXPECT_EQ(a.GetCheck(rolePV).validh, 50);
    EXPECT_EQ(a.GetCheck(rolePV).wdaction, wdIgnore);
    EXPECT_EQ(a.GetCheck(roleMV).timelimit, 0);
    EXPECT_EQ(a.GetCheck(roleMV).validh, 100);   // MV defaults
    EXPECT_FALSE(a.GetCheck(roleSV).uselimit);   // only "True" is true
    EXPECT_EQ(a.GetCheck(roleSV).validl, 0);     // a comma number is not a number
    TTagVariable &b = *p.Installations[0]->TagConfigs[1]->Variable;
    EXPECT_EQ(b.timed, 1);
    EXPECT_FALSE(b.errdevpercent);
    EXPECT_TRUE(p.Installations[0]->TagConfigs[2]->Variable->errdevpercent);   // missing: True
    ASSERT_EQ(p.Intervals.size(), 1u);
    EXPECT_EQ(p.Intervals[0]->Name, QString::fromUtf8("Интервал"));
    EXPECT_EQ(p.Intervals[0]->StartTime, 0);
    EXPECT_EQ(p.Intervals[0]->EndTime, 0);
    // An empty id is dropped.
    EXPECT_EQ(p.ActiveOPCItems, QStringList({"ns=1;i=5"}));
}

TEST_F(FileFixture, SettingsDefaultsAreTheCurrentValues)
{
    p.OPCParams.Host = "keep-host";
    p.OPCParams.User = "old";
    p.OPCParams.Port = 1234;
    p.OPCParams.Protocol = protoUA;
    p.Config.WindowSize = 77;
    Load("<Installation name='I'/>");
    EXPECT_EQ(p.OPCParams.Host, "keep-host");   // no Settings: all kept
    EXPECT_EQ(p.OPCParams.Protocol, protoUA);
    EXPECT_EQ(p.Config.WindowSize, 77);
    // Port 'x' and an empty window size are not numbers, so 1234 and 77 stay.
    Load("<Settings opcUser='' opcPort='x' cfgWindowSize=''/><Settings opcHost='second'/>");
    EXPECT_EQ(p.OPCParams.User, "");            // present even when empty
    EXPECT_EQ(p.OPCParams.Host, "keep-host");   // later Settings ignored
    EXPECT_EQ(p.OPCParams.Port, 1234);
    EXPECT_EQ(p.OPCParams.Protocol, protoDA);   // opcProtocol defaults to 0
    EXPECT_EQ(p.Config.WindowSize, 77);
    p.Config.WindowUnit = QString::fromUtf8("часов");
    p.Config.ChartRefreshMs = 900;
    Load("<Settings opcProtocol='1' opcPoll='2.5' opcTimeout='7' cfgWindowUnit='' cfgChartRefreshMs='-5'/>");
    EXPECT_EQ(p.OPCParams.Protocol, protoUA);
    EXPECT_EQ(p.OPCParams.PollInterval, 1000);   // not an integer: kept
    EXPECT_EQ(p.OPCParams.Timeout, 7);
    EXPECT_EQ(p.Config.WindowUnit, "");          // present text taken even when empty
    // A negative refresh is taken as read, with no range check.
    EXPECT_EQ(p.Config.ChartRefreshMs, -5);
    EXPECT_EQ(p.Config.MaxPointsPerTag, 20000);
}

// A file written before the bound on kept samples may hold more than memory can keep.
TEST_F(FileFixture, KeptSamplesPastTheBoundAreTakenAtTheBound)
{
    struct Case { const char *Text; int Expected; };
    // Values above 1000000 are cut to 1000000, the largest int included; smaller ones are kept.
    const Case cases[] = {{"2147483647", 1000000}, {"1000001", 1000000}, {"1000000", 1000000}, {"5000", 5000}};
    for (const Case &c : cases) {
        Load(QStringLiteral("<Settings cfgMaxPointsPerTag='%1'/>").arg(QLatin1String(c.Text)));
        EXPECT_EQ(p.Config.MaxPointsPerTag, c.Expected) << c.Text;
    }
}

TEST_F(FileFixture, OtherRootNameAndOrderOfElements)
{
    // The root's name and the order of the sections are not checked on reading.
    WriteText(path, "<Other><ActiveOPCItem id='x'/><Interval name='i'/><Installation name='A'/>"
                    "<Settings opcHost='h'/></Other>");
    p.LoadFromFile(path);
    EXPECT_EQ(p.OPCParams.Host, "h");
    EXPECT_EQ(p.Installations.size(), 1u);
    EXPECT_EQ(p.Intervals.size(), 1u);
    EXPECT_EQ(p.ActiveOPCItems.size(), 1);
}

TEST_F(FileFixture, LegacyPasswordAttributeMovesToTheSecretStore)
{
    Load("<Settings opcHost='h' opcPort='4840' opcUser='u' opcPassword='old-pw'/>");
    EXPECT_EQ(p.OPCParams.Password, "old-pw");
    // Saving moves the password from the old attribute into the secret store, so the file no
    // longer holds it and a fresh load still finds it.
    p.SaveToFile(path);
    EXPECT_FALSE(ReadAll(path).contains("old-pw"));
    TProjectData again;
    again.LoadFromFile(path);
    EXPECT_EQ(again.OPCParams.Password, "old-pw");
}

TEST_F(FileFixture, ClearingThePasswordRemovesTheEntry)
{
    TProjectData src;
    FillProject(src);
    src.SaveToFile(path);
    // The second save, with an empty password, removes the stored entry, so the load finds none.
    src.OPCParams.Password.clear();
    src.SaveToFile(path);
    p.LoadFromFile(path);
    EXPECT_TRUE(p.OPCParams.Password.isEmpty());
}

TEST_F(FileFixture, FailedLoadKeepsTheOpenProject)
{
    p.NewInstallation("Open");
    p.AddInterval("kept", 1, 2);
    // A missing file, an unclosed element and an empty file must each throw with a message.
    const struct { const char *name; const char *content; } bad[] = {
        {"missing.mrx", nullptr}, {"broken.mrx", "<Movrix><Installation name='x'>"}, {"empty.mrx", ""},
    };
    for (const auto &b : bad) {
        const QString f = dir.filePath(b.name);
        if (b.content) WriteText(f, b.content);
        try {
            p.LoadFromFile(f);
            // Reached only if the load did not throw.
            ADD_FAILURE() << b.name << " loaded";
        } catch (const EProjectFileError &e) {
            EXPECT_FALSE(e.Message.isEmpty()) << b.name;
        }
        // The throw leaves the open project as it was: one installation, one interval.
        ASSERT_EQ(p.Installations.size(), 1u) << b.name;
        EXPECT_EQ(p.Installations[0]->Name, "Open");
        EXPECT_EQ(p.Intervals.size(), 1u);
    }
}

// A hostile file nested far deeper than any project file: refused with the line of the first
// element too deep, and the open project stays as it was. Each element sits on a line of its
// own, so the line number names that element.
TEST_F(FileFixture, DeeplyNestedFileIsRefused)
{
    p.NewInstallation("Open");
    p.AddInterval("kept", 1, 2);
    // 65 is one level past the 64 allowed; 1000 and 100000 must give the same depth message at the
    // same line.
    for (const int levels : {65, 1000, 100000}) {
        QByteArray doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Movrix>\n";
        for (int i = 1; i < levels; ++i) doc += "<a>\n";
        for (int i = 1; i < levels; ++i) doc += "</a>";
        doc += "</Movrix>";
        const QString f = dir.filePath(QStringLiteral("deep%1.mrx").arg(levels));
        {
            QFile out(f);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(doc);
        }
        try {
            p.LoadFromFile(f);
            ADD_FAILURE() << levels << " levels loaded";
        } catch (const EProjectFileError &e) {
            // The root is on line 2, so element 65 is on line 66.
            EXPECT_TRUE(e.Message.startsWith(QString::fromUtf8("Слишком глубокая вложенность элементов: больше 64 уровней")))
                << levels << ": " << e.Message.toStdString();
            EXPECT_TRUE(e.Message.contains(QString::fromUtf8("(строка 66, ")))
                << levels << ": " << e.Message.toStdString();
        }
        ASSERT_EQ(p.Installations.size(), 1u) << levels;
        EXPECT_EQ(p.Installations[0]->Name, "Open");
        EXPECT_EQ(p.Intervals.size(), 1u);
    }
}

// Depth up to the limit is still a project file: a tag's elements nested inside unknown ones
// are ignored like any unknown element, and the rest reads.
TEST_F(FileFixture, NestingUpToTheLimitReads)
{
    QString deep;
    // Root at level 1, Installation at 2, the 61 x elements at 3 to 63, so y sits exactly at the
    // limit.
    for (int i = 0; i < 61; ++i) deep += "<x>";   // with the root and the installation, "y" is level 64
    deep += "<y/>";
    for (int i = 0; i < 61; ++i) deep += "</x>";
    Load("<Installation name='I'>" + deep + "<Tag name='T'/></Installation>");
    ASSERT_EQ(p.Installations.size(), 1u);
    ASSERT_EQ(p.Installations[0]->TagConfigs.size(), 1u);
    EXPECT_EQ(FirstTag().name(), "T");

    // A file as the program saves it also reads within the limit.
    TProjectData src;
    FillProject(src);
    src.SaveToFile(path);
    TProjectData back;
    back.LoadFromFile(path);
    ASSERT_EQ(back.Installations.size(), 2u);
    EXPECT_EQ(back.Installations[0]->TagConfigs[0]->Extras.size(), 2u);
}

TEST_F(FileFixture, FailedSaveKeepsThePreviousFile)
{
    TProjectData src;
    FillProject(src);
    src.SaveToFile(path);
    const QString before = ReadAll(path);
    // A path under missing folders can't be written and must throw.
    EXPECT_THROW(src.SaveToFile(dir.filePath("no/such/dir/p.mrx")), EProjectFileError);
    // A write that fails half-way (file size limit, as on a full disk): the old file stays whole.
    struct rlimit old {};
    // The old limit is kept to be set back after the save.
    getrlimit(RLIMIT_FSIZE, &old);
    // Past the limit the kernel sends SIGXFSZ, which by default ends the process; with it ignored,
    // the write fails with EFBIG instead.
    auto *oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // 200 bytes, less than the filled project's file, so the write stops part way.
    small.rlim_cur = 200;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    src.NewInstallation("changed");
    bool threw = false;
    try {
        src.SaveToFile(path);
    } catch (const EProjectFileError &) {
        threw = true;
    }
    // Limit and handler are restored before checking, so later writes in this run aren't limited.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(threw);
    // The failed save left the file exactly as it was.
    EXPECT_EQ(ReadAll(path), before);
}

// The disk under the save: a sync that fails fails the save as a write would (the old file
// whole where it is not yet replaced), a full disk too; a slow one only takes its time.
TEST_F(FileFixture, SaveOnAFailingFullOrSlowDisk)
{
    // A 64 KiB tmpfs for the full-disk case; it mounts only as root, and otherwise that case fails
    // with the reason.
    TSmallDisk small(dir.filePath("small"), "64k");
    // OldKept says whether the old file must survive; when the folder's sync fails the new file
    // has already taken the old one's place, so only the error is checked.
    const struct {
        const char *Name;
        int Errno;
        unsigned Which;
        bool Full, Slow, OldKept;
    } cases[] = {
        {"file's sync fails", EIO, DiskFaults::FileData, false, false, true},
        {"quota at the file's sync", EDQUOT, DiskFaults::FileData, false, false, true},
        {"folder's sync fails", ENOSPC, DiskFaults::Folder, false, false, false},
        {"disk full", 0, 0, true, false, true},
        {"slow disk", 0, 0, false, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Full && !small.Mounted) {
            ADD_FAILURE() << "no small disk: " << small.Why.toStdString();
            continue;
        }
        // Each case gets its own folder, so a fault set on one folder doesn't meet another case's
        // files; the full case must use the small disk.
        const QString folder = c.Full ? small.Path : dir.filePath(QStringLiteral("d-%1").arg(c.Name));
        QDir().mkpath(folder);
        const QString file = folder + "/p.mrx";
        WriteText(file, "old");
        // Filled after the old file is written, so the old file exists and the save finds no
        // space.
        if (c.Full) small.Fill();
        TProjectData src;
        FillProject(src);
        // Mends the fault at the end of each pass, also on continue.
        DiskFaults::TFault mend;
        // 1e6 bytes a second: each sync waits as long as writing what it covers would take at that
        // rate.
        if (c.Slow) DiskFaults::Slow(folder, 1e6);
        else if (c.Errno) DiskFaults::Fail(folder, c.Errno, c.Which);
        if (c.Slow) {
            src.SaveToFile(file);
            // The save synced both the file and its folder.
            EXPECT_GE(DiskFaults::Seen(DiskFaults::FileData), 1);
            EXPECT_GE(DiskFaults::Seen(DiskFaults::Folder), 1);
            TProjectData back;
            back.LoadFromFile(file);
            // The slow save still leaves a whole file that reads back.
            EXPECT_EQ(back.Installations.size(), src.Installations.size());
            continue;
        }
        QString error;
        try {
            src.SaveToFile(file);
        } catch (const EProjectFileError &e) {
            error = e.Message;
        }
        // The message is the system's text for the errno; a full disk shows as ENOSPC.
        EXPECT_EQ(error, QString::fromLocal8Bit(strerror(c.Full ? ENOSPC : c.Errno)));
        if (c.OldKept) {
            EXPECT_EQ(ReadAll(file), "old");
        }
        // Nothing written aside is left.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files).filter("p.mrx."), QStringList());
    }
}

// Run against a real Secret Service by the keyring test (private D-Bus session); skipped elsewhere.
TEST(KeyringSecretStore, PasswordGoesToTheServiceAndBack)
{
    // Runs only where the keyring variable says a service is reachable.
    if (!qEnvironmentVariableIsSet("MOVRIX_EXPECT_KEYRING")) GTEST_SKIP() << "needs the keyring session";
    SecretStore::ResetForTests();
    const QString key = SecretStore::EntryKey("plc", 4840, "op");
    SecretStore::WritePassword(key, "pw-in-keyring");
    ASSERT_TRUE(SecretStore::ServiceAvailable());
    SecretStore::ResetForTests();   // drop the memory copy: the value must come from the service
    EXPECT_EQ(SecretStore::ReadPassword(key), "pw-in-keyring");
    EXPECT_TRUE(SecretStore::ServiceAvailable());
    // Writing an empty password leaves nothing for a later read from the service.
    SecretStore::WritePassword(key, "");
    SecretStore::ResetForTests();
    EXPECT_EQ(SecretStore::ReadPassword(key), "");
    EXPECT_TRUE(SecretStore::ServiceAvailable());

    QTemporaryDir dir;
    TProjectData src;
    FillProject(src);
    src.SaveToFile(dir.filePath("k.mrx"));
    SecretStore::ResetForTests();
    TProjectData back;
    back.LoadFromFile(dir.filePath("k.mrx"));
    EXPECT_EQ(back.OPCParams.Password, "s3cr&t<pw>");
    EXPECT_TRUE(SecretStore::ServiceAvailable());
    EXPECT_FALSE(SecretStore::TakeMemoryOnlyNotice());   // the service kept it: nothing to tell
}

TEST(NoSecretService, PasswordLivesInMemoryOnly)
{
    // The opposite of the keyring test: runs only where no service is expected.
    if (qEnvironmentVariableIsSet("MOVRIX_EXPECT_KEYRING")) GTEST_SKIP() << "a service is reachable here";
    SecretStore::ResetForTests();
    const QString key = SecretStore::EntryKey("plc", 4840, "op");
    SecretStore::WritePassword(key, "mem-only");
    // Without a service the password stays in process memory and the store reports no service.
    EXPECT_FALSE(SecretStore::ServiceAvailable());
    EXPECT_EQ(SecretStore::ReadPassword(key), "mem-only");
    SecretStore::RemovePassword(key);
    EXPECT_EQ(SecretStore::ReadPassword(key), "");
}

// The save that kept a password in memory only raises the notice once; an empty password or
// no user keeps nothing and raises none.
TEST(NoSecretService, MemoryOnlyPasswordIsNoticedOnce)
{
    if (qEnvironmentVariableIsSet("MOVRIX_EXPECT_KEYRING")) GTEST_SKIP() << "a service is reachable here";
    SecretStore::ResetForTests();
    QTemporaryDir dir;
    const QString path = dir.filePath("n.mrx");
    TProjectData p;
    p.OPCParams.User = "op";
    // A user but no password: nothing kept, no notice.
    p.SaveToFile(path);
    p.OPCParams.User.clear();
    p.OPCParams.Password = "pw-1";
    // A password without a user: nothing kept either.
    p.SaveToFile(path);
    EXPECT_FALSE(SecretStore::TakeMemoryOnlyNotice());
    p.OPCParams.User = "op";
    p.SaveToFile(path);
    // Password and user together are kept in memory only, so the notice is raised; taking it
    // clears it.
    EXPECT_TRUE(SecretStore::TakeMemoryOnlyNotice());
    EXPECT_FALSE(SecretStore::TakeMemoryOnlyNotice());
    p.OPCParams.Password = "pw-2";
    p.SaveToFile(path);
    // A later save with another password raises no new notice.
    EXPECT_FALSE(SecretStore::TakeMemoryOnlyNotice());
    const QString text = ReadAll(path);
    EXPECT_FALSE(text.contains("pw-")) << text.toStdString();
    EXPECT_FALSE(text.contains("opcPassword"));
}

// The password's key is made from the text the file holds: a host and a user with characters
// the file cannot hold find their password at the next open; an entry made from a host as a
// file held it, blanks and all, is still read.
TEST(SecretKey, PasswordFollowsTheHostAndUserTheFileHolds)
{
    SecretStore::ResetForTests();
    QTemporaryDir dir;
    const QString path = dir.filePath("h.mrx");
    TProjectData p;
    p.OPCParams.Protocol = protoUA;
    // \x01 and \x02 are control characters the file drops, so the load sees aa and op; the
    // password's key must come from those, or the load would miss it.
    p.OPCParams.Host = QStringLiteral("a\x01" "a");
    p.OPCParams.User = QStringLiteral("op\x02");
    p.OPCParams.Password = "pw-h";
    p.SaveToFile(path);
    TProjectData back;
    back.LoadFromFile(path);
    EXPECT_EQ(back.OPCParams.Host, "aa");
    EXPECT_EQ(back.OPCParams.User, "op");
    EXPECT_EQ(back.OPCParams.Password, "pw-h");
    // EntryKey cleans the raw host and user the same way the file does.
    EXPECT_EQ(SecretStore::EntryKey(p.OPCParams.Host, 4840, p.OPCParams.User), SecretStore::EntryKey("aa", 4840, "op"));

    // RawEntryKey keeps the blanks; an entry made that way for a host with spaces is still found
    // by the load.
    const QString older = SecretStore::RawEntryKey(" plc ", 4840, "op");
    SecretStore::WritePassword(older, "pw-old");
    WriteText(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Movrix><Settings opcProtocol=\"1\" "
                    "opcHost=\" plc \" opcPort=\"4840\" opcUser=\"op\"/></Movrix>");
    TProjectData old;
    old.LoadFromFile(path);
    EXPECT_EQ(old.OPCParams.Host, " plc ");
    EXPECT_EQ(old.OPCParams.Password, "pw-old");
    // Removes both entries so they can't reach later tests.
    SecretStore::RemovePassword(older);
    SecretStore::RemovePassword(SecretStore::EntryKey("aa", 4840, "op"));
}

// A file written before names were checked still opens whole.
TEST_F(FileFixture, StoredNamesWithSeparatorsAreKept)
{
    // Saved names with | and = are kept on loading, though new ones are refused.
    Load("<Installation name='A|B'><Tag name='T=1.x'/></Installation>");
    ASSERT_EQ(p.Installations.size(), 1u);
    EXPECT_EQ(p.Installations[0]->Name, "A|B");
    ASSERT_EQ(p.Installations[0]->TagConfigs.size(), 1u);
    EXPECT_EQ(FirstTag().name(), "T=1.x");
}

// Control characters pasted into any text of the project: the save still succeeds, the file
// is XML a reader accepts, and every text reads back without them (tab and line breaks kept).
TEST_F(FileFixture, ControlCharactersNeverBreakTheSave)
{
    // C0 control characters, U+FFFE and a lone surrogate, none of which XML 1.0 allows in text.
    const QString junk = QString::fromUtf8("\x01\x07\x0b\x0c\x1b\x1f") + QChar(0xFFFE) + QChar(0xD800);
    // Puts the junk after the first character, so the text with the junk removed is the original.
    auto dirty = [&](const QString &A) { return A.left(1) + junk + A.mid(1); };
    TProjectData src;
    src.OPCParams.Host = dirty("host");
    src.OPCParams.Server = dirty("srv");
    src.OPCParams.User = dirty("usr");
    src.Config.WindowUnit = dirty(QString::fromUtf8("минут"));
    TTagConfig *t = src.NewInstallation(dirty("Inst"))->AddTagConfig(dirty("Tag"));
    // Tab, line feed and the CR LF pair must come back as they were.
    t->Variable->comment = dirty(QString::fromUtf8("a\tb\nc\r\nd Ж"));
    t->Binding = {dirty("ns=2;s=PV"), dirty("ns=2;s=SV"), dirty("ns=2;s=MV")};
    t->SetExtra(dirty("KP"), dirty("ns=2;s=KP"));
    src.AddInterval(dirty(QString::fromUtf8("Пуск")), 1, 2);
    src.ActiveOPCItems << dirty("ns=2;s=X");

    ASSERT_NO_THROW(src.SaveToFile(path));
    ASSERT_NO_THROW(p.LoadFromFile(path));
    EXPECT_EQ(p.OPCParams.Host, "host");
    EXPECT_EQ(p.OPCParams.Server, "srv");
    EXPECT_EQ(p.OPCParams.User, "usr");
    EXPECT_EQ(p.Config.WindowUnit, QString::fromUtf8("минут"));
    ASSERT_EQ(p.Installations.size(), 1u);
    EXPECT_EQ(p.Installations[0]->Name, "Inst");
    const TTagConfig &r = *p.Installations[0]->TagConfigs.at(0);
    EXPECT_EQ(r.Variable->name(), "Tag");
    EXPECT_EQ(r.Variable->comment, QString::fromUtf8("a\tb\nc\r\nd Ж"));
    EXPECT_EQ(r.Binding.OpcPV, "ns=2;s=PV");
    EXPECT_EQ(r.Binding.OpcSV, "ns=2;s=SV");
    EXPECT_EQ(r.Binding.OpcMV, "ns=2;s=MV");
    ASSERT_EQ(r.Extras.size(), 1u);
    EXPECT_EQ(r.Extras[0]->Name, "KP");
    EXPECT_EQ(r.Extras[0]->OpcItem, "ns=2;s=KP");
    ASSERT_EQ(p.Intervals.size(), 1u);
    EXPECT_EQ(p.Intervals[0]->Name, QString::fromUtf8("Пуск"));
    EXPECT_EQ(p.ActiveOPCItems, QStringList{"ns=2;s=X"});
    // Saved again from what was read: the same file.
    const QString first = ReadAll(path);
    // Reading and saving again gives the same bytes, so the cleaned text is stable.
    p.SaveToFile(path);
    EXPECT_EQ(ReadAll(path), first);
}

// The ends of the double range: the largest value, its negative and the smallest subnormal
// read back exactly, in every floating attribute kind (tag, check, interval).
TEST_F(FileFixture, NumbersAtTheEndsOfTheRangeReadBack)
{
    // The last two are the double just below the largest and a 14-digit text a little below
    // DBL_MAX.
    const double values[] = {DBL_MAX, -DBL_MAX, 5e-324, -5e-324, std::nextafter(DBL_MAX, 0.0), 1.7976931348623e308};
    for (double x : values) {
        SCOPED_TRACE(x);
        TProjectData src;
        TTagVariable &v = *src.NewInstallation("I")->AddTagConfig("T")->Variable;
        v.kp = x;
        v.ki = -x;
        v.svdev = x;
        TVarCheck c = v.GetCheck(roleSV);
        c.validh = x;
        c.validl = -x;
        v.SetCheck(roleSV, c);
        src.AddInterval("i", x, -x);
        src.SaveToFile(path);
        p.LoadFromFile(path);
        const TTagVariable &r = FirstTag();
        EXPECT_EQ(r.kp, x);
        EXPECT_EQ(r.ki, -x);
        EXPECT_EQ(r.svdev, x);
        EXPECT_EQ(r.GetCheck(roleSV).validh, x);
        EXPECT_EQ(r.GetCheck(roleSV).validl, -x);
        EXPECT_EQ(p.Intervals.at(0)->StartTime, x);
        EXPECT_EQ(p.Intervals.at(0)->EndTime, -x);
    }
    // A file written by the 15-digit writer of before holds the rounded-up text.
    Load("<Installation name='I'><Tag name='T' kp='1.79769313486232E308' ki='-1.79769313486232E308'/></Installation>");
    // That text lies above DBL_MAX by more than rounding covers, so a plain conversion gives inf;
    // the reader must give plus or minus DBL_MAX.
    EXPECT_EQ(FirstTag().kp, DBL_MAX);
    EXPECT_EQ(FirstTag().ki, -DBL_MAX);
}
