/*
 * Names the OPC UA status codes the link's units compare against, and the integer client states
 * that KeepSessionOnly tests against what ClientState reads.
 */
#pragma once
// The statuses the link's units judge and the library's client states they read.
#include "opc/OPCUA.h"

inline constexpr UA_StatusCode BadTimeout = 0x800A0000u;
inline constexpr UA_StatusCode BadCommunicationError = 0x80050000u;
inline constexpr UA_StatusCode BadTooManyOperations = 0x80100000u;
inline constexpr UA_StatusCode BadInternalError = 0x80020000u;
inline constexpr UA_StatusCode BadNoData = 0x809B0000u;
inline constexpr UA_StatusCode BadDecodingError = 0x80070000u;
inline constexpr UA_StatusCode BadSessionIdInvalid = 0x80250000u;
inline constexpr UA_StatusCode BadSessionClosed = 0x80260000u;
inline constexpr UA_StatusCode BadSessionNotActivated = 0x80270000u;
inline constexpr UA_StatusCode BadTooManySessions = 0x80560000u;
// These are compared with the ints that ClientState fills in; its -1 for an unknown state equals
// none of them.
inline constexpr int SessionStateCreated = 2;
inline constexpr int ChannelStateFresh = 0;
inline constexpr int ChannelStateClosed = 8;
