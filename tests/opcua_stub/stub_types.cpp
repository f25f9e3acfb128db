// The stand-in's type table and the memory functions over it (new, copy, clear, delete).
#include "stub_internal.h"
#include <cstdlib>
#include <cstring>

using namespace stub;

// Gives each function C linkage and default visibility, so the library's C names resolve to these
// definitions even when symbols are hidden by default.
#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

// Descriptions sit at their index in 1.3.15's default build.
extern "C" {
// Slots that no Inits row names stay zeroed, with typeName set to "Unused". Lookups use that name
// to skip them.
__attribute__((visibility("default"))) DataType UA_TYPES[TYPES_COUNT];
}

namespace {

// One row of the table: the slot index, the numeric type and encoding ids, the memory size, and
// whether the type holds no pointers.
struct TypeInit {
    int Index;
    const char *Name;
    uint32_t Id;
    uint32_t EncodingId;
    unsigned MemSize;
    int Kind;
    bool PointerFree;
};

// Index values skip ranges, and the skipped slots stay unused. Each MemSize must match the layout
// asserted in the header, for example 24 for NodeId and 48 for Variant.
const TypeInit Inits[] = {
    {0, "Boolean", 1, 1, 1, KIND_BOOLEAN, true},
    {1, "SByte", 2, 2, 1, KIND_SBYTE, true},
    {2, "Byte", 3, 3, 1, KIND_BYTE, true},
    {3, "Int16", 4, 4, 2, KIND_INT16, true},
    {4, "UInt16", 5, 5, 2, KIND_UINT16, true},
    {5, "Int32", 6, 6, 4, KIND_INT32, true},
    {6, "UInt32", 7, 7, 4, KIND_UINT32, true},
    {7, "Int64", 8, 8, 8, KIND_INT64, true},
    {8, "UInt64", 9, 9, 8, KIND_UINT64, true},
    {9, "Float", 10, 10, 4, KIND_FLOAT, true},
    {10, "Double", 11, 11, 8, KIND_DOUBLE, true},
    {11, "String", 12, 12, 16, KIND_STRING, false},
    {12, "DateTime", 13, 13, 8, KIND_DATETIME, true},
    {13, "Guid", 14, 14, 16, KIND_GUID, true},
    {14, "ByteString", 15, 15, 16, KIND_BYTESTRING, false},
    {15, "XmlElement", 16, 16, 16, KIND_XMLELEMENT, false},
    {16, "NodeId", 17, 17, 24, KIND_NODEID, false},
    {17, "ExpandedNodeId", 18, 18, 48, KIND_EXPANDEDNODEID, false},
    {18, "StatusCode", 19, 19, 4, KIND_STATUSCODE, true},
    {19, "QualifiedName", 20, 20, 24, KIND_QUALIFIEDNAME, false},
    {20, "LocalizedText", 21, 21, 32, KIND_LOCALIZEDTEXT, false},
    {21, "ExtensionObject", 22, 22, 48, KIND_EXTENSIONOBJECT, false},
    {22, "DataValue", 23, 23, sizeof(DataValue), KIND_DATAVALUE, false},
    {23, "Variant", 24, 24, 48, KIND_VARIANT, false},
    {24, "DiagnosticInfo", 25, 25, 56, KIND_DIAGNOSTICINFO, false},
    {46, "UserTokenPolicy", 304, 306, sizeof(UserTokenPolicy), KIND_STRUCTURE, false},
    {47, "EndpointDescription", 312, 314, sizeof(EndpointDescription), KIND_STRUCTURE, false},
    {61, "AnonymousIdentityToken", 319, 321, sizeof(AnonymousIdentityToken), KIND_STRUCTURE, false},
    {62, "UserNameIdentityToken", 322, 324, sizeof(UserNameIdentityToken), KIND_STRUCTURE, false},
    {94, "BrowseDescription", 514, 516, sizeof(BrowseDescription), KIND_STRUCTURE, false},
    {96, "ReferenceDescription", 518, 520, sizeof(ReferenceDescription), KIND_STRUCTURE, false},
    {97, "BrowseResult", 522, 524, sizeof(BrowseResult), KIND_STRUCTURE, false},
    {98, "BrowseRequest", 525, 527, sizeof(BrowseRequest), KIND_STRUCTURE, false},
    {99, "BrowseResponse", 528, 530, sizeof(BrowseResponse), KIND_STRUCTURE, false},
    {123, "ReadValueId", 626, 628, sizeof(ReadValueId), KIND_STRUCTURE, false},
    {124, "ReadRequest", 629, 631, sizeof(ReadRequest), KIND_STRUCTURE, false},
    {125, "ReadResponse", 632, 634, sizeof(ReadResponse), KIND_STRUCTURE, false},
};

// Zeroing the whole node first leaves namespace 0 and clean union bytes, so a later read of
// identifier.numeric sees only AId.
NodeId Numeric(uint32_t AId)
{
    NodeId n;
    std::memset(&n, 0, sizeof(n));
    n.identifierType = 0;
    n.identifier.numeric = AId;
    return n;
}

// Its constructor fills UA_TYPES during static initialization, so the table is ready before main
// runs.
struct TableFiller {
    TableFiller()
    {
        std::memset(UA_TYPES, 0, sizeof(UA_TYPES));
        for (int i = 0; i < TYPES_COUNT; ++i) UA_TYPES[i].typeName = "Unused";
        for (const TypeInit &t : Inits) {
#ifdef STUB_OMIT_TYPE_ID
            if (t.Id == STUB_OMIT_TYPE_ID) continue;   // a build that lacks this description
#endif
            DataType &d = UA_TYPES[t.Index];
            d.typeName = t.Name;
            d.typeId = Numeric(t.Id);
            d.binaryEncodingId = Numeric(t.EncodingId);
            // Packs the description's flags word: the size in bits 0-15, the kind from bit 16, and
            // bits 22 and 23 for pointer-free types. For example, Boolean gives 1 | Kind<<16 |
            // 1<<22 | 1<<23, and String gives 16 | Kind<<16.
            d.flags = (t.MemSize & 0xFFFFu) | (uint32_t(t.Kind) << 16) | (t.PointerFree ? 1u << 22 : 0u) |
                      (t.PointerFree ? 1u << 23 : 0u);
        }
    }
} Filler;

// EMPTY_ARRAY is a shared marker for non-null empty data and must never reach free.
void FreeBytes(void *p)
{
    if (p != nullptr && p != EMPTY_ARRAY) std::free(p);
}

void ClearString(String &s)
{
    FreeBytes(s.data);
    s.data = nullptr;
    s.length = 0;
}

// Gives three results: a null source gives a null copy, an empty source gives the EMPTY_ARRAY
// marker, and anything else gets its own malloc'd bytes. The destination is reset first, so a
// failed malloc leaves it null with length 0.
StatusCode CopyString(const String &src, String &dst)
{
    dst.length = 0;
    dst.data = nullptr;
    if (src.data == nullptr) return GOOD;
    if (src.length == 0) {
        dst.data = static_cast<uint8_t *>(EMPTY_ARRAY);
        return GOOD;
    }
    dst.data = static_cast<uint8_t *>(std::malloc(src.length));
    if (dst.data == nullptr) return BAD_OUTOFMEMORY;
    std::memcpy(dst.data, src.data, src.length);
    dst.length = src.length;
    return GOOD;
}

} // namespace

