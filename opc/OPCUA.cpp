/*
 * Loads the open62541 shared library at run time with dlopen and binds its entry points, its type
 * table and copies of its default attribute structures into the pointers of namespace OPCUA. The
 * layouts checked below must match that library, because the code fills and reads its structures
 * directly. LoadOpen62541 counts its callers and binds the symbol table once. A failed bind closes
 * the library and sets every pointer back to null. Helpers then build strings and node ids, run
 * Browse and Read requests, connect with a user name and read endpoint offers. All of them need
 * the library to be bound first.
 */
#include "opc/OPCUA.h"
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>
#include <vector>

// Layouts of open62541 1.3 on x86-64 that this program relies on.
static_assert(sizeof(UA_String) == 16 && offsetof(UA_String, data) == 8);
// Each field named in these checks is one that the code below sets or reads by member. A mismatch
// stops the build instead of reading the wrong bytes at run time.
static_assert(sizeof(UA_Guid) == 16);
static_assert(sizeof(UA_NodeId) == 24 && offsetof(UA_NodeId, identifierType) == 4 &&
              offsetof(UA_NodeId, identifier) == 8);
static_assert(sizeof(UA_ExpandedNodeId) == 48 && offsetof(UA_ExpandedNodeId, namespaceUri) == 24 &&
              offsetof(UA_ExpandedNodeId, serverIndex) == 40);
static_assert(sizeof(UA_QualifiedName) == 24 && offsetof(UA_QualifiedName, name) == 8);
static_assert(sizeof(UA_LocalizedText) == 32 && offsetof(UA_LocalizedText, text) == 16);
static_assert(sizeof(UA_Variant) == 48 && offsetof(UA_Variant, storageType) == 8 &&
              offsetof(UA_Variant, arrayLength) == 16 && offsetof(UA_Variant, data) == 24 &&
              offsetof(UA_Variant, arrayDimensionsSize) == 32 &&
              offsetof(UA_Variant, arrayDimensions) == 40);
static_assert(sizeof(UA_ExtensionObject) == 48 && offsetof(UA_ExtensionObject, content) == 8 &&
              offsetof(UA_ExtensionObject, content.decoded.type) == 8 &&
              offsetof(UA_ExtensionObject, content.decoded.data) == 16);
static_assert(sizeof(UA_DataType) == 72 && offsetof(UA_DataType, typeId) == 8 &&
              offsetof(UA_DataType, binaryEncodingId) == 32 && offsetof(UA_DataType, flags) == 56 &&
              offsetof(UA_DataType, members) == 64);
static_assert(sizeof(UA_UserNameIdentityToken) == 64 &&
              offsetof(UA_UserNameIdentityToken, userName) == 16 &&
              offsetof(UA_UserNameIdentityToken, password) == 32 &&
              offsetof(UA_UserNameIdentityToken, encryptionAlgorithm) == 48);
static_assert(sizeof(UA_UserTokenPolicy) == 72 && offsetof(UA_UserTokenPolicy, tokenType) == 16 &&
              offsetof(UA_UserTokenPolicy, securityPolicyUri) == 56);
static_assert(sizeof(UA_EndpointDescription) == 216 && offsetof(UA_EndpointDescription, server) == 16 &&
              offsetof(UA_EndpointDescription, serverCertificate) == 136 &&
              offsetof(UA_EndpointDescription, securityMode) == 152 &&
              offsetof(UA_EndpointDescription, securityPolicyUri) == 160 &&
              offsetof(UA_EndpointDescription, userIdentityTokensSize) == 176 &&
              offsetof(UA_EndpointDescription, userIdentityTokens) == 184 &&
              offsetof(UA_EndpointDescription, transportProfileUri) == 192 &&
              offsetof(UA_EndpointDescription, securityLevel) == 208);
static_assert(sizeof(UA_RequestHeader) == 112);
static_assert(sizeof(UA_ResponseHeader) == 136 && offsetof(UA_ResponseHeader, serviceResult) == 12);
static_assert(sizeof(UA_ViewDescription) == 40);
static_assert(sizeof(UA_BrowseDescription) == 72 && offsetof(UA_BrowseDescription, browseDirection) == 24 &&
              offsetof(UA_BrowseDescription, referenceTypeId) == 32 &&
              offsetof(UA_BrowseDescription, includeSubtypes) == 56 &&
              offsetof(UA_BrowseDescription, nodeClassMask) == 60 &&
              offsetof(UA_BrowseDescription, resultMask) == 64);
