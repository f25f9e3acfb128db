// The reads of a poll: its Read requests and their answers, and the Read again after a cut.
#include "opc/uOPCLinkPoll.h"
#include "opc/uOPCLinkConnect.h"
#include "opc/uOPCLinkStatus.h"
#include "opc/uOPCLinkWorker.h"
#include <QElapsedTimer>
#include <algorithm>
#include <ctime>

namespace {

// The local time now as the program's date-time, from the C library alone: the link's thread
// may still run while the process ends, when Qt's time zone data is gone.
TDateTime LocalNow()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    const TDateTimeFields f{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                            local.tm_min, std::min(local.tm_sec, 59), int(ts.tv_nsec / 1000000)};
    TDateTime when = 0;
    TryEncodeDateTime(f, when);
    return when;
}

UA_NodeId LibraryNodeId(const TNodeIdText &AId)
{
    return AId.IsString ? StringNodeId(AId.Namespace, AId.Text) : NumericNodeId(AId.Namespace, AId.Numeric);
}

// The search's steps within one poll.
struct TPollSearch final : TNodeSearchLink {
    TLinkWorker &W;
    TLinkPoll &P;
    UA_StatusCode Status = UA_STATUSCODE_GOOD;
    TPollSearch(TLinkWorker &AW, TLinkPoll &AP) : W(AW), P(AP) {}
    TReadPart ReadPart(size_t AFrom, size_t ACount) override { return W.ReadPart(P, AFrom, ACount); }
    TReadPart ReadAlone(int ANode) override { return W.ReadAlone(ANode, Status); }
    UA_StatusCode Reopen() override { return W.Reopen(); }
    bool GivenUp() const override { return W.GivenUp(); }
    void Fail(size_t AAt, UA_StatusCode AStatus) override { W.Fail(P, AAt, AStatus); }
    int NodeOf(size_t AAt) const override { return W.IdNode[AAt]; }
};

// The read again of a node left out, after a poll: what ended the link when it fails.
struct TRecheck final : TNodeSearchLink {
    TLinkWorker &W;
    UA_StatusCode Status = UA_STATUSCODE_GOOD;
    explicit TRecheck(TLinkWorker &AW) : W(AW) {}
    TReadPart ReadPart(size_t, size_t) override { return ptFailed; }
    TReadPart ReadAlone(int ANode) override { return W.ReadAlone(ANode, Status); }
    UA_StatusCode Reopen() override { return Status = W.Reopen(); }
    bool GivenUp() const override { return W.GivenUp(); }
    void Fail(size_t, UA_StatusCode) override {}
    int NodeOf(size_t) const override { return -1; }
};

// What a request that failed with AService after AElapsedMs came to; AStatus is the status
// to report.
TReadPart FailedPart(UA_StatusCode AService, qint64 AElapsedMs, qint64 ATimeoutMs, UA_StatusCode &AStatus)
{
    AStatus = LinkFailureStatus(AService, AElapsedMs, ATimeoutMs);
    // An answer the library cannot decode closes the channel at once, as a lost connection
    // does; which of the two it was shows when the channel is open again.
    if (AStatus == BadDecodingError || AStatus == UA_STATUSCODE_BADCONNECTIONCLOSED) return ptSuspect;
    // A server answers a slow device's timeout at once; one that is gone only after the
    // library's own.
    const bool slow = AStatus == BadTimeout || AStatus == BadCommunicationError;
    if (IsChannelStatus(AStatus) || (slow && AElapsedMs * 2 >= ATimeoutMs)) return ptLost;
    return ptFailed;
}

} // namespace

bool VariantNumber(const UA_Variant &v, double &AValue)
{
    AValue = 0;
    if (v.type == nullptr || v.data == nullptr || v.data == UA_EMPTY_ARRAY_SENTINEL) return false;
    switch (UADataTypeKindOf(v.type)) {
    case UA_DATATYPEKIND_BOOLEAN: AValue = VariantBoolean(v) ? 1 : 0; return true;
    case UA_DATATYPEKIND_SBYTE: AValue = VariantSByte(v); return true;
    case UA_DATATYPEKIND_INT16: AValue = VariantInt16(v); return true;
    case UA_DATATYPEKIND_INT32: AValue = VariantInt32(v); return true;
    case UA_DATATYPEKIND_BYTE: AValue = VariantByte(v); return true;
    case UA_DATATYPEKIND_UINT16: AValue = VariantUInt16(v); return true;
    case UA_DATATYPEKIND_UINT32: AValue = VariantUInt32(v); return true;
    case UA_DATATYPEKIND_INT64: AValue = double(VariantInt64(v)); return true;
    case UA_DATATYPEKIND_UINT64: AValue = double(VariantUInt64(v)); return true;
    case UA_DATATYPEKIND_FLOAT: AValue = double(VariantFloat(v)); return true;
    case UA_DATATYPEKIND_DOUBLE: AValue = VariantDouble(v); return true;
    default: return false;
    }
}

