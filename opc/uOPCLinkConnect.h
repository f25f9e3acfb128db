#pragma once
// The connect of a link: the endpoint and the session set up with the caller's library client.
#include "opc/uOPCUALink.h"

// Opens a channel to ALogin's endpoint and activates AClient's session (a new one, or the one
// the client still holds), anonymous or with the login's user name.
UA_StatusCode ConnectClient(UA_Client *AClient, const TOPCUALink::TLogin &ALogin);
bool SameLogin(const TOPCUALink::TLogin &A, const TOPCUALink::TLogin &B);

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