static_assert(sizeof(UA_BrowseRequest) == 176 && offsetof(UA_BrowseRequest, view) == 112 &&
              offsetof(UA_BrowseRequest, requestedMaxReferencesPerNode) == 152 &&
              offsetof(UA_BrowseRequest, nodesToBrowseSize) == 160 &&
              offsetof(UA_BrowseRequest, nodesToBrowse) == 168);
static_assert(sizeof(UA_BrowseResult) == 40 && offsetof(UA_BrowseResult, continuationPoint) == 8 &&
              offsetof(UA_BrowseResult, referencesSize) == 24 &&
              offsetof(UA_BrowseResult, references) == 32);
static_assert(sizeof(UA_BrowseResponse) == 168 && offsetof(UA_BrowseResponse, resultsSize) == 136 &&
              offsetof(UA_BrowseResponse, results) == 144 &&
              offsetof(UA_BrowseResponse, diagnosticInfosSize) == 152 &&
              offsetof(UA_BrowseResponse, diagnosticInfos) == 160);
static_assert(sizeof(UA_ReferenceDescription) == 192 && offsetof(UA_ReferenceDescription, isForward) == 24 &&
              offsetof(UA_ReferenceDescription, nodeId) == 32 &&
              offsetof(UA_ReferenceDescription, browseName) == 80 &&
              offsetof(UA_ReferenceDescription, displayName) == 104 &&
              offsetof(UA_ReferenceDescription, nodeClass) == 136 &&
              offsetof(UA_ReferenceDescription, typeDefinition) == 144);
static_assert(sizeof(UA_ReadValueId) == 72 && offsetof(UA_ReadValueId, attributeId) == 24 &&
              offsetof(UA_ReadValueId, indexRange) == 32 && offsetof(UA_ReadValueId, dataEncoding) == 48);
static_assert(sizeof(UA_ReadRequest) == 144 && offsetof(UA_ReadRequest, maxAge) == 112 &&
              offsetof(UA_ReadRequest, timestampsToReturn) == 120 && offsetof(UA_ReadRequest, nodesToReadSize) == 128 &&
              offsetof(UA_ReadRequest, nodesToRead) == 136);
static_assert(sizeof(UA_DataValue) == 80 && offsetof(UA_DataValue, sourceTimestamp) == 48 &&
              offsetof(UA_DataValue, status) == 68 && offsetof(UA_DataValue, flags) == 72);
static_assert(sizeof(UA_ReadResponse) == 168 && offsetof(UA_ReadResponse, resultsSize) == 136 &&
              offsetof(UA_ReadResponse, results) == 144 && offsetof(UA_ReadResponse, diagnosticInfos) == 160);
static_assert(sizeof(UA_ClientConfig) == 696 && offsetof(UA_ClientConfig, timeout) == 32 &&
              offsetof(UA_ClientConfig, userIdentityToken) == 160 &&
              offsetof(UA_ClientConfig, securityMode) == 208);
static_assert(sizeof(UA_VariableAttributes) == 200 && sizeof(UA_MethodAttributes) == 88 &&
              sizeof(UA_ObjectAttributes) == 88 && sizeof(UA_ObjectTypeAttributes) == 88 &&
              sizeof(UA_ReferenceTypeAttributes) == 120 && sizeof(UA_DataTypeAttributes) == 88);