void TLinkWorker::ClearIds()
{
    for (UA_NodeId &id : Ids) ClearNodeId(id);
    Ids.clear();
    IdNode.clear();
    IdsValid = false;
}

void TLinkWorker::BuildIds()
{
    if (IdsValid) return;
    ClearIds();
    Ids.reserve(size_t(Nodes.size()));
    for (int i = 0; i < Nodes.size(); ++i) {
        if (Found.LeftOut(i)) continue;
        Ids.push_back(LibraryNodeId(Nodes[i].Id));
        IdNode.push_back(i);
    }
    IdsValid = true;
}

void TLinkWorker::DoRead(const std::function<void(quint64, const TOPCUAReadResult &)> &ADone)
{
    TOPCUAReadResult result;
    const quint64 gen = Gen;
    try {
        if (Lost) {
            result.LinkStatus = LostStatus;
        } else if (Client != nullptr && !Nodes.isEmpty()) {
            BuildIds();
            const quint64 reopens = Reopens;
            ReadInto(result);
            result.Reopened = Reopens != reopens;
            if (result.LinkStatus != UA_STATUSCODE_GOOD) Broken(result.LinkStatus);
        }
    } catch (...) {
        result = TOPCUAReadResult();
        result.PartStatus = BadInternalError;
    }
    Core->Post([ADone, gen, result] { ADone(gen, result); });
    // After the answer: a node left out read again alone costs the poll nothing.
    try {
        if (!Lost && Client != nullptr) Recheck();
    } catch (...) {
    }
}

void TLinkWorker::Recheck()
{
    TRecheck recheck(*this);
    const bool up = Found.RecheckOne(recheck, LinkNowMs());
    if (Found.TakeReturned()) ClearIds();   // the next poll asks for it again
    if (up || GivenUp()) return;
    const UA_StatusCode status = recheck.Status != UA_STATUSCODE_GOOD ? recheck.Status : UA_STATUSCODE_BADCONNECTIONCLOSED;
    Broken(status);
    PostLinkLost(status);
}

TReadPart TLinkWorker::ReadAlone(int ANode, UA_StatusCode &AStatus)
{
    const qint64 timeout = TimeoutMs();
    UA_NodeId id = LibraryNodeId(Nodes[ANode].Id);
    QElapsedTimer clock;
    clock.start();
    UA_ReadResponse resp = ReadValuesService(Client, &id, 1);
    LastRequestMs = LinkNowMs();
    ClearNodeId(id);
    const UA_StatusCode service = resp.responseHeader.serviceResult;
    ClearReadResponse(resp);
    AStatus = UA_STATUSCODE_GOOD;
    return service == UA_STATUSCODE_GOOD ? ptRead : FailedPart(service, clock.elapsed(), timeout, AStatus);
}

void TLinkWorker::Fail(TLinkPoll &APoll, size_t AAt, UA_StatusCode AStatus, const QString &AType)
{
    const int node = IdNode[AAt];
    APoll.Failed.append({node, {Nodes[node].ItemID, AStatus, AType}});
}

TReadPart TLinkWorker::ReadPart(TLinkPoll &APoll, size_t AFrom, size_t ACount)
{
    const qint64 timeout = TimeoutMs();
    QElapsedTimer clock;
    clock.start();
    UA_ReadResponse resp = ReadValuesService(Client, Ids.data() + AFrom, ACount);
    LastRequestMs = LinkNowMs();
    const UA_StatusCode service = resp.responseHeader.serviceResult;
    if (service == BadTooManyOperations && ACount > 1) {
        ClearReadResponse(resp);
        return ptTooMany;
    }
    if (service != UA_STATUSCODE_GOOD) {
        ClearReadResponse(resp);
        UA_StatusCode status = UA_STATUSCODE_GOOD;
        const TReadPart part = FailedPart(service, clock.elapsed(), timeout, status);
        APoll.Status = status;
        if (part != ptFailed) return part;
        if (APoll.Result.PartStatus == UA_STATUSCODE_GOOD) APoll.Result.PartStatus = status;
        for (size_t i = 0; i < ACount; ++i) Fail(APoll, AFrom + i, status);
        return ptFailed;
    }
    // One time for the whole poll: that of its first good answer. An answer on a channel
    // opened again since then carries its own, and the poll is read again whole.
    TDateTime when = APoll.When;
    if (!APoll.Timed) {
        when = APoll.When = LocalNow();
        APoll.Timed = true;
        APoll.TimedAt = Reopens;
    } else if (Reopens != APoll.TimedAt) {
        when = LocalNow();
        APoll.Mixed = true;
    }
    for (size_t i = 0; i < ACount; ++i) {
        const size_t at = AFrom + i;
        if (i >= resp.resultsSize) {
            Fail(APoll, at, BadNoData);
            continue;
        }
        const UA_DataValue &dv = resp.results[i];
        // Good is a severity: subcodes and info bits (a local override, overflow,
        // limits) keep a value good; Uncertain and Bad do not.
        if ((dv.flags & UA_DATAVALUE_HASSTATUS) && (dv.status >> 30) != 0) {
            Fail(APoll, at, dv.status);
            continue;
        }
        if (!(dv.flags & UA_DATAVALUE_HASVALUE)) {
            Fail(APoll, at, BadNoData);
            continue;
        }
        double value = 0;
        if (!VariantNumber(dv.value, value)) {
            const UA_DataType *type = dv.value.type;
            const bool empty = type == nullptr || dv.value.data == nullptr;
            Fail(APoll, at, empty ? BadNoData : UA_STATUSCODE_GOOD,
                 empty || type->typeName == nullptr ? QString() : QString::fromUtf8(type->typeName));
            continue;
        }
        TOPCTagValue item;
        item.ItemID = Nodes[IdNode[at]].ItemID;
        item.Value = value;
        item.Quality = 192;
        item.Timestamp = when;
        APoll.Result.Values.append(item);
    }
    ClearReadResponse(resp);
    return ptRead;
}

