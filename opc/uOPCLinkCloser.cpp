// The closer of sessions a link left behind, and their hand-over to it and back to a connect on the same endpoint.
#include "opc/uOPCLinkCloser.h"
#include "opc/uOPCLinkConnect.h"
#include "opc/uOPCLinkSession.h"
#include "opc/uOPCLinkWorker.h"
#include <algorithm>

namespace {

// A session left behind is tried this long at most: the library asks servers to keep an
// abandoned session 20 minutes, after which it is gone anyway.
constexpr qint64 LeftSessionKeepMs = 20 * 60 * 1000;

// One attempt to close a session left behind: the same client activates it on a new channel and
// closes it. True when it is over: closed, or the server no longer knows it.
bool CloseLeftSession(UA_Client *AClient, const TOPCUALink::TLogin &ALogin)
{
    if (ConnectClient(AClient, ALogin) == UA_STATUSCODE_GOOD) {
        OPCUA::UA_Client_disconnect(AClient);
        return true;
    }
    return !KeepSessionOnly(AClient);
}

} // namespace

void RunCloser(const std::shared_ptr<TOPCUALinkCore> &ACore)
{
    TOPCUALinkCore &core = *ACore;
    std::unique_lock<std::mutex> lock(core.M);
    while (!core.Quit) {
        const auto next = std::min_element(core.Left.begin(), core.Left.end(),
                                           [](const auto &a, const auto &b) { return a.DueMs < b.DueMs; });
        if (next == core.Left.end()) {
            core.CV.wait(lock);
            continue;
        }
        const qint64 now = LinkNowMs();
        if (next->DueMs > now) {
            core.CV.wait_for(lock, std::chrono::milliseconds(next->DueMs - now));
            continue;
        }
        TOPCUALinkCore::TLeftSession left = *next;
        core.Left.erase(next);
        core.Closing = true;
        core.ClosingLogin = left.Login;
        lock.unlock();
        bool over = true;
        try {
            over = CloseLeftSession(left.Client, left.Login);
        } catch (...) {
        }
        if (over || LinkNowMs() >= left.UntilMs) {
            OPCUA::UA_Client_delete(left.Client);
            left.Client = nullptr;
        }
        left.DueMs = LinkNowMs() + TOPCUALink::ReconnectIntervalMs;
        lock.lock();
        if (left.Client != nullptr) core.Left.push_back(left);
        core.Closing = false;
        core.CV.notify_all();
    }
    std::vector<TOPCUALinkCore::TLeftSession> left;
    left.swap(core.Left);
    lock.unlock();
    for (const auto &l : left) OPCUA::UA_Client_delete(l.Client);
    lock.lock();
    core.CloserEnded = true;
    core.CV.notify_all();
}

void TLinkWorker::Leave(UA_Client *AClient, const TOPCUALink::TLogin &ALogin)
{
    const qint64 now = LinkNowMs();
    std::unique_lock<std::mutex> lock(Core->M);
    if (Core->Quit) {   // the closer ends too: nothing would delete it
        lock.unlock();
        OPCUA::UA_Client_delete(AClient);
        return;
    }
    Core->Left.push_back({AClient, ALogin, now + TOPCUALink::ReconnectIntervalMs, now + LeftSessionKeepMs});
    if (!Core->CloserStarted) {
        Core->CloserStarted = true;
        auto entry = std::make_unique<TLinkThread>();
        entry->Core = Core;
        entry->EndedFlag = &TOPCUALinkCore::CloserEnded;
        std::shared_ptr<TOPCUALinkCore> core = Core;
        entry->Thread = std::thread([core] { RunCloser(core); });
        RegisterLinkThread(std::move(entry));
    }
    Core->CV.notify_all();
}

UA_Client *TLinkWorker::TakeUpLeft(const TOPCUALink::TLogin &ALogin)
{
    std::unique_lock<std::mutex> lock(Core->M);
    Core->CV.wait(lock, [&] { return Core->Quit || !Core->Closing || !SameLogin(Core->ClosingLogin, ALogin); });
    for (auto it = Core->Left.begin(); it != Core->Left.end(); ++it)
        if (SameLogin(it->Login, ALogin)) {
            UA_Client *client = it->Client;
            Core->Left.erase(it);
            return client;
        }
    return nullptr;
}