namespace OPCUA {

// Points at the library's type array. FindType uses it as the base address that every accepted
// description must lie on.
const UA_DataType *UA_TYPES = nullptr;
// Each default attribute structure is a byte copy taken at load. UnbindSymbols leaves these copies
// as they are.
UA_VariableAttributes UA_VariableAttributes_default;
UA_MethodAttributes UA_MethodAttributes_default;
UA_ObjectAttributes UA_ObjectAttributes_default;
UA_ObjectTypeAttributes UA_ObjectTypeAttributes_default;
UA_ReferenceTypeAttributes UA_ReferenceTypeAttributes_default;
UA_DataTypeAttributes UA_DataTypeAttributes_default;

// Every entry point is null until LoadOpen62541 binds it, and null again after a failed load.
TUA_Client_new UA_Client_new = nullptr;
TUA_Proc UA_Client_newWithConfig = nullptr;
TUA_Client_getState UA_Client_getState = nullptr;
TUA_Client_getConfig UA_Client_getConfig = nullptr;
TUA_ClientConfig_setDefault UA_ClientConfig_setDefault = nullptr;
TUA_Proc UA_CertificateVerification_AcceptAll = nullptr;
TUA_Client_delete UA_Client_delete = nullptr;
TUA_StatusCode_name UA_StatusCode_name = nullptr;
TUA_Client_connect UA_Client_connect = nullptr;
TUA_Client_disconnect UA_Client_disconnect = nullptr;
// Shares the signature type of UA_Client_disconnect.
TUA_Client_disconnect UA_Client_disconnectSecureChannel = nullptr;
TUA_Client_Service UA_Client_Service = nullptr;
TUA_Client_run_iterate UA_Client_run_iterate = nullptr;
// Not in Symbols: BindOptional binds it, and it stays null when the library lacks it or its type
// does not match.
TUA_Client_getEndpoints UA_Client_getEndpoints = nullptr;
TUA_Proc UA_String_fromChars = nullptr;
TUA_Proc UA_String_equal = nullptr;
TUA_Proc UA_NodeId_isNull = nullptr;
TUA_Proc UA_NodeId_print = nullptr;
TUA_Proc UA_NumericRange_parse = nullptr;
TUA_Proc UA_Variant_setScalar = nullptr;
TUA_Proc UA_Variant_setScalarCopy = nullptr;
TUA_Proc UA_Variant_setArray = nullptr;
TUA_Proc UA_Variant_setArrayCopy = nullptr;
TUA_Proc UA_DateTime_toStruct = nullptr;
TUA_Proc UA_DateTime_fromStruct = nullptr;
TUA_findDataType UA_findDataType = nullptr;
TUA_new UA_new = nullptr;
TUA_copy UA_copy = nullptr;
TUA_clear UA_clear = nullptr;
TUA_delete UA_delete = nullptr;
TUA_Array_delete UA_Array_delete = nullptr;
TUA_Client_readAttribute UA_Client_readAttribute = nullptr;
TUA_Proc UA_Client_readArrayDimensionsAttribute = nullptr;
TUA_Proc UA_Client_writeAttribute = nullptr;
TUA_Proc UA_Client_writeArrayDimensionsAttribute = nullptr;
TUA_Proc UA_Client_call = nullptr;
TUA_Proc UA_Client_Subscriptions_create = nullptr;
TUA_Proc UA_Client_Subscriptions_delete = nullptr;
TUA_Proc UA_Client_Subscriptions_deleteSingle = nullptr;
TUA_Proc UA_Client_MonitoredItems_createDataChange = nullptr;
TUA_Proc UA_Client_MonitoredItems_deleteSingle = nullptr;
TUA_Proc UA_Server_new = nullptr;
TUA_Proc UA_ServerConfig_setMinimalCustomBuffer = nullptr;
TUA_Proc UA_Server_delete = nullptr;
TUA_Proc UA_Server_getConfig = nullptr;
TUA_Proc UA_Server_run = nullptr;
TUA_Proc UA_Server_run_startup = nullptr;
TUA_Proc UA_Server_run_iterate = nullptr;
TUA_Proc UA_Server_run_shutdown = nullptr;
TUA_Proc UA_Server_addNode = nullptr;
TUA_Proc UA_Server_addReference = nullptr;
TUA_Proc UA_Server_deleteReference = nullptr;
TUA_Proc UA_Server_write = nullptr;
TUA_Proc UA_Server_addNamespace = nullptr;
TUA_Proc UA_Server_addMethodNodeEx = nullptr;

// Filled by FindTypes and BindOptional, and reset to empty after a failed load.
TUATypeTable UATypes;

} // namespace OPCUA

using namespace OPCUA;

