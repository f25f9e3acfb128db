#include "opc/uOPCUALink.h"
#include "opc/uOPCNodeSearch.h"
#include "model/uThreadHandOver.h"
#include "model/uDateUtils.h"
#include <QCoreApplication>
#include <QEvent>
#include <QElapsedTimer>
#include <QObject>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr UA_StatusCode BadTimeout = 0x800A0000u;
constexpr UA_StatusCode BadCommunicationError = 0x80050000u;
constexpr UA_StatusCode BadTooManyOperations = 0x80100000u;
constexpr UA_StatusCode BadInternalError = 0x80020000u;
constexpr UA_StatusCode BadNoData = 0x809B0000u;
constexpr UA_StatusCode BadDecodingError = 0x80070000u;
constexpr UA_StatusCode BadSessionIdInvalid = 0x80250000u;
constexpr UA_StatusCode BadSessionClosed = 0x80260000u;
constexpr UA_StatusCode BadSessionNotActivated = 0x80270000u;
constexpr UA_StatusCode BadTooManySessions = 0x80560000u;
constexpr int SessionStateCreated = 2;
constexpr int ChannelStateFresh = 0;
constexpr int ChannelStateClosed = 8;
// A session left behind is tried this long at most: the library asks servers to keep an
// abandoned session 20 minutes, after which it is gone anyway.
constexpr qint64 LeftSessionKeepMs = 20 * 60 * 1000;
constexpr uint32_t ServerCurrentTimeNode = 2258;   // ns=0: Server_ServerStatus_CurrentTime

using TClock = std::chrono::steady_clock;

qint64 NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now().time_since_epoch()).count();
}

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

UA_StatusCode ConnectClient(UA_Client *AClient, const TOPCUALink::TLogin &ALogin)
{
    if (!ALogin.User.isEmpty()) return ConnectWithUserName(AClient, ALogin.Endpoint, ALogin.User, ALogin.Password);
    return OPCUA::UA_Client_connect(AClient, ALogin.Endpoint.toUtf8().constData());
}

bool SameLogin(const TOPCUALink::TLogin &A, const TOPCUALink::TLogin &B)
{
    return A.Endpoint == B.Endpoint && A.User == B.User && A.Password == B.Password;
}

void ClientState(UA_Client *AClient, int &AChannel, int &ASession)
{
    AChannel = ASession = -1;
    UA_StatusCode connect = UA_STATUSCODE_GOOD;
    if (AClient != nullptr && OPCUA::UA_Client_getState) OPCUA::UA_Client_getState(AClient, &AChannel, &ASession, &connect);
}

// Closes the channel of AClient, whatever state a failed call or connect left it in (a timeout
// may stop a handshake half way); true when the client still holds a session the server may
// know, which its next connect activates again.
bool KeepSessionOnly(UA_Client *AClient)
{
    if (AClient == nullptr) return false;
    if (OPCUA::UA_Client_disconnectSecureChannel) OPCUA::UA_Client_disconnectSecureChannel(AClient);
    int channel, session;
    ClientState(AClient, channel, session);
    return session == SessionStateCreated && (channel == ChannelStateFresh || channel == ChannelStateClosed);
}

// One attempt to close a session left behind: the same client activates it on a new channel and
// closes it. True when it is over: closed, or the server no longer knows it.
bool CloseLeftSession(UA_Client *AClient, const TOPCUALink::TLogin &ALogin)
{
    if (ConnectClient(AClient, ALogin) == UA_STATUSCODE_GOOD) {
        OPCUA::UA_Client_disconnect(AClient);
        return true;
    }
    return !KeepSessionOnly(AClient);
}

} // namespace

UA_StatusCode LinkFailureStatus(UA_StatusCode AStatus, qint64 AElapsedMs, qint64 ATimeoutMs)
{
    if (AStatus == UA_STATUSCODE_BADCONNECTIONCLOSED && ATimeoutMs > 0 && AElapsedMs * 10 >= ATimeoutMs * 9)
        return BadTimeout;
    return AStatus;
}

bool IsChannelStatus(UA_StatusCode AStatus)
{
    switch (AStatus) {
    case 0x800D0000u:   // BadServerNotConnected
    case 0x80220000u:   // BadSecureChannelIdInvalid
    case 0x80250000u:   // BadSessionIdInvalid
    case 0x80260000u:   // BadSessionClosed
    case 0x80860000u:   // BadSecureChannelClosed
    case 0x80AC0000u:   // BadConnectionRejected
    case 0x80AD0000u:   // BadDisconnect
    case 0x80AE0000u:   // BadConnectionClosed
        return true;
    default:
        return false;
    }
}

