#pragma once
// Run-time binding of the open62541 client library (release 1.3, x86-64).
// The library is never linked: "libopen62541.so" is opened on the first OPC UA
// connection and every entry point is resolved by name. The declarations below are
// our own, written from the published 1.3 layouts; the static_asserts in OPCUA.cpp
// pin every size and offset this program relies on.
#include "opc/uOPCEndpointPolicy.h"
#include <QString>
#include <QVector>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

// ---- library types, under the library's own names ----

typedef uint32_t UA_StatusCode;
typedef uint8_t UA_Boolean;
typedef int8_t UA_SByte;
typedef uint8_t UA_Byte;
typedef int16_t UA_Int16;
typedef uint16_t UA_UInt16;
typedef int32_t UA_Int32;
typedef uint32_t UA_UInt32;
typedef int64_t UA_Int64;
typedef uint64_t UA_UInt64;
typedef float UA_Float;
typedef double UA_Double;
typedef int64_t UA_DateTime;   // 100 ns since 1601-01-01 UTC

constexpr UA_StatusCode UA_STATUSCODE_GOOD = 0;
constexpr UA_StatusCode UA_STATUSCODE_BADOUTOFMEMORY = 0x80030000u;
constexpr UA_StatusCode UA_STATUSCODE_BADCONNECTIONCLOSED = 0x80AE0000u;

// The states UA_Client_getState reports (C enumerations: plain ints).
constexpr int UA_SECURECHANNELSTATE_OPEN = 6;
constexpr int UA_SESSIONSTATE_ACTIVATED = 4;

struct UA_String {
    size_t length;
    UA_Byte *data;
};
typedef UA_String UA_ByteString;

struct UA_Guid {
    UA_UInt32 data1;
    UA_UInt16 data2;
    UA_UInt16 data3;
    UA_Byte data4[8];
};

// C enumerations of the library are plain ints.
typedef int UA_NodeIdType;
constexpr UA_NodeIdType UA_NODEIDTYPE_NUMERIC = 0;
constexpr UA_NodeIdType UA_NODEIDTYPE_STRING = 3;
constexpr UA_NodeIdType UA_NODEIDTYPE_GUID = 4;
constexpr UA_NodeIdType UA_NODEIDTYPE_BYTESTRING = 5;

struct UA_NodeId {
    UA_UInt16 namespaceIndex;
    UA_NodeIdType identifierType;
    union {
        UA_UInt32 numeric;
        UA_String string;
        UA_Guid guid;
        UA_ByteString byteString;
    } identifier;
};

struct UA_ExpandedNodeId {
    UA_NodeId nodeId;
    UA_String namespaceUri;
    UA_UInt32 serverIndex;
};

struct UA_QualifiedName {
    UA_UInt16 namespaceIndex;
    UA_String name;
};

struct UA_LocalizedText {
    UA_String locale;
    UA_String text;
};

typedef int UA_NodeClass;
constexpr UA_NodeClass UA_NODECLASS_UNSPECIFIED = 0;
constexpr UA_NodeClass UA_NODECLASS_OBJECT = 1;
constexpr UA_NodeClass UA_NODECLASS_VARIABLE = 2;

typedef int UA_BrowseDirection;
constexpr UA_BrowseDirection UA_BROWSEDIRECTION_FORWARD = 0;
constexpr UA_UInt32 UA_BROWSERESULTMASK_ALL = 63;

typedef int UA_AttributeId;
constexpr UA_AttributeId UA_ATTRIBUTEID_VALUE = 13;

typedef int UA_ExtensionObjectEncoding;
constexpr UA_ExtensionObjectEncoding UA_EXTENSIONOBJECT_ENCODED_NOBODY = 0;
constexpr UA_ExtensionObjectEncoding UA_EXTENSIONOBJECT_DECODED = 3;

typedef int UA_MessageSecurityMode;