namespace {

// LibHandle is the dlopen handle of the first load. UseCount counts LoadOpen62541 calls, and the
// library is opened only when the count goes from 0 to 1.
void *LibHandle = nullptr;
int UseCount = 0;

enum TSymKind { skTable, skCopy, skProc };
// Target is written through a void pointer, so Kind alone decides how many bytes are stored and
// what they mean.
struct TSymbol {
    const char *Name;
    TSymKind Kind;
    void *Target;   // skTable: const UA_DataType**, skCopy: the structure, skProc: the entry point
    size_t Size;    // skCopy only
};

// #name turns the variable's own name into the symbol looked up, so the variable and the exported
// name must be spelled the same.
#define UA_COPY(name) {#name, skCopy, &name, sizeof(name)}
#define UA_PROC(name) {#name, skProc, &name, 0}
// For entry points exported under a name other than the variable's, such as the
// "__UA_Client_Service" form.
#define UA_PROC_AS(text, name) {text, skProc, &name, 0}

// Resolved in this order; the first name that fails is the one reported.
const TSymbol Symbols[] = {
    {"UA_TYPES", skTable, &UA_TYPES, 0},
    UA_COPY(UA_VariableAttributes_default),
    UA_COPY(UA_MethodAttributes_default),
    UA_COPY(UA_ObjectAttributes_default),
    UA_COPY(UA_ObjectTypeAttributes_default),
    UA_COPY(UA_ReferenceTypeAttributes_default),
    UA_COPY(UA_DataTypeAttributes_default),
    UA_PROC(UA_Client_new),
    UA_PROC(UA_Client_newWithConfig),
    UA_PROC(UA_Client_getState),
    UA_PROC(UA_Client_getConfig),
    UA_PROC(UA_ClientConfig_setDefault),
    UA_PROC(UA_CertificateVerification_AcceptAll),
    UA_PROC(UA_Client_delete),
    UA_PROC(UA_StatusCode_name),
    UA_PROC(UA_Client_connect),
    UA_PROC(UA_Client_disconnect),
    UA_PROC(UA_Client_disconnectSecureChannel),
    UA_PROC_AS("__UA_Client_Service", UA_Client_Service),
    UA_PROC(UA_Client_run_iterate),
    UA_PROC(UA_String_fromChars),
    UA_PROC(UA_String_equal),
    UA_PROC(UA_NodeId_isNull),
    UA_PROC(UA_NodeId_print),
    UA_PROC(UA_NumericRange_parse),
    UA_PROC(UA_Variant_setScalar),
    UA_PROC(UA_Variant_setScalarCopy),
    UA_PROC(UA_Variant_setArray),
    UA_PROC(UA_Variant_setArrayCopy),
    UA_PROC(UA_DateTime_toStruct),
    UA_PROC(UA_DateTime_fromStruct),
    UA_PROC(UA_findDataType),
    UA_PROC(UA_new),
    UA_PROC(UA_copy),
    UA_PROC(UA_clear),
    UA_PROC(UA_delete),
    UA_PROC(UA_Array_delete),
    UA_PROC_AS("__UA_Client_readAttribute", UA_Client_readAttribute),
    UA_PROC(UA_Client_readArrayDimensionsAttribute),
    UA_PROC_AS("__UA_Client_writeAttribute", UA_Client_writeAttribute),
    UA_PROC(UA_Client_writeArrayDimensionsAttribute),
    UA_PROC(UA_Client_call),
    UA_PROC(UA_Client_Subscriptions_create),
    UA_PROC(UA_Client_Subscriptions_delete),
    UA_PROC(UA_Client_Subscriptions_deleteSingle),
    UA_PROC(UA_Client_MonitoredItems_createDataChange),
    UA_PROC(UA_Client_MonitoredItems_deleteSingle),
    UA_PROC(UA_Server_new),
    UA_PROC(UA_ServerConfig_setMinimalCustomBuffer),
    UA_PROC(UA_Server_delete),
    UA_PROC(UA_Server_getConfig),
    UA_PROC(UA_Server_run),
    UA_PROC(UA_Server_run_startup),
    UA_PROC(UA_Server_run_iterate),
    UA_PROC(UA_Server_run_shutdown),
    UA_PROC_AS("__UA_Server_addNode", UA_Server_addNode),
    UA_PROC(UA_Server_addReference),
    UA_PROC(UA_Server_deleteReference),
    UA_PROC_AS("__UA_Server_write", UA_Server_write),
    UA_PROC(UA_Server_addNamespace),
    UA_PROC(UA_Server_addMethodNodeEx),
};
// Adding or removing an entry means changing this count as well.
static_assert(sizeof(Symbols) / sizeof(Symbols[0]) == 61);

// Appended to every load error so the message always says that OPC UA is not available.
const QString NotAvailable = QString::fromUtf8("Подключение по протоколу OPC UA не доступно.");

void BindSymbol(const TSymbol &ASym)
{
    // GetProc throws when the name is missing, so a null address is never stored.
    void *addr = GetProc(LibHandle, ASym.Name);
    switch (ASym.Kind) {
    case skTable: *static_cast<const UA_DataType **>(ASym.Target) = static_cast<const UA_DataType *>(addr); break;
    // Copies Size bytes of the library's global structure into the program's own variable.
    case skCopy: std::memcpy(ASym.Target, addr, ASym.Size); break;
    // The object address returned by dlsym goes into a function pointer through memcpy, since C++
    // has no direct conversion between the two.
    case skProc: std::memcpy(ASym.Target, &addr, sizeof(addr)); break;
    }
}

void UnbindSymbols()
{
    // Cleared on its own because it is not in Symbols.
    UA_Client_getEndpoints = nullptr;
    for (const TSymbol &s : Symbols) {
        if (s.Kind == skTable) *static_cast<const UA_DataType **>(s.Target) = nullptr;
        else if (s.Kind == skProc) std::memset(s.Target, 0, sizeof(void *));
    }
}

// A description is taken only when it is an entry of UA_TYPES itself, carries the asked
// type id and has the size our declaration has; anything else would corrupt memory.
const UA_DataType *FindType(const char *AName, uint32_t ATypeId, size_t ASize)
{
    // Numeric ids in namespace 0, as used by every call in FindTypes.
    UA_NodeId id = NumericNodeId(0, ATypeId);
    const UA_DataType *t = UA_findDataType(&id);
    bool ok = t != nullptr && UA_TYPES != nullptr;
    if (ok) {
        const auto base = reinterpret_cast<uintptr_t>(UA_TYPES);
        const auto at = reinterpret_cast<uintptr_t>(t);
        // The offset from UA_TYPES must be a whole number of UA_DataType sizes, so t points at the
        // start of an entry. ASize 0 skips the size check. For example, "Variant" must have id 24
        // and a memory size of 48, the sizeof checked above.
        ok = at >= base && (at - base) % sizeof(UA_DataType) == 0 && t->typeId.namespaceIndex == 0 &&
             t->typeId.identifierType == UA_NODEIDTYPE_NUMERIC && t->typeId.identifier.numeric == ATypeId &&
             (ASize == 0 || UADataTypeMemSize(t) == ASize);
    }
    // The exception carries the type's name. LoadOpen62541 catches it, undoes the bind and adds
    // NotAvailable.
    if (!ok)
        throw EOPCUALibError(QString::fromUtf8("Ошибка: тип %1 не найден в UA_TYPES. ").arg(QLatin1String(AName)));
    return t;
}

void FindTypes()
{
    // These types are required; the first one that fails ends the load.
    UATypes.ByteString = FindType("ByteString", 15, sizeof(UA_ByteString));
    UATypes.NodeId = FindType("NodeId", 17, sizeof(UA_NodeId));
    UATypes.ExtensionObject = FindType("ExtensionObject", 22, sizeof(UA_ExtensionObject));
    UATypes.Variant = FindType("Variant", 24, sizeof(UA_Variant));
    UATypes.UserNameIdentityToken = FindType("UserNameIdentityToken", 322, sizeof(UA_UserNameIdentityToken));
    UATypes.BrowseRequest = FindType("BrowseRequest", 525, sizeof(UA_BrowseRequest));
    UATypes.BrowseResponse = FindType("BrowseResponse", 528, sizeof(UA_BrowseResponse));
    UATypes.ReadRequest = FindType("ReadRequest", 629, sizeof(UA_ReadRequest));
    UATypes.ReadResponse = FindType("ReadResponse", 632, sizeof(UA_ReadResponse));
}

// What the program can do without: bound when the library has it.
void BindOptional()
{
    // dlsym is called directly, not through GetProc, so a missing symbol gives null here instead
    // of an exception.
    void *addr = dlsym(LibHandle, "UA_Client_getEndpoints");
    const UA_DataType *type = nullptr;
    if (addr != nullptr) {
        try {
            type = FindType("EndpointDescription", 312, sizeof(UA_EndpointDescription));
        } catch (const EOPCUALibError &) {
            // A description that fails FindType drops the entry point as well, so the two are
            // bound only together.
            addr = nullptr;
        }
    }
    std::memcpy(&UA_Client_getEndpoints, &addr, sizeof(addr));
    // A null UA_Client_getEndpoints or a null EndpointDescription makes ReadEndpointOffers answer
    // false.
    UATypes.EndpointDescription = addr ? type : nullptr;
}

} // namespace

