// The keeping of a link's channel and session: the session kept through a lost channel, housekeeping, the restore of a lost link.
#include "opc/uOPCLinkSession.h"
#include "opc/uOPCLinkConnect.h"
#include "opc/uOPCLinkStatus.h"
#include "opc/uOPCLinkWorker.h"
#include <QElapsedTimer>
#include <algorithm>

namespace {

// The server clock node read by Probe, both to keep a quiet link alive and to test a restored one.
constexpr uint32_t ServerCurrentTimeNode = 2258;   // ns=0: Server_ServerStatus_CurrentTime

} // namespace

// Reads the library client's channel and session states into AChannel and ASession. Both stay -1
// when AClient is null or the library has no getState entry point, and -1 matches none of the
// state constants the callers test. The connect status that the call also returns is not used
// here.
void ClientState(UA_Client *AClient, int &AChannel, int &ASession)
{
    AChannel = ASession = -1;
    UA_StatusCode connect = UA_STATUSCODE_GOOD;
    if (AClient != nullptr && OPCUA::UA_Client_getState) OPCUA::UA_Client_getState(AClient, &AChannel, &ASession, &connect);
}

bool KeepSessionOnly(UA_Client *AClient)
{
    if (AClient == nullptr) return false;
    if (OPCUA::UA_Client_disconnectSecureChannel) OPCUA::UA_Client_disconnectSecureChannel(AClient);
    int channel, session;
    ClientState(AClient, channel, session);
    // A session counts as kept only when it is created and its channel is fresh or closed. Any
    // other pair, including the -1 pair from ClientState, tells the caller to delete the client.
    return session == SessionStateCreated && (channel == ChannelStateFresh || channel == ChannelStateClosed);
}

void TLinkWorker::Release(bool AEnding)
{
    // The library copies of the polled ids go even when there is no client. Afterwards Client is
    // null, so the next TryRestore starts a new client.
    ClearIds();
    if (Client == nullptr) return;
    Drop(Client, Login, AEnding);
    Client = nullptr;
}

void TLinkWorker::Drop(UA_Client *AClient, const TOPCUALink::TLogin &ALogin, bool AEnding)
{
    int channel, session;
    ClientState(AClient, channel, session);
    // A client with an open channel and an activated session is closed outright. When AEnding is
    // set, the session is never handed on, whatever its state.
    const bool live = channel == UA_SECURECHANNELSTATE_OPEN && session == UA_SESSIONSTATE_ACTIVATED;
    // Otherwise the channel is closed, and a client that still holds a session goes to Leave
    // instead. In that case this function neither disconnects nor deletes it.
    if (!live && !AEnding && KeepSessionOnly(AClient)) {
        Leave(AClient, ALogin);
        return;
    }
    OPCUA::UA_Client_disconnect(AClient);
    OPCUA::UA_Client_delete(AClient);
}

void TLinkWorker::Delete()
{
    // Unlike Release, this always disconnects and deletes, whatever the client's state.
    ClearIds();
    if (Client == nullptr) return;
    OPCUA::UA_Client_disconnect(Client);
    OPCUA::UA_Client_delete(Client);
    Client = nullptr;
}

bool TLinkWorker::SessionUnknown(UA_StatusCode AStatus)
{
    return AStatus == BadSessionIdInvalid || AStatus == BadSessionClosed || AStatus == BadSessionNotActivated;
}

void TLinkWorker::KeepOrRelease(UA_StatusCode AStatus)
{
    ClearIds();
    // ClearIds runs in every case. When the status says the server no longer knows the session,
    // KeepSessionOnly is skipped and Delete runs directly. Otherwise the client survives only if
    // its channel closes with the session kept.
    if (SessionUnknown(AStatus) || !KeepSessionOnly(Client)) Delete();
}

qint64 TLinkWorker::TimeoutMs() const
{
    const UA_ClientConfig *config = Client ? OPCUA::UA_Client_getConfig(Client) : nullptr;
    // A missing client or a library timeout of 0 gives 5000 ms, so LinkFailureStatus always gets a
    // positive limit.
    return config && config->timeout ? qint64(config->timeout) : 5000;
}

bool TLinkWorker::SessionGone(UA_StatusCode &AStatus) const
{
    // With no client, or no getState entry point, the session is never reported gone.
    if (Client == nullptr || OPCUA::UA_Client_getState == nullptr) return false;
    int channel = -1, session = -1;
    UA_StatusCode connect = UA_STATUSCODE_GOOD;
    OPCUA::UA_Client_getState(Client, &channel, &session, &connect);
    if (session == UA_SESSIONSTATE_ACTIVATED && channel == UA_SECURECHANNELSTATE_OPEN &&
        connect == UA_STATUSCODE_GOOD)
        return false;
    // The library's connect status is the preferred reason. When that status is good but the
    // states are not, BADCONNECTIONCLOSED is reported instead.
    AStatus = connect != UA_STATUSCODE_GOOD ? connect : UA_STATUSCODE_BADCONNECTIONCLOSED;
    return true;
}

qint64 TLinkWorker::AttemptDue() const
{
    // Example with an interval of 5000 ms: after an attempt begun at 7000, an attempt is due at
    // 12000 when now is 10000, and at now itself when now is 13000.
    return std::max(LinkNowMs(), LastAttemptMs + TOPCUALink::ReconnectIntervalMs);
}

