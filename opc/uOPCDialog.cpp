/*
 * Holds the process-wide OPC client pointer and a DA client that on this platform only reports
 * that COM is unavailable. Connect stores the params and fails with a logged error, Browse and
 * SetTags fail with a message, and tag additions and removals still reach the base class's list.
 */
#include "opc/uOPCDialog.h"

TOPCClientBase *OPCClient = nullptr;

void ReplaceOPCClient(TOPCClientBase *ANewClient)
{
    // The global is switched before the delete, so it never points to a freed client; passing the
    // current client again deletes nothing.
    TOPCClientBase *old = OPCClient;
    OPCClient = ANewClient;
    if (old != ANewClient) delete old;
}

bool TOPCDirectClient::Connect(const TOPCConnectionParams &AParams)
{
    Params = AParams;
    LastError = QStringLiteral("OPC DA (COM) недоступен на этой платформе — здесь доступен только OPC UA.");
    SetState(osError);
    Log(LastError, QStringLiteral("ERROR"));
    return false;
}

void TOPCDirectClient::Disconnect() { SetState(osDisconnected); }

void TOPCDirectClient::Poll() {}

void TOPCDirectClient::AddTag(const QString &AItemID) { AddTagToList(AItemID); }

void TOPCDirectClient::RemoveTag(const QString &AItemID) { RemoveTagFromList(AItemID); }

bool TOPCDirectClient::Browse(QStringList &AList)
{
    AList.clear();
    Log(QStringLiteral("Просмотр тегов OPC DA недоступен: COM/DCOM не поддерживается на этой платформе."),
        QStringLiteral("WARNING"));
    return false;
}

bool TOPCDirectClient::SetTags(const QStringList &, QString &AError)
{
    AError = QStringLiteral("OPC DA (COM) недоступен на этой платформе.");
    return false;
}
