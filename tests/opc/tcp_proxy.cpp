/*
 * A loopback TCP relay for tests whose Start binds an ephemeral port and runs a single polling
 * thread. Each accepted client is paired with a new blocking-connected socket to the target port.
 * Every chunk read is stamped with a time fDelayMs in the future and is sent only when that time
 * has come. While fBlackHole is set, nothing is accepted, read or sent, but queued bytes are kept
 * and flow again once it is cleared. When either side of a pair closes or fails, both sockets are
 * closed.
 */
#include "tcp_proxy.h"
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <deque>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// A steady clock, so delivery times are not affected by changes to the wall clock.
int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void NonBlocking(int fd)
{
    // The single thread must never block, so recv and send return EAGAIN instead. TCP_NODELAY
    // keeps small messages from being held back on top of the configured delay.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

struct TChunk {
    // Milliseconds on the NowMs clock.
    int64_t At;   // when it may go on
    std::string Bytes;
};

struct TPipe {
    int Client = -1, Server = -1;
    std::deque<TChunk> ToServer, ToClient;
    bool Dead = false;
};

// Reads what AFrom has into AQueue, to go on after ADelay.
void Take(int AFrom, std::deque<TChunk> &AQueue, int ADelay, bool &ADead)
{
    char buf[65536];
    for (;;) {
        const ssize_t n = ::recv(AFrom, buf, sizeof(buf), 0);
        if (n > 0) {
            // Keeps reading until the socket is empty; each recv becomes its own chunk with its
            // own time.
            AQueue.push_back({NowMs() + ADelay, std::string(buf, size_t(n))});
            continue;
        }
        // A return of 0 means the peer closed. EAGAIN and EINTR just end this turn's reading.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) ADead = true;
        return;
    }
}

void Give(int ATo, std::deque<TChunk> &AQueue, bool &ADead)
{
    const int64_t now = NowMs();
    // Chunks leave in order, and only once their time has come, so a later chunk never overtakes
    // an earlier one.
    while (!AQueue.empty() && AQueue.front().At <= now) {
        std::string &b = AQueue.front().Bytes;
        const ssize_t n = ::send(ATo, b.data(), b.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ADead = true;
            return;
        }
        // After a partial send, the rest stays at the front to be sent next turn, which keeps byte
        // order.
        if (size_t(n) < b.size()) {
            b.erase(0, size_t(n));
            return;
        }
        AQueue.pop_front();
    }
}

} // namespace

TTcpProxy::~TTcpProxy()
{
    // The loop checks fQuit every turn and poll waits at most 5 ms, so the join returns quickly.
    fQuit = true;
    if (fThread.joinable()) fThread.join();
    if (fListen >= 0) ::close(fListen);
}

bool TTcpProxy::Start(int ATargetPort)
{
    fTarget = ATargetPort;
    fListen = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fListen < 0) return false;
    const int one = 1;
    setsockopt(fListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; the chosen port is read back into fPort.
    if (::bind(fListen, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || ::listen(fListen, 16) != 0) return false;
    socklen_t len = sizeof(a);
    getsockname(fListen, reinterpret_cast<sockaddr *>(&a), &len);
    fPort = ntohs(a.sin_port);
    NonBlocking(fListen);
    // The thread starts only after fPort is set.
    fThread = std::thread([this] { Run(); });
    return true;
}

void TTcpProxy::Run()
{
    std::vector<TPipe> pipes;
    while (!fQuit) {
        // Read once per turn so the poll set and the forwarding below agree on the mode.
        const bool hole = fBlackHole;
        std::vector<pollfd> fds;
        // With no events requested, poll just sleeps for 5 ms, which is what makes the black hole.
        fds.push_back({fListen, short(hole ? 0 : POLLIN), 0});
        for (const TPipe &p : pipes) {
            fds.push_back({p.Client, short(hole ? 0 : POLLIN), 0});
            fds.push_back({p.Server, short(hole ? 0 : POLLIN), 0});
        }
        ::poll(fds.data(), nfds_t(fds.size()), 5);
        if (!hole && (fds[0].revents & POLLIN)) {
            const int c = ::accept(fListen, nullptr, nullptr);
            if (c >= 0) {
                // Connects to the target in blocking mode; if the target refuses, the client is
                // closed at once.
                const int s = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                a.sin_port = htons(uint16_t(fTarget));
                if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0) {
                    NonBlocking(c);
                    NonBlocking(s);
                    pipes.push_back({c, s, {}, {}, false});
                } else {
                    ::close(c);
                    if (s >= 0) ::close(s);
                }
            }
        }
        const int delay = fDelayMs;
        for (size_t i = 0; i < pipes.size(); ++i) {
            TPipe &p = pipes[i];
            if (hole) continue;   // nothing moves, nothing is lost
            // A pipe made in this turn was not polled yet: only what it may send goes.
            if (2 + 2 * i < fds.size() && fds[1 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR)) Take(p.Client, p.ToServer, delay, p.Dead);
            if (2 + 2 * i < fds.size() && fds[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR)) Take(p.Server, p.ToClient, delay, p.Dead);
            // Runs even without events, so delayed chunks go out when their time comes.
            Give(p.Server, p.ToServer, p.Dead);
            Give(p.Client, p.ToClient, p.Dead);
        }
        for (auto it = pipes.begin(); it != pipes.end();) {
            if (it->Dead) {   // one side closed: so does the other
                ::close(it->Client);
                ::close(it->Server);
                it = pipes.erase(it);
            } else {
                ++it;
            }
        }
    }
    // On quit, the remaining pairs are closed and any queued bytes are dropped.
    for (TPipe &p : pipes) {
        ::close(p.Client);
        ::close(p.Server);
    }
}
