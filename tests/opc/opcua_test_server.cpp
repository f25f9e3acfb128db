/*
 * Runs the node test server as a child process on a loopback port and waits until it says it is
 * ready. FreeTcpPort lets the kernel pick a port, and Launch starts node with that port. Launch
 * then polls the temporary output file until it finds "READY <port>", the process exits, or 90 s
 * pass. When the output shows EADDRINUSE, Start tries again on a new port, up to three times.
 * Restart keeps the same port and retries every 500 ms for up to 30 s. The Pki directory is
 * created once and reused by every launch.
 */
#include "opcua_test_server.h"
#include <QDeadlineTimer>
#include <QThread>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Returns 0 on failure. The port is released on close, so another process can take it before node
// binds; Launch reports that case as lnPortTaken.
int FreeTcpPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof(a);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

TOPCUATestServer::~TOPCUATestServer() { Stop(); }

TOPCUATestServer::TLaunch TOPCUATestServer::Launch(int APort, const QStringList &AExtraArgs, QString &AError)
{
    // Any earlier process is stopped before its output file is replaced.
    Stop();
    // The output goes to a file: a full pipe would block the server.
    Output = std::make_unique<QTemporaryFile>();
    if (!Output->open()) {
        AError = "cannot create the server's output file";
        return lnFailed;
    }
    if (!Pki) Pki = std::make_unique<QTemporaryDir>();
    QStringList args{"server.js", "--port", QString::number(APort)};
    // A caller that passes its own --pki overrides the kept directory.
    if (!AExtraArgs.contains("--pki") && Pki->isValid()) args << "--pki" << Pki->path();
    Proc = std::make_unique<QProcess>();
    Proc->setWorkingDirectory(MOVRIX_OPCUA_SERVER_DIR);
    // Stdout truncates and stderr appends to the same file, so both streams end up in one readable
    // log.
    Proc->setStandardOutputFile(Output->fileName(), QIODevice::Truncate);
    Proc->setStandardErrorFile(Output->fileName(), QIODevice::Append);
    Proc->start(MOVRIX_NODE_EXECUTABLE, args + AExtraArgs);
    if (!Proc->waitForStarted(10000)) {
        AError = "node did not start: " + Proc->errorString();
        return lnFailed;
    }
    QDeadlineTimer deadline(90000);
    // The ready line carries the port, so output from a server on another port never matches, e.g.
    // APort 48123 needs "READY 48123".
    const QByteArray ready = "READY " + QByteArray::number(APort);
    while (!deadline.hasExpired()) {
        // Reopened on each turn to reread the whole file as it grows.
        QFile f(Output->fileName());
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(ready)) return lnReady;
        if (Proc->state() == QProcess::NotRunning) break;
        QThread::msleep(50);
    }
    QFile f(Output->fileName());
    f.open(QIODevice::ReadOnly);
    const QByteArray out = f.readAll();
    Stop();
    // Only the last 4000 bytes of output are kept in the error.
    AError = "the test server did not get ready:\n" + QString::fromUtf8(out.right(4000));
    return out.contains("EADDRINUSE") ? lnPortTaken : lnFailed;
}

bool TOPCUATestServer::Start(QString &AError, const QStringList &AExtraArgs)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        Port = FreeTcpPort();
        const TLaunch result = Launch(Port, AExtraArgs, AError);
        // Only lnPortTaken leads to another port; lnFailed ends the attempts at once.
        if (result != lnPortTaken) return result == lnReady;   // else another port
    }
    return false;
}

bool TOPCUATestServer::Restart(QString &AError, const QStringList &AExtraArgs)
{
    // A Port of 0 means no start has happened yet, so there is no port to come back to.
    if (Port <= 0) return Start(AError, AExtraArgs);
    QDeadlineTimer deadline(30000);
    for (;;) {
        const TLaunch result = Launch(Port, AExtraArgs, AError);
        if (result != lnPortTaken) return result == lnReady;
        if (deadline.hasExpired()) return false;
        QThread::msleep(500);
    }
}

void TOPCUATestServer::Stop()
{
    if (!Proc) return;
    if (Proc->state() != QProcess::NotRunning) {
        // A process stopped by Pause could not notice its closed input or act on terminate, so it
        // is continued first.
        Resume();
        Proc->closeWriteChannel();   // the server ends when its input closes
        if (!Proc->waitForFinished(5000)) {
            Proc->terminate();
            if (!Proc->waitForFinished(3000)) {
                Proc->kill();
                Proc->waitForFinished(3000);
            }
        }
    }
    Proc.reset();
}

void TOPCUATestServer::Pause()
{
    // Does nothing before the process has a pid.
    if (Proc && Proc->processId() > 0) ::kill(pid_t(Proc->processId()), SIGSTOP);
}

void TOPCUATestServer::Resume()
{
    if (Proc && Proc->processId() > 0) ::kill(pid_t(Proc->processId()), SIGCONT);
}

qint64 TOPCUATestServer::ProcessId() const { return Proc ? Proc->processId() : 0; }

bool TOPCUATestServer::Running() const { return Proc && Proc->state() == QProcess::Running; }

QString TOPCUATestServer::Endpoint() const { return QString("opc.tcp://127.0.0.1:%1").arg(Port); }

QString TOPCUATestServer::OutputText() const
{
    if (!Output) return QString();
    QFile f(Output->fileName());
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll());
}
