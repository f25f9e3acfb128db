// The OPC UA client where no libopen62541.so can be found, and what needs no library:
// the endpoint text, node-id syntax, SetTags and Browse without a connection.
#include "opc/uOPCUAClient.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

// Collects each OnLog call's message and level in two parallel lists, so entry i of lines belongs
// with entry i of levels; the tests compare both lists whole.
struct LogRecorder {
    QStringList lines, levels;
    void Attach(TOPCClientBase &c)
    {
        c.OnLog = [this](const QString &m, const QString &l) {
            lines << m;
            levels << l;
        };
    }
};

// The loader's own text for the bare name, as the binding must quote it.
QString LoaderTextForBareName()
{
    // Clears any pending loader error, so the text read after a failed dlopen belongs to this call
    // and not to an earlier one.
    dlerror();
    // Opens the same bare name the binding uses, with RTLD_NOW so that unresolved symbols also
    // fail here; the text of the failure is what the binding's message must quote.
    void *h = dlopen(OPEN62541_LIB_NAME, RTLD_NOW | RTLD_LOCAL);
    // A library that loads is closed again at once; the empty string returned tells SetUp to skip.
    if (h) {
        dlclose(h);
        return QString();
    }
    // dlerror's text is in the local 8-bit encoding.
    return QString::fromLocal8Bit(dlerror());
}

// Suite for a machine where the loader cannot find the library: each test first reads the loader's
// own failure text and builds every expected message from it.
class OPCUANoLib : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoaderText = LoaderTextForBareName();
        // The tests only hold where the load fails, so a machine with the library skips them
        // rather than failing.
        if (LoaderText.isEmpty()) GTEST_SKIP() << "a libopen62541.so is on this machine's loader path";
    }
    QString Expected() const
    {
        // The loader's text sits between two fixed sentences; the single spaces around it are
        // already inside those sentences.
        return QString::fromUtf8("Не загружена библиотека libopen62541.so. ") + LoaderText +
               QString::fromUtf8(" Подключение по протоколу OPC UA не доступно.");
    }
    QString LoaderText;
};

TEST_F(OPCUANoLib, LoaderRaisesTheExactTextAndRetriesEachTime)
{
    // A second attempt must fail the same way, showing that a failed load keeps nothing that
    // changes the next one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            LoadOpen62541();
            FAIL() << "the load succeeded";
        } catch (const EOPCUALibError &e) {
            EXPECT_EQ(e.Message, Expected());
        }
        // A use count of 0 after the failure means the failed bind holds no reference.
        EXPECT_EQ(Open62541UseCount(), 0);
    }
}

TEST_F(OPCUANoLib, ConnectFailsWithTheLoaderTextAndTheNextConnectTriesAgain)
{
    TOPCUAClient c;
    LogRecorder log;
    log.Attach(c);
    std::vector<TOPCState> states;
    // Records State at each change: a failed Connect must pass through osConnecting before
    // osError, with exactly these two changes.
    c.OnStateChange = [&](void *) { states.push_back(c.State); };
    TOPCConnectionParams p;
    p.Protocol = protoUA;
    p.Host = "127.0.0.1";
    p.Port = 1;
    p.User = "operator";
    // The password must appear in no log line, as the loop below checks.
    p.Password = "never-shown";

    EXPECT_FALSE(c.Connect(p));
    EXPECT_EQ(c.State, osError);
    EXPECT_EQ(c.LastError, Expected());
    EXPECT_FALSE(c.LibLoaded);
    // One failed Connect gives one log line, at ERROR level, with the same text as LastError.
    EXPECT_EQ(log.lines, QStringList({Expected()}));
    EXPECT_EQ(log.levels, QStringList({"ERROR"}));
    EXPECT_EQ(states, (std::vector<TOPCState>{osConnecting, osError}));

    // The second Connect logs again, so the line count becomes 2.
    EXPECT_FALSE(c.Connect(p));   // binds again from the start
    EXPECT_EQ(c.LastError, Expected());
    EXPECT_EQ(log.lines.size(), 2);
    for (const QString &line : log.lines) EXPECT_FALSE(line.contains("never-shown"));

    // Disconnect after an error returns the client to osDisconnected.
    c.Disconnect();
    EXPECT_EQ(c.State, osDisconnected);
}

