// The stand-in's client: OPC UA binary over TCP with SecurityPolicy None. Hello/Acknowledge,
// OpenSecureChannel (renewed as the 1.3 library does: only inside calls), CreateSession, ActivateSession (anonymous or user name),
// Read, Browse, CloseSession and CloseSecureChannel; responses in several chunks are reassembled.
// Every socket operation waits at most the configured timeout.
#include "stub_internal.h"
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace stub;

// Gives each entry point C linkage and default symbol visibility, so it is exported under its
// plain, unmangled name even when the build hides symbols by default.
#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Security policy URI sent in every OpenSecureChannel request; ReadEndpoints also compares
// endpoint and token policies against it to choose which user token policies can be used.
const char *const POLICY_NONE = "http://opcfoundation.org/UA/SecurityPolicy#None";
// Also the starting value of UA_Client::sendLimit, used until the server's Acknowledge reports a
// larger receive buffer.
constexpr uint32_t RECEIVE_BUFFER = 8192;   // the smallest allowed: large answers come in chunks
// Token lifetime in milliseconds requested in OpenSecureChannel. RenewWhenDue and Exchange work
// from the lifetime the server returns, which may differ.
constexpr uint32_t CHANNEL_LIFETIME = 600000;
// Milliseconds used by Timeout() when the configured timeout is zero. Also used as the default in
// UA_Client_new and UA_ClientConfig_setDefault.
constexpr uint32_t DEFAULT_TIMEOUT = 5000;
constexpr uint32_t DEFAULT_SESSION_TIMEOUT = 1200000;   // the library's: 20 minutes

// Binary encodings of the services, by their encoding node ids.
enum : uint32_t {
    // AnswerHeader checks for this id to turn a fault into its service result instead of a type
    // mismatch.
    ENC_SERVICEFAULT = 397,
    ENC_OPN_REQ = 446, ENC_OPN_RESP = 449, ENC_CLO_REQ = 452,
    ENC_CREATESESSION_REQ = 461, ENC_CREATESESSION_RESP = 464,
    ENC_ACTIVATESESSION_REQ = 467, ENC_ACTIVATESESSION_RESP = 470,
    ENC_CLOSESESSION_REQ = 473, ENC_CLOSESESSION_RESP = 476,
    ENC_BROWSE_REQ = 527, ENC_BROWSE_RESP = 530,
    ENC_READ_REQ = 631, ENC_READ_RESP = 634,
    ENC_ANONYMOUS_TOKEN = 321, ENC_USERNAME_TOKEN = 324,
    ENC_GETENDPOINTS_REQ = 428, ENC_GETENDPOINTS_RESP = 431,
};

// Monotonic milliseconds. Every deadline and token age in this file is measured with it, so
// changes to the wall clock do not shorten or stretch waits.
int64_t SteadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Request timestamp in 100-nanosecond ticks: microseconds since the Unix epoch times 10, plus a
// fixed offset in seconds times 10^7. RequestHeader is its one caller.
int64_t UaNow()
{
    using namespace std::chrono;
    const int64_t us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return us * 10 + int64_t(11644473600LL) * 10000000LL;
}

// ---- encoding ----

struct Writer {
    // Accumulated message bytes. The numeric writers copy values in host byte order; the wire
    // format is little-endian.
    std::string b;
    void U8(uint8_t v) { b.push_back(char(v)); }
    void U16(uint16_t v) { Raw(&v, 2); }
    void U32(uint32_t v) { Raw(&v, 4); }
    void I32(int32_t v) { Raw(&v, 4); }
    void I64(int64_t v) { Raw(&v, 8); }
    void F64(double v) { Raw(&v, 8); }
    void Raw(const void *p, size_t n) { b.append(static_cast<const char *>(p), n); }
    // A null pointer is encoded as length -1, the null string. An empty C string is encoded as
    // length 0 with no bytes, so the two stay distinct on the wire.
    void Str(const char *s)
    {
        if (!s) { I32(-1); return; }
        const size_t n = std::strlen(s);
        I32(int32_t(n));
        Raw(s, n);
    }
    // Cannot express null: an empty std::string is written as length 0. Used for the nonce and for
    // the nested identity token body.
    void Str(const std::string &s) { I32(int32_t(s.size())); Raw(s.data(), s.size()); }
    // Null data gives -1. Non-null data with length 0 gives a zero length and no bytes, which
    // keeps the library's empty-array marker as an empty string.
    void Str(const String &s)
    {
        if (s.data == nullptr) { I32(-1); return; }
        I32(int32_t(s.length));
        if (s.length) Raw(s.data, s.length);
    }
    // Picks the smallest numeric NodeId form. Example (0, 631): the id exceeds 255 but fits 16
    // bits, so the four-byte form is used: 01, namespace 00, then 77 02 in little-endian order.
    void Numeric(uint16_t ns, uint32_t id)
    {
        if (ns == 0 && id <= 255) { U8(0); U8(uint8_t(id)); }
        else if (ns <= 255 && id <= 65535) { U8(1); U8(uint8_t(ns)); U16(uint16_t(id)); }
        else { U8(2); U16(ns); U32(id); }
    }
    // identifierType 3 and 5 carry a string body, and 4 carries 16 raw GUID bytes. Any other type
    // falls through to Numeric, which also shrinks small ids.
    void Node(const NodeId &n)
    {
        switch (n.identifierType) {
        case 3: U8(3); U16(n.namespaceIndex); Str(n.identifier.string); break;
        case 4: U8(4); U16(n.namespaceIndex); Raw(&n.identifier.guid, 16); break;
        case 5: U8(5); U16(n.namespaceIndex); Str(n.identifier.string); break;
        default: Numeric(n.namespaceIndex, n.identifier.numeric); break;
        }
    }
    // A two-byte null NodeId (0, 0) followed by encoding byte 0, which means there is no body.
    void NullExtensionObject() { U8(0); U8(0); U8(0); }
};

// Bounds-checked cursor over a received message. The first short read clears ok, and every later
// read then fails and returns zeros. Callers can therefore decode a run of fields and check ok
// once. The source string must outlive the Reader, because p points into it.
struct Reader {
    const uint8_t *p;
    size_t n, pos = 0;
    bool ok = true;
    Reader(const std::string &s) : p(reinterpret_cast<const uint8_t *>(s.data())), n(s.size()) {}
    bool Need(size_t k)
    {
        // Written as n - pos < k rather than pos + k > n, so a huge k cannot wrap around. pos
        // never passes n.
        if (!ok || n - pos < k) { ok = false; return false; }
        return true;
    }
    void Raw(void *dst, size_t k)
    {
        // A failed read zero-fills the destination, so callers that ignore ok still see defined
        // values.
        if (!Need(k)) { std::memset(dst, 0, k); return; }
        std::memcpy(dst, p + pos, k);
        pos += k;
    }
    uint8_t U8() { uint8_t v; Raw(&v, 1); return v; }
    uint16_t U16() { uint16_t v; Raw(&v, 2); return v; }
    uint32_t U32() { uint32_t v; Raw(&v, 4); return v; }
    int32_t I32() { int32_t v; Raw(&v, 4); return v; }
    int64_t I64() { int64_t v; Raw(&v, 8); return v; }
    double F64() { double v; Raw(&v, 8); return v; }
    void Skip(size_t k) { if (Need(k)) pos += k; }
    // A string the library owns: null for length -1, the empty-array marker for length 0.
    void Str(String &s)
    {
        // Reset first: a null string, a failed length or a failed allocation all leave {nullptr,
        // 0} instead of stale contents.
        s.length = 0;
        s.data = nullptr;
        const int32_t len = I32();
        if (!ok || len < 0) return;
        if (len == 0) { s.data = static_cast<uint8_t *>(EMPTY_ARRAY); return; }
        if (!Need(size_t(len))) return;
        s.data = static_cast<uint8_t *>(std::malloc(size_t(len)));
        if (!s.data) { ok = false; return; }
        std::memcpy(s.data, p + pos, size_t(len));
        s.length = size_t(len);
        pos += size_t(len);
    }
    // Returns a copy. A null, empty or truncated string all give an empty std::string, so callers
    // cannot tell them apart. ok is cleared only on truncation.
    std::string StdStr()
    {
        const int32_t len = I32();
        if (!ok || len <= 0 || !Need(size_t(len))) return std::string();
        std::string s(reinterpret_cast<const char *>(p + pos), size_t(len));
        pos += size_t(len);
        return s;
    }
    // Lengths of 0 and -1 skip nothing. A length beyond the buffer clears ok through Skip.
    void SkipStr()
    {
        const int32_t len = I32();
        if (ok && len > 0) Skip(size_t(len));
    }
    // Rejects a count larger than the bytes left, before any calloc sized by it. Example: 10 bytes
    // remain and the count is 11, so ok is cleared. A null array (-1) passes through; callers
    // treat any count of zero or less as having no elements.
    int32_t ArrayLength()
    {
        const int32_t len = I32();
        if (ok && len > int32_t(n - pos)) ok = false;   // every element takes at least one byte
        return len;
    }
};