// Kinds of type descriptions (bits 16-21 of the description's flag word).
enum UA_DataTypeKind : int {
    UA_DATATYPEKIND_BOOLEAN = 0,
    UA_DATATYPEKIND_SBYTE = 1,
    UA_DATATYPEKIND_BYTE = 2,
    UA_DATATYPEKIND_INT16 = 3,
    UA_DATATYPEKIND_UINT16 = 4,
    UA_DATATYPEKIND_INT32 = 5,
    UA_DATATYPEKIND_UINT32 = 6,
    UA_DATATYPEKIND_INT64 = 7,
    UA_DATATYPEKIND_UINT64 = 8,
    UA_DATATYPEKIND_FLOAT = 9,
    UA_DATATYPEKIND_DOUBLE = 10,
    UA_DATATYPEKIND_STRING = 11,
    UA_DATATYPEKIND_DATETIME = 12,
    UA_DATATYPEKIND_GUID = 13,
    UA_DATATYPEKIND_BYTESTRING = 14,
    UA_DATATYPEKIND_XMLELEMENT = 15,
    UA_DATATYPEKIND_NODEID = 16,
    UA_DATATYPEKIND_EXPANDEDNODEID = 17,
    UA_DATATYPEKIND_STATUSCODE = 18,
    UA_DATATYPEKIND_QUALIFIEDNAME = 19,
    UA_DATATYPEKIND_LOCALIZEDTEXT = 20,
    UA_DATATYPEKIND_EXTENSIONOBJECT = 21,
    UA_DATATYPEKIND_DATAVALUE = 22,
    UA_DATATYPEKIND_VARIANT = 23,
    UA_DATATYPEKIND_DIAGNOSTICINFO = 24,
    UA_DATATYPEKIND_DECIMAL = 25,
    UA_DATATYPEKIND_ENUM = 26,
    UA_DATATYPEKIND_STRUCTURE = 27,
    UA_DATATYPEKIND_OPTSTRUCT = 28,
    UA_DATATYPEKIND_UNION = 29,
    UA_DATATYPEKIND_BITFIELDCLUSTER = 30
};

// One entry of the library's type table. The bit-field word is kept as one integer and
// read with UADataTypeMemSize / UADataTypeKindOf.
struct UA_DataType {
    const char *typeName;
    UA_NodeId typeId;
    UA_NodeId binaryEncodingId;
    UA_UInt32 flags;   // bits 0-15 memSize, 16-21 typeKind, 22 pointerFree, 23 overlayable, 24-31 membersSize
    void *members;
};

inline unsigned UADataTypeMemSize(const UA_DataType *AType) { return AType->flags & 0xFFFFu; }
inline int UADataTypeKindOf(const UA_DataType *AType) { return int((AType->flags >> 16) & 0x3Fu); }

typedef int UA_VariantStorageType;

struct UA_Variant {
    const UA_DataType *type;
    UA_VariantStorageType storageType;
    size_t arrayLength;
    void *data;
    size_t arrayDimensionsSize;
    UA_UInt32 *arrayDimensions;
};

// The library's marker for an array of length 0 (not a null pointer).
inline void *const UA_EMPTY_ARRAY_SENTINEL = reinterpret_cast<void *>(0x01);

struct UA_ExtensionObject {
    UA_ExtensionObjectEncoding encoding;
    union {
        struct {
            UA_NodeId typeId;
            UA_ByteString body;
        } encoded;
        struct {
            const UA_DataType *type;
            void *data;
        } decoded;
    } content;
};

struct UA_UserNameIdentityToken {
    UA_String policyId;
    UA_String userName;
    UA_ByteString password;
    UA_String encryptionAlgorithm;
};

// Of a GetEndpoints answer, what the check of a login in clear reads.
struct UA_UserTokenPolicy {
    UA_String policyId;
    int32_t tokenType;   // UA_UserTokenType
    UA_String issuedTokenType;
    UA_String issuerEndpointUrl;
    UA_String securityPolicyUri;
};
struct UA_ApplicationDescription { alignas(8) UA_Byte bytes[120]; };
struct UA_EndpointDescription {
    UA_String endpointUrl;
    UA_ApplicationDescription server;
    UA_ByteString serverCertificate;
    int32_t securityMode;   // UA_MessageSecurityMode
    UA_String securityPolicyUri;
    size_t userIdentityTokensSize;
    UA_UserTokenPolicy *userIdentityTokens;
    UA_String transportProfileUri;
    UA_Byte securityLevel;
};

// Only zeroed here; the library fills what it needs.
struct UA_RequestHeader {
    alignas(8) UA_Byte opaque[112];
};

struct UA_ResponseHeader {
    UA_DateTime timestamp;
    UA_UInt32 requestHandle;
    UA_StatusCode serviceResult;
    alignas(8) UA_Byte rest[120];
};

struct UA_ViewDescription {
    UA_NodeId viewId;
    UA_DateTime timestamp;
    UA_UInt32 viewVersion;
};

struct UA_BrowseDescription {
    UA_NodeId nodeId;
    UA_BrowseDirection browseDirection;
    UA_NodeId referenceTypeId;
    UA_Boolean includeSubtypes;
    UA_UInt32 nodeClassMask;
    UA_UInt32 resultMask;
};

