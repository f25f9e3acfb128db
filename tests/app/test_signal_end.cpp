// SIGTERM, SIGINT and SIGHUP end the program as a close whose questions are answered "Нет":
// the real program ends with exit code 0, and the program driven into acquisition from a
// server that takes one session (movrix_driven) leaves no session on it, its store closed,
// so that the next start connects at once.
#include "opcua_test_server.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include "tests/sqlite_count.h"

namespace {

// The child's first line that begins with APrefix, waited for up to AMs; what it printed
// before goes to ASeen.
QString WaitForLine(QProcess &AChild, const QString &APrefix, int AMs, QString *ASeen = nullptr)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < AMs) {
        while (AChild.canReadLine()) {
            const QString line = QString::fromUtf8(AChild.readLine()).trimmed();
            if (ASeen) *ASeen += line + "\n";
            if (line.startsWith(APrefix)) return line;
        }
        if (AChild.state() != QProcess::Running && !AChild.waitForReadyRead(0)) break;
        AChild.waitForReadyRead(100);
    }
    return QString();
}

int LastSessions(const QString &AOutput)
{
    const qsizetype at = AOutput.lastIndexOf(QStringLiteral("SESSIONS "));
    return at < 0 ? -1 : AOutput.mid(at + 9, AOutput.indexOf('\n', at) - at - 9).toInt();
}

struct TSignalCase {
    int Signal;
    const char *Name;
};

class SignalEnd : public ::testing::TestWithParam<TSignalCase> {};

// The real program at the start, nothing connected: its working database made, then the
// signal. It runs from a copy in a folder of its own, where it keeps that database.
TEST_P(SignalEnd, TheProgramEndsWithExitCodeZero)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString exe = dir.filePath("movrix");
    ASSERT_TRUE(QFile::copy(MOVRIX_PROGRAM, exe));
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(exe, {});
    ASSERT_TRUE(child.waitForStarted(5000));
    // The working database is opened at the end of the window's making, long after the
    // handlers are in place.
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(dir.filePath("movrix.db")) && t.elapsed() < 20000) QThread::msleep(20);
    ASSERT_TRUE(QFile::exists(dir.filePath("movrix.db"))) << child.readAll().toStdString();
    ::kill(pid_t(child.processId()), GetParam().Signal);
    ASSERT_TRUE(child.waitForFinished(10000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << child.readAll().toStdString();
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(dir.filePath("movrix.db-wal")));   // the store was closed
}

// Acquiring from a server that takes one session: the signal closes the session, the store
// is closed with the rows it took, and the next start connects and acquires.
TEST_P(SignalEnd, WhileAcquiringLeavesNoSessionAndTheNextStartConnects)
{
    TOPCUATestServer server;
    QString err;
    ASSERT_TRUE(server.Start(err, {"--max-sessions", "1", "--speed", "20"})) << err.toStdString();
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(MOVRIX_DRIVEN, {QString::number(server.Port), dir.path()});
        ASSERT_TRUE(child.waitForStarted(5000));
        QString seen;
        ASSERT_EQ(WaitForLine(child, "RUNNING", 30000, &seen), "RUNNING")
            << seen.toStdString() << child.readAllStandardError().toStdString();
        const QString db = dir.filePath("movrix.db");
        QElapsedTimer t;
        t.start();
        while (SqliteCount(db, "SELECT count(*) FROM pid_data") < 3 && t.elapsed() < 10000) QThread::msleep(50);
        ASSERT_GE(SqliteCount(db, "SELECT count(*) FROM pid_data"), 3);
        EXPECT_EQ(LastSessions(server.OutputText()), 1);
        ::kill(pid_t(child.processId()), GetParam().Signal);
        ASSERT_TRUE(child.waitForFinished(15000));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << child.readAllStandardError().toStdString();
        EXPECT_EQ(child.exitCode(), 0);
        EXPECT_EQ(WaitForLine(child, "ENDED", 1000), "ENDED 0");
        EXPECT_FALSE(QFile::exists(db + "-wal"));
        EXPECT_GE(SqliteCount(db, "SELECT count(*) FROM pid_data"), 3);
        // The server looks at its sessions every 50 ms.
        t.restart();
        while (LastSessions(server.OutputText()) != 0 && t.elapsed() < 3000) QThread::msleep(50);
        EXPECT_EQ(LastSessions(server.OutputText()), 0) << server.OutputText().toStdString();
    }
}

const TSignalCase SignalCases[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};

INSTANTIATE_TEST_SUITE_P(Signals, SignalEnd, ::testing::ValuesIn(SignalCases),
                         [](const ::testing::TestParamInfo<TSignalCase> &AInfo) { return std::string(AInfo.param.Name); });

} // namespace