// The low six bits pick the identifier form. Bits 0x80 and 0x40 belong to ExpandedNodeId and are
// read by DecodeExpanded. Numeric forms keep identifierType 0 from the memset.
void DecodeNodeBody(Reader &r, uint8_t enc, NodeId &n)
{
    std::memset(&n, 0, sizeof(n));
    switch (enc & 0x3F) {
    case 0: n.identifier.numeric = r.U8(); break;
    case 1: n.namespaceIndex = r.U8(); n.identifier.numeric = r.U16(); break;
    case 2: n.namespaceIndex = r.U16(); n.identifier.numeric = r.U32(); break;
    case 3: n.namespaceIndex = r.U16(); n.identifierType = 3; r.Str(n.identifier.string); break;
    case 4: n.namespaceIndex = r.U16(); n.identifierType = 4; r.Raw(&n.identifier.guid, 16); break;
    case 5: n.namespaceIndex = r.U16(); n.identifierType = 5; r.Str(n.identifier.string); break;
    // An unknown form fails the whole reader, so the caller's later ok check catches it.
    default: r.ok = false; break;
    }
}

// For a plain NodeId the expanded flags in the encoding byte are masked off and nothing extra is
// read.
void DecodeNode(Reader &r, NodeId &n) { DecodeNodeBody(r, r.U8(), n); }

void DecodeExpanded(Reader &r, ExpandedNodeId &e)
{
    std::memset(&e, 0, sizeof(e));
    const uint8_t enc = r.U8();
    DecodeNodeBody(r, enc, e.nodeId);
    // Wire order: the namespace URI (0x80) comes before the server index (0x40).
    if (enc & 0x80) r.Str(e.namespaceUri);
    if (enc & 0x40) e.serverIndex = r.U32();
}

void DecodeQualified(Reader &r, QualifiedName &q)
{
    q.namespaceIndex = r.U16();
    r.Str(q.name);
}

// Mask bit 0x01 carries a locale and 0x02 carries the text. An absent part stays null from the
// memset.
void DecodeLocalized(Reader &r, LocalizedText &t)
{
    std::memset(&t, 0, sizeof(t));
    const uint8_t mask = r.U8();
    if (mask & 0x01) r.Str(t.locale);
    if (mask & 0x02) r.Str(t.text);
}

// Reads and discards each field the mask announces: four int32 indices, an additional-info string
// and an inner status code. A set 0x40 bit means a nested diagnostic, which is handled by
// recursion. The depth cap of 50 keeps a long nested chain from exhausting the stack.
void SkipDiagnosticInfo(Reader &r, int depth = 0)
{
    const uint8_t mask = r.U8();
    if (mask & 0x01) r.I32();
    if (mask & 0x02) r.I32();
    if (mask & 0x04) r.I32();
    if (mask & 0x08) r.I32();
    if (mask & 0x10) r.SkipStr();
    if (mask & 0x20) r.U32();
    if (mask & 0x40) {
        if (depth > 50) { r.ok = false; return; }
        SkipDiagnosticInfo(r, depth + 1);
    }
}

// Keeps the body as raw encoded bytes without decoding it. Encoding byte 0 means there is no body,
// so the type id just read is freed. Byte 2 is kept as 2 and any other nonzero value becomes 1.
void DecodeExtensionObject(Reader &r, ExtensionObject &e)
{
    std::memset(&e, 0, sizeof(e));
    NodeId type;
    DecodeNode(r, type);
    const uint8_t enc = r.U8();
    if (enc == 0) { ClearNode(type); return; }
    e.encoding = enc == 2 ? 2 : 1;
    e.content.encoded.typeId = type;
    r.Str(e.content.encoded.body);
}

// Decodes and then frees through ClearValue (builtin 22), so strings allocated while reading do
// not leak.
void SkipExtensionObject(Reader &r)
{
    ExtensionObject e;
    DecodeExtensionObject(r, e);
    ClearValue(&e, BuiltinType(22));
}

void DecodeVariant(Reader &r, Variant &v, int depth);
void DecodeDataValue(Reader &r, DataValue &dv, int depth);

// dst must point to zeroed storage of the builtin's element size. Fixed-size types are copied raw:
// 1 byte for 1–3, 2 for 4–5, 4 for 6, 7, 10 and 19, 8 for 8, 9, 11 and 13, and 16 for 14. Types
// 12, 15 and 16 are strings. depth is passed on so nesting through DataValue and Variant stays
// bounded.
void DecodeScalar(Reader &r, unsigned builtin, void *dst, int depth)
{
    switch (builtin) {
    case 1: case 2: case 3: r.Raw(dst, 1); break;
    case 4: case 5: r.Raw(dst, 2); break;
    case 6: case 7: case 10: case 19: r.Raw(dst, 4); break;
    case 8: case 9: case 11: case 13: r.Raw(dst, 8); break;
    case 12: case 15: case 16: r.Str(*static_cast<String *>(dst)); break;
    case 14: r.Raw(dst, 16); break;
    case 17: DecodeNode(r, *static_cast<NodeId *>(dst)); break;
    case 18: DecodeExpanded(r, *static_cast<ExpandedNodeId *>(dst)); break;
    case 20: DecodeQualified(r, *static_cast<QualifiedName *>(dst)); break;
    case 21: DecodeLocalized(r, *static_cast<LocalizedText *>(dst)); break;
    case 22: DecodeExtensionObject(r, *static_cast<ExtensionObject *>(dst)); break;
    case 23: DecodeDataValue(r, *static_cast<DataValue *>(dst), depth + 1); break;
    case 24: DecodeVariant(r, *static_cast<Variant *>(dst), depth + 1); break;
    // Diagnostic info is consumed but not stored; the destination stays zeroed.
    case 25: SkipDiagnosticInfo(r); break;
    default: r.ok = false; break;
    }
}

// v.type is set before any element is read. A partial result can then still be released with
// ClearValue when decoding fails. Depths above 20 fail, which bounds recursion through Variants
// and DataValues nested inside each other.
void DecodeVariant(Reader &r, Variant &v, int depth)
{
    std::memset(&v, 0, sizeof(v));
    if (depth > 20) { r.ok = false; return; }
    const uint8_t enc = r.U8();
    const unsigned builtin = enc & 0x3F;
    // Encoding byte 0 is an empty Variant: type stays null and nothing is allocated.
    if (!r.ok || builtin == 0) return;
    const DataType *type = BuiltinType(builtin);
    if (!type) { r.ok = false; return; }
    // As the 1.3 library: a Variant holds a Variant only as an array element.
    if (builtin == 24 && !(enc & 0x80)) { r.ok = false; return; }
    // The low 16 bits of the type's flags are read as the element size. It sizes the allocation
    // and sets the stride between elements.
    const unsigned size = type->flags & 0xFFFFu;
    v.type = type;
    if (enc & 0x80) {
        const int32_t len = r.ArrayLength();
        if (!r.ok) return;
        if (len < 0) return;   // a null array: no data
        // A zero-length array gets the EMPTY_ARRAY marker with arrayLength 0, which distinguishes
        // it from the null array above.
        if (len == 0) { v.data = EMPTY_ARRAY; return; }
        v.data = std::calloc(size_t(len), size);
        if (!v.data) { r.ok = false; return; }
        // arrayLength is set before the elements are decoded, so a failure part way still lets
        // ClearValue free the elements already filled.
        v.arrayLength = size_t(len);
        for (int32_t i = 0; i < len && r.ok; ++i) DecodeScalar(r, builtin, static_cast<char *>(v.data) + size_t(i) * size, depth);
        // Dimensions are read only for arrays. A count of zero or less leaves arrayDimensions
        // null. After a failure each U32 returns 0.
        if (enc & 0x40) {
            const int32_t dims = r.ArrayLength();
            if (r.ok && dims > 0) {
                v.arrayDimensions = static_cast<uint32_t *>(std::calloc(size_t(dims), 4));
                if (!v.arrayDimensions) { r.ok = false; return; }
                v.arrayDimensionsSize = size_t(dims);
                for (int32_t i = 0; i < dims; ++i) v.arrayDimensions[i] = r.U32();
            }
        }
    } else {
        // A scalar is one zeroed element with arrayLength 0.
        v.data = std::calloc(1, size);
        if (!v.data) { r.ok = false; return; }
        DecodeScalar(r, builtin, v.data, depth);
    }
}

// Fields are read in wire order: value, status, source timestamp, source picoseconds (0x10), then
// server timestamp (0x08) and server picoseconds. The raw mask is kept in flags, so callers can
// tell a Good status from an absent one, as __UA_Client_readAttribute does with 0x02.
void DecodeDataValue(Reader &r, DataValue &dv, int depth)
{
    std::memset(&dv, 0, sizeof(dv));
    const uint8_t mask = r.U8();
    if (mask & 0x01) DecodeVariant(r, dv.value, depth);
    if (mask & 0x02) dv.status = r.U32();
    if (mask & 0x04) dv.sourceTimestamp = r.I64();
    if (mask & 0x10) dv.sourcePicoseconds = r.U16();
    if (mask & 0x08) dv.serverTimestamp = r.I64();
    if (mask & 0x20) dv.serverPicoseconds = r.U16();
    dv.flags = mask;
}