struct UA_BrowseRequest {
    UA_RequestHeader requestHeader;
    UA_ViewDescription view;
    UA_UInt32 requestedMaxReferencesPerNode;
    size_t nodesToBrowseSize;
    UA_BrowseDescription *nodesToBrowse;
};

struct UA_ReferenceDescription {
    UA_NodeId referenceTypeId;
    UA_Boolean isForward;
    UA_ExpandedNodeId nodeId;
    UA_QualifiedName browseName;
    UA_LocalizedText displayName;
    UA_NodeClass nodeClass;
    UA_ExpandedNodeId typeDefinition;
};

struct UA_BrowseResult {
    UA_StatusCode statusCode;
    UA_ByteString continuationPoint;
    size_t referencesSize;
    UA_ReferenceDescription *references;
};

struct UA_DiagnosticInfo;

struct UA_BrowseResponse {
    UA_ResponseHeader responseHeader;
    size_t resultsSize;
    UA_BrowseResult *results;
    size_t diagnosticInfosSize;
    UA_DiagnosticInfo *diagnosticInfos;
};

// One node of a Read request; the request borrows the node id.
struct UA_ReadValueId {
    UA_NodeId nodeId;
    UA_UInt32 attributeId;
    UA_String indexRange;
    UA_QualifiedName dataEncoding;
};

typedef int UA_TimestampsToReturn;
constexpr UA_TimestampsToReturn UA_TIMESTAMPSTORETURN_NEITHER = 3;

struct UA_ReadRequest {
    UA_RequestHeader requestHeader;
    UA_Double maxAge;
    UA_TimestampsToReturn timestampsToReturn;
    size_t nodesToReadSize;
    UA_ReadValueId *nodesToRead;
};

// The has-flags of a data value: one bit-field word after the status.
constexpr UA_UInt32 UA_DATAVALUE_HASVALUE = 0x01;
constexpr UA_UInt32 UA_DATAVALUE_HASSTATUS = 0x02;

struct UA_DataValue {
    UA_Variant value;
    UA_DateTime sourceTimestamp;
    UA_DateTime serverTimestamp;
    UA_UInt16 sourcePicoseconds;
    UA_UInt16 serverPicoseconds;
    UA_StatusCode status;
    UA_UInt32 flags;
};

struct UA_ReadResponse {
    UA_ResponseHeader responseHeader;
    size_t resultsSize;
    UA_DataValue *results;
    size_t diagnosticInfosSize;
    UA_DiagnosticInfo *diagnosticInfos;
};

// Allocated only by the library; the fields this program touches sit at fixed offsets.
struct UA_ClientConfig {
    alignas(8) UA_Byte head[32];
    UA_UInt32 timeout;   // ms
    UA_Byte gap1[124];
    UA_ExtensionObject userIdentityToken;
    UA_MessageSecurityMode securityMode;
    UA_Byte gap2[332];
    UA_UInt32 secureChannelLifeTime;     // ms
    UA_UInt32 requestedSessionTimeout;   // ms, asked at CreateSession
    UA_Byte tail[144];
};
static_assert(sizeof(UA_ClientConfig) == 696 && offsetof(UA_ClientConfig, requestedSessionTimeout) == 548);

// Default attribute structures, copied whole at bind time and otherwise unused.
struct UA_VariableAttributes { alignas(8) UA_Byte bytes[200]; };
struct UA_MethodAttributes { alignas(8) UA_Byte bytes[88]; };
struct UA_ObjectAttributes { alignas(8) UA_Byte bytes[88]; };
struct UA_ObjectTypeAttributes { alignas(8) UA_Byte bytes[88]; };
struct UA_ReferenceTypeAttributes { alignas(8) UA_Byte bytes[120]; };
struct UA_DataTypeAttributes { alignas(8) UA_Byte bytes[88]; };

struct UA_Client;   // opaque

// ---- entry points ----