bool EndsTheLink(UA_StatusCode AStatus)
{
    return IsChannelStatus(AStatus) || AStatus == BadTimeout || AStatus == BadCommunicationError;
}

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

// ---- the thread's side ----

struct TLinkWorker;
using TLinkJob = std::function<void(TLinkWorker &)>;

namespace {

// A call from the link's thread, carried by an event: the event is the call's only owner and
// goes on the receiver's thread, after the call or with the receiver.
class TLinkCall : public QEvent {
public:
    explicit TLinkCall(std::function<void()> ACall) : QEvent(Kind()), Call(std::move(ACall)) {}
    // Also where Qt drops a call the receiver never got.
    ~TLinkCall() override { EventTakenOver(); }
    static QEvent::Type Kind()
    {
        static const QEvent::Type kind = QEvent::Type(QEvent::registerEventType());
        return kind;
    }
    std::function<void()> Call;
};

class TLinkReceiver : public QObject {
public:
    bool event(QEvent *AEvent) override
    {
        EventTakenOver();
        if (AEvent->type() != TLinkCall::Kind()) return QObject::event(AEvent);
        // Nothing may escape an event handler; the answers catch their own.
        try {
            static_cast<TLinkCall *>(AEvent)->Call();
        } catch (...) {
        }
        return true;
    }
};

} // namespace

struct TOPCUALinkCore {
    std::mutex M;
    std::condition_variable CV;
    std::deque<TLinkJob> Jobs;
    bool Quit = false;
    bool Ended = false;
    QObject *Receiver = nullptr;   // guarded by M; null once the owner is gone
    // Sessions the link left behind while their server could not be reached (a disconnect or
    // another connect during an outage): the closer's thread closes each once the server
    // answers, unless a connect to the same endpoint takes it up again first. Guarded by M.
    struct TLeftSession {
        UA_Client *Client;
        TOPCUALink::TLogin Login;
        qint64 DueMs;     // the next attempt
        qint64 UntilMs;   // given up after this
    };
    std::vector<TLeftSession> Left;
    bool Closing = false;                // the closer is in an attempt, on the endpoint of ClosingLogin
    TOPCUALink::TLogin ClosingLogin;
    bool CloserStarted = false;
    bool CloserEnded = false;
    std::atomic<quint64> Generation{0};

    // Runs AOnGui on the receiver's thread, unless the receiver is gone by then.
    void Post(std::function<void()> AOnGui)
    {
        std::lock_guard<std::mutex> lock(M);
        if (!Receiver) return;
        auto *call = new TLinkCall(std::move(AOnGui));
        EventHandedOver();
        QCoreApplication::postEvent(Receiver, call);
    }
    void Push(TLinkJob AJob)
    {
        {
            std::lock_guard<std::mutex> lock(M);
            Jobs.push_back(std::move(AJob));
        }
        CV.notify_all();   // the closer waits on it too
    }
};

