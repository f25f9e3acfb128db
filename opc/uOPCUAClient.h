#pragma once
// The OPC UA client: connects through the run-time bound open62541 library, polls the
// Value attribute of every polled node and browses the address space for item ids. The
// library client lives on the link's thread (TOPCUALink): a poll is one Read request (in parts
// when the server takes fewer nodes per request) whose answer comes back as OnData later, and
// connect and browse wait with events running.
#include "opc/OPCUA.h"
#include "opc/uOPCTypesCommon.h"
#include "opc/uOPCUALink.h"
#include <QSet>
#include <QVector>
#include <memory>

bool ParseNodeIdText(const QString &AText, TNodeIdText &AResult);

// Endpoint text made from the connection settings.
QString EndpointUrlFor(const TOPCConnectionParams &AParams);
// Whether two endpoint texts name the same server: the host without regard to letter case or
// brackets (an IPv6 address in any of its forms; "localhost", 127.0.0.1 and ::1 alike), the port
// (4840 when none is given) and the path after it.
bool SameEndpoint(const QString &AOne, const QString &AOther);

class TOPCUAClient : public TOPCClientBase {
public:
    TOPCUAClient();
    ~TOPCUAClient() override;

    bool Connect(const TOPCConnectionParams &AParams) override;
    void Disconnect() override;
    // Sends the Read of all polled nodes unless the previous one is still unanswered.
    void Poll() override;
    bool PollPending() const override { return ReadPending; }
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

    QVector<UA_NodeId> NodeIds;
    bool LibLoaded = false;

    static constexpr int ReconnectIntervalMs = TOPCUALink::ReconnectIntervalMs;
    // The link is lost and attempts to get it back go on.
    bool Reconnecting() const { return State == osLinkLost && AutoReconnect; }

private:
    void ReadAnswered(quint64 AGeneration, const TOPCUAReadResult &AResult);
    void ReportLinkLoss(UA_StatusCode AStatus);
    // A poll whose part failed (AStatus not good) or that was read whole: each cause once, and
    // once when the poll is whole again.
    void ReportPartFailure(UA_StatusCode AStatus);
    // The link broke: reported once, osLinkLost.
    void LinkLost(UA_StatusCode AStatus);
    void Restored();
    void Abandon();
    std::unique_ptr<TOPCUALink> Link;
    std::shared_ptr<bool> Alive;     // false once this object is gone (for waits inside its calls)
    bool ReadPending = false;
    bool LinkLossLogged = false;     // the loss has been reported; until a Read succeeds again
    bool UserNameOnlyEncryptedSeen = false;   // the link found the last connect's login refused so
    bool RestoreLogged = false;      // the restored link has been reported; until a Read succeeds
    QVector<UA_StatusCode> PartFailuresLogged;   // since the last poll read whole
    // Nodes the link left out that were told, by this client or by the acquisition that runs;
    // until the next connect or SetTags.
    QSet<QString> UndecodableLogged;
    static constexpr UA_StatusCode UndecodableStatus = 0x80070000u;   // BadDecodingError
};

QString StatusCodeText(UA_StatusCode AStatus);
QString UAStringToText(size_t ALength, const UA_Byte *AData);
