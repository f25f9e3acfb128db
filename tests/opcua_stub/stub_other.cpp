// Names the program binds but its client never calls: small helpers done for real,
// server, subscription, method and write functions refuse with a bad status.
#include "stub_internal.h"
#include <cstdlib>
#include <cstring>

using namespace stub;

// Gives each function C linkage and default visibility, so it is exported under its plain name.
#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

// Default attribute structures at their 1.3 sizes. The alignment goes in the GNU attribute:
// clang refuses alignas after a GNU attribute list.
#define STUB_EXPORT_ALIGNED extern "C" __attribute__((visibility("default"), aligned(8)))
// Every byte is zero, so anything read from these blocks comes out as zero or null.
STUB_EXPORT_ALIGNED const uint8_t UA_VariableAttributes_default[200] = {};
STUB_EXPORT_ALIGNED const uint8_t UA_MethodAttributes_default[88] = {};
STUB_EXPORT_ALIGNED const uint8_t UA_ObjectAttributes_default[88] = {};
STUB_EXPORT_ALIGNED const uint8_t UA_ObjectTypeAttributes_default[88] = {};
STUB_EXPORT_ALIGNED const uint8_t UA_ReferenceTypeAttributes_default[120] = {};
STUB_EXPORT_ALIGNED const uint8_t UA_DataTypeAttributes_default[88] = {};

struct UA_Client;

// Always yields nullptr, so code creating a client gets no client object.
STUB_EXPORT UA_Client *UA_Client_newWithConfig(const void *) { return nullptr; }
// Ignores its argument and reports success.
STUB_EXPORT StatusCode UA_CertificateVerification_AcceptAll(void *) { return GOOD; }

// Handles three cases. A null src gives {0, nullptr}, "" gives length 0 with EMPTY_ARRAY, and
// otherwise a heap copy is made with no terminating NUL. For example, "abc" gives length 3 and
// three bytes.
STUB_EXPORT String UA_String_fromChars(const char *src)
{
    String s{0, nullptr};
    if (!src) return s;
    const size_t n = std::strlen(src);
    if (n == 0) {
        s.data = static_cast<uint8_t *>(EMPTY_ARRAY);
        return s;
    }
    s.data = static_cast<uint8_t *>(std::malloc(n));
    // Length is set only after a successful allocation, so an allocation failure returns the same
    // {0, nullptr} as a null src.
    if (!s.data) return s;
    std::memcpy(s.data, src, n);
    s.length = n;
    return s;
}

STUB_EXPORT bool UA_String_equal(const String *a, const String *b)
{
    // Both pointers must be valid. Any two zero-length strings compare equal whatever their data,
    // so nullptr and EMPTY_ARRAY strings match, and memcmp is never reached with length 0.
    if (a->length != b->length) return false;
    return a->length == 0 || std::memcmp(a->data, b->data, a->length) == 0;
}

STUB_EXPORT bool UA_NodeId_isNull(const NodeId *n)
{
    // Only namespace 0 can be null. Identifier types 3 and 5 are checked by string length, type 4
    // by comparing all Guid bytes to zero, and any other type is never null.
    if (n->namespaceIndex != 0) return false;
    switch (n->identifierType) {
    case 0: return n->identifier.numeric == 0;
    case 3: case 5: return n->identifier.string.length == 0;
    case 4: {
        static const Guid zero{};
        return std::memcmp(&n->identifier.guid, &zero, sizeof(Guid)) == 0;
    }
    default: return false;
    }
}

// Leaves the output untouched and reports BAD_NOTIMPLEMENTED.
STUB_EXPORT StatusCode UA_NodeId_print(const NodeId *, String *) { return BAD_NOTIMPLEMENTED; }
STUB_EXPORT StatusCode UA_NumericRange_parse(void *, String) { return BAD_NOTIMPLEMENTED; }

STUB_EXPORT void UA_Variant_setScalar(Variant *v, void *p, const DataType *type)
{
    // Zeroing the whole variant first resets arrayLength and every other field. The variant then
    // points at p itself, not a copy, so p must outlive it.
    std::memset(v, 0, sizeof(*v));
    v->type = type;
    v->data = p;
}

STUB_EXPORT StatusCode UA_Variant_setScalarCopy(Variant *v, const void *p, const DataType *type)
{
    // The low 16 bits of type->flags give the value's byte size. For example, flags 0x00010008
    // allocates 8 bytes. calloc hands CopyValue a zeroed destination.
    void *copy = std::calloc(1, type->flags & 0xFFFFu);
    if (!copy) return BAD_OUTOFMEMORY;
    const StatusCode s = CopyValue(p, copy, type);
    // On failure the partial copy is cleared and freed and v is left unchanged.
    if (s != GOOD) {
        ClearValue(copy, type);
        std::free(copy);
        return s;
    }
    UA_Variant_setScalar(v, copy, type);
    return GOOD;
}