namespace {

// Every link thread that has not been joined yet. Never destroyed: a thread may still be in it
// while the process ends.
struct TLinkThread {
    std::thread Thread;
    std::shared_ptr<TOPCUALinkCore> Core;
    bool TOPCUALinkCore::*EndedFlag = &TOPCUALinkCore::Ended;   // set by the thread as its last act
};
struct TLinkRegistry {
    std::mutex M;
    std::vector<std::unique_ptr<TLinkThread>> Threads;
};

void WaitForLinksAtExit();

TLinkRegistry &Registry()
{
    static TLinkRegistry *r = [] {
        std::atexit(WaitForLinksAtExit);
        return new TLinkRegistry;
    }();
    return *r;
}

// Joins the threads that have ended (they only return from then on) and waits up to AWaitMs for
// the others; true when none is left.
bool JoinLinkThreads(int AWaitMs)
{
    TLinkRegistry &registry = Registry();
    std::vector<std::unique_ptr<TLinkThread>> threads;
    {
        std::lock_guard<std::mutex> lock(registry.M);
        threads.swap(registry.Threads);
    }
    const auto deadline = TClock::now() + std::chrono::milliseconds(std::max(0, AWaitMs));
    std::vector<std::unique_ptr<TLinkThread>> running;
    for (auto &t : threads) {
        bool ended;
        {
            std::unique_lock<std::mutex> lock(t->Core->M);
            ended = t->Core->CV.wait_until(lock, deadline, [&t] { return t->Core.get()->*t->EndedFlag; });
        }
        if (ended) t->Thread.join();
        else running.push_back(std::move(t));
    }
    const bool none = running.empty();
    std::lock_guard<std::mutex> lock(registry.M);
    for (auto &t : running) registry.Threads.push_back(std::move(t));
    return none;
}

// A process that ends without FinishOPCUALinks (a test program) still waits for its link threads
// before the static destruction of what was made before the first link, as far as the bound allows.
void WaitForLinksAtExit() { JoinLinkThreads(OPCUALinkExitWaitMs); }

// A library client that was handed to the link but not taken into use: deleted with the job that
// holds it, run or dropped.
struct TClientHold {
    UA_Client *Client = nullptr;
    explicit TClientHold(UA_Client *AClient) : Client(AClient) {}
    TClientHold(const TClientHold &) = delete;
    TClientHold &operator=(const TClientHold &) = delete;
    ~TClientHold()
    {
        if (Client && OPCUA::UA_Client_delete) OPCUA::UA_Client_delete(Client);
    }
};

// The closer's thread of a link: tries each session left behind every reconnect interval until
// it is closed or given up; at the link's end what is left is deleted (its server was out of
// reach a moment ago).
void RunCloser(const std::shared_ptr<TOPCUALinkCore> &ACore)
{
    TOPCUALinkCore &core = *ACore;
    std::unique_lock<std::mutex> lock(core.M);
    while (!core.Quit) {
        const auto next = std::min_element(core.Left.begin(), core.Left.end(),
                                           [](const auto &a, const auto &b) { return a.DueMs < b.DueMs; });
        if (next == core.Left.end()) {
            core.CV.wait(lock);
            continue;
        }
        const qint64 now = NowMs();
        if (next->DueMs > now) {
            core.CV.wait_for(lock, std::chrono::milliseconds(next->DueMs - now));
            continue;
        }
        TOPCUALinkCore::TLeftSession left = *next;
        core.Left.erase(next);
        core.Closing = true;
        core.ClosingLogin = left.Login;
        lock.unlock();
        bool over = true;
        try {
            over = CloseLeftSession(left.Client, left.Login);
        } catch (...) {
        }
        if (over || NowMs() >= left.UntilMs) {
            OPCUA::UA_Client_delete(left.Client);
            left.Client = nullptr;
        }
        left.DueMs = NowMs() + TOPCUALink::ReconnectIntervalMs;
        lock.lock();
        if (left.Client != nullptr) core.Left.push_back(left);
        core.Closing = false;
        core.CV.notify_all();
    }
    std::vector<TOPCUALinkCore::TLeftSession> left;
    left.swap(core.Left);
    lock.unlock();
    for (const auto &l : left) OPCUA::UA_Client_delete(l.Client);
    lock.lock();
    core.CloserEnded = true;
    core.CV.notify_all();
}

} // namespace

struct TLinkWorker {
    std::shared_ptr<TOPCUALinkCore> Core;
    TOPCUALink *Link;   // touched only in calls posted back to the receiver's thread
    UA_Client *Client = nullptr;
    TOPCUALink::TLogin Login;
    quint64 Gen = 0;
    QVector<TOPCUALink::TNode> Nodes;
    std::vector<UA_NodeId> Ids;   // library copies of the polled Nodes
    std::vector<int> IdNode;      // the index in Nodes of each of Ids
    bool IdsValid = false;
    // Nodes whose answer the library cannot decode: left out of the poll until the nodes
    // change or the link connects again.
    TOPCNodeSearch Found;
    bool RefusalReported = false;   // a refused session was told; until a connect succeeds
    bool AutoReconnect = false;
    bool Lost = false;
    UA_StatusCode LostStatus = UA_STATUSCODE_GOOD;   // what ended the link while Lost
    qint64 LastAttemptMs = 0;      // start of the last connect or reconnect attempt
    qint64 NextAttemptMs = 0;
    qint64 NextHousekeepingMs = 0;
    qint64 LastRequestMs = 0;      // when the last request of the live link ended
    size_t MaxPerRead = 0;   // 0: all nodes in one request; set when a server refuses that many
    quint64 Reopens = 0;     // channels opened again inside a Read