// Reads a response header; returns its service result (a decoding error when unreadable).
StatusCode DecodeResponseHeader(Reader &r, ResponseHeader *out)
{
    // Fields go into locals and are copied to out only when the whole header decoded. On failure
    // out is left untouched. The string table and the additional header are read past.
    const int64_t ts = r.I64();
    const uint32_t handle = r.U32();
    const StatusCode result = r.U32();
    SkipDiagnosticInfo(r);
    const int32_t strings = r.ArrayLength();
    for (int32_t i = 0; i < strings && r.ok; ++i) r.SkipStr();
    SkipExtensionObject(r);
    // A decoding failure takes precedence over whatever service result was read.
    if (!r.ok) return BAD_DECODINGERROR;
    if (out) {
        out->timestamp = ts;
        out->requestHandle = handle;
        out->serviceResult = result;
    }
    return result;
}

// ---- transport ----

struct Endpoint {
    // Kept as strings because getaddrinfo takes both host and port as text.
    std::string host, port;
};

bool ParseUrl(const char *url, Endpoint &ep)
{
    if (!url) return false;
    std::string u(url);
    const std::string scheme = "opc.tcp://";
    if (u.size() < scheme.size() || strncasecmp(u.c_str(), scheme.c_str(), scheme.size()) != 0) return false;
    std::string rest = u.substr(scheme.size());
    size_t hostEnd;
    if (!rest.empty() && rest[0] == '[') {
        hostEnd = rest.find(']');
        if (hostEnd == std::string::npos) return false;
        ep.host = rest.substr(1, hostEnd - 1);
        // Moves past ']' so hostEnd points at ':', at '/' or at the end, just as in the
        // unbracketed case.
        ++hostEnd;
    } else {
        hostEnd = rest.find_first_of(":/");
        if (hostEnd == std::string::npos) hostEnd = rest.size();
        ep.host = rest.substr(0, hostEnd);
    }
    if (ep.host.empty()) return false;
    ep.port = "4840";
    if (hostEnd < rest.size() && rest[hostEnd] == ':') {
        const size_t portEnd = rest.find('/', hostEnd);
        ep.port = rest.substr(hostEnd + 1, portEnd == std::string::npos ? std::string::npos : portEnd - hostEnd - 1);
        if (ep.port.empty() || ep.port.find_first_not_of("0123456789") != std::string::npos) return false;
    }
    return true;
}

// Milliseconds left before the deadline, clamped at zero, in the int form poll expects.
int Remaining(int64_t deadline)
{
    const int64_t left = deadline - SteadyMs();
    return left <= 0 ? 0 : int(left);
}

// On EINTR the loop recomputes the time left from the same deadline, so signals cannot extend the
// total wait. Any readiness, including error or hang-up events, returns GOOD. The send or recv
// that follows then reports the real failure.
StatusCode WaitFor(int fd, short events, int64_t deadline)
{
    for (;;) {
        pollfd pfd{fd, events, 0};
        const int left = Remaining(deadline);
        if (left == 0) return BAD_TIMEOUT;
        const int rc = ::poll(&pfd, 1, left);
        if (rc > 0) return GOOD;
        if (rc == 0) return BAD_TIMEOUT;
        if (errno != EINTR) return BAD_COMMUNICATIONERROR;
    }
}

// Tries each resolved address in turn under one shared deadline. A non-blocking connect is waited
// on with POLLOUT and its outcome read from SO_ERROR. Resolution failures and refused connections
// both map to BAD_CONNECTIONCLOSED.
StatusCode TcpConnect(const Endpoint &ep, uint32_t timeoutMs, int &fdOut)
{
    fdOut = -1;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    if (getaddrinfo(ep.host.c_str(), ep.port.c_str(), &hints, &res) != 0 || !res) return BAD_CONNECTIONCLOSED;
    StatusCode status = BAD_CONNECTIONCLOSED;
    const int64_t deadline = SteadyMs() + timeoutMs;
    for (addrinfo *a = res; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        // EINPROGRESS is the normal result of a non-blocking connect; every other nonzero result
        // is a refusal.
        if (rc != 0 && errno == EINPROGRESS) {
            status = WaitFor(fd, POLLOUT, deadline);
            if (status == GOOD) {
                int err = 0;
                socklen_t len = sizeof(err);
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                rc = err == 0 ? 0 : -1;
                if (rc != 0) status = BAD_CONNECTIONCLOSED;
            }
        } else if (rc != 0) {
            status = BAD_CONNECTIONCLOSED;
        }
        if (rc == 0) {
            const int one = 1;
            // Disables Nagle's algorithm, so a request written in one piece is not held back while
            // an earlier segment awaits acknowledgement.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            fdOut = fd;
            status = GOOD;
            break;
        }
        ::close(fd);
        // The deadline is shared, so once it has passed the remaining addresses would time out at
        // once; the loop stops.
        if (status == BAD_TIMEOUT) break;
    }
    freeaddrinfo(res);
    return status;
}

// MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE, which maps to BAD_CONNECTIONCLOSED,
// instead of raising SIGPIPE. Partial writes continue from where they stopped.
StatusCode SendAll(int fd, const std::string &data, int64_t deadline)
{
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n > 0) { sent += size_t(n); continue; }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            const StatusCode s = WaitFor(fd, POLLOUT, deadline);
            if (s != GOOD) return s;
            continue;
        }
        return BAD_CONNECTIONCLOSED;
    }
    return GOOD;
}

// Loops until exactly len bytes have arrived. A zero return is an orderly shutdown by the peer and
// reports BAD_CONNECTIONCLOSED.
StatusCode RecvAll(int fd, void *buf, size_t len, int64_t deadline)
{
    size_t got = 0;
    while (got < len) {
        const ssize_t n = ::recv(fd, static_cast<char *>(buf) + got, len - got, 0);
        if (n > 0) { got += size_t(n); continue; }
        if (n == 0) return BAD_CONNECTIONCLOSED;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            const StatusCode s = WaitFor(fd, POLLIN, deadline);
            if (s != GOOD) return s;
            continue;
        }
        return BAD_CONNECTIONCLOSED;
    }
    return GOOD;
}

} // namespace

// All connection, channel and session state for one client. Entry points update it in place, and
// UA_Client_getState reports it back.
struct UA_Client {
    ClientConfig config;
    int fd = -1;
    // Largest chunk the server accepts, taken from its Acknowledge. SendChunk refuses anything
    // bigger, and Exchange splits requests to fit it.
    uint32_t sendLimit = RECEIVE_BUFFER;
    // channelId and tokenId come from the latest OpenSecureChannel response and go into every MSG
    // and CLO chunk. sequence grows by one per chunk sent, requestId by one per request, and
    // requestHandle by one per request header. A new connect does not reset the last three.
    uint32_t channelId = 0, tokenId = 0, sequence = 0, requestId = 0, requestHandle = 0;
    // Steady-clock time when the current token was taken. Together with lifetime, it drives
    // RenewWhenDue and the expiry check in Exchange.
    int64_t tokenAt = 0;
    uint32_t lifetime = 0;
    bool renewPending = false;   // a renewal was sent, its answer not read yet
    // Request id of the outstanding renewal; ChunkAside applies only an OPN answer that carries
    // this id.
    uint32_t renewRequestId = 0;
    // The encoded NodeId bytes are copied verbatim into request headers. An empty value means
    // there is no session to resume.
    std::string authToken;   // the session's authentication token, as encoded by the server
    // Kept with the token when the channel is lost: the next connect activates the session again.
    struct { std::string anonymous, userName; bool haveAnonymous = false, haveUserName = false; } policies;
    // Sent in Hello and CreateSession and printed when the connection is lost.
    std::string url;
    // lost makes later calls report BadConnectionClosed rather than BadServerNotConnected. It also
    // keeps ConnectionLost to one log line per loss.
    bool channelOpen = false, sessionActive = false, lost = false;
    // As the 1.3 library leaves a connect that failed part way (a timeout): the channel state it
    // reached (HEL sent 1, ACK received 4, OPN sent 5, open 6) and the session's (activate asked
    // 3), until the channel is closed or the next connect begins. 0: none.
    int stalledChannel = 0, stalledSession = 0;
    // As the 1.3 library meets a connection that breaks in a send: it closes the connection but
    // leaves the channel open and the session activated. A connect then sees the session
    // activated and waits out the timeout without a handshake, leaving behind a TCP connection
    // it never closes (channel fresh, session activated until the channel is closed); the next
    // connect finds that connection ("Client already connected") and fails with BadDisconnect.
    bool brokeInSend = false, spunOut = false, halfOpen = false;
};