namespace stub {

// Also checks the slot's stored id, so a type removed by STUB_OMIT_TYPE_ID yields nullptr even
// though its Inits row remains.
const DataType *TypeById(uint32_t AId)
{
    for (const TypeInit &t : Inits)
        if (t.Id == AId && UA_TYPES[t.Index].typeId.identifier.numeric == AId) return &UA_TYPES[t.Index];
    return nullptr;
}

// Built-in id n sits at slot n-1. For example, 24 gives slot 23, Variant, and 22 gives
// ExtensionObject. Ids outside 1-25 give nullptr.
const DataType *BuiltinType(unsigned ABuiltinId)
{
    return ABuiltinId >= 1 && ABuiltinId <= 25 ? &UA_TYPES[ABuiltinId - 1] : nullptr;
}

// Only identifier types 3 and 5 hold an owned string. Zeroing afterwards resets the node to
// numeric 0 in namespace 0.
void ClearNode(NodeId &n)
{
    if (n.identifierType == 3 || n.identifierType == 5) ClearString(n.identifier.string);
    std::memset(&n, 0, sizeof(n));
}

namespace {
// An owned array of members of one type: each member cleared, then the array freed.
template <class T> void ClearArray(T *AArray, size_t ASize, const DataType *AType)
{
    // A null or marker pointer means there is nothing to free. With a null AType, ClearValue skips
    // each element, but the array itself is still freed.
    if (!AArray || (void *)AArray == EMPTY_ARRAY) return;
    for (size_t i = 0; i < ASize; ++i) ClearValue(&AArray[i], AType);
    std::free(AArray);
}

template <class H> void ClearRequestHeader(H &AHeader)
{
    ClearNode(AHeader.authenticationToken);
    ClearString(AHeader.auditEntryId);
    ClearValue(&AHeader.additionalHeader, BuiltinType(22));
}

template <class H> void ClearResponseHeader(H &AHeader)
{
    // The string table is cleared by hand: each string is freed, then the array of strings.
    if (AHeader.stringTable && (void *)AHeader.stringTable != EMPTY_ARRAY) {
        for (size_t i = 0; i < AHeader.stringTableSize; ++i) ClearString(AHeader.stringTable[i]);
        std::free(AHeader.stringTable);
    }
    ClearValue(&AHeader.additionalHeader, BuiltinType(22));
}
} // namespace

// Dispatches on the description's numeric type id, frees what that struct owns (recursing into
// members), and then zeroes memSize bytes. Because of the final zeroing, a second clear finds null
// pointers and does nothing, and any id not listed is only zeroed.
void ClearValue(void *p, const DataType *type)
{
    if (p == nullptr || type == nullptr) return;
    const uint32_t id = type->typeId.identifier.numeric;
    switch (id) {
    case 12: case 15: case 16: ClearString(*static_cast<String *>(p)); break;
    case 17: ClearNode(*static_cast<NodeId *>(p)); break;
    case 18: {
        auto &e = *static_cast<ExpandedNodeId *>(p);
        ClearNode(e.nodeId);
        ClearString(e.namespaceUri);
        break;
    }
    case 20: ClearString(static_cast<QualifiedName *>(p)->name); break;
    case 21: {
        auto &t = *static_cast<LocalizedText *>(p);
        ClearString(t.locale);
        ClearString(t.text);
        break;
    }
    case 22: {
        auto &e = *static_cast<ExtensionObject *>(p);
        // Encodings 1 and 2 own an encoded body. Encoding 3 owns decoded data, which is cleared by
        // its own type and then freed. Encoding 4 and encoding 0 release nothing.
        if (e.encoding == 1 || e.encoding == 2) {
            ClearNode(e.content.encoded.typeId);
            ClearString(e.content.encoded.body);
        } else if (e.encoding == 3 && e.content.decoded.data) {
            ClearValue(e.content.decoded.data, e.content.decoded.type);
            std::free(e.content.decoded.data);
        }
        break;
    }
    case 23: ClearValue(&static_cast<DataValue *>(p)->value, BuiltinType(24)); break;
    case 24: {
        auto &v = *static_cast<Variant *>(p);
        // Only owned storage (storageType 0) is freed. The element size comes from the element
        // type's flags.
        if (v.type && v.data && v.data != EMPTY_ARRAY && v.storageType == 0) {
            const unsigned size = v.type->flags & 0xFFFFu;
            // A set data pointer with arrayLength 0 is one scalar. For example, three Strings of
            // 16 bytes are cleared at offsets 0, 16 and 32, then the block is freed.
            const size_t n = v.arrayLength == 0 ? 1 : v.arrayLength;
            // Bit 22 marks pointer-free element types, which need no clearing per element.
            if (!(v.type->flags & (1u << 22)))
                for (size_t i = 0; i < n; ++i) ClearValue(static_cast<char *>(v.data) + i * size, v.type);
            std::free(v.data);
        }
        FreeBytes(v.arrayDimensions);
        break;
    }
    case 304: {
        auto &t = *static_cast<UserTokenPolicy *>(p);
        ClearString(t.policyId);
        ClearString(t.issuedTokenType);
        ClearString(t.issuerEndpointUrl);
        ClearString(t.securityPolicyUri);
        break;
    }
    case 312: {
        auto &e = *static_cast<EndpointDescription *>(p);
        ClearString(e.endpointUrl);
        ClearString(e.serverCertificate);
        ClearString(e.securityPolicyUri);
        // If TypeById returns nullptr here, the array is freed without its elements being cleared.
        ClearArray(e.userIdentityTokens, e.userIdentityTokensSize, TypeById(304));
        ClearString(e.transportProfileUri);
        break;
    }
    case 319: ClearString(static_cast<AnonymousIdentityToken *>(p)->policyId); break;
    case 322: {
        auto &t = *static_cast<UserNameIdentityToken *>(p);
        ClearString(t.policyId);
        ClearString(t.userName);
        ClearString(t.password);
        ClearString(t.encryptionAlgorithm);
        break;
    }
    case 514: {
        auto &d = *static_cast<BrowseDescription *>(p);
        ClearNode(d.nodeId);
        ClearNode(d.referenceTypeId);
        break;
    }
    case 518: {
        auto &r = *static_cast<ReferenceDescription *>(p);
        ClearNode(r.referenceTypeId);
        // The built-in ids select ExpandedNodeId, QualifiedName and LocalizedText descriptions, so
        // these members are cleared through their own cases.
        ClearValue(&r.nodeId, BuiltinType(18));
        ClearValue(&r.browseName, BuiltinType(20));
        ClearValue(&r.displayName, BuiltinType(21));
        ClearValue(&r.typeDefinition, BuiltinType(18));
        break;
    }
    case 522: {
        auto &r = *static_cast<BrowseResult *>(p);
        ClearString(r.continuationPoint);
        ClearArray(r.references, r.referencesSize, TypeById(518));
        break;
    }
    case 525: {
        auto &r = *static_cast<BrowseRequest *>(p);
        ClearRequestHeader(r.requestHeader);
        ClearNode(r.view.viewId);
        ClearArray(r.nodesToBrowse, r.nodesToBrowseSize, TypeById(514));
        break;
    }
    case 528: {
        auto &r = *static_cast<BrowseResponse *>(p);
        ClearResponseHeader(r.responseHeader);
        ClearArray(r.results, r.resultsSize, TypeById(522));
        FreeBytes(r.diagnosticInfos);   // never filled with owned members
        break;
    }
    case 626: {
        auto &r = *static_cast<ReadValueId *>(p);
        ClearNode(r.nodeId);
        ClearString(r.indexRange);
        ClearValue(&r.dataEncoding, BuiltinType(20));
        break;
    }
    case 629: {
        auto &r = *static_cast<ReadRequest *>(p);
        ClearRequestHeader(r.requestHeader);
        ClearArray(r.nodesToRead, r.nodesToReadSize, TypeById(626));
        break;
    }
    case 632: {
        auto &r = *static_cast<ReadResponse *>(p);
        ClearResponseHeader(r.responseHeader);
        ClearArray(r.results, r.resultsSize, BuiltinType(23));
        FreeBytes(r.diagnosticInfos);   // never filled with owned members
        break;
    }
    default: break;   // no pointers
    }
    // Zeroes exactly the memory size from the flags, so p must point to at least that many bytes
    // of the given type.
    std::memset(p, 0, type->flags & 0xFFFFu);
}

// Makes a byte copy first, then replaces the pointers of the types listed below with deep copies.
// src, dst and type must be non-null, which UA_copy checks before calling.
StatusCode CopyValue(const void *src, void *dst, const DataType *type)
{
    const unsigned size = type->flags & 0xFFFFu;
    std::memcpy(dst, src, size);
    // For pointer-free types, the byte copy is already complete.
    if (type->flags & (1u << 22)) return GOOD;
    switch (type->typeId.identifier.numeric) {
    case 12: case 15: case 16:
        return CopyString(*static_cast<const String *>(src), *static_cast<String *>(dst));
    case 17: {
        auto &s = *static_cast<const NodeId *>(src);
        auto &d = *static_cast<NodeId *>(dst);
        // Numeric and guid identifiers live inline and were already copied by the memcpy.
        if (s.identifierType == 3 || s.identifierType == 5) return CopyString(s.identifier.string, d.identifier.string);
        return GOOD;
    }
    case 322: {
        auto &s = *static_cast<const UserNameIdentityToken *>(src);
        auto &d = *static_cast<UserNameIdentityToken *>(dst);
        // Each later string is copied only if every earlier copy succeeded.
        StatusCode r = CopyString(s.policyId, d.policyId);
        if (r == GOOD) r = CopyString(s.userName, d.userName);
        if (r == GOOD) r = CopyString(s.password, d.password);
        if (r == GOOD) r = CopyString(s.encryptionAlgorithm, d.encryptionAlgorithm);
        return r;
    }
    case 24: {
        auto &s = *static_cast<const Variant *>(src);
        auto &d = *static_cast<Variant *>(dst);
        // Array dimensions are not carried over, so dst starts without them.
        d.arrayDimensions = nullptr;
        d.arrayDimensionsSize = 0;
        if (!s.type || !s.data || s.data == EMPTY_ARRAY) return GOOD;
        const unsigned es = s.type->flags & 0xFFFFu;
        const size_t n = s.arrayLength == 0 ? 1 : s.arrayLength;
        // calloc leaves the elements not yet copied zeroed, so if a copy fails partway, UA_copy's
        // clear of dst finds them empty. storageType 0 marks the new block as owned by dst.
        d.data = std::calloc(n, es);
        d.storageType = 0;
        if (!d.data) return BAD_OUTOFMEMORY;
        for (size_t i = 0; i < n; ++i) {
            StatusCode r = CopyValue(static_cast<const char *>(s.data) + i * es, static_cast<char *>(d.data) + i * es, s.type);
            if (r != GOOD) return r;
        }
        return GOOD;
    }
    default:
        // Zeroing undoes the byte copy, so the clear in UA_copy does not free pointers that belong
        // to src.
        std::memset(dst, 0, size);
        return BAD_NOTSUPPORTED;   // the client copies only strings and node ids
    }
}

} // namespace stub