    // Gives the client up: a live session is closed at once; one whose channel is gone goes to
    // the closer (or to the next connect to the same endpoint), unless the thread is ending.
    void Release(bool AEnding = false)
    {
        ClearIds();
        if (Client == nullptr) return;
        Drop(Client, Login, AEnding);
        Client = nullptr;
    }
    void Drop(UA_Client *AClient, const TOPCUALink::TLogin &ALogin, bool AEnding)
    {
        int channel, session;
        ClientState(AClient, channel, session);
        const bool live = channel == UA_SECURECHANNELSTATE_OPEN && session == UA_SESSIONSTATE_ACTIVATED;
        if (!live && !AEnding && KeepSessionOnly(AClient)) {
            Leave(AClient, ALogin);
            return;
        }
        OPCUA::UA_Client_disconnect(AClient);
        OPCUA::UA_Client_delete(AClient);
    }
    void Delete()
    {
        ClearIds();
        if (Client == nullptr) return;
        OPCUA::UA_Client_disconnect(Client);
        OPCUA::UA_Client_delete(Client);
        Client = nullptr;
    }
    // Hands a session the server may still know to the closer's thread.
    void Leave(UA_Client *AClient, const TOPCUALink::TLogin &ALogin)
    {
        const qint64 now = NowMs();
        std::unique_lock<std::mutex> lock(Core->M);
        if (Core->Quit) {   // the closer ends too: nothing would delete it
            lock.unlock();
            OPCUA::UA_Client_delete(AClient);
            return;
        }
        Core->Left.push_back({AClient, ALogin, now + TOPCUALink::ReconnectIntervalMs, now + LeftSessionKeepMs});
        if (!Core->CloserStarted) {
            Core->CloserStarted = true;
            auto entry = std::make_unique<TLinkThread>();
            entry->Core = Core;
            entry->EndedFlag = &TOPCUALinkCore::CloserEnded;
            std::shared_ptr<TOPCUALinkCore> core = Core;
            entry->Thread = std::thread([core] { RunCloser(core); });
            TLinkRegistry &registry = Registry();
            std::lock_guard<std::mutex> hold(registry.M);
            registry.Threads.push_back(std::move(entry));
        }
        Core->CV.notify_all();
    }
    // The session left behind on ALogin's endpoint, taken back from the closer (which ends an
    // attempt on that endpoint first: it either closes the session or gives it back); null when
    // there is none.
    UA_Client *TakeUpLeft(const TOPCUALink::TLogin &ALogin)
    {
        std::unique_lock<std::mutex> lock(Core->M);
        Core->CV.wait(lock, [&] { return Core->Quit || !Core->Closing || !SameLogin(Core->ClosingLogin, ALogin); });
        for (auto it = Core->Left.begin(); it != Core->Left.end(); ++it)
            if (SameLogin(it->Login, ALogin)) {
                UA_Client *client = it->Client;
                Core->Left.erase(it);
                return client;
            }
        return nullptr;
    }
    void ClearIds()
    {
        for (UA_NodeId &id : Ids) ClearNodeId(id);
        Ids.clear();
        IdNode.clear();
        IdsValid = false;
    }
    void BuildIds()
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
    static bool SessionUnknown(UA_StatusCode AStatus)
    {
        return AStatus == BadSessionIdInvalid || AStatus == BadSessionClosed || AStatus == BadSessionNotActivated;
    }
    // After a failed call or attempt: the client stays while the server may still know its
    // session, so that one session of the program is all the server sees.
    void KeepOrRelease(UA_StatusCode AStatus)
    {
        ClearIds();
        if (SessionUnknown(AStatus) || !KeepSessionOnly(Client)) Delete();
    }
    qint64 TimeoutMs() const
    {
        const UA_ClientConfig *config = Client ? OPCUA::UA_Client_getConfig(Client) : nullptr;
        return config && config->timeout ? qint64(config->timeout) : 5000;
    }
    // True when the library says the session is gone, with the status to report.
    bool SessionGone(UA_StatusCode &AStatus) const
    {
        if (Client == nullptr || OPCUA::UA_Client_getState == nullptr) return false;
        int channel = -1, session = -1;
        UA_StatusCode connect = UA_STATUSCODE_GOOD;
        OPCUA::UA_Client_getState(Client, &channel, &session, &connect);
        if (session == UA_SESSIONSTATE_ACTIVATED && channel == UA_SECURECHANNELSTATE_OPEN &&
            connect == UA_STATUSCODE_GOOD)
            return false;
        AStatus = connect != UA_STATUSCODE_GOOD ? connect : UA_STATUSCODE_BADCONNECTIONCLOSED;
        return true;
    }
    // The earliest an attempt may start: the interval after the start of the last one.
    qint64 AttemptDue() const { return std::max(NowMs(), LastAttemptMs + TOPCUALink::ReconnectIntervalMs); }
    // The link broke with AStatus: attempts to get it back follow while asked for, with the
    // same library client while its session may live on.
    void Broken(UA_StatusCode AStatus)
    {
        KeepOrRelease(AStatus);
        Lost = true;
        LostStatus = AStatus;
        NextAttemptMs = AttemptDue();
    }
    // Reads the server's clock: good while the server serves the session, else the status
    // that ends the link.
    UA_StatusCode Probe()
    {
        const UA_NodeId id = NumericNodeId(0, ServerCurrentTimeNode);
        QElapsedTimer clock;
        clock.start();
        UA_ReadResponse resp = ReadValuesService(Client, &id, 1);
        const UA_StatusCode service = resp.responseHeader.serviceResult;
        ClearReadResponse(resp);
        LastRequestMs = NowMs();
        const UA_StatusCode status = LinkFailureStatus(service, clock.elapsed(), TimeoutMs());
        if (EndsTheLink(status)) return status;
        UA_StatusCode gone = UA_STATUSCODE_GOOD;
        return SessionGone(gone) ? gone : UA_STATUSCODE_GOOD;
    }