namespace {

// Losing the socket clears the channel and session flags. authToken and policies stay, so a later
// connect can resume the session.
void CloseSocket(UA_Client *c)
{
    if (c->fd >= 0) ::close(c->fd);
    c->fd = -1;
    c->channelOpen = false;
    c->sessionActive = false;
}

// Like the library's own logger: one line on stderr when a connection breaks.
void ConnectionLost(UA_Client *c, StatusCode status)
{
    // Logs only the first loss; connect and getEndpoints reset lost.
    if (!c->lost)
        std::fprintf(stderr, "[open62541 stand-in] warn/client\tConnection to %s lost: %s\n", c->url.c_str(),
                     UA_StatusCode_name(status));
    c->lost = true;
    CloseSocket(c);
}

// A zero timeout in the config means the default.
uint32_t Timeout(const UA_Client *c) { return c->config.timeout ? c->config.timeout : DEFAULT_TIMEOUT; }

// With withSession false, or before a session exists, the header carries the null NodeId (0, 0) as
// its token. handle is pre-incremented, so the first request uses handle 1. The timeout hint sent
// is the client's own timeout.
void RequestHeader(UA_Client *c, Writer &w, bool withSession)
{
    if (withSession && !c->authToken.empty()) w.Raw(c->authToken.data(), c->authToken.size());
    else w.Numeric(0, 0);
    w.I64(UaNow());
    w.U32(++c->requestHandle);
    w.U32(0);         // no diagnostics
    w.Str(nullptr);   // audit entry
    w.U32(Timeout(c));
    w.NullExtensionObject();
}

// Adds the 3-byte type, the chunk flag and the total size, which includes the 8-byte header. An
// oversize chunk is refused before any byte is sent, so the connection stays usable. Example: with
// sendLimit 8192, an 8185-byte payload makes 8193 and is refused. ASendFailed is set only when the
// peer closed the connection, not on a timeout.
StatusCode SendChunk(UA_Client *c, const char *type, const std::string &afterHeader, int64_t deadline,
                     char flag = 'F', bool *ASendFailed = nullptr)
{
    if (afterHeader.size() + 8 > c->sendLimit) return BAD_REQUESTTOOLARGE;
    Writer w;
    w.Raw(type, 3);
    w.U8(uint8_t(flag));
    w.U32(uint32_t(afterHeader.size() + 8));
    w.Raw(afterHeader.data(), afterHeader.size());
    const StatusCode s = SendAll(c->fd, w.b, deadline);
    if (ASendFailed && s == BAD_CONNECTIONCLOSED) *ASendFailed = true;
    return s;
}

// One message chunk; Body is what follows the security and sequence headers.
struct Chunk {
    std::string type;
    // 'F' marks the final chunk, 'C' an intermediate one and 'A' an abort, as ReceiveAnswer
    // handles them.
    char flag = 'F';
    uint32_t id = 0;   // request id
    std::string body;
    StatusCode error = GOOD;   // of an ERR message
};

// The 8-byte header is read first. Its size must lie between 8 bytes and 64 MiB before the rest is
// allocated and read. MSG chunks carry channel, token, sequence and request id. OPN chunks carry
// channel, policy, certificate and thumbprint before sequence and request id. Any other type is
// rejected.
StatusCode ReadChunk(UA_Client *c, Chunk &k, int64_t deadline)
{
    uint8_t head[8];
    StatusCode s = RecvAll(c->fd, head, 8, deadline);
    if (s != GOOD) return s;
    uint32_t size;
    std::memcpy(&size, head + 4, 4);
    if (size < 8 || size > 64u * 1024 * 1024) return BAD_COMMUNICATIONERROR;
    std::string rest(size - 8, '\0');
    s = RecvAll(c->fd, rest.data(), rest.size(), deadline);
    if (s != GOOD) return s;
    k.type.assign(reinterpret_cast<char *>(head), 3);
    k.flag = char(head[3]);
    Reader r(rest);
    if (k.type == "ERR") {
        k.error = r.U32();
        k.body = r.StdStr();   // the reason
        return GOOD;
    }
    if (k.type == "MSG") {
        r.U32();   // channel
        r.U32();   // token
        r.U32();   // sequence
        k.id = r.U32();
    } else if (k.type == "OPN") {
        r.U32();
        r.SkipStr();
        r.SkipStr();
        r.SkipStr();
        r.U32();
        k.id = r.U32();
    } else {
        return BAD_COMMUNICATIONERROR;
    }
    if (!r.ok) return BAD_DECODINGERROR;
    // The body starts where the reader stopped, right after the sequence header, at the service
    // payload.
    k.body.assign(rest, r.pos, std::string::npos);
    return GOOD;
}

// The server gave up on the channel: like the library, the call only sees the connection closed.
StatusCode ErrMessage(const Chunk &k)
{
    std::fprintf(stderr, "[open62541 stand-in] error/channel\tReceived an ERR response with StatusCode %s and the "
                         "following reason: %s\n", UA_StatusCode_name(k.error), k.body.c_str());
    return BAD_CONNECTIONCLOSED;
}

// The server's answer to an OpenSecureChannel request (issue or renew): the new token.
StatusCode ApplyOpenResponse(UA_Client *c, const std::string &body)
{
    // The response header is checked before the type, so a fault with a bad result returns that
    // result. The channel id, token id and server-revised lifetime replace the current ones.
    Reader r(body);
    NodeId type;
    DecodeNode(r, type);
    StatusCode s = DecodeResponseHeader(r, nullptr);
    if (s != GOOD) return s;
    if (type.identifier.numeric != ENC_OPN_RESP) return BAD_DECODINGERROR;
    r.U32();   // server protocol version
    c->channelId = r.U32();
    c->tokenId = r.U32();
    // The server's creation time is skipped. Token age is measured with the local steady clock
    // from tokenAt instead.
    r.I64();
    c->lifetime = r.U32();
    // The server nonce is skipped; policy None does not use it.
    r.SkipStr();
    if (!r.ok) return BAD_DECODINGERROR;
    c->tokenAt = SteadyMs();
    c->channelOpen = true;
    c->renewPending = false;
    return GOOD;
}

// A chunk that answers no call waiting for it: the pending renewal's token is taken, the
// rest (late answers of calls that timed out) is dropped.
StatusCode ChunkAside(UA_Client *c, const Chunk &k)
{
    // A renewal answer is expected in one chunk, so an intermediate OPN chunk for it is an error.
    if (k.type == "OPN" && c->renewPending && k.id == c->renewRequestId)
        return k.flag == 'F' ? ApplyOpenResponse(c, k.body) : BAD_COMMUNICATIONERROR;
    return GOOD;
}

// Receives the whole answer to request AReqId.
StatusCode ReceiveAnswer(UA_Client *c, uint32_t reqId, std::string &body, int64_t deadline)
{
    // Chunks for other request ids go to ChunkAside, which may install a renewed token mid-answer.
    // Chunks for reqId are appended in arrival order. Example: C, C, F concatenate into one body.
    // An abort chunk returns its own status code, or a communication error if that code is Good.
    body.clear();
    for (;;) {
        Chunk k;
        StatusCode s = ReadChunk(c, k, deadline);
        if (s != GOOD) return s;
        if (k.type == "ERR") return ErrMessage(k);
        if (k.id != reqId) {
            s = ChunkAside(c, k);
            if (s != GOOD) return s;
            continue;
        }
        if (k.flag == 'A') {
            Reader r(k.body);
            const StatusCode err = r.U32();
            return err ? err : BAD_COMMUNICATIONERROR;
        }
        body.append(k.body);
        if (k.flag == 'F') return GOOD;
        if (k.flag != 'C') return BAD_COMMUNICATIONERROR;
    }
}

StatusCode SendOpen(UA_Client *c, bool renew, int64_t deadline, uint32_t &reqId)
{
    Writer w;
    w.U32(renew ? c->channelId : 0);
    w.Str(POLICY_NONE);
    w.I32(-1);   // no certificate
    w.I32(-1);   // no thumbprint
    w.U32(++c->sequence);
    reqId = ++c->requestId;
    w.U32(reqId);
    w.Numeric(0, ENC_OPN_REQ);
    RequestHeader(c, w, false);
    w.U32(0);                  // protocol version
    w.U32(renew ? 1 : 0);      // issue or renew
    w.U32(1);                  // security mode None
    w.Str(std::string());      // no nonce
    w.U32(CHANNEL_LIFETIME);
    return SendChunk(c, "OPN", w.b, deadline);
}

// Opens the channel at connect and waits for its first token.
StatusCode OpenChannel(UA_Client *c)
{
    // A single deadline covers both sending the request and receiving its answer.
    const int64_t deadline = SteadyMs() + Timeout(c);
    uint32_t reqId = 0;
    StatusCode s = SendOpen(c, false, deadline, reqId);
    std::string body;
    if (s == GOOD) s = ReceiveAnswer(c, reqId, body, deadline);
    if (s != GOOD) return s;
    return ApplyOpenResponse(c, body);
}

// Like the 1.3 library: once three quarters of the token's lifetime have passed, the next call
// into the library sends the renewal and goes on without waiting for it. The new token is taken
// when its answer is read, by that call or a later one; until then messages carry the old token,
// which the server may already have dropped.
StatusCode RenewWhenDue(UA_Client *c)
{
    // Example: with lifetime 600000 ms, renewal is due 450000 ms after tokenAt. A lifetime of zero
    // (no channel) or a renewal already pending sends nothing.
    if (!c->lifetime || c->renewPending || SteadyMs() - c->tokenAt < int64_t(c->lifetime) * 3 / 4) return GOOD;
    uint32_t reqId = 0;
    const StatusCode s = SendOpen(c, true, SteadyMs() + Timeout(c), reqId);
    if (s != GOOD) return s;
    c->renewPending = true;
    c->renewRequestId = reqId;
    return GOOD;
}

// Reads what has arrived within ATimeoutMs without any call waiting for it.
StatusCode ReadArrived(UA_Client *c, uint32_t timeoutMs)
{
    const int64_t until = SteadyMs() + timeoutMs;
    for (;;) {
        pollfd pfd{c->fd, POLLIN, 0};
        // Waits only for the remainder of the caller's window. Once a chunk starts arriving, it
        // gets a full fresh timeout to finish. The function returns GOOD when the window passes
        // with nothing more to read.
        const int rc = ::poll(&pfd, 1, Remaining(until));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return BAD_COMMUNICATIONERROR;
        if (rc == 0) return GOOD;
        Chunk k;
        StatusCode s = ReadChunk(c, k, SteadyMs() + Timeout(c));
        if (s == GOOD && k.type == "ERR") s = ErrMessage(k);
        if (s == GOOD) s = ChunkAside(c, k);
        if (s != GOOD) return s;
    }
}

// One service call: request body after the request header, answer from its type id on.
StatusCode Exchange(UA_Client *c, uint32_t encodingId, const std::string &params, std::string &answer,
                    bool withSession = true)
{
    // With no socket or channel, a client that lost its connection reports closed; one that was
    // never connected reports not connected.
    if (c->fd < 0 || !c->channelOpen) return c->lost ? BAD_CONNECTIONCLOSED : BAD_SERVERNOTCONNECTED;
    // A server drops a token a quarter of its lifetime after it ends, and a renewal sent along
    // with this message comes too late for it: the server refuses the message and closes the
    // connection. Whether the server reads the renewal first is a matter of timing, so the
    // outcome is decided here, as the 1.3 library meets it.
    if (c->lifetime && SteadyMs() - c->tokenAt > int64_t(c->lifetime) * 5 / 4) {
        // Example: with lifetime 600000 ms, messages are refused from 750000 ms after tokenAt.
        std::fprintf(stderr, "[open62541 stand-in] warn/channel\tSecurity token %u has expired\n", c->tokenId);
        ConnectionLost(c, BAD_CONNECTIONCLOSED);
        return BAD_CONNECTIONCLOSED;
    }
    // A due renewal goes out before this request, so it precedes the request on the wire. If it
    // cannot be sent, that counts as losing the connection.
    StatusCode s = RenewWhenDue(c);
    if (s != GOOD) {
        ConnectionLost(c, s);
        return BAD_CONNECTIONCLOSED;
    }
    const int64_t deadline = SteadyMs() + Timeout(c);
    Writer body;
    body.Numeric(0, encodingId);
    RequestHeader(c, body, withSession);
    body.Raw(params.data(), params.size());
    const uint32_t reqId = ++c->requestId;
    // A request larger than the server takes in one chunk goes in several, as the library sends it.
    const size_t room = c->sendLimit - 8 - 16;
    size_t sent = 0;
    bool sendFailed = false;
    const bool live = c->sessionActive;   // a call of the session, not of a connect
    // Each chunk takes the next sequence number, and only the last one carries 'F'.
    do {
        const size_t n = std::min(room, body.b.size() - sent);
        Writer w;
        w.U32(c->channelId);
        w.U32(c->tokenId);
        w.U32(++c->sequence);
        w.U32(reqId);
        w.Raw(body.b.data() + sent, n);
        sent += n;
        s = SendChunk(c, "MSG", w.b, deadline, sent < body.b.size() ? 'C' : 'F', &sendFailed);
    } while (s == GOOD && sent < body.b.size());
    // When the peer closes during a send, the loss is logged and no answer is read. brokeInSend
    // records whether this was a call of an active session, which drives the next connect.
    if (sendFailed) {
        ConnectionLost(c, s);
        c->brokeInSend = live;
        return s;
    }
    if (s == GOOD) s = ReceiveAnswer(c, reqId, answer, deadline);
    // A refused oversize chunk leaves the connection as it was, so it is not treated as a loss.
    // Every other failure, including a send timeout, closes the connection.
    if (s != GOOD && s != BAD_REQUESTTOOLARGE) {
        ConnectionLost(c, s);
        // As the 1.3 library: a call whose answer did not come in time closes the channel and
        // gives BadConnectionClosed, not BadTimeout.
        if (s == BAD_TIMEOUT) s = BAD_CONNECTIONCLOSED;
    }
    return s;
}

// Decodes the answer's type and header; a service fault gives its result.
StatusCode AnswerHeader(Reader &r, uint32_t expected, ResponseHeader *out = nullptr)
{
    // The type id is read before the header. A ServiceFault gives its service result, or a generic
    // error if it claims Good. Any other type that differs from expected counts as a decoding
    // error.
    NodeId type;
    DecodeNode(r, type);
    const StatusCode s = DecodeResponseHeader(r, out);
    if (!r.ok) return BAD_DECODINGERROR;
    if (type.identifier.numeric == ENC_SERVICEFAULT) return s ? s : BAD_UNEXPECTEDERROR;
    if (type.identifier.numeric != expected) return BAD_DECODINGERROR;
    return s;
}

// Policy ids chosen for anonymous and user-name tokens. ReadEndpoints fills it, connect stores it
// in UA_Client::policies, and ActivateSession reads it.
struct TokenPolicies {
    std::string anonymous, userName;
    bool haveAnonymous = false, haveUserName = false;
};

// Consumes an application description without keeping it. The localized name is decoded only to be
// freed, because its length cannot be skipped blindly.
void ReadApplicationDescription(Reader &r)
{
    r.SkipStr();
    r.SkipStr();
    LocalizedText t;
    DecodeLocalized(r, t);
    ClearValue(&t, BuiltinType(21));
    r.U32();
    r.SkipStr();
    r.SkipStr();
    const int32_t urls = r.ArrayLength();
    for (int32_t i = 0; i < urls && r.ok; ++i) r.SkipStr();
}

// The user token policies of the server's SecurityPolicy None endpoints.
void ReadEndpoints(Reader &r, TokenPolicies &tp)
{
    const int32_t count = r.ArrayLength();
    for (int32_t e = 0; e < count && r.ok; ++e) {
        r.SkipStr();   // url
        ReadApplicationDescription(r);
        r.SkipStr();   // certificate
        const uint32_t mode = r.U32();
        const std::string policy = r.StdStr();
        // Only endpoints with mode 1 and policy None can be used.
        const bool none = mode == 1 && policy == POLICY_NONE;
        const int32_t tokens = r.ArrayLength();
        for (int32_t t = 0; t < tokens && r.ok; ++t) {
            const std::string id = r.StdStr();
            const uint32_t type = r.U32();
            r.SkipStr();
            r.SkipStr();
            const std::string tokenPolicy = r.StdStr();
            // A password can only travel in clear: the token policy must not ask for encryption.
            const bool plain = tokenPolicy.empty() || tokenPolicy == POLICY_NONE;
            // Token fields are still read for other endpoints, so the reader stays aligned with
            // the next element.
            if (!none) continue;
            // The first matching policy of each kind wins. Later duplicates are ignored.
            if (type == 0 && !tp.haveAnonymous) { tp.anonymous = id; tp.haveAnonymous = true; }
            if (type == 1 && plain && !tp.haveUserName) { tp.userName = id; tp.haveUserName = true; }
        }
        // Transport profile and security level close each endpoint description.
        r.SkipStr();   // transport profile
        r.U8();
    }
}

// Sent without a session token, because none exists yet. The client nonce is 32 bytes from
// std::random_device. From the answer, the session id is discarded, while the authentication token
// is kept as raw bytes. The endpoint list is parsed into tp.
StatusCode CreateSession(UA_Client *c, TokenPolicies &tp)
{
    Writer w;
    w.Str("urn:movrix:open62541-stand-in");
    w.Str("urn:movrix:open62541-stand-in");
    w.U8(0x02);
    w.Str("open62541 stand-in");
    w.U32(1);   // client
    w.Str(nullptr);
    w.Str(nullptr);
    w.I32(-1);
    w.Str(nullptr);   // server uri
    w.Str(c->url);
    w.Str("Movrix session");
    std::string nonce(32, '\0');
    std::random_device rd;
    for (char &ch : nonce) ch = char(rd() & 0xFF);
    w.Str(nonce);
    w.I32(-1);   // no certificate
    // The requested session timeout is sent as a Double number of milliseconds.
    w.F64(double(c->config.requestedSessionTimeout));
    // A zero maximum response size.
    w.U32(0);
    std::string answer;
    StatusCode s = Exchange(c, ENC_CREATESESSION_REQ, w.b, answer, false);
    if (s != GOOD) return s;
    Reader r(answer);
    s = AnswerHeader(r, ENC_CREATESESSION_RESP);
    if (s != GOOD) return s;
    NodeId sessionId;
    DecodeNode(r, sessionId);
    ClearNode(sessionId);
    // The token's encoded bytes are copied from tokenStart to the reader position, so
    // RequestHeader can resend them without encoding them again.
    const size_t tokenStart = r.pos;
    NodeId token;
    DecodeNode(r, token);
    ClearNode(token);
    if (!r.ok) return BAD_DECODINGERROR;
    c->authToken.assign(answer, tokenStart, r.pos - tokenStart);
    r.F64();
    r.SkipStr();   // nonce
    r.SkipStr();   // certificate
    ReadEndpoints(r, tp);
    return r.ok ? GOOD : BAD_DECODINGERROR;
}

StatusCode ActivateSession(UA_Client *c, const TokenPolicies &tp)
{
    // A user-name token is used only when the configured identity is a decoded extension object
    // (encoding 3) of the type the code casts to UserNameIdentityToken. Anything else, including
    // an all-zero config, sends an anonymous token.
    const ExtensionObject &cfg = c->config.userIdentityToken;
    const UserNameIdentityToken *user = nullptr;
    if (cfg.encoding == 3 && cfg.content.decoded.type == TypeById(322))
        user = static_cast<const UserNameIdentityToken *>(cfg.content.decoded.data);
    Writer token;
    uint32_t tokenEncoding;
    if (user) {
        // As the library: no user-name policy it can send in clear ("No suitable UserTokenPolicy").
        if (!tp.haveUserName) return BAD_INTERNALERROR;
        tokenEncoding = ENC_USERNAME_TOKEN;
        token.Str(tp.userName);
        token.Str(user->userName);
        token.Str(user->password);
        token.Str(nullptr);   // sent in clear: no encryption algorithm
    } else {
        tokenEncoding = ENC_ANONYMOUS_TOKEN;
        // The anonymous token names the server's anonymous policy id if one was found; otherwise
        // the policy id is null.
        if (tp.haveAnonymous) token.Str(tp.anonymous);
        else token.Str(nullptr);
    }
    Writer w;
    w.Str(nullptr);   // client signature
    w.I32(-1);
    w.I32(-1);        // software certificates
    w.I32(-1);        // locales
    // The token is an extension object: its type id, encoding byte 1, and the separately encoded
    // token as a length-prefixed body.
    w.Numeric(0, tokenEncoding);
    w.U8(0x01);
    w.Str(token.b);
    w.Str(nullptr);   // token signature
    w.I32(-1);
    std::string answer;
    StatusCode s = Exchange(c, ENC_ACTIVATESESSION_REQ, w.b, answer);
    if (s != GOOD) return s;
    Reader r(answer);
    return AnswerHeader(r, ENC_ACTIVATESESSION_RESP);
}

// Sends CloseSecureChannel on an open channel and closes the socket; the session stays.
void CloseChannel(UA_Client *c)
{
    // CloseSecureChannel is sent without waiting for an answer, and a failed send is ignored. The
    // socket is closed in every case.
    if (c->fd >= 0 && c->channelOpen) {
        Writer w;
        w.U32(c->channelId);
        w.U32(c->tokenId);
        w.U32(++c->sequence);
        w.U32(++c->requestId);
        w.Numeric(0, ENC_CLO_REQ);
        RequestHeader(c, w, false);
        SendChunk(c, "CLO", w.b, SteadyMs() + Timeout(c));
    }
    CloseSocket(c);
}

void CloseAll(UA_Client *c)
{
    // CloseSession is sent only while a session is active, and its result is ignored. The token is
    // then dropped, so the next connect creates a new session rather than resuming. policies are
    // kept.
    if (c->fd >= 0 && c->sessionActive) {
        Writer w;
        w.U8(1);   // delete subscriptions
        std::string answer;
        Exchange(c, ENC_CLOSESESSION_REQ, w.b, answer);
    }
    CloseChannel(c);
    c->authToken.clear();
    c->brokeInSend = c->spunOut = c->halfOpen = false;
}

} // namespace

