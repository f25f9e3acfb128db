// The program's end during an outage, as a process of its own: connects to the endpoint of its
// first argument, says "READY", waits for the parent's "go" (the parent makes the link hang
// meanwhile), then does what its second argument names and ends as the program's main does.
//   read     a poll under way
//   close    the session close under way ("Отключить")
//   connect  a connect under way, cancelled (the connect starts after "go")
//   idle     nothing under way
// It prints "CLOSED <ms>" with the time the client's destruction took. A library call still
// under way when the process runs its exit handlers is reported as "LIBRARY CALL AT EXIT" with
// the exit code 3.
#include "opc/uOPCUAClient.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

std::atomic<int> InLibrary{0};
OPCUA::TUA_Client_connect LibConnect = nullptr;
OPCUA::TUA_Client_disconnect LibDisconnect = nullptr;
OPCUA::TUA_Client_Service LibService = nullptr;
OPCUA::TUA_Client_run_iterate LibIterate = nullptr;

struct TInLibrary {
    TInLibrary() { ++InLibrary; }
    ~TInLibrary() { --InLibrary; }
};

UA_StatusCode Connect(UA_Client *AClient, const char *AUrl)
{
    TInLibrary in;
    return LibConnect(AClient, AUrl);
}
UA_StatusCode Disconnect(UA_Client *AClient)
{
    TInLibrary in;
    return LibDisconnect(AClient);
}
void Service(UA_Client *AClient, const void *ARequest, const UA_DataType *ARequestType, void *AResponse,
             const UA_DataType *AResponseType)
{
    TInLibrary in;
    LibService(AClient, ARequest, ARequestType, AResponse, AResponseType);
}
UA_StatusCode Iterate(UA_Client *AClient, UA_UInt32 ATimeout)
{
    TInLibrary in;
    return LibIterate(AClient, ATimeout);
}

void CheckAtExit()
{
    if (InLibrary > 0) {
        static const char text[] = "LIBRARY CALL AT EXIT\n";
        (void)!::write(2, text, sizeof(text) - 1);
        ::_exit(3);
    }
}

void Say(const std::string &AText)
{
    std::cout << AText << std::endl;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 3) return 2;
    const QString endpoint = QString::fromUtf8(argv[1]);
    const std::string scenario = argv[2];
    std::atexit(CheckAtExit);
    try {
        LoadOpen62541();
    } catch (...) {
        return 2;
    }
    // Watched from here on; no link thread runs yet.
    LibConnect = OPCUA::UA_Client_connect;
    LibDisconnect = OPCUA::UA_Client_disconnect;
    LibService = OPCUA::UA_Client_Service;
    LibIterate = OPCUA::UA_Client_run_iterate;
    OPCUA::UA_Client_connect = Connect;
    OPCUA::UA_Client_disconnect = Disconnect;
    OPCUA::UA_Client_Service = Service;
    OPCUA::UA_Client_run_iterate = Iterate;

    TOPCConnectionParams params;
    params.Protocol = protoUA;
    params.Host = endpoint;
    auto client = std::make_unique<TOPCUAClient>();
    QString error;
    client->SetTags({"ns=1;s=Loop1.KP"}, error);
    if (scenario != "connect" && !client->Connect(params)) {
        Say("CONNECT FAILED " + client->LastError.toStdString());
        return 2;
    }
    Say("READY");
    std::string word;
    if (!std::getline(std::cin, word) || word != "go") return 2;
    if (scenario == "read") {
        client->Poll();
    } else if (scenario == "close") {
        client->Disconnect();
    } else if (scenario == "connect") {
        // The user cancels the connect's wait.
        SetOPCWaitHook([](const QString &, const std::function<bool()> &) {
            QThread::msleep(300);
            return false;
        });
        client->Connect(params);
    }
    QThread::msleep(300);   // the link's thread is inside the library now
    QElapsedTimer t;
    t.start();
    client.reset();
    Say("CLOSED " + std::to_string(t.elapsed()));
    return FinishOPCUALinks(0);
}
