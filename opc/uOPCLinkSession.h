#pragma once
// The keeping of a link's channel and session: what the library client's state says, the
// channel closed with the session kept, housekeeping, and the restore of a lost link.
#include "opc/OPCUA.h"

void ClientState(UA_Client *AClient, int &AChannel, int &ASession);
// Closes the channel of AClient, whatever state a failed call or connect left it in (a timeout
// may stop a handshake half way); true when the client still holds a session the server may
// know, which its next connect activates again.
bool KeepSessionOnly(UA_Client *AClient);