STUB_EXPORT const DataType *UA_findDataType(const NodeId *id)
{
    // Only numeric ids in namespace 0 can match. Id 0 is rejected because unused slots also hold
    // 0.
    if (id == nullptr || id->namespaceIndex != 0 || id->identifierType != 0 || id->identifier.numeric == 0) return nullptr;
    // A linear scan over every slot. The name check skips zeroed slots.
    for (int i = 0; i < TYPES_COUNT; ++i)
        if (UA_TYPES[i].typeId.identifier.numeric == id->identifier.numeric &&
            std::strcmp(UA_TYPES[i].typeName, "Unused") != 0)
            return &UA_TYPES[i];
    return nullptr;
}

STUB_EXPORT void *UA_new(const DataType *type)
{
    // The memory size comes from the low 16 bits of flags. calloc returns zeroed memory, an empty
    // value for every type in the table.
    return type ? std::calloc(1, type->flags & 0xFFFFu) : nullptr;
}

STUB_EXPORT StatusCode UA_copy(const void *src, void *dst, const DataType *type)
{
    if (!src || !dst || !type) return BAD_INTERNALERROR;
    const StatusCode r = CopyValue(src, dst, type);
    // A failed copy leaves dst cleared, not half-filled.
    if (r != GOOD) ClearValue(dst, type);
    return r;
}

