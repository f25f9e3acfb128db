/*
 * Declares C++ structs whose member order, sizes and padding match the library's client structures
 * on x86-64, so a pointer passed across the C interface is read at the right offsets. Members the
 * code never reads are kept only as byte arrays of the right length. The static_asserts at the end
 * fix sizes and offsets, so a slip in any layout stops the build instead of misreading memory at
 * run time. The type table and the memory functions reach these structs through void pointers,
 * choosing the struct by a type description's id.
 */
#pragma once
// Layouts of the open62541 1.3 client API (x86-64) as the stand-in library publishes them.
// Written separately from the program's own declarations so that each checks the other.
#include <cstddef>
#include <cstdint>

namespace stub {

typedef uint32_t StatusCode;

// A null data pointer and an empty string are different states: the copy code marks the empty case
// with a non-null sentinel and length 0.
struct String {
    size_t length;
    uint8_t *data;
};

struct Guid {
    uint32_t data1;
    uint16_t data2, data3;
    uint8_t data4[8];
};

// The uint16 sits at 0 and the int at 4. The union holds 16-byte members with 8-byte alignment, so
// it starts at 8 and the struct is 24 bytes.
struct NodeId {
    uint16_t namespaceIndex;
    int identifierType;   // 0 numeric, 3 string, 4 guid, 5 byte string
    union {
        uint32_t numeric;
        String string;
        Guid guid;
    } identifier;
};

// 24 for the node id, 16 for the URI and 4 for serverIndex make 44 bytes, padded to 48 for 8-byte
// alignment, with serverIndex at 40.
struct ExpandedNodeId {
    NodeId nodeId;
    String namespaceUri;
    uint32_t serverIndex;
};

struct QualifiedName {
    uint16_t namespaceIndex;
    String name;
};

struct LocalizedText {
    String locale, text;
};

struct DataType {
    const char *typeName;
    NodeId typeId;
    NodeId binaryEncodingId;
    uint32_t flags;   // memSize 0-15, typeKind 16-21, pointerFree 22, overlayable 23, membersSize 24-31
    void *members;
};

// When arrayLength is 0 and data is set, data holds one scalar. When storageType is 0, the variant
// owns data and clearing it frees that data.
struct Variant {
    const DataType *type;
    int storageType;
    size_t arrayLength;
    void *data;
    size_t arrayDimensionsSize;
    uint32_t *arrayDimensions;
};

// Which union member is valid depends on encoding: encoded for 1 and 2, decoded for 3 and 4.
struct ExtensionObject {
    int encoding;   // 0 no body, 1 byte string, 2 xml, 3 decoded, 4 decoded without delete
    union {
        struct {
            NodeId typeId;
            String body;
        } encoded;
        struct {
            const DataType *type;
            void *data;
        } decoded;
    } content;
};

// The 48-byte variant, two 8-byte timestamps, two 2-byte picosecond counts and two 4-byte fields
// make 76 bytes, padded to 80. The type table uses sizeof here instead of a literal.
struct DataValue {
    Variant value;
    int64_t sourceTimestamp, serverTimestamp;
    uint16_t sourcePicoseconds, serverPicoseconds;
    StatusCode status;
    uint32_t flags;
};

struct AnonymousIdentityToken {
    String policyId;
};

struct UserNameIdentityToken {
    String policyId, userName, password, encryptionAlgorithm;
};

// A GetEndpoints answer: the application description is left empty.
struct UserTokenPolicy {
    String policyId;
    int tokenType;
    String issuedTokenType, issuerEndpointUrl, securityPolicyUri;
};
struct EndpointDescription {
    String endpointUrl;
    // Stands in for a description that is never read. It is kept only so later members land at
    // their offsets.
    uint8_t server[120];
    String serverCertificate;
    int securityMode;
    String securityPolicyUri;
    size_t userIdentityTokensSize;
    UserTokenPolicy *userIdentityTokens;
    String transportProfileUri;
    uint8_t securityLevel;
};

struct RequestHeader {
    NodeId authenticationToken;
    int64_t timestamp;
    uint32_t requestHandle, returnDiagnostics;
    String auditEntryId;
    uint32_t timeoutHint;
    ExtensionObject additionalHeader;
};

struct ResponseHeader {
    int64_t timestamp;
    uint32_t requestHandle;
    StatusCode serviceResult;
    // A diagnostic record stored inline. It is kept as bytes so stringTableSize lands at 72.
    uint8_t serviceDiagnostics[56];
    size_t stringTableSize;
    String *stringTable;
    ExtensionObject additionalHeader;
};

struct ViewDescription {
    NodeId viewId;
    int64_t timestamp;
    uint32_t viewVersion;
};

struct BrowseDescription {
    NodeId nodeId;
    int browseDirection;
    NodeId referenceTypeId;
    uint8_t includeSubtypes;
    uint32_t nodeClassMask, resultMask;
};

struct BrowseRequest {
    RequestHeader requestHeader;
    ViewDescription view;
    uint32_t requestedMaxReferencesPerNode;
    size_t nodesToBrowseSize;
    BrowseDescription *nodesToBrowse;
};

struct ReferenceDescription {
    NodeId referenceTypeId;
    uint8_t isForward;
    ExpandedNodeId nodeId;
    QualifiedName browseName;
    LocalizedText displayName;
    int nodeClass;
    ExpandedNodeId typeDefinition;
};

struct BrowseResult {
    StatusCode statusCode;
    String continuationPoint;
    size_t referencesSize;
    ReferenceDescription *references;
};

struct BrowseResponse {
    ResponseHeader responseHeader;
    size_t resultsSize;
    BrowseResult *results;
    size_t diagnosticInfosSize;
    void *diagnosticInfos;
};

struct ReadValueId {
    NodeId nodeId;
    uint32_t attributeId;
    String indexRange;
    QualifiedName dataEncoding;
};

struct ReadRequest {
    RequestHeader requestHeader;
    double maxAge;
    int timestampsToReturn;
    size_t nodesToReadSize;
    ReadValueId *nodesToRead;
};

struct ReadResponse {
    ResponseHeader responseHeader;
    size_t resultsSize;
    DataValue *results;
    size_t diagnosticInfosSize;
    void *diagnosticInfos;
};

// Only the fields the tests set are named. The byte gaps hold the rest of the configuration so
// that each named field falls at the offset the assertions check.
struct ClientConfig {
    uint8_t head[32];
    uint32_t timeout;
    uint8_t gap[124];
    ExtensionObject userIdentityToken;
    int securityMode;
    uint8_t gap2[332];
    uint32_t secureChannelLifeTime;
    uint32_t requestedSessionTimeout;
    uint8_t tail[144];
};

// Each assertion pins a size or offset that the library reads. A mismatch fails compilation.
static_assert(sizeof(String) == 16);
static_assert(sizeof(NodeId) == 24 && offsetof(NodeId, identifier) == 8);
static_assert(sizeof(ExpandedNodeId) == 48 && offsetof(ExpandedNodeId, serverIndex) == 40);
static_assert(sizeof(QualifiedName) == 24 && sizeof(LocalizedText) == 32);
static_assert(sizeof(DataType) == 72 && offsetof(DataType, flags) == 56 && offsetof(DataType, members) == 64);
static_assert(sizeof(Variant) == 48 && offsetof(Variant, data) == 24 && offsetof(Variant, arrayDimensions) == 40);
static_assert(sizeof(ExtensionObject) == 48 && offsetof(ExtensionObject, content) == 8);
static_assert(sizeof(UserNameIdentityToken) == 64);
static_assert(sizeof(UserTokenPolicy) == 72 && offsetof(UserTokenPolicy, securityPolicyUri) == 56);
// 16 + 120 + 16 bytes put securityMode at 152. Padding moves securityPolicyUri to 160, the size
// field to 176 and the pointer to 184, and the struct ends at 216.
static_assert(sizeof(EndpointDescription) == 216 && offsetof(EndpointDescription, securityMode) == 152 &&
              offsetof(EndpointDescription, userIdentityTokens) == 184);
static_assert(sizeof(RequestHeader) == 112);
static_assert(sizeof(ResponseHeader) == 136 && offsetof(ResponseHeader, serviceResult) == 12);
static_assert(sizeof(ViewDescription) == 40);
static_assert(sizeof(BrowseDescription) == 72 && offsetof(BrowseDescription, includeSubtypes) == 56 &&
              offsetof(BrowseDescription, resultMask) == 64);
static_assert(sizeof(BrowseRequest) == 176 && offsetof(BrowseRequest, nodesToBrowse) == 168);
static_assert(sizeof(ReferenceDescription) == 192 && offsetof(ReferenceDescription, nodeClass) == 136 &&
              offsetof(ReferenceDescription, typeDefinition) == 144);
static_assert(sizeof(BrowseResult) == 40 && offsetof(BrowseResult, references) == 32);
static_assert(sizeof(BrowseResponse) == 168 && offsetof(BrowseResponse, results) == 144);
// 32 head bytes put timeout at 32. 4 + 124 bytes bring userIdentityToken to 160, its 48 bytes
// bring securityMode to 208, and 4 + 332 bytes put secureChannelLifeTime at 544.
static_assert(sizeof(ClientConfig) == 696 && offsetof(ClientConfig, timeout) == 32 &&
              offsetof(ClientConfig, userIdentityToken) == 160 && offsetof(ClientConfig, securityMode) == 208 &&
              offsetof(ClientConfig, requestedSessionTimeout) == 548);

} // namespace stub