STUB_EXPORT void UA_Variant_setArray(Variant *v, void *array, size_t size, const DataType *type)
{
    // Same reset as setScalar. The array is stored as given with its size, without copying.
    std::memset(v, 0, sizeof(*v));
    v->type = type;
    v->data = array;
    v->arrayLength = size;
}

STUB_EXPORT StatusCode UA_Variant_setArrayCopy(Variant *, const void *, size_t, const DataType *)
{
    return BAD_NOTIMPLEMENTED;
}

// Returned by value across C linkage, so these field types and their order fix the layout callers
// receive.
struct DateTimeStruct {
    uint16_t nanoSec, microSec, milliSec, sec, min, hour, day, month;
    int16_t year;
};
// Every timestamp maps to an all-zero struct, and fromStruct maps every struct to 0.
STUB_EXPORT DateTimeStruct UA_DateTime_toStruct(int64_t) { return DateTimeStruct{}; }
STUB_EXPORT int64_t UA_DateTime_fromStruct(DateTimeStruct) { return 0; }

// Client read, write and call helpers leave their outputs untouched and report BAD_NOTIMPLEMENTED.
STUB_EXPORT StatusCode UA_Client_readArrayDimensionsAttribute(UA_Client *, NodeId, size_t *, uint32_t **)
{
    return BAD_NOTIMPLEMENTED;
}
STUB_EXPORT StatusCode __UA_Client_writeAttribute(UA_Client *, const NodeId *, int, const void *, const DataType *)
{
    return BAD_NOTIMPLEMENTED;
}
STUB_EXPORT StatusCode UA_Client_writeArrayDimensionsAttribute(UA_Client *, NodeId, size_t, const uint32_t *)
{
    return BAD_NOTIMPLEMENTED;
}
STUB_EXPORT StatusCode UA_Client_call(UA_Client *, NodeId, NodeId, size_t, const Variant *, size_t *, Variant **)
{
    return BAD_NOTIMPLEMENTED;
}

// These return structures in the library; nothing of this program calls them.
STUB_EXPORT StatusCode UA_Client_Subscriptions_create() { return BAD_NOTIMPLEMENTED; }
STUB_EXPORT StatusCode UA_Client_Subscriptions_delete() { return BAD_NOTIMPLEMENTED; }
STUB_EXPORT StatusCode UA_Client_Subscriptions_deleteSingle(UA_Client *, uint32_t) { return BAD_NOTIMPLEMENTED; }
STUB_EXPORT StatusCode UA_Client_MonitoredItems_createDataChange() { return BAD_NOTIMPLEMENTED; }
STUB_EXPORT StatusCode UA_Client_MonitoredItems_deleteSingle(UA_Client *, uint32_t, uint32_t) { return BAD_NOTIMPLEMENTED; }

struct UA_Server;
// No server object is ever created. getConfig gives nullptr, delete does nothing, run_iterate and
// addNamespace return 0, and the rest report BAD_NOTIMPLEMENTED.
STUB_EXPORT UA_Server *UA_Server_new() { return nullptr; }
STUB_EXPORT StatusCode UA_ServerConfig_setMinimalCustomBuffer(void *, uint16_t, const String *, uint32_t, uint32_t)
{
    return BAD_NOTIMPLEMENTED;
}
STUB_EXPORT void UA_Server_delete(UA_Server *) {}
STUB_EXPORT void *UA_Server_getConfig(UA_Server *) { return nullptr; }
STUB_EXPORT StatusCode UA_Server_run(UA_Server *, const volatile bool *) { return BAD_NOTIMPLEMENTED; }
STUB_EXPORT StatusCode UA_Server_run_startup(UA_Server *) { return BAD_NOTIMPLEMENTED; }
STUB_EXPORT uint16_t UA_Server_run_iterate(UA_Server *, bool) { return 0; }
STUB_EXPORT StatusCode UA_Server_run_shutdown(UA_Server *) { return BAD_NOTIMPLEMENTED; }
// Declared with empty parameter lists, so these functions read none of the arguments a caller
// passes.
STUB_EXPORT StatusCode __UA_Server_addNode() { return BAD_NOTIMPLEMENTED; }
STUB_EXPORT StatusCode UA_Server_addReference() { return BAD_NOTIMPLEMENTED; }
STUB_EXPORT StatusCode UA_Server_deleteReference() { return BAD_NOTIMPLEMENTED; }
STUB_EXPORT StatusCode __UA_Server_write() { return BAD_NOTIMPLEMENTED; }
STUB_EXPORT uint16_t UA_Server_addNamespace(UA_Server *, const char *) { return 0; }
STUB_EXPORT StatusCode UA_Server_addMethodNodeEx() { return BAD_NOTIMPLEMENTED; }
