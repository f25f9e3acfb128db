#pragma once
// The OPC DA client of this platform (a placeholder: COM/DCOM is not available here)
// and the one live client object of the process.
#include "opc/uOPCTypesCommon.h"
#include <memory>

class TOPCDirectClient : public TOPCClientBase {
public:
    bool Connect(const TOPCConnectionParams &AParams) override;
    void Disconnect() override;
    void Poll() override;
    void AddTag(const QString &AItemID) override;
    void RemoveTag(const QString &AItemID) override;
    bool Browse(QStringList &AList) override;
    bool SetTags(const QStringList &AList, QString &AError) override;
};

// The live client; readers always find a live object or none.
extern TOPCClientBase *OPCClient;

// Stores the new client in OPCClient before the old one is freed.
void ReplaceOPCClient(TOPCClientBase *ANewClient);
