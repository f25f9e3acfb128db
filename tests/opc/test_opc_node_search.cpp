// The search for undecodable nodes against a scripted link: cuts that meet its reads, nodes
// whose answer closes the channel, a channel that does not open again.
#include "opc/uOPCNodeSearch.h"
#include <gtest/gtest.h>

namespace {

constexpr UA_StatusCode BadDecodingError = 0x80070000u;
constexpr UA_StatusCode BadConnectionClosed = 0x80AE0000u;

// Polled id i is node i.
struct TScriptedLink final : TNodeSearchLink {
    QSet<int> Undecodable;   // nodes whose answer closes the channel
    int Cuts = 0;            // the next reads that meet a cut, whatever they ask for
    int ReopenFailures = 0;  // the next reopens that find the server gone
    QVector<int> Alone;      // nodes read alone, in order
    int Reopens = 0;
    QVector<QPair<size_t, UA_StatusCode>> Failed;

    TReadPart Answer(size_t AFrom, size_t ACount)
    {
        if (Cuts > 0) {
            --Cuts;
            return ptSuspect;
        }
        for (size_t i = AFrom; i < AFrom + ACount; ++i)
            if (Undecodable.contains(int(i))) return ptSuspect;
        return ptRead;
    }
    TReadPart ReadPart(size_t AFrom, size_t ACount) override { return Answer(AFrom, ACount); }
    TReadPart ReadAlone(int ANode) override
    {
        Alone.append(ANode);
        return Answer(size_t(ANode), 1);
    }
    UA_StatusCode Reopen() override
    {
        ++Reopens;
        if (ReopenFailures == 0) return UA_STATUSCODE_GOOD;
        --ReopenFailures;
        return BadConnectionClosed;
    }
    bool GivenUp() const override { return false; }
    void Fail(size_t AAt, UA_StatusCode AStatus) override { Failed.append({AAt, AStatus}); }
    int NodeOf(size_t AAt) const override { return int(AAt); }
};

QVector<int> LeftOut(const TOPCNodeSearch &ASearch, int ANodes)
{
    QVector<int> out;
    for (int i = 0; i < ANodes; ++i)
        if (ASearch.LeftOut(i)) out.append(i);
    return out;
}

// The poll's own Read met the first cut; the rest meet the search's reads. Whatever the search
// judged, the read alone after the poll brings the good node back.
TEST(OPCNodeSearch, CutsInARowDuringTheSearchLeaveNoGoodNodeOutPastTheReadAfterThePoll)
{
    struct Case {
        const char *Name;
        int Nodes;
        int Cuts;
    } cases[] = {
        {"one node, its read again cut", 1, 1},
        {"two nodes, a half and its read again cut", 2, 2},
        {"four nodes, three reads in a row cut", 4, 3},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.Name);
        TScriptedLink link;
        link.Cuts = k.Cuts;
        TOPCNodeSearch search;
        search.BeginPoll();
        EXPECT_TRUE(search.Search(link, 0, size_t(k.Nodes)));
        ASSERT_EQ(LeftOut(search, k.Nodes), QVector<int>{0});   // a good node judged
        EXPECT_TRUE(search.FoundInThisPoll());
        EXPECT_TRUE(search.RecheckOne(link, 1000));
        EXPECT_EQ(link.Alone, QVector<int>{0});
        EXPECT_TRUE(LeftOut(search, k.Nodes).isEmpty());
        EXPECT_TRUE(search.TakeReturned());
        EXPECT_FALSE(search.TakeReturned());
    }
}

// The read alone after the poll meets a cut too, and the channel does not open again: the link
// is lost, and the first poll after the restore reads the node again.
TEST(OPCNodeSearch, ANodeJudgedOnACutIsReadAgainAfterTheRestore)
{
    for (const bool reopenFails : {false, true}) {
        SCOPED_TRACE(reopenFails);
        TScriptedLink link;
        link.Cuts = 1;
        TOPCNodeSearch search;
        search.BeginPoll();
        ASSERT_TRUE(search.Search(link, 0, 1));
        link.Cuts = 1;
        link.ReopenFailures = reopenFails ? 1 : 0;
        EXPECT_EQ(search.RecheckOne(link, 1000), !reopenFails);
        EXPECT_EQ(LeftOut(search, 1), QVector<int>{0});
        // Not read again before the restore (or the next round).
        EXPECT_TRUE(search.RecheckOne(link, 2000));
        EXPECT_EQ(link.Alone.size(), 1);
        search.Restored();
        EXPECT_TRUE(search.RecheckOne(link, 3000));
        EXPECT_EQ(link.Alone.size(), 2);
        EXPECT_TRUE(LeftOut(search, 1).isEmpty());
    }
}

// A node that cannot be decoded stays out, read alone once after each poll that judged it, each
// restore and each round, one node per poll at most.
TEST(OPCNodeSearch, AnUndecodableNodeIsReadAloneAfterEachRestoreAndEachRoundOnly)
{
    TScriptedLink link;
    link.Undecodable = {2, 4};
    TOPCNodeSearch search;
    search.BeginPoll();
    ASSERT_TRUE(search.Search(link, 0, 6));
    EXPECT_EQ(LeftOut(search, 6), (QVector<int>{2, 4}));
    ASSERT_EQ(link.Failed.size(), 2);
    EXPECT_EQ(link.Failed[0], (QPair<size_t, UA_StatusCode>{2, BadDecodingError}));
    EXPECT_EQ(link.Failed[1], (QPair<size_t, UA_StatusCode>{4, BadDecodingError}));
    const int searchReopens = link.Reopens;

    qint64 now = 1000;
    // After the poll that judged them: one each, in two polls; then nothing until the round.
    for (int poll = 0; poll < 4; ++poll) EXPECT_TRUE(search.RecheckOne(link, now += 100));
    EXPECT_EQ(link.Alone, (QVector<int>{2, 4}));
    EXPECT_TRUE(search.RecheckOne(link, 1100 + TOPCNodeSearch::RecheckIntervalMs - 1));
    EXPECT_EQ(link.Alone.size(), 2);
    now = 1100 + TOPCNodeSearch::RecheckIntervalMs;
    for (int poll = 0; poll < 3; ++poll) EXPECT_TRUE(search.RecheckOne(link, now++));
    EXPECT_EQ(link.Alone, (QVector<int>{2, 4, 2, 4}));
    search.Restored();
    for (int poll = 0; poll < 3; ++poll) EXPECT_TRUE(search.RecheckOne(link, now++));
    EXPECT_EQ(link.Alone, (QVector<int>{2, 4, 2, 4, 2, 4}));
    EXPECT_EQ(LeftOut(search, 6), (QVector<int>{2, 4}));
    EXPECT_FALSE(search.TakeReturned());
    // Each read alone closed the channel; each was opened again at once.
    EXPECT_EQ(link.Reopens, searchReopens + 6);

    search.Forget();
    EXPECT_TRUE(LeftOut(search, 6).isEmpty());
    search.Restored();
    EXPECT_TRUE(search.RecheckOne(link, now + 10 * TOPCNodeSearch::RecheckIntervalMs));
    EXPECT_EQ(link.Alone.size(), 6);
}

} // namespace
