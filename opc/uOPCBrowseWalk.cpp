#include "opc/uOPCBrowseWalk.h"
#include "opc/uOPCUALink.h"
#include "model/uTextUtils.h"
#include <QByteArray>
#include <QHash>
#include <QSet>

namespace {

constexpr int MaxBrowseDepth = 6;
constexpr int MaxBrowseEntries = 5000;

// The identity of a node id for remembering where a browse has been.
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

// One walk of the address space from the Objects folder.
struct TBrowseWalk {
    UA_Client *Client;
    const std::atomic<bool> *Cancel;
    QStringList List;
    QHash<QByteArray, int> BrowsedAt;   // smallest depth each node's browse finished at
    QSet<QString> Listed;
    UA_StatusCode Failure = UA_STATUSCODE_GOOD;   // a status that ended the link

    void Node(const UA_NodeId &ANodeId, int ADepth)
    {
        if (ADepth > MaxBrowseDepth || List.size() >= MaxBrowseEntries || (Cancel && *Cancel) || Failure) return;
        // A node whose browse has finished at this depth or nearer the top has listed all there
        // is below it: without this a cross-linked address space is walked once per path. A node
        // still being browsed further up is walked again, or a cycle would list out of order.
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

        UA_BrowseResponse resp = BrowseService(Client, req);
        const UA_StatusCode result = resp.responseHeader.serviceResult;
        if (IsChannelStatus(result)) Failure = result;
        if (result == UA_STATUSCODE_GOOD && resp.results != nullptr) {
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
                                   QString::fromUtf8(reinterpret_cast<const char *>(target.identifier.string.data),
                                                     qsizetype(target.identifier.string.length));
                        else if (target.identifierType == UA_NODEIDTYPE_NUMERIC)
                            item = FormatC("ns=%d;i=%u", int(target.namespaceIndex),
                                           unsigned(target.identifier.numeric));
                        if (!item.isEmpty() && !Listed.contains(item)) {
                            Listed.insert(item);
                            List.append(item);
                        }
                    } else if (ref.nodeClass == UA_NODECLASS_OBJECT) {
                        if (List.size() < MaxBrowseEntries) Node(target, ADepth + 1);
                    }
                }
            }
        }
        ClearBrowseResponse(resp);
        const auto done = BrowsedAt.find(key);
        if (done == BrowsedAt.end()) BrowsedAt.insert(key, ADepth);
        else if (ADepth < done.value()) done.value() = ADepth;
    }
};

} // namespace

QStringList BrowseWalkFrom(UA_Client *AClient, const UA_NodeId &AStart, int ADepth, const std::atomic<bool> *ACancel,
                           UA_StatusCode *AFailure)
{
    TBrowseWalk walk{AClient, ACancel, {}, {}, {}};
    walk.Node(AStart, ADepth);
    if (AFailure) *AFailure = walk.Failure;
    return walk.List;
}
