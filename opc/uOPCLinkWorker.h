#pragma once
// The link's thread: its state and its steps. The steps live in the units of their concern
// (connect, channel and session keeping, the closer, the reads of a poll); the loop in
// uOPCLinkWorker.cpp.
#include "opc/uOPCLinkCore.h"
#include "opc/uOPCNodeSearch.h"
#include "opc/uOPCUALink.h"
#include <QStringList>
#include <QVector>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

struct TClientHold;
struct TLinkPoll;

struct TLinkWorker {
    std::shared_ptr<TOPCUALinkCore> Core;
    TOPCUALink *Link;   // touched only in calls posted back to the receiver's thread
    UA_Client *Client = nullptr;
    TOPCUALink::TLogin Login;
    quint64 Gen = 0;
    QVector<TOPCUALink::TNode> Nodes;
    std::vector<UA_NodeId> Ids;   // library copies of the polled Nodes
    std::vector<int> IdNode;      // the index in Nodes of each of Ids
    bool IdsValid = false;
    // Nodes whose answer the library cannot decode: left out of the poll, and read again alone
    // now and then.
    TOPCNodeSearch Found;
    bool RefusalReported = false;   // a refused session was told; until a connect succeeds
    bool AutoReconnect = false;
    bool Lost = false;
    UA_StatusCode LostStatus = UA_STATUSCODE_GOOD;   // what ended the link while Lost
    qint64 LastAttemptMs = 0;      // start of the last connect or reconnect attempt
    qint64 NextAttemptMs = 0;
    qint64 NextHousekeepingMs = 0;
    qint64 LastRequestMs = 0;      // when the last request of the live link ended
    size_t MaxPerRead = 0;   // 0: all nodes in one request; set when a server refuses that many
    quint64 Reopens = 0;     // channels opened again inside a Read

    // ---- connect (uOPCLinkConnect.cpp) ----
    void DoConnect(quint64 AGen, TClientHold &AHold, const TOPCUALink::TLogin &ALogin,
                   const std::function<void(quint64, UA_StatusCode)> &ADone);

    // ---- channel and session keeping (uOPCLinkSession.cpp) ----
    // Gives the client up: a live session is closed at once; one whose channel is gone goes to
    // the closer (or to the next connect to the same endpoint), unless the thread is ending.
    void Release(bool AEnding = false);
    void Drop(UA_Client *AClient, const TOPCUALink::TLogin &ALogin, bool AEnding);
    void Delete();
    static bool SessionUnknown(UA_StatusCode AStatus);
    // After a failed call or attempt: the client stays while the server may still know its
    // session, so that one session of the program is all the server sees.
    void KeepOrRelease(UA_StatusCode AStatus);
    qint64 TimeoutMs() const;
    // True when the library says the session is gone, with the status to report.
    bool SessionGone(UA_StatusCode &AStatus) const;
    // The earliest an attempt may start: the interval after the start of the last one.
    qint64 AttemptDue() const;
    // The link broke with AStatus: attempts to get it back follow while asked for, with the
    // same library client while its session may live on.
    void Broken(UA_StatusCode AStatus);
    // Reads the server's clock: good while the server serves the session, else the status
    // that ends the link.
    UA_StatusCode Probe();
    // Housekeeping of a live link, and a Read of the server's clock when it has been silent
    // too long.
    void Housekeep(qint64 ANowMs);
    // One attempt to get a lost link back.
    void TryRestore(qint64 ANowMs);

    // ---- the closer of sessions left behind (uOPCLinkCloser.cpp) ----
    // Hands a session the server may still know to the closer's thread.
    void Leave(UA_Client *AClient, const TOPCUALink::TLogin &ALogin);
    // The session left behind on ALogin's endpoint, taken back from the closer (which ends an
    // attempt on that endpoint first: it either closes the session or gives it back); null when
    // there is none.
    UA_Client *TakeUpLeft(const TOPCUALink::TLogin &ALogin);

    // ---- the reads of a poll (uOPCLinkPoll.cpp) ----
    void ClearIds();
    void BuildIds();
    void DoRead(const std::function<void(quint64, const TOPCUAReadResult &)> &ADone);
    void Fail(TLinkPoll &APoll, size_t AAt, UA_StatusCode AStatus, const QString &AType = QString());
    // Reads Ids [AFrom, AFrom + ACount) in one request; what it brought goes into APoll.
    TReadPart ReadPart(TLinkPoll &APoll, size_t AFrom, size_t ACount);
    // Reads node ANode alone, outside any poll; AStatus is the status of a failed request.
    TReadPart ReadAlone(int ANode, UA_StatusCode &AStatus);
    // After a poll's answer: a node left out that is due is read again alone; one that
    // answers is back in the next poll.
    void Recheck();
    bool GivenUp() const;
    // Waits (on this thread) until an attempt is due; false when the link is given up or the
    // thread asked to end meanwhile.
    bool AttemptAllowed();
    // Opens the channel again with the same client (its session is activated again) and reads
    // the server's clock; it counts as an attempt to get the link back.
    UA_StatusCode Reopen();
    void ReadInto(TOPCUAReadResult &AResult);

    // ---- the thread (uOPCLinkWorker.cpp) ----
    void DoBrowse(const std::shared_ptr<std::atomic<bool>> &ACancel,
                  const std::function<void(quint64, const QStringList &, UA_StatusCode)> &ADone);
    void PostLinkLost(UA_StatusCode AStatus);
    void PostLinkEvent(std::function<void(quint64, UA_StatusCode)> TOPCUALink::*AEvent, UA_StatusCode AStatus);
    // What the thread does while no job waits: housekeeping of a live link, or the next
    // attempt to get a lost one back.
    void Idle();
    // When Idle has something to do next.
    TLinkClock::time_point NextWake() const;
    void Run();
};