// ---- client entry points ----

STUB_EXPORT UA_Client *UA_Client_new()
{
    auto *c = new (std::nothrow) UA_Client();
    if (!c) return nullptr;
    // Zeroing the config leaves the identity token empty, so connect activates anonymously unless
    // the caller sets one.
    std::memset(&c->config, 0, sizeof(c->config));
    c->config.timeout = DEFAULT_TIMEOUT;
    c->config.securityMode = 1;
    c->config.secureChannelLifeTime = CHANNEL_LIFETIME;
    c->config.requestedSessionTimeout = DEFAULT_SESSION_TIMEOUT;
    return c;
}

STUB_EXPORT ClientConfig *UA_Client_getConfig(UA_Client *c) { return c ? &c->config : nullptr; }

// Sets the same four fields as UA_Client_new. Everything else in the config, such as the identity
// token, is left unchanged.
STUB_EXPORT StatusCode UA_ClientConfig_setDefault(ClientConfig *config)
{
    if (!config) return BAD_INVALIDARGUMENT;
    config->timeout = DEFAULT_TIMEOUT;
    config->securityMode = 1;
    config->secureChannelLifeTime = CHANNEL_LIFETIME;
    config->requestedSessionTimeout = DEFAULT_SESSION_TIMEOUT;
    return GOOD;
}

