#pragma once
// What every part of the program knows about OPC: settings, states, read values, events
// and the abstract client. The project model uses only the plain records of this header.
#include "model/uDateUtils.h"
#include <QString>
#include <QStringList>
#include <QVector>
#include <cstdint>
#include <functional>

enum TOPCProtocol { protoDA = 0, protoUA = 1 };
// osLinkLost: connected once, then the link broke; endpoint, login and polled items are kept,
// and while AutoReconnect is on the client connects again by itself.
enum TOPCState { osDisconnected = 0, osConnecting = 1, osConnected = 2, osError = 3, osLinkLost = 4 };

struct TOPCConnectionParams {
    TOPCProtocol Protocol = protoDA;
    QString Host = QStringLiteral("localhost");
    QString Server;
    int Port = 4840;
    int PollInterval = 1000;   // ms
    int Timeout = 10;          // s; stored, not applied
    QString User;
    QString Password;
};

struct TOPCTagValue {
    QString ItemID;
    double Value = 0;
    uint8_t Quality = 0;
    TDateTime Timestamp = 0;
};

using TOPCTagArray = QVector<TOPCTagValue>;

// A polled item that gave no value in a poll: its status (not Good, or Good when the value
// was read and is no number, TypeName then naming the value's type).
struct TOPCItemFailure {
    QString ItemID;
    uint32_t Status = 0;
    QString TypeName;
};
using TOPCItemFailures = QVector<TOPCItemFailure>;
using TOPCDataEvent = std::function<void(const TOPCTagArray &AValues)>;
using TOPCLogEvent = std::function<void(const QString &AMsg, const QString &ALevel)>;

class TOPCClientBase;
using TNotifyEvent = std::function<void(void *ASender)>;

class TOPCClientBase {
public:
    TOPCClientBase();
    virtual ~TOPCClientBase();
    TOPCClientBase(const TOPCClientBase &) = delete;
    TOPCClientBase &operator=(const TOPCClientBase &) = delete;

    virtual bool Connect(const TOPCConnectionParams &AParams) = 0;
    virtual void Disconnect() = 0;
    // May answer later (OnData on the GUI thread); PollPending is true until then.
    virtual void Poll() = 0;
    virtual bool PollPending() const { return false; }
    virtual void AddTag(const QString &AItemID) = 0;
    virtual void RemoveTag(const QString &AItemID) = 0;
    virtual void ClearTags();
    virtual int TagCount() const;
    virtual bool Browse(QStringList &AList) = 0;
    virtual bool SetTags(const QStringList &AList, QString &AError) = 0;
    // While on, a client whose link is lost tries to connect again by itself (acquisition
    // runs); off ends the attempts. A client that cannot reconnect only keeps the flag.
    virtual void SetAutoReconnect(bool AOn);

    void SetState(TOPCState AState);
    void Log(const QString &AMsg, const QString &ALevel);

    TOPCConnectionParams Params;
    TOPCState State = osDisconnected;
    QString LastError;
    QStringList Tags;
    TOPCDataEvent OnData;
    // Every poll answered without losing the link, before OnData: the items that gave no
    // value (empty when all of them did).
    std::function<void(const TOPCItemFailures &AFailed)> OnReadFailures;
    TNotifyEvent OnStateChange;
    TOPCLogEvent OnLog;
    bool AutoReconnect = false;
    // How often the link broke, a channel opened again within one poll included: a change
    // means the polls since span an outage.
    quint64 LinkBreaks = 0;

protected:
    // The base contract of AddTag/RemoveTag for the concrete clients.
    void AddTagToList(const QString &AItemID);
    void RemoveTagFromList(const QString &AItemID);
};

// Waits until ADone is true with the event loop running (an answer from a client's thread
// arrives as an event); false when the answer did not come: the user gave the wait up, or the
// application quit, which ends every event loop. The window puts a progress
// dialog with "Отмена" in place; without one the wait runs the event loop and drops the
// user's input meanwhile. Either way no input reaches the windows during the wait.
using TOPCWaitHook = std::function<bool(const QString &ATitle, const std::function<bool()> &ADone)>;
void SetOPCWaitHook(TOPCWaitHook AHook);
bool OPCWaitFor(const QString &ATitle, const std::function<bool()> &ADone);
