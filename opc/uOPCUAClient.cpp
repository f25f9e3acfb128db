/*
 * Builds the OPC UA client on top of TOPCUALink, which runs the library client on its own thread
 * and reports back with callbacks tagged by a connection generation. Connect and Browse start a
 * request on the link and wait in OPCWaitFor with events running, then check that the object still
 * exists and that the generation has not moved before they use the answer. Poll sends one Read at
 * a time; ReadAnswered either declares the link lost or hands failures and values to
 * OnReadFailures and OnData. Node id text is parsed here into the forms the link and the library
 * need, and endpoint texts are built and compared here.
 */
#include "opc/uOPCUAClient.h"
#include "opc/uOPCEndpointPolicy.h"
#include "model/uTextUtils.h"
#include <arpa/inet.h>
#include <atomic>
#include <cstring>

namespace {

const QString LvInfo = QStringLiteral("INFO");
const QString LvWarn = QStringLiteral("WARN");
const QString LvError = QStringLiteral("ERROR");

// Decimal with an optional sign, nothing else; false on overflow of 64 bits.
bool ParseInt64(QStringView AText, int64_t &AValue)
{
    int i = 0;
    bool negative = false;
    if (i < AText.size() && (AText[i] == QLatin1Char('+') || AText[i] == QLatin1Char('-'))) {
        negative = AText[i] == QLatin1Char('-');
        ++i;
    }
    // A bare sign with no digits is refused, as is an empty text.
    if (i >= AText.size()) return false;
    uint64_t magnitude = 0;
    for (; i < AText.size(); ++i) {
        const QChar c = AText[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
        const unsigned d = unsigned(c.unicode() - '0');
        // Checked before multiplying, so magnitude never wraps: for d = 7 the largest magnitude
        // still allowed is (UINT64_MAX - 7) / 10.
        if (magnitude > (UINT64_MAX - d) / 10) return false;
        magnitude = magnitude * 10 + d;
    }
    if (negative) {
        // The negative side reaches one further than the positive side: "-9223372036854775808"
        // gives magnitude INT64_MAX + 1, and 0 - magnitude is that same bit pattern, so the cast
        // yields INT64_MIN.
        if (magnitude > uint64_t(INT64_MAX) + 1) return false;
        AValue = int64_t(0 - magnitude);
    } else {
        if (magnitude > uint64_t(INT64_MAX)) return false;
        AValue = int64_t(magnitude);
    }
    return true;
}

} // namespace

static bool ParseNodeIdInto(const QString &AText, TNodeIdText &AResult)
{
    const QString text = TrimCtl(AText);
    if (text.isEmpty()) return false;
    QStringView rest(text);
    // The "ns=...;" prefix is optional and its letters may be in either case; without it the
    // namespace stays at its default in TNodeIdText.
    if (LatinLower(text.left(3)) == QLatin1String("ns=")) {
        const int semi = text.indexOf(QLatin1Char(';'));
        if (semi < 4) return false;   // at least one character between "ns=" and ";"
        int64_t ns = 0;
        if (!ParseInt64(QStringView(text).mid(3, semi - 3), ns) || ns < INT32_MIN || ns > INT32_MAX) return false;
        AResult.Namespace = uint16_t(uint64_t(ns) & 0xFFFFu);
        rest = QStringView(text).mid(semi + 1);
    }
    // At least the two-letter kind and one character must remain, so "i=" or "s=" alone is
    // refused.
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
    // The caller's AResult is written only once, after the whole text has parsed.
    AResult = ok ? parsed : TNodeIdText();   // a refused text leaves nothing behind
    return ok;
}

QString EndpointUrlFor(const TOPCConnectionParams &AParams)
{
    QString host = TrimCtl(AParams.Host);
    if (host.isEmpty()) host = QStringLiteral("localhost");
    // A full endpoint text is taken as it stands: Port is not applied to it.
    if (LatinLower(host.left(10)) == QLatin1String("opc.tcp://")) return host;
    // An IPv6 address (two colons at least) needs brackets, or its colons read as the port separator.
    if (host.count(QLatin1Char(':')) >= 2 && !host.startsWith(QLatin1Char('[')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    const int port = AParams.Port <= 0 ? 4840 : AParams.Port;
    return QStringLiteral("opc.tcp://") + host + FormatC(":%d", port);
}

namespace {

struct TEndpointParts {
    QString Host;   // lowered, without brackets
    int Port = 4840;
    QString Path;   // without a trailing "/"
};

TEndpointParts EndpointParts(const QString &AEndpoint)
{
    TEndpointParts parts;
    QString rest = TrimCtl(AEndpoint);
    if (LatinLower(rest.left(10)) == QLatin1String("opc.tcp://")) rest = rest.mid(10);
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    QString address = slash >= 0 ? rest.left(slash) : rest;
    parts.Path = slash >= 0 ? rest.mid(slash) : QString();
    while (parts.Path.endsWith(QLatin1Char('/'))) parts.Path.chop(1);
    QString port;
    if (address.startsWith(QLatin1Char('['))) {
        const qsizetype close = address.indexOf(QLatin1Char(']'));
        parts.Host = close > 0 ? address.mid(1, close - 1) : address.mid(1);
        if (close > 0 && address.mid(close + 1).startsWith(QLatin1Char(':'))) port = address.mid(close + 2);
    } else if (address.count(QLatin1Char(':')) == 1) {
        const qsizetype colon = address.indexOf(QLatin1Char(':'));
        parts.Host = address.left(colon);
        port = address.mid(colon + 1);
    } else {
        parts.Host = address;   // a bare IPv6 address has no port
    }
    parts.Host = LatinLower(TrimCtl(parts.Host));
    while (parts.Host.endsWith(QLatin1Char('.'))) parts.Host.chop(1);
    int number = 0;
    if (TryStrToInt(TrimCtl(port), number) && number > 0) parts.Port = number;
    return parts;
}

// The host's own form: an IPv6 address in its shortest text, the loopback names as one.
QString HostForm(const QString &AHost)
{
    // Every 127.x.x.x address counts as the loopback, as does an empty host.
    if (AHost.isEmpty() || AHost == QLatin1String("localhost") || AHost.startsWith(QLatin1String("127.")))
        return QStringLiteral("localhost");
    unsigned char v6[16];
    // Parsing and printing the address again gives one text for all of its forms:
    // "0:0:0:0:0:0:0:1" matches the loopback bytes, and "fe80:0:0::1" comes back as "fe80::1".
    // Text that is not IPv6 is compared as it stands.
    if (inet_pton(AF_INET6, AHost.toLatin1().constData(), v6) == 1) {
        static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        if (std::memcmp(v6, loopback, 16) == 0) return QStringLiteral("localhost");
        char text[INET6_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET6, v6, text, sizeof text)) return QString::fromLatin1(text);
    }
    return AHost;
}

} // namespace

bool SameEndpoint(const QString &AOne, const QString &AOther)
{
    const TEndpointParts a = EndpointParts(AOne), b = EndpointParts(AOther);
    return a.Port == b.Port && a.Path == b.Path && HostForm(a.Host) == HostForm(b.Host);
}

QString StatusCodeText(UA_StatusCode AStatus)
{
    // The name function is bound at run time and may be absent, for example before the library is
    // loaded; the code in brackets is still shown then.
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

TOPCUAClient::TOPCUAClient() : Link(std::make_unique<TOPCUALink>()), Alive(std::make_shared<bool>(true))
{
    // Each link callback carries the generation it was raised for; one from an earlier connection
    // no longer matches Link->Generation() and is ignored.
    Link->OnLinkLost = [this](quint64 AGeneration, UA_StatusCode AStatus) {
        if (AGeneration == Link->Generation()) LinkLost(AStatus);
    };
    Link->OnRestored = [this](quint64 AGeneration) {
        if (AGeneration == Link->Generation()) Restored();
    };
    Link->OnUserNameOnlyEncrypted = [this](quint64 AGeneration, UA_StatusCode) {
        if (AGeneration == Link->Generation()) UserNameOnlyEncryptedSeen = true;
    };
    Link->OnSessionRefused = [this](quint64 AGeneration, UA_StatusCode AStatus) {
        if (AGeneration == Link->Generation())
            Log(QStringLiteral("Сервер OPC UA не открыл сеанс: ") + StatusCodeText(AStatus), LvWarn);
    };
}

// Alive is set false first, so that a Connect or Browse still waiting further down the stack sees
// that the object is gone and returns without touching its members.
TOPCUAClient::~TOPCUAClient()
{
    *Alive = false;
    // Whoever listens may already be gone; the end of this object is no news to them.
    OnStateChange = nullptr;
    OnData = nullptr;
    OnLog = nullptr;
    // The handlers are cleared before this, so SetState(osDisconnected) inside Disconnect notifies
    // nobody.
    Disconnect();
    Link.reset();
}

void TOPCUAClient::Abandon()
{
    ClearNodeIds();
    // Without this reset, Poll would skip every later call while waiting for an answer that is now
    // dropped by the generation check.
    ReadPending = false;
    Link->Abandon();
}

void TOPCUAClient::ReportLinkLoss(UA_StatusCode AStatus)
{
    if (!LinkLossLogged)
        Log(QStringLiteral("Нет связи с сервером OPC UA: ") + StatusCodeText(AStatus), LvWarn);
    LinkLossLogged = true;
}

// Counting LinkBreaks and clearing ReadPending here lets polling resume once Restored brings the
// state back to osConnected.
void TOPCUAClient::LinkLost(UA_StatusCode AStatus)
{
    // A handler that ran the event loop may have disconnected meanwhile.
    if (State != osConnected) return;
    ++LinkBreaks;
    ClearNodeIds();
    ReadPending = false;
    LastError = QStringLiteral("Нет связи с сервером OPC UA: ") + StatusCodeText(AStatus);
    ReportLinkLoss(AStatus);
    SetState(osLinkLost);
}

// Ignored unless the link was lost; a Disconnect or a new Connect in between has already moved the
// state.
void TOPCUAClient::Restored()
{
    if (State != osLinkLost) return;
    RebuildNodeIds();
    LastError.clear();
    SetState(osConnected);
    // A link that breaks again before any Read went through is not told again either way.
    if (LinkLossLogged && !RestoreLogged)
        Log(QStringLiteral("Связь с сервером OPC UA восстановлена."), LvInfo);
    RestoreLogged = true;
}

// Example: parts failing with A, A, then B log A and B once each; the next whole read logs one
// info line and empties the list, so A is told again if it recurs.
void TOPCUAClient::ReportPartFailure(UA_StatusCode AStatus)
{
    if (AStatus != UA_STATUSCODE_GOOD) {
        if (PartFailuresLogged.contains(AStatus)) return;
        PartFailuresLogged.append(AStatus);
        Log(QStringLiteral("Часть опроса OPC UA не прочитана: ") + StatusCodeText(AStatus), LvWarn);
        return;
    }
    if (PartFailuresLogged.isEmpty()) return;
    PartFailuresLogged.clear();
    Log(QStringLiteral("Опрос OPC UA снова прочитан полностью."), LvInfo);
}

void TOPCUAClient::SetAutoReconnect(bool AOn)
{
    AutoReconnect = AOn;
    Link->SetAutoReconnect(AOn);
}

bool TOPCUAClient::Connect(const TOPCConnectionParams &AParams)
{
    // A caller that did not disconnect first must not leak the old connection.
    Abandon();

    Params = AParams;
    LastError.clear();
    SetState(osConnecting);
    // Every failure before the wait, and a refused answer after it, ends in osError with LastError
    // set and logged.
    auto fail = [this](const QString &AText) {
        LastError = AText;
        Log(LastError, LvError);
        SetState(osError);
        return false;
    };
    // The library is bound once per client; if binding fails, LibLoaded stays false and the next
    // Connect tries again.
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
    UA_Client *client = OPCUA::UA_Client_new();
    if (client == nullptr) return fail(QStringLiteral("Не удалось создать клиент OPC UA."));
    const UA_StatusCode configured = OPCUA::UA_ClientConfig_setDefault(OPCUA::UA_Client_getConfig(client));
    if (configured != UA_STATUSCODE_GOOD) {
        // The client is deleted here only because it was never handed to the link.
        OPCUA::UA_Client_delete(client);
        return fail(QStringLiteral("Подключение не удалось: ") + StatusCodeText(configured));
    }
    Log(QStringLiteral("Подключение к OPC UA: ") + EndpointUrl(), LvInfo);

    struct TAnswer {
        bool Done = false;
        UA_StatusCode Status = UA_STATUSCODE_GOOD;
    };
    // The answer is shared with the callback, which may still run after this call has returned if
    // the wait was given up.
    auto answer = std::make_shared<TAnswer>();
    UserNameOnlyEncryptedSeen = false;
    TOPCUALink::TLogin login{EndpointUrl(), TrimCtl(Params.User), Params.Password};
    const quint64 gen = Link->Connect(login, client, [answer](quint64, UA_StatusCode AStatus) {
        answer->Done = true;
        answer->Status = AStatus;
    });
    // Alive is copied before the wait because the event loop may destroy this object, and then no
    // member may be read.
    const std::shared_ptr<bool> alive = Alive;
    const bool waited = OPCWaitFor(QStringLiteral("Подключение к OPC UA"), [answer] { return answer->Done; });
    if (!*alive) return false;
    if (gen != Link->Generation()) return false;   // another connect or a disconnect came meanwhile
    // A wait given up by the user is a disconnect, not an error: the state ends as osDisconnected.
    if (!waited) {
        Abandon();
        LastError = QStringLiteral("Подключение отменено.");
        Log(LastError, LvInfo);
        SetState(osDisconnected);
        return false;
    }
    // When the link saw the user-name login refused without encryption, that explanation is shown
    // instead of the generic one.
    if (answer->Status != UA_STATUSCODE_GOOD && UserNameOnlyEncryptedSeen)
        return fail(UserNameOnlyEncryptedText() + QLatin1Char(' ') + StatusCodeText(answer->Status));
    if (answer->Status != UA_STATUSCODE_GOOD)
        return fail(QStringLiteral("Подключение не удалось: ") + StatusCodeText(answer->Status));
    // Logging flags are reset only after a successful connect, so each new connection reports its
    // own loss, restore and read failures once again.
    RebuildNodeIds();
    LinkLossLogged = false;
    RestoreLogged = false;
    PartFailuresLogged.clear();
    UndecodableLogged.clear();
    // AutoReconnect may have been switched on while disconnected; it is passed to the new link
    // only now.
    if (AutoReconnect) Link->SetAutoReconnect(true);
    SetState(osConnected);
    Log(FormatC("Подключено к OPC UA, тегов в опросе: %d", int(NodeIds.size())), LvInfo);
    return true;
}

void TOPCUAClient::Disconnect()
{
    Abandon();
    SetState(osDisconnected);
}

void TOPCUAClient::Poll()
{
    // At most one Read is in flight; a Poll that comes while the last one is still unanswered is
    // skipped.
    if (State != osConnected || ReadPending) return;
    ReadPending = true;
    Link->Read([this](quint64 AGeneration, const TOPCUAReadResult &AResult) { ReadAnswered(AGeneration, AResult); });
}

void TOPCUAClient::ReadAnswered(quint64 AGeneration, const TOPCUAReadResult &AResult)
{
    if (AGeneration != Link->Generation() || !ReadPending) return;   // asked before a disconnect
    ReadPending = false;
    if (AResult.LinkStatus != UA_STATUSCODE_GOOD) {
        LinkLost(AResult.LinkStatus);
        return;
    }
    // A channel that was reopened within this Read still counts as a break, so LinkBreaks shows
    // that the values span an outage.
    if (AResult.Reopened) ++LinkBreaks;
    // A successful Read reopens reporting: the next loss and the next restore are logged again.
    LinkLossLogged = false;
    RestoreLogged = false;
    ReportPartFailure(AResult.PartStatus);
    // An answer arrives from the event loop: nothing may escape it.
    try {
        // A node the link leaves out is told here once, unless a running acquisition (it keeps
        // the link restored) names it with its loop: a probe, or nobody naming failed items.
        const bool namedElsewhere = OnReadFailures && AutoReconnect;
        for (const TOPCItemFailure &f : AResult.Failed)
            if (f.Status == UndecodableStatus && !UndecodableLogged.contains(f.ItemID)) {
                UndecodableLogged.insert(f.ItemID);
                if (!namedElsewhere)
                    Log(QStringLiteral("Узел OPC UA ") + f.ItemID + QStringLiteral(" не прочитан: ") +
                            StatusCodeText(f.Status), LvWarn);
            }
        // Called on every answered poll, even with an empty list, so listeners can clear failures
        // they showed earlier.
        if (OnReadFailures) OnReadFailures(AResult.Failed);
        if (AResult.Values.isEmpty() || !OnData) return;
        OnData(AResult.Values);
    } catch (const std::exception &e) {
        Log(QStringLiteral("Ошибка опроса OPC UA: ") + QString::fromUtf8(e.what()), LvError);
    } catch (...) {
        Log(QStringLiteral("Ошибка опроса OPC UA."), LvError);
    }
}

void TOPCUAClient::AddTag(const QString &AItemID)
{
    if (IndexOfLatin(Tags, AItemID) >= 0) return;
    Tags.append(AItemID);
    // When not connected, Connect rebuilds the node list from Tags later.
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
    // ClearNodeId releases what each id owns, such as the library copy of a string identifier.
    for (UA_NodeId &id : NodeIds) ClearNodeId(id);
    NodeIds.clear();
}

bool TOPCUAClient::ParseNodeId(const QString &AText, UA_NodeId &ANodeId)
{
    // A failed parse leaves a zeroed id, so the caller never holds an id whose contents are
    // undefined.
    std::memset(&ANodeId, 0, sizeof(ANodeId));
    TNodeIdText parsed;
    if (!ParseNodeIdText(AText, parsed)) return false;
    ANodeId = parsed.IsString ? StringNodeId(parsed.Namespace, parsed.Text)
                              : NumericNodeId(parsed.Namespace, parsed.Numeric);
    return true;
}

// Each tag is parsed twice: into a library id for NodeIds and into text form for the link. A tag
// that does not parse stays in Tags but is not polled, and it is warned about on every rebuild.
void TOPCUAClient::RebuildNodeIds()
{
    ClearNodeIds();
    QVector<TOPCUALink::TNode> nodes;
    for (int i = 0; i < Tags.size(); ++i) {
        UA_NodeId id;
        TNodeIdText text;
        if (ParseNodeId(Tags[i], id) && ParseNodeIdText(Tags[i], text)) {
            NodeIds.append(id);
            nodes.append({text, Tags[i]});
        } else {
            Log(QStringLiteral("Не удалось разобрать NodeId: ") + Tags[i], LvWarn);
        }
    }
    Link->SetNodes(nodes);
}

QString TOPCUAClient::EndpointUrl() const { return EndpointUrlFor(Params); }

bool TOPCUAClient::Browse(QStringList &AList)
{
    AList.clear();
    if (State != osConnected) {
        LastError = QStringLiteral("Обзор недоступен: нет подключения к OPC UA серверу.");
        Log(LastError, LvError);
        return false;
    }
    struct TAnswer {
        bool Done = false;
        QStringList List;
    };
    auto answer = std::make_shared<TAnswer>();
    // The cancel flag is shared with the link's thread, which reads it while walking the address
    // space.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // The status of the walk is not used; only the list it found is.
    Link->Browse(cancel, [answer](quint64, const QStringList &AFound, UA_StatusCode) {
        answer->Done = true;
        answer->List = AFound;
    });
    const std::shared_ptr<bool> alive = Alive;
    const bool waited = OPCWaitFor(QStringLiteral("Обзор OPC UA"), [answer] { return answer->Done; });
    if (!*alive) return false;
    if (!waited) {
        *cancel = true;   // the walk stops at its next node; what it found is not used
        LastError = QStringLiteral("Обзор отменён.");
        Log(LastError, LvInfo);
        return false;
    }
    AList = answer->List;
    Log(FormatC("Обзор OPC UA: найдено переменных — %d", int(AList.size())), LvInfo);
    // An empty result is reported as false even when the walk itself ended normally.
    return !AList.isEmpty();
}

bool TOPCUAClient::SetTags(const QStringList &AList, QString &AError)
{
    AError.clear();
    Tags.clear();
    QStringList refused;
    for (const QString &entry : AList) {
        // Blank entries are dropped silently; other entries that do not parse are collected for
        // AError.
        if (TrimCtl(entry).isEmpty()) continue;
        TNodeIdText parsed;
        if (ParseNodeIdText(entry, parsed))
            Tags.append(entry);
        else
            refused.append(entry);
    }
    // Nodes the link leaves out are warned about again under the new set of tags.
    UndecodableLogged.clear();
    if (State == osConnected) RebuildNodeIds();
    if (!refused.isEmpty())
        AError = FormatC("Не распознаны как NodeId (%d): ", int(refused.size())) +
                 refused.join(QStringLiteral("; "));
    // True when at least one entry was accepted, even if others were refused and named in AError.
    return !Tags.isEmpty();
}
