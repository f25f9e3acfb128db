#pragma once
// Starts the node-opcua test server of tests/opcua_server on a free port of 127.0.0.1
// and stops it again; the server also stops by itself when this process goes away.
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <memory>

class TOPCUATestServer {
public:
    ~TOPCUATestServer();
    // Waits for the server's ready line; false with the server's output in AError.
    bool Start(QString &AError, const QStringList &AExtraArgs = {});
    // Starts it again on the port of the last start (a server that went away comes back where
    // it was), waiting while the port is still taken.
    bool Restart(QString &AError, const QStringList &AExtraArgs = {});
    void Stop();
    void Pause();    // the process stops answering (SIGSTOP)
    void Resume();
    bool Running() const;
    qint64 ProcessId() const;   // 0 when not running
    QString Endpoint() const;
    QString OutputText() const;   // what the server printed so far
    int Port = 0;

private:
    enum TLaunch { lnReady, lnPortTaken, lnFailed };
    TLaunch Launch(int APort, const QStringList &AExtraArgs, QString &AError);
    std::unique_ptr<QProcess> Proc;
    std::unique_ptr<QTemporaryFile> Output;
    // The server's certificates, kept across restarts (a killed server cannot remove its own).
    std::unique_ptr<QTemporaryDir> Pki;
};

int FreeTcpPort();