QString ExecutableDir()
{
    char buf[4096];
    // readlink does not add a terminating zero, so only the n bytes it returned are used. A result
    // of 0 or −1 gives an empty directory.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return QString();
    return QFileInfo(QString::fromLocal8Bit(buf, int(n))).absolutePath();
}

QString LibraryPathFor(const QString &AExeDir, const QString &AName)
{
    if (!AExeDir.isEmpty()) {
        const QString path = AExeDir + QLatin1Char('/') + AName;
        // A copy next to the executable is used first. Otherwise the bare name goes to dlopen,
        // which then searches its usual library paths.
        if (QFileInfo::exists(path)) return path;
    }
    return AName;
}

void *LoadLib(const QString &AName)
{
    const QString path = LibraryPathFor(ExecutableDir(), AName);
    // Clears any earlier error, so the text read after a failed dlopen belongs to this call.
    dlerror();
    // RTLD_NOW resolves every symbol of the library at load, so a missing dependency fails here
    // instead of at a later call. RTLD_LOCAL keeps its symbols out of the global scope.
    void *handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *err = dlerror();
        throw EOPCUALibError(QString::fromUtf8("Не загружена библиотека %1. %2")
                                 .arg(AName, err ? QString::fromLocal8Bit(err) : QString()));
    }
    return handle;
}