STUB_EXPORT StatusCode UA_Client_disconnect(UA_Client *c)
{
    if (!c) return BAD_INVALIDARGUMENT;
    // Returns GOOD for any non-null client, whatever the close steps reported.
    CloseAll(c);
    return GOOD;
}

// Closes the channel only; a session stays for the next connect to activate again.
STUB_EXPORT StatusCode UA_Client_disconnectSecureChannel(UA_Client *c)
{
    if (!c) return BAD_INVALIDARGUMENT;
    CloseChannel(c);
    // Also forgets a stalled handshake and a broken send. halfOpen is not cleared here, so a
    // pending "already connected" failure survives.
    c->stalledChannel = c->stalledSession = 0;
    c->brokeInSend = c->spunOut = false;
    return GOOD;
}

STUB_EXPORT void UA_Client_delete(UA_Client *c)
{
    if (!c) return;
    // The configured identity token is freed after the session and channel are closed.
    CloseAll(c);
    ClearValue(&c->config.userIdentityToken, BuiltinType(22));
    delete c;
}

// The HEL message a connect opens its socket with.
static Writer HelloOf(const UA_Client *c)
{
    Writer hello;
    // Protocol version 0, then our receive buffer, a 65536-byte send buffer, and zero for both
    // maximum message size and maximum chunk count. The endpoint URL comes last.
    hello.U32(0);
    hello.U32(RECEIVE_BUFFER);
    hello.U32(65536);
    hello.U32(0);
    hello.U32(0);
    hello.Str(c->url);
    return hello;
}

STUB_EXPORT StatusCode UA_Client_connect(UA_Client *c, const char *url)
{
    if (!c) return BAD_INVALIDARGUMENT;
    // After a send broke during a session call, this connect touches no network. It sleeps a full
    // timeout, returns BAD_TIMEOUT and arms halfOpen, so the following connect fails.
    if (c->brokeInSend) {
        std::this_thread::sleep_for(std::chrono::milliseconds(Timeout(c)));
        c->brokeInSend = false;
        c->spunOut = c->halfOpen = true;
        return BAD_TIMEOUT;
    }
    if (c->halfOpen) {
        std::fprintf(stderr, "[open62541 stand-in] warn/client\tClient already connected\n");
        c->halfOpen = c->spunOut = false;
        return BAD_DISCONNECT;
    }
    // A session whose channel was lost is activated again on the new channel, as the 1.3
    // library does; a new one only when the server no longer knows it.
    bool resume = c->fd < 0 && !c->authToken.empty();
    if (resume) CloseSocket(c);
    else CloseAll(c);
    c->lost = false;
    c->stalledChannel = c->stalledSession = 0;
    c->url = url ? url : "";
    // Channel-level state starts fresh. sequence, requestId and requestHandle keep counting across
    // connects.
    c->sendLimit = RECEIVE_BUFFER;
    c->channelId = c->tokenId = c->lifetime = 0;
    c->renewPending = false;
    Endpoint ep;
    if (!ParseUrl(url, ep)) return BAD_INVALIDARGUMENT;
    StatusCode s = TcpConnect(ep, Timeout(c), c->fd);
    if (s != GOOD) return s;

    const int64_t deadline = SteadyMs() + Timeout(c);
    const Writer hello = HelloOf(c);
    s = SendChunk(c, "HEL", hello.b, deadline);
    int reached = 1;   // HEL sent
    if (s == GOOD) {
        uint8_t head[8];
        s = RecvAll(c->fd, head, 8, deadline);
        uint32_t size = 0;
        if (s == GOOD) std::memcpy(&size, head + 4, 4);
        // The Acknowledge must be at least its 8-byte header and at most 65536 bytes before the
        // rest is read.
        if (s == GOOD && (size < 8 || size > 65536)) s = BAD_COMMUNICATIONERROR;
        std::string rest;
        if (s == GOOD) {
            rest.resize(size - 8);
            s = RecvAll(c->fd, rest.data(), rest.size(), deadline);
        }
        if (s == GOOD) {
            Reader r(rest);
            if (std::memcmp(head, "ERR", 3) == 0) {
                // An ERR during the handshake returns its own status code, or BAD_CONNECTIONCLOSED
                // if that code is Good.
                s = r.U32();
                if (s == GOOD) s = BAD_CONNECTIONCLOSED;
            } else if (std::memcmp(head, "ACK", 3) != 0) {
                s = BAD_COMMUNICATIONERROR;
            } else {
                r.U32();
                // The server's receive buffer becomes sendLimit when it is at least 8192. Smaller
                // values keep the default.
                const uint32_t serverReceive = r.U32();
                if (!r.ok) s = BAD_DECODINGERROR;
                else if (serverReceive >= 8192) c->sendLimit = serverReceive;
            }
        }
    }
    if (s == GOOD) {
        // Progress jumps from 1 to 5. An ACK (4) is never recorded on its own, because sending OPN
        // follows it immediately.
        reached = 5;   // OPN sent
        s = OpenChannel(c);
    }
    if (s == GOOD) reached = 6;
    // tp starts from the remembered policies, because a resumed session sends no CreateSession and
    // so gets no endpoint list.
    TokenPolicies tp{c->policies.anonymous, c->policies.userName, c->policies.haveAnonymous, c->policies.haveUserName};
    if (s == GOOD && resume) {
        s = ActivateSession(c, tp);
        if (s == GOOD) c->sessionActive = true;
        // If the server no longer knows the session, the token is dropped and a new session is
        // created on the same channel.
        if (s == BAD_SESSIONIDINVALID || s == BAD_SESSIONCLOSED) {
            c->authToken.clear();
            resume = false;
            s = GOOD;
        }
    }
    if (s == GOOD && !resume) {
        s = CreateSession(c, tp);
        if (s == GOOD) {
            c->policies = {tp.anonymous, tp.userName, tp.haveAnonymous, tp.haveUserName};
            c->sessionActive = true;   // closed properly from here on
            s = ActivateSession(c, tp);
        }
    }
    // A failed resume closes the socket but keeps the token for the next attempt. On a timeout it
    // also records how far the handshake got: session state 3 if the channel had opened, else 2.
    // Other failures end everything. lost is cleared either way, so getState reports connect
    // status Good.
    if (s != GOOD) {
        // A session being resumed stays for the next attempt.
        if (resume && c->sessionActive == false) {
            CloseSocket(c);
            // A handshake that ran out of time stays where it was, as in the library.
            if (s == BAD_TIMEOUT) {
                c->stalledChannel = reached;
                c->stalledSession = reached == 6 ? 3 : 2;
            }
        } else {
            CloseAll(c);
        }
        c->lost = false;
        return s;
    }
    return GOOD;
}

