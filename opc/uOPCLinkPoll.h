#pragma once
// The reads of a poll: one Read request of all polled nodes or its parts, the search for an
// undecodable node, and the Read again after the channel was cut and opened anew.
#include "opc/uOPCNodeSearch.h"
#include "opc/uOPCUALink.h"
#include "model/uDateUtils.h"

// One poll's reads as they go.
struct TLinkPoll {
    TOPCUAReadResult &Result;
    TNodeFailures Failed;
    TDateTime When = 0;         // of the first good answer
    bool Timed = false;
    quint64 TimedAt = 0;        // the link's reopens when it came
    // A good answer came on a channel opened again after the first: values read before the cut
    // and after it, seconds apart perhaps.
    bool Mixed = false;
    UA_StatusCode Status = UA_STATUSCODE_GOOD;     // of the last part that did not read
};