namespace OPCUA {

using TUA_Client_new = UA_Client *(*)();
using TUA_Client_delete = void (*)(UA_Client *);
using TUA_Client_getConfig = UA_ClientConfig *(*)(UA_Client *);
using TUA_ClientConfig_setDefault = UA_StatusCode (*)(UA_ClientConfig *);
using TUA_Client_connect = UA_StatusCode (*)(UA_Client *, const char *);
using TUA_Client_disconnect = UA_StatusCode (*)(UA_Client *);
using TUA_StatusCode_name = const char *(*)(UA_StatusCode);
using TUA_Client_run_iterate = UA_StatusCode (*)(UA_Client *, UA_UInt32 /* timeout, ms */);
// Secure channel state (UA_SECURECHANNELSTATE_*), session state (UA_SESSIONSTATE_*), connect status.
using TUA_Client_getState = void (*)(UA_Client *, int *, int *, UA_StatusCode *);
using TUA_Client_Service = void (*)(UA_Client *, const void *, const UA_DataType *, void *,
                                    const UA_DataType *);
using TUA_Client_readAttribute = UA_StatusCode (*)(UA_Client *, const UA_NodeId *, UA_AttributeId,
                                                   void *, const UA_DataType *);
using TUA_new = void *(*)(const UA_DataType *);
using TUA_copy = UA_StatusCode (*)(const void *, void *, const UA_DataType *);
using TUA_clear = void (*)(void *, const UA_DataType *);
using TUA_delete = void (*)(void *, const UA_DataType *);
using TUA_Array_delete = void (*)(void *, size_t, const UA_DataType *);
using TUA_findDataType = const UA_DataType *(*)(const UA_NodeId *);
using TUA_Proc = void (*)();   // entry points this program binds but never calls
using TUA_Client_getEndpoints = UA_StatusCode (*)(UA_Client *, const char *, size_t *, UA_EndpointDescription **);
// Bound when the library has it (with the EndpointDescription type); else null.
extern TUA_Client_getEndpoints UA_Client_getEndpoints;

extern const UA_DataType *UA_TYPES;
extern UA_VariableAttributes UA_VariableAttributes_default;
extern UA_MethodAttributes UA_MethodAttributes_default;
extern UA_ObjectAttributes UA_ObjectAttributes_default;
extern UA_ObjectTypeAttributes UA_ObjectTypeAttributes_default;
extern UA_ReferenceTypeAttributes UA_ReferenceTypeAttributes_default;
extern UA_DataTypeAttributes UA_DataTypeAttributes_default;

extern TUA_Client_new UA_Client_new;
extern TUA_Proc UA_Client_newWithConfig;
extern TUA_Client_getState UA_Client_getState;
extern TUA_Client_getConfig UA_Client_getConfig;
extern TUA_ClientConfig_setDefault UA_ClientConfig_setDefault;
extern TUA_Proc UA_CertificateVerification_AcceptAll;
extern TUA_Client_delete UA_Client_delete;
extern TUA_StatusCode_name UA_StatusCode_name;
extern TUA_Client_connect UA_Client_connect;
extern TUA_Client_disconnect UA_Client_disconnect;
// Closes the channel only: the session stays for the next connect of the same client to activate.
extern TUA_Client_disconnect UA_Client_disconnectSecureChannel;
extern TUA_Client_Service UA_Client_Service;   // "__UA_Client_Service"
extern TUA_Client_run_iterate UA_Client_run_iterate;
extern TUA_Proc UA_String_fromChars;
extern TUA_Proc UA_String_equal;
extern TUA_Proc UA_NodeId_isNull;
extern TUA_Proc UA_NodeId_print;
extern TUA_Proc UA_NumericRange_parse;
extern TUA_Proc UA_Variant_setScalar;
extern TUA_Proc UA_Variant_setScalarCopy;
extern TUA_Proc UA_Variant_setArray;
extern TUA_Proc UA_Variant_setArrayCopy;
extern TUA_Proc UA_DateTime_toStruct;
extern TUA_Proc UA_DateTime_fromStruct;
extern TUA_findDataType UA_findDataType;
extern TUA_new UA_new;
extern TUA_copy UA_copy;
extern TUA_clear UA_clear;
extern TUA_delete UA_delete;
extern TUA_Array_delete UA_Array_delete;
extern TUA_Client_readAttribute UA_Client_readAttribute;   // "__UA_Client_readAttribute"
extern TUA_Proc UA_Client_readArrayDimensionsAttribute;
extern TUA_Proc UA_Client_writeAttribute;                  // "__UA_Client_writeAttribute"
extern TUA_Proc UA_Client_writeArrayDimensionsAttribute;
extern TUA_Proc UA_Client_call;
extern TUA_Proc UA_Client_Subscriptions_create;
extern TUA_Proc UA_Client_Subscriptions_delete;
extern TUA_Proc UA_Client_Subscriptions_deleteSingle;
extern TUA_Proc UA_Client_MonitoredItems_createDataChange;
extern TUA_Proc UA_Client_MonitoredItems_deleteSingle;
extern TUA_Proc UA_Server_new;
extern TUA_Proc UA_ServerConfig_setMinimalCustomBuffer;
extern TUA_Proc UA_Server_delete;
extern TUA_Proc UA_Server_getConfig;
extern TUA_Proc UA_Server_run;
extern TUA_Proc UA_Server_run_startup;
extern TUA_Proc UA_Server_run_iterate;
extern TUA_Proc UA_Server_run_shutdown;
extern TUA_Proc UA_Server_addNode;                         // "__UA_Server_addNode"
extern TUA_Proc UA_Server_addReference;
extern TUA_Proc UA_Server_deleteReference;
extern TUA_Proc UA_Server_write;                           // "__UA_Server_write"
extern TUA_Proc UA_Server_addNamespace;
extern TUA_Proc UA_Server_addMethodNodeEx;

// Type descriptions the conveniences use, looked up in UA_TYPES by their standard
// type node ids when the library is bound (table indices differ between builds).
struct TUATypeTable {
    const UA_DataType *ByteString = nullptr;
    const UA_DataType *NodeId = nullptr;
    const UA_DataType *ExtensionObject = nullptr;
    const UA_DataType *Variant = nullptr;
    const UA_DataType *UserNameIdentityToken = nullptr;
    const UA_DataType *BrowseRequest = nullptr;
    const UA_DataType *BrowseResponse = nullptr;
    const UA_DataType *ReadRequest = nullptr;
    const UA_DataType *ReadResponse = nullptr;
    const UA_DataType *EndpointDescription = nullptr;   // with UA_Client_getEndpoints only
};
extern TUATypeTable UATypes;

} // namespace OPCUA