STUB_EXPORT StatusCode __UA_Client_readAttribute(UA_Client *c, const NodeId *nodeId, int attributeId, void *out,
                                                 const DataType *outType)
{
    // Builds a Read of one node with maxAge 0 and timestamps 3, then returns one value.
    if (!c || !nodeId || !out || !outType) return BAD_INVALIDARGUMENT;
    Writer w;
    w.F64(0.0);   // max age
    w.U32(3);     // no timestamps
    w.I32(1);
    w.Node(*nodeId);
    w.U32(uint32_t(attributeId));
    w.Str(nullptr);   // index range
    // The data encoding is a QualifiedName with namespace 0 and a null name.
    w.U16(0);
    w.Str(nullptr);   // data encoding
    std::string answer;
    StatusCode s = Exchange(c, ENC_READ_REQ, w.b, answer);
    if (s != GOOD) return s;
    Reader r(answer);
    s = AnswerHeader(r, ENC_READ_RESP);
    if (s != GOOD) return s;
    const int32_t count = r.ArrayLength();
    // A count other than exactly one result is reported as unexpected, unless the count itself
    // failed to decode.
    if (!r.ok || count != 1) return r.ok ? BAD_UNEXPECTEDERROR : BAD_DECODINGERROR;
    DataValue dv;
    DecodeDataValue(r, dv, 0);
    if (!r.ok) {
        ClearValue(&dv, BuiltinType(23));
        return BAD_DECODINGERROR;
    }
    // A value whose status is present and not Good returns that status and frees the value.
    if ((dv.flags & 0x02) && dv.status != GOOD) {
        const StatusCode st = dv.status;
        ClearValue(&dv, BuiltinType(23));
        return st;
    }
    // Attribute 13 read into a Variant moves the whole decoded Variant into out. Nothing is freed,
    // because the caller now owns its contents.
    if (attributeId == 13 && outType == BuiltinType(24)) {
        std::memcpy(out, &dv.value, sizeof(Variant));   // the caller owns the value now
        return GOOD;
    }
    StatusCode result = BAD_UNEXPECTEDERROR;
    // Otherwise the value must be a scalar of exactly outType. Its element bytes are copied into
    // out, and only the element buffer is freed. Any memory inside, such as string data, passes to
    // out. Example: a Double copies 8 bytes.
    if (dv.value.type == outType && dv.value.arrayLength == 0 && dv.value.data && dv.value.data != EMPTY_ARRAY) {
        std::memcpy(out, dv.value.data, outType->flags & 0xFFFFu);
        std::free(dv.value.data);
        dv.value.data = nullptr;
        result = GOOD;
    }
    ClearValue(&dv, BuiltinType(23));
    return result;
}

namespace {

void DoBrowse(UA_Client *c, const BrowseRequest &req, BrowseResponse &resp)
{
    Writer w;
    w.Node(req.view.viewId);
    w.I64(req.view.timestamp);
    w.U32(req.view.viewVersion);
    w.U32(req.requestedMaxReferencesPerNode);
    w.I32(int32_t(req.nodesToBrowseSize));
    for (size_t i = 0; i < req.nodesToBrowseSize; ++i) {
        const BrowseDescription &d = req.nodesToBrowse[i];
        w.Node(d.nodeId);
        w.U32(uint32_t(d.browseDirection));
        w.Node(d.referenceTypeId);
        w.U8(d.includeSubtypes ? 1 : 0);
        w.U32(d.nodeClassMask);
        w.U32(d.resultMask);
    }
    std::string answer;
    StatusCode s = Exchange(c, ENC_BROWSE_REQ, w.b, answer);
    // A transport or header failure leaves results empty and puts the status in serviceResult.
    if (s != GOOD) { resp.responseHeader.serviceResult = s; return; }
    Reader r(answer);
    s = AnswerHeader(r, ENC_BROWSE_RESP, &resp.responseHeader);
    if (s != GOOD) { resp.responseHeader.serviceResult = s; return; }
    const int32_t results = r.ArrayLength();
    if (r.ok && results > 0) {
        // resultsSize is set before decoding, so a later failure lets ClearValue release the
        // entries already filled.
        resp.results = static_cast<BrowseResult *>(std::calloc(size_t(results), sizeof(BrowseResult)));
        if (!resp.results) { resp.responseHeader.serviceResult = BAD_OUTOFMEMORY; return; }
        resp.resultsSize = size_t(results);
        for (int32_t i = 0; i < results && r.ok; ++i) {
            BrowseResult &br = resp.results[i];
            br.statusCode = r.U32();
            r.Str(br.continuationPoint);
            const int32_t refs = r.ArrayLength();
            // A result with no references still keeps its status and continuation point.
            if (!r.ok || refs <= 0) continue;
            br.references = static_cast<ReferenceDescription *>(std::calloc(size_t(refs), sizeof(ReferenceDescription)));
            // A failed allocation is handled like a decoding failure, so the whole response is
            // cleared below.
            if (!br.references) { r.ok = false; break; }
            br.referencesSize = size_t(refs);
            for (int32_t k = 0; k < refs && r.ok; ++k) {
                ReferenceDescription &d = br.references[k];
                DecodeNode(r, d.referenceTypeId);
                d.isForward = r.U8();
                DecodeExpanded(r, d.nodeId);
                DecodeQualified(r, d.browseName);
                DecodeLocalized(r, d.displayName);
                d.nodeClass = int(r.U32());
                DecodeExpanded(r, d.typeDefinition);
            }
        }
    }
    const int32_t diags = r.ArrayLength();
    for (int32_t i = 0; i < diags && r.ok; ++i) SkipDiagnosticInfo(r);
    // Any decoding failure releases everything decoded so far. The caller then gets an empty
    // response with BAD_DECODINGERROR.
    if (!r.ok) {
        ClearValue(&resp, TypeById(528));
        resp.responseHeader.serviceResult = BAD_DECODINGERROR;
    }
}

// All the nodes of the request in one Read, each result in request order.
void DoRead(UA_Client *c, const ReadRequest &req, ReadResponse &resp)
{
    Writer w;
    // maxAge, the timestamps choice, index ranges and data encodings are sent as the caller set
    // them.
    w.F64(req.maxAge);
    w.U32(uint32_t(req.timestampsToReturn));
    w.I32(int32_t(req.nodesToReadSize));
    for (size_t i = 0; i < req.nodesToReadSize; ++i) {
        const ReadValueId &n = req.nodesToRead[i];
        w.Node(n.nodeId);
        w.U32(n.attributeId);
        w.Str(n.indexRange);
        w.U16(n.dataEncoding.namespaceIndex);
        w.Str(n.dataEncoding.name);
    }
    std::string answer;
    StatusCode s = Exchange(c, ENC_READ_REQ, w.b, answer);
    if (s != GOOD) { resp.responseHeader.serviceResult = s; return; }
    Reader r(answer);
    s = AnswerHeader(r, ENC_READ_RESP, &resp.responseHeader);
    if (s != GOOD) { resp.responseHeader.serviceResult = s; return; }
    const int32_t results = r.ArrayLength();
    if (r.ok && results > 0) {
        resp.results = static_cast<DataValue *>(std::calloc(size_t(results), sizeof(DataValue)));
        if (!resp.results) { resp.responseHeader.serviceResult = BAD_OUTOFMEMORY; return; }
        resp.resultsSize = size_t(results);
        // Results are decoded in place into the zeroed array, in the order the server returns
        // them.
        for (int32_t i = 0; i < results && r.ok; ++i) DecodeDataValue(r, resp.results[i], 0);
    }
    const int32_t diags = r.ArrayLength();
    for (int32_t i = 0; i < diags && r.ok; ++i) SkipDiagnosticInfo(r);
    if (!r.ok) {
        // As the 1.3 library: an answer it cannot decode closes the channel, and the call sees
        // only that.
        ClearValue(&resp, TypeById(632));
        std::fprintf(stderr, "[open62541 stand-in] info/client\tError receiving the response with status code %s\n",
                     UA_StatusCode_name(BAD_DECODINGERROR));
        ConnectionLost(c, BAD_DECODINGERROR);
        resp.responseHeader.serviceResult = BAD_CONNECTIONCLOSED;
    }
}

} // namespace

