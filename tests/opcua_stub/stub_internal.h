/*
 * Declares the shared internals: the type table and its size, the kind codes, the status code
 * constants, the empty-array marker and the helpers that look up, copy and clear typed values. The
 * exported C functions use these declarations.
 */
#pragma once
// Shared inside the stand-in library only.
#include "ua_stub_types.h"

namespace stub {

// Fixes the element count of the UA_TYPES array declared below.
constexpr int TYPES_COUNT = 191;
// Non-null marker for data of length zero, so an empty value can be told apart from an absent one
// whose data is nullptr.
inline void *const EMPTY_ARRAY = reinterpret_cast<void *>(0x01);

// Kind codes take implicit consecutive values from 0, so inserting or reordering an entry
// renumbers every code after it.
enum : int {
    KIND_BOOLEAN = 0, KIND_SBYTE, KIND_BYTE, KIND_INT16, KIND_UINT16, KIND_INT32, KIND_UINT32,
    KIND_INT64, KIND_UINT64, KIND_FLOAT, KIND_DOUBLE, KIND_STRING, KIND_DATETIME, KIND_GUID,
    KIND_BYTESTRING, KIND_XMLELEMENT, KIND_NODEID, KIND_EXPANDEDNODEID, KIND_STATUSCODE,
    KIND_QUALIFIEDNAME, KIND_LOCALIZEDTEXT, KIND_EXTENSIONOBJECT, KIND_DATAVALUE, KIND_VARIANT,
    KIND_DIAGNOSTICINFO, KIND_DECIMAL, KIND_ENUM, KIND_STRUCTURE
};

// Only GOOD is zero. Each bad code sets the high bit and uses only the upper 16 bits, leaving the
// low 16 bits zero.
constexpr StatusCode GOOD = 0;
constexpr StatusCode BAD_UNEXPECTEDERROR = 0x80010000u;
constexpr StatusCode BAD_INTERNALERROR = 0x80020000u;
constexpr StatusCode BAD_OUTOFMEMORY = 0x80030000u;
constexpr StatusCode BAD_COMMUNICATIONERROR = 0x80050000u;
constexpr StatusCode BAD_DECODINGERROR = 0x80070000u;
constexpr StatusCode BAD_TIMEOUT = 0x800A0000u;
constexpr StatusCode BAD_SERVERNOTCONNECTED = 0x800D0000u;
constexpr StatusCode BAD_IDENTITYTOKENREJECTED = 0x80210000u;
constexpr StatusCode BAD_SESSIONIDINVALID = 0x80250000u;
constexpr StatusCode BAD_SESSIONCLOSED = 0x80260000u;
constexpr StatusCode BAD_NOTSUPPORTED = 0x803D0000u;
constexpr StatusCode BAD_NOTIMPLEMENTED = 0x80400000u;
constexpr StatusCode BAD_INVALIDARGUMENT = 0x80AB0000u;
constexpr StatusCode BAD_DISCONNECT = 0x80AD0000u;
constexpr StatusCode BAD_CONNECTIONCLOSED = 0x80AE0000u;
constexpr StatusCode BAD_REQUESTTOOLARGE = 0x80B80000u;

const DataType *TypeById(uint32_t AId);           // by type node id (namespace 0)
const DataType *BuiltinType(unsigned ABuiltinId);  // 1..25
void ClearValue(void *p, const DataType *type);
// May leave part of dst filled when it fails, so callers clear dst themselves on a bad status.
StatusCode CopyValue(const void *src, void *dst, const DataType *type);
void ClearNode(NodeId &n);

} // namespace stub

// C linkage keeps the table's symbol name unmangled.
extern "C" stub::DataType UA_TYPES[stub::TYPES_COUNT];
extern "C" const char *UA_StatusCode_name(stub::StatusCode code);
