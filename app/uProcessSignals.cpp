/*
 * Routes termination signals through a self-pipe. The handler writes one byte to a nonblocking
 * pipe, and a socket notifier on the read end drains it in the event loop, then calls the given
 * callback. CatchTerminationSignals must run before OnTerminationSignal, which does nothing while
 * the pipe is unset. SIGXFSZ is set to ignored separately.
 */
#include "app/uProcessSignals.h"

#include <QObject>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

void IgnoreFileSizeSignal()
{
#ifdef SIGXFSZ
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGXFSZ, &action, nullptr);
#endif
}

namespace {

int SignalPipe[2] = {-1, -1};

void WriteSignalByte(int)
{
    // Only what is safe in a handler: one write, errno left as it was. A full pipe already
    // holds a byte that ends the program.
    const int saved = errno;
    const char byte = 1;
    (void)!::write(SignalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void CatchTerminationSignals()
{
    // Repeated calls keep the first pipe and its handlers.
    if (SignalPipe[0] >= 0) return;
    if (::pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        SignalPipe[0] = SignalPipe[1] = -1;
        return;
    }
    struct sigaction action {};
    action.sa_handler = WriteSignalByte;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
}

void OnTerminationSignal(QObject *AContext, std::function<void()> AOnSignal)
{
    if (SignalPipe[0] < 0 || AContext == nullptr) return;
    auto *notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, AContext);
    QObject::connect(notifier, &QSocketNotifier::activated, AContext, [handler = std::move(AOnSignal)] {
        char bytes[64];
        bool caught = false;
        while (::read(SignalPipe[0], bytes, sizeof(bytes)) > 0) caught = true;
        if (caught && handler) handler();
    });
}
