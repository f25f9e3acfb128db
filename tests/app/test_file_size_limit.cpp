// Saving a project under a file-size limit, in a child process of its own: the limit and the
// signal dispositions must not leak into the other tests.
#include "app/uProcessSignals.h"
#include "model/uProjectData.h"
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray ReadAll(const QString &APath)
{
    QFile f(APath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

enum TChildExit { ceSaveFailed = 0, ceSaved = 1, ceOtherError = 2, ceNoLimit = 3 };

// Runs in the child: a project far bigger than the limit saved over AFile.
[[noreturn]] void SaveUnderLimit(const QString &AFile, bool AIgnoreSignal)
{
    signal(SIGXFSZ, SIG_DFL);
    if (AIgnoreSignal) IgnoreFileSizeSignal();
    struct rlimit limit {};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 4096;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(ceNoLimit);
    TProjectData big;
    for (int i = 0; i < 40; ++i) {
        TInstallation *inst = big.NewInstallation(QStringLiteral("Установка %1").arg(i));
        for (int t = 0; t < 5; ++t) inst->AddTagConfig(QStringLiteral("TIC%1_%2").arg(i).arg(t));
    }
    try {
        big.SaveToFile(AFile);
    } catch (const EProjectFileError &e) {
        _exit(e.Message.isEmpty() ? ceOtherError : ceSaveFailed);
    } catch (...) {
        _exit(ceOtherError);
    }
    _exit(ceSaved);
}

// The wait status of a child that saved over AFile.
int SaveInChild(const QString &AFile, bool AIgnoreSignal)
{
    const pid_t pid = fork();
    if (pid == 0) SaveUnderLimit(AFile, AIgnoreSignal);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return status;
}

} // namespace

TEST(FileSizeLimit, SaveFailsCleanlyAndTheOldFileSurvives)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("p.mrx");
    TProjectData small;
    small.NewInstallation("Old")->AddTagConfig("FIC1");
    small.SaveToFile(file);
    const QByteArray before = ReadAll(file);
    ASSERT_FALSE(before.isEmpty());
    ASSERT_LT(before.size(), 4096);

    // With the signal ignored the save reports its error; without, the limit kills the
    // process, which shows the save really ran into the limit.
    const int ignored = SaveInChild(file, true);
    ASSERT_TRUE(WIFEXITED(ignored)) << "killed by signal " << (WIFSIGNALED(ignored) ? WTERMSIG(ignored) : 0);
    EXPECT_EQ(WEXITSTATUS(ignored), ceSaveFailed);
    EXPECT_EQ(ReadAll(file), before);

    const int killed = SaveInChild(file, false);
    ASSERT_TRUE(WIFSIGNALED(killed)) << "exit code " << (WIFEXITED(killed) ? WEXITSTATUS(killed) : -1);
    EXPECT_EQ(WTERMSIG(killed), SIGXFSZ);
    EXPECT_EQ(ReadAll(file), before);

    TProjectData back;
    back.LoadFromFile(file);
    ASSERT_EQ(back.Installations.size(), 1u);
    EXPECT_EQ(back.Installations[0]->Name, "Old");
}