STUB_EXPORT void UA_clear(void *p, const DataType *type) { ClearValue(p, type); }

// With a null type, ClearValue does nothing, but the block is still freed.
STUB_EXPORT void UA_delete(void *p, const DataType *type)
{
    if (!p) return;
    ClearValue(p, type);
    std::free(p);
}

// type is read without a null check, so it must be non-null. Each of the n elements is cleared at
// a stride of memSize before the block is freed.
STUB_EXPORT void UA_Array_delete(void *p, size_t n, const DataType *type)
{
    if (!p || p == EMPTY_ARRAY) return;
    const unsigned size = type->flags & 0xFFFFu;
    for (size_t i = 0; i < n; ++i) ClearValue(static_cast<char *>(p) + i * size, type);
    std::free(p);
}

namespace {
struct StatusName {
    StatusCode Code;
    const char *Name;
};
// Pairs status codes with their names for the name lookup.
const StatusName Names[] = {
    {0x00000000u, "Good"},
    {0x80010000u, "BadUnexpectedError"},
    {0x80020000u, "BadInternalError"},
    {0x80030000u, "BadOutOfMemory"},
    {0x80050000u, "BadCommunicationError"},
    {0x80060000u, "BadEncodingError"},
    {0x80070000u, "BadDecodingError"},
    {0x800A0000u, "BadTimeout"},
    {0x800B0000u, "BadServiceUnsupported"},
    {0x800D0000u, "BadServerNotConnected"},
    {0x801F0000u, "BadUserAccessDenied"},
    {0x80200000u, "BadIdentityTokenInvalid"},
    {0x80210000u, "BadIdentityTokenRejected"},
    {0x80250000u, "BadSessionIdInvalid"},
    {0x80260000u, "BadSessionClosed"},
    {0x80270000u, "BadSessionNotActivated"},
    {0x80330000u, "BadNodeIdInvalid"},
    {0x80340000u, "BadNodeIdUnknown"},
    {0x80350000u, "BadAttributeIdInvalid"},
    {0x803D0000u, "BadNotSupported"},
    {0x80560000u, "BadTooManySessions"},
    {0x80400000u, "BadNotImplemented"},
    {0x80860000u, "BadSecureChannelClosed"},
    {0x80AB0000u, "BadInvalidArgument"},
    {0x80AC0000u, "BadConnectionRejected"},
    {0x80AD0000u, "BadDisconnect"},
    {0x80AE0000u, "BadConnectionClosed"},
    {0x80B80000u, "BadRequestTooLarge"},
    {0x80B90000u, "BadResponseTooLarge"},
};
} // namespace

// A linear search of Names. A code not in the table gives "Unknown StatusCode".
STUB_EXPORT const char *UA_StatusCode_name(StatusCode code)
{
    for (const StatusName &n : Names)
        if (n.Code == code) return n.Name;
    return "Unknown StatusCode";
}