void *GetProc(void *AHandle, const char *AName)
{
    // A null handle is refused with the same exception as a missing name.
    void *addr = AHandle ? dlsym(AHandle, AName) : nullptr;
    if (addr == nullptr)
        throw EOPCUALibError(QString::fromUtf8("Ошибка: процедура %1 не загружена. ").arg(QLatin1String(AName)));
    return addr;
}

bool LoadOpen62541()
{
    ++UseCount;
    // Only the first caller loads. Later callers just raise the count and get true.
    if (UseCount > 1) return true;
    try {
        LibHandle = LoadLib(QString::fromLatin1(OPEN62541_LIB_NAME));
    } catch (const EOPCUALibError &e) {
        // Resets the count so that the next call tries to load again.
        UseCount = 0;
        throw EOPCUALibError(e.Message + QLatin1Char(' ') + NotAvailable);
    }
    try {
        for (const TSymbol &s : Symbols) BindSymbol(s);
        FindTypes();
        BindOptional();
    } catch (const EOPCUALibError &e) {
        dlclose(LibHandle);
        LibHandle = nullptr;
        // Every entry point and the type table go back to null, so later code checking for null
        // sees an unloaded library.
        UnbindSymbols();   // the closed library's addresses must not stay callable
        UATypes = TUATypeTable();
        UseCount = 0;
        throw EOPCUALibError(e.Message + QLatin1Char('\n') + NotAvailable);
    }
    // Success is the only answer; every failure ends in an exception.
    return true;
}

int Open62541UseCount() { return UseCount; }

UA_String UAStringFromText(const QString &AText)
{
    // An empty text, or a library not bound yet, gives the empty string {0, null}. That string
    // owns nothing and needs no clearing.
    UA_String result{0, nullptr};
    if (AText.isEmpty() || UA_copy == nullptr || UATypes.ByteString == nullptr) return result;
    QByteArray bytes = AText.toUtf8();
    UA_String src{size_t(bytes.size()), reinterpret_cast<UA_Byte *>(bytes.data())};
    // UA_copy with the ByteString type gives the result its own buffer, so the QByteArray can go
    // at return. The caller owns the copy and must free it; a failed copy gives the empty string.
    if (UA_copy(&src, &result, UATypes.ByteString) != UA_STATUSCODE_GOOD) result = UA_String{0, nullptr};
    return result;
}

UA_NodeId NumericNodeId(uint16_t ANamespace, uint32_t ANumber)
{
    UA_NodeId id;
    // Zeroing first leaves the unused bytes of the identifier union at zero. A numeric id holds no
    // heap memory, so it needs no ClearNodeId.
    std::memset(&id, 0, sizeof(id));
    id.namespaceIndex = ANamespace;
    id.identifierType = UA_NODEIDTYPE_NUMERIC;
    id.identifier.numeric = ANumber;
    return id;
}

