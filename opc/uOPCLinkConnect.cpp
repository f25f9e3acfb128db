// The connect of a link: the endpoint and the session set up, a session left behind on the same endpoint taken up again.
#include "opc/uOPCLinkConnect.h"
#include "opc/uOPCLinkSession.h"
#include "opc/uOPCLinkStatus.h"
#include "opc/uOPCLinkWorker.h"

UA_StatusCode ConnectClient(UA_Client *AClient, const TOPCUALink::TLogin &ALogin)
{
    if (!ALogin.User.isEmpty()) return ConnectWithUserName(AClient, ALogin.Endpoint, ALogin.User, ALogin.Password);
    return OPCUA::UA_Client_connect(AClient, ALogin.Endpoint.toUtf8().constData());
}

bool SameLogin(const TOPCUALink::TLogin &A, const TOPCUALink::TLogin &B)
{
    return A.Endpoint == B.Endpoint && A.User == B.User && A.Password == B.Password;
}

void TLinkWorker::DoConnect(quint64 AGen, TClientHold &AHold, const TOPCUALink::TLogin &ALogin,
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
        LastAttemptMs = LinkNowMs();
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
                NextHousekeepingMs = LinkNowMs() + TOPCUALink::HousekeepingIntervalMs;
                LastRequestMs = LinkNowMs();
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
