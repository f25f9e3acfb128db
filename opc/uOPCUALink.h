#pragma once
// The open62541 client on a thread of its own. Every library call that may wait on the
// network (connect, the poll's Read, browse, housekeeping, the session close) runs there, so
// the window never waits for a server; each answer comes back as a call queued to the thread
// that made the link. The link alone owns its library client.
#include "opc/OPCUA.h"
#include "opc/uOPCBrowseWalk.h"
#include "opc/uOPCTypesCommon.h"
#include <QStringList>
#include <QVector>
#include <atomic>
#include <functional>
#include <memory>

class QObject;
struct TOPCUALinkCore;

// The syntax of an item id as a node id, without building library structures.
struct TNodeIdText {
    uint16_t Namespace = 0;
    bool IsString = false;
    uint32_t Numeric = 0;
    QString Text;   // string identifier, unchanged
};

// What one poll's Read brought.
struct TOPCUAReadResult {
    // Nodes that gave a number, in polled order, all of one time: that of the first good answer
    // (a poll read partly before a cut and partly after it is read again whole).
    TOPCTagArray Values;
    // Not good: the link is lost (the status that ended it); the values are then empty.
    UA_StatusCode LinkStatus = 0;
    // Not good: a part of the Read failed without ending the link (the first such status);
    // its nodes are missing from the values.
    UA_StatusCode PartStatus = 0;
    // Nodes that gave no number, in polled order, each with its own status (or a part's).
    TOPCItemFailures Failed;
    // The channel closed during the Read and was opened again: the poll spans an outage,
    // however short.
    bool Reopened = false;
};

class TOPCUALink {
public:
    struct TLogin {
        QString Endpoint;
        QString User;       // trimmed; empty: anonymous
        QString Password;
    };
    struct TNode {
        TNodeIdText Id;
        QString ItemID;     // as polled
    };

    // Housekeeping (the channel renewal the library does only inside calls) runs this often
    // while the link is idle; it must stay well under a quarter of a token's lifetime.
    static constexpr int HousekeepingIntervalMs = 500;
    // The session timeout asked of the server: a session the program could not close (the
    // process killed, a power cut) holds a place on a server that takes few sessions this long.
    // A server that has forgotten the session of a lost link gets a new one.
    static constexpr int SessionTimeoutMs = 3 * 60 * 1000;
    // A link that sent no request for this long reads the server's clock: servers drop a
    // channel or session that stays silent (node-opcua's channel after 3 min, others sooner).
    static constexpr int KeepAliveIntervalMs = 5000;
    static_assert(KeepAliveIntervalMs * 10 <= SessionTimeoutMs);
    // An attempt to get a lost link back starts at least this long after the start of the
    // previous attempt or connect; one lasting longer is followed by the next at once. It
    // counts only once the server also answers a Read.
    static constexpr int ReconnectIntervalMs = 3000;

    // Answers run on the thread that makes the link, and never after the link is gone.
    TOPCUALink();
    // Asks the thread to close the session and end, waiting 200 ms at most; a thread still
    // inside the library then goes on and FinishOPCUALinks waits for it.
    ~TOPCUALink();
    TOPCUALink(const TOPCUALink &) = delete;
    TOPCUALink &operator=(const TOPCUALink &) = delete;

    // Each connect begins a new generation; answers and link events of an older one mean
    // nothing to the caller any more. Abandon() begins one without connecting.
    quint64 Abandon();
    // Connects AClient (made and configured by the caller; the link owns it from here on).
    // ADone gets the generation it was made for and the status (0 on success). A session the
    // link left behind on the same endpoint (and login) is activated again instead of a new one.
    // A link lost in any way (a timeout, a reset, a closed channel) is restored on its session;
    // a new one is made only when the server no longer knows it. A session left behind (a
    // disconnect or a connect during an outage) is closed by a thread of the link's own as soon
    // as the server answers, tried every ReconnectIntervalMs.
    quint64 Connect(const TLogin &ALogin, UA_Client *AClient, std::function<void(quint64, UA_StatusCode)> ADone);
    void Disconnect();
    // The nodes every following Read asks for (again all of them); the same nodes again change
    // nothing.
    void SetNodes(const QVector<TNode> &ANodes);
    // One Read request for all the nodes; a server that refuses that many gets them in parts,
    // one request after the other, each of which may wait the library's timeout. A Read on a
    // link the thread knows is lost answers with that loss. A Read whose answer the library
    // cannot decode (it closes the channel) is read again in halves, the channel opened again
    // with the same client, down to the node that gives it; that node is left out of the
    // following Reads (named in Failed with BadDecodingError). A one-node request is read once
    // more on the channel opened again before its node is judged: it may have met a cut. A node
    // left out is read again alone after the answer of the poll that judged it, of the first
    // polls after each restore of the link and every TOPCNodeSearch::RecheckIntervalMs, one per
    // poll at most; one that answers is back in the poll. SetNodes or a connect forgets them.
    void Read(std::function<void(quint64, const TOPCUAReadResult &)> ADone);
    // The variables below the Objects folder; ACancel stops the walk between two nodes.
    void Browse(std::shared_ptr<std::atomic<bool>> ACancel,
                std::function<void(quint64, const QStringList &, UA_StatusCode)> ADone);
    // While on, a lost link is tried again by the thread itself.
    void SetAutoReconnect(bool AOn);
    // The link broke outside a Read (housekeeping found it): the status that ended it.
    std::function<void(quint64, UA_StatusCode)> OnLinkLost;
    // A lost link came back.
    std::function<void(quint64)> OnRestored;
    // An attempt to get a lost link back found the server refusing a session (too many): once
    // until a connect succeeds.
    std::function<void(quint64, UA_StatusCode)> OnSessionRefused;
    // A connect with a user name failed because the server takes it only encrypted (its
    // endpoints say so), which this client cannot do: before the connect's answer.
    std::function<void(quint64, UA_StatusCode)> OnUserNameOnlyEncrypted;

    quint64 Generation() const;

private:
    std::unique_ptr<QObject> Receiver;
    std::shared_ptr<TOPCUALinkCore> Core;
};

// For the end of main, after the links are gone: waits until every link thread has ended (the
// library's timeout at most) and returns AExitCode; when one is still inside the library then,
// ends the process with AExitCode at once, before static destruction can pull anything from
// under it.
int FinishOPCUALinks(int AExitCode);
// The bound of that wait.
inline constexpr int OPCUALinkExitWaitMs = 5000;

// The status to report for a failed service call that lasted AElapsedMs under a library
// timeout of ATimeoutMs: the 1.3 library closes the channel of a call whose answer did not
// come in time and calls it BadConnectionClosed, though the peer only stopped answering.
UA_StatusCode LinkFailureStatus(UA_StatusCode AStatus, qint64 AElapsedMs, qint64 ATimeoutMs);
// Statuses of a whole Read that end the link (lost channel or session, timeout).
bool EndsTheLink(UA_StatusCode AStatus);
// Statuses that only a lost channel or session gives.
bool IsChannelStatus(UA_StatusCode AStatus);
// A number of the value's data type kind, or false (text, date-time, structures ...).
bool VariantNumber(const UA_Variant &AVariant, double &AValue);