UA_NodeId StringNodeId(uint16_t ANamespace, const QString &AText)
{
    UA_NodeId id;
    std::memset(&id, 0, sizeof(id));
    id.namespaceIndex = ANamespace;
    id.identifierType = UA_NODEIDTYPE_STRING;
    // The id owns this string; ClearNodeId releases it.
    id.identifier.string = UAStringFromText(AText);
    return id;
}

// These clear helpers use UATypes, so they may be called only while the library is bound.
void ClearNodeId(UA_NodeId &ANodeId) { UA_clear(&ANodeId, UATypes.NodeId); }
// A variant or request that is all zero bytes is the empty state that the service calls and
// UA_clear accept.
void InitVariant(UA_Variant &AVariant) { std::memset(&AVariant, 0, sizeof(AVariant)); }
void ClearVariant(UA_Variant &AVariant) { UA_clear(&AVariant, UATypes.Variant); }
void InitBrowseRequest(UA_BrowseRequest &ARequest) { std::memset(&ARequest, 0, sizeof(ARequest)); }
void InitBrowseDescription(UA_BrowseDescription &ADescription) { std::memset(&ADescription, 0, sizeof(ADescription)); }
void ClearBrowseResponse(UA_BrowseResponse &AResponse) { UA_clear(&AResponse, UATypes.BrowseResponse); }

UA_StatusCode ReadValueAttribute(UA_Client *AClient, const UA_NodeId &ANodeId, UA_Variant &AVariant)
{
    // The answer lands in AVariant, which the caller frees with ClearVariant.
    return UA_Client_readAttribute(AClient, &ANodeId, UA_ATTRIBUTEID_VALUE, &AVariant, UATypes.Variant);
}

UA_BrowseResponse BrowseService(UA_Client *AClient, const UA_BrowseRequest &ARequest)
{
    UA_BrowseResponse response;
    // Zeroed so the response can be cleared even when the call fills in nothing. The caller checks
    // its header status and frees it with ClearBrowseResponse.
    std::memset(&response, 0, sizeof(response));
    UA_Client_Service(AClient, &ARequest, UATypes.BrowseRequest, &response, UATypes.BrowseResponse);
    return response;
}

UA_ReadResponse ReadValuesService(UA_Client *AClient, const UA_NodeId *ANodes, size_t ACount)
{
    // The vector has to outlive the UA_Client_Service call, since the request points into it. Each
    // node id in ANodes must stay valid for that time as well.
    std::vector<UA_ReadValueId> items(ACount);
    for (size_t i = 0; i < ACount; ++i) {
        std::memset(&items[i], 0, sizeof(UA_ReadValueId));
        // The request is never passed to UA_clear, which is why borrowing the ids is allowed.
        items[i].nodeId = ANodes[i];   // borrowed: the request owns nothing
        items[i].attributeId = UA_ATTRIBUTEID_VALUE;
    }
    UA_ReadRequest request;
    std::memset(&request, 0, sizeof(request));
    // Asks for no timestamps; only values and status codes come back.
    request.timestampsToReturn = UA_TIMESTAMPSTORETURN_NEITHER;
    request.nodesToReadSize = ACount;
    request.nodesToRead = items.data();
    UA_ReadResponse response;
    // The caller frees the response with ClearReadResponse. The results come in the order of
    // ANodes.
    std::memset(&response, 0, sizeof(response));
    UA_Client_Service(AClient, &request, UATypes.ReadRequest, &response, UATypes.ReadResponse);
    return response;
}

void ClearReadResponse(UA_ReadResponse &AResponse) { UA_clear(&AResponse, UATypes.ReadResponse); }

UA_StatusCode ConnectWithUserName(UA_Client *AClient, const QString &AEndpoint, const QString &AUser,
                                  const QString &APassword)
{
    // Allocated with the library's allocator because the client configuration frees it later. The
    // user name and password are copied in as owned strings.
    auto *token = static_cast<UA_UserNameIdentityToken *>(UA_new(UATypes.UserNameIdentityToken));
    if (token == nullptr) return UA_STATUSCODE_BADOUTOFMEMORY;
    token->userName = UAStringFromText(AUser);
    token->password = UAStringFromText(APassword);
    UA_ClientConfig *config = UA_Client_getConfig(AClient);
    // Frees the previous identity token first, so connecting again with the same client does not
    // leak it.
    UA_clear(&config->userIdentityToken, UATypes.ExtensionObject);
    config->userIdentityToken.encoding = UA_EXTENSIONOBJECT_DECODED;
    config->userIdentityToken.content.decoded.type = UATypes.UserNameIdentityToken;
    config->userIdentityToken.content.decoded.data = token;   // owned by the configuration now
    // The temporary UTF-8 array lives until the end of this statement, so the pointer stays valid
    // for the whole connect call.
    return UA_Client_connect(AClient, AEndpoint.toUtf8().constData());
}