    void DoConnect(quint64 AGen, TClientHold &AHold, const TOPCUALink::TLogin &ALogin,
                   const std::function<void(quint64, UA_StatusCode)> &ADone)
    {
        UA_StatusCode status = BadInternalError;
        try {
            Release();
            Lost = false;
            Found.Forget();
            RefusalReported = false;
            Gen = AGen;
            Login = ALogin;
            LastAttemptMs = NowMs();
            if (AGen == Core->Generation) {
                // The session left behind on this endpoint is activated again: no second one.
                if (UA_Client *left = TakeUpLeft(ALogin)) {
                    OPCUA::UA_Client_delete(AHold.Client);
                    AHold.Client = left;
                }
                status = ConnectClient(AHold.Client, ALogin);
                if (status == UA_STATUSCODE_GOOD && AGen == Core->Generation) {
                    Client = AHold.Client;
                    AHold.Client = nullptr;
                    NextHousekeepingMs = NowMs() + TOPCUALink::HousekeepingIntervalMs;
                    LastRequestMs = NowMs();
                    MaxPerRead = 0;
                } else if (status == UA_STATUSCODE_GOOD) {
                    OPCUA::UA_Client_disconnect(AHold.Client);   // given up meanwhile
                } else if (KeepSessionOnly(AHold.Client)) {
                    Leave(AHold.Client, ALogin);   // a session the server may still hold
                    AHold.Client = nullptr;
                }
            }
        } catch (...) {
            status = BadInternalError;
        }
        Core->Post([ADone, AGen, status] { ADone(AGen, status); });
    }