STUB_EXPORT void __UA_Client_Service(UA_Client *c, const void *request, const DataType *requestType, void *response,
                                     const DataType *responseType)
{
    if (!response || !responseType) return;
    // The whole response is zeroed using the size from its type flags. The cast assumes the
    // ResponseHeader is its first member, so errors can be reported through it.
    std::memset(response, 0, responseType->flags & 0xFFFFu);
    auto *header = static_cast<ResponseHeader *>(response);
    if (!c || !request || !requestType) { header->serviceResult = BAD_INVALIDARGUMENT; return; }
    // Dispatch goes by type identity. One pair goes to DoBrowse and one to DoRead; any other pair
    // answers BAD_NOTIMPLEMENTED.
    if (requestType == TypeById(525) && responseType == TypeById(528)) {
        DoBrowse(c, *static_cast<const BrowseRequest *>(request), *static_cast<BrowseResponse *>(response));
        return;
    }
    if (requestType == TypeById(629) && responseType == TypeById(632)) {
        DoRead(c, *static_cast<const ReadRequest *>(request), *static_cast<ReadResponse *>(response));
        return;
    }
    header->serviceResult = BAD_NOTIMPLEMENTED;
}

// The library's housekeeping between calls: the channel renewal when due, then whatever the
// server sent within the timeout.
STUB_EXPORT StatusCode UA_Client_run_iterate(UA_Client *c, uint32_t timeout)
{
    if (!c) return BAD_INVALIDARGUMENT;
    // The library's receive finds the connection closed and closes the channel too.
    c->brokeInSend = false;
    // Without a socket and an open channel there is nothing to service.
    if (c->fd < 0 || !c->channelOpen) return BAD_CONNECTIONCLOSED;
    StatusCode s = RenewWhenDue(c);
    // A renewal due now is sent first. Its answer may then arrive within the same read window.
    if (s == GOOD) s = ReadArrived(c, timeout);
    if (s != GOOD) {
        ConnectionLost(c, s);
        return BAD_CONNECTIONCLOSED;
    }
    return GOOD;
}

STUB_EXPORT void UA_Client_getState(UA_Client *c, int *channelState, int *sessionState, StatusCode *connectStatus)
{
    // While a broken send is being replayed, the channel is reported as 6 until the next connect
    // has spun out, then 0. The session is reported as 4 and the connect status as Good.
    if (c && (c->brokeInSend || c->spunOut)) {
        if (channelState) *channelState = c->brokeInSend ? 6 : 0;
        if (sessionState) *sessionState = 4;
        if (connectStatus) *connectStatus = GOOD;
        return;
    }
    const bool kept = c && !c->authToken.empty();   // a session the server may still know
    const bool stalled = kept && c->stalledChannel != 0;
    // An open channel gives 6. Otherwise a stalled handshake reports its recorded step, a kept
    // session token gives 8, and anything else gives 0.
    if (channelState) *channelState = c && c->channelOpen ? 6 : stalled ? c->stalledChannel : kept ? 8 : 0;
    // Same precedence for the session: 4 while active, then the stalled value, then 2 for a kept
    // token, else 0. A null client gives 0, 0 and Good.
    if (sessionState) *sessionState = c && c->sessionActive ? 4 : stalled ? c->stalledSession : kept ? 2 : 0;
    if (connectStatus) *connectStatus = c && c->lost ? BAD_CONNECTIONCLOSED : GOOD;
}

// ---- GetEndpoints ----

namespace {

// The hello of a connect, on a socket just opened.
StatusCode SayHello(UA_Client *c)
{
    // The same Hello/Acknowledge exchange as UA_Client_connect, without recording handshake
    // progress.
    const int64_t deadline = SteadyMs() + Timeout(c);
    const Writer hello = HelloOf(c);
    StatusCode s = SendChunk(c, "HEL", hello.b, deadline);
    uint8_t head[8];
    if (s == GOOD) s = RecvAll(c->fd, head, 8, deadline);
    uint32_t size = 0;
    if (s == GOOD) std::memcpy(&size, head + 4, 4);
    if (s == GOOD && (size < 8 || size > 65536)) s = BAD_COMMUNICATIONERROR;
    std::string rest;
    if (s == GOOD) {
        rest.resize(size - 8);
        s = RecvAll(c->fd, rest.data(), rest.size(), deadline);
    }
    if (s != GOOD) return s;
    Reader r(rest);
    if (std::memcmp(head, "ERR", 3) == 0) {
        const StatusCode e = r.U32();
        return e != GOOD ? e : BAD_CONNECTIONCLOSED;
    }
    if (std::memcmp(head, "ACK", 3) != 0) return BAD_COMMUNICATIONERROR;
    r.U32();
    const uint32_t serverReceive = r.U32();
    if (!r.ok) return BAD_DECODINGERROR;
    if (serverReceive >= 8192) c->sendLimit = serverReceive;
    return GOOD;
}

StatusCode DecodeEndpoints(Reader &r, size_t &ACount, EndpointDescription *&AOut)
{
    // A null or empty list returns GOOD with no allocation.
    const int32_t count = r.ArrayLength();
    if (!r.ok || count <= 0) return r.ok ? GOOD : BAD_DECODINGERROR;
    AOut = static_cast<EndpointDescription *>(std::calloc(size_t(count), sizeof(EndpointDescription)));
    if (!AOut) return BAD_OUTOFMEMORY;
    // ACount is set before decoding, so the caller can clear a partly filled array when something
    // fails.
    ACount = size_t(count);
    for (int32_t i = 0; i < count && r.ok; ++i) {
        EndpointDescription &e = AOut[i];
        r.Str(e.endpointUrl);
        // The application description is consumed, not stored, so that member stays zero.
        ReadApplicationDescription(r);
        r.Str(e.serverCertificate);
        e.securityMode = int(r.U32());
        r.Str(e.securityPolicyUri);
        const int32_t tokens = r.ArrayLength();
        if (r.ok && tokens > 0) {
            e.userIdentityTokens = static_cast<UserTokenPolicy *>(std::calloc(size_t(tokens), sizeof(UserTokenPolicy)));
            if (!e.userIdentityTokens) return BAD_OUTOFMEMORY;
            // The token count is set before the tokens are decoded, for the same cleanup reason as
            // ACount.
            e.userIdentityTokensSize = size_t(tokens);
            for (int32_t t = 0; t < tokens && r.ok; ++t) {
                UserTokenPolicy &u = e.userIdentityTokens[t];
                r.Str(u.policyId);
                u.tokenType = int(r.U32());
                r.Str(u.issuedTokenType);
                r.Str(u.issuerEndpointUrl);
                r.Str(u.securityPolicyUri);
            }
        }
        r.Str(e.transportProfileUri);
        e.securityLevel = r.U8();
    }
    return r.ok ? GOOD : BAD_DECODINGERROR;
}

} // namespace

// On a client that is not connected: a channel of its own, no session, closed again.
STUB_EXPORT StatusCode UA_Client_getEndpoints(UA_Client *c, const char *url, size_t *count, EndpointDescription **out)
{
    if (!c || !url || !count || !out) return BAD_INVALIDARGUMENT;
    *count = 0;
    *out = nullptr;
    // Refused while a socket is open, because the temporary channel would replace the client's
    // own.
    if (c->fd >= 0) return BAD_INVALIDARGUMENT;
    c->url = url;
    // Channel-level state is reset as a connect resets it. A kept session token is not touched, so
    // a later connect can still resume.
    c->sendLimit = RECEIVE_BUFFER;
    c->channelId = c->tokenId = c->lifetime = 0;
    c->renewPending = false;
    c->lost = false;
    Endpoint ep;
    if (!ParseUrl(url, ep)) return BAD_INVALIDARGUMENT;
    StatusCode s = TcpConnect(ep, Timeout(c), c->fd);
    if (s == GOOD) s = SayHello(c);
    if (s == GOOD) s = OpenChannel(c);
    std::string answer;
    if (s == GOOD) {
        Writer w;
        w.Str(c->url);
        w.I32(-1);   // locales
        w.I32(-1);   // profiles
        // Sent without a session token; no session is created here.
        s = Exchange(c, ENC_GETENDPOINTS_REQ, w.b, answer, false);
    }
    if (s == GOOD) {
        Reader r(answer);
        s = AnswerHeader(r, ENC_GETENDPOINTS_RESP);
        if (s == GOOD) s = DecodeEndpoints(r, *count, *out);
        // On failure each entry is cleared and the array freed, so the caller receives a zero
        // count and a null pointer.
        if (s != GOOD && *out) {
            for (size_t i = 0; i < *count; ++i) ClearValue(&(*out)[i], TypeById(312));
            std::free(*out);
            *out = nullptr;
            *count = 0;
        }
    }
    // The temporary channel is closed on every path. lost is cleared so this call does not show up
    // as a lost connection.
    CloseChannel(c);
    c->lost = false;
    return s;
}