bool ReadEndpointOffers(const QString &AEndpoint, QVector<TOPCEndpointOffer> &AOut)
{
    AOut.clear();
    // False when the optional part was not bound, even if the endpoint is reachable.
    if (UA_Client_getEndpoints == nullptr || UATypes.EndpointDescription == nullptr) return false;
    // A separate client is used only for this query and is deleted before return, whatever the
    // outcome.
    UA_Client *client = UA_Client_new();
    if (client == nullptr) return false;
    bool ok = UA_ClientConfig_setDefault(UA_Client_getConfig(client)) == UA_STATUSCODE_GOOD;
    size_t count = 0;
    UA_EndpointDescription *endpoints = nullptr;
    if (ok) ok = UA_Client_getEndpoints(client, AEndpoint.toUtf8().constData(), &count, &endpoints) == UA_STATUSCODE_GOOD;
    auto text = [](const UA_String &AText) {
        // A zero length or a null buffer gives an empty text.
        return AText.length && AText.data
                   ? QString::fromUtf8(reinterpret_cast<const char *>(AText.data), qsizetype(AText.length))
                   : QString();
    };
    // Offers are gathered only after a successful query. On failure AOut stays empty, because it
    // was cleared above.
    for (size_t i = 0; ok && endpoints && i < count; ++i) {
        const UA_EndpointDescription &e = endpoints[i];
        TOPCEndpointOffer offer;
        offer.SecurityMode = e.securityMode;
        offer.SecurityPolicyUri = text(e.securityPolicyUri);
        for (size_t t = 0; e.userIdentityTokens && t < e.userIdentityTokensSize; ++t)
            offer.Tokens.append({e.userIdentityTokens[t].tokenType, text(e.userIdentityTokens[t].securityPolicyUri)});
        AOut.append(offer);
    }
    // Frees the array and its nested strings as the library allocated them; count tells how many
    // entries there are.
    if (endpoints) UA_Array_delete(endpoints, count, UATypes.EndpointDescription);
    UA_Client_delete(client);
    return ok;
}

template <typename T> static T ScalarAt(const UA_Variant &AVariant)
{
    T v;
    // No type check is made: the caller must have confirmed the variant holds a non-null scalar of
    // type T. memcpy avoids reading through a pointer that may be misaligned for T.
    std::memcpy(&v, AVariant.data, sizeof(T));
    return v;
}

// The Boolean is read as one byte, and any non-zero value counts as true.
bool VariantBoolean(const UA_Variant &AVariant) { return ScalarAt<uint8_t>(AVariant) != 0; }
int8_t VariantSByte(const UA_Variant &AVariant) { return ScalarAt<int8_t>(AVariant); }
uint8_t VariantByte(const UA_Variant &AVariant) { return ScalarAt<uint8_t>(AVariant); }
int16_t VariantInt16(const UA_Variant &AVariant) { return ScalarAt<int16_t>(AVariant); }
uint16_t VariantUInt16(const UA_Variant &AVariant) { return ScalarAt<uint16_t>(AVariant); }
int32_t VariantInt32(const UA_Variant &AVariant) { return ScalarAt<int32_t>(AVariant); }
uint32_t VariantUInt32(const UA_Variant &AVariant) { return ScalarAt<uint32_t>(AVariant); }
int64_t VariantInt64(const UA_Variant &AVariant) { return ScalarAt<int64_t>(AVariant); }
uint64_t VariantUInt64(const UA_Variant &AVariant) { return ScalarAt<uint64_t>(AVariant); }
float VariantFloat(const UA_Variant &AVariant) { return ScalarAt<float>(AVariant); }
double VariantDouble(const UA_Variant &AVariant) { return ScalarAt<double>(AVariant); }