// ---- loader ----

// Raised by the loader with the text the user is shown.
class EOPCUALibError : public std::runtime_error {
public:
    explicit EOPCUALibError(const QString &AMessage)
        : std::runtime_error(AMessage.toStdString()), Message(AMessage) {}
    QString Message;
};

inline constexpr const char *OPEN62541_LIB_NAME = "libopen62541.so";

// The directory of the running executable and the file of that name, when one exists
// there (a link to an existing file counts); else the bare name for the loader's search.
QString LibraryPathFor(const QString &AExeDir, const QString &AName);
QString ExecutableDir();
void *LoadLib(const QString &AName);
void *GetProc(void *AHandle, const char *AName);
bool LoadOpen62541();
int Open62541UseCount();

// ---- conveniences used by the OPC UA client ----

UA_String UAStringFromText(const QString &AText);
UA_NodeId NumericNodeId(uint16_t ANamespace, uint32_t ANumber);
UA_NodeId StringNodeId(uint16_t ANamespace, const QString &AText);
void ClearNodeId(UA_NodeId &ANodeId);
void InitVariant(UA_Variant &AVariant);
void ClearVariant(UA_Variant &AVariant);
void InitBrowseRequest(UA_BrowseRequest &ARequest);
void InitBrowseDescription(UA_BrowseDescription &ADescription);
void ClearBrowseResponse(UA_BrowseResponse &AResponse);
UA_StatusCode ReadValueAttribute(UA_Client *AClient, const UA_NodeId &ANodeId, UA_Variant &AVariant);
UA_BrowseResponse BrowseService(UA_Client *AClient, const UA_BrowseRequest &ARequest);
// The Value attribute of all the nodes in one Read request; the response is the caller's.
UA_ReadResponse ReadValuesService(UA_Client *AClient, const UA_NodeId *ANodes, size_t ACount);
void ClearReadResponse(UA_ReadResponse &AResponse);
UA_StatusCode ConnectWithUserName(UA_Client *AClient, const QString &AEndpoint, const QString &AUser,
                                  const QString &APassword);
// The endpoints the server at AEndpoint describes (GetEndpoints on a client of its own, no
// session; the library's timeout at most). False when the library lacks the call or the
// server gave no answer.
bool ReadEndpointOffers(const QString &AEndpoint, QVector<TOPCEndpointOffer> &AOut);

// Scalar readers: the value at the variant's data pointer.
bool VariantBoolean(const UA_Variant &AVariant);
int8_t VariantSByte(const UA_Variant &AVariant);
uint8_t VariantByte(const UA_Variant &AVariant);
int16_t VariantInt16(const UA_Variant &AVariant);
uint16_t VariantUInt16(const UA_Variant &AVariant);
int32_t VariantInt32(const UA_Variant &AVariant);
uint32_t VariantUInt32(const UA_Variant &AVariant);
int64_t VariantInt64(const UA_Variant &AVariant);
uint64_t VariantUInt64(const UA_Variant &AVariant);
float VariantFloat(const UA_Variant &AVariant);
double VariantDouble(const UA_Variant &AVariant);
