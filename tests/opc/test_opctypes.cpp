/*
 * Checks the OPC client base and the direct client, which on this platform refuses to connect,
 * browse or take a new tag list but still logs, changes state and keeps a local tag list. Recorder
 * plugs lambdas into a client's log, state and data callbacks and counts what they deliver. The
 * last test checks that the global OPCClient is swapped before the old client is destroyed.
 */
#include "opc/uOPCDialog.h"
#include <gtest/gtest.h>

namespace {
// Counts log lines, state changes and data events of a client.
struct Recorder {
    // Each log call appends to both lists, so a message and its level share an index.
    QStringList lines, levels;
    int stateChanges = 0, dataEvents = 0;
    void Attach(TOPCClientBase &c)
    {
        // Attach overwrites any handlers the client already had.
        c.OnLog = [this](const QString &m, const QString &l) { lines << m; levels << l; };
        c.OnStateChange = [this](void *) { ++stateChanges; };
        c.OnData = [this](const TOPCTagArray &) { ++dataEvents; };
    }
};
}

TEST(OPCClientBase, SetStateFiresOnlyOnChange)
{
    TOPCDirectClient c;
    Recorder r;
    r.Attach(c);
    EXPECT_EQ(c.State, osDisconnected);
    c.SetState(osDisconnected);
    EXPECT_EQ(r.stateChanges, 0);
    c.SetState(osConnecting);
    EXPECT_EQ(r.stateChanges, 1);
    c.SetState(osConnecting);
    EXPECT_EQ(r.stateChanges, 1);
}

TEST(OPCDirectClient, ConnectFailsWithTheFixedMessage)
{
    TOPCDirectClient c;
    Recorder r;
    r.Attach(c);
    TOPCConnectionParams p;
    p.Host = "plc";
    p.Port = 1;
    EXPECT_FALSE(c.Connect(p));
    EXPECT_EQ(c.State, osError);
    EXPECT_EQ(c.Params.Host, "plc");
    EXPECT_EQ(c.LastError, QString::fromUtf8("OPC DA (COM) недоступен на этой платформе — здесь доступен только OPC UA."));
    EXPECT_EQ(r.levels, QStringList({"ERROR"}));
    // Only one change is counted, so Connect goes from disconnected straight to error with no
    // connecting state in between.
    EXPECT_EQ(r.stateChanges, 1);   // straight to error
    c.Disconnect();
    EXPECT_EQ(c.State, osDisconnected);
}

TEST(OPCDirectClient, WithoutLogHandlerStillSetsErrorAndState)
{
    TOPCDirectClient c;
    // With no handlers attached, Connect must still set LastError and the error state.
    EXPECT_FALSE(c.Connect(TOPCConnectionParams()));
    EXPECT_EQ(c.State, osError);
    EXPECT_FALSE(c.LastError.isEmpty());
}

TEST(OPCDirectClient, BrowseSetTagsAndPoll)
{
    TOPCDirectClient c;
    Recorder r;
    r.Attach(c);
    c.AddTag("ns=2;s=A");
    QStringList list{"stale"};
    // A failed Browse still clears the caller's list, logs only a warning and leaves LastError
    // empty.
    EXPECT_FALSE(c.Browse(list));
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(r.levels, QStringList({"WARNING"}));
    EXPECT_TRUE(c.LastError.isEmpty());
    QString err;
    EXPECT_FALSE(c.SetTags({"ns=2;s=B"}, err));
    EXPECT_EQ(err, QString::fromUtf8("OPC DA (COM) недоступен на этой платформе."));
    // A refused SetTags keeps the tag list added before it.
    EXPECT_EQ(c.Tags, QStringList({"ns=2;s=A"}));
    c.Poll();
    EXPECT_EQ(r.dataEvents, 0);
}

TEST(OPCDirectClient, TagListIgnoresLatinCaseForDuplicates)
{
    TOPCDirectClient c;
    c.AddTag("ns=2;s=Pump");
    // A second id that differs only in Latin case is not added, and the first spelling is kept.
    c.AddTag("NS=2;S=PUMP");
    c.AddTag("ns=2;s=Flow");
    EXPECT_EQ(c.TagCount(), 2);
    c.RemoveTag("ns=2;s=flow");
    EXPECT_EQ(c.Tags, QStringList({"ns=2;s=Pump"}));
    c.RemoveTag("absent");
    c.ClearTags();
    EXPECT_EQ(c.TagCount(), 0);
}

TEST(OPCClientVariable, ReplacementNeverLeavesAFreedObject)
{
    // This is static because the local struct's destructor cannot capture a local; it records
    // whether the global already points elsewhere when the old client dies.
    static bool oldFreedAfterSwap = false;
    struct Watched : TOPCDirectClient {
        ~Watched() override { oldFreedAfterSwap = OPCClient != this; }
    };
    ReplaceOPCClient(new Watched);
    auto *second = new TOPCDirectClient;
    ReplaceOPCClient(second);
    EXPECT_TRUE(oldFreedAfterSwap);
    EXPECT_EQ(OPCClient, second);
    // Passing nullptr frees the current client and leaves the global null.
    ReplaceOPCClient(nullptr);
    EXPECT_EQ(OPCClient, nullptr);
}