// LibraryPathFor gives the full path only when a library file exists in the given directory;
// otherwise it gives the bare name, so the loader searches its own path. An empty directory path
// also gives the bare name.
TEST(OPCUALibraryPath, ExecutableDirectoryFirstThenTheLoaderSearch)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = "libopen62541.so";
    EXPECT_EQ(LibraryPathFor(dir.path(), name), name);
    EXPECT_EQ(LibraryPathFor(QString(), name), name);

    // A link to a missing file is not a library there.
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere.so"), dir.filePath(name)));
    // The link exists but its target does not, so the directory counts as having no library.
    EXPECT_EQ(LibraryPathFor(dir.path(), name), name);
    // Removes the dangling link so that a link of the same name can be made next.
    QFile::remove(dir.filePath(name));

    // An empty file is enough: only the existence of the link's target matters, not its content.
    QFile f(dir.filePath("real.so"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    ASSERT_TRUE(QFile::link(dir.filePath("real.so"), dir.filePath(name)));
    EXPECT_EQ(LibraryPathFor(dir.path(), name), dir.filePath(name));

    EXPECT_FALSE(ExecutableDir().isEmpty());
    EXPECT_TRUE(QDir(ExecutableDir()).exists());
}

// Blank hosts become localhost, a port of 0 or less becomes 4840, and whitespace is trimmed. A
// host with the scheme in any case is kept as typed, with the port ignored. IPv6 hosts get
// brackets once, with a zone suffix kept inside them.
TEST(OPCUAEndpoint, TextRules)
{
    struct Case {
        const char *Host;
        int Port;
        const char *Expected;
    } cases[] = {
        {"", 0, "opc.tcp://localhost:4840"},
        {"  \t", -5, "opc.tcp://localhost:4840"},
        {"plc-7", 48010, "opc.tcp://plc-7:48010"},
        {" 10.0.0.5 ", 4841, "opc.tcp://10.0.0.5:4841"},
        {"  OPC.TCP://Plant.Local:4855/UA/Server \r\n", 1, "OPC.TCP://Plant.Local:4855/UA/Server"},
        {"opc.tcp://h", 99, "opc.tcp://h"},
        {"::1", 4840, "opc.tcp://[::1]:4840"},
        {"fe80::1%eth0", 0, "opc.tcp://[fe80::1%eth0]:4840"},
        {"[::1]", 4850, "opc.tcp://[::1]:4850"},
        {"2001:db8::7", 4843, "opc.tcp://[2001:db8::7]:4843"},
        {"plc:4841", 4840, "opc.tcp://plc:4841:4840"},   // not an address: left as typed
    };
    // Each case goes through the free function and through the client's own Params, so the two
    // must agree.
    for (const Case &k : cases) {
        TOPCConnectionParams p;
        p.Host = QString::fromUtf8(k.Host);
        p.Port = k.Port;
        EXPECT_EQ(EndpointUrlFor(p), QString::fromUtf8(k.Expected)) << k.Host;
        TOPCUAClient c;
        c.Params = p;
        EXPECT_EQ(c.EndpointUrl(), QString::fromUtf8(k.Expected));
    }
}

// The server an endpoint names, whatever form the settings gave it.
TEST(OPCUAEndpoint, SameServerInAnyForm)
{
    struct Case {
        const char *One, *Other;
        bool Same;
    } cases[] = {
        {"opc.tcp://Plant.Local:4855/UA/Server", "OPC.TCP://plant.local:4855/UA/Server/", true},
        {"opc.tcp://[::1]:4854", "opc.tcp://[0:0:0:0:0:0:0:1]:4854", true},
        {"opc.tcp://[::1]:4854", "opc.tcp://localhost:4854", true},
        {"opc.tcp://127.0.0.1:4854", "opc.tcp://localhost:4854", true},
        {"opc.tcp://[2001:DB8::7]:4843", "opc.tcp://[2001:db8:0::7]:4843", true},
        {"opc.tcp://plc-7", "opc.tcp://plc-7:4840", true},
        {"opc.tcp://plc-7:", "opc.tcp://PLC-7:4840/", true},
        {"opc.tcp://127.0.0.1:4853", "opc.tcp://[::1]:4854", false},
        {"opc.tcp://plc-7:4840", "opc.tcp://plc-8:4840", false},
        {"opc.tcp://plc-7:4840/UA/A", "opc.tcp://plc-7:4840/UA/B", false},
        {"opc.tcp://plc-7:4840/ua", "opc.tcp://plc-7:4840/UA", false},
        {"opc.tcp://[2001:db8::7]:4843", "opc.tcp://[2001:db8::8]:4843", false},
    };
    // Each pair is also checked in both orders, so the relation must be symmetric.
    for (const Case &k : cases) {
        EXPECT_EQ(SameEndpoint(QString::fromUtf8(k.One), QString::fromUtf8(k.Other)), k.Same) << k.One << " / " << k.Other;
        EXPECT_EQ(SameEndpoint(QString::fromUtf8(k.Other), QString::fromUtf8(k.One)), k.Same) << k.Other;
    }
    // The settings' own forms: a bare IPv6 host and its bracketed form, the default port.
    TOPCConnectionParams a, b;
    // A bare ::1 on port 0 and [::1] on port 4840 name one server, but port 4841 does not.
    a.Host = "::1";
    a.Port = 0;
    b.Host = "[::1]";
    b.Port = 4840;
    EXPECT_TRUE(SameEndpoint(EndpointUrlFor(a), EndpointUrlFor(b)));
    b.Port = 4841;
    EXPECT_FALSE(SameEndpoint(EndpointUrlFor(a), EndpointUrlFor(b)));
}

// Keys are matched without regard to case, and a leading '+' is accepted. The string id is
// everything after "s=", including ';' and '='. Out-of-range numbers wrap: ns 65537 gives 1, and
// i=-1 gives 4294967295.
TEST(OPCUANodeIdText, AcceptedForms)
{
    struct Case {
        const char *Text;
        uint16_t Ns;
        bool IsString;
        uint32_t Numeric;
        const char *Str;
    } cases[] = {
        {"ns=2;s=Line 1;Temp=A", 2, true, 0, "Line 1;Temp=A"},
        {"NS=3;I=1001", 3, false, 1001, ""},
        {"i=85", 0, false, 85, ""},
        {"  s=Abc  ", 0, true, 0, "Abc"},
        {"ns=1;S=MiXeD Case", 1, true, 0, "MiXeD Case"},
        {"ns=65537;i=5", 1, false, 5, ""},
        {"ns=1;i=-1", 1, false, 4294967295u, ""},
        {"ns=1;i=4294967295", 1, false, 4294967295u, ""},
        {"ns=+4;i=+7", 4, false, 7, ""},
        {"ns=0;s=Температура", 0, true, 0, "Температура"},
    };
    for (const Case &k : cases) {
        TNodeIdText id;
        ASSERT_TRUE(ParseNodeIdText(QString::fromUtf8(k.Text), id)) << k.Text;
        EXPECT_EQ(id.Namespace, k.Ns) << k.Text;
        EXPECT_EQ(id.IsString, k.IsString) << k.Text;
        if (k.IsString) EXPECT_EQ(id.Text, QString::fromUtf8(k.Str)) << k.Text;
        else EXPECT_EQ(id.Numeric, k.Numeric) << k.Text;
    }
}

// Each refusal must also leave id at its defaults: namespace 0 and empty text.
TEST(OPCUANodeIdText, RefusedForms)
{
    for (const char *text : {"", "   ", "ns=;i=5", "ns2;i=5", "ns=x;i=5", "ns=1;x=5", "i=", "s=", "i=abc",
                             "ns=1;i=", "ns=1;s=", "ns=1", "ns=1;i=1.5", "ns=1;i= 5", "ns=99999999999;i=1",
                             "ns=1;i=99999999999999999999", "x=1", "abc"}) {
        TNodeIdText id;
        EXPECT_FALSE(ParseNodeIdText(QString::fromUtf8(text), id)) << text;
        EXPECT_EQ(id.Namespace, 0);
        EXPECT_TRUE(id.Text.isEmpty());
    }
}

// Parsable entries are kept exactly as given, spaces included, and blank entries are dropped
// uncounted. Unparsed entries are listed with their count in error. The call returns true if at
// least one entry was kept.
TEST(OPCUAClientOffline, SetTagsKeepsParsableEntriesAsGiven)
{
    TOPCUAClient c;
    QString error;
    EXPECT_TRUE(c.SetTags({" ns=2;s=A ", "", "abc"}, error));
    EXPECT_EQ(c.Tags, QStringList({" ns=2;s=A "}));
    EXPECT_EQ(error, QString::fromUtf8("Не распознаны как NodeId (1): abc"));

    // A fully parsed list clears error.
    EXPECT_TRUE(c.SetTags({"i=85", "i=85", "ns=1;s=x"}, error));
    EXPECT_EQ(c.Tags, QStringList({"i=85", "i=85", "ns=1;s=x"}));   // duplicates kept
    EXPECT_TRUE(error.isEmpty());

    // Only the two unparsed non-blank entries are counted; with none kept, the call returns false
    // and Tags is emptied.
    EXPECT_FALSE(c.SetTags({"abc", "ns=;i=5", "  "}, error));
    EXPECT_TRUE(c.Tags.isEmpty());
    EXPECT_EQ(error, QString::fromUtf8("Не распознаны как NodeId (2): abc; ns=;i=5"));
    // No NodeIds are resolved without a connection.
    EXPECT_TRUE(c.NodeIds.isEmpty());
}

// AddTag ignores a text that matches an existing tag apart from Latin case, and RemoveTag matches
// the same way, so the kept entry retains its first spelling.
TEST(OPCUAClientOffline, TagListRulesWithoutConnection)
{
    TOPCUAClient c;
    c.AddTag("ns=1;s=Loop1.PV");
    c.AddTag("NS=1;S=LOOP1.pv");   // same text without regard to Latin case
    c.AddTag("ns=1;s=Loop1.SV");
    EXPECT_EQ(c.TagCount(), 2);
    c.RemoveTag("ns=1;s=LOOP1.PV");
    EXPECT_EQ(c.Tags, QStringList({"ns=1;s=Loop1.SV"}));
    c.ClearTags();
    EXPECT_EQ(c.TagCount(), 0);
}

// Browse without a connection empties the caller's list, sets LastError and logs one ERROR line.
// Poll sends nothing, so nothing is pending and OnData is never called.
TEST(OPCUAClientOffline, BrowseAndPollWithoutConnection)
{
    TOPCUAClient c;
    LogRecorder log;
    log.Attach(c);
    int data = 0;
    c.OnData = [&](const TOPCTagArray &) { ++data; };
    QStringList list{"stale"};
    EXPECT_FALSE(c.Browse(list));
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(c.LastError, QString::fromUtf8("Обзор недоступен: нет подключения к OPC UA серверу."));
    EXPECT_EQ(log.levels, QStringList({"ERROR"}));
    c.Poll();
    EXPECT_FALSE(c.PollPending());   // nothing was asked of a server
    EXPECT_EQ(data, 0);
}

} // namespace
