// The program's end while the OPC UA link's thread waits inside the library: a child process
// (opcua_exit_child) connects through a relay to the test server, the link is made to hang,
// and the child ends as the program's main does.
#include "opc/uOPCUALink.h"
#include "opcua_server_suite.h"
#include "tcp_proxy.h"
#include <QElapsedTimer>
#include <QProcess>
#include <gtest/gtest.h>
#include <ostream>

namespace {

enum TOutage { noOutage, serverHung, blackHole, serverStopped };

struct TExitCase {
    const char *Scenario;
    TOutage Outage;
    const char *Name;
};

void PrintTo(const TExitCase &ACase, std::ostream *AOut) { *AOut << ACase.Name; }

class OPCUAExit : public TOPCUAServerSuite<::testing::TestWithParam<TExitCase>> {
protected:
    void TearDown() override
    {
        // The next case finds the server as it was.
        Server->Resume();
        if (!Server->Running()) {
            QString err;
            EXPECT_TRUE(Server->Restart(err)) << err.toStdString();
        }
    }
};

// The child's first line that begins with APrefix, waited for up to AMs (the real library
// writes its own log lines to the same output).
QString WaitForLine(QProcess &AChild, const QString &APrefix, int AMs)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < AMs) {
        while (AChild.canReadLine()) {
            const QString line = QString::fromUtf8(AChild.readLine()).trimmed();
            if (line.startsWith(APrefix)) return line;
        }
        if (AChild.state() != QProcess::Running && !AChild.canReadLine()) {
            if (!AChild.waitForReadyRead(0)) break;
        }
        AChild.waitForReadyRead(100);
    }
    return QString();
}

TEST_P(OPCUAExit, EndsWithinTheLibraryTimeoutWithExitCodeZero)
{
    const TExitCase &k = GetParam();
    TTcpProxy proxy;
    ASSERT_TRUE(proxy.Start(Server->Port));
    auto makeOutage = [&] {
        switch (k.Outage) {
        case serverHung: Server->Pause(); break;
        case blackHole: proxy.SetBlackHole(true); break;
        case serverStopped: Server->Stop(); break;
        case noOutage: break;
        }
    };
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(MOVRIX_OPCUA_EXIT_CHILD,
                {QString("opc.tcp://127.0.0.1:%1").arg(proxy.Port()), QString::fromLatin1(k.Scenario)});
    ASSERT_TRUE(child.waitForStarted(10000));
    const QString ready = WaitForLine(child, "READY", 30000);
    ASSERT_EQ(ready, "READY") << child.readAllStandardError().toStdString();
    makeOutage();   // a connect case starts its connect into it
    QElapsedTimer t;
    t.start();
    child.write("go\n");
    child.waitForBytesWritten(1000);
    const QString closed = WaitForLine(child, "CLOSED ", 20000);
    ASSERT_TRUE(child.waitForFinished(20000));
    const qint64 took = t.elapsed();
    const QString err = QString::fromUtf8(child.readAllStandardError());
    ASSERT_TRUE(closed.startsWith("CLOSED ")) << closed.toStdString() << err.toStdString();
    // The window would be gone within a second: the client's end waits only a moment.
    EXPECT_LT(closed.mid(7).toInt(), 1000) << closed.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << err.toStdString();
    EXPECT_FALSE(err.contains("LIBRARY CALL AT EXIT"));
    // "go", 300 ms of the scenario and 300 ms inside the library, then the bounded wait.
    EXPECT_LT(took, 600 + OPCUALinkExitWaitMs + 2500) << k.Name;
    if (k.Outage == noOutage) {
        EXPECT_LT(took, 600 + 2500);
    }
}

const TExitCase ExitCases[] = {
    {"idle", noOutage, "idle"},
    {"read", serverHung, "read_hung"},
    {"read", blackHole, "read_blackhole"},
    {"read", serverStopped, "read_stopped"},
    {"close", serverHung, "close_hung"},
    {"close", blackHole, "close_blackhole"},
    {"close", serverStopped, "close_stopped"},
    {"connect", serverHung, "connect_hung"},
    {"connect", blackHole, "connect_blackhole"},
    {"connect", serverStopped, "connect_stopped"},
};

INSTANTIATE_TEST_SUITE_P(Outages, OPCUAExit, ::testing::ValuesIn(ExitCases),
                         [](const ::testing::TestParamInfo<TExitCase> &AInfo) { return std::string(AInfo.param.Name); });

} // namespace
