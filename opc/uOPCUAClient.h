#pragma once
// The OPC UA client: connects through the run-time bound open62541 library, polls the
// Value attribute of every polled node and browses the address space for item ids.
#include "opc/OPCUA.h"
#include "opc/uOPCTypesCommon.h"
#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QVector>
#include <memory>

class QTimer;

// The syntax of an item id as a node id, without building library structures.
struct TNodeIdText {
    uint16_t Namespace = 0;
    bool IsString = false;
    uint32_t Numeric = 0;
    QString Text;   // string identifier, unchanged
};
bool ParseNodeIdText(const QString &AText, TNodeIdText &AResult);

// Endpoint text made from the connection settings.
QString EndpointUrlFor(const TOPCConnectionParams &AParams);

class TOPCUAClient : public TOPCClientBase {
public:
    TOPCUAClient();
    ~TOPCUAClient() override;

    bool Connect(const TOPCConnectionParams &AParams) override;
    void Disconnect() override;
    void Poll() override;
    void AddTag(const QString &AItemID) override;
    void RemoveTag(const QString &AItemID) override;
    void ClearTags() override;
    bool Browse(QStringList &AList) override;
    bool SetTags(const QStringList &AList, QString &AError) override;
    void SetAutoReconnect(bool AOn) override;

    void ClearNodeIds();
    // A string node id owns a library copy of its identifier: the library must be bound.
    bool ParseNodeId(const QString &AText, UA_NodeId &ANodeId);
    void RebuildNodeIds();
    QString EndpointUrl() const;
    bool ReadDouble(const UA_NodeId &ANodeId, double &AValue);
    TOPCTagArray ReadAll();
    void BrowseNode(const UA_NodeId &ANodeId, int ADepth, QStringList &AList);

    QVector<UA_NodeId> NodeIds;
    UA_Client *UAClient = nullptr;
    bool LibLoaded = false;

    // The library renews the secure channel only inside calls into it: between polls a GUI
    // timer lets it do so. The period must stay well under a quarter of the shortest token
    // lifetime a server grants.
    static constexpr int HousekeepingIntervalMs = 500;
    bool HousekeepingActive() const;
    // One housekeeping step (what the timer runs); does nothing inside another library call.
    void Housekeeping();

    // A lost link is tried again this long after the previous attempt ended; every attempt is
    // bounded by the library's own timeout, so the window is never held longer than one.
    static constexpr int ReconnectIntervalMs = 3000;
    bool ReconnectPending() const;
    // One attempt to get the lost link back with the same endpoint, login and polled items
    // (what the reconnect timer runs); never inside another library call.
    void Reconnect();

private:
    // A library client with the default configuration in UAClient; false with the reason.
    bool CreateLibraryClient(QString &AError);
    // Connects UAClient to the endpoint with the login of Params; deletes it on failure.
    UA_StatusCode ConnectLibraryClient();
    void ReleaseLibraryClient();
    void StartHousekeeping();
    void StopHousekeeping();
    void ReportLinkLoss(UA_StatusCode AStatus);
    // The link broke: reported once, the library client dropped, osLinkLost.
    void LinkLost(UA_StatusCode AStatus);
    // True when the library says the session is gone, with the status to report.
    bool SessionGone(UA_StatusCode &AStatus) const;
    void ScheduleReconnect(int AMs);
    std::unique_ptr<QTimer> HousekeepingTimer;
    std::unique_ptr<QTimer> ReconnectTimer;
    UA_StatusCode BrokenStatus = 0;     // the status with which ReadAll found the link broken
    int LibraryBusy = 0;                // calls into the library under way (poll, browse, housekeeping)
    UA_StatusCode LastReadStatus = 0;   // of the last ReadDouble's service call
    bool LinkLossLogged = false;        // the lost connection has been reported once
    QVector<int> NodeTagIndex;          // entry of Tags each node id was parsed from
    QHash<QByteArray, int> BrowsedAt;   // smallest depth each node's browse finished at (one Browse)
    QSet<QString> BrowseListed;         // item ids already in the Browse list
};

QString StatusCodeText(UA_StatusCode AStatus);
QString UAStringToText(size_t ALength, const UA_Byte *AData);
