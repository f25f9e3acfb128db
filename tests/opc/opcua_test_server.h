#pragma once
// Starts the node-opcua test server of tests/opcua_server on a free port of 127.0.0.1
// and stops it again; the server also stops by itself when this process goes away.
#include <QProcess>
#include <QStringList>
#include <QTemporaryFile>
#include <memory>

class TOPCUATestServer {
public:
    ~TOPCUATestServer();
    // Waits for the server's ready line; false with the server's output in AError.
    bool Start(QString &AError, const QStringList &AExtraArgs = {});
    void Stop();
    void Pause();    // the process stops answering (SIGSTOP)
    void Resume();
    bool Running() const;
    qint64 ProcessId() const;   // 0 when not running
    QString Endpoint() const;
    QString OutputText() const;   // what the server printed so far
    int Port = 0;

private:
    std::unique_ptr<QProcess> Proc;
    std::unique_ptr<QTemporaryFile> Output;
};

int FreeTcpPort();
