#pragma once
// The search for the polled nodes whose Read answer the library cannot decode, and what it
// found. open62541 1.3 closes the channel on such an answer as on a lost connection; the
// search tells the two apart by reading again, in halves, on the channel opened anew, down to
// the node that gives it. A cut can still meet every read of a node, so a node left out is
// read again alone now and then. Everything here runs on the link's thread.
#include "opc/OPCUA.h"
#include "opc/uOPCTypesCommon.h"
#include <QPair>
#include <QSet>
#include <QVector>
#include <cstddef>
#include <functional>

// What one Read request of a poll came to.
enum TReadPart {
    ptRead,      // answered (nodes may have failed on their own status)
    ptTooMany,   // the server takes fewer nodes per request
    ptFailed,    // the request failed without ending the link
    ptSuspect,   // the channel closed: a lost connection or an answer the library cannot decode
    ptLost       // the link is lost
};

// What the search asks of the link.
class TNodeSearchLink {
public:
    virtual ~TNodeSearchLink() = default;
    // Reads polled ids [AFrom, AFrom + ACount) in one request; what it brought goes into the poll.
    virtual TReadPart ReadPart(size_t AFrom, size_t ACount) = 0;
    // Reads the link's node ANode alone, outside any poll; what it brought is not kept.
    virtual TReadPart ReadAlone(int ANode) = 0;
    // Opens the channel again with the same client and reads the server's clock: good when the
    // server serves the session.
    virtual UA_StatusCode Reopen() = 0;
    // The link was given up meanwhile (a disconnect, another connect, the exit).
    virtual bool GivenUp() const = 0;
    // Polled id AAt failed in this poll with AStatus.
    virtual void Fail(size_t AAt, UA_StatusCode AStatus) = 0;
    // The index in the link's nodes of polled id AAt.
    virtual int NodeOf(size_t AAt) const = 0;
};

// Failures of one poll by node index.
using TNodeFailures = QVector<QPair<int, TOPCItemFailure>>;

class TOPCNodeSearch {
public:
    // While the link is up, every node left out is read again alone this often.
    static constexpr qint64 RecheckIntervalMs = 30000;

    // Polled ids [AFrom, AFrom + ACount) failed as a whole with a channel the server opened again
    // at once: read in halves down to the node whose answer cannot be decoded, which is left out
    // from then on; a single node is judged only when its own Read fails on the channel opened
    // anew. A node judged is read again alone after the poll (RecheckOne): that read, too, may
    // have met a cut. False when the link is lost meanwhile.
    bool Search(TNodeSearchLink &ALink, size_t AFrom, size_t ACount);
    // A node found undecodable: left out of the poll.
    bool LeftOut(int ANode) const { return Undecodable.contains(ANode); }
    // The nodes change or the link connects anew: nothing found is known any more.
    void Forget();
    // The link came back after a loss: every node left out is read again alone, one after each
    // poll, for a cut may have been judged as an undecodable answer.
    void Restored() { Due = Undecodable; }
    // Reads one node due again alone, so that a poll pays for one such read at most: one judged
    // in the last poll, one not read since the last restore, or, every RecheckIntervalMs (ANowMs
    // is the time now), each node left out. A node that answers is back in the poll. False when
    // the link is lost meanwhile (the channel does not open again).
    bool RecheckOne(TNodeSearchLink &ALink, qint64 ANowMs);
    // A node came back since the last call: the poll asks for it again.
    bool TakeReturned()
    {
        const bool returned = Returned;
        Returned = false;
        return returned;
    }
    // A poll begins.
    void BeginPoll() { FoundNow = false; }
    // This poll found a node: the next one asks without it.
    bool FoundInThisPoll() const { return FoundNow; }
    // Adds the nodes left out to AFailed (named in every poll, each once), with the item id
    // AItemOf gives; AFailed is then in node order.
    void NameLeftOut(TNodeFailures &AFailed, const std::function<QString(int)> &AItemOf) const;

private:
    QSet<int> Undecodable;
    QSet<int> Due;              // left out, to be read again alone
    qint64 NextRoundMs = -1;    // when each node left out is due again; -1: none left out yet
    bool FoundNow = false;
    bool Returned = false;
};