    void DoRead(const std::function<void(quint64, const TOPCUAReadResult &)> &ADone)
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
    }

    struct TPoll {
        TOPCUAReadResult &Result;
        TNodeFailures Failed;
        TDateTime When = 0;
        bool Timed = false;
        UA_StatusCode Status = UA_STATUSCODE_GOOD;     // of the last part that did not read
    };
    // The search's steps within one poll.
    struct TPollSearch final : TNodeSearchLink {
        TLinkWorker &W;
        TPoll &P;
        TPollSearch(TLinkWorker &AW, TPoll &AP) : W(AW), P(AP) {}
        TReadPart ReadPart(size_t AFrom, size_t ACount) override { return W.ReadPart(P, AFrom, ACount); }
        UA_StatusCode Reopen() override { return W.Reopen(); }
        bool GivenUp() const override { return W.GivenUp(); }
        void Fail(size_t AAt, UA_StatusCode AStatus) override { W.Fail(P, AAt, AStatus); }
        int NodeOf(size_t AAt) const override { return W.IdNode[AAt]; }
    };

    void Fail(TPoll &APoll, size_t AAt, UA_StatusCode AStatus, const QString &AType = QString())
    {
        const int node = IdNode[AAt];
        APoll.Failed.append({node, {Nodes[node].ItemID, AStatus, AType}});
    }

    // Reads Ids [AFrom, AFrom + ACount) in one request; what it brought goes into APoll.
    TReadPart ReadPart(TPoll &APoll, size_t AFrom, size_t ACount)
    {
        const qint64 timeout = TimeoutMs();
        QElapsedTimer clock;
        clock.start();
        UA_ReadResponse resp = ReadValuesService(Client, Ids.data() + AFrom, ACount);
        LastRequestMs = NowMs();
        const UA_StatusCode service = resp.responseHeader.serviceResult;
        if (!APoll.Timed) {
            // One time for the whole poll, taken when its first answer came.
            APoll.When = LocalNow();
            APoll.Timed = true;
        }
        if (service == BadTooManyOperations && ACount > 1) {
            ClearReadResponse(resp);
            return ptTooMany;
        }
        if (service != UA_STATUSCODE_GOOD) {
            ClearReadResponse(resp);
            const UA_StatusCode status = LinkFailureStatus(service, clock.elapsed(), timeout);
            APoll.Status = status;
            // An answer the library cannot decode closes the channel at once, as a lost
            // connection does; which of the two it was shows when the channel is open again.
            if (status == BadDecodingError || status == UA_STATUSCODE_BADCONNECTIONCLOSED) return ptSuspect;
            // A server answers a slow device's timeout at once; one that is gone only
            // after the library's own.
            const bool slow = status == BadTimeout || status == BadCommunicationError;
            if (IsChannelStatus(status) || (slow && clock.elapsed() * 2 >= timeout)) return ptLost;
            if (APoll.Result.PartStatus == UA_STATUSCODE_GOOD) APoll.Result.PartStatus = status;
            for (size_t i = 0; i < ACount; ++i) Fail(APoll, AFrom + i, status);
            return ptFailed;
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
            item.Timestamp = APoll.When;
            APoll.Result.Values.append(item);
        }
        ClearReadResponse(resp);
        return ptRead;
    }

    bool GivenUp() const
    {
        std::lock_guard<std::mutex> lock(Core->M);
        return Core->Quit || Core->Generation != Gen;
    }
    // Waits (on this thread) until an attempt is due; false when the link is given up or the
    // thread asked to end meanwhile.
    bool AttemptAllowed()
    {
        const quint64 gen = Gen;
        const auto due = TClock::now() + std::chrono::milliseconds(std::max<qint64>(0, AttemptDue() - NowMs()));
        std::unique_lock<std::mutex> lock(Core->M);
        Core->CV.wait_until(lock, due, [this, gen] { return Core->Quit || Core->Generation != gen; });
        return !Core->Quit && Core->Generation == gen;
    }

    // Opens the channel again with the same client (its session is activated again) and reads
    // the server's clock; it counts as an attempt to get the link back.
    UA_StatusCode Reopen()
    {
        ++Reopens;
        LastAttemptMs = NowMs();
        UA_StatusCode status = ConnectClient(Client, Login);
        if (status == UA_STATUSCODE_GOOD) status = Probe();
        return status;
    }

    void ReadInto(TOPCUAReadResult &AResult)
    {
        TPoll poll{AResult, {}, 0, false, UA_STATUSCODE_GOOD};
        TPollSearch search(*this, poll);
        Found.BeginPoll();
        const auto lost = [&AResult](UA_StatusCode AStatus) {
            AResult.Values.clear();
            AResult.Failed.clear();
            AResult.PartStatus = UA_STATUSCODE_GOOD;
            AResult.LinkStatus = AStatus;
        };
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
        // Nodes left out earlier are named in every poll, in polled order with the rest.
        Found.NameLeftOut(poll.Failed, [this](int ANode) { return Nodes[ANode].ItemID; });
        for (const auto &f : std::as_const(poll.Failed)) AResult.Failed.append(f.second);
        if (Found.FoundInThisPoll()) ClearIds();   // the next poll asks without them
        // Every node failed on its own status: the library may still know the session is gone.
        UA_StatusCode gone = UA_STATUSCODE_GOOD;
        if (AResult.Values.isEmpty() && SessionGone(gone)) lost(gone);
    }

    void DoBrowse(const std::shared_ptr<std::atomic<bool>> &ACancel,
                  const std::function<void(quint64, const QStringList &, UA_StatusCode)> &ADone)
    {
        const quint64 gen = Gen;
        QStringList list;
        UA_StatusCode failure = Lost ? LostStatus : UA_STATUSCODE_BADCONNECTIONCLOSED;
        bool brokeNow = false;
        try {
            if (Client != nullptr && !Lost) {
                list = BrowseWalkFrom(Client, NumericNodeId(0, 85), 0, ACancel.get(), &failure);
                LastRequestMs = NowMs();
                if (failure != UA_STATUSCODE_GOOD) {
                    Broken(failure);
                    brokeNow = true;
                }
            }
        } catch (...) {
            list.clear();
            failure = BadInternalError;
        }
        Core->Post([ADone, gen, list, failure] { ADone(gen, list, failure); });
        if (brokeNow) PostLinkLost(failure);
    }

    void PostLinkLost(UA_StatusCode AStatus) { PostLinkEvent(&TOPCUALink::OnLinkLost, AStatus); }
    void PostLinkEvent(std::function<void(quint64, UA_StatusCode)> TOPCUALink::*AEvent, UA_StatusCode AStatus)
    {
        const quint64 gen = Gen;
        TOPCUALink *link = Link;
        Core->Post([link, gen, AEvent, AStatus] {
            if (link->*AEvent) (link->*AEvent)(gen, AStatus);
        });
    }

    // What the thread does while no job waits: housekeeping of a live link (and a Read of the
    // server's clock when it has been silent too long), or the next attempt to get a lost one back.
    void Idle()
    {
        const qint64 now = NowMs();
        if (Client != nullptr && !Lost && now >= NextHousekeepingMs) {
            NextHousekeepingMs = now + TOPCUALink::HousekeepingIntervalMs;
            UA_StatusCode broken = UA_STATUSCODE_GOOD;
            if (OPCUA::UA_Client_run_iterate) {
                const UA_StatusCode status = OPCUA::UA_Client_run_iterate(Client, 0);
                if (status != UA_STATUSCODE_GOOD) broken = status;
                else SessionGone(broken);
            }
            if (broken == UA_STATUSCODE_GOOD && now - LastRequestMs >= TOPCUALink::KeepAliveIntervalMs)
                broken = Probe();
            if (broken != UA_STATUSCODE_GOOD) {
                Broken(broken);
                PostLinkLost(broken);
            }
            return;
        }
        if (Lost && AutoReconnect && Gen != 0 && now >= NextAttemptMs) {
            LastAttemptMs = now;
            NextAttemptMs = now + TOPCUALink::ReconnectIntervalMs;
            if (Client == nullptr) {
                // The server no longer knows the old session (or there was none): a new client.
                UA_Client *fresh = OPCUA::UA_Client_new();
                if (fresh == nullptr) return;
                if (OPCUA::UA_ClientConfig_setDefault(OPCUA::UA_Client_getConfig(fresh)) != UA_STATUSCODE_GOOD) {
                    OPCUA::UA_Client_delete(fresh);
                    return;
                }
                Client = fresh;
            }
            UA_StatusCode status = ConnectClient(Client, Login);
            if (status == BadTooManySessions && !RefusalReported) {
                RefusalReported = true;
                PostLinkEvent(&TOPCUALink::OnSessionRefused, status);
            }
            // A server that takes the session but drops the channel at the first Read is not back.
            if (status == UA_STATUSCODE_GOOD && Gen == Core->Generation) status = Probe();
            if (status != UA_STATUSCODE_GOOD || Gen != Core->Generation) {
                KeepOrRelease(status);
                return;
            }
            Lost = false;
            LostStatus = UA_STATUSCODE_GOOD;
            MaxPerRead = 0;
            RefusalReported = false;
            ClearIds();
            NextHousekeepingMs = NowMs() + TOPCUALink::HousekeepingIntervalMs;
            const quint64 gen = Gen;
            TOPCUALink *link = Link;
            Core->Post([link, gen] {
                if (link->OnRestored) link->OnRestored(gen);
            });
        }
    }

    // When Idle has something to do next.
    TClock::time_point NextWake() const
    {
        const qint64 now = NowMs();
        qint64 at = -1;
        if (Client != nullptr && !Lost) at = NextHousekeepingMs;
        else if (Lost && AutoReconnect && Gen != 0) at = NextAttemptMs;
        if (at < 0) return TClock::now() + std::chrono::hours(1);
        return TClock::now() + std::chrono::milliseconds(std::max<qint64>(0, at - now));
    }

    void Run()
    {
        for (;;) {
            TLinkJob job;
            {
                std::unique_lock<std::mutex> lock(Core->M);
                Core->CV.wait_until(lock, NextWake(), [this] { return Core->Quit || !Core->Jobs.empty(); });
                if (Core->Quit) break;
                if (!Core->Jobs.empty()) {
                    job = std::move(Core->Jobs.front());
                    Core->Jobs.pop_front();
                }
            }
            // Nothing may end the thread but the owner's request; each job answers even when it
            // throws.
            try {
                if (job) job(*this);
                else Idle();
            } catch (...) {
            }
        }
        // The session close of a link that still has one.
        try {
            Release(true);
        } catch (...) {
        }
        std::lock_guard<std::mutex> lock(Core->M);
        Core->Ended = true;
        Core->CV.notify_all();
    }
};

