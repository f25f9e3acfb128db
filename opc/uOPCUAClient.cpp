#include "opc/uOPCUAClient.h"
#include "model/uTextUtils.h"
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QTimer>
#include <cstring>

namespace {

const QString LvInfo = QStringLiteral("INFO");
const QString LvWarn = QStringLiteral("WARN");
const QString LvError = QStringLiteral("ERROR");

constexpr int MaxBrowseDepth = 6;
constexpr int MaxBrowseEntries = 5000;

// Decimal with an optional sign, nothing else; false on overflow of 64 bits.
bool ParseInt64(QStringView AText, int64_t &AValue)
{
    int i = 0;
    bool negative = false;
    if (i < AText.size() && (AText[i] == QLatin1Char('+') || AText[i] == QLatin1Char('-'))) {
        negative = AText[i] == QLatin1Char('-');
        ++i;
    }
    if (i >= AText.size()) return false;
    uint64_t magnitude = 0;
    for (; i < AText.size(); ++i) {
        const QChar c = AText[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
        const unsigned d = unsigned(c.unicode() - '0');
        if (magnitude > (UINT64_MAX - d) / 10) return false;
        magnitude = magnitude * 10 + d;
    }
    if (negative) {
        if (magnitude > uint64_t(INT64_MAX) + 1) return false;
        AValue = int64_t(0 - magnitude);
    } else {
        if (magnitude > uint64_t(INT64_MAX)) return false;
        AValue = int64_t(magnitude);
    }
    return true;
}

// Statuses that only a lost channel or session gives.
bool IsChannelStatus(UA_StatusCode AStatus)
{
    switch (AStatus) {
    case 0x800D0000u:   // BadServerNotConnected
    case 0x80220000u:   // BadSecureChannelIdInvalid
    case 0x80250000u:   // BadSessionIdInvalid
    case 0x80260000u:   // BadSessionClosed
    case 0x80860000u:   // BadSecureChannelClosed
    case 0x80AC0000u:   // BadConnectionRejected
    case 0x80AD0000u:   // BadDisconnect
    case 0x80AE0000u:   // BadConnectionClosed
        return true;
    default:
        return false;
    }
}

// A server also answers these for one node whose device is offline or slow, and then at
// once; a server that is gone gives them only after the library's own timeout.
bool IsSlowLinkStatus(UA_StatusCode AStatus)
{
    return AStatus == 0x80050000u    // BadCommunicationError
           || AStatus == 0x800A0000u;   // BadTimeout
}

// The identity of a node id for remembering where Browse has been.
QByteArray NodeKey(const UA_NodeId &AId)
{
    QByteArray key;
    key.append(char(AId.identifierType));
    key.append(reinterpret_cast<const char *>(&AId.namespaceIndex), sizeof(AId.namespaceIndex));
    switch (AId.identifierType) {
    case UA_NODEIDTYPE_NUMERIC:
        key.append(reinterpret_cast<const char *>(&AId.identifier.numeric), sizeof(AId.identifier.numeric));
        break;
    case UA_NODEIDTYPE_GUID:
        key.append(reinterpret_cast<const char *>(&AId.identifier.guid), sizeof(AId.identifier.guid));
        break;
    default:   // string and byte string share the layout
        if (AId.identifier.string.length > 0 && AId.identifier.string.data)
            key.append(reinterpret_cast<const char *>(AId.identifier.string.data),
                       qsizetype(AId.identifier.string.length));
        break;
    }
    return key;
}

// Marks a call into the library as under way for as long as it lives.
class TBusyScope {
public:
    explicit TBusyScope(int &ACounter) : Counter(ACounter) { ++Counter; }
    ~TBusyScope() { --Counter; }
    TBusyScope(const TBusyScope &) = delete;
    TBusyScope &operator=(const TBusyScope &) = delete;

private:
    int &Counter;
};

} // namespace

static bool ParseNodeIdInto(const QString &AText, TNodeIdText &AResult)
{
    const QString text = TrimCtl(AText);
    if (text.isEmpty()) return false;
    QStringView rest(text);
    if (LatinLower(text.left(3)) == QLatin1String("ns=")) {
        const int semi = text.indexOf(QLatin1Char(';'));
        if (semi < 4) return false;   // at least one character between "ns=" and ";"
        int64_t ns = 0;
        if (!ParseInt64(QStringView(text).mid(3, semi - 3), ns) || ns < INT32_MIN || ns > INT32_MAX) return false;
        AResult.Namespace = uint16_t(uint64_t(ns) & 0xFFFFu);
        rest = QStringView(text).mid(semi + 1);
    }
    if (rest.size() < 3) return false;
    const QString kind = LatinLower(rest.left(2).toString());
    if (kind == QLatin1String("i=")) {
        int64_t v = 0;
        if (!ParseInt64(rest.mid(2), v)) return false;
        AResult.Numeric = uint32_t(uint64_t(v) & 0xFFFFFFFFu);
        return true;
    }
    if (kind == QLatin1String("s=")) {
        AResult.IsString = true;
        AResult.Text = rest.mid(2).toString();
        return true;
    }
    return false;
}

bool ParseNodeIdText(const QString &AText, TNodeIdText &AResult)
{
    TNodeIdText parsed;
    const bool ok = ParseNodeIdInto(AText, parsed);
    AResult = ok ? parsed : TNodeIdText();   // a refused text leaves nothing behind
    return ok;
}

QString EndpointUrlFor(const TOPCConnectionParams &AParams)
{
    QString host = TrimCtl(AParams.Host);
    if (host.isEmpty()) host = QStringLiteral("localhost");
    if (LatinLower(host.left(10)) == QLatin1String("opc.tcp://")) return host;
    // An IPv6 address (two colons at least) needs brackets, or its colons read as the port separator.
    if (host.count(QLatin1Char(':')) >= 2 && !host.startsWith(QLatin1Char('[')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    const int port = AParams.Port <= 0 ? 4840 : AParams.Port;
    return QStringLiteral("opc.tcp://") + host + FormatC(":%d", port);
}

QString StatusCodeText(UA_StatusCode AStatus)
{
    const char *name = OPCUA::UA_StatusCode_name ? OPCUA::UA_StatusCode_name(AStatus) : nullptr;
    QString text = name ? QString::fromUtf8(name) : QString();
    text.remove(QLatin1Char('\n'));
    return FormatC("($%08X) ", unsigned(AStatus)) + text;
}

QString UAStringToText(size_t ALength, const UA_Byte *AData)
{
    if (ALength == 0 || AData == nullptr) return QString();
    return QString::fromUtf8(reinterpret_cast<const char *>(AData), qsizetype(ALength));
}

TOPCUAClient::TOPCUAClient() = default;

TOPCUAClient::~TOPCUAClient()
{
    // Whoever listens may already be gone; the end of this object is no news to them.
    OnStateChange = nullptr;
    Disconnect();
}

void TOPCUAClient::StartHousekeeping()
{
    if (!HousekeepingTimer) {
        HousekeepingTimer = std::make_unique<QTimer>();
        HousekeepingTimer->setInterval(HousekeepingIntervalMs);
        QObject::connect(HousekeepingTimer.get(), &QTimer::timeout, HousekeepingTimer.get(),
                         [this] { Housekeeping(); });
    }
    HousekeepingTimer->start();
}

void TOPCUAClient::StopHousekeeping()
{
    if (HousekeepingTimer) HousekeepingTimer->stop();
}

bool TOPCUAClient::HousekeepingActive() const { return HousekeepingTimer && HousekeepingTimer->isActive(); }

void TOPCUAClient::Housekeeping()
{
    // Never inside a poll, a browse or itself (an event handler may spin the event loop).
    if (State != osConnected || UAClient == nullptr || LibraryBusy > 0 || OPCUA::UA_Client_run_iterate == nullptr)
        return;
    UA_StatusCode broken = UA_STATUSCODE_GOOD;
    {
        TBusyScope busy(LibraryBusy);
        try {
            const UA_StatusCode status = OPCUA::UA_Client_run_iterate(UAClient, 0);
            if (status != UA_STATUSCODE_GOOD) broken = status;
            else SessionGone(broken);
        } catch (...) {
            // A timer slot must let nothing escape; the next poll finds a broken link.
        }
    }
    if (broken != UA_STATUSCODE_GOOD) LinkLost(broken);
}

void TOPCUAClient::ReportLinkLoss(UA_StatusCode AStatus)
{
    if (!LinkLossLogged)
        Log(QStringLiteral("Нет связи с сервером OPC UA: ") + StatusCodeText(AStatus), LvWarn);
    LinkLossLogged = true;
}

bool TOPCUAClient::SessionGone(UA_StatusCode &AStatus) const
{
    if (UAClient == nullptr || OPCUA::UA_Client_getState == nullptr) return false;
    int channel = -1, session = -1;
    UA_StatusCode connect = UA_STATUSCODE_GOOD;
    OPCUA::UA_Client_getState(UAClient, &channel, &session, &connect);
    if (session == UA_SESSIONSTATE_ACTIVATED && channel == UA_SECURECHANNELSTATE_OPEN && connect == UA_STATUSCODE_GOOD)
        return false;
    AStatus = connect != UA_STATUSCODE_GOOD ? connect : UA_STATUSCODE_BADCONNECTIONCLOSED;
    return true;
}

void TOPCUAClient::LinkLost(UA_StatusCode AStatus)
{
    // A handler that ran the event loop may have disconnected meanwhile.
    if (State != osConnected) return;
    // The library would try to reconnect inside later calls on its own; a fresh client
    // with the same settings is what the next attempt uses instead.
    ClearNodeIds();
    ReleaseLibraryClient();
    LastError = QStringLiteral("Нет связи с сервером OPC UA: ") + StatusCodeText(AStatus);
    ReportLinkLoss(AStatus);
    SetState(osLinkLost);
    if (AutoReconnect && State == osLinkLost) ScheduleReconnect(0);
}

void TOPCUAClient::ScheduleReconnect(int AMs)
{
    if (!ReconnectTimer) {
        ReconnectTimer = std::make_unique<QTimer>();
        ReconnectTimer->setSingleShot(true);
        QObject::connect(ReconnectTimer.get(), &QTimer::timeout, ReconnectTimer.get(), [this] { Reconnect(); });
    }
    ReconnectTimer->start(AMs);
}

bool TOPCUAClient::ReconnectPending() const { return ReconnectTimer && ReconnectTimer->isActive(); }

void TOPCUAClient::SetAutoReconnect(bool AOn)
{
    AutoReconnect = AOn;
    if (!AOn) {
        if (ReconnectTimer) ReconnectTimer->stop();
    } else if (State == osLinkLost && !ReconnectPending()) {
        ScheduleReconnect(0);
    }
}

void TOPCUAClient::Reconnect()
{
    if (State != osLinkLost || !AutoReconnect) return;
    // An attempt is a blocking library call: never inside a poll, a browse or another attempt.
    if (LibraryBusy > 0 || UAClient != nullptr) {
        ScheduleReconnect(ReconnectIntervalMs);
        return;
    }
    bool restored = false;
    try {
        TBusyScope busy(LibraryBusy);
        QString error;
        restored = CreateLibraryClient(error) && ConnectLibraryClient() == UA_STATUSCODE_GOOD;
    } catch (...) {
        // Timer slot: nothing escapes; the next attempt comes as usual.
        restored = false;
    }
    if (!restored) {
        if (UAClient) {
            OPCUA::UA_Client_delete(UAClient);
            UAClient = nullptr;
        }
        if (State == osLinkLost && AutoReconnect) ScheduleReconnect(ReconnectIntervalMs);
        return;
    }
    RebuildNodeIds();
    LinkLossLogged = false;
    LastError.clear();
    StartHousekeeping();
    SetState(osConnected);
    Log(QStringLiteral("Связь с сервером OPC UA восстановлена."), LvInfo);
}

void TOPCUAClient::ReleaseLibraryClient()
{
    StopHousekeeping();
    if (ReconnectTimer) ReconnectTimer->stop();
    if (UAClient == nullptr) return;
    OPCUA::UA_Client_disconnect(UAClient);
    OPCUA::UA_Client_delete(UAClient);
    UAClient = nullptr;
}

bool TOPCUAClient::CreateLibraryClient(QString &AError)
{
    UAClient = OPCUA::UA_Client_new();
    if (UAClient == nullptr) {
        AError = QStringLiteral("Не удалось создать клиент OPC UA.");
        return false;
    }
    const UA_StatusCode configured = OPCUA::UA_ClientConfig_setDefault(OPCUA::UA_Client_getConfig(UAClient));
    if (configured != UA_STATUSCODE_GOOD) {
        OPCUA::UA_Client_delete(UAClient);
        UAClient = nullptr;
        AError = QStringLiteral("Подключение не удалось: ") + StatusCodeText(configured);
        return false;
    }
    return true;
}

UA_StatusCode TOPCUAClient::ConnectLibraryClient()
{
    const QString endpoint = EndpointUrl();
    const QString user = TrimCtl(Params.User);
    UA_StatusCode status;
    if (!user.isEmpty())
        status = ConnectWithUserName(UAClient, endpoint, user, Params.Password);
    else
        status = OPCUA::UA_Client_connect(UAClient, endpoint.toUtf8().constData());
    if (status != UA_STATUSCODE_GOOD) {
        OPCUA::UA_Client_delete(UAClient);
        UAClient = nullptr;
    }
    return status;
}

bool TOPCUAClient::Connect(const TOPCConnectionParams &AParams)
{
    // A caller that did not disconnect first must not leak the old connection.
    ClearNodeIds();
    ReleaseLibraryClient();

    Params = AParams;
    LastError.clear();
    SetState(osConnecting);
    auto fail = [this](const QString &AText) {
        LastError = AText;
        Log(LastError, LvError);
        SetState(osError);
        return false;
    };
    if (!LibLoaded) {
        try {
            LoadOpen62541();
            LibLoaded = true;
        } catch (const EOPCUALibError &e) {
            return fail(e.Message);
        } catch (const std::exception &e) {
            return fail(QString::fromUtf8(e.what()));
        }
    }
    QString error;
    if (!CreateLibraryClient(error)) return fail(error);
    Log(QStringLiteral("Подключение к OPC UA: ") + EndpointUrl(), LvInfo);
    const UA_StatusCode status = ConnectLibraryClient();
    if (status != UA_STATUSCODE_GOOD) return fail(QStringLiteral("Подключение не удалось: ") + StatusCodeText(status));
    RebuildNodeIds();
    LinkLossLogged = false;
    StartHousekeeping();
    SetState(osConnected);
    Log(FormatC("Подключено к OPC UA, тегов в опросе: %d", int(NodeIds.size())), LvInfo);
    return true;
}

void TOPCUAClient::Disconnect()
{
    ClearNodeIds();
    ReleaseLibraryClient();
    SetState(osDisconnected);
}

void TOPCUAClient::Poll()
{
    if (State != osConnected) return;
    UA_StatusCode broken = UA_STATUSCODE_GOOD;
    {
        TBusyScope busy(LibraryBusy);
        // A poll runs from a timer: nothing may escape it.
        try {
            BrokenStatus = UA_STATUSCODE_GOOD;
            const TOPCTagArray values = ReadAll();
            broken = BrokenStatus;
            // Every read failed on a node's own status: the library may still know the session is gone.
            if (values.isEmpty() && broken == UA_STATUSCODE_GOOD && !NodeIds.isEmpty()) SessionGone(broken);
            if (!values.isEmpty() && OnData) OnData(values);
        } catch (const std::exception &e) {
            Log(QStringLiteral("Ошибка опроса OPC UA: ") + QString::fromUtf8(e.what()), LvError);
        } catch (...) {
            Log(QStringLiteral("Ошибка опроса OPC UA."), LvError);
        }
    }
    if (broken != UA_STATUSCODE_GOOD) LinkLost(broken);
}

void TOPCUAClient::AddTag(const QString &AItemID)
{
    if (IndexOfLatin(Tags, AItemID) >= 0) return;
    Tags.append(AItemID);
    if (State == osConnected) RebuildNodeIds();
}

void TOPCUAClient::RemoveTag(const QString &AItemID)
{
    const int i = IndexOfLatin(Tags, AItemID);
    if (i < 0) return;
    Tags.removeAt(i);
    if (State == osConnected) RebuildNodeIds();
}

void TOPCUAClient::ClearTags()
{
    TOPCClientBase::ClearTags();
    ClearNodeIds();
}

void TOPCUAClient::ClearNodeIds()
{
    for (UA_NodeId &id : NodeIds) ClearNodeId(id);
    NodeIds.clear();
    NodeTagIndex.clear();
}

bool TOPCUAClient::ParseNodeId(const QString &AText, UA_NodeId &ANodeId)
{
    std::memset(&ANodeId, 0, sizeof(ANodeId));
    TNodeIdText parsed;
    if (!ParseNodeIdText(AText, parsed)) return false;
    ANodeId = parsed.IsString ? StringNodeId(parsed.Namespace, parsed.Text)
                              : NumericNodeId(parsed.Namespace, parsed.Numeric);
    return true;
}

void TOPCUAClient::RebuildNodeIds()
{
    ClearNodeIds();
    for (int i = 0; i < Tags.size(); ++i) {
        UA_NodeId id;
        if (ParseNodeId(Tags[i], id)) {
            NodeIds.append(id);
            NodeTagIndex.append(i);
        } else {
            Log(QStringLiteral("Не удалось разобрать NodeId: ") + Tags[i], LvWarn);
        }
    }
}

QString TOPCUAClient::EndpointUrl() const { return EndpointUrlFor(Params); }

bool TOPCUAClient::ReadDouble(const UA_NodeId &ANodeId, double &AValue)
{
    AValue = 0;
    bool ok = false;
    UA_Variant v;
    InitVariant(v);
    const UA_StatusCode status = ReadValueAttribute(UAClient, ANodeId, v);
    LastReadStatus = status;
    if (status == UA_STATUSCODE_GOOD && v.type != nullptr && v.data != nullptr &&
        v.data != UA_EMPTY_ARRAY_SENTINEL) {
        ok = true;
        switch (UADataTypeKindOf(v.type)) {
        case UA_DATATYPEKIND_BOOLEAN: AValue = VariantBoolean(v) ? 1 : 0; break;
        case UA_DATATYPEKIND_SBYTE: AValue = VariantSByte(v); break;
        case UA_DATATYPEKIND_INT16: AValue = VariantInt16(v); break;
        case UA_DATATYPEKIND_INT32: AValue = VariantInt32(v); break;
        case UA_DATATYPEKIND_BYTE: AValue = VariantByte(v); break;
        case UA_DATATYPEKIND_UINT16: AValue = VariantUInt16(v); break;
        case UA_DATATYPEKIND_UINT32: AValue = VariantUInt32(v); break;
        case UA_DATATYPEKIND_INT64: AValue = double(VariantInt64(v)); break;
        case UA_DATATYPEKIND_UINT64: AValue = double(VariantUInt64(v)); break;
        case UA_DATATYPEKIND_FLOAT: AValue = double(VariantFloat(v)); break;
        case UA_DATATYPEKIND_DOUBLE: AValue = VariantDouble(v); break;
        default: ok = false; break;
        }
    }
    ClearVariant(v);
    if (!ok) AValue = 0;
    return ok;
}

TOPCTagArray TOPCUAClient::ReadAll()
{
    TOPCTagArray result;
    if (UAClient == nullptr) return result;
    const UA_ClientConfig *config = OPCUA::UA_Client_getConfig(UAClient);
    const qint64 slowMs = qint64(config && config->timeout ? config->timeout : 5000) / 2;
    QElapsedTimer clock;
    for (int i = 0; i < NodeIds.size(); ++i) {
        double value = 0;
        clock.start();
        if (!ReadDouble(NodeIds[i], value)) {
            // A server that went away fails every read, each after the library's timeout:
            // leave the rest of this poll, so the window does not freeze, and let Poll report it.
            // One node's own bad status must not cost the nodes after it their values.
            if (IsChannelStatus(LastReadStatus) ||
                (IsSlowLinkStatus(LastReadStatus) && clock.elapsed() >= slowMs)) {
                BrokenStatus = LastReadStatus;
                break;
            }
            continue;
        }
        TOPCTagValue item;
        item.ItemID = Tags.value(NodeTagIndex.value(i));
        item.Value = value;
        item.Quality = 192;
        item.Timestamp = NowDateTime();
        result.append(item);
    }
    return result;
}

bool TOPCUAClient::Browse(QStringList &AList)
{
    AList.clear();
    if (UAClient == nullptr || State != osConnected) {
        LastError = QStringLiteral("Обзор недоступен: нет подключения к OPC UA серверу.");
        Log(LastError, LvError);
        return false;
    }
    TBusyScope busy(LibraryBusy);
    BrowsedAt.clear();
    BrowseListed.clear();
    BrowseNode(NumericNodeId(0, 85), 0, AList);
    BrowsedAt.clear();
    BrowseListed.clear();
    Log(FormatC("Обзор OPC UA: найдено переменных — %d", int(AList.size())), LvInfo);
    return !AList.isEmpty();
}

void TOPCUAClient::BrowseNode(const UA_NodeId &ANodeId, int ADepth, QStringList &AList)
{
    if (ADepth > MaxBrowseDepth || AList.size() >= MaxBrowseEntries) return;
    // A node whose browse has finished at this depth or nearer the top has listed all there is
    // below it: without this a cross-linked address space is walked once per path. A node still
    // being browsed further up is walked again, or a cycle would list its items out of order.
    const QByteArray key = NodeKey(ANodeId);
    const auto seen = BrowsedAt.constFind(key);
    if (seen != BrowsedAt.constEnd() && seen.value() <= ADepth) return;

    UA_BrowseDescription desc;
    InitBrowseDescription(desc);
    desc.nodeId = ANodeId;   // borrowed: the request owns nothing
    desc.browseDirection = UA_BROWSEDIRECTION_FORWARD;
    desc.includeSubtypes = 1;
    desc.nodeClassMask = 0;
    desc.resultMask = UA_BROWSERESULTMASK_ALL;
    UA_BrowseRequest req;
    InitBrowseRequest(req);
    req.requestedMaxReferencesPerNode = 0;
    req.nodesToBrowse = &desc;
    req.nodesToBrowseSize = 1;

    UA_BrowseResponse resp = BrowseService(UAClient, req);
    if (resp.responseHeader.serviceResult == UA_STATUSCODE_GOOD && resp.results != nullptr) {
        for (size_t r = 0; r < resp.resultsSize; ++r) {
            const UA_BrowseResult &res = resp.results[r];
            if (res.statusCode != UA_STATUSCODE_GOOD || res.references == nullptr) continue;
            for (size_t k = 0; k < res.referencesSize; ++k) {
                const UA_ReferenceDescription &ref = res.references[k];
                const UA_NodeId &target = ref.nodeId.nodeId;
                if (ref.nodeClass == UA_NODECLASS_VARIABLE) {
                    QString item;
                    if (target.identifierType == UA_NODEIDTYPE_STRING)
                        item = FormatC("ns=%d;s=", int(target.namespaceIndex)) +
                               UAStringToText(target.identifier.string.length, target.identifier.string.data);
                    else if (target.identifierType == UA_NODEIDTYPE_NUMERIC)
                        item = FormatC("ns=%d;i=%u", int(target.namespaceIndex), unsigned(target.identifier.numeric));
                    if (!item.isEmpty() && !BrowseListed.contains(item)) {
                        BrowseListed.insert(item);
                        AList.append(item);
                    }
                } else if (ref.nodeClass == UA_NODECLASS_OBJECT) {
                    if (AList.size() < MaxBrowseEntries) BrowseNode(target, ADepth + 1, AList);
                }
            }
        }
    }
    ClearBrowseResponse(resp);
    const auto done = BrowsedAt.find(key);
    if (done == BrowsedAt.end()) BrowsedAt.insert(key, ADepth);
    else if (ADepth < done.value()) done.value() = ADepth;
}

bool TOPCUAClient::SetTags(const QStringList &AList, QString &AError)
{
    AError.clear();
    Tags.clear();
    QStringList refused;
    for (const QString &entry : AList) {
        if (TrimCtl(entry).isEmpty()) continue;
        TNodeIdText parsed;
        if (ParseNodeIdText(entry, parsed))
            Tags.append(entry);
        else
            refused.append(entry);
    }
    if (State == osConnected) RebuildNodeIds();
    if (!refused.isEmpty())
        AError = FormatC("Не распознаны как NodeId (%d): ", int(refused.size())) +
                 refused.join(QStringLiteral("; "));
    return !Tags.isEmpty();
}
