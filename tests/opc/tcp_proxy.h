#pragma once
// A TCP relay between the client under test and the test server, on a thread of its own:
// it can delay every byte each way (a slow link) or hold everything, new connections
// included, as a pulled cable does (a black hole); what it held goes on once it lets go.
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

class TTcpProxy {
public:
    TTcpProxy() = default;
    ~TTcpProxy();
    TTcpProxy(const TTcpProxy &) = delete;
    TTcpProxy &operator=(const TTcpProxy &) = delete;

    // Listens on a free port of 127.0.0.1 and relays to ATargetPort there; false on failure.
    bool Start(int ATargetPort);
    int Port() const { return fPort; }
    void SetDelayMs(int AMs) { fDelayMs = AMs; }
    void SetBlackHole(bool AOn) { fBlackHole = AOn; }

private:
    void Run();
    int fListen = -1;
    int fPort = 0;
    int fTarget = 0;
    std::atomic<int> fDelayMs{0};
    std::atomic<bool> fBlackHole{false};
    std::atomic<bool> fQuit{false};
    std::thread fThread;
};