int FinishOPCUALinks(int AExitCode)
{
    if (JoinLinkThreads(OPCUALinkExitWaitMs)) return AExitCode;
    // A thread is still inside the library: static destruction must not run under it.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(AExitCode);
}

// ---- the owner's side ----

TOPCUALink::TOPCUALink() : Receiver(std::make_unique<TLinkReceiver>()), Core(std::make_shared<TOPCUALinkCore>())
{
    Core->Receiver = Receiver.get();
    auto worker = std::make_shared<TLinkWorker>();
    worker->Core = Core;
    worker->Link = this;
    auto entry = std::make_unique<TLinkThread>();
    entry->Core = Core;
    entry->Thread = std::thread([worker] { worker->Run(); });
    TLinkRegistry &registry = Registry();
    std::lock_guard<std::mutex> lock(registry.M);
    registry.Threads.push_back(std::move(entry));
}

TOPCUALink::~TOPCUALink()
{
    std::deque<TLinkJob> dropped;
    {
        std::unique_lock<std::mutex> lock(Core->M);
        Core->Receiver = nullptr;
        dropped.swap(Core->Jobs);
        Core->Quit = true;
        Core->CV.notify_all();
        // The session close is the thread's last call; a server that does not answer it must
        // not hold the window longer than a moment.
        Core->CV.wait_for(lock, std::chrono::milliseconds(200), [this] { return Core->Ended; });
    }
    dropped.clear();    // a connect that never ran deletes its library client here
    Receiver.reset();   // answers already queued die with it
    JoinLinkThreads(0);   // this thread and any other that has ended meanwhile
}

