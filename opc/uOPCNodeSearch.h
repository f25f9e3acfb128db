#pragma once
// The search for the polled nodes whose Read answer the library cannot decode, and what it
// found. open62541 1.3 closes the channel on such an answer as on a lost connection; the
// search tells the two apart by reading again, in halves, on the channel opened anew, down to
// the node that gives it. Everything here runs on the link's thread.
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
    // Polled ids [AFrom, AFrom + ACount) failed as a whole with a channel the server opened again
    // at once: read in halves down to the node whose answer cannot be decoded, which is left out
    // from then on; a single node is judged only when its own Read fails on the channel opened
    // anew. False when the link is lost meanwhile.
    bool Search(TNodeSearchLink &ALink, size_t AFrom, size_t ACount);
    // A node found undecodable: left out of the poll.
    bool LeftOut(int ANode) const { return Undecodable.contains(ANode); }
    // The nodes change or the link connects anew: nothing found is known any more. A restore
    // of the link keeps what was found: the same server answers the same way.
    void Forget() { Undecodable.clear(); }
    // A poll begins.
    void BeginPoll() { FoundNow = false; }
    // This poll found a node: the next one asks without it.
    bool FoundInThisPoll() const { return FoundNow; }
    // Adds the nodes left out to AFailed (named in every poll, each once), with the item id
    // AItemOf gives; AFailed is then in node order.
    void NameLeftOut(TNodeFailures &AFailed, const std::function<QString(int)> &AItemOf) const;

private:
    QSet<int> Undecodable;
    bool FoundNow = false;
};