void TLinkWorker::Broken(UA_StatusCode AStatus)
{
    // KeepOrRelease runs before Lost is set. The client is therefore either kept for a reconnect
    // on the same session or deleted before Idle turns to TryRestore at NextAttemptMs.
    KeepOrRelease(AStatus);
    Lost = true;
    LostStatus = AStatus;
    NextAttemptMs = AttemptDue();
}

UA_StatusCode TLinkWorker::Probe()
{
    const UA_NodeId id = NumericNodeId(0, ServerCurrentTimeNode);
    QElapsedTimer clock;
    clock.start();
    // Only the service result is used; the value read is freed without being looked at.
    UA_ReadResponse resp = ReadValuesService(Client, &id, 1);
    const UA_StatusCode service = resp.responseHeader.serviceResult;
    ClearReadResponse(resp);
    // This is set even when the Read failed, so Housekeep does not probe again before another
    // keep-alive interval has passed.
    LastRequestMs = LinkNowMs();
    // A BADCONNECTIONCLOSED that comes after at least 90% of the timeout becomes BadTimeout. For
    // example, 4600 ms of a 5000 ms timeout gives 46000 >= 45000.
    const UA_StatusCode status = LinkFailureStatus(service, clock.elapsed(), TimeoutMs());
    if (EndsTheLink(status)) return status;
    // A status that does not end the link is not returned; the answer then rests only on the
    // client's states.
    UA_StatusCode gone = UA_STATUSCODE_GOOD;
    return SessionGone(gone) ? gone : UA_STATUSCODE_GOOD;
}

void TLinkWorker::Housekeep(qint64 ANowMs)
{
    // The next housekeeping is scheduled first, so a call below that breaks or throws does not
    // bring Idle back here at once.
    NextHousekeepingMs = ANowMs + TOPCUALink::HousekeepingIntervalMs;
    UA_StatusCode broken = UA_STATUSCODE_GOOD;
    if (OPCUA::UA_Client_run_iterate) {
        // A zero timeout lets the library handle what is pending without waiting. A bad result
        // ends the link; a good one is followed by a check of the client's states.
        const UA_StatusCode status = OPCUA::UA_Client_run_iterate(Client, 0);
        if (status != UA_STATUSCODE_GOOD) broken = status;
        else SessionGone(broken);
    }
    // The probe runs only while nothing is wrong yet and no request has ended within the
    // keep-alive interval. Requests that set LastRequestMs put it off.
    if (broken == UA_STATUSCODE_GOOD && ANowMs - LastRequestMs >= TOPCUALink::KeepAliveIntervalMs)
        broken = Probe();
    if (broken != UA_STATUSCODE_GOOD) {
        // The link is marked Lost before the owner's event is posted.
        Broken(broken);
        PostLinkLost(broken);
    }
}

void TLinkWorker::TryRestore(qint64 ANowMs)
{
    // Both values are set before anything can fail, so a failed attempt waits a full interval
    // before the next one.
    LastAttemptMs = ANowMs;
    NextAttemptMs = ANowMs + TOPCUALink::ReconnectIntervalMs;
    if (Client == nullptr) {
        // The server no longer knows the old session (or there was none): a new client.
        UA_Client *fresh = OPCUA::UA_Client_new();
        if (fresh == nullptr) return;
        // A client whose default config cannot be set is deleted, and Client stays null for the
        // next attempt.
        if (OPCUA::UA_ClientConfig_setDefault(OPCUA::UA_Client_getConfig(fresh)) != UA_STATUSCODE_GOOD) {
            OPCUA::UA_Client_delete(fresh);
            return;
        }
        Client = fresh;
    }
    UA_StatusCode status = ConnectClient(Client, Login);
    // A refused session is told once per loss. RefusalReported is cleared only when a restore
    // succeeds.
    if (status == BadTooManySessions && !RefusalReported) {
        RefusalReported = true;
        PostLinkEvent(&TOPCUALink::OnSessionRefused, status);
    }
    // A server that takes the session but drops the channel at the first Read is not back.
    if (status == UA_STATUSCODE_GOOD && Gen == Core->Generation) status = Probe();
    // A change of Core->Generation during the attempt drops the result exactly like a failure.
    if (status != UA_STATUSCODE_GOOD || Gen != Core->Generation) {
        KeepOrRelease(status);
        return;
    }
    Lost = false;
    LostStatus = UA_STATUSCODE_GOOD;
    // With MaxPerRead back at 0, the first poll after the restore again tries all nodes in one
    // request.
    MaxPerRead = 0;
    RefusalReported = false;
    ClearIds();
    Found.Restored();
    // Housekeeping restarts a full interval later, because the Probe has just shown the link
    // alive.
    NextHousekeepingMs = LinkNowMs() + TOPCUALink::HousekeepingIntervalMs;
    const quint64 gen = Gen;
    TOPCUALink *link = Link;
    // Link is touched only inside the posted call, on the receiver's thread.
    Core->Post([link, gen] {
        if (link->OnRestored) link->OnRestored(gen);
    });
}
