#pragma once
// The walk of a server's address space for the item ids of its variables.
#include "opc/OPCUA.h"
#include <QStringList>
#include <atomic>

// The item ids of the variables below AStart (at ADepth), walked on the caller's thread with
// AClient; ACancel stops the walk between two nodes. AFailure gets a status that ended the link
// (good when none did). The link's Browse runs this from the Objects folder.
QStringList BrowseWalkFrom(UA_Client *AClient, const UA_NodeId &AStart, int ADepth,
                           const std::atomic<bool> *ACancel = nullptr, UA_StatusCode *AFailure = nullptr);
