#include "opc/uOPCNodeSearch.h"
#include <algorithm>

namespace {
constexpr UA_StatusCode BadTooManyOperations = 0x80100000u;
constexpr UA_StatusCode BadDecodingError = 0x80070000u;
} // namespace

bool TOPCNodeSearch::Search(TNodeSearchLink &ALink, size_t AFrom, size_t ACount)
{
    if (ACount == 1) {
        // A one-node request that closed the channel may have met a cut: the node is read once
        // more on the channel opened again before it is judged.
        switch (ALink.ReadPart(AFrom, 1)) {
        case ptRead:
        case ptFailed:
            return true;
        case ptTooMany:
            ALink.Fail(AFrom, BadTooManyOperations);
            return true;
        case ptLost:
            return false;
        case ptSuspect:
            break;
        }
        Undecodable.insert(ALink.NodeOf(AFrom));
        Due.insert(ALink.NodeOf(AFrom));
        FoundNow = true;
        ALink.Fail(AFrom, BadDecodingError);
        // Its answer closed the channel again; the rest of the poll needs it open.
        return ALink.Reopen() == UA_STATUSCODE_GOOD;
    }
    const size_t half = ACount / 2;
    const size_t parts[2][2] = {{AFrom, half}, {AFrom + half, ACount - half}};
    for (const auto &part : parts) {
        if (ALink.GivenUp()) return false;   // the exit or a disconnect does not wait for the search
        switch (ALink.ReadPart(part[0], part[1])) {
        case ptRead:
        case ptFailed:
            break;
        case ptTooMany:
            for (size_t i = 0; i < part[1]; ++i) ALink.Fail(part[0] + i, BadTooManyOperations);
            break;
        case ptLost:
            return false;
        case ptSuspect:
            if (ALink.Reopen() != UA_STATUSCODE_GOOD || !Search(ALink, part[0], part[1])) return false;
            break;
        }
    }
    return true;
}

void TOPCNodeSearch::Forget()
{
    Undecodable.clear();
    Due.clear();
    NextRoundMs = -1;
    Returned = false;
}

bool TOPCNodeSearch::RecheckOne(TNodeSearchLink &ALink, qint64 ANowMs)
{
    if (Undecodable.isEmpty()) {
        NextRoundMs = -1;
        return true;
    }
    if (NextRoundMs < 0) NextRoundMs = ANowMs + RecheckIntervalMs;
    if (ANowMs >= NextRoundMs) {
        Due = Undecodable;
        NextRoundMs = ANowMs + RecheckIntervalMs;
    }
    if (Due.isEmpty() || ALink.GivenUp()) return true;
    const int node = *std::min_element(Due.cbegin(), Due.cend());
    switch (ALink.ReadAlone(node)) {
    case ptRead:
    case ptFailed:
    case ptTooMany:
        // It answers: what was judged was a cut. The poll tells its own status from here on.
        Due.remove(node);
        Undecodable.remove(node);
        Returned = true;
        return true;
    case ptLost:
        return false;   // not read: still due after the restore
    case ptSuspect:
        break;
    }
    Due.remove(node);
    // Its answer closed the channel again; the next poll needs it open.
    return ALink.Reopen() == UA_STATUSCODE_GOOD;
}

void TOPCNodeSearch::NameLeftOut(TNodeFailures &AFailed, const std::function<QString(int)> &AItemOf) const
{
    for (const int node : Undecodable)
        if (!FoundNow || std::none_of(AFailed.cbegin(), AFailed.cend(), [node](const auto &f) { return f.first == node; }))
            AFailed.append({node, {AItemOf(node), BadDecodingError, QString()}});
    std::stable_sort(AFailed.begin(), AFailed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
}