quint64 TOPCUALink::Generation() const { return Core->Generation; }

quint64 TOPCUALink::Abandon()
{
    const quint64 gen = ++Core->Generation;
    Core->Push([](TLinkWorker &w) {
        w.Release();
        w.Lost = false;
        w.Gen = 0;
    });
    return gen;
}

void TOPCUALink::Disconnect() { Abandon(); }

quint64 TOPCUALink::Connect(const TLogin &ALogin, UA_Client *AClient,
                            std::function<void(quint64, UA_StatusCode)> ADone)
{
    const quint64 gen = ++Core->Generation;
    auto hold = std::make_shared<TClientHold>(AClient);
    Core->Push([gen, hold, ALogin, ADone](TLinkWorker &w) { w.DoConnect(gen, *hold, ALogin, ADone); });
    return gen;
}

void TOPCUALink::SetNodes(const QVector<TNode> &ANodes)
{
    Core->Push([ANodes](TLinkWorker &w) {
        // The same nodes again (a restored link's client sets them anew): what the search found
        // still holds.
        const bool same = std::equal(ANodes.cbegin(), ANodes.cend(), w.Nodes.cbegin(), w.Nodes.cend(),
                                     [](const auto &a, const auto &b) { return a.ItemID == b.ItemID; });
        if (same) return;
        w.ClearIds();
        w.Found.Forget();
        w.Nodes = ANodes;
    });
}

void TOPCUALink::Read(std::function<void(quint64, const TOPCUAReadResult &)> ADone)
{
    Core->Push([ADone](TLinkWorker &w) { w.DoRead(ADone); });
}

void TOPCUALink::Browse(std::shared_ptr<std::atomic<bool>> ACancel,
                        std::function<void(quint64, const QStringList &, UA_StatusCode)> ADone)
{
    Core->Push([ACancel, ADone](TLinkWorker &w) { w.DoBrowse(ACancel, ADone); });
}

void TOPCUALink::SetAutoReconnect(bool AOn)
{
    Core->Push([AOn](TLinkWorker &w) {
        w.AutoReconnect = AOn;
        if (AOn) w.NextAttemptMs = w.AttemptDue();
    });
}