bool TLinkWorker::GivenUp() const
{
    std::lock_guard<std::mutex> lock(Core->M);
    return Core->Quit || Core->Generation != Gen;
}

bool TLinkWorker::AttemptAllowed()
{
    const quint64 gen = Gen;
    const auto due = TLinkClock::now() + std::chrono::milliseconds(std::max<qint64>(0, AttemptDue() - LinkNowMs()));
    std::unique_lock<std::mutex> lock(Core->M);
    Core->CV.wait_until(lock, due, [this, gen] { return Core->Quit || Core->Generation != gen; });
    return !Core->Quit && Core->Generation == gen;
}

UA_StatusCode TLinkWorker::Reopen()
{
    ++Reopens;
    LastAttemptMs = LinkNowMs();
    UA_StatusCode status = ConnectClient(Client, Login);
    if (status == UA_STATUSCODE_GOOD) status = Probe();
    return status;
}

void TLinkWorker::ReadInto(TOPCUAReadResult &AResult)
{
    Found.BeginPoll();
    const auto lost = [&AResult](UA_StatusCode AStatus) {
        AResult.Values.clear();
        AResult.Failed.clear();
        AResult.PartStatus = UA_STATUSCODE_GOOD;
        AResult.LinkStatus = AStatus;
    };
    // A poll whose values were read partly before a cut and partly after it is read again
    // whole, once, so that they are of one time again; a second such cut leaves each value
    // the time of its own answer.
    for (int pass = 0;; ++pass) {
        AResult.Values.clear();
        AResult.Failed.clear();
        AResult.PartStatus = UA_STATUSCODE_GOOD;
        TLinkPoll poll{AResult, {}};
        TPollSearch search(*this, poll);
        size_t from = 0;
        while (from < Ids.size()) {
            const size_t count = MaxPerRead > 0 ? std::min(MaxPerRead, Ids.size() - from) : Ids.size() - from;
            const TReadPart part = ReadPart(poll, from, count);
            if (part == ptTooMany) {
                // The server takes fewer nodes per request: the same nodes again, in halves.
                MaxPerRead = std::max<size_t>(1, count / 2);
                continue;
            }
            if (part == ptLost) return lost(poll.Status);
            if (part == ptSuspect) {
                const UA_StatusCode first = poll.Status;
                // Whether the server is there is an attempt like any other: not sooner than
                // the interval after the last. A server that does not take the channel again
                // is gone: the Read's own status. The halves' own reopens follow at once, as
                // reads of a server that has just answered.
                if (!AttemptAllowed() || Reopen() != UA_STATUSCODE_GOOD || !Found.Search(search, from, count))
                    return lost(first);
            }
            from += count;
        }
        if (poll.Mixed && pass == 0 && !GivenUp()) {
            if (Found.FoundInThisPoll()) {   // read again without the nodes found
                ClearIds();
                BuildIds();
            }
            continue;
        }
        // Nodes left out earlier are named in every poll, in polled order with the rest.
        Found.NameLeftOut(poll.Failed, [this](int ANode) { return Nodes[ANode].ItemID; });
        for (const auto &f : std::as_const(poll.Failed)) AResult.Failed.append(f.second);
        break;
    }
    if (Found.FoundInThisPoll()) ClearIds();   // the next poll asks without them
    // Every node failed on its own status: the library may still know the session is gone.
    UA_StatusCode gone = UA_STATUSCODE_GOOD;
    if (AResult.Values.isEmpty() && SessionGone(gone)) lost(gone);
}
